// End-to-end runs of Quadrature adaptive: the same points and the same
// spectrum on any number of processes, the direct and density roads within
// their own agreement, the tolerance met and recorded, the console lines of
// the window quadrature's form with the interval integrated.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::ordered_json;

// Free, Nk * q = 12: resolved, so no warning of any kind.
std::vector<std::pair<std::string, std::string>> adaptive_run()
{
    return {{"emin", "-0.4"}, {"emax", "1.2"}, {"Ne", "5"},  {"Nk", "12"},
            {"beta", "6"},    {"eta", "1"},    {"mu", "0.3"}, {"Interaction", "F"},
            {"Quadrature", "adaptive"}};
}

TEST_F(Run, AdaptiveSameOnEveryProcessCountAndRoad)
{
    write("param.dat", params(adaptive_run()));
    const Result one = run(1);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");
    const json first = json::parse(read("test.json"));

    // Console: the window quadrature's lines, with the adaptive interval
    // [min(0, -w) - X, max(0, -w) + X], X = ln(1e4 / tol) / beta.
    const double X = std::log(1e10) / 6;
    std::ostringstream want;
    want << "Frequency w=1.2\ncomputation of boundaries\nNew boundaries found. Wmin = " << -1.2 - X
         << ". Wmax = " << X << "\n";
    EXPECT_NE(one.out.find(want.str()), std::string::npos) << one.out;
    std::ostringstream negative;
    negative << "New boundaries found. Wmin = " << -X << ". Wmax = " << 0.4 + X << "\n";
    EXPECT_NE(one.out.find(negative.str()), std::string::npos) << one.out;

    // Every result within its tolerance, with its points.
    ASSERT_EQ(first["results"].size(), 5u);
    for (const json& r : first["results"]) {
        EXPECT_GT(r["energy_points"].get<int>(), 15);
        EXPECT_LE(r["error_estimate"].get<double>(), 1e-6 * r["sigma"].get<double>());
    }

    // The same points and printed spectrum on three processes, and the
    // density road's values within its 1e-10 of the direct sum.
    const Result three = run(3);
    ASSERT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(three.testdat, one.testdat);
    const json again = json::parse(read("test.json"));
    write("param.dat", params(adaptive_run()) + "Method density\n");
    const Result density = run(2);
    ASSERT_EQ(density.status, 0) << density.err;
    EXPECT_EQ(density.err, "");
    const json other = json::parse(read("test.json"));
    for (std::size_t i = 0; i < 5; ++i) {
        const double sigma = first["results"][i]["sigma"].get<double>();
        EXPECT_EQ(again["results"][i]["energy_points"], first["results"][i]["energy_points"]);
        EXPECT_NEAR(again["results"][i]["sigma"].get<double>(), sigma, 1e-13 * sigma);
        EXPECT_NEAR(other["results"][i]["sigma"].get<double>(), sigma, 1e-9 * sigma);
    }
}

// The adaptive value against the window quadrature driven to its own limit
// (cut 10, where the clamp begins, and a fine grid): they differ by the
// weight the clamped window leaves out or clamps, ~exp(-10), and no more.
TEST_F(Run, AdaptiveIsTheLimitOfTheWindowQuadrature)
{
    write("param.dat", params(adaptive_run()) + "tol 1e-9\n");
    const Result adaptive = run(2);
    ASSERT_EQ(adaptive.status, 0) << adaptive.err;
    const json a = json::parse(read("test.json"));
    write("param.dat", params(without(adaptive_run(), "Quadrature")) + "cut 10 Nw 4001\n");
    const Result window = run(2);
    ASSERT_EQ(window.status, 0) << window.err;
    const json b = json::parse(read("test.json"));
    for (std::size_t i = 0; i < 5; ++i) {
        const double x = a["results"][i]["sigma"].get<double>(), y = b["results"][i]["sigma"].get<double>();
        EXPECT_NEAR(y / x, 1, 3e-4) << i;
        EXPECT_EQ(b["results"][i]["energy_points"].get<int>(), 4001);
    }
}

// The window quadrature's estimate bounds its error on both grid roads, on
// a coarse grid (Nk 24 at eta 0.2: a comb of levels) and on energy grids
// that resolve the peaks or not (Nw 16 is 1.5 broadenings a step at w = 4),
// against the adaptive integral of the same lattice sum to 1e-11: never
// negative, at least the error, and where the step resolves the peaks
// within 1000 times the largest error.
TEST_F(Run, WindowEstimateBoundsItsErrorOnTheGridRoads)
{
    const std::vector<std::pair<std::string, std::string>> base = {
        {"emin", "0"}, {"emax", "4"},   {"Ne", "5"},   {"Nk", "24"},         {"beta", "5"},
        {"eta", "0.2"}, {"mu", "0.3"}, {"cut", "10"}, {"Interaction", "F"}};
    for (const char* road : {"direct", "density"}) {
        SCOPED_TRACE(road);
        write("param.dat", params(base) + "Method " + road + "\nQuadrature adaptive\ntol 1e-11\n");
        ASSERT_EQ(run(2).status, 0);
        const json reference = json::parse(read("test.json"))["results"];
        for (const char* Nw : {"16", "64", "400"}) {
            SCOPED_TRACE(std::string("Nw ") + Nw);
            write("param.dat", params(base) + "Method " + road + "\nNw " + Nw + "\n");
            ASSERT_EQ(run(2).status, 0);
            const json results = json::parse(read("test.json"))["results"];
            double largest_estimate = 0, largest_error = 0;
            for (std::size_t i = 0; i < results.size(); ++i) {
                const double estimate = results[i]["error_estimate"].get<double>();
                const double error = std::abs(results[i]["sigma"].get<double>() -
                                              reference[i]["sigma"].get<double>());
                EXPECT_GE(estimate, error) << "frequency " << i;
                largest_estimate = std::max(largest_estimate, estimate);
                largest_error = std::max(largest_error, error);
            }
            if (std::string(Nw) != "16") {
                EXPECT_LE(largest_estimate, 1e3 * largest_error);
            }
        }
    }
}

}  // namespace
