// The exchange of one momentum sum between the processes of the job. It knows
// nothing of the physics: it cuts a list of kz values into contiguous slabs,
// hands one to each process and adds the partial values the processes find
// for them with the callable it is given.
//
// Messages, all blocking, at every call: to each worker in rank order, the
// slab length (unsigned long, tag 0), then its kz values (doubles, tag 0);
// then from each worker in rank order one partial value (double, tag 1). The
// coordinator (rank 0) evaluates its own slab between the two, and adds the
// values in rank order, so the result does not depend on timing.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <functional>

#include "types.h"

// The slab of `rank` among `P` processes: a contiguous run of n kz values.
// Ranks 1 .. P-1 take the runs in ascending kz, rank 0 the last one; lengths
// differ by at most one, the longer runs first.
struct Slab {
    int start;   // index of the first kz value
    int length;  // number of kz values
};
Slab slab_of(int rank, int P, int n);

// The partial value of one slab, given its kz values.
using SlabValue = std::function<double(const d_vector& Kz)>;

// Every process calls it with the same kz values. The coordinator returns the
// sum of all partial values, a worker its own partial value.
double exchange_slabs(const boost::mpi::communicator& world, const d_vector& kz_values,
                      const SlabValue& partial);

// `count` exchanges in a row (one per energy point of a window), with the
// messages of `count` calls of exchange_slabs, but with all of a process's
// partial values computed at once, from the slab of the first exchange:
// value i is what the i-th call of exchange_slabs would give.
using SlabValues = std::function<d_vector(const d_vector& Kz)>;
d_vector exchange_slab_values(const boost::mpi::communicator& world, const d_vector& kz_values,
                              std::size_t count, const SlabValues& partial);
