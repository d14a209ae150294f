// A scan: one run computes the spectrum at every point of "scan.dat", a
// header line naming its columns (any of mu, beta, eta, filling, table),
// then one point per line. A column that is absent takes param.dat's value
// (a point is at a given filling with a filling column, or with param.dat's
// key filling and no mu column; its mu is solved for, filling.h); `table`
// is the path of the point's self-energy table, relative to the working
// directory unless absolute (one table per temperature of a DMFT loop).
//
// Nothing of the lattice depends on mu, beta, eta or Sigma: the road is
// built once, and each point runs only its energy integrals.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config.h"

namespace scan {

constexpr const char* file = "scan.dat";
// Every point's spectrum, one line per point and frequency.
constexpr const char* spectra_file = "spectra.dat";
// Its cap: a million points of four numbers and a path fit.
constexpr std::size_t file_cap = std::size_t(1) << 26;

// The columns scan.dat may name, in the order spectra.dat and the record
// list them.
const std::vector<std::string>& known_columns();

struct Point {
    int line = 0;  // in scan.dat
    double mu = 0, beta = 0, eta = 0;
    // At a given filling, mu solved for it before any work.
    bool fixed_filling = false;
    double filling = 0;
    std::string table;  // empty: the run's own table (or none)
};

struct Scan {
    std::vector<std::string> columns;  // as the header names them
    std::vector<Point> points;
    bool has(const std::string& column) const;
    // Whether a point is at a given filling: then spectra.dat and the
    // record name every point's filling (mu is the one solved for).
    bool fixed_filling() const;
};

// "scan.dat: point 3 (line 5)".
std::string point_name(const Point& x, std::size_t index);

// The points of scan.dat's text, the absent columns from `p`: empty and
// `scan` filled, or the message. '#' starts a comment to the end of its
// line; the first line with words is the header. Refused: a file without
// points, an unknown or repeated column, a line with more or fewer values
// than the header names, a value that is not a number, a table column in a
// run without interaction, columns mu and filling together.
std::string parse(const std::string& text, const Parameters& p, Scan& scan);

// The run's parameters at a point.
Parameters point_parameters(const Parameters& p, const Point& x);

// The point's values checked as param.dat's are (check_params), the
// message naming the point and its column: empty when usable. A point at
// eta 0 in the clean limit, which has no energy integral to scan, is
// refused; so is a filling outside (-1, 1).
std::string check_point(const Parameters& p, const Point& x, std::size_t index);

// The header of spectra.dat: its columns and their units.
std::string spectra_header(const Scan& s, const std::vector<std::string>& channels);
// The point's leading columns of a spectra.dat line (index from 0; the
// file counts from 1), numbers that read back exactly.
std::string spectra_columns(const Scan& s, std::size_t index);

}  // namespace scan
