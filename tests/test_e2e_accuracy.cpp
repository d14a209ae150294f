// Accuracy warnings of whole runs: what a run says on standard error about
// its own resolution, and that saying it changes nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using namespace e2e;

using KV = std::vector<std::pair<std::string, std::string>>;

KV set(KV kv, const KV& changes)
{
    for (const auto& [k, v] : changes) {
        bool found = false;
        for (auto& p : kv)
            if (p.first == k) p.second = v, found = true;
        if (!found) kv.emplace_back(k, v);
    }
    return kv;
}

// A free run at beta 5, eta 0.05 up to w = 4, as a new user would write it.
KV coarse_run()
{
    return {{"emin", "0"}, {"emax", "4"},   {"Ne", "3"},  {"Nw", "41"}, {"Nk", "16"},
            {"beta", "5"}, {"eta", "0.05"}, {"mu", "0.3"}, {"q", "0"},  {"Interaction", "F"}};
}

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Which warnings a run gives: each problem has its line, a resolved run none.
TEST_F(Run, GridWarningsNameTheCauseTheRiskAndTheRemedy)
{
    struct Case {
        const char* name;
        KV changes;
        std::vector<std::string> want;  // the prefixes of the warning lines, in order
    };
    const Case cases[] = {
        {"step 3 eta and Nk q 0.8", {},
         {"warning: energy step 0.151 is 3 x the broadening eta 0.05 at w = 4; the window integral "
          "can be off by ~93 %; use Nw >= 310",
          "warning: momentum grid Nk = 16 gives Nk * eta = 0.8 for the broadening eta 0.05; the "
          "momentum sum can be off by ~",
          "warning: the window integral at "}},
        // The momentum grid's spikes in T reach the window's edges too.
        {"Nw and cut resolved, Nk not", {{"Nw", "310"}, {"Ne", "2"}, {"emax", "1"}, {"cut", "9"}},
         {"warning: momentum grid Nk = 16 gives Nk * eta = 0.8 for the broadening eta 0.05;",
          "warning: the window integral at 1 of 2 frequencies (w = 0) is off by an estimated "}},
        {"all resolved", {{"Nw", "310"}, {"Ne", "2"}, {"emax", "1"}, {"Nk", "200"}, {"eta", "0.5"}, {"cut", "9"}, {"beta", "20"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("param.dat", params(set(coarse_run(), c.changes)));
        const Result r = run(2);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = text_lines(r.err);
        ASSERT_EQ(lines.size(), c.want.size()) << r.err;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(starts_with(lines[i], c.want[i])) << lines[i];
    }
}

// The Richardson estimate after the loop: a run whose a-priori checks pass
// narrowly can still carry a quadrature error, and says so once, naming the
// frequencies; finer Nw silences it.
TEST_F(Run, QuadratureErrorWarnedOnceAtTheEnd)
{
    const KV thermal = set(small_run(), {{"Nw", "15"}});
    write("param.dat", params(thermal));
    const Result r = run(3);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(r.err, "warning: the window integral at 2 of 2 frequencies (w = 0 to "
                                   "0.5) is off by an estimated "))
        << r.err;
    EXPECT_EQ(text_lines(r.err).size(), 1u) << r.err;  // once, not once per process
    EXPECT_NE(r.err.find("; use Nw >= "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", or Quadrature adaptive\n"), std::string::npos) << r.err;

    write("param.dat", params(small_run()));
    const Result fine = run(3);
    ASSERT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(fine.err, "");
}

// Warnings go to standard error only: test.dat, standard output and the
// status are those of a run that says nothing. The same run on a finer
// grid shows the warning was right: the spectrum moves by more than 1e-3.
TEST_F(Run, WarningsChangeNothingElse)
{
    write("param.dat", params(set(coarse_run(), {{"Nk", "24"}})));
    const Result warned = run(2);
    ASSERT_EQ(warned.status, 0) << warned.err;
    ASSERT_NE(warned.err, "");
    EXPECT_EQ(warned.err.find("optcond"), std::string::npos) << warned.err;

    // The same numbers as the library gives, so nothing of the warning
    // machinery leaked into them: the run at -np 1 prints the same lines.
    const Result one = run(1);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.testdat, warned.testdat);
    EXPECT_EQ(one.err, warned.err);

    write("param.dat", params(set(coarse_run(), {{"Nk", "24"}, {"Nw", "401"}})));
    const Result fine = run(2);
    ASSERT_EQ(fine.status, 0) << fine.err;
    const auto a = lines_of(warned.testdat), b = lines_of(fine.testdat);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_GT(std::abs(a[2].second / b[2].second - 1), 1e-3);  // w = 4: the step was 3 eta
}

// An interacting run compares the step and Nk with eta - Im Sigma, the
// narrowest over the energies it visits.
TEST_F(Run, InteractingRunsUseTheTotalBroadening)
{
    std::string table;
    for (int i = 0; i <= 400; ++i) {
        const double w = -10 + 0.05 * i;
        table += std::to_string(w) + " 0.0 " + (std::abs(w) < 1 ? "-0.3" : "-0.05") + "\n";
    }
    write("Region1_SelfEnRA.dat", table);
    const KV base = {{"emin", "0"},  {"emax", "0"},  {"Ne", "1"},  {"Nw", "201"}, {"Nk", "24"},
                     {"beta", "20"}, {"eta", "0.01"}, {"mu", "0"}, {"q", "0"},
                     {"Interaction", "T"}};
    // w = 0 visits [-0.275, 0.275): eta - Im Sigma = 0.31 there; Nk q = 7.44.
    write("param.dat", params(base));
    Result r = run(2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(r.err, "warning: momentum grid Nk = 24 gives Nk * (eta - Im Sigma) = "
                                   "7.44 for the smallest broadening eta - Im Sigma 0.31;"))
        << r.err;
    // w = 2 reaches |x| > 1, where the table gives 0.06: a step that
    // resolves 0.31 does not resolve that.
    write("param.dat", params(set(base, {{"emax", "2"}, {"Ne", "2"}, {"Nw", "51"}, {"Nk", "200"}})));
    r = run(2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(starts_with(r.err, "warning: energy step 0.05 is 0.83 x the broadening eta - Im "
                                   "Sigma 0.06 at w = 2; the window integral can be off by ~"))
        << r.err;
    EXPECT_EQ(r.err.find("momentum grid"), std::string::npos) << r.err;
}

// The window's half-width is a key; a wider window moves sigma(0) by the
// dropped thermal weight, which the default window warns of, and a bad
// value is an input error.
TEST_F(Run, WindowCutKey)
{
    const KV base = {{"emin", "0"},  {"emax", "0"},  {"Ne", "1"},   {"Nw", "801"}, {"Nk", "24"},
                     {"beta", "10"}, {"eta", "0.5"}, {"mu", "0.2"}, {"q", "0"},
                     {"Interaction", "F"}};
    write("param.dat", params(base));
    const Result standard = run(1);
    ASSERT_EQ(standard.status, 0) << standard.err;
    EXPECT_TRUE(starts_with(standard.err, "warning: the window integral at 1 of 1 frequencies (w = 0) "
                                          "is off by an estimated "))
        << standard.err;
    EXPECT_NE(standard.err.find("; use cut >= "), std::string::npos) << standard.err;
    EXPECT_NE(standard.out.find("Wmin = -0.55. Wmax = 0.55\n"), std::string::npos);
    write("param.dat", params(set(base, {{"cut", "5.5"}})));
    EXPECT_EQ(run(1).testdat, standard.testdat);

    write("param.dat", params(set(base, {{"cut", "12"}, {"Nw", "1601"}})));
    const Result wide = run(1);
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.err, "");
    EXPECT_NE(wide.out.find("Wmin = -1.2. Wmax = 1.2\n"), std::string::npos);
    const double s55 = lines_of(standard.testdat)[0].second, s12 = lines_of(wide.testdat)[0].second;
    // At w = 0 the window +-5.5/beta drops 2/(e^5.5 + 1) = 0.81 % of the
    // thermal weight; T(e) is nearly flat over the window here.
    EXPECT_GT(s12 / s55 - 1, 0.007);
    EXPECT_LT(s12 / s55 - 1, 0.015);

    // A bad value stops the run before test.dat is touched (the values are
    // a table in the unit tests).
    write("test.dat", "earlier\n");
    write("param.dat", params(set(base, {{"cut", "-1"}})));
    const Result r = run(1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),  // then mpirun's own banner
              "param.dat: key \"cut\" has value -1; it must be a positive finite number\n");
    EXPECT_EQ(r.testdat, "earlier\n");
}

}  // namespace
