// The energy window of one frequency and its integration grid.
#pragma once

#include "types.h"

struct FrequencyWindow {
    double Wmin, Wmax;   // get_boundary(beta, w, Wmin, Wmax, cut)
    d_vector energies;   // linspace(Wmin, Wmax, Nw, false)
};

// The window and the Nw energies at which the run evaluates the Kubo trace
// for the frequency w: the driver, the self-energy coverage check and the
// tests all take them from here.
FrequencyWindow frequency_window(double beta, double w, int Nw, double cut);

// Calls visit(x, w) at every energy x at which an interacting run looks the
// self-energy up: for every frequency w of `freqs` and every e of its window
// grid, x = e + w, then x = e, in the order of the loop.
template <class Visit>
void for_each_visited_energy(const d_vector& freqs, double beta, double cut, int Nw, Visit visit)
{
    for (const double w : freqs)
        for (const double e : frequency_window(beta, w, Nw, cut).energies) {
            visit(e + w, w);
            visit(e, w);
        }
}
