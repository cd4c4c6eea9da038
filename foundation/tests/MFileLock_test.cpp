#include "foundation/MFileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/MFileReplace.h"
#include "foundation/MSignalCleanup.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadText;
using testsupport::WriteFile;

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Runs `body` in a child process; its exit code, or 128 + the signal that ended it.
template <class Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 0 when another process gets the lock of `path` without waiting, 1 when it is held.
int LockedElsewhere(const fs::path& path) {
    return InChild([&] {
        MFileLock other;
        return other.Acquire(path.string(), [](int) { return false; }).ok() ? 0 : 1;
    });
}

class MFileLockTest : public testing::Test {
protected:
    testsupport::TempFolder m_temp{"mfilelock"};
    const fs::path m_dir = m_temp.Path();
};

TEST_F(MFileLockTest, NewNamesInOneFolderAreLockedEachOnItsOwn) {
    MFileLock a;
    ASSERT_TRUE(a.Acquire((m_dir / "a.vnx").string()).ok());
    EXPECT_TRUE(a.Fresh());
    EXPECT_EQ(LockedElsewhere(m_dir / "b.vnx"), 0) << "another new name in the folder waits";
    EXPECT_EQ(LockedElsewhere(m_dir / "a.vnx"), 1) << "the same new name is not locked";
    a.Release();
    EXPECT_FALSE(fs::exists(m_dir / "a.vnx")) << "an unwritten new file stays";
    EXPECT_FALSE(fs::exists(m_dir / "b.vnx"));
}

TEST_F(MFileLockTest, AnEmptyFileIsNewAndGoesUnlessItIsWrittenUnderTheLock) {
    struct Case {
        const char* name;
        const char* before;   // nullptr: no file
        const char* written;  // replaced under the lock with this; nullptr: not written
        bool fresh;
        const char* after;  // nullptr: no file
    };
    const Case kCases[] = {
        {"missing, given up", nullptr, nullptr, true, nullptr},
        {"missing, written", nullptr, "made", true, "made"},
        {"left empty by a killed writer", "", nullptr, true, nullptr},
        {"left empty, written", "", "made", true, "made"},
        {"existing", "old", nullptr, false, "old"},
        {"existing, written", "old", "new", false, "new"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path path = m_dir / "x.vnx";
        fs::remove(path);
        if (c.before) WriteFile(path, c.before);
        MFileLock lock;
        ASSERT_TRUE(lock.Acquire(path.string()).ok());
        EXPECT_EQ(lock.Fresh(), c.fresh);
        if (c.written) {
            ASSERT_TRUE(ReplaceFile(path.string(), {Bytes(c.written)}).ok());
        }
        lock.Release();
        ASSERT_EQ(fs::exists(path), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(ReadText(path), c.after);
        }
    }
}

TEST_F(MFileLockTest, AWaiterForAGivenUpNameCreatesItAgain) {
    const fs::path path = m_dir / "x.vnx";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forked before the lock is taken, so that the child holds no copy of it.
    const pid_t child = ::fork();
    if (child == 0) {
        char c;
        if (::read(ready[0], &c, 1) != 1) ::_exit(3);
        MFileLock second;
        // Waits for the first, whose empty file is gone by then.
        if (!second.Acquire(path.string()).ok() || !second.Fresh()) ::_exit(1);
        ::_exit(ReplaceFile(path.string(), {Bytes("second")}).ok() ? 0 : 2);
    }
    MFileLock first;
    ASSERT_TRUE(first.Acquire(path.string()).ok());
    ASSERT_EQ(::write(ready[1], "x", 1), 1);
    ::usleep(200 * 1000);
    EXPECT_EQ(ReadText(path), "") << "the waiter did not wait";
    first.Release();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadText(path), "second");
    ::close(ready[0]);
    ::close(ready[1]);
}

// A folder that others may write in but not list: a drop folder.
TEST_F(MFileLockTest, MakesANewFileInAFolderItMayWriteButNotList) {
    const bool root = ::geteuid() == 0;
    // Whoever runs the test reaches the folder; as root it belongs to root and the writer is
    // `nobody`, otherwise it is the runner's own folder without the right to read it.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0711), 0);
    const std::vector<mode_t> modes =
        root ? std::vector<mode_t>{0733, 01733} : std::vector<mode_t>{0333};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        const fs::path drop = m_dir / ("drop" + std::to_string(mode));
        fs::create_directory(drop);
        ASSERT_EQ(::chmod(drop.c_str(), mode), 0);
        const std::string path = (drop / "new.vnx").string();
        const int code = InChild([&] {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
            MFileLock lock;
            if (Status s = lock.Acquire(path); !s.ok()) {
                std::fprintf(stderr, "%s\n", s.ToString().c_str());
                return 1;
            }
            if (!lock.Fresh()) return 2;
            if (Status s = ReplaceFile(path, {Bytes("dropped")}); !s.ok()) {
                std::fprintf(stderr, "%s\n", s.ToString().c_str());
                return 3;
            }
            return 0;
        });
        if (code == 10) GTEST_SKIP() << "cannot become nobody";
        EXPECT_EQ(code, 0);
        ::chmod(drop.c_str(), 0755);
        EXPECT_EQ(ReadText(path), "dropped");
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(drop)) ++entries;
        EXPECT_EQ(entries, 1) << "a temporary file is left";
    }
}

TEST_F(MFileLockTest, ASignalTakesAwayWhatIsHalfMadeAndEndsTheProcessByIt) {
    const fs::path fresh = m_dir / "new.vnx", temp = m_dir / "~kes7.tmp",
                   replaced = m_dir / "replaced.tmp", written = m_dir / "written.vnx";
    WriteFile(temp, "half a document");
    WriteFile(replaced, "the file given");
    WriteFile(m_dir / "other", "another file");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        InstallSignalCleanup();
        MFileLock lock, other;
        if (!lock.Acquire(fresh.string()).ok() || !other.Acquire(written.string()).ok()) ::_exit(1);
        const int tempFd = ::open(temp.c_str(), O_RDONLY);
        const int replacedFd = ::open(replaced.c_str(), O_RDONLY);
        const MSignalCleanup t = MSignalCleanup::RemoveFile(temp.string(), tempFd, false);
        const MSignalCleanup r = MSignalCleanup::RemoveFile(replaced.string(), replacedFd, false);
        // Another file renamed over it: that one is not what was given.
        if (::rename((m_dir / "other").c_str(), replaced.c_str()) != 0) ::_exit(2);
        // A fresh file that got its contents: not half made.
        if (!ReplaceFile(written.string(), {Bytes("whole")}).ok()) ::_exit(3);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(::kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(ReadText(replaced), "another file");
    EXPECT_EQ(ReadText(written), "whole");
    ::close(ready[0]);
    ::close(ready[1]);
}

void RaiseInterrupt(int) { ::raise(SIGINT); }

TEST_F(MFileLockTest, ASaveCutShortByASignalLeavesNoTemporaryFileAndNoNewArchive) {
    const fs::path existing = m_dir / "old.vnx", fresh = m_dir / "new.vnx";
    WriteFile(existing, "old");
    const std::string big(1 << 20, 'x');
    for (const fs::path& target : {existing, fresh}) {
        SCOPED_TRACE(target.filename().string());
        const int code = InChild([&] {
            InstallSignalCleanup();
            MFileLock lock;
            if (!lock.Acquire(target.string()).ok()) return 1;
            // The write of the temporary file goes past the size limit, and that signal
            // becomes the user's interrupt while the save is under way.
            std::signal(SIGXFSZ, RaiseInterrupt);
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            (void)ReplaceFile(target.string(), {Bytes(big)});
            return 2;
        });
        EXPECT_EQ(code, 128 + SIGINT);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"old.vnx"});
        EXPECT_EQ(ReadText(existing), "old");
    }
}

}  // namespace
