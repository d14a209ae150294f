/*
 * Tests whether a loaded self-energy table can serve a run, and draws a progress line on standard
 * error. The energy span a run needs is gathered from its frequency windows and handed to the
 * table check, which returns the first problem it finds as text. Progress keeps "on the screen
 * now" apart from "drawn at least once": the first decides whether there is anything to erase, the
 * second whether the redraw limit applies. The terminal test looks through mpirun, so output lines
 * can be kept clear of the progress line there too.
 */
#include "run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "constants.h"
#include "window.h"

EnergyRange needed_energy_range(const d_vector& freqs, double beta, double cut, int Nw)
{
    // The range starts inverted, so the first energy sets both ends. Without frequencies it stays
    // inverted, and the coverage test of check_self_energy_table then passes.
    EnergyRange r{INFINITY, -INFINITY};
    for (double w : freqs) {
        // The energies of the loop, computed as the loop computes them.
        for (double e : frequency_window(beta, w, Nw, cut).energies)
            for (double x : {e, e + w}) {
                r.lo = std::min(r.lo, x);
                r.hi = std::max(r.hi, x);
            }
    }
    return r;
}

namespace {

// A number that overflows a double is read as the largest double, with the
// stream's failure flag set: count it as not finite too.
bool representable(double x)
{
    // A NaN compares false here, so it is rejected together with the infinities and the largest
    // double itself.
    return std::abs(x) < std::numeric_limits<double>::max();
}

}  // namespace

std::string check_self_energy_table(const Sigma& table, EnergyRange need)
{
    const char* file = optcond::table_file;
    std::ostringstream msg;
    msg << file << ": ";
    const std::size_t n = table.wgrid.size();
    if (n < 2) {
        msg << "the self-energy table needs at least two data lines, found " << n;
        return msg.str();
    }
    for (std::size_t k = 0; k < n; ++k) {
        const double w = table.wgrid[k];
        const cx_dl s = table.S[k];
        if (!representable(w) || !representable(s.real()) || !representable(s.imag())) {
            msg << "data line " << k + 1 << " holds a value that is not finite (" << w << " "
                << s.real() << " " << s.imag() << ")";
            return msg.str();
        }
        // Equal neighbours fail as well as falling ones. NaN has been ruled out above, so the
        // comparison is meaningful.
        if (k > 0 && !(w > table.wgrid[k - 1])) {
            msg << "data line " << k + 1 << ": frequency " << w
                << " is not greater than the one before it, " << table.wgrid[k - 1]
                << " (frequencies must be strictly ascending)";
            return msg.str();
        }
    }
    if (need.lo < table.wgrid.front() || need.hi > table.wgrid.back()) {
        msg << "the run needs the self-energy on [" << need.lo << ", " << need.hi
            << "] but the table covers [" << table.wgrid.front() << ", " << table.wgrid.back()
            << "]";
        return msg.str();
    }
    return "";
}

bool is_terminal(int fd)
{
    if (isatty(fd) == 1) return true;
    // Under Open MPI's mpirun the standard output and error of a process are
    // copied, as they come, to mpirun's own: what counts is whether those are
    // a terminal. mpirun is the parent of the processes on its own node.
    if (!std::getenv("OMPI_COMM_WORLD_RANK")) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(getppid()), fd);
    // O_NOCTTY keeps the opened terminal from becoming this process's controlling terminal. A
    // failed open counts as no terminal.
    const int parent_fd = open(path, O_WRONLY | O_NOCTTY);
    if (parent_fd < 0) return false;
    const bool terminal = isatty(parent_fd) == 1;
    close(parent_fd);
    return terminal;
}

namespace {

std::string clock_time(double seconds)
{
    // Rounding to whole seconds comes first, so 59.6 s prints as 1:00 and not as 0:60; 3725 s
    // prints as 1:02:05.
    const long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

// enabled_ is declared before shares_terminal_ and so is initialised first; a disabled line does
// not probe the terminal.
Progress::Progress(int total, bool enabled)
    : total_(total),
      enabled_(enabled && total > 0),
      shares_terminal_(enabled_ && is_terminal(STDOUT_FILENO)),
      start_(clock::now()),
      last_(start_)
{
}

void Progress::update(int done, double part)
{
    if (!enabled_) return;
    const clock::time_point now = clock::now();
    const bool finished = done >= total_;
    // The first draw and the one that reaches the total bypass the limit, so neither is lost to
    // it.
    if (drawn_ && !finished && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fraction = (done + part) / total_;
    std::string left = "?";
    // A quarter done after 30 s leaves 30 * 0.75 / 0.25 = 90 s, shown as 1:30. At fraction 0 the
    // question mark stays, which avoids dividing by zero.
    if (fraction > 0) left = clock_time(elapsed * (1 - fraction) / fraction);
    std::fprintf(stderr, "\r\033[K%d/%d frequencies (%.0f%%), elapsed %s, left ~%s", done, total_,
                 100 * fraction, clock_time(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    shown_ = drawn_ = true;
}

void Progress::make_room()
{
    if (shares_terminal_) clear();
}

void Progress::clear()
{
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    // drawn_ stays true, so a redraw after an erase still waits out the 250 ms.
    shown_ = false;
}

Progress::~Progress()
{
    clear();
}
