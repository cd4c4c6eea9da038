// The part list and the adding of STL files.

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "CVnxArchive_internal.h"
#include "DeflateAhead.h"
#include "archive/CVnxArchive.h"
#include "archive/MNumberFormat.h"
#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVSceneDependency.h"
#include "docmodel/IVSection.h"
#include "docmodel/MDynClass.h"
#include "foundation/MCountingFile.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlProgress.h"
#include "render/IVEngine.h"
#include "render/IVPalette.h"
#include "render/RenderPreviewImage.h"

namespace {

// The facets from which a part's coded stream is deflated while it is coded: a smaller part
// codes into too few blocks to pay for laying out the document and for the tasks.
constexpr uint32_t kDeflateAheadFacets = 64 * 1024;

// Both images a part carries, drawn on `threads` (the same pixels for every count).
void RenderPreviews(IVSTLData& mesh, const std::shared_ptr<IVPalette>& palette, int threads,
                    IVImage* thumbnail, IVImage* preview) {
    *thumbnail =
        RenderPreviewImage(mesh, kPreviewSmallSize, kPreviewSmallSize, palette, {}, threads);
    *preview = RenderPreviewImage(mesh, kPreviewLargeSize, kPreviewLargeSize, palette, {}, threads);
}

}  // namespace

namespace archive::detail {

void SetMeshAxis(IVObject& mesh) {
    MDynPtr<IVAxisOrient> axis = MDynPtr<IVAxisOrient>::Make();
    if (auto* orient = MDynCast<IVAxisOrient>(IVAxis::DefaultAxis())) {
        axis->SetCode(orient->Code());
        axis->SetOffset(orient->offset[0], orient->offset[1], orient->offset[2]);
    }
    const float s = 1.0f / 10000.0f;
    axis->SetScale(s, s, s);
    mesh.SetAxis(*axis);
}

void SetPartColours(MDynBase* parameters) {
    auto* p = MDynCast<IVParSTLData>(parameters);
    if (!p) return;
    const IVColor grey = kColorLightGrey;
    // Each channel times the 32-bit float 0.1, truncated: (19, 19, 19).
    const auto tenth = [](uint8_t c) { return static_cast<uint8_t>(float(c) * 0.1f); };
    p->edgeColor = kColorBlack;
    p->frontHighColor = grey;
    p->frontLowColor = IVColor{tenth(grey.red), tenth(grey.green), tenth(grey.blue), grey.kind};
    p->backLowColor = IVColor{32, 0, 0, IVColor::kKindRgb};
    p->backHighColor = IVColor{192, 0, 0, IVColor::kKindRgb};
    p->displayFlags = 3;
}

void Unlink(MDynBase* object) {
    if (auto* d = MDynCast<MDependency>(object)) d->DropLinks();
}

}  // namespace archive::detail

using namespace archive::detail;

namespace {

// The counter of "name (n)" when `name` has that form and n is a 32-bit integer; the base is
// the trimmed text in front of " (".
bool SplitCounter(const std::string& name, std::string* base, long* counter = nullptr) {
    const size_t at = name.rfind(" (");
    if (at == std::string::npos) return false;
    const auto trim = [](std::string s) {
        const char* ws = " \t\r\n\v\f";
        const size_t first = s.find_first_not_of(ws);
        if (first == std::string::npos) return std::string();
        return s.substr(first, s.find_last_not_of(ws) - first + 1);
    };
    const std::string before = trim(name.substr(0, at));
    const std::string after = trim(name.substr(at + 2));
    if (after.empty() || after.back() != ')') return false;
    const std::string number = after.substr(0, after.size() - 1);
    if (number.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(number.c_str(), &end, 10);
    if (end == number.c_str() || *end != '\0' || errno == ERANGE || value < INT32_MIN ||
        value > INT32_MAX)
        return false;
    *base = before;
    if (counter) *counter = value;
    return true;
}

}  // namespace

CVnxArchive::CVnxArchive() : m_palette(std::make_shared<IVPalette>()) {
    m_palette->InitFromSystem(HeadlessScreen());
    m_palette->FillSharedLayout();
    IVEngine::SetCurrentBackground(kColorBlack);
    // Every model places its parts by the same default axis. It is set by the first model
    // only: one made later, on another thread, would otherwise release the axis that a model
    // there is reading.
    static std::once_flag axisSet;
    std::call_once(axisSet, [] {
        MDynPtr<IVAxisOrient> axis = MDynPtr<IVAxisOrient>::Make();
        axis->SetCode("RAB");
        IVAxis::SetDefaultAxis(MDynPtr<MDynBase>(axis));
    });
}

int CVnxArchive::FindPart(std::string_view name) const {
    for (size_t i = 0; i < m_parts.size(); ++i)
        if (CompareNoCase(m_parts[i].name, name) == 0) return int(i);
    return -1;
}

uint32_t CVnxArchive::GetPartTriangles(std::string_view name) const {
    const int i = FindPart(name);
    return i < 0 ? 0 : m_parts[size_t(i)].triangles;
}

const IVImage* CVnxArchive::GetPartImage(std::string_view name, int small) {
    const int i = FindPart(name);
    if (i < 0) return nullptr;
    PartEntry& entry = m_parts[size_t(i)];
    const std::string folded = FoldCase(entry.name);
    if (folded != m_shownName) {
        // Only the part on show keeps its images: a thousand parts need not hold 600 KB each.
        if (const int shown = FindPart(m_shownName); shown >= 0) {
            m_parts[size_t(shown)].preview = IVImage();
            m_parts[size_t(shown)].thumbnail = IVImage();
        }
        m_shownName = folded;
        m_shownFailed = false;
    }
    if (entry.preview.width <= 0 && !m_shownFailed) {
        const int k = FindMeshObject(entry.name);
        auto* mesh = k < 0 ? nullptr : MDynCast<IVSTLData>(m_dataObjects[size_t(k)].Get());
        const bool wasLoaded = mesh && mesh->IsLoaded();
        if (mesh && mesh->LoadMesh()) {
            // Nothing else runs meanwhile: the pictures take every thread the model may use.
            const int threads = m_threads > 0 ? m_threads : tbb::this_task_arena::max_concurrency();
            RenderPreviews(*mesh, m_palette, threads, &entry.thumbnail, &entry.preview);
            if (!wasLoaded) mesh->UnloadMesh();
        } else {
            m_shownFailed = true;  // not tried again at every repaint
        }
    }
    return small ? &entry.thumbnail : &entry.preview;
}

uint64_t CVnxArchive::TotalTriangles() const {
    uint64_t total = 0;
    for (const PartEntry& e : m_parts) total += e.triangles;
    return total;
}

std::string CVnxArchive::FormatMemoryEstimate() const {
    return ::FormatMemoryEstimate(TotalTriangles());
}

Status CVnxArchive::CheckNewPartName(std::string_view from, const std::string& to) const {
    if (to.empty()) return Status::InvalidArgument("a part needs a name");
    for (const char c : to)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Status::InvalidArgument("a part name cannot hold a control character");
    const int other = FindPart(to);
    if (other >= 0 && CompareNoCase(m_parts[size_t(other)].name, from) != 0)
        return Status::InvalidArgument("the archive has a part of that name already");
    return Status::Ok();
}

Status CVnxArchive::RenamePart(std::string_view from, const std::string& to) {
    const int entry = FindPart(from);
    const int at = FindMeshObject(from);
    auto* mesh = at < 0 ? nullptr : MDynCast<IVSTLData>(m_dataObjects[size_t(at)].Get());
    if (entry < 0 || !mesh) return Status::NotFound("no part of that name");
    if (Status s = CheckNewPartName(from, to); !s.ok()) return s;
    PartEntry& e = m_parts[size_t(entry)];
    const bool shown = FoldCase(e.name) == m_shownName;
    ForgetName(e.name);
    mesh->SetName(to);
    e.name = to;
    ++m_names[FoldCase(to)];
    if (shown) m_shownName = FoldCase(to);
    SortParts();
    return Status::Ok();
}

void CVnxArchive::MakeUniquePartName(std::string& name) {
    if (!m_names.count(FoldCase(name))) return;
    std::string base;
    if (!SplitCounter(name, &base)) base = name;
    // Every counter below the one kept for this base is taken but those a name that left
    // gave back, so the first free one is the least of those that is still free, else the
    // first free from the one kept on.
    const std::string key = FoldCase(base);
    if (const auto freed = m_freedCounters.find(key); freed != m_freedCounters.end()) {
        while (!freed->second.empty()) {
            const uint64_t n = *freed->second.begin();
            freed->second.erase(freed->second.begin());
            std::string candidate = base + " (" + std::to_string(n) + ")";
            if (n >= 2 && !m_names.count(FoldCase(candidate))) {
                name = std::move(candidate);
                return;
            }
        }
    }
    uint64_t& next = m_nextCounter[key];
    for (uint64_t n = std::max<uint64_t>(next, 2);; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!m_names.count(FoldCase(candidate))) {
            next = n;
            name = std::move(candidate);
            return;
        }
    }
}

IVImage CVnxArchive::RenderPreviewImage(IVSTLData& mesh, int32_t width, int32_t height) {
    return ::RenderPreviewImage(mesh, width, height, m_palette);
}

void CVnxArchive::PlaceAsPart(IVObject& mesh) { SetMeshAxis(mesh); }

void CVnxArchive::AddPartEntry(IVSTLData& mesh) {
    PartEntry& e = m_parts.emplace_back();
    e.name = std::string(mesh.Name().View());
    FillEntry(e, mesh);
    ++m_names[FoldCase(e.name)];
}

void CVnxArchive::FillEntry(PartEntry& e, const IVSTLData& mesh) const {
    e.triangles = static_cast<uint32_t>(mesh.TriangleCount());
    e.volume = mesh.VolumeValue();
    e.area = mesh.AreaValue();
    e.size = mesh.BinarySize();
    e.packed = static_cast<int64_t>(double(mesh.PackedSize()) * m_archiveRatio);
    e.ratio = double(mesh.Ratio()) * m_archiveRatio;
}

void CVnxArchive::EraseEntries(size_t from, size_t to) {
    m_parts.erase(m_parts.begin() + ptrdiff_t(from), m_parts.begin() + ptrdiff_t(to));
    RebuildNames();
}

void CVnxArchive::ForgetName(const std::string& name) {
    if (const auto it = m_names.find(FoldCase(name)); it != m_names.end() && --it->second <= 0)
        m_names.erase(it);
    // Its counter may be free again; one at or above the first to try is found anyway.
    std::string base;
    long counter = 0;
    if (SplitCounter(name, &base, &counter))
        if (const auto it = m_nextCounter.find(FoldCase(base));
            it != m_nextCounter.end() && counter >= 0 && it->second > uint64_t(counter))
            m_freedCounters[FoldCase(base)].insert(uint64_t(counter));
}

void CVnxArchive::RebuildNames() {
    m_names.clear();
    m_nextCounter.clear();
    m_freedCounters.clear();
    for (const PartEntry& e : m_parts) ++m_names[FoldCase(e.name)];
}

int CVnxArchive::AddStl(const std::string& path) {
    if (!IsImportable(path))
        return Fail(kVnxUnsupportedFile, Status::Unsupported("not the name of a mesh file"));

    if (ReadsAsParts(path, m_splitGroups)) return AddFileParts(path);
    PreparedStl prepared;
    MDynPtr<IVSTLData> mesh;
    if (TakePrepared(path, &prepared)) {
        mesh = MDynPtrCast<IVSTLData>(prepared.mesh);
        if (!prepared.imported) return Fail(kVnxFileAccess, mesh->LastStatus());
    } else {
        mesh = MDynPtrCast<IVSTLData>(CreateObject("IVSTLData"));
        if (!mesh) return Fail(kVnxFileAccess, Status::NotFound("mesh data class not registered"));
        SetMeshAxis(*mesh);
        mesh->MeshStore().SetThreads(m_threads);
        if (!mesh->ImportSTL(path)) return Fail(kVnxFileAccess, mesh->LastStatus());
    }
    AddImportedPart(std::move(mesh), &prepared);
    m_status = Status::Ok();
    return kVnxOk;
}

int CVnxArchive::AddFileParts(const std::string& path) {
    std::vector<MMeshFilePart> parts;
    if (Status s = ReadMeshFileParts(path, m_splitGroups, &parts); !s.ok())
        return Fail(kVnxFileAccess, std::move(s));
    if (parts.empty())
        return Fail(kVnxFileAccess, Status::InvalidArgument("the file holds no mesh"));
    // Every part is coded before the first is added: a file either adds all its parts or none.
    std::vector<MDynPtr<IVSTLData>> meshes;
    for (MMeshFilePart& part : parts) {
        MDynPtr<IVSTLData> mesh = MDynPtrCast<IVSTLData>(CreateObject("IVSTLData"));
        if (!mesh) return Fail(kVnxFileAccess, Status::NotFound("mesh data class not registered"));
        SetMeshAxis(*mesh);
        if (!mesh->ImportMeshPart(path, part)) return Fail(kVnxFileAccess, mesh->LastStatus());
        part.mesh.reset();
        meshes.push_back(std::move(mesh));
    }
    // Judged against the list as it was before the file: two objects of one name in the file
    // are both new, the second made unique.
    std::vector<bool> skip(meshes.size(), false);
    for (size_t i = 0; m_skipExistingParts && i < meshes.size(); ++i) {
        const std::string name(meshes[i]->Name().View());
        skip[i] = FindPart(name) >= 0;
        if (skip[i]) m_skippedOnAdd.emplace_back(path, name);
    }
    LeftOutFacets leftOut;
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (skip[i]) continue;
        MDynPtr<IVSTLData>& mesh = meshes[i];
        PreparedStl none;
        AddImportedPart(std::move(mesh), &none);
        leftOut.collapsed += m_lastAddLeftOut.collapsed;
        leftOut.repeated += m_lastAddLeftOut.repeated;
    }
    m_lastAddLeftOut = leftOut;
    m_status = Status::Ok();
    return kVnxOk;
}

void CVnxArchive::AddImportedPart(MDynPtr<IVSTLData> mesh, PreparedStl* preparedPart) {
    PreparedStl& prepared = *preparedPart;
    MDynPtr<MDynBase> section = CreateObject("IVSection");
    std::string name(mesh->Name().View());
    if (const int old = FindPart(name); m_replaceOnAdd && old >= 0) {
        RemovePart(m_parts[size_t(old)].name);
        EraseEntries(size_t(old), size_t(old) + 1);
    }
    MakeUniquePartName(name);
    mesh->SetName(name);
    AddPartEntry(*mesh);
    if (prepared.preview.width > 0) {
        // As if the new part had been asked about: it is the one on show now.
        if (const int shown = FindPart(m_shownName); shown >= 0) {
            m_parts[size_t(shown)].preview = IVImage();
            m_parts[size_t(shown)].thumbnail = IVImage();
        }
        m_parts.back().preview = std::move(prepared.preview);
        m_parts.back().thumbnail = std::move(prepared.thumbnail);
        m_shownName = FoldCase(name);
        m_shownFailed = false;
    }
    BindPart(MDynPtr<MDynBase>(mesh), section);
    m_lastAddLeftOut = {mesh->CollapsedFacets(), mesh->RepeatedFacets()};
    mesh->UnloadMesh();
    SortParts();
    if (!prepared.ahead.empty()) {
        std::vector<VnxPackCache::Ahead>& ahead = m_packCache.ahead;
        for (VnxPackCache::Ahead& block : prepared.ahead) ahead.push_back(std::move(block));
        std::stable_sort(ahead.begin(), ahead.end(),
                         [](const auto& a, const auto& b) { return a.index < b.index; });
    }
}

bool CVnxArchive::TakePrepared(const std::string& path, PreparedStl* out) {
    const auto it = std::find_if(m_prepared.begin(), m_prepared.end(),
                                 [&](const PreparedStl& p) { return p.path == path; });
    if (it == m_prepared.end()) return false;
    if (!it->read) ReadRound(size_t(it - m_prepared.begin()));
    *out = std::move(*it);
    m_prepared.erase(m_prepared.begin(), it + 1);
    return true;
}

void CVnxArchive::ImportPrepared(PreparedStl& part, bool code, MProgressSlices* slices) {
    std::optional<MProgressSlices::Slice> own;
    if (slices) own.emplace(*slices);
    auto* mesh = MDynCast<IVSTLData>(part.mesh.Get());
    part.imported = mesh->ImportSTL(part.path, code);
    // Only the coded form waits for AddStl: a batch never holds its meshes.
    if (part.imported && code) mesh->UnloadMesh();
}

void CVnxArchive::PrepareStl(const std::vector<std::string>& paths) {
    m_prepared.clear();
    // Made and placed here, on the model's thread, as AddStl makes them: the object model's
    // registry and the default axis are the process's. Nothing is read yet.
    for (const std::string& path : paths) {
        // A file of several parts is read when AddStl comes to it.
        if (!IsImportable(path) || ReadsAsParts(path, m_splitGroups)) continue;
        MDynPtr<IVSTLData> mesh = MDynPtrCast<IVSTLData>(CreateObject("IVSTLData"));
        if (!mesh) continue;  // AddStl fails on it as it would have
        SetMeshAxis(*mesh);
        PreparedStl& part = m_prepared.emplace_back();
        part.path = path;
        part.mesh = MDynPtr<MDynBase>(mesh);
        part.triangles = EstimateMeshTriangles(path);
    }
}

void CVnxArchive::ReadRound(size_t first) {
    // The round: the unread files from `first` on, at most the budget of them (or one file
    // that is larger by itself).
    size_t end = first + 1;
    uint64_t sum = m_prepared[first].triangles;
    while (end < m_prepared.size() && !m_prepared[end].read &&
           sum + m_prepared[end].triangles <= m_prepareBudget)
        sum += m_prepared[end++].triangles;
    const bool withLast = end == m_prepared.size();
    std::optional<tbb::task_arena> arena;
    if (m_threads != 1) arena.emplace(m_threads > 0 ? m_threads : int(tbb::task_arena::automatic));

    // Files side by side keep the threads busy better than one file read on several (the
    // parallel weld gains 1.5 times on 16 threads): from a quarter as many files as threads
    // on, each file is read on one.
    const size_t files = end - first;
    const int inner = !arena || files * 4 >= size_t(arena->max_concurrency()) ? 1 : 0;
    for (size_t i = first; i < end; ++i)
        MDynCast<IVSTLData>(m_prepared[i].mesh.Get())
            ->MeshStore()
            .SetThreads(m_threads == 1 ? 1 : inner);
    MProgressPhase phase(0.0, double(files));
    // The batch's last file has its previews drawn while its mesh is coded (both only read
    // it), beside the other files of its round.
    const auto one = [&](size_t i, MProgressSlices* slices) {
        if (!withLast || i + 1 != end) {
            ImportPrepared(m_prepared[i], true, slices);
            return;
        }
        ImportLastPrepared(m_prepared[i], arena.has_value(), slices);
    };
    if (!arena || files < 2) {
        for (size_t i = first; i < end; ++i) {
            if (arena)
                arena->execute([&] { one(i, nullptr); });
            else
                one(i, nullptr);
            ProgressStep(1.0);
        }
    } else {
        {
            // A file a slice, each one unit of the round.
            MProgressSlices slices(files, double(files));
            arena->execute(
                [&] { tbb::parallel_for(first, end, [&](size_t i) { one(i, &slices); }); });
        }
        ProgressStep(double(files));
    }
    for (size_t i = first; i < end; ++i) m_prepared[i].read = true;
}

void CVnxArchive::ImportLastPrepared(PreparedStl& part, bool inArena, MProgressSlices* slices) {
    std::optional<MProgressSlices::Slice> own;
    if (slices) own.emplace(*slices);
    const bool isolated = slices != nullptr;
    IVSTLData& mesh = *MDynCast<IVSTLData>(part.mesh.Get());
    part.imported = mesh.ImportSTL(part.path, false, false);
    if (!part.imported) return;
    bool done = false;
    // With cores to spare, the coded stream is deflated as it grows, for the save; only for a
    // file alone in its round (run on the model's thread, and the model holds everything a
    // save writes before it).
    std::optional<DeflateAhead> ahead;
    if (inArena && !isolated && mesh.MeshStore().FacetCount() >= kDeflateAheadFacets)
        if (const int64_t place = PlaceOfNewPart(mesh); place >= 0) ahead.emplace(size_t(place));
    const auto render = [&](int threads) {
        RenderPreviews(mesh, m_palette, threads, &part.thumbnail, &part.preview);
    };
    if (inArena) {
        // Run inside the round's arena: the group's tasks share its threads. The coding, on
        // whichever thread, shows as the unit of this file that coding on this thread would.
        MProgressSlices codingSlice(1, 1.0);
        tbb::task_group coding;
        coding.run([&] {
            MProgressSlices::Slice slice(codingSlice);
            done = mesh.CodeMesh(ahead ? &*ahead : nullptr);
        });
        coding.run([&] { mesh.MeasureMesh(); });
        // The walk is one thread's work and the longest: the pictures are drawn in bands on
        // the other threads, in an arena of their own. A band task in this arena could be
        // stolen by the coding thread while it waits for its links and would then hold up the
        // walk behind it.
        render(std::max(1, tbb::this_task_arena::max_concurrency() - 1));
        coding.wait();
        if (ahead) ahead->Finish(done ? mesh.CodedMesh() : nullptr, &part.ahead);
    } else {
        mesh.MeasureMesh();
        // Drawn first: the renderer's buffers are gone before coding builds the links.
        render(1);
        done = mesh.CodeMesh();
    }
    part.imported = done;
    if (done) mesh.UnloadMesh();
}

int64_t CVnxArchive::PlaceOfNewPart(IVSTLData& mesh) {
    // Laid out as SaveArchive writes the document: its header, every data object, then the
    // new part. A part without its coded stream would be coded again on the way.
    for (const auto& o : m_dataObjects)
        if (const auto* part = MDynCast<IVSTLData>(o.Get()))
            if (!part->CodedMesh() || part->CodedMesh()->major < 2) return -1;
    MCountingFile layout;
    if (!DocumentHeader().WriteHeader(layout)) return -1;
    for (const auto& o : m_dataObjects)
        if (!WriteObject(*o, layout)) return -1;
    // The part lists its section among the objects that depend on it: laid out bound to one,
    // as BindPart binds it, and left as it was.
    MDynPtr<MDynBase> sectionObject = CreateObject("IVSection");
    auto* section = MDynCast<IVSection>(sectionObject.Get());
    if (!section) return -1;
    section->AddInput(&mesh);
    const int64_t place = mesh.WriteLayout(layout);
    section->ClearInputs();
    return place < int64_t(kVnxHeaderSize) ? -1 : place - int64_t(kVnxHeaderSize);
}

void CVnxArchive::BindPart(const MDynPtr<MDynBase>& meshObject,
                           const MDynPtr<MDynBase>& sectionObject) {
    auto* mesh = MDynCast<IVSTLData>(meshObject.Get());
    auto* section = MDynCast<IVSection>(sectionObject.Get());
    MDynPtr<MDynBase> meshParameters = mesh->CreateParameters();
    SetPartColours(meshParameters.Get());
    AppendToModel(meshObject, meshParameters);
    if (!section) return;
    section->ClearInputs();
    section->AddInput(mesh);
    section->CopyAxis(*mesh);
    AppendToModel(sectionObject, section->CreateParameters());
}

void CVnxArchive::AppendToModel(const MDynPtr<MDynBase>& object,
                                const MDynPtr<MDynBase>& parameters) {
    m_dataObjects.push_back(object);
    m_parameterObjects.push_back(parameters);
    EnsureScene().AddObject(MDynPtrCast<IVObject>(object), parameters, 0);
}

void CVnxArchive::MarkForRemoval(size_t index) {
    if (index < m_parts.size()) m_parts[index].marked = 1;
}

void CVnxArchive::DropMarkedEntries() {
    std::erase_if(m_parts, [](const PartEntry& e) { return e.marked != 0; });
    RebuildNames();
}

void CVnxArchive::SortParts() {
    std::sort(m_parts.begin(), m_parts.end(), [](const PartEntry& a, const PartEntry& b) {
        return CompareNoCase(a.name, b.name) < 0;
    });
}

int CVnxArchive::AddMeshPart(const MDynPtr<IVSTLData>& mesh) {
    if (!mesh || !mesh->CodedMesh())
        return Fail(kVnxFileAccess, Status::InvalidArgument("the part keeps no coded mesh"));
    std::string name(mesh->Name().View());
    MakeUniquePartName(name);
    mesh->SetName(name);
    // Placed afresh like any new part: the axis it had belonged to the model it left.
    SetMeshAxis(*mesh);
    AddPartEntry(*mesh);
    BindPart(MDynPtr<MDynBase>(mesh), CreateObject("IVSection"));
    SortParts();
    m_status = Status::Ok();
    return kVnxOk;
}

void CVnxArchive::Swap(CVnxArchive& other) {
    std::swap(m_parts, other.m_parts);
    std::swap(m_names, other.m_names);
    std::swap(m_nextCounter, other.m_nextCounter);
    std::swap(m_freedCounters, other.m_freedCounters);
    std::swap(m_shownName, other.m_shownName);
    std::swap(m_shownFailed, other.m_shownFailed);
    std::swap(m_dataObjects, other.m_dataObjects);
    std::swap(m_parameterObjects, other.m_parameterObjects);
    std::swap(m_scene, other.m_scene);
    std::swap(m_archiveRatio, other.m_archiveRatio);
    std::swap(m_packCache, other.m_packCache);
    std::swap(m_palette, other.m_palette);
    std::swap(m_status, other.m_status);
}

int CVnxArchive::Fail(int code, Status status) {
    m_status = std::move(status);
    return code;
}
