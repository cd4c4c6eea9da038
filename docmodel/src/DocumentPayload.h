#pragma once

#include <cstddef>

#include "foundation/MFile.h"

// Float fields, as every DATA payload stores them: one f32 after the other. A read that fails
// part way leaves the values before it read.
inline bool WriteFloats(MFile& stream, const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!stream.WriteF32(v[i])) return false;
    return true;
}

inline bool ReadFloats(MFile& stream, float* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!stream.ReadF32(&v[i])) return false;
    return true;
}
