#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace archive::detail {

// Raw deflate of doc[start, end) at the container's settings, primed with the 32 KB before
// it; ended with a sync flush (so the next block starts on a byte boundary), or with the
// stream's end for the last block. The same bytes whichever thread makes them.
bool DeflateBlock(std::span<const uint8_t> doc, size_t start, size_t end, bool last,
                  std::vector<uint8_t>* out);

// Inflates a zlib stream that the packer cut into blocks, all blocks at once (UnpackBuffer
// does with four threads or more). Block k needs the 32 KB of the document before it, which
// only block k - 1 gives; so each block is inflated twice, after two made-up windows that
// differ at every byte and whose pair of bytes names each place: a byte that comes out the
// same both times is the block's own, one that differs was copied from the window, from the
// place the pair names. Those bytes are filled in afterwards, block after block, from the
// block before once it is whole. The cuts are taken where the empty stored blocks of the sync
// flushes are (bytes 00 00 FF FF). False when the stream is not cut there (a single-stream
// deflate, or those bytes met inside compressed data), when a block does not inflate to its
// exact share of `doc`, or when the Adler-32 differs. `ends` gets where each cut ends in the
// stream after its 2-byte header, `used` the stream's whole length.
bool InflateSideBySide(std::span<const uint8_t> stream, std::span<uint8_t> doc, int threads,
                       std::vector<size_t>* ends, size_t* used);

// The two made-up windows a block is inflated with (32 KB each): they differ at every place,
// and the pair of bytes names the place.
inline uint8_t WindowA(size_t w) { return uint8_t(w); }
inline uint8_t WindowB(size_t w) { return uint8_t(uint8_t(w) + 1 + (w >> 8)); }
inline size_t WindowPlace(uint8_t a, uint8_t b) { return size_t(uint8_t(b - a - 1)) << 8 | a; }
// The first window (WindowA) or the second, made once.
const std::vector<uint8_t>& MadeUpWindow(bool second);

}  // namespace archive::detail
