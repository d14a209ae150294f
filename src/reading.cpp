#include "reading.h"

#include "constants.h"
#include "input_file.h"
#include "quote.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

namespace reading {

namespace {

// Walks the table line by line and appends take(fields) for every data line,
// fields being a stream over that line alone. One entry per data line keeps
// the frequency and value readers of one file in step, whatever a line holds.
template <typename Entry, typename Take>
std::vector<Entry> read_table(const char* file_name, Take take)
{
    std::vector<Entry> result;
    std::ifstream in(file_name);  // a missing file just leaves the stream failed
    std::string line;
    while (std::getline(in, line, '\n')) {
        // Blank lines, including the lone '\r' of a CR LF blank line.
        if (line.size() < 2)
            continue;
        std::istringstream fields(line);
        // Tables are written with a decimal point whatever the user's locale.
        fields.imbue(std::locale::classic());
        result.push_back(take(fields));
    }
    return result;
}

// Frequency, Re Sigma, Im Sigma; extraction stops at the first missing or
// non-numeric field, and every field not read stays 0.
cx_dl take_value(std::istream& fields)
{
    double w = 0.0, re = 0.0, im = 0.0;
    fields >> w >> re >> im;
    return cx_dl(re, im);
}

}  // namespace

d_vector read_real_freq()
{
    return read_table<double>(optcond::table_file, [](std::istream& fields) {
        double w = 0.0;
        fields >> w;
        return w;
    });
}

cd_vector read_Self_real()
{
    return read_table<cx_dl>(optcond::table_file, take_value);
}

cd_vector read_Self_up()
{
    return read_table<cx_dl>(optcond::spin_up_table_file, take_value);
}

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Plain decimal with an optional exponent: [+-]digits[.digits][(eEdD)[+-]digits],
// with at least one digit before the exponent. No hexadecimal, no words.
bool plain_decimal(const std::string& s)
{
    std::size_t i = 0, n = s.size();
    auto digits = [&] {
        const std::size_t start = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        return i - start;
    };
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < n && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == n;
}

// The field as a double, the value the stream reader gives (it calls strtod
// in the C locale, as this program runs: no setlocale); false when it is not
// a plain decimal or overflows. strtod itself, since a stream per field made
// reading a table of 10^6 lines take seconds.
bool field_value(std::string field, double& x)
{
    if (!plain_decimal(field)) return false;
    for (char& c : field)
        if (c == 'd' || c == 'D') c = 'e';
    char* end = nullptr;
    x = std::strtod(field.c_str(), &end);
    return end == field.c_str() + field.size() && std::isfinite(x);
}

}  // namespace

Table read_table_checked(const std::string& file_name)
{
    Table t;
    auto fail = [&](const std::string& why) {
        t.freqs.clear();
        t.values.clear();
        t.error = file_name + ": " + why;
        return t;
    };
    const input_file::Read file = input_file::read_regular(file_name, input_file::table_cap);
    if (!file.error.empty()) return fail("cannot open: " + file.error);
    const std::string& text = file.text;
    // Two faults that would otherwise show as a first field that is no number.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return fail("begins with a UTF-8 byte-order mark; save it without one");
    if (const auto cr = text.find('\r'); cr != std::string::npos && text[cr + 1] != '\n' &&
                                          cr + 1 < text.size())
        return fail("line " + std::to_string(1 + std::count(text.begin(), text.begin() + cr, '\n')) +
                    " ends with a lone CR (line ends of an old Mac text); save the table with LF "
                    "(or CR LF) line ends");

    std::size_t line_no = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++line_no;
        if (line.size() < 2) continue;
        const std::size_t first = line.find_first_not_of(" \t\r\v\f");
        if (first == std::string::npos || line[first] == '#') continue;

        std::string fields[3];
        int count = 0;
        for (std::size_t i = first; i < line.size() && count < 3;) {
            std::size_t j = i;
            while (j < line.size() && !is_blank(line[j])) ++j;
            fields[count++] = line.substr(i, j - i);
            while (j < line.size() && is_blank(line[j])) ++j;
            i = j;
        }
        auto where = [&] {
            return "line " + std::to_string(line_no) + ": " +
                   optcond::quoted(line.substr(0, line.find_last_not_of("\r") + 1));
        };
        if (count < 3)
            return fail(where() + " has " + std::to_string(count) +
                        " field(s); a data line needs three numbers: frequency, Re Sigma, Im Sigma");
        double x[3];
        for (int k = 0; k < 3; ++k)
            if (!field_value(fields[k], x[k]))
                return fail(where() + ": field " + std::to_string(k + 1) + ", " +
                            optcond::quoted(fields[k]) + ", is not a finite decimal number");
        t.freqs.push_back(x[0]);
        t.values.emplace_back(x[1], x[2]);
    }
    return t;
}

}  // namespace reading
