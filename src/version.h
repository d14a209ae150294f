// What built this program: its version and the build's options, filled in
// at build time.
#pragma once

// The project version, followed by "+git.<describe>" when built from a git
// checkout (a "-dirty" suffix marks uncommitted changes).
const char* program_version();
// Whether the kernel was compiled for the build machine's vector instructions.
bool native_build();
// One line: native or portable, the build type and the compiler.
const char* build_description();
// The README of the source tree the program was built from.
const char* readme_path();
