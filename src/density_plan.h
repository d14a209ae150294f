// How finely the density road resolves a run: the node spacing h of the
// densities in eps = |d|, chosen from the smallest broadening q the run
// meets, and the assignment error that spacing leaves.
//
// The cubic assignment replaces F(eps) by its interpolant; for functions with
// poles a distance q off the real axis the relative error of the momentum
// sum is about 0.4 (h/q)^4 (measured against the direct sum on grids of
// Nk = 14 .. 40, eta = 0.01 .. 0.5). Nodes q/400 apart keep it near 1e-11,
// well inside the 1e-10 the density road promises.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <string>

#include "Sigma.h"
#include "config.h"
#include "lattice.h"
#include "memory.h"

struct DensityPlan {
    double q_min = 0;            // smallest broadening eta - Im Sigma over the energies visited
    long Nd = 0;                 // nodes on [0, 6]
    bool from_key = false;       // Nd was set in "param.dat"
    double h = 0;                // node spacing, 6 / (Nd - 1)
    double predicted_error = 0;  // expected relative assignment error, 0.4 (h / q_min)^4
};

// eta in a free run; in an interacting run the smallest eta - Im Sigma(x)
// over every x = e and e + w the frequency loop visits (the energy grids of
// frequency_window, or the whole range of each adaptive interval), looked up
// as the run looks them up.
double smallest_broadening(const Parameters& p, const Sigma& self_energy);

// Nodes on [0, 6] (the lattice's |d|max) that resolve the broadening q
// (h <= q/400); 0 when q is not positive or the count would pass what a long
// holds.
long nodes_for_broadening(double q, const Lattice& lattice = Lattice::weyl());

double predicted_assignment_error(long Nd, double q, const Lattice& lattice = Lattice::weyl());

// The plan of a run: Nd from the key when it is set, else from the smallest
// broadening.
DensityPlan plan_density(const Parameters& p, const Sigma& self_energy);

// Bytes one process holds for the densities, on any number of threads.
double density_memory_bytes(long Nd);

// Empty when the plan is usable; else the message naming the broadening and
// the key Nd: the broadening is not positive, or the nodes need more than
// the `room` a process of the run has.
std::string check_density_plan(const DensityPlan& plan, const memory::Room& room);

// The plan of the run, checked against the memory of this node (collective
// over `world`); `error` holds the message of an unusable one. A key Nd that
// leaves an assignment error above 1e-6 is warned about.
struct CheckedPlan {
    DensityPlan plan;
    std::string error;
};
CheckedPlan plan_density_run(const boost::mpi::communicator& world, const Parameters& p,
                             const Sigma& self_energy);
