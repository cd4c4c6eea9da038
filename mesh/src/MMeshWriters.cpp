// The indexed writers: the welded vertices once each (those the facets use, in reference
// order) and the facets by number, so that a part read back is the same mesh.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "MMeshReaders.h"
#include "foundation/MEndian.h"
#include "foundation/MFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlTypes.h"

namespace mesh::detail {
namespace {

// The file number (from 0) of every vertex a facet uses, kNoRef for the rest; `used` gets
// their count.
std::vector<uint32_t> NumberUsedVertices(const MStlBase& mesh, uint32_t* used) {
    std::vector<uint32_t> number(mesh.VertexCount(), kNoRef);
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        for (const MStlVertexRef v : f.v) number[v] = 0;
    });
    uint32_t next = 0;
    for (uint32_t& n : number)
        if (n == 0) n = next++;
    *used = next;
    return number;
}

// Writes through a buffer of a bounded size.
class Out {
public:
    explicit Out(MFile& stream) : m_stream(stream) { m_buffer.reserve(kSize + 256); }
    ~Out() { Flush(); }
    void Text(const char* text, size_t n) {
        m_buffer.insert(m_buffer.end(), text, text + n);
        if (m_buffer.size() >= kSize) Flush();
    }
    template <class... Args>
    void Printf(const char* format, Args... args) {
        char line[320];
        const int n = std::snprintf(line, sizeof line, format, args...);
        Text(line, std::min(size_t(n), sizeof line - 1));
    }
    void Flush() {
        if (!m_buffer.empty()) m_stream.WriteBytes(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    static constexpr size_t kSize = 1 << 16;
    MFile& m_stream;
    std::vector<char> m_buffer;
};

}  // namespace

uint32_t WriteObj(MFile& stream, const MStlBase& mesh) {
    uint32_t used = 0;
    const std::vector<uint32_t> number = NumberUsedVertices(mesh, &used);
    Out out(stream);
    out.Printf("# %u vertices, %u facets\n", used, mesh.FacetCount());
    // Four decimals are a grid position exactly.
    mesh.ForEachVertex([&](MStlVertexRef v, const MStlVertex& p) {
        if (number[v] != kNoRef)
            out.Printf("v %.4f %.4f %.4f\n", GridToStl(p.x), GridToStl(p.y), GridToStl(p.z));
    });
    uint32_t facets = 0;
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        out.Printf("f %u %u %u\n", number[f.v[0]] + 1, number[f.v[1]] + 1, number[f.v[2]] + 1);
        ++facets;
    });
    return facets;
}

uint32_t WritePly(MFile& stream, const MStlBase& mesh) {
    uint32_t used = 0;
    const std::vector<uint32_t> number = NumberUsedVertices(mesh, &used);
    Out out(stream);
    // Doubles, not floats: a float cannot hold every grid position far from the origin.
    out.Printf(
        "ply\nformat binary_little_endian 1.0\nelement vertex %u\nproperty double x\n"
        "property double y\nproperty double z\nelement face %u\n"
        "property list uchar uint vertex_indices\nend_header\n",
        used, mesh.FacetCount());
    mesh.ForEachVertex([&](MStlVertexRef v, const MStlVertex& p) {
        if (number[v] == kNoRef) return;
        char record[24];
        const double xyz[3] = {GridToStl(p.x), GridToStl(p.y), GridToStl(p.z)};
        for (int k = 0; k < 3; ++k) StoreLEDouble(record + 8 * k, xyz[k]);
        out.Text(record, sizeof record);
    });
    uint32_t facets = 0;
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        char record[13];
        record[0] = 3;
        for (int k = 0; k < 3; ++k) StoreLE32(record + 1 + 4 * k, number[f.v[k]]);
        out.Text(record, sizeof record);
        ++facets;
    });
    return facets;
}

}  // namespace mesh::detail
