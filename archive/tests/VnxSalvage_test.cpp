#include "archive/VnxSalvage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ArchiveTestUtil.h"
#include "VnxContainer_internal.h"
#include "archive/CDocVnx.h"
#include "archive/CVnxArchive.h"
#include "docmodel/IVSTLData.h"
#include "foundation/MMemFile.h"
#include "platform/ScriptedPrompter.h"

namespace archivetest {
namespace {

constexpr size_t kBodyAt = kVnxHeaderSize + 1 + 4 + 2;  // after method, length, zlib header

// The binary STL file a part extracts to.
Bytes StlOf(IVSTLData& mesh) {
    EXPECT_TRUE(mesh.LoadMesh()) << mesh.LastStatus().message();
    MMemFile stream;
    stream.Reset(84 + 50 * int64_t(mesh.MeshStore().FacetCount()));
    mesh.MeshStore().WriteBinary(stream, true);
    mesh.UnloadMesh();
    return Bytes(stream.Bytes().begin(), stream.Bytes().end());
}

Bytes CodedOf(const IVSTLData& mesh) {
    return Bytes(mesh.CodedMesh()->bytes.begin(), mesh.CodedMesh()->bytes.end());
}

// An archive of eight parts whose document spans several deflate blocks, with what each of
// its parts extracts to and where its blocks end in the file.
class SalvageTest : public ArchiveTest {
protected:
    static void SetUpTestSuite() {
        testsupport::TempFolder temp("salvage");
        const std::string path = temp.PathOf("parts.vnx");
        CVnxArchive a;
        a.ResetScene();
        for (int i = 0; i < 8; ++i) {
            const std::string stl = temp.PathOf("part" + std::to_string(i) + ".stl");
            testsupport::WriteFile(stl,
                                   testsupport::BinaryStl(testsupport::StlStrip(700 + 150 * i)));
            ASSERT_EQ(a.AddStl(stl), 0);
        }
        ASSERT_EQ(a.SaveArchive(path), 0);
        s_file = testsupport::ReadFile(path);
        const VnxSalvage intact = SalvageVnxBytes(s_file);
        ASSERT_FALSE(intact.recovered.damaged);
        ASSERT_EQ(intact.parts.size(), 8u);
        ASSERT_EQ(intact.total, 8u);
        for (const VnxSalvagedPart& p : intact.parts) {
            s_stl[p.name] = StlOf(*p.mesh);
            s_coded[p.name] = CodedOf(*p.mesh);
            s_parts.emplace_back(p.begin, p.end);
        }
        // Where each cut ends in the body, from the opener's own search.
        const size_t length = LoadLE32(&s_file[kVnxHeaderSize + 1]);
        std::vector<uint8_t> doc(length);
        size_t used = 0;
        ASSERT_TRUE(archive::detail::InflateSideBySide(
            std::span<const uint8_t>(s_file).subspan(kBodyAt - 2), doc, 4, &s_ends, &used));
        ASSERT_GE(s_ends.size(), 3u) << "the fixture must span several blocks";
        s_bodyEnd = used - 2 - 4;
    }

    // The document block whose bytes the file byte `at` lies in, or none.
    static std::optional<size_t> BlockOf(size_t at) {
        if (at < kBodyAt || at >= kBodyAt + s_bodyEnd) return std::nullopt;
        size_t k = 0;
        while (k < s_ends.size() && s_ends[k] <= at - kBodyAt) ++k;
        return k;
    }

    static inline Bytes s_file;
    static inline std::map<std::string, Bytes> s_stl, s_coded;
    static inline std::vector<std::pair<uint64_t, uint64_t>> s_parts;
    static inline std::vector<size_t> s_ends;
    static inline size_t s_bodyEnd = 0;
};

// A byte flipped at every KiB of the file (and the fields at its start and end, and the sync
// marks; a second pattern at every third KiB): every part
// recovered extracts as it did, every part wholly before the damaged block is recovered, and
// the damage is named at the start of that block, before the byte that was flipped.
TEST_F(SalvageTest, OneFlippedByteLosesOnlyWhatDependsOnItsBlock) {
    std::vector<size_t> offsets;
    for (size_t at = 0; at < s_file.size(); at += 1024) offsets.push_back(at);
    for (size_t at : {size_t(3), kVnxHeaderSize, kVnxHeaderSize + 2, kBodyAt - 2, kBodyAt - 1,
                      s_file.size() - 3, s_file.size() - 1})
        offsets.push_back(at);
    for (const size_t e : s_ends) offsets.push_back(kBodyAt + e - 2);  // the sync marks
    size_t recovered = 0, cases = 0, located = 0, inBlocks = 0;
    for (const uint8_t pattern : {uint8_t(0xFF), uint8_t(0x01)}) {
        for (const size_t at : offsets) {
            if (pattern == 0x01 && at % 3072 != 0 && at % 1024 == 0) continue;
            SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(pattern));
            Bytes damaged = s_file;
            damaged[at] ^= pattern;
            const VnxSalvage s = SalvageVnxBytes(damaged);
            ASSERT_TRUE(s.status.ok());
            ++cases;
            recovered += s.parts.size();
            // The same coded bytes decode to the same mesh.
            for (const VnxSalvagedPart& p : s.parts) {
                ASSERT_TRUE(s_coded.count(p.name)) << p.name;
                EXPECT_TRUE(CodedOf(*p.mesh) == s_coded[p.name])
                    << p.name << ", " << DescribeDamage(s);
            }
            // Nothing before the block the byte lies in is ever lost for it, and every part
            // wholly before the first byte lost is recovered.
            const std::optional<size_t> block = BlockOf(at);
            const bool methodStillDeflated = at == kVnxHeaderSize && pattern == 0xFF;
            EXPECT_EQ(s.recovered.damaged, !methodStillDeflated);
            if (!block) {
                EXPECT_EQ(s.parts.size(), 8u);
                EXPECT_FALSE(s.recovered.documentOffset);
                continue;
            }
            ASSERT_TRUE(s.recovered.documentOffset);
            const uint64_t lost = *s.recovered.documentOffset;
            EXPECT_LE(lost, *block * kVnxDeflateBlock);
            located += lost == *block * kVnxDeflateBlock;
            ++inBlocks;
            size_t before = 0;
            for (const auto& [begin, end] : s_parts) before += end <= lost;
            EXPECT_GE(s.parts.size(), before);
            ASSERT_TRUE(s.recovered.fileOffset);
            EXPECT_LE(*s.recovered.fileOffset, at);
        }
    }
    std::printf(
        "[ salvage  ] %zu of %zu parts recovered over %zu damaged files (%.1f %%); "
        "%zu of %zu hits in blocks located\n",
        recovered, cases * 8, cases, 100.0 * double(recovered) / double(cases * 8), located,
        inBlocks);
}

// A stream of another packer (one zlib stream, not cut into blocks) proves nothing once it is
// hit: nothing is recovered rather than something wrong. Whole and with only its length field
// hit, its checksum proves it.
TEST_F(SalvageTest, AStreamNotCutIntoBlocksIsRecoveredOnlyWhenItsChecksumHolds) {
    const Bytes doc = Unpack(s_file);
    Bytes packed(compressBound(uLong(doc.size())));
    uLongf n = uLongf(packed.size());
    ASSERT_EQ(compress2(packed.data(), &n, doc.data(), uLong(doc.size()), 9), Z_OK);
    packed.resize(n);
    Bytes file(s_file.begin(), s_file.begin() + kVnxHeaderSize + 5);
    file.insert(file.end(), packed.begin(), packed.end());
    Bytes lengthHit = file;
    lengthHit[kVnxHeaderSize + 2] ^= 0x40;
    const VnxSalvage whole = SalvageVnxBytes(lengthHit);
    EXPECT_EQ(whole.parts.size(), 8u);
    EXPECT_EQ(whole.recovered.damage, "the document's length field");
    for (size_t at = kBodyAt + 100; at < file.size() - 4; at += 4096) {
        Bytes damaged = file;
        damaged[at] ^= 0x01;
        const VnxSalvage s = SalvageVnxBytes(damaged);
        EXPECT_TRUE(s.recovered.damaged) << at;
        EXPECT_TRUE(s.parts.empty()) << at;
    }
}

// A written archive of the parts recovered extracts as the original did.
TEST_F(SalvageTest, RecoveredPartsMakeAnArchiveThatReadsBack) {
    Bytes damaged = s_file;
    damaged[kBodyAt + s_ends[1] - 1] ^= 0xFF;  // the sync mark that ends block 1
    const std::string in = WriteFile("damaged.vnx", damaged);
    const VnxSalvage s = SalvageVnxFile(in);
    ASSERT_FALSE(s.parts.empty());
    EXPECT_FALSE(s.lost.empty() && s.unknownSpans.empty());
    EXPECT_GE(s.total, s.parts.size() + s.lost.size());
    EXPECT_LE(s.total, 8u);
    EXPECT_FALSE(WriteSalvagedArchive(s, in, in).ok());
    EXPECT_EQ(testsupport::ReadFile(in), damaged);
    const std::string out = PathOf("repaired.vnx");
    ASSERT_TRUE(WriteSalvagedArchive(s, in, out).ok());
    CVnxArchive a;
    ASSERT_EQ(a.OpenArchive(out), 0);
    ASSERT_EQ(a.Parts().size(), s.parts.size());
    for (const PartEntry& e : a.Parts()) {
        auto* mesh = MDynCast<IVSTLData>(a.DataObjects()[size_t(a.FindMeshObject(e.name))].Get());
        ASSERT_TRUE(mesh);
        EXPECT_EQ(StlOf(*mesh), s_stl[e.name]) << e.name;
    }
}

// A file cut short gives the parts before the cut and says bytes are lost; a file whose
// header's first byte was hit is still read as an archive.
TEST_F(SalvageTest, ATruncatedFileOrAHitHeaderStillGivesWhatItHolds) {
    struct Case {
        const char* what;
        size_t keep;    // bytes of the file kept
        size_t intact;  // document bytes that must come back
    };
    const Case cases[] = {
        {"cut after block 2", kBodyAt + s_ends[1], 2 * kVnxDeflateBlock},
        {"cut inside block 3", kBodyAt + s_ends[2] + 100, 3 * kVnxDeflateBlock},
        {"cut before the checksum", s_file.size() - 4, SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes cut(s_file.begin(), s_file.begin() + ptrdiff_t(c.keep));
        const VnxSalvage s = SalvageVnxFile(WriteFile("cut.vnx", cut));
        ASSERT_TRUE(s.status.ok()) << s.status.message();
        EXPECT_TRUE(s.recovered.damaged);
        size_t before = 0;
        for (const auto& [begin, end] : s_parts) before += end <= c.intact;
        EXPECT_GE(s.parts.size(), before) << DescribeDamage(s);
        if (c.intact != SIZE_MAX) {
            ASSERT_TRUE(s.recovered.documentOffset);
            EXPECT_EQ(*s.recovered.documentOffset, c.intact);
        }
        for (const VnxSalvagedPart& p : s.parts) EXPECT_EQ(CodedOf(*p.mesh), s_coded[p.name]);
    }
    Bytes hit = s_file;
    hit[0] ^= 0xFF;
    const VnxSalvage s = SalvageVnxFile(WriteFile("hit.vnx", hit));
    EXPECT_EQ(s.parts.size(), 8u);
    EXPECT_EQ(s.recovered.damage, "the container header");
    EXPECT_EQ(s.recovered.fileOffset, 0u);
    EXPECT_FALSE(SalvageVnxFile(WriteFile("other.vnx", Bytes(100, 'x'))).status.ok());
}

// The desktop program's way: the open fails, and the document offers to save what can be
// recovered under a new name, then opens that.
TEST_F(SalvageTest, TheDocumentOffersToSaveTheRecoveredPartsUnderANewName) {
    Bytes damaged = s_file;
    damaged[kBodyAt + s_ends[2] - 1] ^= 0xFF;  // the sync mark that ends block 2
    const std::string path = WriteFile("gear.vnx", damaged);
    const std::string repaired = PathOf("gear (recovered).vnx");
    ScriptedPrompter prompter;
    prompter.yesNoAnswers = {true};
    prompter.archiveNames = {repaired};
    CDocVnx doc(prompter, &prompter, nullptr);
    EXPECT_TRUE(doc.OnOpenDocument(path));
    ASSERT_EQ(prompter.questions.size(), 1u);
    const VnxSalvage s = SalvageVnxBytes(damaged);
    EXPECT_EQ(prompter.questions[0], "gear.vnx is damaged: " + std::to_string(s.parts.size()) +
                                         " of " + std::to_string(s.total) +
                                         " parts can be recovered. Save them in a new archive?");
    EXPECT_EQ(doc.GetPathName(), repaired);
    EXPECT_EQ(doc.Archive().Parts().size(), s.parts.size());
    EXPECT_EQ(testsupport::ReadFile(path), damaged);
    // Declined: nothing is asked for and nothing written.
    ScriptedPrompter no;
    no.yesNoAnswers = {false};
    no.archiveNames = {PathOf("other.vnx")};
    CDocVnx other(no, &no, nullptr);
    EXPECT_FALSE(other.OnOpenDocument(path));
    EXPECT_EQ(no.archiveNames.size(), 1u);
    EXPECT_FALSE(fs::exists(PathOf("other.vnx")));
}

}  // namespace
}  // namespace archivetest
