// The momentum sum T(e, w) of one energy point, the quantity the run weights
// and integrates:
//
//   T(e, w) = 1/(4 pi Nk^3) Re sum_k Tr[v_z A(k, e) v_z A(k, e + w)],
//
// on the periodic grid K^3 of the run, shared out over the processes of the
// job by kz slabs (slabs.h). This side chooses the integrand (free or with
// the self-energy) and does the self-energy lookups.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <functional>

#include "Model.h"
#include "Sigma.h"
#include "types.h"

// T(e, w) as a run needs it: every process calls it with the same e and w,
// the coordinator gets T, a worker its own share. Chosen once at start-up.
using MomentumSum = std::function<double(double e, double w)>;

// The direct sum over the momentum grid: every process evaluates the slab
// trace of its kz slab against the full kx, ky grid and divides it by Nk;
// an interacting model looks up Sigma(e + w), then Sigma(e), in
// `self_energy` (unused otherwise).
double distributed_trace(boost::mpi::communicator world, model m, double e, double w,
                         d_vector K, int Nk, const Sigma& self_energy);

// distributed_trace bound to the run's communicator, model, grid and table,
// which must outlive the returned callable.
MomentumSum direct_momentum_sum(const boost::mpi::communicator& world, const model& m,
                                const d_vector& K, int Nk, const Sigma& self_energy);
