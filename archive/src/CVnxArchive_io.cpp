// Binding the part list to the document objects: open, save, merge, removal.

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "CVnxArchive_internal.h"
#include "ForEachIndex.h"
#include "archive/CVnxArchive.h"
#include "archive/MeshBoxCache.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVPar.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVSceneDependency.h"
#include "docmodel/IVSection.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MUID.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFileName.h"
#include "foundation/MFileReplace.h"
#include "foundation/MLargePages.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlProgress.h"
#include "render/IVEngine.h"

using namespace archive::detail;

namespace {

constexpr int64_t kMemoryStart = 65536;

// What a pack cache points into (VnxPackCache::owner).
using BufferHandle = std::shared_ptr<std::vector<uint8_t>>;
using BufferPair = std::pair<BufferHandle, BufferHandle>;

// Releases objects given up by a reader; their links are dropped first, as they may form
// cycles with each other.
void ReleaseAll(std::vector<MDynPtr<MDynBase>>& objects) {
    for (auto& o : objects) Unlink(o.Get());
    objects.clear();
}

// A mesh in the legacy inline form carries no identity, so the section that cuts it (written
// after it) can only refer to an identity no chunk of the file fills; the reader made an empty
// object for that reference. Such a section is given the legacy mesh read before it that no
// other section has taken, so that a save writes references that resolve.
void LinkLegacySections(const std::vector<MDynPtr<MDynBase>>& viewers) {
    const std::set<const MDynBase*> filled = [&] {
        std::set<const MDynBase*> read;
        for (const auto& o : viewers) read.insert(o.Get());
        return read;
    }();
    std::vector<IVSTLData*> waiting;  // legacy meshes no section has taken yet, in file order
    for (const auto& o : viewers) {
        if (auto* mesh = MDynCast<IVSTLData>(o.Get()); mesh && mesh->FromLegacyChunk()) {
            waiting.push_back(mesh);
            continue;
        }
        auto* section = MDynCast<IVSection>(o.Get());
        if (!section || !IsExactly<IVSection>(o.Get()) || waiting.empty()) continue;
        MDynBase* input = static_cast<MDynBase*>(section->GetInput(0));
        if (!MDynCast<IVSTLData>(input) || filled.count(input)) continue;
        IVSTLData* mesh = waiting.back();
        waiting.pop_back();
        section->ClearInputs();
        section->AddInput(mesh);
        section->CopyAxis(*mesh);
    }
}

void ShrinkWhenSpare(std::vector<MDynPtr<MDynBase>>& list) {
    if (list.capacity() - list.size() >= 40) list.shrink_to_fit();
}

}  // namespace

CVnxArchive::~CVnxArchive() { ClearArchive(); }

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
    // The scene first: it depends on every object, and an object unlinked before it would
    // be looked for among all the scene's inputs.
    Unlink(m_scene.Get());
    m_scene.Reset();
    for (auto& o : m_dataObjects)
        if (auto* d = MDynCast<MDependency>(o.Get())) d->ClearInputs();
    ReleaseAll(m_dataObjects);
    ReleaseAll(m_parameterObjects);
    m_parts.clear();
    RebuildNames();
    m_shownName.clear();
    m_packCache.Clear();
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

int CVnxArchive::WriteObjects(MFile& stream) {
    MProgressPhase phase(0.0, double(m_dataObjects.size()));
    // A part writes the coded form it keeps: nothing is decoded or coded again, and no file
    // the part came from is read.
    for (auto& o : m_dataObjects) {
        if (!WriteObject(*o, stream)) {
            auto* mesh = MDynCast<IVSTLData>(o.Get());
            return Fail(kVnxFileAccess, mesh && !mesh->LastStatus().ok()
                                            ? mesh->LastStatus()
                                            : Status::IoError("object write failed"));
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

Status CVnxArchive::DecodeScanned(const std::vector<IVSTLData*>& meshes, bool boxesOnly) {
    std::vector<IVSTLData*> pending;
    for (IVSTLData* mesh : meshes)
        if (!(boxesOnly ? mesh->BoxKnown() : mesh->StatisticsKnown())) pending.push_back(mesh);
    // In batches of a bounded number of triangles: every part of a batch is decoded at the
    // same moment, so a hundred big parts never hold a hundred meshes at once.
    constexpr uint64_t kBatchTriangles = 8'000'000;
    std::vector<char> decoded(pending.size(), 0);
    for (size_t first = 0; first < pending.size();) {
        size_t last = first + 1;
        uint64_t triangles = uint64_t(std::max(0, pending[first]->TriangleCount()));
        while (last < pending.size() &&
               triangles + uint64_t(std::max(0, pending[last]->TriangleCount())) <= kBatchTriangles)
            triangles += uint64_t(std::max(0, pending[last++]->TriangleCount()));
        const auto one = [&](size_t i) {
            if (boxesOnly)
                decoded[i] = LoadBox(*pending[i]);
            else if ((decoded[i] = pending[i]->LoadMesh()))
                pending[i]->UnloadMesh();
        };
        ForEachIndex(first, last, m_threads, one);
        first = last;
    }
    for (size_t i = 0; i < pending.size(); ++i)
        if (!decoded[i])
            return Status::Corrupt("part '" + std::string(pending[i]->Name().View()) +
                                   "': " + std::string(pending[i]->LastStatus().message()));
    return Status::Ok();
}

namespace {

// What the box cache knows a part's coded stream by; false for a part it holds nothing of
// (no coded stream, the indexed form, no triangles).
bool BoxKey(const IVSTLData& mesh, MeshBoxCache::Key* key, uint64_t* facets) {
    const IVCodedMesh* coded = mesh.CodedMesh().get();
    if (!coded || coded->major < 2 || mesh.TriangleCount() <= 0) return false;
    *key = MeshBoxCache::KeyOf(coded->bytes);
    *facets = uint64_t(mesh.TriangleCount());
    return true;
}

}  // namespace

bool CVnxArchive::LoadBox(IVSTLData& mesh) {
    MeshBoxCache::Key key;
    uint64_t facets = 0;
    if (!m_boxCache || !BoxKey(mesh, &key, &facets)) return mesh.LoadBox();
    MStlBox box;
    if (m_boxCache->Find(key, facets, &box)) {
        mesh.SetCodedBox(box);
        return true;
    }
    if (!mesh.LoadBox()) return false;
    if (mesh.CodedBox(&box)) m_boxCache->Remember(key, facets, box);
    return true;
}

void CVnxArchive::RememberBoxes() {
    if (!m_boxCache) return;
    // Parts read were remembered when walked (LoadBox); those coded here are new to it.
    std::vector<std::pair<IVSTLData*, MStlBox>> coded;
    for (const auto& o : m_dataObjects)
        if (IsExactly<IVSTLData>(o.Get())) {
            auto* mesh = MDynCast<IVSTLData>(o.Get());
            MStlBox box;
            if (mesh->StatisticsKnown() && mesh->CodedBox(&box)) coded.emplace_back(mesh, box);
        }
    ForEachIndex(0, coded.size(), m_threads, [&](size_t i) {
        MeshBoxCache::Key key;
        uint64_t facets = 0;
        if (BoxKey(*coded[i].first, &key, &facets))
            m_boxCache->Remember(key, facets, coded[i].second);
    });
    m_boxCache->Flush();
}

int CVnxArchive::SaveArchive(const std::string& path) {
    // The scene is fitted to the parts' boxes, which parts that were only scanned do not
    // know yet; nothing else of them is needed, and a part that does not decode is not
    // written as it is.
    std::vector<IVSTLData*> parts;
    for (const auto& o : m_dataObjects)
        if (IsExactly<IVSTLData>(o.Get())) parts.push_back(MDynCast<IVSTLData>(o.Get()));
    if (Status s = DecodeScanned(parts, true); !s.ok()) return Fail(kVnxFileAccess, std::move(s));
    // Both kept with the blocks of this save for the next one.
    auto memoryFile = std::make_shared<MMemFile>();
    MMemFile& memory = *memoryFile;
    // Room for what the parts' coded meshes take, and some for each object around them.
    int64_t room = kMemoryStart;
    for (const IVSTLData* part : parts)
        if (const auto& coded = part->CodedMesh()) room += int64_t(coded->bytes.size());
    memory.Reset(room + 1024 * int64_t(m_dataObjects.size() + m_parameterObjects.size()));
    if (!DocumentHeader().WriteHeader(memory))
        return Fail(kVnxFileAccess, Status::IoError("document header write failed"));
    if (const int r = WriteObjects(memory); r != kVnxOk) return r;

    const std::span<const uint8_t> document = memory.Bytes();
    auto packedBytes = std::make_shared<std::vector<uint8_t>>();
    std::vector<uint8_t>& packed = *packedBytes;
    PackBuffer(&packed, document.subspan(kVnxHeaderSize), kVnxMinimumPackLength, &m_packCache,
               m_threads);
    m_packCache.owner = std::make_shared<std::pair<std::shared_ptr<MMemFile>, BufferHandle>>(
        memoryFile, packedBytes);
    const double ratio = double(packed.size()) / double(document.size());

    // The file is replaced only once the new one is complete and on disk (links followed, a
    // read-only file refused): a failed save leaves the previous file as it was.
    if (Status s = ReplaceFile(path, {document.first(kVnxHeaderSize), packed}); !s.ok())
        return Fail(kVnxFileAccess, std::move(s));
    RememberBoxes();

    m_archiveRatio = ratio;
    // The first mesh object of each name, as FindMeshObject finds it, for all entries at once.
    std::map<std::string, IVSTLData*, std::less<>> meshes;
    for (const auto& o : m_dataObjects)
        if (IsExactly<IVSTLData>(o.Get())) {
            auto* mesh = MDynCast<IVSTLData>(o.Get());
            meshes.emplace(FoldCase(mesh->Name().View()), mesh);
        }
    for (PartEntry& e : m_parts) {
        const auto it = meshes.find(FoldCase(e.name));
        if (it == meshes.end()) continue;
        const IVSTLData* mesh = it->second;
        e.size = mesh->BinarySize();
        e.packed = static_cast<int64_t>(double(mesh->PackedSize()) * m_archiveRatio);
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
    // Whole, into a buffer of its size: the deflated blocks a save may copy stay in it.
    auto fileBytes = std::make_shared<std::vector<uint8_t>>();
    const int64_t size = in.Length();
    if (size < 0) return Fail(kVnxFileAccess, Status::IoError("cannot read the archive"));
    ResizeLargeBuffer(*fileBytes, size_t(size));
    if (in.ReadBytes(fileBytes->data(), fileBytes->size()) != fileBytes->size() ||
        in.GetError() != kFileErrNone)
        return Fail(kVnxFileAccess, Status::IoError("cannot read the archive"));
    in.Close();

    const std::span<const uint8_t> file(*fileBytes);
    switch (ClassifyVnxFile(file)) {
        case VnxFileKind::kNotVnx:
            return Fail(kVnxNotVnx, Status::Unsupported("not a vnx file"));
        case VnxFileKind::kEncrypted:
            return Fail(kVnxEncrypted, Status::Unsupported("encrypted vnx file"));
        case VnxFileKind::kVnx:
            break;
    }
    // Opening the model's own archive (nothing read into it yet) keeps the file's deflated
    // blocks for the next save; merging another archive into it does not.
    const bool own = m_dataObjects.empty() && m_parts.empty();
    const bool keepBlocks = own && m_keepPackedBlocks;
    // Unpacked behind room for the file's header, which the reader wants in front of it.
    auto document = std::make_shared<std::vector<uint8_t>>();
    VnxPackCache opened;
    if (!UnpackBuffer(document.get(), file.subspan(kVnxHeaderSize), keepBlocks ? &opened : nullptr,
                      m_threads, kVnxHeaderSize))
        return Fail(kVnxFileAccess, Status::Corrupt("damaged archive payload"));
    if (document->size() > kVnxHeaderSize)
        m_archiveRatio = double(file.size()) / double(document->size() - kVnxHeaderSize);
    std::copy(file.begin(), file.begin() + kVnxHeaderSize, document->begin());
    // The objects are read straight from memory, without a temporary file.
    if (keepBlocks) opened.owner = std::make_shared<BufferPair>(fileBytes, document);
    fileBytes.reset();
    MMemFile whole;
    whole.Reset(int64_t(document->size()), document->data());
    whole.Reopen(kModeRead);

    MChunkHeader head;
    if (!head.ReadHeader(whole) || !head.SameHeader(DocumentHeader()))
        return Fail(kVnxFileAccess, Status::Corrupt("no document header"));
    MChunkHeader first;
    if (first.ReadHeader(whole) && first.HasId("MFILEP")) {
        if (!whole.Seek(int64_t(first.EndPosition()), kSeekSet))
            return Fail(kVnxFileAccess, Status::Corrupt("file property chunk overruns"));
    } else if (!whole.Seek(12, kSeekSet)) {
        return Fail(kVnxFileAccess, Status::IoError("seek failed"));
    }
    // The parts keep their coded bytes where they lie in the document.
    IVSTLData::ShareBuffer share(document);
    const int r = ReadObjects(whole, path, own);
    if (keepBlocks && r >= 0) m_packCache = std::move(opened);
    return r;
}

int CVnxArchive::ReadObjects(MFile& stream) {
    return ReadObjects(stream, stream.FileName(), false);
}

// What the file held, sorted by kind, with what the steps after the read need to know of it.
struct CVnxArchive::ObjectRead {
    ObjectRead(CVnxArchive& into, const std::string& source)
        : archive(into), sourcePath(source), entriesBefore(into.m_parts.size()) {}

    CVnxArchive& archive;
    const std::string& sourcePath;
    const size_t entriesBefore;
    std::vector<MDynPtr<MDynBase>> viewers, parameters, scenes;
    // The entry each mesh object of this read made.
    std::unordered_map<const MDynBase*, size_t> entryOf;
    std::unordered_set<const MDynBase*> seen;  // the viewer objects read so far
    std::vector<MUIDWords> readIds;            // their identities in the file, in order
    bool skipped = false;

    // Reads every object of the file into its list; the result of giving up when one cannot
    // be read, none otherwise.
    std::optional<int> ReadAllObjects(MFile& stream, int64_t start, bool keepIdentities);
    void SortObject(MDynPtr<MDynBase> object);
    void ListMesh(IVSTLData& mesh, bool again);
    Status DecodeAndCompleteEntries();
    void RestoreOrRenewIdentities();
    void AppendViewersToModel();
    // Why the read ends short of a model: nothing of the file joins, and the entries this
    // read made are taken back, so the list shows only parts that are in the model.
    int GiveUp(int code, Status status);
};

std::optional<int> CVnxArchive::ObjectRead::ReadAllObjects(MFile& stream, int64_t start,
                                                           bool keepIdentities) {
    // The file's identities resolve among its own objects only: a file written from this
    // very model carries the identities of live objects.
    MUIDTable table;
    MUIDTable::Scope reading(table);
    // Scanned as they are read; decoded together afterwards, on all cores, when asked.
    IVSTLData::DeferDecoding scanOnly(true);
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
            return GiveUp(kVnxFileAccess, Status::Corrupt("object cannot be read"));
        }
        ProgressSetPosition(double(stream.Tell() - start));
        SortObject(std::move(object));
    }
    // Taken before the file's own table goes, which clears the identities it holds.
    if (keepIdentities)
        for (const auto& o : viewers)
            if (auto* id = MDynCast<MUID>(o.Get())) readIds.push_back(id->Identity());
    return std::nullopt;
}

void CVnxArchive::ObjectRead::SortObject(MDynPtr<MDynBase> object) {
    if (MDynCast<IVObject>(object.Get())) {
        // A second top-level chunk with the identity of one already read fills that same
        // object again: it stays one part, listed as the last chunk left it, in the place of
        // its first chunk (where a save writes it).
        const bool again = !seen.insert(object.Get()).second;
        if (IsExactly<IVSTLData>(object.Get())) {
            ListMesh(*MDynCast<IVSTLData>(object.Get()), again);
        } else if (IsExactly<IVSection>(object.Get())) {
            auto* section = MDynCast<IVSection>(object.Get());
            if (auto* input = MDynCast<IVSTLData>(section->GetInput(0))) section->CopyAxis(*input);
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

void CVnxArchive::ObjectRead::ListMesh(IVSTLData& mesh, bool again) {
    const auto it = again ? entryOf.find(&mesh) : entryOf.end();
    if (it != entryOf.end()) archive.ForgetName(archive.m_parts[it->second].name);
    SetMeshAxis(mesh);
    mesh.SetSourceFile(sourcePath);
    std::string partName(mesh.Name().View());
    archive.MakeUniquePartName(partName);
    mesh.SetName(partName);
    if (it != entryOf.end()) {
        PartEntry& entry = archive.m_parts[it->second];
        entry.name = partName;
        archive.FillEntry(entry, mesh);
        ++archive.m_names[FoldCase(partName)];
    } else {
        archive.AddPartEntry(mesh);
        entryOf[&mesh] = archive.m_parts.size() - 1;
    }
    mesh.UnloadMesh();
}

Status CVnxArchive::ObjectRead::DecodeAndCompleteEntries() {
    std::vector<IVSTLData*> meshes;
    for (const auto& o : viewers)
        if (IsExactly<IVSTLData>(o.Get())) meshes.push_back(MDynCast<IVSTLData>(o.Get()));
    if (Status s = archive.DecodeScanned(meshes); !s.ok()) return s;
    // The entries were made from the scan; the decoded figures complete them.
    std::map<std::string, const IVSTLData*, std::less<>> byName;
    for (const IVSTLData* mesh : meshes) byName.emplace(FoldCase(mesh->Name().View()), mesh);
    for (size_t i = entriesBefore; i < archive.m_parts.size(); ++i)
        if (const auto it = byName.find(FoldCase(archive.m_parts[i].name)); it != byName.end())
            archive.FillEntry(archive.m_parts[i], *it->second);
    return Status::Ok();
}

// New identities, so that reading the same file again makes independent parts (the own
// archive's objects keep theirs where they are free: nothing else holds them).
void CVnxArchive::ObjectRead::RestoreOrRenewIdentities() {
    for (size_t i = 0, k = 0; i < viewers.size(); ++i)
        if (auto* id = MDynCast<MUID>(viewers[i].Get())) {
            const MUIDWords kept = k < readIds.size() ? readIds[k++] : MUIDWords{};
            if (!kept.Assigned() || !id->SetIdentity(kept, MUIDTable::Global()))
                id->RenewIdentity();
        }
}

void CVnxArchive::ObjectRead::AppendViewersToModel() {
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
        archive.AppendToModel(o, p);
    }
}

int CVnxArchive::ObjectRead::GiveUp(int code, Status status) {
    ReleaseAll(scenes);  // first: they depend on every object of the file
    ReleaseAll(viewers);
    ReleaseAll(parameters);
    archive.EraseEntries(entriesBefore, archive.m_parts.size());
    return archive.Fail(code, std::move(status));
}

int CVnxArchive::ReadObjects(MFile& stream, const std::string& sourcePath, bool keepIdentities) {
    const int64_t start = stream.Tell();
    MProgressPhase phase(0.0, double(stream.Length() - start));
    ObjectRead read(*this, sourcePath);
    if (const std::optional<int> failed = read.ReadAllObjects(stream, start, keepIdentities))
        return *failed;
    if (read.scenes.empty())
        return read.GiveUp(kVnxNotVnx, Status::Corrupt("document has no scene"));
    if (m_decodeOnRead)
        if (Status s = read.DecodeAndCompleteEntries(); !s.ok())
            return read.GiveUp(kVnxFileAccess, s);
    LinkLegacySections(read.viewers);
    read.RestoreOrRenewIdentities();
    read.AppendViewersToModel();
    EnsureScene().UpdateAllPlacements();
    ReleaseAll(read.parameters);
    ReleaseAll(read.scenes);
    m_status = Status::Ok();
    return read.skipped ? kVnxSkippedData : kVnxOk;
}
