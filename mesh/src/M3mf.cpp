// 3MF through lib3mf. Read: every build item of the model is a part, its object's mesh (or the
// meshes its components name, each with its own transform) placed by the item's transform.
// Written: one mesh object and one build item.

#include <Model/COM/NMR_DLLInterfaces.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "M3mfPackage.h"
#include "M3mfZip.h"
#include "MMeshBuilder.h"
#include "MMeshReaders.h"
#include "foundation/MFile.h"
#include "foundation/MFileName.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlTypes.h"

namespace mesh::detail {
namespace {

using namespace NMR;

// Releases a lib3mf instance when it goes.
class Held {
public:
    Held() = default;
    ~Held() {
        if (m_p) lib3mf_release(m_p);
    }
    // A copy would hold the same pointer, and both destructors would release it.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Gives a lib3mf call the place to store its result. Nothing held before is released, so each
    // Held takes one instance in its life; that is why the loops below declare a fresh one on
    // every turn.
    PLib3MFBase** Out() { return &m_p; }
    PLib3MFBase* Get() const { return m_p; }

private:
    PLib3MFBase* m_p = nullptr;
};

using Affine = M3mfTransform;

// Three rows of four: the left 3x3 block is the linear part and the last column the shift, which
// is zero here.
constexpr Affine kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// Both sides index by row, then column, so the fields are copied straight across and widened from
// float to double. Products of nested transforms are then taken in double.
Affine FromModel(const MODELTRANSFORM& t) {
    Affine a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) a[r][c] = t.m_fFields[r][c];
    return a;
}

// `outer` after `inner`.
Affine Compose(const Affine& outer, const Affine& inner) {
    Affine a{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The row 0 0 0 1 that both maps imply is never stored, so the shift of `outer` enters
            // the last column alone. With `outer` a shift of 10 in x and `inner` a doubling with a
            // shift of 3 in x, a[0][0] is 1 * 2 = 2 and a[0][3] is 10 + 1 * 3 = 13.
            double v = c == 3 ? outer[r][3] : 0.0;
            for (int k = 0; k < 3; ++k) v += outer[r][k] * inner[k][c];
            a[r][c] = v;
        }
    }
    return a;
}

// The transform of a build item or a component, the identity when it has none.
template <class Has, class Get>
Affine TransformOf(PLib3MFBase* instance, Has has, Get get) {
    BOOL hasOne = false;
    // Left unset until `get` fills it; the chain of && below lets FromModel read it only after
    // `get` has succeeded.
    MODELTRANSFORM t;
    if (has(instance, &hasOne) == LIB3MF_OK && hasOne && get(instance, &t) == LIB3MF_OK)
        return FromModel(t);
    return kIdentity;
}

// The reverse of FromModel, but narrowing: lib3mf keeps floats, so a double that no float matches
// comes back rounded.
MODELTRANSFORM ToModel(const Affine& a) {
    MODELTRANSFORM t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) t.m_fFields[r][c] = float(a[r][c]);
    return t;
}

// Takes the instance the failed call was made on, since lib3mf keeps the last error with the
// instance. An absent or empty message is replaced by the code, as in "error 5".
std::string LastErrorOf(PLib3MFBase* instance) {
    DWORD code = 0;
    LPCSTR message = nullptr;
    lib3mf_getlasterror(instance, &code, &message);
    return message && *message ? message : "error " + std::to_string(code);
}

// Calls `each` with every instance a lib3mf iterator gives, up to the first refusal; `what`
// names the instances when one cannot be fetched.
template <class MoveNext, class GetCurrent, class Each>
Status ForEachOf(const Held& iterator, MoveNext moveNext, GetCurrent getCurrent, const char* what,
                 Each each) {
    BOOL more = false;
    while (moveNext(iterator.Get(), &more) == LIB3MF_OK && more) {
        // Declared inside the loop so that each instance is released before the next is fetched.
        // `each` only borrows the pointer and must not keep it after it returns.
        Held current;
        if (getCurrent(iterator.Get(), current.Out()) != LIB3MF_OK)
            return Status::InvalidArgument("3MF " + std::string(what) + " cannot be read");
        if (Status s = each(current.Get()); !s.ok()) return s;
    }
    return Status::Ok();
}

std::string ObjectName(PLib3MFModelObjectResource* object) {
    // The call says how many characters the name needs when the buffer is too small.
    std::string name(256, '\0');
    // Two attempts are enough: the first learns the length, the second has the room. Any further
    // failure gives an empty name, which Read3mfParts replaces by the file's name.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ULONG needed = 0;
        if (lib3mf_object_getnameutf8(object, name.data(), ULONG(name.size()), &needed) !=
            LIB3MF_OK) {
            // A refusal although the name would have fitted has some other cause, so trying again
            // is no use. With the first buffer of 256, a need of 300 goes on to a buffer of 301,
            // the extra one for the closing zero; a need of 40 returns an empty name.
            if (needed < name.size()) return {};
            name.assign(size_t(needed) + 1, '\0');
            continue;
        }
        // The string still has the size of the buffer, so it is cut at the first zero.
        return name.substr(0, name.find('\0'));
    }
    return {};
}

// The model of a 3MF package, read item by item.
class ModelReader {
public:
    // Only notes the path. Open must succeed before ForEachItem or AddObject is called: they need
    // the model it reads and the counts it takes.
    ModelReader(const std::string& path) : m_path(path) {}

    // Reads the package and counts the triangles it stores, which bound what it may place.
    Status Open() {
        // Must come before lib3mf reads the file, because that reading is what unpacks the
        // package.
        if (Status s = Check3mfUnpacked(m_path); !s.ok()) return s;
        std::error_code ec;
        m_fileBytes = std::filesystem::file_size(m_path, ec);
        // On an error file_size returns the largest value there is, which would lift the limit per
        // byte in AddMesh. Zero leaves just the fixed allowance.
        if (ec) m_fileBytes = 0;
        if (lib3mf_createmodel(m_model.Out()) != LIB3MF_OK)
            return Status::IoError("3MF: cannot make a model");
        Held reader;
        if (lib3mf_model_queryreader(m_model.Get(), "3mf", reader.Out()) != LIB3MF_OK)
            return Status::IoError("3MF: no reader");
        if (lib3mf_reader_readfromfileutf8(reader.Get(), m_path.c_str()) != LIB3MF_OK)
            return Status::InvalidArgument("3MF package cannot be read: " + LastError(reader));
        // Can only run once the model is filled; AddMesh measures what is placed against this
        // count.
        return CountStoredTriangles();
    }

    // Calls `part` for every build item with its object's name, the object and its placement.
    Status ForEachItem(const std::function<Status(const std::string&, PLib3MFModelObjectResource*,
                                                  const Affine&)>& part) {
        Held items;
        if (lib3mf_model_getbuilditems(m_model.Get(), items.Out()) != LIB3MF_OK)
            return Status::InvalidArgument("3MF model has no build list");
        return ForEachOf(
            items, lib3mf_builditemiterator_movenext, lib3mf_builditemiterator_getcurrent,
            "build item", [&](PLib3MFBase* item) {
                // Held until `part` returns, so the object pointer passed to it is good for that
                // call only.
                Held object;
                if (lib3mf_builditem_getobjectresource(item, object.Out()) != LIB3MF_OK)
                    return Status::InvalidArgument("3MF build item names no object");
                const Affine place = TransformOf(item, lib3mf_builditem_hasobjecttransform,
                                                 lib3mf_builditem_getobjecttransform);
                return part(ObjectName(object.Get()), object.Get(), place);
            });
    }

    // Adds the object's meshes, placed by `place`, to the builder. Components are followed to
    // a bounded depth, and the triangles placed are held to a multiple of those the file
    // stores, so that a few objects naming each other many times cannot make a mesh without
    // end.
    Status AddObject(PLib3MFModelObjectResource* object, const Affine& place,
                     MIndexedMeshBuilder& builder, int depth = 0) {
        // The build item's own object is at depth 0, so level 32 is still read and level 33
        // refused. This also ends the recursion should components ever name each other in a
        // circle.
        if (depth > kMaxDepth)
            return Status::InvalidArgument("3MF components nest deeper than " +
                                           std::to_string(kMaxDepth) + " levels");
        BOOL isMesh = false, isComponents = false;
        lib3mf_object_ismeshobject(object, &isMesh);
        lib3mf_object_iscomponentsobject(object, &isComponents);
        if (isMesh) return AddMesh(object, place, builder);
        // An object that is neither a mesh nor made of components adds nothing and is no error;
        // Read3mfParts later drops a part that ends up without triangles.
        if (!isComponents) return Status::Ok();
        DWORD count = 0;
        if (lib3mf_componentsobject_getcomponentcount(object, &count) != LIB3MF_OK)
            return Status::InvalidArgument("3MF components cannot be read");
        for (DWORD i = 0; i < count; ++i) {
            Held component;
            if (lib3mf_componentsobject_getcomponent(object, i, component.Out()) != LIB3MF_OK)
                return Status::InvalidArgument("3MF component cannot be read");
            Held inner;
            if (lib3mf_component_getobjectresource(component.Get(), inner.Out()) != LIB3MF_OK)
                return Status::InvalidArgument("3MF component names no object");
            const Affine local = TransformOf(component.Get(), lib3mf_component_hastransform,
                                             lib3mf_component_gettransform);
            // A point goes through the component's own transform first and then through `place`,
            // which already holds those of all the levels above. The order matters: swapped, a
            // rotated assembly would turn its parts without moving them to their places.
            if (Status s = AddObject(inner.Get(), Compose(place, local), builder, depth + 1);
                !s.ok())
                return s;
        }
        return Status::Ok();
    }

private:
    static constexpr int kMaxDepth = 32;
    // Two limits hold at once for the triangles placed: this multiple of those stored, and
    // kPlacedAllowance plus kPlacedPerByte for each byte of the file. The lower one decides.
    static constexpr uint64_t kMaxInstancing = 1024;
    static constexpr uint64_t kPlacedPerByte = 2;
    static constexpr uint64_t kPlacedAllowance = 8192;

    // The triangles the file's mesh objects hold, each counted once.
    Status CountStoredTriangles() {
        Held meshes;
        if (lib3mf_model_getmeshobjects(m_model.Get(), meshes.Out()) != LIB3MF_OK)
            return Status::InvalidArgument("3MF mesh objects cannot be listed");
        return ForEachOf(meshes, lib3mf_resourceiterator_movenext,
                         lib3mf_resourceiterator_getcurrent, "mesh object", [&](PLib3MFBase* mesh) {
                             // Starts at zero so that a count lib3mf does not give adds nothing to
                             // the sum, which only makes the limit tighter.
                             DWORD n = 0;
                             lib3mf_meshobject_gettrianglecount(mesh, &n);
                             m_stored += n;
                             return Status::Ok();
                         });
    }

    static std::string LastError(const Held& instance) { return LastErrorOf(instance.Get()); }

    // Checks the limits, copies the mesh out of lib3mf, then feeds the builder vertices first and
    // triangles second, since the triangles refer to vertices by their number in the builder.
    Status AddMesh(PLib3MFModelObjectResource* object, const Affine& place,
                   MIndexedMeshBuilder& builder) {
        DWORD vertices = 0, triangles = 0;
        if (lib3mf_meshobject_getvertexcount(object, &vertices) != LIB3MF_OK ||
            lib3mf_meshobject_gettrianglecount(object, &triangles) != LIB3MF_OK)
            return Status::InvalidArgument("3MF mesh cannot be read");
        // Summed over all build items and components of this reader, and before the vectors below
        // are allocated, so a refused mesh costs no memory.
        m_placed += triangles;
        // For 12 stored triangles this limit is 1024 * 13 = 13312. If they come from a 1000-byte
        // file, the limit below is 8192 + 2 * 1000 = 10192 and is reached first.
        if (m_placed > kMaxInstancing * (m_stored + 1))
            return Status::InvalidArgument(
                "3MF components place " + std::to_string(m_placed) + " triangles or more, over " +
                std::to_string(kMaxInstancing) + " times the file's " + std::to_string(m_stored));
        // A placed triangle costs some hundred bytes of memory whatever the file spent on it:
        // a few KB of components must not make a mesh of gigabytes.
        if (m_placed > kPlacedAllowance + kPlacedPerByte * m_fileBytes)
            return Status::InvalidArgument("3MF components place " + std::to_string(m_placed) +
                                           " triangles or more from a " +
                                           std::to_string(m_fileBytes) + "-byte file, over " +
                                           std::to_string(kPlacedPerByte) + " a byte");
        std::vector<MODELMESHVERTEX> v(vertices);
        std::vector<MODELMESHTRIANGLE> t(triangles);
        DWORD got = 0;
        // A count of zero skips its call: the vector is then empty and its data() may be null. A
        // mesh without vertices or triangles is thus accepted here.
        if ((vertices &&
             lib3mf_meshobject_getvertices(object, v.data(), vertices, &got) != LIB3MF_OK) ||
            (triangles &&
             lib3mf_meshobject_gettriangleindices(object, t.data(), triangles, &got) != LIB3MF_OK))
            return Status::InvalidArgument("3MF mesh cannot be read");
        // The builder may already hold vertices of earlier meshes, while the indices in the file
        // start at zero for each mesh. With 8 vertices present, index 2 of this mesh becomes 10.
        const uint64_t base = builder.VertexCount();
        for (DWORD i = 0; i < vertices; ++i) {
            double p[3];
            for (int r = 0; r < 3; ++r)
                p[r] = place[r][0] * v[i].m_fPosition[0] + place[r][1] * v[i].m_fPosition[1] +
                       place[r][2] * v[i].m_fPosition[2] + place[r][3];
            // Receives the coordinate that the builder would not take. It is the value after
            // placement, so it may differ from the number in the file; the message says "as
            // placed" for that reason.
            double refused = 0;
            if (!builder.AddVertex(p[0], p[1], p[2], &refused))
                return CoordinateBeyondGrid(refused,
                                            "3MF vertex " + std::to_string(i) + " as placed");
        }
        for (DWORD i = 0; i < triangles; ++i) {
            uint32_t corners[3];
            for (int k = 0; k < 3; ++k) {
                // Must be tested before the base is added: an index too large for this mesh could
                // otherwise land on a vertex of another mesh in the builder and go unnoticed.
                if (t[i].m_nIndices[k] >= vertices)
                    return Status::InvalidArgument(
                        "3MF triangle " + std::to_string(i) + " names vertex " +
                        std::to_string(t[i].m_nIndices[k]) + " of " + std::to_string(vertices));
                corners[k] = uint32_t(base + t[i].m_nIndices[k]);
            }
            builder.AddPolygon(corners, 3);
        }
        return Status::Ok();
    }

    std::string m_path;
    Held m_model;
    uint64_t m_stored = 0;
    // Grows with each AddMesh and is not set back, so a second walk over the items with the same
    // reader would count on from the first.
    uint64_t m_placed = 0;
    uint64_t m_fileBytes = 0;
};

}  // namespace

// Members are destroyed in reverse order, so the objects are released before the model they belong
// to. Held can be neither copied nor moved, hence the pointers in the vector. A position in
// `objects` is the index given to callers, so entries are only appended.
struct M3mfPackage::Model {
    Held model;
    std::vector<std::unique_ptr<Held>> objects;
};

// A constructor has no Status to return; if lib3mf makes no model, the pointer stays null and
// AddMesh reports it.
M3mfPackage::M3mfPackage() : m_model(std::make_unique<Model>()) {
    lib3mf_createmodel(m_model->model.Out());
}

// Defined here because the unique_ptr can destroy Model only where its definition is known; the
// header merely declares it.
M3mfPackage::~M3mfPackage() = default;

Status M3mfPackage::AddMesh(const std::string& name, const MStlBase& mesh, size_t* object) {
    if (!m_model->model.Get()) return Status::IoError("3MF: cannot make a model");
    std::vector<MODELMESHVERTEX> vertices;
    // Maps a vertex of the mesh to its number in the package, given at first use, so vertices that
    // no facet names are left out. Facets (7, 3, 9) and (3, 7, 4) number 7, 3, 9, 4 as 0, 1, 2, 3
    // and are written as (0, 1, 2) and (1, 0, 3).
    std::vector<uint32_t> number(mesh.VertexCount(), kNoRef);
    std::vector<MODELMESHTRIANGLE> triangles;
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        MODELMESHTRIANGLE t;
        for (int k = 0; k < 3; ++k) {
            uint32_t& n = number[f.v[k]];
            if (n == kNoRef) {
                const MStlVertex& v = mesh.Vertex(f.v[k]);
                n = uint32_t(vertices.size());
                // Grid positions go back to file units and are narrowed to float. Vertices that
                // round to the same floats keep separate numbers, so the facets stay connected as
                // they were.
                vertices.push_back(
                    {{float(GridToStl(v.x)), float(GridToStl(v.y)), float(GridToStl(v.z))}});
            }
            t.m_nIndices[k] = n;
        }
        triangles.push_back(t);
    });
    // Joins `objects` only after every call has succeeded, and `*object` is set only then, so a
    // failure uses up no index.
    auto held = std::make_unique<Held>();
    if (lib3mf_model_addmeshobject(m_model->model.Get(), held->Out()) != LIB3MF_OK ||
        lib3mf_object_setnameutf8(held->Get(), name.c_str()) != LIB3MF_OK ||
        lib3mf_meshobject_setgeometry(held->Get(), vertices.data(), DWORD(vertices.size()),
                                      triangles.data(), DWORD(triangles.size())) != LIB3MF_OK)
        return Status::IoError("3MF mesh cannot be made: " + LastErrorOf(m_model->model.Get()));
    *object = m_model->objects.size();
    m_model->objects.push_back(std::move(held));
    return Status::Ok();
}

Status M3mfPackage::AddComponents(const std::string& name,
                                  const std::vector<std::pair<size_t, M3mfTransform>>& components,
                                  size_t* object) {
    auto held = std::make_unique<Held>();
    if (lib3mf_model_addcomponentsobject(m_model->model.Get(), held->Out()) != LIB3MF_OK ||
        lib3mf_object_setnameutf8(held->Get(), name.c_str()) != LIB3MF_OK)
        return Status::IoError("3MF components cannot be made");
    for (const auto& [index, transform] : components) {
        // The new object enters the list after this loop, so components can name only objects made
        // earlier and never the one being made.
        if (index >= m_model->objects.size()) return Status::InvalidArgument("no such object");
        MODELTRANSFORM t = ToModel(transform);
        Held component;
        if (lib3mf_componentsobject_addcomponent(held->Get(), m_model->objects[index]->Get(), &t,
                                                 component.Out()) != LIB3MF_OK)
            return Status::IoError("3MF component cannot be made");
    }
    *object = m_model->objects.size();
    m_model->objects.push_back(std::move(held));
    return Status::Ok();
}

Status M3mfPackage::AddBuildItem(size_t object, const M3mfTransform* transform) {
    if (object >= m_model->objects.size()) return Status::InvalidArgument("no such object");
    // Filled only when a transform is given; otherwise lib3mf gets a null pointer and this stays
    // unread.
    MODELTRANSFORM t;
    if (transform) t = ToModel(*transform);
    Held item;
    if (lib3mf_model_addbuilditem(m_model->model.Get(), m_model->objects[object]->Get(),
                                  transform ? &t : nullptr, item.Out()) != LIB3MF_OK)
        return Status::IoError("3MF build item cannot be made");
    return Status::Ok();
}

Status M3mfPackage::Write(std::vector<uint8_t>* bytes) {
    Held writer;
    ULONG64 size = 0;
    if (lib3mf_model_querywriter(m_model->model.Get(), "3mf", writer.Out()) != LIB3MF_OK ||
        lib3mf_writer_getstreamsize(writer.Get(), &size) != LIB3MF_OK)
        return Status::IoError("3MF package cannot be written: " + LastErrorOf(writer.Get()));
    // The buffer must have its full size before its address is passed on. If the write then fails,
    // `bytes` is already resized, so its content counts only with an Ok status.
    bytes->resize(size);
    if (lib3mf_writer_writetobuffer(writer.Get(), bytes->data(), size) != LIB3MF_OK)
        return Status::IoError("3MF package cannot be written: " + LastErrorOf(writer.Get()));
    return Status::Ok();
}

uint32_t Write3mf(MFile& stream, const MStlBase& mesh, const std::string& name) {
    M3mfPackage package;
    size_t object = 0;
    std::vector<uint8_t> bytes;
    // The whole package is built in memory first, so a failure up to here leaves the stream
    // without a single byte of it. The status texts are dropped; the caller sees the recorded
    // error and a count of 0.
    if (!package.AddMesh(name, mesh, &object).ok() || !package.AddBuildItem(object, nullptr).ok() ||
        !package.Write(&bytes).ok()) {
        stream.RecordError(kFileErrOther);
        return 0;
    }
    stream.WriteBytes(bytes.data(), bytes.size());
    return mesh.FacetCount();
}

Status Read3mfParts(const std::string& path, std::vector<MMeshFilePart>* parts) {
    ModelReader model(path);
    if (Status s = model.Open(); !s.ok()) return s;
    const std::string fileName = MFileName(path).Name();
    return model.ForEachItem(
        [&](const std::string& name, PLib3MFModelObjectResource* object, const Affine& place) {
            MMeshFilePart part;
            part.name = name.empty() ? fileName : name;
            part.mesh = std::make_unique<MStlBase>();
            // A new builder and mesh for each item: an object that two items place becomes two
            // parts. The reader is shared, so its limits cover all parts together.
            MIndexedMeshBuilder builder(*part.mesh);
            if (Status s = model.AddObject(object, place, builder); !s.ok()) return s;
            // Finish comes after the whole object, with all its components, has been added. Parts
            // appended before a failing item stay in `parts`.
            if (Status s = builder.Finish(&part.info); !s.ok())
                return Status::InvalidArgument("3MF object \"" + part.name +
                                               "\": " + std::string(s.message()));
            // An item without triangles (an empty object) would be a part without a surface.
            if (part.info.records > 0) parts->push_back(std::move(part));
            return Status::Ok();
        });
}

Status Read3mfFile(const std::string& path, MStlBase& mesh, MMeshReadInfo* info) {
    ModelReader model(path);
    if (Status s = model.Open(); !s.ok()) return s;
    // One builder takes all build items, so they end up in a single mesh and the object names are
    // ignored. Finish must therefore wait until the last item is in.
    MIndexedMeshBuilder builder(mesh);
    if (Status s = model.ForEachItem(
            [&](const std::string&, PLib3MFModelObjectResource* object, const Affine& place) {
                return model.AddObject(object, place, builder);
            });
        !s.ok())
        return s;
    return builder.Finish(info);
}

}  // namespace mesh::detail
