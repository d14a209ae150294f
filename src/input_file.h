// Reading an input file whole. Links are followed, but what they lead to must
// be a regular file: a FIFO would block the run, a device such as /dev/zero
// or a directory never yields a file's contents. Every reader also has a cap
// on the bytes it takes, so that a runaway file is refused at once instead
// of filling the memory first.
#pragma once

#include <cstdint>
#include <string>

namespace input_file {

// Caps of the run's inputs: the parameter file, and the self-energy table
// (a table of 10^6 lines of three 17-digit numbers is about 60 MB).
constexpr std::uintmax_t param_cap = std::uintmax_t(1) << 20;   // 1 MiB
constexpr std::uintmax_t table_cap = std::uintmax_t(1) << 28;   // 256 MiB

struct Read {
    std::string text;    // the file's bytes
    std::string error;   // empty on success, else why it could not be read
    bool missing = false;  // it does not exist (error says so too)
};

// The whole of `path`, or the reason it is refused: "No such file or
// directory" and other reasons of the system, "it is a directory", "it is
// not a regular file (a FIFO)" and alike, "it is larger than the N bytes
// read from such a file".
Read read_regular(const std::string& path, std::uintmax_t cap);

}  // namespace input_file
