// End to end: Scan T, the spectra of scan.dat's points on one road, against
// the same points run alone, on 1 and 3 processes; bad scans refused before
// anything is touched.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class Scan : public Run {
protected:
    json record() { return json::parse(slurp(dir / "test.json")); }

    // sigma of every frequency of the single run of `kv` in a directory of
    // its own, with `table` as its self-energy table when given.
    std::vector<double> alone(const Pairs& kv, const std::string& name, const std::string& table = "")
    {
        const fs::path where = dir / name;
        fs::create_directory(where);
        std::ofstream(where / "param.dat") << params(kv);
        if (!table.empty()) fs::copy_file(dir / table, where / "Region1_SelfEnRA.dat");
        const Result r = run_shell(command(where, 1, threads, ""), where, where / "test.dat");
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<double> sigma;
        const json rec = json::parse(slurp(where / "test.json"));
        for (const json& x : rec["results"])
            sigma.push_back(x["sigma"].get<double>());
        return sigma;
    }

    // The scan in the test's directory on np processes: every point's sigma
    // by point, after the checks of its files' forms.
    std::vector<std::vector<double>> scanned(int np, std::size_t points, int Ne)
    {
        const Result r = run(np);
        EXPECT_EQ(r.status, 0) << r.err;
        const json rec = record();
        EXPECT_EQ(rec["points"].size(), points);
        EXPECT_TRUE(rec["results"].empty());
        const std::vector<std::string> spectra = text_lines(slurp(dir / "spectra.dat"));
        EXPECT_EQ(spectra.size(), 3 + points * Ne);
        EXPECT_EQ(lines_of(r.testdat).size(), points * Ne);
        std::vector<std::vector<double>> sigma;
        std::size_t line = 3;
        for (const json& x : rec["points"]) {
            sigma.emplace_back();
            EXPECT_EQ(x["results"].size(), static_cast<std::size_t>(Ne));
            for (const json& y : x["results"]) {
                sigma.back().push_back(y["sigma"].get<double>());
                // spectra.dat's sigma reads back as the record's.
                std::istringstream cols(spectra.at(line++));
                std::string c;
                std::vector<std::string> all;
                while (cols >> c) all.push_back(c);
                EXPECT_EQ(std::stod(all.back()), sigma.back().back()) << spectra[line - 1];
            }
        }
        return sigma;
    }
};

void expect_close(const std::vector<double>& a, const std::vector<double>& b, double rel,
                  const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NE(a[i], 0.0) << what;
        EXPECT_LE(std::abs(a[i] - b[i]), rel * std::abs(b[i])) << what << " frequency " << i;
    }
}

// Each point of a scan is the same point run alone: on the continuum road
// its densities do not depend on the point; on the density road the nodes
// are planned for the smallest broadening of the scan, and a point run alone
// with that Nd gives the same numbers. One and three processes agree.
TEST_F(Scan, EveryPointEqualsItsSingleRun)
{
    struct Case {
        const char* name;
        Pairs kv;
        const char* scan;
        std::vector<Pairs> points;
    };
    const Pairs continuum = {{"emin", "0.1"}, {"emax", "0.6"}, {"Ne", "2"}, {"beta", "20"},
                             {"eta", "0.05"}, {"mu", "0"}, {"Interaction", "F"},
                             {"Method", "continuum"}, {"Nt", "16"}, {"tol", "1e-8"}};
    const Pairs density = {{"emin", "0"}, {"emax", "0.5"}, {"Ne", "2"}, {"Nw", "35"}, {"Nk", "6"},
                           {"beta", "1"}, {"eta", "0.5"}, {"mu", "0"}, {"Interaction", "F"},
                           {"cut", "9"}, {"Method", "density"}};
    const Case cases[] = {
        {"continuum", continuum, "mu beta eta\n0 20 0.05\n0.3 50 0.02\n-0.2 10 0.1\n",
         {with(continuum, "mu", "0"), with(with(with(continuum, "mu", "0.3"), "beta", "50"), "eta", "0.02"),
          with(with(with(continuum, "mu", "-0.2"), "beta", "10"), "eta", "0.1")}},
        {"density", density, "eta beta\n0.5 1\n0.2 2\n",
         {density, with(with(density, "eta", "0.2"), "beta", "2")}},
    };
    for (const Case& c : cases) {
        write("param.dat", params(c.kv) + "Scan T\n");
        write("scan.dat", c.scan);
        const auto one = scanned(1, c.points.size(), 2);
        const auto three = scanned(3, c.points.size(), 2);
        Pairs plan;
        if (std::string(c.name) == "density") {
            const json rec = record();
            EXPECT_EQ(rec["density"]["smallest_broadening"].get<double>(), 0.2);
            EXPECT_EQ(rec["scan"]["planned_for_point"], 2);
            plan = {{"Nd", std::to_string(rec["density"]["nodes"].get<long>())}};
        }
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            Pairs kv = c.points[i];
            kv.insert(kv.end(), plan.begin(), plan.end());
            const std::string what = std::string(c.name) + " point " + std::to_string(i + 1);
            const std::vector<double> single = alone(kv, std::string(c.name) + std::to_string(i));
            expect_close(one.at(i), single, 1e-12, what);
            expect_close(three.at(i), one.at(i), 1e-12, what + " on 3 processes");
        }
    }
}

// A scan at fixed filling: every point's mu solved on the road's levels,
// the same bits on 1 and 3 processes, half filling at mu 0, each point its
// single run with the key filling (whose record holds the same mu), and
// spectra.dat and the record naming the filling. Then what cannot be
// solved is refused before anything is touched.
TEST_F(Scan, FixedFillingSolvesMuAtEveryPoint)
{
    const Pairs free = {{"emin", "0.1"}, {"emax", "0.6"}, {"Ne", "2"}, {"beta", "20"}, {"eta", "0.05"},
                        {"filling", "0.01"}, {"Interaction", "F"}, {"Method", "continuum"},
                        {"Nt", "16"}, {"tol", "1e-8"}};
    const Pairs grid = {{"emin", "0"}, {"emax", "0.5"}, {"Ne", "2"}, {"Nw", "35"}, {"Nk", "6"},
                        {"beta", "1"}, {"eta", "0.5"}, {"filling", "0.2"}, {"Interaction", "F"},
                        {"cut", "9"}, {"Method", "direct"}};
    const struct {
        Pairs kv;
        const char* scan;
        std::vector<Pairs> points;
    } cases[] = {
        {free, "filling beta\n0.01 10\n0 100\n-0.02 1000\n",
         {with(with(free, "beta", "10"), "filling", "0.01"), with(with(free, "beta", "100"), "filling", "0"),
          with(with(free, "beta", "1000"), "filling", "-0.02")}},
        // param.dat's filling at every point of an eta scan.
        {grid, "eta\n0.5\n0.3\n", {grid, with(grid, "eta", "0.3")}},
    };
    for (const auto& c : cases) {
        write("param.dat", params(c.kv) + "Scan T\n");
        write("scan.dat", c.scan);
        const auto one = scanned(1, c.points.size(), 2);
        const json rec = record();
        const auto three = scanned(3, c.points.size(), 2);
        const json three_rec = record();
        const std::vector<std::string> spectra = text_lines(slurp(dir / "spectra.dat"));
        EXPECT_NE(spectra.at(2).find("eta    filling    w"), std::string::npos) << spectra.at(2);
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            const std::string what = std::string(c.scan) + " point " + std::to_string(i + 1);
            const json& x = rec["points"][i];
            EXPECT_EQ(three_rec["points"][i]["mu"], x["mu"]) << what << " on 3 processes";
            const std::vector<double> single = alone(c.points[i], "alone" + std::to_string(i));
            const json single_rec = json::parse(slurp(dir / ("alone" + std::to_string(i)) / "test.json"));
            // The scan's levels resolve its narrowest occupation, the single
            // run's its own: the same mu to the solver's 1e-13.
            EXPECT_NEAR(single_rec["filling"]["mu"].get<double>(), x["mu"].get<double>(),
                        1e-12 * std::max(1.0, std::abs(x["mu"].get<double>())))
                << what;
            EXPECT_EQ(single_rec["filling"]["filling"], x["filling"]) << what;
            EXPECT_LE(std::abs(single_rec["filling"]["reached"].get<double>() - x["filling"].get<double>()), 1e-10);
            expect_close(one.at(i), single, 1e-12, what);
            expect_close(three.at(i), one.at(i), 1e-12, what + " on 3 processes");
        }
    }
    EXPECT_EQ(record()["points"].size(), 2u);
    // With a particle-hole symmetric table per point (the bands inside it at
    // every mu the solver tries): half filling at mu 0, and each point its
    // single run.
    std::ostringstream wide;
    wide.precision(17);
    for (int k = 0; k <= 1200; ++k) {
        const double x = -12 + 0.02 * k;
        wide << x << " " << 0.05 * x / (x * x + 0.25) << " " << -0.01 - 0.025 / (x * x + 0.25) << "\n";
    }
    write("wide.dat", wide.str());
    Pairs dressed = with(with(interacting_run("0.05"), "Nk", "6"), "beta", "10");
    dressed[7] = {"filling", "0"};
    write("param.dat", params(dressed) + "Scan T\n");
    write("scan.dat", "table filling\nwide.dat 0\nwide.dat 0.1\n");
    const auto tabled = scanned(2, 2, 3);
    EXPECT_NEAR(record()["points"][0]["mu"].get<double>(), 0.0, 1e-10);
    const double mu = record()["points"][1]["mu"].get<double>();
    EXPECT_GT(mu, 0.3);
    const std::vector<double> single = alone(with(dressed, "filling", "0.1"), "dressed", "wide.dat");
    EXPECT_NEAR(json::parse(slurp(dir / "dressed" / "test.json"))["filling"]["mu"].get<double>(), mu, 1e-12);
    expect_close(tabled.at(1), single, 1e-12, "the table's point at filling 0.1");
    // Half filling of the free bands is mu 0 at every temperature.
    write("param.dat", params(free) + "Scan T\n");
    write("scan.dat", "filling beta\n0.01 10\n0 100\n-0.02 1000\n");
    ASSERT_EQ(run(1).status, 0);
    EXPECT_EQ(record()["points"][1]["mu"].get<double>(), 0.0);
    EXPECT_GT(record()["points"][0]["mu"].get<double>(), 0.5);

    const struct {
        std::string param;
        const char* scan;
        const char* needle;
    } bad[] = {
        {params(free) + "Scan T\n", "filling\n0.5\n1\n", "scan.dat: point 2 (line 3): filling 1 is out of reach"},
        {params(free) + "Scan T\n", "mu filling\n0 0\n", "columns \"mu\" and \"filling\" are both named"},
        {params(free) + "mu 0\n", nullptr, "keys \"mu\" and \"filling\" are both given"},
        {params(with(free, "filling", "1.5")), nullptr, "key \"filling\" has value 1.5; it must lie strictly between -1 and 1"},
        // The bands fit in wide.dat only for |mu| <= 6.
        {params(dressed) + "Scan T\n", "table filling\nwide.dat 0\nwide.dat 0.999\n",
         "scan.dat: point 2 (line 3): filling 0.999 is not reached by any mu from -6 to 6"},
        {params(dressed) + "Scan T\n", "table filling\nwide.dat 0\nRegion1_SelfEnRA.dat 0\n",
         "scan.dat: point 2 (line 3): table \"Region1_SelfEnRA.dat\": the self-energy table covers [-5, 5], "
         "too little for the bands"},
    };
    write("Region1_SelfEnRA.dat", lorentzian_table());
    for (const auto& c : bad) {
        fs::remove(dir / "scan.dat");
        if (c.scan) write("scan.dat", c.scan);
        write("param.dat", c.param);
        write("test.dat", "earlier\n");
        fs::remove(dir / "test.json");
        fs::remove(dir / "spectra.dat");
        const Result r = run(0);
        EXPECT_EQ(r.status, 1) << c.needle << r.err;
        EXPECT_EQ(occurrences(r.err, c.needle), 1u) << c.needle << "\n" << r.err;
        EXPECT_EQ(r.testdat, "earlier\n") << c.needle;
        EXPECT_FALSE(fs::exists(dir / "spectra.dat")) << c.needle;
        EXPECT_FALSE(fs::exists(dir / "test.json")) << c.needle;
    }
}

// A table per point: each point is its single run with that table.
TEST_F(Scan, SelfEnergyTablesPerPoint)
{
    const Pairs kv = interacting_run("0.01");
    std::string second = lorentzian_table();
    // The second table: a larger constant rate.
    std::ostringstream t;
    t.precision(17);
    std::istringstream in(lorentzian_table());
    for (double x, re, im; in >> x >> re >> im;) t << x << " " << re << " " << 2 * im - 0.05 << "\n";
    fs::create_directory(dir / "tables");
    write("tables/a.dat", lorentzian_table());
    write("tables/b.dat", t.str());
    write("param.dat", params(kv) + "Scan T\n");
    write("scan.dat", "table beta\ntables/a.dat 2\ntables/b.dat 2\ntables/b.dat 3\n");
    const auto scan = scanned(2, 3, 3);
    const json rec = record();
    EXPECT_NE(rec["points"][1]["table"]["path"].get<std::string>().find("tables/b.dat"), std::string::npos);
    expect_close(scan.at(0), alone(kv, "a", "tables/a.dat"), 1e-12, "table a");
    expect_close(scan.at(1), alone(kv, "b", "tables/b.dat"), 1e-12, "table b");
    expect_close(scan.at(2), alone(with(kv, "beta", "3"), "b3", "tables/b.dat"), 1e-12, "table b at beta 3");
    EXPECT_NE(scan.at(0), scan.at(1));
}

// A scan stopped after K lines (its files as a stop leaves them: test.dat's
// first K lines, the record's finished points and the lines of the point it
// was on) goes on where it stopped and ends with the bytes of a scan never
// stopped; a scan.dat changed since is refused.
TEST_F(Scan, RestartGoesOnAtThePointAndFrequencyWhereItStopped)
{
    const Pairs at_mu = {{"emin", "0.1"}, {"emax", "0.5"}, {"Ne", "3"}, {"beta", "20"}, {"eta", "0.05"},
                         {"mu", "0"}, {"Interaction", "F"}, {"Method", "continuum"}, {"Nt", "16"},
                         {"Bands", "T"}};
    Pairs at_filling = at_mu;
    at_filling[5] = {"filling", "0.01"};
    // At fixed mu, and at fixed filling (mu solved anew, to the same bits).
    const std::pair<Pairs, const char*> scans[] = {{at_mu, "mu beta\n0 20\n0.2 50\n-0.1 10\n"},
                                                   {at_filling, "filling beta\n0 20\n0.01 50\n-0.005 10\n"}};
    for (const auto& [kv, scan] : scans) {
        write("param.dat", params(kv) + "Scan T\n");
        write("scan.dat", scan);
        ASSERT_EQ(run(1).status, 0);
        const std::string testdat = slurp(dir / "test.dat"), spectra = slurp(dir / "spectra.dat"),
                          bands = slurp(dir / "bands.dat");
        const json full = record();
        json lines = json::array();
        for (const json& point : full["points"])
            for (const json& r : point["results"]) lines.push_back(r);
        ASSERT_EQ(lines.size(), 9u);
        const std::vector<std::string> dat = text_lines(testdat);
        for (const int K : {3, 4, 8}) {
            const std::string what = std::string(scan) + ": stopped after " + std::to_string(K) + " lines";
            std::string kept_dat;
            for (int i = 0; i < K; ++i) kept_dat += dat[i] + "\n";
            write("test.dat", kept_dat);
            json stopped = full;
            stopped["status"] = "stopped: SIGTERM";
            stopped["points"] = json::array();
            stopped["results"] = json::array();
            for (int i = 0; i < K / 3; ++i) stopped["points"].push_back(full["points"][i]);
            for (int i = K / 3 * 3; i < K; ++i) stopped["results"].push_back(lines[i]);
            write("test.json", stopped.dump(1));
            write("spectra.dat", "cut short\n");
            write("param.dat", params(kv) + "Scan T\nRestart T\n");
            const Result r = run(K == 4 ? 3 : 1);
            ASSERT_EQ(r.status, 0) << what << r.err;
            EXPECT_NE(r.out.find("Restart: " + std::to_string(K) + " of 9 frequencies kept"), std::string::npos) << what;
            EXPECT_EQ(occurrences(r.out, "Frequency w="), static_cast<std::size_t>(9 - K) * (K == 4 ? 3 : 1)) << what;
            EXPECT_EQ(r.testdat, testdat) << what;
            EXPECT_EQ(slurp(dir / "spectra.dat"), spectra) << what;
            EXPECT_EQ(slurp(dir / "bands.dat"), bands) << what;
            const json now = record();
            ASSERT_EQ(now["points"].size(), 3u) << what;
            EXPECT_TRUE(now["results"].empty()) << what;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(now["points"][i]["mu"], full["points"][i]["mu"]) << what;
                for (int f = 0; f < 3; ++f)
                    EXPECT_EQ(now["points"][i]["results"][f]["sigma"], full["points"][i]["results"][f]["sigma"]) << what;
            }
        }
        if (kv != at_mu) continue;
        write("param.dat", params(at_mu) + "Scan T\nRestart T\n");
        write("scan.dat", "mu beta\n0 20\n0.2 50\n-0.1 20\n");
        write("test.dat", dat[0] + "\n");
        const Result r = run(0);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("scan.dat or a table of its points has changed since"), std::string::npos) << r.err;
        EXPECT_EQ(r.testdat, dat[0] + "\n");
    }
}

// A bad scan is said, naming the point, and touches no output of an
// earlier run.
TEST_F(Scan, BadScansAreRefusedBeforeAnythingIsTouched)
{
    const Pairs kv = interacting_run("0.01");
    write("Region1_SelfEnRA.dat", lorentzian_table());
    // Covers [-1, 1]: not the energies of beta 0.5's windows.
    std::string narrow;
    for (int k = 0; k <= 20; ++k) narrow += std::to_string(-1 + 0.1 * k) + " 0 -0.1\n";
    write("narrow.dat", narrow);
    const struct {
        const char* scan;  // nullptr: no scan.dat
        const char* extra;
        const char* needle;
    } cases[] = {
        {nullptr, "", "scan.dat: cannot be read: No such file or directory"},
        {"", "", "scan.dat: holds no header line and no point"},
        {"mu beta\n0 1\n0.1\n", "", "scan.dat: point 2 (line 3): 1 value for the 2 columns"},
        {"mu\nzero\n", "", "scan.dat: point 1 (line 2): column \"mu\" has value \"zero\", which is not a number"},
        {"beta\n2\n0\n", "", "scan.dat: point 2 (line 3): column \"beta\" has value 0"},
        {"table\nRegion1_SelfEnRA.dat\nmissing.dat\n", "", "scan.dat: point 2 (line 3): missing.dat: cannot open"},
        {"table beta\nRegion1_SelfEnRA.dat 2\nnarrow.dat 0.5\n", "",
         "scan.dat: point 2 (line 3): table \"narrow.dat\": "},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "scan.dat");
        if (c.scan) write("scan.dat", c.scan);
        write("param.dat", params(kv) + "Scan T\n" + c.extra);
        write("test.dat", "earlier\n");
        const Result r = run(0);
        const std::string what = c.scan ? c.scan : "(none)";
        EXPECT_EQ(r.status, 1) << what << r.err;
        EXPECT_EQ(occurrences(r.err, c.needle), 1u) << what << "\n" << r.err;
        EXPECT_EQ(r.testdat, "earlier\n") << what;
        EXPECT_FALSE(fs::exists(dir / "spectra.dat")) << what;
        EXPECT_FALSE(fs::exists(dir / "test.json")) << what;
    }
}

}  // namespace
