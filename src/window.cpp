/*
 * Gets the window's bounds first, then spaces the energies between them, the end excluded.
 */
#include "window.h"

#include "tools.h"

FrequencyWindow frequency_window(double beta, double w, int Nw, double cut)
{
    FrequencyWindow win{0, 0, {}};
    get_boundary(beta, w, win.Wmin, win.Wmax, cut);
    win.energies = linspace(win.Wmin, win.Wmax, Nw, false);
    return win;
}
