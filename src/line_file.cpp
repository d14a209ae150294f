#include "line_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

LineFile::LineFile(const std::string& path, bool keep) : path_(path)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | (keep ? 0 : O_TRUNC) | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        error_ = std::strerror(EISDIR);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    end_ = keep ? static_cast<long long>(::lseek(fd_, 0, SEEK_END)) : 0;
    if (end_ < 0) end_ = 0;
}

LineFile::~LineFile()
{
    if (fd_ >= 0) ::close(fd_);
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
    if (done == text.size()) {
        end_ += static_cast<long long>(done);
        return;
    }
    // Cut the fragment off (a device such as /dev/full cannot be cut, and
    // holds none).
    if (done > 0 && ::ftruncate(fd_, end_) == 0) ::lseek(fd_, end_, SEEK_SET);
    throw std::runtime_error(path_ + ": write failed: " + std::strerror(reason));
}
