/*
 * Checks a run's inputs before the work they would spoil: that the processes hold the same
 * parameters and self-energy table, that the total broadening is positive and above its floor at
 * the energies visited, and that the adaptive quadrature's first panels fit its limit of points.
 * The checks return a message, empty when the input passes, which is the form stop_if_any_failed
 * takes to end the run on all processes together. The agreement check compares hashes, so no table
 * is sent between processes.
 */
#include "inputs.h"

#include <mpi.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "broadening.h"
#include "constants.h"
#include "quadrature.h"
#include "quote.h"
#include "road_keys.h"
#include "window.h"

namespace inputs {

namespace {

// Each byte is xored in and the result multiplied modulo 2^64, so order matters and values are
// compared by their bits: 0.0 and -0.0 hash differently.
struct Fnv {
    std::uint64_t h = 1469598103934665603ull;
    template <typename T>
    void add(const T& x)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &x, sizeof(T));
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
};

}  // namespace

std::uint64_t parameters_hash(const Parameters& p)
{
    Fnv f;
    for (const double x : parameter_values(p)) f.add(x);
    return f.h;
}

std::uint64_t table_hash(const d_vector& freqs, const cd_vector& values)
{
    Fnv f;
    // The length goes in first, so that the hash also fixes where the frequencies end and the
    // values begin.
    f.add(freqs.size());
    for (const double x : freqs) f.add(x);
    for (const cx_dl& v : values) {
        f.add(v.real());
        f.add(v.imag());
    }
    return f.h;
}

// Collective: every process must call it, or the gather waits for the missing one. All see the
// same gathered hashes and so return the same text.
std::string compare_across_processes(const boost::mpi::communicator& comm, std::uint64_t params,
                                     std::uint64_t table)
{
    const int n = comm.size();
    const unsigned long long mine[2] = {params, table};
    std::vector<unsigned long long> all(2 * static_cast<std::size_t>(n));
    MPI_Allgather(mine, 2, MPI_UNSIGNED_LONG_LONG, all.data(), 2, MPI_UNSIGNED_LONG_LONG, comm);
    // Process r's pair lies at all[2r] and all[2r + 1]. Parameters come first, so a difference in
    // them is reported without looking at the table.
    for (int which = 0; which < 2; ++which) {
        std::vector<int> differ;
        // Process 0 is the reference even when it is the odd one out: hashes 5, 7, 7 name
        // processes 1 and 2.
        for (int r = 1; r < n; ++r)
            if (all[2 * r + which] != all[which]) differ.push_back(r);
        if (differ.empty()) continue;
        std::ostringstream msg;
        msg << (which == 0 ? optcond::param_file : optcond::table_file) << ": process"
            << (differ.size() > 1 ? "es " : " ");
        for (std::size_t i = 0; i < differ.size() && i < 8; ++i) msg << (i ? ", " : "") << differ[i];
        if (differ.size() > 8) msg << ", ...";
        msg << (differ.size() > 1 ? " read " : " reads ")
            << (which == 0 ? "parameters different from" : "a self-energy table different from")
            << " process 0's (every process reads the file in its own working directory: give "
               "them all the same)";
        return msg.str();
    }
    return "";
}

// Collective, also for a process whose own error is empty: it returns only if all are empty.
// Otherwise the lowest failing rank prints its message and those of higher ranks are dropped.
void stop_if_any_failed(const boost::mpi::communicator& comm, const std::string& error)
{
    const int failed = error.empty() ? 0 : 1;
    std::vector<int> all(static_cast<std::size_t>(comm.size()));
    MPI_Allgather(&failed, 1, MPI_INT, all.data(), 1, MPI_INT, comm);
    int first = -1;
    for (int r = 0; r < comm.size() && first < 0; ++r)
        if (all[r]) first = r;
    if (first < 0) return;
    if (comm.rank() == first) {
        const std::string line = first == 0 ? error : "process " + std::to_string(first) + ": " + error;
        // One write, so that the launcher's own lines cannot cut it.
        std::cerr << line + "\n" << std::flush;
    }
    // Nobody leaves before the line is out: a process that exits with status
    // 1 makes mpirun end the others.
    MPI_Barrier(comm);
    std::exit(1);
}

std::string check_total_broadening(const Sigma& table, const Parameters& p, const d_vector& freqs)
{
    // The first energy visited where q is not positive is said; else the
    // smallest q, at its first frequency, against the road's floor.
    quadrature::LookedUp least;
    double at_w = 0, shift = 0;
    for (const double w : freqs) {
        const quadrature::LookedUp here = quadrature::looked_up_broadening(p, table, w);
        if (!std::isnan(here.bad_x)) {
            std::ostringstream msg;
            msg << optcond::table_file << ": at the energy " << here.bad_x << " (frequency w = " << w
                << ") the total broadening eta - Im Sigma is " << p.eta - here.bad_im << " (eta = "
                << p.eta << ", Im Sigma = " << here.bad_im << "); it must be positive at every "
                << "energy the run visits (a causal self-energy has Im Sigma <= 0)";
            return msg.str();
        }
        // The floor is taken at the largest shift of all frequencies, which need not be the
        // frequency where q is smallest.
        shift = std::max(shift, here.shift);
        // q = eta - Im Sigma with eta fixed, so the largest Im Sigma marks the smallest q. The
        // strict comparison keeps the first frequency of a tie.
        if (here.im > least.im) {
            least = here;
            at_w = w;
        }
    }
    const BroadeningFloor floor = broadening_floor(p, shift);
    if (!(least.q < floor.q)) return "";
    std::ostringstream msg;
    msg << optcond::table_file << ": at the energy " << least.x << " (frequency w = " << at_w
        << ") the total broadening eta - Im Sigma is " << least.q << " (eta = " << p.eta
        << ", Im Sigma = " << least.im << "), its smallest over the energies the run visits; it "
        << "is below " << floor.q << ", " << floor_reason(floor)
        << "; raise eta, which adds to the broadening at every energy";
    return msg.str();
}

std::string check_first_panels(const Parameters& p, const d_vector& freqs, const Sigma& table,
                               double widest_panel)
{
    // Only the adaptive quadrature away from the clean limit has first panels to count.
    if (!p.adaptive() || p.clean_limit()) return "";
    for (const double w : freqs) {
        const quadrature::Problem pr = quadrature::adaptive_problem(p, table, w, widest_panel);
        const double n = quadrature::Adaptive::first_round_energies(pr);
        if (n <= static_cast<double>(quadrature::max_points)) continue;
        std::ostringstream msg;
        msg.precision(2);
        // widest is in units of the smallest broadening, so the product is an energy: 8 at q =
        // 0.01 is shown as 0.08.
        msg << "param.dat: Quadrature adaptive: at the frequency w = " << optcond::shown(w)
            << " its first panels, none wider than " << optcond::shown(pr.widest * pr.q);
        const RoadKeys* road = road_keys(p.Method);
        // A method without road keys is treated as one on the momentum grid. The choice decides
        // both the reason given for the panel width and the remedy offered.
        const bool grid = !road || road->momentum_grid;
        if (grid)
            msg << " (8 times the smallest broadening " << (p.Interaction ? "eta - Im Sigma " : "")
                << optcond::shown(pr.q) << ", so that the momentum grid's levels fall on their nodes)";
        msg << ", take " << n << " energies, more than the " << static_cast<double>(quadrature::max_points)
            << " one frequency may take; "
            << (!grid ? "use fewer or smaller frequencies"
                              : "raise eta (the momentum grid must resolve it too: Nk of about 10/eta) "
                                "or use Quadrature window");
        return msg.str();
    }
    return "";
}

}  // namespace inputs
