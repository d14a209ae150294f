// How far a run's numbers can be trusted: a-priori checks of the energy and
// momentum grids against the broadening, and the Richardson estimate of each
// frequency's window integral.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Sigma.h"
#include "types.h"

// Estimate of (exact integral - simps(integrand, energies)) over the range of
// `energies`: Simpson on the grid against Simpson on every other point of the
// same range, their difference over 15 (Richardson for a fourth-order rule).
// Runs of grid intervals that are not a multiple of four are covered by a
// last block of four aligned with the end of the grid, weighted by the
// intervals it adds. NaN for fewer than five samples.
double quadrature_error_estimate(const d_vector& integrand, const d_vector& energies);

namespace accuracy {

// Largest energy step, in units of the narrowest width of the integrand,
// at which the window integral stays within 1e-3 (measured).
extern const double max_step_ratio;
// Smallest Nk * q at which the momentum sum stays within 1e-3 at the
// inverse temperature beta (measured): 10 while the thermal width is
// comparable with q (beta q <= 3), rising as 10 + 2.3 ln(beta q / 3) when the
// thermal weight no longer averages the grid's levels over energy.
double min_Nk_broadening(double beta, double q);
// Fewest momentum points per axis whatever the broadening: at eta = 5
// (peaks wider than the bands) Nk = 4 is 3 % off, 5 within 2e-5, and
// Nk = 2 samples only kz = 0 and pi, where v_z = 0.
extern const int min_Nk;

// Relative error the window integral can reach at the given step-to-width
// ratio (the worst measured case of its range), and the momentum sum at the
// given Nk * q and beta * q (a fit over the measured worst cases); orders of magnitude,
// for the warning texts.
double step_error(double ratio);
double momentum_error(double Nk_q, double beta_q);

// What the run is made of, for the checks before the frequency loop.
struct RunGrids {
    double beta, eta;
    int Nw;
    // Points per axis of the road's momentum grid; none on the infinite
    // lattice (Road::momentum_grid).
    std::optional<int> Nk;
    double cut;            // window half-width in units of 1/beta
    d_vector frequencies;  // the spectrum's frequencies
    bool adaptive = false;  // Quadrature adaptive: no window grid, intervals set by tol
    double tol = 0;
    // The bands' fastest velocity along a grid axis over today's model's, 2
    // (Lattice::axis_speed() / 2): the grid's error falls as exp(-Nk q / v),
    // so the momentum grid's threshold on Nk q scales with it.
    double speed = 1;
};

// Smallest total broadening eta - Im Sigma over the energies e and e + w that
// the frequency w visits, on its window grid or its adaptive interval (eta
// when `self_energy` is null). The table is
// interpolated linearly, so the minimum sits at a table point or an end.
double smallest_broadening(const RunGrids& run, double w, const Sigma* self_energy);

// One warning text per problem found before the frequency loop (the energy
// step against the broadening and the thermal width, with the window
// quadrature; the momentum grid against the broadening): the cause, the size
// of the risk and the remedy.
std::vector<std::string> grid_warnings(const RunGrids& run, const Sigma* self_energy);

// What the window quadrature of one frequency misses, each part an estimate
// of (converged - computed) from the run's own integrand:
// - grid: the Richardson estimate above (NaN below five points);
// - step: where the step is beyond max_step_ratio of the narrowest width
//   (the broadening q or pi/beta), the worst measured error of that ratio
//   (step_error) times |sigma|, else 0. There both of Richardson's grids
//   miss the peaks alike and their difference says nothing (seen: 3e-2
//   off, Richardson 6.5e-5, at 1.2 broadenings a step); the grid part is
//   the larger of the two (grid_part);
// - dropped: the thermal weight outside the window, or beyond the clamp of
//   the Fermi function at |beta e| = 10 from the steps where that comes
//   first, in closed form (fermi.h), times twice T at the window's edges;
// - clamp: inside the window, the clamp's change of the weight where one of
//   the two Fermi factors is clamped and the other is not (a frequency
//   above 20/beta has such a stretch between its steps), Simpson of
//   (unclamped - clamped) g times T on the grid; negative, the clamped
//   weight being the larger;
// - end: the step [Wmax - h, Wmax) the grid leaves out, by the trapezoid
//   from its last point (O(1/Nw), and outside what Richardson sees).
// T >= 0 and g >= 0, so dropped and end only ever make sigma too low. The
// estimate is the sum of the parts' magnitudes: a part of one sign must not
// hide another of the other.
struct WindowLoss {
    double grid = std::numeric_limits<double>::quiet_NaN();
    double dropped = 0, end = 0;
    double clamp = 0, step = 0;
    // The grid's part of the estimate: 3 |grid| (Richardson fell short of
    // the true error by up to 2.2 times on a coarse momentum grid's comb at
    // 0.27 broadenings a step), or the unresolved step's.
    static constexpr double richardson_safety = 3;
    double grid_part() const
    {
        return std::max(std::isnan(grid) ? 0.0 : richardson_safety * std::abs(grid), step);
    }
    double total() const { return grid_part() + std::abs(dropped) + std::abs(end) + std::abs(clamp); }
};

// The loss of the window integral of `integrand` = g T on `energies`, the
// window grid of (beta, w, cut); `q` the smallest broadening of the
// frequency (NaN: the step is not weighed, step stays 0).
WindowLoss window_loss(double beta, double w, double cut, const d_vector& energies,
                       const d_vector& T, const d_vector& integrand,
                       double q = std::numeric_limits<double>::quiet_NaN());

// The warning, or an empty string, for the frequencies whose estimated loss
// exceeds 1e-3 of max(|sigma(w)|, 1e-3 max_w |sigma(w)|): where, how much,
// from which cause, and the cut and Nw that remove it (the loss outside the
// window falls as exp(-cut), the grid's as Nw^-4), or Quadrature adaptive
// where no cut can (beyond the clamp at 10).
std::string quadrature_warning(const d_vector& frequencies, const d_vector& sigma,
                               const std::vector<WindowLoss>& losses, double cut, int Nw);

// Quadrature adaptive: the warning, or an empty string, for the frequencies
// whose estimated error is above tol max(|sigma|, quadrature::sigma_floor).
// Its word follows the cause: the continuum road's eps-integral error
// (eps_error relative to sigma, added to every estimate after the refinement;
// 0 on the grid roads) alone tipping it over; the refinement stopped within
// the factor 2 its estimate keeps in reserve; or an integrand not resolved.
// Only an interacting run has a self-energy table whose step (the bends of
// its linear interpolation) can be the cause, and only its warning says so.
std::string tolerance_warning(const d_vector& frequencies, const d_vector& sigma,
                              const d_vector& estimates, double tol, bool interacting,
                              double eps_error);

}  // namespace accuracy
