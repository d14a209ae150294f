// End-to-end runs with Transport T: the dc kinetic coefficients against
// second routes (sigma(0) of the same run, the Mott formula by finite
// differences in mu, the Wiedemann-Franz limit, the particle-hole symmetry
// of the free bands), the physical units by hand, transport.dat through a
// restart and a failed start, and the errors of the new keys.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "record_run.h"
#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr double pi = 3.141592653589793;

Pairs plus(Pairs kv, const Pairs& more)
{
    kv.insert(kv.end(), more.begin(), more.end());
    return kv;
}

// The infinite lattice on a coarse mesh: smooth in mu and e (its error
// above |d| = 1.8 does not reach the thermal window at mu = 0.2) and cheap.
Pairs metal(const std::string& mu, const std::string& beta = "100")
{
    return {{"emin", "0"},  {"emax", "0"}, {"Ne", "1"},          {"beta", beta},
            {"eta", "0.1"}, {"mu", mu},    {"Interaction", "F"}, {"Method", "continuum"},
            {"Nt", "32"},   {"Transport", "T"}};
}

class TransportRun : public RecordRun {
};

// On every road: L_0 is sigma(0) of the same run to the tolerance, test.dat
// is what the run without Transport T writes, three processes give the same
// table, and the table's header names its columns with their units.
TEST_F(TransportRun, DcConductivityIsSigmaAtZeroOnEveryRoad)
{
    const Pairs grid = {{"Nk", "12"}, {"Quadrature", "adaptive"}};
    const std::vector<std::pair<std::string, Pairs>> roads = {
        {"direct", grid}, {"density", grid}, {"continuum", {{"Nt", "32"}}}};
    for (const auto& [method, keys] : roads) {
        SCOPED_TRACE(method);
        Pairs kv = plus({{"emin", "0"}, {"emax", "0.4"}, {"Ne", "3"}, {"beta", "20"}, {"eta", "0.2"},
                         {"mu", "0.3"}, {"Interaction", "F"}, {"Method", method}},
                        keys);
        write("param.dat", params(kv));
        const Result plain = run(1, 1);
        ASSERT_EQ(plain.status, 0) << plain.err;
        const json rec = run_ok(plus(kv, {{"Transport", "T"}}));
        EXPECT_EQ(read("test.dat"), plain.testdat);
        const json& t = rec["transport"];
        const double sigma0 = rec["results"][0]["sigma"];
        EXPECT_NEAR(t["L0"].get<double>(), sigma0, 1e-5 * sigma0);
        EXPECT_EQ(t["sigma_dc"], t["L0"]);
        // L_0's error: the integral's, within the tolerance, and the road's
        // own part as sigma(0)'s holds it (the continuum road's densities,
        // at Nt 32 most of the error, through a rule on other panels).
        const json& r0 = rec["results"][0];
        const double densities = r0.contains("error_parts") ? r0["error_parts"]["densities"].get<double>() : 0;
        EXPECT_LT(t["L0_error"].get<double>(), 1e-5 * sigma0 + 2 * densities);
        EXPECT_GE(t["L0_error"].get<double>(), 0.5 * densities);
        EXPECT_GT(t["L0_error"].get<double>(), 0);
        // The same quantity by two integrals: no further apart than their
        // two errors.
        EXPECT_LE(std::abs(t["L0"].get<double>() - sigma0),
                  t["L0_error"].get<double>() + r0["error_estimate"].get<double>());
        EXPECT_TRUE(t["reached_tolerance"].get<bool>());
        const std::vector<std::string> lines = text_lines(read("transport.dat"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0],
                  "# beta  mu  L0[e^2/(hbar a)]  L1[e^2/(hbar a) E]  L2[e^2/(hbar a) E^2]"
                  "  sigma_dc[e^2/(hbar a)]  seebeck[k_B/e]  lorenz_ratio[(k_B/e)^2]"
                  "  thermal_conductivity[k_B E/(hbar a)]  seebeck[uV/K]");
        std::istringstream row(lines[1]);
        std::vector<double> cols;
        for (double x; row >> x;) cols.push_back(x);
        ASSERT_EQ(cols.size(), 10u);
        EXPECT_EQ(cols[0], 20);
        EXPECT_NEAR(cols[2], t["L0"].get<double>(), 1e-11 * cols[2]);
        EXPECT_NEAR(cols[6], t["seebeck"].get<double>(), 1e-11 * std::abs(cols[6]));
        const std::string table = read("transport.dat");
        run_ok(plus(kv, {{"Transport", "T"}}), 3);
        EXPECT_EQ(read("transport.dat"), table);
    }
}

// Low temperature in a metal: the Seebeck coefficient by the Mott formula,
// S = -(pi^2/3) (1/beta) d ln sigma_dc / d mu, from two runs at mu -+ h, and
// the Lorenz ratio at pi^2/3. T = 0.01 is a tenth of eta: the Sommerfeld
// expansion's next terms are some (T/eta)^2 = 1 % of the leading ones.
TEST_F(TransportRun, MottFormulaAndWiedemannFranzAtLowTemperature)
{
    const double h = 0.005, beta = 100;
    const json mid = run_ok(metal("0.2"))["transport"];
    const double below = run_ok(metal("0.195"))["transport"]["sigma_dc"];
    const double above = run_ok(metal("0.205"))["transport"]["sigma_dc"];
    const double mott = -(pi * pi / 3) / beta * (std::log(above) - std::log(below)) / (2 * h);
    const double S = mid["seebeck"];
    EXPECT_LT(S, 0) << "mu in the upper band";
    EXPECT_NEAR(S, mott, 0.01 * std::abs(mott));
    EXPECT_NEAR(mid["lorenz_ratio"].get<double>(), pi * pi / 3, 0.01 * pi * pi / 3);
    // The kinetic coefficients' own relations.
    const double L0 = mid["L0"], L1 = mid["L1"], L2 = mid["L2"];
    EXPECT_NEAR(S, -beta * L1 / L0, 1e-14);
    EXPECT_NEAR(mid["thermal_conductivity"].get<double>(), beta * (L2 - L1 * L1 / L0), 1e-15);
    // Far from degenerate (T = 1 above a band edge at 0): the ratio is no
    // longer pi^2/3, which the check above would not see if it were fixed.
    const double hot = run_ok(metal("0.2", "1"))["transport"]["lorenz_ratio"];
    EXPECT_GT(std::abs(hot - pi * pi / 3), 0.1);
}

// The free bands are symmetric about e = 0 for the mass and tz of the
// model: S vanishes at mu = 0 and is odd in mu, L_0 and the Lorenz ratio
// even, to the energy integral's estimates.
TEST_F(TransportRun, SeebeckIsOddInMu)
{
    const json zero = run_ok(metal("0", "20"))["transport"];
    EXPECT_LE(std::abs(zero["seebeck"].get<double>()), zero["seebeck_error"].get<double>());
    const json plus_mu = run_ok(metal("0.3", "20"))["transport"];
    const json minus_mu = run_ok(metal("-0.3", "20"))["transport"];
    const double s = plus_mu["seebeck"];
    EXPECT_LT(s, 0);
    EXPECT_NEAR(minus_mu["seebeck"].get<double>(), -s,
                plus_mu["seebeck_error"].get<double>() + minus_mu["seebeck_error"].get<double>());
    EXPECT_NEAR(minus_mu["L0"].get<double>(), plus_mu["L0"].get<double>(),
                plus_mu["L0_error"].get<double>() + minus_mu["L0_error"].get<double>());
    EXPECT_NEAR(minus_mu["lorenz_ratio"].get<double>(), plus_mu["lorenz_ratio"].get<double>(),
                plus_mu["lorenz_ratio_error"].get<double>() + minus_mu["lorenz_ratio_error"].get<double>());
}

// The units by hand, a = 3 Angstrom, E = 0.5 eV, spin 2:
//   sigma[S/cm] = sigma x 2.434135e-4 S / 3e-8 cm x 2
//   T[K]        = 0.5 eV / (k_B beta) = 0.5 / (8.617333262e-5 x 40)
//   kappa       = kappa x k_B E / (hbar a) x 2, k_B E/(hbar a) = 34.9596 W/(m K)
//   S[uV/K]     = S x 86.17333262
// and the Wiedemann-Franz relation between them, kappa = Lorenz (k_B/e)^2 sigma T,
// to the 7 digits of e^2/hbar.
TEST_F(TransportRun, PhysicalUnitsByHand)
{
    const json t = run_ok(plus(metal("0.2", "40"), {{"lattice_constant", "3"},
                                                    {"energy_unit", "0.5"},
                                                    {"spin_factor", "2"}}))["transport"];
    const json& u = t["physical"];
    const double sigma = t["sigma_dc"], kappa = t["thermal_conductivity"], S = t["seebeck"];
    EXPECT_NEAR(u["sigma_dc_S_per_cm"].get<double>(), sigma * 2.434135e-4 / 3e-8 * 2, 1e-12 * sigma * 1.6e4);
    const double kelvin = 0.5 / (8.617333262e-5 * 40);
    EXPECT_NEAR(u["temperature_K"].get<double>(), kelvin, 1e-12 * kelvin);
    const double unit = 1.380649e-23 * 0.5 * 1.602176634e-19 / (1.054571817e-34 * 3e-10);
    EXPECT_NEAR(unit, 34.95958, 1e-5);
    EXPECT_NEAR(u["thermal_conductivity_W_per_m_K"].get<double>(), kappa * unit * 2, 1e-12 * kappa * 70);
    EXPECT_NEAR(u["seebeck_uV_per_K"].get<double>(), S * 86.17333262, 1e-12 * std::abs(S) * 86.2);
    const double L = t["lorenz_ratio"];
    const double sigma_SI = u["sigma_dc_S_per_cm"].get<double>() * 100;
    EXPECT_NEAR(u["thermal_conductivity_W_per_m_K"].get<double>(),
                L * 8.617333262e-5 * 8.617333262e-5 * sigma_SI * kelvin,
                1e-6 * u["thermal_conductivity_W_per_m_K"].get<double>());
    const std::vector<std::string> lines = text_lines(read("transport.dat"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("  T[K]  sigma_dc[S/cm]  thermal_conductivity[W/(m K)]"), std::string::npos);
}

// A restart that keeps every line computes the coefficients again into the
// same table; a start that fails leaves the earlier table as it was.
TEST_F(TransportRun, TableSurvivesRestartAndFailedStart)
{
    const Pairs kv = plus(metal("0.2", "20"), {{"emax", "0.2"}, {"Ne", "2"}});
    run_ok(kv);
    const std::string table = read("transport.dat");
    const json again = run_ok(plus(kv, {{"Restart", "T"}}));
    EXPECT_EQ(read("transport.dat"), table);
    EXPECT_TRUE(again.contains("transport"));
    run_failing(plus(kv, {{"lattice_constant", "-3"}}));
    EXPECT_EQ(read("transport.dat"), table);
}

// A scan with Transport T: every point's transport in its record entry, the
// same numbers as the point's single run (1e-12) on 1 and 3 processes, at a
// given mu and at a given filling; transport.dat a line per point, which a
// restart that keeps every line writes again with the same bytes.
TEST_F(TransportRun, EveryScanPointHoldsItsTransport)
{
    const Pairs kv = plus(metal("0.2", "20"), {{"emax", "0.2"}, {"Ne", "2"}});
    const Pairs at_filling = {{"emin", "0"}, {"emax", "0.2"}, {"Ne", "2"}, {"beta", "20"}, {"eta", "0.1"},
                              {"filling", "0.01"}, {"Interaction", "F"}, {"Method", "continuum"},
                              {"Nt", "32"}, {"Transport", "T"}};
    write("scan.dat", "mu beta\n0.2 20\n-0.3 40\n");
    std::vector<json> single;
    for (const Pairs& point : {kv, with(with(kv, "mu", "-0.3"), "beta", "40"), at_filling})
        single.push_back(run_ok(point)["transport"]);
    const char* names[] = {"L0", "L1", "L2", "seebeck", "lorenz_ratio", "thermal_conductivity"};
    std::vector<std::string> tables[2];  // at mu, at filling; by process count
    for (const int np : {1, 3}) {
        for (const bool filling : {false, true}) {
            if (filling) write("scan.dat", "beta\n20\n");
            const json rec = run_ok(plus(filling ? at_filling : kv, {{"Scan", "T"}}), np);
            EXPECT_FALSE(rec.contains("transport"));
            ASSERT_EQ(rec["points"].size(), filling ? 1u : 2u);
            for (std::size_t i = 0; i < rec["points"].size(); ++i) {
                const json& t = rec["points"][i]["transport"];
                const json& alone = single[filling ? 2 : i];
                EXPECT_EQ(t["mu"], alone["mu"]) << i;
                for (const char* n : names)
                    EXPECT_NEAR(t[n].get<double>(), alone[n].get<double>(), 1e-12 * std::abs(alone[n].get<double>()))
                        << n << " point " << i + 1 << " on " << np;
            }
            const std::vector<std::string> lines = text_lines(read("transport.dat"));
            ASSERT_EQ(lines.size(), rec["points"].size() + 1);
            EXPECT_EQ(lines[0].rfind("# point  beta  mu  L0[e^2/(hbar a)]", 0), 0u) << lines[0];
            EXPECT_EQ(lines.back().rfind(std::to_string(rec["points"].size()) + "  ", 0), 0u) << lines.back();
            tables[filling].push_back(read("transport.dat"));
            if (filling) write("scan.dat", "mu beta\n0.2 20\n-0.3 40\n");
        }
    }
    for (const auto& t : tables) EXPECT_EQ(t[0], t[1]) << "1 and 3 processes";
    ASSERT_EQ(run_ok(plus(kv, {{"Scan", "T"}}))["points"].size(), 2u);
    const std::string whole = read("transport.dat"), dat = read("test.dat");
    run_ok(plus(kv, {{"Scan", "T"}, {"Restart", "T"}}));
    EXPECT_EQ(read("transport.dat"), whole);
    EXPECT_EQ(read("test.dat"), dat);
}

// The keys' errors: each said, naming the key, before anything is written.
TEST_F(TransportRun, UnusableKeysAreRefused)
{
    struct Case {
        Pairs kv;
        std::string said;
    };
    const std::vector<Case> cases = {
        {with(metal("0.2"), "eta", "0"), "Transport T needs eta > 0"},
        {plus(metal("0.2"), {{"lattice_constant", "0"}}), "key \"lattice_constant\" has value 0"},
        {plus(metal("0.2"), {{"energy_unit", "inf"}}), "key \"energy_unit\" has value inf"},
        {plus(metal("0.2"), {{"spin_factor", "-2"}}), "key \"spin_factor\" has value -2"},
        {with(metal("0.2"), "Transport", "yes"), "key \"Transport\" has value"},
    };
    for (const Case& c : cases) {
        const Result r = run_failing(c.kv);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "transport.dat"));
    }
    // Without Transport T the units keys do nothing, and the run says so.
    write("param.dat", params(plus(without(metal("0.2"), "Transport"), {{"energy_unit", "1"}})));
    const Result r = run(1, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("key \"energy_unit\" is not used without Transport T"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "transport.dat"));
}

// Interacting: the self-energy's broadening, L_0 against sigma(0) again.
TEST_F(TransportRun, InteractingRun)
{
    write("Region1_SelfEnRA.dat", lorentzian_table());
    const json rec = run_ok(plus(with(with(interacting_run("0.05"), "Nk", "8"), "beta", "10"),
                                 {{"Quadrature", "adaptive"}, {"Transport", "T"}}));
    const double sigma0 = rec["results"][0]["sigma"];
    EXPECT_NEAR(rec["transport"]["L0"].get<double>(), sigma0, 1e-5 * sigma0);
    EXPECT_TRUE(std::isfinite(rec["transport"]["lorenz_ratio"].get<double>()));
}

}  // namespace
