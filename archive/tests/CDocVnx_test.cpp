/*
 * Tests a document that holds an archive of mesh parts: opening, adding, removing, renaming,
 * extracting, undo, reloading and its change listeners. A scripted prompter stands in for the
 * user: a test queues answers, drives the document, then compares the recorded boxes, questions
 * and status lines. What reached the disk is checked apart from the document's own state, by
 * opening the file with a second model or comparing its bytes. Other programs are played by
 * further documents in the same process, or by writing, renaming or deleting the file directly.
 * Answers must be queued before the call that asks for them, and a listener's token must be held
 * for as long as its hints are wanted.
 */
#include "archive/CDocVnx.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "ArchiveTestUtil.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"

#if defined(__SANITIZE_ADDRESS__)
// lib3mf 1.8 leaves a few hundred bytes of libzip's behind for each package it reads or
// writes (no frame of this program holds them): not ours to free, and LeakSanitizer would fail
// every test that reads or writes a 3MF file.
extern "C" const char* __lsan_default_suppressions() { return "leak:libzip.so\n"; }
#endif

using namespace archivetest;

namespace {

// The expected box texts are put together as the path, a blank line and one of these messages.
constexpr char kAccessError[] = "There was an error during file access.";
constexpr char kNotInArchive[] = "The part is not in the archive.";
constexpr char kUnsupported[] = "The file format is not supported.";
// Follows the message when a failed file has others after it; the same failure on the last file is
// shown without it, as a plain message.
constexpr char kContinue[] = "\n\nContinue with processing remained files?";

// Gives each test a document wired to a prompter and settings that the test can script and
// inspect. The document starts untitled, so a test opens a path before it adds anything.
class CDocVnxTest : public ArchiveTest {
protected:
    // Matches whole status lines and adds each comparison as 0 or 1. Counting "Saving " plus the
    // path is how the tests prove that an operation saved once, or not at all.
    int Count(const std::string& status) const {
        int n = 0;
        for (const std::string& s : prompter.statusTexts) n += s == status;
        return n;
    }
    // Keeps the order of the document's own list, which the row numbers passed to removal and
    // extraction refer to.
    std::vector<std::string> PartNames() const { return Names(doc.Archive()); }

    // A flat sheet of `columns` x `rows` squares, two facets each, 1/100 unit apart.
    std::string WriteSheet(const std::string& name, int columns, int rows) const {
        // The facet count is columns x rows x 2, so 500 x 400 gives 400 000.
        return WriteFile(name, testsupport::BinaryStl(testsupport::StlSheet(columns, rows, 100)));
    }

    // Another program's change of `archive`: it adds the STL files as it would (a document of
    // its own, through its own lock and save).
    static void AddElsewhere(const std::string& archive, const std::vector<std::string>& files) {
        // A prompter of its own keeps this document's status lines and questions out of the
        // fixture's records. The assertions below return from this helper alone, so after a
        // failure here the calling test still runs on.
        ScriptedPrompter p;
        CDocVnx other(p, &p, nullptr);
        ASSERT_TRUE(other.OnOpenDocument(archive));
        ASSERT_TRUE(other.AddFiles(files));
    }
    static std::vector<std::string> NamesOnDisk(const std::string& archive) {
        CVnxArchive a;
        // Results above 0 pass too: an archive whose unknown objects were skipped opens with 1.
        EXPECT_GE(a.OpenArchive(archive), 0);
        std::vector<std::string> names = Names(a);
        // The file keeps parts in the order they came in, so sorting lets tests compare without
        // regard to it. The expected list must then be in alphabetical order.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Marks all the names first and removes them in one call, so that the whole set is one save
    // and one step of the history. The names must be in the document's list, because the position
    // found is used as it is.
    void Remove(const std::vector<std::string>& names) {
        for (const std::string& name : names)
            doc.MarkForRemoval(size_t(doc.Archive().FindPart(name)));
        doc.RemoveMarkedParts();
    }

    // The document is given the addresses of the prompter and the settings, so both are declared
    // before it: they are built first and destroyed after it.
    ScriptedPrompter prompter;
    MemorySettings settings;
    CDocVnx doc{prompter, &prompter, &settings};
    // Stays empty until a test subscribes a listener that fills it.
    std::vector<int> hints;
};

using Names_ = std::vector<std::string>;

}  // namespace

// Opening a path with no file succeeds and writes nothing; the file comes into being with the save
// after the first add. The upper-case extension is accepted as well.
TEST_F(CDocVnxTest, AMissingArchiveBecomesAnEmptyDocumentThatTheFirstAddCreates) {
    const std::string archive = PathOf("x.VNX");
    // Subscribed before the open so that its hint is recorded too. The token has to stay in a
    // variable, since dropping it would end the subscription at once.
    const auto listening = doc.AddUpdateListener([this](int hint) { hints.push_back(hint); });
    EXPECT_FALSE(doc.CanAddFiles()) << "untitled";
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    EXPECT_EQ(doc.GetPathName(), archive);
    EXPECT_EQ(doc.GetTitle(), "x.VNX");
    EXPECT_TRUE(doc.CanAddFiles());
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_FALSE(fs::exists(archive));

    // The strip of 3 facets is what the triangle count of the reopened archive is checked against
    // below.
    ASSERT_TRUE(doc.AddFiles({WriteStl("gear.stl", 3)}));
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(hints, (std::vector<int>{CDocVnx::kHintEmptied, CDocVnx::kHintFilesAdded}));
    EXPECT_EQ(prompter.waitDepth, 0);
    EXPECT_EQ(prompter.statusTexts.back(), "") << "the status line is cleared after work";

    // A second document reads the file afresh, so the result cannot come from parts the first one
    // still holds in memory.
    CDocVnx reopened(prompter, &prompter, &settings);
    ASSERT_TRUE(reopened.OnOpenDocument(archive));
    EXPECT_EQ(Names(reopened.Archive()), (std::vector<std::string>{"gear"}));
    EXPECT_EQ(reopened.Archive().GetPartTriangles("gear"), 3u);
}

// Three files are given and the second has an unsupported extension. As the third is still to
// come, the failure is a question; the answer no ends the loop, yet the part already added is
// saved.
TEST_F(CDocVnxTest, AFailingFileAsksWhetherToGoOnAndTheArchiveIsSavedOnceAfterTheLoop) {
    const std::string archive = PathOf("a.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    const std::string a = WriteStl("a.stl", 2), b = WriteStl("b.txt", 2), c = WriteStl("c.stl", 2);
    prompter.yesNoAnswers = {false};
    // The result is false as soon as one file fails, even though "a" was added and saved.
    EXPECT_FALSE(doc.AddFiles({a, b, c}));
    EXPECT_EQ(prompter.questions,
              (std::vector<std::string>{b + "\n\n" + kUnsupported + kContinue}));
    EXPECT_EQ(PartNames(), (std::vector<std::string>{"a"})) << "c is not processed";
    EXPECT_EQ(Count("Adding " + c), 0);
    EXPECT_EQ(Count("Saving " + archive), 1);
    EXPECT_TRUE(fs::exists(archive));

    // The last file's failure is told, not asked; files that all fail change nothing on disk.
    const Bytes before = ReadFile(archive);
    // A list of one file makes it the last one, so its failure goes to the shown messages and no
    // answer has to be queued.
    EXPECT_FALSE(doc.AddFiles({PathOf("gone.stl")}));
    EXPECT_EQ(prompter.shown,
              (std::vector<std::string>{PathOf("gone.stl") + "\n\n" + kAccessError}));
    // Still the one save from the first add: a call that added nothing does not write the archive.
    EXPECT_EQ(Count("Saving " + archive), 1);
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// Adds files whose facets partly vanish when corners are put on the 1/10000 grid, and checks the
// notices, the status line and the number of facets kept.
TEST_F(CDocVnxTest, SaysWhatTheGridLeftOutOfEachFileAdded) {
    using testsupport::AsciiStlFacet;
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("grid.vnx")));
    // Corners 0.00001 apart are one grid point; a facet listed again in ASCII is one facet.
    const std::string good = AsciiStlFacet("0 0 1", "0 0 0", "1 0 0", "0 1 0") +
                             AsciiStlFacet("0 0 1", "1 0 0", "2 0 0", "1 1 0");
    // On the grid 5 and 5.00001 both become 50000, so two of the three corners coincide and the
    // facet has no area left.
    const std::string collapsed = AsciiStlFacet("0 0 1", "5 0 0", "6 0 0", "5.00001 0 0");
    // The first facet of "good" with its corners listed from the second one on. It has the same
    // three corners in the same turning order, so it counts as a repeat.
    const std::string again = AsciiStlFacet("0 0 1", "1 0 0", "0 1 0", "0 0 0");
    const auto ascii = [&](const std::string& name, const std::string& body) {
        const std::string text = "solid x\n" + body + "endsolid x\n";
        return WriteFile(name, Bytes(text.begin(), text.end()));
    };
    std::vector<testsupport::StlFacet> many = testsupport::StlStrip(1003);
    // Moves the second corner next to the first from the fourth facet on: of 1003 facets, 1000
    // collapse and 3 stay.
    for (size_t i = 3; i < many.size(); ++i) many[i].v[1][0] = many[i].v[0][0] + 0.00001f;
    // Five facets in all: two good ones, two that collapse and one repeat, which leaves the 2
    // triangles expected below.
    const std::string lossy = ascii("lossy.stl", good + collapsed + collapsed + again);
    const std::string one = ascii("one.stl", collapsed + good);
    const std::string thousand = WriteFile("thousand.stl", testsupport::BinaryStl(many));
    const std::string clean = WriteStl("clean.stl", 4);

    ASSERT_TRUE(doc.AddFiles({lossy}));
    const std::string lossyLines[] = {
        lossy + ": 2 facets collapse on the 1/10000 grid and were left out",
        lossy + ": 1 facet repeats an earlier facet and was left out"};
    EXPECT_EQ(prompter.notices, Names_(std::begin(lossyLines), std::end(lossyLines)));
    // With one lossy file the status line carries its notices in full, joined by "; ".
    EXPECT_EQ(prompter.statusTexts.back(), lossyLines[0] + "; " + lossyLines[1])
        << "the status line keeps it after the work";
    EXPECT_EQ(doc.Archive().GetPartTriangles("lossy"), 2u);

    prompter.notices.clear();
    ASSERT_TRUE(doc.AddFiles({clean, thousand}));
    // The clean file gets no notice. The count is written with its digits grouped in threes.
    EXPECT_EQ(prompter.notices,
              Names_{thousand + ": 1 000 facets collapse on the 1/10000 grid and were left out"});
    EXPECT_EQ(prompter.statusTexts.back(), prompter.notices.back());
    EXPECT_EQ(doc.Archive().GetPartTriangles("thousand"), 3u);

    prompter.notices.clear();
    // The copy of the lossy file under another name brings two notices and "one.stl" brings one,
    // hence the 3 expected below.
    ASSERT_TRUE(doc.AddFiles({one, WriteFile("two.stl", ReadFile(lossy))}));
    EXPECT_EQ(prompter.notices.front(),
              one + ": 1 facet collapses on the 1/10000 grid and was left out");
    EXPECT_EQ(prompter.notices.size(), 3u);
    // Once more than one file lost facets, the status line gives the number of files concerned
    // instead of their notices.
    EXPECT_EQ(prompter.statusTexts.back(),
              "Facets were left out of 2 of the files added: they collapse on the 1/10000 grid "
              "or repeat an earlier facet");

    prompter.notices.clear();
    ASSERT_TRUE(doc.AddFiles({WriteStl("plain.stl", 2)}));
    EXPECT_TRUE(prompter.notices.empty());
    // An add that loses nothing ends with an empty status line, so the earlier summary does not
    // linger.
    EXPECT_EQ(prompter.statusTexts.back(), "");
}

// The limit applies to the triangles of the whole archive and not to those of the file being
// added: 500 x 400 x 2 is exactly 400 000 and passes, and a file with a single facet then brings
// the warning.
TEST_F(CDocVnxTest, WarnsAboutMemoryAboveFourHundredThousandTriangles) {
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("big.vnx")));
    ASSERT_TRUE(doc.AddFiles({WriteSheet("sheet.stl", 500, 400)}));
    EXPECT_TRUE(prompter.shown.empty()) << "exactly 400 000 gives no warning";
    ASSERT_TRUE(doc.AddFiles({WriteStl("one.stl", 1)}));
    EXPECT_EQ(prompter.shown,
              (std::vector<std::string>{"Warning: To load this file into Lumarel Partscope,\n"
                                        "the system must have at least 38.1 MB of memory "
                                        "available."}));
    // Again on the next add, until the user asks not to see it again.
    ASSERT_TRUE(doc.AddFiles({WriteStl("two.stl", 1)}));
    EXPECT_EQ(prompter.shown.size(), 2u);
    // The third warning still appears, and it is the one on which the user ticks it away. The
    // total is therefore 3 both after this add and after the next.
    prompter.silence = true;
    ASSERT_TRUE(doc.AddFiles({WriteStl("three.stl", 1)}));
    // The fallback passed here is 1, so reading 0 proves that the choice was stored.
    EXPECT_EQ(settings.GetNumber("ShowMemoryWarning", 1), 0);
    ASSERT_TRUE(doc.AddFiles({WriteStl("four.stl", 1)}));
    EXPECT_EQ(prompter.shown.size(), 3u) << "not shown again";
}

// Saves of this process fail for a scope: no file may grow past a few bytes.
class FailingWrites {
public:
    // The limit holds for the whole process, so files that a test needs must be written before the
    // scope begins.
    FailingWrites() {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the save can report, so it has to be set before the
        // limit is lowered.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_before;
        // Lowers just the soft limit. The hard one stays as it was, which lets the destructor
        // raise the limit again without special rights.
        small.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // Undoes the steps in reverse: the limit goes back first, so that at no moment a small limit
    // meets the default action of the signal.
    ~FailingWrites() {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        // Puts back the handler that was in place before, whatever it was.
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_before{};
    void (*m_signal)(int) = nullptr;
};

// Walks through a save that fails, a rival that creates the archive in the meantime, and a further
// add that must bring all three parts together on disk.
TEST_F(CDocVnxTest, AFailedSaveKeepsTheChangeAndMakesItAgainOnWhatAnotherProgramWrote) {
    const std::string archive = PathOf("big.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    // 500 x 401 x 2 is 401 000 facets, above the limit for the memory warning. That makes the
    // single box expected after the failed save meaningful. The file is written here because
    // nothing this large can be written inside the scope below.
    const std::string sheet = WriteSheet("sheet.stl", 500, 401);
    {
        FailingWrites full;
        doc.AddFiles({sheet});
    }
    // The memory warning comes only after a save that worked.
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0], archive + "\n\n" + kAccessError);
    // The part stays in the document as an unsaved change, and no partial file is left at the
    // archive's name.
    EXPECT_TRUE(doc.IsModified());
    EXPECT_FALSE(fs::exists(archive));

    // Meanwhile another program makes the archive; the next change is made on its file, with
    // the change that could not be saved made again.
    {
        ScriptedPrompter p;
        CDocVnx other(p, &p, nullptr);
        ASSERT_TRUE(other.OnOpenDocument(archive));
        ASSERT_TRUE(other.AddFiles({WriteStl("bolt.stl", 1)}));
    }
    fs::remove(sheet);  // the kept part needs no source
    ASSERT_TRUE(doc.AddFiles({WriteStl("nut.stl", 1)}));
    EXPECT_FALSE(doc.IsModified());
    CDocVnx reread(prompter, &prompter, nullptr);
    ASSERT_TRUE(reread.OnOpenDocument(archive));
    // Compared unsorted on purpose: first what the other program wrote, then the addition made
    // again, then the new one.
    EXPECT_EQ(Names(reread.Archive()), (std::vector<std::string>{"bolt", "sheet", "nut"}));
    EXPECT_EQ(reread.Archive().GetPartTriangles("sheet"), 401000u);
}

// Checks that both adding and removing are refused on an archive without write permission, with
// the reason given and the file unchanged byte for byte.
TEST_F(CDocVnxTest, AReadOnlyArchiveIsRefusedBeforeAnythingChanges) {
    const std::string archive = PathOf("kept.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    ASSERT_TRUE(doc.AddFiles({WriteStl("gear.stl", 2)}));
    // Written while the test still has its own rights; the child process just reads it.
    const std::string bolt = WriteStl("bolt.stl", 1);
    fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    const Bytes before = ReadFile(archive);
    // Root may write anything: the change is made as a user without that power where one exists.
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0) {
        if (!nobody) GTEST_SKIP() << "running as root with no other user to test as";
        // The folder changes owner along with the files, so write access to the folder is not what
        // stops the save: the archive's own mode is left as the reason.
        for (const fs::path& p : {fs::path(m_dir), fs::path(archive), fs::path(bolt)})
            ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // Giving up root cannot be undone within a process, so the attempt is made in a child and the
    // test process keeps its rights for the checks and the clean-up.
    const pid_t child = ::fork();
    // The child leaves through _exit on each path. A normal return would run the fixture's
    // clean-up and remove the folder that the parent still uses. Test assertions made here would
    // be lost to the parent, so each check has an exit code of its own.
    if (child == 0) {
        // A test run by an ordinary user skips the change of user, because the file mode already
        // binds that user.
        if (::geteuid() == 0 && ::setuid(nobody->pw_uid) != 0) ::_exit(10);
        ScriptedPrompter asked;
        CDocVnx other(asked, &asked, nullptr);
        std::string why;
        // The box carries the general access error; the particular reason arrives through this
        // callback, and its text is checked for "read-only" below.
        other.onFailure = [&](const std::string&, const Status& s) { why = s.message(); };
        if (!other.OnOpenDocument(archive)) ::_exit(11);
        if (other.AddFiles({bolt})) ::_exit(12);
        if (other.Archive().Parts().size() != 1) ::_exit(13);  // nothing was added
        if (why.find("read-only") == std::string::npos) ::_exit(14);
        if (asked.shown != std::vector<std::string>{archive + "\n\n" + kAccessError}) ::_exit(15);
        // Removal is tried on the same document: the one part must still be listed afterwards.
        other.MarkForRemoval(0);
        other.RemoveMarkedParts();
        ::_exit(other.Archive().Parts().size() == 1 ? 0 : 16);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells a crash from a failed check: the exit code on the next line means something only if
    // the child ended by itself. A code from 10 to 16 names the check that failed.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(archive), before);
}

// The model loses a part while its entry stays in the list, and then that entry and "b" are
// marked. Entries are worked through in list order, so a missing "a" still has "b" after it and is
// asked about, while a missing "c" comes last and is told.
TEST_F(CDocVnxTest, RemovingAPartMissingFromTheModelAsksUnlessItIsTheLastEntry) {
    struct Case {
        const char* missing;
        bool asked;
    };
    for (const Case& c : {Case{"a", true}, Case{"c", false}}) {
        SCOPED_TRACE(c.missing);
        // A fresh prompter for each case, because the answer queued below is not used up when
        // nothing is asked.
        ScriptedPrompter p;
        CDocVnx d(p, &p, nullptr);
        ASSERT_TRUE(d.OnOpenDocument(PathOf(std::string("remove_") + c.missing + ".vnx")));
        ASSERT_TRUE(d.AddFiles({WriteStl("a.stl", 1), WriteStl("b.stl", 1), WriteStl("c.stl", 1)}));
        // Takes the part out of the model behind the document's back. Its entry can still be found
        // by name, which is what the marking below relies on.
        ASSERT_EQ(d.Archive().RemovePart(c.missing), 0);
        d.MarkForRemoval(size_t(d.Archive().FindPart(c.missing)));
        // Position 1 is "b" in both cases, a part that can be removed normally.
        d.MarkForRemoval(1);
        p.yesNoAnswers = {true};
        d.RemoveMarkedParts();
        const std::string text = std::string(c.missing) + "\n\n" + kNotInArchive;
        EXPECT_EQ(p.questions, c.asked ? std::vector<std::string>{text + kContinue}
                                       : std::vector<std::string>{});
        EXPECT_EQ(p.shown, c.asked ? std::vector<std::string>{} : std::vector<std::string>{text});
        // With "a" and "b" marked "c" remains; with "b" and "c" marked "a" remains.
        const std::vector<std::string> left = {c.asked ? "c" : "a"};
        EXPECT_EQ(Names(d.Archive()), left) << "every marked entry leaves the list";
        CDocVnx reread(p, &p, nullptr);
        ASSERT_TRUE(reread.OnOpenDocument(d.GetPathName()));
        EXPECT_EQ(Names(reread.Archive()), left) << "and the file was saved";
    }
}

// Two kinds of refusal behave differently: a wrong extension leaves the open document alone, while
// a file that has the right name but cannot be read leaves it without parts.
TEST_F(CDocVnxTest, OpeningReportsEachKindOfBadFileWithItsPath) {
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("kept.vnx")));
    ASSERT_TRUE(doc.AddFiles({WriteStl("kept.stl", 1)}));
    // A name that is not an archive's is refused before anything is cleared.
    const std::string stl = PathOf("kept.stl");
    EXPECT_FALSE(doc.OnOpenDocument(stl));
    EXPECT_EQ(prompter.shown.back(), stl + "\n\n" + kUnsupported);
    EXPECT_EQ(PartNames(), (std::vector<std::string>{"kept"}));

    // A real archive with one of its leading bytes changed is reported as encrypted, whereas a
    // file of plain text is reported as unsupported.
    Bytes encrypted = ReadFile(PathOf("kept.vnx"));
    encrypted[4] = 'X';
    fs::create_directory(PathOf("folder.vnx"));
    struct Case {
        std::string path;
        std::string message;
    };
    const Case kCases[] = {
        {WriteFile("text.vnx", Bytes(40, 'a')), "This VNX file format is not supported."},
        {WriteFile("locked.vnx", encrypted),
         "This VNX file is encrypted.\nYou can not open it in Trivault"},
        {WriteFile("short.vnx", Bytes{'D', 'U', 'Z', 'U', 'D', 'O', 2, 1}),
         "This VNX file format is not supported."},
        // Something that exists but cannot be read must not become a new archive that the
        // first save would put in its place.
        {PathOf("folder.vnx"), kAccessError},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(doc.OnOpenDocument(c.path));
        EXPECT_EQ(prompter.shown.back(), c.path + "\n\n" + c.message);
        // The part "kept" was still listed before the first of these cases, so a failed read does
        // empty the document.
        EXPECT_TRUE(doc.Archive().Parts().empty());
    }
    EXPECT_EQ(prompter.waitDepth, 0);
}

// Follows an archive that holds an object of an unknown class through three uses: the open
// declined, the open agreed to under a new name, and a merge into another archive.
TEST_F(CDocVnxTest, AnArchiveWithForeignDataMustBeSavedUnderANewName) {
    {
        CVnxArchive a;
        a.ResetScene();
        ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 2)), 0);
        ASSERT_EQ(a.SaveArchive(PathOf("plain.vnx")), 0);
    }
    const Bytes plain = ReadFile(PathOf("plain.vnx"));
    // Takes the saved archive apart, puts the unknown object before the scene and packs it again
    // under the same header. The foreign file thus differs from a plain one by that object.
    const std::string foreign =
        WriteFile("foreign.vnx", Pack(plain, WithUnknownObject(Unpack(plain))));
    const std::string message = "File '" + foreign +
                                "' is not created by Trivault\nand contains some non-STL data.\n\n"
                                "All non-STL data will be ignored.\n";

    // Declined: nothing is written and the open fails.
    prompter.yesNoAnswers = {false};
    EXPECT_FALSE(doc.OnOpenDocument(foreign));
    EXPECT_EQ(prompter.questions.back(),
              message + "\nYou must save the file with a new name.\n\nDo you want to proceed?");

    // Agreed: a name that cannot be saved is told and asked again; the next one is taken.
    const std::string renamed = PathOf("renamed.vnx");
    prompter.yesNoAnswers = {true};
    // The first name lies in a folder that does not exist, so saving there fails and the name is
    // asked for again. The second is accepted.
    prompter.archiveNames = {PathOf("no/such/folder.vnx"), renamed};
    settings.SetString("LastOpenFolder", m_dir.string());
    ASSERT_TRUE(doc.OnOpenDocument(foreign));
    EXPECT_EQ(doc.GetPathName(), renamed);
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(prompter.shown.back(), "Can not save file, try another name or path");
    ASSERT_EQ(prompter.nameRequests.size(), 2u);
    // Both flags belong to the first request; the second request differs in that it follows the
    // failure message.
    EXPECT_TRUE(prompter.nameRequests[0].isNew && prompter.nameRequests[0].strict);
    EXPECT_EQ(prompter.nameRequests[0].title, "New File");
    EXPECT_EQ(prompter.nameRequests[0].initialName, foreign);
    EXPECT_EQ(prompter.nameRequests[0].filter, "VNX files (*.vnx)|*.vnx||");
    // The dialog starts in the folder stored under "LastOpenFolder" just before the open.
    EXPECT_EQ(prompter.dialogStartFolders[0], m_dir.string());
    // The expected bytes are built again from the plain archive, so even a rewrite with equal
    // parts but other bytes would be noticed.
    EXPECT_EQ(ReadFile(foreign), Pack(plain, WithUnknownObject(Unpack(plain))))
        << "the foreign file is left as it was";
    EXPECT_TRUE(fs::exists(renamed));

    // Merged into another archive, the foreign data is only told about.
    CDocVnx other(prompter, &prompter, nullptr);
    ASSERT_TRUE(other.OnOpenDocument(PathOf("other.vnx")));
    // Ignored data does not count as a failure here: the add returns true and asks for no new
    // name.
    EXPECT_TRUE(other.AddFiles({foreign}));
    EXPECT_EQ(prompter.shown.back(), message);
    EXPECT_EQ(Names(other.Archive()), (std::vector<std::string>{"gear"}));
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// The start folder comes from the settings, and the folder where the dialog ended replaces it
// there.
TEST_F(CDocVnxTest, TheAddDialogStartsInTheRememberedFolderAndRemembersWhereItEnded) {
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("dialog.vnx")));
    settings.SetString("LastAddFolder", "/parts");
    prompter.dialogEndFolder = m_dir.string();
    // One inner list answers one dialog. The second command below finds the queue empty, which
    // stands for a cancelled dialog.
    prompter.filesToAdd = {{WriteStl("one.stl", 1), WriteStl("two.stl", 1)}};
    doc.AddFilesCommand();
    EXPECT_EQ(prompter.dialogStartFolders, (std::vector<std::string>{"/parts"}));
    EXPECT_EQ(prompter.addFilters, (std::vector<std::string>{docvnx::kAddFilter}));
    EXPECT_EQ(settings.GetString("LastAddFolder", ""), m_dir.string());
    EXPECT_EQ(PartNames(), (std::vector<std::string>{"one", "two"}));

    doc.AddFilesCommand();  // cancelled: still remembers the folder, adds nothing
    EXPECT_EQ(PartNames().size(), 2u);
    EXPECT_EQ(prompter.waitDepth, 0);
}

// Lets a second document change the file between the first one's operations. Each change must
// start from what is on disk, so that neither side loses parts.
TEST_F(CDocVnxTest, ChangesOfAnotherProgramAreReadBackBeforeEveryChangeAndNeverWrittenOver) {
    const std::string archive = PathOf("a.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    ASSERT_TRUE(doc.AddFiles({WriteStl("gear.stl", 2)}));
    // Subscribed after the first add, so the list holds just the hints of what follows.
    const auto listening = doc.AddUpdateListener([this](int hint) { hints.push_back(hint); });

    AddElsewhere(archive, {WriteStl("x.stl", 3)});
    // The mark is made while the document still lists "gear" alone. The removal then reads the
    // file again, finds "x" and must still take out "gear".
    Remove({"gear"});
    EXPECT_EQ(NamesOnDisk(archive), (Names_{"x"})) << "x was read back, not written over";
    EXPECT_EQ(PartNames(), (Names_{"x"}));
    EXPECT_EQ(doc.Archive().GetPartTriangles("x"), 3u);
    // The reload tells the views first, then the removal does, so they never apply the removal to
    // the old list.
    EXPECT_EQ(hints, (std::vector<int>{CDocVnx::kHintAll, CDocVnx::kHintPartsRemoved}));
    const std::string note = archive + " was changed by another program and has been read again";
    EXPECT_EQ(prompter.statusTexts.back(), note) << "the status line says so after the work";

    AddElsewhere(archive, {WriteStl("bolt.stl", 1)});
    ASSERT_TRUE(doc.AddFiles({WriteStl("nut.stl", 1)}));
    // "bolt" comes from the other program, "x" from the earlier reload and "nut" from this add.
    EXPECT_EQ(NamesOnDisk(archive), (Names_{"bolt", "nut", "x"}));
    // What the document wrote itself is no change of another program's.
    hints.clear();
    ASSERT_TRUE(doc.AddFiles({WriteStl("pin.stl", 1)}));
    // No kHintAll here: the document recognises its own last save and does not read the file
    // again.
    EXPECT_EQ(hints, (std::vector<int>{CDocVnx::kHintFilesAdded}));
    EXPECT_EQ(prompter.statusTexts.back(), "");
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// A file of no bytes at the archive's name is neither a change to reload nor a damaged archive;
// the next add simply fills it.
TEST_F(CDocVnxTest, AnEmptyFileAtItsNameIsAnArchiveNotMadeYet) {
    const std::string archive = PathOf("new.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    {
        // Another program has begun to make it: nothing to read yet.
        MFileLock maker;
        // Held until the end of the block, after which nothing may be left at the name.
        ASSERT_TRUE(maker.Acquire(archive).ok());
        EXPECT_EQ(doc.ReloadIfChanged(), CDocVnx::Reload::kUnchanged);
    }
    EXPECT_FALSE(fs::exists(archive)) << "the maker gave up and left its empty file";
    // One that was killed before it wrote anything left it: the document makes the archive.
    WriteFile("new.vnx", {});
    EXPECT_EQ(doc.ReloadIfChanged(), CDocVnx::Reload::kUnchanged);
    ASSERT_TRUE(doc.AddFiles({WriteStl("x.stl", 1)}));
    EXPECT_EQ(NamesOnDisk(archive), (Names_{"x"}));
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// Takes ReloadIfChanged through its four results in turn: nothing new, another program's save, a
// damaged file, and a call made while an add is waiting for an answer.
TEST_F(CDocVnxTest, ReloadingFollowsAnotherProgramButNeverDuringAnOperation) {
    const std::string archive = PathOf("watched.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    const auto listening = doc.AddUpdateListener([this](int hint) { hints.push_back(hint); });
    EXPECT_EQ(doc.ReloadIfChanged(), CDocVnx::Reload::kUnchanged);

    // The document opened this path before the file existed, so its mere appearance has to count
    // as a change.
    AddElsewhere(archive, {WriteStl("x.stl", 1)});  // a file appears where there was none
    EXPECT_EQ(doc.ReloadIfChanged(), CDocVnx::Reload::kReloaded);
    EXPECT_EQ(PartNames(), (Names_{"x"}));
    EXPECT_EQ(hints, (std::vector<int>{CDocVnx::kHintAll}));
    EXPECT_EQ(doc.ReloadIfChanged(), CDocVnx::Reload::kUnchanged);
    ASSERT_TRUE(doc.AddFiles({WriteStl("y.stl", 1)}));
    EXPECT_EQ(doc.ReloadIfChanged(), CDocVnx::Reload::kUnchanged) << "its own save";

    // Damaged by another program: said on the status line, the parts stay listed, and the
    // next change says why it cannot be made.
    WriteFile("watched.vnx", Bytes(40, 'a'));
    // Emptied so that the check below proves that a failed reload puts up no box; polling must not
    // interrupt the user.
    prompter.shown.clear();
    EXPECT_EQ(doc.ReloadIfChanged(), CDocVnx::Reload::kFailed);
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(prompter.statusTexts.back(),
              archive + " was changed by another program and can not be read: not a vnx file");
    EXPECT_EQ(PartNames(), (Names_{"x", "y"}));
    EXPECT_FALSE(doc.AddFiles({WriteStl("z.stl", 1)}));
    EXPECT_EQ(prompter.shown, (Names_{archive + "\n\nThis VNX file format is not supported."}));
    // The refused add left the damaged file alone instead of writing its own parts over it.
    EXPECT_EQ(ReadFile(archive), Bytes(40, 'a'));

    // A file that has gone is written again from what the document has.
    fs::remove(archive);
    EXPECT_EQ(doc.ReloadIfChanged(), CDocVnx::Reload::kUnchanged);
    ASSERT_TRUE(doc.AddFiles({WriteStl("z.stl", 1)}));
    // "z" appears once and without a number, so the add refused above left nothing of it behind.
    EXPECT_EQ(NamesOnDisk(archive), (Names_{"x", "y", "z"}));

    // A question on screen runs the event loop: nothing may replace the model under it.
    struct Asking : ScriptedPrompter {
        std::function<void()> during;
        bool Ask(const Message& message) override {
            during();
            return ScriptedPrompter::Ask(message);
        }
    } asking;
    CDocVnx busy(asking, &asking, nullptr);
    CDocVnx::Reload seen = CDocVnx::Reload::kUnchanged;
    const std::string replacement = PathOf("w.vnx");
    AddElsewhere(replacement, {WriteStl("w.stl", 1)});
    asking.during = [&] {
        // A program that takes no lock puts another file in its place.
        fs::rename(replacement, archive);
        seen = busy.ReloadIfChanged();
    };
    ASSERT_TRUE(busy.OnOpenDocument(archive));
    asking.yesNoAnswers = {true};
    // The first file fails with another still to come, which raises the question. The answer yes
    // carries on to "v.stl", and the result is false because one file failed.
    EXPECT_FALSE(busy.AddFiles({PathOf("notes.txt"), WriteStl("v.stl", 1)}));
    EXPECT_EQ(seen, CDocVnx::Reload::kBusy);
    // "w" comes from the file put in place during the question; "x", "y" and "z" went with the
    // file it replaced.
    EXPECT_EQ(NamesOnDisk(archive), (Names_{"v", "w"}))
        << "the save still finds the file replaced and makes the change on it";
}

// Builds a history of three steps: add "a" and "b", add "c", remove "b" and "c". It then moves
// back and forth through it, comparing the list and the disk after each move.
TEST_F(CDocVnxTest, UndoAndRedoTakeBackAdditionsAndRemovalsFromTheKeptMeshesOneSaveEach) {
    const std::string archive = PathOf("history.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    EXPECT_FALSE(doc.CanUndo());
    EXPECT_FALSE(doc.Undo());
    ASSERT_TRUE(doc.AddFiles({WriteStl("a.stl", 1), WriteStl("b.stl", 2)}));
    ASSERT_TRUE(doc.AddFiles({WriteStl("c.stl", 3)}));
    Remove({"b", "c"});
    EXPECT_EQ(NamesOnDisk(archive), (Names_{"a"}));
    // Nothing is read again to bring a part back.
    for (const char* name : {"a.stl", "b.stl", "c.stl"}) fs::remove(PathOf(name));

    struct Step {
        bool undo;
        Names_ names;
    };
    // Each row depends on the one before. The last leaves "a", "b" and "c" with the removal still
    // to redo, which the checks after the loop start from.
    const Step steps[] = {
        {true, {"a", "b", "c"}},   // the removal comes back
        {true, {"a", "b"}},        // the addition of c goes
        {false, {"a", "b", "c"}},  // and comes again
        {false, {"a"}},            // the removal again
        {true, {"a", "b", "c"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << (step.undo ? "undo to " : "redo to ") << step.names.size() << " parts");
        // Taken before the step, as the status lines pile up over the whole test.
        const int saves = Count("Saving " + archive);
        ASSERT_TRUE(step.undo ? doc.Undo() : doc.Redo());
        EXPECT_EQ(PartNames(), step.names);
        EXPECT_EQ(NamesOnDisk(archive), step.names);
        EXPECT_EQ(Count("Saving " + archive), saves + 1);
    }
    EXPECT_EQ(doc.Archive().GetPartTriangles("b"), 2u);
    EXPECT_EQ(doc.Archive().GetPartTriangles("c"), 3u);
    CDocVnx reread(prompter, &prompter, nullptr);
    ASSERT_TRUE(reread.OnOpenDocument(archive));
    EXPECT_EQ(reread.Archive().GetPartTriangles("c"), 3u) << "the part came back whole";

    // Undo works on what is on disk now: another program's part stays.
    EXPECT_TRUE(doc.CanRedo());
    AddElsewhere(archive, {WriteStl("x.stl", 1)});
    // The history step is applied to the file as it is now: "c" goes, while "x", which this
    // document never added, stays.
    ASSERT_TRUE(doc.Undo());  // the addition of c goes again
    EXPECT_EQ(NamesOnDisk(archive), (Names_{"a", "b", "x"}));
    // A new change ends what could be made again.
    ASSERT_TRUE(doc.AddFiles({WriteStl("d.stl", 1)}));
    EXPECT_FALSE(doc.CanRedo());
    EXPECT_FALSE(doc.Redo());
    // Another archive starts a history of its own.
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("other.vnx")));
    EXPECT_FALSE(doc.CanUndo());
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// A rename is one save and one step of the history; taking back the addition before it takes
// out the part by its new name.
TEST_F(CDocVnxTest, RenameIsOneSaveTheHistoryTakesBackAndRefusesANameInUse) {
    // Both parts come in through one add, so a single undo later takes out the pair.
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("a.vnx")));
    ASSERT_TRUE(doc.AddFiles({WriteStl("gear.stl", 1), WriteStl("bolt.stl", 1)}));
    // Expects result 0, so the archive must open without a single object skipped.
    const auto onDisk = [&] {
        CVnxArchive model;
        EXPECT_EQ(model.OpenArchive(PathOf("a.vnx")), 0);
        Names_ names;
        for (const PartEntry& p : model.Parts()) names.push_back(p.name);
        std::sort(names.begin(), names.end());  // the file keeps the order they came in
        return names;
    };
    // "Gear" collides with "gear": names that differ in case alone count as the same.
    EXPECT_EQ(doc.RenamePart("bolt", "Gear").code(), StatusCode::InvalidArgument);
    EXPECT_EQ(doc.RenamePart("nut", "pin").code(), StatusCode::NotFound);
    EXPECT_EQ(doc.RenamePart("gear", "").code(), StatusCode::InvalidArgument);
    // A line break is refused in a name, just like an empty name.
    EXPECT_EQ(doc.RenamePart("gear", "a\nb").code(), StatusCode::InvalidArgument);
    ASSERT_TRUE(doc.RenamePart("gear", "cog").ok());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(PartNames(), (Names_{"bolt", "cog"}));
    EXPECT_EQ(onDisk(), (Names_{"bolt", "cog"}));
    EXPECT_EQ(prompter.statusTexts.back(), "Renamed gear to cog");
    // Undoes the successful rename directly, so the four refused ones above left no step in the
    // history.
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(onDisk(), (Names_{"bolt", "gear"}));
    ASSERT_TRUE(doc.Redo());
    EXPECT_EQ(onDisk(), (Names_{"bolt", "cog"}));
    ASSERT_TRUE(doc.Undo());
    ASSERT_TRUE(doc.Redo());
    // The archive file remains with no parts in it, which is why it can still be opened on the
    // next line.
    ASSERT_TRUE(doc.Undo() && doc.Undo()) << "the rename, then the addition";
    EXPECT_EQ(onDisk(), Names_{});
    ASSERT_TRUE(doc.Redo() && doc.Redo());
    EXPECT_EQ(onDisk(), (Names_{"bolt", "cog"}));
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// Checks the wording of the question for growing selections. Up to five parts are all named; from
// six on the question gives the count and the first three names.
TEST_F(CDocVnxTest, TheRemovalQuestionNamesThePartsAndCountsALongList) {
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("a.vnx")));
    std::vector<std::string> files;
    for (const char* name : {"gear", "bolt", "nut", "pin", "cam", "rod", "hub"})
        files.push_back(WriteStl(std::string(name) + ".stl", 1));
    ASSERT_TRUE(doc.AddFiles(files));
    // In the list's order: bolt cam gear hub nut pin rod.
    struct Case {
        // Positions in the document's list, in the order the question is to name them: {2, 0}
        // gives "gear and bolt", not the list's order.
        std::vector<size_t> rows;
        const char* question;  // null: not asked
    };
    const Case cases[] = {
        {{2}, "Remove gear from a.vnx?"},
        {{2, 0}, "Remove gear and bolt from a.vnx?"},
        {{0, 1, 2}, "Remove bolt, cam and gear from a.vnx?"},
        {{0, 1, 2, 3, 4}, "Remove bolt, cam, gear, hub and nut from a.vnx?"},
        {{0, 1, 2, 3, 4, 5}, "Remove 6 parts (bolt, cam, gear, \u2026) from a.vnx?"},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question ? c.question : "none");
        prompter.questions.clear();
        prompter.yesNoAnswers = {true};
        // An empty selection returns false without asking, so the answer queued above stays unused
        // and is replaced in the next round.
        EXPECT_EQ(doc.ConfirmRemoval(c.rows), c.question != nullptr);
        EXPECT_EQ(prompter.questions, c.question ? Names_{c.question} : Names_{});
    }
    prompter.yesNoAnswers = {false};
    EXPECT_FALSE(doc.ConfirmRemoval({0}));
    // The earlier rounds were answered yes and yet all seven parts are there: this call asks and
    // leaves the removing to its caller.
    EXPECT_EQ(PartNames().size(), 7u);
}

// Compares the whole box: the icon, the text, and the detail that gives the particular reason
// below the general message.
TEST_F(CDocVnxTest, EveryFailureShowsItsReasonUnderTheMessageWithAFittingIcon) {
    const std::string archive = PathOf("a.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    fs::create_directory(PathOf("folder.vnx"));
    const std::string gone = PathOf("gone.stl"), notes = WriteStl("notes.txt", 1);
    struct Case {
        const char* why;
        std::function<void()> run;
        // The box expected to come up first, with its icon, text and detail in that order.
        Message box;
    };
    const Case cases[] = {
        {"a part file that is not there",
         [&] { doc.AddFiles({gone}); },
         {MessageIcon::kCritical, gone + "\n\n" + kAccessError,
          "cannot open: No such file or directory"}},
        {"a file of the wrong kind, with more to come",
         [&] {
             // The order matters: the wrong kind of file must come first, so that another one
             // follows and the question is added to the text.
             doc.AddFiles({notes, gone});
         },
         {MessageIcon::kWarning, notes + "\n\n" + kUnsupported + kContinue,
          "neither a mesh file nor a vnx file name"}},
        {"an archive that is a folder",
         [&] { doc.OnOpenDocument(PathOf("folder.vnx")); },
         {MessageIcon::kCritical, PathOf("folder.vnx") + "\n\n" + kAccessError, "is a folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        prompter.boxes.clear();
        c.run();
        ASSERT_FALSE(prompter.boxes.empty());
        // Just the first box is compared, since a run over two files may put up another for the
        // second.
        const Message& shown = prompter.boxes.front();
        EXPECT_EQ(shown.icon, c.box.icon);
        EXPECT_EQ(shown.text, c.box.text);
        EXPECT_EQ(shown.detail, c.box.detail);
    }
}

// Where the front end offers a Cancel: a cancelled add leaves the archive file as it was, byte
// for byte, and the document with the parts it had; the status line says so. Not cancelled,
// the parts come in as a direct add makes them, names included.
TEST_F(CDocVnxTest, ACancelledAddLeavesTheArchiveAndTheDocumentAsTheyWere) {
    const std::string archive = PathOf("parts.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(archive));
    ASSERT_TRUE(doc.AddFiles({WriteStl("gear.stl", 4), WriteStl("bolt.stl", 2)}));
    const Bytes before = ReadFile(archive);
    const std::vector<std::string> names = PartNames();
    // Counted besides the names, so that mesh data of "nut", read before the cancel, cannot stay
    // behind unnoticed.
    const size_t objects = doc.Archive().DataObjects().size();
    prompter.cancellable = true;
    const std::string second = WriteStl("gear2.stl", 6);
    // The cancel comes as the second of three files is announced: one has been read by then and
    // the third has not been started.
    prompter.cancelAtStatus = "Adding " + second;
    const auto listening = doc.AddUpdateListener([this](int hint) { hints.push_back(hint); });
    EXPECT_FALSE(doc.AddFiles({WriteStl("nut.stl", 3), second, WriteStl("washer.stl", 5)}));
    EXPECT_TRUE(doc.WasCancelled());
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(PartNames(), names);
    EXPECT_EQ(doc.Archive().DataObjects().size(), objects);
    EXPECT_TRUE(hints.empty()) << "nothing changed for the views";
    EXPECT_EQ(prompter.statusTexts.back(), "Adding was cancelled: parts.vnx is as it was");
    EXPECT_EQ(Count("Adding " + PathOf("washer.stl")), 0) << "stopped before the next file";
    ASSERT_TRUE(doc.Undo()) << "the history has what was added before, and only that";
    // One undo empties the list and uses up the history, so the cancelled add did not become a
    // step.
    EXPECT_TRUE(PartNames().empty());
    EXPECT_FALSE(doc.CanUndo());

    // Not cancelled: the files read beside the document join it, names made unique as ever.
    prompter.cancelAtStatus.clear();
    // Confirms that the status line chosen for the cancel did appear; otherwise the checks above
    // would not have tested a cancel in mid-loop.
    ASSERT_NE(Count("Adding " + second), 0);
    std::vector<std::string> expected = {"bolt", "gear", "gear (2)", "gear (3)"};
    // Passing null as the second argument leaves this document without a way to cancel, so it adds
    // directly. The other one gets the cancellable prompter, and both are given the same files.
    CDocVnx direct(prompter, nullptr, nullptr);
    ASSERT_TRUE(direct.OnOpenDocument(PathOf("direct.vnx")));
    ASSERT_TRUE(direct.AddFiles({PathOf("bolt.stl"), PathOf("gear.stl")}));
    ASSERT_TRUE(direct.AddFiles({PathOf("gear.stl"), PathOf("gear.stl")}));
    CDocVnx offered(prompter, &prompter, nullptr);
    ASSERT_TRUE(offered.OnOpenDocument(PathOf("offered.vnx")));
    ASSERT_TRUE(offered.AddFiles({PathOf("bolt.stl"), PathOf("gear.stl")}));
    ASSERT_TRUE(offered.AddFiles({PathOf("gear.stl"), PathOf("gear.stl")}));
    EXPECT_FALSE(offered.WasCancelled());
    EXPECT_EQ(Names(offered.Archive()), expected);
    EXPECT_EQ(Names(direct.Archive()), expected);
    EXPECT_EQ(NamesOnDisk(PathOf("offered.vnx")), expected);
    for (const std::string& name : expected)
        EXPECT_EQ(offered.Archive().GetPartTriangles(name), direct.Archive().GetPartTriangles(name))
            << name;
    // The second add brought "gear (2)" and "gear (3)" in one step, so one undo removes both.
    EXPECT_TRUE(offered.Undo());
    EXPECT_EQ(Names(offered.Archive()), (Names_{"bolt", "gear"}));
}

// Fills two archives, cancels the change from one to the other, and then makes that change for
// real.
TEST_F(CDocVnxTest, ACancelledOpenKeepsTheArchiveThatWasOpen) {
    const std::string first = PathOf("first.vnx"), second = PathOf("second.vnx");
    ASSERT_TRUE(doc.OnOpenDocument(second));
    ASSERT_TRUE(doc.AddFiles({WriteStl("gear.stl", 4)}));
    ASSERT_TRUE(doc.OnOpenDocument(first));
    ASSERT_TRUE(doc.AddFiles({WriteStl("bolt.stl", 2)}));
    prompter.cancellable = true;
    // Opening the second archive is stopped as soon as it is announced on the status line.
    prompter.cancelAtStatus = "Opening " + second;
    EXPECT_FALSE(doc.OnOpenDocument(second));
    EXPECT_TRUE(doc.WasCancelled());
    EXPECT_EQ(doc.GetPathName(), first);
    EXPECT_EQ(PartNames(), (Names_{"bolt"}));
    EXPECT_TRUE(doc.CanUndo()) << "the history of the archive that stays open stays";
    EXPECT_EQ(prompter.statusTexts.back(), "Opening was cancelled: " + second + " was not opened");
    EXPECT_TRUE(prompter.shown.empty());

    prompter.cancelAtStatus.clear();
    EXPECT_TRUE(doc.OnOpenDocument(second));
    EXPECT_EQ(PartNames(), (Names_{"gear"}));
    // The same open without a cancel does drop the history, which shows that the check above
    // tested something.
    EXPECT_FALSE(doc.CanUndo());
}

// Extract writes what trivault-cli extract writes (the bytes of the binary STL writer, the safe
// names) and never replaces a file without the user's word: asked per file, or once for all.
TEST_F(CDocVnxTest, ExtractWritesTheFormatAskedForAndItAddsBackAsTheSameParts) {
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("parts.vnx")));
    const std::string gear = WriteStl("gear.stl", 4), nut = WriteStl("nut.stl", 3);
    ASSERT_TRUE(doc.AddFiles({gear, nut}));
    // The document stays the same over the formats; each one writes into a folder of its own, so
    // no file is in the way of the next.
    for (const MMeshOutForm form : {MMeshOutForm::kObj, MMeshOutForm::kPly, MMeshOutForm::k3mf}) {
        const std::string extension = MeshOutExtension(form);
        SCOPED_TRACE(extension);
        // Drops the dot of the extension, so that ".obj" gives the folder "outobj".
        const std::string out = PathOf("out" + extension.substr(1));
        const CDocVnx::ExtractResult r = doc.ExtractParts({0, 1}, out, true, form);
        ASSERT_EQ(r.written, (Names_{out + "/gear" + extension, out + "/nut" + extension}));
        for (size_t i = 0; i < 2; ++i) {
            MStlBase original, back;
            ASSERT_TRUE(ReadMeshFile(i == 0 ? gear : nut, original).ok());
            ASSERT_TRUE(ReadMeshFile(r.written[i], back).ok()) << r.written[i];
            std::string why;
            // Compares the mesh read back with the one in the source STL file, so a loss on the
            // way into the archive would show as well as one in the writer.
            EXPECT_TRUE(SameMesh(original, back, &why)) << r.written[i] << ": " << why;
        }
    }
}

TEST_F(CDocVnxTest, ExtractWritesSafeNamesAndAsksBeforeReplacingAFile) {
    ASSERT_TRUE(doc.OnOpenDocument(PathOf("parts.vnx")));
    // The leading dash of "-bolt" is dropped in the file name. The part still sorts first in the
    // list, which makes "bolt.stl" the first file written.
    ASSERT_TRUE(
        doc.AddFiles({WriteStl("gear.stl", 4), WriteStl("-bolt.stl", 2), WriteStl("nut.stl", 3)}));
    // The test does not create this folder; the first extraction has to.
    const std::string out = PathOf("out");
    const std::vector<size_t> all = {0, 1, 2};
    CDocVnx::ExtractResult r = doc.ExtractParts(all, out);
    ASSERT_EQ(r.written, (Names_{out + "/bolt.stl", out + "/gear.stl", out + "/nut.stl"}));
    EXPECT_EQ(r.failed + r.skipped, 0u);
    EXPECT_EQ(prompter.statusTexts.back(), "3 parts written into " + out);
    for (const std::string& file : r.written) {
        const Bytes bytes = ReadFile(file);
        ASSERT_GE(bytes.size(), 84u);
        // A binary STL file has an 80-byte header, a 4-byte count and 50 bytes for each facet:
        // "gear" with 4 facets takes 84 + 200 = 284 bytes.
        EXPECT_EQ(bytes.size(), 84 + 50 * size_t(LoadLE32(&bytes[80]))) << file;
    }

    struct Case {
        const char* why;
        std::deque<Choice> answers;
        size_t written, skipped, questions;
        bool cancelled;
    };
    // Questions come in list order: bolt, gear, nut. In the first case gear alone is replaced,
    // after three questions. In the last, bolt is replaced and the cancel at gear ends the work,
    // so nut is neither written nor counted as skipped.
    const Case cases[] = {
        {"no, yes, no", {Choice::kNo, Choice::kYes, Choice::kNo}, 1, 2, 3, false},
        {"yes to all", {Choice::kYesToAll}, 3, 0, 1, false},
        {"no to all", {Choice::kNoToAll}, 0, 3, 1, false},
        {"cancel", {Choice::kYes, Choice::kCancel}, 1, 0, 2, true},
    };
    // Matched to the cases by position, with % standing for the folder. Null means that the status
    // line is not compared.
    const char* const notes[] = {"1 part written into %, 2 skipped (already there)",
                                 "3 parts written into %",
                                 "0 parts written into %, 3 skipped "
                                 "(already there)",
                                 nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Restored for each case, as the one before may have replaced them. Each temporary stream
        // closes at the end of its statement, so the text is on disk before the extraction.
        std::ofstream(out + "/gear.stl") << "mine";
        std::ofstream(out + "/bolt.stl") << "mine";
        std::ofstream(out + "/nut.stl") << "mine";
        prompter.questions.clear();
        prompter.choices = c.answers;
        r = doc.ExtractParts(all, out);
        EXPECT_EQ(r.written.size(), c.written);
        EXPECT_EQ(r.skipped, c.skipped);
        EXPECT_EQ(r.cancelled, c.cancelled);
        EXPECT_EQ(prompter.questions.size(), c.questions);
        size_t kept = 0;
        for (const char* name : {"gear.stl", "bolt.stl", "nut.stl"})
            kept += ReadFile(out + "/" + name) == Bytes{'m', 'i', 'n', 'e'};
        // What was not written must still hold the old text, also the files that a cancel left
        // unvisited: in the last case 3 - 1 = 2.
        EXPECT_EQ(kept, 3 - c.written);
        // The loop variable is a reference into the array, so the difference of the addresses is
        // the index of the case.
        if (const char* note = notes[&c - cases]) {
            std::string expected = note;
            expected.replace(expected.find('%'), 1, out);
            EXPECT_EQ(prompter.statusTexts.back(), expected);
        }
    }
    // The questions left are those of the last case, and the first of them is about the first part
    // in the list.
    EXPECT_EQ(prompter.questions.front(),
              "The file " + out + "/bolt.stl already exists.\n\nDo you want to replace it?");
    EXPECT_EQ(prompter.Unanswered(), 0);
}

// Each listener is named after what happens to its token, so the list of calls shows directly
// which subscriptions are still in force.
TEST(CDocVnxListeners, ATokenUnsubscribesWhenResetDroppedOrReplacedAndMayOutliveItsDocument) {
    ScriptedPrompter prompter;
    std::vector<std::string> heard;
    // The name is copied into the listener, while the list is held by reference and so has to
    // outlive the notifications. An entry is the name followed by the hint, such as "kept1".
    const auto note = [&heard](std::string who) {
        return [&heard, who](int hint) { heard.push_back(who + std::to_string(hint)); };
    };
    // Declared outside the block so that they still exist after the document has been destroyed.
    CDocVnx::ListenerToken kept, moved, outliving;
    {
        CDocVnx doc{prompter, nullptr, nullptr};
        kept = doc.AddUpdateListener(note("kept"));
        CDocVnx::ListenerToken reset = doc.AddUpdateListener(note("reset"));
        moved = doc.AddUpdateListener(note("moved"));
        // The subscription goes along with the token, so "moved" is still heard through its new
        // holder.
        CDocVnx::ListenerToken target = std::move(moved);
        EXPECT_FALSE(moved.Subscribed()) << "a moved-from token holds nothing";
        // The token dies at the end of this statement, so the listener is gone before the first
        // notification.
        static_cast<void>(doc.AddUpdateListener(note("dropped")));
        CDocVnx::ListenerToken replaced = doc.AddUpdateListener(note("replaced"));
        // Assigning over a token in use ends its old subscription: "replacement" is heard and
        // "replaced" is not.
        replaced = doc.AddUpdateListener(note("replacement"));
        doc.UpdateAllViews(1);
        EXPECT_EQ(heard, (std::vector<std::string>{"kept1", "reset1", "moved1", "replacement1"}));

        heard.clear();
        reset.Reset();
        EXPECT_FALSE(reset.Subscribed());
        // Assigning an empty token unsubscribes just as Reset does.
        target = CDocVnx::ListenerToken();
        outliving = std::move(replaced);
        doc.UpdateAllViews(2);
        EXPECT_EQ(heard, (std::vector<std::string>{"kept2", "replacement2"}));
        EXPECT_TRUE(kept.Subscribed());
    }
    // The document went first: the tokens find nothing to undo.
    EXPECT_FALSE(kept.Subscribed());
    kept.Reset();
    outliving = CDocVnx::ListenerToken();
}

// Changes the set of listeners from inside a listener. Removals take effect at once, also in the
// notification under way, while a new listener is first called by the next one that starts.
TEST(CDocVnxListeners, ListenersRemovedDuringANotificationAreNotCalledAndNewOnesHearTheNext) {
    ScriptedPrompter prompter;
    CDocVnx doc{prompter, nullptr, nullptr};
    std::vector<std::string> heard;
    // Declared after the document and the list, so the tokens are destroyed, and the listeners
    // unsubscribed, before what the listeners refer to.
    CDocVnx::ListenerToken first, second, third, added;
    first = doc.AddUpdateListener([&](int hint) {
        heard.push_back("first" + std::to_string(hint));
        if (hint != 1) return;
        // The code after this line still uses the listener's captures, so the document must keep
        // the function alive until the call returns.
        first.Reset();   // its own token, while it runs
        second.Reset();  // one still to come in this notification
        added = doc.AddUpdateListener([&](int h) { heard.push_back("added" + std::to_string(h)); });
        doc.UpdateAllViews(3);  // a nested notification sees the removals too
    });
    second =
        doc.AddUpdateListener([&](int hint) { heard.push_back("second" + std::to_string(hint)); });
    third =
        doc.AddUpdateListener([&](int hint) { heard.push_back("third" + std::to_string(hint)); });
    doc.UpdateAllViews(1);
    // The nested notification with hint 3 starts after "added" joined and so reaches it. The outer
    // one then goes on with "third" and skips "second", which is gone, and "added", which came too
    // late for hint 1.
    EXPECT_EQ(heard, (std::vector<std::string>{"first1", "third3", "added3", "third1"}));

    heard.clear();
    doc.UpdateAllViews(2);
    // Hint 2 finds the set as it was left: "third" first, then "added", in the order they
    // subscribed.
    EXPECT_EQ(heard, (std::vector<std::string>{"third2", "added2"}));
    EXPECT_FALSE(first.Subscribed());
    EXPECT_FALSE(second.Subscribed());
    EXPECT_TRUE(added.Subscribed());
}
