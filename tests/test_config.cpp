/*
 * Feeds small parameter files, held as strings, through parse_params and hand-altered records
 * through check_params, and compares the resulting record, error text and warnings with tables of
 * cases. The texts are variations of one valid base file, which helpers rebuild with a value
 * replaced, a key left out or lines appended. An empty error string means the input was accepted.
 * Warnings are read from the list warnings_given() returns, which these tests do not clear, so
 * tests that must tell new entries from old ones note its size before parsing. Standard output and
 * standard error are captured around the calls whose printing is checked or would clutter the test
 * log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "warnings.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The keys the missing-key test looks for in a message. q belongs here although it is optional, so
// that a message naming it as missing fails the test.
const char* const all_keys[] = {"emin", "emax", "Ne", "Nw", "Nk", "beta", "eta", "mu", "q", "Interaction"};

// The order matters: written one pair per line, emin stands on the first line, Nk on the fifth and
// Interaction on the tenth, and the non-breaking-space test expects those numbers in its messages.
// base_record() must be changed together with these values.
const Pairs base_pairs = {{"emin", "0.1"}, {"emax", "2"},  {"Ne", "5"},  {"Nw", "11"},
                          {"Nk", "8"},     {"beta", "10"}, {"eta", "0.05"}, {"mu", "-0.2"},
                          {"q", "3"},      {"Interaction", "F"}};

// The record base_pairs describes (fields in declaration order).
Parameters base_record()
{
    // The initialisation goes by position: emin, emax, Ne, Nw, Nk, eta, q, Interaction, mu, beta.
    // This is not the order of base_pairs, where beta comes before eta, so a field inserted among
    // the first ten of Parameters would shift the numbers after it. Fields beyond these ten keep
    // their defaults.
    return Parameters{0.1, 2, 5, 11, 8, 0.05, 3, false, -0.2, 10};
}

// The pair separator also follows the last pair, so callers can append further text directly:
// one_line(base_pairs) + "Nk 12" does not glue Nk to the value before it.
std::string join(const Pairs& pairs, const std::string& key_sep, const std::string& pair_sep)
{
    std::string s;
    for (const auto& kv : pairs) s += kv.first + key_sep + kv.second + pair_sep;
    return s;
}

// Leaves a trailing space and no line end, so a comment sign added to this text would swallow
// whatever is appended after it.
std::string one_line(const Pairs& pairs)
{
    return join(pairs, " ", " ");
}

// base_pairs with some values replaced.
std::string with(const Pairs& overrides)
{
    // Values are replaced in place, so the order of the pairs and their line numbers stay those of
    // base_pairs. An override whose key is not in base_pairs has no effect; keys such as Method or
    // tol are therefore appended to the returned text instead. with({}) is the plain base file,
    // one pair per line.
    Pairs p = base_pairs;
    for (const auto& o : overrides)
        for (auto& kv : p)
            if (kv.first == o.first) kv.second = o.second;
    return join(p, " ", "\n");
}

// Drops the key together with its value, so the remaining pairs stay aligned. The text ends in a
// line end, ready for more lines to be appended.
std::string without(const std::string& key)
{
    Pairs p;
    for (const auto& kv : base_pairs)
        if (kv.first != key) p.push_back(kv);
    return join(p, " ", "\n");
}

// True when word stands in msg with no letter or digit glued to either side.
bool names(const std::string& msg, const std::string& word)
{
    // Goes on to later occurrences when one is rejected, as the word may first turn up inside a
    // longer one. Looking for "eta" in "beta, eta", the first hit has the letter b on its left and
    // is passed over, and the second is accepted. The comparison is case-sensitive, so "nk" does
    // not count as "Nk".
    for (auto pos = msg.find(word); pos != std::string::npos; pos = msg.find(word, pos + 1)) {
        const auto end = pos + word.size();
        // The cast is needed because std::isalnum is undefined for negative values other than EOF,
        // which a plain char holding a byte above 127 can be. A sign is no letter or digit, so "5"
        // would also be found in "-5"; the tables give negative values with their sign.
        const bool left = pos == 0 || !std::isalnum(static_cast<unsigned char>(msg[pos - 1]));
        const bool right = end == msg.size() || !std::isalnum(static_cast<unsigned char>(msg[end]));
        if (left && right) return true;
    }
    return false;
}

// Doubles are compared exactly: the parser must give the same double as the literal in the
// expected record. check_q is false for a file without q, where the 3 of base_record() has no
// counterpart. Fields beyond these ten are not compared.
void expect_same(const Parameters& got, const Parameters& want, bool check_q)
{
    EXPECT_EQ(got.emin, want.emin);
    EXPECT_EQ(got.emax, want.emax);
    EXPECT_EQ(got.Ne, want.Ne);
    EXPECT_EQ(got.Nw, want.Nw);
    EXPECT_EQ(got.Nk, want.Nk);
    EXPECT_EQ(got.eta, want.eta);
    if (check_q) {
        EXPECT_EQ(got.q, want.q);
    }
    EXPECT_EQ(got.Interaction, want.Interaction);
    EXPECT_EQ(got.mu, want.mu);
    EXPECT_EQ(got.beta, want.beta);
}

// The whole text expected on standard output, line end included, when Interaction is neither T nor
// F. It is compared for equality, so any other output during parsing fails the test too.
const std::string note = "Not sure for the option. Non interacting case selected.\n";

// ---- parsing ------------------------------------------------------------------

struct ParseCase {
    const char* name;
    std::string text;
    void (*expect)(Parameters&);  // turns base_record() into the expected record
    // True also where an earlier T is overridden by an unreadable value: the note goes with the
    // value that counts in the end.
    bool prints_note;
    // False when the text gives no q; the parsed q is then left out of the comparison.
    bool has_q;
};

// Stands in for "no change" in the tables, so that their loops can call the function pointer
// without testing it for null.
void unchanged(Parameters&) {}

TEST(ParseParams, TableOfAcceptedFiles)
{
    // The expected values are chosen to expose a wrong reading. In "32   # or Nk 8 for a quick
    // look" a parser that ignored the comment sign would go on to Nk 8, and since the last of two
    // equal keys wins, would end at 8 instead of 32. Likewise "Interaction T Interaction x" must
    // end at false, not at the T before it.
    const ParseCase cases[] = {
        {"one pair per line", join(base_pairs, " ", "\n"), unchanged, false, true},
        {"all pairs on one line", one_line(base_pairs), unchanged, false, true},
        {"key and value on different lines, tabs", join(base_pairs, "\n\t", "\t\n  "), unchanged,
         false, true},
        {"pairs in reverse order", one_line(Pairs(base_pairs.rbegin(), base_pairs.rend())),
         unchanged, false, true},
        {"a key given twice keeps the second", one_line(base_pairs) + "Nk 12 mu 0.7",
         [](Parameters& p) { p.Nk = 12; p.mu = 0.7; }, false, true},
        {"lower-case and unknown keys ignored", one_line(base_pairs) + "nk 16 foo bar", unchanged,
         false, true},
        {"a comment to the end of its line", with({{"Nk", "32   # or Nk 8 for a quick look"}}),
         [](Parameters& p) { p.Nk = 32; }, false, true},
        {"comment lines and a comment glued to a value",
         "# the free example\n" + with({{"mu", "0.7#chemical potential"}}) + "#Nk 4\n",
         [](Parameters& p) { p.mu = 0.7; }, false, true},
        {"2.7 for Nk gives 2", with({{"Nk", "2.7"}}), [](Parameters& p) { p.Nk = 2; }, false, true},
        {"1.5e0x for emin gives 1.5", with({{"emin", "1.5e0x"}}),
         [](Parameters& p) { p.emin = 1.5; }, false, true},
        {"signs, exponents, hexadecimal",
         with({{"mu", "-5e-1"}, {"eta", "0x1p-3"}, {"emax", "+2E1"}, {"Ne", "-3"}, {"q", "+7"}}),
         [](Parameters& p) { p.mu = -0.5; p.eta = 0.125; p.emax = 20; p.Ne = -3; p.q = 7; },
         false, true},
        {"Interaction T", with({{"Interaction", "T"}}),
         [](Parameters& p) { p.Interaction = true; }, false, true},
        {"Interaction t", with({{"Interaction", "t"}}), unchanged, true, true},
        {"Interaction true", with({{"Interaction", "true"}}), unchanged, true, true},
        {"Interaction 1", with({{"Interaction", "1"}}), unchanged, true, true},
        {"Interaction T then x: the last wins", one_line(base_pairs) + "Interaction T Interaction x",
         unchanged, true, true},
        {"q may be absent", without("q"), unchanged, false, false},
        {"UTF-8 byte-order mark before the first key", "\xEF\xBB\xBF" + one_line(base_pairs),
         unchanged, false, true},
        {"byte-order mark on a line of its own", "\xEF\xBB\xBF\n" + with({}), unchanged, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        Parameters got;
        // Google Test allows one capture of a stream at a time, so each capture is closed by its
        // GetCaptured call before the next round begins. Only the parser runs in between, which
        // keeps the test's own messages out of the text compared.
        testing::internal::CaptureStdout();
        const std::string error = parse_params(in, got);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "");
        EXPECT_EQ(out, c.prints_note ? note : "");
        // A fresh base record for each case, to which the case applies its change; nothing carries
        // over from one row to the next.
        Parameters want = base_record();
        c.expect(want);
        expect_same(got, want, c.has_q);
    }
}

// The key, value and conversion are looked for as separate words, which leaves the wording of the
// message free. The conversion is the name of the library function that failed, or "a comma" where
// the value is refused because it contains one.
struct BadValueCase {
    const char* name;
    std::string text;
    const char* key;
    const char* value;
    const char* conversion;
};

TEST(ParseParams, BadValueNamesKeyValueAndConversion)
{
    // A value is refused when no number can be read from its start or when the number does not
    // fit. 3000000000 exceeds the 2147483647 a 32-bit int holds, and 1e400 exceeds the largest
    // double, about 1.8e308. "x1.5" has no leading number at all, unlike "1.5e0x", which is
    // accepted as 1.5.
    const BadValueCase cases[] = {
        {"not a number, int key", with({{"Nk", "abc"}}), "Nk", "abc", "stoi"},
        {"int out of range", with({{"Nw", "3000000000"}}), "Nw", "3000000000", "stoi"},
        {"int out of range, negative", with({{"Ne", "-3000000000"}}), "Ne", "-3000000000", "stoi"},
        {"double overflows", with({{"beta", "1e400"}}), "beta", "1e400", "stod"},
        {"not a number, double key", with({{"emin", "x1.5"}}), "emin", "x1.5", "stod"},
        {"q is converted although unused", with({{"q", "zz"}}), "q", "zz", "stoi"},
        // The table reader refuses a comma decimal; so does this one, also
        // where the lenient reading would stop at it.
        {"comma decimal", with({{"mu", "0,3"}}), "mu", "0,3", "a comma"},
        {"trailing comma", with({{"eta", "0.05,"}}), "eta", "0.05,", "a comma"},
        {"comma in an integer", with({{"Nk", "1,000"}}), "Nk", "1,000", "a comma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        Parameters p;
        const std::string error = parse_params(in, p);
        EXPECT_TRUE(names(error, c.key)) << error;
        EXPECT_TRUE(names(error, c.value)) << error;
        EXPECT_TRUE(names(error, c.conversion)) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(ParseParams, HugeValueIsQuotedShortened)
{
    // The value is 10,000,001 characters long; the message may quote only its first 40, here the x
    // and 39 sevens, followed by three dots inside the quotation marks.
    const std::string huge = "x" + std::string(10'000'000, '7');
    const std::string cut = "\"" + huge.substr(0, 40) + "...\"";
    // The three keys take the three ways a value is refused here: as a double, as an int, and as a
    // word that must be T or F. The shortening has to hold in each of them, so the whole message
    // is compared.
    const std::pair<const char*, std::string> cases[] = {
        {"mu", "param.dat: key \"mu\" has value " + cut + ", which is not a number (stod)"},
        {"Nk", "param.dat: key \"Nk\" has value " + cut + ", which is not a number (stoi)"},
        {"Restart", "param.dat: key \"Restart\" has value " + cut +
                        "; it must be T (continue the earlier run) or F"},
    };
    for (const auto& [key, message] : cases) {
        SCOPED_TRACE(key);
        // The base file already holds good values for mu and Nk, so for those two keys the huge
        // one is a repeat. A bad repeat is an error; the earlier good value does not rescue it.
        std::istringstream in(with({}) + key + " " + huge + "\n");
        Parameters p;
        EXPECT_EQ(parse_params(in, p), message);
    }
}

// Keys that are not known: a warning naming the nearest known key (case or
// one letter off, two letters alike beside it), or for a temperature that
// beta is its inverse. A near miss of a key that chooses what is computed
// is an error: ignored, it would leave the run on its default (a spectrum
// of sigma_zz for one of sigma_xx, the direct road for the continuum's, a
// test.dat overwritten that was meant to be continued). A key left without
// a value at the end of the file is an error.
TEST(ParseParams, UnknownKeysNearMissesAndALastKeyWithoutValue)
{
    struct Case {
        std::string tail;     // after the base file
        const char* error;    // nullptr: accepted
        const char* warning;  // nullptr: none expected
    };
    // Rows with an error have no warning, and the loop then requires that none was added: a near
    // miss is reported one way, not both. In "Nk\n# 8" the 8 belongs to a comment, which leaves Nk
    // as the last key without a value, while "Restart\nT" is a complete pair because a line end
    // separates like a space.
    const Case cases[] = {
        // Near misses of keys that only tune the run stay warnings.
        {"Nkk 8", nullptr, "param.dat: key \"Nkk\" is not known; did you mean \"Nk\"?"},
        {"ETA 0.1", nullptr, "param.dat: key \"ETA\" is not known; did you mean \"eta\"?"},
        {"Cut 9", nullptr, "param.dat: key \"Cut\" is not known; did you mean \"cut\"?"},
        {"tols 1e-8", nullptr, "param.dat: key \"tols\" is not known; did you mean \"tol\"?"},
        {"colour blue", nullptr, "param.dat: key \"colour\" is not known"},
        // One letter from q, but no likeness: the temperature's hint.
        {"T 0.05", nullptr,
         "param.dat: key \"T\" is not known; \"beta\" is the inverse temperature: give beta = "
         "1/T (beta 20 for T = 0.05)"},
        {"temperature 0.05", nullptr,
         "param.dat: key \"temperature\" is not known; \"beta\" is the inverse temperature: give "
         "beta = 1/T (beta 20 for T = 0.05)"},
        {"TEMPERATURE 0.05", nullptr,
         "param.dat: key \"TEMPERATURE\" is not known; \"beta\" is the inverse temperature: give "
         "beta = 1/T (beta 20 for T = 0.05)"},
        // One letter from a key, but no likeness: no hint.
        {"x 1", nullptr, "param.dat: key \"x\" is not known"},
        {"Nx 16", nullptr, "param.dat: key \"Nx\" is not known"},
        {"Q 3", nullptr, "param.dat: key \"Q\" is not known; did you mean \"q\"?"},
        // Near misses of the keys that choose what is computed.
        {"component xx",
         "param.dat: key \"component\" is not known; did you mean \"Component\"? (the run would "
         "otherwise compute sigma_zz)",
         nullptr},
        {"Componet xx",
         "param.dat: key \"Componet\" is not known; did you mean \"Component\"? (the run would "
         "otherwise compute sigma_zz)",
         nullptr},
        {"method continuum",
         "param.dat: key \"method\" is not known; did you mean \"Method\"? (the run would "
         "otherwise take Method direct)",
         nullptr},
        {"Metod density",
         "param.dat: key \"Metod\" is not known; did you mean \"Method\"? (the run would "
         "otherwise take Method direct)",
         nullptr},
        {"quadrature adaptive",
         "param.dat: key \"quadrature\" is not known; did you mean \"Quadrature\"? (the run "
         "would otherwise take its road's default)",
         nullptr},
        {"Bnads T",
         "param.dat: key \"Bnads\" is not known; did you mean \"Bands\"? (the run would "
         "otherwise leave out the intraband and interband parts)",
         nullptr},
        {"interaction T",
         "param.dat: key \"interaction\" is not known; did you mean \"Interaction\"? (it decides "
         "whether the self-energy table dresses the electrons)",
         nullptr},
        {"restart T", "param.dat: key \"restart\" is not known; did you mean \"Restart\"? (the run "
                      "would otherwise overwrite test.dat instead of continuing it)", nullptr},
        {"Restat T", "param.dat: key \"Restat\" is not known; did you mean \"Restart\"? (the run "
                     "would otherwise overwrite test.dat instead of continuing it)", nullptr},
        {"Restarts T", "param.dat: key \"Restarts\" is not known; did you mean \"Restart\"? (the "
                       "run would otherwise overwrite test.dat instead of continuing it)", nullptr},
        {"cut", "param.dat: key \"cut\" at the end of the file has no value", nullptr},
        {"Nk\n# 8", "param.dat: key \"Nk\" at the end of the file has no value", nullptr},
        {"Restart\nT", nullptr, nullptr},  // key and value on lines of their own
    };
    set_warning_rank(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        std::istringstream in(with({}) + c.tail + "\n");
        Parameters p;
        // The list still holds what earlier rows and tests added, so its size now marks where the
        // entries of this row will start.
        const std::size_t before = warnings_given().size();
        // Captured only to keep the log quiet. The text is thrown away, as the check reads the
        // warnings from the list.
        testing::internal::CaptureStderr();
        const std::string error = parse_params(in, p);
        testing::internal::GetCapturedStderr();
        // A null error in the table stands for acceptance, which the parser reports as an empty
        // string. The texts are compared whole, hint and explanation included.
        EXPECT_EQ(error, c.error ? c.error : "");
        const auto& given = warnings_given();
        if (c.warning) {
            // Searches only from the mark on, so an equal warning from an earlier row cannot
            // satisfy this one. Other new warnings are tolerated; the last of the list is shown on
            // failure, if there was a new one.
            EXPECT_NE(std::find(given.begin() + before, given.end(), c.warning), given.end())
                << (given.size() == before ? "none" : given.back());
        } else {
            // The streamed message is evaluated only when the comparison fails, that is when the
            // list has grown, so back() is not called on an empty list.
            EXPECT_EQ(given.size(), before) << given.back();
        }
    }
}

// The likeness behind the hints: case, or one edit that leaves two letters
// alike; a one-letter word is like no other key.
TEST(ParseParams, NearestKeyNeedsARealLikeness)
{
    // Swapping two neighbouring letters counts as one edit: "Intercation" finds Interaction and
    // "kN" finds Nk. "qq", "mv" and "Nx" are each one edit from a key but share only one letter
    // with it, so they give the empty string. "Q" still finds q, because a difference of case
    // alone needs no second letter. "temperature" finds nothing here; its hint about beta does not
    // come from this function.
    const std::pair<const char*, const char*> cases[] = {
        {"nw", "Nw"},   {"Intercation", "Interaction"}, {"Quadratur", "Quadrature"},
        {"kN", "Nk"},   {"bta", "beta"},                {"etaa", "eta"},
        {"Q", "q"},     {"T", ""},                      {"z", ""},
        {"N", ""},      {"qq", ""},                     {"Nx", ""},
        {"mv", ""},     {"temperature", ""},            {"", ""},
    };
    for (const auto& [word, key] : cases) EXPECT_EQ(nearest_key(word), key) << word;
}

// A value of Interaction other than T or F keeps the free model and the note
// on standard output, and is a warning on standard error as well.
TEST(ParseParams, AnInteractionValueOtherThanTOrFIsWarned)
{
    set_warning_rank(0);
    // Spellings that other programs take for true. None of them may switch the interaction on, so
    // the field is checked as well as the two messages.
    for (const char* value : {"true", "t", "1"}) {
        SCOPED_TRACE(value);
        std::istringstream in(with({{"Interaction", value}}));
        Parameters p;
        // Both streams are captured at once: the note must be the entire standard output, while
        // the warning is checked through the list and not through the captured text.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_params(in, p), "");
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, note);
        EXPECT_FALSE(p.Interaction);
        const std::string text = std::string("param.dat: key \"Interaction\" has value \"") + value +
                                 "\", which is neither T nor F; the run is without interaction";
        const auto& given = warnings_given();
        // The whole list is searched, without a mark, so the check asks that the warning is on
        // record and not that this very call added it.
        EXPECT_NE(std::find(given.begin(), given.end(), text), given.end());
    }
}

// A value whose token goes on past the number is read by its leading part
// (the lenient reading stays) but said: "1e3" for Nk is 1.
TEST(ParseParams, ValueReadByItsLeadingPartIsWarned)
{
    struct Case {
        const char* key;
        std::string value;
        const char* warning;  // nullptr: none
    };
    // What counts as left over depends on the type of the key. An int reading stops at the e, so
    // "1e2" for Nk is 1 and is warned about, while "1e1" for beta is used up entirely as the
    // double 10 and gives no warning. The mu row needs ten digits in the message; the six a stream
    // prints by default would show 0.123457. The q row has 61 characters, of which 40 are quoted.
    const Case cases[] = {
        {"Nk", "1e2", "param.dat: key \"Nk\" has value \"1e2\", read as 1"},
        {"Nw", "2.7", "param.dat: key \"Nw\" has value \"2.7\", read as 2"},
        {"Ne", "-3x", "param.dat: key \"Ne\" has value \"-3x\", read as -3"},
        {"emin", "1.5e0x", "param.dat: key \"emin\" has value \"1.5e0x\", read as 1.5"},
        {"mu", "0.1234567891q", "param.dat: key \"mu\" has value \"0.1234567891q\", read as 0.1234567891"},
        {"q", "3" + std::string(60, 'z'),
         "param.dat: key \"q\" has value \"3zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...\", read as 3"},
        {"Nk", "16", nullptr},
        {"Nk", "+16", nullptr},
        {"beta", "1e1", nullptr},
        {"mu", "-0x1p-2", nullptr},
    };
    set_warning_rank(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        const std::size_t before = warnings_given().size();
        std::istringstream in(with({{c.key, c.value}}));
        Parameters p;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_params(in, p), "");
        testing::internal::GetCapturedStderr();
        const auto& given = warnings_given();
        // A value used to its last character must add nothing to the list, including one with a
        // plus sign or in hexadecimal.
        if (!c.warning) {
            EXPECT_EQ(given.size(), before) << given.back();
            continue;
        }
        EXPECT_NE(std::find(given.begin(), given.end(), c.warning), given.end())
            << (given.empty() ? "none" : given.back());
    }
}

// The list holds the keys the message must name; the keys of all_keys that are not in it must not
// appear in the message.
struct MissingCase {
    const char* name;
    std::string text;
    std::vector<std::string> missing;
};

TEST(ParseParams, MissingKeysAllNamedInOneMessage)
{
    // A key counts as present only with its exact spelling and a value: "nk 8" does not supply Nk,
    // and a final "mu" with nothing after it does not supply mu. The last two rows require that
    // all gaps are reported together and not one per attempt.
    const MissingCase cases[] = {
        {"nk in lower case leaves Nk missing", without("Nk") + "nk 8", {"Nk"}},
        {"a key without its value at the end", without("mu") + "mu", {"mu"}},
        {"only emin and emax",
         "emin 0 emax 1",
         {"Ne", "Nw", "Nk", "beta", "eta", "mu", "Interaction"}},
        {"empty file", "", {"emin", "emax", "Ne", "Nw", "Nk", "beta", "eta", "mu", "Interaction"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        Parameters p;
        const std::string error = parse_params(in, p);
        // Stops the test here if the file was accepted, as an empty message would make the search
        // for names below report each missing key separately.
        ASSERT_NE(error, "");
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        // Every missing key is named and no other, q (optional) never.
        for (const char* key : all_keys) {
            bool is_missing = false;
            // m is a std::string, so this compares the characters and not two pointers.
            for (const auto& m : c.missing) is_missing = is_missing || m == key;
            // Compares in both directions: a missing key left out and a present key named are both
            // failures. The whole-word search matters here, since "beta" in the message must not
            // pass for "eta".
            EXPECT_EQ(names(error, key), is_missing) << key << " in: " << error;
        }
    }
}

// ---- checks of the usable ranges ------------------------------------------------

struct CheckCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must capture nothing. The change is
    // applied to a fresh base_record(), which is itself valid.
    void (*change)(Parameters&);
    const char* key;    // nullptr: accepted
    // In the spelling the message uses, not that of the source: -1e308 is shown as "-1e+308", and
    // a negative zero keeps its sign as "-0".
    const char* value;  // as the message should show it
};

// Being a constant at namespace scope, it can be used in the table's lambdas without a capture,
// which would stop them from converting to function pointers.
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(CheckParams, TableOfRecords)
{
    // Most rows sit on either side of a limit. With beta 1e-308 the half-width 5.5/beta would be
    // 5.5e308, above the largest double of about 1.8e308; with 1e-306 it is finite but still
    // refused, and 1e-290 passes. Ends of -1e308 and 1e308 are 2e308 apart, which overflows too,
    // but matters only from two frequencies on: with Ne 1 emax is not used, and with Ne 0 neither
    // end is. The nan rows are needed because a comparison such as beta <= 0 is false for nan.
    const CheckCase cases[] = {
        {"valid record", unchanged, nullptr, nullptr},
        {"Ne 0 (empty spectrum)", [](Parameters& p) { p.Ne = 0; }, nullptr, nullptr},
        {"smallest usable Nk, Nw", [](Parameters& p) { p.Nk = 1; p.Nw = 3; }, nullptr, nullptr},
        {"tiny positive beta", [](Parameters& p) { p.beta = 1e-290; }, nullptr, nullptr},
        {"Nk 0", [](Parameters& p) { p.Nk = 0; }, "Nk", "0"},
        {"Nk -5", [](Parameters& p) { p.Nk = -5; }, "Nk", "-5"},
        {"Nw 2", [](Parameters& p) { p.Nw = 2; }, "Nw", "2"},
        {"Ne -1", [](Parameters& p) { p.Ne = -1; }, "Ne", "-1"},
        {"beta 0", [](Parameters& p) { p.beta = 0; }, "beta", "0"},
        {"beta -1", [](Parameters& p) { p.beta = -1; }, "beta", "-1"},
        {"beta inf", [](Parameters& p) { p.beta = std::numeric_limits<double>::infinity(); },
         "beta", "inf"},
        {"beta nan", [](Parameters& p) { p.beta = std::nan(""); }, "beta", "nan"},
        // The window +-5.5/beta overflows.
        {"beta 1e-308", [](Parameters& p) { p.beta = 1e-308; }, "beta", "1e-308"},
        {"mu nan", [](Parameters& p) { p.mu = std::nan(""); }, "mu", "nan"},
        {"mu -inf", [](Parameters& p) { p.mu = -inf; }, "mu", "-inf"},
        {"eta inf", [](Parameters& p) { p.eta = inf; }, "eta", "inf"},
        {"eta nan", [](Parameters& p) { p.eta = std::nan(""); }, "eta", "nan"},
        {"emin nan", [](Parameters& p) { p.emin = std::nan(""); }, "emin", "nan"},
        {"emax inf", [](Parameters& p) { p.emax = inf; }, "emax", "inf"},
        {"eta negative", [](Parameters& p) { p.eta = -0.01; }, "eta", "-0.01"},
        {"eta negative, interacting", [](Parameters& p) { p.eta = -0.01; p.Interaction = true; },
         "eta", "-0.01"},
        {"eta 0 without interaction", [](Parameters& p) { p.eta = 0; }, "eta", "0"},
        {"eta -0 without interaction", [](Parameters& p) { p.eta = -0.0; }, "eta", "-0"},
        {"eta 0 with interaction: Sigma broadens",
         [](Parameters& p) { p.eta = 0; p.Interaction = true; }, nullptr, nullptr},
        // Below 1e-30 eight factors of the broadening underflow.
        {"eta at the arithmetic's floor", [](Parameters& p) { p.eta = 1e-30; }, nullptr, nullptr},
        {"eta below the arithmetic's floor", [](Parameters& p) { p.eta = 1e-300; }, "eta", "1e-300"},
        {"tiny eta with interaction: the table's check", [](Parameters& p) { p.eta = 1e-300; p.Interaction = true; },
         nullptr, nullptr},
        // emax - emin overflows: the frequencies would be inf and nan.
        {"frequency span overflows", [](Parameters& p) { p.emin = -1e308; p.emax = 1e308; },
         "emin", "-1e+308"},
        {"huge span, one frequency", [](Parameters& p) { p.emin = -1e299; p.emax = 1e308; p.Ne = 1; },
         nullptr, nullptr},
        {"huge span, no frequency", [](Parameters& p) { p.emin = -1e308; p.emax = 1e308; p.Ne = 0; },
         nullptr, nullptr},
        {"large equal ends", [](Parameters& p) { p.emin = p.emax = 1e299; }, nullptr, nullptr},
        // Energies whose arithmetic overflows: the trace would be NaN.
        {"huge equal ends", [](Parameters& p) { p.emin = p.emax = 1.7e308; }, "emin", "1.7e+308"},
        {"huge single frequency", [](Parameters& p) { p.emin = -1e307; p.Ne = 1; }, "emin",
         "-1e+307"},
        {"window reaches 5.5e306", [](Parameters& p) { p.beta = 1e-306; }, "beta", "1e-306"},
        // The window at the last frequency, |w| + 2 * 5.5/beta, overflows.
        {"window overflows at emax",
         [](Parameters& p) { p.emin = 0; p.emax = 1.797e308; p.beta = 1e-290; }, "emax",
         "1.797e+308"},
        {"emax unused with one frequency",
         [](Parameters& p) { p.emin = 0; p.emax = 1.797e308; p.beta = 1e-290; p.Ne = 1; }, nullptr,
         nullptr},
        {"window overflows at emin",
         [](Parameters& p) { p.emin = -1.797e308; p.emax = 0; p.beta = 1e-290; }, "emin",
         "-1.797e+308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so that one row's bad value cannot cause the refusal expected
        // of the next.
        Parameters p = base_record();
        c.change(p);
        const std::string error = check_params(p);
        if (!c.key) {
            EXPECT_EQ(error, "");
            continue;
        }
        // Key and value are looked for as words, so the message may be reworded as long as it says
        // which input is at fault and what it was.
        EXPECT_TRUE(names(error, c.key)) << error;
        EXPECT_TRUE(names(error, c.value)) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
}

// The floor a refusal states is the floor checked, on every road and
// quadrature: that value is accepted, the next double below it refused; the
// continuum road's refusal points at the clean limit, eta 0.
TEST(CheckParams, TheSmallestBroadeningStatedIsAccepted)
{
    // The floor need not be the same for these settings. The table therefore holds no number, and
    // the loop takes each floor from the message of the refusal itself.
    const struct {
        const char* name;
        void (*change)(Parameters&);
    } roads[] = {
        {"direct", unchanged},
        {"density", [](Parameters& p) { p.Method = "density"; }},
        {"continuum", [](Parameters& p) { p.Method = "continuum"; }},
        {"continuum, window", [](Parameters& p) { p.Method = "continuum"; p.Quadrature = "window"; }},
        {"continuum, tol 1e-9", [](Parameters& p) { p.Method = "continuum"; p.tol = 1e-9; }},
        {"continuum, w to 8", [](Parameters& p) { p.Method = "continuum"; p.emax = 8; }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        Parameters p = base_record();
        road.change(p);
        // Far below the floor on each of these settings, to provoke the refusal that states it.
        p.eta = 1e-300;
        const std::string error = check_params(p);
        ASSERT_TRUE(names(error, "eta")) << error;
        const std::string use = "use eta >= ";
        const auto at = error.find(use);
        ASSERT_NE(at, std::string::npos) << error;
        // std::stod reads the number and stops at the text behind it. The message must print the
        // floor with enough digits to give back the same double; a rounded one would fail one of
        // the two checks that follow.
        const double floor = std::stod(error.substr(at + use.size()));
        // Tests both directions: the clean limit is offered on the continuum road and must not be
        // offered on the others, where eta 0 is refused in a run without interaction.
        EXPECT_EQ(error.find("eta 0 for the clean limit") != std::string::npos, p.Method == "continuum") << error;
        p.eta = floor;
        EXPECT_EQ(check_params(p), "");
        // The largest double below the floor. With this one refused and the floor accepted, the
        // stated limit and the checked limit cannot differ by even one rounding step.
        p.eta = std::nextafter(floor, 0.0);
        EXPECT_TRUE(names(check_params(p), "eta"));
    }
}

}  // namespace

namespace {

// The keys of the continuum road and of the adaptive energy integral: which
// keys each road and quadrature needs, what each refuses, and the keys a run
// does not use, said once each.
TEST(RoadKeys, NeededRefusedAndUnusedKeys)
{
    struct Case {
        const char* name;
        std::string text;
        // Compared as a whole, whether it comes from parse_params or from check_params.
        const char* error;    // "" for a usable file
        const char* warning;  // nullptr: no warning
    };
    // The continuum road, adaptive by default, without Nk and Nw.
    const std::string continuum = [] {
        // A lambda called on the spot, so that the finished text can be const. The two keys have
        // to be left out and not merely overridden, because the rows test their absence and the
        // warnings given when they are present.
        Pairs p;
        for (const auto& kv : base_pairs)
            if (kv.first != "Nk" && kv.first != "Nw") p.push_back(kv);
        return join(p, " ", "\n") + "Method continuum\n";
    }();
    // Rows add lines to a base text and rely on the later of two equal keys winning: "eta 0" after
    // the base file's eta 0.05 gives the clean limit. Cutting the continuum text at "Method"
    // leaves a file for the default road with neither Nk nor Nw. A filling of 0 given beside mu is
    // still a conflict, so zero does not count as absent. Nt 8 is the smallest mesh accepted, its
    // check mesh then having 4 points.
    const Case cases[] = {
        {"continuum needs neither Nk nor Nw", continuum, "", nullptr},
        // Missing grid keys are said with the roads that need none of them.
        {"the grid roads need Nk", without("Nk"),
         "param.dat: missing key(s): Nk (Method continuum needs no Nk)", nullptr},
        {"density needs Nk", without("Nk") + "Method density\n",
         "param.dat: missing key(s): Nk (Method continuum needs no Nk)", nullptr},
        {"the window needs Nw", continuum + "Quadrature window\n",
         "param.dat: missing key(s): Nw (Quadrature adaptive needs no Nw)", nullptr},
        {"direct needs both", continuum.substr(0, continuum.find("Method")),
         "param.dat: missing key(s): Nw, Nk (Method continuum needs neither Nw nor Nk; Quadrature "
         "adaptive needs no Nw)",
         nullptr},
        // Quadrature window kept, the continuum road still needs Nw.
        {"the window on every road needs Nw",
         continuum.substr(0, continuum.find("Method")) + "Quadrature window\n",
         "param.dat: missing key(s): Nw, Nk (Method continuum needs no Nk; Quadrature adaptive "
         "needs no Nw)",
         nullptr},
        {"adaptive on a grid road still needs Nk", without("Nk") + "Quadrature adaptive\n",
         "param.dat: missing key(s): Nk (Method continuum needs no Nk)", nullptr},
        {"no road spares mu", without("mu"), "param.dat: missing key(s): mu (or filling)", nullptr},
        // A given filling stands for mu, which is solved for it: never both.
        {"filling instead of mu", without("mu") + "filling 0.01\n", "", nullptr},
        {"mu and filling", with({}) + "filling 0\n",
         "param.dat: keys \"mu\" and \"filling\" are both given; a run is at a given mu or at a "
         "given filling, whose mu is solved for: give one of them",
         nullptr},
        {"filling out of reach", without("mu") + "filling -1\n",
         "param.dat: key \"filling\" has value -1; it must lie strictly between -1 and 1: the two "
         "bands hold between 0 and 2 electrons per cell, and the filling is their number minus one",
         nullptr},
        {"adaptive on a grid road", without("Nw") + "Quadrature adaptive\n", "", nullptr},
        {"clean limit", continuum + "eta 0\nNw 11\n", "",
         "param.dat: key \"Nw\" is not used at eta 0 on Method continuum, which has no energy "
         "integral left"},
        {"eta 0 on a grid road", with({{"eta", "0"}}),
         "param.dat: key \"eta\" has value 0; it must be positive in a run without interaction (or "
         "Method continuum, whose eta 0 is the clean limit)",
         nullptr},
        {"Quadrature misspelt", continuum + "Quadrature Adaptive\n",
         "param.dat: key \"Quadrature\" has value \"Adaptive\"; it must be window or adaptive", nullptr},
        {"tol 1", continuum + "tol 1\n",
         "param.dat: key \"tol\" has value 1; it must be below 1 (a relative tolerance)", nullptr},
        {"tol 0.5", continuum + "tol 0.5\n", "", nullptr},
        {"tol 1e-13, the smallest", continuum + "tol 1e-13\n", "", nullptr},
        {"Nt too small", continuum + "Nt 2\n",
         "param.dat: key \"Nt\" has value 2; it must be even and at least 8 (or 0: the default mesh), the smallest mesh whose error its check mesh of half the points can estimate",
         nullptr},
        // Its check mesh would be the mesh itself: sigma 160 % off, estimated 2e-10.
        {"Nt 4", continuum + "Nt 4\n",
         "param.dat: key \"Nt\" has value 4; it must be even and at least 8 (or 0: the default mesh), the smallest mesh whose error its check mesh of half the points can estimate",
         nullptr},
        {"Nt 8, the smallest", continuum + "Nt 8\n", "", nullptr},
        {"Nt odd", continuum + "Nt 65\n",
         "param.dat: key \"Nt\" has value 65; it must be even and at least 8 (or 0: the default mesh), the smallest mesh whose error its check mesh of half the points can estimate",
         nullptr},
        {"Nk on the continuum road", continuum + "Nk 16\n", "",
         "param.dat: key \"Nk\" is not used by Method continuum, which has no momentum grid"},
        {"Nt on a grid road", with({}) + "Nt 64\n", "",
         "param.dat: key \"Nt\" is not used by this road: Nt is used by Method continuum only; "
         "this run is Method direct"},
        {"Nd on the continuum road", continuum + "Nd 100\n", "",
         "param.dat: key \"Nd\" is not used by this road: Nd is used by Method density only; "
         "this run is Method continuum"},
        {"tol with the window", with({}) + "tol 1e-8\n", "",
         "param.dat: key \"tol\" is not used by Quadrature window (Nw sets its accuracy)"},
        {"cut with adaptive", continuum + "cut 9\n", "",
         "param.dat: key \"cut\" is not used by Quadrature adaptive, which sets its own interval "
         "and points"},
        {"Component xx on every road", with({}) + "Component xx\n", "", nullptr},
        {"Component misspelt", continuum + "Component XX\n",
         "param.dat: key \"Component\" has value \"XX\"; it must be zz or xx", nullptr},
        {"Component yy is xx, and not spelt so", with({}) + "Component yy\n",
         "param.dat: key \"Component\" has value \"yy\"; it must be zz or xx", nullptr},
        {"Bands T", continuum + "Bands T\n", "", nullptr},
        {"Bands lenient spelling refused", with({}) + "Bands true\n",
         "param.dat: key \"Bands\" has value \"true\"; it must be T (the intraband and interband "
         "parts) or F",
         nullptr},
    };
    set_warning_rank(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        Parameters p;
        const std::size_t before = warnings_given().size();
        testing::internal::CaptureStderr();
        std::string error = parse_params(in, p);
        // check_params runs only on a record that was parsed without error; a file refused by the
        // parser has no complete record to check. Either step may produce the message or the
        // warning a row expects.
        if (error.empty()) error = check_params(p);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.error);
        const auto& given = warnings_given();
        // Rows without an expected warning, the refused files among them, must leave the list as
        // it was. This is what shows that a key the road does use is not reported as unused.
        if (c.warning)
            EXPECT_NE(std::find(given.begin() + before, given.end(), c.warning), given.end())
                << (given.size() > before ? given.back() : "none");
        else
            EXPECT_EQ(given.size(), before) << given.back();
    }
}

// A tolerance below what the double-precision integral meets (its rounding
// alone reaches 6e-15 of sigma) is refused with the smallest accepted value,
// on either quadrature: the key is checked wherever it is given.
TEST(RoadKeys, ToleranceBelowWhatTheIntegralMeetsIsRefused)
{
    // The common end of the messages, the same for a tolerance that is too small, zero, negative
    // or not a number.
    const char* const why =
        "; it must be at least 1e-13, the smallest tolerance the energy integral meets in double "
        "precision with room to spare (its rounding alone reaches 6e-15 of sigma)";
    // Each pair is the value as written in the file and as the message shows it after conversion,
    // so "-1e-6" comes back as "-1e-06". 9.9e-14 lies just below the limit of 1e-13. A nan fails
    // no "less than" test and has to be refused all the same.
    const std::pair<const char*, const char*> cases[] = {
        {"1e-17", "1e-17"}, {"1e-300", "1e-300"}, {"9.9e-14", "9.9e-14"},
        {"0", "0"},         {"-1e-6", "-1e-06"},  {"nan", "nan"},
    };
    for (const char* quadrature : {"adaptive", "window"})
        for (const auto& [value, shown] : cases) {
            SCOPED_TRACE(std::string(quadrature) + " tol " + value);
            std::istringstream in(with({}) + "Quadrature " + quadrature + "\ntol " + value + "\n");
            Parameters p;
            // A tolerance beside Quadrature window may also bring the warning that the key is not
            // used, so standard error is kept out of the log; only the error is compared here.
            testing::internal::CaptureStderr();
            std::string error = parse_params(in, p);
            if (error.empty()) error = check_params(p);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(error, std::string("param.dat: key \"tol\" has value ") + shown + why);
        }
}

// A non-breaking space (U+00A0, bytes C2 A0) looks like a space but glues
// the tokens beside it, and every pair after it would be read shifted: said
// where it stands, the key beside it and its line, in any place but a
// comment.
TEST(ParseParams, ANonBreakingSpaceIsSaidWithItsKeyAndLine)
{
    // Kept as a string of its own and joined at run time. Inside one literal, a digit written
    // straight after \xA0 would be read as part of the hexadecimal escape.
    const std::string nbsp = "\xC2\xA0";
    const std::string remedy =
        "; only ordinary spaces, tabs and line ends separate keys and values: retype it as an "
        "ordinary space";
    // The expected text includes the line number, the place relative to a key and the remedy, and
    // is compared in full.
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: accepted
    };
    // base_pairs one per line: emin on line 1, Nk on line 5, Interaction on 10.
    auto replaced = [&](const std::string& line, const std::string& by) {
        // Replaces the first occurrence only, within the line, so the numbers of the other lines
        // do not move. The text to replace must be in the base file; otherwise find gives npos and
        // replace throws std::out_of_range.
        std::string t = with({});
        t.replace(t.find(line), line.size(), by);
        return t;
    };
    // The rows put the space on each side of a key and of a value. Straight after the key and in
    // front of the value are reported alike, as "after key", while one glued behind the 8 is
    // reported as part of the value. In the row with two of them, the second stands on the
    // eleventh line, after the base file, and only the one on the fifth line is named.
    const Case cases[] = {
        {"between a key and its value", replaced("Nk 8", "Nk" + nbsp + "8"),
         "param.dat: line 5: a non-breaking space (U+00A0) after key \"Nk\"" + remedy},
        {"on the last line", replaced("Interaction F", "Interaction" + nbsp + "F"),
         "param.dat: line 10: a non-breaking space (U+00A0) after key \"Interaction\"" + remedy},
        {"before a value", replaced("Nk 8", "Nk " + nbsp + "8"),
         "param.dat: line 5: a non-breaking space (U+00A0) after key \"Nk\"" + remedy},
        {"after a value", replaced("Nk 8", "Nk 8" + nbsp),
         "param.dat: line 5: a non-breaking space (U+00A0) in the value of key \"Nk\", after \"8\"" +
             remedy},
        {"indenting a key", replaced("emin", nbsp + "emin"),
         "param.dat: line 1: a non-breaking space (U+00A0) before key \"emin\"" + remedy},
        {"alone between pairs", replaced("Nk 8", "Nk 8 " + nbsp + " "),
         "param.dat: line 5: a non-breaking space (U+00A0) between two pairs" + remedy},
        {"the first of two is said", replaced("Nk 8", "Nk" + nbsp + "8") + "mu" + nbsp + "0.1\n",
         "param.dat: line 5: a non-breaking space (U+00A0) after key \"Nk\"" + remedy},
        {"in a comment", replaced("Nk 8", "Nk 8  #" + nbsp + "the grid"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        Parameters p;
        EXPECT_EQ(parse_params(in, p), c.error);
    }
}

// The new keys change the record's parameter list, so that two runs that
// differ only by them do not pass for the same inputs.
TEST(RoadKeys, ComponentAndBandsAreParameterValues)
{
    // Parses the base file with extra lines and returns the list of parameter values that stands
    // for the run's inputs.
    auto values = [](const std::string& extra) {
        std::istringstream in(with({}) + extra);
        Parameters p;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which does not
        // compile in a lambda that returns one.
        EXPECT_EQ(parse_params(in, p), "");
        return parameter_values(p);
    };
    // Writing the defaults out must give the same list as leaving the keys away; otherwise two
    // identical runs would look different.
    EXPECT_EQ(values(""), values("Component zz\nBands F\n"));
    EXPECT_NE(values(""), values("Component xx\n"));
    EXPECT_NE(values(""), values("Bands T\n"));
    // The two settings must also be told apart from each other, not just from the defaults.
    EXPECT_NE(values("Component xx\n"), values("Bands T\n"));
}

TEST(RoadKeys, QuadratureDefaultsToTheRoads)
{
    // Without the Quadrature key the road decides: the direct and density roads take the window,
    // the continuum road the adaptive integral. A given key overrides that choice in both
    // directions, which the last two rows test.
    const std::pair<std::string, bool> cases[] = {
        {with({}), false},
        {with({}) + "Method density\n", false},
        {with({}) + "Method continuum\n", true},
        {with({}) + "Method continuum\nQuadrature window\n", false},
        {with({}) + "Quadrature adaptive\n", true},
    };
    for (const auto& [text, adaptive] : cases) {
        std::istringstream in(text);
        Parameters p;
        // Stops at a file that does not parse, since adaptive() would then be asked of a record
        // that was not filled completely.
        ASSERT_EQ(parse_params(in, p), "") << text;
        EXPECT_EQ(p.adaptive(), adaptive) << text;
    }
}

}  // namespace
