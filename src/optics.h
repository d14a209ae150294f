// The optical constants of a run (Optics T). With the time dependence
// e^{-i w t}, sigma(w) = sigma_1 + i sigma_2 is analytic in the upper half
// plane, Re sigma even and Im sigma odd in w, and Kramers-Kronig gives
//
//   sigma_2(w) = (2 w / pi) P int_0^inf sigma_1(x) / (w^2 - x^2) dx,
//
// so that sigma_2 > 0 for a Drude metal, sigma_0 / (1 - i w tau). sigma_1 is
// computed on an internal grid from 0 to X that covers the whole spectrum
// (the interband range 2 |d|max and its broadened tails), taken piecewise
// quadratic between its nodes: the chord plus c (x - a)(b - x), c = -f''/2
// from the second differences at the segment's two nodes (at 0 through the
// mirror node of the even sigma_1), so that a piecewise-linear sigma_1 is
// taken as it is and a smooth one to O(h^3). The transform of each segment
// is exact (in closed form beside the pole, by 8-point Gauss-Legendre far
// from it), so the transform adds only rounding to the interpolation's
// error. Beyond X, sigma_1 = C / x^3 (the Lorentzian tails of
// broadened bands) with C from the weight the f-sum rule leaves,
// W = int_0^inf sigma_1 - int_0^X sigma_1 = C / (2 X^2). In the clean limit
// the intraband part D delta(w) (weight D/2 on w > 0) gives D / (pi w).
// The error of sigma_2 is the interpolation's, of the order h^3 sigma_1'''
// near w (h the node spacing there), and the model of the tail's,
// (2 w / pi) W / X^2 at most.
//
// With the units keys the dielectric function (Gaussian; SI: sigma/(eps0 w))
//
//   eps(w) = eps_inf + 4 pi i sigma(w) / w,   4 pi sigma/w = s sigma_model / w_model,
//
// s = 4 pi e^2 / (a E) (transport.h), the complex index N = n + i kappa =
// sqrt(eps) (kappa >= 0 for w > 0), the normal-incidence reflectivity
// R = |(N - 1)/(N + 1)|^2 and the loss function -Im 1/eps.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <nlohmann/json.hpp>

#include <complex>
#include <string>
#include <vector>

#include "Sigma.h"
#include "config.h"
#include "progress.h"
#include "road.h"
#include "types.h"

namespace optics {

// The internal grid's nodes from 0 to `reach`: spacing s/8 + x/8 up to
// `step` (the Drude peak, of half-width 2 s, resolved at x ~ 0, its tail on
// a grid growing with x), `step` through the band up to `band_top`, then
// growing by a tenth at each node. s is the spectrum's narrowest scale (the
// broadening, or 1/beta in the clean limit; at most 0.1), the run's step
// s within [0.02, 0.1].
d_vector internal_grid(double s, double step, double band_top, double reach);

// sigma_1 on the internal grid and what lies beyond it.
struct Spectrum {
    d_vector x, re;         // the nodes from x[0] = 0, sigma_1 there
    double delta_half = 0;  // D/2, the weight of D delta(w) on w >= 0
    double tail = 0;        // the weight beyond x.back(), as C / x^3
};

// int_0^X sigma_1 of the interpolated spectrum (the trapezoid rule and each
// segment's curvature term: the transform's interpolation).
double grid_weight(const Spectrum& s);

// sigma_2(w) by the transform; odd in w; at w = 0, 0 (NaN with a delta part).
double im_sigma(const Spectrum& s, double w);

// The dielectric function and what follows from it at w != 0, of the model's
// sigma at the model's w, `scale` the dimensionless 4 pi e^2 / (a E).
struct Constants {
    std::complex<double> eps, N;
    double reflectivity, loss;
};
Constants constants(std::complex<double> sigma, double w, double eps_inf, double scale);

// What the run's optics are: the internal grid's spectrum, its coverage of
// the f-sum rule, and per frequency of the run sigma_2 and the constants.
struct Result {
    Spectrum spectrum;
    double right_side = 0;  // the f-sum rule's, NaN when the record has none
    double coverage = 0;    // (grid weight + D/2) / right side, NaN without one
    bool tail_by_sum_rule = false;
    double seconds = 0;
    d_vector w, sigma1, sigma2;
};

// Empty, or why the run cannot compute its optics, before any work: Scan T,
// or an interacting table that does not cover the internal grid's energies.
std::string check(const Parameters& p, const Sigma& self_energy, const d_vector& freqs);

// The internal grid of the run over its frequencies `freqs`.
d_vector run_internal_grid(const Parameters& p, const Sigma& self_energy, const d_vector& freqs);

// sigma_1 on the internal grid by the built road, and the transform at the
// run's frequencies `w` with their sigma_1 `sigma1` (process 0's, from the
// record). `f_sum` is the record's "f_sum_rule" (its right side, the clean
// limit's D/2). Collective; the values are process 0's.
Result compute(const boost::mpi::communicator& world, const Road& road, const Parameters& p,
               const Sigma& self_energy, const d_vector& freqs, const d_vector& w,
               const d_vector& sigma1, const nlohmann::ordered_json& f_sum, Progress& progress);

// The record's "optics", and the fields of result i of "results".
nlohmann::ordered_json section(const Parameters& p, const Result& r);
nlohmann::ordered_json result_fields(const Parameters& p, const Result& r, std::size_t i);

// "optics.dat": a header line naming the columns and their units, then a
// line per frequency of the run.
std::string table_header();
std::vector<std::string> table_lines(const Parameters& p, const Result& r);

// The warning when the internal grid misses (or overshoots) the f-sum
// rule's weight by more than 1 %; empty otherwise.
std::string coverage_warning(const Result& r);

}  // namespace optics
