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
    // Grids with many tasks: periodic Nk = 200 (101 distinct planes, 6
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
            Trace_integrandeInt(m, -0.2, 1.1, S_e, S_ew, K, part(planes, 30, 77),
                                mirror_weights(K, part(planes, 30, 77))),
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

TEST_F(Threads, MirrorPlanesGiveTheFullGrid)
{
    omp_set_num_threads(4);
    const model m{5, -0.1, 0.05, false};
    for (int Nk : {1, 2, 3, 8, 9, 96, 97}) {
        SCOPED_TRACE("Nk = " + std::to_string(Nk));
        const d_vector K = linspace(0, two_pi, Nk, false);
        const d_vector planes = distinct_kz_planes(K);
        const d_vector weights = mirror_weights(K, planes);
        ASSERT_EQ(planes.size(), static_cast<std::size_t>(Nk / 2 + 1));
        double count = 0;
        for (double x : weights) count += x;
        EXPECT_EQ(count, Nk);  // every grid plane once
        const double full = Trace_integrande(m, 0.2, 0.9, K, K);
        const double half = Trace_integrande(m, 0.2, 0.9, K, planes, weights);
        EXPECT_NEAR(half, full, 1e-12 * std::abs(full));
    }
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
