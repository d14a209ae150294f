// The real binary with threads: test.dat bit for bit the same for any thread
// count (a failing process ends a threaded job: test_e2e.cpp).
#include <sched.h>

#include <sstream>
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

// The ranks of a test's job run on the cores the test was given, not on the
// cores 0 and 1 Open MPI binds a small job to: tests run side by side under
// ctest -j, and bound ranks crowd onto two cores beside every other test.
// Both ways a test launches: the harness's own command, and a plain mpirun
// from the environment every test (and every script it calls) inherits.
TEST_F(Run, LaunchesKeepTheCallersCores)
{
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int last = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine)) last = c;
    if (last < 1) GTEST_SKIP() << "one core: a binding could not move the ranks";
    const std::string core = std::to_string(last);
    const std::string show = "sh -c 'grep Cpus_allowed_list: /proc/self/status'";
    const std::string plain =
        "cd '" + dir.string() + "' && timeout 120 mpirun -np 2 " + show + " > stdout.txt 2> stderr.txt";
    for (const std::string& cmd : {command(dir, 2, 1, show), plain}) {
        SCOPED_TRACE(cmd);
        const Result r = run_shell("taskset -c " + core + " sh -c \"" + cmd + "\"", dir, dir / "none");
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::vector<std::string> seen;
        for (std::string line; std::getline(lines, line);) seen.push_back(line);
        ASSERT_EQ(seen.size(), 2u) << r.out;
        for (const std::string& line : seen) EXPECT_EQ(line, "Cpus_allowed_list:\t" + core);
    }
}

}  // namespace
}  // namespace e2e
