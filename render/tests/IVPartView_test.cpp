#include "render/IVPartView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVParDepth.h"
#include "docmodel/IVParEngine.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "render/IVEngine.h"
#include "render/IVPalette.h"
#include "render/RenderPreviewImage.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

MDynPtr<IVSTLData> PlacedMesh() {
    MDynPtr<IVSTLData> mesh = MDynPtr<IVSTLData>::Make();
    MDynPtr<IVAxisOrient> axis = MDynPtr<IVAxisOrient>::Make();
    axis->SetCode("RAB");
    axis->SetScale(1e-4f, 1e-4f, 1e-4f);
    mesh->SetAxis(*axis);
    return mesh;
}

void AddComputed(MStlBase& mesh, const int32_t a[3], const int32_t b[3], const int32_t c[3]) {
    const MStlFacetRef f = mesh.AddFacetAt(a, b, c, 0);
    if (f != kNoRef) mesh.ComputeNormal(f);
}

// A closed torus on the grid (R 40, r 14 file units, tilted so no face is axis-aligned),
// `rings` x `sides` quads: many small facets, every orientation.
MDynPtr<IVSTLData> Torus(int rings, int sides) {
    MDynPtr<IVSTLData> part = PlacedMesh();
    auto at = [&](int i, int j, int32_t* p) {
        const double u = 2 * kPi * (i % rings) / rings, v = 2 * kPi * (j % sides) / sides;
        const double x = (40 + 14 * std::cos(v)) * std::cos(u);
        const double y = (40 + 14 * std::cos(v)) * std::sin(u);
        const double z = 14 * std::sin(v);
        p[0] = int32_t(std::lround(1e4 * x));
        p[1] = int32_t(std::lround(1e4 * (0.9 * y + 0.44 * z)));
        p[2] = int32_t(std::lround(1e4 * (-0.44 * y + 0.9 * z)));
    };
    int32_t a[3], b[3], c[3], d[3];
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < sides; ++j) {
            at(i, j, a), at(i + 1, j, b), at(i + 1, j + 1, c), at(i, j + 1, d);
            AddComputed(part->MeshStore(), a, b, c);
            AddComputed(part->MeshStore(), a, c, d);
        }
    return part;
}

// An axis-aligned closed cube of side 2·h around the origin (file units).
MDynPtr<IVSTLData> Cube(double h) {
    MDynPtr<IVSTLData> part = PlacedMesh();
    const int32_t g = int32_t(std::lround(h * 1e4));
    int32_t p[8][3];
    for (int k = 0; k < 8; ++k) {
        p[k][0] = (k & 1) ? g : -g;
        p[k][1] = (k & 2) ? g : -g;
        p[k][2] = (k & 4) ? g : -g;
    }
    // Each face as four corners counter-clockwise seen from outside.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        AddComputed(part->MeshStore(), p[f[0]], p[f[1]], p[f[2]]);
        AddComputed(part->MeshStore(), p[f[0]], p[f[2]], p[f[3]]);
    }
    return part;
}

uint32_t Face() { return IVImage::Pack(240, 240, 240); }

// --- drawing in bands ---

struct BandCase {
    const char* why;
    uint32_t mode;
    uint32_t flags;
    uint32_t triangleFlags;
    bool clip;
    float cue;
};

// Draws `mesh` zoomed in past the picture's edges (so facets start below row 0 and end above
// the top) and gives the bitmap's bytes and the depth range.
struct Drawn {
    std::vector<uint8_t> bits;
    float depthMin, depthMax;
};

Drawn DrawWithThreads(const BandCase& c, IVSTLData& mesh, int threads) {
    auto palette = std::make_shared<IVPalette>();
    palette->FillSharedLayout();
    MDynPtr<IVParEngine> engineParameters = MDynPtr<IVParEngine>::Make();
    engineParameters->flags = IVEngine::kFlagOffscreen | c.flags;
    engineParameters->mode = c.mode;
    IVEngine engine;
    engine.SetPalette(palette);
    engine.SetBackground(kHeadlessFaceColor);
    (void)engine.SetParameters(*engineParameters);
    // Odd sizes: the bands do not divide the rows evenly.
    EXPECT_TRUE(engine.SetSize(151, 97));
    engine.SetViewport(0, 0, 150, 96, 1.0f);
    MDynPtr<MDynBase> parameters = PreviewDisplayParameters(mesh);
    auto* p = MDynCast<IVParSTLData>(parameters.Get());
    p->triangleFlags = c.triangleFlags;
    p->clipEnabled = c.clip ? 1 : 0;
    p->clipNormal = {0.3f, -1.0f, 0.5f};
    p->clipPoint = {0, 50000, 0};
    if (c.mode == IVEngine::kModePalette) {
        for (IVColor* colour : {&p->frontLowColor, &p->frontHighColor, &p->backLowColor,
                                &p->backHighColor, &p->edgeColor})
            palette->NearestIndex(*colour);
    }
    MDynPtr<IVParDepth> depth = MDynPtr<IVParDepth>::Make();
    depth->cueFactor = c.cue;
    engine.ApplyParameter(depth.Get(), true);
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    MDynPtr<IVObject> object;
    object.Share(&mesh);
    (void)scene->AddObject(object, parameters, 0);
    scene->SetStandardView(7);
    FitView(*scene);
    const float* w = scene->Window();
    const float cx = (w[0] + w[2]) / 2, cy = (w[1] + w[3]) / 2, q = (w[2] - w[0]) / 5;
    scene->SetWindow(cx - q, cy - q * 0.7f, cx + q * 1.3f, cy + q);
    engine.SetThreads(threads);
    engine.SetScene(scene.Get());
    (void)engine.Render();
    engine.SetScene(nullptr);
    const uint8_t* bits = engine.Dib().Bits();
    return {std::vector<uint8_t>(bits, bits + engine.Dib().BitsSize()), engine.Raster().DepthMin(),
            engine.Raster().DepthMax()};
}

// Every third facet of `part` once more over the same corners with another stored normal
// (another shade): coincident facets, whose depth ties only the list order decides.
void AddCoincidentCopies(IVSTLData& part) {
    MStlBase& mesh = part.MeshStore();
    const uint32_t slots = mesh.FacetSlots();
    for (MStlFacetRef f = 0; f < slots; f += 3) {
        if (!mesh.IsFacet(f)) continue;
        const MStlFacet original = mesh.Facet(f);
        const MStlFacetRef copy = mesh.AddFacet(original.v[0], original.v[1], original.v[2], 0);
        if (copy == kNoRef) continue;
        float n[3] = {original.normal[0] + 0.3f, original.normal[1] - 0.2f, original.normal[2]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k) mesh.Facet(copy).normal[k] = n[k] / length;
    }
}

TEST(IVEngineBands, DrawTheSamePictureOnEveryThreadCount) {
    const MDynPtr<IVSTLData> torus = Torus(120, 60);
    AddCoincidentCopies(*torus);
    constexpr uint32_t kTwoSided = 1 | IVParTriangle::kTwoSided;
    const BandCase cases[] = {
        {"one-sided true colour", IVEngine::kModeTrueColor, 0, 1, false, 1.0f},
        {"two-sided with edges", IVEngine::kModeTrueColor, 0, kTwoSided | IVParTriangle::kDrawEdges,
         false, 1.0f},
        {"two-sided through a clip plane", IVEngine::kModeTrueColor, 0, kTwoSided, true, 1.0f},
        {"palette", IVEngine::kModePalette, 0, kTwoSided, false, 1.0f},
        {"layers", IVEngine::kModeLayered, 0, kTwoSided, false, 1.0f},
        {"depth cueing", IVEngine::kModeTrueColor, IVEngine::kFlagDepthCue, kTwoSided, false, 0.4f},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.why);
        const Drawn alone = DrawWithThreads(c, *torus, 1);
        size_t drawn = 0;
        for (uint8_t b : alone.bits) drawn += b != alone.bits.back();
        EXPECT_GT(drawn, alone.bits.size() / 4);  // a picture, not a background
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            const Drawn banded = DrawWithThreads(c, *torus, threads);
            EXPECT_TRUE(banded.bits == alone.bits);
            EXPECT_EQ(banded.depthMin, alone.depthMin);
            EXPECT_EQ(banded.depthMax, alone.depthMax);
        }
    }
}

// --- the view ---

TEST(IVPartView, StartsAsTheLargePreviewLooks) {
    MDynPtr<IVSTLData> torus = Torus(40, 20);
    IVPartView view;
    view.SetMesh(torus);
    const IVImage preview = RenderPreviewImage(*torus, 160, 120, nullptr);
    for (int threads : {1, 4}) {
        view.SetThreads(threads);
        const IVImage shown = view.Render(160, 120);
        ASSERT_EQ(shown.width, 160);
        EXPECT_TRUE(shown.pixels == preview.pixels) << threads;
    }
}

TEST(IVPartView, CoarsePictureHasHalfTheSideAndTheSameFraming) {
    MDynPtr<IVSTLData> cube = Cube(10);
    IVPartView view;
    view.SetMesh(cube);
    view.SetStandardView(5);
    const IVImage full = view.Render(201, 120);
    const IVImage coarse = view.Render(201, 120, IVPartView::Quality::Coarse);
    ASSERT_EQ(coarse.width, 101);
    ASSERT_EQ(coarse.height, 60);
    // The front face is a square on the centre in both; its width scales with the picture.
    auto faceWidth = [](const IVImage& image) {
        int count = 0;
        for (int x = 0; x < image.width; ++x) count += image.At(x, image.height / 2) != Face();
        return count;
    };
    EXPECT_NEAR(faceWidth(coarse) * 2, faceWidth(full), 3);
    EXPECT_GT(faceWidth(full), 40);
}

// A cube seen from the front: its front face in grey, nothing else (the sides are edge-on).
// The clip plane takes away what lies before it and shows the inside in the back colours.
TEST(IVPartView, ClipPlaneTakesAwayWhatLiesInFrontOfIt) {
    MDynPtr<IVSTLData> cube = Cube(10);
    IVPartView view;
    view.SetMesh(cube);
    view.SetStandardView(5);
    const IVImage whole = view.Render(120, 120);
    const uint32_t front = whole.At(60, 60);
    ASSERT_EQ(front, IVImage::Pack(190, 190, 190));
    struct Case {
        double depth;
        const char* centre;  // what the middle of the picture shows
    };
    // The front face lies 10 units before the centre, the back face 10 behind it, and the
    // bounding sphere's radius is √300: depth d puts the plane (1 − 2d)·√300 before the centre.
    const Case cases[] = {{0.0, "front"},  {0.15, "front"},   {0.5, "inside"},
                          {0.7, "inside"}, {0.85, "nothing"}, {1.0, "nothing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        view.SetClip(true, c.depth);
        const IVImage cut = view.Render(120, 120);
        const uint32_t centre = cut.At(60, 60);
        if (std::string(c.centre) == "front") {
            EXPECT_EQ(centre, front);
        } else if (std::string(c.centre) == "inside") {
            // The back face seen from inside: full back ramp, medium red.
            EXPECT_EQ(centre, IVImage::Pack(190, 0, 0));
        } else {
            EXPECT_TRUE(cut.pixels == std::vector<uint32_t>(cut.pixels.size(), Face()));
        }
        // Nothing of the cube ever reaches beyond the whole cube's outline.
        for (size_t i = 0; i < cut.pixels.size(); ++i) {
            if (whole.pixels[i] == Face()) {
                ASSERT_EQ(cut.pixels[i], Face()) << i;
            }
        }
    }
    view.SetClip(false, 0.5);
    EXPECT_TRUE(view.Render(120, 120).pixels == whole.pixels);
}

TEST(IVPartView, ZoomKeepsWhatLiesUnderThePoint) {
    MDynPtr<IVSTLData> torus = Torus(60, 30);
    IVPartView view;
    view.SetMesh(torus);
    constexpr int32_t kW = 240, kH = 180;
    const IVImage before = view.Render(kW, kH);
    const double px = 70, py = 50, factor = 2.0;  // off the centre: a zoom about it would move
    view.Zoom(factor, px, py, kW, kH);
    const IVImage after = view.Render(kW, kH);
    // A pixel d away from the point before is factor × d away after.
    int compared = 0, same = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double bx = px + (x + 0.5 - px) / factor, by = py + (y + 0.5 - py) / factor;
            const bool part = after.At(x, y) != Face();
            const bool was = before.At(int(bx), int(by)) != Face();
            ++compared;
            same += part == was;
        }
    EXPECT_GT(same, compared * 98 / 100);
    // Back out: the same picture again.
    view.Zoom(1 / factor, px, py, kW, kH);
    const IVImage back = view.Render(kW, kH);
    int differing = 0;
    for (size_t i = 0; i < back.pixels.size(); ++i) differing += back.pixels[i] != before.pixels[i];
    EXPECT_LT(differing, int(back.pixels.size() / 200));
}

TEST(IVPartView, TurntableKeepsThePartsUpAxisUpright) {
    MDynPtr<IVSTLData> torus = Torus(20, 10);
    IVPartView view;
    view.SetMesh(torus);
    view.SetStandardView(5);  // the front: scene axes are view axes
    view.Turn(30, 0);
    const IVTransform& r = view.Scene().ViewTransform();
    // Yaw turns about the scene's y (the file's z): x goes to (cos 30, 0, −sin 30).
    EXPECT_NEAR(r.linear[0][0], std::cos(kPi / 6), 1e-6);
    EXPECT_NEAR(r.linear[2][0], -std::sin(kPi / 6), 1e-6);
    EXPECT_NEAR(r.linear[1][1], 1.0, 1e-6);
    // Many small turns add up to the one big one, without drift.
    IVPartView steps;
    steps.SetMesh(torus);
    steps.SetStandardView(5);
    for (int k = 0; k < 3000; ++k) steps.Turn(0.01, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(steps.Scene().ViewTransform().linear[i][j], r.linear[i][j], 1e-5);
    // The pivot stays where it was: the part turns about its centre.
    float centre[3];
    r.Apply(view.Scene().Pivot(), centre);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(centre[k], view.Scene().Position()[k], 1e-4);
}

}  // namespace
