/*
 * Makes small STL models for tests and turns them into file content. The shape functions return
 * facet lists, BinaryStl serialises such a list, and the write functions pass the bytes on to
 * WriteFile. Through the layout a test can ask for a file whose count or length disagrees with its
 * records.
 */
#include "testsupport/TestStl.h"

#include <algorithm>

#include "foundation/MEndian.h"
#include "testsupport/TestFiles.h"

namespace testsupport {

std::vector<uint8_t> BinaryStl(std::span<const StlFacet> facets, const BinaryStlLayout& layout) {
    std::vector<uint8_t> out(80, uint8_t(layout.headerFill));
    std::copy_n(layout.header.begin(), std::min<size_t>(layout.header.size(), 80), out.begin());
    // A given count is written as it is, even if it differs from the number of records.
    AppendLE32(out, layout.count.value_or(uint32_t(facets.size())));
    // A record is 48 bytes of floats and a 2-byte attribute: two facets with nothing trailing give
    // 84 + 100 = 184 bytes.
    out.reserve(out.size() + 50 * facets.size() + layout.trailing);
    for (const StlFacet& f : facets) {
        for (float x : f.n) AppendLEFloat(out, x);
        for (const auto& corner : f.v)
            for (float x : corner) AppendLEFloat(out, x);
        AppendLE16(out, 0);
    }
    out.insert(out.end(), layout.trailing, 0);
    return out;
}

std::string AsciiStlFacet(const std::string& n, const std::string& a, const std::string& b,
                          const std::string& c) {
    return "facet normal " + n + "\nouter loop\nvertex " + a + "\nvertex " + b + "\nvertex " + c +
           "\nendloop\nendfacet\n";
}

std::vector<StlFacet> StlStrip(int k) {
    std::vector<StlFacet> out;
    for (int i = 0; i < k; ++i)
        out.push_back({{0, 0, 1}, {{float(i), 0, 0}, {float(i) + 1, 0, 0}, {float(i), 1, 0}}});
    return out;
}

std::vector<StlFacet> StlSheet(int columns, int rows, int divisor) {
    std::vector<StlFacet> out;
    out.reserve(2 * size_t(columns) * size_t(rows));
    const float s = 1.0f / float(divisor);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const float x = float(c) / float(divisor), y = float(r) / float(divisor);
            // The two halves share the diagonal from (x, y) and run counter-clockwise seen from
            // +z, which agrees with the stored normal.
            out.push_back({{0, 0, 1}, {{x, y, 0}, {x + s, y, 0}, {x + s, y + s, 0}}});
            out.push_back({{0, 0, 1}, {{x, y, 0}, {x + s, y + s, 0}, {x, y + s, 0}}});
        }
    return out;
}

std::vector<StlFacet> StlTetrahedron(float size) {
    const float o = 0, s = size;
    // With a positive size the corners run counter-clockwise seen from outside, so outward normals
    // can be computed from them.
    return {{{0, 0, 0}, {{o, o, o}, {o, s, o}, {s, o, o}}},
            {{0, 0, 0}, {{o, o, o}, {s, o, o}, {o, o, s}}},
            {{0, 0, 0}, {{o, o, o}, {o, o, s}, {o, s, o}}},
            {{0, 0, 0}, {{s, o, o}, {o, s, o}, {o, o, s}}}};
}

bool WriteBinaryStl(const std::filesystem::path& path, std::span<const StlFacet> facets) {
    return WriteFile(path, BinaryStl(facets));
}

bool WriteTetrahedron(const std::filesystem::path& path, float size) {
    return WriteBinaryStl(path, StlTetrahedron(size));
}

}  // namespace testsupport
