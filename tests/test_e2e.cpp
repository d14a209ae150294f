// End-to-end runs of the real optcond binary under mpirun, each in a fresh
// temporary directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "constants.h"
#include "run_fixture.h"
#include "tools.h"

namespace {

using namespace e2e;
using optcond::two_pi;

TEST_F(Run, ConsoleTextOfASmallRun)
{
    write("param.dat", params(small_run()));
    const Result r = run(1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "param.dat file found\n"
              "Model WSM without Interaction. beta=1. mu = 0.\n"
              "1\n"
              "Frequency w=0\n"
              "computation of boundaries\n"
              "New boundaries found. Wmin = -9. Wmax = 9\n"
              "Frequency w=0.5\n"
              "computation of boundaries\n"
              "New boundaries found. Wmin = -9.5. Wmax = 9\n"
              "Done\n");
    EXPECT_EQ(r.err, "");
}

// The values written are the Simpson integrals of the weighted momentum
// sums: dnFdw at w = 0, the Fermi difference quotient elsewhere.
TEST_F(Run, TestDatHoldsTheWeightedIntegralPerFrequency)
{
    write("param.dat", params({{"emin", "0"}, {"emax", "1.5"}, {"Ne", "4"}, {"Nw", "8"},
                               {"Nk", "5"}, {"beta", "2"}, {"eta", "0.2"}, {"mu", "0.3"},
                               {"Interaction", "F"}}));
    const Result r = run(1);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = lines_of(r.testdat);
    ASSERT_EQ(rows.size(), 4u);
    const model m{2, 0.3, 0.2, false};
    const d_vector K = linspace(0, two_pi, 5, false);
    for (int f = 0; f < 4; ++f) {
        const double w = 0.5 * f;
        double Wmin, Wmax;
        get_boundary(m.beta, w, Wmin, Wmax, 5.5);
        const d_vector E = linspace(Wmin, Wmax, 8, false);
        const d_vector y = w == 0 ? sigmaDC(m, E, K) : sigmaAC(m, w, E, K);
        const double expected = simps(y, E);
        EXPECT_EQ(rows[f].first, w);
        EXPECT_NEAR(rows[f].second, expected, 5e-6 * std::abs(expected)) << "w = " << w;
    }
}

// Standard error as a terminal (a pseudo-terminal made by script): process 0
// draws its progress line there, through mpirun; standard output and
// test.dat are unchanged. With standard error redirected it stays empty.
TEST_F(Run, ProgressLineOnlyOnATerminal)
{
    write("param.dat", params(small_run()));
    const Result redirected = run(1);
    ASSERT_EQ(redirected.status, 0);
    EXPECT_EQ(redirected.err, "");
    const std::string screen = screen_of_run();
    EXPECT_NE(screen.find("\r\033[K2/2 frequencies (100%), elapsed "),
              std::string::npos)
        << screen;
    EXPECT_EQ(slurp(dir / "stdout.txt"), redirected.out);
    EXPECT_EQ(slurp(dir / "test.dat"), redirected.testdat);
}

TEST_F(Run, NoFrequenciesLeaveTestDatEmpty)
{
    write("param.dat", params(with(small_run(), "Ne", "0")));
    const Result r = run(1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has_testdat);
    EXPECT_EQ(r.testdat, "");
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "Done\n");
}

// The console line stays as it was; standard error gives the system's
// reason and the directory the process looked in, on a line of its own
// (mpirun adds its notice of the failed job after it).
TEST_F(Run, MissingParamFile)
{
    const Result r = run(1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "param.dat file not found\n");
    const std::string line = "param.dat: cannot be read: No such file or directory in the working "
                             "directory \"" + dir.string() +
                             "\"; start optcond in the run directory that holds param.dat\n";
    EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
    EXPECT_FALSE(r.has_testdat);
}

TEST_F(Run, UnwritableTestDatStopsBeforeAnyComputation)
{
    write("param.dat", params(small_run()));
    fs::create_directory(dir / "test.dat");
    const Result r = run(1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "test.dat: cannot open for writing: Is a directory");
    EXPECT_EQ(r.out.find("Frequency w="), std::string::npos);
}

TEST_F(Run, FailedWriteToTestDatIsAnError)
{
    write("param.dat", params(small_run()));
    fs::create_symlink("/dev/full", dir / "test.dat");
    const Result r = run(1);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("optcond: test.dat: write failed: No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Done"), std::string::npos);
}

// Nk = 7 is not a multiple of 3: the slabs are of unequal length.
TEST_F(Run, ResultDoesNotDependOnTheProcessCount)
{
    write("param.dat", params({{"emin", "-0.5"}, {"emax", "1"}, {"Ne", "4"}, {"Nw", "9"},
                               {"Nk", "7"}, {"beta", "4"}, {"eta", "0.1"}, {"mu", "0.2"},
                               {"q", "1"}, {"Interaction", "F"}}));
    const Result one = run(1);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(lines_of(one.testdat).size(), 4u);
    for (int np : {3, 8}) {
        SCOPED_TRACE("np = " + std::to_string(np));
        const Result many = run(np);
        ASSERT_EQ(many.status, 0) << many.err;
        EXPECT_EQ(many.testdat, one.testdat);
    }
}

// Process 0 fails (its test.dat is a full disk) while the workers wait for
// their next slab: the failure must end the whole job, not leave them
// waiting, also while threads share the work (Nk 100: 51 kz planes against
// 2 blocks of in-plane points).
TEST_F(Run, AFailureOnAnyRankEndsTheJob)
{
    fs::create_symlink("/dev/full", dir / "test.dat");
    for (const auto& [Nk, threads_each] : {std::pair{"4", 1}, std::pair{"100", 4}}) {
        SCOPED_TRACE(std::string("Nk ") + Nk + ", " + std::to_string(threads_each) + " threads");
        write("param.dat", params(with(small_run(), "Nk", Nk)));
        const Result r = run(3, threads_each);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, 124) << "the job hung until the time-out";
        EXPECT_NE(r.err.find("optcond: test.dat: write failed"), std::string::npos) << r.err;
    }
}

// ---- interacting runs --------------------------------------------------------

// Sigma(x) = value on an even grid over [lo, hi].
std::string table(double lo, double hi, int n, std::function<cx_dl(double)> value)
{
    std::ostringstream s;
    s.precision(17);
    for (int k = 0; k < n; ++k) {
        const double x = lo + (hi - lo) * k / (n - 1);
        const cx_dl v = value(x);
        s << x << " " << v.real() << " " << v.imag() << "\n";
    }
    return s.str();
}

void expect_same_spectrum(const std::string& a, const std::string& b)
{
    const auto ra = lines_of(a), rb = lines_of(b);
    ASSERT_EQ(ra.size(), rb.size());
    ASSERT_FALSE(ra.empty());
    for (std::size_t i = 0; i < ra.size(); ++i) {
        EXPECT_EQ(ra[i].first, rb[i].first);
        // Six printed digits.
        EXPECT_NEAR(ra[i].second, rb[i].second, 1e-5 * std::abs(rb[i].second));
    }
}

// The run visits energies in [-3.75, 2.82143] (beta = 2, w up to 1, Nw = 7).
TEST_F(Run, ZeroSelfEnergyGivesTheFreeSpectrum)
{
    write("param.dat", params(with(interacting_run("0.1"), "Interaction", "F")));
    const Result free = run(1);
    ASSERT_EQ(free.status, 0) << free.err;
    write("param.dat", params(interacting_run("0.1")));
    // Just the energies visited: no margin at the low end, and short of
    // Wmax + w = 3.75 at the top, which no energy point reaches.
    write("Region1_SelfEnRA.dat", table(-3.75, 2.85, 34, [](double) { return cx_dl(0, 0); }));
    for (int np : {1, 3}) {
        SCOPED_TRACE("np = " + std::to_string(np));
        const Result r = run(np);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_same_spectrum(r.testdat, free.testdat);
        EXPECT_EQ(r.out.find("Model WSM"), std::string::npos);
        // The processes' lines interleave: the order is checked on one.
        if (np == 1) {
            EXPECT_NE(r.out.find("1\nGetting real Frequency and Self\nFrequency w=0\n"),
                      std::string::npos)
                << r.out;
        }
    }
}

// A constant -i Gamma only widens the broadening: eta -> eta + Gamma.
TEST_F(Run, ConstantImaginarySelfEnergyAddsToTheBroadening)
{
    write("param.dat", params(with(interacting_run("0.15"), "Interaction", "F")));
    const Result free = run(1);
    ASSERT_EQ(free.status, 0) << free.err;
    write("param.dat", params(interacting_run("0.1")));
    write("Region1_SelfEnRA.dat", table(-5, 5, 11, [](double) { return cx_dl(0, -0.05); }));
    for (int np : {1, 3}) {
        SCOPED_TRACE("np = " + std::to_string(np));
        const Result r = run(np);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_same_spectrum(r.testdat, free.testdat);
    }
}

}  // namespace
