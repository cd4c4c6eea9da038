#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "foundation/MLargePages.h"
#include "foundation/Status.h"
#include "mesh/MStlTypes.h"
#include "mesh/MStlWeldIndex.h"

class MFile;
namespace mesh::detail {
struct AsciiFacet;
}

// What the last STL read of a mesh found: the facet records it took from the file (complete
// ASCII facet blocks, binary records read), those of them the mesh left out, and, when the
// reader returned false, why. A record is left out when two of its corners fall on one grid
// point (collapsed), or when it repeats the corners of a facet kept before it in the same
// cyclic order (repeated: ASCII files, and binary record ranges).
struct MStlReadResult {
    uint32_t records = 0;
    uint32_t collapsed = 0;
    uint32_t repeated = 0;
    Status status;
};

// A welded triangle mesh on the integer grid: every vertex is stored once (corners with equal
// grid coordinates and serial are the same vertex) and every facet refers to three vertices.
// Each vertex can list its incident facets, in the order in which they were linked.
//
// Storage is ours where nothing observable depends on it: vertices and facets live in
// contiguous arrays and are referred to by index; the facet list order is the order of the
// facet array (removed facets leave holes until Compact); welding looks vertices up through a
// hash index instead of a bucketed sorted list, which finds the same vertex for every key.
// Facet references stay valid until Compact, Clear or MoveTo; vertex references until Clear,
// MoveTo or Reweld.
//
// The virtual operations are declared in a fixed slot order that derived classes rely on.
class MStlBase {
public:
    MStlBase();
    MStlBase(const MStlBase&) = delete;
    MStlBase& operator=(const MStlBase&) = delete;

    // Slot 0.
    virtual ~MStlBase();
    // Slot 1: a new empty mesh of the same class.
    virtual std::unique_ptr<MStlBase> CreateNew() const;
    // Slot 2: a new mesh holding copies of the selected facets (and their vertices), in facet
    // order; with `cut` the copied facets are deleted from this mesh.
    virtual std::unique_ptr<MStlBase> ExtractSelected(bool cut);
    // Slot 3: removes every facet and vertex, empties the box and the dirty flags. With
    // releasePool the spare facet storage is given back too.
    virtual void Clear(bool releasePool);
    // Slot 4: hands this mesh's vertices and facets to `other` (cleared first); this mesh is
    // left empty. `other`'s box is recomputed.
    virtual void MoveTo(MStlBase& other);
    // Slots 5..9: STL reading and writing (binary and ASCII), see MStlBase_io.cpp.
    // A reader returns false, with the cause in LastRead(), when the stream fails (IoError),
    // a corner coordinate of a facet it reads lies beyond the grid's range or is not a number
    // (InvalidArgument; normals are not checked), or an ASCII text ends inside a facet, after
    // its "facet normal" and before its "endfacet" (Corrupt, naming the facet and the line of
    // the text's last character). ReadAscii then has added nothing (it checks while
    // counting); the binary readers stop after the block of records that holds the value.
    virtual bool ReadBinary(MFile& stream, bool keepComputedNormals);
    virtual bool ReadBinaryRange(MFile& stream, uint32_t first, uint32_t last,
                                 bool keepComputedNormals);
    virtual bool ReadAscii(MFile& stream, bool ignored);
    // Return the number of facets written (degenerate facets are left out).
    virtual uint32_t WriteAscii(MFile& stream);
    virtual uint32_t WriteBinary(MFile& stream, bool withHeader);
    // Slots 10..13.
    virtual uint32_t RefreshDirty();
    virtual uint32_t Refresh(uint32_t flags);
    virtual void Invalidate(uint32_t flags);
    virtual void Changed(int what);
    // Slot 14.
    virtual void ClearSelection();
    // Slot 15: re-inserts every vertex with welding so that vertices that came to share grid
    // coordinates merge; with dropDegenerate, facets left with a repeated vertex are deleted.
    virtual void Reweld(bool dropDegenerate);
    // Slot 16: rotates about `centre` by three angles in degrees (Z first, then Y, then X);
    // returns 0 when all angles are 0 (nothing done), else 1.
    virtual int Rotate(float angleX, float angleY, float angleZ, const MStlPoint& centre);
    // Slots 17..20.
    virtual MStlVertexRef AddVertexAt(const int32_t point[3], bool forceNew);
    virtual MStlVertexRef AddVertexAt2(const int32_t point[3], bool forceNew);
    virtual MStlVertexRef AddVertex(int32_t x, int32_t y, int32_t z, bool forceNew);
    virtual MStlVertexRef InsertVertexRecord(const MStlVertex& vertex);
    // Slots 21..26. Each returns the new facet or kNoRef (a facet with a repeated vertex is
    // never stored). With a non-zero group the facet is handed to the change listener, which
    // this program never installs, and so is not added.
    virtual MStlFacetRef AddFacetLike(MStlFacetRef facet);
    virtual MStlFacetRef AddFacetAt(const int32_t p0[3], const int32_t p1[3], const int32_t p2[3],
                                    uint32_t group);
    virtual MStlFacetRef AddFacetXYZ(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                                     int32_t z1, int32_t x2, int32_t y2, int32_t z2,
                                     uint32_t group);
    virtual MStlFacetRef AddFacetFromArray(const MStlVertexRef vertices[3], uint32_t group);
    virtual MStlFacetRef AddFacet(MStlVertexRef a, MStlVertexRef b, MStlVertexRef c,
                                  uint32_t group);
    // Appends a copy of an existing record at the end of the facet list and links it.
    virtual MStlFacetRef AttachFacet(const MStlFacet& facet, uint32_t group);
    // Slots 27..29. DetachFacet unlinks a facet from the list and from its vertices and
    // returns the record. RemoveFacet modes: 0 and 1 drop it, 2 hands it to `detached`,
    // 3 appends it to the removed-facets container (SetRemovedFacets).
    virtual MStlFacet DetachFacet(MStlFacetRef facet);
    virtual void RemoveFacet(MStlFacetRef facet, int mode, MStlFacet* detached = nullptr);
    virtual void DeleteFacet(MStlFacetRef facet);
    // Slot 30: every facet of `from` is replaced by one on `to` with the other two corners in
    // the same cyclic order (facets that would repeat a vertex are dropped).
    virtual void MergeVertex(MStlVertexRef from, MStlVertexRef to);
    // Slots 31..33: split edge a-b at a new or existing vertex; see SplitEdge.
    virtual MStlVertexRef SplitEdgeAt(int32_t x, int32_t y, int32_t z, MStlVertexRef a,
                                      MStlVertexRef b);
    virtual MStlVertexRef SplitEdgeAtPoint(const int32_t point[3], MStlVertexRef a,
                                           MStlVertexRef b);
    virtual void SplitEdge(MStlVertexRef v, MStlVertexRef a, MStlVertexRef b);
    // Slots 34..36.
    virtual void Append(const MStlBase& other, uint32_t group);
    virtual void AppendNewGroup(const MStlBase& other);
    virtual uint32_t NewGroup();
    // Slot 37: the first facet linked to v whose other two corners are a and b in either
    // order, or kNoRef.
    virtual MStlFacetRef FindFacet(MStlVertexRef v, MStlVertexRef a, MStlVertexRef b) const;
    // Slots 38..40: reserved, return 0.
    virtual int Reserved38() { return 0; }
    virtual int Reserved39() { return 0; }
    virtual int Reserved40() { return 0; }

    // The outcome of the last ReadBinary, ReadBinaryRange or ReadAscii.
    const MStlReadResult& LastRead() const { return m_lastRead; }

    // The threads that ReadBinary (into an empty mesh) and WriteBinary may use: 1, the
    // default, for the calling thread alone (the thread pool is never touched then); 0 for the
    // thread pool of the calling context (every core, or the task arena the caller runs in);
    // n for at most n. The mesh read and the bytes written are the same whatever the number.
    // Progress is reported from the calling thread. Where fewer than three threads are to be
    // had, a binary file is welded on the calling thread alone: the parallel weld would cost
    // more than it saves.
    void SetThreads(int threads) { m_threads = threads; }
    int Threads() const { return m_threads; }

    // Enclosed volume in cubic file units and total area in square file units.
    double Volume() const;
    double SurfaceArea() const;

    // Vertex-facet links. Switching on links every facet, in facet order, to its three
    // vertices (placed when first used); switching off unlinks all. Nothing happens when the
    // state does not change.
    void SetVertexLinks(bool on);
    bool VertexLinks() const { return m_linksOn; }
    // Gives back spare room of the incident arrays and the weld index.
    void TrimVertexArrays();
    // Makes room for at least n more facets; 0 gives back all spare facet storage.
    void ReservePool(uint32_t n);
    // Deferred welding, for builders that add many vertices and know when positions may
    // repeat: AppendVertexUnwelded adds a vertex without looking for an equal one (the weld
    // index is dropped); WeldVerticesFrom(first) then merges every vertex from `first` on into
    // the earliest vertex at its position (serial 0) and renumbers the rest, facets following.
    // The result is what AddVertex with forceNew 0 would have built. Requires: links off.
    MStlVertexRef AppendVertexUnwelded(int32_t x, int32_t y, int32_t z);
    void WeldVerticesFrom(MStlVertexRef first);
    // Makes room for at least n more vertices, the weld index included.
    void ReserveVertices(uint32_t n);
    // Renumbers the facets without holes, keeping their order; invalidates facet references.
    void Compact();

    // Facet helpers.
    bool ComputeNormal(MStlFacetRef facet);
    bool IsDegenerate(MStlFacetRef facet) const;
    // The facet that repeats `facet`'s corners in the same cyclic order, the last one linked
    // if several do, or kNoRef; only linked facets are seen (kNoRef while links are off).
    MStlFacetRef FindDuplicate(MStlFacetRef facet) const;

    // Removal mode for DeleteFacet (1 at construction) and the container of mode 3.
    void SetRemovalMode(int mode) { m_removalMode = mode; }
    void SetRemovedFacets(std::vector<MStlFacet>* sink) { m_removedFacets = sink; }

    // Number of facets in the list and of vertices.
    uint32_t FacetCount() const { return m_facetCount; }
    uint32_t VertexCount() const { return m_vertexCount; }
    // Facet storage size: references run from 0 to FacetSlots() - 1; IsFacet tells a facet in
    // the list from a hole.
    uint32_t FacetSlots() const { return static_cast<uint32_t>(m_facets.size()); }
    bool IsFacet(MStlFacetRef f) const { return f < m_facets.size() && m_facets[f].v[0] != kNoRef; }
    bool IsVertex(MStlVertexRef v) const { return v < m_vertices.size(); }

    MStlFacet& Facet(MStlFacetRef f) { return m_facets[f]; }
    const MStlFacet& Facet(MStlFacetRef f) const { return m_facets[f]; }
    MStlVertex& Vertex(MStlVertexRef v) { return m_vertices[v]; }
    const MStlVertex& Vertex(MStlVertexRef v) const { return m_vertices[v]; }
    // The facets linked to v, in link order (empty while links are off).
    std::span<const MStlFacetRef> Incident(MStlVertexRef v) const {
        if (!m_linksBuilt) BuildLinks();
        if (!m_linksOn) return {};
        const LinkSpan& s = m_spans[v];
        return {m_links.data() + s.offset, s.count};
    }

    // Calls fn(ref, facet) for every facet in list order.
    template <class Fn>
    void ForEachFacet(Fn&& fn) const;
    template <class Fn>
    void ForEachFacet(Fn&& fn);
    // Calls fn(ref, vertex) for every vertex, in reference order (0 .. VertexCount() - 1).
    template <class Fn>
    void ForEachVertex(Fn&& fn);
    template <class Fn>
    void ForEachVertex(Fn&& fn) const;

    // Bounding box in grid units and the dirty flags (bit 0: the box must be recomputed).
    MStlBox& Box() { return m_box; }
    const MStlBox& Box() const { return m_box; }
    uint32_t DirtyFlags() const { return m_dirty; }

    // Clears every vertex's border count and every facet's visited byte.
    void ClearMarks();

protected:
    // The unit normal of the corners a, b, c: (b - a) x (c - b) normalised; false (and the
    // zero vector) when the corners are collinear.
    static bool NormalFromCorners(const int32_t a[3], const int32_t b[3], const int32_t c[3],
                                  float out[3]);
    // Stores a facet record at the end of the list and links it when links are on.
    MStlFacetRef AppendFacetRecord(const MStlFacet& record);

private:
    friend class MStlBaseTestPeer;

    bool LinksLive() const { return m_linksOn && m_linksBuilt; }
    // Places every facet, in facet order, in its corners' incident arrays.
    void BuildLinks() const;
    void PlaceLinks();
    // PlaceLinks on several threads (MStlBase_parallel.cpp), with the same arrays.
    void PlaceLinksInParallel();
    // The spans of vertices [first, end) from their counts of incident facets in `cursor`,
    // laid out from `offset` on; `cursor` then holds where each of their spans starts.
    // Returns where the last one ends.
    uint32_t SpansFromCounts(uint32_t* cursor, size_t first, size_t end, uint32_t offset);
    void LinkFacet(MStlFacetRef f);
    void UnlinkFacet(MStlFacetRef f);
    void AppendLink(MStlVertexRef v, MStlFacetRef f);
    void RemoveLink(MStlVertexRef v, MStlFacetRef f);
    void CompactLinks();
    // Key of a vertex forced to a serial above 0 (kept apart from the weld index).
    static uint64_t ForcedKey(int32_t x, int32_t y, int32_t z, uint8_t serial);
    MStlVertexRef FindVertex(int32_t x, int32_t y, int32_t z, uint8_t serial) const;
    // Finds the serial-0 vertex at (x, y, z) or inserts one, probing the index once;
    // `hash` is MStlWeldIndex::Hash(x, y, z).
    MStlVertexRef WeldVertex(int32_t x, int32_t y, int32_t z, uint64_t hash);
    MStlVertexRef NewVertex(int32_t x, int32_t y, int32_t z, uint8_t serial);
    MStlVertexRef PushVertex(int32_t x, int32_t y, int32_t z, uint8_t serial);
    void RebuildIndex(size_t expected);
    // Reads up to `count` records from the stream's position; `firstRecord` is the 1-based
    // number of the first in its file. Returns the records read; stops after a block that
    // holds a coordinate beyond the grid, with m_lastRead.status set.
    uint32_t ReadBinaryRecords(MFile& stream, uint32_t count, uint64_t firstRecord,
                               bool keepComputedNormals);
    void FinishRead();
    // ReadBinaryRecords for a mesh that is empty, on several threads (MStlBase_parallel.cpp):
    // the same mesh, the same LastRead, the weld index left empty.
    uint32_t ReadBinaryInParallel(MFile& stream, uint32_t count, bool keepComputedNormals);
    // The facet records of WriteBinary, formatted on several threads and written to the
    // stream in order through a buffer of a bounded size; returns the records written.
    uint32_t WriteBinaryInParallel(MFile& stream);
    // The mesh of an ASCII file from the facets that its scanner finds, as ReadAscii builds
    // it, which then returns what this returns.
    // `endsInsideAt` is the line where a text that ends inside a facet ends, else 0.
    bool BuildFromAscii(MFile& stream, const std::vector<mesh::detail::AsciiFacet>& facets,
                        uint64_t endsInsideAt);
    // What an ASCII reader does with the facet AddFacet gave for a record: counts a refused
    // one as collapsed; else stores the file's normal in it and deletes it again, counted as
    // repeated, when it repeats an earlier facet.
    void LeaveOutOrKeep(MStlFacetRef f, const float normal[3]);
    // A vertex record at (x, y, z) with no incident facets, as PushVertex makes it.
    MStlVertex VertexRecord(int32_t x, int32_t y, int32_t z, uint8_t serial) const;

    MStlBox m_box;
    MStlReadResult m_lastRead;
    LargePageVector<MStlVertex> m_vertices;
    LargePageVector<MStlFacet> m_facets;
    // Where a vertex's block of m_links is and how many facets it lists.
    struct LinkSpan {
        uint32_t offset;
        uint32_t count;
    };
    LargePageVector<MStlFacetRef> m_links;  // incident arrays, one block per vertex
    LargePageVector<LinkSpan> m_spans;      // one per vertex while links are placed, else empty
    size_t m_linksWasted = 0;               // entries in blocks no vertex uses any more
    // Serial-0 vertices by position; empty until a lookup needs it.
    mutable mesh::detail::MStlWeldIndex m_index;
    std::unordered_map<uint64_t, MStlVertexRef> m_forced;  // ForcedKey -> vertex
    uint32_t m_vertexCount = 0;
    uint32_t m_facetCount = 0;
    uint32_t m_dirty = 0;
    int m_removalMode = 1;
    std::vector<MStlFacet>* m_removedFacets = nullptr;
    int m_threads = 1;
    bool m_linksOn = true;
    // With links on, whether they are in place yet (they are placed on first use).
    bool m_linksBuilt = true;
};

template <class Fn>
void MStlBase::ForEachFacet(Fn&& fn) const {
    const size_t n = m_facets.size();
    for (size_t i = 0; i < n; ++i)
        if (m_facets[i].v[0] != kNoRef) fn(static_cast<MStlFacetRef>(i), m_facets[i]);
}

template <class Fn>
void MStlBase::ForEachFacet(Fn&& fn) {
    const size_t n = m_facets.size();
    for (size_t i = 0; i < n; ++i)
        if (m_facets[i].v[0] != kNoRef) fn(static_cast<MStlFacetRef>(i), m_facets[i]);
}

template <class Fn>
void MStlBase::ForEachVertex(Fn&& fn) {
    for (size_t i = 0; i < m_vertices.size(); ++i) fn(static_cast<MStlVertexRef>(i), m_vertices[i]);
}

template <class Fn>
void MStlBase::ForEachVertex(Fn&& fn) const {
    for (size_t i = 0; i < m_vertices.size(); ++i) fn(static_cast<MStlVertexRef>(i), m_vertices[i]);
}
