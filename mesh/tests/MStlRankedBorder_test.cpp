// The decoder's border machine against MStlGrowBorder, step by step: both get the same
// operations, and after each the contours, heads, gate, stop point and mesh marks must agree.

#include "MStlRankedBorder.h"

#include <gtest/gtest.h>

#include <random>

#include "MeshTestUtil.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlGrowBorder.h"

using mesh::detail::MStlRankedBorder;
using namespace meshtest;

namespace {

// MStlGrowBorder with the walk state the decoder sets and the stop point open to the test.
class GrowPeer : public MStlGrowBorder {
public:
    using MStlGrowBorder::MStlGrowBorder;
    M3dPointRef StopPoint() const { return m_stop; }
    void Apply(uint8_t op, MStlFacetRef facet, MStlVertexRef c, M3dPointRef found,
               M3dContourRef other) {
        SetFacetAcross(facet, c);
        SetFound(found, other);
        SetCase(op);
        GrowStep();
    }
};

// What the format can see of a machine: every contour's vertices from its head, in list
// order; the current contour's place in the list; the gate and the stop point as border point
// indices; and the marks the walk leaves in the mesh.
struct Snapshot {
    std::vector<std::vector<MStlVertexRef>> contours;
    int current = -1;
    int64_t gate = -1;
    int64_t stop = -1;
    std::vector<int> border;
    std::vector<int> visited;
    bool operator==(const Snapshot&) const = default;
};

void TakeMarks(const MStlBase& mesh, Snapshot* s) {
    mesh.ForEachVertex([&](MStlVertexRef, const MStlVertex& v) { s->border.push_back(v.border); });
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) { s->visited.push_back(f.visited); });
}

Snapshot Take(const GrowPeer& m, const MStlBase& mesh) {
    Snapshot s;
    int64_t index = 0;
    for (M3dContourRef k = m.FirstContour(); k != kNoRef; k = m.Contour(k).next) {
        if (k == m.CurrentContour()) s.current = int(s.contours.size());
        std::vector<MStlVertexRef>& out = s.contours.emplace_back();
        M3dPointRef p = m.Contour(k).head;
        for (uint32_t i = 0; i < m.Contour(k).count; ++i, ++index, p = m.Point(p).next) {
            out.push_back(m.Point(p).data.vertex);
            if (p == m.Gate()) s.gate = index;
            if (p == m.StopPoint()) s.stop = index;
        }
    }
    TakeMarks(mesh, &s);
    return s;
}

Snapshot Take(const MStlRankedBorder& m, const MStlBase& mesh) {
    Snapshot s;
    int64_t index = 0;
    for (uint32_t k = m.FirstContour(); k != kNoRef; k = m.NextContour(k)) {
        if (k == m.CurrentContour()) s.current = int(s.contours.size());
        std::vector<MStlVertexRef>& out = s.contours.emplace_back();
        uint32_t p = m.Head(k);
        for (uint32_t i = 0; i < m.Count(k); ++i, ++index, p = m.Next(p)) {
            out.push_back(m.VertexOf(p));
            if (p == m.Gate()) s.gate = index;
            if (p == m.Stop()) s.stop = index;
        }
    }
    TakeMarks(mesh, &s);
    return s;
}

// How often each kind of step is taken.
struct Profile {
    const char* name;
    int skip, newVertex, forward, backward, split, join, close, restart;
};

// A mesh to walk on: the machines only read the seeds' corners and change marks.
void MarkField(MStlBase& mesh, std::mt19937& rng) {
    std::vector<P> points;
    for (int i = 0; i < 48; ++i) points.push_back({i, int(rng() % 7), 0});
    std::vector<F> facets;
    for (int i = 0; i < 40; ++i)
        facets.push_back({i, i + 1 + int(rng() % 3), i + 5 + int(rng() % 3)});
    Build(mesh, points, facets);
}

// Runs one random sequence of steps on both machines; false (with a message) at the first
// step after which they differ.
bool RunBoth(uint32_t seed, const Profile& profile, uint32_t credit, int steps) {
    std::mt19937 rng(seed);
    MStlBase meshA, meshB;
    MarkField(meshA, rng);
    std::mt19937 same(seed);
    MarkField(meshB, same);
    GrowPeer grow(meshA);
    MStlRankedBorder ranked(meshB, credit);
    const uint32_t vertices = meshA.VertexCount();
    const uint32_t facets = meshA.FacetCount();
    const int weights = profile.skip + profile.newVertex + profile.forward + profile.backward +
                        profile.split + profile.join + profile.close + profile.restart;
    for (int step = 0; step < steps; ++step) {
        int pick = int(rng() % weights);
        auto is = [&](int weight) {
            const bool hit = pick < weight;
            pick -= weight;
            return hit;
        };
        const MStlFacetRef facet = rng() % facets;
        if (grow.Gate() == kNoRef || is(profile.restart)) {
            grow.Start(facet);
            ranked.Start(facet);
        } else {
            const M3dPointRef g = grow.Gate();
            const M3dPointRef n = grow.Point(g).next;
            const uint32_t count = grow.Contour(grow.CurrentContour()).count;
            // Global index of the border point `ahead` points after the current head.
            auto indexOf = [&](uint32_t ahead) {
                uint32_t index = 0;
                for (M3dContourRef k = grow.FirstContour(); k != grow.CurrentContour();
                     k = grow.Contour(k).next)
                    index += grow.Contour(k).count;
                return index + ahead;
            };
            if (is(profile.skip)) {
                grow.Advance();
                ranked.Advance();
            } else if (is(profile.newVertex)) {
                const MStlVertexRef c = rng() % vertices;
                grow.Apply(OpNewVertex, facet, c, kNoRef, kNoRef);
                ranked.Grow(OpNewVertex, facet, c, kNoRef, kNoRef);
            } else if (is(profile.forward) && count > 2) {
                const MStlVertexRef c = grow.Point(grow.Point(n).next).data.vertex;
                grow.Apply(OpConnectForward, facet, c, kNoRef, kNoRef);
                ranked.Grow(OpConnectForward, facet, c, kNoRef, kNoRef);
            } else if (is(profile.backward) && count > 2) {
                const MStlVertexRef c = grow.Point(grow.Point(g).prev).data.vertex;
                grow.Apply(OpConnectBackward, facet, c, kNoRef, kNoRef);
                ranked.Grow(OpConnectBackward, facet, c, kNoRef, kNoRef);
            } else if (is(profile.split) && count > 2) {
                uint32_t index;
                M3dPointRef found;
                M3dContourRef contour;
                do {
                    index = indexOf(rng() % count);
                    grow.PointAt(index, &found, &contour);
                } while (found == g || found == n);
                uint32_t foundB, contourB;
                if (!ranked.PointAt(index, &foundB, &contourB) ||
                    contourB != ranked.CurrentContour()) {
                    ADD_FAILURE() << "step " << step << ": split point not found";
                    return false;
                }
                const MStlVertexRef c = grow.Point(found).data.vertex;
                grow.Apply(OpSplit, facet, c, found, contour);
                ranked.Grow(OpSplit, facet, c, foundB, contourB);
            } else if (is(profile.join) && grow.ContourCount() > 1) {
                uint32_t total = 0;
                for (M3dContourRef k = grow.FirstContour(); k != kNoRef; k = grow.Contour(k).next)
                    total += grow.Contour(k).count;
                uint32_t index;
                M3dPointRef found;
                M3dContourRef contour;
                do {
                    index = rng() % total;
                    grow.PointAt(index, &found, &contour);
                } while (contour == grow.CurrentContour());
                uint32_t foundB, contourB;
                if (!ranked.PointAt(index, &foundB, &contourB) ||
                    ranked.VertexOf(foundB) != grow.Point(found).data.vertex) {
                    ADD_FAILURE() << "step " << step << ": union point differs";
                    return false;
                }
                const MStlVertexRef c = grow.Point(found).data.vertex;
                grow.Apply(OpUnion, facet, c, found, contour);
                ranked.Grow(OpUnion, facet, c, foundB, contourB);
            } else if (is(profile.close)) {
                const MStlVertexRef c = grow.Point(grow.Point(n).next).data.vertex;
                grow.Apply(OpClose, facet, c, kNoRef, kNoRef);
                ranked.Grow(OpClose, facet, c, kNoRef, kNoRef);
            } else {
                continue;
            }
        }
        // An index past the border is refused alike.
        uint32_t point, contour;
        uint32_t border = 0;
        for (M3dContourRef k = grow.FirstContour(); k != kNoRef; k = grow.Contour(k).next)
            border += grow.Contour(k).count;
        if (ranked.PointAt(border + uint32_t(rng() % 3), &point, &contour)) {
            ADD_FAILURE() << "step " << step << ": an index past the border was found";
            return false;
        }
        if (Take(grow, meshA) != Take(ranked, meshB)) {
            ADD_FAILURE() << "step " << step << ": the machines differ";
            return false;
        }
    }
    return true;
}

}  // namespace

// Credit 0 puts every position, split and union on the treaps; 1 mixes walks that run out
// half way with treaps that come and go; the decoder's default mostly walks. The profiles
// keep contours long and split and join them often, or close them as fast as they split.
TEST(MStlRankedBorder, EvolvesAsTheGrowBorderDoesStepByStep) {
    const Profile profiles[] = {
        {"long contours, many splits and unions", 2, 6, 1, 1, 3, 3, 0, 0},
        {"splits and unions only", 1, 1, 0, 0, 5, 5, 0, 0},
        {"short-lived contours", 3, 3, 2, 2, 2, 1, 2, 1},
        {"skips round the border", 8, 2, 1, 1, 1, 1, 0, 0},
    };
    const uint32_t credits[] = {0, 1, MStlRankedBorder::kDefaultCreditPerStep};
    for (const Profile& profile : profiles) {
        for (uint32_t credit : credits) {
            for (uint32_t seed = 1; seed <= 40; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << profile.name << ", credit " << credit << ", seed " << seed);
                if (!RunBoth(seed, profile, credit, 400)) return;
            }
        }
    }
}
