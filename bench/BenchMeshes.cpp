/*
 * Builds torus, sphere and gear meshes from formulas and writes them as binary or ASCII STL. A
 * mesh goes from a Make function through a Write function, which appends facets to a memory buffer
 * and passes it to the file about a megabyte at a time. WriteNamedMesh picks shape and format from
 * a name and writes to the caller's path, whereas TorusFile keeps its files in a temporary folder
 * held by one static FileCache. Facet indices rely on the order in which vertices were pushed, and
 * jitter on the order of random draws.
 */
#include "BenchMeshes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <system_error>
#include <utility>

namespace bench {
namespace {

// MT19937 seeded the way Python's random.seed(int) seeds it (init_by_array with the 32-bit
// words of the seed), and its random(): 53 bits from two draws. Matching it bit for bit lets
// the jittered torus equal the corpus generator's, so the two can be compared by checksum.
class PythonRandom {
public:
    explicit PythonRandom(uint32_t seed) {
        InitGenrand(19650218u);
        // init_by_array with a key of one word.
        uint32_t i = 1;
        // 624 steps from i = 1 reach word 623, wrap, and mix word 1 a second time. The next loop
        // therefore starts at i = 2 and its 623 steps end on word 1, so i must carry over between
        // the loops.
        for (uint32_t k = kN; k; --k) {
            m_mt[i] = (m_mt[i] ^ ((m_mt[i - 1] ^ (m_mt[i - 1] >> 30)) * 1664525u)) + seed;
            // Word 0 is not mixed itself: it takes a copy of the last word, so that the step at i
            // = 1 has a mixed predecessor.
            if (++i >= kN) {
                m_mt[0] = m_mt[kN - 1];
                i = 1;
            }
        }
        for (uint32_t k = kN - 1; k; --k) {
            m_mt[i] = (m_mt[i] ^ ((m_mt[i - 1] ^ (m_mt[i - 1] >> 30)) * 1566083941u)) - i;
            if (++i >= kN) {
                m_mt[0] = m_mt[kN - 1];
                i = 1;
            }
        }
        // A set top bit keeps the state from being all zero, from which the recurrence would give
        // nothing but zeros.
        m_mt[0] = 0x80000000u;
        m_index = kN;
    }

    double Random() {
        // The order of the draws matters: the first gives the upper 27 bits, the second the lower
        // 26. The result is (a * 2^26 + b) / 2^53, from 0 up to but not including 1.
        const uint32_t a = Next() >> 5, b = Next() >> 6;
        return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
    }

private:
    static constexpr uint32_t kN = 624, kM = 397;

    void InitGenrand(uint32_t s) {
        m_mt[0] = s;
        for (uint32_t i = 1; i < kN; ++i)
            m_mt[i] = 1812433253u * (m_mt[i - 1] ^ (m_mt[i - 1] >> 30)) + i;
    }

    uint32_t Next() {
        if (m_index >= kN) {
            // The block is renewed in place, so the ascending order is part of the algorithm. Up
            // to k = 226 the word at k + 397 is still an old one; from k = 227, which reads word
            // 0, it is already renewed.
            for (uint32_t k = 0; k < kN; ++k) {
                const uint32_t y = (m_mt[k] & 0x80000000u) | (m_mt[(k + 1) % kN] & 0x7fffffffu);
                m_mt[k] = m_mt[(k + kM) % kN] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
            }
            m_index = 0;
        }
        uint32_t y = m_mt[m_index++];
        // Only the local copy is tempered; the stored word stays raw because the next block is
        // computed from it.
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

    uint32_t m_mt[kN];
    uint32_t m_index = kN;
};

using Vec3 = std::array<double, 3>;

// The operations are written in the corpus generator's order so the doubles agree to the bit.
Vec3 UnitNormal(const Vec3& p, const Vec3& q, const Vec3& r) {
    const double ux = q[0] - p[0], uy = q[1] - p[1], uz = q[2] - p[2];
    const double vx = r[0] - p[0], vy = r[1] - p[1], vz = r[2] - p[2];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    // A facet without area gets a zero normal; dividing by the zero length would put NaN into the
    // file.
    if (length == 0.0) return {0.0, 0.0, 0.0};
    return {nx / length, ny / length, nz / length};
}

// Closes the file on the early error returns. The result of fclose is dropped here, so a
// successful write has to end in CloseChecked instead.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

Status OpenForWriting(const std::string& path, FilePtr* out) {
    out->reset(std::fopen(path.c_str(), "wb"));
    if (!*out) return Status::IoError("cannot create " + path + ": " + std::strerror(errno));
    return Status::Ok();
}

// Closes the file and reports any write that failed on the way, the last flush included.
Status CloseChecked(FilePtr file, const std::string& path) {
    // The error flag must be read before fclose ends the stream. In the condition below fclose
    // comes first, so the file is closed even when a write failed earlier, and release() keeps the
    // deleter from closing it again.
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed) return Status::IoError("cannot write " + path);
    return Status::Ok();
}

void PutFloat(std::vector<uint8_t>& out, float v) {
    uint8_t bytes[4];
    std::memcpy(bytes, &v, 4);  // little-endian machine, as the format is
    out.insert(out.end(), bytes, bytes + 4);
}

// The limit is tested after a whole facet is appended, so a buffer overshoots it by less than one
// record, and the writers reserve that much extra. In binary the most is 1048575 + 50 = 1048625
// bytes, within the 1048676 reserved.
constexpr size_t kFlushBytes = 1 << 20;

Status Flush(std::vector<uint8_t>& buffer, std::FILE* f, const std::string& path) {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), f) != buffer.size())
        return Status::IoError("cannot write " + path);
    // clear() keeps the capacity, so the next megabyte needs no new allocation.
    buffer.clear();
    return Status::Ok();
}

// "%.6e" through to_chars: the same correctly rounded text, several times faster than printf.
char* PutNumber(char* p, char* end, double v) {
    // The caller must leave room: a finite double takes up to 14 characters, as in -1.234567e-100.
    // No terminator is written.
    return std::to_chars(p, end, v, std::chars_format::scientific, 6).ptr;
}

char* PutText(char* p, const char* text) {
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

char* PutTriple(char* p, char* end, const Vec3& v) {
    for (int i = 0; i < 3; ++i) {
        if (i) *p++ = ' ';
        p = PutNumber(p, end, v[i]);
    }
    return p;
}

struct Grid {
    uint32_t triangles, nu, nv;
};
// Get takes the count on trust, so a new row must satisfy triangles = 2 * nu * nv, as in 2 * 250 *
// 200 = 100000.
constexpr Grid kGrids[] = {
    {100000, 250, 200},
    {200000, 500, 200},
    {1000000, 1000, 500},
    {2000000, 2000, 500},
};

// The per-process folder and the files written into it so far.
class FileCache {
public:
    // An empty name means no folder was made. The error_code overload reports failure without
    // throwing a filesystem error out of the destructor.
    ~FileCache() {
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }

    // Looks up the count and form, and on a miss builds and writes the torus. Failures are not
    // stored, so a later call tries again. Returned pointers stay valid as files are added,
    // because map nodes do not move.
    const BenchFile* Get(uint32_t triangles, StlForm form, std::string* why) {
        const auto key = std::make_pair(triangles, form);
        if (auto it = m_files.find(key); it != m_files.end()) return &it->second;
        const Grid* grid = nullptr;
        for (const Grid& g : kGrids)
            if (g.triangles == triangles) grid = &g;
        if (!grid) {
            *why = "no torus grid gives " + std::to_string(triangles) + " triangles";
            return nullptr;
        }
        if (Status s = MakeFolder(); !s.ok()) {
            *why = s.ToString();
            return nullptr;
        }
        const bool ascii = form == StlForm::Ascii;
        const std::string name = "torus_" + std::to_string(triangles);
        BenchFile file;
        file.path = m_folder + "/" + name + (ascii ? "_ascii.stl" : ".stl");
        file.triangles = triangles;
        // Both forms of a count come from the same jittered torus, since the seed is the default
        // one.
        const GenMesh mesh = MakeTorus(60.0, 20.0, grid->nu, grid->nv, 0.005);
        const Status s =
            ascii ? WriteAsciiStl(file.path, name, mesh) : WriteBinaryStl(file.path, name, mesh);
        if (!s.ok()) {
            *why = s.ToString();
            return nullptr;
        }
        std::error_code ec;
        file.bytes = std::filesystem::file_size(file.path, ec);
        return &m_files.emplace(key, std::move(file)).first->second;
    }

private:
    Status MakeFolder() {
        // m_folder is set only after mkdtemp succeeds, so a failed attempt is repeated on the next
        // call and leaves the destructor nothing to remove.
        if (!m_folder.empty()) return Status::Ok();
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "trivault-bench-XXXXXX");
        if (ec) pattern = "/tmp/trivault-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why it gets the string's own
        // writable buffer.
        if (!mkdtemp(pattern.data()))
            return Status::IoError("cannot create a temporary folder: " +
                                   std::string(std::strerror(errno)));
        m_folder = pattern;
        return Status::Ok();
    }

    std::string m_folder;
    std::map<std::pair<uint32_t, StlForm>, BenchFile> m_files;
};

}  // namespace

GenMesh MakeTorus(double major, double minor, uint32_t nu, uint32_t nv, double jitter,
                  uint32_t seed) {
    constexpr double kPi = std::numbers::pi;
    GenMesh mesh;
    PythonRandom rng(seed);
    mesh.vertices.reserve(size_t(nu) * nv);
    for (uint32_t i = 0; i < nu; ++i) {
        const double u = 2.0 * kPi * i / nu;
        const double cu = std::cos(u), su = std::sin(u);
        for (uint32_t j = 0; j < nv; ++j) {
            const double v = 2.0 * kPi * j / nv;
            // One Random() per vertex, in the order of the loops; without jitter none is drawn.
            // The factor lies in [-1, 1), so minor 20 with jitter 0.005 gives radii from 19.995 to
            // 20.005.
            const double r = minor + (jitter != 0.0 ? jitter * (2.0 * rng.Random() - 1.0) : 0.0);
            const double w = major + r * std::cos(v);
            mesh.vertices.push_back({w * cu, w * su, r * std::sin(v)});
        }
    }
    // Wrapping both indices closes the surface without duplicate vertices. On a 250 x 200 grid the
    // last vertex is 249 * 200 + 199 = 49999, and its neighbour at (250, 200) is vertex 0.
    auto idx = [&](uint32_t i, uint32_t j) { return (i % nu) * nv + (j % nv); };
    mesh.facets.reserve(size_t(2) * nu * nv);
    for (uint32_t i = 0; i < nu; ++i)
        for (uint32_t j = 0; j < nv; ++j) {
            const uint32_t a = idx(i, j), b = idx(i + 1, j), c = idx(i + 1, j + 1),
                           d = idx(i, j + 1);
            // Both facets share the diagonal a-c and run along it in opposite directions, which
            // keeps their winding consistent.
            mesh.facets.push_back({a, b, c});
            mesh.facets.push_back({a, c, d});
        }
    return mesh;
}

GenMesh MakeSphere(double radius, uint32_t segments, uint32_t rings) {
    constexpr double kPi = std::numbers::pi;
    GenMesh mesh;
    mesh.vertices.reserve(size_t(segments) * rings + 2);
    mesh.vertices.push_back({0.0, 0.0, radius});
    for (uint32_t i = 1; i <= rings; ++i) {
        // Dividing by rings + 1 keeps the rings off the poles: 500 rings run from pi / 501 to 500
        // * pi / 501.
        const double theta = kPi * i / (rings + 1);
        const double st = std::sin(theta), ct = std::cos(theta);
        for (uint32_t j = 0; j < segments; ++j) {
            const double phi = 2.0 * kPi * j / segments;
            mesh.vertices.push_back(
                {radius * st * std::cos(phi), radius * st * std::sin(phi), radius * ct});
        }
    }
    const uint32_t south = static_cast<uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back({0.0, 0.0, -radius});
    // The ring index counts from 0 here, and the 1 skips the north pole at vertex 0.
    auto ring = [&](uint32_t i, uint32_t j) { return 1 + i * segments + (j % segments); };
    mesh.facets.reserve(size_t(2) * segments * rings);
    for (uint32_t j = 0; j < segments; ++j) mesh.facets.push_back({0, ring(0, j), ring(0, j + 1)});
    // With a single ring this loop does not run and the two fans meet. For 1000 segments and 500
    // rings the facets are 1000 + 2 * 1000 * 499 + 1000 = 1000000.
    for (uint32_t i = 0; i + 1 < rings; ++i)
        for (uint32_t j = 0; j < segments; ++j) {
            const uint32_t a = ring(i, j), b = ring(i, j + 1), c = ring(i + 1, j),
                           d = ring(i + 1, j + 1);
            mesh.facets.push_back({a, c, d});
            mesh.facets.push_back({a, d, b});
        }
    for (uint32_t j = 0; j < segments; ++j)
        mesh.facets.push_back({south, ring(rings - 1, j + 1), ring(rings - 1, j)});
    return mesh;
}

GenMesh MakeGearPart(uint32_t points, uint32_t teeth) {
    constexpr double kPi = std::numbers::pi;
    constexpr double kHeight = 20.0;
    GenMesh mesh;
    mesh.vertices.reserve(size_t(2) * points + 2);
    // A tooth: flat root, straight flanks, flat tip (a clipped sine gives all three).
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t i = 0; i < points; ++i) {
            const double t = 2.0 * kPi * i / points;
            // The clamp takes hold once the sine passes 1/3 either way, giving flat stretches at
            // radius 42 and 38.
            const double tooth = std::clamp(3.0 * std::sin(teeth * t), -1.0, 1.0);
            const double r = 40.0 + 2.0 * tooth;
            mesh.vertices.push_back({r * std::cos(t), r * std::sin(t), z * kHeight});
        }
    // The bottom outline holds vertices 0 to points - 1 and the top outline the next points, so
    // points + i lies straight above i. The two centres follow.
    const uint32_t bottom = static_cast<uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back({0.0, 0.0, 0.0});
    mesh.vertices.push_back({0.0, 0.0, kHeight});
    const uint32_t top = bottom + 1;
    mesh.facets.reserve(size_t(4) * points);
    for (uint32_t i = 0; i < points; ++i) {
        const uint32_t j = (i + 1) % points;
        mesh.facets.push_back({i, j, points + j});
        mesh.facets.push_back({i, points + j, points + i});
    }
    for (uint32_t i = 0; i < points; ++i) {
        const uint32_t j = (i + 1) % points;
        // The bottom fan runs j before i so that it faces down, while the top fan keeps the
        // outline's order.
        mesh.facets.push_back({bottom, j, i});
        mesh.facets.push_back({top, points + i, points + j});
    }
    return mesh;
}

Status WriteBinaryStl(const std::string& path, std::string_view name, const GenMesh& mesh) {
    FilePtr file;
    if (Status s = OpenForWriting(path, &file); !s.ok()) return s;
    // 80-byte header, u32 facet count, then per facet: normal, three corners (3 x f32 each),
    // u16 attribute word.
    std::vector<uint8_t> buffer;
    buffer.reserve(kFlushBytes + 100);
    // A longer name is cut to 80 bytes, since the count must start at byte 80.
    std::string header(name.substr(0, 80));
    header.resize(80, ' ');
    buffer.insert(buffer.end(), header.begin(), header.end());
    const uint32_t count = static_cast<uint32_t>(mesh.facets.size());
    // Shifting fixes the byte order: 100000 is 0x000186A0 and is written as A0 86 01 00.
    const uint8_t countBytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16),
                                   uint8_t(count >> 24)};
    buffer.insert(buffer.end(), countBytes, countBytes + 4);
    for (const auto& f : mesh.facets) {
        const Vec3& a = mesh.vertices[f[0]];
        const Vec3& b = mesh.vertices[f[1]];
        const Vec3& c = mesh.vertices[f[2]];
        for (double n : UnitNormal(a, b, c)) PutFloat(buffer, static_cast<float>(n));
        for (const Vec3* corner : {&a, &b, &c})
            for (double x : *corner) PutFloat(buffer, static_cast<float>(x));
        // The zero attribute word completes the record: 12 + 36 + 2 = 50 bytes.
        buffer.push_back(0);
        buffer.push_back(0);
        if (buffer.size() >= kFlushBytes)
            if (Status s = Flush(buffer, file.get(), path); !s.ok()) return s;
    }
    if (Status s = Flush(buffer, file.get(), path); !s.ok()) return s;
    return CloseChecked(std::move(file), path);
}

Status WriteAsciiStl(const std::string& path, std::string_view name, const GenMesh& mesh) {
    FilePtr file;
    if (Status s = OpenForWriting(path, &file); !s.ok()) return s;
    // Each vertex's text is made once, so every facet that uses it carries the same digits.
    std::vector<Vec3> corners(mesh.vertices.size());
    std::vector<std::string> text(mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        // The rounded value is kept in a double, so the text and the normals both start from the
        // float32 position.
        for (int k = 0; k < 3; ++k) corners[i][k] = static_cast<float>(mesh.vertices[i][k]);
        char line[128];
        text[i].assign(line, PutTriple(line, line + sizeof line, corners[i]));
    }
    std::string out = "solid " + std::string(name) + "\n";
    out.reserve(kFlushBytes + 512);
    // Holds one whole facet. With numbers of up to 14 characters that is about 270 bytes, and
    // PutText does not check the space left.
    char block[512];
    for (const auto& f : mesh.facets) {
        char* p = block;
        char* const end = block + sizeof block;
        p = PutText(p, "  facet normal ");
        p = PutTriple(p, end, UnitNormal(corners[f[0]], corners[f[1]], corners[f[2]]));
        p = PutText(p, "\n    outer loop\n");
        for (uint32_t v : f) {
            p = PutText(p, "      vertex ");
            std::memcpy(p, text[v].data(), text[v].size());
            p += text[v].size();
            *p++ = '\n';
        }
        p = PutText(p, "    endloop\n  endfacet\n");
        out.append(block, p);
        if (out.size() >= kFlushBytes) {
            if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size())
                return Status::IoError("cannot write " + path);
            out.clear();
        }
    }
    out += "endsolid " + std::string(name) + "\n";
    if (std::fwrite(out.data(), 1, out.size(), file.get()) != out.size())
        return Status::IoError("cannot write " + path);
    return CloseChecked(std::move(file), path);
}

// This list is kept by hand; a mesh added to WriteNamedMesh must be added here too.
std::vector<std::string> NamedMeshes() {
    return {"sphere_100k", "sphere_1m",   "sphere_2m", "torus_100k", "torus_1m",
            "torus_2m",    "part_100k",   "part_1m",   "part_2m",    "torus_200k_ascii",
            "sphere_1k",   "sphere_200k", "sphere_10m"};
}

Status WriteNamedMesh(std::string_view name, const std::string& path) {
    if (name == "sphere_1m") return WriteBinaryStl(path, name, MakeSphere(50.0, 1000, 500));
    if (name == "torus_2m")
        return WriteBinaryStl(path, name, MakeTorus(60.0, 20.0, 2000, 500, 0.005));
    if (name == "sphere_100k") return WriteBinaryStl(path, name, MakeSphere(50.0, 250, 200));
    if (name == "sphere_2m") return WriteBinaryStl(path, name, MakeSphere(50.0, 2000, 500));
    if (name == "torus_100k")
        return WriteBinaryStl(path, name, MakeTorus(60.0, 20.0, 250, 200, 0.005));
    if (name == "torus_1m")
        return WriteBinaryStl(path, name, MakeTorus(60.0, 20.0, 1000, 500, 0.005));
    if (name == "part_100k") return WriteBinaryStl(path, name, MakeGearPart(25000));
    if (name == "part_1m") return WriteBinaryStl(path, name, MakeGearPart(250000));
    if (name == "part_2m") return WriteBinaryStl(path, name, MakeGearPart(500000));
    if (name == "sphere_1k") return WriteBinaryStl(path, name, MakeSphere(50.0, 25, 20));
    if (name == "sphere_200k") return WriteBinaryStl(path, name, MakeSphere(50.0, 500, 200));
    if (name == "sphere_10m") return WriteBinaryStl(path, name, MakeSphere(50.0, 5000, 1000));
    // Unlike the other tori this one has no jitter, and its radii are 40 and 15, so it differs
    // from TorusFile's 200000 facet torus.
    if (name == "torus_200k_ascii")
        return WriteAsciiStl(path, name, MakeTorus(40.0, 15.0, 500, 200));
    return Status::InvalidArgument("unknown mesh " + std::string(name));
}

const BenchFile* TorusFile(uint32_t triangles, StlForm form, std::string* why) {
    // Built on the first call and destroyed at normal process exit, which removes the folder;
    // returned pointers are valid until then. Get takes no lock, so calls must not overlap.
    static FileCache cache;
    return cache.Get(triangles, form, why);
}

}  // namespace bench
