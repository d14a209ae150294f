// The momentum sum at one energy point, spread over the processes of the
// job by slabs of the kz axis. Rank 0 (the coordinator) sends every worker
// its slab, evaluates its own, and adds the workers' partial values in rank
// order, so the result does not depend on timing.
#pragma once

#include <boost/mpi/communicator.hpp>

#include "Model.h"
#include "Sigma.h"
#include "types.h"

// The slab of kz values handed to `rank` among `P` processes: a contiguous
// run of the momentum grid. Ranks 1 .. P-1 take the runs in ascending kz,
// rank 0 the last one; lengths differ by at most one, the longer runs first.
struct Slab {
    int start;   // index of the first kz value in the momentum grid
    int length;  // number of kz values
};
Slab slab_of(int rank, int P, int Nk);

// Momentum sum T(e, w) = sum over slabs of slab trace / Nk. Every process
// calls it with the same e and w; the coordinator returns T, a worker its
// own partial value. Interacting models look up Sigma(e + w) and Sigma(e) in
// `self_energy` (unused otherwise).
double distributed_trace(boost::mpi::communicator world, model m, double e, double w,
                         d_vector K, int Nk, Sigma& self_energy);
