#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "testsupport/TestStl.h"

namespace meshtest {

using P = std::array<int32_t, 3>;
using F = std::array<int, 3>;

// A mesh from grid points and facets given as indices into them, in the given order.
inline void Build(MStlBase& mesh, const std::vector<P>& points, const std::vector<F>& facets) {
    std::vector<MStlVertexRef> v;
    for (const P& p : points) v.push_back(mesh.AddVertex(p[0], p[1], p[2], false));
    for (const F& f : facets) mesh.AddFacet(v[f[0]], v[f[1]], v[f[2]], 0);
}

// The closed tetrahedron of the format's worked example: A, B, C, D with facets
// (A, B, C), (B, A, D), (C, B, D), (A, C, D).
inline void Tetrahedron(MStlBase& mesh) {
    Build(mesh, {{0, 0, 0}, {10000, 0, 0}, {0, 10000, 0}, {0, 0, 10000}},
          {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {0, 2, 3}});
}

// Axis-aligned cube of side `s` grid units, 12 facets, outward (or inward when flipped).
inline void Cube(MStlBase& mesh, int32_t s = 10000, bool inward = false) {
    const std::vector<P> p = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0},
                              {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
    std::vector<F> f = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    if (inward)
        for (F& t : f) std::swap(t[1], t[2]);
    Build(mesh, p, f);
}

// A closed torus of nu x nv quads split in two, outward; it has a handle, so coding it needs
// OpSplit and OpUnion.
inline void Torus(MStlBase& mesh, int nu, int nv, double R = 40.0, double r = 15.0) {
    std::vector<P> p;
    for (int i = 0; i < nu; ++i) {
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * std::numbers::pi * i / nu, v = 2 * std::numbers::pi * j / nv;
            const double x = (R + r * std::cos(v)) * std::cos(u);
            const double y = (R + r * std::cos(v)) * std::sin(u);
            const double z = r * std::sin(v);
            p.push_back({int32_t(std::lround(x * 10000)), int32_t(std::lround(y * 10000)),
                         int32_t(std::lround(z * 10000))});
        }
    }
    std::vector<F> f;
    auto at = [&](int i, int j) { return ((i + nu) % nu) * nv + (j + nv) % nv; };
    for (int i = 0; i < nu; ++i) {
        for (int j = 0; j < nv; ++j) {
            f.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            f.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    Build(mesh, p, f);
}

using StlTri = testsupport::StlFacet;
using testsupport::AsciiStlFacet;
using testsupport::StlStrip;

// A binary STL file: the header text padded with spaces, `count` in the count field, the
// records, then `trailing` zero bytes.
inline std::vector<uint8_t> BinaryStlBytes(const std::vector<StlTri>& tris, int32_t count,
                                           const std::string& header = "", size_t trailing = 0) {
    return testsupport::BinaryStl(tris, {header, ' ', uint32_t(count), trailing});
}

// A file in the build tree holding the given bytes, removed again at scope end. The name
// carries the process id, since the test runner may run tests of one binary side by side.
class ScratchStlFile {
public:
    ScratchStlFile(const std::string& name, const void* bytes, size_t size)
        : m_path(std::string(TRIVAULT_BINARY_DIR) + "/" + name + "." + std::to_string(::getpid()) +
                 ".stl") {
        std::FILE* f = std::fopen(m_path.c_str(), "wb");
        m_written = f && std::fwrite(bytes, 1, size, f) == size;
        if (f && std::fclose(f) != 0) m_written = false;
    }
    ScratchStlFile(const std::string& name, const std::vector<uint8_t>& bytes)
        : ScratchStlFile(name, bytes.data(), bytes.size()) {}
    ScratchStlFile(const std::string& name, const std::string& text)
        : ScratchStlFile(name, text.data(), text.size()) {}
    ScratchStlFile(const ScratchStlFile&) = delete;
    ScratchStlFile& operator=(const ScratchStlFile&) = delete;
    ~ScratchStlFile() { std::remove(m_path.c_str()); }

    const std::string& Path() const { return m_path; }
    bool Written() const { return m_written; }

private:
    std::string m_path;
    bool m_written = false;
};

inline std::vector<uint8_t> Encode(MStlBase& mesh) {
    MMemFile out;
    out.Reset(0);
    MStlCodec codec(mesh);
    codec.AttachStream(&out);
    codec.Run();
    auto bytes = out.Bytes();
    return {bytes.begin(), bytes.end()};
}

// Decodes from a freshly allocated buffer of exactly the given bytes, so that the sanitizer
// sees any read past them.
inline bool Decode(const std::vector<uint8_t>& bytes, MStlBase& mesh, std::string* why = nullptr,
                   int64_t* consumed = nullptr) {
    MMemFile in(bytes);
    MStlCodec codec(mesh);
    codec.AttachStream(&in);
    const bool ok = codec.Run();
    if (why) *why = codec.LastStatus().ToString();
    if (consumed) *consumed = in.Tell();
    return ok;
}

// Operation codes of a valid coded stream, in order (the end byte included as 255).
inline std::vector<int> Ops(const std::vector<uint8_t>& s) {
    std::vector<int> ops;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = s[i++];
        if (b == 0xFF) {
            ops.push_back(255);
            break;
        }
        const int op = b & 7;
        ops.push_back(op);
        if (op == 1)
            i += 36;
        else if (op == 2)
            i += 3 * (((b & 0x18) + 8) / 8);
        else if (op == 5 || op == 6)
            i += 4;
    }
    return ops;
}

}  // namespace meshtest
