// End-to-end runs with the frequency grid and the optical constants: Grid log's
// frequencies in test.dat and the record, its f-sum rule, a restart that keeps
// it or is refused for another grid.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "frequency_grid.h"
#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs plus(Pairs kv, const Pairs& more)
{
    kv.insert(kv.end(), more.begin(), more.end());
    return kv;
}

// The infinite lattice on a coarse mesh, broad enough to be cheap.
Pairs metal()
{
    return {{"emin", "0.05"}, {"emax", "14"},  {"Ne", "41"},          {"beta", "20"},
            {"eta", "0.1"},   {"mu", "0.3"},   {"Interaction", "F"},  {"Method", "continuum"},
            {"Nt", "32"},     {"tol", "1e-5"}};
}

class OpticsRun : public Run {
protected:
    json record() { return json::parse(slurp(dir / "test.json")); }
    json run_ok(const Pairs& kv, int np = 1)
    {
        write("param.dat", params(kv));
        const Result r = run(np, 2);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? record() : json();
    }
    Result run_failing(const Pairs& kv)
    {
        write("param.dat", params(kv));
        const Result r = run(1, 1);
        EXPECT_NE(r.status, 0) << r.out;
        return r;
    }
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

    const json linear = run_ok(with(metal(), "Ne", "281"));
    const double linear_left = linear["f_sum_rule"]["left_side"];
    EXPECT_NEAR(log_left, linear_left, 2e-3 * linear_left);
}

}  // namespace
