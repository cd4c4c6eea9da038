#include "ui/CPartView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "UiTest.h"
#include "app/ViewLighting.h"
#include "archive/CDocVnx.h"
#include "docmodel/IVParEngine.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/IVScene.h"
#include "render/IVEngine.h"
#include "render/RenderPreviewImage.h"
#include "ui/CMainFrame.h"
#include "ui/CViewVnx.h"
#include "ui/FCChkListCtrl.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr QSize kCanvas(240, 180);

// An axis-aligned box from `lo` to `hi` as 12 facets with outward normals.
void AddBox(std::vector<float>& facets, const float lo[3], const float hi[3]) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            float corner[4][3];
            const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k) {
                corner[k][axis] = side ? hi[axis] : lo[axis];
                // Counter-clockwise seen from outside: reversed on the low side.
                const float a = uv[side ? k : 3 - k][0], b = uv[side ? k : 3 - k][1];
                corner[k][u] = a ? hi[u] : lo[u];
                corner[k][v] = b ? hi[v] : lo[v];
            }
            float normal[3] = {0, 0, 0};
            normal[axis] = side ? 1.0f : -1.0f;
            for (const int* t : {(const int[]){0, 1, 2}, (const int[]){0, 2, 3}}) {
                facets.insert(facets.end(), normal, normal + 3);
                for (int k = 0; k < 3; ++k)
                    facets.insert(facets.end(), corner[t[k]], corner[t[k]] + 3);
            }
        }
    }
}

// A low bar and a tall block beside one end of it, an L from above: every standard view
// looks different.
void WriteStep(const fs::path& path) {
    std::vector<float> facets;
    const float slabLo[3] = {0, 0, 0}, slabHi[3] = {30, 10, 10};
    const float blockLo[3] = {0, 10, 0}, blockHi[3] = {10, 20, 18};
    AddBox(facets, slabLo, slabHi);
    AddBox(facets, blockLo, blockHi);
    WriteStlFacets(path, facets);
}

QColor Face(const QWidget& w) { return w.palette().color(QPalette::Active, QPalette::Button); }

// What the engine draws for view point n fitted to the part, with the preview's look, lit as
// the view lights it (without smoothing).
QImage EnginePicture(IVSTLData& mesh, int n, QSize size, const ViewLook& look) {
    const IVColor face = look.background;
    MDynPtr<IVParEngine> parameters = MDynPtr<IVParEngine>::Make();
    parameters->flags = IVEngine::kFlagOffscreen;
    parameters->mode = IVEngine::kModeTrueColor;
    IVEngine engine;
    engine.SetBackground(face);
    (void)engine.SetParameters(*parameters);
    EXPECT_TRUE(engine.SetSize(size.width(), size.height()));
    engine.SetViewport(0, 0, size.width() - 1, size.height() - 1, 1.0f);
    MDynPtr<IVScene> scene = MDynPtr<IVScene>::Make();
    MDynPtr<IVObject> object;
    object.Share(&mesh);
    (void)scene->AddObject(object, PreviewDisplayParameters(mesh), 0);
    scene->SetStandardView(n);
    FitView(*scene);
    engine.SetScene(scene.Get());
    (void)engine.Render();
    engine.SetScene(nullptr);
    const IVImage image = LightPicture(engine.Dib().ToImage(), engine.Raster(), look);
    return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                  QImage::Format_RGB32)
        .copy();
}

class PartViewTest : public ::testing::Test, public UiFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        WriteStep(dir / "step.stl");
        WriteTetrahedron(dir / "tetra.stl");
        doc = OpenNewArchive("view.vnx");
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(doc->AddFiles({P("step.stl"), P("tetra.stl")}));
        frame = static_cast<CMainFrame*>(app->MainFrame());
        frame->ShowFrame();
        view = &frame->PartView();
        view->Canvas().setFixedSize(kCanvas);
        // Sharp silhouettes, for the tests that follow the part's outline pixel by pixel.
        view->SetAntialias(false);
        view->AxesAction()->setChecked(false);
        Select(Row("step"));
        frame->Action(CMainFrame::kPreview)->trigger();
        ASSERT_TRUE(view->isVisible());
        // The offscreen platform leaves activation to the program.
        QApplication::setActiveWindow(view);
        ASSERT_EQ(QApplication::activeWindow(), view);
    }
    int Row(const std::string& name) const {
        const auto& parts = doc->Archive().Parts();
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].name == name) return int(i);
        return -1;
    }
    IVSTLData& Mesh(const std::string& name) const {
        const int k = doc->Archive().FindMeshObject(name);
        return *MDynCast<IVSTLData>(doc->Archive().DataObjects()[size_t(k)].Get());
    }
    void Select(int row) {
        frame->View().List().DeselectAllRows();
        frame->View().List().SetRowSelected(row, true);
        QCoreApplication::processEvents();  // the view follows once the selection settles
    }
    // What the drawing area shows once the pointer rests.
    QImage Shown() {
        view->Settled();
        return view->Canvas().grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(view, Qt::Key(key), modifiers);
    }
    void Drag(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint from, QPoint by,
              int steps) {
        QWidget& canvas = view->Canvas();
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
            QMouseEvent e(type, QPointF(at), canvas.mapToGlobal(QPointF(at)), button, held,
                          modifiers);
            QCoreApplication::sendEvent(&canvas, &e);
        };
        send(QEvent::MouseButtonPress, from, button);
        for (int k = 1; k <= steps; ++k) send(QEvent::MouseMove, from + by * k / steps, button);
        send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    }
    CDocVnx* doc = nullptr;
    CMainFrame* frame = nullptr;
    CPartView* view = nullptr;
};

// Share of the pixels of `b` that equal those of `a` moved by `shift`, over the pixels that
// are inside both.
double Agreement(const QImage& a, const QImage& b, QPoint shift) {
    int compared = 0, same = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const QPoint from = QPoint(x, y) - shift;
            if (!a.rect().contains(from)) continue;
            ++compared;
            same += a.pixel(from) == b.pixel(x, y);
        }
    return compared ? double(same) / compared : 0;
}

TEST_F(PartViewTest, StandardViewKeysShowTheEnginesPictureOfThatViewPoint) {
    struct Case {
        int n;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {1, Qt::Key_1, {}},
        {2, Qt::Key_2, {}},
        {3, Qt::Key_3, {}},
        {4, Qt::Key_4, {}},
        {5, Qt::Key_5, {}},
        {6, Qt::Key_6, {}},
        {7, Qt::Key_7, {}},
        {8, Qt::Key_8, {}},
        {9, Qt::Key_9, {}},
        {10, Qt::Key_0, {}},
        {11, Qt::Key_1, Qt::ControlModifier},
        {12, Qt::Key_2, Qt::ControlModifier},
        {13, Qt::Key_3, Qt::ControlModifier},
        {14, Qt::Key_4, Qt::ControlModifier},
    };
    IVSTLData& mesh = Mesh("step");
    std::vector<QImage> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        view->Renderer().Turn(17, 9);  // whatever came before, the key sets the view
        Key(c.key, c.modifiers);
        EXPECT_EQ(view->Renderer().StandardView(), c.n);
        const QImage shown = Shown();
        ASSERT_EQ(shown.size(), kCanvas);
        EXPECT_TRUE(shown == EnginePicture(mesh, c.n, kCanvas, view->Look()));
        for (size_t k = 0; k < seen.size(); ++k) EXPECT_FALSE(shown == seen[k]) << k + 1;
        seen.push_back(shown);
    }
    EXPECT_EQ(view->StandardViewAction(5)->text().toStdString(), "&Front");
    EXPECT_EQ(view->StandardViewAction(3)->text().toStdString(), "&Top");
}

TEST_F(PartViewTest, DragTurnsByHalfADegreePerPixelAndPansWithTheMiddleButtonOrShift) {
    struct Case {
        const char* why;
        QPoint by;
        int steps;
        double yaw, pitch;  // degrees
    };
    const Case cases[] = {
        {"right", {60, 0}, 3, 30, 0},
        {"left", {-90, 0}, 1, -45, 0},
        {"down", {0, 40}, 4, 0, 20},
        {"up and right", {20, -30}, 5, 10, -15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Key(Qt::Key_5);  // the front: the view's axes are the scene's
        Drag(Qt::LeftButton, {}, {120, 90}, c.by, c.steps);
        // Turntable: R = Rx(pitch) · Ry(yaw).
        const double a = c.yaw * kPi / 180, b = c.pitch * kPi / 180;
        const double expected[3][3] = {
            {std::cos(a), 0, std::sin(a)},
            {std::sin(b) * std::sin(a), std::cos(b), -std::sin(b) * std::cos(a)},
            {-std::cos(b) * std::sin(a), std::sin(b), std::cos(b) * std::cos(a)},
        };
        const IVTransform& r = view->Renderer().Scene().ViewTransform();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.linear[i][j], expected[i][j], 1e-5);
    }
    // Panning moves the picture with the pointer and turns nothing.
    for (const auto& [button, modifiers] :
         {std::pair{Qt::MiddleButton, Qt::KeyboardModifiers{}},
          std::pair{Qt::LeftButton, Qt::KeyboardModifiers{Qt::ShiftModifier}}}) {
        Key(Qt::Key_7);
        const QImage before = Shown();
        Drag(button, modifiers, {100, 80}, {40, 24}, 4);
        EXPECT_EQ(view->Renderer().StandardView(), 7);
        EXPECT_GT(Agreement(before, Shown(), {40, 24}), 0.99);
    }
}

TEST_F(PartViewTest, WheelZoomsAboutThePointerAndFitBringsThePartBack) {
    Key(Qt::Key_7);
    const QImage before = Shown();
    const QPointF at(70, 60);  // off the centre: a zoom about the centre would move it
    QWheelEvent wheel(at, view->Canvas().mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view->Canvas(), &wheel);
    const double factor = std::pow(CPartView::kZoomPerNotch, 3);
    const QImage after = Shown();
    int compared = 0, same = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            const QPoint from(int(at.x() + (x + 0.5 - at.x()) / factor),
                              int(at.y() + (y + 0.5 - at.y()) / factor));
            const bool part = QColor(after.pixel(x, y)) != Face(*view);
            const bool was = QColor(before.pixel(from)) != Face(*view);
            ++compared;
            same += part == was;
        }
    EXPECT_GT(same, compared * 97 / 100);
    for (int key : {Qt::Key_F, Qt::Key_Home}) {
        QCoreApplication::sendEvent(&view->Canvas(), &wheel);
        Key(key);
        EXPECT_TRUE(Shown() == before) << key;
    }
}

TEST_F(PartViewTest, DisplayKeysReachTheRendererAndTheClipPlaneCutsThePicture) {
    Key(Qt::Key_7);
    const QImage whole = Shown();
    Key(Qt::Key_E);
    EXPECT_TRUE(view->Renderer().Edges());
    EXPECT_FALSE(Shown() == whole);
    Key(Qt::Key_E);
    EXPECT_FALSE(view->Renderer().Edges());

    Key(Qt::Key_C);
    ASSERT_TRUE(view->Renderer().ClipOn());
    EXPECT_TRUE(view->ClipSlider().isEnabled());
    EXPECT_DOUBLE_EQ(view->Renderer().ClipDepth(), 0.5);
    Key(Qt::Key_BracketRight);
    EXPECT_DOUBLE_EQ(view->Renderer().ClipDepth(), 0.52);
    Key(Qt::Key_BracketLeft);
    const QImage cut = Shown();
    // Half the part is gone and the inside shows red where the front was.
    int red = 0, differ = 0;
    for (int y = 0; y < cut.height(); ++y)
        for (int x = 0; x < cut.width(); ++x) {
            const QColor c(cut.pixel(x, y));
            red += c.red() > c.green() + 40 && c.red() > c.blue() + 40;
            differ += cut.pixel(x, y) != whole.pixel(x, y);
        }
    EXPECT_GT(red, 200);
    EXPECT_GT(differ, 400);
    view->ClipSlider().setValue(CPartView::kClipSteps);
    const QImage none = Shown();
    int drawn = 0;
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x) drawn += QColor(none.pixel(x, y)) != Face(*view);
    EXPECT_EQ(drawn, 0);
    Key(Qt::Key_C);
    EXPECT_TRUE(Shown() == whole);
}

TEST_F(PartViewTest, FollowsTheSelectionAndKeepsOnlyTheShownMeshDecoded) {
    frame->PartPane().hide();  // the window of its own alone: the pane keeps what it shows
    EXPECT_EQ(view->windowTitle().toStdString(), "step - 24 triangles");
    EXPECT_TRUE(Mesh("step").IsLoaded());
    // A mesh someone else keeps decoded (the part added last, for the next save) stays so.
    ASSERT_TRUE(Mesh("tetra").LoadMesh());
    Select(Row("tetra"));
    EXPECT_EQ(view->windowTitle().toStdString(), "tetra - 4 triangles");
    EXPECT_TRUE(view->HasPart());
    EXPECT_FALSE(Mesh("step").IsLoaded());
    Select(Row("step"));
    EXPECT_TRUE(Mesh("step").IsLoaded());
    EXPECT_TRUE(Mesh("tetra").IsLoaded());
    EXPECT_TRUE(frame->Action(CMainFrame::kSaveView)->isEnabled());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(Mesh("step").IsLoaded());
    // Hidden, it follows by name only; shown again, it decodes what it shows.
    Select(Row("tetra"));
    Select(Row("step"));
    EXPECT_FALSE(Mesh("step").IsLoaded());
    frame->Action(CMainFrame::kPreview)->trigger();
    EXPECT_TRUE(Mesh("step").IsLoaded());
    EXPECT_TRUE(view->HasPart());
}

TEST_F(PartViewTest, SaveViewWritesWhatTheViewShowsAtTheChosenSize) {
    Key(Qt::Key_8);
    Drag(Qt::LeftButton, {}, {50, 50}, {33, 12}, 2);
    const QImage shown = Shown();
    ASSERT_TRUE(view->SaveView(QString::fromStdString(P("shown.png")), view->CanvasPixels()).ok());
    EXPECT_TRUE(
        QImage(QString::fromStdString(P("shown.png"))).convertToFormat(QImage::Format_RGB32) ==
        shown);
    const QSize chosen(300, 100);
    ASSERT_TRUE(view->SaveView(QString::fromStdString(P("wide.png")), chosen).ok());
    const QImage wide(QString::fromStdString(P("wide.png")));
    EXPECT_EQ(wide.size(), chosen);
    EXPECT_TRUE(wide.convertToFormat(QImage::Format_RGB32) == view->Picture(chosen));
    EXPECT_FALSE(view->SaveView(QString::fromStdString(P("none.png")), QSize(0, 10)).ok());
    EXPECT_FALSE(view->SaveView(QString::fromStdString(P("no/such/folder/x.png")), chosen).ok());
}

// Run by its own test entry with QT_SCALE_FACTOR=2 (see CMakeLists.txt).
TEST_F(PartViewTest, AtScaleTwoHasTwiceThePixelsAndTheSamePictureScaledDown) {
    if (view->Canvas().devicePixelRatioF() != 2.0) GTEST_SKIP() << "runs at scale 2 only";
    Key(Qt::Key_7);
    const QImage sharp = Shown();
    ASSERT_EQ(sharp.size(), kCanvas * 2);
    const IVImage plain = RenderLit(view->Renderer(), kCanvas.width(), kCanvas.height(),
                                    IVPartView::Quality::Full, view->Look());
    ASSERT_EQ(plain.width, kCanvas.width());
    long total = 0;
    int close = 0;
    for (int y = 0; y < kCanvas.height(); ++y)
        for (int x = 0; x < kCanvas.width(); ++x) {
            int worst = 0;
            const uint32_t p = plain.At(x, y);
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += (sharp.pixel(2 * x + (k & 1), 2 * y + (k >> 1)) >> (8 * ch)) & 0xff;
                const int d = std::abs(sum / 4 - int((p >> (8 * ch)) & 0xff));
                total += d;
                worst = std::max(worst, d);
            }
            close += worst <= 40;
        }
    const int pixels = kCanvas.width() * kCanvas.height();
    EXPECT_LT(double(total) / (3.0 * pixels), 4.0);
    EXPECT_GT(close, pixels * 96 / 100);
}

// The light is at the viewer: a face toward the viewer is brighter than one turned away, and
// in the first view no face of the part is near black; smoothing leaves the outline soft.
TEST_F(PartViewTest, TheLightMovesWithTheViewerAndTheOutlineIsSmoothed) {
    const auto brightness = [](const QImage& image, QPoint at) { return qGray(image.pixel(at)); };
    Key(Qt::Key_5);  // the front: the slab's and the block's front faces look at the viewer
    const QImage front = Shown();
    const QPoint centre(kCanvas.width() / 2, kCanvas.height() * 2 / 3);
    ASSERT_NE(QColor(front.pixel(centre)), Face(*view)) << "the part is there";
    const int toward = brightness(front, centre);
    Key(Qt::Key_7);  // the first view: three faces, each turned some way from the viewer
    const QImage turned = Shown();
    std::vector<int> grey;
    for (int y = 0; y < turned.height(); ++y)
        for (int x = 0; x < turned.width(); ++x) {
            const QColor c(turned.pixel(x, y));
            if (c == Face(*view) || (c.red() < 8 && c.green() < 8 && c.blue() < 8)) continue;
            grey.push_back(qGray(c.rgb()));
        }
    ASSERT_GT(grey.size(), 1000u);
    std::sort(grey.begin(), grey.end());
    // By share of the pixels: a few on the facets' seams and the rim may stand out.
    EXPECT_GT(toward, grey[grey.size() * 9 / 10]) << "facing the viewer is brightest";
    EXPECT_GT(grey[grey.size() / 20], 70) << "no face turned toward the viewer is near black";
    // Headlight: turning the part does not make a face toward the viewer any darker.
    Drag(Qt::LeftButton, {}, {120, 90}, {60, 30}, 3);
    Key(Qt::Key_5);
    EXPECT_EQ(brightness(Shown(), centre), toward);

    // Smoothed (as the window draws by default): the outline has shades between the part and
    // the background that the sharp picture has not.
    Key(Qt::Key_7);
    const QImage sharp = Shown();
    std::set<QRgb> sharpColours;
    for (int y = 0; y < sharp.height(); ++y)
        for (int x = 0; x < sharp.width(); ++x) sharpColours.insert(sharp.pixel(x, y));
    view->SetAntialias(true);
    const QImage smooth = Shown();
    int blended = 0;
    for (int y = 0; y < smooth.height(); ++y)
        for (int x = 0; x < smooth.width(); ++x) blended += !sharpColours.count(smooth.pixel(x, y));
    EXPECT_GT(blended, 200);
    EXPECT_EQ(smooth.size(), front.size());
}

// The triad shows where the file's axes point: in the front view x to the right and z up, y
// away (a point); turned a quarter round the vertical, x comes toward the viewer.
TEST_F(PartViewTest, TheAxisTriadFollowsTheTurn) {
    Key(Qt::Key_5);
    std::array<QPointF, 3> d = view->AxisDirections();
    EXPECT_NEAR(d[0].x(), 1, 1e-5);
    EXPECT_NEAR(d[2].y(), -1, 1e-5) << "z up (screen y grows downward)";
    EXPECT_NEAR(std::hypot(d[1].x(), d[1].y()), 0, 1e-5) << "y points away";
    Drag(Qt::LeftButton, {}, {60, 90}, {180, 0}, 6);  // 90 degrees of yaw
    d = view->AxisDirections();
    EXPECT_NEAR(std::hypot(d[0].x(), d[0].y()), 0, 1e-4) << "x now along the line of sight";
    EXPECT_NEAR(std::abs(d[1].x()), 1, 1e-4);
    const QImage without = Shown();
    view->AxesAction()->setChecked(true);
    EXPECT_FALSE(Shown() == without) << "drawn when on";
}

// Pictures for a person to look at: a corpus part from three sides and cut open.
TEST_F(PartViewTest, ScreenshotsOfAPartFromThreeSidesAndCutOpen) {
    fs::path part = testsupport::CorpusDir() / "rear_case.stl";
    if (!fs::exists(part)) part = fs::path(TRIVAULT_BINARY_DIR) / "cli" / "samples" / "gear.stl";
    if (!fs::exists(part)) GTEST_SKIP() << "neither the corpus nor the bundled samples are there";
    ASSERT_TRUE(doc->AddFiles({part.string()}));
    Select(Row(part.stem().string()));
    ASSERT_TRUE(view->HasPart());
    view->Canvas().setFixedSize(480, 400);
    view->adjustSize();
    struct Shot {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool clip;
        const char* file;
    };
    const Shot shots[] = {
        {Qt::Key_7, {}, false, "part_view_front_right_top.png"},
        {Qt::Key_2, Qt::ControlModifier, false, "part_view_back_left_top.png"},
        {Qt::Key_3, {}, false, "part_view_top.png"},
        {Qt::Key_7, {}, true, "part_view_clipped.png"},
        {Qt::Key_7, {}, true, "part_view_edges_clipped.png"},
    };
    view->SetAntialias(true);
    view->AxesAction()->setChecked(true);
    for (const Shot& s : shots) {
        Key(s.key, s.modifiers);
        if (view->Renderer().ClipOn() != s.clip) Key(Qt::Key_C);
        if (view->Renderer().Edges() != (&s == &shots[4])) Key(Qt::Key_E);
        view->Settled();
        WriteReviewPicture(view->grab().toImage(), s.file);
    }
}

}  // namespace
