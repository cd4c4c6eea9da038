#include "render/IVPartView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "docmodel/IVParEngine.h"
#include "docmodel/IVParSTLData.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "render/IVEngine.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
// How far zooming may go from the fitted size, either way.
constexpr double kZoomRange = 1000.0;

using Matrix3 = double[3][3];

void Multiply(const Matrix3& a, const Matrix3& b, Matrix3& out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

// The axis rotations of the transform convention (IVTransform.h), as matrices.
void RotationX(double degrees, Matrix3& m) {
    const double c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree);
    const Matrix3 r{{1, 0, 0}, {0, c, -s}, {0, s, c}};
    std::memcpy(m, r, sizeof r);
}

void RotationY(double degrees, Matrix3& m) {
    const double c = std::cos(degrees * kDegree), s = std::sin(degrees * kDegree);
    const Matrix3 r{{c, 0, s}, {0, 1, 0}, {-s, 0, c}};
    std::memcpy(m, r, sizeof r);
}

// The scale the engine gives the view point's window on a width × height picture (uniform:
// the smaller of the two axes' scales).
double PixelsPerUnit(const float window[4], int32_t width, int32_t height) {
    const double kx = width / std::fabs(double(window[2]) - window[0]);
    const double ky = height / std::fabs(double(window[3]) - window[1]);
    return std::min(kx, ky);
}

MDynPtr<IVParEngine> ViewEngineParameters() {
    MDynPtr<IVParEngine> p = MDynPtr<IVParEngine>::Make();
    p->flags = IVEngine::kFlagOffscreen;
    p->mode = IVEngine::kModeTrueColor;
    p->passes = 0x0f;
    return p;
}

}  // namespace

IVPartView::IVPartView() : m_scene(MDynPtr<IVScene>::Make()) {
    const MDynPtr<IVParEngine> parameters = ViewEngineParameters();
    for (auto& engine : m_engines) {
        engine = std::make_unique<IVEngine>();
        (void)engine->SetParameters(*parameters);
    }
}

IVPartView::~IVPartView() {
    for (auto& engine : m_engines) engine->SetScene(nullptr);
}

void IVPartView::SetMesh(const MDynPtr<IVSTLData>& mesh) {
    m_mesh = mesh;
    m_scene = MDynPtr<IVScene>::Make();
    m_parameters.Reset();
    for (auto& engine : m_engines) engine->SetScene(nullptr);
    if (m_mesh) {
        m_parameters = PreviewDisplayParameters(*m_mesh);
        (void)m_scene->AddObject(MDynPtr<IVObject>(m_mesh), m_parameters, 0);
    }
    SetStandardView(7);
}

void IVPartView::SetBackground(IVColor background) { m_background = background; }

void IVPartView::SetStandardView(int n) {
    if (n < 1 || n > 14) return;
    m_scene->SetStandardView(n);
    std::memcpy(m_base, m_scene->ViewTransform().linear, sizeof m_base);
    m_yaw = m_pitch = 0;
    m_standardView = n;
    Fit();
}

void IVPartView::Fit() {
    FitView(*m_scene);
    const float* w = m_scene->Window();
    m_fitHalfSize = std::max(w[2] - w[0], w[3] - w[1]) / 2;
}

void IVPartView::Turn(double yawDegrees, double pitchDegrees) {
    if (yawDegrees == 0 && pitchDegrees == 0) return;
    // Kept within one turn so that long sessions lose no precision in the sines.
    m_yaw = std::remainder(m_yaw + yawDegrees, 360.0);
    m_pitch = std::remainder(m_pitch + pitchDegrees, 360.0);
    m_standardView = 0;
    ApplyTurn();
}

void IVPartView::ApplyTurn() {
    Matrix3 base, pitch, yaw, left, r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) base[i][j] = m_base[i][j];
    RotationX(m_pitch, pitch);
    RotationY(m_yaw, yaw);
    Multiply(pitch, base, left);
    Multiply(left, yaw, r);
    IVTransform t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t.linear[i][j] = static_cast<float>(r[i][j]);
            t.inverse[j][i] = static_cast<float>(r[i][j]);
        }
    // The pivot stays where it is in view space: the part turns about its centre.
    const float* pivot = m_scene->Pivot();
    const float* position = m_scene->Position();
    float turned[3];
    t.ApplyLinear(pivot, turned);
    for (int i = 0; i < 3; ++i) t.translation[i] = position[i] - turned[i];
    m_scene->SetViewTransform(t);
}

void IVPartView::Zoom(double factor, double x, double y, int32_t width, int32_t height) {
    if (!(factor > 0) || width <= 0 || height <= 0) return;
    const float* w = m_scene->Window();
    const double k = PixelsPerUnit(w, width, height);
    if (!(k > 0) || !std::isfinite(k)) return;
    const double half = std::max(w[2] - w[0], w[3] - w[1]) / 2.0;
    if (m_fitHalfSize > 0 && half > 0) {
        const double wanted =
            std::clamp(half / factor, m_fitHalfSize / kZoomRange, m_fitHalfSize * kZoomRange);
        factor = half / wanted;
    }
    // The view-space point under (x, y): the raster samples pixel column i at x = i + 1 and
    // row r (counted upward) at y = r, and puts the window's centre on the picture's centre
    // ((width − 1) / 2, (height − 1) / 2).
    const double cx = (double(w[0]) + w[2]) / 2, cy = (double(w[1]) + w[3]) / 2;
    const double px = cx + (x + 0.5 - (width - 1) / 2.0) / k;
    const double py = cy + ((height - 0.5 - y) - (height - 1) / 2.0) / k;
    auto scaled = [factor](double v, double about) {
        return static_cast<float>(about + (v - about) / factor);
    };
    m_scene->SetWindow(scaled(w[0], px), scaled(w[1], py), scaled(w[2], px), scaled(w[3], py));
}

void IVPartView::Pan(double dx, double dy, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    const float* w = m_scene->Window();
    const double k = PixelsPerUnit(w, width, height);
    if (!(k > 0) || !std::isfinite(k)) return;
    const float ux = static_cast<float>(dx / k), uy = static_cast<float>(dy / k);
    m_scene->SetWindow(w[0] - ux, w[1] + uy, w[2] - ux, w[3] + uy);
}

void IVPartView::SetEdges(bool on) { m_edges = on; }

void IVPartView::SetClip(bool on, double depth) {
    m_clipOn = on;
    m_clipDepth = std::isfinite(depth) ? std::clamp(depth, 0.0, 1.0) : 0.0;
}

// The parameters follow the switches at every picture: the clip plane faces the viewer, so it
// moves with every turn.
void IVPartView::ApplyDisplay() {
    IVParSTLData* p = MDynCast<IVParSTLData>(Parameters());
    if (!p || !m_mesh) return;
    p->triangleFlags = 1;
    if (m_edges) p->triangleFlags |= IVParTriangle::kDrawEdges;
    p->clipEnabled = m_clipOn ? 1 : 0;
    if (!m_clipOn) return;
    p->triangleFlags |= IVParTriangle::kTwoSided;
    // In the mesh's own coordinates, where the engine takes the plane: the normal of a plane
    // of constant view depth is the third row of (view ∘ placement)'s linear part.
    const IVTransform* placement = m_scene->GetPlacement(0);
    const IVTransform full =
        IVTransform::Compose(m_scene->ViewTransform(), placement ? *placement : IVTransform{});
    double n[3], length = 0;
    for (int k = 0; k < 3; ++k) {
        n[k] = full.linear[2][k];
        length += n[k] * n[k];
    }
    length = std::sqrt(length);
    if (!(length > 0)) return;
    float box[6];
    m_mesh->GetBoundingBox(box);
    double centre[3], radius = 0;
    for (int k = 0; k < 3; ++k) {
        centre[k] = (double(box[2 * k]) + box[2 * k + 1]) / 2;
        const double d = double(box[2 * k + 1]) - box[2 * k];
        radius += d * d;
    }
    radius = std::sqrt(radius) / 2;
    if (!std::isfinite(radius)) radius = 0;
    // Slightly beyond the sphere at both ends, so 0 keeps and 1 takes every facet.
    const double offset = (1.0 - 2.0 * m_clipDepth) * radius * 1.001;
    for (int k = 0; k < 3; ++k) {
        p->clipNormal[k] = static_cast<float>(n[k] / length);
        p->clipPoint[k] = static_cast<float>(centre[k] + offset * n[k] / length);
    }
}

IVImage IVPartView::Render(int32_t width, int32_t height, Quality quality) {
    const bool coarse = quality == Quality::Coarse;
    if (coarse) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    if (width <= 0 || height <= 0 || width > IVRaster::kMaxSide || height > IVRaster::kMaxSide)
        return {};
    IVEngine& engine = *m_engines[coarse ? 1 : 0];
    const IVEngine::Rect& r = engine.BitmapRect();
    if (r.right + 1 != width || r.bottom + 1 != height || engine.Dib().Bits() == nullptr) {
        if (!engine.SetSize(width, height)) return {};
        engine.SetViewport(0, 0, width - 1, height - 1, 1.0f);
    }
    engine.SetBackground(m_background);
    engine.SetThreads(m_threads);
    if (m_scene->GetCount() == 0) {
        // An empty scene leaves the bitmap as it was; the picture is all background.
        IVImage image{width, height, {}};
        image.pixels.assign(size_t(width) * size_t(height),
                            IVImage::Pack(m_background.red, m_background.green, m_background.blue));
        return image;
    }
    ApplyDisplay();
    engine.SetScene(m_scene.Get());
    engine.SetRedraw(IVEngine::kPassShaded);
    (void)engine.Render();
    return engine.Dib().ToImage();
}
