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
#include "channels.h"
#include "component.h"
#include "density.h"
#include "lattice.h"
#include "types.h"

// The distinct kz planes of the periodic grid K on the lattice: kz and
// 2 pi - kz give the same trace, so the planes of indices 0 .. Nk/2 stand for
// all of them; on the periodic grid of even Nk and a lattice that pairs kz
// planes (lattice.h: k -> pi - k in all three axes at once, cos -> -cos,
// keeps |d|^2, sin^2 kz and d_z^2 - d_xy^2 at mass 0) plane j stands for
// plane Nk/2 - j too, and the planes 0 .. Nk/4 stand for all. Throws
// std::logic_error for a lattice without the kz mirror.
d_vector distinct_kz_planes(const d_vector& K, const Lattice& lattice = Lattice::weyl());
// The number of grid planes each plane of Kz (a run of distinct_kz_planes(K))
// stands for: its mirror multiplicity (1 for kz = 0 and kz = pi, 2 for the
// other planes of the half grid), plus that of its partner Nk/2 - j on the
// even periodic grid of a lattice that pairs them (0 for a plane beyond
// Nk/4, which its partner stands for). A value that is not on the grid K
// counts once.
d_vector mirror_weights(const d_vector& K, const d_vector& Kz, const Lattice& lattice = Lattice::weyl());

// The direct sum over the momentum grid. The slabs are contiguous runs of
// the distinct kz planes; every process evaluates the trace of its slab,
// each plane with its multiplicity, against the full kx, ky grid and divides
// it by Nk. An interacting model looks up Sigma(e + w), then Sigma(e), in
// `self_energy` (unused otherwise). The coordinator returns T, a worker its
// own partial value. A window of the one energy e (below).
double distributed_trace(boost::mpi::communicator world, model m, double e, double w,
                         d_vector K, int Nk, const Sigma& self_energy);

// T(e_i, w) at every energy of one window, as the frequency loop needs them,
// chosen once at start-up: every process calls it with the same energies and
// w, the coordinator gets all the values (a worker's are not used), one
// series per channel the sums were made for (channels.h).
// `done(n)` is told, on every process, that n energies are finished.
using WindowSums = std::function<ChannelValues(const d_vector& energies, double w,
                                               const std::function<void(std::size_t)>& done)>;

// The direct sum at every energy of a window at once: each value the bits
// the energy would get in a window of its own (distributed_trace), with
// every energy point's exchange of slabs kept and the threads of each
// process going from one energy to the next without waiting for each other.
// `done` is told as the process finishes groups of its energies (on the
// coordinator before the workers' values are in), and once more when the
// window is finished.
//
// For another component or with the band parts among the channels, the
// values are those of Trace_parts. A channel the trace does not give throws
// std::invalid_argument here, as on every road.
WindowSums direct_window_sums(const boost::mpi::communicator& world, const model& m,
                              const d_vector& K, int Nk, const Sigma& self_energy,
                              Component c = Component::zz, const Channels& channels = Channels());

// T(e_i, w) = value(e_i, w) with the energies shared out by rank, energy i
// to process i mod P and over the process's threads, the values meeting on
// the coordinator in one reduction per window. Each value is found by one
// thread of one process, so T does not depend on the process or thread
// count. An exception thrown by `value` is thrown again on its process.
// The channel sigma alone.
WindowSums shared_energy_sums(const boost::mpi::communicator& world,
                              std::function<double(double e, double w)> value);
// The same with the trace's band parts: the `channels` asked for, from them.
WindowSums shared_energy_parts(const boost::mpi::communicator& world, const Channels& channels,
                               std::function<BandParts(double e, double w)> value);

// The density road (density.h): the energies are shared out by rank, energy
// i to process i mod P, each looking up its own self-energy values, and the
// values meet on the coordinator in one reduction per window. Each value is
// found by one process alone, so T does not depend on the process count
// beyond the densities' build. `rho`, `m` and `self_energy` must outlive the
// callable. The component is the densities'; the band parts among the
// `channels` take the densities' split.
WindowSums density_window_sums(const boost::mpi::communicator& world, const LatticeDensities& rho,
                               const model& m, const Sigma& self_energy,
                               const Channels& channels = Channels());
