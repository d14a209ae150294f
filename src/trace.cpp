// The production integrands: the closed-form kernel, normalised as the
// reference sums are.
#include <cmath>

#include "constants.h"
#include "kernel.h"
#include "trace.h"

using optcond::four_pi;

namespace {

// Returns the sum before normalisation, so that each caller can test it for being finite and
// choose between dividing it and the reference path. A null `weights` is what the unweighted
// callers pass.
double slab_sum(const model& m, const d_vector& K, const d_vector& Kz, const double* weights,
                const Resolvents& r)
{
    return closed_form_sum(K, Kz, weights, r.pe, r.qe, r.pw, r.qw, m.lattice);
}

// The normalisation 4 pi n^2 of a slab trace.
double slab_norm(const d_vector& K)
{
    // n counts the points along one in-plane axis, so the K x K plane contributes n twice; the
    // number of kz planes does not enter.
    const double n = static_cast<double>(K.size());
    return (n * four_pi) * n;
}

// The reference value of a weighted slab trace, plane by plane; reached only
// when the closed form is not finite, for the reference path's report.
template <class PlaneTrace>
double weighted_reference(const d_vector& Kz, const d_vector& weights, PlaneTrace plane_trace)
{
    // plane_trace returns values already divided by the slab norm, so the sum must not be divided
    // again. An empty Kz gives 0, and weights needs at least as many entries as Kz.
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
    // Without in-plane points the norm would be 0, so NaN is returned before any kernel work.
    if (K.empty()) return 0.0 / 0.0;
    const double sum = slab_sum(m, K, Kz, nullptr, resolvents(m, e, w, S_e, S_ew));
    // The reference value comes back normalised and is returned as it is; only the closed-form sum
    // below still needs the division.
    if (!std::isfinite(sum)) return plain::Trace_integrandeInt(m, e, w, S_e, S_ew, K, Kz);
    return sum / slab_norm(K);
}

double Trace_integrande(model m, double e, double w, d_vector K, d_vector Kz)
{
    if (K.empty()) return 0.0 / 0.0;
    const double sum = slab_sum(m, K, Kz, nullptr, resolvents(m, e, w));
    if (!std::isfinite(sum)) return plain::Trace_integrande(m, e, w, K, Kz);
    return sum / slab_norm(K);
}

double Trace_integrande(model m, double e, double w, d_vector K)
{
    if (K.empty()) return 0.0 / 0.0;
    const double n = static_cast<double>(K.size());
    // K also serves as the kz list, which makes the slab the full cube.
    const double sum = slab_sum(m, K, K, nullptr, resolvents(m, e, w));
    if (!std::isfinite(sum)) return plain::Trace_integrande(m, e, w, K);
    // The slab norm covers the two in-plane axes; the extra n averages over kz. With 10 points per
    // axis the divisor is 4 pi times 1000.
    return sum / (slab_norm(K) * n);
}

double Trace_integrande(model m, double e, double w, const d_vector& K, const d_vector& Kz,
                        const d_vector& weights)
{
    if (K.empty()) return 0.0 / 0.0;
    const double sum = slab_sum(m, K, Kz, weights.data(), resolvents(m, e, w));
    if (!std::isfinite(sum))
        return weighted_reference(Kz, weights, [&](const d_vector& plane) {
            // Each call gets a single plane, because the reference function takes no weights;
            // weighted_reference applies them outside.
            return plain::Trace_integrande(m, e, w, K, plane);
        });
    return sum / slab_norm(K);
}

double Trace_integrandeInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew, const d_vector& K,
                           const d_vector& Kz, const d_vector& weights)
{
    if (K.empty()) return 0.0 / 0.0;
    const double sum = slab_sum(m, K, Kz, weights.data(), resolvents(m, e, w, S_e, S_ew));
    if (!std::isfinite(sum))
        return weighted_reference(Kz, weights, [&](const d_vector& plane) {
            return plain::Trace_integrandeInt(m, e, w, S_e, S_ew, K, plane);
        });
    return sum / slab_norm(K);
}

// Evaluates all energies in one kernel pass, then normalises each value or repairs it singly.
// `finished` goes only to the kernel, so the repairs report no progress.
d_vector Trace_integrandes(model m, const d_vector& energies, double w, const cd_vector& S_e,
                           const cd_vector& S_ew, const d_vector& K, const d_vector& Kz,
                           const d_vector& weights,
                           const std::function<void(std::size_t)>& finished)
{
    const std::size_t N = energies.size();
    // One NaN per energy keeps the result as long as the input.
    if (K.empty()) return d_vector(N, 0.0 / 0.0);
    std::vector<Resolvents> points;
    points.reserve(N);
    // Points are added in energy order, so T[i] below belongs to energies[i].
    for (std::size_t i = 0; i < N; ++i)
        points.push_back(point_resolvents(m, energies[i], w, S_e, S_ew, i));
    d_vector T = closed_form_sums(K, Kz, weights.data(), points, finished, m.lattice);
    for (std::size_t i = 0; i < N; ++i) {
        // The fallbacks run the single-energy closed form again before turning to the reference,
        // and return normalised values, so only the finite branch divides. S_e and S_ew are
        // indexed only for an interacting model, since they are empty for the free one.
        if (std::isfinite(T[i])) T[i] /= slab_norm(K);
        else if (m.Interaction) T[i] = Trace_integrandeInt(m, energies[i], w, S_e[i], S_ew[i], K, Kz, weights);
        else T[i] = Trace_integrande(m, energies[i], w, K, Kz, weights);
    }
    return T;
}

// Works like Trace_integrandes but carries three numbers per energy, and its fallback goes
// straight to the reference without trying the closed form again.
std::vector<BandParts> Trace_parts(Component c, bool bands, model m, const d_vector& energies,
                                   double w, const cd_vector& S_e, const cd_vector& S_ew,
                                   const d_vector& K, const d_vector& Kz, const d_vector& weights,
                                   const std::function<void(std::size_t)>& finished)
{
    const std::size_t N = energies.size();
    const double nan = 0.0 / 0.0;
    if (K.empty()) return std::vector<BandParts>(N, BandParts{nan, nan, nan});
    std::vector<Resolvents> points;
    points.reserve(N);
    for (std::size_t i = 0; i < N; ++i)
        points.push_back(point_resolvents(m, energies[i], w, S_e, S_ew, i));
    std::vector<BandParts> T;
    if (bands) {
        T = band_sums(c, K, Kz, weights.data(), points, finished, m.lattice);
    } else {
        const d_vector t = closed_form_sums(c, K, Kz, weights.data(), points, finished, m.lattice);
        // Without bands the kernel returns plain totals; zero parts give both cases one shape and
        // pass the finite test below.
        for (double x : t) T.push_back({x, 0, 0});
    }
    const double norm = slab_norm(K);
    for (std::size_t i = 0; i < N; ++i) {
        BandParts& t = T[i];
        // One bad part is enough to have all three values evaluated again, so total, intra and
        // inter come from the same method.
        if (std::isfinite(t.total) && std::isfinite(t.intra) && std::isfinite(t.inter)) {
            t = {t.total / norm, t.intra / norm, t.inter / norm};
            continue;
        }
        // The free model has empty self-energy tables, so zeros stand in rather than an index past
        // their end.
        const cx_dl se = m.Interaction ? S_e[i] : 0.0, sw = m.Interaction ? S_ew[i] : 0.0;
        BandParts sum{0, 0, 0};
        // Planes are evaluated one at a time so that each takes its own weight: weights 1 and 2
        // with totals 0.3 and 0.1 add up to 0.5. The terms are already normalised, hence no
        // division by norm.
        for (std::size_t j = 0; j < Kz.size(); ++j) {
            const BandParts p = plain::trace_parts(c, m, energies[i], w, se, sw, K, d_vector{Kz[j]});
            sum = {sum.total + weights[j] * p.total, sum.intra + weights[j] * p.intra,
                   sum.inter + weights[j] * p.inter};
        }
        // The reference fills in the band parts regardless of `bands`; they are dropped here to
        // match the zeros of the closed-form branch.
        t = bands ? sum : BandParts{sum.total, 0, 0};
    }
    return T;
}
