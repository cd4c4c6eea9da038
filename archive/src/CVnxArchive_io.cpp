// Binding the part list to the document objects: open, save, merge, removal.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "CVnxArchive_internal.h"
#include "archive/CVnxArchive.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVPar.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVSceneDependency.h"
#include "docmodel/IVSection.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MUID.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFileName.h"
#include "foundation/MMemFile.h"
#include "foundation/MTempName.h"
#include "mesh/MStlProgress.h"
#include "render/IVEngine.h"

using namespace archive::detail;

namespace {

constexpr int64_t kMemoryStart = 65536;

// A file created under a temporary name that is deleted unless Keep is called.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : m_path(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (!m_path.empty()) std::remove(m_path.c_str());
    }
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};

// The mode a replacement file should have: the target's own, or what a new file would get.
mode_t ReplacementMode(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Releases objects given up by a reader; their links are dropped first, as they may form
// cycles with each other.
void ReleaseAll(std::vector<MDynPtr<MDynBase>>& objects) {
    for (auto& o : objects) Unlink(o.Get());
    objects.clear();
}

void ShrinkWhenSpare(std::vector<MDynPtr<MDynBase>>& list) {
    if (list.capacity() - list.size() >= 40) list.shrink_to_fit();
}

}  // namespace

CVnxArchive::~CVnxArchive() {
    for (const std::string& path : m_tempFiles) std::remove(path.c_str());
    ClearArchive();
}

IVSceneDependency* CVnxArchive::Scene() const { return MDynCast<IVSceneDependency>(m_scene.Get()); }

IVSceneDependency& CVnxArchive::EnsureScene() {
    if (!Scene()) ResetScene();
    return *Scene();
}

void CVnxArchive::ResetScene() {
    Unlink(m_scene.Get());
    m_scene = CreateObject("IVSceneDependency");
    if (!Scene()) m_scene = MDynPtr<MDynBase>(MDynPtr<IVSceneDependency>::Make());
}

void CVnxArchive::ClearArchive() {
    m_keptLoaded = nullptr;
    for (auto& o : m_dataObjects)
        if (auto* d = MDynCast<MDependency>(o.Get())) d->ClearInputs();
    ReleaseAll(m_dataObjects);
    ReleaseAll(m_parameterObjects);
    Unlink(m_scene.Get());
    m_scene.Reset();
    m_parts.clear();
}

int CVnxArchive::FindMeshObject(std::string_view name) const {
    for (size_t i = 0; i < m_dataObjects.size(); ++i) {
        const MDynBase* o = m_dataObjects[i].Get();
        if (!IsExactly<IVSTLData>(o)) continue;
        auto* mesh = MDynCast<IVSTLData>(const_cast<MDynBase*>(o));
        if (CompareNoCase(mesh->Name().View(), name) == 0) return int(i);
    }
    return -1;
}

void CVnxArchive::RemoveAt(size_t index) {
    IVSceneDependency& scene = EnsureScene();
    MDynPtr<MDynBase> object(scene.GetObjectHandle(index));
    MDynPtr<MDynBase> parameters = scene.GetParameterHandle(index);
    scene.RemoveObject(index);
    if (object.Get() == m_keptLoaded) m_keptLoaded = nullptr;
    // Found by identity: the scene and the lists are parallel, but the handles decide.
    std::erase_if(m_dataObjects, [&](const MDynPtr<MDynBase>& h) { return h == object; });
    std::erase_if(m_parameterObjects, [&](const MDynPtr<MDynBase>& h) { return h == parameters; });
    ShrinkWhenSpare(m_dataObjects);
    ShrinkWhenSpare(m_parameterObjects);
    Unlink(object.Get());
}

int CVnxArchive::RemovePart(std::string_view name) {
    const int i = FindMeshObject(name);
    if (i < 0) return Fail(kVnxNotInArchive, Status::NotFound("no mesh of that name"));
    MDynPtr<MDynBase> mesh = m_dataObjects[size_t(i)];
    // The sections cutting this mesh go with it, so that no section refers to a mesh that is
    // no longer written; they are found before the mesh's links are dropped.
    std::vector<MDynPtr<MDynBase>> sections;
    for (const MDynPtr<MDynBase>& o : m_dataObjects) {
        auto* section = MDynCast<IVSection>(o.Get());
        if (section && IsExactly<IVSection>(o.Get()) &&
            static_cast<MDynBase*>(section->GetInput(0)) == mesh.Get())
            sections.push_back(o);
    }
    RemoveAt(size_t(i));
    for (const MDynPtr<MDynBase>& section : sections)
        for (size_t k = 0; k < m_dataObjects.size(); ++k)
            if (m_dataObjects[k] == section) {
                RemoveAt(k);
                break;
            }
    Unlink(mesh.Get());
    m_status = Status::Ok();
    return kVnxOk;
}

void CVnxArchive::UnloadKeptMesh() {
    if (auto* mesh = MDynCast<IVSTLData>(m_keptLoaded)) mesh->UnloadMesh();
    m_keptLoaded = nullptr;
}

int CVnxArchive::WriteObjects(MFile& stream) {
    MProgressPhase phase(0.0, double(m_dataObjects.size()));
    // Every mesh is unloaded once written, the kept one too; a failed write unloads it here.
    MDynBase* const kept = std::exchange(m_keptLoaded, nullptr);
    struct UnloadOnExit {
        MDynBase* object;
        ~UnloadOnExit() {
            if (auto* mesh = MDynCast<IVSTLData>(object)) mesh->UnloadMesh();
        }
    } unloadKept{kept};
    for (auto& o : m_dataObjects) {
        if (IsExactly<IVSTLData>(o.Get())) {
            auto* mesh = MDynCast<IVSTLData>(o.Get());
            if (o.Get() != kept && !mesh->LoadMesh())
                return Fail(kVnxFileAccess, mesh->LastStatus());
            const bool written = WriteObject(*o, stream);
            mesh->UnloadMesh();
            if (!written) return Fail(kVnxFileAccess, Status::IoError("mesh object write failed"));
        } else if (!WriteObject(*o, stream)) {
            return Fail(kVnxFileAccess, Status::IoError("object write failed"));
        }
        ProgressStep(1.0);
    }
    for (auto& p : m_parameterObjects)
        if (!p || !WriteObject(*p, stream))
            return Fail(kVnxFileAccess, Status::IoError("parameter object write failed"));
    IVSceneDependency& scene = EnsureScene();
    scene.SetAngles(0, 0, 0);
    FitView(scene);
    scene.SetStandardView(8);
    FitView(scene);
    if (!WriteObject(scene, stream))
        return Fail(kVnxFileAccess, Status::IoError("scene write failed"));
    m_status = Status::Ok();
    return kVnxOk;
}

int CVnxArchive::SaveArchive(const std::string& path) {
    // The new file is made beside the target, so that the rename cannot cross file systems.
    MFileName target(path);
    const std::string folder = target.Folder().empty() ? std::string("./") : target.Folder();
    MFileName tempName;
    Status st;
    if (MakeTempName(tempName, folder.c_str(), "~kes", ".tmp", kTempNameUseCounter, &st) == 0)
        return Fail(kVnxFileAccess, st);
    const std::string tempPath = tempName.GetFullPath();
    TempFileGuard guard(tempPath);

    MMemFile memory;
    memory.Reset(kMemoryStart);
    MChunkHeader header("DUZUDO", 2, 1);
    if (!header.WriteHeader(memory))
        return Fail(kVnxFileAccess, Status::IoError("document header write failed"));
    if (const int r = WriteObjects(memory); r != kVnxOk) return r;

    const std::span<const uint8_t> document = memory.Bytes();
    std::vector<uint8_t> packed;
    PackBuffer(&packed, document.subspan(kVnxHeaderSize), kVnxMinimumPackLength);
    const double ratio = double(packed.size()) / double(document.size());

    MFile out;
    if (!out.Open(tempName, kModeWrite))
        return Fail(kVnxFileAccess, Status::IoError("cannot write the archive's folder"));
    const bool written = out.WriteBytes(document.data(), kVnxHeaderSize) == kVnxHeaderSize &&
                         out.WriteBytes(packed.data(), packed.size()) == packed.size();
    out.Flush();
    const bool clean = written && out.GetError() == kFileErrNone;
    out.Close();
    if (!clean) return Fail(kVnxFileAccess, Status::IoError("archive write fell short"));
    ::chmod(tempPath.c_str(), ReplacementMode(path));
    if (std::rename(tempPath.c_str(), path.c_str()) != 0)
        return Fail(kVnxFileAccess, Status::IoError("cannot replace the archive file"));
    guard.Keep();

    m_archiveRatio = ratio;
    for (PartEntry& e : m_parts) {
        const int i = FindMeshObject(e.name);
        if (i < 0) continue;
        auto* mesh = MDynCast<IVSTLData>(m_dataObjects[size_t(i)].Get());
        e.size = mesh->BinarySize();
        e.packed = static_cast<int32_t>(double(mesh->PackedSize()) * m_archiveRatio);
        e.ratio = double(mesh->Ratio()) * m_archiveRatio;
    }
    m_status = Status::Ok();
    return kVnxOk;
}

int CVnxArchive::OpenArchive(const std::string& path) {
    MFileName name(path);
    MFile in;
    if (!in.Open(name, kModeRead))
        return Fail(kVnxFileAccess, Status::IoError("cannot open the archive"));
    MMemFile memory;
    memory.Reset(kMemoryStart);
    if (!memory.CopyStream(in) || in.GetError() != kFileErrNone)
        return Fail(kVnxFileAccess, Status::IoError("cannot read the archive"));
    in.Close();

    const std::span<const uint8_t> file = memory.Bytes();
    switch (ClassifyVnxFile(file)) {
        case VnxFileKind::kNotVnx:
            return Fail(kVnxNotVnx, Status::Unsupported("not a vnx file"));
        case VnxFileKind::kEncrypted:
            return Fail(kVnxEncrypted, Status::Unsupported("encrypted vnx file"));
        case VnxFileKind::kVnx:
            break;
    }
    std::vector<uint8_t> document;
    if (!UnpackBuffer(&document, file.subspan(kVnxHeaderSize)))
        return Fail(kVnxFileAccess, Status::Corrupt("damaged archive payload"));
    if (!document.empty()) m_archiveRatio = double(file.size()) / double(document.size());

    // The rebuilt document goes to a temporary file: the parts read from it reload their
    // meshes from there, by offset, for as long as the model lives.
    MFileName tempName;
    Status st;
    if (MakeTempName(tempName, nullptr, "~kes", ".tmp", kTempNameUseCounter, &st) == 0)
        return Fail(kVnxFileAccess, st);
    m_tempFiles.push_back(tempName.GetFullPath());
    MFile temp;
    if (!temp.Open(tempName, kModeWrite))
        return Fail(kVnxFileAccess, Status::IoError("cannot write a temporary file"));
    const bool written =
        temp.WriteBytes(file.data(), kVnxHeaderSize) == kVnxHeaderSize &&
        (document.empty() || temp.WriteBytes(document.data(), document.size()) == document.size());
    document = {};
    memory.Reset(0);
    if (!written || !temp.Reopen(kModeRead) || !temp.Seek(0, kSeekSet))
        return Fail(kVnxFileAccess, Status::IoError("temporary file write failed"));

    MChunkHeader head;
    if (!head.ReadHeader(temp) || !head.SameHeader(MChunkHeader("DUZUDO", 2, 1)))
        return Fail(kVnxFileAccess, Status::Corrupt("no document header"));
    MChunkHeader first;
    if (first.ReadHeader(temp) && first.HasId("MFILEP")) {
        if (!temp.Seek(int64_t(first.EndPosition()), kSeekSet))
            return Fail(kVnxFileAccess, Status::Corrupt("file property chunk overruns"));
    } else if (!temp.Seek(12, kSeekSet)) {
        return Fail(kVnxFileAccess, Status::IoError("seek failed"));
    }
    const int r = ReadObjects(temp);
    temp.Close();
    return r;
}

int CVnxArchive::ReadObjects(MFile& stream) {
    const size_t entriesBefore = m_parts.size();
    const int64_t start = stream.Tell();
    MProgressPhase phase(0.0, double(stream.Length() - start));
    std::vector<MDynPtr<MDynBase>> viewers, parameters, scenes;
    // The mesh object behind each entry this read made, in entry order.
    std::vector<const MDynBase*> entryMeshes;
    bool skipped = false;
    // Why the read ends short of a model: nothing of the file joins, and the entries this
    // read made are taken back, so the list shows only parts that are in the model.
    const auto giveUp = [&](int code, Status status) {
        ReleaseAll(viewers);
        ReleaseAll(parameters);
        ReleaseAll(scenes);
        m_parts.resize(entriesBefore);
        return Fail(code, std::move(status));
    };
    {
        // The file's identities resolve among its own objects only: a file written from this
        // very model carries the identities of live objects.
        MUIDTable table;
        MUIDTable::Scope reading(table);
        for (;;) {
            MDynPtr<MDynBase> object;
            const int got = ReadObject(&object, stream);
            if (got == kReadObjectSkipped) {
                skipped = true;
                continue;
            }
            if (got == kReadObjectEnd) break;
            if (got != kReadObjectOk) {
                Unlink(object.Get());
                return giveUp(kVnxFileAccess, Status::Corrupt("object cannot be read"));
            }
            ProgressSetPosition(double(stream.Tell() - start));
            if (MDynCast<IVObject>(object.Get())) {
                // A second top-level chunk with the identity of one already read fills that
                // same object again: it stays one part, listed as the last chunk left it.
                const bool again =
                    std::find(viewers.begin(), viewers.end(), object) != viewers.end();
                if (IsExactly<IVSTLData>(object.Get())) {
                    auto* mesh = MDynCast<IVSTLData>(object.Get());
                    if (const auto it = std::find(entryMeshes.begin(), entryMeshes.end(), mesh);
                        it != entryMeshes.end()) {
                        m_parts.erase(m_parts.begin() +
                                      ptrdiff_t(entriesBefore + size_t(it - entryMeshes.begin())));
                        entryMeshes.erase(it);
                    }
                    SetMeshAxis(*mesh);
                    if (!m_tempFiles.empty()) mesh->SetSourceFile(m_tempFiles.back());
                    std::string partName(mesh->Name().View());
                    MakeUniquePartName(partName);
                    mesh->SetName(partName);
                    AddPartEntry(*mesh);
                    entryMeshes.push_back(mesh);
                    mesh->UnloadMesh();
                } else if (IsExactly<IVSection>(object.Get())) {
                    auto* section = MDynCast<IVSection>(object.Get());
                    if (auto* input = MDynCast<IVSTLData>(section->GetInput(0)))
                        section->CopyAxis(*input);
                }
                if (!again) viewers.push_back(std::move(object));
            } else if (MDynCast<IVPar>(object.Get())) {
                parameters.push_back(std::move(object));
            } else if (MDynCast<IVScene>(object.Get())) {
                scenes.push_back(std::move(object));
            } else {
                Unlink(object.Get());
            }
        }
    }
    if (scenes.empty()) return giveUp(kVnxNotVnx, Status::Corrupt("document has no scene"));

    for (auto& o : viewers)
        if (auto* id = MDynCast<MUID>(o.Get())) id->RenewIdentity();
    for (auto& o : viewers) {
        MDynPtr<MDynBase> p = MDynCast<IVObject>(o.Get())->CreateParameters();
        // A viewer object without display parameters (a bare base class) is nothing the
        // model can show, and a save, which writes one parameter object per data object,
        // could never succeed: it is left out like other data this program does not keep.
        if (!p) {
            Unlink(o.Get());
            skipped = true;
            continue;
        }
        SetPartColours(p.Get());
        AppendToModel(o, p);
    }
    EnsureScene().UpdateAllPlacements();
    ReleaseAll(parameters);
    ReleaseAll(scenes);
    m_status = Status::Ok();
    return skipped ? kVnxSkippedData : kVnxOk;
}
