// The container's packer around zlib: deflate at level 9, window 15, memory level 8, in blocks
// that several threads can make and a later save can reuse (the way parallel gzip tools cut a
// stream: each block primed with the window before it and ended with a sync flush).

#include "archive/VnxContainer.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "foundation/MEndian.h"

namespace {

// Inflating can expand deflate data by at most about 1032 times (a stream of maximal-length
// matches); a declared length beyond that is not a document this payload holds.
constexpr uint64_t kMaxExpansion = 1032;

constexpr int kWindowBits = 15;
constexpr size_t kWindow = size_t(1) << kWindowBits;

// Raw deflate of doc[start, end) at the container's settings, primed with the 32 KB before
// it; ended with a sync flush (so the next block starts on a byte boundary), or with the
// stream's end for the last block.
bool DeflateBlock(std::span<const uint8_t> doc, size_t start, size_t end, bool last,
                  std::vector<uint8_t>* out) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -kWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    bool ok = true;
    if (start > 0) {
        const size_t primed = std::min(start, kWindow);
        ok = deflateSetDictionary(&z, doc.data() + start - primed, uInt(primed)) == Z_OK;
    }
    out->resize(deflateBound(&z, uLong(end - start)) + 64);
    z.next_in = const_cast<Bytef*>(doc.data() + start);
    z.avail_in = uInt(end - start);
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    const int r = ok ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    ok = last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    out->resize(z.total_out);
    deflateEnd(&z);
    return ok;
}

// Deflates blocks [first, count) of `in` into `blocks`, on up to `threads` threads.
bool DeflateBlocks(std::span<const uint8_t> in, size_t first, size_t count, int threads,
                   std::vector<std::vector<uint8_t>>* blocks) {
    std::atomic<bool> ok{true};
    const auto one = [&](size_t k) {
        const size_t start = k * kVnxDeflateBlock;
        const size_t end = std::min(in.size(), start + kVnxDeflateBlock);
        if (!DeflateBlock(in, start, end, k + 1 == count, &(*blocks)[k])) ok = false;
    };
    if (threads == 1 || count - first < 2) {
        for (size_t k = first; k < count; ++k) one(k);
    } else {
        tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
        arena.execute([&] { tbb::parallel_for(first, count, one); });
    }
    return ok;
}

}  // namespace

bool PackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> in, size_t minimumLength,
                VnxPackCache* cache, int threads) {
    const size_t length = in.size();
    auto store = [&] {
        out->assign(length + 1, 0);
        (*out)[0] = 0;
        if (length) std::memcpy(out->data() + 1, in.data(), length);
        if (cache) cache->Clear();
        return false;
    };
    // The stream must fit where storing would put the document: L + 1 - 5 bytes from offset 5.
    if (length <= minimumLength || length + 1 <= 5 || length > UINT32_MAX) return store();

    const size_t count = (length + kVnxDeflateBlock - 1) / kVnxDeflateBlock;
    std::vector<std::vector<uint8_t>> blocks(count);
    // The blocks of the unchanged start come from the last save or open: a block may be copied
    // when its bytes and the window before it are the same, that is when it lies wholly inside
    // the start both documents share. The block that ends the stream is always made anew.
    size_t reused = 0;
    if (cache && !cache->blocks.empty()) {
        const size_t both = std::min(length, cache->document.size());
        const size_t same = size_t(
            std::mismatch(in.begin(), in.begin() + ptrdiff_t(both), cache->document.begin()).first -
            in.begin());
        while (reused < cache->blocks.size() && reused + 1 < count &&
               cache->blocks[reused].end == (reused + 1) * kVnxDeflateBlock &&
               cache->blocks[reused].end <= same) {
            blocks[reused] = std::move(cache->blocks[reused].deflated);
            ++reused;
        }
    }
    if (!DeflateBlocks(in, reused, count, threads, &blocks)) return store();

    uint64_t compressed = 2 + 4;
    for (const std::vector<uint8_t>& b : blocks) compressed += b.size();
    const uint64_t limit = static_cast<uint64_t>(static_cast<double>(length) * 0.9);
    if (compressed >= limit || compressed > length + 1 - 5) return store();

    out->clear();
    out->reserve(size_t(compressed) + 5);
    out->push_back(1);
    AppendLE32(*out, uint32_t(length));
    // CMF: deflate with a 32 KB window; FLG: the level-9 flag and the check bits.
    out->push_back(0x78);
    out->push_back(0xDA);
    for (const std::vector<uint8_t>& b : blocks) out->insert(out->end(), b.begin(), b.end());
    const uLong adler = adler32(adler32(0, nullptr, 0), in.data(), uInt(length));
    for (int k = 3; k >= 0; --k) out->push_back(static_cast<uint8_t>(adler >> (8 * k)));

    if (cache) {
        cache->document.assign(in.begin(), in.end());
        cache->blocks.clear();
        for (size_t k = 0; k + 1 < count; ++k)
            cache->blocks.push_back({(k + 1) * kVnxDeflateBlock, std::move(blocks[k])});
    }
    return true;
}

bool UnpackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> packed, VnxPackCache* cache) {
    out->clear();
    if (cache) cache->Clear();
    if (packed.empty()) return false;
    if (packed[0] == 0) {
        out->assign(packed.begin() + 1, packed.end());
        return true;
    }
    const std::optional<uint32_t> declared = VnxDeflatedLength(packed);
    if (!declared) return false;
    const uint32_t length = *declared;
    const uint64_t streamBytes = packed.size() - 5;
    // Checked before allocating: the length comes from the file.
    if (uint64_t(length) > streamBytes * kMaxExpansion + 64) return false;
    out->assign(length, 0);
    z_stream z{};
    if (inflateInit2(&z, kWindowBits) != Z_OK) {
        out->clear();
        return false;
    }
    const uint8_t* stream = packed.data() + 5;
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = static_cast<uInt>(streamBytes);
    z.next_out = out->data();
    z.avail_out = length;
    std::vector<VnxPackCache::Block> blocks;
    int result = Z_OK;
    if (!cache) {
        result = inflate(&z, Z_FINISH);
    } else {
        // Stopping at the end of every deflate block finds the packer's cuts: a block that
        // ends on a byte boundary exactly at one, not the stream's last, can be copied into a
        // later stream whose start up to there is the same.
        size_t blockStart = 0;
        bool tiled = true;
        while ((result = inflate(&z, Z_BLOCK)) == Z_OK) {
            const bool atBlockEnd = (z.data_type & 128) != 0 && (z.data_type & 64) == 0;
            if (!tiled || !atBlockEnd || (z.data_type & 7) != 0 || z.total_out == 0 ||
                z.total_out % kVnxDeflateBlock != 0)
                continue;
            // A block of data that happens to end on a byte boundary is followed by the
            // empty stored block of its sync flush, which belongs to it.
            if (!blocks.empty() && z.total_out == blocks.back().end) {
                blocks.back().deflated.insert(blocks.back().deflated.end(), stream + blockStart,
                                              stream + z.total_in);
                blockStart = z.total_in;
                continue;
            }
            if (z.total_out != (blocks.size() + 1) * kVnxDeflateBlock) {
                tiled = false;
                continue;
            }
            if (blocks.empty()) blockStart = 2;  // the zlib header
            blocks.push_back({size_t(z.total_out),
                              std::vector<uint8_t>(stream + blockStart, stream + z.total_in)});
            blockStart = z.total_in;
        }
    }
    const bool complete = result == Z_STREAM_END && z.total_out == length;
    inflateEnd(&z);
    if (complete && cache) {
        cache->document = *out;
        cache->blocks = std::move(blocks);
    }
    return complete;
}

std::optional<uint32_t> VnxDeflatedLength(std::span<const uint8_t> packed) {
    // Any method byte but 0 is taken as deflated.
    if (packed.size() < 5 || packed[0] == 0) return std::nullopt;
    return LoadLE32(&packed[1]);
}

VnxFileKind ClassifyVnxFile(std::span<const uint8_t> head) {
    // Header and at least the method byte.
    if (head.size() < kVnxHeaderSize + 1 || std::memcmp(head.data(), "DUZU", 4) != 0)
        return VnxFileKind::kNotVnx;
    return std::memcmp(head.data() + 4, "DO", 2) == 0 ? VnxFileKind::kVnx : VnxFileKind::kEncrypted;
}
