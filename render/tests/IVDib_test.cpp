// The bitmap's memory layout, its kinds, lending its context and copying itself out.

#include "render/IVDib.h"

#include <gtest/gtest.h>

#include <memory>

#include "render/IVDrawContext.h"
#include "render/IVImage.h"
#include "render/IVPalette.h"

namespace {

// The ramp maps index i to grey i, so a test can write an index and expect the same number in each
// colour channel.
std::shared_ptr<IVPalette> GreyPalette() {
    auto p = std::make_shared<IVPalette>();
    p->SetRamp(0, 256, {0, 0, 0, 0}, {255, 255, 255, 0});
    return p;
}

// Counts rows as they lie in memory, not as they appear in the picture, and stores blue first. It
// fits 32-bit bitmaps only.
void SetPixel32(IVDib& dib, int memoryRow, int x, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = dib.Bits() + size_t(memoryRow) * dib.RowBytes() + size_t(x) * 4;
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0x80;  // the rasteriser's opacity byte: never part of the colour
}

}  // namespace

TEST(IVDib, MemoryRowZeroIsTheBottomOfThePicture) {
    IVDib dib;
    // The last argument selects the row order: false gives a positive height with the bottom row
    // first, true a negative height with the top row first.
    ASSERT_TRUE(dib.CreateTrueColor(3, 2, 32, IVDib::Kind::Memory, false).ok());
    EXPECT_EQ(dib.Header().height, 2);
    EXPECT_EQ(dib.RowBytes(), 12u);  // exactly 4 * width: row * width addresses a pixel
    ASSERT_EQ(dib.BitsSize(), 24u);
    SetPixel32(dib, 0, 0, 1, 2, 3);  // first byte of memory
    // Byte offset 1 * 12 + 2 * 4 = 20, the start of the last four of the 24 bytes.
    SetPixel32(dib, 1, 2, 4, 5, 6);  // last pixel of memory

    const IVImage image = dib.ToImage();
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    // At takes x, then y counted from the top, so memory row 0 of a two-row bitmap is found at y =
    // 1.
    EXPECT_EQ(image.At(0, 1), IVImage::Pack(1, 2, 3));  // bottom-left
    EXPECT_EQ(image.At(2, 0), IVImage::Pack(4, 5, 6));  // top-right
    // This pixel was never written: a new bitmap starts out black.
    EXPECT_EQ(image.At(0, 0), IVImage::Pack(0, 0, 0));

    // Creating again on the same object replaces the earlier bitmap. Memory row 0 is now the top
    // row, so the same write shows up at y = 0.
    ASSERT_TRUE(dib.CreateTrueColor(3, 2, 32, IVDib::Kind::Memory, true).ok());
    EXPECT_EQ(dib.Header().height, -2);
    SetPixel32(dib, 0, 0, 1, 2, 3);
    EXPECT_EQ(dib.ToImage().At(0, 0), IVImage::Pack(1, 2, 3));
}

TEST(IVDib, RowsArePaddedToFourBytes) {
    struct Case {
        uint32_t bits, width, rowBytes;
    };
    // Five 24-bit pixels need 15 bytes and are padded to 16; 67 bytes become 68, and 68 stay as
    // they are. Rows of 32-bit pixels are multiples of four already.
    const Case kCases[] = {{8, 67, 68}, {8, 68, 68}, {24, 1, 4}, {24, 5, 16}, {32, 5, 20}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
        EXPECT_EQ(IVDib::RowBytesFor(c.bits, c.width), c.rowBytes);
    }

    IVDib dib;
    ASSERT_TRUE(dib.CreateTrueColor(5, 3, 24, IVDib::Kind::Memory, false).ok());
    EXPECT_EQ(dib.GetPixelFormat(), IVDib::PixelFormat::Rgb24);
    EXPECT_EQ(dib.RowBytes(), 16u);
    // The offset is 32 + 12 = 44; as with 32 bits, blue comes first.
    uint8_t* last = dib.Bits() + 2 * 16 + 4 * 3;  // memory row 2 = top row, x = 4
    last[0] = 30;
    last[1] = 20;
    last[2] = 10;
    EXPECT_EQ(dib.ToImage().At(4, 0), IVImage::Pack(10, 20, 30));
}

TEST(IVDib, PaletteBitmapKeepsItsVisibleWidthAndReadsThroughTheColourTable) {
    auto palette = GreyPalette();
    IVDib dib;
    // The header carries the padded width of 68, while the visible width stays 67 and decides how
    // wide the resulting image is.
    ASSERT_TRUE(dib.CreatePaletted(67, 2, palette, IVDib::Kind::Memory, false).ok());
    EXPECT_EQ(dib.Header().width, 68);
    EXPECT_EQ(dib.Header().bitCount, 8);
    EXPECT_EQ(dib.RowBytes(), 68u);
    EXPECT_EQ(dib.VisibleWidth(), 67);
    EXPECT_EQ(dib.GetPixelFormat(), IVDib::PixelFormat::Indexed8);
    EXPECT_EQ(dib.ColorTable()[200], (IVColorTableEntry{200, 200, 200, 0}));

    dib.Bits()[0] = 10;         // bottom-left
    dib.Bits()[68 + 66] = 250;  // top row, last visible pixel
    IVImage image = dib.ToImage();
    ASSERT_EQ(image.width, 67);
    EXPECT_EQ(image.At(0, 1), IVImage::Pack(10, 10, 10));
    EXPECT_EQ(image.At(66, 0), IVImage::Pack(250, 250, 250));

    // A changed palette reaches the pixels only once it is set again.
    palette->SetEntry(10, {255, 0, 0, 0});
    EXPECT_EQ(dib.ToImage().At(0, 1), IVImage::Pack(10, 10, 10));
    // The index bytes stay the same; only the colour table they are looked up in is refilled.
    dib.SetPalette(palette);
    EXPECT_EQ(dib.ToImage().At(0, 1), IVImage::Pack(255, 0, 0));
}

TEST(IVDib, KindDecidesContextAndBlitMethod) {
    struct Case {
        IVDib::Kind kind;
        IVDib::BlitMethod blit;
        bool lendsContext;
    };
    // A Memory bitmap has no drawing context of its own to lend, so BeginDrawing returns null for
    // it and its pixels go out by StretchBits.
    const Case kCases[] = {
        {IVDib::Kind::Section, IVDib::BlitMethod::StretchBlt, true},
        {IVDib::Kind::Memory, IVDib::BlitMethod::StretchBits, false},
        {IVDib::Kind::MemoryDc, IVDib::BlitMethod::StretchBlt, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.kind));
        IVDib dib;
        ASSERT_TRUE(dib.CreateTrueColor(4, 4, 32, c.kind, false).ok());
        EXPECT_EQ(dib.GetKind(), c.kind);
        EXPECT_EQ(dib.GetBlitMethod(), c.blit);
        IVDrawContext* dc = dib.BeginDrawing(nullptr);
        EXPECT_EQ(dc != nullptr, c.lendsContext);
        if (dc) {
            // A lent context starts with a white background colour and black text.
            EXPECT_EQ(dc->BkColor(), 0x00ffffffu);
            EXPECT_EQ(dc->TextColor(), 0u);
        }
        // Called for each kind, so ending must also be harmless when no context was lent.
        dib.EndDrawing(nullptr);
    }
}

TEST(IVDib, FailedCreationLeavesAnEmptyBitmapThatDoesNothing) {
    IVDib dib;
    ASSERT_TRUE(dib.CreateTrueColor(4, 4, 32, IVDib::Kind::Memory, false).ok());
    // 16 bits per pixel is refused, and the good bitmap made just before is dropped rather than
    // kept.
    EXPECT_EQ(dib.CreateTrueColor(4, 4, 16, IVDib::Kind::Memory, false).code(),
              StatusCode::InvalidArgument);
    EXPECT_EQ(dib.GetKind(), IVDib::Kind::None);
    EXPECT_EQ(dib.Bits(), nullptr);
    EXPECT_EQ(dib.CreatePaletted(4, 4, nullptr, IVDib::Kind::Memory, false).code(),
              StatusCode::InvalidArgument);
    EXPECT_EQ(dib.CreateTrueColor(0, 4, 32, IVDib::Kind::Memory, false).code(),
              StatusCode::InvalidArgument);
    EXPECT_EQ(dib.CreateTrueColor(4, 4, 32, IVDib::Kind::None, false).code(),
              StatusCode::InvalidArgument);
    // This would take 100000 * 100000 * 4 = 40,000,000,000 bytes, more than 32 bits can count.
    // Only the failure is checked, not its code.
    EXPECT_FALSE(dib.CreateTrueColor(100000, 100000, 32, IVDib::Kind::Memory, false).ok());
    EXPECT_EQ(dib.Bits(), nullptr);

    auto holder = IVBitmapHolder::Create(2, 2);
    ASSERT_TRUE(holder);
    // Colour values keep red in the lowest byte, so 0x00010203 is red 3, green 2, blue 1.
    holder->Context().FillRect({0, 0, 2, 2}, 0x00010203);
    EXPECT_EQ(dib.BeginDrawing(&holder->Context()), nullptr);
    // Copying an empty bitmap counts as success but leaves the output alone, so the earlier fill
    // must still be there.
    EXPECT_TRUE(dib.CopyAll(holder->Context()));
    EXPECT_EQ(holder->Image().At(1, 1), IVImage::Pack(3, 2, 1));
    EXPECT_EQ(dib.ToImage().pixels.size(), 0u);
}

TEST(IVDib, CopyAllHandsThePictureOverUpright) {
    // The hand-over of a preview: a palette bitmap copied whole into a bitmap holder.
    auto palette = GreyPalette();
    IVDib dib;
    ASSERT_TRUE(dib.CreatePaletted(3, 2, palette, IVDib::Kind::Memory, false).ok());
    dib.Bits()[0] = 40;  // bottom-left
    dib.Bits()[4] = 90;  // top-left (rows of 4 bytes)
    auto holder = IVBitmapHolder::Create(3, 2);
    ASSERT_TRUE(holder);
    IVDrawContext& out = holder->Context();
    (void)out.SetStretchMode(1);
    ASSERT_TRUE(dib.CopyAll(out));
    // Both ways out of the bitmap, the copy and ToImage, must agree on each pixel, including which
    // row is on top.
    EXPECT_EQ(holder->Image().pixels, dib.ToImage().pixels);
    EXPECT_EQ(holder->Image().At(0, 0), IVImage::Pack(90, 90, 90));
    EXPECT_EQ(out.StretchMode(), 1);    // restored after the copy
    EXPECT_EQ(out.Palette(), palette);  // realised into the output
    EXPECT_EQ(out.RealizeCount(), 256);
    EXPECT_FALSE(dib.Copy(out, {0, 0, 3, 2}, {0, 0, 3, 2}, 0x00ee0086));
}

TEST(IVDib, SectionContextDrawsStraightIntoThePixels) {
    auto palette = GreyPalette();
    IVDib dib;
    ASSERT_TRUE(dib.CreatePaletted(4, 3, palette, IVDib::Kind::Section, false).ok());
    IVDrawContext* dc = dib.BeginDrawing(nullptr);
    ASSERT_NE(dc, nullptr);
    // BeginDrawing selects the bitmap's palette into the context, and EndDrawing takes it out
    // again, as the null check below shows.
    EXPECT_EQ(dc->Palette(), palette);
    // 0x64 is 100 in each channel, which the grey ramp matches to index 100.
    dc->FillRect({0, 0, 4, 1}, 0x00646464);   // top row, grey 100 = index 100
    // A high byte of 1 makes the low bits a palette index instead of a colour. The rectangle is
    // cut to x 0 to 1 and y 2 to 3, a single pixel.
    dc->FillRect({-5, 2, 1, 9}, 0x01000007);  // clipped to the bottom-left pixel, index 7
    dib.EndDrawing(nullptr);
    EXPECT_EQ(dib.OwnContext()->Palette(), nullptr);
    // Offset 11 is the last of the 12 bytes, the right end of the top row.
    EXPECT_EQ(dib.Bits()[2 * 4 + 3], 100);  // memory row 2 is the top row
    EXPECT_EQ(dib.Bits()[0], 7);
    EXPECT_EQ(dib.Bits()[1], 0);
}

TEST(IVDib, MemoryContextDrawsOnACopyThatOnlyTheCopyOutSees) {
    IVDib dib;
    ASSERT_TRUE(dib.CreateTrueColor(2, 2, 32, IVDib::Kind::MemoryDc, false).ok());
    // Written before drawing begins, so it must be carried into the context's copy and appear in
    // the output.
    SetPixel32(dib, 0, 0, 9, 9, 9);
    IVDrawContext* dc = dib.BeginDrawing(nullptr);
    ASSERT_NE(dc, nullptr);
    dc->FillRect({1, 0, 2, 1}, 0x000000ff);  // top-right red
    auto holder = IVBitmapHolder::Create(2, 2);
    ASSERT_TRUE(holder);
    // The copy is made before EndDrawing, while the context still holds what was drawn.
    ASSERT_TRUE(dib.CopyAll(holder->Context()));
    dib.EndDrawing(nullptr);
    EXPECT_EQ(holder->Image().At(1, 0), IVImage::Pack(255, 0, 0));
    EXPECT_EQ(holder->Image().At(0, 1), IVImage::Pack(9, 9, 9));
    // The bitmap's own bytes never received the red fill, so ToImage still reads black here.
    EXPECT_EQ(dib.ToImage().At(1, 0), IVImage::Pack(0, 0, 0));
}

TEST(IVDib, FlippedMappingPutsLogicalRowZeroOnTheBottomMemoryRow) {
    // The mapping the overlay pass draws with: view space rows counted upward.
    IVDib dib;
    ASSERT_TRUE(dib.CreateTrueColor(4, 3, 32, IVDib::Kind::Section, false).ok());
    IVDrawContext* dc = dib.BeginDrawing(nullptr);
    ASSERT_NE(dc, nullptr);
    dc->SaveState();
    (void)dc->SetMapping({0, 0, 4, 3, 0, 3, 4, -3});
    // Device y is 3 - y under this mapping, so logical rows 0 to 1 become 3 to 2. The result is
    // not reordered, which leaves top greater than bottom.
    EXPECT_EQ(dc->LogicalToDevice({0, 0, 4, 1}), (IVRect{0, 3, 4, 2}));
    EXPECT_EQ(dc->ClipBox(), (IVRect{0, 0, 4, 3}));
    // Logical row 0 covers device rows 2 to 3, the bottom of the picture and therefore memory row
    // 0. The fill must work although the mapped rectangle is upside down.
    dc->FillRect({0, 0, 1, 1}, 0x00030201);
    dc->RestoreState();
    // RestoreState brings back the default mapping that was in force at SaveState.
    EXPECT_EQ(dc->Mapping(), IVMapping{});
    dib.EndDrawing(nullptr);
    EXPECT_EQ(dib.Bits()[0], 0x03);  // memory row 0, pixel 0: blue first
    EXPECT_EQ(dib.Bits()[2], 0x01);
}
