// The command line, the run record and the planning of a restart, on files
// in a fresh temporary directory.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "config.h"
#include "record.h"
#include "restart.h"
#include "temp_dir.h"
#include "tools.h"
#include "version.h"
#include "warnings.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// One command line without the program name, which the loop puts in front. An empty needle is
// found in every text, so that case checks the action alone.
struct ArgCase {
    std::vector<const char*> args;
    CommandLine::Action action;
    const char* needle;  // a text the answer must hold
};

TEST(CommandLine, EachArgumentCase)
{
    // Matching is exact, down to the letter case, and an empty argument is an error too. When the
    // first argument is valid but a second follows, the message must quote the second, the one
    // that is too many.
    const ArgCase cases[] = {
        {{}, CommandLine::run, ""},
        {{"--help"}, CommandLine::help, "param.dat"},
        {{"--version"}, CommandLine::version, program_version()},
        {{"-h"}, CommandLine::error, "\"-h\""},
        {{"param.dat"}, CommandLine::error, "\"param.dat\""},
        {{"--help", "--version"}, CommandLine::error, "\"--version\""},
        {{"--version", "x"}, CommandLine::error, "\"x\""},
        {{"--HELP"}, CommandLine::error, "\"--HELP\""},
        {{""}, CommandLine::error, "\"\""},
    };
    for (const ArgCase& c : cases) {
        std::vector<const char*> argv{"optcond"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Unlike the argv of main, this array has no closing null pointer, so the parser has to
        // stop at the count.
        const CommandLine cl = parse_command_line(static_cast<int>(argv.size()), argv.data());
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(cl.action, c.action) << shown;
        EXPECT_NE(cl.text.find(c.needle), std::string::npos) << shown << ": " << cl.text;
    }
}

TEST(CommandLine, HelpTellsWhatIsReadAndWrittenAndWhereTheReadmeIs)
{
    const char* argv[] = {"optcond", "--help"};
    const std::string text = parse_command_line(2, argv).text;
    for (const char* file : {"param.dat", "Region1_SelfEnRA.dat", "test.dat", "test.json"})
        EXPECT_NE(text.find(file), std::string::npos) << file;
    EXPECT_NE(text.find(readme_path()), std::string::npos);
    EXPECT_TRUE(fs::exists(readme_path())) << readme_path();
    // Every docs page it names is there, beside the README.
    const fs::path top = fs::path(readme_path()).parent_path();
    // Matches lower-case paths under docs/, with or without .md, so a directory named in the text
    // is checked as well as a page.
    const std::regex page(R"(docs/[a-z/]+(\.md)?)");
    int pages = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), page); it != std::sregex_iterator();
         ++it, ++pages)
        EXPECT_TRUE(fs::exists(top / it->str())) << it->str();
    // Without a lower bound the loop above would pass on a help text that names no page at all.
    EXPECT_GE(pages, 6);
}

// The keys --help lists come from the parser's own table: one line each,
// every one a key the parser knows, with its default or "required", and the
// same set as the tables of docs/input.md. test.dat is said to hold the
// component Component chooses, not sigma_zz alone.
TEST(CommandLine, HelpListsEveryKeyTheParserReadsOneLineEach)
{
    const char* argv[] = {"optcond", "--help"};
    const std::string text = parse_command_line(2, argv).text;
    std::istringstream in(text.substr(text.find("Keys of param.dat")));
    std::string line;
    std::getline(in, line);
    std::set<std::string> listed;
    set_warning_rank(0);
    const std::string base = "emin 0 emax 1 Ne 2 Nw 3 Nk 2 beta 1 eta 0.1 mu 0 Interaction F\n";
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        EXPECT_TRUE(listed.insert(key).second) << "listed twice: " << key;
        EXPECT_TRUE(line.find("; required") != std::string::npos ||
                    line.find("; default ") != std::string::npos)
            << line;
        // The parser knows it: no "is not known", as error or warning.
        std::istringstream file(base + key + " 1\n");
        Parameters p;
        const std::size_t before = warnings_given().size();
        testing::internal::CaptureStderr();
        const std::string error = parse_params(file, p);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error.find("is not known"), std::string::npos) << error;
        for (std::size_t i = before; i < warnings_given().size(); ++i)
            EXPECT_EQ(warnings_given()[i].find("is not known"), std::string::npos) << warnings_given()[i];
    }
    // The keys of docs/input.md's tables under "param.dat: every key".
    const fs::path input_md = fs::path(readme_path()).parent_path() / "docs" / "input.md";
    std::ifstream docs(input_md);
    ASSERT_TRUE(docs) << input_md;
    std::set<std::string> documented;
    bool in_keys = false;
    const std::regex row(R"(^\| `(\w+)` \|)");
    while (std::getline(docs, line)) {
        if (line.rfind("## ", 0) == 0) in_keys = line == "## param.dat: every key";
        std::smatch m;
        if (in_keys && std::regex_search(line, m, row)) documented.insert(m[1]);
    }
    EXPECT_FALSE(documented.empty());
    EXPECT_EQ(listed, documented);
    const std::string writes = text.substr(text.find("Writes:"));
    EXPECT_NE(writes.substr(0, writes.find("test.json")).find("Component"), std::string::npos)
        << writes;
}

TEST(CommandLine, FirstLaunchedProcessFromTheLaunchersRank)
{
    // The tests may themselves run under a launcher that sets these, so all four are cleared
    // first. With none set, the process counts as the first.
    for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "SLURM_PROCID"})
        unsetenv(name);
    EXPECT_TRUE(first_launched_process());
    setenv("SLURM_PROCID", "3", 1);
    EXPECT_FALSE(first_launched_process());
    setenv("OMPI_COMM_WORLD_RANK", "0", 1);  // the MPI launcher's own count wins
    EXPECT_TRUE(first_launched_process());
    // The environment belongs to the whole process, so what was set here is taken out again for
    // the tests that follow.
    unsetenv("OMPI_COMM_WORLD_RANK");
    unsetenv("SLURM_PROCID");
}

TEST(RestartKey, TakesOnlyTAndF)
{
    // Complete without the Restart key, as the empty tail shows by being accepted. The closing
    // space keeps the appended tail a token of its own.
    const std::string base =
        "emin 0 emax 1 Ne 2 Nw 3 Nk 2 beta 1 eta 0.1 mu 0 Interaction F ";
    struct {
        const char* tail;
        bool ok, restart;
    } cases[] = {{"", true, false},          {"Restart T", true, true},
                 {"Restart F", true, false}, {"Restart F Restart T", true, true},
                 {"Restart t", false, false}, {"Restart true", false, false},
                 {"Restart 1", false, false}};
    // When the key is given twice the last one wins. For a refused value only the message is
    // checked, which must name the key; the restart column means nothing there.
    for (const auto& c : cases) {
        std::istringstream in(base + c.tail);
        Parameters p;
        const std::string error = parse_params(in, p);
        EXPECT_EQ(error.empty(), c.ok) << c.tail << ": " << error;
        if (c.ok) EXPECT_EQ(p.Restart, c.restart) << c.tail;
        else EXPECT_NE(error.find("\"Restart\""), std::string::npos) << error;
    }
}

TEST(Inputs, TokensAsWrittenAndTheirDifferences)
{
    // Tokens pair up across line ends. The second Nk replaces the first, "0.050" keeps its digits
    // as text, and the last key, mu, has no value and so gives no entry.
    std::istringstream in("Nk 8 beta 10\nNk 16 eta 0.050 Restart T mu");
    const auto kv = read_parameter_tokens(in);
    EXPECT_EQ(kv, (std::map<std::string, std::string>{
                      {"Nk", "16"}, {"beta", "10"}, {"eta", "0.050"}, {"Restart", "T"}}));
    const json a = run_inputs(kv, "direct", nullptr);
    // Restart says how to run, not what to compute. Were it recorded as an input, a run first made
    // with F could never be continued with T.
    EXPECT_FALSE(a["parameters"].contains("Restart"));

    // Each call changes a new copy of kv, so the cases below differ from the base inputs in one
    // key only.
    auto with = [&](const std::string& key, const std::string& value) {
        auto changed = kv;
        changed[key] = value;
        return changed;
    };
    const json table = {{"path", "/a/Region1_SelfEnRA.dat"}, {"bytes", 10}, {"crc32", "0000abcd"}};
    json moved = table;
    moved["path"] = "/b/Region1_SelfEnRA.dat";
    json edited = table;
    edited["crc32"] = "0000abce";
    // The earlier inputs are a, and each case is the run of now. Values that are both numbers
    // compare by value, so 0.050, 0.05 and 5e-2 are the same; text that is no number, such as abc,
    // is a difference. A key or table that only one side has is reported as absent on the other.
    struct {
        json now;
        const char* needle;  // empty: the same inputs
    } cases[] = {
        {run_inputs(kv, "direct", nullptr), ""},
        {run_inputs(with("eta", "0.05"), "direct", nullptr), ""},      // same number
        {run_inputs(with("eta", "5e-2"), "direct", nullptr), ""},
        {run_inputs(with("Restart", "F"), "direct", nullptr), ""},     // not an input
        {run_inputs(with("Nk", "17"), "direct", nullptr), "key Nk was \"16\", is now \"17\""},
        {run_inputs(with("Nk", "16.0"), "direct", nullptr), ""},
        {run_inputs(with("Interaction", "F"), "direct", nullptr), "key Interaction was absent"},
        {run_inputs(with("Nk", "abc"), "direct", nullptr), "key Nk"},
        {run_inputs(kv, "density", nullptr), "the method was \"direct\", is now \"density\""},
        {run_inputs(kv, "direct", table), "Region1_SelfEnRA.dat was absent"},
    };
    for (const auto& c : cases) {
        const std::string d = input_differences(a, c.now);
        if (!*c.needle) EXPECT_EQ(d, "") << c.now.dump();
        else EXPECT_NE(d.find(c.needle), std::string::npos) << d;
    }
    // A table moved elsewhere is the same table; an edited one is not.
    const json t = run_inputs(kv, "direct", table);
    // Only the path differs here, and it must not count; in the next check one digit of the
    // checksum does.
    EXPECT_EQ(input_differences(t, run_inputs(kv, "direct", moved)), "");
    EXPECT_NE(input_differences(t, run_inputs(kv, "direct", edited)).find("0000abce"),
              std::string::npos);
}

using Dir = testdir::TempDir;

TEST_F(Dir, FileIdentityIsTheCrc32OfTheBytes)
{
    write("t.dat", "123456789");  // the check value of CRC-32
    const json id = file_identity((dir / "t.dat").string());
    EXPECT_EQ(id["crc32"], "cbf43926");
    EXPECT_EQ(id["bytes"], 9);
    EXPECT_EQ(id["path"], (dir / "t.dat").string());
    // A missing file gives null rather than an exception, the same value that run_inputs takes
    // above for a run without a table.
    EXPECT_TRUE(file_identity((dir / "none").string()).is_null());
}

using RecordTest = Dir;

TEST_F(RecordTest, InputsThatAreNotUtf8AreRecordedAndCompareEqual)
{
    // A Latin-1 comment after a byte-order mark, and a warning cut in the
    // middle of a UTF-8 character: the record is still written and valid.
    std::istringstream in("\xEF\xBB\xBF" "emin 0 note caf\xE9");
    // The byte-order mark must be gone from the first key, or emin would be recorded under a name
    // that no lookup finds.
    const auto kv = read_parameter_tokens(in);
    ASSERT_EQ(kv.count("emin"), 1u);
    const json inputs = run_inputs(kv, "direct", nullptr);
    RunRecord r((dir / "test.json").string(), true);
    r.data()["inputs"] = inputs;
    warn("a value cut mid-character: \xC3");
    r.save(true);
    const json back = json::parse(read("test.json"));
    // The lone Latin-1 byte E9 comes back as the three bytes of U+FFFD, the replacement character,
    // since JSON text has to be valid UTF-8.
    EXPECT_EQ(back["inputs"]["parameters"]["note"], "caf\xEF\xBF\xBD");
    std::istringstream again("emin 0 note caf\xE9");
    // The earlier side went through the file and holds the replacement character; the new side
    // starts again from the raw byte. They agree only if both are brought to the same form before
    // the comparison.
    EXPECT_EQ(input_differences(back["inputs"], run_inputs(read_parameter_tokens(again), "direct",
                                                           nullptr)),
              "");
}

TEST_F(RecordTest, SavedAtomicallyThrottledAndWithUnroundedResults)
{
    const std::string path = (dir / "test.json").string();
    RunRecord r(path, true);
    r.data()["processes"] = 3;
    r.progress(0, 2);
    r.save(true);
    const json first = json::parse(read("test.json"));
    EXPECT_EQ(first["version"], program_version());
    EXPECT_EQ(first["processes"], 3);
    EXPECT_EQ(first["status"], "running");
    EXPECT_TRUE(first["progress"]["left_s"].is_null());

    const double sigma = 0.1 + 0.2;  // needs 17 digits
    r.add_result(0.5, sigma, 1.25e-7);
    r.progress(1, 2);
    r.save();  // within the second: not written
    EXPECT_EQ(json::parse(read("test.json")), first);
    r.add_result(1.0, 2.0, std::nullopt);
    // A road's section, set between saves (the density road's).
    r.set("density", {{"nodes", 4000}, {"predicted_error", 2.5e-11}, {"smallest_broadening", 0.01}, {"build_s", 1.5}});
    r.progress(2, 2);
    r.finish();
    r.save(true);
    const json last = json::parse(read("test.json"));
    EXPECT_EQ(last["results"][0]["sigma"].get<double>(), sigma);
    EXPECT_EQ(last["results"][0]["error_estimate"].get<double>(), 1.25e-7);
    EXPECT_FALSE(last["results"][1].contains("error_estimate"));
    EXPECT_EQ(last["density"], json({{"nodes", 4000},
                                     {"predicted_error", 2.5e-11},
                                     {"smallest_broadening", 0.01},
                                     {"build_s", 1.5}}));
    EXPECT_EQ(last["status"], "finished");
    EXPECT_EQ(last["progress"]["left_s"], 0.0);
    EXPECT_GT(last["peak_memory_bytes"].get<long long>(), 0);
    EXPECT_FALSE(fs::exists(dir / "test.json.part"));
}

// The record is replaced by a rename, never rewritten in place: a hard link
// to the old record keeps the old bytes, and a link planted as the part file
// leads the writing nowhere.
TEST_F(RecordTest, ReplacedByANewFileNeverWrittenThroughALink)
{
    const std::string path = (dir / "test.json").string();
    write("test.json", "old record\n");
    // Both names share one file. Writing in place would change kept.json too, while a rename only
    // points test.json at a new file.
    fs::create_hard_link(dir / "test.json", dir / "kept.json");
    write("victim.txt", "not to be touched\n");
    fs::create_symlink(dir / "victim.txt", dir / "test.json.part");
    RunRecord r(path, true);
    r.save(true);
    EXPECT_EQ(read("kept.json"), "old record\n");
    EXPECT_EQ(read("victim.txt"), "not to be touched\n");
    EXPECT_EQ(json::parse(read("test.json"))["status"], "running");
    // symlink_status looks at the link itself, so a part link left behind would be seen even if
    // its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "test.json.part")));
}

// After a restart the time left is extrapolated from the frequencies this
// run computed, not from those the earlier run left; the warnings of the
// kept lines stay, before this run's own.
TEST_F(RecordTest, ARestartsRecordKeepsItsPastApart)
{
    RunRecord r((dir / "test.json").string(), true);
    // The first progress call sets how many frequencies were there at the start. The next says 6
    // of 10, so one was computed in the elapsed time and four remain: 4 times elapsed. Counting
    // the five kept ones would give 4/6 of it.
    r.progress(5, 10);  // five kept
    r.keep_warnings({"an earlier warning"});
    warn("a warning of this run");
    r.progress(6, 10);
    r.save(true);
    const json j = json::parse(read("test.json"));
    const double elapsed = j["progress"]["elapsed_s"].get<double>();
    EXPECT_DOUBLE_EQ(j["progress"]["left_s"].get<double>(), 4 * elapsed);
    // Warnings are collected for the whole process and other tests may have added some, so only
    // the first and the last entry are fixed.
    ASSERT_GE(j["warnings"].size(), 2u);
    EXPECT_EQ(j["warnings"][0], "an earlier warning");
    EXPECT_EQ(j["warnings"].back(), "a warning of this run");
}

// A disk slow to sync spaces the record's updates out: after an update whose
// syncs took 0.1 s (the lines' sync, played by the hook) the next unforced
// one waits at least 500 times that, not a second; a forced one still
// goes out. The syncs come before the record they guard.
TEST_F(RecordTest, ASlowSyncSpacesTheUpdatesOut)
{
    RunRecord r((dir / "test.json").string(), true);
    int syncs = 0;
    r.before_each_write([&] {
        ++syncs;
        EXPECT_FALSE(fs::exists(dir / "test.json.part")) << "the lines after the record";
        if (syncs == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    r.add_result(0.5, 1.0, std::nullopt);
    r.save(true);
    ASSERT_EQ(syncs, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    r.add_result(1.0, 2.0, std::nullopt);
    r.save();
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(json::parse(read("test.json"))["results"].size(), 1u);
    r.save(true);
    EXPECT_EQ(syncs, 2);
    EXPECT_EQ(json::parse(read("test.json"))["results"].size(), 2u);
}

// A stop races the launcher's SIGKILL: its record is in place before the
// syncs, which an ordinary update makes first.
TEST_F(RecordTest, AStopIsInPlaceBeforeItsSyncs)
{
    RunRecord r((dir / "test.json").string(), true);
    std::vector<std::string> seen;  // the status on the disk at each sync
    r.before_each_write([&] {
        const std::string text = read("test.json");
        seen.push_back(text.empty() ? "no record" : json::parse(text)["status"].get<std::string>());
    });
    r.add_result(0.5, 1.0, std::nullopt);
    r.save(true);
    r.set_status("stopped: SIGTERM");
    r.save_at_once();
    r.set_status("running");
    r.save(true);
    EXPECT_EQ(seen, (std::vector<std::string>{"no record", "stopped: SIGTERM", "stopped: SIGTERM"}));
    EXPECT_EQ(json::parse(read("test.json"))["status"], "running");
}

TEST_F(RecordTest, AnUnwritableRecordIsOneWarningAndNoFailure)
{
    const std::string path = (dir / "no-such-dir" / "test.json").string();
    // The parent directory does not exist, so no file can be created there. Both saves fail, yet
    // the run goes on and the path appears in a single warning.
    RunRecord r(path, true);
    r.save(true);
    r.save(true);
    int matching = 0;
    for (const std::string& w : warnings_given())
        if (w.find(path) != std::string::npos) ++matching;
    EXPECT_EQ(matching, 1);
    // With false the record never writes, even when forced and in a directory that can be written
    // to.
    RunRecord worker((dir / "worker.json").string(), false);
    worker.save(true);
    EXPECT_FALSE(fs::exists(dir / "worker.json"));
}

// A plan for a run of frequencies 0, 0.5, 1, 1.5 from an earlier run's files.
class Plan : public Dir {
protected:
    const d_vector freqs = linspace(0, 1.5, 4, true);
    // Values for the first three of the four frequencies, so lines() and record() take at most 3.
    // The record holds them in full and test.dat may hold fewer digits: a line "0    0.3" must
    // still agree with 0.30000000000000004.
    const std::vector<double> sigma = {0.1 + 0.2, 1.0 / 3, 2e-5 / 3};
    // Passing Restart here is harmless, since run_inputs leaves it out.
    json inputs = run_inputs({{"Nk", "4"}, {"Restart", "T"}}, "direct", nullptr);

    std::string lines(std::size_t n)
    {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += output_line(freqs[i], sigma[i]) + "\n";
        return s;
    }
    json record(std::size_t n)
    {
        json r = {{"version", "0.9"}, {"inputs", inputs}, {"results", json::array()}};
        for (std::size_t i = 0; i < n; ++i)
            r["results"].push_back({{"w", freqs[i]}, {"sigma", sigma[i]}});
        return r;
    }
    // Returns the error text, empty when the restart can go ahead; p is filled in by the call.
    std::string plan(RestartPlan& p)
    {
        return plan_restart((dir / "test.dat").string(), (dir / "test.json").string(), inputs,
                            freqs, p);
    }
};

TEST_F(Plan, KeepsTheLinesThatFileAndRecordBothHold)
{
    // The start is the smaller of the complete lines in test.dat and the results in the record. A
    // line counts as complete only with its line feed: "1    0.33" without one is dropped,
    // although it might have been read as numbers.
    struct {
        std::string dat;
        std::size_t recorded;
        int start;
    } cases[] = {
        {"", 0, 0},                           // killed before the first line
        {lines(2), 2, 2},
        {lines(2) + "1    0.33", 2, 2},       // an incomplete last line is dropped
        {lines(3), 2, 2},                     // the record lags behind test.dat
        {lines(1), 3, 1},                     // test.dat was cut short
        {lines(3), 3, 3},
    };
    for (const auto& c : cases) {
        write("test.dat", c.dat);
        write("test.json", record(c.recorded).dump());
        RestartPlan p;
        ASSERT_EQ(plan(p), "") << c.dat;
        EXPECT_TRUE(p.earlier_run);
        EXPECT_EQ(p.start, c.start) << c.dat;
        // The byte count ends just after the line feed of the last kept line, so test.dat cut to
        // this length can be appended to. The results are cut to the same number of lines.
        EXPECT_EQ(p.keep_bytes, lines(c.start).size()) << c.dat;
        EXPECT_EQ(p.results, record(c.start)["results"]) << c.dat;
        EXPECT_EQ(p.earlier_version, "0.9");
    }
}

// Earlier files that are not regular files are refused with the reason,
// never read (a link to /dev/zero has no end).
TEST_F(Plan, EarlierFilesThatAreNoFilesAreRefused)
{
    for (const char* name : {"test.dat", "test.json"}) {
        for (const char* kind : {"directory", "/dev/zero"}) {
            SCOPED_TRACE(std::string(name) + " " + kind);
            // Both files are valid to begin with and then one is swapped, so the refusal can only
            // come from that one.
            write("test.dat", lines(2));
            write("test.json", record(2).dump());
            fs::remove(dir / name);
            if (std::string(kind) == "directory") fs::create_directory(dir / name);
            else fs::create_symlink(kind, dir / name);
            RestartPlan p;
            const std::string error = plan(p);
            EXPECT_NE(error.find(std::string(name) + " cannot be read: it is"), std::string::npos)
                << error;
            EXPECT_NE(error.find(std::string(kind) == "directory" ? "a directory" : "a character device"),
                      std::string::npos) << error;
            // Needed before the next pass: write() would otherwise open the directory, or follow
            // the link into the device.
            fs::remove_all(dir / name);
        }
    }
}

// The columns of test.dat are numbers: "5e-2" is the frequency 0.05. The
// earlier record's warnings go with the lines kept, and only then.
TEST_F(Plan, ColumnsReadAsNumbersAndWarningsKeptWithTheirLines)
{
    const d_vector grid = {0.05, 0.1};
    json r = {{"version", "0.9"}, {"inputs", inputs}, {"warnings", {"Nw is coarse"}},
              {"results", {{{"w", 0.05}, {"sigma", 0.25}}, {{"w", 0.1}, {"sigma", 0.5}}}}};
    write("test.json", r.dump());
    // Here 5e-2 stands for the grid's 0.05 and 5e-1 for the recorded 0.5; compared as text,
    // neither would match.
    write("test.dat", "5e-2    0.25\n0.1    5e-1\n");
    RestartPlan p;
    ASSERT_EQ(plan_restart((dir / "test.dat").string(), (dir / "test.json").string(), inputs,
                           grid, p), "");
    EXPECT_EQ(p.start, 2);
    EXPECT_EQ(p.warnings, std::vector<std::string>{"Nw is coarse"});
    write("test.dat", "0.2    0.25\n");
    EXPECT_NE(plan_restart((dir / "test.dat").string(), (dir / "test.json").string(), inputs,
                           grid, p).find("is not for w = 0.05"), std::string::npos);
    write("test.dat", "");
    ASSERT_EQ(plan_restart((dir / "test.dat").string(), (dir / "test.json").string(), inputs,
                           grid, p), "");
    // The same plan object held start 2 and a warning from the first call, so this also shows that
    // a new call replaces what an earlier one left. With no line kept, its warnings go too.
    EXPECT_EQ(p.start, 0);
    EXPECT_TRUE(p.warnings.empty());
}

// The parts of a window integral's error go into the record and come back
// as they were, NaN (no Richardson estimate) as null; a kept result without
// them (an earlier version's record) makes the kept estimates incomplete,
// while the adaptive integral needs only sigma and error_estimate.
TEST(KeptEstimates, ReadBackAsTheRunHadThem)
{
    accuracy::WindowLoss with_grid, without_grid;
    with_grid.grid = -1.0 / 3e7;
    with_grid.dropped = 0.1 + 0.2;
    with_grid.end = 2e-5 / 3;
    without_grid.dropped = 1.0 / 7;
    const auto result = [](double sigma, const accuracy::WindowLoss* loss) {
        json r = {{"w", 0.5}, {"sigma", sigma}, {"error_estimate", sigma / 9}};
        if (loss) r["window_loss"] = window_loss_fields(*loss);
        return r;
    };
    const json written = {result(1.0 / 3, &with_grid), result(2.0 / 3, &without_grid)};
    const json results = json::parse(written.dump());
    EXPECT_TRUE(results[1]["window_loss"]["grid"].is_null());

    const KeptEstimates window = kept_estimates(results, true);
    ASSERT_TRUE(window.complete);
    ASSERT_EQ(window.losses.size(), 2u);
    EXPECT_EQ(window.sigma, (d_vector{1.0 / 3, 2.0 / 3}));
    EXPECT_EQ(window.error, (d_vector{(1.0 / 3) / 9, (2.0 / 3) / 9}));
    EXPECT_EQ(window.losses[0].grid, with_grid.grid);
    EXPECT_EQ(window.losses[0].dropped, with_grid.dropped);
    EXPECT_EQ(window.losses[0].end, with_grid.end);
    EXPECT_TRUE(std::isnan(window.losses[1].grid));
    EXPECT_EQ(window.losses[1].total(), without_grid.total());

    const json earlier = {result(1.0 / 3, &with_grid), result(2.0 / 3, nullptr)};
    const KeptEstimates partial = kept_estimates(earlier, true);
    EXPECT_FALSE(partial.complete);
    EXPECT_TRUE(partial.sigma.empty() && partial.losses.empty());

    json adaptive = {result(1.0 / 3, nullptr), result(2.0 / 3, nullptr)};
    adaptive[1].erase("error_estimate");
    const KeptEstimates a = kept_estimates(adaptive, false);
    ASSERT_TRUE(a.complete);
    ASSERT_EQ(a.error.size(), 2u);
    EXPECT_EQ(a.error[0], (1.0 / 3) / 9);
    EXPECT_TRUE(std::isnan(a.error[1]));
    EXPECT_EQ(a.densities, (d_vector{0, 0}));

    // The newer parts of the window's estimate come back; a record without
    // them counts them 0.
    with_grid.clamp = -1.0 / 3e9;
    with_grid.step = 0.25;
    const KeptEstimates parts = kept_estimates(json::parse(json{result(0.5, &with_grid)}.dump()), true);
    EXPECT_EQ(parts.losses.at(0).clamp, with_grid.clamp);
    EXPECT_EQ(parts.losses.at(0).step, with_grid.step);
    json older = json{result(0.5, &with_grid)};
    older[0]["window_loss"].erase("clamp");
    older[0]["window_loss"].erase("step");
    const KeptEstimates before = kept_estimates(json::parse(older.dump()), true);
    ASSERT_TRUE(before.complete);
    EXPECT_EQ(before.losses.at(0).clamp, 0);
    EXPECT_EQ(before.losses.at(0).step, 0);

    // The continuum road's split estimate: the energy integral's part for
    // its warning, the densities' for theirs.
    json split = {result(1.0 / 3, nullptr)};
    split[0]["error_parts"] = {{"energy_integral", 1e-9}, {"densities", 2e-5}};
    const KeptEstimates c = kept_estimates(json::parse(split.dump()), false);
    EXPECT_EQ(c.error, (d_vector{1e-9}));
    EXPECT_EQ(c.densities, (d_vector{2e-5}));
}

TEST_F(Plan, WithoutAnEarlierTestDatFromTheStart)
{
    // Without test.dat there is nothing to continue, so even a record that cannot be parsed is no
    // error.
    write("test.json", "{ not json");
    RestartPlan p;
    EXPECT_EQ(plan(p), "");
    EXPECT_FALSE(p.earlier_run);
    EXPECT_EQ(p.start, 0);
}

TEST_F(Plan, EachMismatchSaysWhatDiffers)
{
    // Each altered record differs in one place: Nk is 5 where this run has 4, or the second value
    // is 0.34 where test.dat holds one third.
    json other = record(2);
    other["inputs"]["parameters"]["Nk"] = "5";
    json bad_result = record(2);
    bad_result["results"][1]["sigma"] = 0.34;
    // An empty json_text means that no record is written at all. Lines and results count from 1 in
    // the messages: in "other frequency" the first line agrees and the second holds 0.6 where the
    // run has 0.5. Five lines are too many for a run of four frequencies.
    struct {
        const char* what;
        std::string dat, json_text;
        const char* needle;
    } cases[] = {
        {"no record", lines(2), "", "does not, so there is no telling"},
        {"not json", lines(2), "{\"inputs\": ", "is not a run record"},
        {"not a record", lines(2), "[1, 2]", "is not a run record"},
        {"other inputs", lines(2), other.dump(), "key Nk was \"5\", is now \"4\""},
        {"other frequency", "0    0.3\n0.6    0.333333\n", record(2).dump(),
         "line 2 of"},
        {"other value", lines(2), bad_result.dump(), "does not agree with result 2"},
        {"more lines", lines(3) + "1.5    1\n2    1\n", record(3).dump(), "more lines than the 4"},
        // A runaway line is quoted cut, not whole.
        {"long line", "0    0.3\n0.5" + std::string(2000, 'x') + "\n", record(2).dump(),
         "xxx...\") is not for w = 0.5"},
        // Far longer than its lines can be: refused before it is read.
        {"huge file", "0    0.3\n0.5" + std::string(1 << 20, 'x') + "\n", record(2).dump(),
         "test.dat cannot be read: it is larger than"},
        {"a raw CR shown escaped", "0    0.3\n0.5    0.3\r0.6\n", record(2).dump(),
         "(\"0.5    0.3\\r0.6\") does not agree"},
    };
    for (const auto& c : cases) {
        // The record of the previous case must go, or the case without one would find it.
        fs::remove(dir / "test.json");
        write("test.dat", c.dat);
        if (!c.json_text.empty()) write("test.json", c.json_text);
        RestartPlan p;
        const std::string error = plan(p);
        EXPECT_NE(error.find(c.needle), std::string::npos) << c.what << ": " << error;
        // Whatever the mismatch, the message must also name the way out, a start from the
        // beginning.
        EXPECT_NE(error.find("Restart F"), std::string::npos) << c.what;
        // The cases with 2000 and about a million x's would exceed this if the line were quoted
        // whole.
        EXPECT_LT(error.size(), 1000u) << c.what;
    }
}

}  // namespace
