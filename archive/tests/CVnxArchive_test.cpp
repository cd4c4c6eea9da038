/*
 * Tests CVnxArchive by adding small STL files to a model, saving it, and checking the result both
 * through a second model and in the raw bytes. Unusual input is made by unpacking a good archive,
 * cutting or splicing the plain document at the offsets TopChunks gives, and packing it again.
 * Later tests compare coded mesh streams found by MeshStreamPlaces, and whole documents after
 * WithoutIdentities has evened out their identities. Result codes are checked as closely as
 * contents: 0 is success, 1 an open that skipped an object, and negative values are failures.
 */
#include "archive/CVnxArchive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ArchiveTestUtil.h"
#include "archive/MeshBoxCache.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVParSection.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVSceneDependency.h"
#include "docmodel/IVSection.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MUID.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"

using namespace archivetest;
using CVnxArchiveTest = ArchiveTest;

// Takes two parts through a save and an open. Ring is added first, yet Parts()[0] is gear: adding
// keeps the part list sorted by name, while the document keeps the order of adding, which is the
// order an open then lists.
TEST_F(CVnxArchiveTest, SavesMeshesAndSectionsThenParametersThenTheSceneAndReadsThemBack) {
    const std::string archive = PathOf("two.vnx");
    {
        CVnxArchive a;
        a.ResetScene();
        ASSERT_EQ(a.AddStl(WriteStl("ring.stl", 2)), 0);
        ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 1)), 0);
        // Before any save the packed size is unknown.
        EXPECT_EQ(a.Parts()[0].packed, -1);
        EXPECT_DOUBLE_EQ(a.Parts()[0].ratio, -1.0);
        EXPECT_EQ(a.Parts()[0].preview.width, 0) << "made when asked for";
        // Index 1 asks for the 67 wide image and index 0 for the 400 wide one, with the name
        // matched regardless of case. Asking for the ring's image is what makes the gear entry
        // give up its own, as the next checks show.
        EXPECT_EQ(a.GetPartImage("gear", 1)->width, 67);
        EXPECT_EQ(a.GetPartImage("gear", 0)->width, 400);
        EXPECT_EQ(a.GetPartImage("RING", 0)->width, 400);
        EXPECT_EQ(a.Parts()[0].preview.width, 0) << "only the part on show keeps its images";
        EXPECT_EQ(a.Parts()[0].thumbnail.width, 0);
        ASSERT_EQ(a.SaveArchive(archive), 0);
        // Each entry's packed value is its mesh's packed size scaled by the archive ratio.
        auto* mesh = MDynCast<IVSTLData>(a.DataObjects()[a.FindMeshObject("gear")].Get());
        EXPECT_EQ(a.Parts()[0].packed, int32_t(mesh->PackedSize() * a.ArchiveRatio()));
        EXPECT_GT(a.Parts()[0].packed, 0);
    }
    const Bytes file = ReadFile(archive);
    // The header takes 13 bytes here: six of magic, two of version, one for the method and four
    // for the length. A larger file has payload after them, and the fixed indexes below stay in
    // range.
    ASSERT_GT(file.size(), 13u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "DUZUDO");
    EXPECT_EQ(file[6], 2);
    EXPECT_EQ(file[7], 1);
    const Bytes d = Unpack(file);
    // Deflated (the document is far longer than 20 bytes and compresses well): method 1, L.
    EXPECT_EQ(file[8], 1);
    // The length counts the document after unpacking, not the deflated bytes that follow it in the
    // file.
    EXPECT_EQ(LoadLE32(&file[9]), d.size());
    std::vector<std::string> tags;
    for (const TopChunk& c : TopChunks(d)) tags.push_back(c.tag);
    const std::string mesh = IVSTLData::StaticClass().Tag();
    const std::string section = IVSection::StaticClass().Tag();
    const std::string meshPar = IVParSTLData::StaticClass().Tag();
    const std::string sectionPar = IVParSection::StaticClass().Tag();
    // A mesh is followed at once by its section, and the parameter objects come later in the same
    // order, so the n-th parameter chunk belongs to the n-th data chunk. The scene closes the
    // document, which several tests rely on when they cut or insert at the last chunk.
    EXPECT_EQ(tags,
              (std::vector<std::string>{mesh, section, mesh, section, meshPar, sectionPar, meshPar,
                                        sectionPar, IVSceneDependency::StaticClass().Tag()}));

    CVnxArchive b;
    b.ResetScene();
    ASSERT_EQ(b.OpenArchive(archive), 0);
    EXPECT_EQ(Names(b), (std::vector<std::string>{"ring", "gear"}));  // document order
    EXPECT_EQ(b.GetPartTriangles("ring"), 2u);
    EXPECT_EQ(b.GetPartTriangles("GEAR"), 1u);
    EXPECT_EQ(b.TotalTriangles(), 3u);
    // A part counts as two data objects, its mesh and its section, so two parts give four objects
    // here and four entries in the scene.
    EXPECT_EQ(b.DataObjects().size(), 4u);
    EXPECT_EQ(b.Scene()->GetCount(), 4u);
    // The parts reload their meshes from the temporary file: the model saves again.
    EXPECT_EQ(b.SaveArchive(PathOf("again.vnx")), 0);
}

// Checks how a taken name gets a counter, first through AddStl and then through MakeUniquePartName
// alone.
TEST_F(CVnxArchiveTest, NamesPartsUniquelyIgnoringCase) {
    CVnxArchive a;
    a.ResetScene();
    const std::string gear = WriteStl("gear.stl", 1);
    EXPECT_EQ(a.AddStl(gear), 0);
    EXPECT_EQ(a.AddStl(gear), 0);
    EXPECT_EQ(a.AddStl(WriteStl("GEAR.STL", 1)), 0);
    for (const char* odd : {"Bracket (x)", "x ( -7)", "y (2147483648)"})
        EXPECT_EQ(a.AddStl(WriteStl(std::string(odd) + ".stl", 1)), 0);
    // GEAR.STL becomes GEAR (3) because the counter runs over all casings of the base while the
    // spelling stays that of the file. Its place after gear (2) shows that the sort ignores case
    // too, as a plain byte order would put capitals first.
    EXPECT_EQ(Names(a), (std::vector<std::string>{"Bracket (x)", "gear", "gear (2)", "GEAR (3)",
                                                  "x ( -7)", "y (2147483648)"}));
    struct Case {
        const char* in;
        const char* out;
    };
    // Every wanted name but the first is taken in the model above. "Gear" finds gear, gear (2) and
    // GEAR (3) in use and gets 4. "x ( -7)" is read as base "x" with a counter, and the search
    // from 2 gives "x (2)". 2147483648 is one more than a signed 32-bit number holds, so there the
    // whole name is the base.
    const Case kCases[] = {
        {"free", "free"},
        {"Gear", "Gear (4)"},
        {"gear (2)", "gear (4)"},  // the counter of the name is its base's
        {"x ( -7)", "x (2)"},      // both sides trimmed, a sign and leading space accepted
        {"Bracket (x)", "Bracket (x) (2)"},
        {"y (2147483648)", "y (2147483648) (2)"},  // not a 32-bit counter
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        std::string name = c.in;
        // The call changes only the string passed in and reserves nothing in the model, so the
        // rows don't affect each other: two of them may both end at counter 4.
        a.MakeUniquePartName(name);
        EXPECT_EQ(name, c.out);
    }
    // Neither of these two files exists, yet the result is -4 and not -3, so the extension is
    // checked before the file is looked for.
    EXPECT_EQ(a.AddStl(PathOf("gear.st")), -4);
    EXPECT_EQ(a.AddStl(PathOf("gear")), -4);
    EXPECT_EQ(a.AddStl(PathOf("missing.stl")), -3);
    // The three refused adds leave no trace: six parts, and twelve objects for their meshes and
    // sections.
    EXPECT_EQ(a.Parts().size(), 6u);
    EXPECT_EQ(a.DataObjects().size(), 12u);
}

// Adds and removes parts at random and checks each proposed name against a plain rule: it must be
// free, and a counter must be the lowest one free from 2 upwards. Removals matter because they
// open gaps that the next name has to fill.
TEST_F(CVnxArchiveTest, NamingGivesTheFirstFreeCounterAsPartsComeAndGo) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    const auto folded = [](std::string s) {
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // The pool is small and its names differ in case, spacing and counters, so collisions are
    // frequent and bases that themselves end in a counter come up.
    const char* const kPool[] = {"gear",       "GEAR", "gear (2)",  "Gear (3)",    "gear (x)",
                                 "gear  (2) ", "bolt", "bolt (10)", "bolt (2) (2)"};
    // A fixed seed makes a failing step come back the same on the next run.
    std::mt19937 rng(20261218);
    CVnxArchive a;
    a.ResetScene();
    for (int step = 0; step < 800; ++step) {
        // About one step in four removes a part. While the list is empty the step goes on to add
        // one instead.
        if (rng() % 4 == 0 && !a.Parts().empty()) {
            a.MarkForRemoval(rng() % a.Parts().size());
            a.DropMarkedEntries();
            continue;
        }
        const std::string wanted = kPool[rng() % std::size(kPool)];
        std::string name = wanted;
        a.MakeUniquePartName(name);
        SCOPED_TRACE(std::to_string(step) + ": " + wanted + " -> " + name);
        // The taken names are read anew from the model at each step, so the check doesn't depend
        // on bookkeeping of its own that could drift.
        std::set<std::string> taken;
        for (const std::string& n : Names(a)) taken.insert(folded(n));
        ASSERT_FALSE(taken.count(folded(name)));
        // An unchanged name only has to be free, which was checked above. The counter rule applies
        // once a name was altered.
        if (name != wanted) {
            // "<base> (n)" with every counter from 2 to n - 1 taken.
            const size_t open = name.rfind(" (");
            // For "gear (4)" the last " (" is at 4, so the base is "gear" and the number is read
            // from "4)", where stoull stops at the parenthesis; 2 and 3 must then be taken.
            // Searching from the end keeps "bolt (2)" whole as the base of "bolt (2) (3)".
            const std::string base = name.substr(0, open);
            const uint64_t n = std::stoull(name.substr(open + 2));
            for (uint64_t m = 2; m < n; ++m)
                EXPECT_TRUE(taken.count(folded(base + " (" + std::to_string(m) + ")"))) << m;
        }
        // No STL file is needed here, since only the name of the mesh object matters to this test.
        MDynPtr<IVSTLData> mesh = MDynPtr<IVSTLData>::Make();
        mesh->SetName(name);
        a.AddPartEntry(*mesh);
    }
}

// Parts added as d, b, a, c are listed sorted, and the marks below refer to places in that sorted
// list.
TEST_F(CVnxArchiveTest, EstimatesMemoryAndDropsMarkedEntriesInOrder) {
    CVnxArchive a;
    a.ResetScene();
    EXPECT_EQ(a.FormatMemoryEstimate(), "0 B");
    for (const char* n : {"d", "b", "a", "c"})
        ASSERT_EQ(a.AddStl(WriteStl(std::string(n) + ".stl", 3)), 0);
    EXPECT_EQ(Names(a), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(a.FormatMemoryEstimate(), "1.2 KB");
    // Marking removes nothing yet, so index 2 still means "c" after index 0 was marked. Both go
    // together in DropMarkedEntries, and the others keep their order.
    a.MarkForRemoval(0);
    a.MarkForRemoval(2);
    a.DropMarkedEntries();
    EXPECT_EQ(Names(a), (std::vector<std::string>{"b", "d"}));
}

// Rebuilds one good document in three ways to tell apart what an open ignores, what it reports as
// skipped and what makes it fail.
TEST_F(CVnxArchiveTest, SkipsAFilePropertyChunkAndUnknownClasses) {
    const std::string archive = PathOf("a.vnx");
    {
        CVnxArchive a;
        a.ResetScene();
        ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 2)), 0);
        ASSERT_EQ(a.SaveArchive(archive), 0);
    }
    const Bytes file = ReadFile(archive);
    const Bytes d = Unpack(file);
    const std::vector<TopChunk> chunks = TopChunks(d);

    // The document starts with four bytes that belong to no chunk. They have to stay in front, so
    // the extra chunk goes in right after them.
    Bytes withProperties(d.begin(), d.begin() + 4);
    // The content is filler, so the reader can get past this chunk only by its length. The result
    // stays 0, unlike the 1 for an object of an unknown class.
    const Bytes props = Chunk("MFILEP", Bytes(37, 0xEE));
    withProperties.insert(withProperties.end(), props.begin(), props.end());
    withProperties.insert(withProperties.end(), d.begin() + 4, d.end());

    const Bytes withUnknown = WithUnknownObject(d);

    // The scene is the last chunk, so cutting at its start drops it and leaves all the other
    // chunks whole.
    const Bytes noScene(d.begin(), d.begin() + ptrdiff_t(chunks.back().at));

    struct Case {
        const char* why;
        Bytes document;
        int result;
        size_t parts;
    };
    const Case kCases[] = {
        {"file property chunk first", withProperties, 0, 1},
        {"object of an unregistered class", withUnknown, 1, 1},
        {"no scene", noScene, -5, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        CVnxArchive b;
        b.ResetScene();
        EXPECT_EQ(b.OpenArchive(WriteFile("case.vnx", Pack(file, c.document))), c.result);
        EXPECT_EQ(b.Parts().size(), c.parts);
        // Holds for the failed open as well: without a scene, the mesh and section that stand in
        // the document must not stay behind in the model.
        EXPECT_EQ(b.DataObjects().size(), 2 * c.parts);
        EXPECT_EQ(b.GetPartTriangles("gear"), c.parts ? 2u : 0u);
    }
}

// Opening into a model that already has parts adds to it. The file used is the model's own save,
// the hardest case, as each identity in it is already in use.
TEST_F(CVnxArchiveTest, MergingAnArchiveAddsIndependentCopies) {
    CVnxArchive a;
    a.ResetScene();
    ASSERT_EQ(a.AddStl(WriteStl("Bracket.stl", 2)), 0);
    const std::string own = PathOf("own.vnx");
    ASSERT_EQ(a.SaveArchive(own), 0);
    MDynBase* original = a.DataObjects()[0].Get();

    // The file carries the identities of this model's live objects.
    ASSERT_EQ(a.OpenArchive(own), 0);
    EXPECT_EQ(Names(a), (std::vector<std::string>{"Bracket", "Bracket (2)"}));
    ASSERT_EQ(a.DataObjects().size(), 4u);
    // The part that was there must still be the same object under the same name; the newcomer is
    // the one that gets renamed.
    EXPECT_EQ(a.DataObjects()[0].Get(), original);
    EXPECT_EQ(MDynCast<IVSTLData>(original)->Name().View(), "Bracket");
    EXPECT_NE(a.DataObjects()[2].Get(), original);
    auto* copySection = MDynCast<IVSection>(a.DataObjects()[3].Get());
    ASSERT_NE(copySection, nullptr);
    // The copied section must cut the copied mesh. References inside the file have to follow the
    // new identities, or this input would point back at the original.
    EXPECT_EQ(static_cast<MDynBase*>(copySection->GetInput(0)), a.DataObjects()[2].Get());
    EXPECT_NE(MDynCast<MUID>(original)->GetIdentity(),
              MDynCast<MUID>(a.DataObjects()[2].Get())->GetIdentity());
    EXPECT_EQ(a.Scene()->GetCount(), 4u);

    // The same file once more, then the doubled model written and read into a fresh one.
    ASSERT_EQ(a.OpenArchive(own), 0);
    EXPECT_EQ(Names(a).back(), "Bracket (3)");
    // Three parts go into one file here. If two of them shared an identity, a reader would take
    // them for one object stored twice, and the fresh model would come up short.
    ASSERT_EQ(a.SaveArchive(own), 0);
    CVnxArchive b;
    b.ResetScene();
    ASSERT_EQ(b.OpenArchive(own), 0);
    EXPECT_EQ(Names(b), (std::vector<std::string>{"Bracket", "Bracket (2)", "Bracket (3)"}));
    EXPECT_EQ(b.TotalTriangles(), 6u);
}

// Makes a save fail in two ways, at a folder that doesn't exist and at a write that runs out of
// room, and checks that neither harms the earlier file or the model.
TEST_F(CVnxArchiveTest, AFailedSaveKeepsThePreviousFile) {
    CVnxArchive a;
    a.ResetScene();
    ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 2)), 0);
    const std::string archive = PathOf("keep.vnx");
    ASSERT_EQ(a.SaveArchive(archive), 0);
    const Bytes before = ReadFile(archive);

    // A folder that is not there fails the save, and leaves nothing behind under a temporary
    // name.
    ASSERT_EQ(a.AddStl(WriteStl("ring.stl", 1)), 0);
    EXPECT_EQ(a.SaveArchive(PathOf("no/such/folder.vnx")), -3);
    EXPECT_EQ(ReadFile(archive), before);
    size_t files = 0;
    // Counts whatever is in the test folder, so a leftover under any name would raise the number.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir)) ++files;
    EXPECT_EQ(files, 3u);  // gear.stl, ring.stl and keep.vnx

    EXPECT_EQ(a.RemovePart("RING"), 0);
    // A memory file that refuses writes after 100 bytes stands in for a disk that fills up
    // partway. The error has to come back from deep inside the object writer, and the real save
    // after it shows that the model wasn't spoiled.
    MMemFile full;
    full.Reset(0);
    full.FailWritesAfter(100);
    EXPECT_EQ(a.WriteObjects(full), -3);
    EXPECT_EQ(a.SaveArchive(archive), 0);
}

// Removing a part has to shorten the data objects, the parameter objects and the scene's own list
// by the same entries.
TEST_F(CVnxArchiveTest, RemovesAPartWithItsSection) {
    CVnxArchive a;
    a.ResetScene();
    ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 1)), 0);
    ASSERT_EQ(a.AddStl(WriteStl("ring.stl", 2)), 0);
    // An unknown name gives -2 and changes nothing.
    EXPECT_EQ(a.RemovePart("nothing"), -2);
    EXPECT_EQ(a.DataObjects().size(), 4u);
    EXPECT_EQ(a.RemovePart("GEAR"), 0);
    ASSERT_EQ(a.DataObjects().size(), 2u);
    EXPECT_EQ(a.ParameterObjects().size(), 2u);
    ASSERT_EQ(a.Scene()->GetCount(), 2u);
    // The three lists run in parallel by index. If the removal took different places out of them,
    // the ring would be shown with the parameters of another object.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(static_cast<MDynBase*>(a.Scene()->GetObject(i)), a.DataObjects()[i].Get());
        EXPECT_EQ(a.Scene()->GetParameterHandle(i).Get(), a.ParameterObjects()[i].Get());
    }
    // The value is an index into the data objects. The ring's mesh stood at 2 behind the gear and
    // its section, and moves to 0 once they are gone.
    EXPECT_EQ(a.FindMeshObject("ring"), 0);
    EXPECT_EQ(a.Parts().size(), 2u);  // the list is the caller's to drop
    a.MarkForRemoval(size_t(a.FindPart("gear")));
    a.DropMarkedEntries();
    const std::string archive = PathOf("one.vnx");
    ASSERT_EQ(a.SaveArchive(archive), 0);
    // Five chunks are one part's share: mesh, section, the parameters of each, and the scene.
    EXPECT_EQ(TopChunks(Unpack(ReadFile(archive))).size(), 5u);
}

// With SetReplaceOnAdd on, a name already in use makes the new part take the place of the old one
// instead of getting a counter.
TEST_F(CVnxArchiveTest, AddingCanReplaceThePartOfTheSameName) {
    CVnxArchive a;
    a.ResetScene();
    ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 1)), 0);
    ASSERT_EQ(a.AddStl(WriteStl("ring.stl", 2)), 0);
    a.SetReplaceOnAdd(true);
    ASSERT_EQ(a.AddStl(WriteStl("GEAR.stl", 3)), 0);
    // The match ignores case, and the entry takes the spelling of the new file.
    EXPECT_EQ(Names(a), (std::vector<std::string>{"GEAR", "ring"}));
    EXPECT_EQ(a.GetPartTriangles("gear"), 3u);
    EXPECT_EQ(a.DataObjects().size(), 4u) << "the old mesh and its section are gone";
    EXPECT_EQ(a.Scene()->GetCount(), 4u);
    // A file that cannot be read replaces nothing.
    const std::string bad = WriteFile("ring.stl", Bytes(135, 0));
    // A binary STL takes 84 bytes plus 50 for each facet, so 134 could be a whole file but 135
    // cannot. The read has to fail before the old ring is removed, which is why its two triangles
    // are still there.
    EXPECT_EQ(a.AddStl(bad), -3);
    EXPECT_EQ(a.GetPartTriangles("ring"), 2u);
    const std::string archive = PathOf("replaced.vnx");
    ASSERT_EQ(a.SaveArchive(archive), 0);
    CVnxArchive b;
    ASSERT_EQ(b.OpenArchive(archive), 0);
    EXPECT_EQ(b.Parts().size(), 2u);
    EXPECT_EQ(b.GetPartTriangles("gear"), 3u);
    EXPECT_EQ(b.GetPartTriangles("ring"), 2u);
}

// Covers three layers of damage: the header, the packed payload, and the document inside a payload
// that unpacks well.
TEST_F(CVnxArchiveTest, DamagedArchivesFailWithTheirCodes) {
    const std::string archive = PathOf("good.vnx");
    {
        CVnxArchive a;
        a.ResetScene();
        ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 3)), 0);
        ASSERT_EQ(a.SaveArchive(archive), 0);
    }
    const Bytes good = ReadFile(archive);
    // A fresh model for each attempt keeps one failed open from influencing the next.
    const auto open = [&](const Bytes& bytes) {
        CVnxArchive b;
        b.ResetScene();
        return b.OpenArchive(WriteFile("bad.vnx", bytes));
    };
    struct Case {
        const char* why;
        Bytes bytes;
        int result;
    };
    // Byte 20 lies past the 13 header bytes, so this damages the deflated data and leaves the
    // header readable.
    Bytes flippedPayload = good;
    flippedPayload[20] ^= 0x55;
    // The document is packed as it was and only the first version byte is raised from 2 to 3, so
    // nothing but that byte can cause the refusal.
    Bytes badVersion = Pack(good, Unpack(good));
    badVersion[6] = 3;
    // A header that is short or has other magic gives -5, the DUZUAB magic gives -6, and a header
    // that is accepted but leads to nothing readable gives -3. The stored row has method 0 and
    // ends right after that byte, so it holds no document at all.
    const Case kCases[] = {
        {"empty", {}, -5},
        {"header without payload", Bytes(good.begin(), good.begin() + 8), -5},
        {"other magic", Bytes{'A', 'B', 'C', 'D', 'D', 'O', 2, 1, 0}, -5},
        {"encrypted variant", Bytes{'D', 'U', 'Z', 'U', 'A', 'B', 2, 1, 0}, -6},
        {"stored empty document", Bytes{'D', 'U', 'Z', 'U', 'D', 'O', 2, 1, 0}, -3},
        {"damaged zlib stream", flippedPayload, -3},
        {"document major 3", badVersion, -3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(open(c.bytes), c.result);
    }
    EXPECT_EQ(open(good), 0);
    // Every cut and random damage of the document itself fails cleanly or reads. A cut
    // before the scene leaves no scene; one inside the scene's trailing parts may still read.
    const Bytes d = Unpack(good);
    // A cut at exactly this offset keeps no byte of the scene, so it belongs with the cuts that
    // must fail; hence the <= below.
    const size_t sceneAt = TopChunks(d).back().at;
    for (size_t n = 0; n < d.size(); n += 5) {
        // The shortened document is packed again, so the payload unpacks without error and the
        // failure has to come from the code that reads chunks.
        const int r = open(Pack(good, Bytes(d.begin(), d.begin() + ptrdiff_t(n))));
        if (n <= sceneAt)
            EXPECT_TRUE(r == -3 || r == -5) << n << " gave " << r;
        else
            EXPECT_TRUE(r == 0 || r == -3 || r == -5) << n << " gave " << r;
    }
    std::mt19937 rng(4321);
    for (int round = 0; round < 60; ++round) {
        Bytes damaged = d;
        // Flips a single bit at any place after the four leading bytes, which are left alone.
        damaged[4 + rng() % (damaged.size() - 4)] ^= uint8_t(1u << (rng() % 8));
        const int r = open(Pack(good, damaged));
        // Here 1 is allowed too: a changed bit in a chunk's tag can turn it into an object of an
        // unknown class, which is skipped.
        EXPECT_TRUE(r == 0 || r == 1 || r == -3 || r == -5) << round << " gave " << r;
    }
}

TEST_F(CVnxArchiveTest, KeepsNothingOfAnOpenArchiveInTheTemporaryFolder) {
    // Nothing a process holds may outlive it there when it is killed (on desktops the folder
    // is in memory): the parts keep their coded bytes themselves.
    const std::string run = PathOf("run");
    fs::create_directories(run);
    // The value is copied because the pointer getenv returns may not survive the setenv below.
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    // Restores the variable from a destructor, so it also happens when an ASSERT leaves the test
    // early. The object is declared after the string it points into and is therefore destroyed
    // before it. A null value means the variable wasn't set and has to be unset again.
    struct Restore {
        const char* value;
        ~Restore() {
            if (value)
                ::setenv("XDG_RUNTIME_DIR", value, 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
        }
    } restore{previous ? saved.c_str() : nullptr};
    const std::string archive = PathOf("t.vnx");
    CVnxArchive a;
    a.ResetScene();
    ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 1)), 0);
    ASSERT_EQ(a.SaveArchive(archive), 0);
    // Two opens of the same archive leave one part that was added and two that were read, so both
    // ways of holding a mesh are present when the folder is searched.
    ASSERT_EQ(a.OpenArchive(archive), 0);
    ASSERT_EQ(a.OpenArchive(archive), 0);
    EXPECT_EQ(Names(a), (std::vector<std::string>{"gear", "gear (2)", "gear (3)"}));
    size_t files = 0;
    // Folders may be made there; only regular files count.
    for (const auto& e : fs::recursive_directory_iterator(run)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
    // This overwrites the very file two of the parts were read from, so the save must not depend
    // on reading from it while it is being replaced.
    ASSERT_EQ(a.SaveArchive(archive), 0);
    CVnxArchive b;
    b.ResetScene();
    ASSERT_EQ(b.OpenArchive(archive), 0);
    EXPECT_EQ(b.TotalTriangles(), 3u);
}

// Runs the round trip on a real model when the corpus is there, and is reported as skipped, not
// passed, when it isn't.
TEST_F(CVnxArchiveTest, PacksACorpusPartAndReadsItBack) {
    const fs::path corpus = testsupport::CorpusDir() / "block_upper.stl";
    if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not present";
    CVnxArchive a;
    a.ResetScene();
    ASSERT_EQ(a.AddStl(corpus.string()), 0);
    const uint32_t triangles = a.TotalTriangles();
    const std::string archive = PathOf("corpus.vnx");
    ASSERT_EQ(a.SaveArchive(archive), 0);
    CVnxArchive b;
    b.ResetScene();
    ASSERT_EQ(b.OpenArchive(archive), 0);
    EXPECT_EQ(b.TotalTriangles(), triangles);
    EXPECT_EQ(Names(b), Names(a));
}

// Builds a document in which one mesh chunk appears twice and checks that the reader goes by
// identity, not by the number of chunks.
TEST_F(CVnxArchiveTest, AnObjectStoredTwiceIsOnePart) {
    const std::string archive = PathOf("once.vnx");
    {
        CVnxArchive a;
        a.ResetScene();
        ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 3)), 0);
        ASSERT_EQ(a.SaveArchive(archive), 0);
    }
    // The mesh chunk again after its section: the same identity, so the same object filled
    // a second time.
    const Bytes file = ReadFile(archive);
    const Bytes d = Unpack(file);
    const std::vector<TopChunk> chunks = TopChunks(d);
    // The chunks are mesh, section, their two parameter objects and the scene, so the indexes 0
    // and 2 below mean the mesh and the first chunk after the section.
    ASSERT_EQ(chunks.size(), 5u);
    Bytes twice(d.begin(), d.begin() + ptrdiff_t(chunks[2].at));
    twice.insert(twice.end(), d.begin() + ptrdiff_t(chunks[0].at),
                 d.begin() + ptrdiff_t(chunks[0].end));
    twice.insert(twice.end(), d.begin() + ptrdiff_t(chunks[2].at), d.end());

    CVnxArchive b;
    b.ResetScene();
    // A repeated object isn't a skipped one, so the result is 0.
    ASSERT_EQ(b.OpenArchive(WriteFile("twice.vnx", Pack(file, twice))), 0);
    EXPECT_EQ(Names(b), (std::vector<std::string>{"gear"}));
    EXPECT_EQ(b.DataObjects().size(), 2u);
    EXPECT_EQ(b.FindMeshObject("gear"), 0);
    // Saving and reading again shows that the object went into the model's lists once and isn't
    // written twice.
    const std::string again = PathOf("again.vnx");
    ASSERT_EQ(b.SaveArchive(again), 0);
    CVnxArchive c;
    c.ResetScene();
    ASSERT_EQ(c.OpenArchive(again), 0);
    EXPECT_EQ(Names(c), (std::vector<std::string>{"gear"}));
    EXPECT_EQ(c.GetPartTriangles("gear"), 3u);
}

// Splices an object into the document that the reader can create but that has nothing to pair with
// it among the parameter objects.
TEST_F(CVnxArchiveTest, AViewerObjectWithoutParametersIsSkippedSoTheArchiveStillSaves) {
    const std::string archive = PathOf("bare.vnx");
    {
        CVnxArchive a;
        a.ResetScene();
        ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 3)), 0);
        ASSERT_EQ(a.SaveArchive(archive), 0);
    }
    // A bare dependency object, a viewer object that has no display parameters of its own,
    // stored before the scene.
    MDynPtr<MDynBase> bare = CreateObject("IVDependency");
    ASSERT_TRUE(bare);
    MMemFile chunk;
    chunk.Reset(0);
    ASSERT_TRUE(WriteObject(*bare, chunk));
    const Bytes file = ReadFile(archive);
    const Bytes d = Unpack(file);
    const size_t sceneAt = TopChunks(d).back().at;
    // The object goes in directly before the scene, so the reader meets it among the objects and
    // the scene still closes the document.
    Bytes with(d.begin(), d.begin() + ptrdiff_t(sceneAt));
    with.insert(with.end(), chunk.Bytes().begin(), chunk.Bytes().end());
    with.insert(with.end(), d.begin() + ptrdiff_t(sceneAt), d.end());

    CVnxArchive b;
    b.ResetScene();
    // The object is left out and reported with 1, while the part around it is read in full.
    EXPECT_EQ(b.OpenArchive(WriteFile("with.vnx", Pack(file, with))), 1);
    EXPECT_EQ(Names(b), (std::vector<std::string>{"gear"}));
    EXPECT_EQ(b.DataObjects().size(), 2u);
    // Data and parameter objects must stay equal in number, as they are matched by index. The save
    // that follows works on these lists.
    EXPECT_EQ(b.ParameterObjects().size(), 2u);
    EXPECT_EQ(b.SaveArchive(PathOf("saved.vnx")), 0);
}

namespace {

// The coded mesh stream of each mesh object of document D, in document order: the DATA
// child of each top-level "IVSTL" chunk.
// Where each of them starts in D, and its length.
std::vector<std::pair<size_t, size_t>> MeshStreamPlaces(const Bytes& d) {
    // Places are given as offset and length, so a caller can either copy a stream or change it
    // inside the document.
    std::vector<std::pair<size_t, size_t>> places;
    for (const TopChunk& c : TopChunks(d)) {
        if (c.tag != "IVSTL") continue;
        // A chunk starts with 12 bytes: a tag of six, two version bytes and a little-endian
        // length. Skipping them leads to the child chunks, and the loop runs only while a whole
        // child header still fits. The lengths are followed as they stand, so D has to be well
        // formed.
        for (size_t at = c.at + 12; at + 12 <= c.end;) {
            const uint32_t length = LoadLE32(&d[at + 8]);
            if (std::memcmp(&d[at], "DATA\0\0", 6) == 0) places.emplace_back(at + 12, length);
            at += 12 + length;
        }
    }
    return places;
}

std::vector<Bytes> MeshStreams(const Bytes& d) {
    std::vector<Bytes> streams;
    for (const auto& [at, length] : MeshStreamPlaces(d))
        streams.emplace_back(d.begin() + ptrdiff_t(at), d.begin() + ptrdiff_t(at + length));
    return streams;
}

// D with every identity (parameter objects get new ones at each read) replaced, wherever it
// stands, by the order of its first appearance.
Bytes WithoutIdentities(Bytes d) {
    // These are the 12 header bytes of an identity chunk: the tag padded to six bytes, version 2.0
    // and a content length of 8. Matching the whole header and not just the tag makes a chance hit
    // in mesh data unlikely.
    static const uint8_t kMark[12] = {'M', 'U', 'I', 'D', 0, 0, 2, 0, 8, 0, 0, 0};
    std::vector<Bytes> ids;
    for (auto at = std::search(d.begin(), d.end(), kMark, kMark + 12); at != d.end();
         at = std::search(at + 1, d.end(), kMark, kMark + 12)) {
        // Twelve header bytes and the eight of the identity have to fit before the end.
        if (d.end() - at < 20) break;
        const Bytes value(at + 12, at + 20);
        if (std::find(ids.begin(), ids.end(), value) == ids.end()) ids.push_back(value);
    }
    // The second pass looks for the values everywhere, not just after the mark, because other
    // objects refer to an identity without that header. The first one found becomes 0 and the
    // third 2, so two documents compare equal when their objects are linked in the same way.
    for (size_t n = 0; n < ids.size(); ++n) {
        Bytes placeholder(8, 0);
        StoreLE32(&placeholder[0], uint32_t(n));
        for (auto at = std::search(d.begin(), d.end(), ids[n].begin(), ids[n].end()); at != d.end();
             at = std::search(at + 8, d.end(), ids[n].begin(), ids[n].end()))
            std::copy(placeholder.begin(), placeholder.end(), at);
    }
    return d;
}

// Codes a mesh from scratch into memory, as the yardstick for streams the archive copied. It uses
// EXPECT because an ASSERT can't be used in a function that returns a value, so after a failed run
// it still returns what was written.
Bytes FreshCode(MStlBase& mesh) {
    MMemFile out;
    out.Reset(0);
    MStlCodec codec(mesh);
    codec.AttachStream(&out);
    EXPECT_TRUE(codec.Run());
    return Bytes(out.Bytes().begin(), out.Bytes().end());
}

}  // namespace

TEST_F(CVnxArchiveTest, APartKeepsTheMeshItWasAddedWithWhateverBecomesOfItsFile) {
    struct Change {
        const char* what;
        void (*apply)(const std::string& path);
    };
    // Five facets are written, so 84 + 50 bytes leave the header and one of them while the count
    // still promises five. The lambdas capture nothing, which lets them convert to the plain
    // function pointer; they find other.stl through the folder of the path.
    const Change kChanges[] = {
        {"emptied", [](const std::string& p) { std::ofstream(p, std::ios::trunc); }},
        {"cut short", [](const std::string& p) { fs::resize_file(p, 84 + 50); }},
        {"replaced by another mesh",
         [](const std::string& p) {
             const Bytes other = ReadFile((fs::path(p).parent_path() / "other.stl").string());
             std::ofstream(p, std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
         }},
        {"removed", [](const std::string& p) { fs::remove(p); }},
    };
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.what);
        const std::string part = WriteStl("part.stl", 5);
        WriteStl("other.stl", 2);
        // The reference mesh is read before the file is changed, since afterwards there would be
        // nothing left to compare with.
        MStlBase added;
        ASSERT_TRUE(ReadStlFile(part, added).ok());
        const std::string archive = PathOf("kept.vnx");
        CVnxArchive a;
        a.ResetScene();
        ASSERT_EQ(a.AddStl(part), 0);
        // The change comes between the add and the first save, so any later look at the file would
        // show up as a wrong mesh or a failed save.
        change.apply(part);
        // The save at once, and one much later in the session, after other work.
        ASSERT_EQ(a.SaveArchive(archive), 0) << a.LastStatus().ToString();
        ASSERT_EQ(a.AddStl(WriteStl("late.stl", 1)), 0);
        ASSERT_EQ(a.SaveArchive(archive), 0) << a.LastStatus().ToString();

        CVnxArchive b;
        b.ResetScene();
        ASSERT_EQ(b.OpenArchive(archive), 0);
        ASSERT_EQ(b.GetPartTriangles("part"), 5u);
        // Triangle counts alone wouldn't reveal a changed corner, so the mesh is decoded and
        // compared in full.
        auto* mesh = MDynCast<IVSTLData>(b.DataObjects()[size_t(b.FindMeshObject("part"))].Get());
        ASSERT_TRUE(mesh->LoadMesh());
        std::string why;
        EXPECT_TRUE(SameMesh(added, mesh->MeshStore(), &why)) << why;
        // Each round has to write its own archive and can't pass on the one left by the round
        // before.
        fs::remove(archive);
    }
}

TEST_F(CVnxArchiveTest, AnUnchangedPartIsWrittenAsTheCodedBytesItCameWith) {
    const std::string first = SaveGearAndBolt("first.vnx", 7, 3);
    // The helper's own checks can't end this test, so a failure in them is looked for here before
    // its file is used.
    ASSERT_FALSE(HasFailure());
    const std::vector<Bytes> stored = MeshStreams(Unpack(ReadFile(first)));
    ASSERT_EQ(stored.size(), 2u);

    // Opened, another part added, saved elsewhere: the two parts that did not change are
    // copied, and the bytes are what coding their decoded meshes afresh gives.
    CVnxArchive b;
    b.ResetScene();
    ASSERT_EQ(b.OpenArchive(first), 0);
    ASSERT_EQ(b.AddStl(WriteStl("nut.stl", 2)), 0);
    const std::string second = PathOf("second.vnx");
    ASSERT_EQ(b.SaveArchive(second), 0);
    const std::vector<Bytes> again = MeshStreams(Unpack(ReadFile(second)));
    ASSERT_EQ(again.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again[i], stored[i]) << i;
        // Meshes stand at the even places of the data objects, each with its section behind it, so
        // part i is at 2 * i.
        auto* mesh = MDynCast<IVSTLData>(b.DataObjects()[2 * i].Get());
        ASSERT_TRUE(mesh->LoadMesh());
        EXPECT_EQ(FreshCode(mesh->MeshStore()), stored[i]) << i;
        // The decoded mesh is needed only for this comparison and is let go before the next part.
        mesh->UnloadMesh();
    }
}

TEST_F(CVnxArchiveTest, PartsOnlyScannedFitTheSceneAsDecodedOnesAndADamagedOneFailsTheSave) {
    const std::string first = SaveGearAndBolt("first.vnx", 300, 41);
    ASSERT_FALSE(HasFailure());
    // Saved again as read, the scene fitted to boxes found by walking the streams alone: the
    // document the decoding read gives, which is the one read.
    std::vector<Bytes> saved;
    // Both runs read the same file and differ only in whether meshes are decoded on opening, so a
    // difference in the saved documents can only come from how the boxes were found.
    for (const bool decode : {true, false}) {
        CVnxArchive b;
        b.ResetScene();
        b.SetDecodeOnRead(decode);
        ASSERT_EQ(b.OpenArchive(first), 0);
        const std::string path = PathOf(decode ? "decoded.vnx" : "scanned.vnx");
        ASSERT_EQ(b.SaveArchive(path), 0);
        saved.push_back(Unpack(ReadFile(path)));
    }
    // The identities are evened out first because each read gives the parameter objects new ones,
    // and the raw bytes would differ for that reason alone.
    EXPECT_EQ(WithoutIdentities(saved[0]), WithoutIdentities(saved[1]));
    EXPECT_EQ(WithoutIdentities(saved[1]), WithoutIdentities(Unpack(ReadFile(first))));

    // The bolt's seed facet made to repeat a corner: a scan passes it, decoding does not.
    const Bytes file = ReadFile(first);
    Bytes d = Unpack(file);
    const auto places = MeshStreamPlaces(d);
    ASSERT_EQ(places.size(), 2u);
    const size_t seed = places[1].first;
    ASSERT_EQ(d[seed], 0x01);
    // After the marker byte come three corners of 12 bytes. Bytes 1 to 12 are copied over 13 to
    // 24, so the second corner equals the first and the length of the stream doesn't change.
    std::copy(d.begin() + ptrdiff_t(seed + 1), d.begin() + ptrdiff_t(seed + 13),
              d.begin() + ptrdiff_t(seed + 13));
    const Bytes damaged = Pack(file, d);
    const std::string path = WriteFile("damaged.vnx", damaged);
    CVnxArchive c;
    c.ResetScene();
    // With decoding off the damage isn't seen on opening, so the open gives 0 and it falls to the
    // save to find it.
    c.SetDecodeOnRead(false);
    ASSERT_EQ(c.OpenArchive(path), 0);
    ASSERT_EQ(c.AddStl(WriteStl("nut.stl", 2)), 0);
    EXPECT_EQ(c.SaveArchive(path), kVnxFileAccess);
    EXPECT_EQ(c.LastStatus().message(),
              "part 'bolt': the part's mesh data is damaged: seed facet repeats a vertex");
    // The save was aimed at the file it had read. It has to fail without touching that file, or
    // the only copy of the other part would be lost too.
    EXPECT_EQ(ReadFile(path), damaged);
}

TEST_F(CVnxArchiveTest, BoxesRememberedForCodedStreamsGiveTheSaveAWalkGives) {
    // A gear whose file also holds a facet that vanishes on the grid, far off: the reader keeps
    // its corner, the coded stream does not, and neither may the box remembered for it.
    std::vector<testsupport::StlFacet> gearFacets = testsupport::StlStrip(300);
    // All three corners are the same point at 900, so the facet has no area and is dropped, yet
    // its corner lies far outside the strip and would stretch a box that counted it.
    testsupport::StlFacet far{};
    for (auto& corner : far.v) corner[0] = corner[1] = corner[2] = 900.0f;
    gearFacets.push_back(far);
    const std::string gear = WriteFile("gear.stl", testsupport::BinaryStl(gearFacets));
    const std::string boxes = PathOf("cache/mesh-boxes");
    const std::string first = PathOf("first.vnx");
    {
        // The cache is declared before the model and so outlives it, as the model holds only a
        // pointer to it. Nothing calls Flush here, so the boxes have to reach the file by the end
        // of this block.
        MeshBoxCache cache(boxes);
        CVnxArchive a;
        a.ResetScene();
        a.SetBoxCache(&cache);
        ASSERT_EQ(a.AddStl(gear), 0);
        ASSERT_EQ(a.AddStl(WriteStl("bolt.stl", 41)), 0);
        ASSERT_EQ(a.SaveArchive(first), 0);
    }
    // Saved again as read: with the boxes walked, and with them found by a later run.
    const auto resave = [&](MeshBoxCache* cache, const std::string& name) {
        CVnxArchive b;
        b.ResetScene();
        b.SetDecodeOnRead(false);
        b.SetBoxCache(cache);
        EXPECT_EQ(b.OpenArchive(first), 0);
        EXPECT_EQ(b.SaveArchive(PathOf(name)), 0);
        return WithoutIdentities(Unpack(ReadFile(PathOf(name))));
    };
    const Bytes walked = resave(nullptr, "walked.vnx");
    // A new cache object on the same path stands for a later run: it can know the boxes only from
    // the file.
    MeshBoxCache later(boxes);
    EXPECT_EQ(resave(&later, "found.vnx"), walked);

    // The boxes do come from the file: one changed there changes the scene a save fits.
    const Bytes d = Unpack(ReadFile(first));
    const auto places = MeshStreamPlaces(d);
    ASSERT_EQ(places.size(), 2u);
    const auto stream = std::span<const uint8_t>(d).subspan(places[0].first, places[0].second);
    uint64_t facets = 0;
    ASSERT_TRUE(ScanCodedMesh(stream, &facets, nullptr).ok());
    MStlBox box;
    MeshBoxCache check(boxes);
    // A box is looked up by a key made from the coded stream together with the facet count, which
    // is why the stream is scanned first.
    ASSERT_TRUE(check.Find(MeshBoxCache::KeyOf(stream), facets, &box));
    EXPECT_LT(box.maxX, 9000000) << "the corner no facet uses is not in the box";
    // The box is made wrong on purpose. Without this step the equal results above would also come
    // out if the cache were never consulted; with it, the saved scene has to differ.
    box.maxX += 12345678;
    check.Remember(MeshBoxCache::KeyOf(stream), facets, box);
    check.Flush();
    MeshBoxCache changed(boxes);
    EXPECT_NE(resave(&changed, "changed.vnx"), walked);
}

// Checks the cache file on its own, down to its size: damaged and cut records, the bound, and a
// path that can't be used.
TEST(MeshBoxCache, KeepsWholeRecordsOnlyAndStaysWithinItsBound) {
    testsupport::TempFolder temp("boxcache");
    const std::string path = temp.PathOf("mesh-boxes");
    // The fill byte repeats after 256 values, but the length 10 + i differs for each i, so the
    // streams are distinct even for the many keys made further down.
    const auto key = [](int i) {
        const std::vector<uint8_t> stream(size_t(10 + i), uint8_t(i));
        return MeshBoxCache::KeyOf(stream);
    };
    const MStlBox box{1, 2, 3, 4, 5, 6};
    {
        MeshBoxCache cache(path);
        for (int i = 0; i < 3; ++i) cache.Remember(key(i), uint64_t(i), box);
        cache.Flush();
    }
    // A record cut short by a killed run, and one damaged, are passed over; the rest stay.
    Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), 3u * 64);
    // Changes one bit at byte 40 of the second 64-byte record. The records on both sides must
    // still be found, so one bad record doesn't end the reading.
    file[64 + 40] ^= 1;
    file.insert(file.end(), file.begin(), file.begin() + 30);
    testsupport::WriteFile(path, file);
    MeshBoxCache reread(path);
    MStlBox got;
    EXPECT_TRUE(reread.Find(key(0), 0, &got));
    EXPECT_EQ(got, box);
    EXPECT_FALSE(reread.Find(key(1), 1, &got)) << "damaged";
    EXPECT_TRUE(reread.Find(key(2), 2, &got));
    EXPECT_FALSE(reread.Find(key(2), 3, &got)) << "another triangle count";
    reread.Remember(key(3), 3, box);
    reread.Flush();
    // Four records are the three from before, the damaged one still taking its 64 bytes, and the
    // new one.
    EXPECT_EQ(ReadFile(path).size(), 4u * 64) << "the cut record is cut off before appending";
    // Past its bound the file keeps its newer half.
    MeshBoxCache many(path);
    // The count comes out ten records above what the bound can hold, including the four already in
    // the file, so the flush has to shorten it.
    const int count = int(MeshBoxCache::kMostBytes / 64) + 10;
    for (int i = 4; i < count; ++i) many.Remember(key(i), uint64_t(i), box);
    many.Flush();
    EXPECT_LE(ReadFile(path).size(), MeshBoxCache::kMostBytes);
    MeshBoxCache last(path);
    // The record added last must be among those kept.
    EXPECT_TRUE(last.Find(key(count - 1), uint64_t(count - 1), &got));
    // A folder that cannot be made leaves the cache empty, and nothing fails.
    MeshBoxCache nowhere(temp.PathOf("mesh-boxes/inside/boxes"));
    // The path runs through mesh-boxes, which is a file by now, so no folder can be made there.
    nowhere.Remember(key(0), 0, box);
    nowhere.Flush();
    EXPECT_TRUE(nowhere.Find(key(0), 0, &got)) << "still known for this run";
}

TEST_F(CVnxArchiveTest, ASectionOfALegacyInlineMeshStaysLinkedToItThroughASave) {
    const std::string archive = PathOf("legacy.vnx");
    {
        CVnxArchive a;
        a.ResetScene();
        ASSERT_EQ(a.AddStl(WriteStl("gear.stl", 1)), 0);
        ASSERT_EQ(a.SaveArchive(archive), 0);
    }
    // The mesh chunk replaced by the legacy inline form, "IVSTL" 1.0 with the indexed mesh
    // after the header (box, 3 vertices of 1-byte offsets, 1 facet of 1-byte indices). Such a
    // chunk has no identity, so the section after it refers to one nothing in the file fills.
    Bytes mesh;
    const auto le32 = [&](int32_t v) { AppendLE32(mesh, uint32_t(v)); };
    // Six values give the box, minimum first: from (0, 0, 0) to (5, 5, 0). The byte offsets below
    // are added to the minimum, so the corners are (0, 0, 0), (5, 0, 0) and (0, 5, 0).
    for (int32_t v : {0, 0, 0, 5, 5, 0}) le32(v);
    le32(3);
    for (uint8_t c : {0, 0, 0, 5, 0, 0, 0, 5, 0}) mesh.push_back(c);
    le32(1);
    for (uint8_t i : {0, 1, 2}) mesh.push_back(i);
    Bytes legacy = Chunk("IVSTL", mesh);
    // Bytes 6 and 7 of a chunk header are its version. Setting them to 1 and 0 makes the reader
    // take the inline form.
    legacy[6] = 1;
    legacy[7] = 0;
    const Bytes file = ReadFile(archive);
    const Bytes d = Unpack(file);
    const std::vector<TopChunk> chunks = TopChunks(d);
    ASSERT_EQ(chunks[0].tag, "IVSTL");
    Bytes old(d.begin(), d.begin() + ptrdiff_t(chunks[0].at));
    old.insert(old.end(), legacy.begin(), legacy.end());
    old.insert(old.end(), d.begin() + ptrdiff_t(chunks[0].end), d.end());

    // Tells whether the object at 1 is a section whose input is the object at 0. It compares
    // pointers, so a separate mesh with equal content wouldn't count.
    const auto sectionCutsMesh = [](const CVnxArchive& m) {
        auto* section = MDynCast<IVSection>(m.DataObjects().at(1).Get());
        return section && static_cast<MDynBase*>(section->GetInput(0)) == m.DataObjects()[0].Get();
    };
    CVnxArchive b;
    b.ResetScene();
    ASSERT_EQ(b.OpenArchive(WriteFile("old.vnx", Pack(file, old))), 0);
    ASSERT_EQ(b.TotalTriangles(), 1u);
    EXPECT_TRUE(sectionCutsMesh(b));
    ASSERT_EQ(b.AddStl(WriteStl("bolt.stl", 2)), 0);
    const std::string resaved = PathOf("resaved.vnx");
    ASSERT_EQ(b.SaveArchive(resaved), 0);
    // The link made in memory isn't enough. The save has to write the identity the mesh has now
    // into the section, and only a model that starts from the file can show whether it did.
    CVnxArchive c;
    c.ResetScene();
    ASSERT_EQ(c.OpenArchive(resaved), 0);
    EXPECT_EQ(c.TotalTriangles(), 3u);
    ASSERT_EQ(c.DataObjects().size(), 4u);
    EXPECT_TRUE(sectionCutsMesh(c)) << "the re-saved section refers to an identity no object has";
}

TEST_F(CVnxArchiveTest, ASaveAfterAnAddKeepsTheOldPartsBytesAndWritesWhatAFreshPackWould) {
    // Loose facets code as seeds of 37 bytes: a document of several deflate blocks.
    const std::string first = SaveGearAndBolt("first.vnx", 20000, 15000);
    ASSERT_FALSE(HasFailure());
    const Bytes before = Unpack(ReadFile(first));
    // With more than three blocks, whole blocks lie within the old parts, so the save has
    // something to copy unchanged.
    ASSERT_GT(before.size(), 3 * kVnxDeflateBlock);
    CVnxArchive b;
    b.ResetScene();
    ASSERT_EQ(b.OpenArchive(first), 0);
    ASSERT_EQ(b.AddStl(WriteStl("nut.stl", 2)), 0);
    const std::string second = PathOf("second.vnx");
    ASSERT_EQ(b.SaveArchive(second), 0);

    // The parts that were there are written as they were read, identities and all.
    const Bytes file = ReadFile(second);
    const Bytes after = Unpack(file);
    const std::vector<TopChunk> old = TopChunks(before);
    const size_t kept = old[3].end;  // two meshes with their sections
    ASSERT_GT(after.size(), kept);
    // Adding the nut must not shift or rewrite anything before this offset, so the comparison is
    // of raw bytes without evening out identities.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + ptrdiff_t(kept), after.begin()));
    // Blocks copied from the file read give the stream packing the document afresh gives.
    Bytes fresh;
    ASSERT_TRUE(PackBuffer(&fresh, after));
    // Passing both ends of both ranges makes std::equal compare the lengths too, so extra bytes at
    // the end of the file would be noticed.
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), file.begin() + kVnxHeaderSize, file.end()));
    // Read twice into one model, the second copy still gets identities of its own.
    ASSERT_EQ(b.OpenArchive(first), 0);
    // Gear, bolt and nut fill places 0 to 5, so 6 is the gear mesh of the second read, made from
    // the same stored identity as the one at 0.
    EXPECT_NE(MDynCast<MUID>(b.DataObjects()[0].Get())->GetIdentity(),
              MDynCast<MUID>(b.DataObjects()[6].Get())->GetIdentity());
}

TEST_F(CVnxArchiveTest, ABigPartDeflatedWhileItIsCodedIsSavedAsPackingAfreshWouldSaveIt) {
    // Its blocks are made for where the part will lie in the document, in an archive that is
    // new and in one that holds a part already; a strip's canonical walk is given up for
    // bounded walks, and what was deflated of it with it.
    const std::string parts = WriteStl("parts.stl", 70000);
    const std::string strip =
        WriteFile("strip.stl", testsupport::BinaryStl(testsupport::StlSheet(40000, 1)));
    const std::string small = WriteStl("small.stl", 30);
    // The last field says whether blocks are expected to be deflated before the save. The files in
    // the list go in first and move the place where the big part will start.
    struct Case {
        const char* why;
        std::vector<std::string> before;  // added and saved first
        std::string big;
        bool ahead;
    };
    const Case kCases[] = {
        {"into a new archive", {}, parts, true},
        {"after another part", {small}, parts, true},
        {"a strip coded by bounded walks", {}, strip, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        for (const int threads : {0, 1}) {
            SCOPED_TRACE(threads);
            CVnxArchive a;
            a.ResetScene();
            a.SetThreads(threads);
            const std::string path = PathOf("big.vnx");
            // The earlier rounds used the same path, and a new archive has to start without a file
            // there.
            fs::remove(path);
            for (const std::string& f : c.before) ASSERT_EQ(a.AddStl(f), 0);
            if (!c.before.empty()) {
                ASSERT_EQ(a.SaveArchive(path), 0);
            }
            // Preparing takes the same path as the add that follows, which then uses the work
            // already done.
            a.PrepareStl({c.big});
            ASSERT_EQ(a.AddStl(c.big), 0);
            // Taken before the save, since the save uses the blocks up and the count is 0
            // afterwards.
            const size_t ahead = a.BlocksDeflatedAhead();
            // With the thread setting 1 nothing is made ahead, and for the strip nothing is left
            // of it, yet the saved bytes must be the same kind of result in both cases.
            EXPECT_EQ(ahead > 0, c.ahead && threads != 1);
            ASSERT_EQ(a.SaveArchive(path), 0);
            EXPECT_EQ(a.BlocksTakenAhead(), ahead) << "every block made ahead was where expected";
            EXPECT_EQ(a.BlocksDeflatedAhead(), 0u);
            const Bytes file = ReadFile(path);
            Bytes fresh;
            ASSERT_TRUE(PackBuffer(&fresh, Unpack(file)));
            EXPECT_TRUE(
                std::equal(fresh.begin(), fresh.end(), file.begin() + kVnxHeaderSize, file.end()));
        }
    }
}

TEST_F(CVnxArchiveTest, PreparedFilesAddAsTheyWouldOneByOneOnAnyNumberOfThreads) {
    Bytes far(84, 0);  // one facet with a corner beyond the grid: refused by the reader
    // The count at byte 80 is set to 1 and the file grown to 84 + 50 bytes, so its size is right
    // and only the coordinates can be the reason for refusing it. The corners start at 96, after
    // the 12 bytes of the facet's normal.
    far[80] = 1;
    far.resize(134, 0);
    const float corners[9] = {0, 0, 0, 3e38f, 0, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i) StoreLEFloat(&far[96 + 4 * size_t(i)], corners[i]);
    // The list mixes good files with three that fail, a second spelling of the same name and one
    // file named twice, so results must stay tied to their places in the list and the names must
    // get the same counters.
    const std::vector<std::string> files = {WriteStl("gear.stl", 40), WriteStl("ring.stl", 3),
                                            PathOf("missing.stl"),    WriteFile("far.stl", far),
                                            PathOf("notes.txt"),      WriteStl("Gear.stl", 7),
                                            WriteStl("gear.stl", 40), WriteStl("bolt.stl", 2000)};
    struct Outcome {
        std::vector<int> codes;
        std::vector<std::string> why;
        std::vector<std::string> names;
        std::vector<Bytes> streams;
        std::vector<double> volumes;
        std::vector<uint32_t> preview, thumbnail;
    };
    // Runs the whole batch once and records everything a user could notice. A budget of 0 leaves
    // the model's own setting in place.
    const auto add = [&](int threads, bool prepare, uint64_t budget = 0) {
        CVnxArchive a;
        a.ResetScene();
        a.SetThreads(threads);
        // A small budget reads the batch in rounds (estimated at a triangle a 50 bytes).
        if (budget) a.SetPrepareBudget(budget);
        if (prepare) a.PrepareStl(files);
        Outcome o;
        for (const std::string& f : files) {
            o.codes.push_back(a.AddStl(f));
            // The status is read right after its add, because the next add would replace it.
            o.why.push_back(a.LastStatus().ToString());
        }
        o.names = Names(a);
        for (const PartEntry& e : a.Parts()) o.volumes.push_back(e.volume);
        const std::string path = PathOf("out" + std::to_string(threads) + ".vnx");
        EXPECT_EQ(a.SaveArchive(path), 0);
        o.streams = MeshStreams(Unpack(ReadFile(path)));
        // Prepared, the last file's images are on show without being drawn again; they are
        // what drawing them from the added part gives.
        const PartEntry& last = a.Parts()[size_t(a.FindPart("bolt"))];
        // This has to come before GetPartImage, which draws the images when they aren't there and
        // would hide the difference.
        EXPECT_EQ(last.preview.width > 0, prepare);
        o.preview = a.GetPartImage("bolt", 0)->pixels;
        o.thumbnail = a.GetPartImage("bolt", 1)->pixels;
        return o;
    };
    const Outcome one = add(1, false);
    // The missing file and the one beyond the grid give -3, and notes.txt gives -4 for its
    // extension. The adds after them succeed, so a failure doesn't stop the batch.
    ASSERT_EQ(one.codes, (std::vector<int>{0, 0, -3, -3, -4, 0, 0, 0}));
    // Pairs of thread setting and budget. With 60 the bolt's 2000 triangles are more than a whole
    // round allows, and with 1 the same goes for each readable file, yet all of them still have to
    // be added.
    for (const auto& [threads, budget] :
         {std::pair<int, uint64_t>{1, 0}, {0, 0}, {3, 0}, {1, 60}, {0, 60}, {3, 1}}) {
        SCOPED_TRACE(threads);
        SCOPED_TRACE(budget);
        const Outcome o = add(threads, true, budget);
        EXPECT_EQ(o.codes, one.codes);
        EXPECT_EQ(o.why, one.why);
        EXPECT_EQ(o.names, one.names);
        EXPECT_EQ(o.volumes, one.volumes);
        EXPECT_EQ(o.streams, one.streams);
        EXPECT_EQ(o.preview, one.preview);
        EXPECT_EQ(o.thumbnail, one.thumbnail);
    }
}
