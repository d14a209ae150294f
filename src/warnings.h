// Warnings of a run: advice that does not stop it (an input read leniently,
// a grid too coarse for the broadening). Process 0 alone speaks, so that a
// run of P processes shows each warning once and not P times.
#pragma once

#include <string>
#include <vector>

// Process 0 prints "warning: " + text on standard error and records the text;
// a text already given is neither printed nor recorded again. Every other
// process does nothing. Safe to call from several threads.
void warn(const std::string& text);

// The distinct texts warned so far, in the order first given (empty on every
// process but 0).
std::vector<std::string> warnings_given();

// Sets the rank that decides who speaks. Without it the rank in
// MPI_COMM_WORLD is asked the first time warn() is called, or 0 when MPI is
// not running (a serial caller of the library).
void set_warning_rank(int rank);
