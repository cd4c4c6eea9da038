// The container's packer around zlib: deflate at level 9, window 15, memory level 8, in blocks
// that several threads can make and a later save can reuse (the way parallel gzip tools cut a
// stream: each block primed with the window before it and ended with a sync flush).

#include "archive/VnxContainer.h"

#include <libdeflate.h>
#include <string.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>

#include "ForEachIndex.h"
#include "VnxContainer_internal.h"
#include "foundation/MEndian.h"
#include "foundation/MLargePages.h"

using archive::detail::DeflateBlock;
using archive::detail::ForEachIndex;
using archive::detail::InflateSideBySide;
using archive::detail::MadeUpWindow;
using archive::detail::WindowA;
using archive::detail::WindowB;
using archive::detail::WindowPlace;

namespace {

// Inflating can expand deflate data by at most about 1032 times (a stream of maximal-length
// matches); a declared length beyond that is not a document this payload holds.
constexpr uint64_t kMaxExpansion = 1032;

constexpr int kWindowBits = 15;
constexpr size_t kWindow = size_t(1) << kWindowBits;
static_assert(kWindow == kVnxDeflateWindow);

// A raw inflater primed with the 32 KB of `doc` before `start`, as the packer primed the
// deflater of the block that starts there; false when zlib refuses.
bool PrimedInflater(z_stream* z, std::span<const uint8_t> doc, size_t start) {
    *z = z_stream{};
    if (inflateInit2(z, -kWindowBits) != Z_OK) return false;
    const size_t primed = std::min(start, kWindow);
    if (primed == 0 || inflateSetDictionary(z, doc.data() + start - primed, uInt(primed)) == Z_OK)
        return true;
    inflateEnd(z);
    return false;
}

}  // namespace

bool archive::detail::DeflateBlock(std::span<const uint8_t> doc, size_t start, size_t end,
                                   bool last, std::vector<uint8_t>* out) {
    // One deflater a thread, reset between blocks (which gives exactly a new one's output):
    // a new one is a quarter of a megabyte that the C library maps afresh for every block
    // and gives back after it, at the cost of page faults and of every thread's address
    // translations.
    struct Deflater {
        z_stream z{};
        bool ready = false;
        ~Deflater() {
            if (ready) deflateEnd(&z);
        }
    };
    thread_local Deflater deflater;
    z_stream& z = deflater.z;
    if (!deflater.ready) {
        if (deflateInit2(&z, 9, Z_DEFLATED, -kWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        deflater.ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        return false;
    }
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
    return ok;
}

namespace {

// Deflates the blocks `which` of the `count` blocks of `in` into `blocks`, on up to `threads`
// threads.
bool DeflateBlocks(std::span<const uint8_t> in, const std::vector<size_t>& which, size_t count,
                   int threads, std::vector<std::vector<uint8_t>>* blocks) {
    std::atomic<bool> ok{true};
    const auto one = [&](size_t i) {
        const size_t k = which[i];
        const size_t start = k * kVnxDeflateBlock;
        const size_t end = std::min(in.size(), start + kVnxDeflateBlock);
        if (!DeflateBlock(in, start, end, k + 1 == count, &(*blocks)[k])) ok = false;
    };
    ForEachIndex(0, which.size(), threads, one);
    return ok;
}

// The block deflated ahead for block k of `in` (not the last), when `in` holds exactly the
// bytes it was made from; null otherwise.
const VnxPackCache::Ahead* AheadFor(const VnxPackCache& cache, size_t k,
                                    std::span<const uint8_t> in) {
    const auto it = std::lower_bound(
        cache.ahead.begin(), cache.ahead.end(), k,
        [](const VnxPackCache::Ahead& a, size_t index) { return a.index < index; });
    if (it == cache.ahead.end() || it->index != k) return nullptr;
    const size_t start = k * kVnxDeflateBlock;
    const size_t length = kWindow + kVnxDeflateBlock;
    if (start < kWindow || start + kVnxDeflateBlock > in.size() || it->source.size() != length ||
        std::memcmp(in.data() + start - kWindow, it->source.data(), length) != 0)
        return nullptr;
    return &*it;
}

// The Adler-32 of `in`, its blocks summed on up to `threads` threads and combined in order.
uLong Adler32(std::span<const uint8_t> in, int threads) {
    const size_t count = (in.size() + kVnxDeflateBlock - 1) / kVnxDeflateBlock;
    std::vector<uLong> sums(count);
    const auto one = [&](size_t k) {
        const size_t start = k * kVnxDeflateBlock;
        const size_t n = std::min(in.size() - start, kVnxDeflateBlock);
        sums[k] = adler32(adler32(0, nullptr, 0), in.data() + start, uInt(n));
    };
    ForEachIndex(0, count, threads, one);
    uLong adler = adler32(0, nullptr, 0);
    for (size_t k = 0; k < count; ++k) {
        const size_t n = std::min(in.size() - k * kVnxDeflateBlock, kVnxDeflateBlock);
        adler = adler32_combine(adler, sums[k], z_off_t(n));
    }
    return adler;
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
    std::vector<std::span<const uint8_t>> pieces(count);  // reused ones point into the cache
    // The blocks of the unchanged start come from the last save or open: a block may be copied
    // when its bytes and the window before it are the same, that is when it lies wholly inside
    // the start both documents share. The block that ends the stream is always made anew.
    size_t reused = 0;
    if (cache && !cache->blocks.empty()) {
        // Compared a block at a time (memcmp runs many bytes a step), then byte by byte
        // within the first block that differs.
        const size_t both = std::min(length, cache->document.size());
        size_t same = 0;
        while (same + kVnxDeflateBlock <= both &&
               std::memcmp(in.data() + same, cache->document.data() + same, kVnxDeflateBlock) == 0)
            same += kVnxDeflateBlock;
        while (same < both && in[same] == cache->document[same]) ++same;
        while (reused < cache->blocks.size() && reused + 1 < count &&
               cache->blocks[reused].end == (reused + 1) * kVnxDeflateBlock &&
               cache->blocks[reused].end <= same) {
            pieces[reused] = cache->blocks[reused].deflated;
            ++reused;
        }
    }
    // A block deflated ahead stands in for a block that holds the bytes it was made from.
    std::vector<size_t> fresh;
    size_t taken = 0;
    for (size_t k = reused; k < count; ++k) {
        const VnxPackCache::Ahead* ahead =
            cache && k + 1 < count ? AheadFor(*cache, k, in) : nullptr;
        if (ahead) {
            pieces[k] = ahead->deflated;
            ++taken;
        } else {
            fresh.push_back(k);
        }
    }
    if (!DeflateBlocks(in, fresh, count, threads, &blocks)) return store();
    for (const size_t k : fresh) pieces[k] = blocks[k];

    uint64_t compressed = 2 + 4;
    for (const std::span<const uint8_t> b : pieces) compressed += b.size();
    const uint64_t limit = static_cast<uint64_t>(static_cast<double>(length) * 0.9);
    if (compressed >= limit || compressed > length + 1 - 5) return store();

    out->clear();
    ReserveLargeBuffer(*out, size_t(compressed) + 5);
    out->push_back(1);
    AppendLE32(*out, uint32_t(length));
    // CMF: deflate with a 32 KB window; FLG: the level-9 flag and the check bits.
    out->push_back(0x78);
    out->push_back(0xDA);
    std::vector<size_t> starts(count);
    for (size_t k = 0; k < count; ++k) {
        starts[k] = out->size();
        out->insert(out->end(), pieces[k].begin(), pieces[k].end());
    }
    const uLong adler = Adler32(in, threads);
    for (int k = 3; k >= 0; --k) out->push_back(static_cast<uint8_t>(adler >> (8 * k)));

    if (cache) {
        // The old blocks were copied into `out`: the cache now points into `in` and `out`,
        // which the caller keeps (VnxPackCache::owner).
        cache->Clear();
        cache->aheadTaken = taken;
        cache->document = in;
        for (size_t k = 0; k + 1 < count; ++k)
            cache->blocks.push_back(
                {(k + 1) * kVnxDeflateBlock,
                 std::span<const uint8_t>(*out).subspan(starts[k], pieces[k].size())});
    }
    return true;
}

namespace {

// Where the piece before each of the first `cuts` places of the bytes 00 00 FF FF (the length
// of a sync flush's empty stored block) ends in `body`: just after the bytes, each place found
// after the one before, as one search from the start meets them; fewer when there are not so
// many. The places are looked for in stretches side by side.
std::vector<size_t> SyncEnds(std::span<const uint8_t> body, size_t cuts, int threads) {
    static const uint8_t kSync[4] = {0x00, 0x00, 0xFF, 0xFF};
    constexpr size_t kStretch = size_t(1) << 20;
    const size_t stretches = (body.size() + kStretch - 1) / kStretch;
    std::vector<std::vector<size_t>> places(stretches);
    ForEachIndex(0, stretches, threads, [&](size_t k) {
        const size_t begin = k * kStretch, end = std::min(body.size(), begin + kStretch + 3);
        for (size_t from = begin; from < end;) {
            const void* at = memmem(body.data() + from, end - from, kSync, 4);
            if (!at) break;
            const size_t place = size_t(static_cast<const uint8_t*>(at) - body.data());
            if (place >= begin + kStretch) break;
            places[k].push_back(place);
            from = place + 1;
        }
    });
    std::vector<size_t> ends;
    for (const std::vector<size_t>& stretch : places)
        for (const size_t place : stretch)
            if (ends.size() < cuts && (ends.empty() || place >= ends.back()))
                ends.push_back(place + 4);
    return ends;
}

// The blocks of a pack cache: `body` cut after each of `ends`, the first from its start.
std::vector<VnxPackCache::Block> BlocksAt(std::span<const uint8_t> body,
                                          const std::vector<size_t>& ends) {
    std::vector<VnxPackCache::Block> blocks;
    blocks.reserve(ends.size());
    for (size_t k = 0; k < ends.size(); ++k) {
        const size_t from = k ? ends[k - 1] : 0;
        blocks.push_back({(k + 1) * kVnxDeflateBlock, body.subspan(from, ends[k] - from)});
    }
    return blocks;
}

// Whether `deflated` is a block the packer could have cut: raw deflate data that, primed with
// the 32 KB of `doc` before `start`, inflates to exactly doc[start, start + length) and ends
// right after a block on a byte boundary, not the stream's last block. Then it can be copied
// into any stream whose document holds the same bytes up to there.
bool IsPackerBlock(std::span<const uint8_t> doc, size_t start, size_t length,
                   std::span<const uint8_t> deflated) {
    z_stream z;
    if (!PrimedInflater(&z, doc, start)) return false;
    std::vector<uint8_t> got(length + 1);
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = uInt(deflated.size());
    z.next_out = got.data();
    z.avail_out = uInt(got.size());
    int r = Z_OK;
    while (z.avail_in > 0 && (r = inflate(&z, Z_BLOCK)) == Z_OK) {
    }
    const bool atBlockEnd =
        (z.data_type & 128) != 0 && (z.data_type & 64) == 0 && (z.data_type & 7) == 0;
    const bool ok = r == Z_OK && z.avail_in == 0 && atBlockEnd && z.total_out == length &&
                    std::memcmp(got.data(), doc.data() + start, length) == 0;
    inflateEnd(&z);
    return ok;
}

// Where the packer's cut that ends doc's block k lies in `body` (raw deflate data from the
// end of cut k - 1 on): the stream is inflated from `from`, primed with the 32 KB before the
// block, one deflate block at a time; the cut is the first block end on a byte boundary after
// exactly the block's bytes, with the empty stored block of a sync flush that follows it when
// the data ended on a byte boundary of its own. Nullopt when the stream is not cut there.
std::optional<size_t> FindCut(std::span<const uint8_t> doc, size_t k, std::span<const uint8_t> body,
                              size_t from) {
    z_stream z;
    if (!PrimedInflater(&z, doc, k * kVnxDeflateBlock)) return std::nullopt;
    std::vector<uint8_t> sink(kVnxDeflateBlock + 1);
    z.next_in = const_cast<Bytef*>(body.data() + from);
    z.avail_in = uInt(body.size() - from);
    z.next_out = sink.data();
    z.avail_out = uInt(sink.size());
    std::optional<size_t> cut;
    while (inflate(&z, Z_BLOCK) == Z_OK && z.total_out <= kVnxDeflateBlock) {
        const bool atBlockEnd = (z.data_type & 128) != 0 && (z.data_type & 64) == 0;
        if (z.total_out < kVnxDeflateBlock || !atBlockEnd || (z.data_type & 7) != 0) continue;
        size_t end = from + z.total_in;
        static const uint8_t kEmptyStored[5] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
        if (body.size() - end >= 5 && std::memcmp(body.data() + end, kEmptyStored, 5) == 0)
            end += 5;
        cut = end;
        break;
    }
    inflateEnd(&z);
    return cut;
}

// The blocks of a zlib stream that the packer cut, found in the stream of a document already
// inflated. Every cut ends with the empty stored block of a sync flush, whose length bytes
// 00 00 FF FF lie on a byte boundary, so the cuts are nearly always the first places of those
// bytes, one each: those pieces are checked at once on up to `threads` threads (IsPackerBlock).
// From the first that is not a block (the bytes met by chance inside compressed or stored
// data) on, each cut is found by inflating its block (FindCut). Either way a block costs one
// block's worth of inflating. Empty when the stream was not cut that way.
std::vector<VnxPackCache::Block> FindPackerBlocks(std::span<const uint8_t> doc,
                                                  std::span<const uint8_t> stream, int threads) {
    if (doc.empty() || stream.size() < 6) return {};
    const size_t cuts = (doc.size() + kVnxDeflateBlock - 1) / kVnxDeflateBlock - 1;
    if (cuts == 0) return {};
    const auto body = stream.subspan(2, stream.size() - 6);  // without header and Adler-32
    const std::vector<size_t> ends = SyncEnds(body, cuts, threads);
    const auto piece = [&](size_t from, size_t to) { return body.subspan(from, to - from); };
    std::vector<char> first(ends.size(), 0);
    const auto one = [&](size_t k) {
        first[k] = IsPackerBlock(doc, k * kVnxDeflateBlock, kVnxDeflateBlock,
                                 piece(k ? ends[k - 1] : 0, ends[k]));
    };
    ForEachIndex(0, ends.size(), threads, one);
    std::vector<size_t> cutEnd;
    for (size_t k = 0; k < ends.size() && first[k]; ++k) cutEnd.push_back(ends[k]);
    while (cutEnd.size() < cuts) {
        const std::optional<size_t> cut =
            FindCut(doc, cutEnd.size(), body, cutEnd.empty() ? 0 : cutEnd.back());
        if (!cut) return {};
        cutEnd.push_back(*cut);
    }
    return BlocksAt(body, cutEnd);
}

// ---- inflating the packer's blocks side by side ----

// A final empty stored block: what makes a block that ends in a sync flush a whole stream.
constexpr uint8_t kFinalEmpty[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

// One piece of the stream made a whole raw deflate stream of its own: behind a stored block
// that holds a window (32 KB, or none), and ended by kFinalEmpty unless it ends the stream.
// The piece is laid out once; the window may be given anew for each inflate.
class PieceInflater {
public:
    PieceInflater() : m_inflater(libdeflate_alloc_decompressor()) {
        if (!m_inflater) throw std::bad_alloc();
    }
    ~PieceInflater() { libdeflate_free_decompressor(m_inflater); }
    PieceInflater(const PieceInflater&) = delete;
    PieceInflater& operator=(const PieceInflater&) = delete;

    void Set(std::span<const uint8_t> piece, bool last, size_t window) {
        m_input.clear();
        if (window > 0) {
            const uint8_t stored[5] = {0x00, uint8_t(window), uint8_t(window >> 8),
                                       uint8_t(~window), uint8_t(~window >> 8)};
            m_input.resize(5 + window);
            std::memcpy(m_input.data(), stored, 5);
        }
        m_prefix = m_input.size();
        m_window = window;
        m_last = last;
        m_input.insert(m_input.end(), piece.begin(), piece.end());
        if (!last) m_input.insert(m_input.end(), kFinalEmpty, kFinalEmpty + 5);
    }
    // True when the piece, after `window` (of the size Set was given), makes exactly `made`
    // bytes and, unless it ends the stream, uses all of its bytes; `out` gets the window and
    // those bytes, `used` what was taken of the piece.
    bool Inflate(std::span<const uint8_t> window, size_t made, uint8_t* out, size_t* used) {
        if (!window.empty()) std::memcpy(m_input.data() + 5, window.data(), window.size());
        size_t in = 0, got = 0;
        const size_t room = m_window + made;
        if (libdeflate_deflate_decompress_ex(m_inflater, m_input.data(), m_input.size(), out, room,
                                             &in, &got) != LIBDEFLATE_SUCCESS ||
            got != room || in < m_prefix)
            return false;
        *used = in - m_prefix;
        return m_last || in == m_input.size();
    }

private:
    libdeflate_decompressor* m_inflater;
    std::vector<uint8_t> m_input;
    size_t m_prefix = 0, m_window = 0;
    bool m_last = false;
};

}  // namespace

const std::vector<uint8_t>& archive::detail::MadeUpWindow(bool second) {
    static const auto make = [](uint8_t (*byte)(size_t)) {
        std::vector<uint8_t> window(kWindow);
        for (size_t w = 0; w < kWindow; ++w) window[w] = byte(w);
        return window;
    };
    static const std::vector<uint8_t> a = make(WindowA), b = make(WindowB);
    return second ? b : a;
}

// Each block inflated twice, after WindowA and WindowB (VnxContainer_internal.h).
bool archive::detail::InflateSideBySide(std::span<const uint8_t> stream, std::span<uint8_t> doc,
                                        int threads, std::vector<size_t>* ends, size_t* used) {
    const size_t length = doc.size();
    if (stream.size() < 6 || length <= kVnxDeflateBlock) return false;
    const uint8_t cmf = stream[0], flg = stream[1];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0)
        return false;
    const std::span<const uint8_t> body = stream.subspan(2);
    const size_t cuts = (length + kVnxDeflateBlock - 1) / kVnxDeflateBlock - 1;
    *ends = SyncEnds(body, cuts, threads);
    if (ends->size() < cuts) return false;
    const std::vector<uint8_t>& windowA = MadeUpWindow(false);
    const std::vector<uint8_t>& windowB = MadeUpWindow(true);
    // Per block: the runs of its bytes that came from the window.
    struct Copied {
        uint32_t at, place, count;  // in the block, in the window
    };
    std::vector<std::vector<Copied>> copied(cuts + 1);
    std::atomic<bool> ok{true};
    size_t lastUsed = 0;
    const auto one = [&](size_t k) {
        if (!ok) return;
        thread_local PieceInflater inflater;
        thread_local std::vector<uint8_t> a, b;
        thread_local std::vector<Copied> runs;
        const bool last = k == cuts;
        const size_t from = k ? (*ends)[k - 1] : 0, to = last ? body.size() : (*ends)[k];
        const std::span<const uint8_t> piece = body.subspan(from, to - from);
        const size_t start = k * kVnxDeflateBlock;
        const size_t made = last ? length - start : kVnxDeflateBlock;
        size_t took = 0;
        bool good;
        if (k == 0) {
            inflater.Set(piece, last, 0);
            good = inflater.Inflate({}, made, doc.data(), &took);
        } else {
            a.resize(kWindow + made);
            b.resize(kWindow + made);
            inflater.Set(piece, last, kWindow);
            good = inflater.Inflate(windowA, made, a.data(), &took) &&
                   inflater.Inflate(windowB, made, b.data(), &took);
            if (good) {
                // Eight bytes at a time: most runs of the block are its own. Copied bytes
                // come in runs (a match copies a stretch of the window), kept as runs.
                runs.clear();
                const uint8_t* pa = a.data() + kWindow;
                const uint8_t* pb = b.data() + kWindow;
                for (size_t i = 0; i < made;) {
                    if (i + 8 <= made) {
                        uint64_t wa, wb;
                        std::memcpy(&wa, pa + i, 8);
                        std::memcpy(&wb, pb + i, 8);
                        if (wa == wb) {
                            i += 8;
                            continue;
                        }
                    }
                    if (pa[i] == pb[i]) {
                        ++i;
                        continue;
                    }
                    const size_t place = WindowPlace(pa[i], pb[i]);
                    size_t n = 1;
                    while (i + n < made && pa[i + n] != pb[i + n] &&
                           WindowPlace(pa[i + n], pb[i + n]) == place + n)
                        ++n;
                    runs.push_back({uint32_t(i), uint32_t(place), uint32_t(n)});
                    i += n;
                }
                // Exactly as long as it is: a list grown by doubling would be given back to
                // the system piece by piece, at a cost to every thread of the process.
                copied[k].assign(runs.begin(), runs.end());
                std::memcpy(doc.data() + start, a.data() + kWindow, made);
            }
        }
        if (!good) ok = false;
        if (last) lastUsed = took;
    };
    ForEachIndex(0, cuts + 1, threads, one);
    if (!ok) return false;
    // Block k's window is the upper half of block k - 1: the upper halves are made whole
    // first, block after block, then every lower half at once.
    constexpr uint32_t kHalf = uint32_t(kVnxDeflateBlock / 2);
    const auto fill = [&](size_t k, bool upper) {
        uint8_t* block = doc.data() + k * kVnxDeflateBlock;
        const uint8_t* window = block - kWindow;
        for (const Copied& c : copied[k]) {
            uint32_t first = c.at, end = c.at + c.count;
            if (upper)
                first = std::max(first, kHalf);
            else
                end = std::min(end, kHalf);
            for (uint32_t i = first; i < end; ++i) block[i] = window[c.place + (i - c.at)];
        }
    };
    for (size_t k = 1; k <= cuts; ++k) fill(k, true);
    ForEachIndex(1, cuts + 1, threads, [&](size_t k) { fill(k, false); });
    const size_t adlerAt = 2 + (cuts ? (*ends)[cuts - 1] : 0) + lastUsed;
    if (stream.size() < adlerAt + 4) return false;
    uLong expected = 0;
    for (int i = 0; i < 4; ++i) expected = expected << 8 | stream[adlerAt + size_t(i)];
    if (Adler32(doc, threads) != expected) return false;
    *used = adlerAt + 4;
    return true;
}

bool UnpackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> packed, VnxPackCache* cache,
                  int threads, size_t headroom) {
    out->clear();
    if (cache) cache->Clear();
    if (packed.empty()) return false;
    if (packed[0] == 0) {
        out->resize(headroom);
        out->insert(out->end(), packed.begin() + 1, packed.end());
        return true;
    }
    const std::optional<uint32_t> declared = VnxDeflatedLength(packed);
    if (!declared) return false;
    const uint32_t length = *declared;
    const std::span<const uint8_t> stream = packed.subspan(5);
    // Checked before allocating: the length comes from the file.
    if (uint64_t(length) > uint64_t(stream.size()) * kMaxExpansion + 64) return false;
    ResizeLargeBuffer(*out, headroom + size_t(length));
    const std::span<uint8_t> doc = std::span<uint8_t>(*out).subspan(headroom);
    // The packer's blocks side by side, when there are threads enough to pay for inflating
    // each one twice.
    const int workers = threads > 0 ? threads : tbb::this_task_arena::max_concurrency();
    std::vector<size_t> ends;
    size_t used = 0;
    if (workers >= 4 && InflateSideBySide(stream, doc, threads, &ends, &used)) {
        if (cache) {
            cache->blocks = BlocksAt(stream.subspan(2), ends);
            cache->document = doc;
        }
        return true;
    }
    // libdeflate inflates a whole buffer at about twice zlib's speed, and checks the Adler-32
    // as zlib does; bytes after the stream's end are not looked at, as zlib leaves them.
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) throw std::bad_alloc();
    size_t made = 0;
    const libdeflate_result r = libdeflate_zlib_decompress_ex(
        inflater, stream.data(), stream.size(), doc.data(), length, &used, &made);
    libdeflate_free_decompressor(inflater);
    if (r != LIBDEFLATE_SUCCESS || made != length) {
        out->clear();
        return false;
    }
    if (cache) {
        cache->blocks = FindPackerBlocks(doc, stream.first(used), threads);
        cache->document = doc;
    }
    return true;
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
