// The computed quantities by name: the sets of channels a run can ask for,
// the quadratures integrating every channel they are given by sigma's rule
// and steering on sigma alone, and the output and a restart keeping them by
// name. A channel where none is expected is refused, never dropped.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "channels.h"
#include "config.h"
#include "output.h"
#include "quadrature.h"
#include "restart.h"
#include "stop_signal.h"
#include "temp_dir.h"

namespace {

using json = nlohmann::ordered_json;

const boost::mpi::communicator& one_process()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator world;
    return world;
}

const Channels bands = Channels::of_run(true);

TEST(Channels, ABadListIsRefusedNamingWhatIsWrong)
{
    struct Bad {
        std::vector<std::string> names;
        const char* said;
    };
    const Bad bad[] = {
        {{"sigma", "sigma_Intra"}, "sigma_Intra"},  // not a channel
        {{"sigma", "sigma_inter", "sigma_inter"}, "twice"},
        {{"sigma_intra", "sigma"}, "begin with sigma"},  // test.dat's channel leads
        {{}, "begin with sigma"},
    };
    for (const Bad& b : bad) {
        try {
            Channels c(b.names);
            ADD_FAILURE() << "accepted " << c.list();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.said), std::string::npos) << e.what();
        }
    }
    // Asked of a set without it, a channel is an error, not a value.
    EXPECT_THROW(Channels().index(channel::sigma_intra), std::out_of_range);
    EXPECT_THROW(ChannelValues(bands, 4, d_vector(8)), std::invalid_argument);
}

// Each channel a Lorentzian of its own, away from the energies the first
// panels are graded towards, sigma's narrower than the broadening the
// adaptive problems below are told of: its first panels miss it.
struct Peak {
    double at, width, height;
    double operator()(double e) const { return height / (1 + std::pow((e - at) / width, 2)); }
};
const Peak peaks[] = {{0.45, 0.01, 1.0}, {0.37, 0.002, 2.0}, {-0.61, 0.005, 0.5}};
const quadrature::Problem problem{20, 0.2, 0.3, 0.1, 1e-7};

// The window sums of a road giving `channels`, channel c the peak c.
WindowSums fake_sums(const Channels& channels)
{
    return [channels](const d_vector& energies, double, const std::function<void(std::size_t)>& done) {
        ChannelValues v(channels, energies.size());
        for (std::size_t c = 0; c < channels.size(); ++c)
            for (std::size_t i = 0; i < energies.size(); ++i) v.of(c)[i] = peaks[c](energies[i]);
        done(energies.size());
        return v;
    };
}

// sigma alone, T the peak of channel c.
WindowSums sigma_of(std::size_t c)
{
    return [c](const d_vector& energies, double, const std::function<void(std::size_t)>& done) {
        ChannelValues v(Channels(), energies.size());
        for (std::size_t i = 0; i < energies.size(); ++i) v.of(channel::sigma)[i] = peaks[c](energies[i]);
        done(energies.size());
        return v;
    };
}

// The window quadrature gives every channel it is handed, each the bits
// sigma would get were it that channel's T, and sigma's own integral and
// estimate are those of a run without the others.
TEST(ChannelQuadrature, WindowGivesEveryChannelSigmasRule)
{
    const double beta = 20, w = 0.3, cut = 30;
    const int Nw = 401;
    const auto window = [&](const WindowSums& sums) {
        return quadrature::window_integral(one_process(), sums, beta, w, Nw, cut, [](double) {});
    };
    const quadrature::Integral alone = window(sigma_of(0));
    for (const Channels& set : {Channels(), Channels({channel::sigma, channel::sigma_inter}), bands}) {
        SCOPED_TRACE(set.list());
        const quadrature::Integral r = window(fake_sums(set));
        ASSERT_EQ(r.channels.channels(), set);
        EXPECT_EQ(r.sigma, alone.sigma);
        EXPECT_EQ(r.channels[channel::sigma], alone.sigma);
        EXPECT_EQ(r.error, alone.error);
        EXPECT_EQ(r.window.grid, alone.window.grid);
        EXPECT_EQ(r.points, alone.points);
        for (std::size_t c = 1; c < set.size(); ++c) EXPECT_EQ(r.channels.at(c), window(sigma_of(c)).sigma) << set[c];
    }
}

// The adaptive refinement follows sigma alone: the same panels, points and
// estimate with the other channels riding along, however sharp their T;
// each of them integrated by sigma's rule on sigma's panels, so that
// T_intra = T + P and T_inter = T - P add up to twice sigma and differ by
// the integral of P.
TEST(ChannelQuadrature, AdaptiveRefinesOnSigmaAlone)
{
    struct Run {
        quadrature::Integral r;
        int rounds;
    };
    const auto run = [&](const Channels& set) {
        quadrature::Adaptive plan(problem);
        while (!plan.finished()) {
            const d_vector& e = plan.energies();
            ChannelValues v(set, e.size());
            for (std::size_t i = 0; i < e.size(); ++i) {
                const double T = peaks[0](e[i]), P = peaks[1](e[i]);
                v.of(channel::sigma)[i] = T;
                if (set.has(channel::sigma_intra)) v.of(channel::sigma_intra)[i] = T + P;
                if (set.has(channel::sigma_inter)) v.of(channel::sigma_inter)[i] = T - P;
            }
            plan.take(v);
        }
        return Run{plan.result(), plan.rounds()};
    };
    const Run alone = run(Channels());
    ASSERT_GT(alone.rounds, 1);  // refined: the test sees what steers it
    const Run all = run(bands);
    EXPECT_EQ(all.rounds, alone.rounds);
    EXPECT_EQ(all.r.points, alone.r.points);
    EXPECT_EQ(all.r.sigma, alone.r.sigma);
    EXPECT_EQ(all.r.error, alone.r.error);
    EXPECT_EQ(all.r.reached, alone.r.reached);
    EXPECT_EQ(all.r.channels[channel::sigma], alone.r.sigma);
    const double intra = all.r.channels[channel::sigma_intra], inter = all.r.channels[channel::sigma_inter];
    EXPECT_NEAR(intra + inter, 2 * alone.r.sigma, 1e-14 * alone.r.sigma);
    EXPECT_GT(intra - inter, 0.1 * alone.r.sigma);
}

// Values at other energies than asked, or of another set of channels than
// the first round's, are refused, not read in part.
TEST(ChannelQuadrature, ValuesThatDoNotFitTheRoundAreRefused)
{
    quadrature::Adaptive plan(problem);
    const d_vector& e = plan.energies();
    const std::size_t n = e.size();
    EXPECT_THROW(plan.take(ChannelValues(bands, n - 1)), std::invalid_argument);
    ChannelValues v(bands, n);
    for (std::size_t i = 0; i < n; ++i) v.of(channel::sigma)[i] = peaks[0](e[i]);
    plan.take(v);
    ASSERT_FALSE(plan.finished());
    EXPECT_THROW(plan.take(ChannelValues(Channels(), plan.energies().size())), std::invalid_argument);

    const WindowSums short_by_one = [](const d_vector& e, double, const std::function<void(std::size_t)>&) {
        return ChannelValues(Channels(), e.size() - 1);
    };
    EXPECT_THROW(quadrature::window_integral(one_process(), short_by_one, 20, 0.3, 101, 30, [](double) {}),
                 std::invalid_argument);
}

// The output of a run writes each channel under its name: test.dat sigma,
// bands.dat a column per channel, the record's result its key, in the order
// sigma, what its integral took, then the other channels. A result of other
// channels than the run's is refused before anything is written.
class ChannelOutput : public testdir::TempDir {
protected:
    std::string previous;
    void SetUp() override
    {
        TempDir::SetUp();
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previous = here;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(previous.c_str()), 0);
        TempDir::TearDown();
    }
};

TEST_F(ChannelOutput, EachChannelUnderItsName)
{
    one_process();
    for (const bool with_bands : {false, true}) {
        SCOPED_TRACE(with_bands ? "Bands T" : "Bands F");
        const std::string text = "emin 0.5\nemax 1\nNe 2\nbeta 20\nmu 0.2\neta 0.05\nNk 8\nNw 101\n"
                                 "Interaction F\nBands " + std::string(with_bands ? "T" : "F") + "\n";
        std::ofstream("param.dat") << text;
        Parameters p;
        std::istringstream in(text);
        ASSERT_EQ(parse_params(in, p), "");
        StopOnSignal stop;
        {
            RunOutput out(one_process(), p, {0.5, 1.0}, {"direct", 1}, stop);
            ASSERT_EQ(out.error(), "");
            out.begin();
            ASSERT_EQ(out.error(), "");
            ChannelIntegrals wrong(Channels::of_run(!with_bands));
            EXPECT_THROW(out.add(0, 0.5, wrong, 1e-6, 101), std::invalid_argument);
            ChannelIntegrals v(out.channels());
            ASSERT_EQ(v.channels(), Channels::of_run(with_bands));
            v[channel::sigma] = 0.25;
            if (with_bands) {
                v[channel::sigma_intra] = 0.125;
                v[channel::sigma_inter] = 0.0625;
            }
            out.add(0, 0.5, v, 1e-6, 101, accuracy::WindowLoss{1e-7, 2e-7, 3e-7});
            out.finish();
        }
        EXPECT_EQ(testdir::slurp("test.dat"), "0.5    0.25\n");
        const json rec = json::parse(testdir::slurp("test.json"));
        ASSERT_EQ(rec["results"].size(), 1u);
        std::vector<std::string> keys;
        for (const auto& [key, value] : rec["results"][0].items()) keys.push_back(key);
        std::vector<std::string> want = {"w", "sigma", "error_estimate", "energy_points", "window_loss"};
        if (with_bands) {
            want.insert(want.end(), {"sigma_intra", "sigma_inter"});
            EXPECT_EQ(rec["results"][0]["sigma_inter"], 0.0625);
            EXPECT_EQ(testdir::slurp("bands.dat"),
                      "# w    sigma    sigma_intra    sigma_inter\n0.5    0.25    0.125    0.0625\n");
        }
        EXPECT_EQ(keys, want);
        std::filesystem::remove("bands.dat");
    }
}

// A restart keeps results that hold the run's channels and no other.
TEST(KeptChannels, ResultsMustHoldTheRunsChannelsAndNoOther)
{
    const json plain = {{"w", 0.5}, {"sigma", 1.0}};
    const json parts = {{"w", 0.5}, {"sigma", 1.0}, {"sigma_intra", 0.5}, {"sigma_inter", 0.5}};
    const json half = {{"w", 0.5}, {"sigma", 1.0}, {"sigma_intra", 0.5}};
    const json text = {{"w", 0.5}, {"sigma", 1.0}, {"sigma_intra", "0.5"}, {"sigma_inter", 0.5}};
    struct Case {
        json result;
        bool bands;
        const char* said;  // nullptr: kept
    };
    const Case cases[] = {
        {plain, false, nullptr},         {parts, true, nullptr},
        {plain, true, "without \"sigma_intra\""}, {half, true, "without \"sigma_inter\""},
        {text, true, "without \"sigma_intra\""},  {parts, false, "with \"sigma_intra\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.dump() + (c.bands ? " Bands T" : " Bands F"));
        // After a result that fits: every kept result is looked at.
        const json kept = json::array({c.bands ? parts : plain, c.result});
        const std::string why = kept_channels_problem(kept, Channels::of_run(c.bands), "test.json");
        if (!c.said) EXPECT_EQ(why, "");
        else EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
}

}  // namespace
