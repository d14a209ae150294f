// Helpers of the run driver: the self-energy table check of an interacting
// run and the progress line.
#pragma once

#include <chrono>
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

// One self-updating line on standard error: frequencies done out of the
// total, percentage, elapsed time and an estimate of the time left. Silent
// unless `enabled`; redrawn at most four times a second.
class Progress {
public:
    Progress(int total, bool enabled);
    // `done` whole frequencies plus the fraction `part` of the current one.
    void update(int done, double part = 0.0);
    // Erases the line if standard output goes to the same terminal, so that
    // the next output line starts on a clean line.
    void make_room();
    void clear();
    ~Progress();

private:
    using clock = std::chrono::steady_clock;
    int total_;
    bool enabled_;
    bool shares_terminal_;
    bool shown_ = false;  // the line is on the screen
    bool drawn_ = false;  // the line has been drawn at least once
    clock::time_point start_, last_;
};

// Whether `fd` (1 or 2) ends on a terminal, directly or through mpirun.
bool is_terminal(int fd);
