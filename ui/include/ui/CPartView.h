#pragma once

#include <QMainWindow>
#include <QPointF>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "app/ViewLighting.h"
#include "archive/CDocVnx.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynPtr.h"
#include "foundation/Status.h"
#include "render/IVPartView.h"

class QAction;
class QLabel;
class QSlider;
class QTimer;

// The window that shows the selected part in 3-D, drawn by the renderer at the window's device
// pixel size: the left button turns the part (turntable, kDegreesPerPixel), the wheel zooms
// about the pointer, the middle button or Shift with the left one pans. Its View menu holds the
// fourteen standard views on the number keys (1 to 9, 0 for the tenth, Ctrl+1 to Ctrl+4 for
// the other four), Fit (F, Home), edges (E) and a clip plane facing the viewer (C; [ and ] or
// the slider move it); Esc closes; File > Save View As writes the picture as PNG.
//
// While the pointer moves the picture is drawn coarse (see IVPartView::Quality) and drawn in
// full once it rests for kSettleMs or a button is let go.
//
// The shown part's mesh stays decoded while the window shows it and is released (when the
// window decoded it) once it shows another part, none, or is closed.
class CPartView : public QMainWindow {
    Q_OBJECT

public:
    static constexpr double kDegreesPerPixel = 0.5;  // logical pixels of a drag
    static constexpr double kZoomPerNotch = 1.25;    // one wheel step of 120
    static constexpr int kSettleMs = 150;
    static constexpr int kClipSteps = 1000;  // slider positions from front to back
    static constexpr int kStandardViews = 14;

    // A tool window of its own, or a pane inside the main window (no menu bar of its own, its
    // keys taken only while the focus is inside it, the part's figures under the picture).
    enum class Placement { kWindow, kPane };

    // A tool window of `frame` (hidden until shown), or a pane of it, over the parts of `doc`,
    // which must outlive it.
    CPartView(CDocVnx& doc, QWidget* frame, Placement placement = Placement::kWindow);
    ~CPartView() override;

    // Shows the part of that name (decoding its mesh while the window is visible), or nothing
    // for an empty name or a name the archive does not have. The title becomes the name and
    // the triangle count. A new part starts from the preview's view.
    void ShowPart(const QString& name);
    const QString& PartName() const { return m_name; }
    // Whether a mesh is shown.
    bool HasPart() const { return m_shown != nullptr; }
    // Looks the shown part up again after the document changed (gone: nothing shown).
    void Refresh();

    // The drawing area, the camera behind it and the commands, for the frame and for tests.
    QWidget& Canvas() { return *m_canvas; }
    IVPartView& Renderer() { return m_renderer; }
    QAction* StandardViewAction(int n) const;
    QAction* FitAction() const { return m_fit; }
    QAction* EdgesAction() const { return m_edges; }
    // The axis triad in a corner (A), on by default.
    QAction* AxesAction() const { return m_axes; }
    // Where the file's x, y and z point on the screen now (unit-free, y downward).
    std::array<QPointF, 3> AxisDirections() const;
    QAction* ClipAction() const { return m_clip; }
    QAction* SaveViewAction() const { return m_saveView; }
    QSlider& ClipSlider() { return *m_clipSlider; }
    // The line of figures under a pane's picture (null in a window of its own).
    QLabel* Figures() const { return m_figures; }
    // "1 234 triangles, 61 784 bytes, 80 x 80 x 24, volume 12 345.6" (empty without a part).
    QString FiguresText() const;

    // The colours the view lights the part in (from the palette), and whether full pictures
    // are smoothed (on by default).
    ViewLook Look() const;
    void SetAntialias(bool on) {
        m_antialias = on;
        Changed();
    }
    // How the view starts (the preferences): edges drawn, the background (0 the window's face
    // colour, 1 dark, 2 white) and the threads it draws with (0: all the processors).
    void SetDefaults(bool edges, int background, int threads);
    // The picture the view shows, drawn in full at `devicePixels`.
    QImage Picture(QSize devicePixels);
    // The drawing area's size in device pixels.
    QSize CanvasPixels() const;
    // Writes what the view shows as PNG at `devicePixels` (replacing the file only once it is
    // complete). Fails with InvalidArgument without a part or for an empty size.
    Status SaveView(const QString& path, QSize devicePixels);
    // Asks for a file and a size (the window's at first), then saves; tells what went wrong.
    void OnSaveViewAs();

    // Called by the drawing area.
    void Draw(QPainter& painter);
    void TurnBy(QPointF logicalDelta);
    void PanBy(QPointF logicalDelta);
    void ZoomAt(QPointF logicalPoint, double notches);
    void Moving();
    void Settled();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void CreateActions();
    void CreateClipBar();
    void Load();
    void Release();
    void Changed();
    void UpdateTitle();
    void SetClipDepth(int position);
    void UpdateFigures();
    void DrawAxes(QPainter& painter);
    static std::vector<CPartView*>& Views();

    CDocVnx& m_doc;
    IVPartView m_renderer;
    QWidget* m_canvas = nullptr;
    QString m_name;
    MDynPtr<IVSTLData> m_shown;
    bool m_decodedHere = false;  // the window decoded the shown mesh and so releases it
    bool m_coarse = false;
    QTimer* m_settle = nullptr;
    QImage m_cached;  // the last full picture, kept while nothing changes
    QAction* m_views[kStandardViews] = {};
    QAction* m_fit = nullptr;
    QAction* m_edges = nullptr;
    QAction* m_axes = nullptr;
    QAction* m_clip = nullptr;
    QAction* m_saveView = nullptr;
    QSlider* m_clipSlider = nullptr;
    QLabel* m_figures = nullptr;
    Placement m_placement;
    bool m_antialias = true;
    int m_background = 0;
    int m_threads = 1;
    CDocVnx::ListenerToken m_updates;
};
