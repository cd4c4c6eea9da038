// trivault-fuzz-seeds OUTDIR: writes the seed corpus of the fuzz targets into OUTDIR/<target>/,
// each file a few KB at most: small meshes written by the program's own writers (STL, mesh
// codec, archive), an indexed mesh stream laid out by hand (the program only reads that form),
// and cut or patched copies that take a reader down its refusal paths. Run it again after a
// writer changes; the files are kept in the repository under fuzz/corpus.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "M3mfPackage.h"
#include "archive/CVnxArchive.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynClass.h"
#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Point = std::array<int32_t, 3>;
using Face = std::array<int, 3>;

struct Shape {
    std::vector<Point> points;
    std::vector<Face> faces;
};

void Build(MStlBase& mesh, const Shape& shape) {
    std::vector<MStlVertexRef> v;
    for (const Point& p : shape.points) v.push_back(mesh.AddVertex(p[0], p[1], p[2], false));
    for (const Face& f : shape.faces) mesh.AddFacet(v[f[0]], v[f[1]], v[f[2]], 0);
}

Shape Tetrahedron(int32_t s = 10000, int32_t at = 0) {
    return {{{at, 0, 0}, {at + s, 0, 0}, {at, s, 0}, {at, 0, s}},
            {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}}};
}

Shape Cube(int32_t s) {
    return {
        {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}},
        {{0, 2, 1},
         {0, 3, 2},
         {4, 5, 6},
         {4, 6, 7},
         {0, 1, 5},
         {0, 5, 4},
         {1, 2, 6},
         {1, 6, 5},
         {2, 3, 7},
         {2, 7, 6},
         {3, 0, 4},
         {3, 4, 7}}};
}

// A closed torus: it has a handle, so its code needs OpSplit and OpUnion.
Shape Torus(int nu, int nv) {
    Shape t;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * std::numbers::pi * i / nu, v = 2 * std::numbers::pi * j / nv;
            t.points.push_back({int32_t(std::lround((40 + 15 * std::cos(v)) * std::cos(u) * 1e4)),
                                int32_t(std::lround((40 + 15 * std::cos(v)) * std::sin(u) * 1e4)),
                                int32_t(std::lround(15 * std::sin(v) * 1e4))});
        }
    auto at = [&](int i, int j) { return ((i + nu) % nu) * nv + (j + nv) % nv; };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            t.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            t.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return t;
}

// A flat 4 x 4 sheet with the middle square left out: an open surface with two borders.
Shape HoledSheet() {
    Shape s;
    for (int y = 0; y <= 4; ++y)
        for (int x = 0; x <= 4; ++x) s.points.push_back({x * 2500, y * 2500, (x * y) % 3 * 700});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            if ((x == 1 || x == 2) && (y == 1 || y == 2)) continue;
            const int a = y * 5 + x;
            s.faces.push_back({a, a + 1, a + 6});
            s.faces.push_back({a, a + 6, a + 5});
        }
    return s;
}

// Two tetrahedra far apart: two walks, and new vertices that need absolute coordinates.
Shape TwoShells() {
    Shape s = Tetrahedron();
    const Shape far = Tetrahedron(20000, 30000000);
    for (const Point& p : far.points) s.points.push_back(p);
    for (const Face& f : far.faces) s.faces.push_back({f[0] + 4, f[1] + 4, f[2] + 4});
    return s;
}

// A strip of n squares: an open surface whose coded stream grows with the square of n, since
// the walk passes the whole border on every lap (stored indexed past a limit).
Shape Ribbon(int n) {
    Shape s;
    for (int i = 0; i <= n; ++i) {
        s.points.push_back({i * 2500, 0, 0});
        s.points.push_back({i * 2500, 2500, 0});
    }
    for (int i = 0; i < n; ++i) {
        s.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3});
        s.faces.push_back({2 * i, 2 * i + 3, 2 * i + 1});
    }
    return s;
}

// n facets around one centre, each repeated once with its corners rotated: every facet is
// checked against the centre's whole list of facets unless the shortest list is searched.
std::string AsciiFan(int n) {
    std::string text = "solid fan\n";
    const auto corner = [](int i) {
        return std::to_string(i) + " " + std::to_string(i * i % 7) + " 1";
    };
    for (int i = 0; i < n; ++i) {
        const std::string c[3] = {"0 0 0", corner(i + 1), corner(i + 2)};
        for (int turn = 0; turn < 2; ++turn) {
            text += "facet normal 0 0 1\nouter loop\n";
            for (int k = 0; k < 3; ++k) text += "vertex " + c[(k + turn) % 3] + "\n";
            text += "endloop\nendfacet\n";
        }
    }
    return text + "endsolid fan\n";
}

Bytes Take(MMemFile& f) {
    const auto b = f.Bytes();
    return {b.begin(), b.end()};
}

Bytes BinaryStl(const Shape& shape) {
    MStlBase mesh;
    Build(mesh, shape);
    MMemFile out;
    out.Reset(0);
    mesh.WriteBinary(out, true);
    return Take(out);
}

Bytes Written(const Shape& shape, MMeshOutForm form) {
    MStlBase mesh;
    Build(mesh, shape);
    MMemFile out;
    out.Reset(0);
    WriteMesh(out, mesh, form);
    return Take(out);
}

// A 3MF package of the shape placed by components and build items: `levels` objects of
// components above the mesh, each naming the one below twice (level i the second time turned
// and shifted by `step` times 2^i, so that every copy lies apart), and one build item of the
// top turned and shifted by `step`.
Bytes Placed3mf(const Shape& shape, int levels, double step) {
    using mesh::detail::M3mfTransform;
    MStlBase mesh;
    Build(mesh, shape);
    mesh::detail::M3mfPackage package;
    size_t object = 0;
    const M3mfTransform same = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    const M3mfTransform shifted = {{{0.6, -0.8, 0, step}, {0.8, 0.6, 0, 0}, {0, 0, 1, step / 2}}};
    Bytes bytes;
    if (!package.AddMesh("shape", mesh, &object).ok()) return bytes;
    for (int i = 0; i < levels; ++i) {
        M3mfTransform apart = shifted;
        apart[0][3] = step * double(1 << i);
        if (!package
                 .AddComponents("level " + std::to_string(i), {{object, same}, {object, apart}},
                                &object)
                 .ok())
            return bytes;
    }
    if (!package.AddBuildItem(object, &shifted).ok()) return bytes;
    (void)package.Write(&bytes);
    return bytes;
}

// The package with the uncompressed size its zip directory declares for the model set to
// `declared`: more than the file may swell to, or less than the entry inflates to.
Bytes WithDeclaredModelSize(Bytes package, uint32_t declared) {
    const std::string name = "3D/3dmodel.model";
    for (size_t at = 0; at + 46 + name.size() <= package.size(); ++at)
        if (LoadLE32(package.data() + at) == 0x02014b50 &&
            std::memcmp(package.data() + at + 46, name.data(), name.size()) == 0) {
            // lib3mf gives every entry zip64 sizes: the unpacked one comes first in the field.
            uint8_t* size = package.data() + at + 24;
            if (LoadLE32(size) == 0xFFFFFFFF) size = package.data() + at + 46 + name.size() + 4;
            StoreLE32(size, declared);
        }
    return package;
}

Bytes AsciiStl(const Shape& shape) {
    MStlBase mesh;
    Build(mesh, shape);
    MMemFile out;
    out.Reset(0);
    mesh.WriteAscii(out);
    return Take(out);
}

Bytes Coded(const Shape& shape) {
    MStlBase mesh;
    Build(mesh, shape);
    MMemFile out;
    out.Reset(0);
    MStlCodec codec(mesh);
    codec.AttachStream(&out);
    codec.Run();
    return Take(out);
}

void PutSized(Bytes& b, uint32_t v, int width) {
    for (int k = 0; k < width; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

// A coded stream made to cost the square of its length in a decoder that walks the border:
// a seed, n new vertices one grid unit apart along the gate, then n rounds of skip, split at
// border point 0 and union with the middle of the contour the split cut off (n + 2 + 2i points
// long in round i), so that every union takes over a long contour and finding the point is a
// long walk. Every facet has three distinct corners and every index names a point its operation
// may use, so the stream decodes.
Bytes HostileSplitUnion(int n) {
    Bytes b{0x01};
    for (int32_t v : {0, 0, 0, 0, 0, 1000, 0, 1000, 0}) PutSized(b, uint32_t(v), 4);
    for (int i = 0; i < n; ++i) b.insert(b.end(), {0x02, 1, 0, 0});  // OpNewVertex, +1 in X
    for (int i = 0; i < n; ++i) {
        b.insert(b.end(), {0x00, 0x05});  // OpSkip, OpSplit at 0
        PutSized(b, 0, 4);
        b.push_back(0x06);  // OpUnion
        PutSized(b, uint32_t(n / 2 + i), 4);
    }
    b.push_back(0xFF);
    return b;
}

// One binary record's corner value, record and value counted from 0.
void PatchCorner(Bytes& stl, size_t record, int value, float f) {
    std::memcpy(stl.data() + 84 + 50 * record + 12 + 4 * value, &f, 4);
}

// The indexed stream: i32 min X, Y, Z, i32 max X, Y, Z, u32 V, V x 3 offsets from the minimum
// (width from the largest extent), u32 F, F x 3 indices (width from V).
Bytes Indexed(const Shape& shape) {
    Point lo = shape.points[0], hi = shape.points[0];
    for (const Point& p : shape.points)
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    const auto width = [](int64_t v) {
        return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4;
    };
    int64_t extent = 0;
    for (int i = 0; i < 3; ++i) extent = std::max<int64_t>(extent, int64_t(hi[i]) - lo[i]);
    const int wc = width(extent), wi = width(int64_t(shape.points.size()));
    Bytes b;
    for (int32_t v : lo) PutSized(b, uint32_t(v), 4);
    for (int32_t v : hi) PutSized(b, uint32_t(v), 4);
    PutSized(b, uint32_t(shape.points.size()), 4);
    for (const Point& p : shape.points)
        for (int i = 0; i < 3; ++i) PutSized(b, uint32_t(p[i] - lo[i]), wc);
    PutSized(b, uint32_t(shape.faces.size()), 4);
    for (const Face& f : shape.faces)
        for (int k : f) PutSized(b, uint32_t(k), wi);
    return b;
}

Bytes Cut(Bytes b, size_t n) {
    b.resize(std::min(n, b.size()));
    return b;
}

bool Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "trivault-fuzz-seeds: cannot write %s\n", path.c_str());
    return bool(out);
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Archive {
    Bytes file;      // as the program saves it (deflated when that pays)
    Bytes document;  // the objects after the document header
};

// An archive of the given parts, made the way the program makes one: each part added from a
// binary STL file, then saved.
Archive MakeArchive(const fs::path& work, const std::vector<std::pair<std::string, Shape>>& parts) {
    CVnxArchive a;
    a.ResetScene();
    for (const auto& [name, shape] : parts) {
        const fs::path stl = work / (name + ".stl");
        Write(stl, BinaryStl(shape));
        if (a.AddStl(stl.string()) != 0)
            std::fprintf(stderr, "trivault-fuzz-seeds: cannot add %s\n", stl.c_str());
    }
    const fs::path vnx = work / "seed.vnx";
    if (a.SaveArchive(vnx.string()) != 0)
        std::fprintf(stderr, "trivault-fuzz-seeds: cannot save %s\n", vnx.c_str());
    Archive out;
    out.file = ReadFile(vnx);
    Bytes d;
    UnpackBuffer(&d, std::span<const uint8_t>(out.file).subspan(kVnxHeaderSize));
    out.document.assign(d.begin() + std::min<ptrdiff_t>(4, ptrdiff_t(d.size())), d.end());
    return out;
}

// The archive the program saves when every part has one name (the names read back are made
// unique part by part, which once looked every candidate up in the whole list).
Archive SameNamedParts(const fs::path& work, int n) {
    CVnxArchive a;
    a.ResetScene();
    const fs::path stl = work / "part.stl";
    Write(stl, BinaryStl(Tetrahedron()));
    for (int i = 0; i < n; ++i)
        if (a.AddStl(stl.string()) != 0)
            std::fprintf(stderr, "trivault-fuzz-seeds: cannot add %s\n", stl.c_str());
    for (const auto& o : a.DataObjects())
        if (auto* mesh = MDynCast<IVSTLData>(o.Get())) mesh->SetName("part");
    const fs::path vnx = work / "seed.vnx";
    if (a.SaveArchive(vnx.string()) != 0)
        std::fprintf(stderr, "trivault-fuzz-seeds: cannot save %s\n", vnx.c_str());
    Archive out;
    out.file = ReadFile(vnx);
    Bytes d;
    UnpackBuffer(&d, std::span<const uint8_t>(out.file).subspan(kVnxHeaderSize));
    out.document.assign(d.begin() + std::min<ptrdiff_t>(4, ptrdiff_t(d.size())), d.end());
    return out;
}

uint32_t LengthAt(const Bytes& b, size_t at) { return LoadLE32(&b[at + 8]); }

void SetLengthAt(Bytes& b, size_t at, uint32_t length) { StoreLE32(&b[at + 8], length); }

bool IdAt(const Bytes& b, size_t at, const char* id) {
    char have[7] = {};
    std::memcpy(have, b.data() + at, 6);
    return std::strcmp(have, id) == 0;
}

// The document with its first mesh object replaced by one in the legacy inline form: chunk
// "IVSTL" of major 1 (u8[6] id, u8 major, u8 minor, u32 length) holding the indexed mesh right
// after its header, with no identity; the section that cut the old object is given it on
// reading, and a save codes it again.
Bytes WithLegacyMesh(Bytes document, const Bytes& indexed) {
    for (size_t at = 0; at + 12 <= document.size(); at += 12 + LengthAt(document, at)) {
        if (!IdAt(document, at, "IVSTL")) continue;
        Bytes chunk(12, 0);
        std::memcpy(chunk.data(), "IVSTL", 5);
        chunk[6] = 1;
        SetLengthAt(chunk, 0, uint32_t(indexed.size()));
        chunk.insert(chunk.end(), indexed.begin(), indexed.end());
        const auto from = document.begin() + ptrdiff_t(at);
        document.erase(from, from + ptrdiff_t(12 + LengthAt(document, at)));
        document.insert(document.begin() + ptrdiff_t(at), chunk.begin(), chunk.end());
        return document;
    }
    std::fprintf(stderr, "trivault-fuzz-seeds: no mesh object to replace\n");
    return document;
}

// A VNX file that stores `document` as it is (method byte 0).
Bytes StoredFile(const Archive& a, const Bytes& document) {
    Bytes out(a.file.begin(), a.file.begin() + kVnxHeaderSize);
    out.push_back(0);
    out.insert(out.end(), 4, 0);  // the document header's length field, always 0
    out.insert(out.end(), document.begin(), document.end());
    return out;
}

// The same archive with its document stored instead of deflated (method byte 0), which the
// format allows and which leaves the objects open to mutation.
Bytes Stored(const Archive& a) { return StoredFile(a, a.document); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trivault-fuzz-seeds OUTDIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::string pattern = (fs::temp_directory_path() / "trivault-seeds-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("trivault-fuzz-seeds: mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    bool ok = true;
    auto put = [&](const char* target, const char* name, const Bytes& bytes) {
        fs::create_directories(root / target);
        ok = Write(root / target / name, bytes) && ok;
    };

    const Bytes cube = BinaryStl(Cube(10000));
    Bytes headerSaysAscii = BinaryStl(Tetrahedron());
    std::memcpy(headerSaysAscii.data() + 10, "FACET normal", 12);
    put("stl", "tetrahedron.stl", BinaryStl(Tetrahedron()));
    put("stl", "cube.stl", cube);
    put("stl", "torus.stl", BinaryStl(Torus(8, 6)));
    put("stl", "holed_sheet.stl", BinaryStl(HoledSheet()));
    put("stl", "cube_cut_inside_a_record.stl", Cut(cube, 84 + 50 * 5 + 20));
    put("stl", "cube_cut_to_five_records.stl", Cut(cube, 84 + 50 * 5));
    put("stl", "header_says_ascii.stl", headerSaysAscii);
    put("stl", "tetrahedron_ascii.stl", AsciiStl(Tetrahedron()));
    put("stl", "two_shells_ascii.stl", AsciiStl(TwoShells()));
    put("stl", "cube_ascii_cut.stl", Cut(AsciiStl(Cube(10000)), 700));
    put("stl", "ribbon.stl", BinaryStl(Ribbon(40)));
    const std::string fan = AsciiFan(12);
    put("stl", "ascii_fan.stl", Bytes(fan.begin(), fan.end()));
    // Refused imports: a coordinate beyond the grid, one that is not a number, and facets
    // that all lose a corner on the grid.
    Bytes offGrid = cube, notNumber = cube, flat = BinaryStl(Tetrahedron());
    PatchCorner(offGrid, 7, 4, 3.0e5f);
    PatchCorner(notNumber, 2, 8, std::numeric_limits<float>::quiet_NaN());
    for (size_t r = 0; r < 4; ++r)
        for (int v = 3; v < 6; ++v) {
            // the first corner's value, moved by less than half a grid unit
            const float first = LoadLEFloat(flat.data() + 84 + 50 * r + 12 + 4 * (v - 3));
            PatchCorner(flat, r, v, first + 0.00001f * float(v - 2));
        }
    put("stl", "coordinate_beyond_grid.stl", offGrid);
    put("stl", "coordinate_not_a_number.stl", notNumber);
    put("stl", "all_facets_degenerate.stl", flat);

    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    put("obj", "cube.obj", Written(Cube(10000), MMeshOutForm::kObj));
    put("obj", "torus.obj", Written(Torus(6, 4), MMeshOutForm::kObj));
    put("obj", "quad_relative_slashes.obj",
        text("# a quad\no q\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\n"
             "f -4/1/1 -3//1 -2/2 -1\n"));
    put("obj", "face_names_missing_vertex.obj", text("v 0 0 0\nv 1 0 0\nf 1 2 9\n"));
    put("obj", "coordinate_beyond_grid.obj", text("v 0 0 3e5\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    put("ply", "cube.ply", Written(Cube(10000), MMeshOutForm::kPly));
    put("ply", "torus.ply", Written(Torus(6, 4), MMeshOutForm::kPly));
    put("ply", "ascii_quad.ply",
        text("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
             "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
             "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"));
    put("ply", "big_endian_triangle.ply",
        text(std::string("ply\nformat binary_big_endian 1.0\nelement vertex 3\n"
                         "property short x\nproperty short y\nproperty short z\n"
                         "element face 1\nproperty list uchar ushort vertex_indices\n"
                         "end_header\n") +
             std::string("\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\1\0\0\3\0\0\0\1\0\2", 25)));
    put("ply", "count_beyond_the_file.ply",
        text("ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
             "property float x\nproperty float y\nproperty float z\nend_header\n"));

    const Bytes cube3mf = Written(Cube(10000), MMeshOutForm::k3mf);
    put("3mf", "cube.3mf", cube3mf);
    put("3mf", "torus.3mf", Written(Torus(6, 4), MMeshOutForm::k3mf));
    put("3mf", "placed.3mf", Placed3mf(Tetrahedron(), 2, 3.5));
    put("3mf", "placed_beyond_float_steps.3mf", Placed3mf(Tetrahedron(), 1, 5000));
    put("3mf", "instanced_without_end.3mf", Placed3mf(Tetrahedron(), 20, 0));
    put("3mf", "instanced_1024_times.3mf", Placed3mf(Torus(10, 10), 10, 3.5));
    put("3mf", "declares_too_much.3mf", WithDeclaredModelSize(cube3mf, 0x7FFFFFFF));
    put("3mf", "unpacks_past_its_size.3mf", WithDeclaredModelSize(cube3mf, 16));
    put("3mf", "not_a_package.3mf", text("solid x\nendsolid x\n"));

    const Bytes torus = Coded(Torus(6, 4));
    put("codec", "empty", Coded(Shape{}));
    put("codec", "tetrahedron", Coded(Tetrahedron()));
    put("codec", "cube", Coded(Cube(300)));
    put("codec", "torus", torus);
    put("codec", "holed_sheet", Coded(HoledSheet()));
    put("codec", "two_shells", Coded(TwoShells()));
    put("codec", "torus_cut", Cut(torus, torus.size() / 2));
    put("codec", "hostile_split_union", HostileSplitUnion(40));
    put("codec", "ribbon", Coded(Ribbon(12)));

    const Bytes indexedTorus = Indexed(Torus(6, 4));
    put("indexed", "tetrahedron", Indexed(Tetrahedron()));
    put("indexed", "cube_extent_255", Indexed(Cube(255)));
    put("indexed", "cube_extent_256", Indexed(Cube(256)));
    put("indexed", "torus", indexedTorus);
    put("indexed", "torus_cut", Cut(indexedTorus, indexedTorus.size() - 7));
    put("indexed", "ribbon", Indexed(Ribbon(40)));

    const Archive one = MakeArchive(work, {{"gear", Tetrahedron()}});
    const Archive two = MakeArchive(work, {{"block", Cube(5000)}, {"ring", Torus(6, 4)}});
    put("document", "one_part", one.document);
    put("document", "two_parts", two.document);
    put("document", "two_parts_cut", Cut(two.document, two.document.size() * 2 / 3));
    put("vnx", "one_part.vnx", one.file);
    put("vnx", "two_parts.vnx", two.file);
    put("vnx", "one_part_stored.vnx", Stored(one));
    put("vnx", "two_parts_stored.vnx", Stored(two));
    put("vnx", "two_parts_cut.vnx", Cut(two.file, two.file.size() / 2));
    // Damage found only after the document has gone to its temporary file.
    Bytes major3 = Stored(one);
    major3[6] = 3;
    put("vnx", "one_part_major_3.vnx", major3);
    put("vnx", "two_parts_stored_cut.vnx", Cut(Stored(two), Stored(two).size() * 2 / 3));
    const Archive same = SameNamedParts(work, 12);
    const Bytes legacyPart = WithLegacyMesh(one.document, Indexed(Ribbon(40)));
    put("document", "same_named_parts", same.document);
    put("document", "legacy_ribbon", legacyPart);
    put("vnx", "same_named_parts.vnx", same.file);
    put("vnx", "legacy_ribbon.vnx", StoredFile(one, legacyPart));

    std::error_code ec;
    fs::remove_all(work, ec);
    return ok ? 0 : 1;
}
