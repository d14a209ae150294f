// The points of scan.dat: what is read from it, what is refused and how the
// refusal names the point.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "scan.h"

namespace {

// The run every case starts from: a point takes from here what its file does not name. The
// expectations below show eta 0.05, mu 0.1 and beta 10.
Parameters base(bool interacting = false)
{
    // The values go in by position, so they must follow the order in which Parameters declares its
    // members; a member inserted there shifts them.
    Parameters p{0, 1, 3, 11, 8, 0.05, 0, interacting, 0.1, 10};
    return p;
}

TEST(ScanFile, AbsentColumnsTakeTheParameterFilesValues)
{
    scan::Scan s;
    ASSERT_EQ(scan::parse("# a temperature scan\n\nbeta  eta # columns\n20 0.01\n\n1e3\t2.5e-3\n", base(), s), "");
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_EQ(s.columns, (std::vector<std::string>{"beta", "eta"}));
    EXPECT_EQ(s.points[0].line, 4);
    EXPECT_EQ(s.points[1].line, 6);
    EXPECT_EQ(s.points[1].beta, 1000.0);
    EXPECT_EQ(s.points[1].eta, 2.5e-3);
    EXPECT_EQ(s.points[1].mu, 0.1);  // param.dat's
    // The point's own columns replace the base run's values; what a scan cannot name, such as Nk,
    // carries over.
    const Parameters q = scan::point_parameters(base(), s.points[0]);
    EXPECT_EQ(q.beta, 20.0);
    EXPECT_EQ(q.eta, 0.01);
    EXPECT_EQ(q.Nk, 8);
    // The index counts from 0 and the printed point number from 1, so index 1 prints as 2.
    EXPECT_EQ(scan::spectra_columns(s, 1), "2    0.1    1000    0.0025");

    // The same Scan is parsed into again, so parse must drop the earlier points and columns. A
    // table column needs an interacting base.
    ASSERT_EQ(scan::parse("table mu\nsigma/T10.dat -0.25\n", base(true), s), "");
    EXPECT_EQ(s.points[0].table, "sigma/T10.dat");
    EXPECT_EQ(s.points[0].mu, -0.25);
    // The output order is fixed, mu before table, although this file names table first.
    EXPECT_EQ(scan::spectra_columns(s, 0), "1    -0.25    10    0.05    sigma/T10.dat");
    EXPECT_NE(scan::spectra_header(s, {"sigma"}).find("# point    mu    beta    eta    table    w    sigma"),
              std::string::npos);
}

// A point is at a given filling with a filling column, or with param.dat's
// key filling and no mu column; spectra.dat then names every point's filling.
TEST(ScanFile, FillingColumnOrKey)
{
    scan::Scan s;
    ASSERT_EQ(scan::parse("filling beta\n0.01 20\n-0.5 1e3\n", base(), s), "");
    EXPECT_TRUE(s.fixed_filling());
    EXPECT_TRUE(s.points[1].fixed_filling);
    EXPECT_EQ(s.points[1].filling, -0.5);
    // The test stands in for the solver here: the row must print the solved mu and still end with
    // the filling asked for.
    s.points[1].mu = -1.25;  // as solved
    EXPECT_EQ(scan::spectra_columns(s, 1), "2    -1.25    1000    0.05    -0.5");
    EXPECT_NE(scan::spectra_header(s, {"sigma"}).find("# point    mu    beta    eta    filling    w    sigma"),
              std::string::npos);
    EXPECT_NE(scan::spectra_header(s, {"sigma"}).find("filling in electrons per cell"), std::string::npos);
    Parameters p = base();
    p.filling = 0.2;
    // No parameter file is parsed here, so the key is listed as given by hand, next to its value.
    p.given = {"filling"};
    ASSERT_EQ(scan::parse("beta\n20\n", p, s), "");
    EXPECT_TRUE(s.points[0].fixed_filling);
    EXPECT_EQ(s.points[0].filling, 0.2);
    // A mu column wins over the filling key: the same p now gives points at a given mu.
    ASSERT_EQ(scan::parse("mu\n0.3\n", p, s), "");
    EXPECT_FALSE(s.fixed_filling());
    EXPECT_EQ(scan::spectra_header(s, {"sigma"}).find("filling"), std::string::npos);
    // Out of reach, named with its point before any work.
    ASSERT_EQ(scan::parse("filling\n0.5\n1\n", base(), s), "");
    // parse accepts both fillings; the reach is judged one point at a time, so 0.5 passes although
    // the next point fails.
    EXPECT_EQ(scan::check_point(base(), s.points[0], 0), "");
    EXPECT_NE(scan::check_point(base(), s.points[1], 1).find("scan.dat: point 2 (line 3): filling 1 is out of reach"),
              std::string::npos);
}

TEST(ScanFile, BadFilesAreRefusedNamingTheLineOrPoint)
{
    // Each needle is a part of the expected message, so the text around it may change freely. One
    // row spells 100 with a letter O, which must not be read as 1.
    const struct {
        const char* text;
        bool interacting;
        const char* needle;
    } cases[] = {
        {"", false, "scan.dat: holds no header line and no point"},
        {"# nothing\n\n", false, "no header line"},
        {"mu beta\n", false, "scan.dat: holds no point after its header line"},
        {"mu T\n0 1\n", false, "line 1: column \"T\" is not known; the first line names the columns, any of mu, beta, eta, filling, table"},
        {"mu mu\n0 1\n", false, "line 1: column \"mu\" is named twice"},
        {"mu filling\n0 0.01\n", false,
         "line 1: columns \"mu\" and \"filling\" are both named; a point is at a given mu or at a given filling"},
        {"mu beta\n0 10\n0.1\n", false, "scan.dat: point 2 (line 3): 1 value for the 2 columns of the header (mu beta)"},
        {"mu\n0 10\n", false, "point 1 (line 2): 2 values for the 1 column"},
        {"mu beta\n0 10\n0.1 1O0\n", false, "point 2 (line 3): column \"beta\" has value \"1O0\", which is not a number"},
        {"mu\n0,1\n", false, "column \"mu\" has value \"0,1\", which is not a number"},
        {"mu table\n0 s.dat\n", false, "column \"table\" names self-energy tables, but param.dat has Interaction F"},
    };
    for (const auto& c : cases) {
        scan::Scan s;
        const std::string error = scan::parse(c.text, base(c.interacting), s);
        EXPECT_NE(error.find(c.needle), std::string::npos) << c.text << "\n" << error;
    }
}

TEST(ScanFile, APointOutOfRangeIsNamedWithItsColumn)
{
    const struct {
        const char* text;
        std::size_t point;
        const char* needle;
    } cases[] = {
        {"beta\n10\n-1\n", 1, "scan.dat: point 2 (line 3): column \"beta\" has value -1; it must be a positive finite number"},
        {"beta\n10\ninf\n", 1, "column \"beta\" has value inf"},
        {"eta\n0.1\n-0.01\n", 1, "point 2 (line 3): column \"eta\" has value -0.01; it must not be negative"},
        {"eta\n0\n", 0, "point 1 (line 2): column \"eta\" has value 0; it must be positive"},
        {"mu\nnan\n", 0, "point 1 (line 2): column \"mu\" has value nan"},
    };
    for (const auto& c : cases) {
        scan::Scan s;
        // Negative, infinite and nan values are numbers to parse, so it must succeed; only
        // check_point refuses them.
        ASSERT_EQ(scan::parse(c.text, base(), s), "") << c.text;
        const std::string error = scan::check_point(base(), s.points[c.point], c.point);
        EXPECT_NE(error.find(c.needle), std::string::npos) << c.text << "\n" << error;
        // The first point passes unless it is the bad one itself, so a refusal does not spill over
        // to its neighbours.
        EXPECT_EQ(scan::check_point(base(), s.points[0], 0).empty(), c.point != 0) << c.text;
    }
    // The clean limit has no energy integral to scan.
    Parameters p = base();
    // With the base's method eta 0 is refused as not positive; the continuum method has a clean
    // limit, so the refusal has another reason and text.
    p.Method = "continuum";
    scan::Scan s;
    ASSERT_EQ(scan::parse("eta\n0\n", p, s), "");
    EXPECT_NE(scan::check_point(p, s.points[0], 0).find("is the clean limit"), std::string::npos);
}

}  // namespace

namespace {

// The key that turns a scan on: T or F, and a near miss is an error (a run
// that missed it would compute param.dat's one spectrum instead).
TEST(ScanKey, ValuesAndNearMisses)
{
    // The trailing blank keeps the appended tail a separate key.
    const std::string base_text = "emin 0 emax 1 Ne 3 Nw 11 Nk 8 beta 10 eta 0.05 mu 0 Interaction F ";
    // An empty error means the parse must succeed, and only then is scan compared; in the refused
    // rows its value is not read.
    const struct {
        const char* tail;
        bool scan;
        const char* error;
    } cases[] = {
        {"", false, ""},
        {"Scan T", true, ""},
        {"Scan F", false, ""},
        {"Scan yes", false, "key \"Scan\" has value \"yes\"; it must be T"},
        {"scan T", false, "did you mean \"Scan\"? (the run would otherwise compute the one spectrum of param.dat)"},
    };
    for (const auto& c : cases) {
        std::istringstream in(base_text + c.tail);
        Parameters p;
        const std::string error = parse_params(in, p);
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.tail << "\n" << error;
        } else {
            EXPECT_EQ(error, "") << c.tail;
            EXPECT_EQ(p.Scan, c.scan) << c.tail;
        }
    }
}

}  // namespace
