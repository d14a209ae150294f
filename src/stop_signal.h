// A run stopped by SIGTERM or SIGINT (a batch system at its time limit or a
// cancel, a user's Ctrl-C) says so in its record instead of being shown as
// running. The handler is in place from the program's first moment to its
// last, so that no window is left where a signal takes its default action
// with the record still saying "running". It only notes the signal and
// wakes a watcher thread through a pipe, at once however loaded the machine
// is; the watcher does the work outside the handler: a batch system sends
// SIGKILL a few seconds later, and a second signal to mpirun makes it kill
// the job at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StopOnSignal {
public:
    // Installs the handlers of SIGTERM and SIGINT and starts the watcher.
    // Until armed, a signal ends the process with status 128 + signal at
    // once: nothing of the run has been touched yet.
    StopOnSignal();
    // The watcher ends (dealing first with a signal that has arrived); the
    // signals take their default action again.
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // From now on a signal calls `on_stop(signal, sender)` on the watcher
    // thread (`sender`: the sending process's id, 0 for the kernel or a
    // terminal) and then, `linger` later, ends the process with status
    // 128 + signal. A process that only follows (not process 0) lingers: a
    // launcher that sees one process end kills the others at once, and
    // process 0 must have its record out first.
    // The launcher's SIGCONT (Open MPI's first step in ending a job) calls
    // `on_stop(SIGTERM, launcher)` at once, without ending the process; if
    // no signal follows within three seconds, `on_resume()`.
    void arm(std::function<void(int, pid_t)> on_stop, std::function<void()> on_resume,
             std::chrono::milliseconds linger);
    // A signal once more ends the process at once. Waits for an on_stop
    // under way, so that what it refers to may go.
    void disarm();

private:
    std::mutex mutex_;
    std::function<void(int, pid_t)> on_stop_;
    std::function<void()> on_resume_;
    std::chrono::milliseconds linger_{0};
    std::atomic<bool> ending_{false};
    std::thread watcher_;
    void watch();
};

// Our parent as the program started, when it is an MPI or batch launcher
// (mpirun, srun, ...), else 0: a signal from it is the launcher passing on
// what it received. Kept from the start: a launcher that kills a job
// outright may end before its processes, which then have another parent.
pid_t launcher_pid();

// "SIGTERM", "SIGINT", or "signal N".
std::string signal_name(int signal);

// Who sent a signal, for the record: the launcher (`launcher`, 0: none),
// process k of the job (`job` holds the processes' ids by rank), the
// terminal or the kernel (0), or another process.
std::string signal_sender(pid_t sender, pid_t launcher, const std::vector<pid_t>& job);

// What identifies this process on its machine (boot, pid namespace, pid,
// start time), so that another process of the job can tell whether it may
// signal it: the same text on both sides names the same living process.
std::string process_identity();
// Sends `signal` to the process `identity` names when it is on this
// machine and still the same process; false otherwise.
bool signal_process(const std::string& identity, int signal);
