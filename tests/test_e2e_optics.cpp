// End-to-end runs with the frequency grid and the optical constants: Grid log's
// frequencies in test.dat and the record, its f-sum rule, a restart that keeps
// it or is refused for another grid; Optics T on the continuum road (its
// table against its record, test.dat unchanged by it, the f-sum coverage),
// in the clean limit (the Drude part), on the direct road with a
// self-energy, through a restart and a failed start, and its refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "frequency_grid.h"
#include "record_run.h"
#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::json;

// The infinite lattice on a coarse mesh, broad enough to be cheap.
Pairs metal()
{
    return {{"emin", "0.05"}, {"emax", "14"},  {"Ne", "41"},          {"beta", "20"},
            {"eta", "0.1"},   {"mu", "0.3"},   {"Interaction", "F"},  {"Method", "continuum"},
            {"Nt", "32"},     {"tol", "1e-5"}};
}

class OpticsRun : public RecordRun {
protected:
    OpticsRun() { failing_np = 0; }
};

// The record's frequencies are the logarithmic grid to the bit, test.dat's
// first column them as printed; the f-sum rule's left side on it is the
// linear grid's of the same range (the spectrum is smooth at eta 0.1); a
// restart keeps every line, and one with Grid linear is refused, leaving
// test.dat as it was.
TEST_F(OpticsRun, LogGridThroughRecordSumRuleAndRestart)
{
    const Pairs kv = plus(metal(), {{"Grid", "log"}});
    const json rec = run_ok(kv);
    const d_vector w = log_spaced(0.05, 14, 41);
    ASSERT_EQ(rec["results"].size(), w.size());
    const std::vector<std::string> lines = text_lines(read("test.dat"));
    ASSERT_EQ(lines.size(), w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(rec["results"][i]["w"].get<double>(), w[i]) << i;
        std::ostringstream s;
        s << w[i];
        EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), s.str()) << i;
    }
    const double log_left = rec["f_sum_rule"]["left_side"];
    const std::string dat = read("test.dat");

    const json again = run_ok(plus(kv, {{"Restart", "T"}}));
    EXPECT_EQ(again["restart"]["kept_frequencies"], 41);
    EXPECT_EQ(read("test.dat"), dat);
    const Result refused = run_failing(plus(metal(), {{"Grid", "linear"}, {"Restart", "T"}}));
    EXPECT_NE(refused.err.find("Grid"), std::string::npos) << refused.err;
    EXPECT_EQ(read("test.dat"), dat);

    const json linear = run_ok(with(metal(), "Ne", "161"));
    const double linear_left = linear["f_sum_rule"]["left_side"];
    EXPECT_NEAR(log_left, linear_left, 2e-3 * linear_left);
}

Pairs optics(Pairs kv)
{
    return plus(kv, {{"Optics", "T"}, {"lattice_constant", "3"}, {"energy_unit", "0.5"}});
}

std::vector<double> columns(const std::string& line)
{
    std::istringstream in(line);
    std::vector<double> v;
    for (std::string word; in >> word;) v.push_back(std::stod(word));
    return v;
}

// optics.dat holds the record's values, a header naming the columns; the
// spectrum in test.dat is that of the run without Optics T; Im sigma of
// this Drude metal is positive at small w; the internal grid holds the
// f-sum rule's weight; 3 processes give the same table.
TEST_F(OpticsRun, ContinuumTableRecordAndCoverage)
{
    const json plain = run_ok(metal());
    const std::string dat = read("test.dat");
    const json rec = run_ok(optics(metal()));
    EXPECT_EQ(read("test.dat"), dat);
    const json& o = rec["optics"];
    EXPECT_NEAR(o["f_sum_coverage"].get<double>(), 1, 0.01);
    EXPECT_GT(o["internal_grid"]["to"].get<double>(), 24);
    const std::vector<std::string> lines = text_lines(read("optics.dat"));
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0].rfind("# w[E]  w[eV]  sigma1[e^2/(hbar a)]  sigma2[e^2/(hbar a)]  sigma1[S/cm]", 0), 0u);
    for (std::size_t i = 0; i < 41; ++i) {
        SCOPED_TRACE(i);
        const json& r = rec["results"][i];
        const std::vector<double> c = columns(lines[i + 1]);
        ASSERT_EQ(c.size(), 12u);
        EXPECT_EQ(r["sigma"], plain["results"][i]["sigma"]);
        EXPECT_NEAR(c[1], 0.5 * c[0], 1e-12 * c[0]);
        EXPECT_NEAR(c[3], r["sigma_im"].get<double>(), 1e-11 * std::abs(c[3]));
        EXPECT_NEAR(c[6], r["eps_re"].get<double>(), 1e-11 * std::abs(c[6]));
        EXPECT_NEAR(c[10], r["reflectivity"].get<double>(), 1e-12);
        EXPECT_GE(r["reflectivity"].get<double>(), 0);
        EXPECT_LE(r["reflectivity"].get<double>(), 1);
        EXPECT_GT(r["eps_im"].get<double>(), 0);
    }
    EXPECT_GT(rec["results"][0]["sigma_im"].get<double>(), 0);
    const std::string table = read("optics.dat");
    run_ok(optics(metal()), 3);
    EXPECT_EQ(read("optics.dat"), table);
}

// The density road: its own grid's f-sum rule bounds its internal grid's
// weight as well, and three processes give the same table.
TEST_F(OpticsRun, DensityRoad)
{
    const Pairs kv = optics({{"emin", "0.05"}, {"emax", "14"},   {"Ne", "11"},  {"beta", "20"},
                             {"eta", "0.1"},   {"mu", "0.3"},    {"Interaction", "F"},
                             {"Method", "density"}, {"Nk", "24"}, {"Quadrature", "adaptive"},
                             {"tol", "1e-5"}});
    const json rec = run_ok(kv);
    EXPECT_NEAR(rec["optics"]["f_sum_coverage"].get<double>(), 1, 0.01);
    for (const auto& r : rec["results"]) EXPECT_TRUE(r["sigma_im"].is_number()) << r;
    EXPECT_EQ(text_lines(read("optics.dat")).size(), 12u);
    const std::string table = read("optics.dat");
    run_ok(kv, 3);
    EXPECT_EQ(read("optics.dat"), table);
}

// At eta 0 the intraband part is D delta(w): at w well below the interband
// edge 2 mu, Im sigma is D/(pi w) but for the interband part's small
// negative share (-0.6 % at w = 0.02), and the coverage counts D/2.
TEST_F(OpticsRun, CleanLimitDrudePart)
{
    const json rec = run_ok(optics({{"emin", "0.02"}, {"emax", "3"},  {"Ne", "7"},
                                    {"beta", "200"},  {"eta", "0"},   {"mu", "0.2"},
                                    {"Interaction", "F"}, {"Method", "continuum"}, {"Nt", "32"}}));
    const double D = 2 * rec["f_sum_rule"]["drude_half"].get<double>();
    ASSERT_GT(D, 0);
    EXPECT_EQ(rec["optics"]["drude_half"].get<double>(), D / 2);
    EXPECT_NEAR(rec["optics"]["f_sum_coverage"].get<double>(), 1, 0.01);
    const double w = rec["results"][0]["w"], im = rec["results"][0]["sigma_im"];
    const double drude = D / (M_PI * w);
    EXPECT_LT(im, drude);
    EXPECT_GT(im, 0.98 * drude);
}

// A self-energy on the direct road, from w = 0: its table must reach the internal
// grid's energies (a short one is refused before any work); a restart
// that keeps every line computes the same table again; a start that fails
// leaves it as it was.
TEST_F(OpticsRun, InteractingDirectRoadRestartAndFailedStart)
{
    std::ostringstream t;
    t.precision(17);
    for (int k = 0; k <= 800; ++k) {
        const double x = -40 + 0.1 * k;
        t << x << " " << 0.05 * x / (x * x + 0.25) << " " << -0.05 - 0.025 / (x * x + 0.25) << "\n";
    }
    write("Region1_SelfEnRA.dat", t.str());
    const Pairs kv = optics(with(interacting_run("0.1"), "Nk", "6"));
    const json rec = run_ok(kv);
    ASSERT_TRUE(rec.contains("optics"));
    EXPECT_TRUE(rec["results"][1]["sigma_im"].is_number());
    // At w = 0, Im sigma is 0 (odd in w) and eps has no finite value.
    EXPECT_EQ(rec["results"][0]["sigma_im"].get<double>(), 0);
    EXPECT_TRUE(rec["results"][0]["eps_re"].is_null());
    EXPECT_NE(text_lines(read("optics.dat"))[1].find("nan"), std::string::npos);
    const std::string table = read("optics.dat");
    const json again = run_ok(plus(kv, {{"Restart", "T"}}));
    EXPECT_EQ(again["restart"]["kept_frequencies"], 3);
    EXPECT_EQ(read("optics.dat"), table);
    run_failing(plus(kv, {{"eps_inf", "-1"}}));
    EXPECT_EQ(read("optics.dat"), table);

    write("Region1_SelfEnRA.dat", lorentzian_table());
    const Result r = run_failing(kv);
    EXPECT_NE(r.err.find("Optics T: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("internal grid up to w = "), std::string::npos) << r.err;
    EXPECT_EQ(read("optics.dat"), table);
}

// A broadening of half the band width reaches far past the internal grid:
// the record's coverage says how much of the f-sum rule it holds, and the
// run warns.
TEST_F(OpticsRun, MissedWeightIsWarnedOf)
{
    const json rec = run_ok(optics(with(with(with(metal(), "eta", "5"), "Ne", "3"), "emax", "2")));
    const double coverage = rec["optics"]["f_sum_coverage"];
    EXPECT_LT(coverage, 0.99);
    EXPECT_GT(coverage, 0.9);
    bool said = false;
    for (const auto& w : rec["warnings"])
        said = said || w.get<std::string>().find("of the f-sum rule's weight") != std::string::npos;
    EXPECT_TRUE(said) << rec["warnings"];
    EXPECT_NEAR(rec["optics"]["tail_weight"].get<double>(),
                rec["optics"]["f_sum_right_side"].get<double>() * (1 - coverage), 1e-12);
}

// The refusals, each naming what is missing, before test.dat is touched.
TEST_F(OpticsRun, RefusalsNameTheirKeys)
{
    struct Case {
        Pairs kv;
        std::string said;
    };
    const std::vector<Case> cases = {
        {plus(metal(), {{"Optics", "T"}}), "Optics T needs the key(s) lattice_constant and energy_unit"},
        {plus(metal(), {{"Optics", "T"}, {"lattice_constant", "3"}}), "Optics T needs the key(s) energy_unit:"},
        {with(optics(metal()), "Optics", "yes"), "key \"Optics\" has value \"yes\""},
        {plus(optics(metal()), {{"Scan", "T"}}), "Optics T with Scan T"},
        {plus(metal(), {{"Optcs", "T"}}), "did you mean \"Optics\"?"},
        {plus(metal(), {{"Grid", "logarithmic"}}), "key \"Grid\" has value \"logarithmic\""},
        {plus(with(metal(), "emin", "0"), {{"Grid", "log"}}), "Grid log needs 0 < emin < emax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const Result r = run_failing(c.kv);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "test.dat"));
        EXPECT_FALSE(fs::exists(dir / "optics.dat"));
    }
    // Without Optics T eps_inf does nothing, and the run says so.
    write("param.dat", params(plus(metal(), {{"eps_inf", "4"}})));
    const Result r = run(1, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("key \"eps_inf\" is not used without Optics T"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "optics.dat"));
}

}  // namespace
