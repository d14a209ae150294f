/*
 * Checks that warn() prints and records a text once, on process 0 only, also when several threads
 * give it together. Each test sets the rank, captures stderr, calls warn() and compares the output
 * with warnings_given(). The rank outlasts a test just as the record does, so each test sets it
 * first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "warnings.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

long count(const std::vector<std::string>& v, const std::string& s)
{
    return std::count(v.begin(), v.end(), s);
}

// The record is global to the process: every test uses texts of its own.
TEST(Warnings, ProcessZeroPrintsAndRecordsEachTextOnce)
{
    set_warning_rank(0);
    CaptureStderr();
    warn("grid A too coarse");
    warn("grid B too coarse");
    warn("grid A too coarse");
    EXPECT_EQ(GetCapturedStderr(), "warning: grid A too coarse\nwarning: grid B too coarse\n");
    const auto& given = warnings_given();
    EXPECT_EQ(count(given, "grid A too coarse"), 1);
    const auto a = std::find(given.begin(), given.end(), "grid A too coarse");
    const auto b = std::find(given.begin(), given.end(), "grid B too coarse");
    ASSERT_NE(b, given.end());
    EXPECT_LT(a, b) << "kept in the order first given";
}

TEST(Warnings, OtherProcessesStaySilent)
{
    set_warning_rank(3);
    CaptureStderr();
    warn("said on rank 3");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(count(warnings_given(), "said on rank 3"), 0);
    // Otherwise rank 3 would stay in force for later code that does not set it.
    set_warning_rank(0);
}

TEST(Warnings, ManyThreadsGiveOneLinePerText)
{
    set_warning_rank(0);
    CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // 400 calls share five texts, and the offset t starts the threads on different ones: t
            // = 7 begins with 7 % 5 = 2.
            for (int i = 0; i < 50; ++i) warn("threaded " + std::to_string((t + i) % 5));
        });
    // Joining comes before reading the capture, or late lines could be missed.
    for (auto& th : threads) th.join();
    const std::string err = GetCapturedStderr();
    for (int k = 0; k < 5; ++k) {
        const std::string line = "warning: threaded " + std::to_string(k) + "\n";
        const auto at = err.find(line);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "printed twice: " << line;
        EXPECT_EQ(count(warnings_given(), "threaded " + std::to_string(k)), 1);
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5);
}

}  // namespace
