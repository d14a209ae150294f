// A text file written line by line, each line whole or not at all, so that
// a run stopped by a full disk, a quota or a signal leaves only complete
// lines in "test.dat" (a restart or a plot can trust every line); synced to
// the disk on demand, so that a power loss or a node's crash cannot take a
// line that the run's record already counts.
#pragma once

#include <string>

class LineFile {
public:
    // Opens `path` for writing, created or truncated, or with `keep` set
    // after the lines already in it. error() tells why it could not be opened.
    // A symbolic link is not followed to a file or directory (the run would
    // overwrite what it leads to), only to a device such as /dev/null.
    explicit LineFile(const std::string& path, bool keep = false);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Whether `path` could be opened as the constructor opens it and takes a
    // write: "" when it can (or is not there and its directory takes a new
    // file), else the reason. Changes nothing: run before an earlier
    // output is cut, so that a refusal costs nothing.
    static std::string check(const std::string& path);

    bool is_open() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

    // Appends `line` and a newline in one write, handed to the system at once.
    // When the system takes only part of it, the file is cut back to the
    // lines before and std::runtime_error("<path>: write failed: <reason>")
    // is thrown.
    void append(const std::string& line);

    // Takes the exclusive lock of the file, held until it is closed, so that
    // a second run in the same directory cannot write into the same file.
    // Returns "" when held, on a device (not locked: one file for every
    // directory), or when the file system refuses locks (then
    // `warning` says so), else the message naming the process that holds it.
    std::string lock(std::string& warning);
    // Puts the lines appended so far on the disk (fdatasync; nothing to do
    // when the file is unchanged since the last sync): "" when they are
    // there, or when there is no disk behind the file (a device, a file
    // system that cannot sync); else "<path>: write failed on its way to the
    // disk (fdatasync): <reason>".
    std::string sync();
    // Cuts the file to its first `size` bytes and writes on after them;
    // false, with error(), when it cannot.
    bool cut(long long size);

private:
    std::string path_, error_;
    int fd_ = -1;
    bool regular_ = false;   // a regular file, not a device
    bool unsynced_ = false;  // appended to or cut since the last sync
    long long end_ = 0;  // size after the last complete line
};
