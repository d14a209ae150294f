// End-to-end runs of the model's keys mass and tz: the grid roads' spectra
// the same at every process count, the record's model and phase, the
// refusals (the continuum road, tz 0 for sigma_zz), a restart that sees a
// changed model, and the momentum grid's warning at a fast z-hopping.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class ModelRun : public Run {
protected:
    json record() { return json::parse(slurp(dir / "test.json")); }
    Result run_with(const Pairs& kv, int np = 1)
    {
        write("param.dat", params(kv));
        return run(np, 1);
    }
};

const Pairs base = {{"emin", "0"},   {"emax", "3"},  {"Ne", "4"},   {"Nw", "81"},         {"Nk", "13"},
                    {"beta", "2"},  {"eta", "0.8"}, {"mu", "0.3"}, {"Interaction", "F"}, {"cut", "10"}};

Pairs plus(Pairs kv, const Pairs& more)
{
    kv.insert(kv.end(), more.begin(), more.end());
    return kv;
}

// The direct road at mass 0.5, tz 0.7 on an even and an odd grid, free and
// interacting, sigma_zz and sigma_xx with its band parts: test.dat and
// bands.dat the same at 1, 2, 3 and 4 processes; the density road's
// sigma_xx the direct road's to its assignment error; and the model in the
// record.
TEST_F(ModelRun, DirectRoadIsTheSameAtEveryProcessCount)
{
    write("Region1_SelfEnRA.dat", lorentzian_table());
    const Pairs model = {{"mass", "0.5"}, {"tz", "0.7"}};
    const Pairs cases[] = {plus(base, model), plus(with(base, "Nk", "14"), model),
                           plus(with(with(with(base, "Interaction", "T"), "beta", "4"), "emax", "2"),
                                plus(model, {{"Component", "xx"}, {"Bands", "T"}}))};
    for (const Pairs& kv : cases) {
        SCOPED_TRACE(params(kv));
        const Result one = run_with(kv);
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.err, "");  // resolved: no warning
        const std::string bands = slurp(dir / "bands.dat");
        for (int np = 2; np <= 4; ++np) {
            const Result r = run_with(kv, np);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.testdat, one.testdat) << np << " processes";
            EXPECT_EQ(slurp(dir / "bands.dat"), bands) << np << " processes";
        }
    }
    // The keys reach the sums: the Weyl model's spectrum is another.
    const Result weyl = run_with(base), massive = run_with(cases[0]);
    EXPECT_NE(weyl.testdat, massive.testdat);
    const json m = record()["model"];
    EXPECT_EQ(m["mass"], 0.5);
    EXPECT_EQ(m["tz"], 0.7);
    EXPECT_EQ(m["phase"], "Weyl semimetal");
    ASSERT_EQ(m["nodes"].size(), 4u);
    EXPECT_NEAR(m["nodes"][0]["velocity"][2].get<double>(), 2 * std::sqrt(0.7 * 0.7 - 0.25), 1e-12);

    const Result density = run_with(plus(cases[0], {{"Method", "density"}}));
    ASSERT_EQ(density.status, 0) << density.err;
    const auto d = lines_of(density.testdat), g = lines_of(massive.testdat);
    ASSERT_EQ(d.size(), g.size());
    for (std::size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(d[i].second, g[i].second, 1e-5 * g[i].second);
}

// What the run cannot compute is refused before test.dat is touched, in one
// line naming the keys and the way out.
TEST_F(ModelRun, RefusalsNameTheKeysAndTheRemedy)
{
    const Pairs continuum = {{"emin", "0.5"}, {"emax", "1"},         {"Ne", "2"},
                             {"beta", "20"},  {"mu", "0"},           {"Interaction", "F"},
                             {"Method", "continuum"}, {"mass", "0.5"}, {"Nt", "16"}};
    const struct {
        Pairs kv;
        std::string says;
    } cases[] = {
        {plus(continuum, {{"eta", "0.05"}}),
         "param.dat: keys \"mass\" and \"tz\" have values 0.5 and 1; Method continuum computes only the "
         "Weyl model, mass 0 and tz 1, so far: use Method direct or density for this model\n"},
        {plus(continuum, {{"eta", "0"}}),
         "param.dat: keys \"mass\" and \"tz\" have values 0.5 and 1; Method continuum (and its clean limit "
         "at eta 0) computes only the Weyl model, mass 0 and tz 1, so far: use Method direct or density "
         "for this model, which have no clean limit: give eta > 0\n"},
        {plus(base, {{"tz", "0"}}), "param.dat: key \"tz\" has value 0; at tz 0 the bands do not disperse"},
        {plus(base, {{"mass", "1e9"}}), "param.dat: key \"mass\" has value 1e+09; it must be within +-100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(params(c.kv));
        const Result r = run_with(c.kv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, c.says.size()), c.says);
        EXPECT_FALSE(r.has_testdat);
    }
    // tz 0 is the decoupled layers' in-plane response.
    const Result layers = run_with(plus(base, {{"tz", "0"}, {"Component", "xx"}}));
    EXPECT_EQ(layers.status, 0) << layers.err;
    EXPECT_EQ(record()["model"]["phase"], "nodal lines");
}

// A restart continues a run of the same model (the default written out or
// not) and refuses a changed one, naming the key.
TEST_F(ModelRun, RestartSeesAChangedModel)
{
    ASSERT_EQ(run_with(base).status, 0);
    const Result same = run_with(plus(base, {{"mass", "0"}, {"Restart", "T"}}));
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("Restart: 4 of 4 frequencies kept"), std::string::npos) << same.out;
    const Result changed = run_with(plus(base, {{"mass", "0.5"}, {"Restart", "T"}}));
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.err.find("key mass was \"0\", is now \"0.5\""), std::string::npos) << changed.err;
}

// The grid's threshold on Nk eta grows with the bands' speed along kz: a
// grid enough for tz 1 is warned about at tz 2.
TEST_F(ModelRun, MomentumWarningFollowsTheZHopping)
{
    const Pairs kv = with(with(base, "Nk", "12"), "eta", "1");
    const Result slow = run_with(kv);
    ASSERT_EQ(slow.status, 0);
    EXPECT_EQ(slow.err, "");
    const Result fast = run_with(plus(kv, {{"tz", "2"}}));
    ASSERT_EQ(fast.status, 0);
    EXPECT_NE(fast.err.find("momentum grid Nk = 12 gives Nk * eta = 12 for the broadening eta 1 (the "
                            "bands move at up to 2 |tz| = 4 along kz)"),
              std::string::npos)
        << fast.err;
    EXPECT_NE(fast.err.find("use Nk >= 20"), std::string::npos) << fast.err;
}

}  // namespace
