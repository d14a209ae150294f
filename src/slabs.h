// The exchange of momentum sums between the processes of the job. It knows
// nothing of the physics: it cuts a list of kz values into contiguous slabs,
// hands one to each process and adds the partial values the processes find
// for them with the callable it is given.
//
// Messages, for every sum (energy point): to each worker in rank order, the
// slab length (unsigned long, tag 0), then its kz values (doubles, tag 0);
// then from each worker in rank order one partial value (double, tag 1).
// The coordinator (rank 0) evaluates its own slab between the two, and adds
// the values in rank order, so the result does not depend on timing. Of a
// row of sums (a window), the coordinator sends every sum's slabs at once,
// without waiting (the workers receive and answer with blocking calls): each
// worker sees the same messages in the same order, without a round trip per
// sum.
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

// `count` sums in a row (one per energy point of a window), each with its
// messages, but with all of a process's partial values computed at once,
// from the slab of the first: partial(Kz) returns the `count` values of the
// slab Kz. Every process calls it with the same kz values. The coordinator
// gets the sums of all partial values, a worker its own partial values.
using SlabValues = std::function<d_vector(const d_vector& Kz)>;
d_vector exchange_slab_values(const boost::mpi::communicator& world, const d_vector& kz_values,
                              std::size_t count, const SlabValues& partial);
