// The container's packer around zlib. Only zlib's own deflate at level 9, window 15, memory
// level 8 gives the bytes other readers and writers of the format produce.

#include "archive/VnxContainer.h"

#include <zlib.h>

#include <cstring>

namespace {

// Inflating can expand deflate data by at most about 1032 times (a stream of maximal-length
// matches); a declared length beyond that is not a document this payload holds.
constexpr uint64_t kMaxExpansion = 1032;

}  // namespace

bool PackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> in, size_t minimumLength) {
    const size_t length = in.size();
    out->assign(length + 1, 0);
    auto store = [&] {
        out->assign(length + 1, 0);
        (*out)[0] = 0;
        if (length)
            std::memcpy(out->data() + 1, in.data(), length);
        return false;
    };
    // The stream must fit where storing would put the document: L + 1 - 5 bytes from offset 5.
    if (length <= minimumLength || length + 1 <= 5 || length > UINT32_MAX)
        return store();
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return store();
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(in.data()));
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out->data() + 5;
    z.avail_out = static_cast<uInt>(length + 1 - 5);
    const int result = deflate(&z, Z_FINISH);
    const uint64_t compressed = z.total_out;
    deflateEnd(&z);
    const uint64_t limit = static_cast<uint64_t>(static_cast<double>(length) * 0.9);
    if (result != Z_STREAM_END || compressed >= limit)
        return store();
    out->resize(static_cast<size_t>(compressed) + 5);
    (*out)[0] = 1;
    for (int k = 0; k < 4; ++k)
        (*out)[1 + k] = static_cast<uint8_t>(uint32_t(length) >> (8 * k));
    return true;
}

bool UnpackBuffer(std::vector<uint8_t>* out, std::span<const uint8_t> packed) {
    out->clear();
    if (packed.empty())
        return false;
    if (packed[0] == 0) {
        out->assign(packed.begin() + 1, packed.end());
        return true;
    }
    // Any other method byte is taken as deflated.
    if (packed.size() < 5)
        return false;
    const uint32_t length = uint32_t(packed[1]) | uint32_t(packed[2]) << 8 |
                            uint32_t(packed[3]) << 16 | uint32_t(packed[4]) << 24;
    const uint64_t streamBytes = packed.size() - 5;
    // Checked before allocating: the length comes from the file.
    if (uint64_t(length) > streamBytes * kMaxExpansion + 64)
        return false;
    out->assign(length, 0);
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) {
        out->clear();
        return false;
    }
    z.next_in = const_cast<Bytef*>(packed.data() + 5);
    z.avail_in = static_cast<uInt>(streamBytes);
    z.next_out = out->data();
    z.avail_out = length;
    const int result = inflate(&z, Z_FINISH);
    const bool complete = result == Z_STREAM_END && z.total_out == length;
    inflateEnd(&z);
    return complete;
}

VnxFileKind ClassifyVnxFile(std::span<const uint8_t> head) {
    // Header and at least the method byte.
    if (head.size() < kVnxHeaderSize + 1 || std::memcmp(head.data(), "DUZU", 4) != 0)
        return VnxFileKind::kNotVnx;
    return std::memcmp(head.data() + 4, "DO", 2) == 0 ? VnxFileKind::kVnx
                                                      : VnxFileKind::kEncrypted;
}
