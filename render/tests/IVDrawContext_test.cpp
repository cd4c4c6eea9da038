// The drawing layer under the bitmap: stretching copies, mappings, saved states, context kinds.

#include "render/IVDrawContext.h"

#include <gtest/gtest.h>

#include <memory>

#include "render/IVImage.h"
#include "render/IVPalette.h"

namespace {

std::shared_ptr<IVPalette> GreyPalette() {
    auto p = std::make_shared<IVPalette>();
    p->SetRamp(0, 256, {0, 0, 0, 0}, {255, 255, 255, 0});
    return p;
}

}  // namespace

TEST(IVDrawContext, StretchingMirrorsAndDropsRowsAndColumns) {
    auto source = IVBitmapHolder::Create(4, 2);
    ASSERT_TRUE(source);
    for (int x = 0; x < 4; ++x)
        source->Context().FillRect({x, 0, x + 1, 2}, uint32_t(10 * (x + 1)));
    // Colour references carry red in the low byte and blue in the third, so the column fills 10,
    // 20, 30, 40 are shades of red and this one is pure blue.
    source->Context().FillRect({0, 1, 4, 2}, 0x00ff0000);  // bottom row blue

    auto dest = IVBitmapHolder::Create(2, 2);
    ASSERT_TRUE(dest);
    // Halved across, mirrored top to bottom.
    ASSERT_TRUE(dest->Context().StretchFrom(source->Context().Surface(), {0, 0, 4, 2}, {0, 2, 2, 0},
                                            kSrcCopy));
    // The destination rectangle runs from 2 up to 0, so source row 0 lands in row 1. Column 1
    // shows source column 2 (30): columns 1 and 3 are dropped, where averaging would give 15 and
    // 35.
    EXPECT_EQ(dest->Image().At(0, 1), IVImage::Pack(10, 0, 0));
    EXPECT_EQ(dest->Image().At(1, 1), IVImage::Pack(30, 0, 0));
    EXPECT_EQ(dest->Image().At(1, 0), IVImage::Pack(0, 0, 255));
}

TEST(IVDrawContext, KindTellsOrdinaryPrintingAndSeparateAttributeContexts) {
    EXPECT_EQ(DeviceContextKind(nullptr), 1u);
    uint8_t pixel[4] = {};
    IVDrawContext mono(IVSurface{pixel, 4, 1, 1, 1, 0, nullptr});
    EXPECT_EQ(DeviceContextKind(&mono), 1u);
    mono.SetRole(IVDrawContext::Role::Printing);
    EXPECT_EQ(DeviceContextKind(&mono), 10u);
    mono.SetRole(IVDrawContext::Role::SeparateAttribute);
    EXPECT_EQ(DeviceContextKind(&mono), 12u);
    IVDrawContext colour(IVSurface{pixel, 4, 1, 1, 32, 0, nullptr}, IVDrawContext::Role::Printing);
    // The role alone does not settle the kind: Printing gave 10 on the one-bit surface and gives 2
    // on this 32-bit one.
    EXPECT_EQ(DeviceContextKind(&colour), 2u);
}

TEST(IVDrawContext, RestoreStateBringsBackColoursClipAndPalette) {
    auto holder = IVBitmapHolder::Create(4, 4);
    ASSERT_TRUE(holder);
    IVDrawContext& dc = holder->Context();
    dc.SaveState();
    (void)dc.SetBkColor(0x123456);
    (void)dc.SelectPalette(GreyPalette());
    // The clip leaves one pixel, so the fill whitens (1, 1) and must not reach (2, 1).
    dc.IntersectClipRect({1, 1, 2, 2});
    dc.FillRect({0, 0, 4, 4}, 0x00ffffff);
    dc.RestoreState();
    EXPECT_EQ(dc.BkColor(), 0x00ffffffu);
    EXPECT_EQ(dc.Palette(), nullptr);
    EXPECT_EQ(dc.ClipBox(), (IVRect{0, 0, 4, 4}));
    EXPECT_EQ(holder->Image().At(1, 1), IVImage::Pack(255, 255, 255));
    EXPECT_EQ(holder->Image().At(2, 1), IVImage::Pack(0, 0, 0));
}

TEST(IVDrawContext, ScaledMappingRoundsHalvesAwayFromZero) {
    auto holder = IVBitmapHolder::Create(4, 4);
    ASSERT_TRUE(holder);
    IVDrawContext& dc = holder->Context();
    (void)dc.SetMapping({0, 0, 2, 2, 0, 0, 1, 1});  // two logical units per pixel
    // 3 / 2 = 1.5 becomes 2, −1.5 becomes −2, 2.5 becomes 3 and 0.5 becomes 1.
    EXPECT_EQ(dc.LogicalToDevice({3, -3, 5, 1}), (IVRect{2, -2, 3, 1}));
    dc.IntersectClipRect({0, 0, 4, 4});
    EXPECT_EQ(dc.ClipBox(), (IVRect{0, 0, 4, 4}));
    (void)dc.SetMapping({});
    // The clip is kept in pixels: 4 logical units were 2 pixels, and the box is converted back by
    // whatever mapping is current when it is asked for.
    EXPECT_EQ(dc.ClipBox(), (IVRect{0, 0, 2, 2}));
}
