/*
 * Checks how MakeTempName chooses a folder and a number, creates the file and reports the outcome.
 * It returns the number after the one it used, or 0 on failure, and skips names that are taken.
 * Without a folder argument the file goes into a private folder named after the effective user id,
 * below the runtime folder or TMPDIR. The fixture redirects both environment variables before each
 * test and restores them afterwards, so the tests depend on neither the user's settings nor each
 * other's files.
 */
#include "foundation/MTempName.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a fresh folder and hides XDG_RUNTIME_DIR, so the private folder is made
// where the test can see it; both are put back afterwards.
class MTempNameTest : public testing::Test {
protected:
    // Both variables are saved before the assertion because TearDown runs even when SetUp fails,
    // and would otherwise unset them.
    void SetUp() override {
        m_savedTmp = Saved("TMPDIR");
        m_savedXdg = Saved("XDG_RUNTIME_DIR");
        ASSERT_FALSE(m_base.empty());
        ::setenv("TMPDIR", m_base.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        m_private = m_base + "/trivault-" + std::to_string(::geteuid());
    }
    void TearDown() override {
        Restore("TMPDIR", m_savedTmp);
        Restore("XDG_RUNTIME_DIR", m_savedXdg);
    }

    // An empty optional tells an unset variable from one set to nothing, so Restore can unset it
    // again. The value is copied because a later setenv may invalidate the pointer from getenv.
    static std::optional<std::string> Saved(const char* variable) {
        const char* value = std::getenv(variable);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* variable, const std::optional<std::string>& value) {
        if (value)
            ::setenv(variable, value->c_str(), 1);
        else
            ::unsetenv(variable);
    }
    // Uses lstat, so a symbolic link is judged itself and not by its target. The mask drops the
    // file type and keeps the permission, setuid, setgid and sticky bits.
    static mode_t ModeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::optional<std::string> m_savedTmp;
    std::optional<std::string> m_savedXdg;
    testsupport::TempFolder m_temp{"mtempname"};
    // Built from m_temp, so it has to stay declared after it.
    std::string m_base = m_temp.Path().string();
    std::string m_private;
};

}  // namespace

TEST_F(MTempNameTest, CreatesAnEmptyPrivateFileInAPrivateFolder) {
    MFileName out;
    // Starts out as an error, so ok() afterwards proves that success is written to the status too.
    Status status = Status::Corrupt("not yet called");
    uint32_t next = MakeTempName(out, nullptr, nullptr, nullptr, kTempNameUseCounter, &status);
    ASSERT_NE(next, 0u) << status.ToString();
    EXPECT_TRUE(status.ok());
    // The test cannot know where the counter stands, so it takes the number used from the result:
    // next - 1.
    EXPECT_EQ(out.GetFullPath(), m_private + "/~kes" + std::to_string(next - 1) + ".tmp");
    EXPECT_EQ(ModeOf(m_private), 0700u);
    EXPECT_EQ(ModeOf(out.GetFullPath()), 0600u);
    EXPECT_EQ(fs::file_size(out.GetFullPath()), 0u);
}

TEST_F(MTempNameTest, CounterGivesConsecutiveNumbersEvenAfterADelete) {
    MFileName first;
    uint32_t next = MakeTempName(first, nullptr, nullptr, nullptr, kTempNameUseCounter);
    ASSERT_NE(next, 0u);
    EXPECT_EQ(first.Name(), "~kes" + std::to_string(next - 1));
    // The name is free again after this, yet the counter must not go back: the second file gets
    // the number next.
    first.Delete();

    MFileName second;
    EXPECT_EQ(MakeTempName(second, nullptr, nullptr, nullptr, kTempNameUseCounter), next + 1);
    EXPECT_EQ(second.Name(), "~kes" + std::to_string(next));
}

TEST_F(MTempNameTest, SkipsANameThatIsTakenAndLeavesItAlone) {
    const std::string folder = m_base + "/given";
    fs::create_directory(folder);
    std::ofstream(folder + "/~kes40.tmp") << "someone else's";
    std::ofstream(folder + "/pfx7.dat") << "x";

    MFileName out;
    // ~kes40.tmp exists, so 41 is used and 42 returned.
    EXPECT_EQ(MakeTempName(out, folder.c_str(), nullptr, nullptr, 40), 42u);
    EXPECT_EQ(out.GetFullPath(), folder + "/~kes41.tmp");
    EXPECT_EQ(testsupport::ReadText(folder + "/~kes40.tmp"), "someone else's");

    // The given prefix and extension replace ~kes and .tmp. pfx7.dat is taken, which leads to
    // pfx8.dat and a result of 9.
    EXPECT_EQ(MakeTempName(out, folder.c_str(), "pfx", "dat", 7), 9u);
    EXPECT_EQ(out.GetFullPath(), folder + "/pfx8.dat");
}

TEST_F(MTempNameTest, NeverOpensAPlantedLinkOrAnotherUsersFile) {
    // In a folder others can write, names may be taken by links to files of the user's own
    // (or to where one would be created) and by files of another user.
    const std::string folder = m_base + "/shared";
    fs::create_directory(folder);
    const std::string victim = m_base + "/victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, folder + "/~kes50.tmp");
    // A dangling link looks like a free name to a check that follows links, and creating through
    // it would make the file nowhere.
    fs::create_symlink(m_base + "/nowhere", folder + "/~kes51.tmp");
    std::ofstream(folder + "/~kes52.tmp") << "theirs";
    if (::geteuid() == 0) {  // only root can give a file away
        // A group id of -1 leaves the group unchanged.
        ASSERT_EQ(::chown((folder + "/~kes52.tmp").c_str(), ::geteuid() + 1, gid_t(-1)), 0);
    }

    MFileName out;
    // 50, 51 and 52 are all taken, each in a different way, so 53 is created and 54 returned.
    EXPECT_EQ(MakeTempName(out, folder.c_str(), nullptr, nullptr, 50), 54u);
    EXPECT_EQ(out.GetFullPath(), folder + "/~kes53.tmp");
    EXPECT_EQ(ModeOf(out.GetFullPath()), 0600u);
    // symlink_status looks at the name itself; a link to a regular file would not pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out.GetFullPath())));
    EXPECT_EQ(testsupport::ReadText(victim), "keep");
    EXPECT_FALSE(fs::exists(m_base + "/nowhere"));
    EXPECT_EQ(testsupport::ReadText(folder + "/~kes52.tmp"), "theirs");
}

TEST_F(MTempNameTest, PrefersTheRuntimeFolder) {
    const std::string runtime = m_base + "/run";
    fs::create_directory(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string folder;
    ASSERT_TRUE(PrivateTempFolder(&folder).ok());
    // SetUp has set TMPDIR as well, so a result below the runtime folder shows which of the two
    // comes first.
    EXPECT_EQ(folder, runtime + "/trivault-" + std::to_string(::geteuid()));
}

// Each case plants something at the private folder's path that must not be used. The call still
// has to succeed, in a new folder named after that path with a dash and a suffix.
TEST_F(MTempNameTest, PassesOverAnUnsafePrivateFolderToAFreshOne) {
    const std::string elsewhere = m_base + "/elsewhere";
    struct Case {
        const char* why;
        // A plain function pointer is enough because the lambdas capture nothing and get both
        // paths as arguments.
        void (*plant)(const std::string& at, const std::string& elsewhere);
    };
    const Case kCases[] = {
        {"a symbolic link",
         [](const std::string& at, const std::string& target) {
             fs::create_directory(target);
             // The target itself has the owner-only mode that is wanted, so the link is the only
             // reason left to refuse it.
             fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(target, at);
         }},
        {"a plain file",
         [](const std::string& at, const std::string&) { std::ofstream(at) << "x"; }},
        {"open to the group",
         [](const std::string& at, const std::string&) {
             fs::create_directory(at);
             // Mode 0750: the owner is right and only the group's access is too wide.
             fs::permissions(at,
                             fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                             fs::perm_options::replace);
         }},
        {"owned by someone else",
         [](const std::string& at, const std::string&) {
             fs::create_directory(at);
             fs::permissions(at, fs::perms::owner_all, fs::perm_options::replace);
             ASSERT_EQ(::chown(at.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        if (std::string(c.why) == "owned by someone else" && ::geteuid() != 0)
            continue;  // only root can give a folder away
        // Clears what the previous case planted. remove_all deletes a link and not what it points
        // to, so the target needs a call of its own.
        fs::remove_all(m_private);
        fs::remove_all(elsewhere);
        c.plant(m_private, elsewhere);

        // Someone else may have taken the name first (no runtime folder, a shared /tmp): the
        // file goes to a folder of this process's own, never into theirs.
        MFileName out("left/over.txt");
        Status status;
        // The fallback folder is new and empty, so the first number tried, 1, is free and 2 comes
        // back.
        EXPECT_EQ(MakeTempName(out, nullptr, nullptr, nullptr, 1, &status), 2u)
            << status.ToString();
        const fs::path made = out.GetFullPath();
        const std::string folder = made.parent_path().string();
        // Searching backwards from position 0 can match only there, which makes this a test for
        // the prefix.
        EXPECT_EQ(folder.rfind(m_private + "-", 0), 0u) << folder;
        const fs::file_status st = fs::symlink_status(folder);
        EXPECT_EQ(st.type(), fs::file_type::directory);
        EXPECT_EQ(st.permissions(), fs::perms::owner_all);
        fs::remove(made);
        // Only the link case creates this folder; a file in it would mean the link had been
        // followed.
        if (fs::exists(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere));
        }
    }
}

TEST_F(MTempNameTest, ReportsAFolderItCannotCreateIn) {
    const std::string missing = m_base + "/missing";
    MFileName out;
    Status status;
    // A folder named by the caller is not created when missing: the result is 0, the status names
    // the folder and out stays empty.
    EXPECT_EQ(MakeTempName(out, missing.c_str(), nullptr, nullptr, 1, &status), 0u);
    EXPECT_EQ(status.code(), StatusCode::IoError);
    EXPECT_NE(status.message().find(missing), std::string_view::npos) << status.ToString();
    EXPECT_EQ(out.GetFullPath(), "");
}
