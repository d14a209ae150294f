/*
 * Checks the table readers against files written byte for byte under the fixed names those readers
 * open, so each test body runs between a chdir into its temporary directory and a chdir back. One
 * struct, pairing a file's text with the numbers expected from it, feeds two parameterised suites:
 * the stream readers, which count a bad field as 0, and the checked reader, which hands back an
 * error instead. The checked reader's failures are compared as whole strings, so wording, line and
 * field numbers and quoting are all fixed here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <string>

#include "reading.h"
#include "temp_dir.h"

namespace {

// The readers open fixed names in the working directory: every test runs in
// a fresh directory of its own and leaves nothing behind.
class TableDir : public testdir::TempDir {
protected:
    // The old directory is noted first, while it is still the current one. If getcwd fails, the
    // assertion returns with home_ empty, and TearDown, which gtest still runs, then knows there
    // is nowhere to go back to.
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home_ = cwd;
        TempDir::SetUp();
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    void TearDown() override
    {
        // Step out before the base class tears the directory down, or later tests could start in
        // one that is gone. EXPECT rather than ASSERT lets the base TearDown run even if this
        // fails.
        if (!home_.empty()) {
            EXPECT_EQ(chdir(home_.c_str()), 0);
        }
        TempDir::TearDown();
    }

    // Written in binary mode so that the bytes, CR included, are exactly these.
    static void write_file(const char* name, const std::string& content)
    {
        // Opening truncates, so a second call under the same name replaces the content; the
        // destructor flushes and closes before the caller goes on to read.
        std::ofstream out(name, std::ios::binary);
        out << content;
        ASSERT_TRUE(out.good()) << name;
    }

private:
    std::string home_;
};

// One file and what it must give: values[i] belongs to freqs[i]. The name becomes part of the
// gtest name, so it must be unique in its array and hold only letters, digits and underscores.
struct TableCase {
    const char* name;
    std::string content;
    d_vector freqs;
    cd_vector values;
};

class ReadTable : public TableDir, public ::testing::WithParamInterface<TableCase> {};

TEST_P(ReadTable, FrequenciesAndValuesOfEveryDataLine)
{
    const TableCase& c = GetParam();
    // Two separate calls read the same file, one for each column group; exact equality is meant,
    // as the file and the literals spell the same decimals.
    write_file("Region1_SelfEnRA.dat", c.content);
    EXPECT_EQ(reading::read_real_freq(), c.freqs);
    EXPECT_EQ(reading::read_Self_real(), c.values);
}

// Lines are dropped by length, not by content: a blank CRLF line arrives as a lone CR, one
// character, and is skipped, while a line of two spaces counts and gives frequency 0 and value (0,
// 0). In "3 x 9" the frequency 3 survives, but x reads 0 and the 9 after it is lost.
const TableCase table_cases[] = {
    {"OneLine", "0.5 -0.1 -0.02\n", {0.5}, {{-0.1, -0.02}}},
    {"CrLfWithBlankLine", "-1 0.1 -0.5\r\n\r\n0 0.2 -0.6\r\n1 0.3 -0.7\r\n",
     {-1, 0, 1}, {{0.1, -0.5}, {0.2, -0.6}, {0.3, -0.7}}},
    {"BlankLinesInMiddleAndAtEnd", "\n-1 1 -1\n\n\n0 2 -2\n\n\n\n",
     {-1, 0}, {{1, -1}, {2, -2}}},
    // "0" and "7" are one character long and so no data lines.
    {"SingleCharacterLinesSkipped", "0\n1 2 -3\n7\n", {1}, {{2, -3}}},
    {"TabsAndRunsOfSpaces", "\t-1\t\t0.25   -0.5\n   2e-1 \t 1.5E+1\t-3e-2\n",
     {-1, 0.2}, {{0.25, -0.5}, {15, -0.03}}},
    {"ExtraColumnsIgnored", "1 2 3 4 5\n2 3 4 junk 6\n", {1, 2}, {{2, 3}, {3, 4}}},
    {"LastLineWithoutLineFeed", "1 2 3\n4 5 6", {1, 4}, {{2, 3}, {5, 6}}},
    {"CrLfLastLineWithoutLineFeed", "1 2 3\r\n4 5 6", {1, 4}, {{2, 3}, {5, 6}}},
    {"FileOrderKept", "2 0 -1\n-3 0 -2\n1 0 -3\n", {2, -3, 1}, {{0, -1}, {0, -2}, {0, -3}}},
    // Malformed lines still give one entry each, so both readers agree in
    // length; a non-numeric field reads 0 and the fields after it stay 0.
    {"MalformedLinesGiveOneEntryEach",
     "omega ReS ImS\n1 2\n  \n3 x 9\n4 5 -6\n",
     {0, 1, 0, 3, 4}, {{0, 0}, {2, 0}, {0, 0}, {0, 0}, {5, -6}}},
    {"EmptyFile", "", {}, {}},
    {"OnlyBlankLines", "\n\r\n\n", {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Files, ReadTable, ::testing::ValuesIn(table_cases),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TableDir, MissingFileGivesEmptyResultsSilently)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // All reads happen while both streams are captured and all checks come after the release,
    // because a failing EXPECT prints to stdout itself and would be swallowed.
    const d_vector freqs = reading::read_real_freq();
    const cd_vector values = reading::read_Self_real();
    const cd_vector up = reading::read_Self_up();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(freqs.empty());
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(up.empty());
}

TEST_F(TableDir, SelfUpReadsItsOwnFile)
{
    // The blank CRLF line and the fourth column show that this reader keeps the same line rules:
    // two entries, with the 9 ignored.
    write_file("Region1_SelfEn.dat", "-1 0.5 -0.25\r\n\r\n2 1.5 -0.75 9\n");
    EXPECT_EQ(reading::read_Self_up(), (cd_vector{{0.5, -0.25}, {1.5, -0.75}}));
    // The other table is still absent, and the two files are not mixed up.
    EXPECT_TRUE(reading::read_Self_real().empty());

    write_file("Region1_SelfEnRA.dat", "0 7 -8\n");
    EXPECT_EQ(reading::read_Self_real(), (cd_vector{{7, -8}}));
    EXPECT_EQ(reading::read_Self_up(), (cd_vector{{0.5, -0.25}, {1.5, -0.75}}));
}

// A locale that writes numbers the continental way: "1.234,5".
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The grouping string holds group sizes as character values, so "\3" means groups of three
    // digits, not the digit 3.
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(TableDir, DecimalPointWhateverTheGlobalLocale)
{
    write_file("Region1_SelfEnRA.dat", "0.5 -0.1 -0.02\n1.25 2 -3e-1\n");
    // Streams take the global locale when they are constructed, so the file is written before the
    // switch and read after it. The locale owns the facet and deletes it. The saved locale is put
    // back before the checks, so no later test inherits the comma.
    const std::locale saved =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const d_vector freqs = reading::read_real_freq();
    const cd_vector values = reading::read_Self_real();
    std::locale::global(saved);
    EXPECT_EQ(freqs, (d_vector{0.5, 1.25}));
    EXPECT_EQ(values, (cd_vector{{-0.1, -0.02}, {2, -0.3}}));
}

}  // namespace

// ---- the strict reading of a run ----------------------------------------------

using reading::read_table_checked;

// Compared with the stream readers, blank lines of any length and lines whose first visible
// character is # are skipped, and a Fortran D exponent counts as E: 2d1 is 20. Columns after the
// third may hold anything, even nan. Underflow is accepted as zero (-1e-400), whereas overflow is
// refused below.
const TableCase checked_accepted[] = {
    {"PlainLines", "-1 0.1 -0.5\n0 0.2 -0.6\n", {-1, 0}, {{0.1, -0.5}, {0.2, -0.6}}},
    {"CrLfAndShortLines", "-1 1 -1\r\n\r\n7\n0 2 -2\r\n", {-1, 0}, {{1, -1}, {2, -2}}},
    {"BlankAndCommentLinesSkipped", "# omega ReS ImS\n   \t \n  # note\n1 2 -3\n\t\t\n",
     {1}, {{2, -3}}},
    {"ExtraColumnsAnyText", "1 2 -3 junk nan\n2 3 -4 5\n", {1, 2}, {{2, -3}, {3, -4}}},
    {"FortranExponent", "1.5D-3 2d1 -3.0D+00\n", {1.5e-3}, {{20, -3}}},
    {"SignsAndForms", "+1. -.5 1E2\n2 0 -1e-400\n", {1, 2}, {{-0.5, 100}, {0, 0}}},
    {"LastLineWithoutLineFeed", "1 2 3\n4 5 6", {1, 4}, {{2, 3}, {5, 6}}},
    {"EmptyFile", "", {}, {}},
};

class ReadChecked : public TableDir, public ::testing::WithParamInterface<TableCase> {};

TEST_P(ReadChecked, SameNumbersAsTheStreamReader)
{
    const TableCase& c = GetParam();
    write_file("Region1_SelfEnRA.dat", c.content);
    const reading::Table t = read_table_checked("Region1_SelfEnRA.dat");
    // An empty error string is the sign of success; an empty file counts as success too, with no
    // rows.
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.freqs, c.freqs);
    EXPECT_EQ(t.values, c.values);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadChecked, ::testing::ValuesIn(checked_accepted),
                         [](const ::testing::TestParamInfo<TableCase>& info) {
                             return std::string(info.param.name);
                         });

// Where the library's stream readers quietly count a bad field as
// 0, the run's reading names the line and quotes it.
TEST_F(TableDir, CheckedReadingNamesTheBadLine)
{
    const std::string good = "-1 0 -0.1\n";
    const std::string long_text(300, 'w');
    struct Case {
        const char* name;
        std::string content, error;
    };
    const Case cases[] = {
        {"header line", "omega ReS ImS\n" + good,
         "line 1: \"omega ReS ImS\": field 1, \"omega\", is not a finite decimal number"},
        {"text in a column", good + good + "3 x 9\n",
         "line 3: \"3 x 9\": field 2, \"x\", is not a finite decimal number"},
        {"nan", good + "0 nan -0.1\n",
         "line 2: \"0 nan -0.1\": field 2, \"nan\", is not a finite decimal number"},
        {"inf", good + "0 0 -inf\r\n",
         "line 2: \"0 0 -inf\": field 3, \"-inf\", is not a finite decimal number"},
        {"overflow", good + "0 1e999 -0.1\n",
         "line 2: \"0 1e999 -0.1\": field 2, \"1e999\", is not a finite decimal number"},
        {"missing column", good + "\n1 2\n",
         "line 3: \"1 2\" has 2 field(s); a data line needs three numbers: frequency, Re Sigma, "
         "Im Sigma"},
        {"comma decimal", "0,5 0,1 -0,02\n",
         "line 1: \"0,5 0,1 -0,02\": field 1, \"0,5\", is not a finite decimal number"},
        {"hexadecimal", "0x1p-3 0 -1\n",
         "line 1: \"0x1p-3 0 -1\": field 1, \"0x1p-3\", is not a finite decimal number"},
        {"number glued to text", "1 2 3abc\n",
         "line 1: \"1 2 3abc\": field 3, \"3abc\", is not a finite decimal number"},
        {"byte-order mark", "\xEF\xBB\xBF" + good,
         "begins with a UTF-8 byte-order mark; save it without one"},
        {"CR-only line ends", "0 0 -0.1\r1 0 -0.1\r2 0 -0.1\r",
         "line 1 ends with a lone CR (line ends of an old Mac text); save the table with LF (or "
         "CR LF) line ends"},
        {"long line cut", good + long_text + " 0 0\n",
         "line 2: \"" + long_text.substr(0, 40) + "...\": field 1, \"" + long_text.substr(0, 40) +
             "...\", is not a finite decimal number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("Region1_SelfEnRA.dat", c.content);
        const reading::Table t = read_table_checked("Region1_SelfEnRA.dat");
        EXPECT_EQ(t.error, "Region1_SelfEnRA.dat: " + c.error);
        // A good line read before the bad one must not come back: on error both columns are empty,
        // so no caller can go on with half a table.
        EXPECT_TRUE(t.freqs.empty());
        EXPECT_TRUE(t.values.empty());
    }
}

TEST_F(TableDir, CheckedReadingOfAMissingOrUnreadableFile)
{
    EXPECT_EQ(read_table_checked("Region1_SelfEnRA.dat").error,
              "Region1_SelfEnRA.dat: cannot open: No such file or directory");
    // Links are followed, but only a regular file is read: a directory, a
    // FIFO (which would block) and an endless device are refused at once.
    const std::pair<const char*, const char*> cases[] = {
        {"directory", "it is a directory"},
        {"fifo", "it is not a regular file (a FIFO)"},
        {"link to /dev/zero", "it is not a regular file (a character device)"},
    };
    for (const auto& [what, reason] : cases) {
        SCOPED_TRACE(what);
        // Clear the name left by the previous pass, since mkfifo and create_symlink fail on an
        // existing one. For the link, remove_all deletes the link itself and not the device it
        // points to.
        std::filesystem::remove_all("Region1_SelfEnRA.dat");
        if (std::string(what) == "directory") std::filesystem::create_directory("Region1_SelfEnRA.dat");
        if (std::string(what) == "fifo") {
            ASSERT_EQ(mkfifo("Region1_SelfEnRA.dat", 0600), 0);
        }
        if (std::string(what) == "link to /dev/zero")
            std::filesystem::create_symlink("/dev/zero", "Region1_SelfEnRA.dat");
        EXPECT_EQ(read_table_checked("Region1_SelfEnRA.dat").error,
                  std::string("Region1_SelfEnRA.dat: cannot open: ") + reason);
    }
}
