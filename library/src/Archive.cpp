/*
 * Opens, edits and saves an archive of meshes by driving a CVnxArchive model, and turns that
 * model's results into the library's own codes and messages. Open notes the file's identity before
 * reading it, and Save compares that identity under a lock so that another writer's work is not
 * overwritten. Both forms of AddMesh feed one template that checks the whole input, welds it,
 * codes it and hands it to the model, while reads decode a part for one scope and then let it go.
 * Figures found by decoding are kept per mesh object, so even const methods change shared state.
 */
#include "trivault/Archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/CVnxArchive.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynPtr.h"
#include "foundation/MFileLock.h"
#include "foundation/Status.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlTypes.h"

namespace trivault {

// Grid coordinates go out to callers unscaled, and callers divide them by kGridScale, while the
// double forms are converted with the core's own scale. If the two differed, Mesh and GridMesh
// would describe different sizes.
static_assert(kGridScale == StlGridScale);

const char* Version() { return TRIVAULT_LIBRARY_VERSION; }

namespace {

// Busy has no counterpart among these cases, since Save decides it from the file on disk and not
// from a core status. A value outside the enum ends as IoError.
ErrorCode CodeOf(StatusCode code) {
    switch (code) {
        case StatusCode::Ok:
            return ErrorCode::Ok;
        case StatusCode::IoError:
            return ErrorCode::IoError;
        case StatusCode::Corrupt:
            return ErrorCode::Corrupt;
        case StatusCode::Unsupported:
            return ErrorCode::Unsupported;
        case StatusCode::InvalidArgument:
            return ErrorCode::InvalidArgument;
        case StatusCode::NotFound:
            return ErrorCode::NotFound;
    }
    return ErrorCode::IoError;
}

// Every message names what it is about first: the file, or the archive and its part.
Status Fail(ErrorCode code, const std::string& subject, std::string_view why) {
    return Status(code, subject + ": " + std::string(why));
}

// Called once an operation is known to have failed, so it must not return Ok: when the core
// recorded no error, the fallback code and reason are used instead. With subject "a.vnx", a core
// message "cut short" becomes "a.vnx: cut short", while "a.vnx: cut short" is kept as it is.
Status FromCore(const ::Status& core, const std::string& subject, ErrorCode fallback,
                std::string_view fallbackWhy) {
    if (core.ok()) return Fail(fallback, subject, fallbackWhy);
    std::string why(core.message());
    // The core's messages often name the file already.
    if (why.find(subject) != std::string::npos) return Status(CodeOf(core.code()), why);
    return Fail(CodeOf(core.code()), subject, why);
}

// The length test comes first because size() - 4 would wrap around for a shorter path. Only ASCII
// letters are folded, so "Parts.VNX" passes whatever the locale.
bool EndsWithVnx(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".vnx";
}

// What a file on disk is, as far as telling it from a replacement goes.
struct FileIdentity {
    bool exists = false;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modifiedNs = 0;
    // Compares all five fields. A file swapped in by a rename normally shows another inode, and
    // one rewritten in place another size or time; two files that do not exist compare equal.
    bool operator==(const FileIdentity&) const = default;
};

// Any failure of stat, not just a missing file, gives the default identity with exists false.
// errno is left as stat set it, and Open reads it to tell the cases apart.
FileIdentity IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
    // Present-day times are near 1.8e18, which int64_t holds.
    return {true, uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size),
            int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The figures that only the decoded mesh tells.
struct DecodedFigures {
    uint32_t vertices = 0;
    double min[3] = {0.0, 0.0, 0.0};
    double max[3] = {0.0, 0.0, 0.0};
    double volume = 0.0;
    double area = 0.0;
};

// Decodes the mesh for the scope when it is not loaded, and gives its memory back after.
class LoadedMesh {
public:
    // m_wasLoaded is set in the initializer list, before LoadMesh runs in the body, and so records
    // the state the mesh was found in. Check ok() before using Store().
    explicit LoadedMesh(IVSTLData& mesh) : m_mesh(mesh), m_wasLoaded(mesh.IsLoaded()) {
        m_ok = m_mesh.LoadMesh();
    }
    ~LoadedMesh() {
        // A mesh that was already loaded stays loaded, so an inner scope on the same mesh does not
        // take the store away from an outer one.
        if (!m_wasLoaded) m_mesh.UnloadMesh();
    }
    LoadedMesh(const LoadedMesh&) = delete;
    LoadedMesh& operator=(const LoadedMesh&) = delete;
    bool ok() const { return m_ok; }
    const MStlBase& Store() const { return m_mesh.MeshStore(); }

private:
    IVSTLData& m_mesh;
    bool m_wasLoaded;
    bool m_ok = false;
};

}  // namespace

// Everything an archive knows sits here, so Open can start over by assigning a fresh Impl. The
// figures map is keyed by the mesh object's address, which holds only while that object lives:
// whoever drops a mesh must erase its entry first.
struct Archive::Impl {
    std::string path;
    std::unique_ptr<CVnxArchive> model = std::make_unique<CVnxArchive>();
    bool modified = false;
    // The file as it was read or last written.
    FileIdentity disk;
    // Per mesh object, the figures found by decoding it.
    mutable std::unordered_map<const IVSTLData*, DecodedFigures> figures;

    // Gives a borrowed pointer into the model, or null without a match. It searches the model's
    // data objects, whereas FindPart searches the list of entries; Remove needs both.
    IVSTLData* MeshOf(std::string_view name) const {
        const int i = model->FindMeshObject(name);
        if (i < 0) return nullptr;
        return MDynCast<IVSTLData>(model->DataObjects()[size_t(i)].Get());
    }
    // What a message about the archive names: its file, or "archive" before it has one.
    std::string Subject() const { return path.empty() ? std::string("archive") : path; }
    std::string PartSubject(std::string_view name) const {
        return Subject() + ": part " + std::string(name);
    }
    Status NoPart(std::string_view name) const {
        return Fail(ErrorCode::NotFound, Subject(), "no part named " + std::string(name));
    }
    // On success *out points into the figures map. An unordered_map keeps its elements in place
    // when it grows, so the pointer holds until Remove erases the entry or Open replaces the Impl.
    // A failed decode stores nothing, and the next call tries again.
    Status Figures(IVSTLData& mesh, const std::string& name, const DecodedFigures** out) const {
        if (auto it = figures.find(&mesh); it != figures.end()) {
            *out = &it->second;
            return {};
        }
        LoadedMesh loaded(mesh);
        if (!loaded.ok())
            return FromCore(mesh.LastStatus(), PartSubject(name), ErrorCode::Corrupt,
                            "the mesh does not decode");
        const MStlBase& store = loaded.Store();
        DecodedFigures f;
        f.vertices = store.VertexCount();
        // The box is read only when there are facets; otherwise min and max keep their zeros, as
        // PartInfo promises for an empty mesh.
        if (store.FacetCount() > 0) {
            const MStlBox& b = store.Box();
            const int32_t lo[3] = {b.minX, b.minY, b.minZ}, hi[3] = {b.maxX, b.maxY, b.maxZ};
            for (int k = 0; k < 3; ++k) {
                f.min[k] = GridToStl(lo[k]);
                f.max[k] = GridToStl(hi[k]);
            }
        }
        f.volume = store.Volume();
        f.area = store.SurfaceArea();
        *out = &(figures[&mesh] = f);
        return {};
    }
    Status Info(const PartEntry& entry, PartInfo* info) const {
        IVSTLData* mesh = MeshOf(entry.name);
        if (!mesh) return NoPart(entry.name);
        const DecodedFigures* f = nullptr;
        // The figures are fetched before anything is written, so a part that does not decode
        // leaves *info untouched.
        if (Status s = Figures(*mesh, entry.name, &f); !s.ok()) return s;
        info->name = entry.name;
        info->triangles = entry.triangles;
        info->vertices = f->vertices;
        for (int k = 0; k < 3; ++k) {
            info->min[k] = f->min[k];
            info->max[k] = f->max[k];
        }
        info->volume = f->volume;
        info->area = f->area;
        // Before a save the entry holds minus the ratio; the coded stream is what will be
        // stored.
        info->packedSize = entry.packed >= 0 ? entry.packed : mesh->PackedSize();
        // PackedSize can be negative as well; the size is then the byte count of the coded stream
        // held in memory.
        if (info->packedSize < 0 && mesh->CodedMesh())
            info->packedSize = int64_t(mesh->CodedMesh()->bytes.size());
        return {};
    }
    // The name the part just added was given: the last mesh object of the model's.
    std::string LastAddedName() const {
        const auto& objects = model->DataObjects();
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            if (const auto* mesh = MDynCast<IVSTLData>(it->Get()))
                return std::string(mesh->Name().View());
        return {};
    }
    template <typename Coordinate>
    Status Read(std::string_view name, MeshArrays<Coordinate>* out) const;
    template <typename Grid>
    Status Add(const std::string& name, size_t coordinates, Grid grid,
               std::span<const uint32_t> faces, std::string* added);
};

Archive::Archive() : m(std::make_unique<Impl>()) { m->model->ResetScene(); }
// These are defaulted here and not in the header because unique_ptr needs the complete Impl to
// destroy it. A moved-from archive holds no Impl, and the methods dereference it unchecked, so
// such an object may only be assigned to or destroyed.
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

Status Archive::Open(const std::string& path, bool create) {
    *m = Impl{};
    m->model->ResetScene();
    if (!EndsWithVnx(path))
        return Fail(ErrorCode::Unsupported, path, "an archive's name ends in .vnx");
    // Taken before the file is read. If another program replaces the file in between, the identity
    // is older than the contents and Save answers Busy; taken afterwards, it would match the
    // replacement and Save would overwrite it.
    const FileIdentity disk = IdentityOf(path);
    if (!disk.exists) {
        // Copied at once, because later library calls may change errno. Anything other than
        // ENOENT, such as a folder without access, is an IoError even with `create`.
        const int error = errno;
        if (error != ENOENT) return Fail(ErrorCode::IoError, path, std::strerror(error));
        if (!create) return Fail(ErrorCode::NotFound, path, "no such file");
        // m->disk keeps its default, with exists false, which tells Save that this archive has no
        // earlier file to compare with.
        m->path = path;
        return {};
    }
    // A writer that was killed before it wrote anything leaves an empty file: no archive yet.
    if (disk.size == 0 && create) {
        m->path = path;
        // The size of 0 is kept in the identity, and Save then treats the archive as new. Without
        // `create` an empty file goes on to the reader below.
        m->disk = disk;
        return {};
    }
    // Parts are decoded when they are asked for, each once, not all of them up front.
    m->model->SetDecodeOnRead(false);
    // The path and identity are stored only after this succeeds, so a Save after a failed Open
    // finds no path and writes nothing.
    const int r = m->model->OpenArchive(path);
    if (r < 0) {
        // A copy, because the next statement destroys the model that holds the status.
        const ::Status why = m->model->LastStatus();
        *m = Impl{};
        m->model->ResetScene();
        switch (r) {
            case kVnxNotVnx:
                // The file is not what its name says.
                return Fail(ErrorCode::Corrupt, path,
                            why.ok() ? std::string_view("not a VNX archive") : why.message());
            case kVnxEncrypted:
                return Fail(ErrorCode::Unsupported, path, "the archive is encrypted");
            default:
                return FromCore(why, path, ErrorCode::IoError, "cannot be read");
        }
    }
    m->path = path;
    m->disk = disk;
    return {};
}

const std::string& Archive::Path() const { return m->path; }
bool Archive::Modified() const { return m->modified; }

std::vector<std::string> Archive::PartNames() const {
    std::vector<std::string> names;
    for (const PartEntry& part : m->model->Parts()) names.push_back(part.name);
    return names;
}

bool Archive::HasPart(std::string_view name) const { return m->MeshOf(name) != nullptr; }

Status Archive::Part(std::string_view name, PartInfo* part) const {
    const int i = m->model->FindPart(name);
    // The entry supplies the stored figures, and Info then finds the mesh object by the entry's
    // own name, not by the caller's spelling.
    if (i < 0) return m->NoPart(name);
    return m->Info(m->model->Parts()[size_t(i)], part);
}

Status Archive::Parts(std::vector<PartInfo>* parts) const {
    parts->clear();
    for (const PartEntry& entry : m->model->Parts()) {
        PartInfo info;
        // The first part that fails ends the listing; the parts before it stay in the vector.
        if (Status s = m->Info(entry, &info); !s.ok()) return s;
        parts->push_back(std::move(info));
    }
    return {};
}

template <typename Coordinate>
Status Archive::Impl::Read(std::string_view name, MeshArrays<Coordinate>* out) const {
    // Cleared before the lookup, so that no failure leaves an earlier mesh in the caller's arrays.
    out->vertices.clear();
    out->faces.clear();
    IVSTLData* mesh = MeshOf(name);
    if (!mesh) return NoPart(name);
    LoadedMesh loaded(*mesh);
    if (!loaded.ok())
        return FromCore(mesh->LastStatus(), PartSubject(name), ErrorCode::Corrupt,
                        "the mesh does not decode");
    const MStlBase& store = loaded.Store();
    const uint32_t vertices = store.VertexCount();
    out->vertices.resize(size_t(vertices) * 3);
    Coordinate* v = out->vertices.data();
    // Vertices go out in store order without gaps. The facets below copy their corner references
    // unchanged, which makes them right as indices only as long as this order is kept.
    for (uint32_t i = 0; i < vertices; ++i) {
        const MStlVertex& p = store.Vertex(i);
        if constexpr (std::is_same_v<Coordinate, double>) {
            *v++ = GridToStl(p.x);
            *v++ = GridToStl(p.y);
            *v++ = GridToStl(p.z);
        } else {
            *v++ = p.x;
            *v++ = p.y;
            *v++ = p.z;
        }
    }
    out->faces.reserve(size_t(store.FacetCount()) * 3);
    // The store can have slots that hold no facet, so the loop runs over FacetSlots() and skips
    // those, while the reservation above uses the smaller FacetCount().
    for (MStlFacetRef f = 0; f < store.FacetSlots(); ++f) {
        if (!store.IsFacet(f)) continue;
        const MStlFacet& facet = store.Facet(f);
        out->faces.insert(out->faces.end(), {facet.v[0], facet.v[1], facet.v[2]});
    }
    return {};
}

Status Archive::ReadMesh(std::string_view name, Mesh* mesh) const { return m->Read(name, mesh); }
Status Archive::ReadMesh(std::string_view name, GridMesh* mesh) const {
    return m->Read(name, mesh);
}

Status Archive::AddFile(const std::string& path, std::string* added) {
    const int r = m->model->AddStl(path);
    if (r == kVnxUnsupportedFile)
        return FromCore(m->model->LastStatus(), path, ErrorCode::Unsupported,
                        "the file format is not supported");
    if (r < 0) return FromCore(m->model->LastStatus(), path, ErrorCode::IoError, "cannot be read");
    m->modified = true;
    if (added) *added = m->LastAddedName();
    return {};
}

// `coordinates` is the length of the vertex array, and `grid(i, &point)` writes vertex i in grid
// units or returns false when it does not fit. It is called once for each vertex as a check and
// again when a facet first uses that vertex, so it must give the same answer both times.
template <typename Grid>
Status Archive::Impl::Add(const std::string& name, size_t coordinates, Grid grid,
                          std::span<const uint32_t> faces, std::string* added) {
    const std::string subject = "mesh " + name;
    if (name.empty()) return Status(ErrorCode::InvalidArgument, "a part needs a name");
    for (const auto& [what, length] : {std::pair{"vertex", coordinates}, {"face", faces.size()}})
        if (length % 3 != 0)
            return Fail(ErrorCode::InvalidArgument, subject,
                        std::string("the ") + what + " array's length " + std::to_string(length) +
                            " is not a multiple of 3");
    const size_t vertexCount = coordinates / 3;
    // The face count is narrowed to uint32_t for ReservePool further down, and this keeps that
    // cast exact.
    if (faces.size() / 3 > UINT32_MAX)
        return Fail(ErrorCode::InvalidArgument, subject, "more than 2^32 - 1 faces");
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return Fail(ErrorCode::InvalidArgument, subject,
                        "a part name cannot hold a control character");
    // Every corner is checked before anything is built, so a refused mesh changes nothing.
    for (size_t i = 0; i < faces.size(); ++i)
        if (faces[i] >= vertexCount)
            return Fail(ErrorCode::InvalidArgument, subject,
                        "face " + std::to_string(i / 3) + " refers to vertex " +
                            std::to_string(faces[i]) + " of " + std::to_string(vertexCount));
    std::array<int32_t, 3> point{};
    // Unlike the welding below, this looks at vertices that no face uses too, so one bad
    // coordinate refuses the mesh even if it is unused.
    for (size_t i = 0; i < vertexCount; ++i)
        if (!grid(i, &point))
            return Fail(
                ErrorCode::InvalidArgument, subject,
                "vertex " + std::to_string(i) + " is not a number or lies beyond the grid's range");

    // Built apart from the model, which sees the mesh only at AddMeshPart; a return before that
    // drops it and leaves the archive unchanged.
    MDynPtr<IVSTLData> mesh = MDynPtr<IVSTLData>::Make();
    mesh->SetName(name);
    MStlBase& store = mesh->MeshStore();
    // Only the vertices a facet uses join the mesh, welded as a file's corners are.
    std::vector<MStlVertexRef> refs(vertexCount, kNoRef);
    // Indexing refs without a check is sound because every face index was compared with
    // vertexCount above. Each input vertex goes to the store at most once, and different input
    // vertices on one grid point get the same reference.
    const auto vertex = [&](uint32_t i) {
        if (refs[i] == kNoRef) {
            (void)grid(i, &point);
            refs[i] = store.AddVertex(point[0], point[1], point[2], false);
        }
        return refs[i];
    };
    // A facet that repeats an earlier one's corners in the same cyclic order is left out,
    // as reading a file leaves it out.
    struct TripleHash {
        // Equal hashes cost only time, since the set still compares the three references
        // themselves.
        size_t operator()(const std::array<MStlVertexRef, 3>& t) const {
            return (size_t(t[0]) * 0x9E3779B97F4A7C15ull) ^ (size_t(t[1]) * 0xC2B2AE3D27D4EB4Full) ^
                   t[2];
        }
    };
    std::unordered_set<std::array<MStlVertexRef, 3>, TripleHash> seen;
    seen.reserve(faces.size() / 3);
    store.ReservePool(uint32_t(faces.size() / 3));
    for (size_t f = 0; f < faces.size(); f += 3) {
        // Braces evaluate their items from left to right, so vertices are added in the order the
        // faces first use them, the same on each compiler.
        const std::array<MStlVertexRef, 3> t{vertex(faces[f]), vertex(faces[f + 1]),
                                             vertex(faces[f + 2])};
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
        // Compared from the lowest corner on; stored as given.
        std::array<MStlVertexRef, 3> key = t;
        // Finds the position of the smallest reference. Corners (4,2,1) have it at position 2 and
        // (2,1,4) at position 1; both rotate to (1,4,2), so the second is a repeat. The reversed
        // facet (1,2,4) keeps its own key and is stored.
        const size_t low = t[0] < t[1] ? (t[0] < t[2] ? 0 : 2) : (t[1] < t[2] ? 1 : 2);
        std::rotate(key.begin(), key.begin() + ptrdiff_t(low), key.end());
        if (!seen.insert(key).second) continue;
        (void)store.AddFacet(t[0], t[1], t[2], 0);
    }
    // Catches input whose faces all collapsed. An empty face list is let through here.
    if (!faces.empty() && store.FacetCount() == 0)
        return Fail(ErrorCode::InvalidArgument, subject,
                    "every face is degenerate on the 1/" + std::to_string(kGridScale) +
                        " grid (two corners on one grid point)");
    mesh->MeasureMesh();
    // Coding needs the loaded mesh, so it comes before UnloadMesh. Reads of the part afterwards
    // decode it again.
    if (!mesh->CodeMesh())
        return FromCore(mesh->LastStatus(), subject, ErrorCode::InvalidArgument,
                        "the mesh cannot be coded");
    mesh->UnloadMesh();
    if (model->AddMeshPart(mesh) != kVnxOk)
        return FromCore(model->LastStatus(), subject, ErrorCode::InvalidArgument,
                        "the mesh cannot be added");
    modified = true;
    // Read after AddMeshPart, because joining the model is what makes the name unique.
    if (added) *added = std::string(mesh->Name().View());
    return {};
}

Status Archive::AddMesh(const std::string& name, std::span<const double> vertices,
                        std::span<const uint32_t> faces, std::string* added) {
    // Stops at the first coordinate that does not fit and may leave the point half written; Add
    // then returns without using it.
    const auto grid = [&](size_t i, std::array<int32_t, 3>* p) {
        for (int k = 0; k < 3; ++k) {
            const double value = vertices[i * 3 + size_t(k)];
            if (!StlFitsGrid(value)) return false;
            (*p)[size_t(k)] = StlToGrid(value);
        }
        return true;
    };
    return m->Add(name, vertices.size(), grid, faces, added);
}

Status Archive::AddMesh(const std::string& name, std::span<const int32_t> gridVertices,
                        std::span<const uint32_t> faces, std::string* added) {
    // Every int32_t is already a grid coordinate, so nothing is refused here and the values are
    // not rounded.
    const auto grid = [&](size_t i, std::array<int32_t, 3>* p) {
        for (int k = 0; k < 3; ++k) (*p)[size_t(k)] = gridVertices[i * 3 + size_t(k)];
        return true;
    };
    return m->Add(name, gridVertices.size(), grid, faces, added);
}

Status Archive::Remove(std::string_view name) {
    const int i = m->model->FindPart(name);
    IVSTLData* mesh = m->MeshOf(name);
    if (i < 0 || !mesh) return m->NoPart(name);
    // A copy in the stored spelling, since the caller's name may differ in case and the entry
    // itself is about to go.
    const std::string found = m->model->Parts()[size_t(i)].name;
    // Done while the mesh still exists. Left in the map, the figures could later be handed out for
    // a new mesh allocated at the same address.
    m->figures.erase(mesh);
    if (m->model->RemovePart(found) != kVnxOk)
        return FromCore(m->model->LastStatus(), m->PartSubject(name), ErrorCode::NotFound,
                        "cannot be removed");
    // Uses the index found at the top, so nothing before this may reorder the entries.
    m->model->MarkForRemoval(size_t(i));
    m->model->DropMarkedEntries();
    m->modified = true;
    return {};
}

Status Archive::Rename(std::string_view from, const std::string& to) {
    if (!m->MeshOf(from)) return m->NoPart(from);
    if (::Status s = m->model->RenamePart(from, to); !s.ok())
        return FromCore(s, m->PartSubject(from), ErrorCode::InvalidArgument, "cannot be renamed");
    // The kept figures stay valid, since they belong to the mesh object and hold no name.
    m->modified = true;
    return {};
}

Status Archive::Save() {
    const std::string& path = m->path;
    if (path.empty()) return Status(ErrorCode::InvalidArgument, "the archive has no path");
    MFileLock lock;
    // Locked before the identity is compared; in the other order, a program that takes the same
    // lock could replace the file between the check and the write.
    if (::Status s = lock.Acquire(path); !s.ok())
        return FromCore(s, path, ErrorCode::IoError, "cannot be locked");
    // Another program's change since this one read the file would be lost unseen.
    const FileIdentity now = IdentityOf(path);
    // An archive opened on a missing or empty file has no identity worth comparing, so the lock is
    // asked instead. Otherwise all five fields must match those noted at the last Open or Save.
    const bool wasNew = !m->disk.exists || m->disk.size == 0;
    if (wasNew ? !lock.Fresh() : !(now == m->disk))
        return Fail(ErrorCode::Busy, path,
                    "another program changed the archive since it was read; open it again");
    if (m->model->SaveArchive(path) != kVnxOk)
        return FromCore(m->model->LastStatus(), path, ErrorCode::IoError, "cannot be written");
    // The written file has a new identity, and without this the next Save would answer Busy to our
    // own change. It is read while `lock` is still in scope.
    m->disk = IdentityOf(path);
    m->modified = false;
    return {};
}

}  // namespace trivault
