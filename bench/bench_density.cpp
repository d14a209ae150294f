// The density road beside the direct sum, one thread, at the same Nk:
//
//   direct/Nk         one energy point of the direct sum, Trace_integrande
//                     over the full grid (Nk^3 points, closed form);
//   density_build/Nk  the build of the densities (once per run), per
//                     symmetry-reduced point, ~Nk^3/32 of them on even Nk,
//                     and per point of the whole grid;
//   density_planes/Nk/B  a band of 32 kz planes of the build at Nk with the
//                     nodes of the broadening B/10000 (B = 20: eta 0.002,
//                     1.2e6 nodes), per reduced point: the cost of the
//                     scatter into node arrays larger than the caches;
//   density_point/Nd  one energy point of the density road, a sum over Nd
//                     nodes (independent of Nk);
//   continuum_build/Nt  the densities of the infinite lattice (once per run):
//                     the exact part and the tetrahedra of the mesh and of
//                     its check mesh, per tetrahedron.
//   density_point_of/C/P/Nd, continuum_point/C/P
//                     one energy point of either road for the component C
//                     (0 zz, 1 xx), P = 1 with the band split.
//
// Counters: ns_per_point (build: per reduced point; direct: per grid point),
// ns_per_node, ns_per_tetrahedron. Run with OMP_NUM_THREADS=1:
//   OMP_NUM_THREADS=1 taskset -c 0 build/bench/bench_density
#include <benchmark/benchmark.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include "constants.h"
#include "continuum.h"
#include "continuum_density.h"
#include "density.h"
#include "density_plan.h"
#include "tools.h"

namespace {

const model free_model{200, 0.0, 0.01, false};

void direct(benchmark::State& state)
{
    const int Nk = static_cast<int>(state.range(0));
    const d_vector K = linspace(0, optcond::two_pi, Nk, false);
    for (auto _ : state) benchmark::DoNotOptimize(Trace_integrande(free_model, 0.003, 0.1, K));
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * Nk * Nk * Nk,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void density_build(benchmark::State& state)
{
    const int Nk = static_cast<int>(state.range(0));
    const long Nd = nodes_for_broadening(free_model.eta);
    int planes = 0;
    for (auto _ : state) {
        LatticeDensities rho(Nk, Nd);
        rho.add_planes(0, rho.planes());
        planes = rho.planes();
        benchmark::DoNotOptimize(rho.rho_a().data());
    }
    const double R = Nk / 2 + 1;
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * R * (R + 1) / 2 * planes,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_grid_point"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * Nk * Nk * Nk,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void density_planes(benchmark::State& state)
{
    const int Nk = static_cast<int>(state.range(0));
    const long Nd = nodes_for_broadening(static_cast<double>(state.range(1)) * 1e-4);
    LatticeDensities rho(Nk, Nd);
    const int first = rho.planes() / 2, count = 32;
    for (auto _ : state) {
        rho.add_planes(first, count);
        benchmark::DoNotOptimize(rho.rho_a().data());
    }
    const double R = Nk / 2 + 1;
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * R * (R + 1) / 2 * count,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["nodes"] = static_cast<double>(Nd);
}

void density_point(benchmark::State& state)
{
    const long Nd = state.range(0);
    LatticeDensities rho(64, Nd);
    rho.add_planes(0, rho.planes());
    double e = 0.003;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rho.trace(free_model, e, 0.1));
        e += 1e-7;
    }
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * Nd,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void continuum_build(benchmark::State& state)
{
    static boost::mpi::environment env;  // this process alone
    const boost::mpi::communicator world;
    const int Nt = static_cast<int>(state.range(0));
    double tetrahedra = 0;
    for (auto _ : state) {
        const ContinuumDensities rho = build_continuum_densities(world, Nt);
        const auto d = rho.describe();
        tetrahedra = d["tetrahedra"].get<double>() + d["check_tetrahedra"].get<double>();
        benchmark::DoNotOptimize(rho.predicted_error());
    }
    state.counters["ns_per_tetrahedron"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * tetrahedra,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void density_point_of(benchmark::State& state)
{
    const Component c = state.range(0) ? Component::xx : Component::zz;
    const bool parts = state.range(1);
    const long Nd = state.range(2);
    LatticeDensities rho(64, Nd, c);
    rho.add_planes(0, rho.planes());
    double e = 0.003;
    for (auto _ : state) {
        if (parts) benchmark::DoNotOptimize(rho.trace_parts(free_model, e, 0.1));
        else benchmark::DoNotOptimize(rho.trace(free_model, e, 0.1));
        e += 1e-7;
    }
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * Nd,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void continuum_point(benchmark::State& state)
{
    static boost::mpi::environment env;  // this process alone
    const boost::mpi::communicator world;
    const Component c = state.range(0) ? Component::xx : Component::zz;
    const bool parts = state.range(1);
    const ContinuumDensities rho = build_continuum_densities(world, 128, {}, c);
    double e = 0.003;
    for (auto _ : state) {
        const Resolvents z = resolvents(free_model, e, 0.1);
        if (parts) benchmark::DoNotOptimize(continuum::trace_parts(rho, z));
        else benchmark::DoNotOptimize(continuum::trace(rho, z));
        e += 1e-7;
    }
}

BENCHMARK(direct)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(density_build)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(density_planes)
    ->Args({2048, 50})
    ->Args({8192, 20})
    ->Args({16384, 10})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(density_point)->Arg(24001)->Arg(240001)->Arg(480001)->Unit(benchmark::kMicrosecond);
BENCHMARK(density_point_of)->ArgsProduct({{0, 1}, {0, 1}, {240001}})->Unit(benchmark::kMicrosecond);
BENCHMARK(continuum_point)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(continuum_build)->Arg(128)->Arg(256)->Arg(384)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
