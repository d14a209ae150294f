// End-to-end runs on inputs a user gets wrong: each must end with status 1
// and one line naming the file, the key, the line or the process, and leave
// an existing "test.dat" as it was; lenient readings are warned about once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "memory.h"
#include "run_fixture.h"

namespace {

using namespace e2e;

std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines = text_lines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The processes' error lines and mpirun's own notice may come in any order.
bool has_line(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

const std::string earlier = "0    0.123\n0.5    0.0456\n";  // a previous run's spectrum

struct BadInput {
    std::string name, param_text, message;
};

// Inputs the run cannot use: status 1, one line naming the problem, and an
// earlier test.dat left as it was. Started alone (no mpirun), which ends a
// failed job at once.
TEST_F(Run, UnusableParametersLeaveTestDatAsItWas)
{
    const std::vector<BadInput> cases = {
        {"missing keys", params(without(without(small_run(), "eta"), "Nw")),
         "param.dat: missing key(s): Nw, eta (Method continuum or Quadrature adaptive needs no "
         "Nw)"},
        {"missing grid keys", params(without(without(small_run(), "Nk"), "Nw")),
         "param.dat: missing key(s): Nw, Nk (Method continuum needs neither Nw nor Nk; "
         "Quadrature adaptive needs no Nw)"},
        {"q may be absent but not the others", params(without(without(small_run(), "q"), "mu")),
         "param.dat: missing key(s): mu (or filling)"},
        {"integer not a number", params(with(small_run(), "Nk", "abc")),
         "param.dat: key \"Nk\" has value \"abc\", which is not a number (stoi)"},
        {"integer out of range", params(with(small_run(), "Nw", "3000000000")),
         "param.dat: key \"Nw\" has value \"3000000000\", which is out of range (stoi)"},
        {"double out of range", params(with(small_run(), "beta", "1e400")),
         "param.dat: key \"beta\" has value \"1e400\", which is out of range (stod)"},
        {"double not a number", params(with(small_run(), "eta", "x0.1")),
         "param.dat: key \"eta\" has value \"x0.1\", which is not a number (stod)"},
        {"unused q still checked", params(with(small_run(), "q", "none")),
         "param.dat: key \"q\" has value \"none\", which is not a number (stoi)"},
        {"Nk below 1", params(with(small_run(), "Nk", "0")),
         "param.dat: key \"Nk\" has value 0; it must be at least 1"},
        {"Nw below 3", params(with(small_run(), "Nw", "2")),
         "param.dat: key \"Nw\" has value 2; it must be at least 3"},
        {"Ne negative", params(with(small_run(), "Ne", "-1")),
         "param.dat: key \"Ne\" has value -1; it must be at least 0"},
        {"beta zero", params(with(small_run(), "beta", "0")),
         "param.dat: key \"beta\" has value 0; it must be a positive finite number"},
        {"beta infinite", params(with(small_run(), "beta", "inf")),
         "param.dat: key \"beta\" has value inf; it must be a positive finite number"},
        {"beta nan", params(with(small_run(), "beta", "nan")),
         "param.dat: key \"beta\" has value nan; it must be a positive finite number"},
        {"eta 0 without interaction", params(with(small_run(), "eta", "0")),
         "param.dat: key \"eta\" has value 0; it must be positive in a run without interaction (or Method continuum, whose eta 0 is the clean limit)"},
        {"eta negative", params(with(small_run(), "eta", "-0.1")),
         "param.dat: key \"eta\" has value -0.1; it must not be negative"},
        {"mu nan", params(with(small_run(), "mu", "nan")),
         "param.dat: key \"mu\" has value nan; it must be a finite number"},
        {"eta inf", params(with(small_run(), "eta", "inf")),
         "param.dat: key \"eta\" has value inf; it must be a finite number"},
        {"frequencies not finite",
         params(with(with(small_run(), "emin", "-1e308"), "emax", "1e308")),
         "param.dat: keys \"emin\" and \"emax\" have values -1e+308 and 1e+308; the frequency "
         "grid between them is not finite"},
        {"window not finite", params(with(small_run(), "beta", "3e-308")),
         "param.dat: key \"beta\" has value 3e-308; the energy window +-9/beta is not finite"},
        // The adaptive interval reaches ln(1e4 / tol) = 23 thermal widths out.
        {"adaptive interval not finite",
         params(with(without(without(small_run(), "Nw"), "cut"), "beta", "1e-307")) +
             "Quadrature adaptive\n",
         "param.dat: key \"beta\" has value 1e-307; the energy window +-23.0259/beta is not "
         "finite"},
        {"energies overflow", params(with(with(small_run(), "emin", "1e308"), "emax", "1e308")),
         "param.dat: key \"emin\" has value 1e+308; the energies of its window reach 1e+308, "
         "beyond 1e+300, where the spectral functions overflow"},
        // Each of these ended after test.dat was cut: the continuum road with
        // a non-finite trace, the adaptive integral out of memory; the grid
        // road ran, its sums underflowed to 0.
        {"a broadening the continuum road cannot place",
         params(with(without(without(without(small_run(), "Nk"), "Nw"), "cut"), "eta", "1e-100")) +
             "Method continuum\n",
         "param.dat: key \"eta\" has value 1e-100; it is below 5.3e-09, the smallest broadening "
         "Method continuum resolves in this run: the peaks of its integrand lie at energies up to "
         "23.5, placed to 5.2e-15, and for tol = 1e-06 their width must be 1/tol times that; use "
         "eta >= 5.3e-09, or eta 0 for the clean limit eta -> 0, which this road computes exactly"},
        {"a broadening below what the arithmetic holds", params(with(small_run(), "eta", "1e-40")),
         "param.dat: key \"eta\" has value 1e-40; it is below 1e-30, below which the spectral "
         "functions' arithmetic fails (a product of eight broadenings underflows); use eta >= "
         "1e-30 (a momentum grid resolves a broadening q only with Nk of about 10/q)"},
        {"adaptive panels beyond a frequency's points",
         params(with(without(without(small_run(), "Nw"), "cut"), "eta", "1e-20")) +
             "Quadrature adaptive\n",
         "param.dat: Quadrature adaptive: at the frequency w = 0 its first panels, none wider than "
         "8e-20 (8 times the smallest broadening 1e-20, so that the momentum grid's levels fall on "
         "their nodes), take 8.6e+21 energies, more than the 2e+06 one frequency may take; raise "
         "eta (the momentum grid must resolve it too: Nk of about 10/eta) or use Quadrature window"},
        // Each of these ran before with status 0 and some other model.
        {"a misspelt Restart", params(small_run()) + "restart T\n",
         "param.dat: key \"restart\" is not known; did you mean \"Restart\"? (the run would "
         "otherwise overwrite test.dat instead of continuing it)"},
        {"a Component in the wrong case", params(small_run()) + "component xx\n",
         "param.dat: key \"component\" is not known; did you mean \"Component\"? (the run would "
         "otherwise compute sigma_zz)"},
        // Ignored, it left the direct road asking for Nw and Nk.
        {"a misspelt Method", params(without(without(small_run(), "Nk"), "Nw")) + "method continuum\n",
         "param.dat: key \"method\" is not known; did you mean \"Method\"? (the run would "
         "otherwise take Method direct)"},
        {"a tolerance below double precision's reach",
         params(without(without(small_run(), "Nw"), "cut")) + "Quadrature adaptive\ntol 1e-17\n",
         "param.dat: key \"tol\" has value 1e-17; it must be at least 1e-13, the smallest "
         "tolerance the energy integral meets in double precision with room to spare (its "
         "rounding alone reaches 6e-15 of sigma)"},
        // small_run() has Nk on its line 5.
        {"a non-breaking space", params(with(small_run(), "Nk", "\xC2\xA0" "5")),
         "param.dat: line 5: a non-breaking space (U+00A0) after key \"Nk\"; only ordinary "
         "spaces, tabs and line ends separate keys and values: retype it as an ordinary space"},
        {"a comma decimal", params(with(small_run(), "mu", "0,3")),
         "param.dat: key \"mu\" has value \"0,3\", which is not a number: a comma is neither a "
         "decimal point nor a separator here"},
        {"a last key without its value", params(small_run()) + "Nk\n",
         "param.dat: key \"Nk\" at the end of the file has no value"},
        {"huge value quoted short", params(with(small_run(), "Nk", std::string(5000, 'k'))),
         "param.dat: key \"Nk\" has value \"" + std::string(40, 'k') +
             "...\", which is not a number (stoi)"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        write("test.dat", earlier);
        write("param.dat", c.param_text);
        const Result r = run(0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message + "\n");
        EXPECT_EQ(r.testdat, earlier);
    }
}

// "Nk 5.9" is read as 5, as before, but said once (by process 0 alone); the
// spectrum is that of Nk 5.
TEST_F(Run, IntegerReadByItsLeadingDigitsIsWarnedOnce)
{
    write("param.dat", params(small_run()));
    const Result clean = run(2);
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");

    write("param.dat", params(with(small_run(), "Nk", "5.9")));
    const Result r = run(2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "warning: param.dat: key \"Nk\" has value \"5.9\", read as 5\n");
    EXPECT_EQ(sorted_lines(r.out), sorted_lines(clean.out));  // the processes interleave
    EXPECT_EQ(r.testdat, clean.testdat);
}

// Editors on some systems start a UTF-8 file with a byte-order mark.
TEST_F(Run, ByteOrderMarkBeforeTheFirstKeyIsSkipped)
{
    write("param.dat", params(small_run()));
    const Result plain = run(1);
    ASSERT_EQ(plain.status, 0) << plain.err;
    write("param.dat", "\xEF\xBB\xBF" + params(small_run()));
    const Result r = run(1);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.testdat, plain.testdat);
}

// ---- the self-energy table and the run's checks ------------------------------

std::vector<std::pair<std::string, std::string>> interacting(const std::string& eta)
{
    // The default window, whose energies the tables below are made to cover.
    return without(with(with(with(small_run(), "Interaction", "T"), "eta", eta), "Nk", "3"), "cut");
}

// Sigma = re + i im on [-8, 8], 17 lines.
std::string flat_table(const std::string& re, const std::string& im)
{
    std::string t;
    for (int k = -8; k <= 8; ++k) t += std::to_string(k) + " " + re + " " + im + "\n";
    return t;
}

TEST_F(Run, BadTablesLeaveTestDatAsItWas)
{
    const std::string good = flat_table("0", "-0.05"), zero = " 0 -0.1\n";
    const std::string run_01 = params(interacting("0.1"));
    // A grid of 3 frequencies up to 1 at beta 2, for the order and coverage
    // cases.
    const std::string wider = params(interacting_run("0.1"));
    const std::string adaptive = params(without(interacting_run("0.1"), "Nw")) + "Quadrature adaptive\n";
    // Im Sigma -0.05 on [-14, 14], but 0.15 at 9 alone: beyond every window
    // grid of `wider`, inside its adaptive intervals.
    std::string spike_at_9;
    for (int k = -14; k <= 14; ++k) spike_at_9 += std::to_string(k) + (k == 9 ? " 0 0.15\n" : " 0 -0.05\n");
    struct Case {
        std::string name, param_text, table, message;
        bool present;
    };
    const std::vector<Case> cases = {
        {"missing", run_01, "", "Region1_SelfEnRA.dat: cannot open: No such file or directory",
         false},
        {"empty file", wider, "",
         "Region1_SelfEnRA.dat: the self-energy table needs at least two data lines, found 0",
         true},
        {"one data line", wider, "0.5 0 -0.1\n\n",
         "Region1_SelfEnRA.dat: the self-energy table needs at least two data lines, found 1",
         true},
        {"descending frequencies", wider, "-4" + zero + "1" + zero + "0.5" + zero + "4" + zero,
         "Region1_SelfEnRA.dat: data line 3: frequency 0.5 is not greater than the one before "
         "it, 1 (frequencies must be strictly ascending)",
         true},
        {"repeated frequency", wider, "-4" + zero + "1" + zero + "1" + zero + "4" + zero,
         "Region1_SelfEnRA.dat: data line 3: frequency 1 is not greater than the one before "
         "it, 1 (frequencies must be strictly ascending)",
         true},
        {"overflowing value", wider, "-4" + zero + "0 1e999 -0.1\n4" + zero,
         "Region1_SelfEnRA.dat: line 2: \"0 1e999 -0.1\": field 2, \"1e999\", is not a finite "
         "decimal number",
         true},
        {"too narrow", wider, "-3" + zero + "3" + zero,
         "Region1_SelfEnRA.dat: the run needs the self-energy on [-3.75, 2.82143] but the "
         "table covers [-3, 3]",
         true},
        {"header line", run_01, "omega ReSigma ImSigma\n" + good,
         "Region1_SelfEnRA.dat: line 1: \"omega ReSigma ImSigma\": field 1, \"omega\", is not a "
         "finite decimal number",
         true},
        {"nan", run_01, good + "9 nan -0.05\n",
         "Region1_SelfEnRA.dat: line 18: \"9 nan -0.05\": field 2, \"nan\", is not a finite "
         "decimal number",
         true},
        {"comma decimal", run_01, "-8 0 -0,05\n" + good,
         "Region1_SelfEnRA.dat: line 1: \"-8 0 -0,05\": field 3, \"-0,05\", is not a finite "
         "decimal number",
         true},
        {"missing column", run_01, good + "9 0\n",
         "Region1_SelfEnRA.dat: line 18: \"9 0\" has 2 field(s); a data line needs three "
         "numbers: frequency, Re Sigma, Im Sigma",
         true},
        // Im Sigma > eta: negative spectral weight.
        {"Im Sigma above eta", run_01, flat_table("0", "0.15"),
         "Region1_SelfEnRA.dat: at the energy -5.5 (frequency w = 0) the total broadening eta - "
         "Im Sigma is -0.05 (eta = 0.1, Im Sigma = 0.15); it must be positive at every energy "
         "the run visits (a causal self-energy has Im Sigma <= 0)",
         true},
        // The adaptive interval at beta 2 reaches ln(1e10)/2 = 11.5 beyond the
        // steps: past the table, and past the window's check.
        {"too narrow for the adaptive interval", adaptive, good,
         "Region1_SelfEnRA.dat: the run needs the self-energy on [-12.5129, 12.5129] but the "
         "table covers [-8, 8]",
         true},
        {"Im Sigma above eta between the window grids' energies", adaptive, spike_at_9,
         "Region1_SelfEnRA.dat: at the energy 9 (frequency w = 0) the total broadening eta - "
         "Im Sigma is -0.05 (eta = 0.1, Im Sigma = 0.15); it must be positive at every energy "
         "the run visits (a causal self-energy has Im Sigma <= 0)",
         true},
        // Causal, but narrower than the road can use: the grid road ran with
        // its sums underflowed to 0, the continuum road ended with a trace
        // that is not finite after test.dat was cut.
        {"a total broadening below what the arithmetic holds", params(interacting("0")),
         flat_table("0", "-1e-300"),
         "Region1_SelfEnRA.dat: at the energy -4.24286 (frequency w = 0) the total broadening eta "
         "- Im Sigma is 1e-300 (eta = 0, Im Sigma = -1e-300), its smallest over the energies the "
         "run visits; it is below 1e-30, below which the spectral functions' arithmetic fails (a "
         "product of eight broadenings underflows); raise eta, which adds to the broadening at "
         "every energy",
         true},
        {"a total broadening the continuum road cannot place",
         params(without(interacting("0"), "Nk")) + "Method continuum\nQuadrature window\n",
         flat_table("0", "-1e-300"),
         "Region1_SelfEnRA.dat: at the energy -4.24286 (frequency w = 0) the total broadening eta "
         "- Im Sigma is 1e-300 (eta = 0, Im Sigma = -1e-300), its smallest over the energies the "
         "run visits; it is below 1.4e-09, the smallest broadening Method continuum resolves in "
         "this run: the peaks of its integrand lie at energies up to 6, placed to 1.3e-15, and for "
         "tol = 1e-06 (the window quadrature is held to the default) their width must be 1/tol "
         "times that; raise eta, which adds to the broadening at every energy",
         true},
        // eta = 0 is allowed with a self-energy, but this one broadens nothing.
        {"no broadening at all", params(interacting("0")), flat_table("0.5", "0"),
         "Region1_SelfEnRA.dat: at the energy -5.5 (frequency w = 0) the total broadening eta - "
         "Im Sigma is 0 (eta = 0, Im Sigma = 0); it must be positive at every energy the run "
         "visits (a causal self-energy has Im Sigma <= 0)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("test.dat", earlier);
        fs::remove(dir / "Region1_SelfEnRA.dat");
        if (c.present) write("Region1_SelfEnRA.dat", c.table);
        write("param.dat", c.param_text);
        const Result r = run(0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
        EXPECT_EQ(r.testdat, earlier);
        EXPECT_EQ(r.out.find("Frequency w="), std::string::npos);
    }
    // The window quadrature never looks the spike up: that run goes on.
    write("Region1_SelfEnRA.dat", spike_at_9);
    write("param.dat", wider);
    EXPECT_EQ(run(0).status, 0);
    // eta = 0 with a causal self-energy runs.
    write("Region1_SelfEnRA.dat", flat_table("0", "-0.1"));
    write("param.dat", params(interacting("0")));
    const Result ok = run(2);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(lines_of(ok.testdat).size(), 2u);
}

// A run of 2 million points per axis would need terabytes for its in-plane
// tables: refused before any of it is allocated.
TEST_F(Run, RunTooBigForTheMemoryIsRefused)
{
    write("test.dat", earlier);
    write("param.dat", params(with(small_run(), "Nk", "2000000")));
    const Result r = run(2);
    EXPECT_EQ(r.status, 1);
    const auto start = r.err.find("param.dat: key");
    ASSERT_NE(start, std::string::npos) << r.err;
    const std::string line = r.err.substr(start, r.err.find('\n', start) - start);
    EXPECT_EQ(line.rfind("param.dat: key \"Nk\" has value 2000000; the run needs about 12 TB per "
                         "process, but ",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find(" is available to each of the 2 process(es) on this node"),
              std::string::npos)
        << line;
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos);
    EXPECT_EQ(r.testdat, earlier);
}

// Under an address-space limit (ulimit -v 2 GiB, which counts what a process
// maps, not what it holds) a run whose arrays pass it is refused before
// test.dat is touched, not ended by std::bad_alloc with test.dat emptied;
// the message names the limit where it, not the node, binds. A small run
// fits under the same limit.
TEST_F(Run, RunTooBigForTheAddressSpaceLimitIsRefused)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no run fits under a limit";
#endif
    const std::uint64_t limit = 2147483648ull;
    const auto under_limit = [&](int np) {
        return run_shell("ulimit -v " + std::to_string(limit / 1024) + " && " + command(dir, np, 1, ""),
                         dir, dir / "test.dat");
    };
    const struct {
        const char* name;
        std::string param;
        int np;
        std::string start;  // of the message
    } cases[] = {
        {"the density road's nodes", params(small_run()) + "Method density\nNd 50000000\n", 0,
         "param.dat: Method density needs 6 GB per process for 50000000 nodes (key \"Nd\", for the "
         "smallest broadening 5) with 1 thread(s), but "},
        {"the direct road's in-plane table", params(with(small_run(), "Nk", "30000")), 2,
         "param.dat: key \"Nk\" has value 30000; the run needs about 2.7 GB per process, but "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("test.dat", earlier);
        write("param.dat", c.param);
        const Result r = under_limit(c.np);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
        EXPECT_EQ(r.testdat, earlier);
        const auto start = r.err.find(c.start);
        EXPECT_NE(start, std::string::npos) << r.err;
        if (start == std::string::npos) continue;
        const std::string line = r.err.substr(start, r.err.find('\n', start) - start);
        // The node's share, when it is well above the limit, does not bind.
        if (memory::node_available_bytes() / std::max(c.np, 1) > 2 * limit) {
            EXPECT_NE(line.find(" is left to this process by its address-space limit (ulimit -v) "
                                "of 2.15 GB, of which it maps "),
                      std::string::npos)
                << line;
        }
    }
    write("param.dat", params(small_run()));
    const Result small = under_limit(0);
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(lines_of(small.testdat).size(), 2u);
}

// Files that are not what they seem: an input that is no regular file is
// refused at once with the reason (a FIFO would block, /dev/zero never
// ends), an output link is not written through; status 1, and the earlier
// files as they were.
TEST_F(Run, InputsThatAreNoFilesAndOutputsThatAreLinksAreRefused)
{
    const std::string good = params(small_run());
    const std::string restart = params(small_run()) + "Restart T\n";
    const struct {
        const char* name;
        const char* path;  // made a directory, a FIFO or a link to `target`
        const char* kind;
        const char* target;
        std::string param;  // written unless param.dat is the path
        std::string first_error_line;
    } cases[] = {
        {"param.dat a directory", "param.dat", "dir", "", "",
         "param.dat: cannot be read: it is a directory"},
        {"param.dat a FIFO", "param.dat", "fifo", "", "",
         "param.dat: cannot be read: it is not a regular file (a FIFO)"},
        {"param.dat a link to /dev/zero", "param.dat", "link", "/dev/zero", "",
         "param.dat: cannot be read: it is not a regular file (a character device)"},
        {"Restart T, test.json a directory", "test.json", "dir", "", restart,
         "Restart T: the run record test.json cannot be read: it is a directory. Set Restart F "
         "to start afresh (test.dat is then overwritten), or restore the inputs of the earlier "
         "run."},
        {"Restart T, test.json a link to /dev/zero", "test.json", "link", "/dev/zero", restart,
         "Restart T: the run record test.json cannot be read: it is not a regular file (a "
         "character device). Set Restart F to start afresh (test.dat is then overwritten), or "
         "restore the inputs of the earlier run."},
        {"test.dat a link to a file", "test.dat", "link", "elsewhere.dat", good,
         "test.dat: cannot open for writing: it is a symbolic link, which the run does not "
         "write through"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"param.dat", "test.dat", "test.json", "elsewhere.dat"})
            fs::remove_all(dir / f);
        write("test.dat", earlier);
        write("test.json", "{}\n");
        write("elsewhere.dat", earlier);
        if (!c.param.empty()) write("param.dat", c.param);
        fs::remove_all(dir / c.path);
        const std::string kind = c.kind;
        if (kind == "dir") fs::create_directory(dir / c.path);
        if (kind == "fifo") {
            ASSERT_EQ(mkfifo((dir / c.path).c_str(), 0600), 0);
        }
        if (kind == "link") fs::create_symlink(c.target, dir / c.path);
        const Result r = run(0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_error_line);
        if (std::string(c.path) == "param.dat") {
            EXPECT_EQ(r.out, "param.dat file not found\n");
        }
        EXPECT_EQ(slurp(dir / "elsewhere.dat"), earlier);
        if (std::string(c.path) != "test.dat") {
            EXPECT_EQ(slurp(dir / "test.dat"), earlier);
        }
    }
}

// Every output is known writable before test.dat is cut: a bands.dat (with
// Bands T) or a record that the run cannot write is refused with status 1,
// test.dat, the record and what a link leads to left as they were.
TEST_F(Run, OutputsThatCannotBeWrittenLeaveTestDatAsItWas)
{
    const std::string bands = params(small_run()) + "Bands T\n";
    const std::string record_in_the_way =
        "; a restart needs it: remove what is in its way, or start the run in a directory of "
        "its own";
    const struct {
        const char* name;
        const char* path;  // made a directory (holding a file) or a link to `target`
        const char* kind;
        const char* target;
        int np;
        std::string first_error_line;
    } cases[] = {
        {"bands.dat a link to a file", "bands.dat", "link", "elsewhere.dat", 0,
         "bands.dat: cannot open for writing: it is a symbolic link, which the run does not "
         "write through"},
        {"bands.dat a dangling link", "bands.dat", "link", "nowhere.dat", 0,
         "bands.dat: cannot open for writing: it is a symbolic link, which the run does not "
         "write through"},
        {"bands.dat a directory", "bands.dat", "dir", "", 0,
         "bands.dat: cannot open for writing: Is a directory"},
        {"bands.dat a link to /dev/full", "bands.dat", "link", "/dev/full", 0,
         "bands.dat: cannot open for writing: a write to it fails: No space left on device"},
        {"bands.dat a link to /dev/full, under mpirun", "bands.dat", "link", "/dev/full", 2,
         "bands.dat: cannot open for writing: a write to it fails: No space left on device"},
        {"test.json a directory", "test.json", "dir", "", 0,
         "test.json: the run record cannot be written (test.json is a directory)" +
             record_in_the_way},
        {"test.json.part a directory", "test.json.part", "dir", "", 0,
         "test.json: the run record cannot be written (cannot create test.json.part: File "
         "exists)" + record_in_the_way},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"test.dat", "test.json", "test.json.part", "bands.dat", "elsewhere.dat"})
            fs::remove_all(dir / f);
        write("param.dat", bands);
        write("test.dat", earlier);
        write("test.json", "{\"status\": \"finished\"}\n");
        write("elsewhere.dat", earlier);
        fs::remove_all(dir / c.path);
        if (std::string(c.kind) == "dir") write(fs::path(c.path) / "kept", "");
        else fs::create_symlink(c.target, dir / c.path);
        const Result r = run(c.np);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(occurrences(r.err, c.first_error_line + "\n"), 1u) << r.err;
        if (c.np == 0) {
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_error_line);
        }
        EXPECT_EQ(r.out.find("Frequency w="), std::string::npos);
        EXPECT_EQ(r.testdat, earlier);
        if (std::string(c.path) != "test.json") {
            EXPECT_EQ(slurp(dir / "test.json"), "{\"status\": \"finished\"}\n");
        }
        EXPECT_EQ(slurp(dir / "elsewhere.dat"), earlier);
        EXPECT_FALSE(fs::exists(dir / "nowhere.dat"));
    }
}

// A second run in the directory of a run in progress is refused, naming the
// process that holds test.dat, and changes neither file. The first run is
// played by a child of this test holding the lock until told to let go, so
// that nothing races a clock.
TEST_F(Run, ASecondRunInTheSameDirectoryIsRefused)
{
    write("param.dat", params(small_run()));
    write("test.dat", earlier);
    write("test.json", "{\"status\": \"running\"}\n");
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open((dir / "test.dat").c_str(), O_WRONLY);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
        if (::write(locked[1], &ok, 1) != 1) _exit(1);
        char c;
        while (::read(release[0], &c, 1) < 0) {}
        _exit(0);
    }
    char ok = 'n';
    ASSERT_EQ(::read(locked[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    for (int np : {0, 2}) {
        SCOPED_TRACE(np);
        const Result r = run(np);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(occurrences(r.err, "test.dat is being written by another run in this directory "
                                     "(process " + std::to_string(holder) + ")"),
                  1u)
            << r.err;
        EXPECT_EQ(r.testdat, earlier);
        EXPECT_EQ(slurp(dir / "test.json"), "{\"status\": \"running\"}\n");
    }
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
    const Result after = run(0);
    EXPECT_EQ(after.status, 0) << after.err;
}

// OMP_NUM_THREADS=99999999999 is read by the OpenMP runtime modulo 2^32, as
// 1215752191 threads, which it cannot start: refused, naming the variable,
// before test.dat is touched.
TEST_F(Run, AThreadCountBeyondReasonIsRefused)
{
    write("param.dat", params(small_run()));
    write("test.dat", earlier);
    for (const char* threads : {"99999999999", "100000"}) {
        SCOPED_TRACE(threads);
        const Result r = run_shell(command(dir, 0, threads, ""), dir, dir / "test.dat");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(std::string("OMP_NUM_THREADS=") + threads + " asks for ", 0), 0u)
            << r.err;
        EXPECT_EQ(r.testdat, earlier);
    }
}

// ---- processes in directories of their own ----------------------------------

// Each process in its own working directory r0, r1, ... under the run
// directory, as on machines without a shared file system.
class OwnDirs : public Run {
protected:
    Result run_in_own_dirs(int np)
    {
        return launch(np, "sh -c 'cd r$OMPI_COMM_WORLD_RANK && exec " OPTCOND_BIN "'",
                      dir / "r0/test.dat");
    }

public:
    void put(int rank, const std::string& name, const std::string& text)
    {
        fs::create_directories(dir / ("r" + std::to_string(rank)));
        write("r" + std::to_string(rank) + "/" + name, text);
    }
};

TEST_F(OwnDirs, OnlyProcessZeroWritesTestDat)
{
    for (int r = 0; r < 3; ++r) put(r, "param.dat", params(small_run()));
    put(2, "test.dat", earlier);
    const Result r = run_in_own_dirs(3);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.testdat).size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "r1/test.dat"));
    EXPECT_EQ(slurp(dir / "r2/test.dat"), earlier);
}

TEST_F(OwnDirs, ProcessThatReadOtherInputsIsNamed)
{
    struct Case {
        std::string name;
        int np;
        std::function<void(OwnDirs&)> files;
        std::string message;
    };
    const auto same = [](OwnDirs& t, int np, const std::string& text) {
        for (int r = 0; r < np; ++r) t.put(r, "param.dat", text);
    };
    const std::string table = flat_table("0", "-0.05");
    const std::vector<Case> cases = {
        // With a different Nw the exchange would hang; with another mu the
        // spectrum would be a mixture.
        {"Nw on process 1", 2,
         [&](OwnDirs& t) {
             same(t, 2, params(small_run()));
             t.put(1, "param.dat", params(with(small_run(), "Nw", "5")));
         },
         "param.dat: process 1 reads parameters different from process 0's (every process reads "
         "the file in its own working directory: give them all the same)"},
        {"mu on processes 1 and 3", 4,
         [&](OwnDirs& t) {
             same(t, 4, params(small_run()));
             t.put(1, "param.dat", params(with(small_run(), "mu", "0.1")));
             t.put(3, "param.dat", params(with(small_run(), "mu", "0.1")));
         },
         "param.dat: processes 1, 3 read parameters different from process 0's (every process "
         "reads the file in its own working directory: give them all the same)"},
        {"table on process 2", 3,
         [&](OwnDirs& t) {
             same(t, 3, params(interacting("0.1")));
             for (int r = 0; r < 3; ++r) t.put(r, "Region1_SelfEnRA.dat", table);
             t.put(2, "Region1_SelfEnRA.dat", flat_table("0.01", "-0.05"));
         },
         "Region1_SelfEnRA.dat: process 2 reads a self-energy table different from process 0's "
         "(every process reads the file in its own working directory: give them all the same)"},
        // Found by one worker alone, an error is said once, with its rank.
        {"unusable eta on process 2", 3,
         [&](OwnDirs& t) {
             same(t, 3, params(small_run()));
             t.put(2, "param.dat", params(with(small_run(), "eta", "0")));
         },
         "process 2: param.dat: key \"eta\" has value 0; it must be positive in a run without "
         "interaction (or Method continuum, whose eta 0 is the clean limit)"},
        {"table missing on process 1", 2,
         [&](OwnDirs& t) {
             same(t, 2, params(interacting("0.1")));
             t.put(0, "Region1_SelfEnRA.dat", table);
         },
         "process 1: Region1_SelfEnRA.dat: cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        c.files(*this);
        put(0, "test.dat", earlier);
        const Result r = run_in_own_dirs(c.np);
        EXPECT_EQ(r.status, 1) << (r.status == 124 ? "hung until the time-out" : r.err);
        EXPECT_TRUE(has_line(r.err, c.message)) << r.err;
        EXPECT_EQ(r.testdat, earlier);
    }
}

// An error every process finds is said once for the job, not once per process.
TEST_F(OwnDirs, AnErrorOfEveryProcessIsSaidOnce)
{
    for (int r = 0; r < 3; ++r) put(r, "param.dat", params(with(small_run(), "Nw", "2")));
    const Result r = run_in_own_dirs(3);
    EXPECT_EQ(r.status, 1);
    const std::string line = "param.dat: key \"Nw\" has value 2; it must be at least 3\n";
    EXPECT_EQ(occurrences(r.err, line), 1u) << r.err;
}

// ---- a write cut short ---------------------------------------------------------

// A file-size limit of 1 kB stops the run in the middle of a line: the
// program ignores SIGXFSZ, so that the write fails with EFBIG and is said
// instead of the signal killing it without a word; test.dat keeps the
// complete lines before it and no fragment.
TEST_F(Run, WriteCutShortLeavesOnlyCompleteLines)
{
    const auto kv = with(with(small_run(), "Ne", "150"), "emax", "7.77");
    write("param.dat", params(kv));
    const Result full = run(1);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_GT(full.testdat.size(), 1024u);

    fs::remove(dir / "test.dat");
    const std::string cmd = "cd '" + dir.string() + "' && timeout 120 " MPIEXEC
                            " --oversubscribe -np 2 sh -c 'ulimit -f 2; exec " OPTCOND_BIN
                            "' > stdout.txt 2> stderr.txt";
    const int raw = std::system(cmd.c_str());
    EXPECT_NE(raw, 0);
    const std::string err = slurp(dir / "stderr.txt");
    EXPECT_NE(err.find("optcond: test.dat: write failed: File too large"), std::string::npos)
        << err;
    const std::string cut = slurp(dir / "test.dat");
    ASSERT_FALSE(cut.empty());
    EXPECT_LT(cut.size(), full.testdat.size());
    EXPECT_EQ(cut.back(), '\n');
    EXPECT_EQ(full.testdat.compare(0, cut.size(), cut), 0) << "the lines are the run's own";
}

}  // namespace
