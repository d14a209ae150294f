// The production integrands: the closed-form kernel, normalised as the
// specified sums are.
#include <cmath>

#include "constants.h"
#include "kernel.h"
#include "trace.h"

using optcond::four_pi;

namespace {

// The reference value of a weighted slab trace, plane by plane; reached only
// when the closed form is not finite, for the reference path's report.
template <class PlaneTrace>
double weighted_reference(const d_vector& Kz, const d_vector& weights, PlaneTrace plane_trace)
{
    double sum = 0;
    for (std::size_t i = 0; i < Kz.size(); ++i) sum += weights[i] * plane_trace(d_vector{Kz[i]});
    return sum;
}

}  // namespace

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

double Trace_integrande(model m, double e, double w, const d_vector& K, const d_vector& Kz,
                        const d_vector& weights)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    const double sum =
        closed_form_sum(K, Kz, weights.data(), e + m.mu, m.eta, (e + w) + m.mu, m.eta);
    if (!std::isfinite(sum))
        return weighted_reference(Kz, weights, [&](const d_vector& plane) {
            return plain::Trace_integrande(m, e, w, K, plane);
        });
    return sum / ((n * four_pi) * n);
}

double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew, const d_vector& K,
                           const d_vector& Kz, const d_vector& weights)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    const double sum =
        closed_form_sum(K, Kz, weights.data(), (e + m.mu) - S_e.real(), m.eta - S_e.imag(),
                        (e + w + m.mu) - S_ew.real(), m.eta - S_ew.imag());
    if (!std::isfinite(sum))
        return weighted_reference(Kz, weights, [&](const d_vector& plane) {
            return plain::Trace_integrandeInt(m, e, w, S_e, S_ew, K, plane);
        });
    return sum / ((n * four_pi) * n);
}

d_vector Trace_integrandes(model m, const d_vector& energies, double w, const cd_vector& S_e,
                           const cd_vector& S_ew, const d_vector& K, const d_vector& Kz,
                           const d_vector& weights,
                           const std::function<void(std::size_t)>& finished)
{
    const std::size_t N = energies.size();
    if (K.empty()) return d_vector(N, 0.0 / 0.0);
    std::vector<Resolvents> points;
    points.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
        const double e = energies[i];
        if (m.Interaction)
            points.push_back({(e + m.mu) - S_e[i].real(), m.eta - S_e[i].imag(),
                              (e + w + m.mu) - S_ew[i].real(), m.eta - S_ew[i].imag()});
        else
            points.push_back({e + m.mu, m.eta, (e + w) + m.mu, m.eta});
    }
    d_vector T = closed_form_sums(K, Kz, weights.data(), points, finished);
    const double n = static_cast<double>(K.size());
    for (std::size_t i = 0; i < N; ++i) {
        if (std::isfinite(T[i])) T[i] /= (n * four_pi) * n;
        else if (m.Interaction) T[i] = Trace_integrandeInt(m, energies[i], w, S_e[i], S_ew[i], K, Kz, weights);
        else T[i] = Trace_integrande(m, energies[i], w, K, Kz, weights);
    }
    return T;
}
