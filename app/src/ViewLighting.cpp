#include "app/ViewLighting.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "render/IVEngine.h"
#include "render/IVRaster.h"

namespace {

// The fill light: from the upper left, toward the part (x right, y down, z toward the viewer).
constexpr double kFill[3] = {-0.48, -0.56, 0.675};
constexpr double kAmbient = 0.25;
constexpr double kHeadlight = 0.6;
constexpr double kFillShare = 0.2;
constexpr double kHighlight = 0.22;
constexpr int kShininess = 32;

bool IsDrawn(float depth) { return depth != IVRaster::kDepthClear; }

// The change of depth a pixel further along one axis: of the two neighbours, the one on the
// same facet is the one whose depth differs less (a silhouette or a crease lies toward the
// other); none on the picture's rim or beside the background.
double Slope(float before, float here, float after) {
    const bool b = IsDrawn(before), a = IsDrawn(after);
    if (!b && !a) return 0.0;
    if (!b) return double(after) - here;
    if (!a) return double(here) - before;
    const double back = double(here) - before, ahead = double(after) - here;
    return std::abs(back) <= std::abs(ahead) ? back : ahead;
}

uint8_t Channel(double value) { return uint8_t(std::clamp(std::lround(value), 0L, 255L)); }

enum class Kind { kBackground, kEdge, kBack, kFront };

Kind KindOf(uint32_t pixel, float depth) {
    if (!IsDrawn(depth)) return Kind::kBackground;
    const int r = IVImage::Red(pixel), g = IVImage::Green(pixel), b = IVImage::Blue(pixel);
    if (r < 8 && g < 8 && b < 8) return Kind::kEdge;
    // The renderer's back faces are reds; its front faces greys.
    if (r > g + 32 && r > b + 32) return Kind::kBack;
    return Kind::kFront;
}

// Runs fn(from, to) over bands of the rows 0..rows on `threads` threads.
template <typename Fn>
void InBands(int32_t rows, int threads, Fn fn) {
    const int32_t bands = std::clamp<int32_t>(threads, 1, std::max<int32_t>(rows, 1));
    const int32_t step = (rows + bands - 1) / bands;
    std::vector<std::thread> workers;
    for (int32_t from = step; from < rows; from += step)
        workers.emplace_back(fn, from, std::min(rows, from + step));
    fn(0, std::min(rows, step));
    for (std::thread& t : workers) t.join();
}

void LightRows(const IVImage& flat, const std::vector<float>& depths, const ViewLook& look,
               IVImage& out, int32_t from, int32_t to) {
    const int32_t w = flat.width, h = flat.height;
    const auto depth = [&](int32_t x, int32_t y) {
        return x < 0 || y < 0 || x >= w || y >= h ? IVRaster::kDepthClear
                                                  : depths[size_t(y) * size_t(w) + size_t(x)];
    };
    for (int32_t y = from; y < to; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const float z = depth(x, y);
            const uint32_t flatPixel = flat.At(x, y);
            uint32_t& pixel = out.pixels[size_t(y) * size_t(w) + size_t(x)];
            const Kind kind = KindOf(flatPixel, z);
            if (kind == Kind::kBackground) {
                pixel =
                    IVImage::Pack(look.background.red, look.background.green, look.background.blue);
                continue;
            }
            if (kind == Kind::kEdge) {
                pixel = flatPixel;
                continue;
            }
            // The facet's direction toward the viewer from how its depth changes (depths grow
            // toward the viewer, in pixels of the picture).
            const double gx = Slope(depth(x - 1, y), z, depth(x + 1, y));
            const double gy = Slope(depth(x, y - 1), z, depth(x, y + 1));
            const double length = std::sqrt(gx * gx + gy * gy + 1.0);
            const double n[3] = {-gx / length, -gy / length, 1.0 / length};
            const double fill = std::max(0.0, n[0] * kFill[0] + n[1] * kFill[1] + n[2] * kFill[2]);
            const double light = LightAmount(n[2], fill);
            const IVColor& c = kind == Kind::kBack ? look.back : look.part;
            // The highlight is the light's own colour, on front faces only.
            const double shine = kind == Kind::kFront ? kHighlight * std::pow(n[2], kShininess) : 0;
            pixel = IVImage::Pack(Channel(c.red * light + 255 * shine),
                                  Channel(c.green * light + 255 * shine),
                                  Channel(c.blue * light + 255 * shine));
        }
    }
}

// The average of each 2 x 2 block: `big` is twice the size asked for (rounded up).
IVImage Halve(const IVImage& big, int32_t width, int32_t height, int threads) {
    IVImage out{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    InBands(height, threads, [&](int32_t from, int32_t to) {
        for (int32_t y = from; y < to; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                unsigned r = 0, g = 0, b = 0;
                for (int32_t dy = 0; dy < 2; ++dy)
                    for (int32_t dx = 0; dx < 2; ++dx) {
                        const uint32_t p = big.At(std::min(2 * x + dx, big.width - 1),
                                                  std::min(2 * y + dy, big.height - 1));
                        r += IVImage::Red(p), g += IVImage::Green(p), b += IVImage::Blue(p);
                    }
                out.pixels[size_t(y) * size_t(width) + size_t(x)] =
                    IVImage::Pack(uint8_t((r + 2) / 4), uint8_t((g + 2) / 4), uint8_t((b + 2) / 4));
            }
        }
    });
    return out;
}

}  // namespace

double LightAmount(double cosine, double fill) {
    return std::min(1.0, kAmbient + kHeadlight * std::max(0.0, cosine) + kFillShare * fill);
}

IVImage LightPicture(const IVImage& flat, const IVRaster& raster, const ViewLook& look,
                     int threads) {
    if (flat.width <= 0 || flat.height <= 0 || raster.Width() != flat.width ||
        raster.Height() != flat.height)
        return flat;
    IVImage out{flat.width, flat.height, std::vector<uint32_t>(flat.pixels.size())};
    // The depths in the picture's order once (the raster counts its rows from the bottom).
    const int32_t w = flat.width, h = flat.height;
    std::vector<float> depths(size_t(w) * size_t(h));
    InBands(h, threads, [&](int32_t from, int32_t to) {
        for (int32_t y = from; y < to; ++y)
            for (int32_t x = 0; x < w; ++x)
                depths[size_t(y) * size_t(w) + size_t(x)] = raster.DepthAt(x, h - 1 - y);
    });
    InBands(h, threads,
            [&](int32_t from, int32_t to) { LightRows(flat, depths, look, out, from, to); });
    return out;
}

IVImage RenderLit(IVPartView& view, int32_t width, int32_t height, IVPartView::Quality quality,
                  const ViewLook& look, int threads) {
    const bool coarse = quality == IVPartView::Quality::Coarse;
    // The full engine draws every lit picture, so that its depths are at hand: a coarse one at
    // half the size, a full one at twice it for the samples.
    const int32_t w = coarse ? (width + 1) / 2 : width, h = coarse ? (height + 1) / 2 : height;
    const int scale = !coarse && look.antialias ? 2 : 1;
    if (w <= 0 || h <= 0 || int64_t(w) * scale > IVRaster::kMaxSide ||
        int64_t(h) * scale > IVRaster::kMaxSide)
        return {};
    view.SetBackground(look.background);
    const IVImage flat = view.Render(w * scale, h * scale, IVPartView::Quality::Full);
    if (flat.width <= 0) return {};
    if (!view.Mesh()) return flat;
    const IVImage lit = LightPicture(flat, view.FullEngine().Raster(), look, threads);
    return scale == 1 ? lit : Halve(lit, w, h, threads);
}
