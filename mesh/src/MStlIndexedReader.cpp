// The indexed mesh stream, the older form of a stored mesh (read only):
//   i32 min X, Y, Z; i32 max X, Y, Z; u32 V; V x (X, Y, Z) offsets from the minimum, wc bytes
//   each; u32 F; F x 3 vertex indices, wi bytes each. wc follows from the largest extent and
//   wi from V: 1 up to 255, 2 up to 65535, 3 up to 16777215, else 4.

#include <algorithm>
#include <vector>

#include "foundation/MFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlProgress.h"

using mesh::detail::FreeVector;

namespace {

int WidthFor(int64_t value) {
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    if (value <= 0xFFFFFF)
        return 3;
    return 4;
}

Status Corrupt(MFile& stream, const char* why) {
    stream.RecordError(kFileErrCorrupt);
    return Status::Corrupt(why);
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
    const int64_t extent = std::max({int64_t(box[3]) - box[0], int64_t(box[4]) - box[1],
                                     int64_t(box[5]) - box[2]});
    const int wc = WidthFor(extent);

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
            for (uint32_t& k : idx)
                read = read && stream.ReadSizedInt(&k, wi) == size_t(wi);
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
