#include "render/IVRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr IVDevicePoint kFacing{0, 0, 1};

IVColor Index(uint8_t i) { return IVColor{i, 0, 0, 0}; }

// A raster drawing into memory the test owns, cleared to `background`.
class Canvas {
public:
    Canvas(int32_t w, int32_t h, uint32_t mode, IVColor background = {})
        : width(w), height(h), m_bytes(static_cast<size_t>(w) * h * 4) {
        EXPECT_TRUE(raster.SetMode(mode));
        EXPECT_TRUE(raster.Allocate(m_bytes, w, h, IVRaster::kLayers));
        raster.ClearColor(background);
    }

    uint8_t At(int x, int y) const {
        return static_cast<uint8_t>(m_bytes[static_cast<size_t>(y) * width + x]);
    }
    uint32_t PixelAt(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, m_bytes.data() + (static_cast<size_t>(y) * width + x) * 4, 4);
        return v;
    }
    // Palette indices as hex digits ('.' for 0), top row first, for failure messages.
    std::string Picture() const {
        std::string s = "\n";
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; ++x) s += At(x, y) ? "0123456789abcdef"[At(x, y) & 15] : '.';
            s += '\n';
        }
        return s;
    }

    // An axis-aligned rectangle [x0, x1) × [y0, y1) at depth z in one flat colour.
    void Rect(float x0, float y0, float x1, float y1, float z, IVColor color) {
        raster.SetColors(color, color);
        raster.DrawTriangle({x0, y0, z}, {x1, y0, z}, {x1, y1, z}, kFacing);
        raster.DrawTriangle({x0, y0, z}, {x1, y1, z}, {x0, y1, z}, kFacing);
    }

    const int32_t width;
    const int32_t height;
    IVRaster raster;

private:
    std::vector<std::byte> m_bytes;
};

TEST(IVRaster, ShadesByTheIntensityTableFromLowToHigh) {
    const std::pair<int, int> kTable[] = {{0, 33}, {64, 47}, {128, 88}, {192, 158}, {255, 254}};
    for (const auto& [k, value] : kTable) EXPECT_EQ(IVRaster::Intensity(k), value) << k;

    // The preview's grey ramp: facing the viewer gives 190, a facet at n.z = 0.5 gives 78, and
    // a back face in two-sided mode is shaded by |n.z| from the back ramp.
    struct Case {
        float nz;
        uint32_t mode;
        int channel;
    };
    const Case kCases[] = {
        {1.0f, IVRaster::kModeTrueColor, 190},
        {0.5f, IVRaster::kModeTrueColor, 78},
        {-0.5f, IVRaster::kModeTrueColor | IVRaster::kModeTwoSided, 78},
        {1.0f, IVRaster::kModePalette, 190},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nz);
        Canvas canvas(4, 4, c.mode);
        canvas.raster.SetColors({19, 19, 19, 0}, {192, 192, 192, 0xff});
        ASSERT_TRUE(canvas.raster.DrawTriangle({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, c.nz}));
        if (c.mode & IVRaster::kModePalette) {
            EXPECT_EQ(canvas.At(0, 0), c.channel);
        } else {
            const uint32_t v = static_cast<uint32_t>(c.channel);
            // The high colour's kind byte, masked to its opacity bits, fills the fourth byte.
            EXPECT_EQ(canvas.PixelAt(0, 0), 0xf8000000u | v << 16 | v << 8 | v);
        }
    }
}

TEST(IVRaster, SpanCoversFromTheLeftEdgePixelAndExcludesTheRightBoundaryPixel) {
    // Right triangles whose hypotenuse meets row y at x = 11 − y, exactly on a pixel boundary
    // (case 1), at 12 − y with the left edge inside pixel 2 (case 2), and at 10.75 − y inside a
    // pixel, with the rows sampled at integer y from the first one above y = 0.25 (case 3).
    struct Case {
        const char* why;
        IVDevicePoint a, b, c;
        int firstRow, lastRow, rightLimit;  // row y covers pixels 2 .. rightLimit − y
    };
    const Case kCases[] = {
        {"integer vertices", {2, 1, 0}, {10, 1, 0}, {2, 9, 0}, 1, 8, 10},
        {"half-pixel vertices", {2.5f, 1.5f, 0}, {10.5f, 1.5f, 0}, {2.5f, 9.5f, 0}, 2, 9, 11},
        {"fractional ends", {2, 0.25f, 0}, {10.5f, 0.25f, 0}, {2, 8.75f, 0}, 1, 8, 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        Canvas canvas(16, 12, IVRaster::kModePalette);
        canvas.raster.SetColors(Index(1), Index(1));
        ASSERT_TRUE(canvas.raster.DrawTriangle(c.a, c.b, c.c, kFacing));
        for (int y = 0; y < canvas.height; ++y) {
            for (int x = 0; x < canvas.width; ++x) {
                const bool inside =
                    y >= c.firstRow && y <= c.lastRow && x >= 2 && x <= c.rightLimit - y;
                ASSERT_EQ(canvas.At(x, y), inside ? 1 : 0)
                    << "pixel " << x << "," << y << canvas.Picture();
            }
        }
    }
}

TEST(IVRaster, SharedEdgePixelsBelongToOneTriangleTheLaterWithoutGaps) {
    struct Case {
        const char* why;
        IVDevicePoint t1[3], t2[3];
    };
    // Case 1: the shared edge is a short edge of the first triangle but the long edge of the
    // second, which restarts it at its middle vertex. Case 2: a vertical shared edge.
    const Case kCases[] = {
        {"slanted",
         {{1.3f, 0.7f, 1}, {14.2f, 2.9f, 1}, {3.1f, 15.6f, 1}},
         {{14.2f, 2.9f, 1}, {15.1f, 9.3f, 1}, {3.1f, 15.6f, 1}}},
        {"vertical",
         {{2, 1.5f, 1}, {8, 1.5f, 1}, {8, 13.25f, 1}},
         {{8, 1.5f, 1}, {14.5f, 6, 1}, {8, 13.25f, 1}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const auto draw = [](Canvas& canvas, const IVDevicePoint* t, uint8_t color) {
            canvas.raster.SetColors(Index(color), Index(color));
            canvas.raster.DrawTriangle(t[0], t[1], t[2], kFacing);
        };
        Canvas alone1(16, 16, IVRaster::kModePalette);
        Canvas alone2(16, 16, IVRaster::kModePalette);
        Canvas forward(16, 16, IVRaster::kModePalette);
        Canvas backward(16, 16, IVRaster::kModePalette);
        draw(alone1, c.t1, 1);
        draw(alone2, c.t2, 2);
        draw(forward, c.t1, 1);
        draw(forward, c.t2, 2);
        draw(backward, c.t2, 2);
        draw(backward, c.t1, 1);
        for (int y = 0; y < 16; ++y) {
            int first = -1, last = -1, count = 0;
            for (int x = 0; x < 16; ++x) {
                const bool in1 = alone1.At(x, y) != 0;
                const bool in2 = alone2.At(x, y) != 0;
                const int laterFirst = in1 ? 1 : 0;
                const int laterSecond = in2 ? 2 : 0;
                ASSERT_EQ(forward.At(x, y), in2 ? 2 : laterFirst)
                    << x << "," << y << forward.Picture();
                ASSERT_EQ(backward.At(x, y), in1 ? 1 : laterSecond)
                    << x << "," << y << backward.Picture();
                if (in1 || in2) {
                    if (first < 0) first = x;
                    last = x;
                    ++count;
                }
            }
            // The two triangles form a convex quadrilateral: no row may have a hole.
            if (count > 0) {
                EXPECT_EQ(count, last - first + 1) << "row " << y << forward.Picture();
            }
        }
    }
}

TEST(IVRaster, FacetsSharingAnEdgeLeaveNoGapInAnyRow) {
    // Two triangles on the two sides of a random edge make a convex quad, so every row's
    // covered pixels must form one run, whichever triangle is drawn first and whichever part
    // (upper or lower) of each triangle the shared edge belongs to.
    constexpr int W = 64, H = 64;
    const unsigned seed = 7;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> at(2.0f, 60.0f);
    int gaps = 0;
    for (int t = 0; t < 20000 && gaps == 0; ++t) {
        std::vector<std::byte> px(W * H * 4);
        IVRaster r;
        ASSERT_TRUE(r.Allocate(px, W, H, 1));
        r.SetMode(IVRaster::kModeTrueColor);
        r.ClearColor(IVColor{0, 0, 0, 0});
        r.ClearDepth(-1e30f);
        r.SetColors(IVColor{255, 255, 255, 0}, IVColor{255, 255, 255, 0});
        const IVDevicePoint a{at(rng), at(rng), 0}, b{at(rng), at(rng), 0};
        const float ex = b.x - a.x, ey = b.y - a.y;
        const float k = 0.2f + 0.6f * float(rng() % 1000) / 1000.0f;
        const IVDevicePoint c{(a.x + b.x) / 2 - ey * k, (a.y + b.y) / 2 + ex * k, 0};
        const IVDevicePoint e{(a.x + b.x) / 2 + ey * k, (a.y + b.y) / 2 - ex * k, 0};
        const IVDevicePoint n{0, 0, 1};
        if (t & 1) {
            r.DrawTriangle(a, b, c, n);
            r.DrawTriangle(b, a, e, n);
        } else {
            r.DrawTriangle(b, a, e, n);
            r.DrawTriangle(a, b, c, n);
        }
        for (int y = 0; y < H; ++y) {
            int runs = 0;
            bool inside = false;
            for (int x = 0; x < W; ++x) {
                const auto* p = reinterpret_cast<const uint8_t*>(px.data()) + (y * W + x) * 4;
                const bool on = p[0] != 0;
                runs += on && !inside;
                inside = on;
            }
            if (runs > 1) {
                ADD_FAILURE() << "gap in row " << y << " of case " << t << " (seed " << seed
                              << "): a=(" << a.x << "," << a.y << ") b=(" << b.x << "," << b.y
                              << ")";
                ++gaps;
            }
        }
    }
}

TEST(IVRaster, DepthTestKeepsTheNearerAndGivesTiesToTheLater) {
    struct Step {
        float z;
        uint8_t color;
        uint8_t expectColor;
        float expectDepth;
    };
    const Step kSteps[] = {{5, 1, 1, 5}, {3, 2, 1, 5}, {5, 3, 3, 5}, {7, 4, 4, 7}};
    Canvas canvas(8, 8, IVRaster::kModePalette);
    for (const Step& s : kSteps) {
        canvas.Rect(0, 0, 8, 8, s.z, Index(s.color));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(canvas.At(x, y), s.expectColor) << "after z " << s.z;
                ASSERT_EQ(canvas.raster.DepthAt(x, y), s.expectDepth);
            }
        }
    }
}

TEST(IVRaster, TriangleReachingPastThePictureIsClippedWithoutDistortion) {
    // Each triangle reaches below row 0 and above the top row (case 2 also past both sides).
    // Edge slopes are exact in 13-bit fixed point, so the visible rows must match the same
    // triangle drawn shifted into a larger picture, pixel for pixel. Depth matches exactly
    // after the vertical cut; a left end moved to x = 0 may differ by up to one pixel's rate.
    struct Case {
        const char* why;
        IVDevicePoint a, b, c;
        int shiftX, shiftY, bigWidth, bigHeight;
        float depthTolerance;
    };
    const Case kCases[] = {
        {"above and below", {2, -8, 0}, {14, 4, 12}, {4, 24, 6}, 0, 16, 16, 48, 1e-4f},
        {"on all sides", {-6, -8, -5.5f}, {18, 4, 6.5f}, {-2, 24, 11.5f}, 8, 16, 32, 48, 0.2501f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        Canvas small(16, 16, IVRaster::kModePalette);
        Canvas big(c.bigWidth, c.bigHeight, IVRaster::kModePalette);
        const auto shifted = [&c](IVDevicePoint p) {
            return IVDevicePoint{p.x + static_cast<float>(c.shiftX),
                                 p.y + static_cast<float>(c.shiftY), p.z};
        };
        small.raster.SetColors(Index(1), Index(1));
        big.raster.SetColors(Index(1), Index(1));
        ASSERT_TRUE(small.raster.DrawTriangle(c.a, c.b, c.c, kFacing));
        ASSERT_TRUE(big.raster.DrawTriangle(shifted(c.a), shifted(c.b), shifted(c.c), kFacing));
        int covered = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int bx = x + c.shiftX;
                const int by = y + c.shiftY;
                ASSERT_EQ(small.At(x, y), big.At(bx, by)) << x << "," << y << small.Picture();
                if (small.At(x, y) == 0) continue;
                ++covered;
                ASSERT_NEAR(small.raster.DepthAt(x, y), big.raster.DepthAt(bx, by),
                            c.depthTolerance)
                    << x << "," << y;
            }
        }
        EXPECT_GT(covered, 16);
    }
}

TEST(IVRaster, BackFacesAreDroppedOneSidedAndLoseTiesTwoSided) {
    const IVDevicePoint kBack{0, 0, -1};
    {
        Canvas canvas(8, 8, IVRaster::kModePalette);
        canvas.raster.SetColors(Index(1), Index(1));
        EXPECT_FALSE(canvas.raster.DrawTriangle({0, 0, 0}, {8, 0, 0}, {0, 8, 0}, kBack));
        EXPECT_FALSE(canvas.raster.DrawTriangle({0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {1, 0, 0}));
        EXPECT_EQ(canvas.At(0, 0), 0);
    }
    // A back face coincident with a front face never shows, whichever is drawn last.
    for (const bool backFirst : {true, false}) {
        SCOPED_TRACE(backFirst);
        Canvas canvas(8, 8, IVRaster::kModePalette | IVRaster::kModeTwoSided);
        const auto draw = [&canvas](uint8_t color, const IVDevicePoint& normal) {
            canvas.raster.SetColors(Index(color), Index(color));
            EXPECT_TRUE(canvas.raster.DrawTriangle({0, 0, 2}, {8, 0, 2}, {0, 8, 2}, normal));
        };
        if (backFirst) draw(2, kBack);
        draw(1, kFacing);
        if (!backFirst) draw(2, kBack);
        EXPECT_EQ(canvas.At(1, 1), 1) << canvas.Picture();
        EXPECT_EQ(canvas.raster.DepthAt(1, 1), 2.0f);
    }
}

TEST(IVRaster, ClipPlaneKeepsWhatLiesOnOrBehindIt) {
    // The triangle (0,0)-(32,0)-(0,32) fills the 16 × 16 picture with depth z0 + rate·x.
    struct Case {
        const char* why;
        float z0, rate;
        bool enabled;
        float c, a;
        int firstCol, lastCol;  // on every row; first > last means nothing
    };
    const Case kCases[] = {
        {"disabled", 0, 1, false, 5.5f, 0, 0, 15},
        {"behind up to the crossing", 0, 1, true, 5.5f, 0, 0, 4},
        {"in front up to the crossing", 16, -1, true, 5.5f, 0, 10, 15},
        {"parallel and behind stays", 0, 1, true, 5, 1, 0, 15},
        {"parallel and in front goes", 10, 1, true, 5, 1, 1, 0},
        {"edge-on plane draws nothing", 0, 1, true, FLT_MAX, 0, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        Canvas canvas(16, 16, IVRaster::kModePalette);
        canvas.raster.SetClipPlane(c.enabled, c.c, c.a, 0);
        canvas.raster.SetColors(Index(1), Index(1));
        canvas.raster.DrawTriangle({0, 0, c.z0}, {32, 0, c.z0 + 32 * c.rate}, {0, 32, c.z0},
                                   kFacing);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool kept = x >= c.firstCol && x <= c.lastCol;
                ASSERT_EQ(canvas.At(x, y), kept ? 1 : 0) << x << "," << y << canvas.Picture();
            }
        }
    }
    // Points: in front of the plane they go, on or behind it they stay.
    Canvas canvas(16, 16, IVRaster::kModePalette);
    canvas.raster.SetClipPlane(true, 5.5f, 0, 0);
    canvas.raster.DrawPoint({3, 3, 6}, Index(1), 0);
    canvas.raster.DrawPoint({9, 9, 5.5f}, Index(2), 0);
    EXPECT_EQ(canvas.At(3, 3), 0);
    EXPECT_EQ(canvas.At(9, 9), 2);
}

TEST(IVRaster, EdgesOutlineTheFirstPixelOfEverySpanEvenOfASliver) {
    Canvas canvas(16, 12, IVRaster::kModePalette);
    canvas.raster.SetEdges(true, Index(9));
    canvas.raster.SetColors(Index(1), Index(1));
    ASSERT_TRUE(canvas.raster.DrawTriangle({2, 1, 0}, {10, 1, 0}, {2, 9, 0}, kFacing));
    // The sliver spans less than a pixel on every row and has no interior pixel.
    ASSERT_TRUE(canvas.raster.DrawTriangle({13.2f, 1, 0}, {13.6f, 1, 0}, {13.2f, 9, 0}, kFacing));
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            const bool rows = y >= 1 && y <= 8;
            int expect = 0;
            if (rows && (x == 2 || x == 13)) expect = 9;
            if (rows && x > 2 && x <= 10 - y) expect = 1;
            ASSERT_EQ(canvas.At(x, y), expect) << x << "," << y << canvas.Picture();
        }
    }
}

TEST(IVRaster, LinesKeepTheMarginAndStayConnected) {
    enum class Kind { Steep, Shallow, None };
    struct Case {
        const char* why;
        IVDevicePoint p0, p1;
        Kind kind;
        int from, to;  // rows (steep) or columns (shallow) that get exactly one pixel
    };
    const Case kCases[] = {
        {"steep through the picture", {4.5f, -5, 0}, {6.5f, 40, 0}, Kind::Steep, 1, 14},
        {"shallow rising", {1.5f, 1.5f, 0}, {14.5f, 7.5f, 0}, Kind::Shallow, 1, 14},
        {"shallow falling leftwards", {14.5f, 1.5f, 0}, {1.5f, 7.5f, 0}, Kind::Shallow, 1, 14},
        {"diagonal from far outside", {-10, -10, 0}, {30, 30, 0}, Kind::Shallow, 1, 14},
        {"horizontal across", {-5, 8.5f, 0}, {30, 8.5f, 0}, Kind::Shallow, 1, 14},
        {"entirely outside", {-5, -5, 0}, {-1, 20, 0}, Kind::None, 0, -1},
        {"degenerate", {5, 5, 0}, {5.0005f, 5.0005f, 0}, Kind::None, 0, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        Canvas canvas(16, 16, IVRaster::kModePalette);
        canvas.raster.DrawLine(c.p0, c.p1, Index(7));
        std::vector<int> along;  // the pixel's column per row (steep) or row per column
        int total = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                if (canvas.At(x, y) == 0) continue;
                ASSERT_EQ(canvas.At(x, y), 7);
                ASSERT_TRUE(x > 0 && y > 0 && x < 15 && y < 15) << "margin" << canvas.Picture();
                ++total;
            }
        }
        ASSERT_EQ(total, c.to - c.from + 1) << canvas.Picture();
        for (int i = c.from; i <= c.to; ++i) {
            int found = -1, count = 0;
            for (int j = 0; j < 16; ++j) {
                const bool set = c.kind == Kind::Steep ? canvas.At(j, i) : canvas.At(i, j);
                if (set) {
                    found = j;
                    ++count;
                }
            }
            ASSERT_EQ(count, 1) << i << canvas.Picture();
            if (!along.empty()) {
                EXPECT_LE(std::abs(found - along.back()), 1) << canvas.Picture();
            }
            along.push_back(found);
        }
    }
}

TEST(IVRaster, HiddenLinePixelShowsOnlyNextToAFartherNeighbour) {
    Canvas canvas(16, 16, IVRaster::kModePalette);
    canvas.Rect(0, 0, 8, 16, 10, Index(1));  // columns 0..7 at depth 10, the rest empty
    canvas.raster.DrawLine({2.5f, 5.5f, 5}, {12.5f, 5.5f, 5}, Index(7));
    for (int x = 2; x <= 6; ++x) EXPECT_EQ(canvas.At(x, 5), 1) << x << canvas.Picture();
    // Column 7 is behind the surface but borders the empty column 8: colour only.
    EXPECT_EQ(canvas.At(7, 5), 7) << canvas.Picture();
    EXPECT_EQ(canvas.raster.DepthAt(7, 5), 10.0f);
    for (int x = 8; x <= 12; ++x) {
        EXPECT_EQ(canvas.At(x, 5), 7) << x;
        EXPECT_EQ(canvas.raster.DepthAt(x, 5), 5.0f);
    }
    EXPECT_EQ(canvas.At(13, 5), 0);
}

TEST(IVRaster, PointDrawsAClippedSquareUnderTheDepthTest) {
    struct Dot {
        IVDevicePoint p;
        int32_t halfWidth;
        uint8_t color;
    };
    const Dot kDots[] = {
        {{5.7f, 3.2f, 1}, 1, 3},   // x 4..6, y 2..4
        {{0.2f, 15.9f, 1}, 2, 4},  // clipped to x 0..2, y 13..15
        {{16.0f, 3, 1}, 5, 5},     // outside: nothing, although the square would reach in
        {{-0.5f, 8, 1}, 0, 6},     // truncates to column 0
        {{5, 3, 0}, 0, 8},         // behind the first square: hidden
        {{6, 4, 1}, 0, 9},         // a tie with the first square: drawn
        {{10, 10, 1}, -4, 10},     // a negative half-width is a single pixel
    };
    Canvas canvas(16, 16, IVRaster::kModePalette);
    for (const Dot& d : kDots) canvas.raster.DrawPoint(d.p, Index(d.color), d.halfWidth);
    const auto expect = [](int x, int y) {
        if (x == 6 && y == 4) return 9;
        if (x >= 4 && x <= 6 && y >= 2 && y <= 4) return 3;
        if (x <= 2 && y >= 13) return 4;
        if (x == 0 && y == 8) return 6;
        if (x == 10 && y == 10) return 10;
        return 0;
    };
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(canvas.At(x, y), expect(x, y)) << x << "," << y << canvas.Picture();
        }
    }
}

TEST(IVRaster, DepthCueingScalesTheFarthestByTheFactorAndKeepsTheNearest) {
    {
        Canvas canvas(8, 8, IVRaster::kModeTrueColor, {10, 20, 30, 0});
        const IVColor color{200, 100, 50, 0};
        canvas.Rect(0, 0, 2, 4, 0, color);
        canvas.Rect(2, 0, 4, 4, 5, color);
        canvas.Rect(4, 0, 8, 4, 10, color);
        canvas.raster.SetDepthCue(0.5f, {});
        canvas.raster.FinishPass();
        EXPECT_EQ(canvas.PixelAt(0, 0), 0x00643219u);  // 100, 50, 25
        EXPECT_EQ(canvas.PixelAt(3, 3), 0x00964b25u);  // 150, 75, 37
        EXPECT_EQ(canvas.PixelAt(7, 0), 0x00c86432u);  // unchanged
        EXPECT_EQ(canvas.PixelAt(0, 4), 0x000a141eu);  // background untouched
    }
    {
        // The ramp a pixel belongs to is the first entry starting above it; its flag decides.
        Canvas canvas(8, 8, IVRaster::kModePalette, Index(5));
        canvas.Rect(0, 0, 2, 4, 0, Index(40));   // far, in the cued ramp 0..63
        canvas.Rect(2, 0, 4, 4, 0, Index(100));  // far, in the uncued ramp 64..127
        canvas.Rect(4, 0, 8, 4, 10, Index(60));  // nearest
        const IVDepthRamp ramps[] = {{64, 1}, {128, 0}};
        canvas.raster.SetDepthCue(0.5f, ramps);
        canvas.raster.FinishPass();
        EXPECT_EQ(canvas.At(0, 0), 20);
        EXPECT_EQ(canvas.At(2, 0), 100);
        EXPECT_EQ(canvas.At(4, 0), 60);
        EXPECT_EQ(canvas.At(0, 4), 5);
    }
}

TEST(IVRaster, MultiLayerResolveComposesTheNearestLayersByOpacity) {
    constexpr uint8_t kOpaque = 31 << 3;
    constexpr uint8_t kHalf = 16 << 3;
    constexpr uint8_t kQuarter = 8 << 3;
    // A half-transparent red in front of an opaque blue, in both drawing orders; the right
    // half holds the blue alone, the top half nothing.
    for (const bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst);
        Canvas canvas(8, 8, IVRaster::kModeMultiLayer, {0, 0, 0, 0});
        if (nearFirst) canvas.Rect(0, 0, 4, 4, 5, {200, 0, 0, kHalf});
        canvas.Rect(0, 0, 8, 4, 0, {0, 0, 200, kOpaque});
        if (!nearFirst) canvas.Rect(0, 0, 4, 4, 5, {200, 0, 0, kHalf});
        canvas.raster.FinishPass();
        // 0.5·red + 0.5·(31/32)·blue covers 0.984 ≥ 0.96, so the sum is scaled to full weight.
        EXPECT_EQ(canvas.PixelAt(1, 1), 0x00660062u);  // 102, 0, 98
        EXPECT_EQ(canvas.PixelAt(6, 1), 0x000000c8u);  // opaque blue shows exactly
        EXPECT_EQ(canvas.PixelAt(6, 6), 0x00000000u);
        EXPECT_EQ(canvas.raster.DepthAt(1, 1), 5.0f);
    }
    // Four quarter-opaque layers: only the nearest three are kept, whatever the order they
    // came in, and the uncovered rest shows the (black) background.
    Canvas canvas(4, 4, IVRaster::kModeMultiLayer, {0, 0, 0, 0});
    canvas.Rect(0, 0, 4, 4, 2, {0, 200, 0, kQuarter});
    canvas.Rect(0, 0, 4, 4, 0, {0, 0, 255, kQuarter});
    canvas.Rect(0, 0, 4, 4, 3, {200, 0, 0, kQuarter});
    canvas.Rect(0, 0, 4, 4, 1, {0, 0, 0, kQuarter});
    canvas.raster.FinishPass();
    // red 0.25·200 = 50, green 0.1875·200 = 37.5 → 38, blue dropped out.
    EXPECT_EQ(canvas.PixelAt(2, 2), 0x00322600u);
}

TEST(IVRaster, RefusesBadGeometryAndABufferTooSmallForTheMode) {
    IVRaster raster;
    std::vector<std::byte> bytes(64);
    EXPECT_FALSE(raster.Allocate(bytes, 0, 4, 3));
    EXPECT_FALSE(raster.Allocate(bytes, 4, -1, 3));
    EXPECT_FALSE(raster.Allocate(bytes, IVRaster::kMaxSide + 1, 1, 3));
    EXPECT_FALSE(raster.Allocate(bytes, 4, 4, 0));
    EXPECT_EQ(raster.Width(), 0);

    // 64 bytes hold an 8 × 8 palette picture but not a true-colour one.
    ASSERT_TRUE(raster.SetMode(IVRaster::kModeTrueColor));
    ASSERT_TRUE(raster.Allocate(bytes, 8, 8, 3));
    raster.ClearColor({1, 2, 3, 0});
    raster.SetColors({9, 9, 9, 0}, {9, 9, 9, 0});
    EXPECT_FALSE(raster.DrawTriangle({0, 0, 0}, {8, 0, 0}, {0, 8, 0}, kFacing));
    for (std::byte b : bytes) ASSERT_EQ(b, std::byte{0});
    ASSERT_TRUE(raster.SetMode(IVRaster::kModePalette));
    EXPECT_TRUE(raster.DrawTriangle({0, 0, 0}, {8, 0, 0}, {0, 8, 0}, kFacing));
}

TEST(IVRaster, WritesNothingOutsideTheBufferWhateverTheCoordinates) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float kOddValues[] = {kNaN, kInf,  -kInf, 1e30f, -1e30f, 3e9f,   -3e9f, 1e7f,
                                0,    -0.5f, 13,    13.5f, 11,     1e-30f, -1e7f, FLT_MAX};
    const uint32_t kModes[] = {
        IVRaster::kModePalette,
        IVRaster::kModeTrueColor | IVRaster::kModeTwoSided | IVRaster::kModeEdges,
        IVRaster::kModeMultiLayer,
    };
    constexpr int32_t kW = 13;
    constexpr int32_t kH = 11;
    constexpr size_t kGuard = 64;
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto coordinate = [&]() {
        if (rng() % 3 == 0) return kOddValues[rng() % std::size(kOddValues)];
        return std::uniform_real_distribution<float>(-3.0f * kW, 4.0f * kW)(rng);
    };
    const auto point = [&]() { return IVDevicePoint{coordinate(), coordinate(), coordinate()}; };
    const int32_t kHalfWidths[] = {0, 1, 5, -3, std::numeric_limits<int32_t>::max()};

    for (const uint32_t mode : kModes) {
        for (const bool clip : {false, true}) {
            SCOPED_TRACE(mode);
            const size_t bytes = static_cast<size_t>(kW) * kH * ((mode & 1) ? 1 : 4);
            std::vector<std::byte> memory(bytes + 2 * kGuard, std::byte{0xab});
            IVRaster raster;
            ASSERT_TRUE(raster.SetMode(mode));
            ASSERT_TRUE(raster.Allocate(std::span(memory).subspan(kGuard, bytes), kW, kH, 3));
            raster.ClearColor({1, 2, 3, 0});
            raster.SetColors({10, 10, 10, 0xf8}, {200, 100, 50, 0xf8});
            raster.SetEdges((mode & IVRaster::kModeEdges) != 0, {255, 0, 0, 0});
            raster.SetClipPlane(clip, coordinate(), coordinate(), coordinate());
            const IVDepthRamp ramps[] = {{64, 1}, {128, 1}, {255, 1}};
            raster.SetDepthCue(0.5f, ramps);
            for (int i = 0; i < 3000; ++i) {
                const IVDevicePoint normal{0, 0, rng() % 4 == 0 ? coordinate() : 1.0f};
                raster.DrawTriangle(point(), point(), point(), normal);
                raster.DrawLine(point(), point(), {7, 7, 7, 0});
                raster.DrawPoint(point(), {9, 9, 9, 0}, kHalfWidths[rng() % 5]);
            }
            raster.FinishPass();
            for (size_t i = 0; i < kGuard; ++i) {
                ASSERT_EQ(memory[i], std::byte{0xab}) << "before, byte " << i;
                ASSERT_EQ(memory[kGuard + bytes + i], std::byte{0xab}) << "after, byte " << i;
            }
        }
    }
}

}  // namespace
