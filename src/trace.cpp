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
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools.h"

namespace {

constexpr double four_pi = 12.566370614359172;
constexpr double two_pi = 6.283185307179586;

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

// Unnormalised sum over K x K x Kz; spec(omega, kx, ky, kz, which) gives the
// spectral matrix at e (which = 0) or e + w (which = 1).
template <class Spectral>
cx_dl matrix_sum(model& m, const d_vector& K, const d_vector& Kz, double e, double w,
                 Spectral spec, const char* signature)
{
    cx_dl res = 0;
    for (double kx : K)
        for (double ky : K)
            for (double kz : Kz) {
                const arma::cx_mat B = spec(e + w, kx, ky, kz, 1);
                const arma::cx_mat v = m.vitesse_zz(kz);
                const arma::cx_mat Ae = spec(e, kx, ky, kz, 0);
                const arma::cx_mat M = ((v * Ae) * m.vitesse_zz(kz)) * B;
                res = res + (M(0, 0) + M(1, 1));
            }
    if (!(res.imag() < 1e-10)) reality_check_failed(signature);
    return res;
}

// ---- closed form ------------------------------------------------------------

// Distinct in-plane points of K x K: 4 (sin^2 kx + sin^2 ky), cos kx + cos ky
// and how many grid points share them.
struct InPlane {
    d_vector dxy2, cxy, weight;
};

bool is_periodic_grid(const d_vector& K)
{
    const int n = static_cast<int>(K.size());
    for (int j = 0; j < n; ++j)
        if (K[j] != (two_pi - 0.0) * j / n + 0.0) return false;
    return true;
}

InPlane in_plane_points(const d_vector& K)
{
    const int n = static_cast<int>(K.size());
    // Representatives along one axis and their multiplicities.
    d_vector s2, c, mult;
    if (n > 2 && is_periodic_grid(K)) {
        for (int j = 0; 2 * j <= n; ++j) {
            const double sj = std::sin(K[j]);
            s2.push_back(sj * sj);
            c.push_back(std::cos(K[j]));
            mult.push_back(j == 0 || 2 * j == n ? 1.0 : 2.0);
        }
    } else {
        for (double k : K) {
            const double sk = std::sin(k);
            s2.push_back(sk * sk);
            c.push_back(std::cos(k));
            mult.push_back(1.0);
        }
    }
    InPlane p;
    const std::size_t r = s2.size();
    p.dxy2.reserve(r * (r + 1) / 2);
    p.cxy.reserve(r * (r + 1) / 2);
    p.weight.reserve(r * (r + 1) / 2);
    for (std::size_t a = 0; a < r; ++a)
        for (std::size_t b = a; b < r; ++b) {
            p.dxy2.push_back(4 * (s2[a] + s2[b]));
            p.cxy.push_back(c[a] + c[b]);
            p.weight.push_back(mult[a] * mult[b] * (a == b ? 1.0 : 2.0));
        }
    return p;
}

// Unnormalised real sum over K x K x Kz of the closed-form trace, with
// zeta_e = pe + i qe and zeta_ew = pw + i qw.
double closed_form_sum(const d_vector& K, const d_vector& Kz, double pe, double qe,
                       double pw, double qw)
{
    if (Kz.empty()) return 0;
    const InPlane ip = in_plane_points(K);
    const double* dxy2 = ip.dxy2.data();
    const double* cxy = ip.cxy.data();
    const double* weight = ip.weight.data();
    const std::size_t np = ip.dxy2.size();

    const double Ce = pe * pe - qe * qe, Ye2 = 4 * pe * pe * qe * qe, Re2 = pe * pe + qe * qe;
    const double Cw = pw * pw - qw * qw, Yw2 = 4 * pw * pw * qw * qw, Rw2 = pw * pw + qw * qw;
    const double P4 = 4 * pe * pw;

    double total = 0;
    for (double kz : Kz) {
        const double sz = std::sin(kz), cz = std::cos(kz);
        double acc = 0;
#pragma omp simd reduction(+ : acc)
        for (std::size_t i = 0; i < np; ++i) {
            const double cc = cxy[i] + cz;
            const double dz2 = 4 * (cc * cc);
            const double d2 = dxy2[i] + dz2;
            const double Xe = Ce - d2, Xw = Cw - d2;
            const double num = (Re2 + d2) * (Rw2 + d2) + P4 * (dz2 - dxy2[i]);
            acc += weight[i] * num / ((Xe * Xe + Ye2) * (Xw * Xw + Yw2));
        }
        total += (sz * sz) * acc;
    }
    return 32 * qe * qw * total;
}

}  // namespace

// ---- reference integrands -----------------------------------------------------

namespace plain {

double Trace_integrande(model m, double e, double w, d_vector K)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    auto spec = [&m](double om, double kx, double ky, double kz, int) { return m.A(om, kx, ky, kz); };
    const cx_dl res = matrix_sum(m, K, K, e, w, spec, sig_full);
    return res.real() / (((n * four_pi) * n) * n);
}

double Trace_integrande(model m, double e, double w, d_vector K, d_vector Kz)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    auto spec = [&m](double om, double kx, double ky, double kz, int) { return m.A(om, kx, ky, kz); };
    const cx_dl res = matrix_sum(m, K, Kz, e, w, spec, sig_slab);
    return res.real() / ((n * four_pi) * n);
}

double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew, d_vector K,
                           d_vector Kz)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    auto spec = [&](double om, double kx, double ky, double kz, int which) {
        return m.AInt(om, kx, ky, kz, which ? S_ew : S_e);
    };
    const cx_dl res = matrix_sum(m, K, Kz, e, w, spec, sig_int);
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
