// The commands driven in-process: what they print, what they write, what they refuse.

#include "Commands.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "M3mfPackage.h"
#include "archive/CDocVnx.h"
#include "archive/CVnxArchive.h"
#include "docmodel/IVSTLData.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"
#include "platform/ScriptedPrompter.h"

#if defined(__SANITIZE_ADDRESS__)
// lib3mf 1.8 leaves a few hundred bytes of libzip's behind for each package it reads or
// writes (no frame of this program holds them): not ours to free, and LeakSanitizer would fail
// every test that reads or writes a 3MF file.
extern "C" const char* __lsan_default_suppressions() { return "leak:libzip.so\n"; }
#endif

namespace {

using namespace clitest;

// An archive of the named sample parts, made by the add command.
std::string SampleArchive(const std::string& folder, const std::vector<std::string>& parts) {
    // The fixed name parts.vnx means one such archive per folder. A second call with the same
    // folder would add to the first archive rather than start a new one, because the add command
    // extends an archive that exists.
    const std::string archive = folder + "/parts.vnx";
    std::vector<std::string> args{"add", archive};
    for (const std::string& p : parts) args.push_back(kSamples + "/" + p + ".stl");
    const Result r = RunCli(args);
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value and so compiles
    // only in a void function. A failed add is reported here, and the caller still gets the path.
    EXPECT_EQ(r.code, 0) << r.err;
    return archive;
}

// Sets the five values that the list's five columns print, so a row can be tested without an
// archive behind it.
PartEntry Entry(std::string name, int32_t size, int32_t packed, double ratio, uint32_t triangles) {
    PartEntry e;
    e.name = std::move(name);
    e.size = size;
    e.packed = packed;
    e.ratio = ratio;
    e.triangles = triangles;
    return e;
}

TEST(CliList, FormatsTheColumnsAsThePartsListDoes) {
    // Grouping by threes with a space, "%f"-rounded ratios, -1 before a save, the name
    // placeholder and a control character that must not reach the terminal.
    const std::vector<PartEntry> parts = {
        Entry("gear", 96084, 8520, 0.0887, 1920),
        Entry("", 999, -1, -1.0, 18),
        Entry("a\tb", 1000, 1000, 1.0, 1234567),
    };
    // The total is passed in, not taken from the rows, but it does agree with them: 1920 + 18 + 1
    // 234 567 = 1 236 505. The ratio is printed as a rounded percentage, so 0.0887 becomes 9% and
    // the -1.0 of an unsaved part becomes -100%.
    EXPECT_EQ(cli::FormatPartList(parts, 1236505, "117.9 MB"),
              "Name         Size  Packed  Ratio  Triangles\n"
              "gear       96 084   8 520     9%      1 920\n"
              "<no name>     999      -1  -100%         18\n"
              "a?b         1 000   1 000   100%  1 234 567\n"
              "Total triangles: 1 236 505\n"
              "Memory usage in Partscope: 117.9 MB\n");
}

TEST(CliList, ShowsTheTotalsOfAnArchive) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"ring", "bracket"});
    const Result r = RunCli({"list", archive});
    ASSERT_EQ(r.code, 0) << r.err;
    // rfind with position 0 can match only at the start of the text, which makes it a "starts
    // with" test. The tests below use the same form for messages and help texts.
    EXPECT_EQ(r.out.rfind("Name ", 0), 0u) << r.out;
    // The newline in front and the space behind tie the match to the name column of a row,
    // whatever order the parts come in.
    EXPECT_NE(r.out.find("\nbracket "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nring "), std::string::npos) << r.out;
    CVnxArchive model;
    ASSERT_EQ(model.OpenArchive(archive), 0);
    // The expected table is built from the archive reopened here, so the command has to print the
    // same sizes, ratios and totals that the model computes for the file on disk.
    EXPECT_NE(r.out.find(cli::FormatPartList(model)), std::string::npos) << r.out;

    // A file that cannot be opened is a failure of the work, code 1. Wrong arguments give code 2
    // instead, see CliUsage.
    const Result missing = RunCli({"list", folder + "/none.vnx"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("none.vnx: There was an error during file access.: was not found"),
              std::string::npos)
        << missing.err;
}

TEST(CliAdd, AnswersTheQuestionAfterAFailureFromTheFlags) {
    struct Case {
        const char* flag;
        const char* question;  // the line after the failure's, when there is one
        const char* lastPart;  // present when the file after the failure was added
    };
    // Three outcomes of the same failure in the middle of the list: --yes goes on to ring, --no
    // stops without a word, and a flag that answers nothing stops too but prints the question with
    // the answer it was given.
    const Case cases[] = {
        {"--yes", nullptr, "ring"},
        {"--no", nullptr, nullptr},
        {"-q", "(answered no; pass --yes to agree)", nullptr},
        {"--verbose", "(answered no; pass --yes to agree)", nullptr},
    };
    const std::string folder = WorkFolder();
    const std::string bad = folder + "/bad.stl";
    // A binary STL of one facet has 84 + 50 = 134 bytes and one of two has 184, so 135 fits no
    // facet count, and a run of zero bytes is no text either.
    WriteFile(bad, std::string(135, '\0'));  // neither 84 + 50 n bytes nor ASCII
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const std::string flag = c.flag;
        // The flag without its dashes names the archive, "--yes" giving yes.vnx and "-q" giving
        // q.vnx. Each case therefore starts from an archive that does not exist yet, and no part
        // of an earlier case can satisfy the checks.
        const std::string archive =
            folder + "/" + flag.substr(flag.find_first_not_of('-')) + ".vnx";
        const Result r =
            RunCli({"add", c.flag, archive, kSamples + "/gear.stl", bad, kSamples + "/ring.stl"});
        // The code is 1 even with --yes: agreeing to go on does not undo the failure of one file.
        EXPECT_EQ(r.code, 1);
        // The failure in one line: the path, the document's message, and why.
        EXPECT_NE(r.err.find("trivault-cli: " + bad +
                             ": There was an error during file access.: binary STL length 135"),
                  std::string::npos)
            << r.err;
        // A question that no flag answered is said with its answer.
        const std::string question = "trivault-cli: Continue with processing remained files? ";
        // Without an expected question the check is reversed: a flag that has given the answer
        // must keep the question out of the error output.
        if (c.question)
            EXPECT_NE(r.err.find(question + c.question + "\n"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find(question), std::string::npos) << r.err;
        CVnxArchive model;
        ASSERT_EQ(model.OpenArchive(archive), 0);
        // gear comes before the bad file, so it has to be in the saved archive in all four cases,
        // also where the run stopped at the failure. ring comes after it and shows whether the run
        // went on.
        EXPECT_GE(model.FindPart("gear"), 0);
        EXPECT_EQ(model.FindPart("ring") >= 0, c.lastPart != nullptr);
    }
}

TEST(CliAdd, RefusesAnArchiveNameWithoutTheVnxExtension) {
    const std::string folder = WorkFolder();
    const Result r = RunCli({"add", folder + "/parts.zip", kSamples + "/gear.stl"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("parts.zip: The file format is not supported.: an archive's name ends in "
                         ".vnx\n"),
              std::string::npos)
        << r.err;
    // The refusal has to come before anything is written, so not even an empty file may appear
    // under the wrong name.
    EXPECT_FALSE(fs::exists(folder + "/parts.zip"));
}

TEST(CliAdd, SplitsAnObjFileIntoItsGroupsOnlyWhenAsked) {
    const std::string folder = WorkFolder();
    // The group "lid" appears twice, before and after "base". Its facets have to be gathered into
    // one part, 2 + 1 = 3, not into two parts of the same name.
    WriteFile(folder + "/kit.obj",
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\ng lid\nf 1 2 3\nf 1 2 4\n"
              "g base\nf 1 3 4\ng lid\nf 2 3 4\n");
    // A group whose every facet is degenerate fails the file: nothing of it is added.
    WriteFile(folder + "/flat.obj",
              "v 0 0 0\nv 1 0 0\nv 1 1 1\ng good\nf 1 2 3\n"
              "g flat\nf 1 1 2\n");
    // Without --split the whole of kit.obj is one part named after the file, with 3 + 1 = 4
    // facets. With it there are two parts, in the order in which their groups first appear. In
    // flat.obj the facet "1 1 2" uses a corner twice, which leaves the group "flat" with nothing
    // to keep.
    const struct {
        std::vector<std::string> args;
        int code;
        std::vector<std::pair<std::string, int>> parts;
    } cases[] = {
        {{"--split"}, 0, {{"lid", 3}, {"base", 1}}},
        {{}, 0, {{"kit", 4}}},
        {{"--split", "flat.obj"}, 1, {}},
    };
    for (const auto& c : cases) {
        // c is a reference into the array, so its address minus the array's start is the index of
        // the case: kit0.vnx, kit1.vnx, kit2.vnx. Taking c by value would break this.
        const std::string archive = folder + "/kit" + std::to_string(&c - cases) + ".vnx";
        std::vector<std::string> args = {"add", archive};
        bool named = false;
        // The table cannot hold the work folder's path, which is known only while the test runs.
        // The bare name "flat.obj" is therefore completed here, and a case that names no file gets
        // kit.obj.
        for (const std::string& a : c.args) {
            named = named || a == "flat.obj";
            args.push_back(a == "flat.obj" ? folder + "/" + a : a);
        }
        if (!named) args.push_back(folder + "/kit.obj");
        const Result r = RunCli(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        // The failing case ends with its message; there are no parts to compare, and the archive
        // is not opened.
        if (c.code != 0) {
            EXPECT_NE(r.err.find("OBJ group \"flat\": the file's only facet is degenerate"),
                      std::string::npos)
                << r.err;
            continue;
        }
        CVnxArchive model;
        ASSERT_EQ(model.OpenArchive(archive), 0);
        // A fatal check, because the loop below indexes Parts() by the expected count and would
        // run past the end of a shorter list.
        ASSERT_EQ(model.Parts().size(), c.parts.size());
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(model.Parts()[i].name, c.parts[i].first);
            EXPECT_EQ(model.Parts()[i].triangles, c.parts[i].second);
        }
    }
}

// A file of several parts is judged part by part, by the names inside it, not by its own.
TEST(CliAdd, SkipsOnlyThePartsOfAFileWhoseNamesTheArchiveHas) {
    const std::string folder = WorkFolder();
    // The archive's own part comes from this file: one facet and no group, so it is named LID
    // after the file. It has to collide with the kit's "lid" although the case differs.
    WriteFile(folder + "/LID.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nf 1 2 3\n");
    WriteFile(folder + "/kit.obj",
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\ng lid\nf 1 2 3\nf 1 2 4\n"
              "g base\nf 1 3 4\n");
    // The same two parts as the objects of a 3MF file.
    {
        MStlBase lid, base;
        // The objects need only the right names and a facet count that tells them apart from the
        // archive's part. So "lid" gets kit.obj read as one mesh, and "base" gets the single facet
        // of LID.obj.
        ASSERT_TRUE(ReadMeshFile(folder + "/kit.obj", lid).ok());
        ASSERT_TRUE(ReadMeshFile(folder + "/LID.obj", base).ok());
        mesh::detail::M3mfPackage package;
        size_t objects[2] = {};
        ASSERT_TRUE(package.AddMesh("lid", lid, &objects[0]).ok());
        ASSERT_TRUE(package.AddMesh("base", base, &objects[1]).ok());
        // In a 3MF package the build is a list apart from the objects, so both objects are entered
        // in it before the package is written.
        for (size_t object : objects) ASSERT_TRUE(package.AddBuildItem(object, nullptr).ok());
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(package.Write(&bytes).ok());
        WriteFile(folder + "/kit.3mf", std::span<const uint8_t>(bytes));
    }
    // Both kits end with the path of their file, which is why kit.back() serves for the trace and
    // for the message. Their lengths, 1 and 2, give the archives different names.
    for (const std::vector<std::string>& kit :
         {std::vector<std::string>{folder + "/kit.3mf"}, {"--split", folder + "/kit.obj"}}) {
        SCOPED_TRACE(kit.back());
        const std::string archive = folder + "/kit" + std::to_string(kit.size()) + ".vnx";
        ASSERT_EQ(RunCli({"add", archive, folder + "/LID.obj"}).code, 0);
        std::vector<std::string> args = {"add", "--skip-existing", archive};
        args.insert(args.end(), kit.begin(), kit.end());
        const Result r = RunCli(args);
        // A skipped part is no failure: the code stays 0 and the skip is told in a message.
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(
            r.err.find(kit.back() + ": the archive has a part named 'lid'; it stays as it is"),
            std::string::npos)
            << r.err;
        // The kit holds two parts: lid is skipped and base is added, which with the archive's LID
        // makes two.
        EXPECT_NE(r.out.find("1 part added, 1 skipped, now 2 parts"), std::string::npos) << r.out;
        CVnxArchive model;
        ASSERT_EQ(model.OpenArchive(archive), 0);
        ASSERT_EQ(model.Parts().size(), 2u);
        // The facet count shows which lid survived. The lid group of kit.obj has two facets, so a
        // count of 1 rules out that it replaced the archive's part.
        EXPECT_EQ(model.GetPartTriangles("lid"), 1u);  // the archive's own LID
        EXPECT_GE(model.FindPart("base"), 0);
        // Nothing new: nothing is written, and the file's every part is said.
        const Result again = RunCli(args);
        // On the second run base is in the archive as well, so both parts of the kit are skipped,
        // and that still counts as success.
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_NE(again.out.find("nothing added, 2 skipped"), std::string::npos) << again.out;
    }
}

TEST(CliRemove, ReportsAnUnknownNameAndStillRemovesTheOthers) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"gear", "ring", "bracket"});
    // The unknown name stands between two known ones, so the removal of ring proves that the
    // command went on after the failure. "GEAR" finds gear, since part names are compared without
    // regard to case.
    const Result r = RunCli({"remove", archive, "GEAR", "sprocket", "ring"});
    EXPECT_EQ(r.code, 1);
    // The error output is compared whole, so a message about either of the two parts that were
    // found would fail the test too.
    EXPECT_EQ(r.err,
              "trivault-cli: sprocket: The part is not in the archive.: no part of "
              "that name in " +
                  archive + "\n");
    CVnxArchive model;
    ASSERT_EQ(model.OpenArchive(archive), 0);
    ASSERT_EQ(model.Parts().size(), 1u);
    EXPECT_EQ(model.Parts()[0].name, "bracket");

    // A missing archive is an error, never a new empty one.
    const Result none = RunCli({"remove", folder + "/none.vnx", "gear"});
    EXPECT_EQ(none.code, 1);
    EXPECT_FALSE(fs::exists(folder + "/none.vnx"));
}

TEST(CliRename, RenamesOnePartAndRefusesANameInUse) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"gear", "ring"});
    // Opens the archive anew on each call, so the names are those the command wrote to the file,
    // not those left in a model from before. The order is the archive's, and a renamed part has to
    // keep its place.
    const auto names = [&] {
        CVnxArchive model;
        EXPECT_EQ(model.OpenArchive(archive), 0);
        std::vector<std::string> list;
        for (const PartEntry& p : model.Parts()) list.push_back(p.name);
        return list;
    };
    Result r = RunCli({"rename", archive, "GEAR", "cog"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The message gives the old name as the archive had it, "gear", not as it was typed.
    EXPECT_EQ(r.out, archive + ": renamed gear to cog\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"cog", "ring"}));
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // The three refusals: a name that another part has, compared without case; an empty name,
    // shown by its placeholder; and a part that does not exist. The last text stops before the
    // archive's path, so the messages are compared from the start but not to the end.
    const Case refused[] = {
        {{"cog", "Ring"}, "trivault-cli: Ring: the archive has a part of that name already\n"},
        {{"cog", ""}, "trivault-cli: <no name>: a part needs a name\n"},
        {{"sprocket", "x"},
         "trivault-cli: sprocket: The part is not in the archive.: no part of "
         "that name in "},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args{"rename", archive};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = RunCli(args);
        EXPECT_EQ(r.code, 1) << c.error;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"cog", "ring"})) << "refusals change nothing";
    // The part that has the name "cog" is the one being renamed, so the new spelling is no
    // collision. A check that forgot to leave out the part itself would refuse this.
    r = RunCli({"rename", archive, "cog", "COG"});
    EXPECT_EQ(r.code, 0) << "its own name in another case";
    EXPECT_EQ(names(), (std::vector<std::string>{"COG", "ring"}));
}

TEST(CliExtract, RefusesToOverwriteWithoutForceAndStillWritesTheOthers) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"gear", "ring"});
    const std::string out = folder + "/out/nested";
    fs::create_directories(out);
    // A file of this name with contents that are no STL: any write to it, even one that failed
    // later, would show in the comparison below.
    WriteFile(out + "/gear.stl", "keep me");

    // No part is named, so the command takes the whole archive: gear is refused for the file in
    // its way, and ring has to be written all the same.
    const Result refused = RunCli({"extract", archive, "-o", out});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("trivault-cli: " + out + "/gear.stl: already exists"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadText(out + "/gear.stl"), "keep me");
    EXPECT_TRUE(SameStl(kSamples + "/ring.stl", out + "/ring.stl"));

    const Result forced = RunCli({"extract", archive, "gear", "--force", "-o", out});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_TRUE(SameStl(kSamples + "/gear.stl", out + "/gear.stl"));
    // Both extractions must clean up after themselves. A name that begins with a dot belongs to
    // neither part and so can only be a leftover of the writing.
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// A round trip for each format: extract the parts in it, add those files to a new archive, extract
// that as STL, and compare with the samples. Comparing meshes rather than bytes allows a format to
// store the corners of a facet in a rotated order.
TEST(CliExtract, WritesEachFormatThatAddsBackAsTheSamePart) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"gear", "open_box"});
    for (const std::string format : {"obj", "ply", "3mf", "stl-ascii"}) {
        SCOPED_TRACE(format);
        const std::string out = folder + "/" + format;
        const Result r = RunCli({"extract", archive, "--format", format, "-o", out});
        ASSERT_EQ(r.code, 0) << r.err;
        // "stl-ascii" is the one format whose name is not its file extension; it shares .stl with
        // the binary form.
        const std::string extension = format == "stl-ascii" ? ".stl" : "." + format;
        // Added back into an archive of their own, the files give the parts they came from.
        const std::string again = folder + "/" + format + ".vnx";
        const Result added =
            RunCli({"add", again, out + "/gear" + extension, out + "/open_box" + extension});
        ASSERT_EQ(added.code, 0) << added.err;
        // Without --format the parts are written as STL, which is what SameStl can read. The
        // folder "back" does not exist yet, so the command has to make it.
        const Result back = RunCli({"extract", again, "-o", out + "/back"});
        ASSERT_EQ(back.code, 0) << back.err;
        for (const char* part : {"gear", "open_box"})
            EXPECT_TRUE(SameStl(kSamples + "/" + part + ".stl", out + "/back/" + part + ".stl"));
    }
    const Result wrong = RunCli({"extract", archive, "--format", "step", "-o", folder});
    EXPECT_NE(wrong.code, 0);
    EXPECT_NE(wrong.err.find("--format is one of stl, stl-ascii, obj, ply and 3mf, not 'step'"),
              std::string::npos)
        << wrong.err;
}

TEST(CliExtract, NeverWritesThroughASymbolicLink) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"ring"});
    const std::string out = folder + "/out";
    const std::string victim = folder + "/victim.txt";
    fs::create_directories(out);
    WriteFile(victim, "precious");
    // The link stands at the very path to which the part "ring" is extracted. Writing by opening
    // that path would follow the link and fill the victim's file.
    fs::create_symlink(victim, out + "/ring.stl");

    // A link counts as something in the way just as a file does, so without --force the part is
    // refused and the code is 1.
    EXPECT_EQ(RunCli({"extract", archive, "-o", out}).code, 1);
    EXPECT_EQ(ReadText(victim), "precious");

    EXPECT_EQ(RunCli({"extract", archive, "-o", out, "--force"}).code, 0);
    EXPECT_EQ(ReadText(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(out + "/ring.stl")) << "the link itself is replaced";
    EXPECT_TRUE(SameStl(kSamples + "/ring.stl", out + "/ring.stl"));
}

TEST(CliExtract, KeepsFilesOfHostilePartNamesInsideTheFolder) {
    const std::string folder = WorkFolder();
    const std::string archive = folder + "/hostile.vnx";
    {
        // Part names come from the archive file, which anyone may have written.
        ScriptedPrompter prompter;
        // The names are set on the document's data objects directly, so no command has a say in
        // them. The block ends the document's life before the archive is read by the commands
        // below.
        CDocVnx doc(prompter, nullptr, nullptr);
        // The folder is fresh and the archive does not exist yet, so this opens an empty document,
        // which SaveDocument later writes to the path.
        ASSERT_TRUE(doc.OnOpenDocument(archive));
        ASSERT_TRUE(doc.AddFiles({kSamples + "/gear.stl", kSamples + "/ring.stl"}));
        // The lambda returns nothing, which is what allows ASSERT_GE in it. A failure there leaves
        // the lambda but not the test.
        const auto rename = [&](const char* from, const char* to) {
            const int i = doc.Archive().FindMeshObject(from);
            ASSERT_GE(i, 0);
            MDynCast<IVSTLData>(doc.Archive().DataObjects()[size_t(i)].Get())->SetName(to);
        };
        rename("gear", "../../escaped");
        rename("ring", "-\x1b]0;title\x07");
        // SetName works on the object and not through the document, so the document is marked as
        // changed before it is saved.
        doc.SetModifiedFlag(true);
        ASSERT_TRUE(doc.SaveDocument());
    }
    const std::string out = folder + "/out";
    const Result r = RunCli({"extract", archive, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    // For the first name the slashes become underscores and the leading dots go: "../../escaped"
    // turns into "_.._escaped". In the second the leading dash goes, so that the file name cannot
    // look like an option, and the two control characters become underscores.
    EXPECT_TRUE(SameStl(kSamples + "/gear.stl", out + "/_.._escaped.stl"));
    EXPECT_TRUE(SameStl(kSamples + "/ring.stl", out + "/_]0;title_.stl"));
    // Taken literally from the output folder, "../../escaped" would land in the parent of the work
    // folder, one level above it. Both places are looked at, in case just one of the two steps up
    // were taken.
    EXPECT_FALSE(fs::exists(folder + "/escaped.stl"));
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "escaped.stl"));

    const Result list = RunCli({"list", archive});
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
}

TEST(CliPreview, WritesTheLargeOrTheSmallImage) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"bracket"});
    // The same command twice: without a flag the picture is 400 pixels square, with --small 67.
    // The part is asked for as "BRACKET" to show that case does not matter here either.
    for (const bool small : {false, true}) {
        const std::string png = folder + (small ? "/small.png" : "/large.png");
        std::vector<std::string> args{"preview", archive, "BRACKET", "-o", png};
        if (small) args.push_back("--small");
        const Result r = RunCli(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const PngSize size = ReadPngSize(png);
        EXPECT_EQ(size.width, small ? 67u : 400u);
        EXPECT_EQ(size.height, small ? 67u : 400u);
    }
    const Result r = RunCli({"preview", archive, "gear", "-o", folder + "/gear.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("trivault-cli: gear: The part is not in the archive."), std::string::npos)
        << r.err;
}

TEST(CliVerify, PassesEveryPartOfAGoodArchive) {
    const std::string folder = WorkFolder();
    const std::string archive =
        SampleArchive(folder, {"gear", "ring", "open_box_ascii", "two_shells"});
    // One line per part and a summary at the end; the code is 0 because the count of failed parts
    // is 0.
    const Result r = RunCli({"verify", archive});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ok      gear: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 parts verified, 0 failed"), std::string::npos) << r.out;
}

// The figures the desktop program's properties show, from the part's decoded mesh: the ring is
// the torus of 48 x 24 facets around radii 30 and 8 (mm) that the samples' generator writes.
TEST(CliInfo, ShowsTheFiguresOfOnePart) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"ring", "open_box"});
    const Result ring = RunCli({"info", archive, "RING"});
    ASSERT_EQ(ring.code, 0) << ring.err;
    // The figures follow from the torus. 48 x 24 = 1152 grid points are the vertices, and two
    // triangles for each grid cell make 2304. It is 2 x (30 + 8) = 76 mm wide and 2 x 8 = 16 mm
    // high. As a binary STL it takes 84 + 50 x 2304 = 115 284 bytes.
    for (const char* line : {"Name:               ring\n", "Triangles:          2 304\n",
                             "Vertices:           1 152\n", "Size (x, y, z):     76 x 76 x 16\n",
                             "Shells:             1\n", "Closed:             yes\n",
                             "Non-manifold edges: 0\n", "Size as STL:        115 284 bytes\n"})
        EXPECT_NE(ring.out.find(line), std::string::npos) << line << ring.out;
    // open_box has edges with a facet on one side only; the text goes on after the bracket, and
    // just its beginning is checked.
    const Result box = RunCli({"info", archive, "open_box"});
    EXPECT_NE(box.out.find("Closed:             no ("), std::string::npos) << box.out;

    const Result json = RunCli({"info", "--json", archive, "ring"});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["name"], "ring");
    EXPECT_EQ(j["triangles"], 2304);
    EXPECT_EQ(j["vertices"], 1152);
    EXPECT_EQ(j["shells"], 1);
    EXPECT_EQ(j["closed"], true);
    EXPECT_EQ(j["open_edges"], 0);
    EXPECT_NEAR(double(j["size"][0]), 76.0, 1e-3);
    const double pi = 3.14159265358979;
    // The area of a smooth torus is 4 pi² R r, here about 9475 mm². Flat facets only come near it,
    // so half a percent, about 47 mm², is allowed.
    EXPECT_NEAR(double(j["area"]), 4 * pi * pi * 30 * 8, 0.005 * 4 * pi * pi * 30 * 8);
    // The smooth volume is 2 pi² R r², with r² = 64 about 37 899 mm³. Facets whose corners lie on
    // the surface cut into the solid and enclose a little less, hence a lower bound at 98 percent.
    EXPECT_GT(double(j["volume"]), 0.98 * 2 * pi * pi * 30 * 64);
    EXPECT_EQ(j["stl_size"], 115284);

    const Result missing = RunCli({"info", archive, "gear"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("gear: The part is not in the archive."), std::string::npos)
        << missing.err;
    // A missing argument is a usage error with code 2, unlike the unknown part above, which is a
    // failure with code 1.
    EXPECT_EQ(RunCli({"info", archive}).code, 2) << "the part name is required";
}

TEST(CliThumbnail, DrawsAnStlFileOrTheFirstPartOfAnArchiveAtTheSizeAsked) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"ring", "gear"});
    CVnxArchive model;
    ASSERT_EQ(model.OpenArchive(archive), 0);
    // The first part is read from the saved archive rather than taken to be the first one added,
    // so the test does not depend on how the archive orders its parts.
    const std::string first = kSamples + "/" + model.Parts()[0].name + ".stl";
    struct Case {
        std::string input;
        const char* size;
    };
    const Case cases[] = {
        {first, "16"},     {"file://" + first, "128"},
        {archive, "16"},   {"file://localhost" + archive, "128"},
        {archive, "1024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " at " + c.size);
        const std::string png = folder + "/thumb.png";
        // All cases write to the same path. Without the removal, a picture left by the case before
        // could pass for the output of a command that wrote nothing.
        fs::remove(png);
        const Result r = RunCli({"thumbnail", "-s", c.size, c.input, png});
        ASSERT_EQ(r.code, 0) << r.err;
        const PngSize size = ReadPngSize(png);
        EXPECT_EQ(size.width, uint32_t(std::stoi(c.size)));
        EXPECT_EQ(size.height, size.width);
    }
    // An archive's thumbnail is the picture of its first part.
    ASSERT_EQ(RunCli({"thumbnail", first, folder + "/a.png"}).code, 0);
    // Both runs use the default size, so the two pictures can be compared byte for byte: the
    // archive's must be the one drawn from the STL file.
    ASSERT_EQ(RunCli({"thumbnail", archive, folder + "/b.png"}).code, 0);
    EXPECT_EQ(ReadText(folder + "/a.png"), ReadText(folder + "/b.png"));
}

// The part on a transparent background: the file manager lays it on its own; every pixel is
// either fully the part's or fully clear, and the archive's previews keep their background.
TEST(CliThumbnail, DrawsThePartOnATransparentBackground) {
    const std::string folder = WorkFolder();
    const std::string png = folder + "/ring.png";
    ASSERT_EQ(RunCli({"thumbnail", "-s", "64", kSamples + "/ring.stl", png}).code, 0);
    png_image image{};
    // libpng's simplified reading needs the version set before the first call. That call then
    // fills in the size and the format the file is stored in.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, png.c_str()));
    EXPECT_EQ(image.format, png_uint_32{PNG_FORMAT_RGBA}) << "stored with an alpha channel";
    // The field now asks for the format to read into. The check above has to come first, since
    // this overwrites what the file said, and PNG_IMAGE_SIZE below counts its bytes from the new
    // value.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    // Four bytes per pixel in the order red, green, blue, alpha, so a pixel's alpha is the last of
    // its four.
    const auto alpha = [&](uint32_t x, uint32_t y) { return rgba[(y * image.width + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << "a corner is background";
    EXPECT_EQ(alpha(image.width - 1, image.height - 1), 0);
    size_t clear = 0, opaque = 0;
    // i runs over the alpha bytes, so red is at i - 3, green at i - 2 and blue at i - 1. The key
    // colour looked for is therefore pure green, and only opaque pixels are tested for it.
    for (size_t i = 3; i < rgba.size(); i += 4) {
        clear += rgba[i] == 0;
        opaque += rgba[i] == 255;
        // The key colour the background is drawn in never shows.
        EXPECT_FALSE(rgba[i] == 255 && rgba[i - 2] == 255 && rgba[i - 1] == 0 && rgba[i - 3] == 0);
    }
    // The two counts add up to all 64 x 64 = 4096 pixels only if no alpha lies between 0 and 255.
    // A blended edge pixel would carry some of the key colour with it.
    EXPECT_EQ(clear + opaque, size_t(image.width) * image.height);
    // Lower bounds for both kinds, since an image that is wholly clear or wholly opaque would also
    // pass the sum above.
    EXPECT_GT(clear, 500u);
    EXPECT_GT(opaque, 500u);

    // The archive's own preview is as it always was: no transparency, the face colour behind.
    const std::string archive = SampleArchive(folder, {"ring"});
    ASSERT_EQ(RunCli({"preview", archive, "ring", "-o", folder + "/preview.png"}).code, 0);
    png_image preview{};
    preview.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&preview, (folder + "/preview.png").c_str()));
    EXPECT_EQ(preview.format, png_uint_32{PNG_FORMAT_RGB});
    // Only the header of this file was read. Finishing a read releases libpng's state, but a read
    // that is left after its beginning has to be released by hand.
    png_image_free(&preview);
}

TEST(CliThumbnail, RefusesBrokenOrOversizedInputQuickly) {
    const std::string folder = WorkFolder();
    const std::string badLength = folder + "/bad.stl";
    WriteFile(badLength, std::string(135, '\0'));  // neither 84 + 50 n bytes nor ASCII
    const std::string bomb = folder + "/bomb.vnx";
    // A container header that claims a payload of 4 GiB - 1 once unpacked.
    WriteFile(bomb, std::string("DUZUDO\x02\x01\x01\xff\xff\xff\xff", 13) + std::string(64, 'x'));
    const std::string pipe = folder + "/pipe.stl";
    // Opening a pipe for reading waits until something opens it for writing, which nothing does
    // here. The command has to look at the kind of file before it opens it, or this test would
    // hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string text = folder + "/readme.txt";
    // The text begins with "solid", the word that opens an ASCII STL, but the file's name has none
    // of the mesh endings, and the contents must not win it acceptance.
    WriteFile(text, "solid? no\n");

    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string png = folder + "/t.png";
    // Each input fails at a different check: the size limit, where 1K is 1024 bytes; the unpacked
    // size that the container's header claims; the contents; the kind of file; its existence; its
    // name; and the form of the location.
    const Case cases[] = {
        {{kSamples + "/gear.stl", png, "--max-input", "1K"}, "larger than the limit of 1024"},
        {{bomb, png}, "unpacks to 4294967295 bytes"},
        {{badLength, png}, "bad.stl: "},
        {{pipe, png}, "is not a regular file"},
        {{folder, png}, "is not a regular file"},
        {{folder + "/none.stl", png}, "was not found"},
        {{text, png}, "neither a mesh file (.stl, .obj, .ply, .3mf) nor a VNX archive"},
        {{"https://example.org/x.stl", png}, "only file:// locations"},
        {{"file://elsewhere/x.stl", png}, "another machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args{"thumbnail"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto start = std::chrono::steady_clock::now();
        const Result r = RunCli(args);
        // The time limit is what tells a refusal made from the header or the file's size from one
        // made after the work: unpacking the claimed 4 GiB first would show here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("trivault-cli: ", 0), 0u) << r.err;
        // All cases share one output path, and none may leave a file there, not even an empty or
        // half-written one.
        EXPECT_FALSE(fs::exists(png));
    }
}

TEST(CliPictures, NeverReplaceTheirInputOrAFileThatIsNoPicture) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"bracket"});
    const std::string stl = folder + "/g.stl";
    WriteFile(stl, ReadText(kSamples + "/gear.stl"));
    const std::string alias = folder + "/alias.stl";
    // A hard link is a second name of the same file, so comparing paths would not recognise the
    // input. The file's identity has to be compared, and --force must not override the answer.
    fs::create_hard_link(stl, alias);
    const std::string notes = folder + "/notes.txt";
    WriteFile(notes, "my notes");
    // The contents from before the refusals, against which the files are compared once all the
    // cases have run.
    const std::string archiveBytes = ReadText(archive), stlBytes = ReadText(stl);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Two rules. The output may not be the command's own input, whether that is a mesh or an
    // archive, with or without --force. And an existing file that is no PNG is kept unless --force
    // is given.
    const Case refused[] = {
        {{"thumbnail", stl, stl}, "is the input"},
        {{"thumbnail", stl, alias, "--force"}, "is the input"},
        {{"preview", archive, "bracket", "-o", archive}, "is the input"},
        {{"thumbnail", stl, notes}, "is not a PNG image"},
        {{"preview", archive, "bracket", "-o", notes}, "is not a PNG image"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args[0] + " " + c.says);
        const Result r = RunCli(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadText(archive), archiveBytes);
    EXPECT_EQ(ReadText(stl), stlBytes);
    EXPECT_EQ(ReadText(notes), "my notes");
    // A picture replaces a picture; anything else only when asked to.
    ASSERT_EQ(RunCli({"thumbnail", stl, notes, "--force"}).code, 0);
    // 128 is the thumbnail's size when no -s is given. The file keeps its .txt name, yet it now
    // holds a PNG.
    EXPECT_EQ(ReadPngSize(notes).width, 128u);
    // Needs no --force any more: what counts is that notes.txt now holds a picture, not how it is
    // named. The width changes from 128 to 400, which shows that it was replaced.
    ASSERT_EQ(RunCli({"preview", archive, "bracket", "-o", notes}).code, 0);
    EXPECT_EQ(ReadPngSize(notes).width, 400u);
}

TEST(CliOutput, AWriteThatFailsIsAFailure) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"bracket", "gear"});
    // Each write to /dev/full fails for want of space. The list is short enough to stay in the
    // stream's buffer, so the failure comes out only when the buffer is flushed, and Run has to do
    // that before it decides on its code.
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    // Run is called directly because RunCli provides both outputs itself and could not pass the
    // full device.
    EXPECT_EQ(cli::Run({"list", archive}, full, err), 1);
    std::fclose(full);
    EXPECT_EQ(ReadAll(err),
              "trivault-cli: standard output: cannot write: No space left on device\n");
}

TEST(CliAdd, ChangesTheArchiveALinkNamesAndKeepsTheLink) {
    const std::string folder = WorkFolder();
    const std::string archive = SampleArchive(folder, {"bracket"});
    const std::string link = folder + "/link.vnx";
    // A relative target is looked up from the folder of the link, so "parts.vnx" is the archive
    // SampleArchive made beside it.
    fs::create_symlink("parts.vnx", link);
    const Result r = RunCli({"add", link, kSamples + "/gear.stl"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Saving by putting a new file in place of the given name would turn the link into a plain
    // file and leave the real archive as it was. This line checks the first, and opening the
    // archive by its own name below checks the second.
    EXPECT_TRUE(fs::is_symlink(link));
    CVnxArchive model;
    ASSERT_EQ(model.OpenArchive(archive), 0);
    EXPECT_EQ(model.Parts().size(), 2u);
}

TEST(CliUsage, ExitsWithTwoAndSaysWhereToReadMore) {
    // None of the files named here exists. A command that went for the file before it had checked
    // its arguments would fail with code 1, so code 2 also shows the order of the checks.
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate"},
        {"--bogus"},
        {"list"},
        {"list", "a.vnx", "b.vnx"},
        {"list", "--ascii", "a.vnx"},
        {"list", "--verbose=yes", "a.vnx"},
        {"add", "a.vnx"},
        {"remove", "a.vnx"},
        {"extract", "a.vnx"},
        {"extract", "a.vnx", "-o"},
        {"preview", "a.vnx", "gear"},
        {"thumbnail", "in.stl"},
        {"thumbnail", "-s", "8", "in.stl", "out.png"},
        {"thumbnail", "-s", "12x", "in.stl", "out.png"},
        {"thumbnail", "--max-input", "64Q", "in.stl", "out.png"},
        {"--yes", "--no", "list", "a.vnx"},
        {"demo", "extra"},
        {"help", "frobnicate"},
        {"extract", "a.vnx", "-o", "-"},
        {"extract", "a.vnx", "gear", "ring", "-o", "-"},
        {"add", "--replace", "--skip-existing", "a.vnx", "x.stl"},
        {"add", "a.vnx", "-", "-"},
        {"add", "--name", "a/b", "a.vnx", "-"},
        {"list", "--json", "--bytes", "a.vnx"},
        {"pack", "x.stl"},
        {"pack", "-o", "out", "-j", "0", "x.stl"},
        {"pack", "-o", "out", "-"},
        {"--", "list", "a.vnx"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = RunCli(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.rfind("trivault-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'trivault-cli "), std::string::npos) << r.err;
        // Usage errors go to the error output alone, so a program that reads the standard output
        // gets nothing it could take for a result.
        EXPECT_EQ(r.out, "");
    }
}

TEST(CliUsage, HasHelpForTheProgramAndEveryCommand) {
    const Result program = RunCli({"--help"});
    ASSERT_EQ(program.code, 0);
    EXPECT_EQ(RunCli({"help"}).out, program.out);
    for (const char* command : {"add", "list", "info", "remove", "extract", "preview", "thumbnail",
                                "verify", "salvage", "pack", "demo", "help"}) {
        SCOPED_TRACE(command);
        // The program's help has a line of its own for the command: two spaces, the name and a
        // space. This keeps a mention of the name inside another command's description from
        // counting.
        EXPECT_NE(program.out.find(std::string("\n  ") + command + " "), std::string::npos);
        const Result own = RunCli({command, "--help"});
        EXPECT_EQ(own.code, 0);
        EXPECT_EQ(own.out.rfind(std::string("Usage: trivault-cli ") + command + " ", 0), 0u)
            << own.out;
        // The two ways to ask for a command's help must give the same text, just as "help" and
        // "--help" do for the program.
        EXPECT_EQ(RunCli({"help", command}).out, own.out);
    }
    const Result version = RunCli({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("trivault-cli ", 0), 0u);
}

TEST(CliPaths, ReadsFileLocationsAndMakesPathsAbsolute) {
    struct Case {
        std::string location;
        std::string path;  // empty: refused
    };
    // Only file locations are decoded: %20 becomes a space and %23 a number sign. The refusals are
    // a foreign host, another scheme, an escape cut short, one that is not hexadecimal, and %00, a
    // zero byte, which would end the path early in a C call.
    const Case locations[] = {
        {"/a/b.stl", "/a/b.stl"},
        {"rel/b.stl", "rel/b.stl"},
        {"file:///a/b%20c%23.stl", "/a/b c#.stl"},
        {"FILE://localhost/x.vnx", "/x.vnx"},
        {"file://host/x.stl", ""},
        {"http://host/x.stl", ""},
        {"file:///a%2", ""},
        {"file:///a%zz", ""},
        {"file:///a%00b", ""},
    };
    for (const Case& c : locations) {
        SCOPED_TRACE(c.location);
        std::string path;
        const Status s = cli::PathFromLocation(c.location, &path);
        // The empty path marks a refusal, so success is expected exactly when there is a path to
        // compare.
        EXPECT_EQ(s.ok(), !c.path.empty()) << s.ToString();
        if (s.ok()) {
            EXPECT_EQ(path, c.path);
        }
    }

    const std::string cwd = fs::current_path().string();
    // "." steps, doubled slashes and a slash at the end are dropped, but ".." is kept: if /a is a
    // symbolic link, /a/../b is not /b, and folding the text would name another file.
    const Case absolute[] = {
        {"/a/./b//c/", "/a/b/c"},
        {"/a/../b", "/a/../b"},
        {"x.vnx", cwd + "/x.vnx"},
        {"./sub/./x.vnx", cwd + "/sub/x.vnx"},
    };
    for (const Case& c : absolute) EXPECT_EQ(cli::MakeAbsolute(c.location), c.path);
}

}  // namespace

TEST(CliAdd, PacksAndExtractsTheSameOnEveryNumberOfThreads) {
    const std::string folder = WorkFolder();
    std::vector<std::string> files;
    for (const char* name : {"gear", "ring", "gear_ascii", "bracket", "open_box", "two_shells"})
        files.push_back(kSamples + "/" + name + ".stl");
    // The missing file stands before the last one, so the run has to pass a failure, with --yes as
    // the answer, to reach it. Every number of threads must give the same result there as well.
    files.push_back(folder + "/missing.stl");
    files.push_back(kSamples + "/gear.stl");  // named "gear (2)"
    std::string listed;
    std::vector<std::string> written;
    for (const char* jobs : {"1", "3", "16"}) {
        SCOPED_TRACE(jobs);
        const std::string archive = folder + "/j" + jobs + ".vnx";
        std::vector<std::string> args = {"add", "-j", jobs, "--yes", archive};
        args.insert(args.end(), files.begin(), files.end());
        const Result added = RunCli(args);
        EXPECT_EQ(added.code, 1) << added.err;  // the missing file; the others are added
        const Result list = RunCli({"list", "--bytes", archive});
        ASSERT_EQ(list.code, 0) << list.err;
        // Name, size and triangles; the packed estimates follow the whole file's deflated
        // size, which the identities (new at every save) change by a byte or so.
        std::string parts;
        std::istringstream lines(list.out);
        // With --bytes a line has five fields separated by tabs. Fields 0, 1 and 4 are the name,
        // the size and the triangles; the packed size and the ratio in between are left out for
        // the reason above.
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> field;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) field.push_back(cell);
            ASSERT_EQ(field.size(), 5u) << line;
            parts += field[0] + " " + field[1] + " " + field[4] + "\n";
        }
        // The first round, with one thread, sets the reference, and the rounds with 3 and 16
        // threads are held against it. The order of the lines counts, so parts may not be stored
        // in the order in which threads finish them.
        if (listed.empty()) listed = parts;
        EXPECT_EQ(parts, listed);
        const std::string out = folder + "/out" + jobs;
        const Result extracted = RunCli({"extract", "-j", jobs, archive, "-o", out});
        ASSERT_EQ(extracted.code, 0) << extracted.err;
        std::vector<std::string> these;
        for (const auto& entry : fs::directory_iterator(out))
            these.push_back(entry.path().filename());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        std::sort(these.begin(), these.end());
        if (written.empty()) written = these;
        EXPECT_EQ(these, written);
        // out1 is the folder of the round with one thread. The files must match its files byte for
        // byte, a stricter test than the same mesh.
        for (const std::string& name : these)
            EXPECT_EQ(ReadText(out + "/" + name), ReadText(folder + "/out1/" + name)) << name;
    }
    // Eight files were given and one is missing. The second gear adds a part under a name of its
    // own, so seven files come out.
    EXPECT_EQ(written.size(), 7u);
}

// An archive of six parts over several deflate blocks, and a copy with one byte flipped in its
// middle, which loses some parts and not others.
struct DamagedArchive {
    std::string good, damaged;
};
DamagedArchive MakeDamagedArchive(const std::string& folder) {
    DamagedArchive a{folder + "/parts.vnx", folder + "/damaged.vnx"};
    std::vector<std::string> args{"add", a.good};
    for (int i = 0; i < 6; ++i) {
        const std::string stl = folder + "/part" + std::to_string(i) + ".stl";
        // The strips have 900, 1000 and so on up to 1400 facets. The different counts tell the
        // parts apart, and CliVerify looks for the 900 of part0.
        testsupport::WriteFile(stl, testsupport::BinaryStl(testsupport::StlStrip(900 + 100 * i)));
        args.push_back(stl);
    }
    EXPECT_EQ(RunCli(args).code, 0);
    // A sync mark between two deflate blocks, which is found damaged wherever the parts lie
    // (a literal flipped may inflate to the right length and cost every block before it).
    std::vector<uint8_t> bytes = testsupport::ReadFile(a.good);
    // The mark is the length of an empty stored block, two zero bytes, followed by its complement,
    // two bytes of FF. An inflater compares the two, so a changed byte in the complement is
    // noticed at that spot.
    const uint8_t sync[4] = {0x00, 0x00, 0xFF, 0xFF};
    // The search starts in the middle of the file so that there is data on both sides of the
    // damage: parts to recover as well as parts to lose.
    const auto mark =
        std::search(bytes.begin() + ptrdiff_t(bytes.size() / 2), bytes.end(), sync, sync + 4);
    EXPECT_NE(mark, bytes.end());
    // The check above does not stop the function, so the end iterator must be kept from being
    // written through. The flip turns the last FF into 00.
    if (mark != bytes.end()) mark[3] ^= 0xFF;
    testsupport::WriteFile(a.damaged, bytes);
    return a;
}

TEST(CliSalvage, WritesTheIntactPartsAndNamesTheLostOnes) {
    const std::string folder = WorkFolder();
    const DamagedArchive a = MakeDamagedArchive(folder);
    const std::string repaired = folder + "/repaired.vnx";
    const Result r = RunCli({"salvage", a.damaged, "-o", repaired});
    // The archive is written and the code is still 1, since parts were lost. A script can tell a
    // partial recovery from a full one, which gives 0 at the end of this test.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(a.damaged + ": damaged: document block "), std::string::npos) << r.err;
    // The text stops inside the name, because which of part0 to part5 is lost depends on where the
    // mark lies in the file.
    EXPECT_NE(r.err.find(a.damaged + ": lost part 'part"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(" lost"), std::string::npos) << r.out;
    // Every part recovered extracts as it did from the intact archive.
    CVnxArchive model;
    ASSERT_EQ(model.OpenArchive(repaired), 0);
    // Between one and five of the six parts must have come back. With none the loop below would
    // check nothing, and with six there would have been no loss to report.
    ASSERT_FALSE(model.Parts().empty());
    ASSERT_LT(model.Parts().size(), 6u);
    ASSERT_EQ(RunCli({"extract", a.good, "-o", folder + "/good"}).code, 0);
    ASSERT_EQ(RunCli({"extract", repaired, "-o", folder + "/repaired"}).code, 0);
    // The other way to the same parts: extracting from the damaged archive directly, without
    // writing a repaired one first. It too reports the loss with code 1.
    const Result salvaged = RunCli({"extract", "--salvage", a.damaged, "-o", folder + "/salvaged"});
    EXPECT_EQ(salvaged.code, 1);
    EXPECT_NE(salvaged.err.find("lost part 'part"), std::string::npos) << salvaged.err;
    for (const PartEntry& e : model.Parts()) {
        const std::string file = "/" + e.name + ".stl";
        EXPECT_TRUE(SameStl(folder + "/good" + file, folder + "/repaired" + file)) << e.name;
        // The files extracted straight from the damaged archive are compared byte for byte with
        // those of the intact one, while those that went through the repaired archive are compared
        // as meshes.
        EXPECT_EQ(testsupport::ReadFile(folder + "/good" + file),
                  testsupport::ReadFile(folder + "/salvaged" + file))
            << e.name;
    }
    // An intact archive is copied whole.
    const Result whole = RunCli({"salvage", a.good, "-o", folder + "/copy.vnx"});
    EXPECT_EQ(whole.code, 0) << whole.err;
    EXPECT_NE(whole.out.find("6 of 6 parts recovered, nothing lost"), std::string::npos)
        << whole.out;
}

TEST(CliSalvage, NeverWritesOverItsInput) {
    const std::string folder = WorkFolder();
    const DamagedArchive a = MakeDamagedArchive(folder);
    const std::vector<uint8_t> before = testsupport::ReadFile(a.damaged);
    const std::string link = folder + "/link.vnx";
    ASSERT_EQ(symlink(a.damaged.c_str(), link.c_str()), 0);
    const std::string existing = folder + "/existing.vnx";
    testsupport::WriteFile(existing, std::vector<uint8_t>{1, 2, 3});
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The damaged archive is recognised through a symbolic link too, and there --force does not
    // help. It does allow another existing file to be replaced, as the run after the loop shows.
    const Case cases[] = {
        {{"salvage", a.damaged, "-o", a.damaged}, "is the damaged archive itself"},
        {{"salvage", a.damaged, "-o", link, "--force"}, "is the damaged archive itself"},
        {{"salvage", a.damaged, "-o", existing}, "exists; --force replaces it"},
        {{"salvage", a.damaged, "-o", folder + "/out.zip"}, "must end in .vnx"},
    };
    for (const Case& c : cases) {
        // The fourth argument is the output path, the one thing that differs in all four cases.
        SCOPED_TRACE(c.args[3]);
        const Result r = RunCli(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(testsupport::ReadFile(a.damaged), before);
    EXPECT_EQ(testsupport::ReadFile(existing), (std::vector<uint8_t>{1, 2, 3}));
    // The code 1 here stands for the lost parts, not for a refusal. That the three bytes were
    // replaced by a real archive is shown by opening it below.
    EXPECT_EQ(RunCli({"salvage", a.damaged, "-o", existing, "--force"}).code, 1);
    CVnxArchive model;
    EXPECT_EQ(model.OpenArchive(existing), 0);
    EXPECT_EQ(RunCli({"salvage", a.damaged}).code, 2);
}

TEST(CliVerify, NamesTheDamageAndTheIntactPartsOfADamagedArchive) {
    const std::string folder = WorkFolder();
    const DamagedArchive a = MakeDamagedArchive(folder);
    const Result r = RunCli({"verify", a.damaged});
    EXPECT_EQ(r.code, 1);
    // The damage is reported ahead of the parts, with its place in the document and in the file.
    EXPECT_EQ(r.out.rfind("DAMAGED document block ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(", file byte "), std::string::npos) << r.out;
    // part0 was added first, and the changed byte lies in the second half of the file, so this
    // part has to be found whole, with its 900 triangles.
    EXPECT_NE(r.out.find("ok      part0: intact, 900 triangles\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("LOST    part 'part"), std::string::npos) << r.out;
    const Result json = RunCli({"verify", "--json", a.damaged});
    EXPECT_EQ(json.code, 1);
    // With --json the output has to be one valid document even though the command fails; parse
    // throws on any other text mixed into it.
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_TRUE(j["damaged"].get<bool>());
    // The two offsets are different measures: one counts in the unpacked document, the other in
    // the file. Zero would mean damage at the very start, which the choice of the mark rules out.
    EXPECT_GT(j["damage"]["document_offset"].get<uint64_t>(), 0u);
    EXPECT_GT(j["damage"]["file_offset"].get<uint64_t>(), 0u);
    EXPECT_FALSE(j["damage"]["first_part"].get<std::string>().empty());
    EXPECT_GT(j["failed"].get<size_t>(), 0u);
    // The intact archive verifies as it always did.
    const Result good = RunCli({"verify", a.good});
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out.find("DAMAGED"), std::string::npos);
}
