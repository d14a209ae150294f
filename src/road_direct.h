// The direct road: the closed-form momentum sum over the run's periodic
// Nk^3 grid at every energy point (momentum_sum.h), nothing built before.
#pragma once

#include "road.h"

class DirectRoad : public Road {
public:
    explicit DirectRoad(const Parameters& p);
    static const RoadKeys keys;
    WindowSums window_sums(const boost::mpi::communicator& world, const model& m,
                           const Sigma& self_energy, const Channels& channels) const override;
    nlohmann::ordered_json f_sum_right_side(const boost::mpi::communicator& world,
                                            const Sigma& self_energy, const d_vector& freqs,
                                            Progress& progress) const override;

private:
    d_vector K_;  // the grid of every axis
};

// The grid roads' largest arrays: the direct sum's in-plane table and axis,
// sized by Nk.
RoadKeys::Memory grid_memory(const Parameters& p);

// The f-sum rule's record with its right side averaged over the run's grid,
// by its symmetries.
nlohmann::ordered_json grid_f_sum_right_side(const Parameters& p, const Sigma& self_energy,
                                             Progress& progress);
