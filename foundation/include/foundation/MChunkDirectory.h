#pragma once

#include <cstdint>
#include <vector>

#include "foundation/MChunkHeader.h"
#include "foundation/Status.h"

class MFile;

// Lists the chunks of a stream and looks them up by id and version. Streams come from outside,
// so every listing checks each chunk against the room its parent (or the listed range) leaves
// and against the end of the stream before it is taken, and never reads a header that cannot
// lie inside the parent; a damaged listing stops there, keeps what it listed before and
// reports Corrupt. Listing never seeks or reads outside the stream.
//
// A "KESCOM" chunk met while listing is taken as the directory's own header, not listed.
// Entries stay valid until the next refill (ListChildren, ListTree or OpenChunk); the list
// grows as std::vector does.
class MChunkDirectory {
public:
    // Pass as a limit or an end: up to the end of the stream.
    static constexpr int64_t kToEnd = -1;

    // Own header "KESCOM" 2.1, no entries.
    MChunkDirectory();

    // Lists the direct children that start at the current position: the chunks that follow
    // one another there until `limit` bytes are consumed (kToEnd, or any negative value: until
    // the stream ends). Returns Ok when the chunks end exactly at the limit (or at the end of
    // the stream). Otherwise Corrupt, with the list holding the chunks before the damage:
    //   - room for less than a header is left before the limit or the stream ends;
    //   - a chunk claims more than the limit leaves ("chunk overruns parent"): not listed;
    //   - a chunk claims more than the stream holds ("chunk overruns stream"): listed, as the
    //     last entry, so that reading its data fails there rather than silently using
    //     defaults (a truncated stream).
    // IoError when the stream has no position or a read or seek fails. The stream position is
    // unspecified afterwards.
    Status ListChildren(MFile& stream, int64_t limit);

    // Lists every chunk in [start, end) (end kToEnd or negative: the end of the stream) in
    // pre-order: a chunk, then everything inside it, then its next sibling. The contents of
    // "DATA" and "MUID" chunks are raw bytes and not looked into. Always starts from an empty
    // list. A chunk that claims more than the stream holds ends the listing of its level and
    // is not listed; so does one that overruns the chunk (or the range) it is in, or room for
    // less than a header. The enclosing levels go on, and the result is Corrupt (the first
    // fault met). No header is read past the end of the chunk it would belong to, so an empty
    // chunk never takes its next sibling for a child.
    // Nesting depth costs heap, not stack. InvalidArgument when start lies outside the stream
    // or end before start; IoError when a read or seek fails.
    Status ListTree(MFile& stream, int64_t start, int64_t end);

    // Prepares a search among the direct children of `header` (read from this stream): lists
    // them (ListChildren with the header's length as limit, from the data position when
    // `seek`, else from the current position) and returns true. Refuses (false, empty list)
    // a header of major below 2, a "DATA" chunk, a "MUID" chunk of version 2.1 or later, a
    // length below 12 (no room for a child), a stream that is not open, or a failed seek.
    // True also when the listing was cut short by damage: LastStatus() then says so and the
    // list holds what came before it, as a truncated stream needs.
    bool OpenChunk(MFile& stream, const MChunkHeader& header, bool seek);

    // Searches the list for the first entry after `after` that `templ` matches
    // (templ.MatchHeader(entry, mode)); `after` null starts at the first entry. `after` is an
    // entry of this list, identified by address (a previous result); any other pointer gives
    // none. Filter 0: any match; 1: only entries not being written (all listed ones); other
    // filters find nothing. An empty list or a template without id finds nothing. When found,
    // the entry is copied into `templ`, the stream is seeked to its data when `seek` (none if
    // that seek fails) and the entry is returned; it stays valid until the next refill.
    const MChunkHeader* FindChunk(MFile& stream, const MChunkHeader* after, MChunkHeader& templ,
                                  int mode, int filter, bool seek);
    // FindChunk with mode 2: the same id and the same major version.
    const MChunkHeader* FindChunk2(MFile& stream, const MChunkHeader* after, MChunkHeader& templ,
                                   int filter, bool seek) {
        return FindChunk(stream, after, templ, 2, filter, seek);
    }

    const MChunkHeader& Header() const { return m_header; }
    const std::vector<MChunkHeader>& Entries() const { return m_entries; }
    // What the last ListChildren, ListTree or OpenChunk met: why OpenChunk refused, or what
    // cut a listing short; Ok otherwise.
    const Status& LastStatus() const { return m_status; }

private:
    Status ListChildrenFrom(MFile& stream, int64_t limit);
    Status ListTreeRange(MFile& stream, int64_t start, int64_t end);
    void Take(const MChunkHeader& header);

    MChunkHeader m_header;
    std::vector<MChunkHeader> m_entries;
    Status m_status;
};
