#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/Status.h"

class CVnxArchive;
class IVSTLData;
struct PartEntry;

// What the properties of a part say about it: the figures of the part list's entry and those
// that only its decoded mesh can tell (the model keeps none of them). The desktop program's
// properties and `trivault-cli info` show the same figures from here.
struct PartFigures {
    uint32_t triangles = 0;
    uint32_t vertices = 0;
    // The bounding box's extent along x, y and z in file units (0 for an empty mesh).
    double size[3] = {0.0, 0.0, 0.0};
    double volume = 0.0;  // cubic file units, as the model computes it
    double area = 0.0;    // square file units
    // Sets of facets joined along their edges (a hollow ball has two: outside and inside).
    uint32_t shells = 0;
    // Edges that only one facet has: the rim of a hole or of an open surface.
    uint64_t openEdges = 0;
    // Edges that three or more facets share.
    uint64_t nonManifoldEdges = 0;
    int64_t binarySize = 0;  // as a binary STL file
    int64_t packed = 0;      // bytes in the archive (an estimate before the first save)
    double ratio = 0.0;      // packed / binary size; 1.0 is 100 %

    // A closed surface has no open edge; an empty mesh is not one.
    bool Closed() const { return triangles > 0 && openEdges == 0; }
};

// The figures of `mesh` with the packed size and ratio of its entry. The mesh is decoded for
// the call when it is not loaded, and released again afterwards; nothing of it changes. Fails
// with the mesh's own status when it cannot be decoded.
Status MeasurePart(IVSTLData& mesh, const PartEntry& entry, PartFigures* figures);
// The same for the part of that name (compared without case); NotFound when the model has no
// such part or no mesh for it.
Status MeasurePart(CVnxArchive& model, std::string_view name, PartFigures* figures);

// A figure as the properties show it: grouped as the part list groups numbers ("12 345.6"),
// rounded to `decimals` places and without the zeros that end a fraction ("54.2", "16").
std::string FormatFigure(double value, int decimals);
