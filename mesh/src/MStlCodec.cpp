// The connectivity-coded mesh stream. The encoder walks the mesh with the border machine and
// writes one operation per gate examined; the decoder replays the same walk from the
// operations. The encoder runs MStlGrowBorder; the decoder runs MStlRankedBorder, which keeps
// the same contours by the same rules at an amortised O(log n) a step, so that a stream made
// to be slow costs no more than its length times a logarithm. Both evolve identically, and
// with them every border point index (the codec tests replay streams on both and compare).
//
// The canonical walk can cost the square of the mesh (a long open strip: every lap passes the
// whole border to grow a facet or two). WriteCodedMesh stops it at limits of bytes and work
// that ordinary meshes stay far below, and then codes by bounded walks: the same machine, with
// walks given up while still cheap. The decoder needs nothing of this; it replays whatever
// sequence of walks it is given.

#include "mesh/MStlCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "MStlAcrossTable.h"
#include "MStlBlockWriter.h"
#include "MStlRankedBorder.h"
#include "foundation/MEndian.h"
#include "foundation/MFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlProgress.h"

using mesh::detail::MStlBlockWriter;
using mesh::detail::MStlRankedBorder;

namespace {

constexpr size_t kBlock = MStlBlockWriter::kBlock;
// Operations passed on to the progress at a time: a call for each one showed in the walk's
// profile, and 64k of a million-facet part still move the bar in fine steps.
constexpr uint32_t kProgressBatch = 65536;

// Reads the stream ahead in blocks and, when done, puts the stream's position right after the
// last byte consumed, as if it had been read byte by byte.
class OpReader {
public:
    explicit OpReader(MFile& stream) : m_stream(stream), m_start(stream.Tell()) {
        // No bigger than what is left: a thousand small parts would each clear 64 KiB.
        const int64_t left = std::max<int64_t>(1, stream.Length() - m_start);
        m_buffer.resize(size_t(std::min<int64_t>(left, int64_t(kBlock))));
    }
    ~OpReader() { m_stream.Seek(m_start + m_consumed, kSeekSet); }

    bool Byte(uint8_t* b) {
        if (m_pos == m_end && !Fill()) return false;
        *b = m_buffer[m_pos++];
        ++m_consumed;
        return true;
    }
    bool Bytes(uint8_t* out, size_t n) {
        while (n > 0) {
            if (m_pos == m_end && !Fill()) return false;
            const size_t take = std::min(n, m_end - m_pos);
            std::memcpy(out, m_buffer.data() + m_pos, take);
            m_pos += take;
            m_consumed += static_cast<int64_t>(take);
            out += take;
            n -= take;
        }
        return true;
    }
    bool U32(uint32_t* v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        *v = LoadLE32(b);
        return true;
    }

private:
    bool Fill() {
        if (m_ended) return false;
        const size_t got = m_stream.ReadBytes(m_buffer.data(), m_buffer.size());
        if (got < m_buffer.size()) m_ended = true;
        m_pos = 0;
        m_end = got;
        return got > 0;
    }

    MFile& m_stream;
    const int64_t m_start;
    int64_t m_consumed = 0;
    std::vector<uint8_t> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_ended = false;
};

// Magnitude of a 32-bit difference computed with wrap-around, so that encoder and decoder
// agree for every pair of grid values without signed overflow.
inline uint32_t Magnitude(uint32_t d) { return (d & 0x80000000u) ? 0u - d : d; }

}  // namespace

MStlCodec::MStlCodec(MStlBase& mesh) : MStlGrowBorder(mesh), m_codedMesh(mesh) {}

MStlCodec::~MStlCodec() {
    if (m_stream) m_stream->SetByteOrder(m_savedMachineOrder, m_savedStreamOrder);
    ClearContours();
}

void MStlCodec::AttachStream(MFile* stream) {
    if (m_stream) m_stream->SetByteOrder(m_savedMachineOrder, m_savedStreamOrder);
    m_stream = stream;
    m_reading = m_writing = false;
    if (!stream) return;
    m_reading = stream->IsReadable();
    m_writing = !m_reading && stream->IsWritable();
    m_savedMachineOrder = stream->MachineOrder();
    m_savedStreamOrder = stream->StreamOrder();
    // Values go out in the machine's own (little-endian) order, unswapped.
    stream->SetByteOrder(m_savedMachineOrder, m_savedMachineOrder);
}

bool MStlCodec::Run() {
    m_status = Status::Ok();
    m_limitReached = false;
    m_work = 0;
    if (m_writing) return Encode();
    if (m_reading) return Decode();
    return true;
}

namespace {

// OpNewVertex for the third vertex c seen from the gate vertex a: the operation byte, then
// the magnitudes of c - a in the smallest width that holds them, or c itself past 2^24 - 1.
void WriteNewVertex(MStlBlockWriter& out, const MStlVertex& a, const MStlVertex& c) {
    const uint32_t d[3] = {uint32_t(c.x) - uint32_t(a.x), uint32_t(c.y) - uint32_t(a.y),
                           uint32_t(c.z) - uint32_t(a.z)};
    uint8_t byte = OpNewVertex;
    uint32_t m = 0;
    uint32_t mag[3];
    for (int i = 0; i < 3; ++i) {
        mag[i] = Magnitude(d[i]);
        if (d[i] & 0x80000000u) byte |= uint8_t(0x80 >> i);  // X bit 7, Y bit 6, Z bit 5
        m = std::max(m, mag[i]);
    }
    const int w = m <= 0xFF ? 1 : m <= 0xFFFF ? 2 : m <= 0xFFFFFF ? 3 : 4;
    uint8_t payload[12];
    if (w == 4) {
        byte = OpNewVertex | 0x18;
        const int32_t abs[3] = {c.x, c.y, c.z};
        for (int i = 0; i < 3; ++i) std::memcpy(payload + 4 * i, &abs[i], 4);
    } else {
        byte |= uint8_t((w - 1) << 3);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < w; ++k) payload[w * i + k] = uint8_t(mag[i] >> (8 * k));
    }
    out.Byte(byte);
    out.Raw(payload, size_t(3 * w));
}

// Bounded walks. A walk is given up once the steps that grow nothing (skips, and the
// searches' steps) pass kWalkSlope for every facet it has grown plus kWalkAllowance. On an
// open strip a walk's laps lengthen with what it has grown while each lap grows about two
// facets, so there a walk ends after some 4 x kWalkSlope facets; a walk that grows freely (a
// closed patch, an open grid) is never cut. Deflate squeezes the runs
// of skips far better than the seeds that shorter walks would need: on strips 16 gave the
// smallest deflated streams of the slopes tried (4 to 32), and below 8 the stream of an
// ordinary part would already be cut into many walks.
constexpr uint64_t kWalkSlope = 16;
constexpr uint64_t kWalkAllowance = 64;
// A gate whose two vertices both carry more facets than this is passed without looking
// across: a mesh can be made in which many edges join such vertices, and looking across each
// one would cost the product of their counts. Ordinary meshes have no two such vertices on
// one edge (a fan's centre has small ones around it).
constexpr size_t kScanCap = 64;

// The limits of WriteCodedMesh. Ordinary meshes code canonically in under half of twice the
// indexed size (loose pieces come nearest: 37 bytes for a seed) and in under 28 steps of work
// a facet (usually 6 to 18). The slack keeps tiny meshes, whose indexed form is mostly header,
// off the fallback.
constexpr uint64_t kByteSlack = 4096;
constexpr uint64_t kWorkPerFacet = 64;
constexpr uint64_t kWorkSlack = uint64_t(1) << 20;

}  // namespace

void MStlCodec::WriteSeed(MStlBlockWriter& out, MStlFacetRef seed) {
    const MStlBase& mesh = m_codedMesh;
    SetCase(OpSeed);
    SetFacetAcross(seed, kNoRef);
    ClearContours();
    Start(seed);
    out.Byte(OpSeed);
    for (MStlVertexRef r : mesh.Facet(seed).v) {
        const MStlVertex& v = mesh.Vertex(r);
        m_writtenBox.Widen(v.x, v.y, v.z);
        out.U32(static_cast<uint32_t>(v.x));
        out.U32(static_cast<uint32_t>(v.y));
        out.U32(static_cast<uint32_t>(v.z));
    }
    ++m_work;
    Progressed();
}

void MStlCodec::Progressed() {
    if (++m_progressPending < kProgressBatch) return;
    ProgressStep(kProgressBatch);
    m_progressPending = 0;
}

void MStlCodec::PrepareWalk() {
    MStlBase& mesh = m_codedMesh;
    if (!mesh.VertexLinks()) mesh.SetVertexLinks(true);
    m_progressPending = 0;
    if (!oppositeEdgeRule || !mesh::detail::AcrossTablePays(mesh)) {
        mesh.ClearMarks();
        UseAcrossTable(nullptr, nullptr);
        return;
    }
    m_acrossTable = std::make_unique<mesh::detail::MStlAcrossTable>();
    mesh::detail::BuildAcrossTable(mesh, *m_acrossTable);
    UseAcrossTable(m_acrossTable->across.data(), m_acrossTable->degree.data());
}

void MStlCodec::EndWalk() {
    if (m_progressPending > 0) ProgressStep(m_progressPending);
    m_progressPending = 0;
    UseAcrossTable(nullptr, nullptr);
    m_acrossTable.reset();
}

uint8_t MStlCodec::FindOperation() {
    if (FindFacetAcrossGate() && !m_codedMesh.Facet(m_facetAcross).visited) return Classify();
    SetCase(OpSkip);
    return OpSkip;
}

void MStlCodec::WriteOperation(MStlBlockWriter& out, uint8_t op) {
    ++m_work;
    switch (op) {
        case OpNewVertex: {
            const MStlVertex& c = m_codedMesh.Vertex(m_thirdVertex);
            WriteNewVertex(out, m_codedMesh.Vertex(Point(m_gate).data.vertex), c);
            m_writtenBox.Widen(c.x, c.y, c.z);
            break;
        }
        case OpSplit:
        case OpUnion: {
            const uint32_t index = PointIndex(m_foundPoint);
            m_work += uint64_t(index) + 1;  // the points PointIndex passed
            out.Byte(op);
            out.U32(index);
            break;
        }
        default:
            out.Byte(op);
            break;
    }
}

bool MStlCodec::FinishEncoding(MStlBlockWriter& out, bool stopped) {
    if (!stopped && !out.Over()) {
        SetCase(OpEnd);
        out.Byte(0xFF);
    }
    ClearContours();
    EndWalk();
    if (out.Over() || stopped) {
        m_limitReached = true;
        m_status =
            Status::Unsupported(out.Over() ? "the coded mesh stream would exceed its byte limit"
                                           : "coding the mesh would exceed its work limit");
        return false;
    }
    if (!out.Finish()) {
        m_status = Status::IoError("the mesh stream could not be written completely");
        return false;
    }
    return true;
}

bool MStlCodec::Encode() {
    MStlBase& mesh = m_codedMesh;
    m_writtenBox.SetEmpty();
    PrepareWalk();
    if (m_boundedWalks) return EncodeBounded();
    MStlBlockWriter out(*m_stream, m_byteLimit, m_watcher);
    MProgressPhase phase(0.0, mesh.FacetCount(), "Compressing STL");
    const uint64_t searched = SearchSteps();
    auto overWork = [&] {
        return m_workLimit != 0 && m_work + (SearchSteps() - searched) > m_workLimit;
    };
    const uint32_t slots = mesh.FacetSlots();
    // Every step writes at least one byte and counts as work, so with either limit the walk
    // ends within that many steps, whatever the mesh.
    bool stopped = false;
    for (MStlFacetRef seed = 0; seed < slots && !stopped && !out.Over(); ++seed) {
        if (!mesh.IsFacet(seed) || mesh.Facet(seed).visited) continue;
        WriteSeed(out, seed);
        stopped = overWork();
        while (m_gate != kNoRef && !out.Over() && !stopped) {
            const uint8_t op = FindOperation();
            WriteOperation(out, op);
            if (op == OpSkip) {
                Advance();
            } else {
                Progressed();
                GrowStepPlain();
            }
            stopped = overWork();
        }
    }
    m_work += SearchSteps() - searched;
    return FinishEncoding(out, stopped);
}

void MStlCodec::EndBoundedWalk() {
    // The next walk starts with every border count at 0, so a vertex of this walk's border
    // that it meets is coded as new (the decoder welds it to the earlier one by position)
    // rather than searched for on contours that are gone and then skipped.
    for (M3dContourRef k = m_firstContour; k != kNoRef; k = Contour(k).next) {
        M3dPointRef p = Contour(k).head;
        for (uint32_t i = 0; i < Contour(k).count; ++i, p = Point(p).next)
            m_codedMesh.Vertex(Point(p).data.vertex).border = 0;
    }
    ClearContours();
}

bool MStlCodec::EncodeBounded() {
    MStlBase& mesh = m_codedMesh;
    m_writtenBox.SetEmpty();
    MStlBlockWriter out(*m_stream, m_byteLimit);
    MProgressPhase phase(0.0, mesh.FacetCount(), "Compressing STL");
    const uint64_t searched = SearchSteps();
    auto work = [&] { return m_work + (SearchSteps() - searched); };
    const uint32_t slots = mesh.FacetSlots();
    bool stopped = false;
    auto overWork = [&] { return m_workLimit != 0 && work() > m_workLimit; };
    for (MStlFacetRef seed = 0; seed < slots && !stopped && !out.Over(); ++seed) {
        if (!mesh.IsFacet(seed) || mesh.Facet(seed).visited) continue;
        WriteSeed(out, seed);
        stopped = overWork();
        uint64_t grown = 0;
        uint64_t spent = 0;
        while (m_gate != kNoRef && !out.Over() && !stopped &&
               spent <= kWalkSlope * grown + kWalkAllowance) {
            const uint64_t before = work();
            const MStlVertexRef a = Point(m_gate).data.vertex;
            const MStlVertexRef b = Point(Point(m_gate).next).data.vertex;
            const size_t scan = std::min(mesh.Incident(a).size(), mesh.Incident(b).size());
            uint8_t op = OpSkip;
            if (scan <= kScanCap) {
                op = FindOperation();
            } else {
                SetCase(OpSkip);
                SetFacetAcross(kNoRef, kNoRef);
            }
            WriteOperation(out, op);
            if (op == OpSkip) {
                Advance();
            } else {
                Progressed();
                GrowStepPlain();
                ++grown;
            }
            // What the step cost beyond its own operation and the look across the gate (at
            // most kScanCap): the searches and moves of Classify, OpSplit and OpUnion and
            // PointIndex. A skip spends one more.
            const uint64_t own = 1 + (scan <= kScanCap ? scan : 0);
            spent += work() - before - own + (op == OpSkip);
            stopped = overWork();
        }
        EndBoundedWalk();
    }
    m_work = work();
    return FinishEncoding(out, stopped);
}

uint64_t CodedByteLimit(const MStlBase& mesh) { return 2 * IndexedMeshSize(mesh) + kByteSlack; }

uint64_t CodedWorkLimit(const MStlBase& mesh) {
    return kWorkPerFacet * mesh.FacetCount() + kWorkSlack;
}

Status WriteCodedMesh(MStlBase& mesh, MFile& out, bool* fellBack, MStlBox* box,
                      MCodedStreamWatcher* watcher) {
    if (fellBack) *fellBack = false;
    MStlCodec codec(mesh);
    codec.SetByteLimit(CodedByteLimit(mesh));
    codec.SetWorkLimit(CodedWorkLimit(mesh));
    codec.SetWatcher(watcher);
    codec.AttachStream(&out);
    const auto done = [&] {
        if (box) *box = codec.WrittenBox();
        return Status::Ok();
    };
    if (codec.Run()) return done();
    if (watcher) watcher->Discard();
    codec.SetWatcher(nullptr);
    if (!codec.LimitReached()) return codec.LastStatus();
    // The canonical attempt left `out` untouched; the bounded walks need no limit, and
    // without one their stream goes out block by block instead of being held.
    if (fellBack) *fellBack = true;
    codec.SetByteLimit(0);
    codec.SetWorkLimit(0);
    codec.SetBoundedWalks(true);
    if (codec.Run()) return done();
    return codec.LastStatus();
}

namespace {
// The facets of the coded stream at the stream's position, which it is put back to; false
// for a stream that ends early or holds a bad byte.
bool CountCodedStream(MFile& stream, uint64_t* facets);
}  // namespace

bool MStlCodec::Decode() {
    MStlBase& mesh = m_codedMesh;
    // Facets are linked once at the end, in facet order: the same incident order as linking
    // each facet as it is added, at a fraction of the cost.
    mesh.SetVertexLinks(false);
    // Storage is sized once, exactly, from a scan of the operations (a few per cent of the
    // decoding): a cheap stream of four bytes a facet would otherwise be given room for twice
    // its facets. A stream the scan finds damaged is not sized; decoding then says why.
    uint64_t facets = 0;
    constexpr uint64_t kMostReserved = uint64_t(1) << 28;
    if (CountCodedStream(*m_stream, &facets))
        mesh.ReservePool(static_cast<uint32_t>(std::min(facets, kMostReserved)));
    // New vertices are welded once, after the walk, instead of one lookup per operation: the
    // walk itself never compares vertices, and a facet's corners are checked by position, so
    // the mesh comes out as welding each vertex on arrival would have made it.
    const MStlVertexRef firstNew = mesh.VertexCount();
    auto samePlace = [&](MStlVertexRef p, MStlVertexRef q) {
        const MStlVertex& u = mesh.Vertex(p);
        const MStlVertex& v = mesh.Vertex(q);
        return u.x == v.x && u.y == v.y && u.z == v.z;
    };
    // Corners are distinct here (checked by position before every facet), so a facet is
    // recorded as it comes; only full decoding needs its normal.
    auto addFacet = [&](MStlVertexRef p, MStlVertexRef q, MStlVertexRef r) {
        if (!m_boxOnly) return mesh.AddFacet(p, q, r, 0);
        MStlFacet record{};
        record.v[0] = p;
        record.v[1] = q;
        record.v[2] = r;
        return mesh.AttachFacet(record, 0);
    };
    MStlRankedBorder border(mesh);
    bool ok = true;
    {
        OpReader in(*m_stream);
        auto fail = [&](const char* why) {
            m_status = Status::Corrupt(why);
            m_stream->RecordError(kFileErrCorrupt);
            ok = false;
        };
        for (;;) {
            uint8_t byte;
            if (!in.Byte(&byte)) {
                fail("mesh stream ends before its end byte");
                break;
            }
            if (byte == 0xFF) {
                SetCase(OpEnd);
                break;
            }
            const uint8_t op = byte & 7;
            // Bits 3-7 belong to OpNewVertex alone; set on any other code they mark a byte
            // that is no operation of the format.
            if (op != OpNewVertex && (byte & 0xF8) != 0) {
                fail("unknown operation byte");
                break;
            }
            if (op == OpSeed) {
                uint8_t raw[36];
                if (!in.Bytes(raw, sizeof raw)) {
                    fail("mesh stream ends inside a seed facet");
                    break;
                }
                int32_t p[9];
                std::memcpy(p, raw, sizeof raw);
                const bool repeats = (p[0] == p[3] && p[1] == p[4] && p[2] == p[5]) ||
                                     (p[3] == p[6] && p[4] == p[7] && p[5] == p[8]) ||
                                     (p[0] == p[6] && p[1] == p[7] && p[2] == p[8]);
                if (repeats) {
                    fail("seed facet repeats a vertex");
                    break;
                }
                const MStlVertexRef v2 = mesh.AppendVertexUnwelded(p[6], p[7], p[8]);
                const MStlVertexRef v1 = mesh.AppendVertexUnwelded(p[3], p[4], p[5]);
                const MStlVertexRef v0 = mesh.AppendVertexUnwelded(p[0], p[1], p[2]);
                const MStlFacetRef f = addFacet(v0, v1, v2);
                SetCase(OpSeed);
                SetFacetAcross(f, kNoRef);
                border.Start(f);
                continue;
            }
            const uint32_t g = border.Gate();
            if (g == kNoRef) {
                fail("operation needs a gate but the walk has ended");
                break;
            }
            if (op == OpSkip) {
                SetCase(OpSkip);
                SetFacetAcross(kNoRef, kNoRef);
                border.Advance();
                continue;
            }
            const uint32_t n = border.Next(g);
            const MStlVertexRef a = border.VertexOf(g);
            const MStlVertexRef b = border.VertexOf(n);
            MStlVertexRef c = kNoRef;
            uint32_t found = kNoRef;
            uint32_t contour = kNoRef;
            switch (op) {
                case OpNewVertex: {
                    const int w = ((byte & 0x18) + 8) / 8;
                    uint8_t raw[12];
                    if (!in.Bytes(raw, size_t(3 * w))) {
                        fail("mesh stream ends inside a new vertex");
                        break;
                    }
                    uint32_t value[3] = {0, 0, 0};
                    for (int i = 0; i < 3; ++i)
                        for (int k = 0; k < w; ++k) value[i] |= uint32_t(raw[w * i + k]) << (8 * k);
                    if (w <= 3) {
                        const MStlVertex& av = mesh.Vertex(a);
                        const uint32_t base[3] = {uint32_t(av.x), uint32_t(av.y), uint32_t(av.z)};
                        for (int i = 0; i < 3; ++i) {
                            if (byte & (0x80 >> i)) value[i] = 0u - value[i];
                            value[i] += base[i];
                        }
                    }
                    c = mesh.AppendVertexUnwelded(int32_t(value[0]), int32_t(value[1]),
                                                  int32_t(value[2]));
                    break;
                }
                case OpConnectForward:
                case OpClose:
                    c = border.VertexOf(border.Next(n));
                    break;
                case OpConnectBackward:
                    c = border.VertexOf(border.Prev(g));
                    break;
                case OpSplit:
                case OpUnion: {
                    uint32_t index;
                    if (!in.U32(&index)) {
                        fail("mesh stream ends inside a border point index");
                        break;
                    }
                    if (!border.PointAt(index, &found, &contour)) {
                        fail("border point index beyond the border");
                        break;
                    }
                    // A split runs within the gate's contour and a union joins another one;
                    // anything else would tear the contours apart.
                    const bool own = contour == border.CurrentContour();
                    if (op == OpSplit ? (!own || found == g || found == n) : own) {
                        fail("border point index names a point the operation cannot use");
                        break;
                    }
                    c = border.VertexOf(found);
                    break;
                }
                default:
                    break;
            }
            if (!ok) break;
            if (samePlace(a, b) || samePlace(b, c) || samePlace(a, c)) {
                fail("facet repeats a vertex");
                break;
            }
            const MStlFacetRef f = addFacet(b, a, c);
            SetFacetAcross(f, c);
            SetCase(op);
            border.Grow(op, f, c, found, contour);
        }
    }
    border.Clear();
    // Welding merges positions and links only connect them: neither changes the box.
    if (m_boxOnly) return ok;
    mesh.WeldVerticesFrom(firstNew);
    mesh.SetVertexLinks(true);
    return ok;
}

// ---- scanning ----

namespace {

// Per operation byte: how far to the next operation (0: the byte is no operation, 0xFF
// included) and whether it adds a facet. A scan is one table look-up per operation instead of
// a branch per kind.
struct ScanStep {
    uint8_t step[256];
    uint8_t facet[256];
};

constexpr ScanStep MakeScanSteps() {
    ScanStep t{};
    for (int byte = 0; byte < 255; ++byte) {
        const int op = byte & 7;
        if (op != OpNewVertex && (byte & 0xF8) != 0) continue;
        const int payload = op == OpSeed                     ? 36
                            : op == OpNewVertex              ? 3 * (((byte & 0x18) + 8) / 8)
                            : op == OpSplit || op == OpUnion ? 4
                                                             : 0;
        t.step[byte] = uint8_t(1 + payload);
        t.facet[byte] = op != OpSkip;
    }
    return t;
}

constexpr ScanStep kScanSteps = MakeScanSteps();

// Steps over operations without acting on them, fed in pieces of any size.
class OpScanner {
public:
    // Takes bytes from the front of `data` until the end byte or a bad byte; returns how many.
    size_t Feed(const uint8_t* data, size_t n) {
        size_t i = 0;
        while (i < n && !m_ended && !m_bad) {
            if (m_payload > 0) {
                const size_t take = std::min<size_t>(m_payload, n - i);
                m_payload -= static_cast<uint32_t>(take);
                i += take;
                continue;
            }
            const uint8_t byte = data[i++];
            if (byte == 0xFF) {
                m_ended = true;
                break;
            }
            const uint8_t step = kScanSteps.step[byte];
            if (step == 0) {
                m_bad = true;
                break;
            }
            m_facets += kScanSteps.facet[byte];
            m_payload = step - 1u;
        }
        m_length += i;
        return i;
    }
    bool Done() const { return m_ended || m_bad; }
    bool Complete() const { return m_ended && !m_bad; }
    uint64_t Length() const { return m_length; }
    uint64_t Facets() const { return m_facets; }
    Status Finish(uint64_t* facets, uint64_t* length) const {
        if (m_bad) return Status::Corrupt("unknown operation byte");
        if (!m_ended) return Status::Corrupt("mesh stream ends before its end byte");
        if (facets) *facets = m_facets;
        if (length) *length = m_length;
        return Status::Ok();
    }

private:
    uint64_t m_facets = 0;
    uint64_t m_length = 0;
    uint32_t m_payload = 0;
    bool m_ended = false;
    bool m_bad = false;
};

}  // namespace

namespace {

// Feeds the scanner from the stream in blocks until it has seen the end byte or the stream
// ends; reads past the stream's end of the mesh, so callers put the position back.
void FeedScanner(MFile& stream, OpScanner& scanner) {
    uint8_t block[4096];
    while (!scanner.Done()) {
        const size_t got = stream.ReadBytes(block, sizeof block);
        if (got == 0) break;
        scanner.Feed(block, got);
    }
}

bool CountCodedStream(MFile& stream, uint64_t* facets) {
    const int64_t start = stream.Tell();
    OpScanner scanner;
    FeedScanner(stream, scanner);
    stream.Seek(start, kSeekSet);
    *facets = scanner.Facets();
    return scanner.Complete();
}

}  // namespace

Status ScanCodedMesh(std::span<const uint8_t> bytes, uint64_t* facets, uint64_t* length) {
    const uint8_t* data = bytes.data();
    const size_t n = bytes.size();
    uint64_t count = 0;
    for (size_t i = 0; i < n;) {
        const uint8_t byte = data[i];
        if (byte == 0xFF) {
            if (facets) *facets = count;
            if (length) *length = i + 1;
            return Status::Ok();
        }
        const uint8_t step = kScanSteps.step[byte];
        if (step == 0) return Status::Corrupt("unknown operation byte");
        count += kScanSteps.facet[byte];
        i += step;
    }
    return Status::Corrupt("mesh stream ends before its end byte");
}

Status ScanCodedMesh(MFile& stream, uint64_t* facets, uint64_t* length) {
    const int64_t start = stream.Tell();
    OpScanner scanner;
    FeedScanner(stream, scanner);
    // Read ahead in blocks; the stream ends up as if read byte by byte.
    stream.Seek(start + static_cast<int64_t>(scanner.Length()), kSeekSet);
    Status s = scanner.Finish(facets, length);
    if (!s.ok()) stream.RecordError(kFileErrCorrupt);
    return s;
}
