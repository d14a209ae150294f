// Quoting user input in a one-line message.
#pragma once

#include <cstddef>
#include <string>

namespace optcond {

// s in double quotes, cut after `keep` characters with "..." so that a huge
// token (a binary file read as text, a runaway line) cannot flood the
// terminal.
inline std::string quoted(const std::string& s, std::size_t keep = 40)
{
    if (s.size() <= keep) return "\"" + s + "\"";
    return "\"" + s.substr(0, keep) + "...\"";
}

}  // namespace optcond
