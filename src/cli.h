// The command line: optcond takes its inputs from "param.dat" in the working
// directory and understands only --help and --version.
#pragma once

#include <string>

struct CommandLine {
    enum Action { run, help, version, error } action;
    std::string text;  // what to print: usage, version or the error message
};

// What the arguments ask for. No argument: a run. "--help" or "--version"
// alone: the text to print on standard output, status 0. Anything else:
// an error message for standard error, status 2.
CommandLine parse_command_line(int argc, const char* const argv[]);

// Whether this process should print the answer to --help, --version or a bad
// argument: under a launcher (mpirun, srun) only the first process does, so
// that the text appears once. Read from the launcher's environment, since the
// answer is given before MPI starts.
bool first_launched_process();
