#include "foundation/MChunkDirectory.h"

#include <functional>
#include <limits>
#include <string_view>

#include "foundation/MFile.h"

namespace {

constexpr std::string_view kDirectoryId = "KESCOM";
constexpr int64_t kHeaderSize = MChunkHeader::kSize;

// "DATA" and "MUID" chunks hold raw bytes; every other chunk holds child chunks.
bool HoldsRawData(const MChunkHeader& header) {
    return header.HasId("DATA") || header.HasId("MUID");
}

Status CheckOpenable(MFile& stream, const MChunkHeader& header) {
    // Major 1 chunks are the legacy inline form: their fields follow the header directly.
    if (header.Major() < 2) return Status::InvalidArgument("chunk version has no children");
    if (header.HasId("DATA")) return Status::InvalidArgument("data chunk has no children");
    // An identity of version 2.0 is still opened: the older identity form nests a DATA chunk.
    if (header.HasId("MUID") && (header.Major() > 2 || header.Minor() >= 1))
        return Status::InvalidArgument("identity chunk has no children");
    if (header.Length() < kHeaderSize)
        return Status::InvalidArgument("chunk has no room for a child");
    if (!stream.IsOpen()) return Status::IoError("stream is not open");
    return Status::Ok();
}

// Why the next header at `pos` cannot be read inside [pos, limit) of a stream of `streamEnd`
// bytes, or null when it can. Checked before reading, so no header is ever taken from bytes
// that belong to the next level up or lie beyond the stream.
const char* NoRoomForHeader(int64_t pos, int64_t limit, int64_t streamEnd) {
    if (streamEnd - pos < kHeaderSize) return "truncated chunk header";
    if (limit - pos < kHeaderSize) return "chunk header overruns parent";
    return nullptr;
}

}  // namespace

MChunkDirectory::MChunkDirectory() : m_header(kDirectoryId) {}

Status MChunkDirectory::ListChildren(MFile& stream, int64_t limit) {
    m_status = ListChildrenFrom(stream, limit);
    return m_status;
}

Status MChunkDirectory::ListTree(MFile& stream, int64_t start, int64_t end) {
    m_status = ListTreeRange(stream, start, end);
    return m_status;
}

bool MChunkDirectory::OpenChunk(MFile& stream, const MChunkHeader& header, bool seek) {
    m_status = CheckOpenable(stream, header);
    if (m_status.ok() && seek && !stream.Seek(header.DataPosition(), kSeekSet))
        m_status = Status::IoError("cannot seek to chunk data");
    if (!m_status.ok()) {
        // Emptied so that a caller searching after a refusal finds nothing stale.
        m_entries.clear();
        return false;
    }
    // A damaged listing still opens the chunk: the children before the damage are real, and
    // a child cut short by the end of the stream must fail where its data is read.
    m_status = ListChildrenFrom(stream, header.Length());
    return true;
}

const MChunkHeader* MChunkDirectory::FindChunk(MFile& stream, const MChunkHeader* after,
                                               MChunkHeader& templ, int mode, int filter,
                                               bool seek) {
    if (m_entries.empty() || templ.Id().empty()) return nullptr;
    if (filter != 0 && filter != 1) return nullptr;
    size_t next = 0;
    if (after) {
        // std::less orders any two pointers, even ones that are not into the list.
        const std::less<const MChunkHeader*> before;
        const MChunkHeader* first = m_entries.data();
        if (before(after, first) || !before(after, first + m_entries.size())) return nullptr;
        next = static_cast<size_t>(after - first) + 1;
    }
    for (size_t i = next; i < m_entries.size(); ++i) {
        const MChunkHeader& entry = m_entries[i];
        if (!templ.MatchHeader(entry, mode)) continue;
        if (filter == 1 && entry.Writing()) continue;
        if (seek && !stream.Seek(entry.DataPosition(), kSeekSet)) return nullptr;
        templ = entry;
        return &entry;
    }
    return nullptr;
}

Status MChunkDirectory::ListChildrenFrom(MFile& stream, int64_t limit) {
    m_entries.clear();
    if (!stream.IsOpen()) return Status::IoError("stream is not open");
    const int64_t start = stream.Tell();
    const int64_t streamEnd = stream.Length();
    if (start < 0 || streamEnd < 0) return Status::IoError("stream has no position");
    const bool bounded = limit >= 0;
    int64_t end = streamEnd;
    if (bounded && __builtin_add_overflow(start, limit, &end))
        end = std::numeric_limits<int64_t>::max();

    int64_t pos = start;
    while (pos < end) {
        if (const char* fault = NoRoomForHeader(pos, end, streamEnd)) return Status::Corrupt(fault);
        MChunkHeader child;
        if (!child.ReadHeader(stream)) return Status::IoError("cannot read chunk header");
        if (bounded && child.EndPosition() > end) return Status::Corrupt("chunk overruns parent");
        Take(child);
        // Listed all the same: a reader of this child then meets the short data itself.
        if (child.EndPosition() > streamEnd) return Status::Corrupt("chunk overruns stream");
        if (!stream.Seek(child.Length(), kSeekCur))
            return Status::IoError("cannot seek past chunk");
        pos = child.EndPosition();
    }
    return Status::Ok();
}

// Iterative, with the end of every open level on a heap stack: a file can nest a 12-byte
// chunk inside another millions of times, which recursion would turn into a stack overflow.
// Every header read advances the position by at least 12 bytes and the position never goes
// back, so the walk ends after at most (stream length / 12) headers.
Status MChunkDirectory::ListTreeRange(MFile& stream, int64_t start, int64_t end) {
    m_entries.clear();
    if (!stream.IsOpen()) return Status::IoError("stream is not open");
    const int64_t streamEnd = stream.Length();
    if (streamEnd < 0) return Status::IoError("stream has no length");
    if (start < 0 || start > streamEnd) return Status::InvalidArgument("list start outside stream");
    const int64_t rangeEnd = end < 0 ? streamEnd : end;
    if (rangeEnd < start) return Status::InvalidArgument("list end before start");

    Status firstFault;
    std::vector<int64_t> levelEnds{rangeEnd};
    int64_t pos = start;
    while (!levelEnds.empty()) {
        const int64_t levelEnd = levelEnds.back();
        if (pos >= levelEnd) {
            levelEnds.pop_back();
            continue;
        }
        MChunkHeader chunk;
        const char* fault = NoRoomForHeader(pos, levelEnd, streamEnd);
        if (!fault) {
            if (!stream.Seek(pos, kSeekSet) || !chunk.ReadHeader(stream))
                return Status::IoError("cannot read chunk header");
            // The stream test comes first: that is the stop rule of the format itself.
            if (chunk.EndPosition() > streamEnd)
                fault = "chunk overruns stream";
            else if (chunk.EndPosition() > levelEnd)
                fault = "chunk overruns parent";
        }
        if (fault) {
            // Only this level stops; the chunk around it still ends where it claims, and that
            // claim was checked against its own parent when it was listed.
            if (firstFault.ok()) firstFault = Status::Corrupt(fault);
            pos = levelEnd;
            levelEnds.pop_back();
            continue;
        }
        Take(chunk);
        if (HoldsRawData(chunk)) {
            pos = chunk.EndPosition();
        } else {
            levelEnds.push_back(chunk.EndPosition());
            pos = chunk.DataPosition();
        }
    }
    return firstFault;
}

void MChunkDirectory::Take(const MChunkHeader& header) {
    if (header.HasId(kDirectoryId))
        m_header = header;
    else
        m_entries.push_back(header);
}
