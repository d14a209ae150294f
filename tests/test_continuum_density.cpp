// The densities of the infinite lattice against routes that do not share
// their construction: the exact limits at eps -> 0, exact moments (averages
// of trigonometric polynomials, which a small periodic grid sums exactly),
// the exact angle integral against the tetrahedra where both hold, the grid
// densities of the density road, and the error estimate against the error;
// and the continuum road's packed eps-sums on them against point-by-point sums.
#include <gtest/gtest.h>

#include <omp.h>

#include <boost/math/special_functions/legendre.hpp>
#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>
#include <algorithm>
#include <armadillo>
#include <cmath>
#include <map>
#include <string>

#include "constants.h"
#include "continuum.h"
#include "continuum_density.h"
#include "density.h"

namespace {

using optcond::two_pi;
constexpr double pi = two_pi / 2;

// MPI for this process alone (no launcher needed).
const boost::mpi::communicator& one_process()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator world;
    return world;
}

const ContinuumDensities& densities(int Nt)
{
    static std::map<int, ContinuumDensities> built;
    auto it = built.find(Nt);
    if (it == built.end()) it = built.emplace(Nt, build_continuum_densities(one_process(), Nt)).first;
    return it->second;
}

const ContinuumDensities& densities_of(Component c)
{
    static const ContinuumDensities xx = build_continuum_densities(one_process(), 384, {}, Component::xx);
    if (c == Component::xx) return xx;
    return densities(384);
}

// n-point Gauss-Legendre on [-1, 1].
struct Gauss {
    d_vector x, w;
    explicit Gauss(int n)
    {
        for (double z : boost::math::legendre_p_zeros<double>(n))
            for (double s : {-1.0, 1.0}) {
                if (z == 0 && s > 0) continue;
                const double d = boost::math::legendre_p_prime(n, s * z);
                x.push_back(s * z);
                w.push_back(2 / ((1 - z * z) * d * d));
            }
    }
};

// int f(eps) rho(eps) d eps over [lo, hi], by 6 points on each piece of
// width h: exact on the cells of the densities for polynomial f of degree
// <= 2, which the moments need.
template <class F>
void integrate(const ContinuumDensities& D, double lo, double hi, F f, double& ia, double& ib)
{
    static const Gauss g(6);
    const double h = D.cell_width();
    ia = ib = 0;
    const int n = static_cast<int>(std::lround((hi - lo) / h));
    for (int c = 0; c < n; ++c) {
        const double mid = lo + (c + 0.5) * h;
        for (std::size_t k = 0; k < g.x.size(); ++k) {
            const double e = mid + 0.5 * h * g.x[k];
            double ra, rb;
            D.at(e, ra, rb);
            ia += 0.5 * h * g.w[k] * f(e) * ra;
            ib += 0.5 * h * g.w[k] * f(e) * rb;
        }
    }
}

// ---------------------------------------------------------------- eps -> 0

// Near a Weyl node d is linear in k with |det| = 8: rho_a = eps^2/(4 pi^2),
// rho_b = -eps^4/(12 pi^2), both with relative corrections of order eps^2.
TEST(ContinuumDensities, ReachTheWeylNodeLimits)
{
    const ContinuumDensities& D = densities(64);
    for (double eps : {1e-6, 1e-4, 1e-3, 0.01, 0.03, 0.1}) {
        SCOPED_TRACE("eps = " + std::to_string(eps));
        const double la = eps * eps / (4 * pi * pi), lb = -eps * eps * eps * eps / (12 * pi * pi);
        const double tol = 1e-12 + 0.5 * eps * eps;
        double ra, rb;
        D.at(eps, ra, rb);
        EXPECT_NEAR(ra / la, 1, tol);
        EXPECT_NEAR(rb / lb, 1, tol);
        exact_continuum_densities(eps, 24, 48, ra, rb);
        EXPECT_NEAR(ra / la, 1, tol);
        EXPECT_NEAR(rb / lb, 1, tol);
    }
    double ra, rb;
    D.at(0, ra, rb);
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
}

// ---------------------------------------------------------------- moments

// <sin^2 kz r^j> and <sin^2 kz (dz^2 - dxy^2) r^j> over the zone: a periodic
// grid of 16 points per axis sums these trigonometric polynomials (degree
// <= 10 per axis) exactly.
void exact_moments(int j, double& ma, double& mb)
{
    const int M = 16;
    ma = mb = 0;
    for (int x = 0; x < M; ++x)
        for (int y = 0; y < M; ++y)
            for (int z = 0; z < M; ++z) {
                const double kx = two_pi * x / M, ky = two_pi * y / M, kz = two_pi * z / M;
                const double dxy2 = 4 * (std::sin(kx) * std::sin(kx) + std::sin(ky) * std::sin(ky));
                const double c = 2 * (std::cos(kx) + std::cos(ky) + std::cos(kz));
                const double r = dxy2 + c * c, a = std::sin(kz) * std::sin(kz);
                ma += a * std::pow(r, j);
                mb += a * (c * c - dxy2) * std::pow(r, j);
            }
    ma /= M * M * M;
    mb /= M * M * M;
}

// The whole densities (exact part, switch-over and mesh part) hold the exact
// moments: within their own error bounds integrated against eps^2j, and
// with an error of second order in the mesh (falling at least 3-fold as Nt
// doubles; the b moments relative to <a r^(j+1)>, which bounds them).
TEST(ContinuumDensities, HoldTheExactMoments)
{
    for (int j : {0, 1, 2}) {
        double ea, eb, scale_b, unused;
        exact_moments(j, ea, eb);
        exact_moments(j + 1, scale_b, unused);
        if (j == 0) {
            ASSERT_NEAR(ea, 0.5, 1e-15);  // <sin^2 kz>
        }
        double err_a[2], err_b[2];
        for (int m = 0; m < 2; ++m) {
            const int Nt = 62 + 64 * m;  // n = Nt/2 odd: the self-mirrored middle layer
            SCOPED_TRACE("r^" + std::to_string(j) + ", Nt = " + std::to_string(Nt));
            const ContinuumDensities& D = densities(Nt);
            auto power = [j](double e) { return std::pow(e * e, j); };
            double ia, ib, bound_a = 0, bound_b = 0;
            integrate(D, 0, 6, power, ia, ib);
            for (double e = 0.5 * D.cell_width(); e < 6; e += D.cell_width()) {
                double da, db;
                D.error_at(e, da, db);
                bound_a += da * power(e) * D.cell_width();
                bound_b += db * power(e) * D.cell_width();
            }
            EXPECT_NEAR(ia, ea, bound_a);
            EXPECT_NEAR(ib, eb, bound_b);
            err_a[m] = std::abs(ia / ea - 1);
            err_b[m] = std::abs(ib - eb) / scale_b;
        }
        EXPECT_GT(err_a[0], 3 * err_a[1]) << "r^" << j;
        EXPECT_GT(err_b[0], 3 * err_b[1]) << "r^" << j;
    }
}

// ---------------------------------------------------------------- two routes

// The exact part at many angles as the reference of a cell average.
void exact_cell(double lo, double h, double& ma, double& mb)
{
    static const Gauss g(6);
    ma = mb = 0;
    for (std::size_t k = 0; k < g.x.size(); ++k) {
        double ra, rb;
        exact_continuum_densities(lo + 0.5 * h * (1 + g.x[k]), 64, 128, ra, rb);
        ma += 0.5 * g.w[k] * ra;
        mb += 0.5 * g.w[k] * rb;
    }
}

// Where both routes hold, up to the switch-over, the tetrahedra approach the
// exact angle integral within their law near the nodes, 60/(Nt eps)^2 (here
// on windows of 0.1, twice that for the noise of the mesh).
TEST(ContinuumDensities, TetrahedraMeetTheExactPartWhereBothHold)
{
    const boost::mpi::communicator& world = one_process();
    const double h = ContinuumDensities::eps_top / 600;
    for (int Nt : {128, 256}) {
        const DensityCells cells = tetrahedron_cells(world, Nt, 600, 100);
        for (int c0 = 100; c0 < 180; c0 += 10) {
            double ta = 0, tb = 0, xa = 0, xb = 0;
            for (int c = c0; c < c0 + 10; ++c) {
                double ma, mb;
                exact_cell(c * h, h, ma, mb);
                xa += ma * h;
                xb += mb * h;
                ta += cells.a[c];
                tb += cells.b[c];
            }
            const double eps = (c0 + 5) * h, law = 2 * 60 / (Nt * eps * Nt * eps);
            SCOPED_TRACE("Nt = " + std::to_string(Nt) + ", eps = " + std::to_string(eps));
            EXPECT_LT(std::abs(ta / xa - 1), law);
            EXPECT_LT(std::abs(tb - xb) / (eps * eps * xa), law);  // |b| <= r a
        }
    }
}

// Below the switch-over the representation is the exact part itself, to its
// interpolation error.
TEST(ContinuumDensities, BelowTheSwitchOverAreTheAngleIntegral)
{
    const ContinuumDensities& D = densities(64);
    ASSERT_GE(D.switch_over(), 1.6);
    ASSERT_LT(D.switch_over(), 2.0);
    for (double eps : {0.0123, 0.25, 0.777, 1.0, 1.5049, 1.7, D.switch_over() - 1e-3}) {
        double ra, rb, xa, xb;
        D.at(eps, ra, rb);
        exact_continuum_densities(eps, 64, 128, xa, xb);
        EXPECT_NEAR(ra / xa, 1, 1e-10) << "eps = " << eps;
        EXPECT_NEAR(rb / xb, 1, 1e-10) << "eps = " << eps;
    }
}

// ---------------------------------------------------------------- grid road

// The Nk -> infinity limit of the grid densities divided by Nk^3. Against a
// smooth bump phi(eps) supported away from the nodes the grid sum converges
// faster than any power of Nk; its error is taken as its change from Nk =
// 320 to 480 (three times). The continuum's is its own error bound
// integrated against the bump. The bumps reach across the switch-over and
// the van Hove energies.
TEST(ContinuumDensities, AreTheLimitOfTheGridDensities)
{
    const long Nd = 12001;
    auto grid = [&](int Nk) {
        LatticeDensities rho(Nk, Nd);
        rho.add_planes(0, rho.planes());
        return rho;
    };
    const LatticeDensities coarse = grid(320), fine = grid(480);
    const ContinuumDensities& D = densities(128);
    struct Bump {
        double centre, half_width;
    };
    for (const Bump b : {Bump{1.0, 0.5}, Bump{1.9, 0.3}, Bump{2.5, 0.6}, Bump{3.4, 0.8},
                         Bump{4.6, 0.5}, Bump{5.4, 0.5}}) {
        SCOPED_TRACE("bump at " + std::to_string(b.centre));
        auto phi = [&](double e) {
            const double x = (e - b.centre) / b.half_width;
            return std::abs(x) < 1 ? std::exp(-1 / (1 - x * x)) : 0.0;
        };
        auto grid_sum = [&](const LatticeDensities& rho, double& ga, double& gb) {
            const double n3 = std::pow(static_cast<double>(rho.Nk()), 3);
            ga = gb = 0;
            for (long n = 0; n < Nd; ++n) {
                const double f = phi(n * rho.spacing());
                ga += rho.rho_a()[n + 1] * f / n3;
                gb += rho.rho_b()[n + 1] * f / n3;
            }
        };
        double ga, gb, ga0, gb0;
        grid_sum(fine, ga, gb);
        grid_sum(coarse, ga0, gb0);
        double ca, cb, bound_a = 3 * std::abs(ga - ga0), bound_b = 3 * std::abs(gb - gb0);
        integrate(D, b.centre - b.half_width, b.centre + b.half_width, phi, ca, cb);
        for (double e = b.centre - b.half_width; e < b.centre + b.half_width; e += D.cell_width()) {
            double da, db;
            D.error_at(e, da, db);
            bound_a += da * phi(e) * D.cell_width();
            bound_b += db * phi(e) * D.cell_width();
        }
        EXPECT_NEAR(ca, ga, 1e-13 + bound_a);
        EXPECT_NEAR(cb, gb, 1e-13 + bound_b);
    }
}

// ---------------------------------------------------------------- error bound

// The error bound of every cell holds the true error: on the mesh part
// against a mesh four times finer (whose own error is 1/16 of it), on the
// exact part against many more angles.
TEST(ContinuumDensities, ErrorBoundHoldsTheTrueError)
{
    const int Nt = 96;
    const ContinuumDensities& D = densities(Nt);
    const DensityCells fine = tetrahedron_cells(one_process(), 4 * Nt, 600, 170);
    const double h = D.cell_width();
    double worst = 0;
    for (double eps : {1.83, 1.95, 2.004, 2.1, 2.5, 2.83, 2.9, 3.5, 4.0, 4.5, 5.2, 5.7, 5.88}) {
        SCOPED_TRACE("mesh part, eps = " + std::to_string(eps));
        const int c = static_cast<int>(eps / h);
        const Gauss g(6);
        double ma = 0, mb = 0;
        for (std::size_t k = 0; k < g.x.size(); ++k) {
            double ra, rb;
            D.at((c + 0.5 + 0.5 * g.x[k]) * h, ra, rb);
            ma += 0.5 * g.w[k] * ra;
            mb += 0.5 * g.w[k] * rb;
        }
        double da, db;
        D.error_at(eps, da, db);
        const double ta = std::abs(ma - fine.a[c] / h), tb = std::abs(mb - fine.b[c] / h);
        EXPECT_LT(ta, da);
        EXPECT_LT(tb, db);
        worst = std::max({worst, ta / (fine.a[c] / h), tb / (eps * eps * fine.a[c] / h)});
    }
    for (double eps : {0.3, 1.0, 1.41, 1.65, 1.77, 1.795}) {
        SCOPED_TRACE("exact part, eps = " + std::to_string(eps));
        double ra, rb, xa, xb, da, db;
        D.at(eps, ra, rb);
        exact_continuum_densities(eps, 96, 192, xa, xb);
        D.error_at(eps, da, db);
        EXPECT_LT(std::abs(ra - xa), da + 1e-14 * xa);
        EXPECT_LT(std::abs(rb - xb), db + 1e-14 * std::abs(xb));
    }
    EXPECT_LT(worst, D.predicted_error());
    EXPECT_GE(D.mesh_error(), D.exact_error());
}

// The mesh part's cell averages are the two meshes' extrapolation in
// Nt^-2: on a mesh of 96 they stand well closer to a mesh four times finer
// than the raw tetrahedra of 96 do (the finer mesh's own error is about
// 1/16 of the raw one's; 0.1 wide windows, as single cells carry the mesh's
// noise), from above the switch-over to the band top's approach (which the
// spectra at w = 2 eps ~ 10 ... 11.5 read).
TEST(ContinuumDensities, MeshPartIsTheExtrapolationOfTwoMeshes)
{
    const int Nt = 96, W = 10;  // windows of W cells: single cells carry the mesh's noise
    const ContinuumDensities& D = densities(Nt);
    const DensityCells raw = tetrahedron_cells(one_process(), Nt, 600, 170);
    const DensityCells fine = tetrahedron_cells(one_process(), 4 * Nt, 600, 170);
    const double h = D.cell_width();
    for (double lo : {2.3, 2.6, 3.1, 3.5, 4.0, 4.5, 5.0, 5.25, 5.5}) {
        SCOPED_TRACE("eps = " + std::to_string(lo));
        const int c0 = static_cast<int>(std::lround(lo / h));
        double ma, mb, fa = 0, fb = 0, ra = 0, rb = 0;
        integrate(D, c0 * h, (c0 + W) * h, [](double) { return 1.0; }, ma, mb);
        for (int c = c0; c < c0 + W; ++c) {
            fa += fine.a[c];
            fb += fine.b[c];
            ra += raw.a[c];
            rb += raw.b[c];
        }
        // The densities' error measure: |d rho_a| + |d rho_b|/eps^2 (|b| <= r a).
        const double e2 = (lo + 0.5 * W * h) * (lo + 0.5 * W * h);
        const double err = std::abs(ma - fa) + std::abs(mb - fb) / e2;
        const double err_raw = std::abs(ra - fa) + std::abs(rb - fb) / e2;
        EXPECT_LT(err, 0.4 * err_raw);
    }
}

// ---------------------------------------------------------------- lines |d| = 2

// The logarithms at |d| = 2 from the lattice's local expansion against a
// free fit of the tetrahedra's cell averages (two meshes, extrapolated in
// Nt^-2) by a cubic, ln|eps - 2| and (eps - 2) ln|eps - 2| on each side: on
// the weights that keep the lines (sigma_xx's, a = 1) and those that
// vanish on them (sin^2 kz: no logarithm). The cell averages of the
// logarithms are integrated here by Gauss-Legendre, in u = -+t^2 on the
// two cells at the end.
TEST(ContinuumDensities, LogarithmsAtTheLinesAreTheLatticesLocalExpansion)
{
    const Lattice L = Lattice::weyl();
    ASSERT_EQ(L.line_van_hove(), std::vector<double>{2.0});
    const double h = 0.01;
    const int j0 = 200, K = 24;
    const Gauss g(12);
    // Averages over the cell [u0, u0 + 1] of ln|u| and u ln|u|.
    const auto mean = [&](double u0, int power) {
        double s = 0;
        for (std::size_t k = 0; k < g.x.size(); ++k) {
            const double t = 0.5 * (1 + g.x[k]);
            const double u = u0 == 0 ? t * t : u0 == -1 ? -t * t : u0 + t;
            const double jac = u0 == 0 || u0 == -1 ? 2 * t : 1;
            s += 0.5 * g.w[k] * jac * std::log(std::abs(u)) * (power ? u : 1);
        }
        return s;
    };
    const double scale = std::abs(line_logarithms(L, Component::xx).a_below);
    for (const Component c : {Component::xx, Component::zz}) {
        SCOPED_TRACE(c == Component::xx ? "xx" : "zz");
        const LineLogarithms e = line_logarithms(L, c);
        const DensityCells fine = tetrahedron_cells(one_process(), 768, 600, 170, {}, c);
        const DensityCells coarse = tetrahedron_cells(one_process(), 384, 600, 170, {}, c);
        for (const int side : {-1, 1}) {
            arma::mat A(K, 6), y(K, 2);
            for (int r = 0; r < K; ++r) {
                const int u0 = side < 0 ? -K + r : r, cell = j0 + u0;
                for (int p = 0; p < 4; ++p)
                    A(r, p) = (std::pow(u0 + 1.0, p + 1) - std::pow(u0, p + 1.0)) / (p + 1);
                A(r, 4) = mean(u0, 0);
                A(r, 5) = mean(u0, 1);
                y(r, 0) = (4 * fine.a[cell] - coarse.a[cell]) / (3 * h);
                y(r, 1) = (4 * fine.b[cell] - coarse.b[cell]) / (3 * h);
            }
            const arma::mat x = arma::solve(A, y);
            EXPECT_NEAR(x(4, 0), side < 0 ? e.a_below : e.a_above, 1e-2 * scale) << side;
            EXPECT_NEAR(x(4, 1), side < 0 ? e.b_below : e.b_above, 4e-2 * scale) << side;
        }
    }
}

// The band top: |d| has its maximum 6 at the corners of {0, pi}^3 where
// |cos kx + cos ky + cos kz| = 3 (k = 0 and (pi, pi, pi)), 6 - |d| ~ k.H.k/2
// there, so that rho -> sum w 2 pi sqrt(6 - eps) / ((2 pi)^3 sqrt(det H/8)),
// w the weight at the corner: sigma_xx's a = 1, b = -36 end as the root,
// sigma_zz's sin^2 kz one power of 6 - eps later. H by finite differences
// of the lattice's d(k); the densities' root is fitted to the mesh's cells.
TEST(ContinuumDensities, EndAtTheBandTopAsTheLatticesMaxima)
{
    const Lattice L = Lattice::weyl();
    const auto eps = [&](double kx, double ky, double kz) {
        const PauliVector d = L.d(trig(kx, ky, kz));
        return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    };
    const double s = 1e-3, top = ContinuumDensities::eps_top;
    double root = 0;
    int corners = 0;
    for (const double cx : {0.0, pi})
        for (const double cy : {0.0, pi})
            for (const double cz : {0.0, pi}) {
                const double e0 = eps(cx, cy, cz);
                if (std::abs(e0 - top) > 1e-12) continue;
                ++corners;
                double H[3];  // diagonal: the axes are the principal ones by the mirrors
                for (int i = 0; i < 3; ++i) {
                    const double k[3] = {i == 0 ? s : 0, i == 1 ? s : 0, i == 2 ? s : 0};
                    H[i] = -(eps(cx + k[0], cy + k[1], cz + k[2]) - 2 * e0 +
                             eps(cx - k[0], cy - k[1], cz - k[2])) / (s * s);
                }
                double r, a, b;
                L.weights(Component::xx, trig(cx, cy, cz), r, a, b);
                root += a * 2 * pi / (two_pi * two_pi * two_pi) / std::sqrt(H[0] * H[1] * H[2] / 8);
            }
    ASSERT_EQ(corners, 2);
    const ContinuumDensities& xx = densities_of(Component::xx);
    const ContinuumDensities& zz = densities(384);
    for (const double delta : {1e-6, 1e-4, 1e-3}) {
        SCOPED_TRACE("6 - eps = " + std::to_string(delta));
        double ra, rb;
        xx.at(6 - delta, ra, rb);
        EXPECT_NEAR(ra / std::sqrt(delta), root, 1e-2 * root);
        EXPECT_NEAR(rb / std::sqrt(delta), -36 * root, 36e-2 * root);
        zz.at(6 - delta, ra, rb);
        EXPECT_LT(std::abs(ra / std::sqrt(delta)), 1e-2 * root + 2 * delta / 0.01 * root);
    }
}

// ---------------------------------------------------------------- eps-sum

// The same densities seen only through at(): eps_integral then takes its
// point-by-point loop instead of the packed sums.
struct PointByPoint {
    const ContinuumDensities& D;
    void at(double eps, double& ra, double& rb) const { D.at(eps, ra, rb); }
    const std::vector<double>& breakpoints() const { return D.breakpoints(); }
    const std::vector<double>& log_points() const { return D.log_points(); }
    double switch_over() const { return D.switch_over(); }
    double cell_width() const { return D.cell_width(); }
};

// The packed sums take whole packs of 8 and pad the rest: every one of n
// points counts, whatever n mod 8, against the sum of w_k [rho_a F_a +
// rho_b F_b] and the band parts' integrands point by point. Peaks near the
// band top, where the last points of an eps-sum lie, and at low energy;
// points on both sides of the switch-over.
TEST(ContinuumTrace, PointSumsCountEveryPointWhateverTheirNumber)
{
    const ContinuumDensities& D = densities(64);
    const Resolvents zs[] = {{5.8, 0.05, -5.9, 0.08}, {0.3, 0.02, 0.7, 0.03}};
    for (const Resolvents& z : zs)
        for (std::size_t n = 1; n <= 17; ++n) {
            SCOPED_TRACE("pe " + std::to_string(z.pe) + ", n = " + std::to_string(n));
            d_vector eps(n), wt(n);
            double want[3] = {0, 0, 0}, scale[3] = {0, 0, 0};
            for (std::size_t k = 0; k < n; ++k) {
                eps[k] = 6 - 5.9 * double(n - k) / double(n);
                wt[k] = 0.1 * double(1 + k % 3);
                double ra, rb;
                D.at(eps[k], ra, rb);
                const double r = eps[k] * eps[k];
                const double De = ((z.pe - eps[k]) * (z.pe - eps[k]) + z.qe * z.qe) *
                                  ((z.pe + eps[k]) * (z.pe + eps[k]) + z.qe * z.qe);
                const double Dw = ((z.pw - eps[k]) * (z.pw - eps[k]) + z.qw * z.qw) *
                                  ((z.pw + eps[k]) * (z.pw + eps[k]) + z.qw * z.qw);
                const double E = (z.pe * z.pe + z.qe * z.qe + r) * (z.pw * z.pw + z.qw * z.qw + r);
                const double F = 4 * z.pe * z.pw * r;
                const double terms[3] = {wt[k] * (ra * E + rb * 4 * z.pe * z.pw) / (De * Dw),
                                         wt[k] * (ra + rb / r) * (E + F) / (De * Dw),
                                         wt[k] * (ra - rb / r) * (E - F) / (De * Dw)};
                for (int j = 0; j < 3; ++j) {
                    want[j] += terms[j];
                    scale[j] += std::abs(terms[j]);
                }
            }
            double total[3], parts[3];
            continuum::point_sums(D.cells(), z, eps.data(), wt.data(), n, false, total);
            continuum::point_sums(D.cells(), z, eps.data(), wt.data(), n, true, parts);
            EXPECT_NEAR(total[0], want[0], 1e-13 * scale[0]);
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(parts[j], want[j], 1e-13 * scale[j]) << "sum " << j;
        }
    // The whole eps-integral at the band top, packed against point by point.
    for (const Resolvents& z : {Resolvents{5.9, 0.01, 5.95, 0.01}, Resolvents{-5.7, 0.03, 5.85, 0.02}}) {
        const BandParts packed = continuum::trace_parts(D, z), single = continuum::trace_parts(PointByPoint{D}, z);
        EXPECT_NEAR(packed.total, single.total, 1e-12 * std::abs(single.total)) << z.pe;
        EXPECT_NEAR(packed.intra, single.intra, 1e-12 * std::abs(single.intra)) << z.pe;
        EXPECT_NEAR(packed.inter, single.inter, 1e-12 * std::abs(single.inter)) << z.pe;
        EXPECT_NEAR(continuum::trace(D, z), continuum::trace(PointByPoint{D}, z), 1e-12 * std::abs(single.total));
    }
}

// ---------------------------------------------------------------- determinism

// The planes go to the threads in any order; each writes its own slots and
// the slots are added in plane order: the same bits for any thread count.
TEST(ContinuumDensities, SameBitsForAnyThreadCount)
{
    const int threads_before = omp_get_max_threads();
    omp_set_num_threads(1);
    const ContinuumDensities one = build_continuum_densities(one_process(), 80);
    omp_set_num_threads(3);
    const ContinuumDensities three = build_continuum_densities(one_process(), 80);
    omp_set_num_threads(threads_before);
    for (double eps = 0; eps < 6.05; eps += 0.0137) {
        double a1, b1, a3, b3;
        one.at(eps, a1, b1);
        three.at(eps, a3, b3);
        ASSERT_EQ(a1, a3) << "eps = " << eps;
        ASSERT_EQ(b1, b3) << "eps = " << eps;
    }
    EXPECT_EQ(one.predicted_error(), three.predicted_error());
}

TEST(ContinuumDensities, DescribeTheirConstruction)
{
    const ContinuumDensities& D = densities(64);
    const nlohmann::ordered_json j = D.describe();
    EXPECT_EQ(j.at("mesh"), 64);
    EXPECT_EQ(j.at("switch_over"), D.switch_over());
    EXPECT_EQ(j.at("predicted_error"), D.predicted_error());
    EXPECT_GE(j.at("build_seconds").get<double>(), 0);
    const std::vector<double> bp = D.breakpoints();
    EXPECT_TRUE(std::is_sorted(bp.begin(), bp.end()));
    EXPECT_EQ(bp.back(), 6);
    EXPECT_EQ(std::count(bp.begin(), bp.end(), D.switch_over()), 1);
    EXPECT_EQ(std::count(bp.begin(), bp.end(), 2 * std::sqrt(2.0)), 1);
    EXPECT_THROW(build_continuum_densities(one_process(), 33), std::invalid_argument);
    EXPECT_GT(continuum_density_memory_bytes(default_continuum_mesh()), 0);
    EXPECT_LT(continuum_density_memory_bytes(default_continuum_mesh()), 100e6);
}

}  // namespace
