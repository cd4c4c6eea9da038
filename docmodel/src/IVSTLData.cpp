#include "docmodel/IVSTLData.h"


#include "docmodel/IVParSTLData.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynFraming.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlFileReader.h"

namespace {

MDynClass g_stlDataClass;

struct Registration {
    Registration() {
        RegisterClass(g_stlDataClass, "IVSTLData", "IVSTL", 2, 0,
                      []() -> MDynBase* { return new IVSTLData; }, {"IVDependency"});
    }
} g_registration;

// Decodes the coded mesh stream at the stream's position into `mesh` (cleared first).
bool DecodeInto(MStlBase& mesh, MFile& stream) {
    mesh.Clear(false);
    MStlCodec codec(mesh);
    codec.AttachStream(&stream);
    return codec.Run();
}

}  // namespace

IVSTLData::IVSTLData() : IVDependency(kObjectKindMesh) {}

const MDynClass& IVSTLData::StaticClass() { return g_stlDataClass; }

const MDynClass& IVSTLData::GetClass() const { return StaticClass(); }

void* IVSTLData::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVSTLData*>(this) : IVDependency::Cast(record);
}

void IVSTLData::CopyFrom(MDynBase& other) { IVDependency::CopyFrom(other); }

bool IVSTLData::WriteChunk(MFile& stream) {
    return WriteFramedObject(stream, *this, StaticClass(),
                             {[this](MFile& s) { return IVDependency::WriteChunk(s); }},
                             [this](MFile& s) { return WriteData(s); });
}

bool IVSTLData::ReadChunk(MFile& stream) {
    // The legacy inline form of major 1 carries the indexed mesh right after the header;
    // unlike other classes' inline forms it is read although the class's DATA major is 2.
    MChunkHeader chunk;
    const int64_t start = stream.Tell();
    if (!chunk.ReadHeader(stream))
        return false;
    if (chunk.Major() == 1) {
        const bool ok = ReadData(stream, chunk);
        if (!stream.Seek(chunk.EndPosition(), kSeekSet))
            stream.Seek(0, kSeekEnd);
        return ok;
    }
    if (!stream.Seek(start, kSeekSet))
        return false;
    const bool read = ReadFramedObject(
        stream, StaticClass(),
        {{&IVDependency::StaticClass(), [this](MFile& s) { return IVDependency::ReadChunk(s); }}},
        [this](MFile& s, const MChunkHeader& data) { return ReadData(s, data); });
    if (!read)
        return false;
    // Without a DATA chunk of its major the object holds the empty mesh it started with; the
    // statistics say so, instead of the "not yet known" -1 that a part list would show as
    // four billion triangles.
    if (m_triangles < 0)
        TakeStatistics();
    return true;
}

void IVSTLData::TakeStatistics() {
    m_mesh.Changed(1);
    m_triangles = static_cast<int32_t>(m_mesh.FacetCount());
    m_volume = m_mesh.Volume();
    m_area = m_mesh.SurfaceArea();
    m_binarySize = m_triangles * 50 + 84;
}

bool IVSTLData::ImportSTL(const std::string& path) {
    SetName(MFileName(path).Name());
    // The import's reading order (ASCII test, the binary length rule, the readers) lives in
    // the mesh library; the part records where the mesh came from.
    uint32_t form = 0;
    m_status = ReadStlFile(path, m_mesh, &form);
    if (form != 0) {
        m_sourceFile.ParsePath(path);
        m_sourceOffset = 0;
        m_sourceKind = form == kStlSourceAscii ? kSourceAsciiStl : kSourceBinaryStl;
    }
    if (!m_status.ok())
        return false;
    TakeStatistics();
    return true;
}

bool IVSTLData::LoadMesh() {
    m_status = Status::Ok();
    MFile file;
    if (!file.Open(m_sourceFile, kModeRead) || !file.Seek(m_sourceOffset, kSeekSet)) {
        m_status = Status::IoError("cannot open the part's source " + m_sourceFile.GetFullPath());
        return false;
    }
    switch (m_sourceKind) {
        case kSourceAsciiStl:
            m_mesh.ReadAscii(file, false);
            break;
        case kSourceBinaryStl:
            m_mesh.ReadBinary(file, false);
            break;
        case kSourceIndexed:
            if (Status s = ReadIndexedMesh(m_mesh, file); !s.ok()) {
                m_status = s;
                return false;
            }
            break;
        case kSourceCoded:
            if (!DecodeInto(m_mesh, file)) {
                m_status = Status::Corrupt("the part's mesh data is damaged");
                return false;
            }
            break;
        default:
            break;
    }
    return true;
}

bool IVSTLData::UnloadMesh() {
    const MStlBox box = m_mesh.Box();
    m_mesh.Clear(false);
    m_mesh.ReservePool(0);
    m_mesh.Box() = box;
    return true;
}

void IVSTLData::GetBoundingBox(float box[6]) {
    const MStlBox& b = m_mesh.Box();
    box[0] = static_cast<float>(b.minX);
    box[1] = static_cast<float>(b.maxX);
    box[2] = static_cast<float>(b.minY);
    box[3] = static_cast<float>(b.maxY);
    box[4] = static_cast<float>(b.minZ);
    box[5] = static_cast<float>(b.maxZ);
}

MDynPtr<MDynBase> IVSTLData::CreateParameters() {
    MDynPtr<IVParSTLData> p = MDynPtr<IVParSTLData>::Make();
    p->clipNormal = {0.0f, 0.0f, 0.0f};
    p->clipEnabled = 0;
    return p;
}

bool IVSTLData::WriteData(MFile& stream) {
    const int64_t start = stream.Tell();
    MStlCodec codec(m_mesh);
    codec.AttachStream(&stream);
    if (!codec.Run())
        return false;
    m_packedSize = static_cast<int32_t>(stream.Tell() - start);
    m_ratio = static_cast<float>(double(m_packedSize) / double(m_binarySize));
    return true;
}

bool IVSTLData::ReadData(MFile& stream, const MChunkHeader& data) {
    m_mesh.Box().SetEmpty();
    if (data.Major() == 0)
        return false;
    m_sourceOffset = static_cast<uint32_t>(stream.Tell());
    if (data.Major() == 1) {
        m_sourceKind = kSourceIndexed;
        if (!ReadIndexedMesh(m_mesh, stream).ok())
            return false;
    } else {
        m_sourceKind = kSourceCoded;
        if (!DecodeInto(m_mesh, stream))
            return false;
    }
    TakeStatistics();
    m_packedSize = static_cast<int32_t>(stream.Tell() - int64_t(m_sourceOffset));
    m_ratio = static_cast<float>(double(m_packedSize) / double(m_binarySize));
    return true;
}
