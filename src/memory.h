// How much memory a process of the run may take: the node's available memory
// (MemAvailable, or what the cgroup limit leaves when that is lower) shared
// by the run's processes on the node, or what the process's address-space
// limit (ulimit -v) leaves it when that is less. Checked before large arrays
// are made, so that a run too big for the machine stops with the key to
// change instead of std::bad_alloc or the OOM killer.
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

// What one process may still allocate, and what bounds it.
struct Room {
    std::uint64_t bytes = UINT64_MAX;          // UINT64_MAX when unknown
    int processes = 1;                         // of the run on this node
    std::uint64_t address_limit = UINT64_MAX;  // the address-space limit, when it binds
    std::uint64_t mapped = 0;                  // what the process maps already, then
};

// The smaller of node_available_bytes() shared by `processes` and what the
// address-space limit (RLIMIT_AS, the soft limit in <proc>/self/limits)
// leaves this process: that limit counts virtual memory, of which a process
// maps far more than it holds resident (its libraries, Open MPI's segments,
// the reserved heaps of its threads), so what it maps already (VmSize in
// <proc>/self/status) is taken off. The roots are parameters for the tests.
Room room_per_process(int processes, const std::string& proc_root = "/proc",
                      const std::string& cgroup_root = "/sys/fs/cgroup");

// The room as the messages say it: "10.6 GB is available to each of the 2
// process(es) on this node", or, when the address-space limit binds, "1.9 GB
// is left to this process by its address-space limit (ulimit -v) of 2.15 GB,
// of which it maps 250 MB already".
std::string room_text(const Room& room);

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

// Empty when the run's arrays fit in the room of a process; else one line
// naming the key whose arrays weigh most, their size and the room there is.
std::string check_run_memory(const Parameters& p, const Room& room);

}  // namespace memory
