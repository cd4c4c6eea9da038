// Saving under faults of the file layer: a file size limit that stops the write part-way
// (RLIMIT_FSIZE, with SIGXFSZ ignored so the write fails instead of killing the process), and a
// small file system that is full. Through the document, every failed save must say so, keep the
// previous archive byte for byte, leave nothing behind in the folder, and keep the parts and
// the modified flag so that the next change saves them all.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ArchiveTestUtil.h"
#include "archive/CDocVnx.h"
#include "platform/ScriptedPrompter.h"

using namespace archivetest;

namespace {

constexpr char kAccessError[] = "There was an error during file access.";

// Every file of the process may grow only to `bytes` while this lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_set = false;
};

// The part list is kept sorted by name; the tests compare the set of names.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class SaveFaultsTest : public ArchiveTest {
protected:
    // A document whose archive in `folder` holds one part, saved.
    void StartArchive(const fs::path& folder) {
        m_archive = (folder / "parts.vnx").string();
        ASSERT_TRUE(doc.OnOpenDocument(m_archive));
        ASSERT_TRUE(doc.AddFiles({WriteStl("gear.stl", 3)}));
        ASSERT_FALSE(doc.IsModified());
        m_saved = ReadFile(m_archive);
        m_files = FilesIn(folder);
        m_parts = {"gear"};
    }

    // Runs `change` (which must try to save) while the fault is on, and checks that it failed
    // as a save must; m_parts is what the document holds afterwards.
    void ExpectFailedSave(const std::function<void()>& change, const fs::path& folder) {
        prompter.shown.clear();
        change();
        EXPECT_EQ(prompter.shown, (std::vector<std::string>{m_archive + "\n\n" + kAccessError}));
        EXPECT_TRUE(doc.IsModified());
        EXPECT_EQ(ReadFile(m_archive), m_saved) << "the previous archive changed";
        EXPECT_EQ(FilesIn(folder), m_files) << "a failed save left a file behind";
        EXPECT_EQ(Names(doc.Archive()), Sorted(m_parts));
        EXPECT_EQ(prompter.waitDepth, 0);
    }

    // With the fault gone, the next change saves every part, the ones of the failed saves too.
    void ExpectNextChangeSavesAll() {
        prompter.shown.clear();
        ASSERT_TRUE(doc.AddFiles({WriteStl("bolt.stl", 2)}));
        m_parts.push_back("bolt");
        EXPECT_TRUE(prompter.shown.empty());
        EXPECT_FALSE(doc.IsModified());
        CVnxArchive reopened;
        reopened.ResetScene();
        ASSERT_EQ(reopened.OpenArchive(m_archive), 0);
        EXPECT_EQ(Sorted(Names(reopened)), Sorted(m_parts));
    }

    ScriptedPrompter prompter;
    CDocVnx doc{prompter, &prompter, nullptr};
    std::string m_archive;
    Bytes m_saved;
    std::set<std::string> m_files;
    std::vector<std::string> m_parts;
};

}  // namespace

TEST_F(SaveFaultsTest, AWriteCutShortAnywhereKeepsThePreviousArchiveAndTheParts) {
    StartArchive(m_dir);
    // Each case adds a part under a size limit. A small archive fits the C library's write
    // buffer, so its cut is seen only when the buffer is flushed; the last part makes the
    // archive outgrow the buffer, so the cut comes from a write itself.
    struct Case {
        const char* why;
        const char* part;
        int facets;
        rlim_t limit;
    };
    const Case kCases[] = {
        {"cut inside the write buffer", "ring", 40, 200},
        {"nothing can be written", "pin", 2, 0},
        {"the container header only", "nut", 2, 8},
        {"cut beyond the write buffer", "spoke", 1500, 5000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string stl = WriteStl(std::string(c.part) + ".stl", c.facets);
        m_files.insert(std::string(c.part) + ".stl");
        m_parts.push_back(c.part);
        FileSizeLimit limit(c.limit);
        ASSERT_TRUE(limit.Set());
        ExpectFailedSave([&] { EXPECT_TRUE(doc.AddFiles({stl})); }, m_dir);
    }
    {
        // Without a change, a retried save fails the same way.
        FileSizeLimit limit(0);
        ExpectFailedSave([&] { EXPECT_FALSE(doc.SaveDocument()); }, m_dir);
    }
    ExpectNextChangeSavesAll();
    EXPECT_GT(fs::file_size(m_archive), kCases[std::size(kCases) - 1].limit)
        << "the largest limit no longer cuts the archive";
}

TEST_F(SaveFaultsTest, AFullFileSystemKeepsThePreviousArchiveAndTheParts) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path small = m_dir / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small.string()};

    StartArchive(small);
    // Fill what is left; a file that finds no room fails on its first page.
    const std::string filler = (small / "filler").string();
    {
        std::FILE* f = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }
    m_files.insert("filler");
    m_parts.push_back("ring");
    const std::string ring = WriteStl("ring.stl", 40);
    ExpectFailedSave([&] { EXPECT_TRUE(doc.AddFiles({ring})); }, small);

    fs::remove(filler);
    m_files.erase("filler");
    ExpectNextChangeSavesAll();
}
