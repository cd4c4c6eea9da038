#include "render/IVRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int kFixShift = 13;
constexpr int64_t kFixOne = int64_t{1} << kFixShift;
constexpr int32_t kMaxLayers = 16;

// Bound for an edge's fixed-point x in a row (computed from the edge for every row): an edge
// beyond it cannot reach the picture, so clamping changes nothing visible.
constexpr int64_t kMaxFixedX = int64_t{1} << 50;

// r(y) = truncate(y + 1 − 2⁻²³): rows are sampled at integer y, a vertex exactly on a row
// covers it. Done in double so that an integer y does not round up to the next row.
constexpr double kRowBias = 1.0 - 1.0 / 8388608.0;

// Keeps the cut from drifting when a span's depth rate runs parallel to the plane.
constexpr float kPlaneSlack = 0.0001f;

constexpr std::array<uint8_t, 256> MakeIntensityTable() {
    // The constants are single-precision values widened to double, as the shading always was.
    constexpr double kSpread = static_cast<double>(0.87f);
    constexpr double kAmbient = static_cast<double>(0.13f);
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const double t = i / 256.0;
        table[i] = static_cast<uint8_t>((t * t * kSpread + kAmbient) * 256.0);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kIntensity = MakeIntensityTable();

// Truncates towards zero after clamping into [lo, hi]; NaN gives lo. Float-to-integer
// conversion of an out-of-range value is undefined, and device coordinates can be anything.
int64_t ClampTrunc(double v, int64_t lo, int64_t hi) {
    if (!(v > static_cast<double>(lo))) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(v);
}

bool IsFinite(const IVDevicePoint& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

uint32_t PixelOf(const IVColor& c) {
    return uint32_t{static_cast<uint8_t>(c.kind & 0xf8)} << 24 | uint32_t{c.red} << 16 |
           uint32_t{c.green} << 8 | c.blue;
}

// The colour buffer is plain bytes lent by the bitmap; memcpy keeps 32-bit access free of
// alignment and aliasing assumptions and compiles to a single move.
template <class P>
void Put(std::byte* base, size_t index, uint32_t value) {
    const P v = static_cast<P>(value);
    std::memcpy(base + index * sizeof(P), &v, sizeof(P));
}

template <class P>
P Get(const std::byte* base, size_t index) {
    P v;
    std::memcpy(&v, base + index * sizeof(P), sizeof(P));
    return v;
}

// p·t ≤ q narrows [t0, t1] (Liang–Barsky); false when nothing remains.
bool ClipParam(double p, double q, double& t0, double& t1) {
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) {
        if (r > t1) return false;
        t0 = std::max(t0, r);
    } else {
        if (r < t0) return false;
        t1 = std::min(t1, r);
    }
    return true;
}

}  // namespace

// One triangle edge: its origin and the rates at which x and z change per row. The scan
// converter cuts it at row 0 when the triangle starts below the picture, so the rows that
// remain see exactly the x and z they would have seen uncut.
IVRaster::Edge::Edge(const IVDevicePoint& from, const IVDevicePoint& to) {
    const double dy = static_cast<double>(to.y) - from.y;
    x = from.x;
    y = from.y;
    z = from.z;
    dxdy = (static_cast<double>(to.x) - from.x) / dy;
    dzdy = static_cast<float>((static_cast<double>(to.z) - from.z) / dy);
}

void IVRaster::Edge::CutAtRowZero() {
    x += (0.0 - y) * dxdy;
    z += static_cast<float>(0.0 - y) * dzdy;
    y = 0;
}

int64_t IVRaster::Edge::FixedXAt(int64_t row) const {
    return ClampTrunc((x + (static_cast<double>(row) - y) * dxdy) * kFixOne, -kMaxFixedX,
                      kMaxFixedX);
}

float IVRaster::Edge::DepthAt(int64_t row) const {
    return z + static_cast<float>(static_cast<double>(row) - y) * dzdy;
}

IVRaster::IVRaster() { SelectRoutines(); }

IVRaster::~IVRaster() = default;

uint8_t IVRaster::Intensity(int k) {
    return kIntensity[static_cast<size_t>(std::clamp(k, 0, 255))];
}

bool IVRaster::Allocate(std::span<std::byte> pixels, int32_t width, int32_t height,
                        int32_t layers) {
    Free();
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || layers < 1 ||
        layers > kMaxLayers)
        return false;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (m_mode & kModeMultiLayer) {
        m_layers.reset(new (std::nothrow) std::unique_ptr<Layer[]>[count]());
        m_layerTemplate.reset(new (std::nothrow) Layer[static_cast<size_t>(layers)]);
        if (!m_layers || !m_layerTemplate) {
            Free();
            return false;
        }
        std::fill_n(m_layerTemplate.get(), layers, Layer{kDepthClear, 0});
    } else {
        m_depth.reset(new (std::nothrow) float[count]);
        if (!m_depth) return false;
        std::fill_n(m_depth.get(), count, kDepthClear);
    }
    m_pixels = pixels.data();
    m_pixelBytes = pixels.size();
    m_width = width;
    m_height = height;
    m_layerCount = layers;
    m_widthF = static_cast<float>(width);
    m_heightF = static_cast<float>(height);
    m_widthFixed = static_cast<int64_t>(width) * kFixOne;
    m_pixelCount = count;
    const ptrdiff_t w = width;
    m_neighbours = {-1, 1, -w, w, -w - 1, w - 1, 1 - w, w + 1};
    m_depthClearValue = kDepthClear;
    m_depthMin = FLT_MAX;
    m_depthMax = -FLT_MAX;
    UpdateDrawable();
    return true;
}

void IVRaster::Free() {
    m_depth.reset();
    m_layers.reset();
    m_layerTemplate.reset();
    m_pixels = nullptr;
    m_pixelBytes = 0;
    m_width = m_height = 0;
    m_widthF = m_heightF = 0;
    m_widthFixed = 0;
    m_pixelCount = 0;
    m_neighbours = {};
    UpdateDrawable();
}

bool IVRaster::SetMode(uint32_t mode) {
    const bool relayer = ((mode ^ m_mode) & kModeMultiLayer) != 0;
    m_mode = mode;
    SelectRoutines();
    bool ok = true;
    if (relayer && m_width > 0) {
        const std::span<std::byte> pixels(m_pixels, m_pixelBytes);
        ok = Allocate(pixels, m_width, m_height, m_layerCount);
    }
    UpdateDrawable();
    return ok;
}

void IVRaster::SelectRoutines() {
    if (m_mode & kModePalette) {
        m_fillSpan = &IVRaster::FillSpan<uint8_t>;
        m_shade = &IVRaster::ShadePalette;
        m_shallowRun = &IVRaster::ShallowRun<uint8_t>;
        m_steepRun = &IVRaster::SteepRunPlain<uint8_t>;
    } else if (m_mode & kModeTrueColor) {
        m_fillSpan = &IVRaster::FillSpan<uint32_t>;
        m_shade = &IVRaster::ShadeTrueColor;
        m_shallowRun = &IVRaster::ShallowRun<uint32_t>;
        m_steepRun = &IVRaster::SteepRunPlain<uint32_t>;
    } else {
        m_fillSpan = &IVRaster::FillSpanLayered;
        m_shade = &IVRaster::ShadeTrueColor;
        m_shallowRun = &IVRaster::ShallowRunLayered;
        m_steepRun = &IVRaster::SteepRunLayered;
    }
    m_span = (m_mode & kModeClipPlane) ? &IVRaster::FillSpanClipped : m_fillSpan;
}

// The routines index the colour buffer and the depth store without checks, so drawing is only
// allowed when both exist in the shape the mode's routines expect.
void IVRaster::UpdateDrawable() {
    const bool store = UsesLayers() ? (m_layers && m_layerTemplate) : static_cast<bool>(m_depth);
    m_drawable =
        store && m_pixels && m_pixelCount > 0 && m_pixelBytes / BytesPerPixel() >= m_pixelCount;
}

uint32_t IVRaster::DeviceValue(const IVColor& c) const {
    return (m_mode & kModePalette) ? c.red : PixelOf(c);
}

void IVRaster::WidenDepthRange(float z) {
    m_depthMin = std::min(m_depthMin, z);
    m_depthMax = std::max(m_depthMax, z);
}

void IVRaster::ClearColor(const IVColor& background) {
    m_background = background;
    m_backgroundPixel = PixelOf(background);
    m_depthMin = FLT_MAX;
    m_depthMax = -FLT_MAX;
    m_depthClearValue = kDepthClear;
    if (!m_drawable) return;
    if (UsesLayers()) {
        std::fill_n(m_layerTemplate.get(), m_layerCount, Layer{kDepthClear, m_backgroundPixel});
        for (size_t i = 0; i < m_pixelCount; ++i) m_layers[i].reset();
        return;
    }
    std::fill_n(m_depth.get(), m_pixelCount, kDepthClear);
    if (m_mode & kModePalette) {
        std::memset(m_pixels, background.red, m_pixelCount);
    } else {
        for (size_t i = 0; i < m_pixelCount; ++i) Put<uint32_t>(m_pixels, i, m_backgroundPixel);
    }
}

void IVRaster::ClearDepth(float value) {
    m_depthMin = FLT_MAX;
    m_depthMax = -FLT_MAX;
    m_depthClearValue = value;
    if (m_depth) std::fill_n(m_depth.get(), m_pixelCount, value);
    if (m_layerTemplate) {
        for (int32_t i = 0; i < m_layerCount; ++i) m_layerTemplate[i].depth = value;
    }
}

void IVRaster::SetClipPlane(bool enabled, float c, float a, float b) {
    m_planeC = c;
    m_planeA = a;
    m_planeB = b;
    m_mode = enabled ? (m_mode | kModeClipPlane) : (m_mode & ~kModeClipPlane);
    SelectRoutines();
}

void IVRaster::SetEdges(bool enabled, const IVColor& edge) {
    m_edge = edge;
    m_edgePixel = PixelOf(edge);
    m_mode = enabled ? (m_mode | kModeEdges) : (m_mode & ~kModeEdges);
}

void IVRaster::SetColors(const IVColor& low, const IVColor& high) {
    Ramp ramp;
    ramp.lowRed = low.red;
    ramp.highRed = high.red;
    ramp.lowGreen = low.green;
    ramp.highGreen = high.green;
    ramp.lowBlue = low.blue;
    ramp.highBlue = high.blue;
    ramp.highKind = static_cast<uint8_t>(high.kind & 0xf8);
    m_front = ramp;
    m_back = ramp;
}

void IVRaster::SetBackColors(const IVColor& low, const IVColor& high) {
    m_back.lowRed = low.red;
    m_back.highRed = high.red;
    m_back.lowGreen = low.green;
    m_back.highGreen = high.green;
    m_back.lowBlue = low.blue;
    m_back.highBlue = high.blue;
    m_back.highKind = static_cast<uint8_t>(high.kind & 0xf8);
}

void IVRaster::SetDepthCue(float factor, std::span<const IVDepthRamp> ramps) {
    m_cueFactor = factor;
    m_cueRamps.assign(ramps.begin(), ramps.end());
}

float IVRaster::DepthAt(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return kDepthClear;
    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x);
    if (m_depth) return m_depth[i];
    if (m_layers && m_layers[i]) return m_layers[i][0].depth;
    if (m_layerTemplate) return m_layerTemplate[0].depth;
    return kDepthClear;
}

bool IVRaster::DrawTriangle(const IVDevicePoint& p0, const IVDevicePoint& p1,
                            const IVDevicePoint& p2, const IVDevicePoint& normal) {
    SetUpFacet facet;
    return SetUp(p0, p1, p2, normal, &facet) &&
           ScanSetUp(facet, 0, m_height, m_depthMin, m_depthMax);
}

bool IVRaster::DrawTriangleInBand(const IVDevicePoint& p0, const IVDevicePoint& p1,
                                  const IVDevicePoint& p2, const IVDevicePoint& normal,
                                  Band& band) {
    SetUpFacet facet;
    return SetUp(p0, p1, p2, normal, &facet) && DrawSetUpInBand(facet, band);
}

void IVRaster::MergeBand(const Band& band) {
    m_depthMin = std::min(m_depthMin, band.depthMin);
    m_depthMax = std::max(m_depthMax, band.depthMax);
}

bool IVRaster::DrawSetUpInBand(const SetUpFacet& facet, Band& band) {
    const int32_t begin = std::max(band.begin, 0);
    const int32_t end = std::min(band.end, m_height);
    return ScanSetUp(facet, begin, end, band.depthMin, band.depthMax);
}

bool IVRaster::SetUp(const IVDevicePoint& p0, const IVDevicePoint& p1, const IVDevicePoint& p2,
                     const IVDevicePoint& normal, SetUpFacet* facet) const {
    if (!m_drawable) return false;
    if (!IsFinite(p0) || !IsFinite(p1) || !IsFinite(p2) || !std::isfinite(normal.z)) return false;
    const float nz = normal.z;
    if (!(m_mode & (kModeMultiLayer | kModeTwoSided)) && nz < 0) return false;

    // Entry: drop what lies wholly beside the picture or has no height.
    const float minX = std::min({p0.x, p1.x, p2.x});
    const float maxX = std::max({p0.x, p1.x, p2.x});
    const float minY = std::min({p0.y, p1.y, p2.y});
    const float maxY = std::max({p0.y, p1.y, p2.y});
    if (maxX < 0 || minX > m_widthF || maxY < 0 || minY > m_heightF || maxY == minY) return false;

    const IVDevicePoint* v[3] = {&p0, &p1, &p2};
    if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y) std::swap(v[1], v[2]);
    if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    IVDevicePoint a = *v[0];
    IVDevicePoint b = *v[1];
    IVDevicePoint c = *v[2];

    // Setup: signed width at B's height, depth rate along a row, one colour.
    const double along = (static_cast<double>(b.y) - a.y) / (static_cast<double>(c.y) - a.y);
    const double d = b.x - (a.x + (static_cast<double>(c.x) - a.x) * along);
    if (d == 0 || nz == 0) return false;
    if (nz < 0) {
        // A back face must never win a depth tie against a coincident front face.
        a.z -= 0.1f;
        b.z -= 0.1f;
        c.z -= 0.1f;
    }
    const double zAtB = a.z + (static_cast<double>(c.z) - a.z) * along;
    facet->dzdx = static_cast<float>((b.z - zAtB) / d);
    facet->color = (this->*m_shade)(nz);
    facet->longOnLeft = d > 0;

    const auto rowOf = [this](float y) {
        return ClampTrunc(static_cast<double>(y) + kRowBias, -2, int64_t{m_height} + 1);
    };
    facet->rowA = rowOf(a.y);
    facet->rowB = rowOf(b.y);
    facet->rowC = rowOf(c.y);
    facet->longEdge = Edge(a, c);
    if (facet->rowA < facet->rowB) facet->upper = Edge(a, b);
    if (facet->rowB < facet->rowC) facet->lower = Edge(b, c);
    facet->z[0] = a.z;
    facet->z[1] = b.z;
    facet->z[2] = c.z;
    return true;
}

bool IVRaster::ScanSetUp(const SetUpFacet& f, int32_t rowBegin, int32_t rowEnd, float& depthMin,
                         float& depthMax) {
    bool drew = false;
    const Rows rows{rowBegin, rowEnd};
    if (f.rowA < f.rowB)
        drew |= f.longOnLeft ? ScanPart(f.rowA, f.rowB, f.longEdge, f.upper, f.dzdx, f.color, rows)
                             : ScanPart(f.rowA, f.rowB, f.upper, f.longEdge, f.dzdx, f.color, rows);
    if (f.rowB < f.rowC)
        drew |= f.longOnLeft ? ScanPart(f.rowB, f.rowC, f.longEdge, f.lower, f.dzdx, f.color, rows)
                             : ScanPart(f.rowB, f.rowC, f.lower, f.longEdge, f.dzdx, f.color, rows);
    for (const float z : f.z) {
        depthMin = std::min(depthMin, z);
        depthMax = std::max(depthMax, z);
    }
    return drew;
}

// Each row's x and z come from the edge (cut at row 0 whatever the band), so a band draws
// exactly the pixels the whole picture has in its rows.
bool IVRaster::ScanPart(int64_t firstRow, int64_t endRow, Edge left, Edge right, float dzdx,
                        uint32_t color, Rows rows) {
    if (firstRow < 0) {
        left.CutAtRowZero();
        right.CutAtRowZero();
        firstRow = 0;
    }
    firstRow = std::max<int64_t>(firstRow, rows.begin);
    const int64_t end = std::min<int64_t>(endRow, rows.end);
    if (firstRow >= end) return false;
    bool drew = false;
    for (int64_t row = firstRow; row < end; ++row) {
        // Each row's ends come straight from the edge, not by stepping from the part's first
        // row: two facets that share an edge then meet it at the same fixed-point x in every
        // row (stepping from different first rows would round differently and leave gaps).
        const int64_t xl = left.FixedXAt(row);
        const int64_t xr = right.FixedXAt(row);
        if (xl >= m_widthFixed || xr < 0 || xr <= xl) continue;
        float z = left.DepthAt(row);
        int64_t l = xl;
        if (l < 0) {
            z += static_cast<float>(-l) * dzdx / static_cast<float>(kFixOne);
            l = 0;
        }
        const int64_t r = std::min(xr, m_widthFixed);
        (this->*m_span)(static_cast<int32_t>(row), static_cast<int32_t>(l), static_cast<int32_t>(r),
                        dzdx, z, color);
        drew = true;
    }
    return drew;
}

// Requires: 0 ≤ row < height, 0 ≤ left < width × 8192, left ≤ right ≤ width × 8192.
template <class P>
void IVRaster::FillSpan(int32_t row, int32_t left, int32_t right, float dzdx, float z,
                        uint32_t color) {
    const size_t rowStart = static_cast<size_t>(row) * static_cast<size_t>(m_width);
    float* depth = m_depth.get() + rowStart;
    std::byte* pixels = m_pixels + rowStart * sizeof(P);
    int32_t x = left >> kFixShift;
    const int32_t end = right >> kFixShift;
    if (m_mode & kModeEdges) {
        // The edge pixel is drawn even when the span covers no whole pixel, so every row of
        // a thin sliver still shows its outline.
        if (z >= depth[x]) {
            depth[x] = z;
            Put<P>(pixels, static_cast<size_t>(x), DeviceValue(m_edge));
        }
        ++x;
        z += dzdx;
    }
    for (; x < end; ++x, z += dzdx) {
        if (z >= depth[x]) {
            depth[x] = z;
            Put<P>(pixels, static_cast<size_t>(x), color);
        }
    }
}

void IVRaster::FillSpanLayered(int32_t row, int32_t left, int32_t right, float dzdx, float z,
                               uint32_t color) {
    const size_t rowStart = static_cast<size_t>(row) * static_cast<size_t>(m_width);
    int32_t x = left >> kFixShift;
    const int32_t end = right >> kFixShift;
    if (m_mode & kModeEdges) {
        InsertLayer(rowStart + static_cast<size_t>(x), z, m_edgePixel);
        ++x;
        z += dzdx;
    }
    for (; x < end; ++x, z += dzdx) InsertLayer(rowStart + static_cast<size_t>(x), z, color);
}

// Keeps the part of the span on or behind the clip plane, then hands it to the plain filler.
void IVRaster::FillSpanClipped(int32_t row, int32_t left, int32_t right, float dzdx, float z,
                               uint32_t color) {
    if (m_planeC == FLT_MAX) return;
    const float first = static_cast<float>(left >> kFixShift);
    const float planeZ = m_planeC + m_planeA * first + m_planeB * static_cast<float>(row);
    const double length = static_cast<double>(right) - left;
    if (z <= planeZ) {
        if (dzdx >= m_planeA + kPlaneSlack) {
            const double cross = static_cast<double>(planeZ - z) / (dzdx - m_planeA) * kFixOne;
            if (cross < length) right = left + static_cast<int32_t>(cross);
        }
    } else {
        if (!(dzdx < m_planeA - kPlaneSlack)) return;
        const double cross = static_cast<double>(planeZ - z) / (dzdx - m_planeA) * kFixOne;
        if (!(cross < length)) return;
        left += static_cast<int32_t>(cross);
        z += static_cast<float>(cross / kFixOne) * dzdx;
    }
    (this->*m_fillSpan)(row, left, right, dzdx, z, color);
}

uint32_t IVRaster::ShadePalette(float nz) const {
    const Ramp& r = nz >= 0 ? m_front : m_back;
    const int32_t i = kIntensity[static_cast<size_t>(ClampTrunc(std::fabs(nz) * 256.0, 0, 255))];
    return static_cast<uint8_t>(r.lowRed + (((r.highRed - r.lowRed) * i) >> 8));
}

uint32_t IVRaster::ShadeTrueColor(float nz) const {
    const Ramp& r = nz >= 0 ? m_front : m_back;
    const int32_t i = kIntensity[static_cast<size_t>(ClampTrunc(std::fabs(nz) * 256.0, 0, 255))];
    // >> 8 rounds towards minus infinity, also for a ramp that darkens towards the viewer.
    const uint32_t red = static_cast<uint8_t>(r.lowRed + (((r.highRed - r.lowRed) * i) >> 8));
    const uint32_t green =
        static_cast<uint8_t>(r.lowGreen + (((r.highGreen - r.lowGreen) * i) >> 8));
    const uint32_t blue = static_cast<uint8_t>(r.lowBlue + (((r.highBlue - r.lowBlue) * i) >> 8));
    return uint32_t{r.highKind} << 24 | red << 16 | green << 8 | blue;
}

void IVRaster::DrawLine(const IVDevicePoint& p0, const IVDevicePoint& p1, const IVColor& color) {
    if (!m_drawable || !IsFinite(p0) || !IsFinite(p1) || m_width < 3 || m_height < 3) return;
    // Keep one pixel of margin: the neighbour rule reads all eight neighbours.
    const double maxX = m_width - 2.0;
    const double maxY = m_height - 2.0;
    const double dx = static_cast<double>(p1.x) - p0.x;
    const double dy = static_cast<double>(p1.y) - p0.y;
    const double dz = static_cast<double>(p1.z) - p0.z;
    double t0 = 0;
    double t1 = 1;
    if (!ClipParam(-dx, p0.x - 1.0, t0, t1) || !ClipParam(dx, maxX - p0.x, t0, t1) ||
        !ClipParam(-dy, p0.y - 1.0, t0, t1) || !ClipParam(dy, maxY - p0.y, t0, t1))
        return;
    double a[3] = {p0.x + t0 * dx, p0.y + t0 * dy, p0.z + t0 * dz};
    double b[3] = {p0.x + t1 * dx, p0.y + t1 * dy, p0.z + t1 * dz};
    for (double* q : {a, b}) {
        q[0] = std::clamp(q[0], 1.0, maxX);
        q[1] = std::clamp(q[1], 1.0, maxY);
    }
    if (b[1] < a[1]) std::swap(a, b);
    if (m_mode & kModeClipPlane) {
        if (m_planeC == FLT_MAX) return;
        const auto side = [this](const double* q) {
            return q[2] - (m_planeC + m_planeA * q[0] + m_planeB * q[1]);
        };
        const double ga = side(a);
        const double gb = side(b);
        double s0 = 0;
        double s1 = 1;
        if (!ClipParam(gb - ga, -ga, s0, s1)) return;
        double na[3];
        double nb[3];
        for (int k = 0; k < 3; ++k) {
            na[k] = a[k] + s0 * (b[k] - a[k]);
            nb[k] = a[k] + s1 * (b[k] - a[k]);
        }
        std::copy_n(na, 3, a);
        std::copy_n(nb, 3, b);
    }
    if (std::fabs(b[0] - a[0]) < 0.001 && std::fabs(b[1] - a[1]) < 0.001) return;
    WidenDepthRange(static_cast<float>(a[2]));
    WidenDepthRange(static_cast<float>(b[2]));
    const uint32_t value = DeviceValue(color);
    if (std::fabs(b[1] - a[1]) <= std::fabs(b[0] - a[0])) {
        DrawShallow(a, b, value);
    } else {
        DrawSteep(a, b, value);
    }
}

// Steps column by column with a fixed-point y and hands each row's horizontal run to the
// mode's run writer. Requires both ends inside the one-pixel margin and |Δx| ≥ 0.001.
void IVRaster::DrawShallow(const double a[3], const double b[3], uint32_t color) {
    const double* l = a[0] <= b[0] ? a : b;
    const double* r = a[0] <= b[0] ? b : a;
    const int32_t c0 = static_cast<int32_t>(l[0]);
    const int32_t c1 = static_cast<int32_t>(r[0]);
    const double slope = (r[1] - l[1]) / (r[0] - l[0]);
    const float dz = static_cast<float>((r[2] - l[2]) / (r[0] - l[0]));
    const int32_t rowLo = static_cast<int32_t>(std::min(l[1], r[1]));
    const int32_t rowHi = static_cast<int32_t>(std::max(l[1], r[1]));
    int64_t y = static_cast<int64_t>((l[1] + (c0 + 0.5 - l[0]) * slope) * kFixOne);
    const int64_t yStep = static_cast<int64_t>(slope * kFixOne);
    const auto rowAt = [&](int64_t fixedY) {
        return static_cast<int32_t>(std::clamp<int64_t>(fixedY >> kFixShift, rowLo, rowHi));
    };
    float z = static_cast<float>(l[2]);
    int32_t runStart = c0;
    float runZ = z;
    int32_t runRow = rowAt(y);
    for (int32_t col = c0 + 1; col <= c1; ++col) {
        y += yStep;
        z += dz;
        const int32_t row = rowAt(y);
        if (row != runRow) {
            (this->*m_shallowRun)(runRow, runStart, col - 1, runZ, dz, color);
            runStart = col;
            runZ = z;
            runRow = row;
        }
    }
    (this->*m_shallowRun)(runRow, runStart, c1, runZ, dz, color);
}

// One pixel per row, x carried in 13-bit fixed point. Requires both ends inside the margin,
// a below b, and |Δy| ≥ 0.001.
void IVRaster::DrawSteep(const double a[3], const double b[3], uint32_t color) {
    const double dxdy = (b[0] - a[0]) / (b[1] - a[1]);
    SteepRun run;
    run.row0 = static_cast<int32_t>(a[1]);
    run.row1 = static_cast<int32_t>(b[1]);
    run.x = static_cast<int64_t>((a[0] + (run.row0 + 0.5 - a[1]) * dxdy) * kFixOne);
    run.xStep = static_cast<int64_t>(dxdy * kFixOne);
    run.colLo = static_cast<int32_t>(std::min(a[0], b[0]));
    run.colHi = static_cast<int32_t>(std::max(a[0], b[0]));
    run.z = static_cast<float>(a[2]);
    run.dz = static_cast<float>((b[2] - a[2]) / (b[1] - a[1]));
    (this->*m_steepRun)(run, color);
}

// Requires: index at least one pixel away from every border.
template <class P>
void IVRaster::WriteLinePixel(ptrdiff_t index, float z, uint32_t color) {
    float* depth = m_depth.get();
    if (z >= depth[index]) {
        depth[index] = z;
        Put<P>(m_pixels, static_cast<size_t>(index), color);
        return;
    }
    for (const ptrdiff_t offset : m_neighbours) {
        if (z > depth[index + offset]) {
            Put<P>(m_pixels, static_cast<size_t>(index), color);
            return;
        }
    }
}

template <class P>
void IVRaster::ShallowRun(int32_t row, int32_t x0, int32_t x1, float z, float dz, uint32_t color) {
    const ptrdiff_t rowStart = static_cast<ptrdiff_t>(row) * m_width;
    for (int32_t x = x0; x <= x1; ++x, z += dz) WriteLinePixel<P>(rowStart + x, z, color);
}

void IVRaster::ShallowRunLayered(int32_t row, int32_t x0, int32_t x1, float z, float dz,
                                 uint32_t color) {
    const size_t rowStart = static_cast<size_t>(row) * static_cast<size_t>(m_width);
    for (int32_t x = x0; x <= x1; ++x, z += dz)
        InsertLayer(rowStart + static_cast<size_t>(x), z, color);
}

template <class P>
void IVRaster::SteepRunPlain(const SteepRun& run, uint32_t color) {
    int64_t x = run.x;
    float z = run.z;
    for (int32_t row = run.row0; row <= run.row1; ++row, x += run.xStep, z += run.dz) {
        const int64_t col = std::clamp<int64_t>(x >> kFixShift, run.colLo, run.colHi);
        WriteLinePixel<P>(static_cast<ptrdiff_t>(row) * m_width + col, z, color);
    }
}

void IVRaster::SteepRunLayered(const SteepRun& run, uint32_t color) {
    int64_t x = run.x;
    float z = run.z;
    for (int32_t row = run.row0; row <= run.row1; ++row, x += run.xStep, z += run.dz) {
        const int64_t col = std::clamp<int64_t>(x >> kFixShift, run.colLo, run.colHi);
        InsertLayer(
            static_cast<size_t>(row) * static_cast<size_t>(m_width) + static_cast<size_t>(col), z,
            color);
    }
}

void IVRaster::DrawPoint(const IVDevicePoint& p, const IVColor& color, int32_t halfWidth) {
    if (!m_drawable || !IsFinite(p)) return;
    const int64_t x = ClampTrunc(p.x, -1, m_width);
    const int64_t y = ClampTrunc(p.y, -1, m_height);
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    if (m_mode & kModeClipPlane) {
        if (m_planeC == FLT_MAX) return;
        const float planeZ =
            m_planeC + m_planeA * static_cast<float>(x) + m_planeB * static_cast<float>(y);
        if (p.z > planeZ) return;
    }
    const int64_t s = std::max(halfWidth, 0);
    const int64_t x0 = std::max<int64_t>(x - s, 0);
    const int64_t x1 = std::min<int64_t>(x + s, m_width - 1);
    const int64_t y0 = std::max<int64_t>(y - s, 0);
    const int64_t y1 = std::min<int64_t>(y + s, m_height - 1);
    const uint32_t value = DeviceValue(color);
    if (UsesLayers()) {
        for (int64_t row = y0; row <= y1; ++row)
            for (int64_t col = x0; col <= x1; ++col)
                InsertLayer(static_cast<size_t>(row * m_width + col), p.z, value);
    } else if (m_mode & kModePalette) {
        PlotSquare<uint8_t>(x0, x1, y0, y1, p.z, value);
    } else {
        PlotSquare<uint32_t>(x0, x1, y0, y1, p.z, value);
    }
}

template <class P>
void IVRaster::PlotSquare(int64_t x0, int64_t x1, int64_t y0, int64_t y1, float z, uint32_t color) {
    for (int64_t row = y0; row <= y1; ++row) {
        for (int64_t col = x0; col <= x1; ++col) {
            const size_t i = static_cast<size_t>(row * m_width + col);
            if (z >= m_depth[i]) {
                m_depth[i] = z;
                Put<P>(m_pixels, i, color);
            }
        }
    }
}

// Lists stay sorted nearest first; a newcomer goes in front of equal depths (ties go to the
// later primitive, as in the depth test) and the farthest pair drops out.
void IVRaster::InsertLayer(size_t index, float z, uint32_t color) {
    std::unique_ptr<Layer[]>& list = m_layers[index];
    const int32_t n = m_layerCount;
    if (!list) {
        if (!(z >= m_layerTemplate[n - 1].depth)) return;
        list.reset(new (std::nothrow) Layer[static_cast<size_t>(n)]);
        if (!list) return;  // out of memory: the fragment is lost, the picture stays valid
        std::copy_n(m_layerTemplate.get(), n, list.get());
    }
    Layer* layers = list.get();
    if (!(z >= layers[n - 1].depth)) return;
    int32_t at = 0;
    while (z < layers[at].depth) ++at;
    for (int32_t k = n - 1; k > at; --k) layers[k] = layers[k - 1];
    layers[at] = Layer{z, color};
}

void IVRaster::FinishPass() {
    if (!m_drawable) return;
    if (UsesLayers()) {
        ResolveLayers();
        return;
    }
    if (m_cueFactor == 1.0f || !(m_depthMax > m_depthMin)) return;
    if (m_mode & kModePalette) {
        CuePalette();
    } else {
        CueTrueColor();
    }
}

// s = f for the farthest depth drawn and 1 for the nearest.
float IVRaster::CueScale(float z) const {
    const float k = (1.0f - m_cueFactor) / (m_depthMax - m_depthMin);
    return (z - m_depthMin) * k + m_cueFactor;
}

namespace {
uint32_t ScaleChannel(uint32_t channel, float s) {
    return static_cast<uint32_t>(ClampTrunc(static_cast<double>(channel) * s, 0, 255));
}
uint32_t ScalePixel(uint32_t pixel, float s) {
    return (pixel & 0xff000000u) | ScaleChannel((pixel >> 16) & 0xff, s) << 16 |
           ScaleChannel((pixel >> 8) & 0xff, s) << 8 | ScaleChannel(pixel & 0xff, s);
}
}  // namespace

void IVRaster::CueTrueColor() {
    for (size_t i = 0; i < m_pixelCount; ++i) {
        const float z = m_depth[i];
        if (z == m_depthClearValue) continue;
        Put<uint32_t>(m_pixels, i, ScalePixel(Get<uint32_t>(m_pixels, i), CueScale(z)));
    }
}

// The ramp list holds the first index of each following ramp: a pixel belongs to the first
// entry whose first index lies above it, and that entry's flag says whether it is cued.
void IVRaster::CuePalette() {
    const uint8_t background = m_background.red;
    for (size_t i = 0; i < m_pixelCount; ++i) {
        const uint8_t index = Get<uint8_t>(m_pixels, i);
        // A pixel left at the cleared depth was not drawn here; its scale would be meaningless.
        if (index == background || m_depth[i] == m_depthClearValue) continue;
        int32_t lower = 0;
        for (const IVDepthRamp& ramp : m_cueRamps) {
            if (ramp.firstIndex > index) {
                if (ramp.cueFlag) {
                    const double scaled =
                        static_cast<double>(CueScale(m_depth[i])) * (index - lower);
                    Put<uint8_t>(m_pixels, i,
                                 static_cast<uint32_t>(std::clamp<int64_t>(
                                     lower + ClampTrunc(scaled, -256, 256), 0, 255)));
                }
                break;
            }
            lower = ramp.firstIndex;
        }
    }
}

// Composes each pixel nearest first, weighting every layer by its opacity (K byte, 32nds). Once
// 0.96 is covered the rest is hidden and the sum is rescaled to full weight, so a single layer
// of the highest opacity (31/32) shows its own colour; otherwise what is left shows the
// background. Depth cueing scales each layer by its own depth.
void IVRaster::ResolveLayers() {
    const bool cue = m_cueFactor != 1.0f && m_depthMax > m_depthMin;
    const uint32_t background = m_backgroundPixel;
    const float empty = m_layerTemplate[0].depth;
    for (size_t i = 0; i < m_pixelCount; ++i) {
        const Layer* layers = m_layers[i].get();
        if (!layers) {
            Put<uint32_t>(m_pixels, i, background);
            continue;
        }
        float sum[3] = {0, 0, 0};
        float covered = 0;
        for (int32_t k = 0; k < m_layerCount && covered < 0.96f; ++k) {
            if (layers[k].depth == empty) break;
            uint32_t c = layers[k].color;
            if (cue) c = ScalePixel(c, CueScale(layers[k].depth));
            const float w = (1.0f - covered) * static_cast<float>(c >> 27) / 32.0f;
            sum[0] += w * static_cast<float>((c >> 16) & 0xff);
            sum[1] += w * static_cast<float>((c >> 8) & 0xff);
            sum[2] += w * static_cast<float>(c & 0xff);
            covered += w;
        }
        const float rest = 1.0f - covered;
        for (int ch = 0; ch < 3; ++ch) {
            const float bg = static_cast<float>((background >> (16 - 8 * ch)) & 0xff);
            sum[ch] = covered >= 0.96f ? sum[ch] / covered : sum[ch] + rest * bg;
        }
        const auto channel = [](float v) {
            return static_cast<uint32_t>(ClampTrunc(v + 0.5, 0, 255));
        };
        Put<uint32_t>(m_pixels, i,
                      (background & 0xff000000u) | channel(sum[0]) << 16 | channel(sum[1]) << 8 |
                          channel(sum[2]));
    }
}
