// The momentum sum spread over threads: the same bits whatever the thread
// count, the kz mirror equal to the full grid, and the error paths intact.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "constants.h"
#include "expect_singular.h"
#include "momentum_sum.h"
#include "tasks.h"
#include "trace.h"
#include "tools.h"

namespace {

using optcond::two_pi;

// Restores the thread count of the process when a test is done.
class Threads : public ::testing::Test {
protected:
    void TearDown() override { omp_set_num_threads(saved_); }
    int saved_ = omp_get_max_threads();
};

// 1, 2, 7, the cores of the machine and more threads than cores.
std::vector<int> thread_counts()
{
    const int cores = std::max(1u, std::thread::hardware_concurrency());
    return {1, 2, 7, cores, cores + 3};
}

d_vector part(const d_vector& v, std::size_t first, std::size_t last)
{
    return d_vector(v.begin() + first, v.begin() + last);
}

TEST_F(Threads, SumsHaveTheSameBitsForAnyThreadCount)
{
    // Grids with many tasks: periodic Nk = 200 (51 distinct planes, 6
    // blocks of in-plane points) and a grid off the periodic one.
    const d_vector K = linspace(0, two_pi, 200, false);
    const d_vector planes = distinct_kz_planes(K);
    const d_vector weights = mirror_weights(K, planes);
    const d_vector off = linspace(0.05, 6.1, 90, false);
    const model m{10, 0.2, 0.03, false};
    const cx_dl S_e(0.05, -0.02), S_ew(-0.1, -0.07);

    const auto values = [&] {
        return std::vector<double>{
            Trace_integrande(m, 0.3, 0.7, K, planes, weights),
            Trace_integrandeInt(m, -0.2, 1.1, S_e, S_ew, K, part(planes, 15, 40),
                                mirror_weights(K, part(planes, 15, 40))),
            Trace_integrande(m, 0.1, 0, K, K),
            Trace_integrande(m, 0.4, 0.5, off, off),
        };
    };
    omp_set_num_threads(1);
    const std::vector<double> one = values();
    for (int n : thread_counts()) {
        omp_set_num_threads(n);
        const std::vector<double> got = values();
        for (std::size_t i = 0; i < one.size(); ++i)
            EXPECT_EQ(got[i], one[i]) << n << " threads, sum " << i;  // bit for bit
    }
}

// The distinct kz planes with their weights give the sum over every point of
// the grid, free and interacting: the kz mirror on every grid, and on even
// periodic grids the inversion k -> pi - k (Nk/2 odd and even, so with and
// without a plane that is its own partner; 96 and 98 run two blocks of
// in-plane points). The reference evaluates every point of the grid with the
// model's matrices; a grid off the periodic one keeps the mirror alone.
TEST_F(Threads, DistinctPlanesGiveTheFullGrid)
{
    omp_set_num_threads(4);
    const model m{5, -0.1, 0.05, false};
    const cx_dl S_e(0.05, -0.02), S_ew(-0.1, -0.07);
    const struct {
        int Nk;
        std::size_t planes;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {6, 2}, {8, 3}, {9, 5}, {10, 3}, {96, 25}, {97, 49}, {98, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE("Nk = " + std::to_string(c.Nk));
        const d_vector K = linspace(0, two_pi, c.Nk, false);
        const d_vector planes = distinct_kz_planes(K);
        const d_vector weights = mirror_weights(K, planes);
        ASSERT_EQ(planes.size(), c.planes);
        double count = 0;
        for (double x : weights) count += x;
        EXPECT_EQ(count, c.Nk);  // every grid plane once
        const double full = plain::Trace_integrande(m, 0.2, 0.9, K, K);
        const double full_int = plain::Trace_integrandeInt(m, 0.2, 0.9, S_e, S_ew, K, K);
        // At Nk <= 2 every plane has sin kz = 0: the full grid is rounding.
        const double slack = c.Nk <= 2 ? 1e-30 : 0.0;
        EXPECT_NEAR(Trace_integrande(m, 0.2, 0.9, K, planes, weights), full, 1e-12 * std::abs(full) + slack);
        EXPECT_NEAR(Trace_integrandeInt(m, 0.2, 0.9, S_e, S_ew, K, planes, weights), full_int,
                    1e-12 * std::abs(full_int) + slack);
    }
    // Off the periodic grid no plane pairs with another by k -> pi - k.
    EXPECT_EQ(distinct_kz_planes(linspace(0.05, 6.1, 10, false)).size(), 6u);
}

TEST_F(Threads, TasksCoverThePlanesTimesBlocksGridOnce)
{
    for (int n : thread_counts()) {
        omp_set_num_threads(n);
        std::vector<long> results;
        tasks::run(13, 5, 3, [](std::size_t p, std::size_t b) { return long(100 * b + p); },
                   results);
        ASSERT_EQ(results.size(), 65u);
        for (std::size_t b = 0; b < 5; ++b)
            for (std::size_t p = 0; p < 13; ++p) EXPECT_EQ(results[b * 13 + p], long(100 * b + p));
    }
}

// Several sums in one region: every (item, plane, block) task once, and each
// item reduced once, from its own slots, after they are all filled, also when
// the items need several groups of slots.
TEST_F(Threads, ItemTasksFillEverySlotBeforeTheirReduction)
{
    for (int n : thread_counts()) {
        omp_set_num_threads(n);
        for (std::size_t max_slots : {1, 20, 65, 1000}) {
            SCOPED_TRACE(std::to_string(n) + " threads, " + std::to_string(max_slots) + " slots");
            const std::size_t items = 9, planes = 13, blocks = 5;
            std::vector<long> slots, reduced(items, -1), times(items, 0);
            std::vector<std::size_t> told;
            tasks::run_items(
                items, planes, blocks, 3, max_slots,
                [](std::size_t i, std::size_t p, std::size_t b) { return long(10000 * i + 100 * b + p); },
                [&](std::size_t i, const long* own) {
                    long sum = 0;
                    for (std::size_t b = 0; b < blocks; ++b)
                        for (std::size_t p = 0; p < planes; ++p) {
                            EXPECT_EQ(own[b * planes + p], long(10000 * i + 100 * b + p));
                            sum += own[b * planes + p];
                        }
                    reduced[i] = sum;
#pragma omp atomic
                    ++times[i];
                },
                [&](std::size_t n) {
                    EXPECT_EQ(omp_get_thread_num(), 0);
                    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(times[i], 1) << "item " << i << " told done early";
                    told.push_back(n);
                },
                slots);
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told.back(), items);
            for (std::size_t k = 1; k < told.size(); ++k) EXPECT_GT(told[k], told[k - 1]);
            for (std::size_t i = 0; i < items; ++i) {
                EXPECT_EQ(times[i], 1) << "item " << i;
                EXPECT_EQ(reduced[i], long(planes * blocks * 10000 * i + planes * 100 * 10 + blocks * 78));
            }
        }
    }
}

// The energies of a window summed together give each energy's own sum to
// the bit, for any thread count: Nk = 256 needs several groups of slots for
// 70 energies.
TEST_F(Threads, WindowSumsEqualTheSumsOfEachEnergy)
{
    const d_vector K = linspace(0, two_pi, 256, false);
    const d_vector planes = part(distinct_kz_planes(K), 20, 60);
    const d_vector weights = mirror_weights(K, planes);
    d_vector energies;
    cd_vector S_e, S_ew;
    for (int i = 0; i < 70; ++i) {
        energies.push_back(-1 + 0.03 * i);
        S_e.push_back(cx_dl(0.01 * i, -0.02 - 0.001 * i));
        S_ew.push_back(cx_dl(-0.005 * i, -0.07));
    }
    const double w = 0.6;
    for (bool interacting : {false, true}) {
        const model m{10, 0.2, 0.03, interacting};
        omp_set_num_threads(3);
        d_vector each;
        for (std::size_t i = 0; i < energies.size(); ++i)
            each.push_back(interacting ? Trace_integrandeInt(m, energies[i], w, S_e[i], S_ew[i], K, planes, weights)
                                       : Trace_integrande(m, energies[i], w, K, planes, weights));
        for (int n : {1, 4, 16}) {
            omp_set_num_threads(n);
            const d_vector all = interacting ? Trace_integrandes(m, energies, w, S_e, S_ew, K, planes, weights)
                                             : Trace_integrandes(m, energies, w, {}, {}, K, planes, weights);
            ASSERT_EQ(all.size(), energies.size());
            for (std::size_t i = 0; i < energies.size(); ++i)
                EXPECT_EQ(all[i], each[i]) << n << " threads, energy " << i;  // bit for bit
        }
    }
}

// The error paths of the closed form are the reference path's, reached after
// the threads are done.
TEST_F(Threads, NotANumberStillStopsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const d_vector K = linspace(0, two_pi, 40, false);
    const d_vector planes = distinct_kz_planes(K);
    const model m{1, 0, 0.1, true};
    const cx_dl nan(std::nan(""), 0);
    EXPECT_DEATH(
        {
            omp_set_num_threads(4);
            Trace_integrandeInt(m, 0.1, 0.2, nan, nan, K, planes, mirror_weights(K, planes));
        },
        "Trace_integrandeInt.*res\\.imag\\(\\)<1e-10");
}

TEST_F(Threads, SingularResolventStillReportsItself)
{
    omp_set_num_threads(4);
    // eta = 0 and k = 0 on the grid: e + mu = 6 is the upper band edge at
    // k = 0, where the resolvent has an exact zero.
    const d_vector K = linspace(0, two_pi, 4, false);
    const d_vector planes = distinct_kz_planes(K);
    const d_vector weights = mirror_weights(K, planes);
    const model m{1, 1, 0, false};
    expect_singular([&] { Trace_integrande(m, 5, 0, K, planes, weights); });
    expect_singular([&] { Trace_integrandeInt(m, 5.5, 0, 0.5, 0.5, K, planes, weights); });
}

}  // namespace
