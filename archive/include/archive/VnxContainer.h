#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// How the zlib stream is made: D is cut every kVnxDeflateBlock bytes, and each block is
// deflated on its own, primed with the 32 KB of D before it and ended with a sync flush (the
// last block ends the stream), behind one zlib header and before one Adler-32 of all of D. The
// cuts depend on nothing but D's length, so the stream is the same whatever the number of
// threads that made its blocks, and a block whose bytes and the 32 KB before them did not
// change since the last save can be copied instead of deflated again. A document of one block
// gives exactly the stream of zlib's own single-call deflate.
inline constexpr size_t kVnxDeflateBlock = size_t(64) << 10;
// The bytes before a block that its deflater is primed with (zlib's whole window).
inline constexpr size_t kVnxDeflateWindow = size_t(32) << 10;

// What a later PackBuffer may reuse: the document last packed or unpacked and its deflated
// blocks, each ending on a byte boundary after a sync flush; the block that ends the stream is
// never kept. The cache points into buffers it does not own: whoever fills it keeps them (in
// `owner`, which PackBuffer and UnpackBuffer leave empty for the caller to set) unchanged for
// as long as the cache is used.
//
// It may also hold blocks deflated ahead, before the document was written (a part's coded
// stream while it was coded, at the place the part was expected to take): each is used by
// the next PackBuffer only where the document holds exactly the bytes it was made from, and
// then dropped.
struct VnxPackCache {
    struct Block {
        size_t end = 0;                     // where the block ends in `document`
        std::span<const uint8_t> deflated;  // its raw deflate data
    };
    struct Ahead {
        size_t index = 0;                   // the block of the document it is meant to be
        std::span<const uint8_t> source;    // the 32 KB before that block and the block
        std::vector<uint8_t> deflated;      // its raw deflate data
        std::shared_ptr<const void> owner;  // what holds `source`
    };
    std::span<const uint8_t> document;
    std::vector<Block> blocks;  // from the start of `document`, without gaps
    std::shared_ptr<const void> owner;
    std::vector<Ahead> ahead;  // by index
    size_t aheadTaken = 0;     // how many of them the last PackBuffer took
    void Clear() {
        document = {};
        blocks.clear();
        owner.reset();
        ahead.clear();
        aheadTaken = 0;
    }
};

// Packs `in` into `out` (replaced): deflated when `in` is longer than `minimumLength` and the
// zlib stream is shorter than 90 % of it (truncated) and fits in the room storing would take;
// stored otherwise. Returns true when deflated. With `cache`, the blocks of the unchanged
// start of the document it holds are copied, and the cache then points at `in` and at its
// blocks in `out` (it is emptied when `in` is stored). `threads` bounds the threads that deflate
// blocks: 0 for every core, 1 to deflate them one after the other on the calling thread.
bool PackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> in,
                size_t minimumLength = kVnxMinimumPackLength, VnxPackCache* cache = nullptr,
                int threads = 0);

// Unpacks a packed payload into `out` (replaced). False for an empty payload, a zlib stream
// that is damaged or ends before the length it declares, and a declared length that the
// stream could not produce (deflate expands at most about 1032:1), which is refused before
// anything is allocated for it. The document starts `headroom` bytes into `out` (zeros before
// it: room for the caller's header). With `cache`, it is pointed at the document in `out` and
// at the blocks in `packed` that a later PackBuffer can reuse (those that end at the packer's
// cuts on a byte boundary: the archives this program wrote), or emptied. `threads` bounds the
// threads that inflate and check the blocks (0 for every core, 1 for the calling thread
// alone); with four or more the packer's blocks are inflated side by side.
bool UnpackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> packed,
                  VnxPackCache* cache = nullptr, int threads = 0, size_t headroom = 0);

// The document length a deflated payload declares (the u32 after the method byte), read
// without unpacking, so that a reader can refuse a document too large before any work. Nullopt
// for a stored payload, whose document is the rest of the file, and for a payload too short to
// hold the length.
std::optional<uint32_t> VnxDeflatedLength(std::span<const uint8_t> packed);

// What the first bytes of a file say it is.
enum class VnxFileKind {
    kVnx,        // "DUZUDO": a VNX file (its version is checked once unpacked)
    kEncrypted,  // "DUZU" followed by something other than "DO": the encrypted variant
    kNotVnx,     // anything else, including a file too short for header and method byte
};
VnxFileKind ClassifyVnxFile(std::span<const uint8_t> head);
