#include <gtest/gtest.h>

#include <string>

#include "inputs.h"

namespace {

const Parameters base{0, 1, 3, 7, 7, 0.1, 0, true, 0.1, 2};

TEST(InputsHash, EveryParameterCounts)
{
    const std::uint64_t h = inputs::parameters_hash(base);
    EXPECT_EQ(inputs::parameters_hash(base), h);
    // Each entry must give its field a value other than the one in base; a field without an entry
    // here is not covered.
    void (*const changes[])(Parameters&) = {
        [](Parameters& p) { p.emin = 1e-300; }, [](Parameters& p) { p.emax = 1.0000000001; },
        [](Parameters& p) { p.Ne = 4; },        [](Parameters& p) { p.Nw = 9; },
        [](Parameters& p) { p.Nk = 8; },        [](Parameters& p) { p.eta = 0.1000001; },
        [](Parameters& p) { p.q = 1; },         [](Parameters& p) { p.Interaction = false; },
        [](Parameters& p) { p.mu = -0.1; },     [](Parameters& p) { p.beta = 2.5; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // A fresh copy, so that changes do not add up and hide a field that is ignored.
        Parameters p = base;
        changes[i](p);
        EXPECT_NE(inputs::parameters_hash(p), h) << "change " << i;
    }
}

TEST(InputsHash, TableBitForBit)
{
    const d_vector w = {-1, 0, 1};
    const cd_vector s = {{0, -0.1}, {0.2, -0.1}, {0, -0.1}};
    const std::uint64_t h = inputs::table_hash(w, s);
    EXPECT_EQ(inputs::table_hash(w, s), h);
    // The next double after 1: a hash of rounded or printed values would miss it.
    EXPECT_NE(inputs::table_hash({-1, 0, 1.0000000000000002}, s), h);
    EXPECT_NE(inputs::table_hash(w, {{0, -0.1}, {0.2, -0.1}, {0, -0.1000000001}}), h);
    EXPECT_NE(inputs::table_hash({-1, 0}, {{0, -0.1}, {0.2, -0.1}}), h);
}

Sigma table_of(const d_vector& w, const cd_vector& s)
{
    Sigma t;
    t.mod_values(w, s);
    return t;
}

// A direct run with the window quadrature, beta = 2, cut 5.5, Nw = 7.
Parameters window_run(double eta)
{
    Parameters p{};
    p.eta = eta;
    p.beta = 2;
    p.cut = 5.5;
    p.Nw = 7;
    p.Quadrature = "window";
    return p;
}

// At frequencies 0 and 1 the run looks Sigma up on [-3.75, 2.82143].
TEST(TotalBroadening, PositiveAtEveryVisitedEnergy)
{
    const d_vector freqs = {0, 1};
    const d_vector w = {-5, 0, 5};
    // A causal self-energy supplies the whole width: eta = 0 is fine.
    EXPECT_EQ(inputs::check_total_broadening(table_of(w, {{0, -0.05}, {0, -0.2}, {0, -0.05}}),
                                             window_run(0), freqs),
              "");
    // Im Sigma > 0 but below eta.
    EXPECT_EQ(inputs::check_total_broadening(table_of(w, {{0, 0.05}, {0, 0.05}, {0, 0.05}}),
                                             window_run(0.1), freqs),
              "");
    // Sigma = 0 with eta = 0: singular resolvents.
    EXPECT_EQ(inputs::check_total_broadening(table_of(w, {{0, 0}, {0, 0}, {0, 0}}), window_run(0), freqs),
              "Region1_SelfEnRA.dat: at the energy -2.75 (frequency w = 0) the total broadening "
              "eta - Im Sigma is 0 (eta = 0, Im Sigma = 0); it must be positive at every energy "
              "the run visits (a causal self-energy has Im Sigma <= 0)");
}

// Im Sigma rises above eta only between 2 and 3: only w = 1 visits energies
// there (e + w up to 2.82), so the first bad lookup is at w = 1.
TEST(TotalBroadening, NamesTheFirstEnergyWhereItFails)
{
    const Sigma t = table_of({-5, 2, 3, 5}, {{0, -0.01}, {0, -0.01}, {0, 0.99}, {0, -0.01}});
    EXPECT_EQ(inputs::check_total_broadening(t, window_run(0.1), {0}), "");
    const std::string msg = inputs::check_total_broadening(t, window_run(0.1), {0, 1});
    EXPECT_EQ(msg.substr(0, msg.find(';')),
              "Region1_SelfEnRA.dat: at the energy 2.82143 (frequency w = 1) the total "
              "broadening eta - Im Sigma is -0.711429 (eta = 0.1, Im Sigma = 0.811429)");
}

}  // namespace
