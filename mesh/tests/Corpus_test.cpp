// Every STL file of the shared corpus, read as an import reads it, must code to the stream an
// independent implementation of the format wrote for it, and decode back to the same mesh;
// so must the fallback's stream of it.

#include "testsupport/Corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "MeshTestUtil.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"
#include "testsupport/TestFiles.h"

namespace fs = std::filesystem;
using namespace meshtest;

namespace {

const fs::path kCorpus = testsupport::CorpusDir();

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(kCorpus))
        if (e.path().extension() == ".stl") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// The way an import codes a part: canonically, and with room to spare under both limits, so
// that nothing like these files comes near the fallback.
void ExpectCodedAsAnImportCodesIt(MStlBase& mesh, const std::vector<uint8_t>& expected) {
    MMemFile out;
    out.Reset(0);
    bool fellBack = true;
    ASSERT_TRUE(WriteCodedMesh(mesh, out, &fellBack).ok());
    EXPECT_FALSE(fellBack);
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), out.Bytes().begin(), out.Bytes().end()));
    MMemFile again;
    again.Reset(0);
    MStlCodec codec(mesh);
    codec.AttachStream(&again);
    ASSERT_TRUE(codec.Run());
    EXPECT_LT(2 * expected.size(), CodedByteLimit(mesh));
    EXPECT_LT(2 * codec.Work(), CodedWorkLimit(mesh));
}

// The fallback's stream of the same file is another that decodes to the same mesh.
void ExpectBoundedWalksDecodeToIt(MStlBase& mesh) {
    MMemFile bounded;
    bounded.Reset(0);
    MStlCodec codec(mesh);
    codec.SetBoundedWalks(true);
    codec.AttachStream(&bounded);
    ASSERT_TRUE(codec.Run());
    MStlBase back;
    std::string why;
    ASSERT_TRUE(Decode({bounded.Bytes().begin(), bounded.Bytes().end()}, back, &why)) << why;
    EXPECT_TRUE(SameMesh(mesh, back, &why)) << why;
}

}  // namespace

TEST(Corpus, EveryFileCodesToTheExpectedStreamAndDecodesToTheSameMesh) {
    M_SKIP_WITHOUT_CORPUS();
    int coded = 0;
    for (const fs::path& path : CorpusFiles()) {
        SCOPED_TRACE(path.filename().string());
        const fs::path expectedPath = kCorpus / "expected" / (path.stem().string() + ".codec");
        MStlBase mesh;
        const Status read = ReadStlFile(path.string(), mesh);
        if (!fs::exists(expectedPath)) {
            // The files with no stream are those an import refuses.
            EXPECT_EQ(read.code(), StatusCode::Unsupported) << read.ToString();
            continue;
        }
        ASSERT_TRUE(read.ok()) << read.ToString();
        const std::vector<uint8_t> expected = testsupport::ReadFile(expectedPath);
        const std::vector<uint8_t> bytes = Encode(mesh);
        if (bytes != expected) {
            size_t k = 0;
            while (k < bytes.size() && k < expected.size() && bytes[k] == expected[k]) ++k;
            ADD_FAILURE() << "stream differs from byte " << k << " (" << bytes.size()
                          << " bytes against " << expected.size() << ")";
            continue;
        }
        EXPECT_EQ(Encode(mesh), bytes) << "a second encoding differs";
        ExpectCodedAsAnImportCodesIt(mesh, expected);
        // On several threads the encoder looks across through a table: the same stream.
        mesh.SetThreads(3);
        EXPECT_EQ(Encode(mesh), expected) << "looking across through the table";
        ExpectCodedAsAnImportCodesIt(mesh, expected);
        mesh.SetThreads(1);
        ExpectBoundedWalksDecodeToIt(mesh);
        MStlBase back;
        std::string why;
        ASSERT_TRUE(Decode(expected, back, &why)) << why;
        EXPECT_TRUE(SameMesh(mesh, back, &why)) << why;
        ++coded;
    }
    EXPECT_GE(coded, 29);
}

TEST(Corpus, TruncatedRealStreamsFailCleanly) {
    M_SKIP_WITHOUT_CORPUS();
    // Every prefix of a few small streams, and a sample of prefixes of a torus (its walk needs
    // splits and unions).
    struct Source {
        const char* name;
        size_t stride;
    };
    const Source sources[] = {
        {"shared_edge", 1}, {"multibody_crlf", 1}, {"sphere_hole", 1}, {"torus_solidhdr", 211}};
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> bytes =
            testsupport::ReadFile(kCorpus / "expected" / (std::string(s.name) + ".codec"));
        ASSERT_FALSE(bytes.empty());
        for (size_t n = 0; n < bytes.size(); n += s.stride) {
            MStlBase mesh;
            EXPECT_FALSE(Decode(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), mesh)) << n;
        }
    }
}
