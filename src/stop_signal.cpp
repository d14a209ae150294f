#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// Written by the handler, read by the watcher: the first signal and its
// sender win, later ones only wake the watcher again.
std::atomic<int> caught{0};
std::atomic<pid_t> sender{0};
// The watcher's wake-up: one byte per signal (0 asks it to end, 2 is the
// launcher's SIGCONT).
int wake[2] = {-1, -1};
// Our parent, when it is a launcher; 0 otherwise.
std::atomic<pid_t> launcher{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

extern "C" void note_signal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    // The sender first: a watcher woken earlier (by a herald) may read
    // `caught` at any moment.
    if (caught == 0) {
        sender = info ? info->si_pid : 0;
        int none = 0;
        caught.compare_exchange_strong(none, signal);
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    errno = saved;
}

// Open MPI's mpirun, asked to end a job (Ctrl-C, SIGTERM), sends SIGCONT at
// once and SIGTERM only a second later; a second Ctrl-C in that second
// kills the job outright. The launcher's SIGCONT is therefore taken as the
// herald of a stop, and undone if no stop follows: a job resumed after
// Ctrl-Z gets the same SIGCONT (mpirun passes Ctrl-Z on as SIGSTOP, which
// no handler sees), and its record says "stopped" for three seconds.
extern "C" void note_continue(int, siginfo_t* info, void*)
{
    if (!info || launcher == 0 || info->si_pid != launcher) return;
    const int saved = errno;
    const char byte = 2;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    errno = saved;
}

void install(void (*action)(int, siginfo_t*, void*))
{
    struct sigaction act {};
    if (action) {
        act.sa_sigaction = action;
        // Restarted, so that no read or write of the run fails with EINTR
        // on the way to the record.
        act.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
        act.sa_handler = SIG_DFL;
    }
    sigemptyset(&act.sa_mask);
    sigaction(SIGTERM, &act, nullptr);
    sigaction(SIGINT, &act, nullptr);
    // A handler of SIGCONT does not keep a stopped process from going on.
    if (action) act.sa_sigaction = note_continue;
    sigaction(SIGCONT, &act, nullptr);

}

std::string first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string pid_namespace()
{
    char buf[64];
    const ssize_t n = ::readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Field 22 of /proc/PID/stat: the start time, after the command's name,
// which may hold spaces and parentheses of its own.
std::string start_time(pid_t pid)
{
    const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int k = 3; k <= 22 && rest >> field; ++k)
        if (k == 22) return field;
    return "";
}

// How long the launcher's SIGCONT stands as the herald of a stop: Open
// MPI's SIGTERM follows it after a second.
constexpr std::chrono::milliseconds herald_wait(3000);

}  // namespace

namespace {

bool launched_by_parent()
{
    std::ifstream comm("/proc/" + std::to_string(::getppid()) + "/comm");
    std::string name;
    std::getline(comm, name);
    for (const char* known :
         {"mpirun", "mpiexec", "orterun", "orted", "prterun", "prted", "srun", "slurmstepd",
          "hydra_pmi_proxy"})
        if (name == known) return true;
    return false;
}

}  // namespace

pid_t launcher_pid()
{
    return launcher;
}

StopOnSignal::StopOnSignal()
{
    caught = 0;
    launcher = launched_by_parent() ? ::getppid() : 0;
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    // The watcher blocks on its end; the handler's end never does.
    if (wake[0] >= 0) ::fcntl(wake[0], F_SETFL, ::fcntl(wake[0], F_GETFL) & ~O_NONBLOCK);
    watcher_ = std::thread([this] { watch(); });
    install(note_signal);
}

void StopOnSignal::watch()
{
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> heralded;  // until when a herald stands
    for (;;) {
        char byte = 1;
        if (wake[0] >= 0) {
            int wait_ms = -1;
            if (heralded)
                wait_ms = static_cast<int>(std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(*heralded - clock::now())
                           .count()));
            struct pollfd in {wake[0], POLLIN, 0};
            const int ready = ::poll(&in, 1, wait_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                // No stop followed the launcher's SIGCONT: a resumed job.
                heralded.reset();
                const std::lock_guard<std::mutex> hold(mutex_);
                if (on_resume_) on_resume_();
                continue;
            }
            const ssize_t n = ::read(wake[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
        } else {
            // No pipe could be made (no file descriptors left): look now and then.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (ending_) byte = 0;
        }
        const int signal = caught;
        if (signal == 0) {
            if (byte == 0) return;  // asked to end, nothing caught
            if (byte == 2 && !heralded) {
                heralded = clock::now() + herald_wait;
                const std::lock_guard<std::mutex> hold(mutex_);
                if (on_stop_) on_stop_(SIGTERM, launcher);
            }
            continue;
        }
        std::chrono::milliseconds linger{0};
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (on_stop_) {
                on_stop_(signal, sender);
                linger = linger_;
            }
        }
        std::this_thread::sleep_for(linger);
        std::_Exit(128 + signal);
    }
}

void StopOnSignal::arm(std::function<void(int, pid_t)> on_stop, std::function<void()> on_resume,
                       std::chrono::milliseconds linger)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    on_stop_ = std::move(on_stop);
    on_resume_ = std::move(on_resume);
    linger_ = linger;
}

void StopOnSignal::disarm()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    on_stop_ = nullptr;
    on_resume_ = nullptr;
    linger_ = std::chrono::milliseconds(0);
}

StopOnSignal::~StopOnSignal()
{
    ending_ = true;
    if (wake[1] >= 0) {
        const char end = 0;
        while (::write(wake[1], &end, 1) < 0 && errno == EINTR) {
        }
    }
    watcher_.join();
    install(nullptr);
    // A signal between the watcher's end and the handlers' removal.
    if (const int signal = caught) std::_Exit(128 + signal);
    for (int& fd : wake)
        if (fd >= 0) ::close(fd), fd = -1;
}

std::string signal_name(int signal)
{
    if (signal == SIGTERM) return "SIGTERM";
    if (signal == SIGINT) return "SIGINT";
    return "signal " + std::to_string(signal);
}

std::string signal_sender(pid_t from, pid_t launcher, const std::vector<pid_t>& job)
{
    if (from == 0) return "the terminal or the kernel";
    if (launcher != 0 && from == launcher)
        return "the launcher (mpirun passes a SIGINT or SIGTERM it receives on to the processes as "
               "SIGTERM)";
    const auto k = std::find(job.begin(), job.end(), from);
    if (k != job.end())
        return k == job.begin() ? "this process"
                                : "process " + std::to_string(k - job.begin()) +
                                      " of the run, which received it and passed it on";
    return "process id " + std::to_string(from) + " (outside the run)";
}

std::string process_identity()
{
    return first_line("/proc/sys/kernel/random/boot_id") + "|" + pid_namespace() + "|" +
           std::to_string(::getpid()) + "|" + start_time(::getpid());
}

bool signal_process(const std::string& identity, int signal)
{
    std::istringstream in(identity);
    std::string boot, ns, pid_text, start;
    if (!std::getline(in, boot, '|') || !std::getline(in, ns, '|') || !std::getline(in, pid_text, '|') ||
        !std::getline(in, start))
        return false;
    if (boot.empty() || ns.empty() || start.empty()) return false;
    if (boot != first_line("/proc/sys/kernel/random/boot_id") || ns != pid_namespace()) return false;
    char* end = nullptr;
    const long pid = std::strtol(pid_text.c_str(), &end, 10);
    if (*end != '\0' || pid <= 1) return false;
    if (start_time(static_cast<pid_t>(pid)) != start) return false;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}
