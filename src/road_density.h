// The density road: the densities of the run's Nk^3 grid in eps = |d| on
// nodes planned from the smallest broadening the run meets (density_plan.h),
// built once over every process and summed against at every energy point
// (density.h).
#pragma once

#include <optional>

#include "density.h"
#include "density_plan.h"
#include "road.h"

class DensityRoad : public Road {
public:
    using Road::Road;
    static const RoadKeys keys;
    // The nodes for the run's broadening, within the node's memory; a key
    // Nd that leaves a large assignment error is warned about.
    std::string check_plan(const boost::mpi::communicator& world, const Sigma& self_energy) override;
    // The densities, and the record's "density": the nodes, their predicted
    // error, the broadening they were planned for and the build's time.
    void build(const boost::mpi::communicator& world, const Sigma& self_energy, const d_vector& freqs,
               RunRecord& record, Progress& progress) override;
    WindowSums window_sums(const boost::mpi::communicator& world, const model& m,
                           const Sigma& self_energy, const Channels& channels) const override;
    // Through the f weights of the densities; on the grid's own sum when
    // none were built.
    nlohmann::ordered_json f_sum_right_side(const boost::mpi::communicator& world,
                                            const Sigma& self_energy, const d_vector& freqs,
                                            Progress& progress) const override;

private:
    DensityPlan plan_;
    std::optional<LatticeDensities> rho_;
};
