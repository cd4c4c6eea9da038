// The Python module `trivault`: libtrivault's archive as Python objects, meshes as numpy
// arrays over the library's own buffers. The interpreter lock is released while the library
// works; each archive takes its own lock then, so two threads never use one archive at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "trivault/Archive.h"

namespace py = pybind11;

namespace {

// trivault.Error and the classes under it, each also the built-in exception a Python program
// would catch for that kind of failure.
struct Errors {
    PyObject* base = nullptr;
    PyObject* io = nullptr;
    PyObject* corrupt = nullptr;
    PyObject* unsupported = nullptr;
    PyObject* invalid = nullptr;
    PyObject* fileNotFound = nullptr;
    PyObject* partNotFound = nullptr;
    PyObject* busy = nullptr;
};
// Filled once while the module is set up and read by Raise afterwards. Each pointer keeps the
// reference it was created with, so the types outlive even a deletion of their names from the
// module.
Errors g_errors;

// Creates one exception type under trivault.Error and adds it to the module. g_errors.base must
// already be set, as it becomes the first base; a `builtin`, when given, becomes the second, so
// `except OSError` catches an IoError too.
PyObject* NewError(py::module_& m, const char* name, PyObject* builtin, const char* doc) {
    // Python requires the dotted form here and takes the part before the last dot as the type's
    // module.
    const std::string qualified = std::string("trivault.") + name;
    py::tuple bases = builtin ? py::make_tuple(py::handle(g_errors.base), py::handle(builtin))
                              : py::make_tuple(py::handle(g_errors.base));
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (!type) throw py::error_already_set();
    // add_object takes a reference of its own, so the one from the creation is left for the caller
    // to keep in g_errors.
    m.add_object(name, py::handle(type));
    return type;
}

// What a failure of the library raises; `part` says a NotFound is about a part, not a file.
[[noreturn]] void Raise(const trivault::Status& status, bool part = false) {
    // Stays in use for a code that no case below maps to a type of its own.
    PyObject* type = g_errors.base;
    switch (status.code()) {
        case trivault::ErrorCode::IoError:
            type = g_errors.io;
            break;
        case trivault::ErrorCode::Corrupt:
            type = g_errors.corrupt;
            break;
        case trivault::ErrorCode::Unsupported:
            type = g_errors.unsupported;
            break;
        case trivault::ErrorCode::InvalidArgument:
            type = g_errors.invalid;
            break;
        case trivault::ErrorCode::NotFound:
            type = part ? g_errors.partNotFound : g_errors.fileNotFound;
            break;
        case trivault::ErrorCode::Busy:
            type = g_errors.busy;
            break;
        case trivault::ErrorCode::Ok:
            break;
    }
    // Touches Python state, so the interpreter must be held; Run calls this only after its inner
    // block has taken it back. The throw then carries the error just set to pybind11, which hands
    // it to the Python caller.
    PyErr_SetString(type, status.message().c_str());
    throw py::error_already_set();
}

// Guards one archive with one mutex. Bound methods reach the archive only through Run or Read, and
// the function passed in must not touch Python objects, since it runs without the interpreter. The
// mutex makes the class impossible to copy or move, so it is held by shared_ptr.
class PyArchive {
public:
    // Runs `work` on the archive with the interpreter released; raises its failure.
    template <typename Work>
    void Run(Work&& work, bool part = false) {
        // Declared outside the block so that it outlives the lock and can be raised with the
        // interpreter held again.
        trivault::Status status;
        {
            // The order of these two lines matters. Locals are destroyed in reverse, so the mutex
            // is freed before the interpreter is taken back. The other way round, one thread could
            // hold the mutex while waiting for the interpreter, and another hold the interpreter
            // while waiting for the mutex.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> guard(m_lock);
            status = work(m_archive);
        }
        if (!status.ok()) Raise(status, part);
    }
    // The same for a look that changes nothing and cannot fail.
    template <typename Look>
    auto Read(Look&& look) {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> guard(m_lock);
        // The plain `auto` return type makes the result a value, built before the lock is dropped,
        // so the caller holds a copy that later changes to the archive do not reach.
        return look(std::as_const(m_archive));
    }

private:
    trivault::Archive m_archive;
    std::mutex m_lock;
};

// A part as the archive had it when it was asked for.
struct PyPart {
    // Shared ownership keeps the archive alive for as long as a part of it is, even when the
    // Python program has dropped the archive itself.
    std::shared_ptr<PyArchive> archive;
    // A snapshot: renaming or removing the part later does not change it. mesh() looks the part up
    // again by the name kept here, so after a rename it still asks for the old name.
    trivault::PartInfo info;
};

// A mesh read from a part; its arrays are views of the buffers this object keeps.
struct PyMesh {
    trivault::Mesh file;
    trivault::GridMesh grid;
    // Tells which of the two meshes above was filled; the other stays empty.
    bool onGrid = false;
};

// Wraps a flat x, y, z, x, y, z... vector as an n x 3 array without copying. The array holds a
// reference to `owner`, which must be the Python object that owns `values`; without an owner
// pybind11 would copy the data. The vector must not be resized while such an array exists, and
// ReadMesh, the only place that fills one, is done before Python sees the mesh.
template <typename T>
py::array Rows(const std::vector<T>& values, py::handle owner) {
    // For example, 12 doubles give 4 rows, with 24 bytes from row to row and 8 from column to
    // column.
    const py::ssize_t rows = py::ssize_t(values.size() / 3);
    return py::array_t<T>({rows, py::ssize_t(3)},
                          {py::ssize_t(3 * sizeof(T)), py::ssize_t(sizeof(T))}, values.data(),
                          owner);
}

// Fills a new mesh in file or grid units, the type of the pointer choosing the library's overload.
// No Python object refers to the mesh yet, so it can be written with the interpreter released; on
// failure Run throws and the mesh is freed.
std::shared_ptr<PyMesh> ReadMesh(PyArchive& archive, const std::string& name, bool grid) {
    auto mesh = std::make_shared<PyMesh>();
    mesh->onGrid = grid;
    archive.Run(
        [&](trivault::Archive& a) {
            return grid ? a.ReadMesh(name, &mesh->grid) : a.ReadMesh(name, &mesh->file);
        },
        true);
    return mesh;
}

// Serves `archive[name]`. A missing part raises PartNotFoundError, which is also a KeyError, as a
// dict would raise.
PyPart PartOf(const std::shared_ptr<PyArchive>& archive, const std::string& name) {
    PyPart part{archive, {}};
    archive->Run([&](trivault::Archive& a) { return a.Part(name, &part.info); }, true);
    return part;
}

// An n x 3 array of the given element type, or a ValueError naming the argument.
template <typename T>
py::array_t<T, py::array::c_style | py::array::forcecast> Rows3(const py::handle& value,
                                                                const char* what) {
    // Converts lists, other element types and other memory orders to one contiguous block in row
    // order, which lets add_mesh pass data() on as a flat span. On failure ensure clears the
    // Python error and returns an empty object, hence the check that follows.
    auto rows = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!rows) throw py::value_error(std::string(what) + " must be a numeric array of n x 3");
    // An empty list arrives with the shape (0,); it is turned into (0, 3) so that it counts as no
    // rows instead of failing the shape check.
    if (rows.ndim() == 1 && rows.shape(0) == 0)
        return rows.reshape({py::ssize_t(0), py::ssize_t(3)});
    if (rows.ndim() != 2 || rows.shape(1) != 3)
        throw py::value_error(std::string(what) + " must have the shape (n, 3)");
    return rows;
}

// Vertex indices must be integers of at least 0: a cast would turn 1.5 into 1 and -1 into
// 4294967295 without a word.
void CheckIndices(const py::object& faces) {
    py::array given = py::array::ensure(faces);
    // Something that is no array is left for Rows3 to report. Empty input must leave here too:
    // numpy makes [] a float array, which the kind check would refuse, and min of an empty array
    // raises.
    if (!given || given.size() == 0) return;
    const char kind = given.dtype().kind();
    // Refuses bool and object arrays as well as floating-point ones.
    if (kind != 'i' && kind != 'u')
        throw py::value_error("faces must be an array of integer vertex indices");
    if (kind == 'i' && py::module_::import("numpy").attr("min")(given).cast<int64_t>() < 0)
        throw py::value_error("faces must not hold a negative vertex index");
}

// A str or any os.PathLike, as the file name the library takes.
std::string PathArg(const py::object& path) {
    // os.fspath raises TypeError for anything that is not a path. It calls into Python, so this
    // has to run before Run releases the interpreter.
    return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

}  // namespace

PYBIND11_MODULE(trivault, m) {
    m.doc() = "Read and change Trivault VNX archives of triangle meshes.";
    m.attr("__version__") = trivault::Version();
    m.attr("GRID_SCALE") = trivault::kGridScale;

    // Made directly rather than by NewError, which needs this type as a base and so can only be
    // used from here on.
    g_errors.base = PyErr_NewExceptionWithDoc("trivault.Error", "A Trivault operation failed.",
                                              PyExc_Exception, nullptr);
    if (!g_errors.base) throw py::error_already_set();
    m.add_object("Error", py::handle(g_errors.base));
    g_errors.io = NewError(m, "IoError", PyExc_OSError, "A file could not be read or written.");
    g_errors.corrupt =
        NewError(m, "CorruptError", nullptr, "A file is damaged or is not what its name says.");
    g_errors.unsupported =
        NewError(m, "UnsupportedError", nullptr, "A file format that is not supported.");
    g_errors.invalid = NewError(m, "InvalidArgumentError", PyExc_ValueError,
                                "A name, index or coordinate that cannot be taken.");
    g_errors.fileNotFound =
        NewError(m, "FileNotFoundError", PyExc_FileNotFoundError, "There is no such file.");
    g_errors.partNotFound =
        NewError(m, "PartNotFoundError", PyExc_KeyError, "The archive has no such part.");
    g_errors.busy =
        NewError(m, "BusyError", nullptr, "Another program changed the archive since it was read.");

    // Mesh, Part and Archive are registered in this order because each is returned by methods of a
    // later one; pybind11 writes a method's signature when it is defined and knows only the Python
    // names registered by then.
    py::class_<PyMesh, std::shared_ptr<PyMesh>>(
        m, "Mesh", "A part's mesh: vertices (n x 3) and faces (m x 3).")
        .def_property_readonly(
            "vertices",
            [](py::object self) {
                // The property takes the Python object rather than a PyMesh reference because Rows
                // needs it as the owner of the view.
                const PyMesh& mesh = self.cast<const PyMesh&>();
                // The two vectors have different element types; both branches still fit one
                // expression because Rows returns the untyped py::array.
                return mesh.onGrid ? Rows(mesh.grid.vertices, self)
                                   : Rows(mesh.file.vertices, self);
            },
            "n x 3 vertex coordinates: float64 in file units (int32 grid units for grid=True)")
        .def_property_readonly(
            "faces",
            [](py::object self) {
                const PyMesh& mesh = self.cast<const PyMesh&>();
                return Rows(mesh.onGrid ? mesh.grid.faces : mesh.file.faces, self);
            },
            "m x 3 vertex indices (uint32), counter-clockwise seen from outside")
        .def("__repr__", [](const PyMesh& mesh) {
            const size_t v = mesh.onGrid ? mesh.grid.VertexCount() : mesh.file.VertexCount();
            const size_t f = mesh.onGrid ? mesh.grid.FaceCount() : mesh.file.FaceCount();
            return "<trivault.Mesh " + std::to_string(v) + " vertices, " + std::to_string(f) +
                   " faces>";
        });

    py::class_<PyPart>(m, "Part", "One part of an archive, with its figures in file units.")
        .def_property_readonly("name", [](const PyPart& p) { return p.info.name; })
        .def_property_readonly("triangles", [](const PyPart& p) { return p.info.triangles; })
        .def_property_readonly("vertices", [](const PyPart& p) { return p.info.vertices; })
        .def_property_readonly("volume", [](const PyPart& p) { return p.info.volume; })
        .def_property_readonly("area", [](const PyPart& p) { return p.info.area; })
        .def_property_readonly("packed_size", [](const PyPart& p) { return p.info.packedSize; })
        .def_property_readonly(
            "bounds",
            [](const PyPart& p) {
                return py::make_tuple(py::make_tuple(p.info.min[0], p.info.min[1], p.info.min[2]),
                                      py::make_tuple(p.info.max[0], p.info.max[1], p.info.max[2]));
            },
            "((min x, min y, min z), (max x, max y, max z))")
        .def(
            "mesh",
            [](const PyPart& p, bool grid) { return ReadMesh(*p.archive, p.info.name, grid); },
            py::arg("grid") = false,
            "The part's mesh; with grid=True the vertices in grid units (int32).")
        .def("__repr__", [](const PyPart& p) {
            return "<trivault.Part " + p.info.name + ": " + std::to_string(p.info.triangles) +
                   " triangles>";
        });

    py::class_<PyArchive, std::shared_ptr<PyArchive>>(m, "Archive", "A VNX archive in memory.")
        .def_property_readonly(
            "path",
            [](PyArchive& a) {
                return a.Read([](const trivault::Archive& x) { return x.Path(); });
            })
        .def_property_readonly(
            "modified",
            [](PyArchive& a) {
                return a.Read([](const trivault::Archive& x) { return x.Modified(); });
            })
        .def_property_readonly(
            "names",
            [](PyArchive& a) {
                return a.Read([](const trivault::Archive& x) { return x.PartNames(); });
            },
            "The parts' names, in the order the program lists them.")
        .def_property_readonly(
            "parts",
            [](const std::shared_ptr<PyArchive>& a) {
                std::vector<trivault::PartInfo> infos;
                // Uses Run, not Read, because working out the figures can fail. Only plain C++
                // data is filled while the interpreter is released.
                a->Run([&](trivault::Archive& x) { return x.Parts(&infos); });
                std::vector<PyPart> parts;
                for (auto& info : infos) parts.push_back({a, std::move(info)});
                return parts;
            },
            "The parts in the order the program lists them, with their figures (each part is "
            "decoded once for them).")
        .def("__getitem__", &PartOf, py::arg("name"))
        .def("__contains__",
             [](PyArchive& a, const std::string& name) {
                 return a.Read([&](const trivault::Archive& x) { return x.HasPart(name); });
             })
        .def("__len__",
             [](PyArchive& a) {
                 return a.Read([](const trivault::Archive& x) { return x.PartNames().size(); });
             })
        .def(
            "add",
            [](PyArchive& a, const py::object& file) {
                // A missing file raises FileNotFoundError, not PartNotFoundError, because Run is
                // called below without its `part` flag.
                const std::string path = PathArg(file);
                std::string added;
                a.Run([&](trivault::Archive& x) { return x.AddFile(path, &added); });
                return added;
            },
            py::arg("path"), "Adds a mesh file as a new part; returns the part's name.")
        .def(
            "add_mesh",
            [](PyArchive& a, const std::string& name, const py::object& vertices,
               const py::object& faces) {
                auto v = Rows3<double>(vertices, "vertices");
                // Has to see the faces as they were given: after the conversion to uint32 on the
                // next line, a sign or a fraction could no longer be noticed.
                CheckIndices(faces);
                auto f = Rows3<uint32_t>(faces, "faces");
                std::string added;
                a.Run([&](trivault::Archive& x) {
                    // The spans count single numbers, not rows: 4 vertices make 12 doubles. They
                    // point into `v` and `f`, which live in this function until Run returns, and
                    // reading their pointers here changes no Python reference count.
                    return x.AddMesh(name, std::span<const double>(v.data(), size_t(v.size())),
                                     std::span<const uint32_t>(f.data(), size_t(f.size())), &added);
                });
                return added;
            },
            py::arg("name"), py::arg("vertices"), py::arg("faces"),
            "Adds a mesh from an n x 3 array of vertices in file units and an m x 3 array of "
            "vertex indices; returns the part's name (made unique).")
        .def(
            "remove",
            [](PyArchive& a, const std::string& name) {
                a.Run([&](trivault::Archive& x) { return x.Remove(name); }, true);
            },
            py::arg("name"))
        .def(
            "rename",
            [](PyArchive& a, const std::string& from, const std::string& to) {
                // The `part` flag makes an unknown old name a PartNotFoundError.
                a.Run([&](trivault::Archive& x) { return x.Rename(from, to); }, true);
            },
            py::arg("old"), py::arg("new"))
        .def(
            "save", [](PyArchive& a) { a.Run([](trivault::Archive& x) { return x.Save(); }); },
            "Writes the archive to its path (atomically, under the writer lock).")
        .def("__repr__", [](PyArchive& a) {
            // Path and count are read under one lock, so the text describes a single state of the
            // archive.
            return a.Read([](const trivault::Archive& x) {
                return "<trivault.Archive " + x.Path() + ": " +
                       std::to_string(x.PartNames().size()) + " parts>";
            });
        });

    m.def(
        "open",
        [](const py::object& file, bool create) {
            const std::string path = PathArg(file);
            auto archive = std::make_shared<PyArchive>();
            // Opening goes through Run so that other Python threads continue while the file is
            // read. If it fails, the exception leaves this function and the unfinished archive is
            // freed, so Python never gets an archive that did not open.
            archive->Run([&](trivault::Archive& x) { return x.Open(path, create); });
            return archive;
        },
        py::arg("path"), py::arg("create") = false,
        "Opens the archive at path (a .vnx file); with create=True a missing file gives an "
        "empty archive that save() writes.");
}
