#include "foundation/MFileReplace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MFileLock.h"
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

// Backdates a file's change time past the age below which a temporary file counts as in use.
void MakeOld(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

// Runs `body` in a child process; its exit code, or 128 + the signal that ended it.
template <class Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class MFileReplaceTest : public testing::Test {
protected:
    // The temporary files left in the folder.
    int Leftovers() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(m_dir))
            if (e.path().filename().string().rfind("~kes", 0) == 0) ++n;
        return n;
    }

    testsupport::TempFolder m_temp{"mfilereplace"};
    fs::path m_dir = m_temp.Path();
};

TEST_F(MFileReplaceTest, ReplacesWholeAndKeepsTheMode) {
    const fs::path target = m_dir / "a.vnx";
    WriteFile(target, "old contents");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    ASSERT_TRUE(ReplaceFile(target.string(), {Bytes("new "), Bytes("contents")}).ok());
    EXPECT_EQ(ReadText(target), "new contents");
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Leftovers(), 0);
}

TEST_F(MFileReplaceTest, ChangesTheFileALinkNamesAndKeepsTheLink) {
    fs::create_directory(m_dir / "real");
    WriteFile(m_dir / "real" / "a.vnx", "old");
    fs::create_symlink("real/a.vnx", m_dir / "link.vnx");
    fs::create_symlink(m_dir / "link.vnx", m_dir / "link2.vnx");  // a chain, absolute
    ASSERT_TRUE(ReplaceFile((m_dir / "link2.vnx").string(), {Bytes("new")}).ok());
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.vnx"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "link2.vnx"));
    EXPECT_EQ(ReadText(m_dir / "real" / "a.vnx"), "new");
    // A link to a file not made yet creates that file.
    fs::create_symlink("real/b.vnx", m_dir / "dangling.vnx");
    ASSERT_TRUE(ReplaceFile((m_dir / "dangling.vnx").string(), {Bytes("b")}).ok());
    EXPECT_EQ(ReadText(m_dir / "real" / "b.vnx"), "b");
    EXPECT_TRUE(fs::is_symlink(m_dir / "dangling.vnx"));
}

TEST_F(MFileReplaceTest, RefusesAReadOnlyFileAndLeavesItAsItWas) {
    const fs::path target = m_dir / "a.vnx";
    WriteFile(target, "keep me");
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    // Root may write anything: the check is made as a user without that power where one exists.
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0) {
        if (!nobody) GTEST_SKIP() << "running as root with no other user to test as";
        ASSERT_EQ(::chown(m_dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const int code = InChild([&] {
        if (::geteuid() == 0 && ::setuid(nobody->pw_uid) != 0) return 3;
        const Status s = ReplaceFile(target.string(), {Bytes("lost")});
        if (s.ok()) return 1;
        return s.message().find("read-only") != std::string_view::npos ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadText(target), "keep me");
    EXPECT_EQ(Leftovers(), 0);
}

TEST_F(MFileReplaceTest, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
    const fs::path target = m_dir / "a.vnx";
    fs::create_directory(target);  // rename of a file over a folder fails
    WriteFile(target / "inside", "x");
    const Status s = ReplaceFile(target.string(), {Bytes("new")});
    EXPECT_EQ(s.code(), StatusCode::IoError) << s.ToString();
    EXPECT_EQ(ReadText(target / "inside"), "x");
    EXPECT_EQ(Leftovers(), 0);
}

TEST_F(MFileReplaceTest, TidiesOnlyTheLeftoversOfDeadWriters) {
    WriteFile(m_dir / "~kes7.tmp", "");             // a killed save's file: removed
    WriteFile(m_dir / "~kes8.tmp", "fresh");        // just made by a live writer: kept
    WriteFile(m_dir / "~kes9.tmp", "held");         // old but locked by a live writer: kept
    WriteFile(m_dir / "~kesX.tmp", "");             // not one of our names: kept
    WriteFile(m_dir / "notes.tmp", "");             // kept
    fs::create_directory(m_dir / "~kes-stdin-a1");  // a killed run's folder: removed with its file
    WriteFile(m_dir / "~kes-stdin-a1" / "part.stl", "solid");
    for (const char* name : {"~kes7.tmp", "~kes9.tmp", "~kesX.tmp", "notes.tmp", "~kes-stdin-a1"})
        MakeOld(m_dir / name);
    const int held = ::open((m_dir / "~kes9.tmp").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // The lock must come from another process: ours would share it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::flock(held, LOCK_EX);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(held);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    EXPECT_EQ(RemoveStaleTempFiles(m_dir.string()), 2);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_FALSE(fs::exists(m_dir / "~kes7.tmp"));
    EXPECT_FALSE(fs::exists(m_dir / "~kes-stdin-a1"));
    for (const char* name : {"~kes8.tmp", "~kes9.tmp", "~kesX.tmp", "notes.tmp"})
        EXPECT_TRUE(fs::exists(m_dir / name)) << name;
    // Once its holder is gone, the old one is a leftover too; a save tidies as it goes.
    ASSERT_TRUE(ReplaceFile((m_dir / "a.vnx").string(), {Bytes("x")}).ok());
    EXPECT_FALSE(fs::exists(m_dir / "~kes9.tmp"));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(MFileReplaceTest, ALockIsExclusiveAndNamesItsHolder) {
    const fs::path target = m_dir / "a.vnx";
    WriteFile(target, "v1");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        MFileLock lock;
        if (!lock.Acquire(target.string()).ok()) ::_exit(1);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The writer replaces the file while it holds the lock, then lets go.
        if (!ReplaceFile(target.string(), {Bytes("v2")}).ok()) ::_exit(2);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    MFileLock refused;
    int seen = -1;
    const Status s = refused.Acquire(target.string(), [&](int holder) {
        seen = holder;
        return false;
    });
    EXPECT_EQ(s.code(), StatusCode::Unsupported);
    EXPECT_FALSE(refused.Held());
    EXPECT_EQ(seen, child);
    EXPECT_NE(s.message().find(std::to_string(child)), std::string_view::npos) << s.ToString();

    // A waiter gets the lock of the file that is at the path once the writer is done, not of
    // the one it replaced.
    MFileLock waited;
    bool asked = false;
    ASSERT_TRUE(waited.Acquire(target.string(), [&](int) { return asked = true; }).ok());
    EXPECT_TRUE(asked);
    EXPECT_EQ(ReadText(target), "v2");
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(InChild([&] {
                  MFileLock other;
                  return other.Acquire(target.string(), [](int) { return false; }).ok() ? 1 : 0;
              }),
              0);
    waited.Release();
    EXPECT_EQ(InChild([&] {
                  MFileLock other;
                  return other.Acquire(target.string(), [](int) { return false; }).ok() ? 0 : 1;
              }),
              0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(MFileReplaceTest, CreatorsOfAMissingFileTakeTurns) {
    const fs::path target = m_dir / "new.vnx";
    MFileLock first;
    ASSERT_TRUE(first.Acquire(target.string()).ok());
    EXPECT_EQ(InChild([&] {
                  MFileLock other;
                  return other.Acquire(target.string(), [](int) { return false; }).ok() ? 1 : 0;
              }),
              0);
    ASSERT_TRUE(ReplaceFile(target.string(), {Bytes("made")}).ok());
    first.Release();
    EXPECT_EQ(InChild([&] {
                  MFileLock other;
                  return other.Acquire(target.string(), [](int) { return false; }).ok() ? 0 : 1;
              }),
              0);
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
