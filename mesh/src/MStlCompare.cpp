/*
 * Decides whether two meshes hold the same oriented facets at the same grid positions, whatever
 * their storage order or vertex numbering. Each mesh is reduced to a sorted list of rotated corner
 * triples, and its vertex positions are drawn from that list, so vertices no facet uses have no
 * effect. Cheaper checks come first.
 */
#include "mesh/MStlCompare.h"

#include <algorithm>
#include <array>
#include <vector>

#include "mesh/MStlBase.h"

namespace {

using Corner = std::array<int32_t, 3>;
using Triangle = std::array<Corner, 3>;

// Facets as corner positions, each rotated to start at its smallest corner, sorted.
std::vector<Triangle> CanonicalFacets(const MStlBase& mesh) {
    std::vector<Triangle> out;
    out.reserve(mesh.FacetCount());
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        Triangle t;
        for (int i = 0; i < 3; ++i) {
            const MStlVertex& v = mesh.Vertex(f.v[i]);
            t[i] = {v.x, v.y, v.z};
        }
        const int first = static_cast<int>(std::min_element(t.begin(), t.end()) - t.begin());
        // Rotation keeps the winding: with A < B < C, (B, C, A) becomes (A, B, C), while the
        // flipped (A, C, B) stays distinct.
        std::rotate(t.begin(), t.begin() + first, t.end());
        out.push_back(t);
    });
    // Repeated facets stay in the list, so their multiplicity counts too.
    std::sort(out.begin(), out.end());
    return out;
}

// Positions of the vertices that some facet uses.
std::vector<Corner> UsedPositions(const std::vector<Triangle>& facets) {
    std::vector<Corner> out;
    out.reserve(facets.size() * 3);
    for (const Triangle& t : facets) out.insert(out.end(), t.begin(), t.end());
    std::sort(out.begin(), out.end());
    // unique drops only adjacent repeats, hence the sort before it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

// Writes why, which may be null, only when returning false.
bool SameMesh(const MStlBase& a, const MStlBase& b, std::string* why) {
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (a.FacetCount() != b.FacetCount())
        return fail(std::to_string(a.FacetCount()) + " facets against " +
                    std::to_string(b.FacetCount()));
    const std::vector<Triangle> fa = CanonicalFacets(a);
    const std::vector<Triangle> fb = CanonicalFacets(b);
    const std::vector<Corner> va = UsedPositions(fa);
    const std::vector<Corner> vb = UsedPositions(fb);
    if (va != vb)
        return fail(std::to_string(va.size()) + " vertices against " + std::to_string(vb.size()) +
                    (va.size() == vb.size() ? " at different positions" : ""));
    if (fa != fb) return fail("facets differ in corners or orientation");
    return true;
}
