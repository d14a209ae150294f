// How much memory a process of the run may take: the node's available memory
// (MemAvailable, or what the cgroup limit leaves when that is lower) shared
// by the run's processes on the node. Checked before large arrays are made,
// so that a run too big for the machine stops with the key to change
// instead of std::bad_alloc or the OOM killer.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <cstdint>
#include <string>

#include "config.h"

namespace memory {

// Bytes available on this node now: the smaller of MemAvailable and, for each
// memory cgroup from this process's own up to the root, its limit less its
// usage (page cache that could be dropped counted as free). UINT64_MAX when
// nothing can be read. The roots are parameters for the tests.
std::uint64_t node_available_bytes(const std::string& proc_root = "/proc",
                                   const std::string& cgroup_root = "/sys/fs/cgroup");

// Number of processes of `comm` on this node (an MPI shared-memory split).
// Collective over `comm`.
int processes_on_node(const boost::mpi::communicator& comm);

// node_available_bytes() shared by `processes` on the node (UINT64_MAX when
// unknown).
std::uint64_t available_bytes_per_process(int processes);

// "1.5 GB", "320 MB", "12 kB" (powers of 1000, three significant digits).
std::string bytes_text(double bytes);

// Peak memory of the direct momentum sum of a process: the in-plane table of
// the closed form (about Nk^2/8 distinct points of 3 doubles, 5 for sigma_xx), which its
// threads share, and its symmetry-reduced axis, with the grid itself.
double closed_form_bytes(int Nk, Component c = Component::zz);

// What a run holds per frequency of its grid (the results and the record),
// and per energy point of a window, in bytes: the terms of Ne and Nw below.
double frequency_bytes(const Parameters& p);
double energy_point_bytes(const Parameters& p);

// Empty when the run's arrays fit in `per_process` bytes; else one line
// naming the key whose arrays weigh most, their size and the room there is.
// `processes` on the node are named in the message.
std::string check_run_memory(const Parameters& p, std::uint64_t per_process, int processes);

}  // namespace memory
