/*
 * Checks the preview pane in isolation: a FakeParts store answers its image look-ups and records
 * them, while the tests set a name, call Fetch and compare the state and the grabbed pixels with
 * what is expected. A look-up that fails twice, with the rendering state in between, ends in
 * kNotAvailable. Shot fixes the palette before grabbing, so colours can be compared exactly. The
 * last test covers visibility, docking sizes and the floating window, where no images are needed.
 */
#include "ui/CPreviewBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <map>
#include <string>
#include <vector>

#include "UiTestApp.h"
#include "render/IVImage.h"

namespace {

const QColor kFace(212, 208, 200);

// A part store for the panes: images by name and selector, and a record of every look-up
// with the pane's state at that moment.
struct FakeParts {
    std::map<std::pair<std::string, int>, IVImage> images;
    // Images that appear only on the second look-up (made while the pane waits).
    std::map<std::pair<std::string, int>, IVImage> madeOnDemand;
    struct Call {
        std::string name;
        int small;
        int32_t stateDuring;
    };
    std::vector<Call> calls;
    // Set after the pane is built, because the pane's constructor already takes the look-up; until
    // then calls record -1.
    const CPreviewBar* pane = nullptr;

    CPreviewBar::ImageLookup Lookup() {
        return [this](std::string_view name, int small) -> const IVImage* {
            std::pair<std::string, int> key(std::string(name), small);
            calls.push_back({key.first, small, pane ? pane->State() : -1});
            // The first look-up moves the image into the store but still returns null; the second
            // one finds it. That plays a picture finished between the pane's two attempts.
            if (auto made = madeOnDemand.find(key); made != madeOnDemand.end()) {
                images[key] = made->second;
                madeOnDemand.erase(made);
                return nullptr;
            }
            auto it = images.find(key);
            // The pointer goes to a map node, so inserting other images leaves it valid; erasing
            // this one ends it.
            return it == images.end() ? nullptr : &it->second;
        };
    }
};

// An image whose every pixel tells where it is: red = x, green = y.
IVImage Gradient(int w, int h) {
    // Pixels are stored row by row. Coordinates are cut to 8 bits, so in an image wider than 256
    // the colours repeat: x = 300 gives red 44.
    IVImage image{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.pixels.push_back(IVImage::Pack(uint8_t(x), uint8_t(y), 7));
    return image;
}

QImage Shot(CPreviewBar& pane) {
    QPalette pal = pane.palette();
    pal.setColor(QPalette::Button, kFace);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pane.setPalette(pal);
    return pane.grab().toImage();
}

QRgb Rgb(const QColor& c) { return c.rgb() & 0xffffffu; }
QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffffu; }

// The box around the text pixels, or an empty rectangle.
QRect InkBox(const QImage& image) {
    // A default QRect is null, and uniting it with a pixel gives just that pixel, so the box
    // starts at the first dark pixel found.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 120) box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

TEST(CPreviewBar, ShowsEachMessageWrappedAndCentredInTheSmallPane) {
    UiTestApp();
    QWidget frame;
    CPreviewBar pane(&frame, 67, 67, 0xe805, CPreviewBar::kSmallImage, nullptr);
    struct Case {
        int32_t state;
        const char* text;
    };
    const Case kCases[] = {
        {CPreviewBar::kRendering, "Rendering preview image..."},
        {CPreviewBar::kNotAvailable, "Preview not available"},
        {CPreviewBar::kNoFileSelected, "No file selected"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        pane.SetState(c.state);
        EXPECT_EQ(CPreviewBar::StateText(pane.State()), QString::fromLatin1(c.text));
        QImage shot = Shot(pane);
        if (c.state == CPreviewBar::kRendering) WriteReviewPicture(shot, "CPreviewBar.png");
        QRect ink = InkBox(shot);
        ASSERT_FALSE(ink.isEmpty()) << "no text drawn";
        // Columns run from 0 to 66, so the inset leaves 2 to 64 and the middle is 33.
        EXPECT_GE(ink.left(), 2);
        EXPECT_LE(ink.right(), 64) << "wrapped inside the 2-pixel inset";
        EXPECT_LE(std::abs(ink.center().x() - 33), 2);
        EXPECT_LE(std::abs(ink.center().y() - 33), 3);
        EXPECT_GT(ink.height(), QFontMetrics(pane.font()).height() / 2) << "more than a dot";
        EXPECT_EQ(At(shot, 0, 0), Rgb(kFace));
    }
    // The image state alone has no message, and paints only the face colour without one.
    EXPECT_TRUE(CPreviewBar::StateText(CPreviewBar::kImage).isEmpty());
}

TEST(CPreviewBar, FetchShowsTheImageOrFallsBackAfterRendering) {
    UiTestApp();
    FakeParts parts;
    parts.images[{"gear", 1}] = Gradient(67, 67);
    parts.images[{"empty", 1}] = IVImage{};  // a part without a picture
    parts.madeOnDemand[{"late", 1}] = Gradient(10, 10);
    QWidget frame;
    CPreviewBar pane(&frame, 67, 67, 0xe805, CPreviewBar::kSmallImage, parts.Lookup());
    parts.pane = &pane;

    struct Case {
        const char* name;
        int32_t final;
        std::vector<int32_t> statesDuringLookups;
    };
    // The order counts, since the first look-up sees the state the previous case left. gear is
    // found at once, so one look-up is recorded. missing starts under gear's kImage, fails,
    // switches to kRendering, asks again and ends in kNotAvailable. An image without pixels counts
    // as a failure too, and late succeeds on its second look-up.
    const Case kCases[] = {
        {"gear", CPreviewBar::kImage, {CPreviewBar::kNoFileSelected}},
        {"missing", CPreviewBar::kNotAvailable, {CPreviewBar::kImage, CPreviewBar::kRendering}},
        {"empty",
         CPreviewBar::kNotAvailable,
         {CPreviewBar::kNotAvailable, CPreviewBar::kRendering}},
        {"late", CPreviewBar::kImage, {CPreviewBar::kNotAvailable, CPreviewBar::kRendering}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        parts.calls.clear();
        pane.SetName(c.name);
        pane.Fetch();
        EXPECT_EQ(pane.State(), c.final);
        std::vector<int32_t> during;
        for (const auto& call : parts.calls) {
            EXPECT_EQ(call.name, c.name);
            EXPECT_EQ(call.small, 1) << "the small pane asks for the small image";
            during.push_back(call.stateDuring);
        }
        EXPECT_EQ(during, c.statesDuringLookups);
    }

    parts.calls.clear();
    pane.SetName("");
    pane.Fetch();
    EXPECT_TRUE(parts.calls.empty()) << "nothing to look up without a name";
    EXPECT_EQ(pane.State(), CPreviewBar::kImage);

    // A part removed after its fetch: the next paint finds no image and says so.
    pane.SetName("late");
    // The pane still says kImage here and Fetch is not called again, so the paint behind Shot has
    // to notice the loss and change the state.
    parts.images.erase({"late", 1});
    QImage shot = Shot(pane);
    EXPECT_EQ(pane.State(), CPreviewBar::kNotAvailable);
    EXPECT_FALSE(InkBox(shot).isEmpty());
}

TEST(CPreviewBar, CentresTheImageAndFillsOnlyTheRestWithTheFaceColour) {
    UiTestApp();
    FakeParts parts;
    parts.images[{"exact", 1}] = Gradient(67, 67);
    parts.images[{"small", 1}] = Gradient(40, 31);
    parts.images[{"large", 0}] = Gradient(400, 400);
    QWidget frame;
    CPreviewBar pane(&frame, 67, 67, 0xe805, CPreviewBar::kSmallImage, parts.Lookup());

    pane.SetName("exact");
    pane.Fetch();
    QImage shot = Shot(pane);
    const IVImage& exact = parts.images[{"exact", 1}];
    int wrong = 0;
    // Adding up the comparison results counts the differing pixels, which gives one failure
    // message instead of up to 4489.
    for (int y = 0; y < 67; ++y)
        for (int x = 0; x < 67; ++x) wrong += At(shot, x, y) != (exact.At(x, y) & 0xffffffu);
    EXPECT_EQ(wrong, 0) << "a 67 x 67 image fills the 67 x 67 pane exactly";

    pane.SetName("small");
    pane.Fetch();
    shot = Shot(pane);
    // Free space 27 x 36: the image starts at (13, 18).
    EXPECT_EQ(At(shot, 13, 18), IVImage::Pack(0, 0, 7) & 0xffffffu);
    // The last image pixel is (13 + 39, 18 + 30) = (52, 48); the face colour must resume at x = 53
    // and y = 49.
    EXPECT_EQ(At(shot, 52, 48), IVImage::Pack(39, 30, 7) & 0xffffffu);
    EXPECT_EQ(At(shot, 12, 18), Rgb(kFace));
    EXPECT_EQ(At(shot, 53, 48), Rgb(kFace));
    EXPECT_EQ(At(shot, 13, 49), Rgb(kFace));
    EXPECT_EQ(At(shot, 0, 0), Rgb(kFace));

    // The store holds this name only under selector 0, so a request with 1 would end in
    // kNotAvailable.
    CPreviewBar large(&frame, 400, 400, 0xe806, CPreviewBar::kLargeImage, parts.Lookup());
    large.SetName("large");
    large.Fetch();
    EXPECT_EQ(large.State(), CPreviewBar::kImage) << "the large pane asks for the large image";
}

TEST(CPreviewBar, FloatingWindowCarriesThePartNameAndIsPlacedOnce) {
    UiTestApp();
    QWidget frame;
    CPreviewBar small(&frame, 67, 67, 0xe805, CPreviewBar::kSmallImage, nullptr);
    CPreviewBar large(&frame, 400, 400, 0xe806, CPreviewBar::kLargeImage, nullptr);
    // isVisibleTo tells whether a pane would show once its parent does, so the frame itself can
    // stay hidden.
    EXPECT_TRUE(small.isVisibleTo(&frame));
    EXPECT_FALSE(large.isVisibleTo(&frame));
    EXPECT_EQ(small.CalcFixedLayout(false, true), QSize(67, 67));
    // The second argument picks the stretched side of the large pane: true stretches its width,
    // false its height.
    EXPECT_EQ(large.CalcFixedLayout(true, true), QSize(CPreviewBar::kStretched, 400));
    EXPECT_EQ(large.CalcFixedLayout(true, false), QSize(400, CPreviewBar::kStretched));

    small.SetName("gear");  // no floating window: nothing else to follow the name
    large.MakeFloating(&frame, QPoint(0, 0));
    ASSERT_NE(large.FloatingFrame(), nullptr);
    EXPECT_FALSE(large.FloatingFrame()->isVisible());
    large.SetName("bracket left");
    EXPECT_EQ(large.FloatingFrame()->windowTitle(), "bracket left");

    large.ShowFloating(QPoint(900, 700));
    QApplication::processEvents();
    EXPECT_TRUE(large.FloatingFrame()->isVisible());
    EXPECT_TRUE(large.IsPlaced());
    // Measured after the events are processed, with the window's border included; the point passed
    // to ShowFloating is its bottom right pixel.
    QRect placed = large.FloatingFrame()->frameGeometry();
    EXPECT_EQ(placed.bottomRight(), QPoint(900, 700));
    large.ShowFloating(QPoint(500, 500));
    EXPECT_EQ(large.FloatingFrame()->frameGeometry(), placed) << "moved only the first time";
    EXPECT_EQ(large.size(), QSize(400, 400));
}
