#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Little-endian integers and IEEE floats at unaligned byte addresses, the layout of every
// format we read and write. The bytes are assembled by shifts, so the result is the same on
// any host; compilers turn each into one load or store. `p` must address at least as many
// bytes as the value has.

inline uint16_t LoadLE16(const void* p) {
    uint8_t b[2];
    std::memcpy(b, p, sizeof b);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline uint32_t LoadLE32(const void* p) {
    uint8_t b[4];
    std::memcpy(b, p, sizeof b);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

inline uint64_t LoadLE64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint64_t{LoadLE32(b)} | uint64_t{LoadLE32(b + 4)} << 32;
}

inline float LoadLEFloat(const void* p) {
    static_assert(sizeof(float) == 4);
    const uint32_t bits = LoadLE32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline double LoadLEDouble(const void* p) {
    static_assert(sizeof(double) == 8);
    const uint64_t bits = LoadLE64(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void StoreLE16(void* p, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::memcpy(p, b, sizeof b);
}

inline void StoreLE32(void* p, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::memcpy(p, b, sizeof b);
}

inline void StoreLE64(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    StoreLE32(b, uint32_t(v));
    StoreLE32(b + 4, uint32_t(v >> 32));
}

inline void StoreLEFloat(void* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    StoreLE32(p, bits);
}

inline void StoreLEDouble(void* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    StoreLE64(p, bits);
}

namespace mendian_detail {
// Grows `out` by `n` bytes and gives their address.
template <class Bytes>
auto* Grow(Bytes& out, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    return out.data() + at;
}
}  // namespace mendian_detail

// Appends the value's little-endian bytes to a byte container (std::vector of uint8_t or char,
// std::string): the way encoders and tests build a record.
template <class Bytes>
void AppendLE16(Bytes& out, uint16_t v) {
    StoreLE16(mendian_detail::Grow(out, 2), v);
}

template <class Bytes>
void AppendLE32(Bytes& out, uint32_t v) {
    StoreLE32(mendian_detail::Grow(out, 4), v);
}

template <class Bytes>
void AppendLE64(Bytes& out, uint64_t v) {
    StoreLE64(mendian_detail::Grow(out, 8), v);
}

template <class Bytes>
void AppendLEFloat(Bytes& out, float v) {
    StoreLEFloat(mendian_detail::Grow(out, 4), v);
}
