// End to end: the command line, the run record test.json and restarts of the
// real binary under mpirun, killed mid-way and continued.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "restart.h"
#include "run_fixture.h"

namespace {

using namespace e2e;
using json = nlohmann::ordered_json;

class Record : public Run {
protected:
    // A run in `where` (the test's directory unless given) with arguments;
    // np = 0: started alone, which the many error cases use.
    Result run_in(const fs::path& where, int np, const std::string& args = "")
    {
        return run_shell(command(where, np, threads, std::string(OPTCOND_BIN) + " " + args),
                         where, where / "test.dat");
    }
    json record(const fs::path& where) { return json::parse(slurp(where / "test.json")); }
    fs::path sub(const std::string& name)
    {
        fs::create_directory(dir / name);
        return dir / name;
    }
};


// Help and version answer once, even under mpirun, and read and write
// nothing; any other argument is an error with status 2. Under mpirun the
// first process is held back, so that its message is lost if another
// process's exit status makes the launcher end the job first.
TEST_F(Record, EachArgumentCase)
{
    write("param.dat", "Nk oops\n");  // would stop a run with status 1
    write("late_first.sh", "#!/bin/sh\n"
                           "[ \"$OMPI_COMM_WORLD_RANK\" = 0 ] && sleep 0.5\n"
                           "exec \"$@\"\n");
    fs::permissions(dir / "late_first.sh", fs::perms::owner_exec, fs::perm_options::add);
    const struct {
        std::string args;
        int status;
        const char* out_needle;
        const char* err_needle;
    } cases[] = {
        {"--help", 0, "Usage: ", ""},
        {"--version", 0, "optcond ", ""},
        {"--verbose", 2, "", "unexpected argument \"--verbose\""},
        {"param.dat", 2, "", "unexpected argument \"param.dat\""},
        {"--help --version", 2, "", "unexpected argument \"--version\""},
    };
    for (int np : {0, 3}) {
        for (const auto& c : cases) {
            if (np == 3 && c.status != 0 && c.args != "--verbose") continue;
            const std::string program = np ? (dir / "late_first.sh").string() + " " : "";
            const Result r = run_shell(command(dir, np, threads, program + OPTCOND_BIN + " " + c.args),
                                       dir, dir / "test.dat");
            const std::string what = c.args + " on " + std::to_string(np);
            EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
            if (*c.out_needle) EXPECT_EQ(occurrences(r.out, c.out_needle), 1u) << what << "\n" << r.out;
            else EXPECT_EQ(r.out, "") << what;
            if (*c.err_needle) EXPECT_EQ(occurrences(r.err, c.err_needle), 1u) << what << "\n" << r.err;
            else EXPECT_EQ(r.err, "") << what;
            EXPECT_FALSE(r.has_testdat) << what;
            EXPECT_FALSE(fs::exists(dir / "test.json")) << what;
        }
    }
}

// A run of Ne frequencies at some tens of milliseconds each on one thread:
// the test sizes Ne from a measured run, so that the run outlasts by far the
// second or so the record needs to hold two finished frequencies (it is
// written at most once a second), on a fast machine or a loaded one.
std::vector<std::pair<std::string, std::string>> slow_run(std::size_t Ne)
{
    return {{"emin", "0"},  {"emax", "3"},   {"Ne", std::to_string(Ne)}, {"Nw", "61"},
            {"Nk", "320"},  {"beta", "4"},   {"eta", "0.1"}, {"mu", "0.2"},
            {"Interaction", "F"}};
}

// The processes descended from `root`, found through /proc.
std::vector<pid_t> descendants(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, ppid)
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces, so read after ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid) parent_of.emplace_back(std::stoi(name), ppid);
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, ppid] : parent_of)
            if (ppid == found[i]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

std::size_t lines_in(const fs::path& file)
{
    return static_cast<std::size_t>(occurrences(slurp(file), "\n"));
}

// Killed once its record holds a result, the run leaves a valid record; continued with
// Restart T it computes the rest and gives test.dat as the uninterrupted run
// did, byte for byte, the unrounded results too, and its warnings: the
// window integral is under-resolved at every frequency, worst at the first,
// which the continued run keeps. The record is valid JSON whenever a
// frequency is done.
TEST_F(Record, KilledRunContinuesToTheSameTestDat)
{
    // The time per frequency, from two runs that differ by 40 frequencies
    // (so that the start-up cancels, and by enough that a loaded machine's
    // noise does not), sizes the run to last about 8 s. The longer run bounds
    // it from below too: a noisy difference once asked for 3542 frequencies,
    // which outlasted the time-out.
    const fs::path probe = sub("probe");
    auto seconds_for = [&](std::size_t Ne) {
        std::ofstream(probe / "param.dat") << params(slow_run(Ne));
        const auto start = std::chrono::steady_clock::now();
        const Result r = run_in(probe, 2);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double t2 = seconds_for(2), t42 = seconds_for(42);
    const double per_frequency = std::max({(t42 - t2) / 40, t42 / 200, 1e-3});
    // Twenty seconds' worth: on a slow disk the record is updated only every
    // few seconds (its syncs held to a small share of the run), and the run
    // must still be going when the first result is recorded. The kill waits
    // for that one update alone, not for a second.
    const std::size_t Ne = std::clamp<std::size_t>(static_cast<std::size_t>(20 / per_frequency), 40, 2000);

    const fs::path whole = sub("whole");
    std::ofstream(whole / "param.dat") << params(slow_run(Ne));
    const Result full = run_in(whole, 2);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(lines_of(full.testdat).size(), Ne);

    write("param.dat", params(slow_run(Ne)));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command(dir, 2, threads, "").c_str(), (char*)nullptr);
        _exit(127);
    }
    // The record is read on every pass (it is replaced by a rename, so it
    // is whole whenever it is there), and checked as JSON whenever a line of
    // test.dat is done; the loop ends early if the run does.
    std::size_t lines = 0, recorded = 0;
    bool ended = false;
    int raw = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (recorded < 1 && !ended && std::chrono::steady_clock::now() < give_up) {
        const std::size_t n = fs::exists(dir / "test.dat") ? lines_in(dir / "test.dat") : 0;
        if (fs::exists(dir / "test.json")) {
            json snapshot;
            ASSERT_NO_THROW(snapshot = record(dir)) << "after line " << n;
            recorded = snapshot["results"].size();
        }
        if (n > lines) lines = n;
        ended = waitpid(pid, &raw, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // As a batch system at its time limit: every process of the job at once.
    if (!ended) {
        for (pid_t p : descendants(pid)) kill(p, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    const std::size_t kept = lines_in(dir / "test.dat");
    ASSERT_GE(recorded, 1u);
    ASSERT_LT(kept, Ne) << "the run finished before it could be stopped (" << per_frequency
                        << " s per frequency measured)";
    const json killed = record(dir);
    EXPECT_EQ(killed["status"], "running");
    EXPECT_LE(killed["results"].size(), kept);

    write("param.dat", params(slow_run(Ne)) + "Restart T\n");
    const Result cont = run_in(dir, 2);
    ASSERT_EQ(cont.status, 0) << cont.err;
    EXPECT_EQ(cont.testdat, full.testdat);
    const json done = record(dir), reference = record(whole);
    EXPECT_EQ(done["status"], "finished");
    EXPECT_EQ(done["results"], reference["results"]);
    ASSERT_NE(reference["warnings"].dump().find("the window integral at"), std::string::npos)
        << reference["warnings"];
    EXPECT_EQ(done["warnings"], reference["warnings"]);
    const int continued_from = done["restart"]["kept_frequencies"];
    EXPECT_GE(continued_from, 1);
    EXPECT_EQ(continued_from, static_cast<int>(killed["results"].size()));
    EXPECT_EQ(occurrences(cont.out, "Frequency w="), 2 * (static_cast<int>(Ne) - continued_from));
    EXPECT_NE(cont.out.find("Restart: " + std::to_string(continued_from) + " of " +
                            std::to_string(Ne) + " frequencies"),
              std::string::npos);
}

// The process's command name and, under mpirun, its rank (-1: none).
std::string comm_of(pid_t pid)
{
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}
// Whether the process has ended (a zombie counts as ended).
bool gone(pid_t pid)
{
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    return stat.empty() || stat.substr(stat.rfind(')') + 1, 3) == " Z ";
}
int rank_of(pid_t pid)
{
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
    for (std::string var; std::getline(environ, var, '\0');)
        if (var.rfind("OMPI_COMM_WORLD_RANK=", 0) == 0) return std::stoi(var.substr(21));
    return -1;
}

// Stopped by SIGTERM (a batch system at its limit or a cancel; mpirun
// passes it on) or SIGINT (Ctrl-C), the run says so in its record, which
// then holds exactly the lines of test.dat, and its exit status is not 0:
// signalled once or twice, to the launcher, to every process of the job (as
// a batch system's cancel does) or to one process other than 0, as soon as
// its first line is out or as soon as its first record is (the start-up's
// last moments). The run is sized from a measured one so that it is still
// going when signalled on any machine.
TEST_F(Record, ASignalledRunSaysSoInItsRecord)
{
    const fs::path measure = sub("measure");
    constexpr int measured_Ne = 40;
    std::ofstream(measure / "param.dat") << params(slow_run(measured_Ne));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run_in(measure, 0).status, 0);
    const double per_frequency =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / measured_Ne;
    // A minute's worth, at least: far more than the run gets.
    const int Ne = static_cast<int>(std::min(1e6, std::max(400.0, 60 / per_frequency)));
    const auto long_run = slow_run(Ne);
    enum Target { first, every, rank1 };
    const struct {
        const char* what;
        int np, sig, times;
        Target to;
        bool early;               // as soon as the record is out, not the first line
        bool resumed;             // first suspended and resumed (Ctrl-Z, fg)
        const char* status;       // what the record says
        const char* sent_by;      // in the record's word on the sender
    } cases[] = {
        {"SIGTERM alone", 0, SIGTERM, 1, first, false, false, "stopped: SIGTERM", "outside the run"},
        {"SIGINT alone", 0, SIGINT, 1, first, false, false, "stopped: SIGINT", "outside the run"},
        {"SIGTERM alone, twice", 0, SIGTERM, 2, first, false, false, "stopped: SIGTERM", "outside the run"},
        {"SIGTERM alone, at start-up", 0, SIGTERM, 1, first, true, false, "stopped: SIGTERM", ""},
        {"SIGTERM to mpirun", 2, SIGTERM, 1, first, false, false, "stopped: SIGTERM", "the launcher"},
        // mpirun passes a Ctrl-C on as SIGTERM, a second after a SIGCONT;
        // a second Ctrl-C in that second kills the job outright.
        {"Ctrl-C twice to mpirun", 2, SIGINT, 2, first, false, false, "stopped: SIGTERM", "the launcher"},
        // The SIGCONT of a resumed job is taken for a stop only until no
        // SIGTERM has followed it for three seconds.
        {"Ctrl-Z, fg, Ctrl-C to mpirun", 2, SIGINT, 1, first, false, true, "stopped: SIGTERM",
         "the launcher"},
        {"SIGTERM twice to every process", 2, SIGTERM, 2, every, false, false, "stopped: SIGTERM", ""},
        {"SIGTERM to process 1", 2, SIGTERM, 1, rank1, false, false, "stopped: SIGTERM",
         "process 1 of the run"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path where = sub("case" + std::to_string(k++));
        std::ofstream(where / "param.dat") << params(long_run);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            execl("/bin/sh", "sh", "-c", command(where, c.np, threads, "").c_str(), (char*)nullptr);
            _exit(127);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        const auto ready = [&] {
            return c.early ? fs::exists(where / "test.json")
                           : fs::exists(where / "test.dat") && lines_in(where / "test.dat") > 0;
        };
        int raw = 0;
        bool ended = false;
        while (!ready() && std::chrono::steady_clock::now() < give_up &&
               !(ended = waitpid(pid, &raw, WNOHANG) == pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(c.early ? 1 : 5));
        ASSERT_FALSE(ended) << "the run ended before it was signalled: " << slurp(where / "stderr.txt");
        // What the time-out runs (mpirun, or the program alone); the time-out
        // itself is left out, as it would pass the signal on once more.
        const std::vector<pid_t> below = descendants(pid);
        ASSERT_FALSE(below.empty());
        std::vector<pid_t> targets, ranks;
        for (const pid_t p : below) {
            const bool rank = comm_of(p) == "optcond" && (c.np == 0 || rank_of(p) >= 0);
            if (rank) ranks.push_back(p);
            if (c.to == every ? (p == below.front() || rank)
                              : c.to == rank1 ? rank && rank_of(p) == 1 : p == below.front())
                targets.push_back(p);
        }
        ASSERT_EQ(targets.size(), c.to == every ? 3u : 1u);
        if (c.resumed) {
            kill(targets.front(), SIGTSTP);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(targets.front(), SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            EXPECT_EQ(record(where)["status"], "running");
        }
        for (int t = 0; t < c.times; ++t) {
            // A second Ctrl-C (or cancel) comes a keystroke after the first,
            // not in the same microsecond: the SIGKILL mpirun sends for it can
            // overtake the first signal on a loaded machine, and nothing of a
            // killed process is left to write its record. The second waits
            // for the first's record, as long as that takes.
            if (t > 0 && c.np > 0)
                while (record(where)["status"] == "running" &&
                       std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (const pid_t p : targets) kill(p, c.sig);
        }
        waitpid(pid, &raw, 0);
        EXPECT_FALSE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
        // mpirun, killing a job outright, may end before its processes.
        for (const pid_t p : ranks)
            while (!gone(p) && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const json j = record(where);
        EXPECT_EQ(j["status"], c.status);
        const std::size_t lines = lines_in(where / "test.dat");
        if (!c.early) {
            EXPECT_GE(lines, 1u);
        }
        EXPECT_LT(lines, static_cast<std::size_t>(Ne));
        EXPECT_EQ(j["results"].size(), lines);
        EXPECT_EQ(j["progress"]["frequencies_done"], lines);
        ASSERT_TRUE(j.contains("stop")) << j.dump(1);
        EXPECT_NE(j["stop"]["sent_by"].get<std::string>().find(c.sent_by), std::string::npos)
            << j["stop"];
    }
}

// An interacting run's start-up can be long: the f-sum rule's occupations are
// energy integrals over the table (at Im Sigma = -1e-4, 426 s of a 427 s
// run). The progress line names that step while it runs, and test.dat and
// its record stay as the earlier run left them until the first frequency:
// stopped in that step, the run leaves them so. The step's cost is linear in
// the table's lines (each line's nodes a Lorentzian at every occupation
// node), measured from two runs, and the table sized for some seconds of it.
TEST_F(Record, AStopInTheStartUpLeavesTheEarlierSpectrum)
{
    // Sigma = -0.05 i on [-10, 10]: below 1/beta = 0.01 apart, the nodes of
    // the occupations' integral are the table's own intervals.
    auto table = [](int lines) {
        std::ostringstream t;
        for (int k = 0; k < lines; ++k) t << -10 + 20.0 * k / (lines - 1) << " 0 -0.05\n";
        return t.str();
    };
    const std::string param = params({{"emin", "0"}, {"emax", "0.5"}, {"Ne", "2"}, {"Nw", "7"},
                                      {"Nk", "3"}, {"beta", "100"}, {"eta", "0"}, {"mu", "0.3"},
                                      {"Interaction", "T"}});
    const fs::path probe = sub("probe");
    std::ofstream(probe / "param.dat") << param;
    auto seconds_for = [&](int lines) {
        std::ofstream(probe / "Region1_SelfEnRA.dat") << table(lines);
        const auto start = std::chrono::steady_clock::now();
        const Result r = run_in(probe, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double t4 = seconds_for(4001), t12 = seconds_for(12001);
    const double per_line = std::max((t12 - t4) / 8000, t12 / 40000);
    const int lines = std::clamp(static_cast<int>(6 / per_line), 12001, 400001);

    write("param.dat", param);
    write("Region1_SelfEnRA.dat", table(lines));
    const std::string earlier = "0    1.5\n0.5    2.5\n", earlier_record = "{\"status\": \"finished\"}\n";
    write("test.dat", earlier);
    write("test.json", earlier_record);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string cmd = "cd '" + dir.string() + "' && OMP_NUM_THREADS=1 exec timeout 120 script -qfec '" +
                                OPTCOND_BIN + " > stdout.txt' typescript.txt > /dev/null 2>&1";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    // Stopped as soon as the step shows.
    bool shown = false, ended = false;
    int raw = 0;
    while (!shown && !ended) {
        shown = slurp(dir / "typescript.txt").find("the f-sum rule's occupations (") != std::string::npos;
        ended = waitpid(pid, &raw, WNOHANG) == pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(slurp(dir / "test.dat"), earlier) << "while the occupations are computed";
    if (shown)
        for (pid_t p : descendants(pid))
            if (comm_of(p) == "optcond") kill(p, SIGTERM);
    if (!ended) waitpid(pid, &raw, 0);
    ASSERT_TRUE(shown) << "the progress line never named the f-sum rule's occupations (" << lines
                       << " lines, " << per_line << " s per line measured)";
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGTERM);
    EXPECT_EQ(slurp(dir / "test.dat"), earlier);
    EXPECT_EQ(slurp(dir / "test.json"), earlier_record);
}

// A restart that keeps every line computes nothing: the warnings that
// belong to that test.dat stay in its record, each once.
TEST_F(Record, ARestartThatKeepsEveryLineKeepsItsWarnings)
{
    const std::string coarse = params(with(small_run(), "Nw", "5"));
    write("param.dat", coarse);
    const Result first = run_in(dir, 0);
    ASSERT_EQ(first.status, 0) << first.err;
    const json before = record(dir);
    ASSERT_FALSE(before["warnings"].empty()) << "the coarse run gave no warning to keep";
    write("param.dat", coarse + "Restart T\n");
    const Result again = run_in(dir, 0);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.testdat, first.testdat);
    EXPECT_EQ(record(dir)["warnings"], before["warnings"]);
}

// The files a run killed after its first `lines` lines leaves, made from
// the finished run's: test.dat cut there, the record's results too, its
// status running, and without the warning the end of the run gives.
void leave_as_killed(const fs::path& where, const std::string& dat, json rec, std::size_t lines)
{
    std::size_t cut = 0;
    for (std::size_t i = 0; i < lines; ++i) cut = dat.find('\n', cut) + 1;
    std::ofstream(where / "test.dat", std::ios::binary) << dat.substr(0, cut);
    rec["results"].erase(rec["results"].begin() + static_cast<long>(lines), rec["results"].end());
    rec["status"] = "running";
    json given = json::array();
    for (const auto& text : rec["warnings"])
        if (text.get<std::string>().rfind("the window integral", 0) != 0) given.push_back(text);
    rec["warnings"] = given;
    std::ofstream(where / "test.json", std::ios::binary) << rec.dump(1);
}

// A restart warns of the window integral over the whole spectrum, kept lines
// and new, with the text of the uninterrupted run: also when the
// under-resolved frequencies are all among the kept lines, and when the
// grid is too short for a Richardson estimate (its part is null in the
// record). A record of an earlier version, which holds no parts, costs no
// lines: the check covers the new ones and says so.
TEST_F(Record, ARestartWarnsOverTheWholeSpectrum)
{
    // Under-resolved at w = 0 and 0.5 only, by the thermal weight the
    // window leaves out; with Nw 4 at every frequency, without a grid estimate.
    const auto low_w = params({{"emin", "0"}, {"emax", "4"}, {"Ne", "9"}, {"Nw", "401"}, {"Nk", "24"},
                               {"beta", "10"}, {"eta", "0.1"}, {"mu", "0.3"}, {"Interaction", "F"}});
    const auto coarse = params({{"emin", "0"}, {"emax", "4"}, {"Ne", "9"}, {"Nw", "4"}, {"Nk", "24"},
                                {"beta", "1"}, {"eta", "0.5"}, {"mu", "0.3"}, {"Interaction", "F"}});
    const struct {
        const char* what;
        std::string inputs;
        std::size_t kept;
        bool earlier_version;  // the record without the estimates' parts
        const char* warned;    // the uninterrupted run's warning begins so
    } cases[] = {
        {"the warned lines kept", low_w, 3, false, "the window integral at 2 of 9 frequencies"},
        {"every line kept", low_w, 9, false, "the window integral at 2 of 9 frequencies"},
        {"no grid estimate", coarse, 4, false, "the window integral at 9 of 9 frequencies"},
        {"a record without the parts", low_w, 3, true, "the window integral at 2 of 9 frequencies"},
        {"a record without the parts, every line kept", low_w, 9, true,
         "the window integral at 2 of 9 frequencies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path whole = sub(std::string("whole-") + c.what), where = sub(c.what);
        std::ofstream(whole / "param.dat") << c.inputs;
        const Result full = run_in(whole, 0);
        ASSERT_EQ(full.status, 0) << full.err;
        const json reference = record(whole);
        const std::string warned = c.warned;
        ASSERT_NE(reference["warnings"].dump().find(warned), std::string::npos) << reference["warnings"];

        json earlier = reference;
        if (c.earlier_version)
            for (auto& r : earlier["results"]) r.erase("window_loss");
        leave_as_killed(where, full.testdat, earlier, c.kept);
        std::ofstream(where / "param.dat") << c.inputs << "Restart T\n";
        const Result cont = run_in(where, 0);
        ASSERT_EQ(cont.status, 0) << cont.err;
        EXPECT_EQ(cont.testdat, full.testdat);
        // The kept results as the earlier record held them, then the new ones.
        json results = earlier["results"];
        for (std::size_t i = c.kept; i < results.size(); ++i) results[i] = reference["results"][i];
        const json done = record(where);
        EXPECT_EQ(done["results"], results);
        if (!c.earlier_version) {
            EXPECT_EQ(done["warnings"], reference["warnings"]);
            EXPECT_NE(cont.err.find(warned), std::string::npos) << cont.err;
        } else {
            const std::string says =
                c.kept < 9 ? "the accuracy check at the end covers only the 6 computed now"
                           : "the accuracy check at the end is not made, none being computed now";
            EXPECT_NE(cont.err.find("Restart T: test.json holds no estimates of the window integral "
                                    "for the " + std::to_string(c.kept) + " frequencies kept"),
                      std::string::npos) << cont.err;
            EXPECT_NE(cont.err.find(says), std::string::npos) << cont.err;
            EXPECT_EQ(cont.err.find(warned), std::string::npos) << cont.err;
        }
    }
}

// A restart keeps the record's sections of the run it continues when it
// computes nothing (the road's lattice and the f-sum rule's right side,
// which it builds no lattice for; the clean limit's Drude weight among
// them), and when it computes, builds the lattice the kept lines were
// computed on: the same sigma, the same sections (but their build times).
// The continuum case's frequencies run from 1 down to 0: the later ones
// alone would take the low-energy mesh, the whole grid takes the default.
TEST_F(Record, ARestartKeepsTheLatticeOfTheRunItContinues)
{
    const struct {
        const char* road;
        std::vector<std::pair<std::string, std::string>> inputs;
        const char* section;  // the road's own, "" for none
    } roads[] = {
        {"direct", small_run(), ""},
        {"density", {{"emin", "0"}, {"emax", "0.5"}, {"Ne", "3"}, {"Nw", "35"}, {"Nk", "40"}, {"beta", "1"},
                     {"eta", "0.5"}, {"mu", "0"}, {"Interaction", "F"}, {"cut", "9"}, {"Method", "density"}},
         "density"},
        {"continuum", {{"emin", "1"}, {"emax", "0"}, {"Ne", "3"}, {"beta", "100"}, {"eta", "0.01"},
                       {"mu", "0.2"}, {"Interaction", "F"}, {"Method", "continuum"}},
         "continuum"},
        {"clean limit", {{"emin", "0"}, {"emax", "2"}, {"Ne", "5"}, {"beta", "10"}, {"mu", "0.2"},
                         {"Interaction", "F"}, {"Method", "continuum"}, {"Nt", "64"}, {"eta", "0"}},
         "continuum"},
    };
    // The sections without the times their builds took (and where the
    // continuum densities came from: each run directory has a cache of its own).
    auto untimed = [](json j) {
        if (j.contains("density")) j["density"].erase("build_s");
        if (j.contains("continuum")) {
            j["continuum"]["densities"].erase("build_seconds");
            j["continuum"].erase("densities_cache");
        }
        return j;
    };
    for (const auto& road : roads) {
        const fs::path whole = sub(std::string("whole-") + road.road);
        std::ofstream(whole / "param.dat") << params(road.inputs);
        const Result full = run_in(whole, 0);
        ASSERT_EQ(full.status, 0) << road.road << "\n" << full.err;
        const json reference = record(whole);
        const std::size_t Ne = reference["results"].size();
        if (*road.section) {
            ASSERT_TRUE(reference.contains(road.section)) << road.road;
        }
        ASSERT_TRUE(reference["f_sum_rule"]["right_side"].is_number()) << reference["f_sum_rule"];
        for (const std::size_t kept : {Ne, std::size_t(1)}) {
            const std::string what = std::string(road.road) + ", " + std::to_string(kept) + " kept";
            SCOPED_TRACE(what);
            const fs::path where = sub(what);
            if (kept == Ne) {
                fs::copy_file(whole / "test.dat", where / "test.dat");
                fs::copy_file(whole / "test.json", where / "test.json");
            } else {
                leave_as_killed(where, full.testdat, reference, kept);
            }
            std::ofstream(where / "param.dat") << params(road.inputs) << "Restart T\n";
            const Result cont = run_in(where, 0);
            ASSERT_EQ(cont.status, 0) << cont.err;
            EXPECT_EQ(cont.testdat, full.testdat);
            const json done = record(where);
            EXPECT_EQ(done["status"], "finished");
            EXPECT_EQ(done["results"], reference["results"]);
            for (const char* key : {"density", "continuum", "f_sum_rule"}) {
                if (kept == Ne) {
                    EXPECT_EQ(done.value(key, json()), reference.value(key, json())) << key;
                } else {
                    EXPECT_EQ(untimed(done).value(key, json()), untimed(reference).value(key, json())) << key;
                }
            }
        }
    }
}

// A clean-limit run of no frequency has no Drude weight to halve: it ends
// as any run of Ne 0 does, with an empty test.dat.
TEST_F(Record, ACleanLimitRunOfNoFrequencyFinishes)
{
    write("param.dat", params({{"emin", "0"}, {"emax", "2"}, {"Ne", "0"}, {"beta", "10"}, {"mu", "0.2"},
                               {"Interaction", "F"}, {"Method", "continuum"}, {"Nt", "64"}, {"eta", "0"}}));
    const Result r = run_in(dir, 0);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.testdat, "");
    EXPECT_EQ(record(dir)["status"], "finished");
}

// A finished run continued in a directory that has since become read-only:
// the run cannot take test.dat, says why a restart writes at all, and leaves
// the earlier files as they were. (Root writes through permissions, so a
// read-only file system is the only way to test it; skipped where none can
// be mounted.)
TEST_F(Record, FinishedRunInAReadOnlyDirectorySaysWhyItWrites)
{
    const fs::path ro = sub("ro");
    if (std::system(("mount -t tmpfs none '" + ro.string() + "' 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    std::ofstream(ro / "param.dat") << params(small_run());
    const std::string cmd = "cd '" + ro.string() + "' && OMP_NUM_THREADS=1 timeout 120 " OPTCOND_BIN
                            " > '" + (dir / "stdout.txt").string() + "' 2> '" +
                            (dir / "stderr.txt").string() + "'";
    const Result first = run_shell(cmd, dir, ro / "test.dat");
    ASSERT_EQ(first.status, 0) << first.err;
    std::ofstream(ro / "param.dat", std::ios::app) << "Restart T\n";
    const std::string record_before = slurp(ro / "test.json");
    ASSERT_EQ(std::system(("mount -o remount,ro '" + ro.string() + "'").c_str()), 0);
    const Result again = run_shell(cmd, dir, ro / "test.dat");
    const std::string record_after = slurp(ro / "test.json");
    std::system(("umount -l '" + ro.string() + "'").c_str());
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("Read-only file system; Restart T writes even when every frequency is "
                             "done"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(again.testdat, first.testdat);
    EXPECT_EQ(record_after, record_before);
}

// Earlier files in the directory, the run's own kind of damage to them, and
// the result: the run continues to the uninterrupted test.dat.
TEST_F(Record, ContinuesFromWhatTheEarlierRunLeft)
{
    const auto inputs = with(small_run(), "Ne", "4");
    const fs::path whole = sub("whole");
    std::ofstream(whole / "param.dat") << params(inputs);
    ASSERT_EQ(run_in(whole, 1).status, 0);
    const std::string full = slurp(whole / "test.dat");
    const std::string full_record = slurp(whole / "test.json");
    const std::size_t second_eol = full.find('\n', full.find('\n') + 1);

    json lagging = json::parse(full_record);
    lagging["results"].erase(lagging["results"].begin() + 1, lagging["results"].end());
    json other_version = json::parse(full_record);
    other_version["version"] = "0.1";
    const struct {
        const char* what;
        bool earlier;
        std::string dat, record;
        int np, kept;
        const char* err_needle;
    } cases[] = {
        {"no earlier run", false, "", "", 1, 0, ""},
        {"finished run", true, full, full_record, 1, 4, ""},
        {"incomplete last line", true, full.substr(0, second_eol + 3), full_record, 1, 2, ""},
        {"record behind test.dat", true, full, lagging.dump(), 1, 1, ""},
        {"another process count", true, full.substr(0, second_eol + 1), full_record, 3, 2, ""},
        {"another version", true, full.substr(0, second_eol + 1), other_version.dump(), 1, 2,
         "warning: Restart T: the earlier part of test.dat was computed by optcond 0.1"},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "test.dat");
        fs::remove(dir / "test.json");
        write("param.dat", params(inputs) + "Restart T\n");
        if (c.earlier) {
            write("test.dat", c.dat);
            write("test.json", c.record);
        }
        const Result r = run_in(dir, c.np);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.testdat, full) << c.what;
        // Bit for bit on one process; on three the slab sums meet in
        // another order, which moves the last digits of the record alone.
        const json got = record(dir)["results"], want = json::parse(full_record)["results"];
        if (c.np == 1) {
            EXPECT_EQ(got, want) << c.what;
        }
        ASSERT_EQ(got.size(), want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]["w"], want[i]["w"]) << c.what;
            const double x = got[i]["sigma"].get<double>(), y = want[i]["sigma"].get<double>();
            EXPECT_NEAR(x, y, 1e-14 * std::abs(y)) << c.what;
        }
        EXPECT_EQ(occurrences(r.out, "Frequency w="), std::size_t(c.np * (4 - c.kept))) << c.what;
        if (*c.err_needle) EXPECT_NE(r.err.find(c.err_needle), std::string::npos) << r.err;
        else EXPECT_EQ(r.err, "") << c.what;
    }
}

std::string constant_table()
{
    std::string s;
    for (int k = -100; k <= 100; ++k) s += std::to_string(k * 0.1) + " 0 -0.05\n";
    return s;
}

// Every kind of mismatch stops the run with status 1 and says what differs;
// test.dat and test.json stay as they were.
TEST_F(Record, EachRestartMismatchIsAnErrorThatTouchesNothing)
{
    auto inputs = with(small_run(), "Interaction", "T");
    write("Region1_SelfEnRA.dat", constant_table());
    write("param.dat", params(inputs));
    ASSERT_EQ(run_in(dir, 1).status, 0);
    const std::string dat = slurp(dir / "test.dat"), rec = slurp(dir / "test.json");
    ASSERT_EQ(lines_of(dat).size(), 2u);
    const std::string restart = "Restart T\n";

    const struct {
        const char* what;
        std::string param, table, dat, record;
        bool record_present;
        const char* needle;
    } cases[] = {
        {"other Nk", params(with(inputs, "Nk", "3")) + restart, constant_table(), dat, rec, true,
         "key Nk was \"5\", is now \"3\""},
        {"key removed", params(without(inputs, "q")) + restart, constant_table(), dat, rec, true,
         "key q was \"0\", is now absent"},
        {"other table", params(inputs) + restart, constant_table() + "10.1 0 -0.05\n", dat, rec,
         true, "the self-energy table Region1_SelfEnRA.dat was"},
        {"edited test.dat", params(inputs) + restart, constant_table(),
         dat.substr(0, dat.find("    ") + 4) + "1" + dat.substr(dat.find('\n')), rec, true,
         "line 1 of test.dat"},
        {"record missing", params(inputs) + restart, constant_table(), dat, "", false,
         "test.dat exists but its run record test.json does not"},
        {"record damaged", params(inputs) + restart, constant_table(), dat, rec.substr(0, 40),
         true, "test.json is not a run record of optcond"},
        {"bad Restart value", params(inputs) + "Restart yes\n", constant_table(), dat, rec, true,
         "param.dat: key \"Restart\" has value \"yes\""},
    };
    for (const auto& c : cases) {
        write("param.dat", c.param);
        write("Region1_SelfEnRA.dat", c.table);
        write("test.dat", c.dat);
        fs::remove(dir / "test.json");
        if (c.record_present) write("test.json", c.record);
        for (int np : {0, 2}) {
            if (np == 2 && c.what != std::string("other Nk")) continue;
            const Result r = run_in(dir, np);
            const std::string what = std::string(c.what) + " on " + std::to_string(np);
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_NE(r.err.find(c.needle), std::string::npos) << what << "\n" << r.err;
            EXPECT_EQ(occurrences(r.out, "Frequency w="), 0u) << what;
            EXPECT_EQ(r.testdat, c.dat) << what;
            EXPECT_EQ(fs::exists(dir / "test.json"), c.record_present) << what;
            if (c.record_present) {
                EXPECT_EQ(slurp(dir / "test.json"), c.record) << what;
            }
        }
    }
}

// What the record holds of a finished run.
TEST_F(Record, RecordDescribesTheRun)
{
    write("Region1_SelfEnRA.dat", constant_table());
    write("param.dat", params(with(small_run(), "Interaction", "T")));
    const Result r = run_in(dir, 2);
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = record(dir);
    EXPECT_EQ(j["program"], "optcond");
    EXPECT_TRUE(j["version"].is_string());
    EXPECT_TRUE(j["build"]["native"].is_boolean());
    EXPECT_EQ(j["inputs"]["parameters"]["Nk"], "5");
    EXPECT_EQ(j["inputs"]["parameters"]["Interaction"], "T");
    EXPECT_EQ(j["inputs"]["method"], "direct");
    EXPECT_EQ(j["inputs"]["table"]["bytes"], constant_table().size());
    EXPECT_EQ(j["inputs"]["table"]["path"], fs::canonical(dir / "Region1_SelfEnRA.dat").string());
    EXPECT_EQ(j["inputs"]["table"]["crc32"].get<std::string>().size(), 8u);
    EXPECT_EQ(j["processes"], 2);
    EXPECT_EQ(j["threads"], 1);
    EXPECT_EQ(j["status"], "finished");
    EXPECT_EQ(j["progress"]["frequencies_done"], 2);
    EXPECT_EQ(j["progress"]["frequencies"], 2);
    EXPECT_GE(j["wall_time_s"].get<double>(), 0.0);
    EXPECT_GT(j["peak_memory_bytes"].get<long long>(), 0);
    EXPECT_TRUE(j["warnings"].is_array());
    // The unrounded results, rounded as test.dat rounds them, are test.dat.
    std::string printed;
    for (const auto& res : j["results"])
        printed += output_line(res["w"].get<double>(), res["sigma"].get<double>()) + "\n";
    EXPECT_EQ(printed, r.testdat);
    EXPECT_EQ(j["results"].size(), 2u);
}

// An error that ends the run mid-way leaves a record that says so.
// The hot loops run with the widest vectors of the machine, and a narrower
// set asked for in OPTCOND_SIMD gives the same bits, in sigma and in the
// f-sum rule's grid average: the versions differ in register width alone,
// without fused multiply-adds. The record names the set that ran.
TEST_F(Record, EachInstructionSetGivesTheSameBits)
{
    const struct {
        const char* road;
        std::vector<std::pair<std::string, std::string>> inputs;
    } roads[] = {
        // Nk = 100: the in-plane table spans several blocks of the kernel.
        {"direct", with(with(small_run(), "Nk", "100"), "eta", "0.5")},
        {"density", with(with(small_run(), "Nk", "40"), "eta", "0.5")},
        {"continuum", with(with(small_run(), "Nt", "32"), "eta", "0.05")},
    };
    // Each road for sigma_zz, and for sigma_xx with the band split.
    const std::vector<std::pair<std::string, std::string>> components[] = {
        {}, {{"Component", "xx"}, {"Bands", "T"}}};
    const char* rank[] = {"x86-64", "avx2", "avx512"};
    for (const auto& road : roads) {
        for (const auto& keys : components) {
            json first, right_side;
            int last_rank = -1;
            for (const char* isa : {"generic", "avx2", "avx512"}) {
                const fs::path where = sub(std::string(road.road) + (keys.empty() ? "-zz-" : "-xx-") + isa);
                auto inputs = road.inputs;
                if (std::string(road.road) != "direct") inputs.push_back({"Method", road.road});
                inputs.insert(inputs.end(), keys.begin(), keys.end());
                std::ofstream(where / "param.dat") << params(inputs);
                setenv("OPTCOND_SIMD", isa, 1);
                const Result r = run_in(where, 2);
                unsetenv("OPTCOND_SIMD");
                ASSERT_EQ(r.status, 0) << road.road << " " << isa << "\n" << r.err;
                const json j = record(where);
                const std::string ran = j["build"]["simd"];
                if (j["build"]["native"]) {
                    EXPECT_EQ(ran, "native");
                } else {
                    const int at = static_cast<int>(std::find(std::begin(rank), std::end(rank), ran) - rank);
                    ASSERT_LT(at, 3) << ran;
                    if (std::string(isa) == "generic") {
                        EXPECT_EQ(at, 0);
                    }
                    EXPECT_GE(at, last_rank) << isa;  // a wider set asked for never runs narrower
                    last_rank = at;
                }
                if (first.is_null()) {
                    first = j["results"];
                    right_side = j["f_sum_rule"]["right_side"];
                } else {
                    EXPECT_EQ(j["results"], first) << road.road << " " << isa;
                    EXPECT_EQ(j["f_sum_rule"]["right_side"], right_side) << road.road << " " << isa;
                }
            }
            ASSERT_EQ(first.size(), 2u);
            if (!keys.empty()) {
                EXPECT_TRUE(first[0].contains("sigma_intra")) << first[0];
            }
        }
    }
}

TEST_F(Record, AnErrorMidRunLeavesAFailedRecord)
{
    write("param.dat", params(small_run()));
    fs::create_symlink("/dev/full", dir / "test.dat");
    const Result r = run_in(dir, 0);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("write failed"), std::string::npos) << r.err;
    const json j = record(dir);
    EXPECT_EQ(j["status"].get<std::string>().rfind("failed: an error ended the run", 0), 0u)
        << j["status"];
    EXPECT_EQ(j["results"].size(), 0u);
}

// What the record counts as done is on the disk before the record is. At
// every rename of test.json.part into place (logged by a stand-in for fsync,
// fdatasync and rename preloaded into the run, which keeps a hard link to
// the bytes each rename put in place) of a record that claims anything (a
// result, or a status other than running): the part file was synced whole
// after it was made, test.dat and bands.dat were synced with at least the
// lines that record counts, and the directory is synced after the rename,
// before the next one. Alone and under mpirun, where process 0 alone writes.
TEST_F(Record, WhatTheRecordCountsIsOnTheDiskBeforeIt)
{
    const fs::path where = fs::canonical(dir);
    write("param.dat", params(with(small_run(), "Ne", "6")) + "Bands T\n");
    for (int np : {0, 2}) {
        SCOPED_TRACE("np = " + std::to_string(np));
        const fs::path log = where / ("sync" + std::to_string(np) + ".log");
        // A sanitizer build's runtime would refuse a library preloaded before it.
        const std::string cmd = "export OPTCOND_SYNC_LOG='" + log.string() +
                                "' LD_PRELOAD='" SYNC_LOG_LIB
                                "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                                "verify_asan_link_order=0\" && " +
                                command(where, np, 1, "");
        const Result r = run_shell(cmd, where, where / "test.dat");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(record(where)["status"], "finished");

        struct Call {
            std::string kind, path, to, copy;
            long long size = 0;
        };
        std::vector<Call> calls;
        for (const std::string& line : text_lines(slurp(log))) {
            std::istringstream in(line);
            Call c;
            in >> c.kind >> c.path;
            if (c.kind == "rename") in >> c.to >> c.copy;
            else in >> c.size;
            ASSERT_FALSE(in.fail()) << line;
            calls.push_back(c);
        }
        // The bytes of the first n lines of a file as the run left it.
        const auto lines_bytes = [&](const std::string& name, std::size_t n) {
            const std::vector<std::string> lines = text_lines(slurp(where / name));
            EXPECT_LE(n, lines.size()) << name;
            long long bytes = 0;
            for (std::size_t i = 0; i < std::min(n, lines.size()); ++i) bytes += lines[i].size() + 1;
            return bytes;
        };
        const auto synced = [&](std::size_t from, std::size_t to, const fs::path& file,
                                long long at_least) {
            for (std::size_t i = from; i < to; ++i)
                if (calls[i].kind != "rename" && calls[i].path == file.string() &&
                    calls[i].size >= at_least)
                    return true;
            return false;
        };
        const std::string part = (where / "test.json.part").string();
        std::size_t renames = 0, last = 0;  // the call after the last rename
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind != "rename" || calls[i].path != part) continue;
            SCOPED_TRACE("record renamed into place " + std::to_string(++renames) + ": " + calls[i].copy);
            ASSERT_EQ(calls[i].to, (where / "test.json").string());
            const std::string bytes = slurp(calls[i].copy);
            const json put = json::parse(bytes);
            const std::size_t n = put["results"].size();
            if (n == 0 && put["status"] == "running") {
                last = i + 1;
                continue;
            }
            EXPECT_TRUE(synced(last, i, part, static_cast<long long>(bytes.size())))
                << "the part file was not synced whole before the rename";
            if (n > 0) {
                EXPECT_TRUE(synced(0, i, where / "test.dat", lines_bytes("test.dat", n)))
                    << "test.dat's " << n << " lines counted by the record were not synced before it";
                EXPECT_TRUE(synced(0, i, where / "bands.dat", lines_bytes("bands.dat", n + 1)))
                    << "bands.dat's header and " << n << " lines were not synced before the record";
            }
            std::size_t next = i + 1;
            while (next < calls.size() && !(calls[next].kind == "rename" && calls[next].path == part))
                ++next;
            EXPECT_TRUE(synced(i + 1, next, where, 0)) << "the directory was not synced after the rename";
            last = i + 1;
        }
        ASSERT_GE(renames, 2u) << "the first record and the last";
        EXPECT_EQ(json::parse(slurp(calls[last - 1].copy))["results"].size(), 6u);
    }
}

}  // namespace
