#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "config.h"
#include "progress.h"
#include "record.h"
#include "road.h"
#include "road_density.h"
#include "road_direct.h"
#include "warnings.h"

namespace {

const boost::mpi::communicator& one_process()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator world;
    return world;
}

// The record a parameter file gives, its parse required to succeed.
Parameters parameters(const std::string& text)
{
    std::istringstream in(text);
    Parameters p;
    EXPECT_EQ(parse_params(in, p), "") << text;
    return p;
}

const std::string free_run = "emin 0.1 emax 1 Ne 2 beta 20 eta 0.05 mu 0.3 Interaction F ";

// Every road the factory makes is the one its description names, and acts
// as the description says: the key checks and the run trust the description
// (a road with a grid described as having none would run on an unchecked
// Nk), the run the road.
TEST(Roads, EachDescriptionMakesTheRoadItDescribes)
{
    std::set<double> values;
    for (const RoadKeys* r : road_list()) {
        SCOPED_TRACE(r->method);
        EXPECT_EQ(road_keys(r->method), r);
        EXPECT_TRUE(values.insert(r->value).second) << "Method values must tell the roads apart";
        if (*r->own_key) {
            EXPECT_NE(key_reference().find(std::string("  ") + r->own_key + " "), std::string::npos);
        }
        EXPECT_NE(road_names().find(r->method), std::string::npos);

        const Parameters p = parameters(free_run + "Nw 11 Nk 8 Method " + r->method);
        const std::unique_ptr<Road> road = make_road(p);
        EXPECT_EQ(road->momentum_grid().has_value(), r->momentum_grid);
        if (r->momentum_grid) {
            EXPECT_EQ(*road->momentum_grid(), 8);
        }
        EXPECT_TRUE(road->has_energy_integral());
        EXPECT_EQ(p.adaptive(), r->adaptive_default);

        // Free at eta 0: the clean limit where the road has one, else refused.
        std::istringstream in(free_run + "Nw 11 Nk 8 Method " + r->method);
        Parameters clean;
        ASSERT_EQ(parse_params(in, clean), "");
        clean.eta = 0;
        EXPECT_EQ(check_params(clean).empty(), r->clean_limit) << check_params(clean);
        EXPECT_EQ(clean.clean_limit(), r->clean_limit);
        if (r->clean_limit) {
            EXPECT_FALSE(make_road(clean)->has_energy_integral());
        }
    }
    EXPECT_EQ(road_keys("Direct"), nullptr);
    EXPECT_EQ(road_keys(""), nullptr);
}

// What a file must give and what it gives in vain follow each road's
// description: Nk only where there is a grid, a road's own key unused on
// every other road.
TEST(Roads, DescriptionsDecideTheNeededAndUnusedKeys)
{
    set_warning_rank(0);
    for (const RoadKeys* r : road_list()) {
        SCOPED_TRACE(r->method);
        std::istringstream in(free_run + "Nw 11 Method " + r->method);
        Parameters p;
        const std::string missing = parse_params(in, p);
        EXPECT_EQ(missing.find("missing key(s): Nk") != std::string::npos, r->momentum_grid) << missing;
        for (const RoadKeys* other : road_list()) {
            if (!*other->own_key) continue;
            const Parameters q = parameters(free_run + "Nw 11 Nk 8 Method " + r->method + " " +
                                            other->own_key + " 8");
            testing::internal::CaptureStderr();
            EXPECT_EQ(check_params(q), "");
            testing::internal::GetCapturedStderr();
            // A text is recorded once a process: any run of the binary may
            // have said it first.
            const std::string key = std::string("key \"") + other->own_key + "\" is not used";
            const std::string road = std::string("this run is Method ") + r->method;
            bool unused = false;
            for (const std::string& w : warnings_given())
                unused = unused || (w.find(key) != std::string::npos &&
                                    w.compare(w.size() - std::min(w.size(), road.size()), road.size(), road) == 0);
            EXPECT_EQ(unused, other != r) << other->own_key;
        }
    }
}

// The density road's f-sum rule through its nodes is the grid's own sum to
// the assignment error, and before a build it is the grid's sum itself: two
// routes to the same average over the run's grid.
TEST(Roads, DensityRightSideIsTheGridsThroughItsNodes)
{
    const Parameters p = parameters(free_run + "Nw 11 Nk 16 eta 0.25 Method density");
    const boost::mpi::communicator& world = one_process();
    Progress progress(1, false);
    const nlohmann::ordered_json grid = DirectRoad(p).f_sum_right_side(world, Sigma(), {}, progress);

    DensityRoad road(p);
    ASSERT_EQ(road.check_plan(world, Sigma()), "");
    EXPECT_EQ(road.f_sum_right_side(world, Sigma(), {}, progress), grid);
    RunRecord record("unused.json", false);
    road.build(world, Sigma(), {0.1, 1}, record, progress);
    const nlohmann::ordered_json nodes = road.f_sum_right_side(world, Sigma(), {}, progress);
    const double want = grid["right_side"].get<double>();
    EXPECT_NEAR(nodes["right_side"].get<double>(), want, 1e-8 * std::abs(want));
    EXPECT_EQ(nodes["right_side_of"], grid["right_side_of"].get<std::string>() + ", on the density road's nodes");
    // The road's own section of the record.
    EXPECT_EQ(record.data()["density"]["nodes"].get<long>(), nodes_for_broadening(0.25));
    EXPECT_TRUE(static_cast<bool>(road.window_sums(world, {20, 0.3, 0.25, false}, Sigma(), Channels())));
}

// The continuum road's clean limit is its own value of sigma(w), with no
// energy integral; a broadening far below w gives the same spectrum through
// the quadrature, its estimate carrying the road's eps-integral error.
TEST(Roads, CleanLimitIsTheNarrowBroadeningsLimit)
{
    const std::string run = "emin 1 emax 1 Ne 1 beta 20 mu 0.3 Interaction F Method continuum Nt 16 Bands T ";
    const boost::mpi::communicator& world = one_process();
    Progress progress(1, false);
    RunRecord record("unused.json", false);
    struct Result {
        quadrature::Integral r;
        double extra;
    };
    auto sigma = [&](const Parameters& p) {
        const std::unique_ptr<Road> road = make_road(p);
        road->build(world, Sigma(), {1.0}, record, progress);
        const model m{p.beta, p.mu, p.eta, false};
        const Channels channels = Channels::of_run(p.Bands);
        const WindowSums sums = road->window_sums(world, m, Sigma(), channels);
        testing::internal::CaptureStdout();
        const quadrature::Integral r =
            frequency_integral(world, *road, sums, p, Sigma(), m, 1.0, channels, [](double) {});
        testing::internal::GetCapturedStdout();
        return Result{r, road->extra_relative_error()};
    };
    testing::internal::CaptureStderr();
    const Result clean = sigma(parameters(run + "eta 0"));
    const Result narrow = sigma(parameters(run + "eta 1e-3"));
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(clean.r.points, 0u);
    EXPECT_TRUE(std::isnan(clean.r.error));
    EXPECT_EQ(clean.r.channels[channel::sigma_intra], 0.0);  // the intraband part is D delta(w)
    EXPECT_EQ(clean.r.channels[channel::sigma_inter], clean.r.sigma);
    EXPECT_EQ(clean.r.channels[channel::sigma], clean.r.sigma);
    ASSERT_GT(clean.r.sigma, 0);

    EXPECT_GT(narrow.r.points, 0u);
    EXPECT_GT(narrow.extra, 0);
    EXPECT_GE(narrow.r.error, narrow.extra * std::abs(narrow.r.sigma));
    EXPECT_NEAR(narrow.r.sigma, clean.r.sigma, 1e-3 * clean.r.sigma);  // 1.6e-4 apart
    EXPECT_NEAR(narrow.r.channels[channel::sigma_inter], clean.r.channels[channel::sigma_inter],
                1e-3 * clean.r.sigma);
}

}  // namespace
