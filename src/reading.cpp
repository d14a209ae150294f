#include "reading.h"

#include "constants.h"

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

}  // namespace reading
