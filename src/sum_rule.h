// The f-sum rule, the check that a spectrum is complete:
//
//   int_0^inf Re sigma_aa(w) dw = (pi/2) < Tr[n(k) d^2H/dk_a^2] >,
//
// the average over the zone (or the run's grid), n(k) = int dw/(2 pi) nF(w)
// A(k, w) the occupation matrix of the broadened spectral function at the
// run's beta and mu, in the program's units of sigma. With the band
// projectors, n = n_+ P_+ + n_- P_- and Tr[n s.u] = (n_+ - n_-) d.u / |d|, so
//
//   right side = (pi/2) < f_k N(|d_k|) >,   N(eps) = (n_+(eps) - n_-(eps)) / eps,
//   zz: d^2H/dkz^2 = 2 cos kz s_z,                 f = 2 cos kz d_z;
//   xx: d^2H/dkx^2 = -2 sin kx s_x + 2 cos kx s_z,  f = -d_x^2 + 2 cos kx d_z,
//
// sigma_xx's f taken symmetric in kx <-> ky as its weights are (component.h):
// f = -d_xy^2/2 + (cos kx + cos ky) d_z. The band occupations are
//
//   n_s(eps) = int dw nF(w) (1/pi) q(w) / ((w + mu - Re Sigma(w) - s eps)^2 + q(w)^2),
//
// q = eta - Im Sigma; free, n(x) = 1/2 - Im psi(1/2 + beta (q + i x)/(2 pi))/pi
// at x = s eps - mu (psi the digamma function). N is even and smooth in eps
// on the scale min(q, 1/beta): it is tabulated on nodes of a hundredth of it
// (a twentieth with a self-energy, each node an energy integral; at most
// 2 10^6 and 2 10^4 nodes) and interpolated cubically, an error of ~ 1e-8
// relative (1e-5 at the interacting run's node limit, q = 0.005).
//
// An interacting run needs Sigma over the whole occupied band; the table's
// tails beyond its ends are taken with Sigma held at the end values, which
// is fair only when the band lies inside: a table that does not reach from
// below the band bottom, -6 - mu - 10 q, to 40/beta above the Fermi level
// gives no number but the reason.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <nlohmann/json.hpp>

#include <complex>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sigma.h"
#include "component.h"
#include "config.h"
#include "continuum_density.h"
#include "density.h"
#include "lattice.h"
#include "lorentzian_sum.h"
#include "types.h"

namespace sum_rule {

// psi(z), Re z > 0, to about 1e-15 relative.
std::complex<double> digamma(std::complex<double> z);

// n(x) = int dw nF(w) (1/pi) q / ((w - x)^2 + q^2), q > 0.
double lorentzian_occupation(double beta, double q, double x);

// Told the fraction of a step done.
using Report = std::function<void(double)>;

// N(eps) on nodes h apart over [0, 6], interpolated cubically.
class Occupation {
public:
    // From N itself, with nodes h apart over [0, top] (the lattice's |d|max);
    // `progress` told the nodes' share done.
    Occupation(const std::function<double(double)>& N, double h, const Report& progress = {},
               double top = Lattice::weyl().d_max());
    double operator()(double eps) const;
    double spacing() const { return h_; }
    // N at the nodes n = -1 .. (index n + 1), and the last cell the
    // interpolation takes.
    const double* nodes() const { return v_.data(); }
    long last_cell() const { return static_cast<long>(v_.size()) - 4; }

private:
    double h_;
    d_vector v_;  // N at n h, n = -1 .. nodes + 2 (index n + 1)
};

// N(eps) of the run, evaluated where it is read: free from the closed
// form, interacting by the energy integral over the self-energy's table.
class BandOccupation {
public:
    double operator()(double eps) const;
    // The spacing of its table (Occupation) and the top it reaches.
    double table_spacing() const { return spacing_; }
    double top() const { return top_; }

private:
    friend std::optional<BandOccupation> band_occupation(const Parameters&, const Sigma&, std::string&,
                                                         std::size_t);
    // n(x) at x = s eps, the band's occupation.
    double n(double s_eps) const;
    struct Node {
        double x, weight, nF, shift, q;
    };
    bool free_ = false;
    double beta_ = 0, mu_ = 0, eta_ = 0, spacing_ = 0, top_ = 0;
    std::vector<Node> nodes_;  // the energy integral's points, interacting
    // Beyond direct_nodes of them, held as a LorentzianSum instead.
    std::shared_ptr<const LorentzianSum> tree_;
    double a_ = 0, shift_a_ = 0, qa_ = 0;  // below the table
};

// The energy integral's points up to which N sums them one by one (the
// shipped examples' tables stay below it).
constexpr std::size_t direct_nodes = 1 << 16;

// The run's N (std::nullopt and `why` when the table does not cover the band).
// (`direct_up_to` moves the threshold, for checks.)
std::optional<BandOccupation> band_occupation(const Parameters& p, const Sigma& self_energy, std::string& why,
                                              std::size_t direct_up_to = direct_nodes);

// N tabulated for the roads that read it at every grid point.
Occupation tabulate(const BandOccupation& N, const Report& progress = {});

// band_occupation, tabulated.
std::optional<Occupation> run_occupation(const Parameters& p, const Sigma& self_energy,
                                         std::string& why, const Report& progress = {});

// (pi/2) < f_k N(eps_k) > over the periodic Nk^3 grid, by its symmetries
// (on even Nk k -> pi - k in all three axes too: f and |d| keep their
// values); spread over the threads by kz plane, added in plane order, in
// the vectors of the machine's instruction set: the same bits on any thread
// count and machine.
double grid_right_side(Component c, int Nk, const Occupation& N, const Report& progress = {},
                       const Lattice& lattice = Lattice::weyl());

// The left side from a computed spectrum: int sigma dw over the frequencies
// w >= 0 of the run (Simpson's rule on the uniform grid; for unequal spacing,
// `equal_spacing` false, Simpson's rule for it), what they cover,
// and, when the grid reaches 0.5 past the top of the interband range `top`
// (2 |d|max), the tail beyond. Past the bands only the Lorentzian tails of
// the spectral functions are left: a pair of them a transition Omega apart
// gives sigma(w) w ~ (2 q/pi) J(Omega)/(w - Omega)^2, so that
//   sigma(w) ~ c_inter (1/w) int_0^top dOmega Omega sigma(Omega)/(w - Omega)^2 + c_intra / w^3,
// the run's own spectrum in the band standing for the transitions' weight
// J, the Fermi surface's (Omega ~ 0) in c_intra. The two amplitudes are
// fitted by least squares to the last half of the points past the top, and
// the tail is the model's integral beyond the grid, in closed form. Its
// uncertainty is the change when a third term c / w^4 joins the fit (which
// gives the tail where it fits the points a hundred times better: then the
// spectrum is no broadened band's).
// (emin 0, emax 14, beta 20, eta 0.05, mu 0.3, continuum: xx 2.1848e-3
// against 2.1844e-3 from a grid to w = 40; zz 8.06e-4 against 7.77e-4.)
struct LeftSide {
    double integral = 0, from = 0, to = 0;
    int points = 0;
    std::optional<double> tail;
    double tail_uncertainty = 0;
    int tail_points = 0;  // the points the amplitudes are fitted to
};
std::optional<LeftSide> left_side(const d_vector& w, const d_vector& sigma,
                                  double top = 2 * Lattice::weyl().d_max(), bool equal_spacing = true);

// (pi/2) < f_k N(eps_k) > on the density road's nodes: the f weights of its
// `lattice` densities, built with them.
double lattice_right_side(const LatticeDensities& lattice, const Occupation& N);

// (pi/2) < f_k N(eps_k) > over the infinite lattice: the integral of its f
// density `f` (its cells the extrapolation of two meshes in Nt^-2) against
// N, in panels that follow the density's cells and are graded towards the
// Fermi level. N is read at the panels' Gauss points only (about a thousand).
double continuum_right_side(const Parameters& p, const Sigma& self_energy, const SumRuleDensities& f,
                            const std::function<double(double)>& N);

// The f density on its own, for a road without the run's build (a
// collective).
SumRuleDensities sum_rule_densities(const boost::mpi::communicator& world, int Nt, Component c,
                                    const Lattice& lattice, const Report& progress = {});

// A road's right side, and the lattice it is of ("the run's grid, Nk = 24").
struct RightSide {
    double value;
    std::string of;
};

// The record's "f_sum_rule" of a run: the right side that `average` takes of
// the run's occupation N on the road's lattice, or the reason it is not
// computed.
nlohmann::ordered_json right_side_record(const Parameters& p, const Sigma& self_energy,
                                         const std::function<RightSide(const BandOccupation& N)>& average);

// Adds the left side of the record's results ({"w", "sigma"} objects) to
// the record of right_side_record, with its ratio to the right side (plus
// "drude_half", when set: the clean limit's D/2, not in its spectrum).
void add_left_side(nlohmann::ordered_json& f_sum, const nlohmann::ordered_json& results,
                   bool equal_spacing = true);

}  // namespace sum_rule
