// Quoting user input, and showing numbers, in a one-line message.
#pragma once

#include <cstddef>
#include <cstdio>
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

// s in double quotes, shortened; control characters (a stray CR, a tab)
// escaped, so that the message stays on its line and shows them.
inline std::string quoted(const std::string& s, std::size_t keep = 40)
{
    std::string out = "\"";
    for (char c : shortened(s, keep)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else out += c;
    }
    return out + "\"";
}

}  // namespace optcond
