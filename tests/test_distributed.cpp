// Run under mpirun with several process counts: the distributed momentum sum
// must equal the one-process full-grid value whatever the count, also with
// more processes than distinct kz planes.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/collectives.hpp>
#include <mpi.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <cstdlib>
#include <vector>
#include <string>

#include "mpi_test.h"
#include "sigma_tables.h"
#include "Sigma.h"
#include "density.h"
#include "momentum_sum.h"
#include "slabs.h"
#include "threads.h"
#include "constants.h"
#include "tools.h"

namespace {

using optcond::two_pi;

struct Case {
    int Nk;
    double e, w;
    bool interacting;
};

// Nk from below to above the process counts the tests run with (1 .. 7).
const Case cases[] = {
    {1, 0.3, 0.0, false}, {2, -0.2, 0.5, false}, {3, 0.1, 0.0, false},
    {4, 0.3, 1.2, false}, {6, 0.0, 0.0, false},  {7, 0.4, 0.8, false},
    {10, -0.5, 0.3, false}, {12, 0.2, 0.0, false}, {5, 0.1, 0.6, true},
    {8, -0.3, 0.0, true},   {11, 0.2, 1.0, true},
};

Sigma lorentzian_table()
{
    return sampled_table(-10, 0.05, 401, [](double x) {
        return cx_dl(0.1 * x / (1 + x * x), -0.05 - 0.2 / (1 + x * x));
    });
}

TEST(DistributedTrace, EqualsTheOneProcessFullGridValue)
{
    boost::mpi::communicator world;
    Sigma table = lorentzian_table();
    for (const Case& c : cases) {
        SCOPED_TRACE(where(world) + ", Nk = " + std::to_string(c.Nk) +
                     (c.interacting ? ", interacting" : ", free"));
        const model m{8.0, 0.2, 0.15, c.interacting};
        const d_vector K = linspace(0, two_pi, c.Nk, false);
        const double T = distributed_trace(world, m, c.e, c.w, K, c.Nk, table);

        // Each process knows which slab of the distinct kz planes it should
        // have received: its partial value must be exactly the weighted trace
        // over that slab.
        const d_vector planes = distinct_kz_planes(K);
        const Slab s = slab_of(world.rank(), world.size(), static_cast<int>(planes.size()));
        const d_vector Kz(planes.begin() + s.start, planes.begin() + s.start + s.length);
        const d_vector weights = mirror_weights(K, Kz);
        const cx_dl S_e = table.at(c.e), S_ew = table.at(c.e + c.w);
        const double own =
            (c.interacting ? Trace_integrandeInt(m, c.e, c.w, S_e, S_ew, K, Kz, weights)
                           : Trace_integrande(m, c.e, c.w, K, Kz, weights)) /
            c.Nk;
        if (world.rank() != 0) {
            EXPECT_EQ(T, own);
            if (s.length == 0) {
                EXPECT_EQ(T, 0.0);
            }
            continue;
        }
        const double full = c.interacting ? Trace_integrandeInt(m, c.e, c.w, S_e, S_ew, K, K) / c.Nk
                                          : Trace_integrande(m, c.e, c.w, K);
        // At Nk = 2 both planes have sin kz = 0: the full grid is rounding
        // (sin^2 pi), which the plane kz = 0 standing for kz = pi leaves out.
        EXPECT_NEAR(T, full, 1e-12 * std::abs(full) + (c.Nk <= 2 ? 1e-30 : 0.0));
    }
}

// A window of energies summed in one exchange: on every process the values
// of the point-by-point exchange, bit for bit (workers: their own parts).
TEST(DistributedTrace, WindowSumsEqualThePointByPointValues)
{
    boost::mpi::communicator world;
    Sigma table = lorentzian_table();
    for (const int Nk : {3, 12, 31}) {
        for (const bool interacting : {false, true}) {
            SCOPED_TRACE(where(world) + ", Nk = " + std::to_string(Nk) +
                         (interacting ? ", interacting" : ", free"));
            const model m{8.0, 0.2, 0.15, interacting};
            const d_vector K = linspace(0, two_pi, Nk, false);
            const d_vector energies{-0.7, -0.1, 0.0, 0.35, 1.2};
            const double w = 0.4;
            std::size_t told = 0;
            const ChannelValues values = direct_window_sums(world, m, K, Nk, table)(
                energies, w, [&](std::size_t n) { told = n; });
            EXPECT_EQ(told, energies.size());
            ASSERT_EQ(values.energies(), energies.size());
            ASSERT_EQ(values.channels(), Channels());
            const double* T = values.of(channel::sigma);
            for (std::size_t i = 0; i < energies.size(); ++i)
                EXPECT_EQ(T[i], distributed_trace(world, m, energies[i], w, K, Nk, table)) << "energy " << i;
        }
    }
}

// A self-energy that is not a number reaches the density road's window sums
// as the run calls them: each process stops with the energy point named,
// none returns a spectrum (every process holds one of the eight energies).
TEST(DistributedTrace, DensityWindowSumsRefuseANonFiniteSum)
{
    boost::mpi::communicator world;
    const Sigma nan_table = sampled_table(-10, 0.05, 401, [](double) {
        return cx_dl(std::nan(""), -0.1);
    });
    const model m{8.0, 0.2, 0.15, true};
    const LatticeDensities rho = build_densities(world, 6, 401);
    const d_vector energies{-0.7, -0.5, -0.1, 0.0, 0.2, 0.35, 0.8, 1.2};
    ASSERT_GE(energies.size(), static_cast<std::size_t>(world.size()));
    try {
        density_window_sums(world, rho, m, nan_table)(energies, 0.4, [](std::size_t) {});
        ADD_FAILURE() << where(world) << ": no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is not finite"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("w = 0.4"), std::string::npos) << e.what();
    }
}

TEST(SlabOf, RunsCoverTheGridInRankOrderWithLengthsWithinOne)
{
    boost::mpi::communicator world;
    const int P = world.size();
    for (int Nk = 1; Nk <= 3 * P + 2; ++Nk) {
        SCOPED_TRACE(where(world) + ", Nk = " + std::to_string(Nk));
        int next = 0, shortest = Nk, longest = 0;
        for (int j = 1; j <= P; ++j) {
            const Slab s = slab_of(j % P, P, Nk);  // ranks 1 .. P-1, then rank 0
            EXPECT_EQ(s.start, next);
            next += s.length;
            shortest = std::min(shortest, s.length);
            longest = std::max(longest, s.length);
        }
        EXPECT_EQ(next, Nk);
        EXPECT_LE(longest - shortest, 1);
    }
}

// Ten planes on four processes: the remainder goes to the first workers, the
// coordinator, which also does the exchange, keeps a short run.
TEST(SlabOf, TenPlanesOnFourProcesses)
{
    const struct {
        int rank, start, length;
    } expected[] = {{1, 0, 3}, {2, 3, 3}, {3, 6, 2}, {0, 8, 2}};
    for (const auto& x : expected) {
        const Slab s = slab_of(x.rank, 4, 10);
        EXPECT_EQ(s.start, x.start) << "rank " << x.rank;
        EXPECT_EQ(s.length, x.length) << "rank " << x.rank;
    }
}

// The thread count of each process: OMP_NUM_THREADS wins; without it the CPUs
// of the affinity mask are shared among the processes whose masks overlap.
TEST(ThreadCount, EnvironmentWinsElseTheMaskIsShared)
{
    boost::mpi::communicator world;
    SCOPED_TRACE(where(world));
    const int saved = omp_get_max_threads();
    const char* env = std::getenv("OMP_NUM_THREADS");
    ASSERT_NE(env, nullptr) << "CTest sets OMP_NUM_THREADS";
    const std::string value = env;
    EXPECT_EQ(choose_thread_count(world), std::stoi(value));

    unsetenv("OMP_NUM_THREADS");
    const int t = choose_thread_count(world);
    setenv("OMP_NUM_THREADS", value.c_str(), 1);
    omp_set_num_threads(saved);

    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    const int cpus = CPU_COUNT(&mask);
    EXPECT_GE(t, 1);
    EXPECT_LE(t, cpus);
    // All processes run on this node: with one mask for all, the CPUs are
    // used in full and evenly (the counts differ by at most one).
    std::vector<cpu_set_t> masks(static_cast<std::size_t>(world.size()));
    MPI_Allgather(&mask, sizeof mask, MPI_BYTE, masks.data(), sizeof mask, MPI_BYTE, world);
    std::vector<int> counts;
    boost::mpi::all_gather(world, t, counts);
    bool same = true;
    for (const cpu_set_t& m : masks) same = same && CPU_EQUAL(&m, &mask);
    if (same) {
        int sum = 0;
        for (int c : counts) sum += c;
        EXPECT_EQ(sum, std::max(cpus, world.size()));
        EXPECT_LE(*std::max_element(counts.begin(), counts.end()) -
                      *std::min_element(counts.begin(), counts.end()),
                  1);
    }
}

}  // namespace
