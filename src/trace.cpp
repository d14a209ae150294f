// Momentum sums of the Kubo trace Tr[v_z A(e) v_z A(e + w)].
//
// Closed form used by the production integrands. With H = d.s and
// zeta = omega + mu + i eta - Sigma = p + i q,
//
//   G = (zeta + d.s) / D,   D = zeta^2 - |d|^2 = X + i Y,
//   X = p^2 - q^2 - |d|^2,  Y = 2 p q,
//   A = a0 + a.s,  a0 = 2 q (|zeta|^2 + |d|^2) / |D|^2,  a = 2 Y d / |D|^2.
//
// s_z A s_z flips the sign of a_x, a_y and v_z = 2 sin kz s_z, so
//
//   Tr[v A_e v A_ew] = 32 sin^2 kz q_e q_ew
//       [(|zeta_e|^2 + |d|^2)(|zeta_ew|^2 + |d|^2) + 4 p_e p_ew (d_z^2 - d_xy^2)]
//       / (|D_e|^2 |D_ew|^2),
//
// real by construction. The in-plane momenta enter only through
// d_xy^2 = 4 (sin^2 kx + sin^2 ky) and cos kx + cos ky, both symmetric under
// kx <-> ky and, on the periodic grid, under k -> 2 pi - k: each distinct
// in-plane point is evaluated once, with its multiplicity.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "constants.h"
#include "tools.h"

namespace {

using optcond::four_pi;
using optcond::two_pi;

[[noreturn]] void reality_check_failed(const char* signature)
{
    std::fprintf(stderr, "tools: %s: Assertion `res.imag()<1e-10' failed.\n", signature);
    std::fflush(stderr);
    std::abort();
}

const char* const sig_full = "double Trace_integrande(model, double, double, d_vector)";
const char* const sig_slab = "double Trace_integrande(model, double, double, d_vector, d_vector)";
const char* const sig_int =
    "double Trace_integrandeInt(model, double, double, cx_dl, cx_dl, d_vector, d_vector)";

// ---- point by point, with the model's matrices ----------------------------

// Unnormalised sum over K x K x Kz; spectral(omega, kx, ky, kz, which) gives the
// spectral matrix at e (which = 0) or e + w (which = 1).
template <class Spectral>
cx_dl matrix_sum(model& m, const d_vector& K, const d_vector& Kz, double e, double w,
                 Spectral spectral, const char* signature)
{
    cx_dl res = 0;
    for (double kx : K)
        for (double ky : K)
            for (double kz : Kz) {
                const arma::cx_mat B = spectral(e + w, kx, ky, kz, 1);
                const arma::cx_mat v = m.vitesse_zz(kz);
                const arma::cx_mat Ae = spectral(e, kx, ky, kz, 0);
                const arma::cx_mat M = ((v * Ae) * m.vitesse_zz(kz)) * B;
                res = res + (M(0, 0) + M(1, 1));
            }
    if (!(res.imag() < 1e-10)) reality_check_failed(signature);
    return res;
}

// ---- closed form ------------------------------------------------------------

// Four doubles handled together; the compiler maps the arithmetic on the
// target's vector registers (one AVX register, two SSE2 registers).
typedef double v4d __attribute__((vector_size(32)));

// One grid axis reduced by its symmetries: the distinct values (as sin^2 k and
// cos k) with the number of grid points that share them. One allocation.
class Axis {
public:
    explicit Axis(std::size_t capacity) : cap_(capacity), buf_(3 * capacity) {}
    void add(double k, double m)
    {
        double sk, ck;
        sincos(k, &sk, &ck);
        add(sk * sk, ck, m);
    }
    void add(double s2, double c, double m)
    {
        buf_[size_] = s2;
        buf_[cap_ + size_] = c;
        buf_[2 * cap_ + size_] = m;
        ++size_;
    }
    std::size_t size() const { return size_; }
    double s2(std::size_t i) const { return buf_[i]; }
    double c(std::size_t i) const { return buf_[cap_ + i]; }
    double mult(std::size_t i) const { return buf_[2 * cap_ + i]; }

private:
    std::size_t cap_, size_ = 0;
    d_vector buf_;
};

bool is_periodic_grid(const d_vector& K)
{
    const int n = static_cast<int>(K.size());
    for (int j = 0; j < n; ++j)
        if (K[j] != (two_pi - 0.0) * j / n + 0.0) return false;
    return true;
}

// In-plane axis: on the periodic grid, k and 2 pi - k (grid indices j and
// n - j) give the same sin^2 and cos.
Axis in_plane_axis(const d_vector& K, bool periodic)
{
    const int n = static_cast<int>(K.size());
    Axis a(K.size());
    if (periodic)
        for (int j = 0; 2 * j <= n; ++j) a.add(K[j], j == 0 || 2 * j == n ? 1.0 : 2.0);
    else
        for (double k : K) a.add(k, 1.0);
    return a;
}

// kz axis of a slab. When the slab is a run of the periodic grid its values
// are taken from the in-plane axis (index j and n - j share them). The mirror
// pairs kz, 2 pi - kz are not merged: the slabs of a distributed run hold no
// such pairs, and the cost per process should not depend on the split.
Axis kz_axis(const d_vector& K, const d_vector& Kz, bool periodic, const Axis& in_plane)
{
    const int n = static_cast<int>(K.size()), len = static_cast<int>(Kz.size());
    int first = periodic && std::isfinite(Kz[0]) ? static_cast<int>(std::lround(Kz[0] / two_pi * n)) : -1;
    if (first < 0 || first + len > n) first = -1;
    for (int i = 0; first >= 0 && i < len; ++i)
        if (Kz[i] != K[first + i]) first = -1;
    Axis a(Kz.size());
    if (first < 0) {
        for (double kz : Kz) a.add(kz, 1.0);
        return a;
    }
    for (int j = first; j < first + len; ++j) {
        const int rep = std::min(j, n - j);
        a.add(in_plane.s2(rep), in_plane.c(rep), 1.0);
    }
    return a;
}

// The distinct in-plane points (kx <= ky among the axis representatives),
// packed four by four: 4 (sin^2 kx + sin^2 ky), 2 (cos kx + cos ky) and the
// multiplicity. The last pack is filled with copies of point 0 at weight 0.
class InPlane {
public:
    explicit InPlane(const Axis& a)
    {
        const std::size_t r = a.size(), np = r * (r + 1) / 2;
        packs_ = (np + 3) / 4;
        buf_.assign(3 * packs_, v4d{});
        std::size_t i = 0;
        for (std::size_t x = 0; x < r; ++x)
            for (std::size_t y = x; y < r; ++y, ++i) {
                set(0, i, 4 * (a.s2(x) + a.s2(y)));
                set(1, i, 2 * (a.c(x) + a.c(y)));
                set(2, i, a.mult(x) * a.mult(y) * (x == y ? 1.0 : 2.0));
            }
        for (; i < 4 * packs_; ++i) {
            set(0, i, buf_[0][0]);
            set(1, i, buf_[packs_][0]);
        }
    }
    std::size_t packs() const { return packs_; }
    const v4d* dxy2() const { return buf_.data(); }
    const v4d* cxy2() const { return buf_.data() + packs_; }
    const v4d* weight() const { return buf_.data() + 2 * packs_; }

private:
    void set(std::size_t column, std::size_t i, double v) { buf_[column * packs_ + i / 4][i % 4] = v; }
    std::size_t packs_;
    std::vector<v4d> buf_;
};

// Everything the sum needs of the in-plane grid K. It depends on K alone, and
// a run passes the same K at every energy point: the last one is kept (per
// thread) and rebuilt only when K changes, which saves O(Nk^2) work per call.
struct Geometry {
    d_vector K;
    bool periodic;
    Axis axis;
    InPlane table;
    explicit Geometry(const d_vector& grid)
        : K(grid),
          periodic(grid.size() > 2 && is_periodic_grid(grid)),
          axis(in_plane_axis(grid, periodic)),
          table(axis)
    {
    }
};

const Geometry& geometry_of(const d_vector& K)
{
    thread_local std::unique_ptr<Geometry> last;
    if (!last || last->K != K) last = std::make_unique<Geometry>(K);
    return *last;
}

// Unnormalised real sum over K x K x Kz of the closed-form trace, with
// zeta_e = pe + i qe and zeta_ew = pw + i qw.
double closed_form_sum(const d_vector& K, const d_vector& Kz, double pe, double qe,
                       double pw, double qw)
{
    if (Kz.empty()) return 0;
    const Geometry& g = geometry_of(K);
    const InPlane& ip = g.table;
    const Axis z = kz_axis(K, Kz, g.periodic, g.axis);
    const std::size_t packs = ip.packs();
    const v4d* dxy2 = ip.dxy2();
    const v4d* cxy2 = ip.cxy2();
    const v4d* weight = ip.weight();

    const double Ce = pe * pe - qe * qe, Ye2 = 4 * pe * pe * qe * qe, Re2 = pe * pe + qe * qe;
    const double Cw = pw * pw - qw * qw, Yw2 = 4 * pw * pw * qw * qw, Rw2 = pw * pw + qw * qw;
    const double P4 = 4 * pe * pw;

    // Blocks of in-plane points small enough to stay in the L1 cache while
    // every kz of the slab runs over them.
    constexpr std::size_t block = 256;
    v4d total{};
    for (std::size_t b0 = 0; b0 < packs; b0 += block) {
        const std::size_t b1 = std::min(packs, b0 + block);
        for (std::size_t j = 0; j < z.size(); ++j) {
            // 2 c = 2 (cos kx + cos ky) + 2 cos kz: the doubling is exact, so
            // d_z^2 is rounded as (c * c) * 4 would be.
            const double cz2 = 2 * z.c(j);
            v4d acc{};
            for (std::size_t i = b0; i < b1; ++i) {
                const v4d cc = cxy2[i] + cz2;
                const v4d dz2 = cc * cc;
                const v4d d2 = dxy2[i] + dz2;
                const v4d Xe = Ce - d2, Xw = Cw - d2;
                const v4d num = (Re2 + d2) * (Rw2 + d2) + P4 * (dz2 - dxy2[i]);
                acc += weight[i] * num / ((Xe * Xe + Ye2) * (Xw * Xw + Yw2));
            }
            total += z.s2(j) * acc;
        }
    }
    return 32 * qe * qw * ((total[0] + total[1]) + (total[2] + total[3]));
}

}  // namespace

// ---- reference integrands -----------------------------------------------------

namespace plain {

double Trace_integrande(model m, double e, double w, d_vector K)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    auto spectral = [&m](double om, double kx, double ky, double kz, int) { return m.A(om, kx, ky, kz); };
    const cx_dl res = matrix_sum(m, K, K, e, w, spectral, sig_full);
    return res.real() / (((n * four_pi) * n) * n);
}

double Trace_integrande(model m, double e, double w, d_vector K, d_vector Kz)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    auto spectral = [&m](double om, double kx, double ky, double kz, int) { return m.A(om, kx, ky, kz); };
    const cx_dl res = matrix_sum(m, K, Kz, e, w, spectral, sig_slab);
    return res.real() / ((n * four_pi) * n);
}

double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew, d_vector K,
                           d_vector Kz)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    auto spectral = [&](double om, double kx, double ky, double kz, int which) {
        return m.AInt(om, kx, ky, kz, which ? S_ew : S_e);
    };
    const cx_dl res = matrix_sum(m, K, Kz, e, w, spectral, sig_int);
    return res.real() / ((n * four_pi) * n);
}

}  // namespace plain

// ---- production integrands ----------------------------------------------------
// A sum that is not finite (a NaN from the self-energy, an exactly singular
// resolvent at eta = 0) is evaluated again point by point, so that the
// reference path reports it: the reality check, or "inv(): matrix seems
// singular".

double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew, d_vector K,
                           d_vector Kz)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    const double sum = closed_form_sum(K, Kz, (e + m.mu) - S_e.real(), m.eta - S_e.imag(),
                                       (e + w + m.mu) - S_ew.real(), m.eta - S_ew.imag());
    if (!std::isfinite(sum)) return plain::Trace_integrandeInt(m, e, w, S_e, S_ew, K, Kz);
    return sum / ((n * four_pi) * n);
}

double Trace_integrande(model m, double e, double w, d_vector K, d_vector Kz)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    const double sum = closed_form_sum(K, Kz, e + m.mu, m.eta, (e + w) + m.mu, m.eta);
    if (!std::isfinite(sum)) return plain::Trace_integrande(m, e, w, K, Kz);
    return sum / ((n * four_pi) * n);
}

double Trace_integrande(model m, double e, double w, d_vector K)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    const double sum = closed_form_sum(K, K, e + m.mu, m.eta, (e + w) + m.mu, m.eta);
    if (!std::isfinite(sum)) return plain::Trace_integrande(m, e, w, K);
    return sum / (((n * four_pi) * n) * n);
}
