// The real binary with threads: test.dat bit for bit the same for any thread
// count, and a failing process still ends a threaded job.
#include <stdlib.h>

#include <string>
#include <thread>

#include "run_fixture.h"

namespace e2e {
namespace {

// Sets OMP_NUM_THREADS for the runs of one test, and puts back what CTest set.
class ThreadedRun : public Run {
protected:
    void TearDown() override
    {
        if (saved_) setenv("OMP_NUM_THREADS", saved_value_.c_str(), 1);
        else unsetenv("OMP_NUM_THREADS");
        Run::TearDown();
    }
    Result run_with_threads(int np, int threads)
    {
        setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
        return run(np);
    }

private:
    const char* env_ = getenv("OMP_NUM_THREADS");
    bool saved_ = env_ != nullptr;
    std::string saved_value_ = env_ ? env_ : "";
};

std::vector<std::pair<std::string, std::string>> threaded_run()
{
    // 51 distinct kz planes against 2 blocks of in-plane points: 102 tasks.
    return {{"emin", "0"},  {"emax", "3"},  {"Ne", "4"},   {"Nw", "15"}, {"Nk", "100"},
            {"beta", "4"},  {"eta", "0.1"}, {"mu", "0.2"}, {"q", "0"},   {"Interaction", "F"}};
}

TEST_F(ThreadedRun, TestDatIsTheSameBitForBitForAnyThreadCount)
{
    write("param.dat", params(threaded_run()));
    const int cores = std::max(1u, std::thread::hardware_concurrency());
    const Result one = run_with_threads(1, 1);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(lines_of(one.testdat).size(), 4u);
    for (int threads : {2, 7, cores, cores + 3}) {
        const Result r = run_with_threads(1, threads);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.testdat, one.testdat) << threads << " threads";
        EXPECT_EQ(r.out, one.out) << threads << " threads";
    }
    // Processes and threads together.
    const Result hybrid = run_with_threads(3, 3);
    ASSERT_EQ(hybrid.status, 0) << hybrid.err;
    EXPECT_EQ(hybrid.testdat, one.testdat);
}

TEST_F(ThreadedRun, AFailureOnAnyRankEndsTheThreadedJob)
{
    write("param.dat", params(threaded_run()));
    fs::create_symlink("/dev/full", dir / "test.dat");
    const Result r = run_with_threads(3, 4);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 124) << "the job hung until the time-out";
    EXPECT_NE(r.err.find("optcond: test.dat: write failed"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace e2e
