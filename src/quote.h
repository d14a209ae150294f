// Quoting user input, and showing numbers, in a one-line message.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

namespace optcond {

// s cut after `keep` characters with "...", so that a huge token (a binary
// file read as text, a runaway line) cannot flood the terminal.
inline std::string shortened(const std::string& s, std::size_t keep = 40)
{
    return s.size() <= keep ? s : s.substr(0, keep) + "...";
}

// x as a message shows it: the stream's default form, `digits` significant.
inline std::string shown(double x, int digits = 6)
{
    std::ostringstream s;
    s.precision(digits);
    s << x;
    return s.str();
}

// s in double quotes, shortened.
inline std::string quoted(const std::string& s, std::size_t keep = 40)
{
    return "\"" + shortened(s, keep) + "\"";
}

}  // namespace optcond
