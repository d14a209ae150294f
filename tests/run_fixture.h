// Fixture of the end-to-end tests: the real optcond binary under mpirun, in a
// fresh temporary directory per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "private_cache.h"
#include "temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;
using testdir::slurp;

struct Result {
    int status;
    std::string out, err, testdat;
    bool has_testdat;
};

// Runs the shell command `cmd`, which leaves its standard output and error in
// stdout.txt and stderr.txt of `where`; the test.dat read back is `testdat`.
inline Result run_shell(const std::string& cmd, const fs::path& where, const fs::path& testdat)
{
    const int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = slurp(where / "stdout.txt");
    r.err = slurp(where / "stderr.txt");
    r.has_testdat = fs::is_regular_file(testdat);
    r.testdat = r.has_testdat ? slurp(testdat) : "";
    return r;
}

// The shell command that runs `program` (the binary itself when empty) in
// `where` under a time-out, with `threads` threads per process, under mpirun
// with np processes (np = 0: started alone, as an MPI job of one process,
// which spares the two seconds mpirun takes to end a failed job); its
// standard output and error go to stdout.txt and stderr.txt there.
// `threads` as the text of OMP_NUM_THREADS. The density cache is the run
// directory's own (.cache in it): every test starts cold, and a second run
// in the same directory finds what the first built.
inline std::string command(const fs::path& where, int np, const std::string& threads,
                           const std::string& program)
{
    const std::string launcher =
        np == 0 ? "" : MPIEXEC " --oversubscribe -np " + std::to_string(np) + " ";
    return "cd '" + where.string() + "' && XDG_CACHE_HOME='" + (where / ".cache").string() +
           "' OPTCOND_CACHE= OMP_NUM_THREADS=" + threads + " exec timeout 120 " + launcher +
           (program.empty() ? std::string(OPTCOND_BIN) : program) + " > stdout.txt 2> stderr.txt";
}
inline std::string command(const fs::path& where, int np, int threads, const std::string& program)
{
    return command(where, np, std::to_string(threads), program);
}

// A run directory of its own per test (temp_dir.h).
class Run : public testdir::TempDir {
protected:
    int threads = 1;  // per process, unless a run says otherwise

    Result run(int np) { return run(np, threads); }
    Result run(int np, int threads_each) { return launch(np, "", dir / "test.dat", threads_each); }

    // mpirun with np processes of `program` (the binary itself when empty)
    // in the run directory; the test.dat read back is `testdat`.
    Result launch(int np, const std::string& program, const fs::path& testdat)
    {
        return launch(np, program, testdat, threads);
    }
    Result launch(int np, const std::string& program, const fs::path& testdat, int threads_each)
    {
        return run_shell(command(dir, np, threads_each, program), dir, testdat);
    }

    // One process under a pseudo-terminal (script), standard output
    // redirected: what a user at a terminal sees on standard error.
    std::string screen_of_run()
    {
        const std::string cmd = "cd '" + dir.string() + "' && timeout 120 script -qec '" MPIEXEC
                                " --oversubscribe -np 1 " OPTCOND_BIN
                                " > stdout.txt' typescript.txt > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return slurp(dir / "typescript.txt");
    }
};

// A parameter file from key/value pairs, one pair per line.
inline std::string params(const std::vector<std::pair<std::string, std::string>>& kv)
{
    std::string s;
    for (const auto& [k, v] : kv) s += k + " " + v + "\n";
    return s;
}

// Small, and resolved enough that the run gives no accuracy warning: the
// window +-9/beta leaves out 2.5e-4 of the thermal weight (the default
// +-5.5/beta drops 0.8 %), and Nk 5 samples the bands' harmonics (at Nk 2
// sin kz = 0 on both planes, and sigma is rounding noise of 1e-34 that no
// comparison can tell from a wrong result).
inline std::vector<std::pair<std::string, std::string>> small_run()
{
    return {{"emin", "0"}, {"emax", "0.5"}, {"Ne", "2"}, {"Nw", "35"}, {"Nk", "5"},
            {"beta", "1"}, {"eta", "5"},    {"mu", "0"}, {"q", "0"},   {"Interaction", "F"},
            {"cut", "9"}};
}

// An interacting run small enough for the tests, with eta as given.
inline std::vector<std::pair<std::string, std::string>> interacting_run(const std::string& eta)
{
    return {{"emin", "0"}, {"emax", "1"}, {"Ne", "3"}, {"Nw", "7"}, {"Nk", "7"},
            {"beta", "2"}, {"eta", eta},  {"mu", "0.1"}, {"Interaction", "T"}};
}

// A self-energy table on [-5, 5] in steps of 0.01: a constant rate plus a
// broadened level, analytic in the upper half plane, Im Sigma < 0.
inline std::string lorentzian_table()
{
    std::ostringstream t;
    t.precision(17);
    for (int k = 0; k <= 1000; ++k) {
        const double x = -5 + 0.01 * k;
        const double re = 0.05 * x / (x * x + 0.25), im = -0.01 - 0.025 / (x * x + 0.25);
        t << x << " " << re << " " << im << "\n";
    }
    return t.str();
}

inline std::vector<std::pair<std::string, std::string>> with(
    std::vector<std::pair<std::string, std::string>> kv, const std::string& key,
    const std::string& value)
{
    for (auto& p : kv)
        if (p.first == key) p.second = value;
    return kv;
}

inline std::vector<std::pair<std::string, std::string>> without(
    std::vector<std::pair<std::string, std::string>> kv, const std::string& key)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& p : kv)
        if (p.first != key) out.push_back(p);
    return out;
}

// The lines of a text, without their newlines.
inline std::vector<std::string> text_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// How often `what` occurs in `text` (overlaps counted).
inline std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// test.dat as (w, value) pairs, each line checked for the "w    value" form.
inline std::vector<std::pair<double, double>> lines_of(const std::string& testdat)
{
    std::vector<std::pair<double, double>> rows;
    std::istringstream in(testdat);
    std::string line;
    while (std::getline(in, line)) {
        const auto gap = line.find("    ");
        EXPECT_NE(gap, std::string::npos) << line;
        if (gap == std::string::npos) continue;
        EXPECT_EQ(line.find(' '), gap) << line;
        EXPECT_EQ(line.find_first_not_of(' ', gap), gap + 4) << line;
        rows.emplace_back(std::stod(line.substr(0, gap)), std::stod(line.substr(gap + 4)));
    }
    return rows;
}

}  // namespace e2e
