// End-to-end runs on inputs a user gets wrong: each must end with status 1
// and one line naming the file, the key, the line or the process, and leave
// an existing "test.dat" as it was; lenient readings are warned about once.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace {

using namespace e2e;

std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

const std::string earlier = "0    0.123\n0.5    0.0456\n";  // a previous run's spectrum

struct BadInput {
    std::string name, param_text, message;
};

TEST_F(Run, UnusableParametersLeaveTestDatAsItWas)
{
    const std::vector<BadInput> cases = {
        {"eta 0 without interaction", params(with(small_run(), "eta", "0")),
         "param.dat: key \"eta\" has value 0; it must be positive in a run without interaction"},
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
         "param.dat: key \"beta\" has value 3e-308; the energy window +-5.5/beta is not finite"},
        {"huge value quoted short", params(with(small_run(), "Nk", std::string(5000, 'k'))),
         "param.dat: key \"Nk\" has value \"" + std::string(40, 'k') +
             "...\", which is not a number (stoi)"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        write("test.dat", earlier);
        write("param.dat", c.param_text);
        const Result r = run(2);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message + "\n") << r.err;
        EXPECT_EQ(r.testdat, earlier);
    }
}

// "Nk 2.9" is read as 2, as before, but said once (by process 0 alone); the
// spectrum is that of Nk 2.
TEST_F(Run, IntegerReadByItsLeadingDigitsIsWarnedOnce)
{
    write("param.dat", params(small_run()));
    const Result clean = run(2);
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");

    write("param.dat", params(with(small_run(), "Nk", "2.9")));
    const Result r = run(2);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "warning: param.dat: key \"Nk\" has value \"2.9\", read as 2\n");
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

}  // namespace
