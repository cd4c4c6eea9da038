/*
 * Builds a test archive in the older mesh form by editing one saved in the current form. Generated
 * STL sheets are added as parts, their meshes are encoded in memory, and the archive is saved. The
 * file is then read back, its document unpacked, each mesh chunk swapped for a legacy one, and the
 * result packed again behind the unchanged file header. Chunks and meshes are paired by position
 * alone, so both walks must meet the parts in the same order.
 */
#include "testsupport/IndexedArchive.h"

#include <cstring>
#include <span>
#include <vector>

#include "archive/CVnxArchive.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynClass.h"
#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlCodec.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"

namespace testsupport {

namespace {

using Bytes = std::vector<uint8_t>;

// A chunk record: u8[6] id, u8 major, u8 minor, u32 length of what follows the 12 bytes.
constexpr size_t kHead = 12;

size_t LengthAt(const Bytes& b, size_t at) { return LoadLE32(&b[at + 8]); }
void SetLengthAt(Bytes& b, size_t at, size_t length) { StoreLE32(&b[at + 8], uint32_t(length)); }
bool IdAt(const Bytes& b, size_t at, const char* id) {
    // The seventh byte stays zero, so a six-letter id is terminated too; a shorter one ends at its
    // own padding.
    char have[7] = {};
    std::memcpy(have, b.data() + at, 6);
    return std::strcmp(have, id) == 0;
}

void Splice(Bytes& b, size_t from, size_t to, const Bytes& with) {
    b.erase(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(to));
    b.insert(b.begin() + ptrdiff_t(from), with.begin(), with.end());
}

// The object chunk at `at` replaced by a legacy mesh object holding `indexed`.
void ReplaceByLegacyMesh(Bytes& doc, size_t at, const Bytes& indexed) {
    // The zero fill pads the five-letter id to six bytes and leaves the minor number 0.
    Bytes chunk(kHead, 0);
    std::memcpy(chunk.data(), "IVSTL", 5);
    chunk[6] = 1;
    SetLengthAt(chunk, 0, indexed.size());
    chunk.insert(chunk.end(), indexed.begin(), indexed.end());
    Splice(doc, at, at + kHead + LengthAt(doc, at), chunk);
}

}  // namespace

std::string WriteIndexedArchive(const std::filesystem::path& path, int parts,
                                const std::filesystem::path& work) {
    CVnxArchive archive;
    archive.ResetScene();
    for (int k = 0; k < parts; ++k) {
        const std::filesystem::path stl = work / ("sheet" + std::to_string(k) + ".stl");
        // Must agree with IndexedArchivePartFacets: part 0 has 8 x 12 squares, so 192 facets, and
        // part 1 has 216.
        if (!WriteBinaryStl(stl, StlSheet(8 + k, 12))) return "cannot write " + stl.string();
        if (archive.AddStl(stl.string()) != 0) return "cannot add " + stl.string();
    }
    // The mesh objects in the order the save writes them, each in the indexed form.
    std::vector<Bytes> indexed;
    for (const auto& object : archive.DataObjects()) {
        auto* mesh = MDynCast<IVSTLData>(object.Get());
        if (!mesh || &mesh->GetClass() != &IVSTLData::StaticClass()) continue;
        if (!mesh->LoadMesh()) return "cannot decode part " + std::string(mesh->Name().View());
        MMemFile memory;
        memory.Reset(int64_t(IndexedMeshSize(mesh->MeshStore())));
        if (!WriteIndexedMesh(mesh->MeshStore(), memory).ok()) return "cannot write indexed mesh";
        indexed.emplace_back(memory.Bytes().begin(), memory.Bytes().end());
    }
    // From here until the last WriteFile, an error return leaves the archive at `path` as it was
    // saved.
    if (archive.SaveArchive(path.string()) != 0) return "cannot save " + path.string();

    const Bytes file = ReadFile(path);
    if (file.size() < kVnxHeaderSize) return "cannot read " + path.string();
    Bytes doc;
    if (!UnpackBuffer(&doc, std::span<const uint8_t>(file).subspan(kVnxHeaderSize)))
        return "cannot unpack " + path.string();
    // The document: the 4-byte length field of its header, then the top-level objects.
    size_t next = 0;
    // The step reads the length after the body has run, so it follows the new chunk's size: 100
    // mesh bytes put in at 4 make the next object start at 4 + 12 + 100 = 116.
    for (size_t at = 4; at + kHead <= doc.size(); at += kHead + LengthAt(doc, at)) {
        if (!IdAt(doc, at, "IVSTL")) continue;
        if (next == indexed.size()) return "more mesh objects than parts";
        ReplaceByLegacyMesh(doc, at, indexed[next++]);
    }
    if (next != indexed.size()) return "fewer mesh objects than parts";
    Bytes packed;
    PackBuffer(&packed, doc);
    Bytes out(file.begin(), file.begin() + ptrdiff_t(kVnxHeaderSize));
    out.insert(out.end(), packed.begin(), packed.end());
    if (!WriteFile(path, out)) return "cannot write " + path.string();
    return {};
}

}  // namespace testsupport
