/*
 * One mutex guards both the recorded texts and the cached rank, so that looking a text up,
 * recording it and printing it happen as one step.
 */
#include "warnings.h"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

std::mutex guard;
std::vector<std::string> given;
int rank = -1;  // not known yet

// Call with the mutex held: it writes the cached rank.
int own_rank()
{
    if (rank < 0) {
        int initialised = 0, finalised = 0;
        MPI_Initialized(&initialised);
        MPI_Finalized(&finalised);
        int r = 0;
        // MPI allows this call only between initialisation and finalisation; otherwise r stays 0.
        if (initialised && !finalised) MPI_Comm_rank(MPI_COMM_WORLD, &r);
        rank = r;
    }
    return rank;
}

}  // namespace

void set_warning_rank(int r)
{
    std::lock_guard<std::mutex> lock(guard);
    rank = r;
}

void warn(const std::string& text)
{
    std::lock_guard<std::mutex> lock(guard);
    if (own_rank() != 0) return;
    if (std::find(given.begin(), given.end(), text) != given.end()) return;
    given.push_back(text);
    // One write per line, so that the line is not cut by other output.
    const std::string line = "warning: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::vector<std::string> warnings_given()
{
    std::lock_guard<std::mutex> lock(guard);
    // The copy is made before the lock is released.
    return given;
}
