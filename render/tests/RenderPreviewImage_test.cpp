#include "render/RenderPreviewImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "docmodel/IVAxisOrient.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVTransform.h"
#include "render/IVEngine.h"
#include "render/MPngWriter.h"
#include "testsupport/Corpus.h"

namespace {

constexpr uint32_t kBackground = IVImage::Pack(240, 240, 240);

using Vec = std::array<double, 3>;

// Gives the mesh the placement an archive gives its parts: STL axes "RAB", grid units to
// file units.
void PlaceLikeArchive(IVSTLData& mesh) {
    MDynPtr<IVAxisOrient> axis = MDynPtr<IVAxisOrient>::Make();
    axis->SetCode("RAB");
    axis->SetScale(1e-4f, 1e-4f, 1e-4f);
    mesh.SetAxis(*axis);
}

MDynPtr<IVSTLData> NewMesh() {
    MDynPtr<IVSTLData> mesh = MDynPtr<IVSTLData>::Make();
    PlaceLikeArchive(*mesh);
    return mesh;
}

// A direction given in the preview's view space (x right, y up, z towards the viewer) as STL
// file axes: view = R·scene with R the rotation of standard view 7, scene = (x, z, −y) of STL.
Vec ViewToStl(const Vec& v) {
    const IVTransform r = IVTransform::Rotation(20, -20, 0);
    Vec scene{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) scene[c] += double(r.linear[k][c]) * v[k];
    return {scene[0], -scene[2], scene[1]};
}

void AddFacet(MStlBase& mesh, const Vec& a, const Vec& b, const Vec& c, const Vec& normal) {
    auto g = [](double v) { return static_cast<int32_t>(std::lround(v)); };
    const MStlFacetRef f = mesh.AddFacetXYZ(g(a[0]), g(a[1]), g(a[2]), g(b[0]), g(b[1]), g(b[2]),
                                            g(c[0]), g(c[1]), g(c[2]), 0);
    ASSERT_NE(f, kNoRef);
    for (int k = 0; k < 3; ++k) mesh.Facet(f).normal[k] = static_cast<float>(normal[k]);
}

Vec Add(const Vec& a, const Vec& b, double s = 1.0) {
    return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]};
}

// A quad around `centre` spanned by ±u and ±w, as two facets with one stored normal.
void AddQuad(MStlBase& mesh, const Vec& centre, const Vec& u, const Vec& w, const Vec& normal) {
    const Vec p0 = Add(Add(centre, u, -1), w, -1), p1 = Add(Add(centre, u, 1), w, -1);
    const Vec p2 = Add(Add(centre, u, 1), w, 1), p3 = Add(Add(centre, u, -1), w, 1);
    AddFacet(mesh, p0, p1, p2, normal);
    AddFacet(mesh, p0, p2, p3, normal);
}

// An axis-aligned box in STL grid units, normals pointing out.
void AddBox(MStlBase& mesh, const Vec& lo, const Vec& hi) {
    const Vec c{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
    const Vec h{(hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2};
    for (int axis = 0; axis < 3; ++axis) {
        for (int side : {-1, 1}) {
            Vec n{}, u{}, w{}, centre = c;
            n[axis] = side;
            centre[axis] += side * h[axis];
            u[(axis + 1) % 3] = h[(axis + 1) % 3];
            w[(axis + 2) % 3] = h[(axis + 2) % 3];
            AddQuad(mesh, centre, u, w, n);
        }
    }
}

std::map<uint32_t, int> Histogram(const IVImage& image) {
    std::map<uint32_t, int> counts;
    for (uint32_t p : image.pixels) ++counts[p];
    return counts;
}

uint32_t Grey(uint8_t v) { return IVImage::Pack(v, v, v); }

IVImage Preview(IVSTLData& mesh, int32_t size) {
    return RenderPreviewImage(mesh, size, size, nullptr);
}

TEST(RenderPreviewImage, ShadesFacetsByHowDirectlyTheyFaceTheViewer) {
    struct Case {
        const char* why;
        Vec viewNormal;
        uint8_t grey;
    };
    const Case kCases[] = {
        {"facing the viewer", {0, 0, 1}, 190},
        {"60 degrees from the view direction", {std::sqrt(0.75), 0, 0.5}, 78},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        MDynPtr<IVSTLData> mesh = NewMesh();
        const Vec n = ViewToStl(c.viewNormal);
        // Spanned in the plane the normal stands on.
        Vec u = ViewToStl({0, 1, 0});
        const Vec vn = c.viewNormal;
        const Vec w = ViewToStl({vn[2], 0, -vn[0]});
        for (double& x : u) x *= 50000;
        Vec w2 = w;
        for (double& x : w2) x *= 50000;
        AddQuad(mesh->MeshStore(), {0, 0, 0}, u, w2, n);
        for (int32_t size : {kPreviewSmallSize, kPreviewLargeSize}) {
            const IVImage image = Preview(*mesh, size);
            ASSERT_EQ(image.width, size);
            ASSERT_EQ(image.height, size);
            EXPECT_EQ(image.At(size / 2, size / 2), Grey(c.grey));
            const auto counts = Histogram(image);
            EXPECT_EQ(counts.size(), 2u);
            EXPECT_TRUE(counts.count(kBackground));
        }
    }
}

TEST(RenderPreviewImage, BoxShowsItsFrontTopAndRightFacesOnly) {
    MDynPtr<IVSTLData> mesh = NewMesh();
    AddBox(mesh->MeshStore(), {-100000, 0, 50000}, {300000, 200000, 250000});
    for (int32_t size : {kPreviewSmallSize, kPreviewLargeSize}) {
        SCOPED_TRACE(size);
        const auto counts = Histogram(Preview(*mesh, size));
        const std::set<uint32_t> expected{kBackground, Grey(158), Grey(58), Grey(56)};
        std::set<uint32_t> seen;
        for (const auto& [pixel, n] : counts) seen.insert(pixel);
        EXPECT_EQ(seen, expected);
    }
    // +z up: the top face (58) lies above the front face (158) in the middle column.
    const IVImage image = Preview(*mesh, kPreviewLargeSize);
    int firstTop = -1, firstFront = -1;
    for (int y = 0; y < image.height; ++y) {
        const uint32_t p = image.At(200, y);
        if (p == Grey(58) && firstTop < 0) firstTop = y;
        if (p == Grey(158) && firstFront < 0) firstFront = y;
    }
    EXPECT_GE(firstTop, 0);
    EXPECT_GT(firstFront, firstTop);
}

TEST(RenderPreviewImage, FlatMeshIsSeenFromItsFrontSideOnly) {
    struct Case {
        const char* why;
        double normalY;
        std::set<uint32_t> colours;
    };
    const Case kCases[] = {
        {"normals -y face the viewer", -1, {kBackground, Grey(158)}},
        {"normals +y face away", +1, {kBackground}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        MDynPtr<IVSTLData> mesh = NewMesh();
        AddQuad(mesh->MeshStore(), {0, 0, 0}, {80000, 0, 0}, {0, 0, 50000}, {0, c.normalY, 0});
        std::set<uint32_t> seen;
        for (const auto& [pixel, n] : Histogram(Preview(*mesh, kPreviewSmallSize)))
            seen.insert(pixel);
        EXPECT_EQ(seen, c.colours);
    }
}

TEST(RenderPreviewImage, EmptyMeshAndZeroNormalsGiveUniformBackground) {
    MDynPtr<IVSTLData> empty = NewMesh();
    MDynPtr<IVSTLData> degenerate = NewMesh();
    AddBox(degenerate->MeshStore(), {0, 0, 0}, {100000, 100000, 100000});
    degenerate->MeshStore().ForEachFacet(
        [](MStlFacetRef, MStlFacet& f) { f.normal[0] = f.normal[1] = f.normal[2] = 0; });
    for (IVSTLData* mesh : {empty.Get(), degenerate.Get()}) {
        for (int32_t size : {kPreviewSmallSize, kPreviewLargeSize}) {
            const IVImage image = Preview(*mesh, size);
            ASSERT_EQ(image.pixels.size(), size_t(size) * size);
            const auto counts = Histogram(image);
            ASSERT_EQ(counts.size(), 1u);
            EXPECT_EQ(counts.begin()->first, kBackground);
        }
    }
    EXPECT_EQ(IVEngine::CurrentBackground(), kHeadlessFaceColor);
}

TEST(RenderPreviewImage, BoundingSphereSpansTheWholeThumbnail) {
    // A tall strip standing upright in the image, 1/50 as wide as it is tall: its bounding
    // sphere (half the box diagonal) is only 0.5 % longer than the strip, so with the sphere
    // mapped onto −0.5 .. 66.5 the strip's ends lie at about ±33.35 around row 33 and reach
    // the top and the bottom rows. A sphere one pixel too large would miss both.
    MDynPtr<IVSTLData> mesh = NewMesh();
    const double half = 100000;
    const Vec up = ViewToStl({0, half, 0}), across = ViewToStl({half / 50, 0, 0});
    AddQuad(mesh->MeshStore(), {0, 0, 0}, up, across, ViewToStl({0, 0, 1}));
    const IVImage image = Preview(*mesh, kPreviewSmallSize);
    int firstRow = -1, lastRow = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.At(x, y) != kBackground) {
                if (firstRow < 0) firstRow = y;
                lastRow = y;
            }
    EXPECT_EQ(firstRow, 0);
    EXPECT_EQ(lastRow, kPreviewSmallSize - 1);
}

TEST(RenderPreviewImage, PaletteScreenRendersThroughTheSharedPalette) {
    auto palette = std::make_shared<IVPalette>();
    IVScreenInfo screen = HeadlessScreen();
    screen.paletteSupport = true;
    palette->InitFromSystem(screen);
    palette->FillSharedLayout();
    MDynPtr<IVSTLData> mesh = NewMesh();
    AddQuad(mesh->MeshStore(), {0, 0, 0}, {80000, 0, 0}, {0, 0, 50000}, {0, -1, 0});
    const IVImage image = RenderPreviewImage(*mesh, kPreviewSmallSize, kPreviewSmallSize, palette,
                                             {kHeadlessFaceColor, true});
    // The background entry now holds the face colour, and the corners show it.
    const IVPaletteEntry& bg = palette->Entry(palette->BackgroundIndex());
    EXPECT_EQ(bg, (IVPaletteEntry{240, 240, 240, 0}));
    EXPECT_EQ(image.At(0, 0), kBackground);
    // The facet takes a palette colour between the ramp's ends picked by intensity 206
    // (n_z = cos²20°), in index space.
    IVColor low{19, 19, 19, 0}, high = kColorLightGrey;
    palette->NearestIndex(low);
    palette->NearestIndex(high);
    const int index = low.red + ((int(high.red) - int(low.red)) * IVRaster::Intensity(226) >> 8);
    const IVPaletteEntry& e = palette->Entry(index);
    EXPECT_EQ(image.At(33, 33), IVImage::Pack(e.red, e.green, e.blue));
}

// A toothed prism as CAD tessellators write one: each face a fan of long thin triangles from
// its centre, each flank one quad; normals from the corners, pointing out.
MDynPtr<IVSTLData> Gear(int points) {
    MDynPtr<IVSTLData> mesh = NewMesh();
    MStlBase& store = mesh->MeshStore();
    const auto facet = [&](const Vec& a, const Vec& b, const Vec& c) {
        const Vec u = Add(b, a, -1), w = Add(c, a, -1);
        Vec n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& x : n) x /= length;
        AddFacet(store, a, b, c, n);
    };
    const double pi = std::acos(-1.0), high = 200000;
    const auto rim = [&](int i, double z) {
        const double angle = 2 * pi * i / points, r = (i / 3) % 2 ? 420000 : 380000;
        return Vec{r * std::cos(angle), r * std::sin(angle), z};
    };
    for (int i = 0; i < points; ++i) {
        const Vec b0 = rim(i, 0), b1 = rim(i + 1, 0), t0 = rim(i, high), t1 = rim(i + 1, high);
        facet({0, 0, high}, t0, t1);
        facet({0, 0, 0}, b1, b0);
        facet(b0, b1, t1);
        facet(b0, t1, t0);
    }
    return mesh;
}

TEST(RenderPreviewImage, BandsOnSeveralThreadsDrawTheSamePixels) {
    // More facets than the bands set up at once (the list is drawn in several pieces).
    MDynPtr<IVSTLData> gear = Gear(20000);
    for (const bool paletted : {false, true}) {
        SCOPED_TRACE(paletted ? "palette" : "true colour");
        for (const int32_t size : {kPreviewSmallSize, kPreviewLargeSize}) {
            SCOPED_TRACE(size);
            const auto draw = [&](int threads) {
                std::shared_ptr<IVPalette> palette;
                if (paletted) {
                    palette = std::make_shared<IVPalette>();
                    IVScreenInfo screen = HeadlessScreen();
                    screen.paletteSupport = true;
                    palette->InitFromSystem(screen);
                    palette->FillSharedLayout();
                }
                return RenderPreviewImage(*gear, size, size, palette,
                                          {kHeadlessFaceColor, paletted}, threads);
            };
            const IVImage alone = draw(1);
            ASSERT_EQ(alone.width, size);
            EXPECT_GE(Histogram(alone).size(), 3u);  // background and two shades at least
            for (const int threads : {2, 3, 7}) {
                SCOPED_TRACE(threads);
                EXPECT_TRUE(draw(threads).pixels == alone.pixels);
            }
        }
    }
}

TEST(RenderPreviewImage, WritesCorpusPreviews) {
    M_SKIP_WITHOUT_CORPUS();
    const std::filesystem::path corpus = testsupport::CorpusDir();
    const std::filesystem::path out = std::filesystem::path(TRIVAULT_BINARY_DIR) / "previews";
    std::filesystem::create_directories(out);
    for (const char* name :
         {"rear_case.stl", "torus_solidhdr.stl", "block_upper.stl", "magics_colour.stl"}) {
        SCOPED_TRACE(name);
        MDynPtr<IVSTLData> mesh = NewMesh();
        ASSERT_TRUE(mesh->ImportSTL((corpus / name).string())) << mesh->LastStatus().ToString();
        for (int32_t size : {kPreviewSmallSize, kPreviewLargeSize}) {
            const IVImage image = Preview(*mesh, size);
            ASSERT_EQ(image.width, size);
            // Something of the part shows, and the corners are background.
            EXPECT_GT(Histogram(image).size(), 1u);
            EXPECT_EQ(image.At(0, 0), kBackground);
            const std::string file = (out / (std::filesystem::path(name).stem().string() + "_" +
                                             std::to_string(size) + ".png"))
                                         .string();
            EXPECT_TRUE(WritePng(image, file).ok());
        }
    }
}

}  // namespace
