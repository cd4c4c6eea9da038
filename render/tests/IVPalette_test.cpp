// The palette every archive model renders with, its ramps, the nearest-index search and the
// colour conversions.

#include "render/IVPalette.h"

#include <gtest/gtest.h>

#include "docmodel/IVColor.h"

namespace {

IVPaletteEntry Rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 0}; }

// A palette screen with the usual twenty static colours: ten are reserved at each end.
IVScreenInfo PaletteScreen() {
    // Every system entry differs from the others and carries non-zero flags, so a test can tell
    // which entries were kept and that their flags were dropped.
    IVScreenInfo screen;
    screen.paletteSupport = true;
    screen.staticColors = true;
    screen.deviceColors = 20;
    for (int i = 0; i < 256; ++i)
        screen.systemPalette[size_t(i)] = {uint8_t(i), uint8_t(255 - i), 7, 0x55};
    return screen;
}

}  // namespace

TEST(IVPalette, ConvertsColourReferencesAndTableEntries) {
    struct Case {
        uint32_t ref;
        IVColor color;
    };
    const Case kCases[] = {
        {0x00332211, {0x11, 0x22, 0x33, IVColor::kKindRgb}},
        {0x01000007, {0x07, 0, 0, IVColor::kKindPaletteIndex}},
        {0x02102030, {0x30, 0x20, 0x10, IVColor::kKindPaletteRgb}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ref);
        // Checked both ways: red sits in the low byte of the reference and the kind in the top
        // byte, so each of these references survives the round trip.
        EXPECT_EQ(IVColorFromColorRef(c.ref), c.color);
        EXPECT_EQ(IVColorToColorRef(c.color), c.ref);
    }
    // A top byte that means nothing reads as a direct colour; an unknown kind writes as one.
    EXPECT_EQ(IVColorFromColorRef(0x05332211), (IVColor{0x11, 0x22, 0x33, 0}));
    EXPECT_EQ(IVColorToColorRef({0x11, 0x22, 0x33, 9}), 0x00332211u);

    // Table entries are stored blue first and their fourth byte is written as 0 whatever the kind,
    // while a palette entry's flags are carried over as the kind.
    EXPECT_EQ(IVColorToTableEntry({1, 2, 3, 2}), (IVColorTableEntry{3, 2, 1, 0}));
    EXPECT_EQ(IVColorFromPaletteEntry({1, 2, 3, 4}), (IVColor{1, 2, 3, 4}));
}

TEST(IVPalette, RampEndsExactlyOnBothColoursAndTruncatesBetween) {
    IVPalette p;
    p.SetRamp(10, 32, {32, 0, 0, 3}, {255, 0, 0, 0});
    EXPECT_EQ(p.Entry(10), (IVPaletteEntry{32, 0, 0, 3}));  // flags from the from-colour
    EXPECT_EQ(p.Entry(41), (IVPaletteEntry{255, 0, 0, 3}));
    EXPECT_EQ(p.Entry(11).red, 32 + 223 / 31);  // 39, truncated
    EXPECT_EQ(p.Entry(42), IVPaletteEntry{});   // one past the ramp untouched

    // Falling channels truncate towards zero, not towards minus infinity.
    p.SetRamp(100, 4, {10, 0, 0, 0}, {0, 0, 0, 0});
    // −10 / 3 is −3.33: truncation gives 7 here, rounding down would give 6. The next entry takes
    // −20 / 3 = −6 and ends at 4 instead of 3.
    EXPECT_EQ(p.Entry(101).red, 7);  // 10 + (-10 * 1) / 3 = 10 - 3
    EXPECT_EQ(p.Entry(102).red, 4);

    // A ramp of one entry has no steps to divide by; it takes the from-colour and the to-colour
    // goes unused.
    p.SetRamp(200, 1, {1, 2, 3, 0}, {9, 9, 9, 0});
    EXPECT_EQ(p.Entry(200), Rgb(1, 2, 3));
    EXPECT_EQ(p.Entry(201), IVPaletteEntry{});

    // A ramp running off the end of the table stops at 255.
    p.SetRamp(250, 16, {0, 0, 0, 0}, {255, 255, 255, 0});
    // The steps stay those of the full 16 entries: index 255 is step 5 of 15, so 255 × 5 / 15 =
    // 85. The ramp is cut off, not squeezed to fit.
    EXPECT_EQ(p.Entry(255), Rgb(85, 85, 85));
}

TEST(IVPalette, SharedLayoutPutsEveryRampAboveTheReservedColours) {
    IVPalette p;
    // Must come before FillSharedLayout, which places its ramps from the reserved count found
    // here.
    p.InitFromSystem(PaletteScreen());
    ASSERT_EQ(p.ReservedLow(), 10);
    EXPECT_EQ(p.ReservedHigh(), 10);
    p.FillSharedLayout();
    const int b = 10;
    struct Entry {
        int index;
        IVPaletteEntry value;
    };
    // Mostly the two ends of each ramp, which catch a wrong start, length or colour. The layout
    // takes 224 entries, so with b = 10 index 234 is the first system colour after it.
    const Entry kEntries[] = {
        {b - 1, {9, 246, 7, 0}},  // system colours stay, flags cleared
        {b, Rgb(32, 32, 32)},          {b + 63, Rgb(192, 192, 192)}, {b + 64, Rgb(0, 0, 0)},
        {b + 79, Rgb(255, 255, 255)},  {b + 80, Rgb(32, 0, 0)},      {b + 111, Rgb(255, 0, 0)},
        {b + 112, Rgb(0, 32, 0)},      {b + 143, Rgb(0, 255, 0)},    {b + 144, Rgb(32, 32, 0)},
        {b + 159, Rgb(255, 255, 0)},   {b + 160, Rgb(0, 0, 32)},     {b + 175, Rgb(0, 0, 255)},
        {b + 176, Rgb(32, 0, 32)},     {b + 191, Rgb(255, 0, 255)},  {b + 192, Rgb(0, 32, 32)},
        {b + 207, Rgb(0, 255, 255)},   {b + 208, Rgb(8, 8, 78)},     {b + 215, Rgb(109, 109, 156)},
        {b + 222, Rgb(218, 218, 254)}, {b + 223, Rgb(0, 0, 0)},      {b + 224, {234, 21, 7, 0}},
    };
    for (const Entry& e : kEntries) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(p.Entry(e.index), e.value);
    }
    EXPECT_EQ(p.BackgroundIndex(), b + 223);
    // The colour table must follow the palette with its channels in the other order: (8, 8, 78) is
    // stored as 78, 8, 8.
    EXPECT_EQ(p.ColorTable()[b + 208], (IVColorTableEntry{78, 8, 8, 0}));
}

TEST(IVPalette, ReservedCountsFollowTheScreen) {
    struct Case {
        const char* why;
        bool paletteSupport, staticColors;
        int deviceColors, reserved;
    };
    // Half of the static colours are reserved at each end, 20 giving 10. For 256 the half would be
    // 128, but the layout's 224 entries leave 256 − 224 = 32, which is the limit.
    const Case kCases[] = {
        {"true-colour screen", false, true, 20, 0},
        {"palette without static colours", true, false, 20, 1},
        {"usual static colours", true, true, 20, 10},
        {"more than the layout leaves room for", true, true, 256, 32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        IVScreenInfo screen;
        screen.paletteSupport = c.paletteSupport;
        screen.staticColors = c.staticColors;
        screen.deviceColors = c.deviceColors;
        IVPalette p;
        p.InitFromSystem(screen);
        EXPECT_EQ(p.ReservedLow(), c.reserved);
        EXPECT_EQ(p.ReservedHigh(), c.reserved);
    }
}

TEST(IVPalette, NearestIndexSearchesAboveTheReservedColoursFirst) {
    IVPalette p;
    p.InitFromSystem(PaletteScreen());  // reserved-low 10
    // One far-off grey everywhere, so that only the entries set below can come out as nearest.
    for (int i = 0; i < 256; ++i) p.SetEntry(i, {200, 200, 200, 0});
    p.SetEntry(3, {10, 20, 30, 0});  // below the reserve: found last
    p.SetEntry(40, {10, 20, 30, 0});
    p.SetEntry(60, {10, 20, 31, 0});
    // Index 255 lies in the upper reserve, yet it is searched before the entries under
    // ReservedLow(), so it wins the tie with 7.
    p.SetEntry(255, {240, 0, 0, 0});
    p.SetEntry(7, {240, 0, 2, 0});
    p.SetEntry(5, {0, 240, 0, 0});
    p.SetEntry(6, {0, 240, 2, 0});

    struct Case {
        const char* why;
        IVColor in;
        uint8_t index;
    };
    const Case kCases[] = {
        {"exact match above the reserve wins over one below", {10, 20, 30, 0}, 40},
        {"near miss goes to the closest entry", {10, 20, 32, 3}, 60},
        {"only a reserved entry matches", {0, 240, 0, 0}, 5},
        {"tie between 255 and a reserved entry: 255 comes first", {240, 0, 1, 0}, 255},
        {"tie between two reserved entries: the lower one", {0, 240, 1, 0}, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        IVColor color = c.in;
        // The search replaces the colour in place, hence the copy. The kind becomes palette index
        // and the unused channels are cleared.
        p.NearestIndex(color);
        EXPECT_EQ(color, (IVColor{c.index, 0, 0, IVColor::kKindPaletteIndex}));
    }

    // A colour that is already an index passes through whole; even its meaningless green and blue
    // stay.
    IVColor index{77, 1, 2, IVColor::kKindPaletteIndex};
    p.NearestIndex(index);
    EXPECT_EQ(index, (IVColor{77, 1, 2, IVColor::kKindPaletteIndex}));
}

TEST(IVPalette, IndexToColourReplacesOnlyIndexColours) {
    IVPalette p;
    p.SetEntry(9, {1, 2, 3, 0});
    IVColor index{9, 0, 0, IVColor::kKindPaletteIndex};
    p.IndexToColor(index);
    EXPECT_EQ(index, (IVColor{1, 2, 3, 0}));
    // The same 9 in red, but of another kind: it is a channel value here and must not be looked
    // up.
    IVColor direct{9, 0, 0, IVColor::kKindPaletteRgb};
    p.IndexToColor(direct);
    EXPECT_EQ(direct, (IVColor{9, 0, 0, IVColor::kKindPaletteRgb}));
}
