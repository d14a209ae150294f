// The tests never touch the user's own cache: each test executable points
// the program's density cache (density_cache.h) at a directory of its own,
// removed when it ends, before any test runs; OPTCOND_CACHE is cleared.
// ctest sets the same for every test process (test_env.cmake's sibling).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testcache {

inline std::string& private_dir()
{
    static std::string dir;
    return dir;
}

// Named by the process, made only when a run writes into it (most never do:
// a fixture's run has its own), so that a process that ends without its
// exit handlers (an MPI abort) leaves nothing behind.
inline bool point_at_private_dir()
{
    private_dir() = "/tmp/optcond-test-cache-" + std::to_string(getpid());
    setenv("XDG_CACHE_HOME", private_dir().c_str(), 1);
    unsetenv("OPTCOND_CACHE");
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(private_dir(), ec);
    });
    return true;
}

inline const bool pointed = point_at_private_dir();

}  // namespace testcache
