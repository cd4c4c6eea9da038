/*
 * Draws the objects of a scene through a software rasteriser into a bitmap and copies that to an
 * output context. Matrices are chained from model to view to viewport, and m_full and m_normal
 * hold the result that the triangle, line and point sinks use. Parameter objects are copied into
 * the engine, their colours converted to the current mode, before they reach the rasteriser.
 * SetSize has to succeed before the shaded pass can draw. Render then clears, shades, adds
 * overlays and copies, switching the mapping between bitmap and output pixels as each step needs.
 */
#include "render/IVEngine.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <new>
#include <span>
#include <utility>

#include "IVEngine_internal.h"
#include "docmodel/IVObject.h"
#include "docmodel/IVPar.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "docmodel/IVViewPoint.h"
#include "docmodel/MDynClass.h"

namespace {

MDynClass g_engineClass;

struct Registration {
    // Runs during static initialisation. g_engineClass is defined above it, and objects of one
    // source file are initialised in order, so the record exists when it is handed over.
    Registration() { RegisterClass(g_engineClass, "IVEngine", nullptr, {"MDynBase"}); }
} g_registration;

// Set by every preview and every new archive model, from whichever thread draws or makes it.
std::atomic<IVColor> g_currentBackground{kColorBlack};

// The rasteriser reads only the opacity bits of a kind byte.
IVColor Raw(IVColor c) {
    c.kind = static_cast<uint8_t>(c.kind & 0xf8);
    return c;
}

// R and its inverse kept, translation zeroed.
IVTransform WithoutTranslation(const IVTransform& t) {
    IVTransform r = t;
    r.translation[0] = r.translation[1] = r.translation[2] = 0;
    return r;
}

// Normals must keep their direction through a scaled chain: each row of the linear part is
// brought to unit length (and the matching inverse column scaled back), so the z row gives
// the cosine the shading ramp expects.
IVTransform NormalMatrix(const IVTransform& t) {
    // For a z row of (0, 0, 2) the length is 2, the row becomes (0, 0, 1), and 0.5 in the inverse
    // column becomes 1, so the two matrices stay inverse to each other.
    IVTransform n = WithoutTranslation(t);
    for (int row = 0; row < 3; ++row) {
        const float* r = n.linear[row];
        const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        // Written as a negation so that a NaN length is skipped as well as a zero one; such a row
        // stays undivided.
        if (!(len > 0)) continue;
        for (int c = 0; c < 3; ++c) {
            n.linear[row][c] /= len;
            n.inverse[c][row] *= len;
        }
    }
    return n;
}

// T := q − R·p, so that p maps to q.
void MapPointTo(IVTransform& t, const float p[3], const float q[3]) {
    float rp[3];
    t.ApplyLinear(p, rp);
    for (int k = 0; k < 3; ++k) t.translation[k] = q[k] - rp[k];
}

// No factor may be zero, since the inverse is formed here by division.
IVTransform Diagonal(float sx, float sy, float sz) {
    IVTransform t;
    t.linear[0][0] = sx;
    t.linear[1][1] = sy;
    t.linear[2][2] = sz;
    t.inverse[0][0] = 1.0f / sx;
    t.inverse[1][1] = 1.0f / sy;
    t.inverse[2][2] = 1.0f / sz;
    return t;
}

IVDevicePoint Device(const IVTransform& t, const float p[3]) {
    float q[3];
    t.Apply(p, q);
    return {q[0], q[1], q[2]};
}

using render::detail::DeviceNormal;

// Objects carry no pass byte in this document model: every object draws in the shaded pass
// only, so the overlay, output and active-object passes run without objects.
uint8_t ObjectPass(const IVObject&) { return IVEngine::kPassShaded; }

// The first pixel row at or above device y, as the raster samples rows (at integer y):
// truncate(y + 1 − 2⁻²³), clamped to −2 .. height + 1 (`top`); NaN gives −2. A triangle
// whose corners all give the same row covers no row.
int32_t SampleRow(float y, double top) {
    // y = 3.0 gives 3.9999999 and row 3, y = 3.2 gives 4.1999999 and row 4: an exact integer keeps
    // its own row and anything above it moves to the next.
    const double v = static_cast<double>(y) + (1.0 - 1.0 / 8388608.0);
    // The argument order matters: std::max returns its first argument when the comparison with NaN
    // fails, which is how NaN becomes -2 and not an undefined conversion.
    return static_cast<int32_t>(std::min(top, std::max(-2.0, v)));
}

// Rect includes its right and bottom edges, unlike IVRect, so 0 to 399 is 400 wide.
int32_t Width(const IVEngine::Rect& r) { return r.right - r.left + 1; }
int32_t Height(const IVEngine::Rect& r) { return r.bottom - r.top + 1; }

}  // namespace

// The parameter objects are made here and later only overwritten, which is why the methods below
// dereference them without a null check.
IVEngine::IVEngine()
    : m_parameters(MDynPtr<IVParEngine>::Make()),
      m_basePoint(MDynPtr<IVParBasePoint>::Make()),
      m_baseLine(MDynPtr<IVParBaseLine>::Make()),
      m_triangle(MDynPtr<IVParTriangle>::Make()),
      m_clip(MDynPtr<IVParClip>::Make()),
      m_depth(MDynPtr<IVParDepth>::Make()) {}

IVEngine::~IVEngine() { ReleaseBitmap(); }

const MDynClass& IVEngine::StaticClass() { return g_engineClass; }

const MDynClass& IVEngine::GetClass() const { return StaticClass(); }

void* IVEngine::Cast(const MDynClass& record) {
    // Classes are told apart by the address of their record, so there must be a single
    // g_engineClass.
    return &record == &StaticClass() ? static_cast<IVEngine*>(this) : MDynBase::Cast(record);
}

IVColor IVEngine::CurrentBackground() {
    // Relaxed order is enough: the colour is read and written whole, and no other data is
    // published along with it.
    return g_currentBackground.load(std::memory_order_relaxed);
}

void IVEngine::SetCurrentBackground(IVColor color) {
    g_currentBackground.store(color, std::memory_order_relaxed);
}

// Gives a colour the form the mode draws with: the nearest palette index in palette mode,
// otherwise the plain colour behind an index. Without a palette it comes back unchanged.
IVColor IVEngine::ForMode(IVColor color) const {
    if (!m_palette) return color;
    if (m_parameters->mode == kModePalette)
        m_palette->NearestIndex(color);
    else
        m_palette->IndexToColor(color);
    return color;
}

// Colours stored earlier are not converted here, so the palette goes in before the background and
// the parameters that should match it.
void IVEngine::SetPalette(std::shared_ptr<IVPalette> palette) {
    m_palette = std::move(palette);
    if (m_parameters->mode == kModePalette) m_dib.SetPalette(m_palette);
}

void IVEngine::SetBackground(IVColor background) {
    m_background = ForMode(background);
    m_redraw = 0xff;
}

void IVEngine::SetScale(float horizontal, float vertical) {
    m_scaleX = horizontal;
    m_scaleY = vertical;
    if (m_viewPoint) UpdateView();
}

bool IVEngine::SetParameters(const IVParEngine& parameters) {
    const IVParEngine& old = *m_parameters;  // read before it is overwritten below
    // The mode decides the bitmap's depth, and the overlay flag and passes decide its kind. Other
    // changes keep the bitmap, and without one there is nothing to rebuild.
    const bool rebuild = m_sized && (old.mode != parameters.mode ||
                                     ((old.flags ^ parameters.flags) & kFlagOverlayWithOutput) ||
                                     ((old.passes ^ parameters.passes) & 0x07));
    m_redraw = 0xff;
    m_parameters->priorityFlag = parameters.priorityFlag;
    m_parameters->visibleFlag = parameters.visibleFlag;
    m_parameters->flags = parameters.flags;
    m_parameters->mode = parameters.mode;
    m_parameters->passes = parameters.passes;
    bool ok = true;
    if (rebuild) {
        const int32_t w = std::max(Width(m_bitmapRect), 1);
        const int32_t h = std::max(Height(m_bitmapRect), 1);
        ReleaseBitmap();
        ok = CreateBitmap(w, h);
    }
    // The mode first, so that the re-applied triangle parameters can set edges and sides.
    const uint32_t mode = m_parameters->mode;
    const uint32_t value = mode == kModePalette     ? IVRaster::kModePalette
                           : mode == kModeTrueColor ? IVRaster::kModeTrueColor
                                                    : IVRaster::kModeMultiLayer;
    // The two-sided bit is carried over while the colour mode is replaced. SetMode stands left of
    // && so that it runs even after a failed rebuild.
    ok = m_raster.SetMode((m_raster.Mode() & IVRaster::kModeTwoSided) | value) && ok;
    // Each stored object is offered to itself. Takes accepts that whatever its priority, so its
    // colours pass through ForMode again for the new mode, and the built-in sinks are put back.
    ApplyParameter(m_basePoint.Get(), true);
    ApplyParameter(m_baseLine.Get(), true);
    ApplyParameter(m_triangle.Get(), true);
    m_background = ForMode(m_background);
    return ok;
}

// Returns false with no usable bitmap if the mode is unknown, palette mode has no palette, or
// memory runs out. Callers release the old bitmap first.
bool IVEngine::CreateBitmap(int32_t width, int32_t height) {
    const uint32_t mode = m_parameters->mode;
    // Overlays need a context to draw with, so they call for MemoryDc or Section. Without them,
    // plain Memory saves making one.
    const IVDib::Kind kind = (m_parameters->flags & kFlagOverlayWithOutput) ? IVDib::Kind::MemoryDc
                             : (m_parameters->passes & kPassOverlay)        ? IVDib::Kind::Section
                                                                            : IVDib::Kind::Memory;
    Status created = Status::Ok();
    if (mode == kModePalette) {
        if (!m_palette) return false;
        // Both modes store the bottom row of the picture first, so the rasteriser's y counts
        // upward while the output's counts downward.
        created = m_dib.CreatePaletted(width, height, m_palette, kind, false, m_target);
    } else if (mode == kModeTrueColor || mode == kModeLayered) {
        created = m_dib.CreateTrueColor(width, height, 32, kind, false, m_target);
    } else {
        return false;
    }
    if (!created.ok()) {
        ReleaseBitmap();
        return false;
    }
    // The raster rows are the bitmap's rows: 8-bit rows are padded to a multiple of 4 pixels.
    const int32_t rowPixels = m_dib.Header().width;
    // The rasteriser draws straight into the bitmap's bytes. They must stay in place until the
    // raster is freed.
    std::span<std::byte> pixels(reinterpret_cast<std::byte*>(m_dib.Bits()), m_dib.BitsSize());
    if (!m_raster.Allocate(pixels, rowPixels, height, IVRaster::kLayers)) {
        ReleaseBitmap();
        return false;
    }
    m_sized = true;
    return true;
}

// The raster goes first because it points into the bitmap's memory.
void IVEngine::ReleaseBitmap() {
    m_raster.Free();
    m_dib.Release();
    m_sized = false;
}

// On failure the engine is left without a bitmap, and Render then skips the shaded pass until a
// later call succeeds.
bool IVEngine::SetSize(int32_t width, int32_t height) {
    m_redraw = 0xff;
    ReleaseBitmap();
    if (!CreateBitmap(width, height)) return false;
    // Inclusive edges: a width of 67 gives 0 to 66.
    m_bitmapRect = {0, 0, width - 1, height - 1};
    if (m_viewPoint) UpdateView();
    return true;
}

void IVEngine::SetViewport(int32_t left, int32_t top, int32_t right, int32_t bottom, float aspect) {
    if ((m_parameters->flags & kFlagKeepAspect) && Height(m_bitmapRect) > 0 && bottom >= top &&
        right >= left) {
        // Shrinks the side that is too long and keeps the top left corner. A 400 × 200 bitmap at
        // aspect 1 wants 2; a 300 × 300 viewport has 1, so its height becomes 300 / 2 = 150 and
        // bottom is top + 149.
        const double want = double(Width(m_bitmapRect)) / Height(m_bitmapRect) * aspect;
        const int32_t w = right - left + 1, h = bottom - top + 1;
        if (want > 0 && double(w) / h > want)
            right = left + std::max<int32_t>(1, int32_t(std::lround(h * want))) - 1;
        else if (want > 0 && double(w) / h < want)
            bottom = top + std::max<int32_t>(1, int32_t(std::lround(w / want))) - 1;
    }
    m_drawnRect = m_viewportRect = {left, top, right, bottom};
    // Only the output pass is marked. If nothing else changed, the existing picture is copied
    // again without shading the scene anew.
    m_redraw |= kPassOutput;
}

void IVEngine::SetScene(IVScene* scene) {
    m_scene = scene;
    // The scene serves as its own viewpoint, so a null scene clears both.
    m_viewPoint = scene;
    m_redraw = 0xff;
}

// Fits the view window into `rect` without distortion, centre on centre. The window must have some
// extent in x and in y, as both are divisors.
IVTransform IVEngine::ViewMatrix(const IVViewPoint& view, const Rect& rect, float sx, float sy) {
    const float* w = view.Window();
    // A window of 100 × 100 on 400 × 200 pixels gives kx = 4 and ky = 2, so both become 2 and the
    // window's centre lands on (199.5, 99.5).
    float kx = float(rect.right - rect.left + 1) / (w[2] - w[0]) * sx;
    float ky = float(rect.bottom - rect.top + 1) / (w[3] - w[1]) * sy;
    // Uniform: the smaller magnitude serves both axes, each keeping its sign.
    if (std::fabs(kx) >= std::fabs(ky))
        kx = std::copysign(std::fabs(ky), kx);
    else
        ky = std::copysign(std::fabs(kx), ky);
    // Depth takes the factor of x, so the model keeps its proportions in z too.
    IVTransform scale = Diagonal(kx, ky, kx);
    const float from[3] = {(w[0] + w[2]) / 2, (w[1] + w[3]) / 2, 0};
    const float to[3] = {float(rect.left + rect.right) / 2, float(rect.top + rect.bottom) / 2, 0};
    MapPointTo(scale, from, to);
    return IVTransform::Compose(scale, view.ViewTransform());
}

void IVEngine::UpdateView() {
    if (m_viewPoint) m_view = ViewMatrix(*m_viewPoint, m_bitmapRect, m_scaleX, m_scaleY);
    RebuildChain(kMappingNone);
    // The rasteriser holds the clip plane in device coordinates, so it has to be worked out again
    // after the view has moved.
    ApplyClip(*m_clip);
}

void IVEngine::SetObjectTransform(const IVTransform& model, int mapping) {
    m_model = model;
    RebuildChain(mapping);
}

// Recomputes the matrices that depend on view, model and viewport. kMappingNone keeps the current
// mapping. With kMappingDevice m_full ends in output pixels, otherwise in bitmap pixels, so
// drawing for one of them needs the matching mapping set first.
void IVEngine::RebuildChain(int mapping) {
    if (mapping == kMappingNone) mapping = m_mapping;
    const bool changed = mapping != m_mapping;
    m_mapping = mapping;
    m_viewModel = IVTransform::Compose(m_view, m_model);
    const bool noFlip = (m_parameters->flags & kFlagNoFlip) != 0;
    // A viewport with left and right both negative counts as not set, and the bitmap's rectangle
    // stands in for it.
    const Rect& vp =
        (m_viewportRect.right < 0 && m_viewportRect.left < 0) ? m_bitmapRect : m_viewportRect;
    if (mapping == kMappingDevice) {
        const int32_t bw = Width(m_bitmapRect), bh = Height(m_bitmapRect);
        const int32_t vw = Width(vp), vh = Height(vp);
        const float sx = vw == bw ? 1.0f : float(vw) / float(bw);
        float sy = vh == bh ? 1.0f : float(vh) / float(bh);
        // Bitmap rows count upward and output rows downward, hence the flip.
        if (!noFlip) sy = -sy;
        m_viewport = Diagonal(sx, sy, 1.0f);
        const float c = m_pixelCentre ? 0.5f : 0.0f;
        // With both rectangles 0 to 399, the flip on and c = 0, bitmap y 0 goes to 399.5 and y 399
        // to 0.5, the centres of the last and first output rows.
        const float from[3] = {float(m_bitmapRect.left) - c, float(m_bitmapRect.top) - c, 0};
        const float to[3] = {float(vp.left) + 0.5f, float(noFlip ? vp.top : vp.bottom) + 0.5f, 0};
        MapPointTo(m_viewport, from, to);
        m_viewportView = IVTransform::Compose(m_viewport, m_view);
        m_full = IVTransform::Compose(m_viewport, m_viewModel);
        // m_full already yields output pixels here, so the target goes back to its default
        // mapping; a leftover logical one would be applied on top.
        if (changed && m_target) m_target->SetMapping(IVMapping{});
    } else {
        m_viewport.SetIdentity();
        m_viewportView = m_view;
        m_full = m_viewModel;
        if (changed && m_target && mapping == kMappingLogical) {
            // Logical units are bitmap pixels counted upward; the output shows them in the
            // viewport, rows counted downward unless the vertical direction is kept.
            IVMapping m;
            // For 400 rows in a viewport 0 to 399 the vertical origin is 400 and the extent -400:
            // logical 0 maps to 400 and logical 400 to 0. These are edges between pixels, hence
            // bottom + 1.
            m.windowExtX = Width(m_bitmapRect);
            m.windowExtY = Height(m_bitmapRect);
            m.viewportExtX = Width(vp);
            m.viewportExtY = noFlip ? Height(vp) : -Height(vp);
            m.viewportOrgX = vp.left;
            m.viewportOrgY = noFlip ? vp.top : vp.bottom + 1;
            m_target->SetMapping(m);
        }
    }
    // Derived last, so the normals used for culling and shading match the m_full just built.
    m_normal = NormalMatrix(m_full);
}

// Brings the normal of `clip` itself to unit length, then hands the plane to the rasteriser. A
// zero normal is left as it is and ends in the edge-on case below.
void IVEngine::ApplyClip(IVParClip& clip) {
    auto& n = clip.clipNormal;
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0)
        for (float& v : n) v /= len;
    if (!clip.clipEnabled) {
        m_raster.SetClipPlane(false, 0, 0, 0);
        return;
    }
    float p[3], q[3];
    m_full.Apply(clip.clipPoint.data(), p);
    m_normal.ApplyLinear(n.data(), q);
    if (q[2] == 0) {
        // Edge-on: nothing is drawn while this plane is active.
        m_raster.SetClipPlane(true, FLT_MAX, 0, 0);
        return;
    }
    // Solves q·(X - p) = 0 for z = c + a·x + b·y. With q along (1, 0, 1) and p = (10, 0, 5), a is
    // -1, b is 0 and c is 15, so z at x = 10 is 5 again.
    const float a = -q[0] / q[2], b = -q[1] / q[2];
    const float c = (p[0] * q[0] + p[1] * q[1] + p[2] * q[2]) / q[2];
    m_raster.SetClipPlane(true, c, a, b);
}

bool IVEngine::Takes(const IVPar& current, const IVPar& offered) const {
    // Once the stored parameters have priority, only others with priority replace them.
    return !(current.priorityFlag && !offered.priorityFlag);
}

// The casts are tried one after another and not as alternatives, so an object that answers to
// several has each part applied. Returns false for null and for an object that matches none.
// `takeOver` also installs the built-in sinks.
bool IVEngine::ApplyParameter(MDynBase* parameter, bool takeOver) {
    if (!parameter) return false;
    bool known = false;
    if (IVParClip* clip = MDynCast<IVParClip>(parameter)) {
        known = true;
        if (Takes(*m_clip, *clip)) m_clip->CopyFrom(*clip);
        // Done even when the offered clip was refused, since the matrices may have changed since
        // the plane was last set.
        ApplyClip(*m_clip);
    }
    if (IVParBasePoint* point = MDynCast<IVParBasePoint>(parameter)) {
        known = true;
        if (Takes(*m_basePoint, *point)) {
            m_basePoint->CopyFrom(*point);
            // Converted in the engine's own object, so the caller's parameters keep the colour
            // they came with.
            m_basePoint->color = ForMode(m_basePoint->color);
        }
        if (takeOver) m_pointSink = &IVEngine::PointSinkDefault;
    }
    if (IVParBaseLine* line = MDynCast<IVParBaseLine>(parameter)) {
        known = true;
        if (Takes(*m_baseLine, *line)) {
            m_baseLine->CopyFrom(*line);
            m_baseLine->color = ForMode(m_baseLine->color);
        }
        if (takeOver) m_lineSink = &IVEngine::LineSinkDefault;
    }
    if (IVParTriangle* tri = MDynCast<IVParTriangle>(parameter)) {
        known = true;
        IVParTriangle& t = *m_triangle;
        if (Takes(t, *tri)) {
            t.CopyFrom(*tri);
            for (IVColor* c : {&t.edgeColor, &t.frontLowColor, &t.frontHighColor, &t.backLowColor,
                               &t.backHighColor})
                *c = ForMode(*c);
        }
        // The rasteriser is set from the stored object, so refused parameters leave the earlier
        // look in force.
        m_raster.SetColors(Raw(t.frontLowColor), Raw(t.frontHighColor));
        m_raster.SetEdges((t.triangleFlags & IVParTriangle::kDrawEdges) != 0, Raw(t.edgeColor));
        const bool twoSided = (t.triangleFlags & IVParTriangle::kTwoSided) || m_forceTwoSided;
        const uint32_t mode = m_raster.Mode();
        (void)m_raster.SetMode(twoSided ? (mode | IVRaster::kModeTwoSided)
                                        : (mode & ~IVRaster::kModeTwoSided));
        if (takeOver)
            m_triangleSink = (t.triangleFlags & IVParTriangle::kTwoSided)
                                 ? &IVEngine::TriangleTwoSided
                                 : &IVEngine::TriangleOneSided;
    }
    if (IVParDepth* depth = MDynCast<IVParDepth>(parameter)) {
        known = true;
        if (Takes(*m_depth, *depth)) m_depth->Assign(*depth);
        m_raster.SetDepthCue(m_depth->cueFactor, m_depth->ramps);
    }
    return known;
}

// Goes to the sink that ApplyParameter installed last, so the parameters have to be applied before
// the first triangle.
void IVEngine::DrawTriangle(const float v0[3], const float v1[3], const float v2[3],
                            const float normal[3]) {
    (this->*m_triangleSink)(v0, v1, v2, normal);
}

void IVEngine::DrawLine(const float p0[3], const float p1[3]) { (this->*m_lineSink)(p0, p1); }

void IVEngine::DrawPoint(const float p[3]) { (this->*m_pointSink)(p); }

void IVEngine::TriangleOneSided(const float* v0, const float* v1, const float* v2, const float* n) {
    // The z row alone tells which way the facet faces, so corners and normal are transformed only
    // for facets that show.
    const float* row = m_normal.linear[2];
    const float nz = row[0] * n[0] + row[1] * n[1] + row[2] * n[2];
    // Culled by the stored normal, whatever the corner order; a zero normal never shows.
    if (!(nz > 0)) return;
    (void)m_raster.DrawTriangle(Device(m_full, v0), Device(m_full, v1), Device(m_full, v2),
                                DeviceNormal(m_normal, n));
}

// Draws both sides. A normal whose device z is zero or below counts as a back face and uses the
// back ramp.
void IVEngine::TriangleTwoSided(const float* v0, const float* v1, const float* v2, const float* n) {
    const IVDevicePoint dn = DeviceNormal(m_normal, n);
    const IVDevicePoint a = Device(m_full, v0), b = Device(m_full, v1), c = Device(m_full, v2);
    if (dn.z > 0) {
        (void)m_raster.DrawTriangle(a, b, c, dn);
        return;
    }
    const IVParTriangle& t = *m_triangle;
    m_raster.SetColors(Raw(t.backLowColor), Raw(t.backHighColor));
    (void)m_raster.DrawTriangle(a, b, c, dn);
    // The front ramp is the standing state that the next front face relies on, so it is restored
    // after each back face.
    m_raster.SetColors(Raw(t.frontLowColor), Raw(t.frontHighColor));
}

void IVEngine::LineSinkDefault(const float* p0, const float* p1) {
    m_raster.DrawLine(Device(m_full, p0), Device(m_full, p1), Raw(m_baseLine->color));
}

void IVEngine::PointSinkDefault(const float* p) {
    // Capped before the cast, so a huge unsigned size does not turn negative.
    m_raster.DrawPoint(Device(m_full, p), Raw(m_basePoint->color),
                       static_cast<int32_t>(std::min<uint32_t>(m_basePoint->size, INT32_MAX)));
}

// Returns false only if the engine does not recognise the parameters. Ones that do not ask for
// shaded facets are applied, and the call succeeds without drawing.
bool IVEngine::DrawMesh(IVSTLData& object, MDynBase* parameters) {
    if (!ApplyParameter(parameters, true)) return false;
    const IVParSTLData* par = MDynCast<IVParSTLData>(parameters);
    if (!par || !(par->displayFlags & IVParSTLData::kDrawShaded)) return true;
    const MStlBase& mesh = object.MeshStore();
    // Without memory for the vertex arrays the mesh is still drawn, with its corners transformed
    // facet by facet.
    if (!DevicePointsOf(mesh)) {
        DrawMeshThroughSink(mesh);
        return true;
    }
    // What the built-in sinks do, with every vertex transformed once instead of once per
    // facet that uses it (the same arithmetic, so the same device points). Both colour ramps
    // stay set for the whole mesh: the shade routine picks the back ramp for back faces, as
    // the two-sided sink's switching does.
    const bool twoSided = m_triangleSink == &IVEngine::TriangleTwoSided;
    const IVParTriangle& t = *m_triangle;
    m_raster.SetColors(Raw(t.frontLowColor), Raw(t.frontHighColor));
    if (twoSided) m_raster.SetBackColors(Raw(t.backLowColor), Raw(t.backHighColor));
    // Splitting into bands needs at least two rows to share out.
    if (m_threads > 1 && m_raster.Height() > 1)
        DrawMeshInBands(mesh, !twoSided);
    else
        DrawMeshInOrder(mesh, !twoSided);
    // Leaves the raster with the front ramp, as the single-triangle sinks expect it.
    m_raster.SetColors(Raw(t.frontLowColor), Raw(t.frontHighColor));
    return true;
}

// Previews hold far more facets than pixels, so most facets are either culled or cover no
// pixel row; both are decided before anything is transformed. Skipping a facet without rows
// changes nothing but the drawn depth range, which only depth cueing reads.
void IVEngine::DrawMeshInOrder(const MStlBase& mesh, bool cull) {
    const bool skipRowless = !(m_parameters->flags & kFlagDepthCue);
    const float* nz = m_normal.linear[2];
    // Both arrays must have been filled by DevicePointsOf for this mesh and the current matrices.
    const IVDevicePoint* points = m_devicePoints.get();
    const int32_t* rows = m_vertexRows.get();
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        const float* n = f.normal;
        if (cull && !(nz[0] * n[0] + nz[1] * n[1] + nz[2] * n[2] > 0)) return;
        // Corners at y 4.2, 4.5 and 4.9 give row 5 each, so no integer row lies between them and
        // the facet is skipped.
        if (skipRowless && rows[f.v[0]] == rows[f.v[1]] && rows[f.v[1]] == rows[f.v[2]]) return;
        (void)m_raster.DrawTriangle(points[f.v[0]], points[f.v[1]], points[f.v[2]],
                                    DeviceNormal(m_normal, n));
    });
}

void IVEngine::DrawMeshThroughSink(const MStlBase& mesh) {
    const TriangleSink sink = m_triangleSink;
    const bool cull = sink == &IVEngine::TriangleOneSided;
    const float* nz = m_normal.linear[2];
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        const float* n = f.normal;
        // The same test the one-sided sink makes, done earlier to avoid fetching the corners of
        // facets it would drop.
        if (cull && !(nz[0] * n[0] + nz[1] * n[1] + nz[2] * n[2] > 0)) return;
        float v[3][3];
        for (int k = 0; k < 3; ++k) {
            const MStlVertex& p = mesh.Vertex(f.v[k]);
            v[k][0] = static_cast<float>(p.x);
            v[k][1] = static_cast<float>(p.y);
            v[k][2] = static_cast<float>(p.z);
        }
        (this->*sink)(v[0], v[1], v[2], n);
    });
}

bool IVEngine::DevicePointsOf(const MStlBase& mesh) {
    const size_t count = mesh.VertexCount();
    // The arrays only grow. A smaller mesh uses the front part and leaves old values behind it, so
    // VertexCount is the limit and not the array size.
    if (m_vertexRowCount < count) {
        m_vertexRows.reset(new (std::nothrow) int32_t[count]);
        m_devicePoints.reset(new (std::nothrow) IVDevicePoint[count]);
        // The two arrays count as one: if either allocation fails both are dropped, and the next
        // call tries again.
        m_vertexRowCount = m_vertexRows && m_devicePoints ? count : 0;
        if (m_vertexRowCount == 0) {
            m_vertexRows.reset();
            m_devicePoints.reset();
            return false;
        }
    }
    const double top = static_cast<double>(m_raster.Height()) + 1.0;
    IVDevicePoint* points = m_devicePoints.get();
    int32_t* rows = m_vertexRows.get();
    // Each call writes only the entries from `first` up to `last` - 1, so the ranges are
    // independent and may run in any order.
    auto transform = [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const MStlVertex& p = mesh.Vertex(static_cast<MStlVertexRef>(i));
            const float v[3] = {static_cast<float>(p.x), static_cast<float>(p.y),
                                static_cast<float>(p.z)};
            points[i] = Device(m_full, v);
            rows[i] = SampleRow(points[i].y, top);
        }
    };
    ForRanges(count, transform);
    return true;
}

IVRect IVEngine::ViewportDeviceRect() const {
    const Rect& vp = m_viewportRect;
    // Turns the inclusive viewport into the half-open form: 0 to 399 becomes 0 to 400.
    return {vp.left, vp.top, vp.right + 1, vp.bottom + 1};
}

void IVEngine::FillOutsideViewport() {
    if (!m_target) return;
    // The four strips of the output around the viewport.
    const IVRect clip = m_target->ClipBox();
    const IVRect v = ViewportDeviceRect();
    const uint32_t ref = IVColorToColorRef(m_background);
    // The upper and lower strips take the full width and the side strips only the viewport's
    // height. With a clip of 500 × 400 and a viewport from 50 to 449 at full height, just the
    // sides 0 to 50 and 450 to 500 are filled.
    m_target->FillRect({clip.left, clip.top, clip.right, v.top}, ref);
    m_target->FillRect({clip.left, v.bottom, clip.right, clip.bottom}, ref);
    m_target->FillRect({clip.left, v.top, v.left, v.bottom}, ref);
    m_target->FillRect({v.right, v.top, clip.right, v.bottom}, ref);
}

bool IVEngine::DrawShadedPass(bool clearColour) {
    if (clearColour)
        m_raster.ClearColor(Raw(m_background));
    else
        m_raster.ClearDepth(IVRaster::kDepthClear);
    // Each result is combined as `... && ok`, so one failing object does not keep the later ones
    // from being drawn.
    bool ok = true;
    for (size_t i = 0; i < m_scene->GetCount(); ++i) {
        IVObject* object = m_scene->GetObject(i);
        IVPar* par = m_scene->GetParameters(i);
        if (!m_scene->IsEnabled(i) || !object || !object->Visible() || !par || !par->visibleFlag)
            continue;
        // The logical mapping leaves the viewport out of m_full, so the objects land in bitmap
        // pixels, which is where the raster draws.
        SetObjectTransform(*m_scene->GetPlacement(i), kMappingLogical);
        MDynBase* parameters = m_scene->GetParameterHandle(i).Get();
        // Mesh objects are drawn here: the document model cannot reach the engine's sinks.
        if (IVSTLData* mesh = MDynCast<IVSTLData>(object))
            ok = DrawMesh(*mesh, parameters) && ok;
        else
            ok = object->DrawShaded(this, parameters) && ok;
    }
    if (m_parameters->flags & kFlagDepthCue) {
        m_raster.FinishPass();
    } else if (m_parameters->mode == kModeLayered) {
        // Layers are composed, but without cueing.
        m_raster.SetDepthCue(1.0f, {});
        m_raster.FinishPass();
        // The neutral cue was only for composing the layers; the stored one has to be back for
        // later passes.
        m_raster.SetDepthCue(m_depth->cueFactor, m_depth->ramps);
    }
    return ok;
}

// Hands over the pending passes and clears them, so a Render without further changes finds nothing
// to do. A request for shaded, overlay or active drawing, or a moved view, widens to every pass;
// an output request alone stays small.
uint8_t IVEngine::TakeRedrawPasses() {
    uint8_t redraw = m_redraw;
    if ((m_viewPoint && m_viewPoint->TransformChanged()) ||
        (redraw & (kPassShaded | kPassOverlay | kPassActive)))
        redraw = 0xff;
    if ((m_parameters->flags & kFlagOverlayWithOutput) && (redraw & kPassOutput))
        redraw |= kPassOverlay;
    if (m_viewPoint) m_viewPoint->SetTransformChanged(false);
    m_redraw = 0;
    return redraw;
}

void IVEngine::ClearToBackground() {
    if (m_target) m_target->FillRect(m_target->ClipBox(), IVColorToColorRef(m_background));
    m_raster.ClearDepth(IVRaster::kDepthClear);
}

// Drawing straight into the pixels replaces the colour clear of the shaded pass.
bool IVEngine::DrawActiveObject(bool* drewDirect) {
    *drewDirect = false;
    // A negative index means that no object is active.
    if (m_activeObject < 0) return true;
    IVObject* object = m_scene->GetObject(size_t(m_activeObject));
    MDynBase* par = m_scene->GetParameterHandle(size_t(m_activeObject)).Get();
    if (!object || !par || ObjectPass(*object) != kPassActive) return true;
    SetObjectTransform(*m_scene->GetPlacement(size_t(m_activeObject)), kMappingNone);
    if (m_parameters->mode == kModeLayersOnly) return true;
    *drewDirect = true;
    // `drewDirect` is already set, so even after a failed call the shaded pass clears only depth
    // and keeps the pixels written.
    return object->DrawDirect(m_dib.Bits(), this, par, m_viewPoint);
}

bool IVEngine::DrawOverlaysIntoBitmap(IVDrawContext& bitmapDc) {
    bool ok = true;
    bitmapDc.SaveState();
    // Overlays use the bitmap's upward rows, while the context counts downward. At 400 rows, y = 0
    // maps to 400 and y = 400 to 0.
    IVMapping m;
    m.windowExtX = m_dib.VisibleWidth();
    m.windowExtY = m_dib.Height();
    m.viewportExtX = m_dib.VisibleWidth();
    m.viewportExtY = -m_dib.Height();
    m.viewportOrgY = m_dib.Height();
    bitmapDc.SetMapping(m);
    for (size_t i = 0; i < m_scene->GetCount(); ++i) {
        IVObject* object = m_scene->GetObject(i);
        if (object && ObjectPass(*object) == kPassOverlay)
            ok = object->DrawOverlay(this, m_scene->GetParameterHandle(i).Get(), &bitmapDc,
                                     kPassOverlay) &&
                 ok;
    }
    bitmapDc.RestoreState();
    return ok;
}

// Ends the bitmap's drawing, begun here when no overlay began it.
bool IVEngine::CopyBitmapToTarget(const RenderPlan& plan, bool drawing) {
    bool ok = true;
    if (m_target) {
        // Comes after shading, because a bitmap of the MemoryDc kind copies its pixels at this
        // point. A null result is fine: Copy then reads the pixels themselves.
        if (!drawing) m_dib.BeginDrawing(m_target);
        const IVRect src{0, 0, m_dib.VisibleWidth(), m_dib.Height()};
        IVRect dst = ViewportDeviceRect();
        // The bitmap's rows run upward in view space; kept upward, the copy mirrors.
        if (plan.flags & kFlagNoFlip) std::swap(dst.top, dst.bottom);
        ok = m_dib.Copy(*m_target, dst, src, kSrcCopy);
    }
    // Only after the copy, since overlays drawn on a device copy are discarded here.
    m_dib.EndDrawing(m_target);
    return ok;
}

// The overlays that a bitmap could not take (the output is not an ordinary one) and the output
// pass, drawn on the target within the viewport.
bool IVEngine::DrawOverlaysOnTarget(const RenderPlan& plan, bool ordinaryOutput) {
    bool ok = true;
    m_target->SaveState();
    // The rectangle is in output pixels but passes through the target's mapping, so Render sets
    // the device mapping before calling this.
    m_target->IntersectClipRect(ViewportDeviceRect());
    for (size_t i = 0; i < m_scene->GetCount(); ++i) {
        IVObject* object = m_scene->GetObject(i);
        if (!object) continue;
        MDynBase* par = m_scene->GetParameterHandle(i).Get();
        const uint8_t pass = ObjectPass(*object);
        if (!ordinaryOutput && plan.Draws(kPassOverlay) && pass == kPassOverlay) {
            // Overlays are given in bitmap units and the output pass in output pixels, so the
            // chain is switched for each object.
            RebuildChain(kMappingLogical);
            ok = object->DrawOverlay(this, par, m_target, kPassOverlay) && ok;
        }
        if (plan.Draws(kPassOutput) && pass == kPassOutput) {
            RebuildChain(kMappingDevice);
            ok = object->DrawOverlay(this, par, m_target, kPassOutput) && ok;
        }
    }
    m_target->RestoreState();
    return ok;
}

// Draws what has changed since the last call, returning true at once if that is nothing or the
// viewport is empty. The mapping is rebuilt before each step because the step before may have left
// another one.
bool IVEngine::Render() {
    const uint8_t redraw = TakeRedrawPasses();
    const Rect& vp = m_viewportRect;
    if (!redraw || vp.right < vp.left || vp.bottom < vp.top) return true;

    RebuildChain(kMappingDevice);
    if (!m_scene || m_scene->GetCount() == 0) {
        ClearToBackground();
        return true;
    }
    const RenderPlan plan{redraw, m_parameters->passes, m_parameters->flags};
    bool ok = true;

    bool drewDirect = false;
    if (plan.Draws(kPassActive)) ok = DrawActiveObject(&drewDirect);

    // FillOutsideViewport works in output pixels, and the active object may have changed the model
    // matrix.
    RebuildChain(kMappingDevice);
    if (!(plan.flags & kFlagNoOutsideFill)) FillOutsideViewport();
    // Refreshes the view matrix and the clip plane just before the scene is shaded.
    UpdateView();
    if (plan.Draws(kPassShaded) && m_sized) ok = DrawShadedPass(!drewDirect) && ok;

    // A null target counts as ordinary too, so overlays go into the bitmap even when there is
    // nothing to copy to.
    const bool ordinaryOutput = DeviceContextKind(m_target) == 1;
    IVDrawContext* bitmapDc = nullptr;
    if (plan.Draws(kPassOverlay) && ordinaryOutput) {
        // Null if the bitmap was made without a context; the overlays are then left out.
        bitmapDc = m_dib.BeginDrawing(m_target);
        if (bitmapDc) ok = DrawOverlaysIntoBitmap(*bitmapDc) && ok;
    }
    if (plan.flags & kFlagOffscreen) {
        // Nothing is copied to the target. Drawing is closed here because CopyBitmapToTarget,
        // which otherwise does it, is not reached.
        m_dib.EndDrawing(m_target);
        return true;
    }

    RebuildChain(kMappingDevice);
    ok = CopyBitmapToTarget(plan, bitmapDc != nullptr) && ok;
    if (!m_target) return ok;
    return DrawOverlaysOnTarget(plan, ordinaryOutput) && ok;
}

// Sets pivot and window so that the scene fits, on `view` if given and otherwise on the scene
// itself. An empty scene gets a fixed 300 × 200 window; one whose objects report no bounds leaves
// the view unchanged.
void FitView(IVScene& scene, IVViewPoint* view) {
    IVViewPoint& vp = view ? *view : static_cast<IVViewPoint&>(scene);
    if (scene.GetCount() == 0) {
        const float origin[3] = {0, 0, 0};
        vp.SetPivot(origin);
        vp.SetWindow(0, 0, 300, 200);
        return;
    }
    float box[6], flat[4];
    scene.GetBoundingBox(box);
    scene.GetExtent(flat);
    // A minimum above the maximum marks bounds that no object has contributed to.
    const bool haveBox = box[0] <= box[1];
    const bool haveFlat = flat[0] <= flat[1];
    auto grown = [](float f[4], float* out) {
        const double dx = double(f[1]) - f[0], dy = double(f[3]) - f[2];
        // The margin is 5% of the diagonal: an extent of 30 × 40 has diagonal 50 and grows by 2.5
        // on each side.
        const float m = static_cast<float>(0.05 * std::sqrt(dx * dx + dy * dy));
        out[0] = f[0] - m;
        out[1] = f[1] + m;
        out[2] = f[2] - m;
        out[3] = f[3] + m;
    };
    if (haveBox) {
        const float centre[3] = {(box[0] + box[1]) / 2, (box[2] + box[3]) / 2,
                                 (box[4] + box[5]) / 2};
        const double dx = double(box[1]) - box[0], dy = double(box[3]) - box[2],
                     dz = double(box[5]) - box[4];
        // Half the box diagonal is the radius of the sphere around it, so the box stays in the
        // window however it turns about the pivot. A 2 × 3 × 6 box has diagonal 7 and r = 3.5.
        const float r = static_cast<float>(0.5 * std::sqrt(dx * dx + dy * dy + dz * dz));
        vp.SetPivot(centre);
        float x0 = centre[0] - r, x1 = centre[0] + r, y0 = centre[1] - r, y1 = centre[1] + r;
        if (haveFlat) {
            float g[4];
            grown(flat, g);
            // The flat extent can only widen the window, so the sphere stays visible.
            x0 = std::min(x0, g[0]);
            x1 = std::max(x1, g[1]);
            y0 = std::min(y0, g[2]);
            y1 = std::max(y1, g[3]);
        }
        vp.SetWindow(x0, y0, x1, y1);
    } else if (haveFlat) {
        // A limit still at its FLT_MAX marker was never set, and gets a default before the margin
        // is computed from it.
        if (flat[2] == FLT_MAX) flat[2] = 0;
        if (flat[3] == -FLT_MAX) flat[3] = 200;
        if (flat[0] == FLT_MAX) flat[0] = 0;
        if (flat[1] == -FLT_MAX) flat[1] = 300;
        const float origin[3] = {0, 0, 0};
        vp.SetPivot(origin);
        float g[4];
        grown(flat, g);
        // The extent is ordered x, x, y, y but SetWindow takes x, y, x, y, hence the crossed
        // indexes.
        vp.SetWindow(g[0], g[2], g[1], g[3]);
    }
}
