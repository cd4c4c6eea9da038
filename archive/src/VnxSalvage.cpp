// Reading a damaged archive as far as it can be proven right: the container's blocks each on
// their own, then the document's chunk records around the bytes that were lost.

#include "archive/VnxSalvage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "CVnxArchive_internal.h"
#include "ForEachIndex.h"
#include "VnxContainer_internal.h"
#include "archive/CVnxArchive.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVSceneDependency.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MUID.h"
#include "foundation/MEndian.h"
#include "foundation/MFile.h"
#include "foundation/MFileName.h"
#include "foundation/MMemFile.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = kVnxDeflateBlock;
constexpr size_t kWindow = kVnxDeflateWindow;
// Where the payload's fields lie in the file.
constexpr size_t kMethodAt = kVnxHeaderSize;
constexpr size_t kLengthAt = kMethodAt + 1;
constexpr size_t kZlibAt = kLengthAt + 4;
constexpr size_t kBodyAt = kZlibAt + 2;
// Inflating expands deflate data by at most about 1032 times.
constexpr uint64_t kMaxExpansion = 1032;
constexpr uint16_t kOwnByte = 0xFFFF;

const uint8_t kSync[4] = {0x00, 0x00, 0xFF, 0xFF};
const uint8_t kEmptyStored[5] = {0x00, 0x00, 0x00, 0xFF, 0xFF};

using archive::detail::MadeUpWindow;
using archive::detail::WindowPlace;

// One piece of the raw deflate data: a block as the packer cut it, inflated.
struct Piece {
    size_t from = 0, to = 0;  // in the body (after the zlib header)
    bool final = false;       // ends the stream
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> place;  // per byte: kOwnByte, or the window place it was copied from
    size_t index = SIZE_MAX;      // the block of the document, once known
};

// Inflates from `from` one packer block: exactly kBlock bytes up to a block end on a byte
// boundary that the sync mark closes, or at most kBlock bytes ending the stream.
bool InflateOne(std::span<const uint8_t> body, size_t from, const std::vector<uint8_t>* window,
                std::vector<uint8_t>* out, size_t* to, bool* final) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    if (window && inflateSetDictionary(&z, window->data(), uInt(window->size())) != Z_OK) {
        inflateEnd(&z);
        return false;
    }
    out->resize(kBlock + 1);
    z.next_in = const_cast<Bytef*>(body.data() + from);
    z.avail_in = uInt(std::min<size_t>(body.size() - from, UINT32_MAX));
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    bool ok = false;
    for (;;) {
        const int r = inflate(&z, Z_BLOCK);
        if (r == Z_STREAM_END) {
            ok = z.total_out > 0 && z.total_out <= kBlock;
            *final = true;
            *to = from + z.total_in;
            break;
        }
        if (r != Z_OK || z.total_out > kBlock) break;
        const bool atBlockEnd = (z.data_type & 128) != 0 && (z.data_type & 64) == 0;
        // Called again even with no input left: the stream's end may need no more of it (and
        // inflate says Z_BUF_ERROR when it cannot go on).
        if (!atBlockEnd || z.total_out < kBlock || (z.data_type & 7) != 0) continue;
        size_t end = from + z.total_in;
        if (body.size() - end >= 5 && std::memcmp(body.data() + end, kEmptyStored, 5) == 0)
            end += 5;
        ok = end - from >= 4 && std::memcmp(body.data() + end - 4, kSync, 4) == 0;
        *final = false;
        *to = end;
        break;
    }
    out->resize(z.total_out);
    inflateEnd(&z);
    return ok;
}

// The piece that starts at `from`: the first block of the document (no window) or, after
// both made-up windows, any other, with the places of the bytes it copied from its window.
bool TryPiece(std::span<const uint8_t> body, size_t from, bool first, Piece* piece) {
    piece->from = from;
    if (first) {
        if (!InflateOne(body, from, nullptr, &piece->bytes, &piece->to, &piece->final))
            return false;
        piece->place.assign(piece->bytes.size(), kOwnByte);
        return true;
    }
    std::vector<uint8_t> other;
    size_t to2 = 0;
    bool final2 = false;
    if (!InflateOne(body, from, &MadeUpWindow(false), &piece->bytes, &piece->to, &piece->final) ||
        !InflateOne(body, from, &MadeUpWindow(true), &other, &to2, &final2) || to2 != piece->to ||
        final2 != piece->final || other.size() != piece->bytes.size())
        return false;
    piece->place.resize(other.size());
    for (size_t i = 0; i < other.size(); ++i)
        piece->place[i] = piece->bytes[i] == other[i]
                              ? kOwnByte
                              : uint16_t(WindowPlace(piece->bytes[i], other[i]));
    return true;
}

// The Adler-32 after a zlib stream is stored most significant byte first.
uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The whole stream inflated in one go, when it ends and its Adler-32 matches: proven.
bool InflateWhole(std::span<const uint8_t> body, std::vector<uint8_t>* doc, size_t* end) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    doc->assign(std::max<size_t>(body.size() * 4, 1024), 0);
    z.next_in = const_cast<Bytef*>(body.data());
    z.avail_in = uInt(std::min<size_t>(body.size(), UINT32_MAX));
    int r = Z_OK;
    for (;;) {
        if (z.total_out == doc->size()) {
            if (doc->size() >= uint64_t(body.size()) * kMaxExpansion + 64) break;
            doc->resize(doc->size() * 2);
        }
        z.next_out = doc->data() + z.total_out;
        z.avail_out = uInt(std::min<size_t>(doc->size() - z.total_out, UINT32_MAX));
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK) break;
    }
    doc->resize(z.total_out);
    *end = z.total_in;
    inflateEnd(&z);
    if (r != Z_STREAM_END || body.size() < *end + 4) return false;
    const uLong adler = adler32(adler32(0, nullptr, 0), doc->data(), uInt(doc->size()));
    return BigEndian32(body.data() + *end) == uint32_t(adler);
}

void Note(VnxRecoveredDocument& r, const std::string& what, std::optional<uint64_t> fileOffset) {
    if (!r.damaged) {
        r.damage = what;
        r.fileOffset = fileOffset;
    }
    r.damaged = true;
}

// The payload's own fields, checked once the document is known.
void CheckFields(std::span<const uint8_t> file, VnxRecoveredDocument& r, bool deflated,
                 bool trailerOk) {
    const MChunkHeader header = archive::detail::DocumentHeader();
    uint8_t expected[8];
    std::memcpy(expected, header.Id().data(), 6);
    expected[6] = header.Major();
    expected[7] = header.Minor();
    for (size_t i = 0; i < kVnxHeaderSize; ++i)
        if (i >= file.size() || file[i] != expected[i]) {
            Note(r, "the container header", i);
            break;
        }
    if (!deflated) return;
    if (file[kMethodAt] == 0) Note(r, "the method byte", kMethodAt);
    if (LoadLE32(&file[kLengthAt]) != r.document.size())
        Note(r, "the document's length field", kLengthAt);
    const uint8_t cmf = file[kZlibAt], flg = file[kZlibAt + 1];
    if (cmf != 0x78 || (cmf * 256 + flg) % 31 != 0) Note(r, "the zlib header", kZlibAt);
    if (!trailerOk) Note(r, "the document's checksum", std::nullopt);
}

// The blocks of the packer, each on its own; see VnxSalvage.h for what is proven how.
void RecoverBlocks(std::span<const uint8_t> file, std::span<const uint8_t> body,
                   VnxRecoveredDocument& r) {
    std::vector<Piece> pieces;
    std::vector<std::pair<size_t, size_t>> gaps;  // pieces before each, where it starts
    for (size_t from = 0; from < body.size();) {
        Piece piece;
        if (TryPiece(body, from, from == 0, &piece)) {
            const bool final = piece.final;
            from = piece.to;
            pieces.push_back(std::move(piece));
            if (final) break;
            continue;
        }
        gaps.emplace_back(pieces.size(), from);
        bool found = false;
        for (size_t s = from + 1; s + 4 <= body.size();) {
            const void* at = memmem(body.data() + s, body.size() - s, kSync, 4);
            if (!at) break;
            const size_t mark = size_t(static_cast<const uint8_t*>(at) - body.data());
            s = mark + 1;
            if (TryPiece(body, mark + 4, false, &piece)) {
                from = mark + 4;
                found = true;
                break;
            }
        }
        if (!found) break;
    }
    // A stream cut short after a whole block ends in a gap as well.
    if ((pieces.empty() || !pieces.back().final) &&
        (gaps.empty() || gaps.back().first < pieces.size()))
        gaps.emplace_back(pieces.size(), pieces.empty() ? 0 : pieces.back().to);
    // The pieces before the first gap are blocks 0, 1, ...; those after the last are counted
    // back from the stream's end, which needs the declared length to agree with them.
    const size_t head = gaps.empty() ? pieces.size() : gaps.front().first;
    for (size_t i = 0; i < head; ++i) pieces[i].index = i;
    const uint64_t declared = LoadLE32(&file[kLengthAt]);
    const bool plausible = declared <= uint64_t(body.size()) * kMaxExpansion + 64;
    size_t length = 0;
    if (gaps.empty() && !pieces.empty()) {
        length = (pieces.size() - 1) * kBlock + pieces.back().bytes.size();
    } else {
        // The declared length is believed as far as the bytes after the first gap could make it.
        const uint64_t room = uint64_t(body.size() - gaps.front().second) * kMaxExpansion + 64;
        length = plausible && declared >= head * kBlock && declared - head * kBlock <= room
                     ? size_t(declared)
                     : head * kBlock;
        const size_t tailFirst = gaps.back().first;
        const size_t tail = pieces.size() - tailFirst;
        const size_t count = (length + kBlock - 1) / kBlock;
        if (tail > 0 && pieces.back().final && plausible && length == declared &&
            count >= head + 1 + tail && pieces.back().bytes.size() == length - (count - 1) * kBlock)
            for (size_t i = 0; i < tail; ++i) pieces[tailFirst + i].index = count - tail + i;
    }
    r.document.assign(length, 0);
    r.known.assign(length, 0);
    std::vector<const Piece*> at((length + kBlock - 1) / kBlock, nullptr);
    for (const Piece& p : pieces)
        if (p.index < at.size()) at[p.index] = &p;
    // First every piece's bytes in place (a copied byte from where its window has it, right or
    // not) and whether it deflates again to itself; then what is known, block after block.
    for (size_t k = 0; k < at.size(); ++k) {
        const Piece* p = at[k];
        if (!p) continue;
        const size_t start = k * kBlock;
        for (size_t i = 0; i < p->bytes.size(); ++i)
            r.document[start + i] =
                p->place[i] == kOwnByte ? p->bytes[i] : r.document[start - kWindow + p->place[i]];
    }
    // The blocks are deflated again side by side: the costly part.
    std::vector<char> proven(at.size(), 0);
    archive::detail::ForEachIndex(0, at.size(), 0, [&](size_t k) {
        const Piece* p = at[k];
        if (!p) return;
        thread_local std::vector<uint8_t> again;
        const size_t start = k * kBlock;
        proven[k] = archive::detail::DeflateBlock(r.document, start, start + p->bytes.size(),
                                                  p->final, &again) &&
                    again.size() == p->to - p->from &&
                    std::memcmp(again.data(), body.data() + p->from, again.size()) == 0;
    });
    const bool anyProven = std::find(proven.begin(), proven.end(), 1) != proven.end();
    // Deflating again proves a block's structure, not its bytes: a literal changed into
    // another of the same code length, a stored byte changed, or a match moved to another
    // distance inflates to the block's length and deflates again to the damaged bytes. Such a
    // silent change shows only in the document's checksum, and in blocks after it that copied
    // from it (which then do not deflate again to themselves). So:
    //  - a block that does not inflate as a block locates the damage: the blocks after it are
    //    taken where their window cannot be checked;
    //  - otherwise, when the checksum differs in more than one of its bytes (not the checksum
    //    hit), the damage lies in the first block that does not deflate again to itself or
    //    before it: all those are lost; with every block deflating again, nothing is proven.
    // A block whose window is known is taken only when it deflates again to itself.
    const bool structural = !gaps.empty();
    size_t silentUpTo = 0;  // blocks [0, silentUpTo) lost to a silent change
    if (!structural && !pieces.empty() && body.size() >= pieces.back().to + 4) {
        const uint32_t got =
            uint32_t(adler32(adler32(0, nullptr, 0), r.document.data(), uInt(r.document.size())));
        const uint32_t stored = BigEndian32(body.data() + pieces.back().to);
        int differ = 0;
        for (int i = 0; i < 4; ++i) differ += ((got ^ stored) >> (8 * i) & 0xFF) != 0;
        const size_t firstUnproven =
            size_t(std::find(proven.begin(), proven.end(), 0) - proven.begin());
        if (differ > 1 || firstUnproven < proven.size())
            silentUpTo = firstUnproven < proven.size() ? firstUnproven + 1 : proven.size();
    }
    // Blocks that cannot be checked are taken only once the damage is located or the file
    // shows it is the packer's own.
    const bool trust = structural || anyProven;
    for (size_t k = 0; k < at.size(); ++k) {
        const Piece* p = at[k];
        const size_t start = k * kBlock;
        const bool windowKnown = k == 0 || r.KnownSpan(start - kWindow, start);
        const bool good = p && k >= silentUpTo && (windowKnown ? proven[k] : trust);
        if (!good) continue;
        for (size_t i = 0; i < p->bytes.size(); ++i)
            r.known[start + i] =
                p->place[i] == kOwnByte ? 1 : r.known[start - kWindow + p->place[i]];
    }
    // Where the first lost block starts in the file (the end of what is known when the
    // length of the rest is not).
    const auto firstLost = std::find(r.known.begin(), r.known.end(), 0);
    if (firstLost == r.known.end() && structural) {
        r.documentOffset = length;
        Note(r, "document block " + std::to_string(head), kBodyAt + gaps.front().second);
    } else if (firstLost != r.known.end()) {
        r.documentOffset = uint64_t(firstLost - r.known.begin());
        const size_t k = size_t(*r.documentOffset / kBlock);
        std::optional<uint64_t> fileAt;
        if (at[k])
            fileAt = kBodyAt + at[k]->from;
        else if (!gaps.empty() && gaps.front().first == k)
            fileAt = kBodyAt + gaps.front().second;
        Note(r,
             silentUpTo > 0 ? "a change that every block inflates through, in document blocks "
                              "0-" +
                                  std::to_string(silentUpTo - 1)
                            : "document block " + std::to_string(k),
             fileAt);
    }
    const bool whole = firstLost == r.known.end() && !structural;
    bool trailerOk = false;
    if (whole && body.size() >= pieces.back().to + 4) {
        const uLong adler =
            adler32(adler32(0, nullptr, 0), r.document.data(), uInt(r.document.size()));
        trailerOk = BigEndian32(body.data() + pieces.back().to) == uint32_t(adler);
    }
    if (whole) CheckFields(file, r, true, trailerOk);
}

}  // namespace

bool VnxRecoveredDocument::KnownSpan(size_t from, size_t to) const {
    if (to > known.size() || from > to) return false;
    return std::find(known.begin() + ptrdiff_t(from), known.begin() + ptrdiff_t(to), 0) ==
           known.begin() + ptrdiff_t(to);
}

VnxRecoveredDocument RecoverVnxDocument(std::span<const uint8_t> file) {
    VnxRecoveredDocument r;
    if (file.size() <= kMethodAt) {
        Note(r, "the file is too short to hold an archive", std::nullopt);
        return r;
    }
    // A stored document starts with the zero length of its header's chunk; a deflated one
    // with its length, which is never 0: a method byte of 0 before a length is the damage.
    const bool stored =
        file[kMethodAt] == 0 && (file.size() < kLengthAt + 4 || LoadLE32(&file[kLengthAt]) == 0);
    if (stored || file.size() < kBodyAt) {
        r.document.assign(file.begin() + ptrdiff_t(kLengthAt), file.end());
        r.known.assign(r.document.size(), 1);
        CheckFields(file, r, false, true);
        return r;
    }
    const std::span<const uint8_t> body = file.subspan(kBodyAt);
    size_t end = 0;
    if (InflateWhole(body, &r.document, &end)) {
        r.known.assign(r.document.size(), 1);
        CheckFields(file, r, true, true);
        return r;
    }
    RecoverBlocks(file, body, r);
    return r;
}

namespace {

// A chunk header as it lies in the document.
struct Header {
    std::string id;
    uint8_t major = 0, minor = 0;
    size_t at = 0, data = 0, end = 0;
};

bool ReadHeaderAt(std::span<const uint8_t> doc, size_t at, Header* h) {
    if (at + 12 > doc.size()) return false;
    const char* id = reinterpret_cast<const char*>(doc.data() + at);
    h->id.assign(id, strnlen(id, 6));
    h->major = doc[at + 6];
    h->minor = doc[at + 7];
    h->at = at;
    h->data = at + 12;
    h->end = h->data + LoadLE32(&doc[at + 8]);
    return h->end <= doc.size();
}

bool IsRawChunk(const std::string& id) { return id == "DATA" || id == "MUID"; }

bool IsObjectTag(const std::string& id) {
    if (id.empty() || IsRawChunk(id)) return false;
    const MDynClass* c = FindClassByTag(id);
    return c && c->HasTag();
}

// Whether [from, to) is exactly a sequence of well-formed child chunks, nested as objects
// nest them; `children` gets the direct ones.
bool Tiles(std::span<const uint8_t> doc, size_t from, size_t to, int depth,
           std::vector<Header>* children = nullptr) {
    if (depth > 16) return false;
    for (size_t at = from; at < to;) {
        Header h;
        if (!ReadHeaderAt(doc, at, &h) || h.end > to) return false;
        if (!IsRawChunk(h.id) && (!IsObjectTag(h.id) || !Tiles(doc, h.data, h.end, depth + 1)))
            return false;
        if (children) children->push_back(h);
        at = h.end;
    }
    return true;
}

// The part's name, from the DATA chunk of its IVDEPD part, when its bytes are known.
std::optional<std::string> NameOf(const VnxRecoveredDocument& r, const Header& object) {
    for (size_t at = object.data; at < object.end;) {
        Header c;
        if (!r.KnownSpan(at, at + 12) || !ReadHeaderAt(r.document, at, &c) || c.end > object.end)
            return std::nullopt;
        at = c.end;
        if (c.id != "IVDEPD") continue;
        std::vector<Header> inner;
        if (!r.KnownSpan(c.data, c.end) || !Tiles(r.document, c.data, c.end, 1, &inner) ||
            inner.empty() || inner.back().id != "DATA")
            return std::nullopt;
        const Header& data = inner.back();
        if (data.end - data.data < 2) return std::nullopt;
        const size_t n = LoadLE16(&r.document[data.data]);
        if (n > data.end - data.data - 2) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(&r.document[data.data + 2]), n);
    }
    return std::nullopt;
}

// Reads one object chunk of known bytes on its own, in an identity scope of its own.
MDynPtr<MDynBase> ReadAlone(std::span<const uint8_t> chunk, bool* whole) {
    std::vector<uint8_t> copy(chunk.begin(), chunk.end());
    MMemFile stream;
    stream.Reset(int64_t(copy.size()), copy.data());
    stream.Reopen(kModeRead);
    MDynPtr<MDynBase> object;
    const int got = ReadObject(&object, stream);
    *whole = got == kReadObjectOk && stream.Tell() == int64_t(copy.size());
    return object;
}

// The part in the mesh object chunk `h`, read and decoded, when it is whole and sound.
MDynPtr<IVSTLData> RecoverPart(const VnxRecoveredDocument& r, const Header& h) {
    std::vector<Header> children;
    if (!Tiles(r.document, h.data, h.end, 1, &children) || children.empty() ||
        children.back().id != "DATA")
        return {};
    const Header& data = children.back();
    MDynPtr<IVSTLData> mesh;
    {
        MUIDTable table;
        MUIDTable::Scope reading(table);
        IVSTLData::DeferDecoding decode(false);
        bool whole = false;
        MDynPtr<MDynBase> object =
            ReadAlone(std::span<const uint8_t>(r.document).subspan(h.at, h.end - h.at), &whole);
        auto* read = MDynCast<IVSTLData>(object.Get());
        // The mesh stream has no length of its own: it must decode to the last byte of its
        // DATA chunk, no further and no shorter.
        const bool sound = whole && read && archive::detail::IsExactly<IVSTLData>(read) &&
                           read->CodedMesh() && read->TriangleCount() >= 0 &&
                           read->PackedSize() == int64_t(data.end - data.data);
        archive::detail::Unlink(object.Get());
        if (sound) mesh = MDynPtrCast<IVSTLData>(object);
    }
    if (mesh) {
        mesh->RenewIdentity();
        mesh->UnloadMesh();
    }
    return mesh;
}

// How many parts the scene in the chunk `h` shows.
std::optional<size_t> PartsOfScene(const VnxRecoveredDocument& r, const Header& h) {
    MUIDTable table;
    MUIDTable::Scope reading(table);
    bool whole = false;
    MDynPtr<MDynBase> object =
        ReadAlone(std::span<const uint8_t>(r.document).subspan(h.at, h.end - h.at), &whole);
    auto* scene = MDynCast<IVSceneDependency>(object.Get());
    std::optional<size_t> count;
    if (whole && scene) {
        count = 0;
        for (size_t i = 0; i < scene->GetCount(); ++i)
            if (archive::detail::IsExactly<IVSTLData>(scene->GetObjectHandle(i).Get())) ++*count;
    }
    archive::detail::Unlink(object.Get());
    return count;
}

// The next place from `from` on where a whole object chunk of known bytes starts.
size_t Resync(const VnxRecoveredDocument& r, size_t from) {
    const std::span<const uint8_t> doc = r.document;
    for (size_t at = from; at + 12 <= doc.size(); ++at) {
        // Every object chunk is written with version 2.1.
        if (doc[at + 6] != MChunkHeader::kLibraryMajor ||
            doc[at + 7] != MChunkHeader::kLibraryMinor || !r.known[at])
            continue;
        Header h;
        if (ReadHeaderAt(doc, at, &h) && IsObjectTag(h.id) && r.KnownSpan(at, h.end) &&
            Tiles(doc, h.data, h.end, 1))
            return at;
    }
    return doc.size();
}

}  // namespace

VnxSalvage SalvageVnxBytes(std::span<const uint8_t> file) {
    VnxSalvage s;
    if (file.size() >= 4 && ClassifyVnxFile(file) == VnxFileKind::kEncrypted) {
        s.status = Status::Unsupported("encrypted vnx file");
        return s;
    }
    s.recovered = RecoverVnxDocument(file);
    const VnxRecoveredDocument& r = s.recovered;
    std::optional<size_t> sceneParts;
    // The document's chunks start after the 4-byte length field of its header chunk.
    size_t at = 4;
    while (at + 12 <= r.document.size()) {
        Header h;
        if (!r.KnownSpan(at, at + 12) || !ReadHeaderAt(r.document, at, &h) ||
            !(IsObjectTag(h.id) || h.id == "MFILEP")) {
            const size_t next = Resync(r, at);
            s.unknownSpans.emplace_back(at, next);
            at = next;
            continue;
        }
        const bool known = r.KnownSpan(h.at, h.end);
        if (h.id == "IVSTL") {
            VnxSalvagedPart part;
            part.begin = h.at;
            part.end = h.end;
            if (known) part.mesh = RecoverPart(r, h);
            if (part.mesh) {
                part.name = std::string(part.mesh->Name().View());
                s.parts.push_back(std::move(part));
            } else {
                part.name = NameOf(r, h).value_or("");
                s.lost.push_back(std::move(part));
            }
        } else if (h.id == "IVSCND" && known) {
            sceneParts = PartsOfScene(r, h);
        }
        at = h.end;
    }
    // Spans with nothing lost in them found no part missing.
    std::erase_if(s.unknownSpans, [&](const std::pair<uint64_t, uint64_t>& span) {
        return r.KnownSpan(size_t(span.first), size_t(span.second));
    });
    const size_t seen = s.parts.size() + s.lost.size();
    s.total = sceneParts && *sceneParts >= seen ? *sceneParts : seen;
    if (r.documentOffset) {
        // The part that holds the first lost byte, else the first after it.
        const uint64_t d = *r.documentOffset;
        const VnxSalvagedPart* hit = nullptr;
        for (const auto* list : {&s.parts, &s.lost})
            for (const VnxSalvagedPart& p : *list)
                if (p.end > d && (!hit || p.begin < hit->begin)) hit = &p;
        if (hit) s.firstHit = hit->name.empty() ? "a part of unknown name" : hit->name;
    }
    return s;
}

VnxSalvage SalvageVnxFile(const std::string& path) {
    MFile in;
    VnxSalvage s;
    MFileName name(path);
    if (!in.Open(name, kModeRead)) {
        s.status = Status::IoError("cannot open the archive");
        return s;
    }
    const int64_t size = in.Length();
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
    if (size < 0 || in.ReadBytes(bytes.data(), bytes.size()) != bytes.size() ||
        in.GetError() != kFileErrNone) {
        s.status = Status::IoError("cannot read the archive");
        return s;
    }
    // A header with one byte hit is still this program's archive; one that is not close to it
    // is some other file.
    const MChunkHeader document = archive::detail::DocumentHeader();
    const std::string_view header = document.Id();
    size_t differ = bytes.size() < header.size() ? header.size() : 0;
    for (size_t i = 0; i < header.size() && i < bytes.size(); ++i)
        differ += bytes[i] != uint8_t(header[i]);
    if (differ > 1) {
        s.status = Status::Unsupported("not a vnx file");
        return s;
    }
    return SalvageVnxBytes(bytes);
}

Status WriteSalvagedArchive(const VnxSalvage& salvage, const std::string& input,
                            const std::string& output) {
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec))
        return Status::InvalidArgument("is the damaged archive itself; name a new file");
    CVnxArchive model;
    for (const VnxSalvagedPart& part : salvage.parts)
        if (model.AddMeshPart(part.mesh) != kVnxOk) return model.LastStatus();
    if (model.SaveArchive(output) != kVnxOk) return model.LastStatus();
    return Status::Ok();
}

std::vector<std::string> DescribeLostParts(const VnxSalvage& salvage) {
    std::vector<std::string> lines;
    for (const VnxSalvagedPart& p : salvage.lost)
        lines.push_back(
            (p.name.empty() ? std::string("a part of unknown name") : "part '" + p.name + "'") +
            " (document bytes " + std::to_string(p.begin) + "-" + std::to_string(p.end) + ")");
    for (const auto& [from, to] : salvage.unknownSpans)
        lines.push_back("whatever lay in document bytes " + std::to_string(from) + "-" +
                        std::to_string(to));
    return lines;
}

std::string DescribeDamage(const VnxSalvage& salvage) {
    const VnxRecoveredDocument& r = salvage.recovered;
    if (!r.damaged) return "no damage found";
    std::string text = r.damage;
    if (r.documentOffset) text += ", document byte " + std::to_string(*r.documentOffset);
    if (r.fileOffset) text += ", file byte " + std::to_string(*r.fileOffset);
    if (!salvage.firstHit.empty()) text += ", first part hit '" + salvage.firstHit + "'";
    return text;
}
