// End-to-end runs of the density road: the same console text and the same
// printed spectrum as the direct sum, on one and several processes; a bad
// Method or a node count beyond the memory refused before test.dat is
// touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "density_plan.h"
#include "run_fixture.h"

namespace {

using namespace e2e;

class DensityRun : public Run {
protected:
    void SetUp() override
    {
        Run::SetUp();
        // Two threads per process, so that the threaded build runs and
        // parallel tests do not crowd the machine.
        threads = 2;
    }
};


// Six printed digits: equal, or one apart in the last digit where two roads
// of the same sum round a tie differently.
void expect_same_spectrum(const std::string& direct, const std::string& density)
{
    const std::vector<std::string> a = text_lines(direct), b = text_lines(density);
    ASSERT_EQ(a.size(), b.size()) << direct << "\nagainst\n" << density;
    ASSERT_FALSE(a.empty());
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        const auto rows_a = lines_of(a[i]), rows_b = lines_of(b[i]);
        ASSERT_EQ(rows_a.size(), 1u);
        ASSERT_EQ(rows_b.size(), 1u);
        EXPECT_EQ(rows_a[0].first, rows_b[0].first) << a[i] << " | " << b[i];
        const double x = rows_a[0].second, y = rows_b[0].second;
        const double last_digit = std::pow(10.0, std::floor(std::log10(std::abs(x))) - 5);
        EXPECT_LE(std::abs(x - y), 1.01 * last_digit) << a[i] << " | " << b[i];
    }
}

std::vector<std::pair<std::string, std::string>> free_run()
{
    return {{"emin", "-0.6"}, {"emax", "1.4"}, {"Ne", "6"}, {"Nw", "41"},  {"Nk", "18"},
            {"beta", "8"},    {"eta", "0.08"}, {"mu", "0.25"}, {"Interaction", "F"}};
}

TEST_F(DensityRun, GivesTheDirectSpectrumOnOneAndSeveralProcesses)
{
    for (bool interacting : {false, true}) {
        SCOPED_TRACE(interacting ? "interacting" : "free");
        auto kv = free_run();
        if (interacting) {
            kv = with(with(kv, "Interaction", "T"), "eta", "0.01");
            kv = with(kv, "Nk", "13");
            write("Region1_SelfEnRA.dat", lorentzian_table());
        }
        write("param.dat", params(kv));
        const Result direct = run(1);
        ASSERT_EQ(direct.status, 0) << direct.err;
        kv.emplace_back("Method", "density");
        write("param.dat", params(kv));
        for (int np : {1, 3, 4}) {
            SCOPED_TRACE("np = " + std::to_string(np));
            const Result density = run(np);
            ASSERT_EQ(density.status, 0) << density.err;
            EXPECT_EQ(density.err, direct.err);  // the same warnings, if any
            if (np == 1) {
                EXPECT_EQ(density.out, direct.out);
            }
            expect_same_spectrum(direct.testdat, density.testdat);
        }
    }
}

// The densities, and with them test.dat, bands.dat and the record's
// unrounded results, are the same bits on 1, 2 and 5 threads, with the band
// split on: Nk 64 on 301 nodes cuts the build into a dozen shares.
TEST_F(DensityRun, SameBitsOnOneTwoAndFiveThreads)
{
    auto kv = with(free_run(), "Nk", "64");
    kv.emplace_back("Method", "density");
    kv.emplace_back("Nd", "301");
    kv.emplace_back("Bands", "T");
    write("param.dat", params(kv));
    const auto results = [&] { return nlohmann::json::parse(slurp(dir / "test.json"))["results"]; };
    const Result one = run(1, 1);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string bands = slurp(dir / "bands.dat");
    const nlohmann::json record = results();
    ASSERT_EQ(record.size(), 6u);
    for (int threads : {2, 5}) {
        const Result r = run(1, threads);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.testdat, one.testdat) << threads << " threads";
        EXPECT_EQ(slurp(dir / "bands.dat"), bands) << threads << " threads";
        EXPECT_EQ(results(), record) << threads << " threads";
    }
}

TEST_F(DensityRun, BadMethodOrTooManyNodesLeaveTestDatAsItWas)
{
    const struct {
        const char* key;
        const char* value;
        const char* message;
    } cases[] = {
        {"Method", "densty", "param.dat: key \"Method\" has value \"densty\"; it must be direct, density or continuum\n"},
        {"Method", "DIRECT", "param.dat: key \"Method\" has value \"DIRECT\"; it must be direct, density or continuum\n"},
        {"Nd", "2000000000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        auto kv = free_run();
        if (std::string(c.key) == "Nd") kv.emplace_back("Method", "density");
        kv.emplace_back(c.key, c.value);
        write("param.dat", params(kv));
        write("test.dat", "earlier results\n");
        const Result r = run(2);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.testdat, "earlier results\n");
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("param.dat: Method density: 2000000000 nodes (key \"Nd\", "
                                 "for the smallest broadening 0.08) are more than the 500000000"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(r.out.find("Frequency"), std::string::npos) << r.out;
    }
}

// Under a terminal the progress line shows the build of the densities, then
// the frequencies.
// The build holds the node arrays once, whatever the thread count: a run of
// 4 million nodes (32 MB per array of doubles) on 4 threads peaks within one
// such array of the run on 1 thread (each thread's own arrays would add
// three times 128 MB). The estimate the memory is checked against holds
// what the nodes add to a run of few of them, on two processes, whose
// reduction of the densities is the largest need. The grid (Nk 2) has
// nothing else to hold.
TEST_F(DensityRun, MemoryHoldsTheNodesOnceOnAnyThreadCount)
{
    const long Nd = 4000001;
    const auto peak_of = [&](int np, int threads_each, long nodes) {
        write("param.dat", params(with(with(small_run(), "Nk", "2"), "Ne", "1")) +
                               "Method density\nNd " + std::to_string(nodes) + "\n");
        const Result r = run(np, threads_each);
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(slurp(dir / "test.json"))["peak_memory_bytes"].get<double>();
    };
    const double array = 8.0 * Nd;
    const double one = peak_of(1, 1, Nd), four = peak_of(1, 4, Nd), few = peak_of(1, 4, 1001);
    EXPECT_GT(one - few, 4.5 * array) << "the densities' arrays are not what this test weighs";
    EXPECT_LT(four - one, array) << "peaks " << one << " and " << four << " bytes on 1 and 4 threads";
    const double two = peak_of(2, 2, Nd) - peak_of(2, 2, 1001);
    EXPECT_GE(density_memory_bytes(Nd), two);
    EXPECT_LE(density_memory_bytes(Nd), 1.5 * two);
}

TEST_F(DensityRun, ProgressLineCoversTheBuild)
{
    auto kv = free_run();
    kv.emplace_back("Method", "density");
    write("param.dat", params(kv));
    const std::string screen = screen_of_run();
    const auto build = screen.find("\r\033[Kbuilding the densities (");
    const auto done = screen.find("\r\033[K6/6 frequencies (100%), elapsed ");
    EXPECT_NE(build, std::string::npos) << screen;
    EXPECT_NE(done, std::string::npos) << screen;
    EXPECT_LT(build, done) << screen;
}

}  // namespace
