// Preloaded (LD_PRELOAD) into a run by the test of what reaches the disk:
// each fsync, fdatasync and rename is logged to the file $OPTCOND_SYNC_LOG
// before the real call is made, one line each,
//   fsync <path> <size>          the file the descriptor names, its size then
//   fdatasync <path> <size>
//   rename <from> <to> <copy>    <copy>: a hard link to <from>, made first,
//                                which keeps the bytes the rename put in place
// with absolute paths, so that the test can check the order of the calls
// and read every record the run renamed into place.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<int> renames{0};

void log_line(const std::string& line)
{
    const char* log = std::getenv("OPTCOND_SYNC_LOG");
    if (!log) return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string absolute(const char* path)
{
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : "?") + "/" + path;
}

void log_sync(const char* call, int fd)
{
    char target[PATH_MAX];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    struct stat st {};
    ::fstat(fd, &st);
    log_line(std::string(call) + " " + target + " " + std::to_string(st.st_size) + "\n");
}

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd)
{
    static const auto call = real<int (*)(int)>("fsync");
    log_sync("fsync", fd);
    return call(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto call = real<int (*)(int)>("fdatasync");
    log_sync("fdatasync", fd);
    return call(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    static const auto call = real<int (*)(const char*, const char*)>("rename");
    const std::string copy = absolute(to) + "." + std::to_string(::getpid()) + "." +
                             std::to_string(renames++);
    if (::link(from, copy.c_str()) != 0) log_line("link failed " + copy + "\n");
    log_line("rename " + absolute(from) + " " + absolute(to) + " " + copy + "\n");
    return call(from, to);
}
