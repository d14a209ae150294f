// Checks of a run's inputs that go beyond one file: that every process read
// the same ones, and that the self-energy leaves a positive broadening.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <cstdint>
#include <string>

#include "Sigma.h"
#include "config.h"
#include "types.h"

namespace inputs {

// FNV-1a hashes of what a process read: every value of the parameter record
// (parameter_values), and the table's frequencies and values bit for bit.
std::uint64_t parameters_hash(const Parameters& p);
std::uint64_t table_hash(const d_vector& freqs, const cd_vector& values);

// One collective over `comm`: every process learns which processes hold
// hashes different from process 0's. Empty when all agree, else one line
// naming the file and the processes (the same text on every process).
std::string compare_across_processes(const boost::mpi::communicator& comm,
                                     std::uint64_t params, std::uint64_t table);

// One collective over `comm`, called by every process with the outcome of the
// same input check (empty: passed). When any process failed, one line is said
// for the whole job, process 0's message or else that of the lowest failing
// process prefixed with its rank ("process 2: ..."), and every process ends
// with status 1 once it has been said. Returns when all passed.
void stop_if_any_failed(const boost::mpi::communicator& comm, const std::string& error);

// The spectral functions are Lorentzians of width q = eta - Im Sigma(x). Empty
// when q > 0 at every energy x that decides the run's quadrature
// (quadrature::for_each_looked_up_energy: e and e + w on every window grid of
// `freqs`; with the adaptive one, the whole range each frequency looks up)
// and its smallest value is not below the floor of the run's road
// (broadening.h); else one line naming the first energy where it is not
// positive, or the energy of the smallest, and the value.
std::string check_total_broadening(const Sigma& table, const Parameters& p, const d_vector& freqs);

// With the adaptive quadrature: empty when the first round of every
// frequency of `freqs` fits within quadrature::max_points energies (its
// panels are at most 8 broadenings wide on the grid roads, so that a width
// far below the interval's span makes more than memory holds); else one
// line naming the frequency and the count. `widest_panel` is the road's
// (quadrature::adaptive_problem).
std::string check_first_panels(const Parameters& p, const d_vector& freqs, const Sigma& table,
                               double widest_panel = 0);

}  // namespace inputs
