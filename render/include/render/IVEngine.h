#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "docmodel/IVColor.h"
#include "docmodel/IVParBaseLine.h"
#include "docmodel/IVParBasePoint.h"
#include "docmodel/IVParClip.h"
#include "docmodel/IVParDepth.h"
#include "docmodel/IVParEngine.h"
#include "docmodel/IVParTriangle.h"
#include "docmodel/IVTransform.h"
#include "docmodel/MDynBase.h"
#include "docmodel/MDynPtr.h"
#include "render/IVDib.h"
#include "render/IVDrawContext.h"
#include "render/IVPalette.h"
#include "render/IVRaster.h"

class IVObject;
class MStlBase;
class IVSTLData;
class IVScene;
class IVViewPoint;

// The named colours of the engine beyond those the parameter classes use (all direct RGB).
inline constexpr IVColor kColorGreen{0, 255, 0, 0};
inline constexpr IVColor kColorBlue{0, 0, 255, 0};
inline constexpr IVColor kColorMagenta{255, 0, 255, 0};
inline constexpr IVColor kColorCyan{0, 255, 255, 0};
inline constexpr IVColor kColorDarkGreen{0, 32, 0, 0};
inline constexpr IVColor kColorDarkYellow{32, 32, 0, 0};
inline constexpr IVColor kColorDarkBlue{0, 0, 32, 0};
inline constexpr IVColor kColorDarkMagenta{32, 0, 32, 0};
inline constexpr IVColor kColorDarkCyan{0, 32, 32, 0};
inline constexpr IVColor kColorMediumGreen{0, 192, 0, 0};
inline constexpr IVColor kColorMediumYellow{192, 192, 0, 0};
inline constexpr IVColor kColorMediumBlue{0, 0, 192, 0};
inline constexpr IVColor kColorMediumMagenta{192, 0, 192, 0};
inline constexpr IVColor kColorMediumCyan{0, 192, 192, 0};
inline constexpr IVColor kColorOrange{255, 128, 0, 0};

// The software renderer: draws a scene (its enabled, visible entries with their display
// parameters, seen through the scene's view point) into an off-screen bitmap under a depth
// buffer, and copies the bitmap to an output context unless told to stay off-screen.
//
// Transform chain: vertices go through full = viewport ∘ view ∘ model (device mapping) or
// view ∘ model (logical mapping, used by the shaded pass), normals through the normal matrix
// of the full transform. The view transform scales the view point's window uniformly onto the
// bitmap rectangle (orthographic), centre on centre.
//
// The engine is an untagged registered class with no factory: it lives on the stack or in a
// unique_ptr for one rendering job (its destructor is public for that). The scene, the output
// context and the objects are borrowed.
class IVEngine : public virtual MDynBase {
public:
    // Engine parameter flags.
    static constexpr uint32_t kFlagDepthCue = 0x01;
    static constexpr uint32_t kFlagOverlayWithOutput = 0x04;
    static constexpr uint32_t kFlagKeepAspect = 0x08;
    static constexpr uint32_t kFlagNoOutsideFill = 0x20;
    static constexpr uint32_t kFlagNoFlip = 0x40;
    static constexpr uint32_t kFlagOffscreen = 0x80;
    // Engine modes.
    static constexpr uint32_t kModePalette = 1;
    static constexpr uint32_t kModeTrueColor = 2;
    static constexpr uint32_t kModeLayersOnly = 4;
    static constexpr uint32_t kModeLayered = 8;
    // Pass values (also the redraw bits).
    static constexpr uint8_t kPassShaded = 1;
    static constexpr uint8_t kPassOverlay = 2;
    static constexpr uint8_t kPassOutput = 4;
    static constexpr uint8_t kPassActive = 8;
    // Mapping modes.
    static constexpr int kMappingNone = 0;
    static constexpr int kMappingLogical = 1;
    static constexpr int kMappingDevice = 2;

    // Inclusive pixel bounds; -1 everywhere while unset.
    struct Rect {
        int32_t left = -1, top = -1, right = -1, bottom = -1;
    };

    IVEngine();
    ~IVEngine() override;

    static const MDynClass& StaticClass();
    const MDynClass& GetClass() const override;
    void* Cast(const MDynClass& record) override;

    // Shares the palette holder; in palette mode the bitmap's colour table is reloaded.
    void SetPalette(std::shared_ptr<IVPalette> palette);
    // Stores the background converted for the mode (palette mode: the nearest palette index;
    // otherwise an index colour becomes its RGB).
    void SetBackground(IVColor background);
    // Takes the engine parameters over; re-creates the bitmap when the mode, flag 4 or the
    // pass bits 1, 2, 4 change. False only when re-creating the bitmap failed.
    bool SetParameters(const IVParEngine& parameters);
    // Creates the bitmap and the raster buffers for width × height pixels. False (and no
    // buffers) for mode 4, for palette mode without a palette, or when memory cannot be had.
    bool SetSize(int32_t width, int32_t height);
    // The viewport rectangle (inclusive bounds); with flag 8 one side is trimmed so the
    // rectangle keeps the bitmap's aspect ratio times `aspect`.
    void SetViewport(int32_t left, int32_t top, int32_t right, int32_t bottom, float aspect);
    // The output context (borrowed; may be null).
    void SetTarget(IVDrawContext* target) { m_target = target; }
    // The scene to draw (borrowed; may be null) and its view point.
    void SetScene(IVScene* scene);
    // Draws what the redraw flags ask for. False when an object's draw call failed (unless the
    // engine stays off-screen, when the result is always true).
    bool Render();

    // Takes over every parameter kind `parameter` is derived from (clip, base point, base
    // line, triangle, depth, in this order), each unless the current one of that kind has
    // priority and the offered one has not. With `takeOver` the matching sinks are installed.
    // True when the object was of at least one known kind.
    bool ApplyParameter(MDynBase* parameter, bool takeOver);
    // Sets the model transform and rebuilds the chain in `mapping` (kMappingNone keeps the
    // current mapping mode).
    void SetObjectTransform(const IVTransform& model, int mapping);
    // Object-space primitives, handed to the installed sinks.
    void DrawTriangle(const float v0[3], const float v1[3], const float v2[3],
                      const float normal[3]);
    void DrawLine(const float p0[3], const float p1[3]);
    void DrawPoint(const float p[3]);
    // Draws a mesh object into the depth buffer (the mesh objects' shaded drawing, which lives
    // here because the document model cannot see the engine): applies its parameters with
    // take-over, then, with mesh display flag 1, sends the facets in list order with their
    // stored normals to the triangle sink. Facets that cannot change a pixel are dropped on
    // the way (culled by the one-sided sink, or covering no pixel row while depth cueing, the
    // only reader of their depths, is off). False when the parameters are of no known kind.
    bool DrawMesh(IVSTLData& mesh, MDynBase* parameters);

    // Redraw bits (one per pass value; 0xff is everything).
    void SetRedraw(uint8_t bits) { m_redraw |= bits; }
    uint8_t Redraw() const { return m_redraw; }
    void SetActiveObject(int index) { m_activeObject = index; }
    void SetForceTwoSided(bool on) { m_forceTwoSided = on ? 1 : 0; }
    void SetScale(float horizontal, float vertical);
    void SetPixelCentre(bool on) { m_pixelCentre = on ? 1 : 0; }
    // How many threads the shaded pass may draw meshes with (bands of rows, one thread each;
    // 1, the default, draws on the calling thread). The picture is the same for every count.
    void SetThreads(int threads) { m_threads = threads < 1 ? 1 : threads; }
    int Threads() const { return m_threads; }

    const IVDib& Dib() const { return m_dib; }
    IVDib& Dib() { return m_dib; }
    const IVRaster& Raster() const { return m_raster; }
    const IVColor& Background() const { return m_background; }
    const IVParEngine& Parameters() const { return *m_parameters; }
    const Rect& BitmapRect() const { return m_bitmapRect; }
    const Rect& ViewportRect() const { return m_viewportRect; }
    const IVTransform& ViewTransform() const { return m_view; }
    const IVTransform& FullTransform() const { return m_full; }
    const IVTransform& NormalTransform() const { return m_normal; }
    int MappingMode() const { return m_mapping; }

    // The view transform of `view` for the bitmap rectangle and scale factors (see above).
    static IVTransform ViewMatrix(const IVViewPoint& view, const Rect& rect, float sx, float sy);

    // The process-wide current background colour: black when an archive model is made, the
    // 3-D face colour after every preview.
    static IVColor CurrentBackground();
    static void SetCurrentBackground(IVColor color);

private:
    using TriangleSink = void (IVEngine::*)(const float*, const float*, const float*, const float*);
    using LineSink = void (IVEngine::*)(const float*, const float*);
    using PointSink = void (IVEngine::*)(const float*);

    void TriangleOneSided(const float* v0, const float* v1, const float* v2, const float* n);
    void TriangleTwoSided(const float* v0, const float* v1, const float* v2, const float* n);
    void LineSinkDefault(const float* p0, const float* p1);
    void PointSinkDefault(const float* p);

    struct Parallel;

    // Every vertex under the full transform (m_devicePoints) and the raster row it samples
    // (m_vertexRows); false when the memory cannot be had.
    bool DevicePointsOf(const MStlBase& mesh);
    // The mesh's facets in list order on this thread, or in bands of rows on m_threads.
    // Requires: DevicePointsOf succeeded, the raster's colours are set.
    void DrawMeshInOrder(const MStlBase& mesh, bool cull);
    void DrawMeshInBands(const MStlBase& mesh, bool cull);
    // Every facet through the installed sink (when the memory for device points is missing).
    void DrawMeshThroughSink(const MStlBase& mesh);
    Parallel& Workers();
    // fn(first, last) over [0, count), split over the threads when it is worth it.
    void ForRanges(size_t count, const std::function<void(size_t, size_t)>& fn);
    bool CreateBitmap(int32_t width, int32_t height);
    void ReleaseBitmap();
    void UpdateView();
    void RebuildChain(int mapping);
    void ApplyClip(IVParClip& clip);
    IVColor ForMode(IVColor color) const;
    bool Takes(const IVPar& current, const IVPar& offered) const;
    // What one Render draws: the passes pending and asked for, and the engine's flags, as
    // they stood when it began.
    struct RenderPlan {
        uint8_t redraw;
        uint8_t passes;
        uint32_t flags;
        bool Draws(uint8_t pass) const { return (passes & pass) && (redraw & pass); }
    };
    // The steps of Render, in its order.
    // The passes to draw (every pass when the view moved); clears what was pending.
    uint8_t TakeRedrawPasses();
    // An empty scene: the background colour and a cleared depth buffer.
    void ClearToBackground();
    bool DrawActiveObject(bool* drewDirect);
    bool DrawShadedPass(bool clearColour);
    bool DrawOverlaysIntoBitmap(IVDrawContext& bitmapDc);
    bool CopyBitmapToTarget(const RenderPlan& plan, bool drawing);
    bool DrawOverlaysOnTarget(const RenderPlan& plan, bool ordinaryOutput);
    void FillOutsideViewport();
    IVRect ViewportDeviceRect() const;

    // Bitmap, drawn and viewport rectangles.
    Rect m_bitmapRect;
    Rect m_drawnRect;
    Rect m_viewportRect;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    uint8_t m_pixelCentre = 0;
    IVTransform m_model, m_view, m_viewModel, m_viewportView, m_viewport, m_full, m_normal;
    int m_mapping = kMappingNone;
    MDynPtr<IVParEngine> m_parameters;
    IVColor m_background{};
    MDynPtr<IVParBasePoint> m_basePoint;
    MDynPtr<IVParBaseLine> m_baseLine;
    MDynPtr<IVParTriangle> m_triangle;
    MDynPtr<IVParClip> m_clip;
    MDynPtr<IVParDepth> m_depth;
    uint8_t m_forceTwoSided = 0;
    TriangleSink m_triangleSink = &IVEngine::TriangleOneSided;
    LineSink m_lineSink = &IVEngine::LineSinkDefault;
    PointSink m_pointSink = &IVEngine::PointSinkDefault;
    IVScene* m_scene = nullptr;
    IVViewPoint* m_viewPoint = nullptr;
    int m_activeObject = -1;
    uint8_t m_redraw = 0xff;
    IVDrawContext* m_target = nullptr;
    IVRaster m_raster;
    IVDib m_dib;
    std::shared_ptr<IVPalette> m_palette;
    bool m_sized = false;
    std::unique_ptr<int32_t[]> m_vertexRows;
    std::unique_ptr<IVDevicePoint[]> m_devicePoints;
    size_t m_vertexRowCount = 0;  // of both arrays
    int m_threads = 1;
    std::unique_ptr<Parallel> m_parallel;
};

// The window and pivot that show the whole scene through `view` (the scene's own view point
// when null): the pivot is the centre of the scene's bounding box and the window the square
// of half-size r (half the box diagonal) around it, joined with the flat extent grown by 5 %
// of its diagonal. With no objects: pivot 0 and window (0, 0, 300, 200).
void FitView(IVScene& scene, IVViewPoint* view = nullptr);
