/*
 * Sums over the momentum grid itself at each evaluation, with no densities prepared beforehand.
 * The constructor makes the grid coordinates K_, and window_sums hands them on with the run's
 * model and self-energy. The memory estimate and the f-sum rule are free functions because the
 * density road uses them too.
 */
#include "road_direct.h"

#include "constants.h"
#include "memory.h"
#include "sum_rule.h"
#include "tools.h"

const RoadKeys DirectRoad::keys = {
    /* method */ "direct", /* value */ 0, /* momentum_grid */ true, /* own_key */ "",
    /* adaptive_default */ false, /* clean_limit */ false, /* graded_peaks */ false,
    /* memory */ grid_memory, /* make */ make_road_of<DirectRoad>};

RoadKeys::Memory grid_memory(const Parameters& p)
{
    return {"Nk", std::to_string(p.Nk), memory::closed_form_bytes(p.Nk, p.component())};
}

// K_ takes its length from p.Nk, and window_sums passes it beside p_.Nk: the two must stay equal.
DirectRoad::DirectRoad(const Parameters& p) : Road(p), K_(linspace(0, optcond::two_pi, p.Nk, false)) {}

WindowSums DirectRoad::window_sums(const boost::mpi::communicator& world, const model& m,
                                   const Sigma& self_energy, const Channels& channels) const
{
    return direct_window_sums(world, m, K_, p_.Nk, self_energy, p_.component(), channels);
}

nlohmann::ordered_json DirectRoad::f_sum_right_side(const boost::mpi::communicator&,
                                                    const Sigma& self_energy, const d_vector&,
                                                    Progress& progress) const
{
    return grid_f_sum_right_side(p_, self_energy, progress);
}

nlohmann::ordered_json grid_f_sum_right_side(const Parameters& p, const Sigma& self_energy,
                                             Progress& progress)
{
    return sum_rule::right_side_record(
        p, self_energy,
        [&](const sum_rule::BandOccupation& band) {
            // The occupations are tabulated first, since the grid average below takes the table N
            // and not the band function; each of the two steps reports its progress under its own
            // label.
            const sum_rule::Occupation N = sum_rule::tabulate(
                band, [&](double x) { progress.prepare("the f-sum rule's occupations", x); });
            const double value = sum_rule::grid_right_side(p.component(), p.Nk, N, [&](double x) {
                progress.prepare("the f-sum rule's grid average", x);
            }, p.lattice());
            return sum_rule::RightSide{value, "the run's grid, Nk = " + std::to_string(p.Nk)};
        });
}
