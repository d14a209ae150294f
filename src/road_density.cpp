/*
 * Replaces repeated sums over the momentum grid by densities in eps that are built once and then
 * reused. check_plan leaves the node plan in plan_, build turns it into rho_, and window_sums and
 * f_sum_right_side read rho_, so planning has to come before building.
 */
#include "road_density.h"

#include <chrono>

#include "road_direct.h"
#include "sum_rule.h"

const RoadKeys DensityRoad::keys = {
    /* method */ "density", /* value */ 1, /* momentum_grid */ true, /* own_key */ "Nd",
    /* adaptive_default */ false, /* clean_limit */ false, /* graded_peaks */ false,
    /* memory */ grid_memory, /* make */ make_road_of<DensityRoad>};

std::string DensityRoad::check_plan(const boost::mpi::communicator& world, const Sigma& self_energy)
{
    // The plan is kept even when an error text comes back with it, so the caller must look at the
    // returned string before it goes on to build.
    const CheckedPlan c = plan_density_run(world, p_, self_energy);
    plan_ = c.plan;
    return c.error;
}

void DensityRoad::build(const boost::mpi::communicator& world, const Sigma&, const d_vector&,
                        RunRecord& record, Progress& progress)
{
    const auto start = std::chrono::steady_clock::now();
    rho_ = build_densities(world, p_.Nk, plan_.Nd,
                           [&](double x) { progress.prepare("building the densities", x); },
                           p_.component(), p_.lattice());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    progress.update(0);
    // The error and the broadening are the plan's predictions, not measured on the finished
    // densities; build_s is this process's own elapsed time.
    record.set("density", {{"nodes", plan_.Nd},
                           {"predicted_error", plan_.predicted_error},
                           {"smallest_broadening", plan_.q_min},
                           {"build_s", took.count()}});
}

WindowSums DensityRoad::window_sums(const boost::mpi::communicator& world, const model& m,
                                    const Sigma& self_energy, const Channels& channels) const
{
    // Before build there is nothing to sum against, and the result is a default-constructed
    // WindowSums.
    if (!rho_) return {};
    return density_window_sums(world, *rho_, m, self_energy, channels);
}

nlohmann::ordered_json DensityRoad::f_sum_right_side(const boost::mpi::communicator&,
                                                     const Sigma& self_energy, const d_vector&,
                                                     Progress& progress) const
{
    // Without densities the rule is still computed, from the momentum grid itself.
    if (!rho_) return grid_f_sum_right_side(p_, self_energy, progress);
    return sum_rule::right_side_record(
        p_, self_energy,
        [&](const sum_rule::BandOccupation& band) {
            const sum_rule::Occupation N = sum_rule::tabulate(
                band, [&](double x) { progress.prepare("the f-sum rule's occupations", x); });
            return sum_rule::RightSide{sum_rule::lattice_right_side(*rho_, N),
                                       "the run's grid, Nk = " + std::to_string(p_.Nk) +
                                           ", on the density road's nodes"};
        });
}
