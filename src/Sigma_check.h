// Checks of a loaded self-energy table against the run that will use it:
// well formed, and covering every energy at which the run looks it up.
#pragma once

#include <string>

#include "Sigma.h"
#include "config.h"
#include "types.h"

// Span of the energies at which an interacting run evaluates Sigma over the
// frequencies `freqs`: e and e + w for every energy e of its quadrature (the
// Nw-point window grids, or the adaptive intervals).
struct EnergyRange {
    double lo, hi;
};
EnergyRange needed_energy_range(const Parameters& p, const d_vector& freqs);

// Empty when the loaded table can serve the run; else a one-line message
// naming the file: fewer than two points, a frequency not above the previous
// one, a value that is not finite, or a table that does not cover `need`.
std::string check_self_energy_table(const Sigma& table, EnergyRange need);
