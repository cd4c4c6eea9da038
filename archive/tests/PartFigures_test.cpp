#include "archive/PartFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "archive/CVnxArchive.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynClass.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSamples = fs::path(TRIVAULT_BINARY_DIR) / "cli" / "samples";

// The bundled samples, each with what a person counts on it: its shells and holes through it
// (the genus, which with the vertices and facets of a closed surface fixes its Euler
// characteristic), whether it is closed.
struct SampleCase {
    const char* file;
    uint32_t shells;
    int genus;  // of each shell
    bool closed;
};
const SampleCase kSampleCases[] = {
    {"bracket.stl", 1, 4, true},     // two plates with two through holes each
    {"gear.stl", 1, 1, true},        // the bore
    {"ring.stl", 1, 1, true},        // a torus
    {"two_shells.stl", 2, 0, true},  // a hollow ball
    {"open_box.stl", 1, 0, false},   // no lid
};

TEST(PartFigures, CountTheShellsEdgesAndVerticesOfTheSampleParts) {
    if (!fs::exists(kSamples / "ring.stl")) GTEST_SKIP() << "no samples in " << kSamples;
    CVnxArchive model;
    for (const SampleCase& c : kSampleCases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(model.AddStl((kSamples / c.file).string()), kVnxOk);
        const std::string name = fs::path(c.file).stem().string();
        PartFigures f;
        ASSERT_TRUE(MeasurePart(model, name, &f).ok());
        const PartEntry& entry = model.Parts()[size_t(model.FindPart(name))];
        EXPECT_EQ(f.triangles, entry.triangles);
        EXPECT_EQ(f.shells, c.shells);
        EXPECT_EQ(f.Closed(), c.closed);
        EXPECT_EQ(f.nonManifoldEdges, 0u);
        // The same sums as the entry's, maybe added up in another order.
        EXPECT_NEAR(f.volume, entry.volume, 1e-9 * std::fabs(entry.volume));
        EXPECT_NEAR(f.area, entry.area, 1e-9 * entry.area);
        EXPECT_EQ(f.binarySize, entry.size);
        if (c.closed) {
            // V - E + F = 2 per shell minus 2 per hole, with every edge between two facets.
            EXPECT_EQ(f.openEdges, 0u);
            const int euler = int(f.vertices) - int(f.triangles) * 3 / 2 + int(f.triangles);
            EXPECT_EQ(euler, int(c.shells) * (2 - 2 * c.genus));
        } else {
            EXPECT_GT(f.openEdges, 0u);
        }
    }
}

// The ring is a torus of 48 x 24 flat facets around radii 30 and 8 (mm): its area lies within
// half a percent of the smooth torus's; its volume is that of the faceted solid, which the
// swept polygon gives exactly (and which is 1.4 % below the smooth torus's).
TEST(PartFigures, TheRingMeasuresAsItsTorus) {
    if (!fs::exists(kSamples / "ring.stl")) GTEST_SKIP() << "no samples in " << kSamples;
    CVnxArchive model;
    ASSERT_EQ(model.AddStl((kSamples / "ring.stl").string()), kVnxOk);
    PartFigures f;
    ASSERT_TRUE(MeasurePart(model, "RING", &f).ok()) << "names compare without case";
    constexpr double pi = std::numbers::pi, major = 30.0, minor = 8.0;
    const double smoothArea = 4 * pi * pi * major * minor;
    EXPECT_NEAR(f.area, smoothArea, 0.005 * smoothArea);
    const double faceted =
        48 * std::sin(2 * pi / 48) * (24 / 2.0) * std::sin(2 * pi / 24) * minor * minor * major;
    EXPECT_NEAR(f.volume, faceted, 1e-4 * faceted);
    // Both circles have a point at every quarter turn.
    EXPECT_NEAR(f.size[0], 2 * (major + minor), 1e-3);
    EXPECT_NEAR(f.size[1], 2 * (major + minor), 1e-3);
    EXPECT_NEAR(f.size[2], 2 * minor, 1e-3);
    EXPECT_EQ(f.vertices, 48u * 24u);
}

TEST(PartFigures, AnUnknownNameIsNotFoundAndTheMeshIsLeftAsItWas) {
    if (!fs::exists(kSamples / "gear.stl")) GTEST_SKIP() << "no samples in " << kSamples;
    CVnxArchive model;
    ASSERT_EQ(model.AddStl((kSamples / "gear.stl").string()), kVnxOk);
    PartFigures f;
    EXPECT_EQ(MeasurePart(model, "wheel", &f).code(), StatusCode::NotFound);
    auto* mesh =
        MDynCast<IVSTLData>(model.DataObjects()[size_t(model.FindMeshObject("gear"))].Get());
    ASSERT_NE(mesh, nullptr);
    mesh->UnloadMesh();
    ASSERT_FALSE(mesh->IsLoaded());
    ASSERT_TRUE(MeasurePart(model, "gear", &f).ok());
    EXPECT_FALSE(mesh->IsLoaded()) << "decoded for the figures only";
    EXPECT_EQ(f.shells, 1u);
}

TEST(PartFigures, FiguresReadAsTheListsNumbersWithoutTrailingZeros) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {54.2, 4, "54.2"}, {16.0, 4, "16"},    {12345.678, 3, "12 345.678"},
        {0.00004, 4, "0"}, {-0.00004, 4, "0"}, {1234567.0, 0, "1 234 567"},
        {0.99996, 4, "1"}, {-2.5, 2, "-2.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFigure(c.value, c.decimals), c.text) << c.value;
}

}  // namespace
