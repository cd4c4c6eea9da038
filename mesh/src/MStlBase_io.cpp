// STL reading and writing of MStlBase.
//
// Binary STL: 80-byte header, i32 record count at 80, then 50-byte records from 84:
//   3 x f32 normal, 3 x 3 x f32 corners, u16 attribute (all little-endian).
// ASCII STL: words separated by white space; per facet "facet normal" n n n "outer loop",
//   three times "vertex" x y z, "endloop" "endfacet"; keywords in any case.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MStlBase_internal.h"
#include "foundation/MEndian.h"
#include "foundation/MFile.h"
#include "mesh/MStlAsciiScanner.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlProgress.h"

using namespace mesh::detail;

namespace {

// The records of a whole binary file, read from its start: a length of whole records, or a
// header count at least as large as the length allows, means the length decides; otherwise
// (trailing bytes and a smaller header count) the header count does. `holds` is the number of
// whole records the length allows. Both are 0 for a file of 84 bytes or less. False when the
// file could not be positioned or read.
bool WholeFileRecords(MFile& stream, int64_t* count, int64_t* holds) {
    *count = *holds = 0;
    if (!stream.Seek(0, kSeekEnd)) return false;
    const int64_t length = stream.Tell();
    if (length <= kBinaryHeader) return true;
    const int64_t k = (length - kBinaryHeader) / kBinaryRecord;
    int32_t c = 0;
    if (!stream.Seek(80, kSeekSet) || !stream.ReadI32(&c)) return false;
    const bool exact = (length - kBinaryHeader) % kBinaryRecord == 0;
    *count = std::max<int64_t>(0, (exact || c >= k) ? k : c);
    *holds = k;
    return true;
}

// The refusal of a corner coordinate that StlFitsGrid rejects; `facet` counts from 1.
Status BeyondGrid(float value, uint64_t facet) {
    // The shortest text that reads back as the value, without an exponent unless it is huge.
    char number[64];
    const std::chars_format form =
        std::fabs(value) < 1e15f ? std::chars_format::fixed : std::chars_format::scientific;
    const std::to_chars_result r = std::to_chars(number, number + sizeof number, value, form);
    const std::string what =
        "coordinate " + std::string(number, r.ptr) + " of facet " + std::to_string(facet);
    if (std::isnan(value)) return Status::InvalidArgument(what + " is not a number");
    char range[64];
    std::snprintf(range, sizeof range, "%.4f to %.4f", GridToStl(INT32_MIN), GridToStl(INT32_MAX));
    return Status::InvalidArgument(what + " is beyond the grid's range of " + range + " units");
}

// A failure of the stream that arose during a read, as the reader's failure.
Status StreamFailed(MFile& stream, int32_t errorBefore) {
    if (errorBefore == kFileErrNone && stream.GetError() != kFileErrNone)
        return Status::IoError("cannot read the file");
    return Status::Ok();
}

// Whether what the scanner's last (failed) search read is the start of `keyword` that the end
// of the text cut off: one word, cut inside the keyword, or with `orNothing` no word at all.
bool EndedBefore(const MStlAsciiScanner& in, std::string_view keyword, bool orNothing) {
    if (in.Passed() == 0) return orNothing;
    return in.Passed() == 1 && IsCutKeyword(in.CutWord(), keyword);
}

// The line of the stream's last character (LineCounter); false when the stream cannot be read.
bool LastLineOf(MFile& stream, uint64_t* line) {
    if (!stream.Seek(0, kSeekSet)) return false;
    LineCounter lines;
    std::vector<char> block(size_t(1) << 16);
    for (;;) {
        const size_t got = stream.ReadBytes(block.data(), block.size());
        lines.Add(block.data(), got);
        if (got < block.size()) break;
    }
    *line = lines.LastLine();
    return stream.GetError() == kFileErrNone;
}

}  // namespace

Status mesh::detail::EndsInsideFacet(uint64_t facet, uint64_t line) {
    return Status::Corrupt("ascii STL ends inside facet " + std::to_string(facet) + " at line " +
                           std::to_string(line));
}

Status mesh::detail::CheckCorners(const float* coordinates, uint64_t facet) {
    for (int i = 0; i < 9; ++i)
        if (!StlFitsGrid(coordinates[i])) return BeyondGrid(coordinates[i], facet);
    return Status::Ok();
}

uint32_t MStlBase::ReadBinaryRecords(MFile& stream, uint32_t count, uint64_t firstRecord,
                                     bool keepComputedNormals) {
    // A block's corners are converted first; then, while the records are welded in order,
    // the index slots of the corners a few records ahead are prefetched, so that the table's
    // cache misses overlap instead of queueing one behind the other.
    constexpr uint32_t kAhead = 8;
    std::vector<uint8_t> block(kRecordsPerBlock * kBinaryRecord);
    struct Corner {
        int32_t x, y, z;
        uint64_t hash;
    };
    std::vector<Corner> corners(kRecordsPerBlock * 3);
    // Progress moves in steps of under half a percent: every whole percentage is still
    // reported, at a fraction of the cost of a step per record.
    const uint32_t stepEvery = std::clamp<uint32_t>(count / 256, 1, 1024);
    uint32_t sinceStep = 0;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t want = std::min(kRecordsPerBlock, count - done);
        const size_t got = stream.ReadBytes(block.data(), size_t(want) * kBinaryRecord);
        const uint32_t records = static_cast<uint32_t>(got / kBinaryRecord);
        for (uint32_t k = 0; k < records * 3; ++k) {
            const uint8_t* p = block.data() + size_t(k / 3) * kBinaryRecord + 12 + 12 * (k % 3);
            Corner& c = corners[k];
            c.x = StlToGrid(LoadLEFloat(p));
            c.y = StlToGrid(LoadLEFloat(p + 4));
            c.z = StlToGrid(LoadLEFloat(p + 8));
            c.hash = mesh::detail::MStlWeldIndex::Hash(c.x, c.y, c.z);
            if (k < kAhead * 3) m_index.Prefetch(c.hash);
        }
        for (uint32_t k = 0; k < records; ++k) {
            if (k + kAhead < records)
                for (int i = 0; i < 3; ++i) m_index.Prefetch(corners[(k + kAhead) * 3 + i].hash);
            if (++sinceStep == stepEvery) {
                ProgressStep(sinceStep);
                sinceStep = 0;
            }
            MStlVertexRef v[3];
            for (int i = 0; i < 3; ++i) {
                const Corner& c = corners[k * 3 + i];
                v[i] = WeldVertex(c.x, c.y, c.z, c.hash);
            }
            if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {  // as AddFacet refuses it
                ++m_lastRead.collapsed;
                continue;
            }
            // The corners' coordinates are at hand, so the normal is computed from them
            // rather than from the vertex records.
            MStlFacet record{};
            std::memcpy(record.v, v, sizeof v);
            const Corner* c = &corners[k * 3];
            const int32_t pa[3] = {c[0].x, c[0].y, c[0].z}, pb[3] = {c[1].x, c[1].y, c[1].z},
                          pc[3] = {c[2].x, c[2].y, c[2].z};
            NormalFromCorners(pa, pb, pc, record.normal);
            const MStlFacetRef f = AppendFacetRecord(record);
            if (!keepComputedNormals) {
                const uint8_t* rec = block.data() + size_t(k) * kBinaryRecord;
                for (int i = 0; i < 3; ++i) m_facets[f].normal[i] = LoadLEFloat(rec + 4 * i);
            }
            // With links on (record ranges), a record that repeats an earlier facet's corners
            // in the same cyclic order is dropped, as ASCII reading does; with links off, as
            // in a whole-file read, the test finds nothing.
            if (m_linksOn && FindDuplicate(f) != kNoRef) {
                DeleteFacet(f);
                ++m_lastRead.repeated;
            }
        }
        // A value the grid cannot hold converts to INT32_MIN, and every corner is at a vertex,
        // which widened the box when it was added; so the values of a block are looked at
        // only when the box has reached INT32_MIN, and then they decide.
        if (m_box.minX == INT32_MIN || m_box.minY == INT32_MIN || m_box.minZ == INT32_MIN) {
            for (uint32_t k = 0; k < records; ++k) {
                float values[9];
                std::memcpy(values, block.data() + size_t(k) * kBinaryRecord + 12, sizeof values);
                if (Status s = CheckCorners(values, firstRecord + done + k); !s.ok()) {
                    m_lastRead.status = std::move(s);
                    return done + records;
                }
            }
        }
        done += records;
        m_lastRead.records = done;
        if (records < want) break;
    }
    if (sinceStep > 0) ProgressStep(sinceStep);
    return done;
}

void MStlBase::FinishRead() {
    TrimVertexArrays();
    Compact();
    Refresh(0xFFFFFFFFu);
    Changed(1);
}

bool MStlBase::ReadBinary(MFile& stream, bool keepComputedNormals) {
    m_lastRead = {};
    const int32_t errorBefore = stream.GetError();
    const int64_t p = stream.Tell();
    int64_t available;  // whole records the file can still hold
    uint32_t count;
    if (p != 0) {
        // Inside a larger file the header count is trusted; records stop at the end anyway.
        int32_t c = 0;
        if (!stream.Seek(p + 80, kSeekSet) || !stream.ReadI32(&c)) {
            m_lastRead.status = Status::IoError("cannot read the record count");
            return false;
        }
        count = c > 0 ? static_cast<uint32_t>(c) : 0;
        const int64_t length = stream.Length();
        available = std::max<int64_t>(0, (length - p - kBinaryHeader) / kBinaryRecord);
    } else {
        int64_t records = 0;
        if (!WholeFileRecords(stream, &records, &available)) {
            m_lastRead.status = Status::IoError("cannot read the record count");
            return false;
        }
        if (available == 0 && stream.Length() <= kBinaryHeader)
            return true;  // the mesh is left as it was
        count = static_cast<uint32_t>(std::min<int64_t>(records, UINT32_MAX));
    }
    MProgressPhase phase(0.0, count);
    // Reserved by what the file can hold, not by a count read from it.
    ReservePool(static_cast<uint32_t>(std::min<int64_t>(count, available)));
    SetVertexLinks(false);
    // Closed meshes have about half as many vertices as facets.
    const uint32_t vertices = static_cast<uint32_t>(std::min<int64_t>(count, available) / 2 + 16);
    // The parallel weld numbers vertices in 31 bits and welds against nothing already there.
    const bool parallel = m_threads != 1 && m_vertices.empty() && m_facets.empty() &&
                          std::min<int64_t>(count, available) < (int64_t(1) << 31) / 3 &&
                          ParallelWeldPays(m_threads);
    uint32_t read = 0;
    if (parallel) {
        m_vertices.reserve(vertices);
        read = ReadBinaryInParallel(stream, count, keepComputedNormals);
    } else {
        ReserveVertices(vertices);
        read = ReadBinaryRecords(stream, count, 1, keepComputedNormals);
    }
    // The weld index is not needed once the records are in; giving it back before the links
    // are built keeps the peak lower.
    m_index.Release();
    SetVertexLinks(true);
    FinishRead();
    if (m_lastRead.status.ok()) m_lastRead.status = StreamFailed(stream, errorBefore);
    // From the start of a file the count never exceeds what the length holds, so records
    // that do not arrive mean the read failed.
    if (m_lastRead.status.ok() && p == 0 && read < count)
        m_lastRead.status = Status::IoError("the file ended after " + std::to_string(read) +
                                            " of " + std::to_string(count) + " records");
    return m_lastRead.status.ok();
}

bool MStlBase::ReadBinaryRange(MFile& stream, uint32_t first, uint32_t last,
                               bool keepComputedNormals) {
    m_lastRead = {};
    const int32_t errorBefore = stream.GetError();
    int64_t count = 0, holds = 0;
    if (!WholeFileRecords(stream, &count, &holds)) {
        m_lastRead.status = Status::IoError("cannot read the record count");
        return false;
    }
    if (last < first || first > count || first == 0) return true;
    const int64_t records = std::min<int64_t>(count, last) - first + 1;
    if (!stream.Seek(int64_t(kBinaryRecord) * first + 34, kSeekSet)) {
        m_lastRead.status = Status::IoError("cannot seek to record " + std::to_string(first));
        return false;
    }
    MProgressPhase phase(0.0, static_cast<double>(records));
    ReservePool(static_cast<uint32_t>(records));
    const uint32_t read =
        ReadBinaryRecords(stream, static_cast<uint32_t>(records), first, keepComputedNormals);
    FinishRead();
    if (m_lastRead.status.ok()) m_lastRead.status = StreamFailed(stream, errorBefore);
    if (m_lastRead.status.ok() && read < records)
        m_lastRead.status = Status::IoError("the file ended after " + std::to_string(read) +
                                            " of " + std::to_string(records) + " records");
    return m_lastRead.status.ok();
}

bool MStlBase::ReadAscii(MFile& stream, bool /*ignored*/) {
    m_lastRead = {};
    const int32_t errorBefore = stream.GetError();
    // A regular text is parsed in ranges on several threads; the mesh is then built from its
    // facets exactly as below. A text the ranges cannot read alike is read as ever.
    if (m_threads != 1 && !(m_removalMode == 3 && m_removedFacets)) {
        std::vector<AsciiFacet> facets;
        uint64_t endsInsideAt = 0;
        bool parsed = false;
        {
            MProgressPhase phase(0.0, 1.0);
            parsed = ParseAsciiInRanges(stream, m_threads, &facets, &endsInsideAt);
        }
        if (parsed && stream.GetError() == errorBefore)
            return BuildFromAscii(stream, facets, endsInsideAt);
    }
    MStlAsciiScanner in(stream);
    const int64_t length = stream.Length();

    // Pass 1 counts the facets so that storage is sized once, and checks their corners and
    // that the text does not end inside a facet, so that a refused file adds nothing.
    in.Rewind();
    bool solid = in.Search("solid");
    uint32_t count = 0;
    bool endsInside = false;
    {
        MProgressPhase phase(0.0, static_cast<double>(length));
        while (solid) {
            ProgressSetPosition(static_cast<double>(in.Position()));
            // A facet has begun once its opening words "facet normal" are read, or, right after
            // the facet before, when the text ends inside them. The word "facet" elsewhere may
            // be the solid's name on its endsolid line.
            const bool facet = in.Search("facet");
            // "facet", or what the end left of it, is the first word after the last facet.
            const bool first =
                count > 0 && (facet ? in.Passed() == 0 : EndedBefore(in, "facet", false));
            const bool begun =
                facet ? in.Search("normal") || (first && EndedBefore(in, "normal", true)) : first;
            for (int i = 0; i < 3; ++i) in.ReadNumber();
            in.Search("outer");
            in.Search("loop");
            float corners[9];
            for (int k = 0; k < 3; ++k) {
                in.Search("vertex");
                for (int i = 0; i < 3; ++i) corners[3 * k + i] = in.ReadNumber();
            }
            in.Search("endloop");
            if (!in.Search("endfacet")) {
                endsInside = begun;
                break;
            }
            ++count;
            if (Status s = CheckCorners(corners, count); !s.ok()) {
                m_lastRead.status = std::move(s);
                break;
            }
        }
    }
    if (m_lastRead.status.ok()) m_lastRead.status = StreamFailed(stream, errorBefore);
    // A stream that failed ends early, so the failure is the cause and not where it ended.
    if (m_lastRead.status.ok() && endsInside) {
        uint64_t line = 0;
        m_lastRead.status = LastLineOf(stream, &line) ? EndsInsideFacet(uint64_t(count) + 1, line)
                                                      : Status::IoError("cannot read the file");
    }
    if (!m_lastRead.status.ok()) {
        stream.Close();
        return false;
    }
    ReservePool(count);
    m_box.SetEmpty();

    // Pass 2 builds the mesh; links stay on so that repeated facets are found as they come.
    in.Rewind();
    solid = in.Search("solid");
    {
        MProgressPhase phase(0.0, count);
        while (solid) {
            in.Search("facet");
            in.Search("normal");
            float normal[3];
            for (float& n : normal) n = in.ReadNumber();
            in.Search("outer");
            in.Search("loop");
            float corner[3][3];
            for (auto& c : corner) {
                in.Search("vertex");
                for (float& value : c) value = in.ReadNumber();
            }
            in.Search("endloop");
            if (!in.Search("endfacet")) break;
            ++m_lastRead.records;
            ProgressStep(1.0);
            MStlVertexRef v[3];
            for (int k = 0; k < 3; ++k) {
                const int32_t x = StlToGrid(corner[k][0]);
                const int32_t y = StlToGrid(corner[k][1]);
                const int32_t z = StlToGrid(corner[k][2]);
                m_box.Widen(x, y, z);
                v[k] = AddVertex(x, y, z, false);
            }
            LeaveOutOrKeep(AddFacet(v[0], v[1], v[2], 0), normal);
        }
    }
    m_lastRead.status = StreamFailed(stream, errorBefore);
    stream.Close();
    FinishRead();
    return m_lastRead.status.ok();
}

void MStlBase::LeaveOutOrKeep(MStlFacetRef f, const float normal[3]) {
    if (f == kNoRef) {
        ++m_lastRead.collapsed;
        return;
    }
    std::memcpy(m_facets[f].normal, normal, sizeof m_facets[f].normal);
    if (FindDuplicate(f) != kNoRef) {
        DeleteFacet(f);
        ++m_lastRead.repeated;
    }
}

bool MStlBase::BuildFromAscii(MFile& stream, const std::vector<AsciiFacet>& facets,
                              uint64_t endsInsideAt) {
    // What the two passes of ReadAscii do with the facets the scanner finds.
    const uint32_t count = static_cast<uint32_t>(facets.size());
    Status refusal;
    for (uint32_t i = 0; i < count && refusal.ok(); ++i)
        refusal = CheckCorners(facets[i].corners, uint64_t(i) + 1);
    if (refusal.ok() && endsInsideAt != 0)
        refusal = EndsInsideFacet(uint64_t(count) + 1, endsInsideAt);
    if (!refusal.ok()) {
        m_lastRead.status = std::move(refusal);
        stream.Close();
        return false;
    }
    ReservePool(count);
    m_box.SetEmpty();
    {
        MProgressPhase phase(0.0, count);
        for (const AsciiFacet& facet : facets) {
            ++m_lastRead.records;
            ProgressStep(1.0);
            MStlVertexRef v[3];
            for (int k = 0; k < 3; ++k) {
                const int32_t x = StlToGrid(facet.corners[3 * k]);
                const int32_t y = StlToGrid(facet.corners[3 * k + 1]);
                const int32_t z = StlToGrid(facet.corners[3 * k + 2]);
                m_box.Widen(x, y, z);
                v[k] = AddVertex(x, y, z, false);
            }
            LeaveOutOrKeep(AddFacet(v[0], v[1], v[2], 0), facet.normal);
        }
    }
    m_lastRead.status = Status::Ok();
    stream.Close();
    FinishRead();
    return true;
}

uint32_t MStlBase::WriteBinary(MFile& stream, bool withHeader) {
    int64_t countPos = -1;
    if (withHeader) {
        uint8_t header[80];
        std::memset(header, ' ', sizeof header);
        stream.WriteBytes(header, sizeof header);
        countPos = stream.Tell();
        stream.WriteU32(m_facetCount);
    }
    uint32_t written = 0;
    if (m_facetCount > 0 && m_threads != 1) {
        written = WriteBinaryInParallel(stream);
    } else if (m_facetCount > 0) {
        MProgressPhase phase(0.0, m_facetCount);
        std::vector<uint8_t> block;
        block.reserve(kRecordsPerBlock * kBinaryRecord);
        for (MStlFacetRef f = 0; f < m_facets.size(); ++f) {
            if (m_facets[f].v[0] == kNoRef) continue;
            ProgressStep(1.0);
            if (IsDegenerate(f)) continue;
            const MStlFacet& r = m_facets[f];
            uint8_t rec[kBinaryRecord] = {};
            for (int i = 0; i < 3; ++i) StoreLEFloat(rec + 4 * i, r.normal[i]);
            for (int k = 0; k < 3; ++k) {
                const MStlVertex& v = m_vertices[r.v[k]];
                StoreLEFloat(rec + 12 + 12 * k, static_cast<float>(GridToStl(v.x)));
                StoreLEFloat(rec + 16 + 12 * k, static_cast<float>(GridToStl(v.y)));
                StoreLEFloat(rec + 20 + 12 * k, static_cast<float>(GridToStl(v.z)));
            }
            block.insert(block.end(), rec, rec + kBinaryRecord);
            ++written;
            if (block.size() >= kRecordsPerBlock * kBinaryRecord) {
                stream.WriteBytes(block.data(), block.size());
                block.clear();
            }
        }
        if (!block.empty()) stream.WriteBytes(block.data(), block.size());
    }
    if (withHeader) {
        // The stream is left after the count field.
        stream.Seek(countPos, kSeekSet);
        stream.WriteU32(written);
    }
    return written;
}

uint32_t MStlBase::WriteAscii(MFile& stream) {
    stream.WriteBytes("solid\n", 6);
    uint32_t written = 0;
    std::string text;
    // Large enough for three "%f" values of the largest floats a file may have supplied.
    char line[512];
    {
        MProgressPhase phase(0.0, m_facetCount);
        for (MStlFacetRef f = 0; f < m_facets.size(); ++f) {
            if (m_facets[f].v[0] == kNoRef) continue;
            ProgressStep(1.0);
            if (IsDegenerate(f)) continue;
            const MStlFacet& r = m_facets[f];
            int n = std::snprintf(line, sizeof line, "facet normal %f %f %f\nouter loop\n",
                                  double(r.normal[0]), double(r.normal[1]), double(r.normal[2]));
            text.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
            for (int k = 0; k < 3; ++k) {
                const MStlVertex& v = m_vertices[r.v[k]];
                n = std::snprintf(line, sizeof line, "vertex %f %f %f\n", GridToStl(v.x),
                                  GridToStl(v.y), GridToStl(v.z));
                text.append(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
            }
            text.append("endloop\nendfacet\n");
            ++written;
            if (text.size() >= 1 << 16) {
                stream.WriteBytes(text.data(), text.size());
                text.clear();
            }
        }
    }
    text.append("endsolid\n");
    stream.WriteBytes(text.data(), text.size());
    return written;
}
