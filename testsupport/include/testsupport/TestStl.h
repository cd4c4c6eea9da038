#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// One facet record of an STL file: the normal, then three corners.
struct StlFacet {
    float n[3];
    float v[3][3];
};

// How a binary STL file is laid out around its records.
struct BinaryStlLayout {
    std::string_view header = {};        // the header text, cut to 80 bytes
    char headerFill = '\0';              // what pads the header to 80 bytes
    std::optional<uint32_t> count = {};  // the count field; the number of records when unset
    size_t trailing = 0;                 // zero bytes after the last record
};

// A binary STL file: 80 header bytes, the u32 count, then per facet 12 little-endian floats
// and a zero attribute word.
std::vector<uint8_t> BinaryStl(std::span<const StlFacet> facets,
                               const BinaryStlLayout& layout = {});

// One ASCII facet block; the normal and each corner are three numbers as text.
std::string AsciiStlFacet(const std::string& n, const std::string& a, const std::string& b,
                          const std::string& c);

// k distinct, non-degenerate facets side by side along x, normal +z.
std::vector<StlFacet> StlStrip(int k);

// A flat sheet in z = 0 of `columns` x `rows` squares of side 1 / `divisor`, two facets each,
// normal +z, row by row.
std::vector<StlFacet> StlSheet(int columns, int rows, int divisor = 1);

// The closed tetrahedron with corners at the origin and `size` along each axis, four facets
// without normals.
std::vector<StlFacet> StlTetrahedron(float size = 1);

// Writes the facets as a binary STL file (a zero header); false when it cannot be written.
bool WriteBinaryStl(const std::filesystem::path& path, std::span<const StlFacet> facets);
// Writes StlTetrahedron(size) as a binary STL file.
bool WriteTetrahedron(const std::filesystem::path& path, float size = 1);

}  // namespace testsupport
