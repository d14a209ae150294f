// Threads of each process of a run (OpenMP).
#pragma once

#include <boost/mpi/communicator.hpp>
#include <string>

// Chooses and sets the number of threads of this process, once at start-up;
// every process of `world` must call it (it is collective).
//
// OMP_NUM_THREADS, when set, wins. Otherwise the CPUs this process may run on
// (its affinity mask) are shared evenly among the processes of the job on the
// same node whose masks overlap it: at least 1 thread, never more than those
// CPUs. Returns the count set.
int choose_thread_count(const boost::mpi::communicator& world);

// The number of threads the momentum sums of this process use.
int thread_count();

// The CPUs this process may run on (its affinity mask), at least 1.
int usable_cpus();

// Empty when `threads` per process is a sane count for `cpus` CPUs (at most
// max_threads_per_cpu times as many); else the message naming
// OMP_NUM_THREADS. The OpenMP runtime reads a huge value modulo 2^32 and
// fails for want of memory at its first parallel loop, after test.dat has
// been emptied.
constexpr int max_threads_per_cpu = 64;
std::string check_thread_count(int threads, int cpus);
