// A run stopped by SIGTERM or SIGINT (a batch system at its time limit, a
// user's Ctrl-C) says so in its record instead of being shown as running.
// The handler only sets a flag; a watcher thread notices it within a tenth
// of a second and does the work outside the handler, since a batch system
// sends SIGKILL a few seconds later.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class StopOnSignal {
public:
    // From now on SIGTERM and SIGINT call `on_stop(signal)` on the watcher
    // thread and then, `linger` later, end the process with status 128 +
    // signal. A process that only follows (not process 0) lingers: a
    // launcher that sees one process end kills the others at once, and
    // process 0 must have its record out first.
    explicit StopOnSignal(std::function<void(int)> on_stop,
                          std::chrono::milliseconds linger = std::chrono::milliseconds(0));
    // The watcher ends; the signals take their default action again.
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    std::function<void(int)> on_stop_;
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

// "SIGTERM", "SIGINT", or "signal N".
const char* signal_name(int signal);
