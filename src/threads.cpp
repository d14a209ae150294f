/*
 * Settles how many OpenMP threads each MPI process runs, so that processes on one node divide its
 * CPUs instead of competing for them. choose_thread_count exchanges affinity masks within the
 * node, counts the processes that overlap its own and stores its share in the OpenMP runtime.
 * thread_count reads the number back from there, so it reflects the choice only after that call.
 */
#include "threads.h"

#include <mpi.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <cstdlib>
#include <vector>

namespace {

bool set_in_environment(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace

int usable_cpus()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    // If the mask cannot be read, CPU 0 is put in it, so the count falls back to 1.
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) CPU_SET(0, &mine);
    return std::max(1, CPU_COUNT(&mine));
}

std::string check_thread_count(int threads, int cpus)
{
    // The product is taken in long long so that a large CPU count cannot overflow int; 8 CPUs
    // allow up to 512 threads.
    const long long most = static_cast<long long>(max_threads_per_cpu) * std::max(cpus, 1);
    if (threads >= 1 && threads <= most) return "";
    const char* set = std::getenv("OMP_NUM_THREADS");
    return "OMP_NUM_THREADS" + (set ? "=" + std::string(set).substr(0, 40) : std::string()) +
           " asks for " + std::to_string(threads) + " threads per process, more than " +
           std::to_string(max_threads_per_cpu) + " times the " + std::to_string(cpus) +
           " CPU(s) this process may run on; set it to at most the CPUs of each process";
}

int choose_thread_count(const boost::mpi::communicator& world)
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) CPU_SET(0, &mine);
    const int cpus = std::max(1, CPU_COUNT(&mine));

    // The processes of this node, and their masks. Collective on every
    // process, also when OMP_NUM_THREADS decides, so that all stay in step.
    MPI_Comm node;
    MPI_Comm_split_type(static_cast<MPI_Comm>(world), MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL,
                        &node);
    int node_size = 1, node_rank = 0;
    MPI_Comm_size(node, &node_size);
    MPI_Comm_rank(node, &node_rank);
    std::vector<cpu_set_t> masks(static_cast<std::size_t>(node_size));
    MPI_Allgather(&mine, static_cast<int>(sizeof mine), MPI_BYTE, masks.data(),
                  static_cast<int>(sizeof mine), MPI_BYTE, node);
    MPI_Comm_free(&node);

    if (set_in_environment("OMP_NUM_THREADS")) return thread_count();

    // Those whose masks overlap mine share my CPUs; the remainder of the
    // division goes to the first of them in node order.
    int sharing = 0, before_me = 0;
    for (int r = 0; r < node_size; ++r) {
        cpu_set_t both;
        CPU_AND(&both, &mine, &masks[static_cast<std::size_t>(r)]);
        if (CPU_COUNT(&both) == 0) continue;
        ++sharing;
        if (r < node_rank) ++before_me;
    }
    sharing = std::max(sharing, 1);
    // With 10 CPUs and 4 sharing processes, the first two get 3 threads and the others 2, which
    // adds up to 10.
    const int threads = std::max(1, cpus / sharing + (before_me < cpus % sharing ? 1 : 0));
    omp_set_num_threads(std::min(threads, cpus));
    return thread_count();
}

int thread_count()
{
    return omp_get_max_threads();
}
