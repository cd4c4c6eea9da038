#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The VNX container: an 8-byte header, the first 8 bytes of a chunk header "DUZUDO" 2.1,
// followed by the packed payload of the document D (the DUZUDO header's 4-byte length field,
// always 0, then the top-level object chunks):
//   u8 method 0 (stored), then D;              or
//   u8 method 1 (deflated), u32 L (little-endian), then D as one zlib stream made with level 9,
//   window bits 15, memory level 8, default strategy.
inline constexpr size_t kVnxHeaderSize = 8;
// The archive deflates only documents longer than this many bytes.
inline constexpr size_t kVnxMinimumPackLength = 20;

// Packs `in` into `out` (replaced): deflated when `in` is longer than `minimumLength` and the
// zlib stream is shorter than 90 % of it (truncated) and fits in the room storing would take;
// stored otherwise. Returns true when deflated. The result is byte for byte what zlib's own
// deflate gives with the container's settings.
bool PackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> in,
                size_t minimumLength = kVnxMinimumPackLength);

// Unpacks a packed payload into `out` (replaced). False for an empty payload, a zlib stream
// that is damaged or ends before the length it declares, and a declared length that the
// stream could not produce (deflate expands at most about 1032:1), which is refused before
// anything is allocated for it.
bool UnpackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> packed);

// What the first bytes of a file say it is.
enum class VnxFileKind {
    kVnx,        // "DUZUDO": a VNX file (its version is checked once unpacked)
    kEncrypted,  // "DUZU" followed by something other than "DO": the encrypted variant
    kNotVnx,     // anything else, including a file too short for header and method byte
};
VnxFileKind ClassifyVnxFile(std::span<const uint8_t> head);
