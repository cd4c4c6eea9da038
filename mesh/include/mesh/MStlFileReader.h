#pragma once

#include <cstdint>
#include <string>

#include "foundation/Status.h"

class MFile;
class MStlBase;

// Source forms of an imported STL file, as the mesh data object records them.
inline constexpr uint32_t kStlSourceAscii = 1;
inline constexpr uint32_t kStlSourceBinary = 2;

// The ASCII test: true when any 12-byte window of the first 300 bytes equals "facet normal"
// ignoring case. Leaves the stream at position 0.
bool IsAsciiStl(MFile& stream);

// True when a binary STL file of `length` bytes is accepted for import: 84 + 50 * n bytes for
// some n, which the length modulo 100 being 34 or 84 tells.
inline bool IsAcceptedBinaryLength(int64_t length) {
    return length >= 0 && (length % 100 == 34 || length % 100 == 84);
}

// Reads an STL file the way an import does: ASCII test, then ReadAscii, or, for a binary file
// of an accepted length, ReadBinary with normals computed from the corners. `mesh` should be
// empty. `sourceForm` (optional) receives kStlSourceAscii or kStlSourceBinary.
// Fails with
// - NotFound/IoError when the file cannot be opened;
// - Unsupported when a binary file's length is not 84 + 50 * n bytes (nothing is read then);
// - the reader's failure (MStlBase::LastRead): InvalidArgument naming the value when a corner
//   coordinate of a facet read is beyond the grid's range (its grid position does not fit in
//   32 bits) or is not a number, IoError when the stream fails;
// - InvalidArgument when the file holds facet records but every one of them is degenerate on
//   the grid (two corners on one grid point), so the mesh would have no surface. A file with
//   no facet records at all reads as an empty mesh.
// After a failure of a reader or of the check that follows it, the mesh is cleared.
Status ReadStlFile(const std::string& path, MStlBase& mesh, uint32_t* sourceForm = nullptr);
