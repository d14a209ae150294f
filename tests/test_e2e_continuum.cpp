// End-to-end runs of the continuum road: the density road's spectrum where
// its grid has converged, the same bits for any process and thread count,
// the Weyl-node law at small broadening, and the clean limit eta = 0 as the
// limit of the road's own small-eta trend.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <iostream>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class ContinuumRun : public Run {
protected:
    void SetUp() override
    {
        Run::SetUp();
        threads = 2;
    }
    // The unrounded spectrum of the record.
    std::vector<double> sigma()
    {
        std::vector<double> s;
        const json rec = record();
        for (const auto& r : rec["results"]) s.push_back(r["sigma"].get<double>());
        return s;
    }
    json record() { return json::parse(slurp(dir / "test.json")); }
    std::vector<double> run_ok(const Pairs& kv, int np = 1, int threads_each = 2)
    {
        write("param.dat", params(kv));
        const Result r = run(np, threads_each);
        EXPECT_EQ(r.status, 0) << r.err;
        last = r;
        return sigma();
    }
    Result last;
};

// Broad enough that the density road's grid has converged (Nk q >= 25: its
// sum no longer moves with Nk below 1e-7), with w < 0, w = 0 and w > 0, and
// the same window grid on both roads, so that only the momentum sums differ.
TEST_F(ContinuumRun, AgreesWithTheConvergedDensityRoadOnAnyProcessAndThreadCount)
{
    const struct {
        const char* what;
        bool interacting;
        const char* eta;
        const char* Nk;
    } cases[] = {{"free", false, "0.25", "128"}, {"interacting", true, "0.05", "256"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.interacting) write("Region1_SelfEnRA.dat", lorentzian_table());
        const Pairs base = {{"emin", "-0.4"}, {"emax", "1.6"}, {"Ne", "6"},    {"Nw", "241"},
                            {"cut", "10"},    {"beta", "8"},    {"eta", c.eta},  {"mu", "0.25"},
                            {"Interaction", c.interacting ? "T" : "F"}};
        Pairs density = base, continuum = base;
        density.insert(density.end(), {{"Nk", c.Nk}, {"Method", "density"}});
        // Half the default mesh, within 1e-5 here, builds eight times faster.
        continuum.insert(continuum.end(),
                         {{"Method", "continuum"}, {"Quadrature", "window"}, {"Nt", "384"}});
        const std::vector<double> grid = run_ok(density);
        const Result grid_run = last;
        const std::vector<double> limit = run_ok(continuum);
        EXPECT_EQ(last.out, grid_run.out);  // the same console lines
        // The same warnings (here the window's at w = 0), up to their figures.
        EXPECT_EQ(text_lines(last.err).size(), text_lines(grid_run.err).size()) << last.err;
        ASSERT_EQ(limit.size(), grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i)
            EXPECT_NEAR(limit[i], grid[i], 2e-5 * std::abs(grid[i])) << "frequency " << i;
        for (const auto& [np, t] : std::vector<std::pair<int, int>>{{1, 1}, {3, 1}, {4, 3}})
            EXPECT_EQ(run_ok(continuum, np, t), limit) << np << " processes of " << t << " threads";
    }
}

// Across |d| = 2 (w = 4 at mu = 0), where the lines ky = pi, kz = 0 give
// sigma_xx's densities their logarithms and sigma_zz's an (eps - 2)
// ln|eps - 2|: at eta = 0.05 the density road's grid has converged (Nk 256
// and 384 agree to 1e-7) and the two roads agree within the mesh's own
// error (the densities without their logarithms were 2e-4 to 5e-4 off).
TEST_F(ContinuumRun, AgreesWithTheConvergedDensityRoadAcrossTheLinesOfSaddles)
{
    for (const char* component : {"xx", "zz"}) {
        SCOPED_TRACE(component);
        const Pairs base = {{"emin", "3.96"},    {"emax", "4.04"},       {"Ne", "5"},    {"beta", "20"},
                            {"eta", "0.05"},     {"mu", "0"},            {"Interaction", "F"},
                            {"Quadrature", "adaptive"}, {"tol", "1e-8"}, {"Component", component}};
        Pairs density = base, continuum = base;
        density.insert(density.end(), {{"Nk", "256"}, {"Method", "density"}});
        continuum.insert(continuum.end(), {{"Nt", "384"}, {"Method", "continuum"}});
        const std::vector<double> grid = run_ok(density), limit = run_ok(continuum);
        ASSERT_EQ(limit.size(), grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i)
            EXPECT_NEAR(limit[i], grid[i], 4e-5 * std::abs(grid[i])) << "frequency " << i;
    }
}

// The error estimate bounds the error of sigma on coarse meshes, where the
// densities' part dominates (Nt 16 puts sigma 14 % off at w = 3..8), on both
// quadratures and components, against the density road converged (Nk q =
// 25); the record gives its parts, and the end-of-run warning names the mesh.
TEST_F(ContinuumRun, ErrorEstimateBoundsTheMeshError)
{
    for (const char* component : {"zz", "xx"}) {
        const Pairs base = {{"emin", "2.5"}, {"emax", "8"}, {"Ne", "6"},  {"beta", "8"},
                            {"eta", "0.2"},  {"mu", "0.3"}, {"Interaction", "F"},
                            {"Component", component}, {"Quadrature", "adaptive"}, {"tol", "1e-8"}};
        Pairs density = base;
        density.insert(density.end(), {{"Nk", "128"}, {"Method", "density"}});
        const std::vector<double> reference = run_ok(density);
        for (const char* Nt : {"16", "48"})
            for (const char* quadrature : {"adaptive", "window"}) {
                SCOPED_TRACE(std::string(component) + " Nt " + Nt + " " + quadrature);
                Pairs continuum = base;
                continuum.insert(continuum.end(),
                                 {{"Method", "continuum"}, {"Nt", Nt}, {"Quadrature", quadrature}, {"Nw", "801"}});
                const std::vector<double> s = run_ok(continuum);
                const json results = record()["results"];
                ASSERT_EQ(s.size(), reference.size());
                // Not far above the error either, over the spectrum: at one
                // frequency the error may cross zero.
                double largest_estimate = 0, largest_error = 0;
                for (std::size_t i = 0; i < s.size(); ++i) {
                    const json& r = results[i];
                    const double estimate = r["error_estimate"], error = std::abs(s[i] - reference[i]);
                    const double densities = r["error_parts"]["densities"];
                    const double energy = r["error_parts"]["energy_integral"];
                    largest_estimate = std::max(largest_estimate, estimate);
                    largest_error = std::max(largest_error, error);
                    EXPECT_GE(estimate, error) << "frequency " << i;
                    EXPECT_GE(densities, 0);
                    EXPECT_GE(energy, 0);
                    EXPECT_NEAR(energy + densities, estimate, 1e-14 * estimate);
                }
                EXPECT_LE(largest_estimate, 100 * largest_error);
                EXPECT_NE(last.err.find("the continuum densities on the mesh Nt = " + std::string(Nt)),
                          std::string::npos)
                    << last.err;
            }
    }
}

// The key/value pairs of a shipped example's param.dat.
Pairs example(const std::string& name)
{
    std::istringstream in(slurp(fs::path(OPTCOND_EXAMPLES) / name / "param.dat"));
    Pairs kv;
    for (std::string key, value; in >> key >> value;) kv.emplace_back(key, value);
    return kv;
}

// At mu = 0 and T -> 0 the Weyl nodes give sigma = w/(12 pi) + 2 eta/(9 pi^2)
// to first order in eta (the excess is exact for the cones); the lattice
// adds its own w^3 part, which the clean limit eta = 0 holds, so the
// difference of the two runs is the eta term alone. The two runs are the
// shipped Weyl-node examples, the clean one the broadened one at eta 0 (the
// broadened one on the road's default energy integral, which needs no keys).
TEST_F(ContinuumRun, WeylNodesGiveTheBroadeningTermOfTheConesAtSmallEta)
{
    const Pairs broadened = example("weyl");
    const Pairs clean = example("weyl-clean");
    ASSERT_EQ(clean, with(broadened, "eta", "0"));
    const std::vector<double> s = run_ok(broadened);
    EXPECT_EQ(last.err, "");
    const std::vector<double> s0 = run_ok(clean);
    EXPECT_EQ(last.err, "");
    ASSERT_EQ(s.size(), 15u);
    ASSERT_EQ(s0.size(), 15u);
    double eta = 0, beta = 0;
    for (const auto& [key, value] : broadened) {
        if (key == "eta") eta = std::stod(value);
        if (key == "beta") beta = std::stod(value);
    }
    const double excess = 2 * eta / (9 * M_PI * M_PI);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double w = 0.02 + 0.02 * static_cast<double>(i);
        EXPECT_NEAR(s0[i] / (w / (12 * M_PI)), 1.0, 0.1 * w * w) << "w = " << w;  // lattice part
        EXPECT_NEAR((s[i] - s0[i]) / excess, 1.0, 0.03) << "w = " << w;
    }
    // The Drude weight at mu = 0: (pi T)^2/3 of the cones' Sommerfeld
    // integral, pi / (9 beta^2).
    EXPECT_NEAR(record()["continuum"]["drude_weight"].get<double>() / (M_PI / (9 * beta * beta)), 1.0,
                1e-6);
}

// The eps-integral's error (the record's eps_integral_relative_error, some
// 1e-10 of T) rides on every energy point, so a tol below it cannot be met
// however fine the energy integral: the warning names that part as the
// cause, and only the interacting run's warning speaks of its table.
TEST_F(ContinuumRun, ToleranceBelowTheEpsIntegralErrorNamesIt)
{
    const struct {
        const char* what;
        Pairs kv;
        std::string tol;
    } cases[] = {
        {"free", with(example("weyl"), "Ne", "3"), "1e-10"},
        {"interacting",
         {{"emin", "0.5"}, {"emax", "1"}, {"Ne", "2"}, {"beta", "20"}, {"eta", "0.05"},
          {"mu", "0.25"}, {"Interaction", "T"}, {"Method", "continuum"}, {"Nt", "128"}},
         "1e-11"},
    };
    write("Region1_SelfEnRA.dat", lorentzian_table());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pairs kv = c.kv;
        kv.emplace_back("tol", c.tol);
        run_ok(kv);
        const double eps = record()["continuum"]["eps_integral_relative_error"].get<double>();
        const std::string& tol = c.tol;
        ASSERT_GT(eps, std::stod(tol));
        std::string warning;
        for (const std::string& line : text_lines(last.err))
            if (line.find("adaptive energy integral") != std::string::npos) warning = line;
        EXPECT_NE(warning.find("met its tolerance tol = " + tol + ", but with the continuum road's "
                               "eps-integral error"),
                  std::string::npos)
            << last.err;
        const bool interacting = std::string(c.what) == "interacting";
        EXPECT_EQ(warning.find("the self-energy table's step is not the cause") != std::string::npos,
                  interacting)
            << warning;
        if (!interacting) {
            EXPECT_EQ(warning.find("table"), std::string::npos) << warning;
        }
    }
}

// The clean limit is where the road's small-eta spectrum goes: sigma(eta)
// - sigma_0 is linear in eta, so 2 sigma(eta) - sigma(2 eta) is sigma_0 up to
// O(eta^2) (measured: a quarter as far off at half the eta); at w = 0 the Drude peak, a Lorentzian of half-width 2 eta and
// weight D, gives 2 pi eta sigma(0) -> D.
TEST_F(ContinuumRun, CleanLimitIsTheSmallBroadeningLimitOfTheRoad)
{
    // The same mesh for all three runs: the limit, not the mesh, is tested.
    const Pairs base = {{"emin", "0"},   {"emax", "1.6"}, {"Ne", "5"},
                        {"beta", "40"},  {"mu", "0.3"},   {"Interaction", "F"},
                        {"Method", "continuum"}, {"Nt", "384"}};
    auto at_eta = [&](const char* eta) {
        Pairs kv = base;
        kv.insert(kv.end(), {{"eta", eta}, {"Quadrature", "window"}, {"Nw", "8001"}, {"cut", "10"}});
        return run_ok(kv);
    };
    const std::vector<double> s1 = at_eta("0.001"), s2 = at_eta("0.002");
    Pairs kv = base;
    kv.emplace_back("eta", "0");
    const std::vector<double> s0 = run_ok(kv);
    const double D = record()["continuum"]["drude_weight"].get<double>();
    ASSERT_EQ(s0.size(), 5u);
    EXPECT_EQ(s0[0], 0.0);  // the regular part at w = 0
    for (std::size_t i = 1; i < s0.size(); ++i)
        EXPECT_NEAR(2 * s1[i] - s2[i], s0[i], 3e-3 * s0[i]) << "w = " << 0.4 * i;
    const double d1 = 2 * M_PI * 0.001 * s1[0], d2 = 2 * M_PI * 0.002 * s2[0];
    EXPECT_NEAR(2 * d1 - d2, D, 1e-2 * D);
}

// Below some broadening the doubles cannot place the road's peaks: there it
// ended with a trace that was not finite after test.dat had been cut (eta
// 1e-100), or gave sigma(0.5) = 0.00148 for 0.004977 with an error stated as
// 8.4e-5 (eta 1e-20). Such a run is refused before test.dat is touched, and
// the floor it states is still the road's small-eta limit: sigma(w) within
// its estimated error of the clean limit (their O(eta) difference is ~1e-11
// there), 2 pi eta sigma(0) of the Drude weight, every frequency within tol.
TEST_F(ContinuumRun, SmallestAcceptedBroadeningStillGivesTheCleanLimit)
{
    const Pairs base = {{"emin", "0"},  {"emax", "1"},        {"Ne", "3"},
                        {"beta", "10"}, {"mu", "0.3"},        {"Interaction", "F"},
                        {"Method", "continuum"}, {"Nt", "64"}};
    write("test.dat", "earlier\n");
    write("param.dat", params(base) + "eta 1e-100\n");
    const Result refused = run(1);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.testdat, "earlier\n");
    EXPECT_NE(refused.err.find("or eta 0 for the clean limit"), std::string::npos) << refused.err;
    const std::string use = "use eta >= ";
    const auto at = refused.err.find(use);
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string floor = refused.err.substr(at + use.size(), refused.err.find(',', at) - at - use.size());
    const double q = std::stod(floor);

    Pairs clean = base;
    clean.emplace_back("eta", "0");
    const std::vector<double> s0 = run_ok(clean);
    const double D = record()["continuum"]["drude_weight"].get<double>();
    Pairs narrowest = base;
    narrowest.emplace_back("eta", floor);
    const std::vector<double> s = run_ok(narrowest);
    EXPECT_EQ(last.err.find("above its tolerance"), std::string::npos) << last.err;
    const json results = record()["results"];
    ASSERT_EQ(s.size(), 3u);
    ASSERT_EQ(s0.size(), 3u);
    const double est0 = results[0]["error_estimate"].get<double>();
    EXPECT_NEAR(2 * M_PI * q * s[0], D, 2 * M_PI * q * est0 + 1e-6 * D);
    for (std::size_t i = 1; i < 3; ++i)
        EXPECT_NEAR(s[i], s0[i], results[i]["error_estimate"].get<double>()) << "w = " << 0.5 * i;
}

// The densities kept between runs: a run that reads them writes the cold
// build's bits (test.dat, the console, the record's results), on one process
// and on three, and the record says which it was; Cache F builds and leaves
// the file alone. A free run and an interacting one, both components.
class CachedRun : public ContinuumRun {
protected:
    // The run in `where` with the density cache at `cache`.
    Result run_at(const fs::path& where, int np, const std::string& cache)
    {
        std::string cmd = command(where, np, 1, "");
        const std::string unset = "OPTCOND_CACHE= ";
        cmd.replace(cmd.find(unset), unset.size(), "OPTCOND_CACHE='" + cache + "' ");
        return run_shell(cmd, where, where / "test.dat");
    }
    json record_at(const fs::path& where) { return json::parse(slurp(where / "test.json")); }
    static std::string how(const json& rec) { return rec["continuum"]["densities_cache"].value("densities", ""); }
    static Pairs input(const char* component, bool interacting)
    {
        Pairs kv = {{"emin", "0.5"}, {"emax", "4.5"}, {"Ne", "3"},          {"beta", "20"},
                    {"eta", "0.05"}, {"mu", "0.3"},   {"Method", "continuum"}, {"Nt", "32"},
                    {"Component", component}, {"Interaction", interacting ? "T" : "F"}};
        return kv;
    }
};

TEST_F(CachedRun, ReadDensitiesGiveTheColdBuildsBits)
{
    const std::string table = [] {
        std::ostringstream t;
        for (int i = 0; i <= 2000; ++i) t << -10 + 0.01 * i << " 0.01 -0.02\n";
        return t.str();
    }();
    for (const auto& [component, interacting] : {std::pair{"zz", false}, std::pair{"xx", true}}) {
        SCOPED_TRACE(std::string(component) + (interacting ? " interacting" : " free"));
        const std::string cache = (dir / (std::string("cache-") + component)).string();
        // (processes, Cache, how the densities come): the console is compared
        // with the first run of the same process count, the rest with the first.
        const struct {
            int np;
            const char* flag;
            const char* how;
        } steps[] = {{1, "T", "built"}, {1, "T", "read"}, {1, "F", "built"}, {3, "F", "built"}, {3, "T", "read"}};
        std::string cold_dat;
        json cold_results;
        std::map<int, std::string> console;
        int k = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(std::to_string(step.np) + " processes, Cache " + step.flag);
            const fs::path d = dir / (std::string(component) + std::to_string(k++));
            fs::create_directories(d);
            Pairs kv = input(component, interacting);
            kv.push_back({"Cache", step.flag});
            std::ofstream(d / "param.dat") << params(kv);
            std::ofstream(d / "Region1_SelfEnRA.dat") << table;
            const Result r = run_at(d, step.np, cache);
            ASSERT_EQ(r.status, 0) << r.err;
            const json rec = record_at(d);
            const json& c = rec["continuum"]["densities_cache"];
            EXPECT_EQ(how(rec), step.how) << c.dump();
            if (k == 1) {
                EXPECT_EQ(c["written"], true) << c.dump();
            }
            if (std::string(step.flag) == "F") {
                EXPECT_EQ(c["cache"], "off: key Cache F");
            }
            if (cold_dat.empty()) {
                cold_dat = r.testdat;
                cold_results = rec["results"];
            }
            EXPECT_EQ(r.testdat, cold_dat);
            EXPECT_EQ(rec["results"], cold_results);
            // The processes' lines come in any order through mpirun: as a sorted set.
            std::vector<std::string> lines;
            std::istringstream in(r.out);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            std::sort(lines.begin(), lines.end());
            std::string sorted;
            for (const std::string& line : lines) sorted += line + "\n";
            if (!console.count(step.np)) console[step.np] = sorted;
            EXPECT_EQ(sorted, console[step.np]);
        }
    }
}

// Two runs at once into an empty cache: both build, both write, neither
// reads the other's half-written file; a third reads the one left.
TEST_F(CachedRun, TwoRunsAtOnceLeaveOneWholeFile)
{
    const std::string cache = (dir / "shared").string();
    std::vector<fs::path> runs;
    std::string both;
    for (const char* name : {"first", "second", "third"}) {
        runs.push_back(dir / name);
        fs::create_directories(runs.back());
        std::ofstream(runs.back() / "param.dat") << params(input("zz", false));
    }
    for (int k = 0; k < 2; ++k) {
        std::string cmd = command(runs[k], 1, 1, "");
        const std::string unset = "OPTCOND_CACHE= ";
        cmd.replace(cmd.find(unset), unset.size(), "OPTCOND_CACHE='" + cache + "' ");
        both += (k ? " & " : "") + std::string("( ") + cmd + " )";
    }
    ASSERT_EQ(std::system((both + " & wait").c_str()), 0);
    for (int k = 0; k < 2; ++k) {
        const json rec = record_at(runs[k]);
        EXPECT_EQ(rec["status"], "finished");
        EXPECT_NE(how(rec), "");
    }
    EXPECT_EQ(slurp(runs[0] / "test.dat"), slurp(runs[1] / "test.dat"));
    const Result third = run_at(runs[2], 1, cache);
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(how(record_at(runs[2])), "read") << record_at(runs[2])["continuum"].dump();
    EXPECT_EQ(third.testdat, slurp(runs[0] / "test.dat"));
    int files = 0;
    for (const auto& f : fs::directory_iterator(cache)) files += f.path().extension() == ".bin";
    EXPECT_EQ(files, 1);
}

// Where nothing can be written (a read-only file system when one can be
// mounted, which root cannot write through; always a path through a
// regular file) the run computes from its own build and says why the
// densities were not kept.
TEST_F(CachedRun, AnUnwritableCacheLeavesTheRunItsBuild)
{
    std::ofstream(dir / "param.dat") << params(input("zz", false));
    ASSERT_EQ(run_at(dir, 1, (dir / "plain").string()).status, 0);  // "plain" made, the cold bits
    const std::string cold = slurp(dir / "test.dat");
    std::vector<std::pair<std::string, std::string>> places;
    std::ofstream(dir / "file") << "a regular file";
    places.push_back({"a path through a regular file", (dir / "file" / "cache").string()});
    const fs::path ro = dir / "ro";
    fs::create_directories(ro);
    const bool mounted = std::system(("mount -t tmpfs none '" + ro.string() + "' 2> /dev/null").c_str()) == 0 &&
                         std::system(("mount -o remount,ro '" + ro.string() + "' 2> /dev/null").c_str()) == 0;
    if (mounted) places.push_back({"a read-only file system", (ro / "cache").string()});
    for (const auto& [what, where] : places) {
        SCOPED_TRACE(what);
        const Result r = run_at(dir, 1, where);
        EXPECT_EQ(r.status, 0) << r.err;
        const json c = record_at(dir)["continuum"]["densities_cache"];
        EXPECT_EQ(c["densities"], "built");
        EXPECT_EQ(c["written"], false) << c.dump();
        EXPECT_NE(c.value("write_failed", "").find("cannot create"), std::string::npos) << c.dump();
        EXPECT_EQ(r.testdat, cold);
    }
    if (mounted) std::system(("umount -l '" + ro.string() + "'").c_str());
    if (!mounted) std::cerr << "no read-only file system could be mounted: tested through a regular file only\n";
}

}  // namespace
