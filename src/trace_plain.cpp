// The reference integrands: the Kubo trace evaluated point by point with the
// model's 2x2 matrices, as the three operations of the Kubo sum do it.
#include <cstdio>
#include <cstdlib>

#include "constants.h"
#include "trace.h"

namespace {

using optcond::four_pi;

// Prints in the form of a failed assert, but in every build, NDEBUG included. The caller hands in
// the public function's signature, and standard error is flushed because abort() need not flush
// streams.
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
    // The comparison is negated so that a NaN, for which < is false, fails too. One check after
    // the loops is enough, since a NaN imaginary part in any term stays in the sum.
    if (!(res.imag() < 1e-10)) reality_check_failed(signature);
    return res;
}

}  // namespace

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
    // Only the K x K points are divided out: 4 values in K give 4 pi times 16, whatever the size
    // of Kz.
    return res.real() / ((n * four_pi) * n);
}

double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew, d_vector K,
                           d_vector Kz)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    auto spectral = [&](double om, double kx, double ky, double kz, int which) {
        // The flag picks the self-energy: matrix_sum passes 0 with e and 1 with e + w, so each
        // energy keeps its own value.
        return m.AInt(om, kx, ky, kz, which ? S_ew : S_e);
    };
    const cx_dl res = matrix_sum(m, K, Kz, e, w, spectral, sig_int);
    return res.real() / ((n * four_pi) * n);
}

BandParts trace_parts(Component c, model m, double e, double w, cx_dl S_e, cx_dl S_ew,
                      const d_vector& K, const d_vector& Kz)
{
    if (K.empty()) return {0.0 / 0.0, 0.0 / 0.0, 0.0 / 0.0};
    const arma::cx_mat one = arma::eye<arma::cx_mat>(2, 2);
    // Takes the real part term by term, with no check as in matrix_sum: a NaN reaches the returned
    // values instead of stopping the process.
    auto trace = [](const arma::cx_mat& M) { return (M(0, 0) + M(1, 1)).real(); };
    double total = 0, intra = 0, inter = 0;
    for (double kx : K)
        for (double ky : K)
            for (double kz : Kz) {
                const arma::cx_mat v = c == Component::xx ? m.vitesse_xx(kx) : m.vitesse_zz(kz);
                const arma::cx_mat Ae = m.Interaction ? m.AInt(e, kx, ky, kz, S_e) : m.A(e, kx, ky, kz);
                const arma::cx_mat Aw =
                    m.Interaction ? m.AInt(e + w, kx, ky, kz, S_ew) : m.A(e + w, kx, ky, kz);
                const double t = trace(v * Ae * v * Aw);
                total += t;
                const arma::cx_mat H = m.H(kx, ky, kz);
                // For a traceless Hermitian H this is the square of the band energies +-sqrt(r): H
                // = diag(3, -3) gives 18 / 2 = 9, then P[0] = diag(1, 0) and P[1] = diag(0, 1).
                const double r = trace(H * H) / 2;
                // H / sqrt(r) is ill defined at a node, so the projectors are skipped; equal
                // halves keep this point's intra + inter equal to t.
                if (r < node_r) {
                    intra += t / 2;
                    inter += t / 2;
                    continue;
                }
                const arma::cx_mat P[2] = {(one + H / std::sqrt(r)) / 2, (one - H / std::sqrt(r)) / 2};
                for (int s = 0; s < 2; ++s)
                    for (int s2 = 0; s2 < 2; ++s2) {
                        // Equal s and s2 keep both spectral matrices in one band, the two mixed
                        // pairs join different bands. P[s] A P[s] drops the elements of A between
                        // bands, so the four parts add up to t when A is diagonal in the bands of
                        // H.
                        const double part = trace(v * (P[s] * Ae * P[s]) * v * (P[s2] * Aw * P[s2]));
                        (s == s2 ? intra : inter) += part;
                    }
            }
    const double n = static_cast<double>(K.size()), norm = (n * four_pi) * n;
    return {total / norm, intra / norm, inter / norm};
}

}  // namespace plain

