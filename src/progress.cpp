/*
 * Keeps one line on standard error up to date by going back to its start, erasing it and writing
 * it again. prepare() serves the steps before the loop and update() the loop itself; both share
 * the time of the last drawing, and the first update() after a prepare() restarts the clock behind
 * the loop's time left.
 */
#include "progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool is_terminal(int fd)
{
    if (isatty(fd) == 1) return true;
    // Under Open MPI's mpirun the standard output and error of a process are
    // copied, as they come, to mpirun's own: what counts is whether those are
    // a terminal. mpirun is the parent of the processes on its own node.
    if (!std::getenv("OMPI_COMM_WORLD_RANK")) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", static_cast<int>(getppid()), fd);
    // O_NOCTTY keeps a terminal opened here from becoming this process's controlling one.
    const int parent_fd = open(path, O_WRONLY | O_NOCTTY);
    if (parent_fd < 0) return false;
    const bool terminal = isatty(parent_fd) == 1;
    close(parent_fd);
    return terminal;
}

namespace {

std::string clock_time(double seconds)
{
    // Rounded before it is split, so that 59.6 s gives 1:00 and not 0:60.
    const long s = std::lround(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

// Members are initialised in the header's order: enabled_ must stay declared before
// shares_terminal_, and start_ before last_ and loop_start_.
Progress::Progress(int total, bool enabled)
    : total_(total),
      enabled_(enabled && total > 0),
      shares_terminal_(enabled_ && is_terminal(STDOUT_FILENO)),
      start_(clock::now()),
      last_(start_),
      loop_start_(start_)
{
}

void Progress::prepare(const char* what, double fraction)
{
    if (!enabled_) return;
    preparing_ = true;
    const clock::time_point now = clock::now();
    if (!step_ || std::strcmp(step_, what) != 0 || fraction < step_fraction_) {  // a new step
        // Only the pointer is kept, so the text must live until the next prepare() has compared
        // it.
        step_ = what;
        step_start_ = now;
    }
    step_fraction_ = fraction;
    if (drawn_ && fraction < 1 && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The step's time left from its own rate, once a share of it is done.
    const double in_step = std::chrono::duration<double>(now - step_start_).count();
    // With 30 s spent on a fraction of 0.25, 30 x 0.75 / 0.25 = 90 s are left, shown as 1:30.
    const std::string left =
        fraction >= 0.02 && fraction < 1 ? ", left ~" + clock_time(in_step * (1 - fraction) / fraction) : "";
    std::fprintf(stderr, "\r\033[K%s (%.0f%%), elapsed %s%s", what, 100 * fraction,
                 clock_time(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    shown_ = drawn_ = true;
}

void Progress::update(int done, double part)
{
    if (!enabled_) return;
    const clock::time_point now = clock::now();
    if (preparing_) {
        preparing_ = false;
        loop_start_ = now;
    }
    const bool finished = done >= total_;
    // The last frequency is drawn however recent the last drawing.
    if (drawn_ && !finished && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fraction = (done + part) / total_;
    std::string left = "?";
    const double looped = std::chrono::duration<double>(now - loop_start_).count();
    if (fraction > 0) left = clock_time(looped * (1 - fraction) / fraction);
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
    // drawn_ stays set, so the next drawing still waits out the 250 ms.
    shown_ = false;
}

Progress::~Progress()
{
    clear();
}
