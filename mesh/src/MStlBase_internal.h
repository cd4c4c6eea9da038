#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/Status.h"

// What the binary STL reader and writer of MStlBase share between their sequential and their
// parallel halves (MStlBase_io.cpp, MStlBase_parallel.cpp).
namespace mesh::detail {

// 84-byte header (80 bytes of text, u32 record count), then 50-byte records.
inline constexpr int64_t kBinaryHeader = 84;
inline constexpr int64_t kBinaryRecord = 50;
// Records read or written per block: the file's own buffer is bypassed for whole blocks. A
// read stops after the block that holds a coordinate beyond the grid, so the parallel reader
// keeps these blocks too.
inline constexpr uint32_t kRecordsPerBlock = 1024;

inline float LoadF32(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

inline void StoreF32(uint8_t* p, float f) { std::memcpy(p, &f, 4); }

// The first of a facet's nine corner coordinates that the grid cannot hold, as a refusal;
// `facet` counts from 1.
Status CheckCorners(const float* coordinates, uint64_t facet);

}  // namespace mesh::detail
