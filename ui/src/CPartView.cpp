/*
 * Shows one part of the open document as a lit picture, in a pane or in a window of its own, and
 * saves that picture as a PNG. Input that alters the camera, the clip plane or the edges goes to
 * the renderer and then through Changed, which drops the cached picture and asks for a repaint, so
 * rendering happens in Draw. During a movement Moving switches to coarse pictures, and Settled,
 * reached by timer or by release, brings back the full one. Load and Release bracket the use of a
 * decoded mesh as the view is shown, hidden or given another part.
 */
#include "ui/CPartView.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/ViewLighting.h"
#include "archive/CDocVnx.h"
#include "archive/MNumberFormat.h"
#include "archive/PartFigures.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "mesh/MStlTypes.h"
#include "render/MPngWriter.h"
#include "ui/CPreviewBar.h"

namespace {

// The standard views by number, with the names a user knows them by: the scene's axes are the
// STL file's x to the right, z up and y away from the viewer of the front view.
const char* const kViewNames[CPartView::kStandardViews] = {
    QT_TRANSLATE_NOOP("CPartView", "&Right"),
    QT_TRANSLATE_NOOP("CPartView", "&Left"),
    QT_TRANSLATE_NOOP("CPartView", "&Top"),
    QT_TRANSLATE_NOOP("CPartView", "&Bottom"),
    QT_TRANSLATE_NOOP("CPartView", "&Front"),
    QT_TRANSLATE_NOOP("CPartView", "B&ack"),
    QT_TRANSLATE_NOOP("CPartView", "Front Right Top"),
    QT_TRANSLATE_NOOP("CPartView", "Front Left Top"),
    QT_TRANSLATE_NOOP("CPartView", "Front Right Bottom"),
    QT_TRANSLATE_NOOP("CPartView", "Front Left Bottom"),
    QT_TRANSLATE_NOOP("CPartView", "Back Right Top"),
    QT_TRANSLATE_NOOP("CPartView", "Back Left Top"),
    QT_TRANSLATE_NOOP("CPartView", "Back Right Bottom"),
    QT_TRANSLATE_NOOP("CPartView", "Back Left Bottom"),
};

// Views 1 to 9 on their digits, 10 on 0, 11 to 14 on Ctrl and the last digit.
QKeySequence ViewKey(int n) {
    if (n <= 9) return QKeySequence(QString::number(n));
    if (n == 10) return QKeySequence(QStringLiteral("0"));
    // View 12 gives 12 - 10 = 2 and so Ctrl+2.
    return QKeySequence(QStringLiteral("Ctrl+") + QString::number(n - 10));
}

constexpr int kClipKeyStep = 20;  // slider steps per [ or ]
constexpr QSize kCanvasHint(600, 600);

// The QImage built here only borrows the pixels, so the copy is what lets the result outlive the
// rendered image. A row takes four bytes per pixel: 600 pixels make 2400 bytes. An empty rendering
// becomes a null QImage.
QImage ToQImage(const IVImage& image) {
    if (image.width <= 0 || image.height <= 0) return {};
    return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                  qsizetype(image.width) * 4, QImage::Format_RGB32)
        .copy();
}

// The drawing area: hands paint and pointer events to the window.
class DrawingArea : public QWidget {
public:
    explicit DrawingArea(CPartView* owner) : QWidget(owner), m_owner(owner) {
        // Draw covers the whole area in each of its branches, so Qt need not erase the background
        // first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // A click must give the canvas the focus, because a pane's shortcuts work only while the
        // focus is inside the pane.
        setFocusPolicy(Qt::StrongFocus);
        setMinimumSize(120, 120);
    }
    QSize sizeHint() const override { return kCanvasHint; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_owner->Draw(painter);
    }
    void mousePressEvent(QMouseEvent* event) override {
        m_last = event->position();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // The step is measured from the previous event and not from the press, so the turns and
        // pans add up over a drag.
        const QPointF delta = event->position() - m_last;
        m_last = event->position();
        const Qt::MouseButtons buttons = event->buttons();
        // The middle button, or the left one with Shift, pans; the left one alone turns. With both
        // buttons down panning wins, and a move without buttons only updates m_last.
        const bool pan = (buttons & Qt::MiddleButton) ||
                         ((buttons & Qt::LeftButton) && (event->modifiers() & Qt::ShiftModifier));
        if (pan)
            m_owner->PanBy(delta);
        else if (buttons & Qt::LeftButton)
            m_owner->TurnBy(delta);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The buttons of a release event no longer include the one just let go, so the picture
        // settles only when the last button is up.
        if (!event->buttons()) m_owner->Settled();
        event->accept();
    }
    void wheelEvent(QWheelEvent* event) override {
        // Qt reports 120 units for a usual wheel notch: 240 gives 2 notches, and a fine step of 30
        // from a touchpad gives 0.25.
        m_owner->ZoomAt(event->position(), event->angleDelta().y() / 120.0);
        event->accept();
    }

private:
    CPartView* m_owner;
    QPointF m_last;
};

}  // namespace

// The order of the steps matters. CreateActions needs the canvas for the context menu,
// CreateClipBar needs the actions, and the update listener comes after both because Refresh ends
// in Changed, which uses the widgets and actions made before.
CPartView::CPartView(CDocVnx& doc, QWidget* frame, Placement placement)
    : QMainWindow(frame, placement == Placement::kPane
                             ? Qt::WindowFlags(Qt::Widget)
                             : Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                   Qt::WindowMinMaxButtonsHint),
      m_doc(doc),
      m_placement(placement) {
    setObjectName(placement == Placement::kPane ? QStringLiteral("part-pane")
                                                : QStringLiteral("part-view"));
    m_canvas = new DrawingArea(this);
    if (placement == Placement::kPane) {
        setWindowFlags(Qt::Widget);  // a main window is always made a window of its own
        auto* body = new QWidget(this);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        layout->addWidget(m_canvas, 1);
        // Only a pane gets this label, which is why UpdateFigures tests the pointer.
        m_figures = new QLabel(body);
        m_figures->setObjectName(QStringLiteral("part-figures"));
        m_figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_figures->setContentsMargins(4, 0, 4, 2);
        layout->addWidget(m_figures);
        setCentralWidget(body);
    } else {
        setCentralWidget(m_canvas);
    }
    m_settle = new QTimer(this);
    // Each movement restarts this timer, so it fires once, after the last one.
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &CPartView::Settled);
    m_threads = QThread::idealThreadCount();
    m_renderer.SetThreads(m_threads);
    CreateActions();
    CreateClipBar();
    UpdateTitle();
    m_updates = m_doc.AddUpdateListener([this](int) { Refresh(); });
    Views().push_back(this);
}

CPartView::~CPartView() {
    m_updates.Reset();  // before Release, which no update may interrupt
    Release();
    // The erase needs a valid position; it has one because the constructor puts every view in the
    // list.
    Views().erase(std::find(Views().begin(), Views().end(), this));
}

void CPartView::CreateActions() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    m_saveView = file->addAction(tr("Save View &As..."), this, &CPartView::OnSaveViewAs);
    m_saveView->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    file->addSeparator();
    // Only a window of its own can be closed with Escape; a pane gets no such command.
    if (m_placement == Placement::kWindow) {
        QAction* close = file->addAction(tr("&Close"), this, &QWidget::close);
        close->setShortcut(QKeySequence(Qt::Key_Escape));
    }

    QMenu* view = menuBar()->addMenu(tr("&View"));
    // Views count from 1 while the arrays count from 0, so view n takes name and slot n - 1. The
    // separator after view 6 parts the six straight views from the corner views.
    for (int n = 1; n <= kStandardViews; ++n) {
        QAction* action = view->addAction(tr(kViewNames[n - 1]), this, [this, n] {
            m_renderer.SetStandardView(n);
            Changed();
        });
        action->setShortcut(ViewKey(n));
        action->setData(n);
        m_views[n - 1] = action;
        if (n == 6) view->addSeparator();
    }
    view->addSeparator();
    m_fit = view->addAction(tr("&Fit"), this, [this] {
        m_renderer.Fit();
        Changed();
    });
    m_fit->setShortcuts({QKeySequence(Qt::Key_F), QKeySequence(Qt::Key_Home)});
    view->addSeparator();
    m_edges = view->addAction(tr("&Edges"));
    m_edges->setCheckable(true);
    m_edges->setShortcut(QKeySequence(Qt::Key_E));
    // The toggled signal also fires when SetDefaults changes the check mark, so the renderer
    // follows the action whichever way it was set.
    connect(m_edges, &QAction::toggled, this, [this](bool on) {
        m_renderer.SetEdges(on);
        Changed();
    });
    m_axes = view->addAction(tr("&Axes"));
    m_axes->setCheckable(true);
    m_axes->setChecked(true);
    m_axes->setShortcut(QKeySequence(Qt::Key_A));
    // The axes are painted over the finished picture, so a repaint is enough and the cached
    // picture can stay.
    connect(m_axes, &QAction::toggled, this, [this] { m_canvas->update(); });
    m_clip = view->addAction(tr("&Clip Plane"));
    m_clip->setCheckable(true);
    m_clip->setShortcut(QKeySequence(Qt::Key_C));
    // Switching on takes the slider's present value, so the plane appears where the slider stands.
    // The slider is made later, in CreateClipBar, which is early enough because this runs only on
    // a toggle.
    connect(m_clip, &QAction::toggled, this, [this](bool on) {
        m_clipSlider->setEnabled(on);
        SetClipDepth(m_clipSlider->value());
    });
    // QSlider keeps its value within the range, so a step past the end stops there. The keys also
    // move the slider while clipping is off; SetClipDepth then passes the new depth with the plane
    // still off.
    QAction* nearer = view->addAction(tr("Clip Plane &Nearer"), this, [this] {
        m_clipSlider->setValue(m_clipSlider->value() - kClipKeyStep);
    });
    nearer->setShortcut(QKeySequence(Qt::Key_BracketLeft));
    QAction* farther = view->addAction(tr("Clip Plane Fa&rther"), this, [this] {
        m_clipSlider->setValue(m_clipSlider->value() + kClipKeyStep);
    });
    farther->setShortcut(QKeySequence(Qt::Key_BracketRight));
    // Shortcuts of this window only (the digits stay the list's in the main window), also
    // while its menu bar is hidden or has no focus; a pane's only while it has the focus.
    const Qt::ShortcutContext context =
        m_placement == Placement::kPane ? Qt::WidgetWithChildrenShortcut : Qt::WindowShortcut;
    for (QAction* action : findChildren<QAction*>()) {
        action->setShortcutContext(context);
        addAction(action);
    }
    // A pane's commands are on its toolbar and its context menu; the main window has the menu.
    if (m_placement == Placement::kPane) {
        menuBar()->hide();
        m_canvas->setContextMenuPolicy(Qt::ActionsContextMenu);
        for (QMenu* menu : {view, file}) m_canvas->addAction(menu->menuAction());
    }
}

void CPartView::CreateClipBar() {
    QToolBar* bar = addToolBar(tr("Display"));
    bar->setObjectName(QStringLiteral("part-view-display"));
    bar->setMovable(false);
    bar->addAction(m_edges);
    bar->addAction(m_axes);
    bar->addAction(m_clip);
    m_clipSlider = new QSlider(Qt::Horizontal, bar);
    m_clipSlider->setRange(0, kClipSteps);
    // The middle position is set before the signals are connected, so building the bar does not
    // yet call SetClipDepth.
    m_clipSlider->setValue(kClipSteps / 2);
    m_clipSlider->setEnabled(false);
    m_clipSlider->setToolTip(tr("Depth of the clip plane, from the front to the back"));
    connect(m_clipSlider, &QSlider::valueChanged, this, &CPartView::SetClipDepth);
    // sliderMoved comes only from dragging, so a drag shows coarse pictures until the release or a
    // pause, while a value set by key goes through SetClipDepth alone and is drawn in full
    // quality.
    connect(m_clipSlider, &QSlider::sliderMoved, this, &CPartView::Moving);
    connect(m_clipSlider, &QSlider::sliderReleased, this, &CPartView::Settled);
    bar->addWidget(m_clipSlider);
}

// Takes the view's number from 1 upward; 0 or a number past the last view gives null.
QAction* CPartView::StandardViewAction(int n) const {
    return n >= 1 && n <= kStandardViews ? m_views[n - 1] : nullptr;
}

void CPartView::SetClipDepth(int position) {
    // The depth is a fraction of the slider's range: position 0 gives 0.0 and kClipSteps gives
    // 1.0. The cast to double keeps the division from being done in integers, which would leave
    // only those two values.
    m_renderer.SetClip(m_clip->isChecked(), double(position) / kClipSteps);
    Changed();
}

void CPartView::ShowPart(const QString& name) {
    // The same name is left alone if its mesh is already shown or the view is hidden. A visible
    // view without a mesh goes on and tries to load again.
    if (name == m_name && (m_shown || !isVisible())) return;
    Release();
    m_name = name;
    // The renderer is emptied so that it does not go on drawing the previous part when the new one
    // cannot be loaded or the view is hidden.
    m_renderer.SetMesh({});
    if (isVisible()) Load();
    UpdateTitle();
    Changed();
}

// Triangle count, size and volume come from the archive's entry and need no decoded mesh; the box
// is added only while a mesh is shown. A name the archive does not know gives an empty text.
QString CPartView::FiguresText() const {
    const int part = m_name.isEmpty() ? -1 : m_doc.Archive().FindPart(m_name.toStdString());
    if (part < 0) return {};
    const PartEntry& entry = m_doc.Archive().Parts()[size_t(part)];
    const auto figure = [](double value, int decimals) {
        return QString::fromStdString(FormatFigure(value, decimals));
    };
    QString text = entry.triangles == 1
                       ? tr("1 triangle")
                       : tr("%1 triangles").arg(figure(double(entry.triangles), 0));
    text += tr(", %1 bytes").arg(figure(double(entry.size), 0));
    if (m_shown && entry.triangles > 0) {
        // The box holds a low and a high value for each axis in turn, so a size is the difference
        // of two neighbours. Dividing by the grid scale brings it back to the file's units: 10 and
        // 30 on a grid of 4 would give 5.00.
        float box[6];
        m_shown->GetBoundingBox(box);
        const double grid = StlGridScale;
        text += tr(", box %1 \u00d7 %2 \u00d7 %3")
                    .arg(figure((double(box[1]) - box[0]) / grid, 2),
                         figure((double(box[3]) - box[2]) / grid, 2),
                         figure((double(box[5]) - box[4]) / grid, 2));
    }
    text += tr(", volume %1").arg(figure(entry.volume, 1));
    return text;
}

void CPartView::UpdateFigures() {
    if (m_figures) m_figures->setText(FiguresText());
}

void CPartView::Refresh() {
    if (m_name.isEmpty()) return;
    const int k = m_doc.Archive().FindMeshObject(m_name.toStdString());
    const MDynBase* object = k < 0 ? nullptr : m_doc.Archive().DataObjects()[size_t(k)].Get();
    // The objects are compared by address: an update may have put another mesh under the same name
    // or removed it. In both cases the old one is released, and Load fetches the present one if
    // the view is visible.
    if (!m_shown || object != static_cast<MDynBase*>(m_shown.Get())) {
        Release();
        if (!object) m_renderer.SetMesh({});
        if (isVisible()) Load();
    }
    UpdateTitle();
    Changed();
}

// Takes hold of the part's mesh and decodes it if needed. When the mesh is not found or does not
// decode, m_shown stays empty and Draw writes a message in place of the picture.
void CPartView::Load() {
    if (m_shown || m_name.isEmpty()) return;
    const int k = m_doc.Archive().FindMeshObject(m_name.toStdString());
    IVSTLData* mesh =
        k < 0 ? nullptr : MDynCast<IVSTLData>(m_doc.Archive().DataObjects()[size_t(k)].Get());
    if (!mesh) return;
    // This must be asked before LoadMesh, since afterwards the answer would be yes in either case.
    // Only a mesh that this view decoded is its to unload.
    const bool wasLoaded = mesh->IsLoaded();
    if (!mesh->LoadMesh()) return;
    m_decodedHere = !wasLoaded;
    m_shown.Share(mesh);
    // Shown again after a hide: the camera stays as the user left it.
    if (m_renderer.Mesh() != mesh) m_renderer.SetMesh(m_shown);
}

// Every view, so that one that lets go of a mesh it decoded leaves it decoded for another that
// still shows it (the pane and the window of its own often show the same part).
std::vector<CPartView*>& CPartView::Views() {
    static std::vector<CPartView*> views;
    return views;
}

// Lets go of the mesh, and unloads it only when no other view shows it. If the pane decoded a part
// that a window also shows, hiding the pane passes the duty to the window, and closing the window
// then unloads it. The renderer is not told here, which lets Load recognise the same mesh later
// and keep the camera.
void CPartView::Release() {
    if (m_shown && m_decodedHere) {
        const auto other = std::find_if(Views().begin(), Views().end(), [&](CPartView* v) {
            return v != this && v->m_shown.Get() == m_shown.Get();
        });
        if (other != Views().end())
            (*other)->m_decodedHere = true;
        else
            m_shown->UnloadMesh();
    }
    m_shown.Reset();
    m_decodedHere = false;
    m_cached = QImage();
}

// Nothing is rendered here: Qt merges update requests, so several changes before the next paint
// cost one picture.
void CPartView::Changed() {
    m_cached = QImage();
    UpdateFigures();
    m_saveView->setEnabled(HasPart());
    m_canvas->update();
}

void CPartView::UpdateTitle() {
    const std::string name = m_name.toStdString();
    if (m_name.isEmpty() || m_doc.Archive().FindPart(name) < 0) {
        setWindowTitle(tr("Part View"));
        return;
    }
    const uint32_t triangles = m_doc.Archive().GetPartTriangles(name);
    const QString count = QString::fromStdString(FormatGroupedNumber(double(triangles), 0));
    // Both values go into one call of arg, so a "%2" inside the part's name is not taken for the
    // place of the count.
    setWindowTitle(triangles == 1 ? tr("%1 - 1 triangle").arg(m_name)
                                  : tr("%1 - %2 triangles").arg(m_name, count));
}

QSize CPartView::CanvasPixels() const {
    const qreal dpr = m_canvas->devicePixelRatioF();
    return QSize(int(std::lround(m_canvas->width() * dpr)),
                 int(std::lround(m_canvas->height() * dpr)));
}

void CPartView::SetDefaults(bool edges, int background, int threads) {
    m_edges->setChecked(edges);
    // Out of range settings are made usable: a background of 7 becomes 2, and a thread count of 0
    // or less takes the number Qt finds ideal.
    m_background = std::clamp(background, 0, 2);
    m_threads = threads > 0 ? threads : QThread::idealThreadCount();
    m_renderer.SetThreads(m_threads);
    Changed();
}

// Built anew for each rendering, so a changed palette or background needs no more than a call of
// Changed.
ViewLook CPartView::Look() const {
    const auto ivColor = [](const QColor& c) {
        return IVColor{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 0};
    };
    const QPalette& p = palette();
    ViewLook look;
    look.background = ivColor(m_background == 1   ? QColor(48, 50, 54)
                              : m_background == 2 ? QColor(Qt::white)
                                                  : p.color(QPalette::Active, QPalette::Button));
    // The palette's accent, softened toward grey so that the light shows on it; back faces in
    // a dark red of the same weight, as the cut's inside.
    const QColor accent = p.color(QPalette::Active, QPalette::Highlight);
    // Qt reports a negative hue for a grey accent, which 0.6 replaces; its saturation of 0 still
    // makes the part grey. A strong accent with saturation 0.9 is cut to 0.45, and the brightness
    // is 0.92 whatever the accent's own.
    const QColor part = QColor::fromHsvF(accent.hsvHueF() < 0 ? 0.6f : accent.hsvHueF(),
                                         std::min(0.45f, accent.hsvSaturationF()), 0.92f);
    look.part = ivColor(part);
    look.back = ivColor(QColor::fromHsvF(0.0, 0.55, 0.62));
    look.antialias = m_antialias;
    return look;
}

QImage CPartView::Picture(QSize devicePixels) {
    return ToQImage(RenderLit(m_renderer, devicePixels.width(), devicePixels.height(),
                              IVPartView::Quality::Full, Look(), m_threads));
}

void CPartView::Draw(QPainter& painter) {
    const QRect area = m_canvas->rect();
    // The window may have been asked to release meshes while it still showed (a save, say).
    if (m_shown && !m_shown->IsLoaded()) {
        // LoadMesh stands first so that it is called even if the flag is already set. A mesh
        // decoded again here becomes this view's to unload, and a failure leaves the flag as it
        // was.
        m_decodedHere = m_shown->LoadMesh() || m_decodedHere;
        m_cached = QImage();
    }
    if (!m_shown) {
        painter.fillRect(area, palette().color(QPalette::Active, QPalette::Button));
        painter.setPen(palette().color(QPalette::Active, QPalette::ButtonText));
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap,
                         CPreviewBar::StateText(m_name.isEmpty() ? CPreviewBar::kNoFileSelected
                                                                 : CPreviewBar::kNotAvailable));
        return;
    }
    const QSize pixels = CanvasPixels();
    // A coarse picture is stretched smoothly over the area and is neither cached nor given axes,
    // as the next movement replaces it.
    if (m_coarse) {
        const QImage coarse = ToQImage(RenderLit(m_renderer, pixels.width(), pixels.height(),
                                                 IVPartView::Quality::Coarse, Look(), m_threads));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(area), coarse);
        return;
    }
    // The size of a QImage counts device pixels whatever its ratio, so this comparison still holds
    // after the ratio is set. With the ratio, 900 pixels at 1.5 cover 600 logical ones.
    if (m_cached.isNull() || m_cached.size() != pixels) {
        m_cached = Picture(pixels);
        m_cached.setDevicePixelRatio(m_canvas->devicePixelRatioF());
    }
    painter.drawImage(QPointF(0, 0), m_cached);
    if (m_axes->isChecked()) DrawAxes(painter);
}

std::array<QPointF, 3> CPartView::AxisDirections() const {
    // The STL file's x, y and z in the scene: x to the right, y away from the front view's
    // viewer, z up; turned as the view turns them (screen y downward).
    const float axes[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    IVTransform turn = const_cast<IVPartView&>(m_renderer).Scene().ViewTransform();
    std::array<QPointF, 3> out;
    for (int a = 0; a < 3; ++a) {
        double sx = 0, sy = 0;
        for (int j = 0; j < 3; ++j) {
            sx += turn.linear[0][j] * axes[a][j];
            sy += turn.linear[1][j] * axes[a][j];
        }
        // Only the first two rows of the turn are used, so depth is dropped and an axis pointing
        // at the viewer shrinks to a point. With no turn at all, x gives (1, 0), z gives (0, -1),
        // which is up on the screen, and y gives (0, 0).
        out[size_t(a)] = QPointF(sx, -sy);
    }
    return out;
}

void CPartView::DrawAxes(QPainter& painter) {
    // A small triad in the lower left corner: which way the file's axes point now.
    constexpr double kLength = 26;
    const QPointF origin(kLength + 12, m_canvas->height() - kLength - 12);
    const QColor colours[3] = {QColor(210, 50, 50), QColor(40, 160, 60), QColor(50, 90, 220)};
    const char* names[3] = {"X", "Y", "Z"};
    const std::array<QPointF, 3> directions = AxisDirections();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int a = 0; a < 3; ++a) {
        const QPointF tip = origin + directions[size_t(a)] * kLength;
        painter.setPen(QPen(colours[a], 2));
        painter.drawLine(origin, tip);
        // The letter is centred 8 beyond the tip, since (6, 7) is half of its 12 by 14 box. The
        // origin is at x = 26 + 12 = 38, so an axis pointing right ends at 64 and its letter is
        // centred on 72.
        painter.drawText(QRectF(tip + directions[size_t(a)] * 8 - QPointF(6, 7), QSizeF(12, 14)),
                         Qt::AlignCenter, QLatin1String(names[a]));
    }
}

void CPartView::TurnBy(QPointF logicalDelta) {
    if (!m_shown) return;
    // Turning uses logical pixels, so the same drag gives the same angle at any screen scale;
    // panning and zooming convert to device pixels because they refer to places in the picture.
    m_renderer.Turn(logicalDelta.x() * kDegreesPerPixel, logicalDelta.y() * kDegreesPerPixel);
    Moving();
}

void CPartView::PanBy(QPointF logicalDelta) {
    if (!m_shown) return;
    const qreal dpr = m_canvas->devicePixelRatioF();
    const QSize pixels = CanvasPixels();
    m_renderer.Pan(logicalDelta.x() * dpr, logicalDelta.y() * dpr, pixels.width(), pixels.height());
    Moving();
}

void CPartView::ZoomAt(QPointF logicalPoint, double notches) {
    if (!m_shown || notches == 0) return;
    const qreal dpr = m_canvas->devicePixelRatioF();
    const QSize pixels = CanvasPixels();
    // The factor is a power, so steps in and out cancel: two notches give the square of
    // kZoomPerNotch, and one notch back divides by it once.
    m_renderer.Zoom(std::pow(kZoomPerNotch, notches), logicalPoint.x() * dpr,
                    logicalPoint.y() * dpr, pixels.width(), pixels.height());
    Moving();
}

void CPartView::Moving() {
    m_coarse = true;
    // Starting a running timer sets it back to the full time, so the coarse pictures last until
    // kSettleMs after the last movement.
    m_settle->start(kSettleMs);
    Changed();
}

void CPartView::Settled() {
    // A release can come before the timer fires; left running, it would drop the finished picture
    // and have it rendered a second time.
    m_settle->stop();
    m_coarse = false;
    Changed();
}

void CPartView::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The picture is drawn on the palette's face colour.
    if (event->type() == QEvent::PaletteChange) Changed();
}

void CPartView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // ShowPart and Refresh do not load while the view is hidden, so the decoding they left out is
    // done here.
    Load();
    UpdateTitle();
    Changed();
}

void CPartView::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    Release();
    Changed();
}

// Renders afresh in full quality at the size asked for, so neither the cached picture nor a
// movement in progress affects the file. The axes are not in it, because only Draw paints them.
Status CPartView::SaveView(const QString& path, QSize devicePixels) {
    if (!HasPart()) return Status::InvalidArgument("no part is shown");
    if (devicePixels.width() <= 0 || devicePixels.height() <= 0)
        return Status::InvalidArgument("picture size is empty");
    const IVImage image = RenderLit(m_renderer, devicePixels.width(), devicePixels.height(),
                                    IVPartView::Quality::Full, Look(), m_threads);
    // The size was found positive above, so an empty image here is reported as a size that is too
    // large.
    if (image.width <= 0) return Status::InvalidArgument("picture size is too large");
    return WritePng(image, path.toStdString());
}

void CPartView::OnSaveViewAs() {
    if (!HasPart()) return;
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Save View As"));
    auto* form = new QFormLayout(&dialog);
    auto* path = new QLineEdit(&dialog);
    path->setText(m_name + QStringLiteral(".png"));
    auto* browse = new QPushButton(tr("C&hoose..."), &dialog);
    // Capturing the locals by reference works because the dialog runs and ends within this method.
    connect(browse, &QPushButton::clicked, &dialog, [&] {
        const QString chosen = QFileDialog::getSaveFileName(
            &dialog, tr("Save View As"), path->text(), tr("PNG pictures (*.png)"));
        if (!chosen.isEmpty()) path->setText(chosen);
    });
    auto* file = new QHBoxLayout;
    file->addWidget(path);
    file->addWidget(browse);
    form->addRow(tr("&File:"), file);
    const QSize pixels = CanvasPixels();
    auto* width = new QSpinBox(&dialog);
    auto* height = new QSpinBox(&dialog);
    // The range must be set before the values: a QSpinBox ends at 99 by default and would cut a
    // width of 900 down to that.
    for (QSpinBox* box : {width, height}) box->setRange(1, 16384);
    width->setValue(pixels.width());
    height->setValue(pixels.height());
    form->addRow(tr("&Width (pixels):"), width);
    form->addRow(tr("&Height (pixels):"), height);
    // Made without a parent; adding it to the form hands it to the dialog.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    const Status saved = SaveView(path->text(), QSize(width->value(), height->value()));
    if (!saved.ok())
        QMessageBox::warning(this, tr("Save View As"), QString::fromStdString(saved.ToString()));
}
