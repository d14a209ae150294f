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
