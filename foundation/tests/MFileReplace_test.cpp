#include "foundation/MFileReplace.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/MFileLock.h"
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

// Runs `body` in a child process and returns its exit status (-1 when it did not exit).
template <class Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

}  // namespace
