#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "docmodel/IVColor.h"

// A logical palette entry: red, green, blue, flags.
struct IVPaletteEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t flags = 0;
    bool operator==(const IVPaletteEntry&) const = default;
};

// A bitmap colour-table entry: blue, green, red, 0.
struct IVColorTableEntry {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
    bool operator==(const IVColorTableEntry&) const = default;
};

using IVColorTable = std::array<IVColorTableEntry, 256>;

// Colour references as the drawing layer takes them: 0xTTBBGGRR, where the top byte TT is 0 for
// a direct colour, 1 for a palette index (in the low byte) and 2 for a palette-relative colour.
uint32_t IVColorToColorRef(IVColor color);
IVColor IVColorFromColorRef(uint32_t ref);
IVColorTableEntry IVColorToTableEntry(IVColor color);
IVColor IVColorFromPaletteEntry(IVPaletteEntry entry);

// What the drawing layer knows about the screen, the source of the palette's reserved counts.
// Headless there is no palette hardware: true colour, an empty system palette and the fixed
// light grey as the face colour of controls (system colour 15).
struct IVScreenInfo {
    bool paletteSupport = false;  // raster capabilities include a palette
    bool staticColors = true;     // the system palette keeps its static colours
    int32_t deviceColors = 20;    // colours the device reserves (static colours)
    std::array<IVPaletteEntry, 256> systemPalette{};
    uint32_t faceColorRef = 0x00f0f0f0;  // system colour 15, as a colour reference
};

// The screen the drawing layer renders for; HeadlessScreen() unless a front end says otherwise.
const IVScreenInfo& HeadlessScreen();

// The 256-entry 8-bit palette used for palette bitmaps. One instance belongs to each archive
// model and is shared by every engine and bitmap that renders for it (held by
// std::shared_ptr; a static palette is held through a non-owning shared_ptr and never freed).
// The entries are the logical palette itself: a change is seen at once by whoever selects it.
class IVPalette {
public:
    static constexpr uint16_t kVersion = 0x300;
    static constexpr int kEntryCount = 256;
    // Index of the background entry above the reserved-low count.
    static constexpr int kBackgroundOffset = 223;

    IVPalette() = default;

    // Indices outside 0..255 are ignored by every setter.
    void SetEntry(int index, IVColor color);
    // Entry first + k gets from + (to - from) * k / (count - 1) per channel (truncated), flags =
    // from's kind; a count of 1 sets the first entry to `from`. Entries past 255 are dropped.
    void SetRamp(int first, int count, IVColor from, IVColor to);
    // Replaces a non-index colour by (index, 0, 0, palette index) of the nearest entry, searched
    // from the reserved-low count up to 255, then from 0; an index colour is left as it is.
    void NearestIndex(IVColor& color) const;
    // Replaces an index colour by its entry (red, green, blue, flags as kind).
    void IndexToColor(IVColor& color) const;
    // Copies the system palette's colours (flags 0) and derives the reserved counts.
    void InitFromSystem(const IVScreenInfo& screen);
    // The ramps and single colours every archive model renders with, above the reserved-low
    // count; the background entry is black until the preview producer rewrites it.
    void FillSharedLayout();

    IVColorTable ColorTable() const;
    const IVPaletteEntry& Entry(int index) const { return m_entries[size_t(index) & 0xff]; }
    uint8_t ReservedLow() const { return m_reservedLow; }
    uint8_t ReservedHigh() const { return m_reservedHigh; }
    int BackgroundIndex() const { return m_reservedLow + kBackgroundOffset; }

private:
    std::array<IVPaletteEntry, kEntryCount> m_entries{};
    uint8_t m_reservedLow = 0;
    uint8_t m_reservedHigh = 0;
};
