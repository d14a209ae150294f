// Checks of a loaded self-energy table against the run that will use it:
// well formed, and covering every energy at which the run looks it up.
#pragma once

#include <string>

#include "Sigma.h"
#include "types.h"

// Span of the energies at which an interacting run evaluates Sigma: e and
// e + w for every frequency w of `freqs` and every e of the Nw-point grid of
// the window get_boundary(beta, w, .., cut).
struct EnergyRange {
    double lo, hi;
};
EnergyRange needed_energy_range(const d_vector& freqs, double beta, double cut, int Nw);

// Empty when the loaded table can serve the run; else a one-line message
// naming the file: fewer than two points, a frequency not above the previous
// one, a value that is not finite, or a table that does not cover `need`.
std::string check_self_energy_table(const Sigma& table, EnergyRange need);
