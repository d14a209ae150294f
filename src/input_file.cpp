/*
 * Opens a path, checks through the open descriptor what it leads to, and only then copies its
 * bytes into a Read. The refusals found after opening share one exit, which closes the descriptor
 * and drops partial text, so the caller gets either the contents or a reason.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace input_file {

namespace {

std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is not a regular file (a FIFO)";
    if (S_ISCHR(mode)) return "it is not a regular file (a character device)";
    if (S_ISBLK(mode)) return "it is not a regular file (a block device)";
    if (S_ISSOCK(mode)) return "it is not a regular file (a socket)";
    return "it is not a regular file";
}

}  // namespace

Read read_regular(const std::string& path, std::uintmax_t cap)
{
    Read r;
    // Non-blocking, so that opening a FIFO returns at once and is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT alone counts as missing; a file that exists but may not be opened has only the
        // error text.
        r.missing = errno == ENOENT;
        r.error = std::strerror(errno);
        return r;
    }
    struct stat st {};
    // Asking the descriptor rather than the path ensures that the file checked is the one read.
    if (::fstat(fd, &st) != 0) {
        r.error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        r.error = kind_of(st.st_mode);
    } else if (static_cast<std::uintmax_t>(st.st_size) > cap) {
        r.error = "it is larger than the " + std::to_string(cap) + " bytes read from such a file";
    } else {
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                r.error = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            // The cap is tested after the append, so text can exceed it by up to one buffer (65536
            // bytes) before the refusal.
            r.text.append(buf, static_cast<std::size_t>(n));
            // A file that grows while read (or a /proc file whose size is 0).
            if (r.text.size() > cap) {
                r.error = "it is larger than the " + std::to_string(cap) +
                          " bytes read from such a file";
                break;
            }
        }
    }
    ::close(fd);
    if (!r.error.empty()) r.text.clear();
    return r;
}

}  // namespace input_file
