// The samples are what the readers and the codec are demonstrated and smoke-tested on, so they
// are checked from the written bytes back: parsed here independently of the generator, welded
// by bit pattern, then held to what a clean solid must be.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SampleParts.h"
#include "foundation/MEndian.h"

namespace {

// Runs the generator's STL output through a parser, a mesh analyser and a table of expected
// shapes. ParseBinary and ParseAscii both turn written data into Facet lists, so Analyse can treat
// either format alike and condense it into a Report. ExpectClean then holds that Report against
// the part's row in kParts, which gives shell count, Euler number and volume range. The remaining
// tests compare the two formats facet by facet, bound the sizes, damage a ring to prove that
// Analyse notices, and match the file names with the build's list.
constexpr double kPi = 3.14159265358979323846;

// Corners stay float32 exactly as read, because Analyse welds them by bit pattern and a conversion
// could hide a difference.
struct Facet {
    float normal[3];
    float corner[3][3];
};

// Does no bounds check: four bytes must exist from `at` on. ParseBinary's two length checks
// guarantee that for its calls.
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) { return LoadLE32(&b[at]); }

float GetF32(const std::vector<uint8_t>& b, size_t at) { return LoadLEFloat(&b[at]); }

// Reads a binary STL and checks its framing; failures are reported through gtest.
std::vector<Facet> ParseBinary(const std::vector<uint8_t>& bytes) {
    std::vector<Facet> facets;
    // 84 is the 80-byte header plus the 4-byte count, so the count can be read below once this
    // passes.
    if (bytes.size() < 84) {
        // Reported without a fatal ASSERT, which gtest permits only in functions returning void.
        // The caller gets an empty list and its own checks fail as well.
        ADD_FAILURE() << "shorter than a binary STL header";
        return facets;
    }
    const std::string header(bytes.begin(), bytes.begin() + 80);
    // For a header of nothing but spaces the search gives npos, and adding 1 wraps to 0, so the
    // text counts as empty.
    const size_t textEnd = header.find_last_not_of(' ') + 1;
    EXPECT_TRUE(std::all_of(header.begin(), header.begin() + textEnd,
                            [](char c) { return c >= 0x20 && c < 0x7f; }))
        << "header text is not printable: " << header;
    // rfind with position 0 tests the start alone: it gives 0 for a match there and npos
    // otherwise.
    EXPECT_NE(header.rfind("solid", 0), 0u) << "a binary header must not look like ASCII STL";
    const uint32_t count = GetU32(bytes, 80);
    // The count is widened before multiplying so that a huge value cannot wrap in 32 bits and
    // happen to match the length. Equality also rejects trailing bytes.
    if (bytes.size() != 84 + 50 * size_t(count)) {
        ADD_FAILURE() << "length " << bytes.size() << " does not match " << count << " facets";
        return facets;
    }
    for (uint32_t f = 0; f < count; ++f) {
        // A record is 12 bytes of normal, 36 of corners and 2 of attribute. Facet 2 starts at 84 +
        // 100 = 184, and the y of its corner 1 lies at 184 + 12 + 12 + 4 = 212.
        const size_t at = 84 + 50 * size_t(f);
        Facet facet{};
        for (int i = 0; i < 3; ++i) facet.normal[i] = GetF32(bytes, at + 4 * i);
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                facet.corner[k][i] = GetF32(bytes, at + 12 + 12 * k + 4 * i);
        EXPECT_EQ(bytes[at + 48] | bytes[at + 49], 0) << "attribute of facet " << f;
        facets.push_back(facet);
    }
    return facets;
}

// "%e" of a float: optional minus, one digit, '.', six digits, 'e', sign, two digits.
bool IsPrintfE(const std::string& s) {
    // Reads s[0], so the word must not be empty; words extracted with >> are not. After the
    // optional minus exactly 12 characters must follow, as in "1.250000e+01".
    size_t i = s[0] == '-' ? 1 : 0;
    if (s.size() != i + 12) return false;
    const auto digits = [&](size_t from, size_t n) {
        return std::all_of(s.begin() + from, s.begin() + from + n,
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(i, 1) && s[i + 1] == '.' && digits(i + 2, 6) && s[i + 8] == 'e' &&
           (s[i + 9] == '+' || s[i + 9] == '-') && digits(i + 10, 2);
}

// Reads three "%e" numbers after `prefix`, which must start the line exactly.
bool ReadTriple(const std::string& line, const std::string& prefix, float out[3]) {
    if (line.rfind(prefix, 0) != 0) return false;
    std::istringstream in(line.substr(prefix.size()));
    std::string word[3], extra;
    // A fourth word on the line is a failure too, hence the attempt to read `extra`.
    if (!(in >> word[0] >> word[1] >> word[2]) || (in >> extra)) return false;
    // Extraction skips any run of blanks, so the line is rebuilt with single spaces and compared.
    // This catches double spaces, tabs and trailing blanks.
    if (line != prefix + word[0] + " " + word[1] + " " + word[2]) return false;
    for (int i = 0; i < 3; ++i) {
        if (!IsPrintfE(word[i])) return false;
        out[i] = std::strtof(word[i].c_str(), nullptr);
    }
    return true;
}

// Reads an ASCII STL written in the exact line layout the samples use.
std::vector<Facet> ParseAscii(const std::string& text, const std::string& name) {
    std::vector<Facet> facets;
    std::istringstream in(text);
    std::string line;
    // Consumes one line per call, so the calls must follow the order of the file. When input has
    // run out, the message may show the line read before.
    const auto expectLine = [&](const std::string& want) {
        if (std::getline(in, line) && line == want) return true;
        ADD_FAILURE() << "expected \"" << want << "\", found \"" << line << "\" after "
                      << facets.size() << " facets";
        return false;
    };
    if (!expectLine("solid " + name)) return facets;
    while (std::getline(in, line)) {
        // Tested before the facet line, so a solid without facets parses to an empty list.
        if (line == "endsolid " + name) break;
        Facet f{};
        if (!ReadTriple(line, "  facet normal ", f.normal)) {
            ADD_FAILURE() << "bad facet line \"" << line << "\"";
            return facets;
        }
        if (!expectLine("    outer loop")) return facets;
        for (auto& corner : f.corner) {
            if (!std::getline(in, line) || !ReadTriple(line, "      vertex ", corner)) {
                ADD_FAILURE() << "bad vertex line \"" << line << "\"";
                return facets;
            }
        }
        if (!expectLine("    endloop") || !expectLine("  endfacet")) return facets;
        facets.push_back(f);
    }
    // The loop also ends when the input does; this tells a proper closing line from a truncated
    // file.
    EXPECT_EQ(line, "endsolid " + name);
    EXPECT_TRUE(in.peek() == EOF) << "text after endsolid";
    // back() needs a non-empty string, which holds here because the "solid" line has already
    // matched.
    EXPECT_EQ(text.back(), '\n');
    return facets;
}

// Rounding absorbs the float32 error: 0.1 is stored as about 0.1000000015, which scales to
// 1000.000015 and gives 1000. Both zeros map to 0.
std::array<int64_t, 3> GridOf(const float p[3]) {
    return {std::llround(double(p[0]) * samples::kGridPerMm),
            std::llround(double(p[1]) * samples::kGridPerMm),
            std::llround(double(p[2]) * samples::kGridPerMm)};
}

// What a clean mesh must show; every count of faults should be zero.
struct Report {
    // Edges are undirected here, and boundary edges are included in `edges`.
    size_t vertices = 0, edges = 0, boundaryEdges = 0;
    size_t offGrid = 0;          // a coordinate that is not a 1/10000 mm multiple
    size_t weldedTogether = 0;   // distinct corners that fall on one grid point
    size_t degenerate = 0;       // corners closer than 0.001 mm, or no area
    size_t wrongNormals = 0;     // stored normal is not normalised (b - a) x (c - b)
    size_t repeatedEdges = 0;    // a directed edge in two facets: misoriented or non-manifold
    size_t pinchedVertices = 0;  // facets around a vertex that are not one fan
    size_t folds = 0;            // neighbours folded back onto each other
    size_t components = 0;
    long euler = 0;
    double volume = 0;  // signed, mm^3; about the rim's centroid when open
};

using Vec = std::array<double, 3>;

Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Report Analyse(const std::vector<Facet>& facets) {
    Report r;
    // Keyed by bits, not value, so 0.0 and -0.0 become two points. Both land on one grid point,
    // which then shows up in weldedTogether.
    std::map<std::array<uint32_t, 3>, uint32_t> byBits;
    std::set<std::array<int64_t, 3>> grids;
    std::vector<Vec> points;
    std::vector<std::array<uint32_t, 3>> tris;
    for (const Facet& f : facets) {
        std::array<uint32_t, 3> t{};
        for (int k = 0; k < 3; ++k) {
            const std::array<uint32_t, 3> bits = {std::bit_cast<uint32_t>(f.corner[k][0]),
                                                  std::bit_cast<uint32_t>(f.corner[k][1]),
                                                  std::bit_cast<uint32_t>(f.corner[k][2])};
            auto [it, added] = byBits.try_emplace(bits, uint32_t(points.size()));
            if (added) {
                points.push_back({f.corner[k][0], f.corner[k][1], f.corner[k][2]});
                grids.insert(GridOf(f.corner[k]));
                // Runs once per distinct corner, so a bad coordinate shared by six facets is
                // counted once. The 0.05 tolerance is in grid units: float32 rounding near 100 mm
                // is at most about 0.0000038 mm, or 0.038 units, and passes.
                for (float c : f.corner[k])
                    if (std::abs(double(c) * samples::kGridPerMm -
                                 std::round(double(c) * samples::kGridPerMm)) > 0.05)
                        ++r.offGrid;
            }
            t[k] = it->second;
        }
        tris.push_back(t);
    }
    r.vertices = points.size();
    r.weldedTogether = points.size() - grids.size();

    // Starts as zero vectors, and a degenerate facet keeps its zero. Its dot product with a
    // neighbour is then 0, so it cannot be reported as a fold as well.
    std::vector<Vec> unitNormal(tris.size());
    for (size_t i = 0; i < tris.size(); ++i) {
        const Vec &a = points[tris[i][0]], &b = points[tris[i][1]], &c = points[tris[i][2]];
        const Vec n = Cross(Sub(b, a), Sub(c, b));
        // The length of the cross product is twice the facet's area.
        const double len = std::sqrt(Dot(n, n));
        const double shortest = std::sqrt(std::min(
            {Dot(Sub(b, a), Sub(b, a)), Dot(Sub(c, b), Sub(c, b)), Dot(Sub(a, c), Sub(a, c))}));
        if (shortest < 0.001 || len < 1e-9) {
            ++r.degenerate;
            continue;
        }
        unitNormal[i] = {n[0] / len, n[1] / len, n[2] / len};
        for (int k = 0; k < 3; ++k)
            if (std::abs(double(facets[i].normal[k]) - unitNormal[i][k]) > 1e-6) {
                // Counts facets, not components, hence the break after the first mismatch.
                ++r.wrongNormals;
                break;
            }
    }

    // Maps a directed edge to the facets that run along it. In a consistently oriented closed
    // mesh, a directed edge has one user and its reverse has one user.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<size_t>> directed;
    for (size_t i = 0; i < tris.size(); ++i)
        for (int k = 0; k < 3; ++k) directed[{tris[i][k], tris[i][(k + 1) % 3]}].push_back(i);
    std::vector<uint32_t> rim;
    for (const auto& [edge, users] : directed) {
        if (users.size() > 1) r.repeatedEdges += users.size() - 1;
        const auto back = directed.find({edge.second, edge.first});
        // An edge without its reverse lies on the boundary and is counted here. A paired edge
        // appears in the map in both directions, so the branch below counts it only from the lower
        // index to the higher.
        if (back == directed.end()) {
            ++r.boundaryEdges;
            ++r.edges;
            // On a simple boundary loop each vertex starts one edge, so taking the first end lists
            // each rim vertex once.
            rim.push_back(edge.first);
        } else if (edge.first < edge.second) {
            ++r.edges;
            // Below -0.5 the two outward normals are more than 120 degrees apart. A right-angled
            // corner gives 0 and passes.
            if (Dot(unitNormal[users[0]], unitNormal[back->second[0]]) < -0.5) ++r.folds;
        }
    }

    // Around each vertex the facets (v, b, c) link b to c; a manifold vertex's links form
    // one cycle, or one chain on the boundary.
    std::vector<std::map<uint32_t, uint32_t>> around(points.size());
    for (const auto& t : tris)
        for (int k = 0; k < 3; ++k) around[t[k]][t[(k + 1) % 3]] = t[(k + 2) % 3];
    for (const auto& links : around) {
        if (links.empty()) continue;
        std::set<uint32_t> targets;
        for (const auto& [from, to] : links) targets.insert(to);
        uint32_t start = links.begin()->first;
        // A chain must be walked from its open end, the one vertex no link leads to. A cycle has
        // no such vertex and any start will do.
        for (const auto& [from, to] : links)
            if (!targets.count(from)) start = from;
        size_t steps = 0;
        // The step limit ends the walk even if faulty links lead into a loop that misses `start`.
        for (uint32_t at = start; links.count(at) && steps <= links.size();) {
            at = links.at(at);
            ++steps;
            if (at == start) break;
        }
        // Two separate fans of three facets give six links, but the walk covers three, so the
        // vertex counts as pinched.
        if (steps != links.size()) ++r.pinchedVertices;
    }

    // Union-find over the points: the corners of a facet are joined, and the roots left at the end
    // are the components. Shells sharing even one vertex count as one.
    std::vector<uint32_t> parent(points.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const auto find = [&](uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (const auto& t : tris) {
        parent[find(t[1])] = find(t[0]);
        parent[find(t[2])] = find(t[0]);
    }
    for (uint32_t v = 0; v < points.size(); ++v) r.components += find(v) == v;
    r.euler = long(r.vertices) - long(r.edges) + long(tris.size());

    // For a closed mesh the rim is empty and the origin stays at zero, where the choice makes no
    // difference to the volume. For an open mesh with a flat rim, the missing lid would span zero
    // volume from the rim's centroid, so the sum equals that of the closed shape.
    Vec origin{0, 0, 0};
    for (uint32_t v : rim)
        for (int i = 0; i < 3; ++i) origin[i] += points[v][i] / double(rim.size());
    // Sums signed tetrahedra from the origin to the facets; facets wound the wrong way round make
    // the total negative.
    for (const auto& t : tris)
        r.volume += Dot(Sub(points[t[0]], origin),
                        Cross(Sub(points[t[1]], origin), Sub(points[t[2]], origin))) /
                    6.0;
    return r;
}

// Holds what one part must measure. `open` demands at least one boundary edge, and its absence
// demands none.
struct Expected {
    const char* name;
    bool open;
    size_t shells;
    long euler;  // 2 - 2 * genus per closed shell; 1 for a disc
    double minVolume, maxVolume;
};

// Volumes of the designed shapes; the faceted parts come out a little smaller.
const double kBracket = 2 * 30 * 60 * 6 + 6 * 6 * 60 - 4 * kPi * 5 * 5 * 6;
// Torus volume 2 * pi^2 * R * r^2 with R = 30 and r = 8, about 37899 mm^3.
const double kRing = 2 * kPi * kPi * 30 * 8 * 8;
// The inner sphere must face into the cavity so that its volume subtracts: about 31940 mm^3.
// Facing the other way it would add, giving about 98960, far above the limit.
const double kBall = 4.0 / 3.0 * kPi * (25 * 25 * 25 - 20 * 20 * 20);
// The Euler numbers follow from the holes: four through holes in the bracket give 2 - 2 * 4 = -6,
// one hole gives 0, and two spheres give 2 + 2 = 4.
const Expected kParts[] = {
    {"bracket", false, 1, -6, 0.99 * kBracket, 1.001 * kBracket},
    // Between the root circle and the tip circle, less the bore.
    {"gear", false, 1, 0, kPi*(21.9 * 21.9 - 36) * 10, kPi*(27.5 * 27.5 - 36) * 10},
    {"ring", false, 1, 0, 0.97 * kRing, kRing},
    {"open_box", true, 1, 1, 0.9999 * 72000, 1.0001 * 72000},
    {"two_shells", false, 2, 4, 0.96 * kBall, 1.01 * kBall},
};

// The result points into `parts`, so that vector must outlive it; callers keep it in a local
// variable.
const samples::SamplePart* Find(const std::vector<samples::SamplePart>& parts,
                                const std::string& name) {
    for (const auto& p : parts)
        if (p.name == name) return &p;
    return nullptr;
}

void ExpectClean(const Report& r, const Expected& want) {
    EXPECT_EQ(r.offGrid, 0u);
    EXPECT_EQ(r.weldedTogether, 0u);
    EXPECT_EQ(r.degenerate, 0u);
    EXPECT_EQ(r.wrongNormals, 0u);
    EXPECT_EQ(r.repeatedEdges, 0u);
    EXPECT_EQ(r.pinchedVertices, 0u);
    EXPECT_EQ(r.folds, 0u);
    if (want.open)
        EXPECT_GT(r.boundaryEdges, 0u);
    else
        EXPECT_EQ(r.boundaryEdges, 0u);
    EXPECT_EQ(r.components, want.shells);
    EXPECT_EQ(r.euler, want.euler);
    EXPECT_GT(r.volume, 0.0);
    EXPECT_GE(r.volume, want.minVolume);
    EXPECT_LE(r.volume, want.maxVolume);
}

TEST(SampleParts, EveryPartIsACleanOutwardFacingSolidOrTheOneOpenSurface) {
    const auto parts = samples::MakeSampleParts();
    // With equal counts and distinct names in kParts, finding every name below also proves that no
    // extra part goes unchecked.
    ASSERT_EQ(parts.size(), std::size(kParts));
    for (const Expected& want : kParts) {
        SCOPED_TRACE(want.name);
        const samples::SamplePart* part = Find(parts, want.name);
        ASSERT_NE(part, nullptr);
        const Report r = Analyse(ParseBinary(samples::BinaryStl(part->mesh, part->title)));
        ExpectClean(r, want);
    }
}

TEST(SampleParts, AsciiCopiesHoldTheBinaryFilesFacetsInOrder) {
    size_t copies = 0;
    for (const auto& part : samples::MakeSampleParts()) {
        if (!part.asciiCopy) continue;
        SCOPED_TRACE(part.name);
        ++copies;
        const auto binary = ParseBinary(samples::BinaryStl(part.mesh, part.title));
        const auto ascii = ParseAscii(samples::AsciiStl(part.mesh, part.name), part.name);
        ASSERT_EQ(ascii.size(), binary.size());
        for (size_t f = 0; f < ascii.size(); ++f) {
            // Compared as grid points, so the decimal text need not reproduce the float bits.
            // Normals are not on the grid and get a tolerance matching the six decimals of "%e".
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(GridOf(ascii[f].corner[k]), GridOf(binary[f].corner[k]))
                    << "facet " << f << " corner " << k;
            for (int i = 0; i < 3; ++i)
                ASSERT_NEAR(ascii[f].normal[i], binary[f].normal[i], 1e-6) << "facet " << f;
        }
        const Expected* want = std::find_if(std::begin(kParts), std::end(kParts),
                                            [&](const Expected& e) { return part.name == e.name; });
        ASSERT_NE(want, std::end(kParts));
        ExpectClean(Analyse(ascii), *want);
    }
    // Guards against the loop passing because it skipped every part.
    EXPECT_EQ(copies, 2u);
}

TEST(SampleParts, StaySmallEnoughToShipAndLargeEnoughToExercise) {
    size_t total = 0;
    for (const auto& part : samples::MakeSampleParts()) {
        SCOPED_TRACE(part.name);
        EXPECT_GE(part.mesh.facets.size(), 200u);
        EXPECT_LE(part.mesh.facets.size(), 10000u);
        // Measures the bytes as written: a binary file takes 84 + 50 per facet, so 10000 facets
        // come to 500084 bytes.
        total += samples::BinaryStl(part.mesh, part.title).size();
        if (part.asciiCopy) total += samples::AsciiStl(part.mesh, part.name).size();
    }
    EXPECT_LT(total, 1500u * 1024);
}

// The checks above are only worth something if they see faults: damage a good part the two
// ways a generator slip would, and each must show.
TEST(SampleParts, CheckerSeesAFlippedFacetAndAMissingOne) {
    const auto parts = samples::MakeSampleParts();
    const samples::SamplePart* ring = Find(parts, "ring");
    ASSERT_NE(ring, nullptr);
    const auto good = ParseBinary(samples::BinaryStl(ring->mesh, ring->title));

    auto flipped = good;
    // Reversing the winding makes the facet's three edges run the same way as its neighbours', so
    // they repeat. The stored normal is left alone and now opposes the computed one.
    std::swap(flipped[7].corner[1], flipped[7].corner[2]);
    const Report f = Analyse(flipped);
    EXPECT_GT(f.repeatedEdges, 0u);
    EXPECT_GT(f.wrongNormals, 0u);

    auto holed = good;
    holed.erase(holed.begin() + 7);
    const Report h = Analyse(holed);
    // The three neighbours each lose the partner of one edge. Vertices and edges all remain while
    // one facet goes, so the ring's Euler number drops from 0 to -1.
    EXPECT_EQ(h.boundaryEdges, 3u);
    EXPECT_EQ(h.euler, -1);
}

TEST(SampleParts, BuildListsEveryFileTheGeneratorWrites) {
    std::vector<std::string> listed;
    std::istringstream in(TRIVAULT_SAMPLE_FILES);
    // Splits at commas without trimming, so the list must hold no spaces around them. The
    // comparison below is also sensitive to order.
    for (std::string name; std::getline(in, name, ',');) listed.push_back(name);
    EXPECT_EQ(samples::SampleFileNames(samples::MakeSampleParts()), listed);
}

}  // namespace
