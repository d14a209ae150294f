// End-to-end runs with the keys Component and Bands: every road of sigma_xx
// and the band split from "param.dat" on one and several processes,
// "bands.dat" beside an unchanged "test.dat", its restart, and the f-sum
// rule of the record against the run's own spectrum.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class BandsRun : public Run {
protected:
    json record() { return json::parse(slurp(dir / "test.json")); }
    Result run_ok(const Pairs& kv, int np = 1)
    {
        write("param.dat", params(kv));
        const Result r = run(np, 1);
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    }
    std::string bands() { return slurp(dir / "bands.dat"); }
};

const Pairs base = {{"emin", "-0.6"}, {"emax", "4.4"}, {"Ne", "6"},  {"Nw", "81"},
                    {"Nk", "12"},     {"beta", "10"},  {"eta", "0.2"}, {"mu", "0.3"},
                    {"Interaction", "F"}};

Pairs plus(Pairs kv, const Pairs& more)
{
    kv.insert(kv.end(), more.begin(), more.end());
    return kv;
}

// Each road and component: Bands T leaves test.dat as Bands F writes it,
// bands.dat holds its lines with the two parts, which add up to sigma in
// the record; three processes give the same files. The grid roads give the
// same sigma_xx and parts (the density road to its assignment error).
TEST_F(BandsRun, EveryRoadAndComponentFromParamDat)
{
    for (const char* component : {"zz", "xx"}) {
        json direct_record;
        for (const char* method : {"direct", "density", "continuum"}) {
            SCOPED_TRACE(std::string(method) + " " + component);
            Pairs kv = plus(base, {{"Method", method}, {"Component", component}});
            // The continuum road on a small mesh: its accuracy is not tested here.
            if (std::string(method) == "continuum")
                kv = plus(without(kv, "Nk"), {{"Quadrature", "window"}, {"Nt", "64"}});
            const std::string plain = run_ok(kv).testdat;
            const Result split = run_ok(plus(kv, {{"Bands", "T"}}));
            EXPECT_EQ(split.testdat, plain);
            const std::string table = bands();
            const json rec = record();
            const std::vector<std::string> lines = text_lines(table), dat = text_lines(split.testdat);
            ASSERT_EQ(lines.size(), dat.size() + 1);
            EXPECT_EQ(lines[0], "# w    sigma    sigma_intra    sigma_inter");
            for (std::size_t i = 0; i < dat.size(); ++i) {
                EXPECT_EQ(lines[i + 1].substr(0, dat[i].size() + 4), dat[i] + "    ");
                const json& r = rec["results"][i];
                const double s = r["sigma"], intra = r["sigma_intra"], inter = r["sigma_inter"];
                EXPECT_NEAR(intra + inter, s, 1e-12 * s) << "frequency " << i;
                EXPECT_GT(intra, 0);
                EXPECT_GT(inter, 0);
            }
            const Result three = run_ok(plus(kv, {{"Bands", "T"}}), 3);
            EXPECT_EQ(three.testdat, split.testdat);
            EXPECT_EQ(bands(), table);
            if (std::string(method) == "direct") direct_record = rec;
            if (std::string(method) == "density")
                for (std::size_t i = 0; i < dat.size(); ++i)
                    for (const char* key : {"sigma", "sigma_intra", "sigma_inter"}) {
                        const double want = direct_record["results"][i][key], got = rec["results"][i][key];
                        EXPECT_NEAR(got, want, 1e-9 * double(direct_record["results"][i]["sigma"]))
                            << key << " at frequency " << i;
                    }
        }
    }
}

// With the adaptive energy integral the parts ride on the panels that T's
// refinement chose: test.dat as without them, the parts adding up to sigma.
TEST_F(BandsRun, PartsOnTheAdaptiveIntegral)
{
    for (const char* method : {"density", "continuum"}) {
        SCOPED_TRACE(method);
        Pairs kv = plus(without(base, "Nw"), {{"Method", method}, {"Quadrature", "adaptive"},
                                              {"tol", "1e-5"}, {"Component", "xx"}});
        if (std::string(method) == "continuum") kv = plus(without(kv, "Nk"), {{"Nt", "64"}});
        const std::string plain = run_ok(kv).testdat;
        EXPECT_EQ(run_ok(plus(kv, {{"Bands", "T"}})).testdat, plain);
        // Held: a range-for over record()["results"] would iterate a member
        // of a temporary destroyed before the loop starts.
        const json rec = record();
        ASSERT_EQ(rec["results"].size(), 6u);
        for (const json& r : rec["results"]) {
            const double s = r["sigma"], intra = r["sigma_intra"], inter = r["sigma_inter"];
            EXPECT_NEAR(intra + inter, s, 1e-12 * s) << r.dump();
            EXPECT_GT(intra, 0);
            EXPECT_GT(inter, 0);
        }
    }
}

// A restart keeps the lines test.dat and the record hold and writes
// bands.dat anew from the record: cut back to them, then continued to the
// same table as an uninterrupted run.
TEST_F(BandsRun, RestartCutsBandsDatBackAndContinues)
{
    const Pairs kv = plus(base, {{"Component", "xx"}, {"Bands", "T"}});
    const Result whole = run_ok(kv);
    const std::string table = bands();
    // Interrupted after three frequencies: test.dat cut to them, bands.dat
    // with a line too many and half a line more.
    const std::vector<std::string> dat = text_lines(whole.testdat), lines = text_lines(table);
    write("test.dat", dat[0] + "\n" + dat[1] + "\n" + dat[2] + "\n");
    write("bands.dat", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n" + lines[4] +
                           "\n" + lines[5].substr(0, 7));
    const Result again = run_ok(plus(kv, {{"Restart", "T"}}));
    EXPECT_NE(again.out.find("Restart: 3 of 6 frequencies kept"), std::string::npos) << again.out;
    EXPECT_EQ(again.testdat, whole.testdat);
    EXPECT_EQ(bands(), table);
}

// The f-sum rule at a broadening where the spectrum to w = 14 and its tail
// hold it all: the left side from the run's frequencies within 0.5 % of the
// right side, for both components; and an interacting run whose table
// misses the bottom of the band says so instead of giving a number.
TEST_F(BandsRun, FSumRuleOfTheRunsOwnSpectrum)
{
    for (const char* component : {"zz", "xx"}) {
        SCOPED_TRACE(component);
        run_ok({{"emin", "0"}, {"emax", "14"}, {"Ne", "141"}, {"Nw", "161"}, {"Nk", "16"}, {"beta", "10"},
                {"eta", "0.2"}, {"mu", "0.3"}, {"Interaction", "F"}, {"Method", "density"},
                {"Component", component}});
        const json rule = record()["f_sum_rule"];
        const double right = rule["right_side"], left = rule["left_side"], tail = rule["tail_estimate"];
        EXPECT_EQ(rule["left_side_covers"], json::array({0.0, 14.0}));
        EXPECT_GT(tail, 0);
        EXPECT_LT(tail, 0.01 * right);
        EXPECT_NEAR(left + tail, right, 5e-3 * right);
        EXPECT_NEAR(double(rule["left_over_right"]), (left + tail) / right, 1e-12);
    }
    std::ostringstream t;
    for (int k = 0; k <= 100; ++k) t << -5 + 0.1 * k << " 0 -0.05\n";
    write("Region1_SelfEnRA.dat", t.str());
    run_ok(interacting_run("0.05"));
    const json rule = record()["f_sum_rule"];
    EXPECT_TRUE(rule["right_side"].is_null());
    EXPECT_NE(std::string(rule["right_side_note"]).find("covers [-5, 5]"), std::string::npos)
        << rule["right_side_note"];
    EXPECT_FALSE(rule.contains("left_over_right"));
}

}  // namespace
