#include "line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

// Opens `path` with `flags`, not through a symbolic link unless it leads to
// a device; -1 with the reason in `error` otherwise.
int open_output(const std::string& path, int flags, std::string& error)
{
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == ELOOP) {
        struct stat target;
        if (::stat(path.c_str(), &target) != 0 ||
            !(S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode))) {
            error = "it is a symbolic link, which the run does not write through";
            return -1;
        }
        fd = ::open(path.c_str(), flags, 0666);
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = std::strerror(EISDIR);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

LineFile::LineFile(const std::string& path, bool keep) : path_(path)
{
    fd_ = open_output(path, O_WRONLY | O_CREAT | (keep ? 0 : O_TRUNC) | O_CLOEXEC, error_);
    if (fd_ < 0) return;
    struct stat st;
    regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    end_ = keep ? static_cast<long long>(::lseek(fd_, 0, SEEK_END)) : 0;
    if (end_ < 0) end_ = 0;
}

LineFile::~LineFile()
{
    if (fd_ >= 0) ::close(fd_);
}

std::string LineFile::check(const std::string& path)
{
    struct stat st;
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno == ENOENT) {
        // Not there yet: the directory must take a new file.
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        const std::string where = parent.empty() ? "." : parent.string();
        return ::access(where.c_str(), W_OK | X_OK) == 0 ? "" : std::strerror(errno);
    }
    // Opening a FIFO would wait for its reader, and closing it end the
    // reader's input: it is left to the run's own opening.
    if (exists && S_ISFIFO(st.st_mode)) return "";
    std::string error;
    const int fd = open_output(path, O_WRONLY | O_CLOEXEC, error);
    if (fd < 0) return error;
    // A write of nothing changes nothing, yet a device that takes no bytes
    // (/dev/full) refuses even that.
    std::string refused;
    if (::write(fd, "", 0) < 0) refused = std::string("a write to it fails: ") + std::strerror(errno);
    ::close(fd);
    return refused;
}

void LineFile::append(const std::string& line)
{
    const std::string text = line + "\n";
    std::size_t done = 0;
    int reason = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        reason = n < 0 ? errno : ENOSPC;
        break;
    }
    unsynced_ = true;
    if (done == text.size()) {
        end_ += static_cast<long long>(done);
        return;
    }
    // Cut the fragment off (a device such as /dev/full cannot be cut, and
    // holds none).
    if (done > 0 && ::ftruncate(fd_, end_) == 0) ::lseek(fd_, end_, SEEK_SET);
    throw std::runtime_error(path_ + ": write failed: " + std::strerror(reason));
}

std::string LineFile::sync()
{
    // A device keeps nothing to sync. fdatasync writes the lines and the
    // file's new size, all a reader needs; the times may lag.
    if (fd_ < 0 || !regular_ || !unsynced_) return "";
    if (::fdatasync(fd_) == 0) {
        unsynced_ = false;
        return "";
    }
    // A file system that cannot sync at all (some network and FUSE ones)
    // gives its lines to the server as it can.
    if (errno == EINVAL || errno == ENOTSUP || errno == ENOSYS) return "";
    return path_ + ": write failed on its way to the disk (fdatasync): " + std::strerror(errno);
}

std::string LineFile::lock(std::string& warning)
{
    // A device (test.dat a link to /dev/null or /dev/full) is one file for
    // the whole machine: a lock on it would make runs in other directories
    // refuse each other, and there are no lines of its own to guard.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) return "";
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_SETLK, &whole) == 0) return "";
    if (errno == EACCES || errno == EAGAIN) {
        struct flock holder = whole;
        const bool known = ::fcntl(fd_, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
        return path_ + " is being written by another run in this directory" +
               (known ? " (process " + std::to_string(holder.l_pid) + ")" : std::string()) +
               "; wait for it to end, or start this run in a directory of its own";
    }
    // Some network file systems have no locks: the run goes on unguarded.
    warning = path_ + ": the file system refuses a lock (" + std::strerror(errno) +
              "); nothing stops a second run in this directory from writing into it";
    return "";
}

bool LineFile::cut(long long size)
{
    unsynced_ = true;
    if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) < 0) {
        // A device cannot be cut, and holds nothing to cut.
        struct stat st;
        if (fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) return true;
        error_ = std::strerror(errno);
        return false;
    }
    end_ = size;
    return true;
}
