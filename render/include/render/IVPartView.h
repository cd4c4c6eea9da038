#pragma once

#include <cstdint>
#include <memory>

#include "docmodel/IVColor.h"
#include "docmodel/IVTransform.h"
#include "docmodel/MDynPtr.h"
#include "render/IVImage.h"
#include "render/RenderPreviewImage.h"

class IVEngine;
class IVSTLData;
class IVScene;
class MDynBase;

// What an interactive window shows of one part: a scene around the part's mesh object with the
// preview's look, a camera that the window turns, zooms and pans, and the engine that draws it
// at any pixel size. Nothing here knows about windows: positions are device pixels of the
// picture asked for, counted from its top-left corner.
//
// Camera: the view point of the scene. A standard view sets its orientation B and fits the
// part; turning is a turntable, R = Rx(pitch) · B · Ry(yaw): yaw spins the part about the
// scene's vertical axis (the STL file's +z), pitch tilts it about the screen's horizontal axis,
// both about the part's centre (the view point's pivot), so the part keeps its up direction
// however long the drag. The angles are summed and R rebuilt from them, so no rounding piles
// up. Zoom and pan change the view point's window only.
//
// The mesh object is shared, not copied; its triangles must be loaded whenever Render is
// called (an unloaded mesh draws as background). One thread at a time, as the document.
class IVPartView {
public:
    // How much work a picture may take: Full is the picture at the asked size; Coarse, for
    // pictures drawn while the pointer moves, is drawn at half the width and height (rounded
    // up) with the same framing, for the caller to stretch.
    enum class Quality { Full, Coarse };

    IVPartView();
    ~IVPartView();
    IVPartView(const IVPartView&) = delete;
    IVPartView& operator=(const IVPartView&) = delete;

    // Shows `mesh` (null: nothing) from the preview's standard view 7, fitted; edges and the
    // clip plane keep their settings.
    void SetMesh(const MDynPtr<IVSTLData>& mesh);
    IVSTLData* Mesh() const { return m_mesh.Get(); }
    // The colour everything but the part is drawn in (the preview's face colour at first).
    void SetBackground(IVColor background);

    // One of the scene model's fourteen standard views (1..14; others do nothing), fitted.
    void SetStandardView(int n);
    // The standard view last chosen, 0 once the part has been turned since.
    int StandardView() const { return m_standardView; }
    // Centres the part and makes its bounding sphere fill the shorter side; keeps the turn.
    void Fit();
    // Turns by the given angles in degrees (see above).
    void Turn(double yawDegrees, double pitchDegrees);
    // Scales the shown region by 1/factor (factor > 1 zooms in) about the point (x, y) of a
    // width × height picture, so that what lies under it stays there. Zooming stops at 1/1000
    // and 1000 times the fitted size.
    void Zoom(double factor, double x, double y, int32_t width, int32_t height);
    // Moves the picture by (dx, dy) pixels of a width × height picture (y downward).
    void Pan(double dx, double dy, int32_t width, int32_t height);

    // Draws the left boundary of every triangle row in the edge colour (black).
    void SetEdges(bool on);
    bool Edges() const { return m_edges; }
    // A plane facing the viewer that takes away what lies in front of it: at depth 0 it
    // touches the front of the part's bounding sphere (nothing taken away), at 1 its back
    // (everything); values are clamped to 0..1. While it is on, faces turned away from the
    // viewer are drawn too, in the back colours (reds), so the inside shows through the cut.
    void SetClip(bool on, double depth);
    bool ClipOn() const { return m_clipOn; }
    double ClipDepth() const { return m_clipDepth; }

    // Band drawing: the number of threads a picture may use (1 = this thread only; the
    // picture is the same whatever the count).
    void SetThreads(int threads) { m_threads = threads < 1 ? 1 : threads; }

    // The picture of width × height pixels (Coarse: see Quality). Empty for a non-positive or
    // unallocatable size; all background when there is no mesh.
    IVImage Render(int32_t width, int32_t height, Quality quality = Quality::Full);

    // The scene and the engine of the last full-quality picture, for callers that need to know
    // exactly what was drawn (depths, transforms).
    IVScene& Scene() { return *m_scene; }
    const IVEngine& FullEngine() const { return *m_engines[0]; }

private:
    void ApplyTurn();
    void ApplyDisplay();
    MDynBase* Parameters() const { return m_parameters.Get(); }

    MDynPtr<IVSTLData> m_mesh;
    MDynPtr<IVScene> m_scene;
    MDynPtr<MDynBase> m_parameters;
    std::unique_ptr<IVEngine> m_engines[2];  // full, coarse: each keeps its buffers
    IVColor m_background = kHeadlessFaceColor;
    int m_standardView = 7;
    IVTransform::Matrix m_base{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double m_yaw = 0;
    double m_pitch = 0;
    float m_fitHalfSize = 0;
    bool m_edges = false;
    bool m_clipOn = false;
    double m_clipDepth = 0.5;
    int m_threads = 1;
};
