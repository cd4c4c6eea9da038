#include "docmodel/IVSTLData.h"

#include <algorithm>

#include "docmodel/IVParSTLData.h"
#include "docmodel/MDynClass.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"
#include "foundation/MMemFile.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlFileReader.h"

namespace {

// A read-only stream over bytes that stay where they are.
class BorrowedStream : public MMemFile {
public:
    explicit BorrowedStream(std::span<const uint8_t> bytes) {
        Reset(int64_t(bytes.size()), const_cast<uint8_t*>(bytes.data()));
        Reopen(kModeRead);
    }
};

thread_local bool t_deferDecoding = false;
thread_local std::shared_ptr<const std::vector<uint8_t>> t_sharedBuffer;

}  // namespace

IVSTLData::ShareBuffer::ShareBuffer(std::shared_ptr<const std::vector<uint8_t>> buffer)
    : m_previous(std::move(t_sharedBuffer)) {
    t_sharedBuffer = std::move(buffer);
}

IVSTLData::ShareBuffer::~ShareBuffer() { t_sharedBuffer = std::move(m_previous); }

IVSTLData::DeferDecoding::DeferDecoding(bool defer) : m_previous(t_deferDecoding) {
    t_deferDecoding = defer;
}

IVSTLData::DeferDecoding::~DeferDecoding() { t_deferDecoding = m_previous; }

IVSTLData::IVSTLData() : MDynClassImpl(kObjectKindMesh) {}

namespace {

// What the mesh stream took of the bytes read; anything after its end is not the part's.
void KeepStream(IVCodedMesh& coded, size_t length) {
    coded.bytes = coded.bytes.first(std::min(length, coded.bytes.size()));
    if (!coded.shared) {
        coded.own.resize(coded.bytes.size());
        coded.own.shrink_to_fit();
        coded.bytes = coded.own;
    }
}

}  // namespace

bool IVSTLData::ReadChunk(MFile& stream) {
    // The legacy inline form of major 1 carries the indexed mesh right after the header;
    // unlike other classes' inline forms it is read although the class's DATA major is 2.
    MChunkHeader chunk;
    const int64_t start = stream.Tell();
    if (!chunk.ReadHeader(stream)) return false;
    if (chunk.Major() == 1) {
        m_legacyChunk = true;
        const bool ok = ReadData(stream, chunk);
        if (!stream.Seek(chunk.EndPosition(), kSeekSet)) stream.Seek(0, kSeekEnd);
        return ok;
    }
    if (!stream.Seek(start, kSeekSet)) return false;
    if (!MDynClassImpl::ReadChunk(stream)) return false;
    // Without a DATA chunk of its major the object holds the empty mesh it started with; the
    // statistics say so, instead of the "not yet known" -1 that a part list would show as
    // four billion triangles.
    if (m_triangles < 0) MeasureMesh();
    return true;
}

void IVSTLData::MeasureMesh() {
    m_mesh.Changed(1);
    m_triangles = static_cast<int32_t>(m_mesh.FacetCount());
    m_volume = m_mesh.Volume();
    m_area = m_mesh.SurfaceArea();
    m_binarySize = int64_t(m_triangles) * 50 + 84;
}

bool IVSTLData::ImportSTL(const std::string& path, bool code, bool measure) {
    SetName(MFileName(path).Name());
    MMeshReadInfo read;
    m_status = ReadMeshFile(path, m_mesh, &read);
    m_collapsed = m_status.ok() ? read.collapsed : 0;
    m_repeated = m_status.ok() ? read.repeated : 0;
    if (read.stlSourceForm != 0 || m_status.ok()) {
        m_sourceFile.ParsePath(path);
        m_sourceOffset = 0;
        m_sourceKind = read.stlSourceForm == kStlSourceAscii    ? kSourceAsciiStl
                       : read.stlSourceForm == kStlSourceBinary ? kSourceBinaryStl
                                                                : kSourceMeshFile;
    }
    m_coded.reset();
    m_codedBoxKnown = false;
    m_loaded = true;
    if (!m_status.ok()) return false;
    if (measure) MeasureMesh();
    // Coded now, while the file's contents are at hand: a file changed or removed after it
    // was added can no longer change the part.
    return !code || CodeMesh();
}

bool IVSTLData::ImportMeshPart(const std::string& path, MMeshFilePart& part) {
    SetName(part.name);
    m_mesh.Clear(false);
    part.mesh->MoveTo(m_mesh);
    m_collapsed = part.info.collapsed;
    m_repeated = part.info.repeated;
    m_sourceFile.ParsePath(path);
    m_sourceOffset = 0;
    m_sourceKind = kSourceMeshFile;
    m_coded.reset();
    m_codedBoxKnown = false;
    m_loaded = true;
    m_status = Status::Ok();
    MeasureMesh();
    return CodeMesh();
}

bool IVSTLData::CodeMesh(MCodedStreamWatcher* watcher) {
    auto stream = std::make_shared<MMemFile>();
    stream->Reset(std::max<int64_t>(4096, int64_t(m_mesh.FacetCount()) * 3));
    // Canonically, or by bounded walks where the canonical walk would cost more than linear
    // time and bytes (a long open strip): both are coded streams, the only form that readers
    // look for inside this class's chunk.
    m_status = WriteCodedMesh(m_mesh, *stream, nullptr, &m_codedBox, watcher);
    if (!m_status.ok()) return false;
    auto coded = std::make_shared<IVCodedMesh>();
    coded->major = 2;
    // The stream is kept as it is rather than copied: a big part's copy would come at the
    // moment its mesh, links and coded stream are all still held.
    coded->bytes = stream->Bytes();
    coded->shared = std::move(stream);
    m_coded = std::move(coded);
    // The stream holds the vertices of the facets, not every vertex the reader kept.
    m_codedBoxKnown = true;
    m_status = Status::Ok();
    return true;
}

bool IVSTLData::CodedBox(MStlBox* box) const {
    if (!m_coded || !m_codedBoxKnown) return false;
    *box = m_codedBox;
    return true;
}

void IVSTLData::SetCodedBox(const MStlBox& box) {
    m_codedBox = box;
    m_codedBoxKnown = true;
    if (m_statisticsPending) m_mesh.Box() = box;
}

bool IVSTLData::Decode(const IVCodedMesh& coded, int64_t* used) {
    m_mesh.Clear(false);
    if (coded.major == 1) {
        BorrowedStream stream(coded.bytes);
        m_status = ReadIndexedMesh(m_mesh, stream);
        if (used) *used = stream.Tell();
        return m_status.ok();
    }
    return DecodeCoded(m_mesh, coded, false, used);
}

bool IVSTLData::DecodeCoded(MStlBase& mesh, const IVCodedMesh& coded, bool boxOnly, int64_t* used) {
    BorrowedStream stream(coded.bytes);
    MStlCodec codec(mesh);
    codec.SetBoxOnly(boxOnly);
    codec.AttachStream(&stream);
    const bool ok = codec.Run();
    if (used) *used = stream.Tell();
    if (!ok) {
        m_status = Status::Corrupt("the part's mesh data is damaged: " +
                                   std::string(codec.LastStatus().message()));
        return false;
    }
    m_status = Status::Ok();
    return true;
}

bool IVSTLData::LoadBox() {
    m_status = Status::Ok();
    if (BoxKnown()) return true;
    if (!m_coded || m_coded->major < 2) {
        if (!LoadMesh()) return false;
        return UnloadMesh();
    }
    MStlBase walked;
    if (!DecodeCoded(walked, *m_coded, true, nullptr)) return false;
    SetCodedBox(walked.Box());
    return true;
}

bool IVSTLData::LoadMesh() {
    m_status = Status::Ok();
    if (m_loaded) return true;
    if (!m_coded) {
        m_status = Status::NotFound("the part holds no mesh data");
        return false;
    }
    const MStlBox box = m_mesh.Box();
    if (!Decode(*m_coded)) {
        m_mesh.Clear(false);
        m_mesh.Box() = box;
        return false;
    }
    m_loaded = true;
    if (m_statisticsPending) {
        // The count came from the scan; a decoded coded stream has exactly that many facets,
        // an indexed one may have dropped some.
        m_mesh.Changed(1);
        m_triangles = static_cast<int32_t>(m_mesh.FacetCount());
        m_volume = m_mesh.Volume();
        m_area = m_mesh.SurfaceArea();
        m_binarySize = int64_t(m_triangles) * 50 + 84;
        m_statisticsPending = false;
    }
    return true;
}

bool IVSTLData::UnloadMesh() {
    if (!m_coded) return true;  // nothing could bring the triangles back
    const MStlBox box = m_mesh.Box();
    m_mesh.Clear(false);
    m_mesh.ReservePool(0);
    m_mesh.Box() = box;
    m_loaded = false;
    return true;
}

void IVSTLData::GetBoundingBox(float box[6]) {
    if (!BoxKnown() && !LoadBox()) {
        m_mesh.Box().SetEmpty();
        m_statisticsPending = false;  // damaged: the box stays empty, and is not tried again
    }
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
    // The indexed form is only ever read: such a part (and one never coded) is coded once.
    if (!m_coded || m_coded->major < 2) {
        const bool wasLoaded = m_loaded;
        if (!LoadMesh() || !CodeMesh()) return false;
        if (!wasLoaded) UnloadMesh();
    }
    const std::span<const uint8_t> bytes = m_coded->bytes;
    if (stream.WriteBytes(bytes.data(), bytes.size()) != bytes.size()) return false;
    m_packedSize = static_cast<int64_t>(bytes.size());
    m_ratio = static_cast<float>(double(m_packedSize) / double(m_binarySize));
    return true;
}

int64_t IVSTLData::WriteLayout(MFile& stream) {
    std::shared_ptr<const IVCodedMesh> coded = std::move(m_coded);
    const int64_t packedSize = m_packedSize;
    const float ratio = m_ratio;
    auto empty = std::make_shared<IVCodedMesh>();
    empty->major = 2;
    m_coded = std::move(empty);
    // The coded stream is the whole payload of the object's own DATA chunk, which its chunk
    // ends with: an empty one leaves the stream where the bytes would start.
    const bool written = WriteObject(*this, stream);
    m_coded = std::move(coded);
    m_packedSize = packedSize;
    m_ratio = ratio;
    return written ? stream.Tell() : -1;
}

bool IVSTLData::ScanData(MFile& stream, int64_t start, std::shared_ptr<IVCodedMesh> coded) {
    uint64_t facets = 0, length = 0;
    m_status = coded->major == 1 ? ScanIndexedMesh(coded->bytes, &facets, &length)
                                 : ScanCodedMesh(coded->bytes, &facets, &length);
    stream.Seek(start + int64_t(m_status.ok() ? length : coded->bytes.size()), kSeekSet);
    if (!m_status.ok()) return false;
    // A mesh store counts facets in 32 bits; a stream that claims more could never decode.
    if (facets > uint64_t(INT32_MAX)) {
        m_status = Status::Corrupt("the mesh claims more triangles than a mesh can hold");
        return false;
    }
    KeepStream(*coded, size_t(length));
    m_coded = std::move(coded);
    m_mesh.Clear(false);
    m_loaded = false;
    m_statisticsPending = true;
    m_triangles = static_cast<int32_t>(facets);
    m_binarySize = int64_t(m_triangles) * 50 + 84;
    m_volume = -1.0;
    m_area = -1.0;
    m_packedSize = int64_t(length);
    m_ratio = static_cast<float>(double(m_packedSize) / double(m_binarySize));
    return true;
}

bool IVSTLData::ReadData(MFile& stream, const MChunkHeader& data) {
    m_mesh.Box().SetEmpty();
    if (data.Major() == 0) return false;
    const int64_t start = stream.Tell();
    m_sourceOffset = static_cast<uint32_t>(start);
    m_sourceKind = data.Major() == 1 ? kSourceIndexed : kSourceCoded;
    // The chunk says how long its data is; a damaged one may claim more than the stream
    // holds, so what is taken is bounded by both.
    const int64_t available = std::max<int64_t>(0, stream.Length() - start);
    const int64_t claimed = std::max<int64_t>(0, data.EndPosition() - start);
    auto coded = std::make_shared<IVCodedMesh>();
    coded->major = data.Major() == 1 ? 1 : 2;
    const size_t take = size_t(std::min(available, claimed));
    auto* memory = dynamic_cast<MMemFile*>(&stream);
    if (t_sharedBuffer && memory && memory->GetBuffer() == t_sharedBuffer->data() &&
        memory->Length() == int64_t(t_sharedBuffer->size())) {
        coded->bytes = std::span<const uint8_t>(*t_sharedBuffer).subspan(size_t(start), take);
        coded->shared = t_sharedBuffer;
        stream.Seek(start + int64_t(take), kSeekSet);
    } else {
        std::vector<uint8_t> copy(take);
        copy.resize(stream.ReadBytes(copy.data(), copy.size()));
        coded->Own(std::move(copy));
    }
    m_coded.reset();
    m_codedBoxKnown = false;
    m_statisticsPending = false;
    if (t_deferDecoding) return ScanData(stream, start, std::move(coded));
    m_loaded = true;
    int64_t used = 0;
    const bool decoded = Decode(*coded, &used);
    stream.Seek(start + used, kSeekSet);
    if (!decoded) return false;
    // What the mesh stream took; anything after its end is not the part's.
    KeepStream(*coded, size_t(used));
    m_coded = std::move(coded);
    MeasureMesh();
    m_packedSize = used;
    m_ratio = static_cast<float>(double(m_packedSize) / double(m_binarySize));
    return true;
}
