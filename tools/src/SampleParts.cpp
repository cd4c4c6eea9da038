#include "SampleParts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

namespace samples {
namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t ToGrid(double mm) { return static_cast<int32_t>(std::llround(mm * kGridPerMm)); }

// Collects facets over points that are merged by grid position, so two faces that compute the
// same corner independently end up sharing one point (and so one written float triple).
class MeshBuilder {
public:
    uint32_t Point(const std::array<int32_t, 3>& grid) {
        auto [it, added] = m_index.try_emplace(grid, static_cast<uint32_t>(m_mesh.points.size()));
        if (added) m_mesh.points.push_back(grid);
        return it->second;
    }
    uint32_t PointMm(double x, double y, double z) {
        return Point({ToGrid(x), ToGrid(y), ToGrid(z)});
    }

    void Triangle(uint32_t a, uint32_t b, uint32_t c) { m_mesh.facets.push_back({a, b, c}); }

    // a, b, c, d run counter-clockwise seen from outside. Split along the shorter diagonal:
    // the quads of a ring between a square and a circle are not all convex, and the longer
    // diagonal of a non-convex quad would fold one triangle over the other.
    void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        if (Distance2(a, c) <= Distance2(b, d)) {
            Triangle(a, b, c);
            Triangle(a, c, d);
        } else {
            Triangle(a, b, d);
            Triangle(b, c, d);
        }
    }

    size_t FacetCount() const { return m_mesh.facets.size(); }

    // Turns the facets from `first` on inside out (used for a shell that faces a cavity).
    void FlipFrom(size_t first) {
        for (size_t f = first; f < m_mesh.facets.size(); ++f)
            std::swap(m_mesh.facets[f][1], m_mesh.facets[f][2]);
    }

    GridMesh Take() { return std::move(m_mesh); }

private:
    double Distance2(uint32_t a, uint32_t b) const {
        double sum = 0;
        for (int i = 0; i < 3; ++i) {
            const double d = double(m_mesh.points[a][i]) - double(m_mesh.points[b][i]);
            sum += d * d;
        }
        return sum;
    }

    GridMesh m_mesh;
    std::map<std::array<int32_t, 3>, uint32_t> m_index;
};

// A solid made of boxes on an axis-aligned lattice, some of them drilled through along one
// axis. Every face lying on a lattice plane divides each lattice interval into the same number
// of segments, so the faces that meet along a lattice line put their corners at the same grid
// points and the surface closes without T-junctions.
struct LatticeAxis {
    std::vector<double> planesMm;  // ascending
    std::vector<int> segments;     // per interval
};

struct LatticeCell {
    std::array<int, 3> at;
    int holeAxis = -1;       // the axis a round hole runs along, -1 for none
    unsigned openFaces = 0;  // bit 2 * axis + side (1 = upper) leaves that face out
};

class LatticeSolid {
public:
    LatticeSolid(std::array<LatticeAxis, 3> axes, double holeRadiusMm)
        : m_axes(std::move(axes)), m_holeRadius(holeRadiusMm * kGridPerMm) {}

    void Add(const LatticeCell& cell) { m_cells.push_back(cell); }

    void Emit(MeshBuilder& b) const {
        for (const LatticeCell& cell : m_cells) {
            for (int axis = 0; axis < 3; ++axis) {
                for (int side = 0; side < 2; ++side) {
                    if (cell.openFaces & (1u << (2 * axis + side))) continue;
                    std::array<int, 3> next = cell.at;
                    next[axis] += side ? 1 : -1;
                    if (IsSolid(next)) continue;
                    if (cell.holeAxis == axis)
                        EmitDrilledFace(b, cell, axis, side);
                    else
                        EmitPlainFace(b, cell, axis, side);
                }
            }
            if (cell.holeAxis >= 0) EmitHoleWall(b, cell);
        }
    }

private:
    // The two in-plane axes of a face across `axis`, in the order that makes (u, v, axis)
    // right-handed: counter-clockwise in (u, v) is counter-clockwise seen from +axis.
    static int U(int axis) { return (axis + 1) % 3; }
    static int V(int axis) { return (axis + 2) % 3; }

    bool IsSolid(const std::array<int, 3>& at) const {
        return std::any_of(m_cells.begin(), m_cells.end(),
                           [&](const LatticeCell& c) { return c.at == at; });
    }

    int Segments(int axis, int interval) const { return m_axes[axis].segments[interval]; }

    // Step `step` of `segments` along an interval, computed the same way by every face.
    int32_t Coord(int axis, int interval, int step) const {
        const double lo = m_axes[axis].planesMm[interval];
        const double hi = m_axes[axis].planesMm[interval + 1];
        return ToGrid(lo + (hi - lo) * step / Segments(axis, interval));
    }

    int32_t Plane(const LatticeCell& cell, int axis, int side) const {
        return ToGrid(m_axes[axis].planesMm[cell.at[axis] + side]);
    }

    uint32_t FacePoint(MeshBuilder& b, int axis, int32_t plane, int32_t u, int32_t v) const {
        std::array<int32_t, 3> g{};
        g[axis] = plane;
        g[U(axis)] = u;
        g[V(axis)] = v;
        return b.Point(g);
    }

    void EmitPlainFace(MeshBuilder& b, const LatticeCell& cell, int axis, int side) const {
        const int u = U(axis), v = V(axis);
        const int iu = cell.at[u], iv = cell.at[v];
        const int32_t plane = Plane(cell, axis, side);
        for (int su = 0; su < Segments(u, iu); ++su) {
            for (int sv = 0; sv < Segments(v, iv); ++sv) {
                const uint32_t p00 = FacePoint(b, axis, plane, Coord(u, iu, su), Coord(v, iv, sv));
                const uint32_t p10 =
                    FacePoint(b, axis, plane, Coord(u, iu, su + 1), Coord(v, iv, sv));
                const uint32_t p11 =
                    FacePoint(b, axis, plane, Coord(u, iu, su + 1), Coord(v, iv, sv + 1));
                const uint32_t p01 =
                    FacePoint(b, axis, plane, Coord(u, iu, su), Coord(v, iv, sv + 1));
                if (side)
                    b.Quad(p00, p10, p11, p01);
                else
                    b.Quad(p00, p01, p11, p10);
            }
        }
    }

    // The face's edge points counter-clockwise in (u, v), from the (low u, low v) corner:
    // exactly the points the neighbouring plain faces put on the same edges.
    std::vector<std::pair<int32_t, int32_t>> Rim(const LatticeCell& cell, int axis) const {
        const int u = U(axis), v = V(axis);
        const int iu = cell.at[u], iv = cell.at[v];
        const int nu = Segments(u, iu), nv = Segments(v, iv);
        std::vector<std::pair<int32_t, int32_t>> rim;
        for (int s = 0; s < nu; ++s) rim.emplace_back(Coord(u, iu, s), Coord(v, iv, 0));
        for (int s = 0; s < nv; ++s) rim.emplace_back(Coord(u, iu, nu), Coord(v, iv, s));
        for (int s = nu; s > 0; --s) rim.emplace_back(Coord(u, iu, s), Coord(v, iv, nv));
        for (int s = nv; s > 0; --s) rim.emplace_back(Coord(u, iu, 0), Coord(v, iv, s));
        return rim;
    }

    // The hole's polygon, one point per rim point, starting in the direction of the rim's
    // first corner so each rim point is joined to the hole point that faces it.
    std::vector<std::pair<int32_t, int32_t>> Hole(const LatticeCell& cell, int axis) const {
        const int u = U(axis), v = V(axis);
        const int iu = cell.at[u], iv = cell.at[v];
        const double cu = 0.5 * (double(Coord(u, iu, 0)) + Coord(u, iu, Segments(u, iu)));
        const double cv = 0.5 * (double(Coord(v, iv, 0)) + Coord(v, iv, Segments(v, iv)));
        const double start = std::atan2(Coord(v, iv, 0) - cv, Coord(u, iu, 0) - cu);
        const size_t n = 2 * size_t(Segments(u, iu) + Segments(v, iv));
        std::vector<std::pair<int32_t, int32_t>> hole;
        for (size_t k = 0; k < n; ++k) {
            const double t = start + 2 * kPi * double(k) / double(n);
            hole.emplace_back(static_cast<int32_t>(std::llround(cu + m_holeRadius * std::cos(t))),
                              static_cast<int32_t>(std::llround(cv + m_holeRadius * std::sin(t))));
        }
        return hole;
    }

    void EmitDrilledFace(MeshBuilder& b, const LatticeCell& cell, int axis, int side) const {
        const int32_t plane = Plane(cell, axis, side);
        const auto rim = Rim(cell, axis);
        const auto hole = Hole(cell, axis);
        const size_t n = rim.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t k1 = (k + 1) % n;
            const uint32_t s0 = FacePoint(b, axis, plane, rim[k].first, rim[k].second);
            const uint32_t s1 = FacePoint(b, axis, plane, rim[k1].first, rim[k1].second);
            const uint32_t c0 = FacePoint(b, axis, plane, hole[k].first, hole[k].second);
            const uint32_t c1 = FacePoint(b, axis, plane, hole[k1].first, hole[k1].second);
            // Outer edge counter-clockwise, inner edge back: the material lies to the left.
            if (side)
                b.Quad(s0, s1, c1, c0);
            else
                b.Quad(c0, c1, s1, s0);
        }
    }

    void EmitHoleWall(MeshBuilder& b, const LatticeCell& cell) const {
        const int axis = cell.holeAxis;
        const int32_t lo = Plane(cell, axis, 0), hi = Plane(cell, axis, 1);
        const auto hole = Hole(cell, axis);
        const size_t n = hole.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t k1 = (k + 1) % n;
            // Faces the hole's axis, away from the material.
            b.Quad(FacePoint(b, axis, lo, hole[k].first, hole[k].second),
                   FacePoint(b, axis, hi, hole[k].first, hole[k].second),
                   FacePoint(b, axis, hi, hole[k1].first, hole[k1].second),
                   FacePoint(b, axis, lo, hole[k1].first, hole[k1].second));
        }
    }

    std::array<LatticeAxis, 3> m_axes;
    double m_holeRadius;  // grid units
    std::vector<LatticeCell> m_cells;
};

// An angle bracket: a 30 x 60 mm base plate and an upright of the same size, both 6 mm thick,
// joined by a 6 x 6 mm corner bar; each plate has two 10 mm through holes (genus 4).
GridMesh MakeBracket() {
    LatticeSolid solid({LatticeAxis{{0, 6, 36}, {1, 8}}, LatticeAxis{{0, 30, 60}, {8, 8}},
                        LatticeAxis{{0, 6, 36}, {1, 8}}},
                       5.0);
    for (int j = 0; j < 2; ++j) {
        solid.Add({{0, j, 0}});                  // corner bar
        solid.Add({{1, j, 0}, /*holeAxis=*/2});  // base plate, drilled along z
        solid.Add({{0, j, 1}, /*holeAxis=*/0});  // upright, drilled along x
    }
    MeshBuilder b;
    solid.Emit(b);
    return b.Take();
}

// A box without a lid, 60 x 40 x 30 mm, as a surface of five faces meshed in 5 mm squares:
// an open part whose rim is its boundary.
GridMesh MakeOpenBox() {
    LatticeSolid solid(
        {LatticeAxis{{0, 60}, {12}}, LatticeAxis{{0, 40}, {8}}, LatticeAxis{{0, 30}, {6}}}, 0.0);
    solid.Add({{0, 0, 0}, -1, /*openFaces=*/1u << (2 * 2 + 1)});  // no +z face
    MeshBuilder b;
    solid.Emit(b);
    return b.Take();
}

// A spur gear, 10 mm thick: 20 teeth from a 21.9 mm root radius to a 27.5 mm tip radius with
// slightly bulging flanks, and a 12 mm bore.
GridMesh MakeGear() {
    constexpr int kTeeth = 20;
    constexpr double kRoot = 21.9, kTip = 27.5, kBore = 6.0, kHeight = 10.0;
    constexpr int kBorePoints = 48;
    const double pitch = 2 * kPi / kTeeth;

    // One tooth as (fraction of the pitch, radius); the angle rises strictly along the
    // profile, which the face triangulation below relies on.
    std::vector<std::pair<double, double>> tooth = {{0.0, kRoot}, {0.1, kRoot}};
    const auto flank = [](double s) { return 0.2 * (0.4 * s + 0.6 * s * s); };
    for (double s : {0.0, 0.25, 0.5, 0.75, 1.0})
        tooth.emplace_back(0.2 + flank(s), kRoot + (kTip - kRoot) * s);
    tooth.emplace_back(0.5, kTip);
    for (double s : {1.0, 0.75, 0.5, 0.25, 0.0})
        tooth.emplace_back(0.8 - flank(s), kRoot + (kTip - kRoot) * s);
    tooth.emplace_back(0.9, kRoot);

    std::vector<double> outerAngle, outerRadius;
    for (int t = 0; t < kTeeth; ++t) {
        for (const auto& [f, r] : tooth) {
            outerAngle.push_back((t + f) * pitch);
            outerRadius.push_back(r);
        }
    }
    std::vector<double> boreAngle;
    for (int j = 0; j < kBorePoints; ++j) boreAngle.push_back(2 * kPi * j / kBorePoints);

    MeshBuilder b;
    const auto outer = [&](size_t i, double z) {
        i %= outerAngle.size();
        return b.PointMm(outerRadius[i] * std::cos(outerAngle[i]),
                         outerRadius[i] * std::sin(outerAngle[i]), z);
    };
    const auto bore = [&](size_t j, double z) {
        j %= boreAngle.size();
        return b.PointMm(kBore * std::cos(boreAngle[j]), kBore * std::sin(boreAngle[j]), z);
    };

    // Top and bottom: the ring between bore and tooth profile, swept by angle. Both outlines
    // are star-shaped about the axis, so advancing whichever has the nearer next point keeps
    // every triangle inside the ring.
    const size_t nOuter = outerAngle.size(), nBore = boreAngle.size();
    const auto next = [](const std::vector<double>& angles, size_t i) {
        if (i >= angles.size()) return std::numeric_limits<double>::infinity();
        return i + 1 < angles.size() ? angles[i + 1] : angles[0] + 2 * kPi;
    };
    for (size_t i = 0, j = 0; i < nOuter || j < nBore;) {
        if (next(outerAngle, i) <= next(boreAngle, j)) {
            b.Triangle(bore(j, kHeight), outer(i, kHeight), outer(i + 1, kHeight));
            b.Triangle(bore(j, 0), outer(i + 1, 0), outer(i, 0));
            ++i;
        } else {
            b.Triangle(bore(j, kHeight), outer(i, kHeight), bore(j + 1, kHeight));
            b.Triangle(bore(j, 0), bore(j + 1, 0), outer(i, 0));
            ++j;
        }
    }
    for (size_t i = 0; i < nOuter; ++i)
        b.Quad(outer(i, 0), outer(i + 1, 0), outer(i + 1, kHeight), outer(i, kHeight));
    for (size_t j = 0; j < nBore; ++j)
        b.Quad(bore(j, 0), bore(j, kHeight), bore(j + 1, kHeight), bore(j + 1, 0));
    return b.Take();
}

// A torus ring: 30 mm from the axis to the middle of the tube, tube radius 8 mm.
GridMesh MakeRing() {
    constexpr double kMajor = 30.0, kMinor = 8.0;
    constexpr int kAround = 48, kTube = 24;
    MeshBuilder b;
    const auto point = [&](int i, int j) {
        const double u = 2 * kPi * (i % kAround) / kAround;
        const double v = 2 * kPi * (j % kTube) / kTube;
        const double r = kMajor + kMinor * std::cos(v);
        return b.PointMm(r * std::cos(u), r * std::sin(u), kMinor * std::sin(v));
    };
    // d/du x d/dv points away from the tube's centre line.
    for (int i = 0; i < kAround; ++i)
        for (int j = 0; j < kTube; ++j)
            b.Quad(point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1));
    return b.Take();
}

// A sphere of latitude rings about the origin, facing outward.
void AddSphere(MeshBuilder& b, double radius, int rings, int sectors) {
    const auto point = [&](int ring, int sector) {
        if (ring == 0) return b.PointMm(0, 0, radius);
        if (ring == rings) return b.PointMm(0, 0, -radius);
        const double polar = kPi * ring / rings;
        const double azimuth = 2 * kPi * (sector % sectors) / sectors;
        return b.PointMm(radius * std::sin(polar) * std::cos(azimuth),
                         radius * std::sin(polar) * std::sin(azimuth), radius * std::cos(polar));
    };
    for (int s = 0; s < sectors; ++s) {
        b.Triangle(point(0, 0), point(1, s), point(1, s + 1));
        for (int r = 1; r + 1 < rings; ++r)
            b.Quad(point(r, s + 1), point(r, s), point(r + 1, s), point(r + 1, s + 1));
        b.Triangle(point(rings, 0), point(rings - 1, s + 1), point(rings - 1, s));
    }
}

// A hollow ball: outer shell of radius 25 mm facing out, inner shell of radius 20 mm facing
// the cavity; two shells, one solid.
GridMesh MakeTwoShells() {
    MeshBuilder b;
    AddSphere(b, 25.0, 20, 40);
    const size_t inner = b.FacetCount();
    AddSphere(b, 20.0, 16, 32);
    b.FlipFrom(inner);
    return b.Take();
}

struct Corners {
    float p[3][3];
    float normal[3];
};

Corners FacetCorners(const GridMesh& mesh, const std::array<uint32_t, 3>& facet) {
    Corners c{};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) c.p[k][i] = GridToFloat(mesh.points[facet[k]][i]);
    double e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = double(c.p[1][i]) - c.p[0][i];
        e2[i] = double(c.p[2][i]) - c.p[1][i];
    }
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) c.normal[i] = len > 0 ? static_cast<float>(n[i] / len) : 0.0f;
    return c;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutF32(std::vector<uint8_t>& out, float v) { PutU32(out, std::bit_cast<uint32_t>(v)); }

void AppendF(std::string& out, const char* format, const float v[3]) {
    char line[160];
    std::snprintf(line, sizeof line, format, double(v[0]), double(v[1]), double(v[2]));
    out += line;
}

}  // namespace

float GridToFloat(int32_t grid) { return static_cast<float>(grid / kGridPerMm); }

std::vector<SamplePart> MakeSampleParts() {
    std::vector<SamplePart> parts;
    parts.push_back({"bracket", "angle bracket with four holes", false, MakeBracket()});
    parts.push_back({"gear", "spur gear, 20 teeth, 12 mm bore", true, MakeGear()});
    parts.push_back({"ring", "torus ring", false, MakeRing()});
    parts.push_back({"open_box", "open box without lid (open surface)", true, MakeOpenBox()});
    parts.push_back({"two_shells", "hollow ball (two shells)", false, MakeTwoShells()});
    return parts;
}

std::vector<std::string> SampleFileNames(const std::vector<SamplePart>& parts) {
    std::vector<std::string> names;
    for (const SamplePart& part : parts) {
        names.push_back(part.name + ".stl");
        if (part.asciiCopy) names.push_back(part.name + "_ascii.stl");
    }
    return names;
}

std::vector<uint8_t> BinaryStl(const GridMesh& mesh, std::string_view headerText) {
    std::vector<uint8_t> out;
    out.reserve(84 + 50 * mesh.facets.size());
    std::string header(headerText.substr(0, 80));
    header.resize(80, ' ');
    out.insert(out.end(), header.begin(), header.end());
    PutU32(out, static_cast<uint32_t>(mesh.facets.size()));
    for (const auto& facet : mesh.facets) {
        const Corners c = FacetCorners(mesh, facet);
        for (float v : c.normal) PutF32(out, v);
        for (const auto& p : c.p)
            for (float v : p) PutF32(out, v);
        out.push_back(0);  // u16 attribute
        out.push_back(0);
    }
    return out;
}

std::string AsciiStl(const GridMesh& mesh, std::string_view name) {
    std::string out = "solid " + std::string(name) + "\n";
    for (const auto& facet : mesh.facets) {
        const Corners c = FacetCorners(mesh, facet);
        AppendF(out, "  facet normal %e %e %e\n", c.normal);
        out += "    outer loop\n";
        for (const auto& p : c.p) AppendF(out, "      vertex %e %e %e\n", p);
        out += "    endloop\n  endfacet\n";
    }
    out += "endsolid " + std::string(name) + "\n";
    return out;
}

}  // namespace samples
