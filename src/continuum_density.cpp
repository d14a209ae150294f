#include "continuum_density.h"
#include "gauss_legendre.h"

#include <omp.h>

#include <algorithm>
#include <armadillo>
#include <atomic>
#include <boost/math/special_functions/legendre.hpp>
#include <boost/mpi/collectives/all_reduce.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "constants.h"
#include "lagrange.h"
#include "slabs.h"
#include "x87.h"

namespace {

using optcond::two_pi;

constexpr double cell_width = 0.01;   // 600 cells on [0, 6]
constexpr int exact_cell_count = 180;  // switch-over at 1.8
constexpr int angles_theta = 48, angles_phi = 96;
constexpr int check_theta = 32, check_phi = 64;  // the exact part's error estimate
constexpr double error_top = 5.9;  // relative errors are taken below it
constexpr int log_fold = 2;        // cells from a line energy on which its logarithms are a quintic
constexpr double pi = two_pi / 2;

// A pair of weights (a_k, b_k) of the densities. Another pair (another
// component of the conductivity) is another such struct with the same four
// members; its switch-over must stay below the first energy at which the
// node box stops covering the sphere |d| = eps. The mesh's weights are the
// lattice's (lattice.h); the exact part's are those of today's lattice on
// its node boxes, which the builder asks the lattice for.
struct SinZWeights {
    static constexpr Component component = Component::zz;
    // rho_a ~ eps^power_a and rho_b ~ eps^power_b at eps -> 0: the exact
    // part holds rho/eps^power.
    static constexpr int power_a = 2, power_b = 4;
    // r = |d|^2, a and b at a mesh point.
    static void mesh(const Lattice& L, const Trig& k, double& r, double& a, double& b)
    {
        L.weights(component, k, r, a, b);
    }
    // a / eps^(power_a - 2) and b / eps^(power_b - 2) at d = eps n.
    static void exact(const Trig& k, const double n[3], double, double& a, double& b)
    {
        a = k.sz * k.sz;
        b = a * (n[2] * n[2] - n[0] * n[0] - n[1] * n[1]);
    }
};

// sigma_xx's weights (component.h): a = 1, b the symmetric weight
// 4 [sin^2 kx (cos ky + cos kz)^2 + sin^2 ky (cos kx + cos kz)^2] - r, which
// the octant, kx <-> ky and k -> pi - k in all three axes keep. On the node
// box, 4 sin^2 kx = eps^2 n_x^2: b / eps^2 = n_x^2 (cos ky + cos kz)^2 +
// n_y^2 (cos kx + cos kz)^2 - 1, -n_z^2 at the node, so rho_b ~ eps^4 too.
// Unlike sin^2 kz, a = 1 keeps the lines |d| = 2 (ky = pi, kz = 0 and its
// images), where the densities diverge logarithmically; the exact part's
// 1/sin kz grows towards eps = 2 (see the switch-over).
struct XWeights {
    static constexpr Component component = Component::xx;
    static constexpr int power_a = 2, power_b = 4;
    static void mesh(const Lattice& L, const Trig& k, double& r, double& a, double& b)
    {
        L.weights(component, k, r, a, b);
    }
    static void exact(const Trig& k, const double n[3], double, double& a, double& b)
    {
        a = 1;
        const double cyz = k.cy + k.cz, cxz = k.cx + k.cz;
        b = n[0] * n[0] * cyz * cyz + n[1] * n[1] * cxz * cxz - 1;
    }
};

// The f-sum rule's weight f_k (sum_rule.h) as the b weight, beside a = 1:
// f ~ eps^2 at the nodes, so rho_b ~ eps^4 as the builder holds it. On the
// node box cos kx + cos ky = eps^2 (n_y^2 - n_x^2) / (4 (cos kx - cos ky)),
// without the cancellation of the sum, and d_z = eps n_z.
template <Component C>
struct SumRuleWeights {
    static constexpr Component component = C;
    static constexpr int power_a = 2, power_b = 4;
    static void mesh(const Lattice& L, const Trig& k, double& r, double& a, double& b)
    {
        a = 1;
        L.f_weight(C, k, r, b);
    }
    static void exact(const Trig& k, const double n[3], double eps, double& a, double& b)
    {
        a = 1;
        const double cxy_eps = eps * (n[1] * n[1] - n[0] * n[0]) / (4 * (k.cx - k.cy));  // (cx + cy)/eps
        if (C == Component::zz) {
            const double cz_eps = -0.5 * n[2] - cxy_eps;  // cos kz / eps
            b = 2 * n[2] * cz_eps;
        } else {
            b = -0.5 * (n[0] * n[0] + n[1] * n[1]) + cxy_eps * n[2];
        }
    }
};

// ---------------------------------------------------------------- exact part

// The directions n and weights of Gauss-Legendre in cos theta times the
// trapezoid in phi, the weights times 4/(2 pi)^3 (four node boxes per unit
// zone volume).
struct Angles {
    int Nth, Nph;
    d_vector nx, ny, nz, w;
    Angles(int Nth_, int Nph_) : Nth(Nth_), Nph(Nph_)
    {
        if (Nth < 2 || Nph < 1) throw std::invalid_argument("continuum densities: too few angles");
        d_vector u, wu;  // all Nth nodes, ascending
        std::tie(u, wu) = x87::on_own_thread([this] {
            const std::vector<double> zeros = boost::math::legendre_p_zeros<double>(Nth);
            d_vector x, w;
            for (auto it = zeros.rbegin(); it != zeros.rend(); ++it)
                if (*it != 0) x.push_back(-*it);
            for (double z : zeros) x.push_back(z);
            for (double v : x) {
                const double dp = boost::math::legendre_p_prime(Nth, v);
                w.push_back(2 / ((1 - v * v) * dp * dp));
            }
            return std::make_pair(x, w);
        });
        const double norm = 4 / (two_pi * two_pi * two_pi) * (two_pi / Nph);
        for (std::size_t i = 0; i < u.size(); ++i) {
            const double st = std::sqrt(1 - u[i] * u[i]);
            for (int p = 0; p < Nph; ++p) {
                const double ph = two_pi * (p + 0.5) / Nph;
                nx.push_back(st * std::cos(ph));
                ny.push_back(st * std::sin(ph));
                nz.push_back(u[i]);
                w.push_back(wu[i] * norm);
            }
        }
    }
};

// S_a = rho_a/eps^power_a, S_b = rho_b/eps^power_b at 0 <= eps < 2: the
// inverse of d on the node box around (0, pi, pi/2), sin kx = d_x/2,
// cos kx > 0, cos ky < 0, sin kz > 0.
template <class W>
void exact_S(const Angles& A, double eps, double& Sa, double& Sb)
{
    double sa = 0, sb = 0;
    for (std::size_t i = 0; i < A.w.size(); ++i) {
        const double n[3] = {A.nx[i], A.ny[i], A.nz[i]};
        Trig k;
        k.sx = 0.5 * eps * n[0];
        k.sy = 0.5 * eps * n[1];
        k.cx = std::sqrt(1 - k.sx * k.sx);
        k.cy = -std::sqrt(1 - k.sy * k.sy);
        k.cz = -0.5 * eps * n[2] - k.cx - k.cy;
        k.sz = std::sqrt(1 - k.cz * k.cz);
        double a, b;
        W::exact(k, n, eps, a, b);
        const double jac = 8 * k.cx * -k.cy * k.sz;  // |det dd/dk|
        sa += A.w[i] * a / jac;
        sb += A.w[i] * b / jac;
    }
    Sa = sa;
    Sb = sb;
}

// Monomial coefficients in t of the quartic on the cell [0, 1] whose averages
// over the cells [k, k + 1], k = first .. first + 4, are given: row p, column
// k - first.
arma::mat average_reconstruction(int first = -2)
{
    arma::mat A(5, 5);
    for (int row = 0; row < 5; ++row) {
        const double k = row + first;
        for (int p = 0; p < 5; ++p)
            A(row, p) = (std::pow(k + 1, p + 1) - std::pow(k, p + 1)) / (p + 1);
    }
    return arma::inv(A);
}

// The averages over the cell [u0, u0 + 1] (not containing 0 inside) of
// ln|u| and u ln|u|, from their antiderivatives u ln|u| - u and u^2/2 ln|u|
// - u^2/4 (both 0 at u = 0).
double mean_log(double u0)
{
    const auto F = [](double u) { return u == 0 ? 0.0 : u * std::log(std::abs(u)) - u; };
    return F(u0 + 1) - F(u0);
}
double mean_u_log(double u0)
{
    const auto F = [](double u) { return u == 0 ? 0.0 : 0.5 * u * u * std::log(std::abs(u)) - 0.25 * u * u; };
    return F(u0 + 1) - F(u0);
}

// The least-squares fit of K cell averages of rho_a and rho_b less their
// logarithms alpha ln|u| (u = (eps - e0)/h), cells u0 = first .. first + K
// - 1 from the line energy, by a cubic in u plus beta u ln|u|.
struct LogFit {
    double alpha_a, beta_a, alpha_b, beta_b;
};
LogFit fit_logs(const DensityCells& m, int first, int K, int j0, double h, double alpha_a, double alpha_b)
{
    arma::mat A(K, 5);
    arma::mat y(K, 2);
    for (int r = 0; r < K; ++r) {
        const double u0 = first + r;
        for (int p = 0; p < 4; ++p) A(r, p) = (std::pow(u0 + 1, p + 1) - std::pow(u0, p + 1)) / (p + 1);
        A(r, 4) = mean_u_log(u0);
        y(r, 0) = m.a[j0 + first + r] / h - alpha_a * mean_log(u0);
        y(r, 1) = m.b[j0 + first + r] / h - alpha_b * mean_log(u0);
    }
    const arma::mat x = arma::solve(A, y);
    return {alpha_a, x(4, 0), alpha_b, x(4, 1)};
}

// Gauss-Legendre of 64 points on [-1, 1], for the integrals along the lines.
struct LineRule {
    d_vector x, w;
    LineRule()
    {
        std::tie(x, w) = x87::on_own_thread([] {
            constexpr int n = 64;
            d_vector nodes, weights;
            for (double z : boost::math::legendre_p_zeros<double>(n))
                for (double s : {-1.0, 1.0}) {
                    const double d = boost::math::legendre_p_prime(n, s * z);
                    nodes.push_back(s * z);
                    weights.push_back(2 / ((1 - z * z) * d * d));
                }
            return std::make_pair(nodes, weights);
        });
    }
};

// The logarithms at a line energy (|d| = 2) from the lattice's local
// expansion, by finite differences of its d(k): along each line (sin kz = 0 with Z = +-1,
// cos ky = -Z, every kx, and its kx <-> ky image) |d| - 2 is the quadratic
// form of its transverse Hessian H; where det H < 0 (a 2D saddle) that kx
// adds 2/sqrt|det H| to the coefficient of -ln|eps - 2| on both sides. The
// minima elsewhere give a step whose coefficient diverges towards the
// crossing of two lines, where |d| - 2 = c_z z^2 + c_xy x^2 y^2: one more
// logarithm, above 2 only, pi/sqrt(c_xy c_z). Each weighted by the line's
// weight, per unit zone volume. The weights of W on the lattice.
template <class W>
LineLogarithms line_logs(const Lattice& L)
{
    const auto eps = [&](double kx, double ky, double kz) {
        const PauliVector d = L.d(trig(kx, ky, kz));
        return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    };
    const auto weights = [&](double kx, double ky, double kz, double& a, double& b) {
        double r;
        W::mesh(L, trig(kx, ky, kz), r, a, b);
    };
    LineLogarithms out{0, 0, 0, 0};
    const double norm = 1 / (two_pi * two_pi * two_pi);
    for (const double kz : {0.0, pi}) {
        const double Z = L.plane(std::cos(kz));
        if (std::abs(Z) != 1) continue;
        const double k0 = Z > 0 ? pi : 0;  // cos k0 = -Z
        // det H at kx along the line ky = k0 (the image kx = k0 is the same by kx <-> ky).
        const auto det = [&](double kx) {
            const double s = 1e-3, e0 = eps(kx, k0, kz);
            const double yy = (eps(kx, k0 + s, kz) - 2 * e0 + eps(kx, k0 - s, kz)) / (s * s);
            const double zz = (eps(kx, k0, kz + s) - 2 * e0 + eps(kx, k0, kz - s)) / (s * s);
            const double yz = (eps(kx, k0 + s, kz + s) - eps(kx, k0 + s, kz - s) - eps(kx, k0 - s, kz + s) +
                               eps(kx, k0 - s, kz - s)) / (4 * s * s);
            return yy * zz - yz * yz;
        };
        // The saddle arc: det H < 0 on (x1, x2) around kx = pi - k0, found by
        // bisection; kx = m + w sin(phi) takes the 1/sqrt ends.
        const double mid = pi - k0;
        const auto edge = [&](double dir) {
            double lo = 0, hi = pi;  // det < 0 at mid + dir lo, > 0 at mid + dir hi
            for (int it = 0; it < 60; ++it) {
                const double m = 0.5 * (lo + hi);
                (det(mid + dir * m) < 0 ? lo : hi) = m;
            }
            return mid + dir * lo;
        };
        const double x1 = edge(-1), x2 = edge(1), m = 0.5 * (x1 + x2), w = 0.5 * (x2 - x1);
        double sa = 0, sb = 0;
        static const LineRule g;
        for (std::size_t k = 0; k < g.x.size(); ++k) {
            const double phi = 0.5 * pi * g.x[k], kx = m + w * std::sin(phi);
            double a, b;
            weights(kx, k0, kz, a, b);
            const double f = 0.5 * pi * g.w[k] * w * std::cos(phi) * 2 / std::sqrt(-det(kx));
            sa += f * a;
            sb += f * b;
        }
        // The crossing (k0, k0, kz).
        const double s = 0.02, e0 = eps(k0, k0, kz);
        const double cz = 0.5 * (eps(k0, k0, kz + s) - 2 * e0 + eps(k0, k0, kz - s)) / (s * s);
        const double cxy = (eps(k0 + s, k0 + s, kz) - eps(k0 + s, k0, kz) - eps(k0, k0 + s, kz) + e0) /
                           (s * s * s * s);
        double a, b;
        weights(k0, k0, kz, a, b);
        const double cross = pi / std::sqrt(cxy * cz);
        // Two lines (kx <-> ky) per plane.
        out.a_below -= 2 * norm * sa;
        out.b_below -= 2 * norm * sb;
        out.a_above -= 2 * norm * sa + norm * cross * a;
        out.b_above -= 2 * norm * sb + norm * cross * b;
    }
    return out;
}

// ---------------------------------------------------------------- mesh part

// The values of one axis of the octant mesh, k = pi i/n, i = 0 .. n.
struct AxisTrig {
    d_vector s, c;
    explicit AxisTrig(int n)
    {
        for (int i = 0; i <= n; ++i) {
            const double k = pi * i / n;
            s.push_back(std::sin(k));
            c.push_back(std::cos(k));
        }
        s[n] = 0;  // sin pi, exactly
    }
};

// The fraction of a tetrahedron's integral of the linear weights w[0 ..
// K-1] where the linear r is below R, corners sorted by r: C[0 .. K-1], the
// geometry shared by the weights. Each branch divides only by differences
// it knows to be positive, so equal corners (common on this mesh) need no
// care.
template <int K>
inline void cumulative(double R, const double r[4], const double (&w)[K][4], double (&C)[K])
{
    if (R <= r[0]) {
        for (int q = 0; q < K; ++q) C[q] = 0;
    } else if (R >= r[3]) {
        for (int q = 0; q < K; ++q) C[q] = 0.25 * (w[q][0] + w[q][1] + w[q][2] + w[q][3]);
    } else if (R <= r[1]) {  // the small tetrahedron at corner 0
        const double d = R - r[0];
        const double x1 = d / (r[1] - r[0]), x2 = d / (r[2] - r[0]), x3 = d / (r[3] - r[0]);
        const double v = x1 * x2 * x3;
        for (int q = 0; q < K; ++q) {
            const double* u = w[q];
            C[q] = v * (u[0] + 0.25 * (x1 * (u[1] - u[0]) + x2 * (u[2] - u[0]) + x3 * (u[3] - u[0])));
        }
    } else if (R > r[2]) {  // all but the small tetrahedron at corner 3
        const double d = r[3] - R;
        const double y0 = d / (r[3] - r[0]), y1 = d / (r[3] - r[1]), y2 = d / (r[3] - r[2]);
        const double v = y0 * y1 * y2;
        for (int q = 0; q < K; ++q) {
            const double* u = w[q];
            C[q] = 0.25 * (u[0] + u[1] + u[2] + u[3]) -
                   v * (u[3] + 0.25 * (y0 * (u[0] - u[3]) + y1 * (u[1] - u[3]) + y2 * (u[2] - u[3])));
        }
    } else {  // r1 < R <= r2: the prism below R cut into three tetrahedra
        const double x02 = (R - r[0]) / (r[2] - r[0]), x03 = (R - r[0]) / (r[3] - r[0]);
        const double x12 = (R - r[1]) / (r[2] - r[1]), x13 = (R - r[1]) / (r[3] - r[1]);
        const double v1 = x02 * x03 * (1 - x13), v2 = x02 * x13 * (1 - x12), v3 = x12 * x13;
        for (int q = 0; q < K; ++q) {
            const double* u = w[q];
            const double P02 = u[0] + x02 * (u[2] - u[0]), P03 = u[0] + x03 * (u[3] - u[0]);
            const double P12 = u[1] + x12 * (u[2] - u[1]), P13 = u[1] + x13 * (u[3] - u[1]);
            C[q] = 0.25 * (v1 * (u[0] + P02 + P03 + P13) + v2 * (u[0] + P02 + P12 + P13) +
                           v3 * (u[0] + u[1] + P12 + P13));
        }
    }
}

// The six tetrahedra of a cube along its main diagonal: corner m of
// tetrahedron t is the cube corner (bit 0: x, bit 1: y, bit 2: z) reached
// after m steps along the axes in the order of the permutation t. The
// triangulation is mapped onto itself by kx <-> ky and by k -> pi - k.
constexpr int kuhn[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7},
                            {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};

struct MeshPlan {
    int n;       // cubes per axis of the octant [0, pi]^3
    int planes;  // kz layers kept: those below the k -> pi - k mirror
    int cells, first;
    double h;
    std::size_t stride;  // slots of one plane and one weight: cells first-1 .. cells
    MeshPlan(int Nt, int cells_, int first_)
        : n(Nt / 2), planes((Nt / 2 + 1) / 2), cells(cells_), first(first_),
          h(ContinuumDensities::eps_top / cells_), stride(static_cast<std::size_t>(cells_ - first_ + 2))
    {
    }
};

// The cell integrals of the tetrahedra of kz layer l into a (and b): slot
// s holds cell first - 1 + s (the lowest and the highest are sinks). r, a, b
// of the two bounding z layers are in the (n + 1)^2 arrays of `v`. With
// F_SUM the same tetrahedra also take the f-sum rule's pair of weights (1
// and f, SumRuleWeights) into c1 and cf, so that its density needs no mesh
// of its own.
template <class W, bool F_SUM = false>
void add_plane(const MeshPlan& M, const AxisTrig& ax, int l, const Lattice& lattice, d_vector& v,
               double* ca, double* cb, double* c1 = nullptr, double* cf = nullptr)
{
    const int n = M.n, N1 = n + 1;
    const std::size_t layer = static_cast<std::size_t>(N1) * N1;
    v.resize((F_SUM ? 8 : 6) * layer);
    for (int dz = 0; dz < 2; ++dz)
        for (int x = 0; x <= n; ++x)
            for (int y = 0; y <= n; ++y) {
                const Trig k{ax.s[x], ax.c[x], ax.s[y], ax.c[y], ax.s[l + dz], ax.c[l + dz]};
                const std::size_t at = dz * layer + static_cast<std::size_t>(x) * N1 + y;
                W::mesh(lattice, k, v[at], v[2 * layer + at], v[4 * layer + at]);
                if constexpr (F_SUM) {
                    double r;
                    lattice.f_weight(W::component, k, r, v[6 * layer + at]);
                }
            }
    const double* R = v.data();
    const double* A = v.data() + 2 * layer;
    const double* B = v.data() + 4 * layer;
    const double* F = F_SUM ? v.data() + 6 * layer : nullptr;
    // Tetrahedron volume over the octant's, times the mirror of the layer.
    const double nn = n;
    const double mirror = (2 * l + 1 == n) ? 1.0 : 2.0;
    const double vol = mirror / (6 * nn * nn * nn);
    const double inv_h = 1 / M.h;
    const int first = M.first, top = M.cells;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            const double wt = (i < j ? 2 : 1) * vol;  // kx <-> ky
            std::size_t corner[8];
            for (int c = 0; c < 8; ++c)
                corner[c] = (c >> 2) * layer + static_cast<std::size_t>(i + (c & 1)) * N1 + j + ((c >> 1) & 1);
            for (const auto& tet : kuhn) {
                // The weights a, b (and the f-sum rule's 1 and f) at the corners.
                constexpr int K = F_SUM ? 4 : 2;
                double r[4], w[K][4];
                for (int m = 0; m < 4; ++m) {
                    const std::size_t p = corner[tet[m]];
                    r[m] = R[p];
                    w[0][m] = A[p];
                    w[1][m] = B[p];
                    if constexpr (F_SUM) {
                        w[2][m] = 1;
                        w[3][m] = F[p];
                    }
                }
                // Sorting network on r, carrying the weights.
                auto order = [&](int p, int q) {
                    if (r[q] < r[p]) {
                        std::swap(r[p], r[q]);
                        for (int k = 0; k < K; ++k) std::swap(w[k][p], w[k][q]);
                    }
                };
                order(0, 1);
                order(2, 3);
                order(0, 2);
                order(1, 3);
                order(1, 2);
                const double e_hi = std::sqrt(r[3]);
                const int j_hi = std::min(static_cast<int>(e_hi * inv_h), top);
                if (j_hi < first) continue;  // wholly below the cells kept
                const int j_lo = static_cast<int>(std::ceil(std::sqrt(r[0]) * inv_h));
                double* out[4] = {ca, cb, c1, cf};
                double P[K] = {};
                int node = j_lo;
                if (j_lo < first) {  // start from the cumulative at the first node
                    const double e = first * M.h;
                    cumulative<K>(e * e, r, w, P);
                    node = first + 1;
                }
                for (; node <= j_hi; ++node) {
                    const double e = node * M.h;
                    double Cn[K];
                    cumulative<K>(e * e, r, w, Cn);
                    const std::size_t s = static_cast<std::size_t>(node - first);  // cell node - 1
                    for (int k = 0; k < K; ++k) {
                        out[k][s] += wt * (Cn[k] - P[k]);
                        P[k] = Cn[k];
                    }
                }
                const std::size_t s = static_cast<std::size_t>(j_hi - first + 1);
                for (int k = 0; k < K; ++k) out[k][s] += wt * (0.25 * (w[k][0] + w[k][1] + w[k][2] + w[k][3]) - P[k]);
            }
        }
}

// The mesh covers the octant [0, pi]^3, its kx <= ky half and the kz layers
// below pi/2: the lattice must keep its weights under the mirrors, kx <-> ky
// and k -> pi - k.
void check_mesh_reductions(const Lattice& lattice)
{
    if (!lattice.mirrors_kz() || !lattice.mirrors_in_plane() || !lattice.swaps_kx_ky())
        throw std::logic_error(
            "continuum densities: the mesh's octant needs the lattice's mirrors and kx <-> ky");
    if (!lattice.pairs_kz_planes())
        throw std::logic_error("continuum densities: the mesh keeps the kz layers below pi/2, but "
                               "k -> pi - k does not keep |d| on this lattice (mass " +
                               std::to_string(lattice.mass()) + ")");
}

template <class W>
DensityCells mesh_cells(const boost::mpi::communicator& world, int Nt, int cells, int first,
                        const std::function<void(double)>& progress, const Lattice& lattice,
                        bool f_sum = false)
{
    check_mesh_reductions(lattice);
    if (Nt < 4 || Nt % 2 != 0)
        throw std::invalid_argument("continuum densities: Nt must be even and at least 4, not " +
                                    std::to_string(Nt));
    if (cells < 1 || first < 0 || first >= cells)
        throw std::invalid_argument("continuum densities: bad cell range");
    const MeshPlan M(Nt, cells, first);
    const AxisTrig ax(M.n);
    const Slab mine = slab_of(world.rank(), world.size(), M.planes);
    // One slot array per plane of the whole mesh; a process fills its own.
    const int weights = f_sum ? 4 : 2;
    const std::size_t per_plane = weights * M.stride;
    d_vector slots(per_plane * M.planes, 0.0);
    std::atomic<int> done{0};
    if (progress) progress(0.0);
#pragma omp parallel
    {
        d_vector v;
#pragma omp for schedule(dynamic, 1)
        for (int p = 0; p < mine.length; ++p) {
            const int l = mine.start + p;
            double* ca = slots.data() + per_plane * l;
            if (f_sum)
                add_plane<W, true>(M, ax, l, lattice, v, ca, ca + M.stride, ca + 2 * M.stride, ca + 3 * M.stride);
            else
                add_plane<W>(M, ax, l, lattice, v, ca, ca + M.stride);
            const int now = ++done;
            if (progress && omp_get_thread_num() == 0)
                progress(static_cast<double>(now) / mine.length);
        }
    }
    if (world.size() > 1) {
        // Each slot is nonzero on one process at most: the sum is exact.
        d_vector all(slots.size());
        boost::mpi::all_reduce(world, slots.data(), static_cast<int>(slots.size()), all.data(),
                               std::plus<double>());
        slots.swap(all);
    }
    DensityCells out{M.h, d_vector(cells, 0.0), d_vector(cells, 0.0), 0, {}, {}};
    for (int c = first; c < cells; ++c) {
        const std::size_t s = static_cast<std::size_t>(c - first + 1);
        double sa = 0, sb = 0;
        for (int l = 0; l < M.planes; ++l) {  // in plane order
            sa += slots[per_plane * l + s];
            sb += slots[per_plane * l + M.stride + s];
        }
        out.a[c] = sa;
        out.b[c] = sb;
    }
    if (f_sum) {
        out.one.assign(cells, 0.0);
        out.f.assign(cells, 0.0);
        for (int c = first; c < cells; ++c) {
            const std::size_t s = static_cast<std::size_t>(c - first + 1);
            double s1 = 0, sf = 0;
            for (int l = 0; l < M.planes; ++l) {
                s1 += slots[per_plane * l + 2 * M.stride + s];
                sf += slots[per_plane * l + 3 * M.stride + s];
            }
            out.one[c] = s1;
            out.f[c] = sf;
        }
    }
    const long n = M.n;
    out.tetrahedra = 6 * n * (n + 1) / 2 * M.planes;
    if (progress) progress(1.0);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// ---------------------------------------------------------------- the builder

struct ContinuumBuilder {
    // The densities of W on the mesh Nt; with `given`, from its mesh and
    // check mesh's cells instead of their own passes; with `f_sum`, the
    // f-sum rule's density from the same passes beside them.
    template <class W>
    static ContinuumDensities build(const boost::mpi::communicator& world, int Nt,
                                    const std::function<void(double)>& progress, const Lattice& lattice,
                                    bool third_mesh = true,
                                    const std::pair<DensityCells, DensityCells>* given = nullptr,
                                    SumRuleDensities* f_sum = nullptr);
};

template <class W>
ContinuumDensities ContinuumBuilder::build(const boost::mpi::communicator& world, int Nt,
                                           const std::function<void(double)>& progress,
                                           const Lattice& lattice, bool third_mesh,
                                           const std::pair<DensityCells, DensityCells>* given,
                                           SumRuleDensities* f_sum)
{
    static_assert(W::power_a == 2 && W::power_b == 4, "at() multiplies S by eps^2 and eps^4");
    check_mesh_reductions(lattice);
    if (!lattice.weyl_node_boxes())
        throw std::logic_error("continuum densities: the exact part inverts d on the node boxes of the "
                               "lattice of mass 0 and tz 1, not on this one");
    const auto t0 = std::chrono::steady_clock::now();
    ContinuumDensities D;
    D.component_ = W::component;
    D.Nt_ = Nt;
    D.h_ = cell_width;
    D.inv_h_ = 1 / cell_width;
    D.cells_ = static_cast<int>(std::lround(ContinuumDensities::eps_top / cell_width));
    D.exact_cells_ = exact_cell_count;
    D.angles_theta_ = angles_theta;
    D.angles_phi_ = angles_phi;
    const int C = D.cells_, X = D.exact_cells_;
    const double h = D.h_;
    D.coef_.assign(static_cast<std::size_t>(C) * ContinuumDensities::coefs_per_cell, 0.0);
    D.err_a_.assign(C, 0.0);
    D.err_b_.assign(C, 0.0);

    // The exact part: S at the nodes j h (j <= X + 2, the stencils' reach),
    // at the cell midpoints and, for the error, with fewer angles.
    const Angles A(angles_theta, angles_phi), Acheck(check_theta, check_phi);
    const int nodes = X + 3;
    d_vector Sa(nodes), Sb(nodes), Sa_c(nodes), Sb_c(nodes), Ma(X), Mb(X);
#pragma omp parallel for schedule(dynamic, 4)
    for (int j = 0; j < nodes + X; ++j) {
        if (j < nodes) {
            exact_S<W>(A, j * h, Sa[j], Sb[j]);
            exact_S<W>(Acheck, j * h, Sa_c[j], Sb_c[j]);
        } else {
            exact_S<W>(A, (j - nodes + 0.5) * h, Ma[j - nodes], Mb[j - nodes]);
        }
    }
    constexpr lagrange::Offsets<6> offsets = {-2, -1, 0, 1, 2, 3};
    constexpr auto L = lagrange::coefficients(offsets);
    double exact_err = 0;
    for (int i = 0; i < X; ++i) {
        double* c = &D.coef_[static_cast<std::size_t>(i) * ContinuumDensities::coefs_per_cell];
        for (int k = 0; k < 6; ++k) {
            const int node = std::abs(i + offsets[k]);  // S is even in eps
            for (int p = 0; p < 6; ++p) {
                c[p] += Sa[node] * L[k][p];
                c[6 + p] += Sb[node] * L[k][p];
            }
        }
        // Error of the cell: interpolation at its midpoint, angles at its ends.
        const double em = (i + 0.5) * h;
        double ia, ib;
        D.at(em, ia, ib);
        const double e2 = em * em;
        double aa = 0, ab = 0;  // angles, at the cell's ends
        for (int node : {i, i + 1}) {
            const double en2 = (node * h) * (node * h);
            aa = std::max(aa, en2 * std::abs(Sa[node] - Sa_c[node]));
            ab = std::max(ab, en2 * en2 * std::abs(Sb[node] - Sb_c[node]));
        }
        const double da = std::abs(ia - e2 * Ma[i]) + aa, db = std::abs(ib - e2 * e2 * Mb[i]) + ab;
        D.err_a_[i] = da;
        D.err_b_[i] = db;
        if (i > 0) {
            const double ra = e2 * Ma[i];
            exact_err = std::max({exact_err, da / ra, db / (e2 * ra)});
        }
    }
    D.exact_error_ = exact_err;

    // The mesh part, from two cells below the switch-over (the stencils),
    // on the mesh and on the check mesh of about half its points.
    const int first = X - 2;
    auto mesh_progress = [&](double f) {
        if (progress) progress(0.9 * f);
    };
    D.Nt_check_ = std::max(4, Nt / 4 * 2);
    const bool with_f = f_sum != nullptr;
    const DensityCells fine =
        given ? given->first : mesh_cells<W>(world, Nt, C, first, mesh_progress, lattice, with_f);
    const DensityCells coarse =
        given ? given->second : mesh_cells<W>(world, D.Nt_check_, C, first, {}, lattice, with_f);
    // The extrapolation's own error, from a third mesh of about 3/4 the points.
    D.Nt_third_ = third_mesh ? std::max(D.Nt_check_ + 2, 2 * static_cast<int>(std::lround(0.375 * Nt))) : Nt;
    const DensityCells third = D.Nt_third_ < Nt ? mesh_cells<W>(world, D.Nt_third_, C, first, {}, lattice)
                                                : DensityCells{h, {}, {}, 0, {}, {}};
    D.tetrahedra_ = fine.tetrahedra;
    D.check_tetrahedra_ = coarse.tetrahedra + third.tetrahedra;
    // The quartics through five cell averages, the stencils centred; beside
    // a line energy (logarithmic) the logarithms' fit first, and the
    // stencils of the rest staying on their side.
    std::vector<arma::mat> Qs;
    for (int first = -4; first <= 0; ++first) Qs.push_back(average_reconstruction(first));
    auto average = [&](const d_vector& m, int c) { return c < C ? m[c] / h : 0.0; };
    const auto quartic = [&](ContinuumDensities& T, const DensityCells& m, int i, int first,
                             const std::function<double(const d_vector&, int)>& avg) {
        double* c = &T.coef_[static_cast<std::size_t>(i) * ContinuumDensities::coefs_per_cell];
        std::fill(c, c + ContinuumDensities::coefs_per_cell, 0.0);
        const arma::mat& Q = Qs[first + 4];
        for (int k = 0; k < 5; ++k) {
            const double va = avg(m.a, i + first + k), vb = avg(m.b, i + first + k);
            for (int p = 0; p < 5; ++p) {
                c[p] += Q(p, k) * va;
                c[6 + p] += Q(p, k) * vb;
            }
        }
    };
    // The tetrahedra's error (their linear |d|^2 is off by ~ (pi/Nt)^2 |d|'')
    // falls as Nt^-2 cleanly enough to be removed: every cell takes the two
    // meshes' extrapolation. Both meshes hold the moments exactly (sums of
    // trigonometric polynomials), so their extrapolation does too, while a
    // few extrapolated cells among raw ones would unbalance them.
    DensityCells near = fine;
    {
        const double n2 = static_cast<double>(Nt) * Nt, m2 = static_cast<double>(D.Nt_check_) * D.Nt_check_;
        for (int c = X; c < C; ++c) {
            near.a[c] = (n2 * fine.a[c] - m2 * coarse.a[c]) / (n2 - m2);
            near.b[c] = (n2 * fine.b[c] - m2 * coarse.b[c]) / (n2 - m2);
        }
    }
    // The mesh part's cell polynomials, line logarithms and top, fitted to
    // the cell averages `near`.
    const auto fit_mesh_part = [&](ContinuumDensities& R, const DensityCells& near, int K, int F) {
    R.log_points_.clear();
    for (int i = X; i < C; ++i) quartic(R, near, i, -2, average);
    R.singular_.assign(C, 0);
    R.logs_.assign(static_cast<std::size_t>(C) * ContinuumDensities::logs_per_cell, 0.0);
    for (const double e0 : lattice.line_van_hove()) {
        const int j0 = static_cast<int>(std::lround(e0 / h));
        if (std::abs(j0 * h - e0) > 1e-12 || j0 - K - 4 < X || j0 + K + 4 > C)
            throw std::logic_error("continuum densities: a line energy off the cells' edges or too "
                                   "near the switch-over or the top");
        R.log_points_.push_back(e0);
        const LineLogarithms logs = line_logs<W>(lattice);
        for (const int side : {-1, 1}) {
            const int lo = side < 0 ? j0 - K : j0;  // the fitted cells lo .. lo + K - 1
            const LogFit fit = fit_logs(near, lo - j0, K, j0, h, side < 0 ? logs.a_below : logs.a_above,
                                        side < 0 ? logs.b_below : logs.b_above);
            for (int i = lo; i < lo + K; ++i) {
                const auto rest = [&](const d_vector& m, int c) {
                    const double u0 = c - j0;
                    const bool is_a = &m == &near.a;
                    return m[c] / h - (is_a ? fit.alpha_a : fit.alpha_b) * mean_log(u0) -
                           (is_a ? fit.beta_a : fit.beta_b) * mean_u_log(u0);
                };
                const int first = side < 0 ? std::min(-2, j0 - 5 - i) : std::max(-2, j0 - i);
                quartic(R, near, i, first, rest);
                const int u0 = i - j0;
                if (u0 >= log_fold || u0 + 1 <= -log_fold) {
                    // Two cells or more from e0 the logarithms are a quintic
                    // in t to ~ (1/4 |u|)^6: interpolated at Chebyshev nodes
                    // into the cell's polynomial, without a logarithm to take.
                    double* c = &R.coef_[static_cast<std::size_t>(i) * ContinuumDensities::coefs_per_cell];
                    arma::mat V(6, 6), y(6, 2);
                    for (int r = 0; r < 6; ++r) {
                        const double t = 0.5 - 0.5 * std::cos(pi * (r + 0.5) / 6), u = u0 + t;
                        for (int p = 0; p < 6; ++p) V(r, p) = std::pow(t, p);
                        const double L = std::log(std::abs(u));
                        y(r, 0) = (fit.alpha_a + fit.beta_a * u) * L;
                        y(r, 1) = (fit.alpha_b + fit.beta_b * u) * L;
                    }
                    const arma::mat x = arma::solve(V, y);
                    for (int p = 0; p < 6; ++p) {
                        c[p] += x(p, 0);
                        c[6 + p] += x(p, 1);
                    }
                    continue;
                }
                R.singular_[i] = ContinuumDensities::beside_line;
                double* l = &R.logs_[static_cast<std::size_t>(i) * ContinuumDensities::logs_per_cell];
                l[0] = e0;
                l[1] = fit.alpha_a;
                l[2] = fit.beta_a;
                l[3] = fit.alpha_b;
                l[4] = fit.beta_b;
            }
        }
    }
    {
        // The top: rho = sqrt(v) (c0 + c1 v + c2 v^2 + c3 v^3), v = (6 - eps)/h,
        // fitted to the extrapolated averages of the last top_fit cells (the
        // averages of sqrt(v) v^n are exact), held in t on the last top_window.
        constexpr int T = ContinuumDensities::top_window;
        arma::mat A(F, 4), y(F, 2);
        for (int r = 0; r < F; ++r) {
            const int c = C - F + r;
            const double v0 = C - 1 - c;
            for (int n = 0; n < 4; ++n)
                A(r, n) = (std::pow(v0 + 1, n + 1.5) - std::pow(v0, n + 1.5)) / (n + 1.5);
            y(r, 0) = near.a[c] / h;
            y(r, 1) = near.b[c] / h;
        }
        const arma::mat x = arma::solve(A, y);
        for (int i = C - T; i < C; ++i) {
            double* c = &R.coef_[static_cast<std::size_t>(i) * ContinuumDensities::coefs_per_cell];
            std::fill(c, c + ContinuumDensities::coefs_per_cell, 0.0);
            // v = m - t: the cubic in v as one in t.
            const double m = C - i;
            const double binom[4][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 1, 0}, {1, 3, 3, 1}};
            for (int n = 0; n < 4; ++n)
                for (int k = 0; k <= n; ++k) {
                    const double term = binom[n][k] * std::pow(m, n - k) * ((k % 2) ? -1.0 : 1.0);
                    c[k] += x(n, 0) * term;
                    c[6 + k] += x(n, 1) * term;
                }
            R.singular_[i] = ContinuumDensities::below_top;
        }
    }
    };
    fit_mesh_part(D, near, ContinuumDensities::log_window, ContinuumDensities::top_fit);
    // What the extrapolation leaves falls faster than Nt^-2: for a remainder
    // ~ Nt^-p, p >= 3, it is at most 2.4 times the difference of the
    // extrapolations against the check mesh and against the third mesh;
    // taken 3 times, as the largest over the cells within two mesh steps (in
    // eps, |grad |d|| <= 3 wide), since the difference crosses zero where
    // the error need not.
    d_vector dA(C, 0.0), dB(C, 0.0);
    if (D.Nt_third_ < Nt) {
        const double n2 = static_cast<double>(Nt) * Nt, t2 = static_cast<double>(D.Nt_third_) * D.Nt_third_;
        DensityCells other = near;
        for (int i = X; i < C; ++i) {
            other.a[i] = (n2 * fine.a[i] - t2 * third.a[i]) / (n2 - t2);
            other.b[i] = (n2 * fine.b[i] - t2 * third.b[i]) / (n2 - t2);
            dA[i] = 3 * std::abs(near.a[i] - other.a[i]) / h;
            dB[i] = 3 * std::abs(near.b[i] - other.b[i]) / h;
        }
        // The same densities from the other extrapolation, less these: carried
        // through sigma's integrals, the mesh part's error with its sign, in
        // which the cells' noise does not add up. The representation is
        // linear in its coefficients, so the difference is a density of the
        // same cells.
        ContinuumDensities alt = D;
        fit_mesh_part(alt, other, ContinuumDensities::log_window, ContinuumDensities::top_fit);
        constexpr int P = ContinuumDensities::coefs_per_cell, L = ContinuumDensities::logs_per_cell;
        for (int i = 0; i < C; ++i)
            for (int k = 0; k < P; ++k) {
                double& c = alt.coef_[static_cast<std::size_t>(i) * P + k];
                c = i < X ? 0.0 : c - D.coef_[static_cast<std::size_t>(i) * P + k];
            }
        for (int i = 0; i < C; ++i)
            for (int k = 1; k < L; ++k)  // the line energy stays
                alt.logs_[static_cast<std::size_t>(i) * L + k] -= D.logs_[static_cast<std::size_t>(i) * L + k];
        D.difference_ = std::make_shared<ContinuumDensities>(std::move(alt));
    } else {
        // Without a third mesh (the smallest meshes): the bound of the raw
        // mesh's error, an error falling at least like 1/Nt, at most the two
        // meshes' difference times Nt_check/(Nt - Nt_check); conservative
        // for the extrapolation.
        const double scale = static_cast<double>(D.Nt_check_) / (Nt - D.Nt_check_);
        for (int i = X; i < C; ++i) {
            dA[i] = scale * std::abs(fine.a[i] - coarse.a[i]) / h;
            dB[i] = scale * std::abs(fine.b[i] - coarse.b[i]) / h;
        }
    }
    const int reach = std::max(2, static_cast<int>(std::ceil(2 * two_pi / Nt / h)));
    double mesh_err = 0;
    for (int i = X; i < C; ++i) {
        double da = 0, db = 0;
        for (int k = std::max(X, i - reach); k <= std::min(C - 1, i + reach); ++k) {
            da = std::max(da, dA[k]);
            db = std::max(db, dB[k]);
        }
        D.err_a_[i] = da;
        D.err_b_[i] = db;
        const double em = (i + 0.5) * h;
        if (em <= error_top) {
            const double ra = fine.a[i] / h;
            mesh_err = std::max({mesh_err, da / ra, db / (em * em * ra)});
        }
    }
    D.mesh_error_ = mesh_err;
    D.breakpoints_ = lattice.van_hove();
    D.breakpoints_.push_back(D.switch_over());
    std::sort(D.breakpoints_.begin(), D.breakpoints_.end());
    if (f_sum) {
        // The f-sum rule's density from the weights the mesh and its check
        // mesh took beside these: the same cells as its own build's (which
        // has no third mesh), with no pass of its own.
        using F = SumRuleWeights<W::component>;
        const auto cells_of = [](const DensityCells& m) { return DensityCells{m.h, m.one, m.f, m.tetrahedra, {}, {}}; };
        const std::pair<DensityCells, DensityCells> own{cells_of(fine), cells_of(coarse)};
        f_sum->fine = build<F>(world, Nt, {}, lattice, false, &own);
    }
    D.build_seconds_ = seconds_since(t0);
    if (progress) progress(1.0);
    return D;
}

bool ContinuumDensities::by_difference(double eps) const
{
    return difference_ && eps >= switch_over();
}

ContinuumDensities ContinuumDensities::restricted(double lo, double hi) const
{
    ContinuumDensities r = *this;
    r.difference_.reset();
    r.support_ = {lo, hi};
    for (int i = 0; i < cells_; ++i) {
        const double mid = (i + 0.5) * h_;
        if (mid >= lo && mid < hi) continue;
        std::fill_n(&r.coef_[static_cast<std::size_t>(i) * coefs_per_cell], coefs_per_cell, 0.0);
        std::fill_n(&r.logs_[static_cast<std::size_t>(i) * logs_per_cell + 1], logs_per_cell - 1, 0.0);
    }
    return r;
}

ContinuumDensities ContinuumDensities::smoothed_magnitude(double width, double sign_b) const
{
    ContinuumDensities r = *this;
    r.difference_.reset();
    std::fill(r.coef_.begin(), r.coef_.end(), 0.0);
    std::fill(r.logs_.begin(), r.logs_.end(), 0.0);
    std::fill(r.singular_.begin(), r.singular_.end(), plain);
    const int C = cells_, X = exact_cells_;
    d_vector a(C, 0.0), b(C, 0.0);
    const auto& x = gauss_legendre::rule<8>().x;
    const auto& w = gauss_legendre::rule<8>().w;
    for (int i = X; i < C; ++i)
        for (std::size_t k = 0; k < x.size(); ++k) {
            double ra, rb;
            at((i + 0.5 + 0.5 * x[k]) * h_, ra, rb);
            a[i] += 0.5 * w[k] * ra;
            b[i] += 0.5 * w[k] * rb;
        }
    const int m = static_cast<int>(width * inv_h_);
    for (int i = X; i < C; ++i) {
        double sa = 0, sb = 0;
        const int lo = std::max(X, i - m), hi = std::min(C - 1, i + m);
        for (int k = lo; k <= hi; ++k) {
            sa += a[k];
            sb += b[k];
        }
        r.coef_[static_cast<std::size_t>(i) * coefs_per_cell] = std::abs(sa) / (hi - lo + 1);
        r.coef_[static_cast<std::size_t>(i) * coefs_per_cell + 6] = sign_b * std::abs(sb) / (hi - lo + 1);
    }
    return r;
}

void ContinuumDensities::error_at(double eps, double& da, double& db) const
{
    if (!(eps >= 0 && eps < eps_top)) {
        da = db = 0;
        return;
    }
    const int i = std::min(static_cast<int>(eps * inv_h_), cells_ - 1);
    da = err_a_[i];
    db = err_b_[i];
}

nlohmann::ordered_json ContinuumDensities::describe() const
{
    nlohmann::ordered_json j;
    j["component"] = component_ == Component::xx ? "xx" : "zz";
    j["mesh"] = Nt_;
    j["check_mesh"] = Nt_check_;
    if (Nt_third_ < Nt_) j["third_mesh"] = Nt_third_;
    j["tetrahedra"] = tetrahedra_;
    j["check_tetrahedra"] = check_tetrahedra_;
    j["switch_over"] = switch_over();
    j["cell_width"] = h_;
    j["cells"] = cells_;
    j["angles"] = {angles_theta_, angles_phi_};
    for (std::size_t k = 0; k < log_points_.size(); ++k) {
        double a_lo, b_lo, a_hi, b_hi;
        log_coefficients(k, -1, a_lo, b_lo);
        log_coefficients(k, 1, a_hi, b_hi);
        j["line_logarithms"].push_back({{"energy", log_points_[k]},
                                        {"meaning", "coefficients of ln|eps - energy| in rho_a, rho_b "
                                                    "below and above it, from the lattice's lines"},
                                        {"below", {a_lo, b_lo}},
                                        {"above", {a_hi, b_hi}},
                                        {"cells_each_side", log_window}});
    }
    j["predicted_error"] = predicted_error();
    j["predicted_error_exact"] = exact_error_;
    j["predicted_error_mesh"] = mesh_error_;
    j["build_seconds"] = build_seconds_;
    return j;
}

namespace {

template <class T>
void put(std::string& out, const T& v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
void put(std::string& out, const std::vector<T>& v)
{
    put(out, static_cast<std::uint64_t>(v.size()));
    // An empty vector's data() may be null, which neither call may take.
    if (!v.empty()) out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}
template <class T>
bool get(std::string_view& in, T& v)
{
    if (in.size() < sizeof v) return false;
    std::memcpy(&v, in.data(), sizeof v);
    in.remove_prefix(sizeof v);
    return true;
}
template <class T>
bool get(std::string_view& in, std::vector<T>& v)
{
    std::uint64_t n;
    if (!get(in, n) || n > in.size() / sizeof(T)) return false;
    v.resize(n);
    if (n > 0) std::memcpy(v.data(), in.data(), n * sizeof(T));
    in.remove_prefix(n * sizeof(T));
    return true;
}

}  // namespace

void ContinuumDensities::write(std::string& out) const
{
    put(out, static_cast<std::int32_t>(component_ == Component::xx));
    for (const int v : {Nt_, Nt_check_, Nt_third_, cells_, exact_cells_, angles_theta_, angles_phi_})
        put(out, static_cast<std::int32_t>(v));
    for (const long v : {tetrahedra_, check_tetrahedra_}) put(out, static_cast<std::int64_t>(v));
    for (const double v : {h_, inv_h_, exact_error_, mesh_error_, build_seconds_}) put(out, v);
    put(out, coef_);
    put(out, err_a_);
    put(out, err_b_);
    put(out, breakpoints_);
    put(out, log_points_);
    put(out, singular_);
    put(out, logs_);
    out += difference_ ? '\1' : '\0';
    if (difference_) difference_->write(out);
}

std::optional<ContinuumDensities> ContinuumDensities::read(std::string_view& in)
{
    ContinuumDensities D;
    std::int32_t xx, i[7];
    std::int64_t t[2];
    bool ok = get(in, xx);
    for (auto& v : i) ok = ok && get(in, v);
    for (auto& v : t) ok = ok && get(in, v);
    for (double* v : {&D.h_, &D.inv_h_, &D.exact_error_, &D.mesh_error_, &D.build_seconds_}) ok = ok && get(in, *v);
    ok = ok && get(in, D.coef_) && get(in, D.err_a_) && get(in, D.err_b_) && get(in, D.breakpoints_) &&
         get(in, D.log_points_) && get(in, D.singular_) && get(in, D.logs_);
    char has_difference = 0;
    ok = ok && get(in, has_difference) && (has_difference == 0 || has_difference == 1);
    if (!ok) return std::nullopt;
    if (has_difference) {
        std::optional<ContinuumDensities> d = read(in);
        if (!d) return std::nullopt;
        D.difference_ = std::make_shared<const ContinuumDensities>(std::move(*d));
    }
    D.component_ = xx ? Component::xx : Component::zz;
    D.Nt_ = i[0];
    D.Nt_check_ = i[1];
    D.Nt_third_ = i[2];
    D.cells_ = i[3];
    D.exact_cells_ = i[4];
    D.angles_theta_ = i[5];
    D.angles_phi_ = i[6];
    D.tetrahedra_ = t[0];
    D.check_tetrahedra_ = t[1];
    // What at() and error_at() index must be there.
    const std::size_t C = D.cells_ > 0 ? static_cast<std::size_t>(D.cells_) : 0;
    const bool fits = C > 0 && D.exact_cells_ >= 0 && D.exact_cells_ <= D.cells_ && D.h_ > 0 &&
                      D.inv_h_ == 1 / D.h_ && D.coef_.size() == C * coefs_per_cell && D.err_a_.size() == C &&
                      D.err_b_.size() == C && (D.singular_.empty() || D.singular_.size() == C) &&
                      D.logs_.size() == (D.singular_.empty() ? 0 : C * logs_per_cell) &&
                      std::abs(D.cells_ * D.h_ - eps_top) < 1e-9 && (D.log_points_.empty() || !D.logs_.empty());
    if (!fits) return std::nullopt;
    for (const double e0 : D.log_points_) {  // log_coefficients reads the cells on both sides
        const long j0 = std::lround(e0 * D.inv_h_);
        if (!(j0 >= 1 && j0 < D.cells_)) return std::nullopt;
    }
    return D;
}

int default_continuum_mesh() { return 768; }
int low_energy_continuum_mesh() { return 128; }

ContinuumDensities build_continuum_densities(const boost::mpi::communicator& world, int Nt,
                                             const std::function<void(double)>& progress,
                                             Component c, const Lattice& lattice, SumRuleDensities* f_sum)
{
    if (c == Component::xx) return ContinuumBuilder::build<XWeights>(world, Nt, progress, lattice, true, nullptr, f_sum);
    return ContinuumBuilder::build<SinZWeights>(world, Nt, progress, lattice, true, nullptr, f_sum);
}

ContinuumDensities build_sum_rule_density(const boost::mpi::communicator& world, int Nt, Component c,
                                          const std::function<void(double)>& progress,
                                          const Lattice& lattice)
{
    if (c == Component::xx)
        return ContinuumBuilder::build<SumRuleWeights<Component::xx>>(world, Nt, progress, lattice, false);
    return ContinuumBuilder::build<SumRuleWeights<Component::zz>>(world, Nt, progress, lattice, false);
}

double continuum_density_memory_bytes(int Nt)
{
    const double n = Nt / 2, planes = (Nt / 2 + 1) / 2;
    const double cells = ContinuumDensities::eps_top / cell_width;
    const double stride = cells - (exact_cell_count - 2) + 2;
    // Four weights per tetrahedron (the densities' two and the f-sum rule's).
    const double slots = 2 * planes * 4 * stride;  // own and reduced
    const double vertices = omp_get_max_threads() * 8 * (n + 1) * (n + 1);
    const double results = 2 * 2 * cells + cells * ContinuumDensities::coefs_per_cell;  // two meshes' cells
    return 8 * (slots + vertices + results + 4 * 4 * (angles_theta * angles_phi));
}

void exact_continuum_densities(double eps, int Nth, int Nph, double& ra, double& rb, Component c)
{
    if (!(eps > 0 && eps < 2))
        throw std::invalid_argument("exact continuum densities: needs 0 < eps < 2");
    const Angles A(Nth, Nph);
    double Sa, Sb;
    if (c == Component::xx) exact_S<XWeights>(A, eps, Sa, Sb);
    else exact_S<SinZWeights>(A, eps, Sa, Sb);
    ra = std::pow(eps, SinZWeights::power_a) * Sa;
    rb = std::pow(eps, SinZWeights::power_b) * Sb;
}

LineLogarithms line_logarithms(const Lattice& lattice, Component c, bool f_sum)
{
    if (f_sum)
        return c == Component::xx ? line_logs<SumRuleWeights<Component::xx>>(lattice)
                                  : line_logs<SumRuleWeights<Component::zz>>(lattice);
    return c == Component::xx ? line_logs<XWeights>(lattice) : line_logs<SinZWeights>(lattice);
}

DensityCells tetrahedron_cells(const boost::mpi::communicator& world, int Nt, int cells, int first,
                               const std::function<void(double)>& progress, Component c,
                               const Lattice& lattice)
{
    if (c == Component::xx) return mesh_cells<XWeights>(world, Nt, cells, first, progress, lattice);
    return mesh_cells<SinZWeights>(world, Nt, cells, first, progress, lattice);
}

void ContinuumDensities::log_coefficients(std::size_t k, int side, double& a, double& b) const
{
    if (k >= log_points_.size()) throw std::out_of_range("continuum densities: no such line energy");
    const int j0 = static_cast<int>(std::lround(log_points_[k] * inv_h_));
    const double* l = &logs_[static_cast<std::size_t>(side < 0 ? j0 - 1 : j0) * logs_per_cell];
    a = l[1];
    b = l[3];
}
