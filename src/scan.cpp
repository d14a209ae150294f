/*
 * Turns the text of a scan into checked points and writes the text that labels their results.
 * parse reads the header into Scan::columns, then fills one Point per line, starting from the
 * run's parameters and overwriting what the columns name. check_point lays a point over those
 * parameters through point_parameters and passes the result to check_params. spectra_header and
 * spectra_columns ask the same questions of the Scan, so header and lines keep the same columns.
 * Errors come back as text, an empty string meaning success.
 */
#include "scan.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "quote.h"

namespace scan {

namespace {

// The shortest text that reads back as x.
std::string exact(double x)
{
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so the conversion cannot run out of room.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// The whole token as a double (from_chars: the C locale's decimal point
// whatever the user's).
bool read_number(const std::string& token, double& x)
{
    const char* end = token.data() + token.size();
    const auto r = std::from_chars(token.data(), end, x);
    // Both tests are needed: the error code refuses text without a number or out of range, the end
    // pointer refuses a tail, as in "1.5x". "inf" and "nan" do pass here, while a leading "+" does
    // not.
    return r.ec == std::errc() && r.ptr == end;
}

std::string column_list()
{
    std::string s;
    for (const std::string& c : known_columns()) s += (s.empty() ? "" : ", ") + c;
    return s;
}

}  // namespace

const std::vector<std::string>& known_columns()
{
    static const std::vector<std::string> columns = {"mu", "beta", "eta", "filling", "table"};
    return columns;
}

bool Scan::has(const std::string& column) const
{
    return std::find(columns.begin(), columns.end(), column) != columns.end();
}

bool Scan::fixed_filling() const
{
    // parse decides the flag from the header and the parameters alone, so the points of one parsed
    // scan agree; without points the answer is false.
    return std::any_of(points.begin(), points.end(), [](const Point& x) { return x.fixed_filling; });
}

std::string point_name(const Point& x, std::size_t index)
{
    return std::string(file) + ": point " + std::to_string(index + 1) + " (line " +
           std::to_string(x.line) + ")";
}

std::string parse(const std::string& text, const Parameters& p, Scan& scan)
{
    // Starts from an empty scan, so nothing of an earlier call survives. After an error the scan
    // may hold the columns and points read so far.
    scan = Scan{};
    const std::string where = std::string(file) + ": ";
    std::istringstream in(text);
    std::string line;
    bool header = false;
    // Blank and comment lines are counted too, so the number in a message is the line's place in
    // the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string t; words >> t;) tokens.push_back(t);
        if (tokens.empty()) continue;
        if (!header) {
            header = true;
            for (const std::string& c : tokens) {
                if (std::find(known_columns().begin(), known_columns().end(), c) == known_columns().end())
                    return where + "line " + std::to_string(number) + ": column " + optcond::quoted(c) +
                           " is not known; the first line names the columns, any of " + column_list();
                // Asked before the name is added; afterwards every column would find itself.
                if (scan.has(c))
                    return where + "line " + std::to_string(number) + ": column " + optcond::quoted(c) +
                           " is named twice";
                scan.columns.push_back(c);
            }
            if (scan.has("mu") && scan.has("filling"))
                return where + "line " + std::to_string(number) +
                       ": columns \"mu\" and \"filling\" are both named; a point is at a given mu or "
                       "at a given filling, whose mu is solved for: name one of them";
            if (scan.has("table") && !p.Interaction)
                return where + "column \"table\" names self-energy tables, but param.dat has "
                               "Interaction F; set Interaction T";
            continue;
        }
        Point x;
        x.line = number;
        x.mu = p.mu;
        x.beta = p.beta;
        x.eta = p.eta;
        // A mu column overrides a filling set in the parameters, and a filling column overrides
        // their mu. With only a beta column, the parameters decide.
        x.fixed_filling = scan.has("filling") || (p.fixed_filling() && !scan.has("mu"));
        x.filling = p.filling;
        // The point is not stored yet, so the current size is its index: with two points stored
        // this one has index 2 and is named point 3.
        const std::string name = point_name(x, scan.points.size());
        if (tokens.size() != scan.columns.size())
            return name + ": " + std::to_string(tokens.size()) + " value" +
                   (tokens.size() == 1 ? "" : "s") + " for the " + std::to_string(scan.columns.size()) +
                   " column" + (scan.columns.size() == 1 ? "" : "s") + " of the header (" +
                   [&] {
                       std::string s;
                       for (const std::string& c : scan.columns) s += (s.empty() ? "" : " ") + c;
                       return s;
                   }() +
                   ")";
        for (std::size_t c = 0; c < tokens.size(); ++c) {
            const std::string& column = scan.columns[c];
            if (column == "table") {
                // Kept as text. Words are split at white space and cut at '#', so a path can
                // contain neither.
                x.table = tokens[c];
                continue;
            }
            // The header admits five names and table is dealt with above, so the last branch of
            // the assignment below can only be filling.
            double v = 0;
            if (!read_number(tokens[c], v))
                return name + ": column " + optcond::quoted(column) + " has value " +
                       optcond::quoted(tokens[c]) + ", which is not a number";
            (column == "mu" ? x.mu : column == "beta" ? x.beta : column == "eta" ? x.eta : x.filling) = v;
        }
        scan.points.push_back(x);
    }
    // Text of blank lines and comments alone ends here; a header without points gets the next
    // message.
    if (!header) return where + "holds no header line and no point";
    if (scan.points.empty()) return where + "holds no point after its header line";
    return "";
}

Parameters point_parameters(const Parameters& p, const Point& x)
{
    // Only mu, beta and eta are replaced: the point's filling and table stay in the Point, and the
    // copy keeps the run's own filling.
    Parameters q = p;
    q.mu = x.mu;
    q.beta = x.beta;
    q.eta = x.eta;
    return q;
}

std::string check_point(const Parameters& p, const Point& x, std::size_t index)
{
    const Parameters q = point_parameters(p, x);
    const std::string name = point_name(x, index);
    // Written as a negation so that a NaN, which fails every comparison, is refused along with -1
    // and 1.
    if (x.fixed_filling && !(std::abs(x.filling) < 1))
        return name + ": filling " + exact(x.filling) + " is out of reach; it must lie strictly between -1 and 1: the two bands hold between 0 and 2 electrons "
               "per cell, and the filling is their number minus one";
    if (q.clean_limit())
        return name + ": eta 0 on Method " + q.Method +
               " is the clean limit, which has no energy integral to scan; run it alone, or give "
               "eta > 0";
    std::string text = check_params(q);
    if (text.empty()) return "";
    // The message of a scanned value names the point and its column.
    for (const char* column : {"mu", "beta", "eta"}) {
        // The closing quote is part of the prefix, so a longer key that merely begins with "mu"
        // does not match. A message starting param.dat: key "beta" then continues as the point's
        // name and column "beta", with the rest unchanged.
        const std::string key = std::string("param.dat: key \"") + column + "\"";
        if (text.compare(0, key.size(), key) == 0)
            return name + ": column \"" + column + "\"" + text.substr(key.size());
    }
    // Other messages may depend on several values together, so the point's three are spelled out.
    return name + " (mu " + exact(q.mu) + ", beta " + exact(q.beta) + ", eta " + exact(q.eta) +
           "): " + text;
}

std::string spectra_header(const Scan& s, const std::vector<std::string>& channels)
{
    // The names must stay in the order in which spectra_columns writes its values, with the
    // frequency and the channels after them.
    std::string names = "# point    mu    beta    eta";
    if (s.fixed_filling()) names += "    filling";
    if (s.has("table")) names += "    table";
    names += "    w";
    for (const std::string& c : channels) names += "    " + c;
    return std::string("# optcond scan: one line per point and frequency, the points in the order of scan.dat\n"
                       "# units: mu, eta and w in the energy unit of the Hamiltonian (its coefficients 2 and "
                       "-2), beta in its inverse, sigma as in test.dat; table relative to the working "
                       "directory") +
           (s.fixed_filling() ? "; filling in electrons per cell in the two bands minus one, mu "
                                "solved for it"
                              : "") +
           "\n" + names;
}

std::string spectra_columns(const Scan& s, std::size_t index)
{
    // The index is not checked: it must be below the number of points.
    const Point& x = s.points[index];
    std::string line = std::to_string(index + 1) + "    " + exact(x.mu) + "    " + exact(x.beta) +
                       "    " + exact(x.eta);
    if (s.fixed_filling()) line += "    " + exact(x.filling);
    if (s.has("table")) line += "    " + x.table;
    return line;
}

}  // namespace scan
