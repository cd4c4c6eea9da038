/*
 * Renders small hand-made meshes through the engine into its own bitmap and compares single
 * pixels, whole pictures or view matrices with values worked out by hand. Most drawing tests go
 * through one fixture, which sets palette, background, parameters, size and viewport in that order
 * and hands over the scene at each render. The meshes carry stored normals that may contradict
 * their corner order, which lets culling and shading be tested apart from geometry. The remaining
 * tests cover class registration, buffer creation and the fitting of a view, and need no picture.
 */
#include "render/IVEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "docmodel/IVAxisTransform.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "docmodel/MDynClass.h"

namespace {

// Differs from every grey and red the ramps can give, so a pixel equal to it was not drawn.
constexpr IVColor kBack{10, 20, 30, 0};

// A mesh object of facets in grid units, drawn without placement (identity axis).
MDynPtr<IVSTLData> Mesh(std::initializer_list<std::array<float, 12>> facets) {
    // Coordinates are cut to whole grid units. The reference from AddFacetXYZ is used unchecked,
    // so pass only corners it accepts; for others it can return kNoRef.
    MDynPtr<IVSTLData> mesh = MDynPtr<IVSTLData>::Make();
    MDynPtr<IVAxisTransform> identity = MDynPtr<IVAxisTransform>::Make();
    mesh->SetAxis(*identity);
    for (const auto& f : facets) {
        auto g = [](float v) { return static_cast<int32_t>(v); };
        const MStlFacetRef r = mesh->MeshStore().AddFacetXYZ(
            g(f[0]), g(f[1]), g(f[2]), g(f[3]), g(f[4]), g(f[5]), g(f[6]), g(f[7]), g(f[8]), 0);
        // The normal is stored as given, neither computed from the corners nor brought to unit
        // length, so a test can pass a zero or contradicting one.
        for (int k = 0; k < 3; ++k) mesh->MeshStore().Facet(r).normal[k] = f[9 + k];
    }
    return mesh;
}

// The front ramp is grey and the back ramp black to red, so a pixel's colour tells which side was
// drawn. The returned handle owns the parameters; the cast pointer only borrows them for filling
// in.
MDynPtr<MDynBase> Grey(IVSTLData& mesh, uint32_t triangleFlags = 1) {
    MDynPtr<MDynBase> handle = mesh.CreateParameters();
    IVParSTLData* p = MDynCast<IVParSTLData>(handle.Get());
    p->frontLowColor = {0, 0, 0, 0};
    p->frontHighColor = {255, 255, 255, 0};
    p->backLowColor = {0, 0, 0, 0};
    p->backHighColor = {255, 0, 0, 0};
    p->triangleFlags = triangleFlags;
    p->displayFlags = IVParSTLData::kDrawShaded;
    return handle;
}

// An engine on a 20 × 20 true-colour bitmap looking straight down −z at the window
// (0, 0, 20, 20): one model unit is one pixel, view +y is up.
struct Rig {
    IVEngine engine;
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    explicit Rig(uint32_t flags = IVEngine::kFlagOffscreen,
                 uint32_t mode = IVEngine::kModeTrueColor,
                 std::shared_ptr<IVPalette> palette = nullptr) {
        MDynPtr<IVParEngine> p = MDynPtr<IVParEngine>::Make();
        p->flags = flags;
        p->mode = mode;
        // The palette has to be attached before SetSize, which fails in palette mode without one.
        engine.SetPalette(std::move(palette));
        engine.SetBackground(kBack);
        EXPECT_TRUE(engine.SetParameters(*p));
        EXPECT_TRUE(engine.SetSize(20, 20));
        // The rectangle's ends are inclusive: 0 to 19 is 20 pixels, which matches the window of 20
        // units and gives a scale of 1.
        engine.SetViewport(0, 0, 19, 19, 1.0f);
        scene->SetWindow(0, 0, 20, 20);
    }
    void Add(MDynPtr<IVSTLData>& mesh, MDynPtr<MDynBase> par) { scene->AddObject(mesh, par, 0); }
    bool Render() {
        engine.SetScene(scene.Get());
        return engine.Render();
    }
    // Gives the picture top row first, while the bitmap's memory starts with the bottom row; tests
    // that read Bits() must count rows the other way.
    IVImage Image() const { return engine.Dib().ToImage(); }
};

uint32_t Pix(IVColor c) { return IVImage::Pack(c.red, c.green, c.blue); }

// A triangle covering the lower left half of the bitmap, corners counter-clockwise seen from +z.
std::array<float, 12> Lower(float nx, float ny, float nz) {
    // The slanted edge is x + y = 20 in view space. Picture pixel (2, 17) is view row 2 and lies
    // inside; (17, 2) is view row 17 and lies outside.
    return {0, 0, 0, 20, 0, 0, 0, 20, 0, nx, ny, nz};
}

TEST(IVEngine, IsRegisteredWithoutTagOrFactoryBelowTheRoot) {
    const MDynClass* record = FindClassByName(nullptr, "IVEngine", kSearchDerived);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, &IVEngine::StaticClass());
    EXPECT_FALSE(record->HasTag());
    EXPECT_EQ(record->Factory(), nullptr);
    ASSERT_EQ(record->Bases().size(), 1u);
    EXPECT_STREQ(record->Bases()[0]->Name(), "MDynBase");
    // Having no factory only rules out creation through the class record; the engine is still
    // constructed directly and answers to its class.
    IVEngine engine;
    EXPECT_TRUE(IsKindOf(&engine, IVEngine::StaticClass()));
}

TEST(IVEngine, CullsOneSidedFacetsByTheirStoredNormal) {
    struct Case {
        const char* why;
        std::array<float, 12> facet;
        bool drawn;
    };
    const Case kCases[] = {
        {"normal towards the viewer", Lower(0, 0, 1), true},
        {"normal away, corners towards the viewer", Lower(0, 0, -1), false},
        {"zero normal", Lower(0, 0, 0), false},
        {"normal towards, corners away", {0, 0, 0, 0, 20, 0, 20, 0, 0, 0, 0, 1}, true},
    };
    // The second and fourth cases pair a normal with the opposite corner order, so a cull based on
    // winding would get both wrong.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        Rig rig;
        MDynPtr<IVSTLData> mesh = Mesh({c.facet});
        rig.Add(mesh, Grey(*mesh));
        EXPECT_TRUE(rig.Render());
        // Facing the viewer: intensity 254 of the 0..255 ramp.
        EXPECT_EQ(rig.Image().At(2, 17), c.drawn ? IVImage::Pack(253, 253, 253) : Pix(kBack));
        EXPECT_EQ(rig.Image().At(17, 2), Pix(kBack));
    }
}

TEST(IVEngine, TwoSidedFacetsShowTheirBackInTheBackColours) {
    Rig rig;
    MDynPtr<IVSTLData> mesh = Mesh({Lower(0, 0, -1)});
    rig.Add(mesh, Grey(*mesh, IVParTriangle::kTwoSided));
    EXPECT_TRUE(rig.Render());
    // Full red of the back ramp scaled by intensity 254: 255 × 254 >> 8 = 253. A front-side
    // drawing would have equal channels.
    EXPECT_EQ(rig.Image().At(2, 17), IVImage::Pack(253, 0, 0));
}

TEST(IVEngine, ViewRowsRunUpwardInTheBitmap) {
    Rig rig;
    // Only the top rows of view space (y 15..20).
    MDynPtr<IVSTLData> mesh = Mesh({{0, 15, 0, 20, 15, 0, 20, 20, 0, 0, 0, 1}});
    rig.Add(mesh, Grey(*mesh));
    EXPECT_TRUE(rig.Render());
    const IVImage image = rig.Image();
    // Picture row 1 is view row 18. At column 18 the facet reaches from y 15 to about 19.6, so the
    // pixel is covered.
    EXPECT_NE(image.At(18, 1), Pix(kBack));   // top of the picture
    EXPECT_EQ(image.At(18, 18), Pix(kBack));  // bottom
}

TEST(IVEngine, OffscreenFlagLeavesTheOutputAloneAndHidesFailures) {
    // A parameter object of no drawable kind makes the mesh's draw call fail.
    for (uint32_t flags : {uint32_t{IVEngine::kFlagOffscreen}, uint32_t{0}}) {
        SCOPED_TRACE(flags);
        Rig rig(flags);
        auto out = IVBitmapHolder::Create(20, 20);
        out->Context().FillRect({0, 0, 20, 20}, 0x00123456);
        rig.engine.SetTarget(&out->Context());
        MDynPtr<IVSTLData> mesh = Mesh({Lower(0, 0, 1)});
        // The failing object is added first, so the later check of pixel (2, 17) also proves that
        // a failure does not stop the objects after it.
        rig.Add(mesh, MDynPtr<IVParEngine>::Make());
        MDynPtr<IVSTLData> drawn = Mesh({Lower(0, 0, 1)});
        rig.Add(drawn, Grey(*drawn));
        const bool ok = rig.Render();
        if (flags & IVEngine::kFlagOffscreen) {
            EXPECT_TRUE(ok);
            // The output still has its own fill: reference 0x00123456 has red 0x56 in the low
            // byte.
            EXPECT_EQ(out->Image().At(2, 17), IVImage::Pack(0x56, 0x34, 0x12));
        } else {
            // Without the flag the failure is reported, yet the copy to the target is still made.
            EXPECT_FALSE(ok);
            // The copy shows the bitmap as it is, top row first.
            EXPECT_EQ(out->Image().pixels, rig.Image().pixels);
        }
        EXPECT_EQ(rig.Image().At(2, 17), IVImage::Pack(253, 253, 253));
    }
}

TEST(IVEngine, PaletteModeDrawsPaletteIndicesThroughTheSameSinks) {
    auto palette = std::make_shared<IVPalette>();
    IVScreenInfo screen = HeadlessScreen();
    screen.paletteSupport = true;
    // Reads the reserved counts first, since the shared layout starts at ReservedLow().
    palette->InitFromSystem(screen);
    palette->FillSharedLayout();
    Rig rig(IVEngine::kFlagOffscreen, IVEngine::kModePalette, palette);
    EXPECT_EQ(rig.engine.Dib().GetPixelFormat(), IVDib::PixelFormat::Indexed8);
    MDynPtr<IVSTLData> mesh = Mesh({Lower(0, 0, 1)});
    MDynPtr<MDynBase> par = Grey(*mesh);
    IVParSTLData* p = MDynCast<IVParSTLData>(par.Get());
    const int b = palette->ReservedLow();
    // The ends of the first grey ramp: b (32) and b + 63 (192).
    p->frontLowColor = {32, 32, 32, 0};
    p->frontHighColor = {192, 192, 192, 0};
    rig.Add(mesh, par);
    EXPECT_TRUE(rig.Render());
    const IVDib& dib = rig.engine.Dib();
    const uint8_t* row17 = dib.Bits() + 17 * dib.RowBytes();  // memory row 17 is view y 17
    const uint8_t* row2 = dib.Bits() + 2 * dib.RowBytes();
    // Memory row 2 is view row 2, inside the facet. The ramp spans 63 steps, so intensity 254
    // gives 63 × 254 >> 8 = 62 and the pixel holds index b + 62.
    EXPECT_EQ(row2[2], b + (63 * 254 >> 8));
    IVColor back = kBack;
    // The search overwrites the colour in place and leaves the index in red, which is what an
    // undrawn pixel must hold.
    palette->NearestIndex(back);
    EXPECT_EQ(row17[17], back.red);
}

TEST(IVEngine, FacetsSmallerThanARowLeaveThePictureAsTheRasterWouldDrawIt) {
    // A bumpy height field of far more facets than pixels. Facets that cover no pixel row are
    // skipped before they reach the raster unless depth cueing needs their depths; with a cue
    // factor of 1 cueing changes no pixel, so both pictures must be the same.
    MDynPtr<IVSTLData> mesh = MDynPtr<IVSTLData>::Make();
    MDynPtr<IVAxisTransform> identity = MDynPtr<IVAxisTransform>::Make();
    mesh->SetAxis(*identity);
    MStlBase& m = mesh->MeshStore();
    constexpr int kCells = 120;
    uint32_t seed = 12345;
    auto height = [&seed]() {
        // A fixed seed makes the same surface on every run. The unsigned product wraps by
        // definition, and the top byte gives heights from 0 to 255.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed >> 24);
    };
    // One more corner than cells each way; neighbouring cells read the same heights, so the
    // surface has no cracks.
    std::vector<int32_t> z((kCells + 1) * (kCells + 1));
    for (int32_t& h : z) h = height();
    // Six cells fall on one pixel, so a facet is about a sixth of a pixel high and many cover no
    // pixel row at all.
    const int32_t step = 1000;  // grid units per cell: 20 px over 120 cells
    auto at = [&](int i, int j) { return z[size_t(j) * (kCells + 1) + size_t(i)]; };
    for (int j = 0; j < kCells; ++j)
        for (int i = 0; i < kCells; ++i) {
            const int32_t x0 = i * step, x1 = x0 + step, y0 = j * step, y1 = y0 + step;
            // Splits the cell along the diagonal from (x0, y0) to (x1, y1), both halves
            // counter-clockwise seen from +z. A facet the store refuses comes back as kNoRef and
            // has no normal to compute.
            for (MStlFacetRef f : {m.AddFacetXYZ(x0, y0, at(i, j), x1, y0, at(i + 1, j), x1, y1,
                                                 at(i + 1, j + 1), 0),
                                   m.AddFacetXYZ(x0, y0, at(i, j), x1, y1, at(i + 1, j + 1), x0, y1,
                                                 at(i, j + 1), 0)})
                if (f != kNoRef) m.ComputeNormal(f);
        }
    IVImage pictures[2];
    for (int k = 0; k < 2; ++k) {
        // The second pass turns cueing on, which sends the small facets to the raster instead of
        // skipping them.
        Rig rig(IVEngine::kFlagOffscreen | (k ? IVEngine::kFlagDepthCue : 0));
        // Replaces the fixture's window of 20 units with the whole field of 120000.
        rig.scene->SetWindow(0, 0, kCells * step, kCells * step);
        rig.Add(mesh, Grey(*mesh));
        EXPECT_TRUE(rig.Render());
        pictures[k] = rig.Image();
    }
    EXPECT_EQ(pictures[0].pixels, pictures[1].pixels);
    // Equal pictures would prove little if both were empty or full: some of the 20 × 20 = 400
    // pixels must be background, but not all.
    EXPECT_GT(std::count(pictures[0].pixels.begin(), pictures[0].pixels.end(), Pix(kBack)), 0);
    EXPECT_LT(std::count(pictures[0].pixels.begin(), pictures[0].pixels.end(), Pix(kBack)), 400);
}

TEST(IVEngine, SizeFailsWithoutBuffersItCanMake) {
    IVEngine engine;
    MDynPtr<IVParEngine> p = MDynPtr<IVParEngine>::Make();
    p->mode = IVEngine::kModePalette;  // no palette attached
    // With no bitmap standing, SetParameters accepts a mode whose buffers cannot be made, and the
    // failure shows in SetSize. Once a size is set, as at the end of this test, the mode change
    // itself re-creates the buffers and reports the failure.
    EXPECT_TRUE(engine.SetParameters(*p));
    EXPECT_FALSE(engine.SetSize(8, 8));
    EXPECT_EQ(engine.Dib().Bits(), nullptr);
    p->mode = IVEngine::kModeLayersOnly;
    EXPECT_TRUE(engine.SetParameters(*p));
    EXPECT_FALSE(engine.SetSize(8, 8));
    p->mode = IVEngine::kModeTrueColor;
    EXPECT_TRUE(engine.SetParameters(*p));
    EXPECT_TRUE(engine.SetSize(8, 8));
    // A mode change re-creates the bitmap at its size.
    p->mode = IVEngine::kModeLayered;
    EXPECT_TRUE(engine.SetParameters(*p));
    EXPECT_EQ(engine.Dib().Header().width, 8);
    EXPECT_EQ(engine.Dib().GetPixelFormat(), IVDib::PixelFormat::Rgb32);
    // Nothing to draw with no buffers is not an error.
    p->mode = IVEngine::kModeLayersOnly;
    EXPECT_FALSE(engine.SetParameters(*p));
    EXPECT_TRUE(engine.Render());
}

TEST(IVEngine, ViewMatrixScalesTheWindowUniformlyOntoTheRectangle) {
    MDynPtr<IVViewPoint> view = MDynPtr<IVViewPoint>::Make();
    view->SetWindow(0, 0, 300, 200);
    // 100 × 50 pixels: x would take 1/3, y 1/4; the smaller serves both.
    const IVTransform t = IVEngine::ViewMatrix(*view, {0, 0, 99, 49}, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(t.linear[0][0], 0.25f);
    EXPECT_FLOAT_EQ(t.linear[1][1], 0.25f);
    EXPECT_FLOAT_EQ(t.linear[2][2], 0.25f);
    // The window's centre goes to the middle of the inclusive rectangle: (0 + 99) / 2 = 49.5 and
    // (0 + 49) / 2 = 24.5.
    const float centre[3] = {150, 100, 0};
    float q[3];
    t.Apply(centre, q);
    EXPECT_FLOAT_EQ(q[0], 49.5f);
    EXPECT_FLOAT_EQ(q[1], 24.5f);
}

TEST(IVEngine, FitViewPutsTheBoundingSphereOnTheShorterSide) {
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    // An empty scene has no box to fit, and the window comes out as 300 × 200.
    FitView(*scene);
    EXPECT_EQ(scene->Window()[2], 300.0f);
    EXPECT_EQ(scene->Window()[3], 200.0f);

    MDynPtr<IVSTLData> mesh = Mesh({{0, 0, 0, 300, 0, 0, 0, 400, 1200, 0, 0, 1}});
    scene->AddObject(mesh, mesh->CreateParameters(), 0);
    scene->SetStandardView(7);
    FitView(*scene);
    // Box 300 × 400 × 1200: half diagonal 650 around (150, 200, 600).
    EXPECT_FLOAT_EQ(scene->Pivot()[0], 150);
    EXPECT_FLOAT_EQ(scene->Pivot()[2], 600);
    const float* w = scene->Window();
    // The window is the square around the sphere, centre ± radius: left 150 − 650 = −500, top 200
    // + 650 = 850.
    EXPECT_FLOAT_EQ(w[0], 150 - 650);
    EXPECT_FLOAT_EQ(w[3], 200 + 650);
    // On 67 × 67 pixels the sphere spans −0.5 to 66.5 across and up.
    const IVTransform t = IVEngine::ViewMatrix(*scene, {0, 0, 66, 66}, 1.0f, 1.0f);
    const IVTransform rotation = IVTransform::Rotation(20, -20, 0);
    const float* r = rotation.linear[0];
    // The rotation's first row is the model direction that becomes view x. A radius along it from
    // the pivot reaches the sphere's right edge and leaves view y alone: 33 + 650 × 67 / 1300 =
    // 66.5 across, 33 up.
    const float edge[3] = {150 + 650 * r[0], 200 + 650 * r[1], 600 + 650 * r[2]};
    float q[3];
    t.Apply(edge, q);
    EXPECT_NEAR(q[0], 66.5f, 1e-3f);
    EXPECT_NEAR(q[1], 33.0f, 1e-3f);
    // On 100 × 50 the vertical side is the shorter one.
    const IVTransform wide = IVEngine::ViewMatrix(*scene, {0, 0, 99, 49}, 1.0f, 1.0f);
    const float* row = wide.linear[1];
    // Rotation keeps lengths, so the length of a matrix row is the scale. Times the sphere's
    // diameter of 1300 it must give the 50 pixels of the shorter side.
    EXPECT_FLOAT_EQ(std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]) * 1300, 50.0f);
    scene->RemoveObject(0);
}

}  // namespace
