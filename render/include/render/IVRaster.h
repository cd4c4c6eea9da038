#pragma once

#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "docmodel/IVColor.h"
#include "docmodel/IVParDepth.h"

// A point in device space: x and y in bitmap pixels, y counted upward from memory row 0, and z
// growing towards the viewer.
struct IVDevicePoint {
    float x = 0;
    float y = 0;
    float z = 0;
};

// The z-buffered scan converter behind the render engine. It draws flat-shaded triangles, lines
// and points that are already in device space into a colour buffer it borrows (the bitmap's
// pixel memory) under a depth buffer it owns.
//
// Pixel layout: row r starts at pixel r × width. In palette mode a pixel is one byte, a palette
// index. Otherwise a pixel is a 32-bit value 0xKKRRGGBB (in memory blue, green, red, K) whose K
// byte carries the colour's opacity in its high 5 bits (32nds; the kind byte masked with 0xf8).
//
// Sampling: rows are sampled at integer y, so row r belongs to a triangle whose vertices span
// A.y ≤ r < C.y; within a row the span from the left edge xl to the right edge xr (13-bit
// fixed point) covers pixels floor(xl) to floor(xr) − 1, so a right edge on a pixel boundary
// leaves that pixel out. Depth ties go to the later primitive.
//
// Nothing is ever written outside the buffer, whatever the coordinates (huge, infinite or NaN
// input is clipped or dropped).
class IVRaster {
public:
    // Mode flags.
    static constexpr uint32_t kModePalette = 0x01;     // 8-bit palette pixels
    static constexpr uint32_t kModeTrueColor = 0x02;   // 32-bit pixels
    static constexpr uint32_t kModeMultiLayer = 0x04;  // per-pixel lists of layers
    static constexpr uint32_t kModeClipPlane = 0x08;
    static constexpr uint32_t kModeEdges = 0x10;
    static constexpr uint32_t kModeTwoSided = 0x20;
    static constexpr uint32_t kInitialMode = kModePalette | kModeTwoSided;

    // The layers per pixel the engine asks for in multi-layer mode.
    static constexpr int32_t kLayers = 3;
    // Depth of a pixel nothing has been drawn into (bit pattern 0xff7fffff).
    static constexpr float kDepthClear = -FLT_MAX;
    // Largest width or height Allocate accepts (width × 8192 must fit 32 bits).
    static constexpr int32_t kMaxSide = (1 << 18) - 1;

    IVRaster();
    ~IVRaster();
    IVRaster(const IVRaster&) = delete;
    IVRaster& operator=(const IVRaster&) = delete;

    // Frees the old buffers and takes `pixels` (borrowed; it must outlive the next Allocate or
    // Free) as the colour buffer of a width × height picture. In multi-layer mode it creates the
    // per-pixel layer table (`layers` pairs per touched pixel), otherwise a depth buffer set to
    // kDepthClear. Returns false, leaving no buffers, when width, height or layers are out of
    // range (1..kMaxSide, 1..16) or an allocation fails. Drawing is skipped while `pixels` is
    // too small for the current mode (width × height × 1 byte in palette mode, × 4 otherwise).
    bool Allocate(std::span<std::byte> pixels, int32_t width, int32_t height, int32_t layers);
    // Frees the depth buffer and the layer lists and forgets the colour buffer.
    void Free();

    // Sets the mode flags and chooses the drawing routines. Changing kModeMultiLayer
    // re-allocates with the same geometry; returns false if that fails.
    bool SetMode(uint32_t mode);
    uint32_t Mode() const { return m_mode; }

    // Fills the picture with the background (palette mode: its byte 0 as index) and every depth
    // with kDepthClear; in multi-layer mode drops every layer list. Resets the depth range.
    void ClearColor(const IVColor& background);
    // Sets every depth (multi-layer: the depth of the empty layers) and resets the depth range.
    void ClearDepth(float value);

    // The plane depth(x, y) = c + a·x + b·y; only what lies on or behind it is drawn. c equal to
    // FLT_MAX (an edge-on plane) suppresses all drawing while the plane is enabled.
    void SetClipPlane(bool enabled, float c, float a, float b);
    // Outlines the left boundary of every span in `edge` (palette mode: byte 0 is the index).
    void SetEdges(bool enabled, const IVColor& edge);
    // The shading ramp from `low` (edge-on) to `high` (facing the viewer), for front and back
    // faces. In palette mode byte 0 of each colour is a palette index.
    void SetColors(const IVColor& low, const IVColor& high);
    // Only the back faces' ramp (SetColors sets both); the shade routine picks the ramp by
    // the sign of the normal, so a pass can keep both ramps set instead of switching them.
    void SetBackColors(const IVColor& low, const IVColor& high);
    // Depth cueing for the end of the pass: factor 1 switches it off. `ramps` (copied) tells in
    // palette mode which palette ranges are cued.
    void SetDepthCue(float factor, std::span<const IVDepthRamp> ramps);

    // Draws a flat-shaded triangle. Back faces (normal.z < 0) are drawn only in two-sided or
    // multi-layer mode, with the back ramp and pushed 0.1 away. Returns true when at least one
    // span was scan-converted.
    bool DrawTriangle(const IVDevicePoint& p0, const IVDevicePoint& p1, const IVDevicePoint& p2,
                      const IVDevicePoint& normal);
    // A band of rows [begin, end) of the picture and the depth range of what was drawn into
    // it, for drawing one picture on several threads at once, one band each.
    struct Band {
        int32_t begin = 0;
        int32_t end = 0;
        float depthMin = FLT_MAX;
        float depthMax = -FLT_MAX;
    };
    // DrawTriangle restricted to the rows of `band`, widening the band's depth range instead
    // of the raster's. Calls on different bands of one raster may run at the same time (they
    // write only their own rows) while nothing else is done with the raster; the pixels of
    // each band are those DrawTriangle gives in its rows.
    bool DrawTriangleInBand(const IVDevicePoint& p0, const IVDevicePoint& p1,
                            const IVDevicePoint& p2, const IVDevicePoint& normal, Band& band);
    // Widens the depth range by what a band drew.
    void MergeBand(const Band& band);

    // An edge of a facet set up for scanning: where it starts and how x and depth change a row.
    struct Edge {
        double x = 0;
        double y = 0;
        float z = 0;
        double dxdy = 0;
        float dzdy = 0;

        Edge() = default;
        Edge(const IVDevicePoint& from, const IVDevicePoint& to);
        void CutAtRowZero();
        int64_t FixedXAt(int64_t row) const;
        float DepthAt(int64_t row) const;
    };
    // What DrawTriangle works out for a facet before it scans its rows: a facet that reaches
    // several bands is set up once instead of once a band.
    struct SetUpFacet {
        Edge longEdge, upper, lower;  // upper only when rowA < rowB, lower when rowB < rowC
        int64_t rowA = 0, rowB = 0, rowC = 0;
        float z[3] = {};  // the corners' depths, for the depth range
        float dzdx = 0;
        uint32_t color = 0;
        bool longOnLeft = false;
    };
    // Sets `facet` up as DrawTriangle would; false when DrawTriangle would draw nothing of it
    // and leave the depth range alone. Reads the raster's settings only.
    bool SetUp(const IVDevicePoint& p0, const IVDevicePoint& p1, const IVDevicePoint& p2,
               const IVDevicePoint& normal, SetUpFacet* facet) const;
    // DrawTriangleInBand of a facet that SetUp accepted (with the settings it saw).
    bool DrawSetUpInBand(const SetUpFacet& facet, Band& band);
    // Draws a one-pixel line, kept one pixel away from the picture's border. A line pixel that
    // fails the depth test still shows (colour only) where a neighbour lies farther away than
    // the line, so lines on a surface stay visible along folds and silhouettes.
    void DrawLine(const IVDevicePoint& p0, const IVDevicePoint& p1, const IVColor& color);
    // Draws the square of half-width `halfWidth` around a point inside the picture.
    void DrawPoint(const IVDevicePoint& p, const IVColor& color, int32_t halfWidth);

    // Ends a pass: composes the layers in multi-layer mode and applies depth cueing.
    void FinishPass();

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // The depth stored at a pixel (multi-layer: of its nearest layer); kDepthClear outside.
    float DepthAt(int32_t x, int32_t y) const;
    // The depth range widened by every triangle and line drawn since the last clear;
    // DepthMin() > DepthMax() while it is empty.
    float DepthMin() const { return m_depthMin; }
    float DepthMax() const { return m_depthMax; }
    // The shading intensity for k = 0..255 (k = |normal.z| × 256, capped at 255).
    static uint8_t Intensity(int k);

private:
    struct Layer {
        float depth;
        uint32_t color;
    };
    struct Ramp {
        int32_t lowRed, highRed, lowGreen, highGreen, lowBlue, highBlue;
        uint8_t highKind;
    };
    struct SteepRun {
        int32_t row0, row1;
        int64_t x, xStep;
        int32_t colLo, colHi;
        float z, dz;
    };

    using SpanFn = void (IVRaster::*)(int32_t row, int32_t left, int32_t right, float dzdx, float z,
                                      uint32_t color);
    using ShadeFn = uint32_t (IVRaster::*)(float nz) const;
    using ShallowRunFn = void (IVRaster::*)(int32_t row, int32_t x0, int32_t x1, float z, float dz,
                                            uint32_t color);
    using SteepRunFn = void (IVRaster::*)(const SteepRun& run, uint32_t color);

    void SelectRoutines();
    void UpdateDrawable();
    bool UsesLayers() const { return !(m_mode & (kModePalette | kModeTrueColor)); }
    size_t BytesPerPixel() const { return (m_mode & kModePalette) ? 1 : 4; }
    uint32_t DeviceValue(const IVColor& c) const;
    void WidenDepthRange(float z);

    struct Rows {
        int32_t begin, end;  // within 0..height
    };
    bool ScanSetUp(const SetUpFacet& facet, int32_t rowBegin, int32_t rowEnd, float& depthMin,
                   float& depthMax);
    bool ScanPart(int64_t firstRow, int64_t endRow, Edge left, Edge right, float dzdx,
                  uint32_t color, Rows rows);

    template <class P>
    void FillSpan(int32_t row, int32_t left, int32_t right, float dzdx, float z, uint32_t color);
    void FillSpanLayered(int32_t row, int32_t left, int32_t right, float dzdx, float z,
                         uint32_t color);
    void FillSpanClipped(int32_t row, int32_t left, int32_t right, float dzdx, float z,
                         uint32_t color);
    uint32_t ShadePalette(float nz) const;
    uint32_t ShadeTrueColor(float nz) const;
    template <class P>
    void ShallowRun(int32_t row, int32_t x0, int32_t x1, float z, float dz, uint32_t color);
    void ShallowRunLayered(int32_t row, int32_t x0, int32_t x1, float z, float dz, uint32_t color);
    template <class P>
    void SteepRunPlain(const SteepRun& run, uint32_t color);
    void SteepRunLayered(const SteepRun& run, uint32_t color);
    template <class P>
    void WriteLinePixel(ptrdiff_t index, float z, uint32_t color);
    template <class P>
    void PlotSquare(int64_t x0, int64_t x1, int64_t y0, int64_t y1, float z, uint32_t color);

    void DrawShallow(const double a[3], const double b[3], uint32_t color);
    void DrawSteep(const double a[3], const double b[3], uint32_t color);

    void InsertLayer(size_t index, float z, uint32_t color);
    void ResolveLayers();
    float CueScale(float z) const;
    void CueTrueColor();
    void CuePalette();

    // Drawing routines chosen by the mode.
    SpanFn m_fillSpan = nullptr;  // the plain filler of the mode
    SpanFn m_span = nullptr;      // what the scan converter calls (clipped or plain)
    ShadeFn m_shade = nullptr;
    ShallowRunFn m_shallowRun = nullptr;
    SteepRunFn m_steepRun = nullptr;

    std::byte* m_pixels = nullptr;  // borrowed colour buffer
    size_t m_pixelBytes = 0;
    std::unique_ptr<float[]> m_depth;
    std::unique_ptr<std::unique_ptr<Layer[]>[]> m_layers;  // one lazily made list per pixel
    std::unique_ptr<Layer[]> m_layerTemplate;

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_layerCount = kLayers;
    float m_widthF = 0;
    float m_heightF = 0;
    int64_t m_widthFixed = 0;
    size_t m_pixelCount = 0;
    std::array<ptrdiff_t, 8> m_neighbours{};

    float m_planeC = 0;
    float m_planeA = 0;
    float m_planeB = 0;
    float m_depthClearValue = kDepthClear;

    IVColor m_background{};
    uint32_t m_backgroundPixel = 0;
    Ramp m_front{};
    Ramp m_back{};
    IVColor m_edge{};
    uint32_t m_edgePixel = 0;

    float m_depthMin = FLT_MAX;
    float m_depthMax = -FLT_MAX;

    uint32_t m_mode = kInitialMode;
    bool m_drawable = false;

    std::vector<IVDepthRamp> m_cueRamps;
    float m_cueFactor = 1.0f;
};
