/*
 * Exercises a table of complex values over a real frequency grid: loading it, reading it back as
 * columns, and interpolating it linearly. Most tests fill a Sigma through mod_values and then
 * query it, either one point at a time with at or as a list with interpolation. Small tables with
 * hand-worked results fix the expected numbers, and a randomized test compares at with Armadillo's
 * interp1. Points outside the grid must give NaN in both parts, while a table with fewer than two
 * points must throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <stdexcept>
#include <vector>

#include "Sigma.h"

namespace {

// Armadillo's == compares element by element, so the columns become standard vectors that
// EXPECT_EQ can compare whole, length included.
std::vector<double> to_std(const arma::vec& v)
{
    return arma::conv_to<std::vector<double>>::from(v);
}

// NaN is unequal even to itself, so an equality check could not confirm it; both parts must be
// tested.
bool both_nan(cx_dl z)
{
    return std::isnan(z.real()) && std::isnan(z.imag());
}

// Grid (0, 1, 2) with values 1+2i, 3-4i, 5: Re and Im have different slopes
// on the two intervals, so a wrong bracket or weight shows in either part.
Sigma three_point_table()
{
    Sigma s;
    s.mod_values({0, 1, 2}, {{1, 2}, {3, -4}, {5, 0}});
    return s;
}

// ---- store ----------------------------------------------------------------

TEST(SigmaStore, ConversionsGiveTheColumns)
{
    Sigma s = three_point_table();
    EXPECT_EQ(s.points(), 3);
    EXPECT_EQ(to_std(s.convert_freq_to_arma()), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(to_std(s.convert_SR_to_arma()), (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(to_std(s.convert_SI_to_arma()), (std::vector<double>{2, -4, 0}));
}

TEST(SigmaStore, SecondLoadReplacesTheTable)
{
    Sigma s;
    s.mod_values({0, 1, 2, 3, 4}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
    // The second table is shorter than the first, so entries left over from the five-point load
    // would show in the size and the columns.
    s.mod_values({10, 20}, {{-1, -2}, {-3, -4}});
    EXPECT_EQ(s.points(), 2);
    EXPECT_EQ(s.frequencies(), (d_vector{10, 20}));
    EXPECT_EQ(s.values(), (cd_vector{{-1, -2}, {-3, -4}}));
    EXPECT_EQ(to_std(s.convert_SR_to_arma()), (std::vector<double>{-1, -3}));
}

TEST(SigmaStore, EmptyLoadGivesEmptyColumns)
{
    Sigma s = three_point_table();
    s.mod_values({}, {});
    EXPECT_EQ(s.points(), 0);
    EXPECT_EQ(s.convert_freq_to_arma().n_elem, 0u);
    EXPECT_EQ(s.convert_SR_to_arma().n_elem, 0u);
    EXPECT_EQ(s.convert_SI_to_arma().n_elem, 0u);
}

TEST(SigmaStore, KeepsItsOwnCopies)
{
    d_vector grid{0, 1};
    cd_vector values{{1, -1}, {2, -2}};
    Sigma s;
    s.mod_values(grid, values);
    EXPECT_EQ(grid, (d_vector{0, 1}));
    EXPECT_EQ(values, (cd_vector{{1, -1}, {2, -2}}));

    // Changing elements and growing one vector after the load would show through if the table
    // still referred to the caller's storage.
    grid[0] = 42;
    values[1] = {9, 9};
    values.push_back({7, 7});
    EXPECT_EQ(s.frequencies(), (d_vector{0, 1}));
    EXPECT_EQ(s.values(), (cd_vector{{1, -1}, {2, -2}}));
}

TEST(SigmaStoreDeathTest, LengthMismatchStopsTheProcess)
{
    Sigma s;
    // The pattern is a regular expression matched against the dying child process's stderr, hence
    // the escaped dots and parentheses.
    EXPECT_DEATH(s.mod_values({0, 1, 2}, {{1, 0}, {2, 0}}), "wgrid\\.size\\(\\)==S\\.size\\(\\)");
}

// ---- interpolation --------------------------------------------------------

void expect_cx_eq(cx_dl z, cx_dl expected)
{
    // Allows a difference of 4 units in the last place, and fails if either side is NaN.
    EXPECT_DOUBLE_EQ(z.real(), expected.real()) << z;
    EXPECT_DOUBLE_EQ(z.imag(), expected.imag()) << z;
}

TEST(SigmaAt, BetweenGridPoints)
{
    // For w = 1.75 the weight in [1, 2] is 0.75, giving 0.25*(3-4i) + 0.75*5 = 4.5 - i.
    const struct {
        double w;
        cx_dl expected;
    } cases[] = {
        {0.5, {2, -1}}, {1.5, {4, -2}}, {0.25, {1.5, 0.5}}, {1.75, {4.5, -1}},
    };
    Sigma s = three_point_table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        expect_cx_eq(s.at(c.w), c.expected);
    }
}

TEST(SigmaAt, GridPointsGiveTheTableValuesExactly)
{
    // The end points belong to the table.
    Sigma s = three_point_table();
    for (std::size_t k = 0; k < s.frequencies().size(); ++k)
        EXPECT_EQ(s.at(s.frequencies()[k]), s.values()[k]) << "w = " << s.frequencies()[k];
}

TEST(SigmaAt, OutsideTheTableIsNotANumber)
{
    Sigma s = three_point_table();
    for (double w : {-0.1, 2.1, -1e300, 1e300}) {
        SCOPED_TRACE(w);
        EXPECT_TRUE(both_nan(s.at(w))) << s.at(w);
    }
}

TEST(SigmaAt, WeightOnUnevenGrid)
{
    // w = 3 lies at t = 2/3 of [1, 4]: (1/3)*3 + (2/3)*6 = 5.
    Sigma s;
    s.mod_values({0, 1, 4}, {{0, 0}, {3, -1}, {6, -4}});
    expect_cx_eq(s.at(3.0), {5, -3});
}

// The lookup of the energy loop skips the library's copies and scan on an
// ascending table; it must give the library's "*linear" values to the bit,
// at and between grid points, on ties and outside the table.
TEST(SigmaAt, AgreesBitwiseWithTheLibraryInterpolation)
{
    // The fixed seed repeats the same tables and queries on each run, so a failure can be
    // reproduced.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int table = 0; table < 20; ++table) {
        const int n = 2 + table * 7;
        d_vector grid;
        cd_vector values;
        double x = -3 + u(gen);
        for (int k = 0; k < n; ++k) {
            grid.push_back(x);
            values.push_back(cx_dl(u(gen) - 0.5, -u(gen)));
            // Each step is at least 0.01, which keeps the grid strictly ascending. After the loop
            // x lies one step past the last grid point.
            x += k % 3 == 0 ? 0.25 : 0.01 + u(gen);  // some even spacing, for ties
        }
        Sigma s;
        s.mod_values(grid, values);
        const arma::vec X(grid), Re = s.convert_SR_to_arma(), Im = s.convert_SI_to_arma();
        d_vector queries = grid;
        // Spans from 0.5 below the first grid point to 0.5 above x, so queries can fall outside
        // the table on both sides.
        for (int q = 0; q < 200; ++q) queries.push_back(grid.front() - 0.5 + (x - grid.front() + 1) * u(gen));
        // Midpoints are where the distances to the two neighbours can tie.
        for (int k = 0; k + 1 < n; ++k) queries.push_back(0.5 * (grid[k] + grid[k + 1]));
        for (double w : queries) {
            arma::vec re, im;
            arma::interp1(X, Re, arma::vec{w}, re, "*linear", arma::datum::nan);
            arma::interp1(X, Im, arma::vec{w}, im, "*linear", arma::datum::nan);
            const cx_dl got = s.at(w);
            SCOPED_TRACE("table " + std::to_string(table) + ", w = " + std::to_string(w));
            // Testing the real part is enough to pick the branch: both columns share the grid X
            // and hold finite values, so NaN arises only from w being outside.
            if (std::isnan(re[0])) {
                EXPECT_TRUE(std::isnan(got.real()) && std::isnan(got.imag()));
            } else {
                EXPECT_EQ(got.real(), re[0]);
                EXPECT_EQ(got.imag(), im[0]);
            }
        }
    }
}

TEST(SigmaAt, FewerThanTwoPointsThrows)
{
    Sigma never_loaded;
    EXPECT_THROW(never_loaded.at(0.0), std::exception);

    Sigma one_point;
    one_point.mod_values({0}, {{1, -1}});
    // The query equals the single grid point, yet it must still throw instead of returning the
    // stored value.
    EXPECT_THROW(one_point.at(0.0), std::exception);
}

void expect_interpolation(Sigma& s)
{
    // The queries are unsorted and the last lies outside the grid, so a result returned in sorted
    // order or dropped would be caught.
    const cd_vector z = s.interpolation({1.5, 0.5, 3});
    ASSERT_EQ(z.size(), 3u);
    expect_cx_eq(z[0], {4, -2});
    expect_cx_eq(z[1], {2, -1});
    EXPECT_TRUE(both_nan(z[2])) << z[2];
}

TEST(SigmaInterpolation, KeepsTheOrderOfTheQueryPoints)
{
    Sigma s = three_point_table();
    expect_interpolation(s);
}

TEST(SigmaInterpolation, DescendingGridGivesTheSameValues)
{
    Sigma s;
    s.mod_values({2, 1, 0}, {{5, 0}, {3, -4}, {1, 2}});
    expect_interpolation(s);
}

TEST(SigmaInterpolation, AgreesWithAtOnAscendingGrid)
{
    Sigma s;
    s.mod_values({-2, -0.5, 0.1, 3}, {{0.3, -0.1}, {-0.2, -0.7}, {0.05, -1.3}, {1.1, -0.2}});
    // Mixes interior points with all four grid points, both ends included. None lies outside,
    // since expect_cx_eq cannot match NaN.
    const d_vector points{2.9, -2, 0.1, -1.7, 0.0, 3, -0.5, 1.234};
    const cd_vector z = s.interpolation(points);
    ASSERT_EQ(z.size(), points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE(points[k]);
        expect_cx_eq(z[k], s.at(points[k]));
    }
}

TEST(SigmaInterpolation, EmptyQueryGivesEmptyResult)
{
    Sigma s = three_point_table();
    EXPECT_TRUE(s.interpolation({}).empty());
}

}  // namespace
