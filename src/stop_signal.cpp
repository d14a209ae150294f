/*
 * Turns SIGTERM and SIGINT into a callback on an ordinary thread: the handler stores the signal
 * number, and a watcher polls it every 50 ms.
 */
#include "stop_signal.h"

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void note_signal(int signal)
{
    caught = signal;
}

}  // namespace

StopOnSignal::StopOnSignal(std::function<void(int)> on_stop, std::chrono::milliseconds linger)
    : on_stop_(std::move(on_stop))
{
    caught = 0;
    struct sigaction act {};
    act.sa_handler = note_signal;
    sigemptyset(&act.sa_mask);
    sigaction(SIGTERM, &act, nullptr);
    sigaction(SIGINT, &act, nullptr);
    watcher_ = std::thread([this, linger] {
        while (!done_) {
            if (const int signal = caught) {
                on_stop_(signal);
                std::this_thread::sleep_for(linger);
                // _Exit runs no destructors, so the joining destructor cannot block the watcher
                // here. SIGTERM, 15, gives status 143.
                std::_Exit(128 + signal);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

StopOnSignal::~StopOnSignal()
{
    // The join comes before the members are destroyed, since the watcher uses on_stop_ and done_.
    done_ = true;
    watcher_.join();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

const char* signal_name(int signal)
{
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGINT) return "SIGINT";
    static thread_local std::string other;
    // The thread-local string keeps the returned pointer valid until this thread asks for another
    // unnamed signal.
    other = "signal " + std::to_string(signal);
    return other.c_str();
}
