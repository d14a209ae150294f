// The progress line of a run on standard error.
#pragma once

#include <chrono>
#include <string>

// One self-updating line on standard error: frequencies done out of the
// total, percentage, elapsed time and an estimate of the time left. Silent
// unless `enabled`; redrawn at most four times a second.
class Progress {
public:
    Progress(int total, bool enabled);
    // `done` whole frequencies plus the fraction `part` of the current one.
    void update(int done, double part = 0.0);
    // A step before the frequency loop (the density build): its name and the
    // fraction done, with the step's time left from its own rate. The time
    // left of the loop is then estimated from the loop alone.
    void prepare(const char* what, double fraction);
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
    bool preparing_ = false;
    clock::time_point start_, last_, loop_start_, step_start_;
    const char* step_ = nullptr;  // the step prepare() last showed
    double step_fraction_ = 0;
};

// Whether `fd` (1 or 2) ends on a terminal, directly or through mpirun.
bool is_terminal(int fd);
