// The continuum road's eps-integral, one energy point at a time, one thread:
//
//   eps_point/Nt/E   continuum::trace at w 0.3, eta 10^-E, free, mu 0, the
//                    energies e stepping through [-0.6, 0.6) (every call a
//                    new e: the peaks move through the cells as in a run);
//   panels/Nt/E      the panel edges alone, as eps_point builds them;
//   point_sums/Nt/E  the kernel alone on the points and weights of those
//                    panels, built beforehand.
//
// Nt is the densities' mesh (768 the default, 128 the low-energy one).
// Counters: us_per_energy_point, eps_points (per energy point, averaged over
// the energies), ns_per_eps_point (the console prints the two times with a
// unit "s": the numbers are in us and ns). One benchmark per process, pinned:
//   taskset -c 8 build/bench/bench_eps --benchmark_filter='eps_point/768/4$'
#include <benchmark/benchmark.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "continuum.h"
#include "continuum_density.h"

namespace {

constexpr double w = 0.3;
constexpr int energies = 256;

const ContinuumDensities& densities(int Nt)
{
    static boost::mpi::environment env;  // this process alone
    static std::map<int, std::unique_ptr<ContinuumDensities>> built;
    auto& rho = built[Nt];
    if (!rho) rho = std::make_unique<ContinuumDensities>(build_continuum_densities(boost::mpi::communicator(), Nt));
    return *rho;
}

Resolvents at(int i, double eta)
{
    const model m{200, 0.0, eta, false};
    return resolvents(m, -0.6 + 1.2 * (i % energies) / energies, w);
}

std::vector<double> edges_of(const ContinuumDensities& rho, const Resolvents& z)
{
    return continuum::panel_edges(z, rho.breakpoints(), 1, rho.switch_over(), rho.cell_width(),
                                  rho.log_points());
}

// The eps-points of the panels, their nodes and weights as eps_integral lays them out.
std::size_t lay_out(const ContinuumDensities& rho, const Resolvents& z, std::vector<double>& x,
                    std::vector<double>& wt)
{
    const std::vector<double> e = edges_of(rho, z);
    x.clear();
    wt.clear();
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
        const double mid = 0.5 * (e[i] + e[i + 1]), half = 0.5 * (e[i + 1] - e[i]);
        const bool s = continuum::short_panel(e[i], e[i + 1], rho.cell_width(), z);
        const double* gx = s ? continuum::short_nodes().data() : continuum::gl_nodes().data();
        const double* gw = s ? continuum::short_weights().data() : continuum::gl_weights().data();
        for (int k = 0; k < (s ? continuum::short_rule_points : continuum::points_per_panel); ++k) {
            x.push_back(mid + half * gx[k]);
            wt.push_back(half * gw[k]);
        }
    }
    return x.size();
}

double mean_points(const ContinuumDensities& rho, double eta)
{
    std::vector<double> x, wt;
    double n = 0;
    for (int i = 0; i < energies; ++i) n += static_cast<double>(lay_out(rho, at(i, eta), x, wt));
    return n / energies;
}

void counters(benchmark::State& state, double points)
{
    const double calls = static_cast<double>(state.iterations());
    state.counters["us_per_energy_point"] =
        benchmark::Counter(calls * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["eps_points"] = points;
    state.counters["ns_per_eps_point"] =
        benchmark::Counter(calls * points * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void eps_point(benchmark::State& state)
{
    const ContinuumDensities& rho = densities(static_cast<int>(state.range(0)));
    const double eta = std::pow(10.0, -static_cast<double>(state.range(1)));
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(continuum::trace(rho, at(i++, eta)));
    counters(state, mean_points(rho, eta));
}

void panels(benchmark::State& state)
{
    const ContinuumDensities& rho = densities(static_cast<int>(state.range(0)));
    const double eta = std::pow(10.0, -static_cast<double>(state.range(1)));
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(edges_of(rho, at(i++, eta)).size());
    counters(state, mean_points(rho, eta));
}

void point_sums(benchmark::State& state)
{
    const ContinuumDensities& rho = densities(static_cast<int>(state.range(0)));
    const double eta = std::pow(10.0, -static_cast<double>(state.range(1)));
    std::vector<std::vector<double>> x(energies), wt(energies);
    for (int i = 0; i < energies; ++i) lay_out(rho, at(i, eta), x[i], wt[i]);
    int i = 0;
    for (auto _ : state) {
        double out[3];
        const int k = i++ % energies;
        continuum::point_sums(rho.cells(), at(k, eta), x[k].data(), wt[k].data(), x[k].size(), false, out);
        benchmark::DoNotOptimize(out[0]);
    }
    counters(state, mean_points(rho, eta));
}

void cases(benchmark::internal::Benchmark* b)
{
    for (int Nt : {768, 128})
        for (int E : {4, 2}) b->Args({Nt, E});
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(eps_point)->Apply(cases);
BENCHMARK(panels)->Apply(cases);
BENCHMARK(point_sums)->Apply(cases);

}  // namespace

BENCHMARK_MAIN();
