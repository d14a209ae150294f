// The band-energy densities of the infinite lattice, per unit zone volume,
//
//   rho_a(eps) = int d^3k/(2 pi)^3 sin^2 kz delta(eps - |d(k)|),
//   rho_b(eps) = int d^3k/(2 pi)^3 sin^2 kz (d_z^2 - d_xy^2) delta(eps - |d(k)|),
//
// d = (2 sin kx, 2 sin ky, -2 (cos kx + cos ky + cos kz)), |d| <= 6: the
// Nk -> infinity limits of LatticeDensities divided by Nk^3 (int rho_a = 1/2).
//
// Two constructions, joined at the switch-over eps_s (a cell boundary):
//
// * eps < eps_s: the exact angle integral. On the box kx in (-pi/2, pi/2),
//   ky in (pi/2, 3 pi/2), kz in (0, pi) the map k -> d is one-to-one,
//   |det dd/dk| = 8 cos kx |cos ky| sin kz, its image holds the ball |d| < 2,
//   and the boxes without a Weyl node stay at |d| >= 2; the four node boxes
//   are equal by symmetry, so
//     rho_a = 4 eps^2/(2 pi)^3 int dOmega sin^2 kz / |det|  at d = eps n,
//   and rho_b alike with the factor eps^2 (n_z^2 - n_x^2 - n_y^2). The
//   integrand is analytic inside |d| < 2: Gauss-Legendre in cos theta times
//   the trapezoid in phi converges geometrically (slower towards eps = 2).
//   Held as S_a = rho_a/eps^2, S_b = rho_b/eps^4 (even, smooth, finite at 0;
//   rho itself cannot be interpolated near 0 to relative accuracy), quintic
//   Lagrange through the node values around each cell: error ~ h^6.
// * eps >= eps_s: linear tetrahedra in r = |d|^2 (smooth at the nodes,
//   unlike |d|) with sin^2 kz and its b weight linear inside each
//   tetrahedron, on a mesh of Nt points per axis over the zone, reduced by
//   the symmetries (octant, kx <-> ky, k -> pi - k in all three axes at
//   once). Each tetrahedron's exact cumulative weight below eps^2 gives exact
//   cell integrals of its density; each cell holds the quartic with the five
//   cell averages around it. Error ~ Nt^-2 and independent of any
//   broadening; poor near the Weyl nodes (~ 60/(Nt eps)^2), hence the exact
//   part there. It is estimated from a second mesh of about Nt/2 points.
//
// The densities are square-root kinked at the 3D saddles (2 sqrt 2) and end
// at 6. At |d| = 2 the lines ky = pi, kz = 0 (and kx <-> ky) keep |d| = 2:
// transversally 2D saddles for cos kx > 0, giving -c ln|eps - 2| on both
// sides, 2D minima for cos kx < 0 whose coefficient diverges towards the
// crossing (pi, pi, 0), giving a second logarithm above 2 only. Weights that
// vanish on the lines (sin^2 kz) leave (eps - 2) ln|eps - 2|. No polynomial
// holds these: on the cells within log_window of a line energy the
// representation is alpha ln|u| + beta u ln|u| + a quartic, u = (eps -
// e0)/h, alpha and beta fitted per side to the mesh's cell averages (the
// averages of the logarithms are exact), the quartic through the averages
// of the rest; from two cells off e0 the logarithms are folded into the
// cell's polynomial as a quintic. The top's last top_window cells hold rho / sqrt(6 - eps), a
// cubic fitted to the last top_fit cells. Every cell average of the mesh
// part is the two meshes' extrapolation in Nt^-2 (the second mesh's
// difference is the error estimate, so the estimate bounds the raw mesh's
// error and is conservative for the extrapolation). The representation
// jumps by its error at eps_s.
#pragma once

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <cmath>
#include <boost/mpi/communicator.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>
#include <vector>

#include "component.h"
#include "lattice.h"
#include "types.h"

class ContinuumDensities {
public:
    // rho_a, rho_b per unit zone volume at 0 <= eps; 0 outside [0, 6).
    void at(double eps, double& ra, double& rb) const
    {
        if (!(eps >= 0 && eps < eps_top)) {
            ra = rb = 0;
            return;
        }
        const double x = eps * inv_h_;
        int i = static_cast<int>(x);
        if (i >= cells_) i = cells_ - 1;
        const double t = x - i;
        const double* c = &coef_[static_cast<std::size_t>(i) * coefs_per_cell];
        double pa = c[5], pb = c[11];
        for (int k = 4; k >= 0; --k) {
            pa = pa * t + c[k];
            pb = pb * t + c[6 + k];
        }
        if (i < exact_cells_) {  // S_a, S_b below the switch-over
            const double e2 = eps * eps;
            pa *= e2;
            pb *= e2 * e2;
        }
        if (!singular_.empty() && singular_[i] == beside_line)
            add_logs(&logs_[static_cast<std::size_t>(i) * logs_per_cell], eps, inv_h_, pa, pb);
        if (!singular_.empty() && singular_[i] == below_top) {
            const double f = top_factor(eps, inv_h_);
            pa *= f;
            pb *= f;
        }
        ra = pa;
        rb = pb;
    }
    // The band top's cells hold rho / sqrt(v), v = (6 - eps)/h: the
    // maximum of |d| at k = 0 ends the densities as sqrt(6 - eps) times a
    // smooth function (sigma_zz's sin^2 kz adds a power of 6 - eps).
    static double top_factor(double eps, double inv_h)
    {
        return std::sqrt(std::max(0.0, (eps_top - eps) * inv_h));
    }
    // The kinds of cells (Cells::singular).
    static constexpr unsigned char plain = 0, beside_line = 1, below_top = 2;
    // The logarithmic parts of a cell beside a line energy e0, from its
    // {e0, alpha_a, beta_a, alpha_b, beta_b}; none at e0 itself (where the
    // value is the finite rest).
    static void add_logs(const double* s, double eps, double inv_h, double& ra, double& rb)
    {
        const double u = (eps - s[0]) * inv_h;
        if (u == 0) return;
        const double L = std::log(std::abs(u));
        ra += (s[1] + s[2] * u) * L;
        rb += (s[3] + s[4] * u) * L;
    }
    // Energies in (0, 6] where the representation or the densities are not
    // smooth (the switch-over, 2, 2 sqrt 2, 6), for panel breakpoints. Sorted.
    const std::vector<double>& breakpoints() const { return breakpoints_; }
    // The line energies among them (logarithmic), where the panels are
    // graded further.
    const std::vector<double>& log_points() const { return log_points_; }
    // The coefficients of ln|eps - e0| in rho_a and rho_b just below
    // (side -1) and above (side +1) the line energy e0 = log_points()[k].
    void log_coefficients(std::size_t k, int side, double& a, double& b) const;
    int mesh() const { return Nt_; }
    Component component() const { return component_; }
    double switch_over() const { return exact_cells_ * h_; }
    double cell_width() const { return h_; }
    // A bound of the relative error of the densities: the largest over the
    // cells of |d rho_a|/rho_a and |d rho_b|/(eps^2 rho_a) (|b| <= r a), with
    // rho_a and the errors averaged over a cell; the mesh part's errors are
    // the difference to the second mesh (a bound for an error falling at
    // least like Nt^-1; Nt^-2 is the rule), the exact part's the difference
    // to fewer angles and to the direct integral at cell midpoints. Taken
    // over eps <= 5.9 (rho_a vanishes like (6 - eps)^(3/2) at the top).
    double predicted_error() const { return std::max(exact_error_, mesh_error_); }
    double exact_error() const { return exact_error_; }
    double mesh_error() const { return mesh_error_; }
    // The densities from the extrapolation against the third mesh less
    // these, on the mesh part (none on the smallest meshes): carried through
    // an integral, the mesh part's error there, with its sign.
    const ContinuumDensities* difference() const { return difference_.get(); }
    // Whether the mesh part's error at eps is the difference's (else
    // error_at's bound).
    bool by_difference(double eps) const;
    // These densities on the cells whose midpoints lie in [lo, hi), zero
    // elsewhere.
    ContinuumDensities restricted(double lo, double hi) const;
    // Where these densities may be nonzero: the whole axis, or what
    // restricted() left (panel edges there, so that the panels outside it
    // need not be summed).
    std::pair<double, double> support() const { return support_; }
    // |cell averages of these densities, averaged over the cells within
    // `width`|, constant on each cell of the mesh part, rho_b's times sign_b.
    ContinuumDensities smoothed_magnitude(double width, double sign_b) const;
    // The bound of the absolute errors of rho_a and rho_b averaged over the
    // cell of eps (on the mesh part the largest estimate within two mesh
    // steps: the difference of the meshes crosses zero where the error need
    // not).
    void error_at(double eps, double& da, double& db) const;
    nlohmann::ordered_json describe() const;

    // The densities as bytes and back, for the cache (density_cache.h): every
    // member, the doubles' bits as they are. A member added to the class
    // goes into both, and the cache's format version moves on. read() takes
    // its bytes off the front of `in` and refuses (std::nullopt) sizes that do
    // not fit together.
    void write(std::string& out) const;
    static std::optional<ContinuumDensities> read(std::string_view& in);

    // The per-cell polynomials as at() reads them, for loops that evaluate
    // many energies at once.
    struct Cells {
        const double* coef;  // cells * coefs_per_cell
        double inv_h;
        int cells, exact_cells;
        const unsigned char* singular;  // per cell: plain, beside_line or below_top
        const double* logs;             // logs_per_cell per cell, for add_logs
    };
    Cells cells() const
    {
        return {coef_.data(), inv_h_, cells_, exact_cells_, singular_.empty() ? nullptr : singular_.data(),
                logs_.data()};
    }

    // |d| <= 6 on the one lattice the builds take (weyl_node_boxes()), reached at k = 0.
    static constexpr double eps_top = Lattice::weyl().d_max();
    static constexpr int coefs_per_cell = 12;  // rho_a (or S_a), then rho_b, in t, degree 5
    static constexpr int logs_per_cell = 5;
    // Cells on each side of a line energy that take its logarithms: fitted
    // on them, the representation's own reach.
    static constexpr int log_window = 16;
    // Cells below the top held as rho / sqrt(v), and those their cubic in
    // v is fitted on.
    static constexpr int top_window = 8, top_fit = 12;

private:
    friend struct ContinuumBuilder;
    ContinuumDensities() = default;

    Component component_ = Component::zz;
    int Nt_ = 0, Nt_check_ = 0, Nt_third_ = 0;
    std::shared_ptr<const ContinuumDensities> difference_;
    std::pair<double, double> support_{0.0, std::numeric_limits<double>::infinity()};
    double h_ = 0, inv_h_ = 0;
    int cells_ = 0, exact_cells_ = 0;
    int angles_theta_ = 0, angles_phi_ = 0;
    long tetrahedra_ = 0, check_tetrahedra_ = 0;
    double exact_error_ = 0, mesh_error_ = 0, build_seconds_ = 0;
    d_vector coef_;        // cells_ * coefs_per_cell
    d_vector err_a_, err_b_;  // per cell, absolute, averaged over the cell
    std::vector<double> breakpoints_, log_points_;
    std::vector<unsigned char> singular_;
    d_vector logs_;
};

// The default mesh: sigma within 1e-4 of the converged grid sum at any
// frequency (measured at w = 3..8, beta 20, eta 0.01, free: 3.1e-5; Nt =
// 384 gives 4.6e-5, 128 gives 9.2e-4). Runs whose spectral
// peaks all stay in the exact part (low_energy_reach) meet the mesh part
// only in the tails of their integrands, where a mesh of 128 changes sigma
// by about 1e-7 (eta 0.005, beta 200, w <= 0.6): they take that one.
int default_continuum_mesh();
int low_energy_continuum_mesh();
// Largest |d| at which such a run may have a peak, with its width, for the
// smaller mesh to do.
constexpr double low_energy_reach = 1.5;

// The f-sum rule's density of the component on the run's mesh, as
// build_sum_rule_density makes it.
struct SumRuleDensities {
    std::optional<ContinuumDensities> fine;
};

// Built once per run: the mesh's kz planes shared out over the processes of
// `world` and the OpenMP threads, each plane into its own slots, the slots
// added in plane order on every process: the same bits for every process
// and thread count. Nt even, >= 4. `progress` is told the fraction of this
// process's planes done, on the calling thread.
// The weights are those of the component c (component.h) on the lattice,
// whose symmetries reduce the mesh (the mirrors, kx <-> ky, k -> pi - k) and
// whose node boxes the exact part inverts: a lattice without them (a mass)
// is refused with std::logic_error. With `f_sum`, the same tetrahedra take
// the f-sum rule's weights too and its density comes out beside (the same
// cells as its own build's, without a pass of its own).
ContinuumDensities build_continuum_densities(const boost::mpi::communicator& world, int Nt,
                                             const std::function<void(double)>& progress = {},
                                             Component c = Component::zz,
                                             const Lattice& lattice = Lattice::weyl(),
                                             SumRuleDensities* f_sum = nullptr);
// The density of the f-sum rule's weight f_k of component c (sum_rule.h)
// as rho_b (rho_a the plain density of states), built as above.
ContinuumDensities build_sum_rule_density(const boost::mpi::communicator& world, int Nt, Component c,
                                          const std::function<void(double)>& progress = {},
                                          const Lattice& lattice = Lattice::weyl());
// What one process holds while building (the most at once) and after.
double continuum_density_memory_bytes(int Nt);

// The two routes on their own, for checks.
//
// rho_a, rho_b at 0 < eps < 2 by the angle integral on Nth x Nph angles.
void exact_continuum_densities(double eps, int Nth, int Nph, double& ra, double& rb,
                               Component c = Component::zz);
// The coefficients of ln|eps - 2| in rho_a and rho_b just below and just
// above the line energy 2 (Lattice::line_van_hove()), from the lattice's
// local expansion at its lines of saddles and minima; those of the f-sum
// rule's density (as rho_b) with f_sum. Zero where the lattice has no line.
struct LineLogarithms {
    double a_below, b_below, a_above, b_above;
};
LineLogarithms line_logarithms(const Lattice& lattice, Component c, bool f_sum = false);
// Cell integrals int_{i h}^{(i+1) h} rho of the tetrahedron densities of the
// Nt mesh, for the cells i >= first of [0, 6] (the cells below are not
// computed and hold 0). Deterministic as build_continuum_densities.
struct DensityCells {
    double h;
    d_vector a, b;
    long tetrahedra;
    d_vector one, f;  // the f-sum rule's pair (1 and f), when the pass takes them
};
DensityCells tetrahedron_cells(const boost::mpi::communicator& world, int Nt, int cells,
                               int first, const std::function<void(double)>& progress = {},
                               Component c = Component::zz,
                               const Lattice& lattice = Lattice::weyl());
