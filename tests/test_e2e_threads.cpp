// The real binary with threads: test.dat bit for bit the same for any thread
// count (a failing process ends a threaded job: test_e2e.cpp).
#include <string>
#include <thread>

#include "run_fixture.h"

namespace e2e {
namespace {

std::vector<std::pair<std::string, std::string>> threaded_run()
{
    // 51 distinct kz planes against 2 blocks of in-plane points: 102 tasks.
    return {{"emin", "0"},  {"emax", "3"},  {"Ne", "4"},   {"Nw", "15"}, {"Nk", "100"},
            {"beta", "4"},  {"eta", "0.1"}, {"mu", "0.2"}, {"q", "0"},   {"Interaction", "F"}};
}

TEST_F(Run, TestDatIsTheSameBitForBitForAnyThreadCount)
{
    write("param.dat", params(threaded_run()));
    const int cores = std::max(1u, std::thread::hardware_concurrency());
    const Result one = run(1, 1);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(lines_of(one.testdat).size(), 4u);
    for (int threads : {2, 7, cores, cores + 3}) {
        const Result r = run(1, threads);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.testdat, one.testdat) << threads << " threads";
        EXPECT_EQ(r.out, one.out) << threads << " threads";
    }
    // Processes and threads together.
    const Result hybrid = run(3, 3);
    ASSERT_EQ(hybrid.status, 0) << hybrid.err;
    EXPECT_EQ(hybrid.testdat, one.testdat);
}

}  // namespace
}  // namespace e2e
