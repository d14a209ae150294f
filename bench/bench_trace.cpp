// Cost per momentum point of the slab integrand over the whole grid K x K x Kz.
//
//   plain/...   the point-by-point matrix path on K x K x (first 4 values of K);
//               the cost per point does not depend on the slab, and a thin
//               slab keeps the run short.
//   prod/...    the production closed form on the run's periodic grid
//               K = linspace(0, 2 pi, Nk, false), Kz = K.
//   shifted/... the production closed form on K + 0.1 (only kx <-> ky is a
//               symmetry), Kz = K + 0.1.
//   mirror/...  what a run sums: the distinct kz planes of the periodic grid,
//               each weighted by its multiplicity (ns_per_point still counts
//               the Nk^3 points of the grid they stand for).
//   zz/..., xx/..., zz-bands/..., xx-bands/...
//               the same sums of either component, without and with the
//               band split (Trace_parts), beside mirror/ for sigma_zz.
//
// Threads: the production sums use the process's OpenMP threads; run the
// benchmark under taskset -c 0 (or with OMP_NUM_THREADS=1) for one core.
//
// Counters, in ns (wall time of the timed loop):
//   ns_per_point            elapsed / (iterations * points of K x K x Kz)
//   ns_per_evaluated_point  elapsed / (iterations * distinct in-plane points * |Kz|)
// The two coincide for the plain path, which evaluates every point. The
// console shows them with SI prefixes (0.139 ns as "139m"); --benchmark_format=csv
// or =json gives the plain numbers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "constants.h"
#include "momentum_sum.h"
#include "tools.h"

namespace {

using optcond::two_pi;

enum class Path { plain, prod, shifted, mirror };

void run_case(benchmark::State& state, Path path, int nk, bool interacting, double w,
              Component c = Component::zz, bool parts = false, bool component_path = false)
{
    model m;
    m.beta = 20;
    m.mu = 0.1;
    m.eta = 0.05;
    m.Interaction = interacting;
    const double e = 0.3;
    const cx_dl S_e(-0.12, -0.21), S_ew(0.07, -0.34);  // Im Sigma < 0

    d_vector K = linspace(0, two_pi, nk, false);
    if (path == Path::shifted)
        for (double& k : K) k += 0.1;
    const d_vector Kz = path == Path::plain    ? d_vector(K.begin(), K.begin() + 4)
                        : path == Path::mirror ? distinct_kz_planes(K)
                                               : K;
    const d_vector weights = mirror_weights(K, Kz);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        double t = 0;
        if (component_path) {
            const cd_vector Se = interacting ? cd_vector{S_e} : cd_vector{};
            const cd_vector Sw = interacting ? cd_vector{S_ew} : cd_vector{};
            t = Trace_parts(c, parts, m, {e}, w, Se, Sw, K, Kz, weights)[0].intra;
        } else if (path == Path::mirror)
            t = interacting ? Trace_integrandeInt(m, e, w, S_e, S_ew, K, Kz, weights)
                            : Trace_integrande(m, e, w, K, Kz, weights);
        else if (path == Path::plain)
            t = interacting ? plain::Trace_integrandeInt(m, e, w, S_e, S_ew, K, Kz)
                            : plain::Trace_integrande(m, e, w, K, Kz);
        else
            t = interacting ? Trace_integrandeInt(m, e, w, S_e, S_ew, K, Kz)
                            : Trace_integrande(m, e, w, K, Kz);
        benchmark::DoNotOptimize(t);
    }
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    const double ns_per_call = elapsed.count() / static_cast<double>(state.iterations());

    const double n = nk, nz = static_cast<double>(Kz.size());
    // Distinct in-plane points: every point (plain), the kx <= ky half
    // (shifted), the kx <= ky half of [0, pi] x [0, pi] (periodic).
    const double r = path == Path::prod || path == Path::mirror ? nk / 2 + 1 : n;
    const double in_plane = path == Path::plain ? n * n : r * (r + 1) / 2;
    const double grid_planes = path == Path::mirror ? n : nz;
    state.counters["ns_per_point"] = ns_per_call / (n * n * grid_planes);
    state.counters["ns_per_evaluated_point"] = ns_per_call / (in_plane * nz);
}

const bool registered = [] {
    const struct {
        const char* name;
        Path path;
    } paths[] = {{"plain", Path::plain}, {"prod", Path::prod}, {"shifted", Path::shifted}, {"mirror", Path::mirror}};
    for (const auto& p : paths)
        for (bool interacting : {false, true})
            for (double w : {0.0, 0.5})
                for (int nk : {16, 32, 64, 192, 256}) {
                    if (nk > 64 && p.path != Path::mirror) continue;
                    const std::string name = std::string(p.name) + (interacting ? "/int" : "/free") +
                                             (w == 0 ? "/w0" : "/w0.5") + "/Nk" + std::to_string(nk);
                    benchmark::RegisterBenchmark(name.c_str(), run_case, p.path, nk, interacting, w,
                                                 Component::zz, false, false)
                        ->Unit(benchmark::kMicrosecond);
                }
    for (const char* c : {"zz", "xx"})
        for (bool parts : {false, true})
            for (bool interacting : {false, true})
                for (int nk : {64, 192}) {
                    const std::string name = std::string(c) + (parts ? "-bands" : "") +
                                             (interacting ? "/int" : "/free") + "/w0.5/Nk" + std::to_string(nk);
                    benchmark::RegisterBenchmark(name.c_str(), run_case, Path::mirror, nk, interacting, 0.5,
                                                 c[0] == 'x' ? Component::xx : Component::zz, parts, true)
                        ->Unit(benchmark::kMicrosecond);
                }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
