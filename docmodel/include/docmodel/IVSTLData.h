#pragma once

#include <cstdint>
#include <string>

#include "docmodel/IVDependency.h"
#include "foundation/MFileName.h"
#include "foundation/Status.h"
#include "mesh/MStlBase.h"

// Where a mesh data object can reload its mesh from.
enum IVSTLSource : uint32_t {
    kSourceNone = 0,
    kSourceAsciiStl = 1,     // ASCII STL file, offset 0: ReadAscii
    kSourceBinaryStl = 2,    // binary STL file, offset 0: ReadBinary, normals from the file
    kSourceIndexed = 5,      // document file, indexed mesh at the offset (DATA major 1)
    kSourceCoded = 6,        // document file, connectivity-coded stream at the offset
};

// One part of an archive: a named viewer object that owns one mesh. The mesh is loaded only
// while it is needed (adding, saving, previewing); between those moments only the statistics
// and the bounding box stay in memory, and LoadMesh brings the triangles back from the
// source. Object chunk "IVSTL" (2.1): identity, the IVDEPD part, and a DATA chunk (2.0) that
// holds exactly the coded mesh stream, from its first operation byte to its end byte.
class IVSTLData : public IVDependency {
public:
    IVSTLData();

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;
    // Only the IVDependency part: mesh, source and statistics are not copied.
    void CopyFrom(MDynBase& other) override;
    bool Write(MFile& stream) override { return WriteChunk(stream); }
    bool Read(MFile& stream) override { return ReadChunk(stream); }
    bool WriteChunk(MFile& stream);
    bool ReadChunk(MFile& stream);

    // Loads an STL file as the part's mesh: the name becomes the path's name part, the source
    // the file (ASCII or binary by the ASCII test). False when the file cannot be opened or a
    // binary file's length is not 84 + 50 x n bytes; LastStatus says why.
    bool ImportSTL(const std::string& path);
    // Reloads the mesh from the source; false when the source cannot be opened or positioned,
    // or (coded or indexed sources) its data is damaged. The statistics are not changed.
    bool LoadMesh();
    // Releases the triangles and the spare storage; the bounding box stays. Returns true.
    bool UnloadMesh();
    const Status& LastStatus() const { return m_status; }

    // Minimum x, maximum x, minimum y, maximum y, minimum z, maximum z of the mesh, in grid
    // units as floats; valid while the mesh is unloaded.
    void GetBoundingBox(float box[6]) override;
    // A new IVParSTLData with its class defaults, clipping normal and switch set to 0.
    MDynPtr<MDynBase> CreateParameters() override;
    // A mesh is never moved this way.
    void Transform(const IVTransform&) override {}
    MStlBase* Mesh() override { return &m_mesh; }
    MStlBase& MeshStore() { return m_mesh; }

    // The coded mesh stream; the packed size is what it took and the ratio packed size over
    // binary size.
    bool WriteData(MFile& stream);
    // Reads the mesh of a DATA chunk (major 2 or above: coded stream; major 1: the legacy
    // indexed form that follows the object chunk's header). Records the position as the
    // source offset; the reader of the document sets the source file. False for major 0 and
    // for damaged mesh data.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    // The document reader names the file the object was read from.
    void SetSourceFile(const std::string& path) { m_sourceFile.ParsePath(path); }
    const MFileName& SourceFile() const { return m_sourceFile; }
    uint32_t SourceKind() const { return m_sourceKind; }
    uint32_t SourceOffset() const { return m_sourceOffset; }

    int32_t TriangleCount() const { return m_triangles; }
    double VolumeValue() const { return m_volume; }
    double AreaValue() const { return m_area; }
    int32_t BinarySize() const { return m_binarySize; }
    int32_t PackedSize() const { return m_packedSize; }
    float Ratio() const { return m_ratio; }

protected:
    ~IVSTLData() override = default;

private:
    void TakeStatistics();

    MStlBase m_mesh;
    MFileName m_sourceFile;
    uint32_t m_sourceKind = kSourceNone;
    uint32_t m_sourceOffset = 0;
    int32_t m_triangles = -1;
    double m_volume = -1.0;
    double m_area = -1.0;
    int32_t m_binarySize = -1;
    int32_t m_packedSize = -1;
    float m_ratio = -1.0f;
    Status m_status;
};
