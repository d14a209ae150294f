/*
 * Turns the smallest broadening of a run into a node count, a spacing and a predicted error, then
 * decides whether a process can hold that many nodes. plan_density_run drives it: plan_density
 * fills the plan, check_density_plan weighs it against the node limit and the memory room, and a
 * coarse count set by key draws a warning. Failure travels as data, first as a count of 0 and then
 * as a non-empty message, so the caller must look at the error before using the plan.
 */
#include "density_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <omp.h>

#include "constants.h"
#include "frequency_grid.h"
#include "memory.h"
#include "tools.h"
#include "warnings.h"
#include "quadrature.h"
#include "quote.h"

namespace {

using optcond::shown;

constexpr double nodes_per_broadening = 400;  // q / h
constexpr double error_constant = 0.4;         // relative error / (h/q)^4
constexpr long max_nodes = 500000000;

}  // namespace

double smallest_broadening(const Parameters& p, const Sigma& self_energy)
{
    if (!p.Interaction) return p.eta;
    d_vector freqs = run_frequencies(p);
    // The min only ever shortens the list; a bare resize to Ne could append zeros, and energy 0
    // would then enter the minimum.
    freqs.resize(std::min(freqs.size(), static_cast<std::size_t>(p.Ne)));  // the loop's Nf
    double q = std::numeric_limits<double>::infinity();
    for (const double w : freqs) q = std::min(q, quadrature::looked_up_broadening(p, self_energy, w).q);
    return q;
}

long nodes_for_broadening(double q, const Lattice& lattice)
{
    // Written as a negation so that a NaN broadening gives 0 as well.
    if (!(q > 0)) return 0;
    // The ceil gives the intervals and the 1 the closing node: |d|max = 6 and q = 0.5 need 6 * 400
    // / 0.5 = 4800 intervals, so 4801 nodes at h = 0.00125 = q/400.
    const double n = std::ceil(lattice.d_max() * nodes_per_broadening / q) + 1;
    // The bound is tested on the double, before the cast, because casting a value beyond the range
    // of long is undefined.
    if (!(n < 1e18)) return 0;
    return static_cast<long>(n);
}

double predicted_assignment_error(long Nd, double q, const Lattice& lattice)
{
    const double h = lattice.d_max() / static_cast<double>(Nd - 1);
    // Nd must be at least 2, or h has no meaning. At h = q/400 this is 0.4 / 400^4, about 1.6e-11.
    return error_constant * std::pow(h / q, 4);
}

DensityPlan plan_density(const Parameters& p, const Sigma& self_energy)
{
    DensityPlan plan;
    plan.q_min = smallest_broadening(p, self_energy);
    plan.from_key = p.Nd > 0;
    const Lattice lattice = p.lattice();
    plan.Nd = plan.from_key ? p.Nd : nodes_for_broadening(plan.q_min, lattice);
    // With fewer than two nodes there is no spacing; h and the error stay 0 and check_density_plan
    // turns the plan down.
    if (plan.Nd >= 2) {
        plan.h = lattice.d_max() / static_cast<double>(plan.Nd - 1);
        plan.predicted_error = predicted_assignment_error(plan.Nd, plan.q_min, lattice);
    }
    return plan;
}

double density_memory_bytes(long Nd, int threads)
{
    // a, b, f and a pad per thread while building; a, b, f, r, b/r and the
    // two buffers of the reduction after it.
    return (static_cast<double>(Nd) + 8) * sizeof(double) * (4.0 * threads + 11);
}

std::string check_density_plan(const DensityPlan& plan, int threads, const memory::Room& room)
{
    // Tested before the count, since a broadening that is not positive also yields Nd = 0 and
    // would otherwise be reported as a count too large.
    if (!(plan.q_min > 0))
        return "param.dat: Method density: the smallest broadening eta - Im Sigma over the "
               "energies of the run is " +
               shown(plan.q_min) + "; it must be positive";
    if (plan.Nd < 2)
        return "param.dat: Method density: the smallest broadening " + shown(plan.q_min) +
               " needs more nodes than a count can hold; set Nd";
    // The reduction of the build counts its doubles in an int.
    if (plan.Nd > max_nodes) {
        std::ostringstream msg;
        msg << "param.dat: Method density: " << plan.Nd << " nodes ("
            << (plan.from_key ? "key \"Nd\", " : "") << "for the smallest broadening "
            << plan.q_min << ") are more than the " << max_nodes
            << " the density road holds; set a smaller \"Nd\"";
        return msg.str();
    }
    const double need = density_memory_bytes(plan.Nd, threads);
    if (need <= static_cast<double>(room.bytes)) return "";
    std::ostringstream msg;
    msg << "param.dat: Method density needs " << memory::bytes_text(need) << " per process for "
        << plan.Nd << " nodes (" << (plan.from_key ? "key \"Nd\", " : "")
        << "for the smallest broadening " << plan.q_min << ") with " << threads << " thread(s), but "
        << memory::room_text(room) << "; set a smaller \"Nd\" (the relative error grows as "
           "0.4 (h/q)^4, h = |d|max/(Nd-1), |d|max = 6 on the Weyl model) or use fewer threads";
    return msg.str();
}

namespace {

std::string automatic_nodes(double q, const Lattice& lattice)
{
    // The caller has already passed the check on q_min, so a 0 here can only mean that the count
    // was too large.
    const long n = nodes_for_broadening(q, lattice);
    return n > 0 ? std::to_string(n) + " nodes" : "more nodes than a count can hold";
}

}  // namespace

CheckedPlan plan_density_run(const boost::mpi::communicator& world, const Parameters& p,
                             const Sigma& self_energy)
{
    CheckedPlan c;
    c.plan = plan_density(p, self_energy);
    const memory::Room room = memory::room_per_process(memory::processes_on_node(world));
    c.error = check_density_plan(c.plan, std::max(1, omp_get_max_threads()), room);
    // Only a key can get here with a large error: an automatic count keeps h at or below q/400,
    // far under 1e-6.
    if (c.error.empty() && c.plan.from_key && c.plan.predicted_error > 1e-6)
        warn("param.dat: key \"Nd\" has value " + std::to_string(c.plan.Nd) +
             "; for the smallest broadening " + shown(c.plan.q_min) +
             " the momentum sums may be off by about " + shown(c.plan.predicted_error) +
             " relative (automatic: " + automatic_nodes(c.plan.q_min, p.lattice()) + ")");
    return c;
}
