// The indexed mesh stream, the older form of a stored mesh: read from documents that hold it,
// written here only for tools and tests.
//   i32 min X, Y, Z; i32 max X, Y, Z; u32 V; V x (X, Y, Z) offsets from the minimum, wc bytes
//   each; u32 F; F x 3 vertex indices, wi bytes each. wc follows from the largest extent and
//   wi from V: 1 up to 255, 2 up to 65535, 3 up to 16777215, else 4.

#include <algorithm>
#include <cstring>
#include <vector>

#include "MStlBlockWriter.h"
#include "foundation/MEndian.h"
#include "foundation/MFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlProgress.h"

using mesh::detail::FreeVector;
using mesh::detail::MStlBlockWriter;

namespace {

constexpr uint64_t kHeaderBytes = 24 + 4;  // the box, then V

int WidthFor(int64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFF) return 3;
    return 4;
}

int CoordinateWidth(const int32_t box[6]) {
    return WidthFor(
        std::max({int64_t(box[3]) - box[0], int64_t(box[4]) - box[1], int64_t(box[5]) - box[2]}));
}

Status Corrupt(MFile& stream, const char* why) {
    stream.RecordError(kFileErrCorrupt);
    return Status::Corrupt(why);
}

// The box a writer stores: the vertices' exact bounds, so that every offset from the minimum
// is non-negative and the coordinate width is the smallest that holds them.
struct IndexedLayout {
    int32_t box[6] = {0, 0, 0, 0, 0, 0};  // min X, Y, Z, max X, Y, Z
    int wc = 1;
    int wi = 1;
    uint64_t length = 0;
};

IndexedLayout LayoutOf(const MStlBase& mesh) {
    IndexedLayout l;
    if (mesh.VertexCount() > 0) {
        MStlBox b;
        mesh.ForEachVertex([&](MStlVertexRef, const MStlVertex& v) { b.Widen(v.x, v.y, v.z); });
        const int32_t box[6] = {b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ};
        std::copy(box, box + 6, l.box);
    }
    l.wc = CoordinateWidth(l.box);
    l.wi = WidthFor(mesh.VertexCount());
    l.length = kHeaderBytes + uint64_t(mesh.VertexCount()) * 3 * l.wc + 4 +
               uint64_t(mesh.FacetCount()) * 3 * l.wi;
    return l;
}

}  // namespace

Status ReadIndexedMesh(MStlBase& mesh, MFile& stream) {
    mesh.Clear(false);
    int32_t box[6];
    for (int32_t& v : box)
        if (!stream.ReadI32(&v))
            return Corrupt(stream, "indexed mesh ends inside its bounding box");
    MStlBox& b = mesh.Box();
    b.minX = box[0];
    b.minY = box[1];
    b.minZ = box[2];
    b.maxX = box[3];
    b.maxY = box[4];
    b.maxZ = box[5];
    const int wc = CoordinateWidth(box);

    uint32_t vertexCount;
    if (!stream.ReadU32(&vertexCount))
        return Corrupt(stream, "indexed mesh ends before its vertex count");
    // Checked before the table is made: the count comes from the file.
    const int64_t remaining = stream.Length() - stream.Tell();
    if (int64_t(vertexCount) * 3 * wc > remaining)
        return Corrupt(stream, "vertex count exceeds the data");

    // Links are built once at the end, in facet order, as linking facet by facet would.
    mesh.SetVertexLinks(false);
    std::vector<MStlVertexRef> table(vertexCount);
    Status result = Status::Ok();
    {
        MProgressPhase phase(0.0, vertexCount, "Reading");
        for (uint32_t i = 0; i < vertexCount; ++i) {
            uint32_t v[3];
            if (stream.ReadSizedInt(&v[0], wc) != size_t(wc) ||
                stream.ReadSizedInt(&v[1], wc) != size_t(wc) ||
                stream.ReadSizedInt(&v[2], wc) != size_t(wc)) {
                result = Corrupt(stream, "indexed mesh ends inside its vertices");
                break;
            }
            const int32_t x = int32_t(v[0] + uint32_t(box[0]));
            const int32_t y = int32_t(v[1] + uint32_t(box[1]));
            const int32_t z = int32_t(v[2] + uint32_t(box[2]));
            // The stored box stands; vertices found or inserted here do not widen it.
            const MStlBox kept = mesh.Box();
            table[i] = mesh.AddVertex(x, y, z, false);
            mesh.Box() = kept;
            ProgressSetPosition(i);
        }
    }
    uint32_t facetCount = 0;
    if (result.ok() && !stream.ReadU32(&facetCount))
        result = Corrupt(stream, "indexed mesh ends before its facet count");
    const int wi = WidthFor(vertexCount);
    if (result.ok() && int64_t(facetCount) * 3 * wi > stream.Length() - stream.Tell())
        result = Corrupt(stream, "facet count exceeds the data");
    if (result.ok()) {
        MProgressPhase phase(0.0, facetCount, "Uncompressing");
        mesh.ReservePool(facetCount);
        for (uint32_t f = 0; f < facetCount; ++f) {
            uint32_t idx[3];
            bool read = true;
            for (uint32_t& k : idx) read = read && stream.ReadSizedInt(&k, wi) == size_t(wi);
            if (!read) {
                result = Corrupt(stream, "indexed mesh ends inside its facets");
                break;
            }
            if (idx[0] >= vertexCount || idx[1] >= vertexCount || idx[2] >= vertexCount) {
                result = Corrupt(stream, "facet index beyond the vertex count");
                break;
            }
            mesh.AddFacet(table[idx[0]], table[idx[1]], table[idx[2]], 0);
            ProgressStep(1.0);
        }
        FreeVector(table);
        mesh.Refresh(1);
    }
    mesh.SetVertexLinks(true);
    return result;
}

uint64_t IndexedMeshSize(const MStlBase& mesh) { return LayoutOf(mesh).length; }

Status WriteIndexedMesh(const MStlBase& mesh, MFile& stream) {
    const IndexedLayout l = LayoutOf(mesh);
    MStlBlockWriter out(stream);
    for (int32_t v : l.box) out.U32(uint32_t(v));
    out.U32(mesh.VertexCount());
    mesh.ForEachVertex([&](MStlVertexRef, const MStlVertex& v) {
        out.Sized(uint32_t(v.x) - uint32_t(l.box[0]), l.wc);
        out.Sized(uint32_t(v.y) - uint32_t(l.box[1]), l.wc);
        out.Sized(uint32_t(v.z) - uint32_t(l.box[2]), l.wc);
    });
    out.U32(mesh.FacetCount());
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        for (MStlVertexRef r : f.v) out.Sized(r, l.wi);
    });
    if (!out.Finish()) return Status::IoError("the indexed mesh could not be written completely");
    return Status::Ok();
}

Status ScanIndexedMesh(std::span<const uint8_t> bytes, uint64_t* facets, uint64_t* length) {
    const uint64_t size = bytes.size();
    const uint8_t* p = bytes.data();
    if (size < 24) return Status::Corrupt("indexed mesh ends inside its bounding box");
    if (size < kHeaderBytes) return Status::Corrupt("indexed mesh ends before its vertex count");
    int32_t box[6];
    for (int i = 0; i < 6; ++i) box[i] = int32_t(LoadLE32(p + 4 * i));
    const uint32_t vertexCount = LoadLE32(p + 24);
    const uint64_t vertexBytes = uint64_t(vertexCount) * 3 * CoordinateWidth(box);
    if (vertexBytes > size - kHeaderBytes) return Status::Corrupt("vertex count exceeds the data");
    const uint64_t facetsAt = kHeaderBytes + vertexBytes;
    if (size - facetsAt < 4) return Status::Corrupt("indexed mesh ends before its facet count");
    const uint32_t facetCount = LoadLE32(p + facetsAt);
    const uint64_t facetBytes = uint64_t(facetCount) * 3 * WidthFor(vertexCount);
    if (facetBytes > size - facetsAt - 4) return Status::Corrupt("facet count exceeds the data");
    if (facets) *facets = facetCount;
    if (length) *length = facetsAt + 4 + facetBytes;
    return Status::Ok();
}

Status ScanIndexedMesh(MFile& stream, uint64_t* facets, uint64_t* length) {
    const int64_t start = stream.Tell();
    int32_t box[6];
    for (int32_t& v : box)
        if (!stream.ReadI32(&v))
            return Corrupt(stream, "indexed mesh ends inside its bounding box");
    uint32_t vertexCount;
    if (!stream.ReadU32(&vertexCount))
        return Corrupt(stream, "indexed mesh ends before its vertex count");
    const int64_t vertexBytes = int64_t(vertexCount) * 3 * CoordinateWidth(box);
    if (vertexBytes > stream.Length() - stream.Tell())
        return Corrupt(stream, "vertex count exceeds the data");
    uint32_t facetCount;
    if (!stream.Seek(vertexBytes, kSeekCur) || !stream.ReadU32(&facetCount))
        return Corrupt(stream, "indexed mesh ends before its facet count");
    const int64_t facetBytes = int64_t(facetCount) * 3 * WidthFor(vertexCount);
    if (facetBytes > stream.Length() - stream.Tell())
        return Corrupt(stream, "facet count exceeds the data");
    if (!stream.Seek(facetBytes, kSeekCur)) return Corrupt(stream, "facet count exceeds the data");
    if (facets) *facets = facetCount;
    if (length) *length = uint64_t(stream.Tell() - start);
    return Status::Ok();
}
