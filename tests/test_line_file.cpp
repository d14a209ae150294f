#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "line_file.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

using LineFileDir = testdir::TempDir;
using testdir::slurp;

TEST_F(LineFileDir, TruncatesThenAppendsWholeLines)
{
    const fs::path f = dir / "test.dat";
    std::ofstream(f) << "old line\n";
    {
        LineFile out(f.string());
        ASSERT_TRUE(out.is_open()) << out.error();
        out.append("0    1");
        out.append("0.5    2");
        // Each line is with the system as soon as it is appended.
        EXPECT_EQ(slurp(f), "0    1\n0.5    2\n");
    }
    {
        LineFile out(f.string(), true);
        out.append("1    3");
    }
    EXPECT_EQ(slurp(f), "0    1\n0.5    2\n1    3\n");
}

TEST_F(LineFileDir, OpenErrorsGiveTheReason)
{
    fs::create_directory(dir / "test.dat");
    EXPECT_EQ(LineFile((dir / "test.dat").string()).error(), "Is a directory");
    EXPECT_FALSE(LineFile((dir / "test.dat").string()).is_open());
    EXPECT_EQ(LineFile((dir / "no/test.dat").string()).error(), "No such file or directory");
}

TEST_F(LineFileDir, FullDeviceThrows)
{
    LineFile out("/dev/full");
    ASSERT_TRUE(out.is_open());
    try {
        out.append("0    1");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "/dev/full: write failed: No space left on device");
    }
}

// The check before an earlier output is cut tells what the opening would
// meet and changes nothing: no file made, none cut, no FIFO's reader
// waited for.
TEST_F(LineFileDir, CheckTellsWhatTheOpeningWouldMeetAndChangesNothing)
{
    std::ofstream(dir / "kept.dat") << "0    1\n";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "kept.dat", dir / "link.dat");
    const struct {
        std::string path, reason;
    } cases[] = {
        {(dir / "kept.dat").string(), ""},
        {(dir / "new.dat").string(), ""},
        {(dir / "fifo").string(), ""},
        {"/dev/null", ""},
        {"/dev/full", "a write to it fails: No space left on device"},
        {(dir / "sub").string(), "Is a directory"},
        {(dir / "link.dat").string(), "it is a symbolic link, which the run does not write through"},
        {(dir / "no/new.dat").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LineFile::check(c.path), c.reason);
    }
    EXPECT_EQ(slurp(dir / "kept.dat"), "0    1\n");
    EXPECT_FALSE(fs::exists(dir / "new.dat"));
}

// A file-size limit of 50 bytes takes two lines of 17 and 16 bytes of the
// third: the fragment must be cut off again. In a child process, so that
// the limit does not reach the tests.
TEST_F(LineFileDir, PartialWriteLeavesOnlyCompleteLines)
{
    const fs::path f = dir / "test.dat";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{50, 50};
        setrlimit(RLIMIT_FSIZE, &limit);
        LineFile out(f.string());
        try {
            for (int i = 0; i < 10; ++i) out.append("0.1    0.0123456");
        } catch (const std::runtime_error& e) {
            _exit(std::string(e.what()).find(": write failed: File too large") != std::string::npos
                      ? 0
                      : 2);
        }
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(f), "0.1    0.0123456\n0.1    0.0123456\n");
}

}  // namespace

namespace {

// Runs in two directories whose test.dat are links to the same device are
// not one run twice: a device is not locked. A regular file still is.
TEST_F(LineFileDir, ADeviceIsNotLockedARegularFileIs)
{
    const std::string regular = (dir / "test.dat").string();
    for (const std::string& path : {std::string("/dev/null"), regular}) {
        SCOPED_TRACE(path);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            LineFile held(path, true);
            std::string warning;
            const bool locked = held.lock(warning).empty();
            char c = locked ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) _exit(2);
            sleep(5);
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        LineFile second(path, true);
        std::string warning;
        const std::string error = second.lock(warning);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        if (path == regular)
            EXPECT_NE(error.find("is being written by another run"), std::string::npos) << error;
        else
            EXPECT_EQ(error, "");
    }
}

}  // namespace
