#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "docmodel/IVDependency.h"
#include "foundation/MFileName.h"
#include "foundation/Status.h"
#include "mesh/MStlBase.h"

class MCodedStreamWatcher;
struct MMeshFilePart;

// Where a part's mesh came from (kept for what a viewer of the object may show; the mesh itself
// is reloaded from the part's coded form, never from the source).
enum IVSTLSource : uint32_t {
    kSourceNone = 0,
    kSourceAsciiStl = 1,   // imported from an ASCII STL file
    kSourceBinaryStl = 2,  // imported from a binary STL file
    kSourceMeshFile = 7,   // imported from a mesh file of another format (MMeshFormat)
    kSourceIndexed = 5,    // read from a document: indexed mesh (DATA major 1, legacy chunk)
    kSourceCoded = 6,      // read from a document: connectivity-coded stream
};

// A part's mesh as it is stored: the bytes of a mesh stream and the DATA major version that
// says which form they are in (2: connectivity-coded; 1: the older indexed form, only ever
// read). Immutable once made, so parts and copies of parts share it freely.
struct IVCodedMesh {
    IVCodedMesh() = default;
    IVCodedMesh(const IVCodedMesh&) = delete;  // `bytes` may point into `own`
    IVCodedMesh& operator=(const IVCodedMesh&) = delete;

    uint8_t major = 2;
    std::span<const uint8_t> bytes;
    // What holds `bytes`: their own copy, or the buffer they lie in (the document a part was
    // read from, shared by all its parts; the memory stream a part was coded into).
    std::vector<uint8_t> own;
    std::shared_ptr<const void> shared;
    void Own(std::vector<uint8_t> copy) {
        own = std::move(copy);
        bytes = own;
    }
};

// One part of an archive: a named viewer object that owns one mesh. The part's mesh is taken
// once, when an STL file is imported or a document is read, and from then on lives in its
// coded form (IVCodedMesh), which every later write copies as it is; the triangles are decoded
// from it only while they are needed (previews, extracting) and the source file is never read
// again. Between those moments only the statistics and the bounding box stay in memory.
// Object chunk "IVSTL" (2.1): identity, the IVDEPD part, and a DATA chunk (2.0) that holds
// exactly the coded mesh stream, from its first operation byte to its end byte.
// A copy takes only the IVDependency part: mesh, source and statistics are not copied.
class IVSTLData : public MDynClassImpl<IVSTLData, IVDependency> {
public:
    static constexpr MDynDescriptor kClass{.name = "IVSTLData", .tag = "IVSTL", .major = 2};

    IVSTLData();

    // Also reads the legacy inline form of major 1, which the framed reader would skip.
    bool ReadChunk(MFile& stream);

    // Loads an STL file as the part's mesh: the name becomes the path's name part, the source
    // the file (ASCII or binary by the ASCII test). With `code` the mesh is coded at once and
    // the file is never needed again; without (a picture of the file, nothing kept), the mesh
    // stays loaded until the object goes. False when the file cannot be opened or read, a
    // binary file's length is not 84 + 50 x n bytes, or the reader refuses its contents;
    // LastStatus says why. Without `measure` the triangle count, volume and area are left for
    // a MeasureMesh call (which may run beside coding: both only read the mesh).
    bool ImportSTL(const std::string& path, bool code = true, bool measure = true);
    // Takes one part of a mesh file read as several (ReadMeshFileParts) as the part's mesh:
    // its name, the file as the source, the mesh moved in, measured and coded as ImportSTL
    // codes it.
    bool ImportMeshPart(const std::string& path, MMeshFilePart& part);
    // Takes the triangle count, sizes, volume and area from the loaded mesh.
    void MeasureMesh();
    // Decodes the coded form into the mesh (true at once when it is loaded); false when there
    // is no coded form or it is damaged. The statistics are not changed.
    bool LoadMesh();
    // Releases the triangles and the spare storage when the coded form can bring them back
    // (otherwise the mesh stays loaded); the bounding box stays. Returns true.
    bool UnloadMesh();
    bool IsLoaded() const { return m_loaded; }
    // Codes the loaded mesh and keeps the result as the part's coded form; false (LastStatus
    // says why) when coding fails. `watcher` (optional) is shown the stream as it is coded.
    bool CodeMesh(MCodedStreamWatcher* watcher = nullptr);
    // Writes the object to `stream` as a save would before the mesh is coded (its coded
    // stream left empty) and gives the position in `stream` where a save would put the coded
    // stream, -1 when the write fails: nothing the object writes before those bytes depends
    // on them but the lengths of its chunks, which have a fixed width. The object is left as
    // it was.
    int64_t WriteLayout(MFile& stream);
    // The coded form, or null before the mesh was coded or read.
    const std::shared_ptr<const IVCodedMesh>& CodedMesh() const { return m_coded; }
    const Status& LastStatus() const { return m_status; }
    // The facet records of the file ImportSTL read that the mesh left out (MStlReadResult):
    // those with two corners on one grid point, and those that repeat an earlier facet. Both
    // 0 for a part that was not imported.
    uint32_t CollapsedFacets() const { return m_collapsed; }
    uint32_t RepeatedFacets() const { return m_repeated; }
    // Whether the object came from a legacy inline chunk (which carries no identity, so no
    // other object of its document can have referred to it by one).
    bool FromLegacyChunk() const { return m_legacyChunk; }

    // Minimum x, maximum x, minimum y, maximum y, minimum z, maximum z of the mesh, in grid
    // units as floats; valid while the mesh is unloaded (a part read with DeferDecoding is
    // decoded for it the first time; the empty box when that fails).
    void GetBoundingBox(float box[6]) override;
    // A new IVParSTLData with its class defaults, clipping normal and switch set to 0.
    MDynPtr<MDynBase> CreateParameters() override;
    // A mesh is never moved this way.
    void Transform(const IVTransform&) override {}
    MStlBase* Mesh() override { return &m_mesh; }
    MStlBase& MeshStore() { return m_mesh; }

    // The coded mesh stream: the kept coded form as it is (the mesh is coded first when it has
    // none, or only the older indexed form); the packed size is what it took and the ratio
    // packed size over binary size.
    bool WriteData(MFile& stream);
    // Reads the mesh of a DATA chunk (major 2 or above: coded stream; major 1: the legacy
    // indexed form that follows the object chunk's header), keeps its bytes as the coded form
    // and decodes them for the statistics. Records the position as the source offset. False
    // for major 0 and for damaged mesh data. While a DeferDecoding lives on this thread, the
    // bytes are only scanned: the triangle count, sizes and ratio are known at once, the
    // volume, area and bounding box once the mesh is first decoded (LoadMesh or
    // GetBoundingBox), and damage that a scan cannot see shows only then.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    // Makes the mesh objects read on this thread while it lives scan their meshes instead of
    // decoding them: for reading that needs the triangle counts only, or that decodes each
    // part once when it gets to it (listing, extracting, a thumbnail of the first part).
    class DeferDecoding {
    public:
        explicit DeferDecoding(bool defer = true);
        ~DeferDecoding();
        DeferDecoding(const DeferDecoding&) = delete;
        DeferDecoding& operator=(const DeferDecoding&) = delete;

    private:
        bool m_previous;
    };
    // Makes the mesh objects read on this thread from a memory stream over `buffer` (while
    // this lives) keep their coded bytes where they lie in it, instead of copying them: the
    // buffer lives on for as long as one of them does.
    class ShareBuffer {
    public:
        ShareBuffer(std::shared_ptr<const std::vector<uint8_t>> buffer);
        ~ShareBuffer();
        ShareBuffer(const ShareBuffer&) = delete;
        ShareBuffer& operator=(const ShareBuffer&) = delete;

    private:
        std::shared_ptr<const std::vector<uint8_t>> m_previous;
    };
    // Whether the statistics that need the decoded mesh (volume, area, box) are known.
    bool StatisticsKnown() const { return !m_statisticsPending; }
    // Makes the bounding box known without decoding the whole mesh: a part read with
    // DeferDecoding walks its coded stream for the box alone (the indexed form is decoded).
    // The volume and area stay unknown. False, with LastStatus saying why, when the stream
    // does not decode; true at once when the box is known.
    bool LoadBox();
    bool BoxKnown() const { return !m_statisticsPending || m_codedBoxKnown; }
    // The box of the coded form's vertices (what LoadBox walks for), when it is known: once
    // the mesh was coded, walked or decoded from that form. The box of an imported mesh may
    // be wider (a reader keeps the corners of facets it drops), so the two are kept apart.
    bool CodedBox(MStlBox* box) const;
    // Gives a part read with DeferDecoding the box of its coded form, found elsewhere (a box
    // remembered for the same stream), as LoadBox would have found it.
    void SetCodedBox(const MStlBox& box);

    // The file the mesh was imported from, or that a document was read from.
    void SetSourceFile(const std::string& path) { m_sourceFile.ParsePath(path); }
    const MFileName& SourceFile() const { return m_sourceFile; }
    uint32_t SourceKind() const { return m_sourceKind; }
    uint32_t SourceOffset() const { return m_sourceOffset; }

    int32_t TriangleCount() const { return m_triangles; }
    double VolumeValue() const { return m_volume; }
    double AreaValue() const { return m_area; }
    // 64-bit: 84 + 50 x triangles outgrows 32 bits at 43 million triangles.
    int64_t BinarySize() const { return m_binarySize; }
    int64_t PackedSize() const { return m_packedSize; }
    float Ratio() const { return m_ratio; }

protected:
    ~IVSTLData() override = default;

private:
    // Decodes `coded` into the mesh, cleared first; the reason is kept in m_status. `used`
    // gets the bytes the stream took.
    bool Decode(const IVCodedMesh& coded, int64_t* used = nullptr);
    // Decodes `coded` (of major 2 or above) into `mesh`, for its box alone when `boxOnly`;
    // the reason of a failure is kept in m_status.
    bool DecodeCoded(MStlBase& mesh, const IVCodedMesh& coded, bool boxOnly, int64_t* used);
    // ReadData under DeferDecoding: keeps `coded` after checking it by a scan.
    bool ScanData(MFile& stream, int64_t start, std::shared_ptr<IVCodedMesh> coded);

    MStlBase m_mesh;
    MFileName m_sourceFile;
    uint32_t m_sourceKind = kSourceNone;
    uint32_t m_sourceOffset = 0;
    int32_t m_triangles = -1;
    double m_volume = -1.0;
    double m_area = -1.0;
    int64_t m_binarySize = -1;
    uint32_t m_collapsed = 0;
    uint32_t m_repeated = 0;
    int64_t m_packedSize = -1;
    float m_ratio = -1.0f;
    std::shared_ptr<const IVCodedMesh> m_coded;
    bool m_loaded = true;  // an empty mesh counts as loaded
    bool m_legacyChunk = false;
    bool m_statisticsPending = false;  // read with DeferDecoding and not decoded yet
    // m_codedBox is the coded form's box (while statistics are pending, the mesh's box too).
    bool m_codedBoxKnown = false;
    MStlBox m_codedBox;
    Status m_status;
};
