#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The sample parts that ship next to trivault-cli, built from first principles so that every
// byte of them is known: no outside tool, no project library. Coordinates are millimetres held
// on the 1/10000 mm grid the mesh store welds on, so a corner written as float32 comes back as
// exactly the grid point it was made from, and corners shared by facets are one indexed point.
namespace samples {

// Grid units per millimetre; a written coordinate is (float)(grid / kGridPerMm).
inline constexpr double kGridPerMm = 10000.0;

// An indexed triangle mesh on the grid. Facets run counter-clockwise seen from outside.
struct GridMesh {
    std::vector<std::array<int32_t, 3>> points;
    std::vector<std::array<uint32_t, 3>> facets;
};

struct SamplePart {
    std::string name;   // file stem: "gear" gives gear.stl (and gear_ascii.stl)
    std::string title;  // what the part is; goes into the binary header and the solid name
    bool asciiCopy;     // also written as ASCII STL
    GridMesh mesh;
};

// The five parts in the order they are written: bracket, gear, ring, open_box, two_shells.
std::vector<SamplePart> MakeSampleParts();

// The file names MakeSampleParts' parts are written under, in the same order (binary files
// first of each part, then its ASCII copy).
std::vector<std::string> SampleFileNames(const std::vector<SamplePart>& parts);

// Binary STL: 80-byte header (the text, then spaces), u32 facet count, then per facet the
// normal and the three corners as float32 and a u16 zero, all little-endian. The normal is
// (b - a) x (c - b) of the written corners, normalised.
std::vector<uint8_t> BinaryStl(const GridMesh& mesh, std::string_view headerText);

// ASCII STL in the "%e" layout: "solid NAME", facets with "facet normal", "outer loop",
// three "vertex" lines, "endloop", "endfacet", then "endsolid NAME". `name` must be one word.
std::string AsciiStl(const GridMesh& mesh, std::string_view name);

// The float32 value a grid coordinate is written as.
float GridToFloat(int32_t grid);

}  // namespace samples
