#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "foundation/Status.h"
#include "mesh/MStlGrowBorder.h"

class MFile;
class MStlBase;

namespace mesh::detail {
class MStlBlockWriter;
struct MStlAcrossTable;
}  // namespace mesh::detail

// Told of a coded stream while it is being written, on the coding thread: Written gets the
// stream so far each time it has grown by another 64 KB (the bytes stay valid only during the
// call); Discard says that those bytes will not be the stream after all (the canonical walk
// was given up for bounded walks, or the coding failed). Bytes it was given are otherwise the
// start of the stream that is written in the end.
class MCodedStreamWatcher {
public:
    virtual ~MCodedStreamWatcher() = default;
    virtual void Written(std::span<const uint8_t> stream) = 0;
    virtual void Discard() = 0;
};

// Something that can be run once; the codec's common base.
class MStlRunnable {
public:
    virtual ~MStlRunnable() = default;
    virtual bool Run() = 0;
};

// The connectivity-coded mesh stream: one class that encodes its mesh when the attached
// stream is open for writing only and decodes into it when the stream is open for reading.
//
// Stream: a sequence of operations, each an operation byte (bits 0-2 the code, bits 3-7 used
// by OpNewVertex only) and its payload, ended by 0xFF:
//   OpSeed       01, then 9 x i32: X, Y, Z of corners 0, 1, 2
//   OpNewVertex  bits 3-4 = w - 1, bits 5/6/7 = Z/Y/X negative; then 3 x w-byte magnitudes
//                of the difference from the gate vertex; w = 4 carries absolute i32 values
//   OpSplit/Union  then u32: border point index over all contours, each from its head
//   OpSkip, OpConnectForward, OpConnectBackward, OpClose: no payload
// Every operation but OpSkip, OpSeed and OpEnd adds the facet (b, a, c), a being the gate's
// vertex and b the next point's.
//
// Encoding can be given a byte limit (SetByteLimit) and a work limit (SetWorkLimit): on a long
// open strip the walk passes the whole border on every lap, so its stream and its time grow
// with the square of the strip's length. With a byte limit the coded stream is collected in
// memory and handed to the stream only once complete. When the stream would grow past the
// byte limit, or the work (Work()) past the work limit, encoding stops there: Run returns
// false, LimitReached() is true, LastStatus() is Unsupported, nothing has been written to the
// stream (its position is unchanged) and no more than the byte limit was ever held.
//
// With bounded walks (SetBoundedWalks) the encoder writes another stream of the same mesh, in
// time and size linear in it for every mesh: a walk is given up, and the next unwalked facet
// seeded, once its skips and searches outgrow what it has grown, and a gate between two
// vertices of very many facets is passed without looking across. The decoder replays it
// like any other; it decodes to the same mesh, but other meshes code canonically to other
// bytes, so it is the way out for the meshes that reach the limits (WriteCodedMesh).
//
// Run (decoding) faces data from outside: a stream that ends early, names a point beyond the
// border, needs a gate when there is none, has an operation byte that is none of the format's
// (bits 3-7 set on a code other than OpNewVertex), or yields a facet with a
// repeated vertex makes Run return false; the reason is LastStatus() and the stream's error
// code is set to kFileErrCorrupt. The mesh then holds the facets decoded so far. Decoding
// never reads past the operation it fails on and grows the mesh only by what the data holds;
// whatever the stream, its operations cost O(log n) each (amortised) in the size of the
// border. Decoding replays the walk on a machine of its own (the virtual hooks of the
// MStlGrowBorder part are not called and its walk state stays empty); the border counts and
// visited marks it leaves in the mesh are those MStlGrowBorder's steps would leave.
// Encoding runs the MStlGrowBorder part, but its growing steps call that part's own UseVertex,
// ReleaseVertex and MarkFacet rather than overrides. With more than one thread for the mesh
// (MStlBase::SetThreads) it first finds the facet across every edge at once, on those
// threads, and looks across each gate in that table (about 12 bytes a facet while it codes);
// on one thread it searches the links at each gate. The bytes and the work are the same.
class MStlCodec : public MStlRunnable, public MStlGrowBorder {
public:
    explicit MStlCodec(MStlBase& mesh);
    ~MStlCodec() override;

    // Attaches `stream` (restoring the byte order of a previously attached one): decoding when
    // it is readable, encoding when it is open for writing only.
    void AttachStream(MFile* stream);
    // Encodes or decodes; true with neither flag set.
    bool Run() override;

    // Longest coded stream an encoding may produce, in bytes; 0 (the default) sets none. It
    // stays set for later runs.
    void SetByteLimit(uint64_t bytes) { m_byteLimit = bytes; }
    uint64_t ByteLimit() const { return m_byteLimit; }
    // Shown the stream of a canonical encoding under a byte limit as it grows (the stream is
    // held until the end then); null for none.
    void SetWatcher(MCodedStreamWatcher* watcher) { m_watcher = watcher; }
    // Most work an encoding may do, in the units of Work(); 0 (the default) sets none. It
    // stays set for later runs.
    void SetWorkLimit(uint64_t steps) { m_workLimit = steps; }
    uint64_t WorkLimit() const { return m_workLimit; }
    // Whether the last Run stopped at the byte or the work limit (each Run clears it).
    bool LimitReached() const { return m_limitReached; }
    // Work of the last encoding, as far as it went: one per operation written, plus the
    // border machine's SearchSteps(), plus the points passed to find each border point index.
    uint64_t Work() const { return m_work; }

    // Encodes with bounded walks (see above) instead of the canonical walk; off by default.
    void SetBoundedWalks(bool on) { m_boundedWalks = on; }
    bool BoundedWalks() const { return m_boundedWalks; }

    // Decodes for the bounding box alone: the same walk with the same checks, so a stream
    // fails exactly where full decoding fails, but facets get no normals, new vertices are not
    // welded and no links are made. The mesh is then good for its Box() and FacetCount() only
    // (both what full decoding gives); it costs a fraction of full decoding, which is what a
    // save needs of the parts it keeps (their boxes fit the scene). Off by default.
    void SetBoxOnly(bool on) { m_boxOnly = on; }
    bool BoxOnly() const { return m_boxOnly; }
    // After coding: the box of the vertices the stream holds.
    const MStlBox& WrittenBox() const { return m_writtenBox; }

    bool Writing() const { return m_writing; }
    bool Reading() const { return m_reading; }
    const Status& LastStatus() const { return m_status; }

private:
    bool Encode();
    bool EncodeBounded();
    bool FinishEncoding(mesh::detail::MStlBlockWriter& out, bool stopped);
    void WriteSeed(mesh::detail::MStlBlockWriter& out, MStlFacetRef seed);
    uint8_t FindOperation();
    void WriteOperation(mesh::detail::MStlBlockWriter& out, uint8_t op);
    void EndBoundedWalk();
    // Sets up the look across for an encoding (the table, and the marks cleared), and gives
    // the table back after it.
    void PrepareWalk();
    void EndWalk();
    // One operation's share of the progress, passed on in batches.
    void Progressed();
    bool Decode();

    MStlBase& m_codedMesh;
    uint8_t m_savedMachineOrder = 7;
    uint8_t m_savedStreamOrder = 7;
    MFile* m_stream = nullptr;
    bool m_writing = false;
    bool m_reading = false;
    bool m_limitReached = false;
    bool m_boundedWalks = false;
    bool m_boxOnly = false;
    MStlBox m_writtenBox;
    uint64_t m_byteLimit = 0;
    uint64_t m_workLimit = 0;
    uint64_t m_work = 0;
    MCodedStreamWatcher* m_watcher = nullptr;
    Status m_status;
    std::unique_ptr<mesh::detail::MStlAcrossTable> m_acrossTable;
    uint32_t m_progressPending = 0;
};

// The limits under which WriteCodedMesh keeps the canonical stream of `mesh`: twice its indexed
// size plus a little (a mesh of many loose pieces codes larger than it would be indexed, 37
// bytes for every seed) and a fixed multiple of its facet count plus a little. Every ordinary
// mesh codes well within both; a long open strip passes both soon.
uint64_t CodedByteLimit(const MStlBase& mesh);
uint64_t CodedWorkLimit(const MStlBase& mesh);

// Writes `mesh` to `out` as a coded stream: the canonical one when its encoding stays within
// CodedByteLimit and CodedWorkLimit, otherwise the one of bounded walks, which costs time and
// bytes linear in the mesh whatever it is. *fellBack (optional) says whether it was the latter.
// Nothing of an abandoned canonical attempt reaches `out`, and no more than the byte limit is
// held for it. Either stream decodes to the same vertices and the same facets, each with the
// same cyclic corner order, provided no two vertices of `mesh` share a position (as in every
// welded mesh). Fails with IoError when `out` takes fewer bytes than it is given. Requires: out
// is open for writing only.
// `box` (optional) gets the box of the vertices written, which is what decoding the stream
// gives (a mesh may hold vertices no facet uses). `watcher` (optional) is shown the canonical
// stream as it grows, and told when it is given up.
Status WriteCodedMesh(MStlBase& mesh, MFile& out, bool* fellBack = nullptr, MStlBox* box = nullptr,
                      MCodedStreamWatcher* watcher = nullptr);

// Counts the facets of the coded stream at the start of `bytes` without decoding it: every
// operation but OpSkip, OpSeed and the end adds one, OpSeed adds one. On success *facets is
// that count and *length the stream's length up to and including its end byte (bytes after it
// are not looked at). Fails with Corrupt when the bytes end before the end byte or hold an
// operation byte that is none of the format's; the outputs are then left alone. O(length),
// allocates nothing. A stream that passes can still fail to decode (an index beyond the
// border, a repeated corner); one that decodes has exactly this many facets.
Status ScanCodedMesh(std::span<const uint8_t> bytes, uint64_t* facets, uint64_t* length);
// The same from the stream's position, read in small blocks. On success the stream is left
// right after the end byte; on failure kFileErrCorrupt is recorded in it.
Status ScanCodedMesh(MFile& stream, uint64_t* facets, uint64_t* length);

// The indexed mesh stream (the older form, DATA major 1):
//   min X, Y, Z, max X, Y, Z (i32 each), u32 V, V x 3 coordinates of wc bytes (offsets from
//   the minimum; wc from the largest extent), u32 F, F x 3 indices of wi bytes (wi from V).
//
// ReadIndexedMesh reads one into `mesh`, which it clears first; corners at equal positions
// weld into one vertex and a facet left with a repeated vertex is dropped; links are built in
// facet order. Fails (Corrupt, and kFileErrCorrupt in the stream) on a short read, a count
// the rest of the stream cannot hold, or an index not below V; the mesh keeps what was read.
Status ReadIndexedMesh(MStlBase& mesh, MFile& stream);

// Writes `mesh` in the indexed form: the box is the vertices' exact bounds (all zero for a mesh
// without vertices), then every vertex in reference order and every facet in list order with
// its corners in order. ReadIndexedMesh of the bytes gives the same vertices in the same order
// and the same facets in the same order and corner order (normals are recomputed, facet marks
// and holes in the facet storage are not kept), provided no two vertices of the mesh share a
// position, as in every welded mesh (an STL import, a decoded mesh). Fails with IoError when
// the stream takes fewer bytes than it is given.
Status WriteIndexedMesh(const MStlBase& mesh, MFile& stream);
// The exact number of bytes WriteIndexedMesh writes for `mesh`.
uint64_t IndexedMeshSize(const MStlBase& mesh);

// Reads the facet count F of the indexed mesh at the start of `bytes` from its header,
// without reading the mesh, making the checks ReadIndexedMesh makes before it allocates
// (the box, V and F present; V vertices and F facets fit in what follows; Corrupt otherwise,
// with the reader's messages); the indices are not looked at. On success *facets = F (the
// reader drops facets whose corners weld together, so it may keep fewer) and *length the
// form's length in bytes; on failure the outputs are left alone.
Status ScanIndexedMesh(std::span<const uint8_t> bytes, uint64_t* facets, uint64_t* length);
// The same from the stream's position, with the reader's view of what follows (the stream's
// length). On success the stream is left right after the mesh; on failure kFileErrCorrupt is
// recorded in it.
Status ScanIndexedMesh(MFile& stream, uint64_t* facets, uint64_t* length);
