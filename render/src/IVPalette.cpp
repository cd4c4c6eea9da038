/*
 * Converts colours between the byte layouts used for display and builds the palette that stands in
 * for true colour on indexed screens. InitFromSystem copies the screen's colours and settles how
 * many entries to reserve at the ends. FillSharedLayout then lays the ramps, single shades and
 * background above that reserve, so it has to run second: the copy overwrites the whole table.
 * NearestIndex and IndexToColor afterwards translate colours to indices and back, with the index
 * carried in the red byte.
 */
#include "render/IVPalette.h"

#include <algorithm>

namespace {

// Needs count of at least 2, since it divides by count - 1. Step k = count - 1 lands exactly on
// to; for 32 to 255 in 32 steps, k = 1 gives 32 + 223 / 31 = 39.
int Channel(int from, int to, int k, int count) {
    // Integer division truncates towards zero, as the palette has always been built.
    return from + (to - from) * k / (count - 1);
}

// At most 3 × 255² = 195075, so it fits easily and stays below the UINT32_MAX that NearestIndex
// starts from.
uint32_t SquaredDistance(const IVPaletteEntry& e, const IVColor& c) {
    const int dr = int(e.red) - int(c.red);
    const int dg = int(e.green) - int(c.green);
    const int db = int(e.blue) - int(c.blue);
    return uint32_t(dr * dr + dg * dg + db * db);
}

struct Ramp {
    int offset, count;
    IVColor from, to;
};

// First index above the reserved-low count, count, from, to.
constexpr Ramp kSharedRamps[] = {
    {0, 64, {32, 32, 32, 0}, {192, 192, 192, 0}}, {64, 16, {0, 0, 0, 0}, {255, 255, 255, 0}},
    {80, 32, {32, 0, 0, 0}, {255, 0, 0, 0}},      {112, 32, {0, 32, 0, 0}, {0, 255, 0, 0}},
    {144, 16, {32, 32, 0, 0}, {255, 255, 0, 0}},  {160, 16, {0, 0, 32, 0}, {0, 0, 255, 0}},
    {176, 16, {32, 0, 32, 0}, {255, 0, 255, 0}},  {192, 16, {0, 32, 32, 0}, {0, 255, 255, 0}},
};

// Entries 208..222 above the reserved-low count: the blue-grey shades of the part colours.
constexpr IVColor kSharedSingles[] = {
    {8, 8, 78, 0},      {47, 47, 104, 0},   {66, 66, 119, 0},   {72, 72, 131, 0},
    {82, 82, 136, 0},   {90, 90, 140, 0},   {90, 90, 148, 0},   {109, 109, 156, 0},
    {107, 107, 173, 0}, {123, 123, 173, 0}, {123, 123, 189, 0}, {132, 132, 185, 0},
    {151, 151, 207, 0}, {178, 178, 236, 0}, {218, 218, 254, 0},
};
// The last ramp ends at 192 + 16 = 208.
constexpr int kSinglesOffset = 208;

// The shared layout ends at reserved-low + 223, so a larger reserve would push it off the table.
constexpr int kMaxReserved = IVPalette::kEntryCount - 1 - IVPalette::kBackgroundOffset;

}  // namespace

uint32_t IVColorToColorRef(IVColor color) {
    uint32_t top = 0;
    if (color.kind == IVColor::kKindPaletteIndex)
        top = 1;
    else if (color.kind == IVColor::kKindPaletteRgb)
        top = 2;
    // Red sits in the lowest byte: red 1, green 2, blue 3 of plain RGB kind gives 0x00030201.
    return top << 24 | uint32_t{color.blue} << 16 | uint32_t{color.green} << 8 | color.red;
}

IVColor IVColorFromColorRef(uint32_t ref) {
    const uint8_t top = uint8_t(ref >> 24);
    // A top byte other than 1 or 2 is read as plain RGB.
    uint8_t kind = IVColor::kKindRgb;
    if (top == 1)
        kind = IVColor::kKindPaletteIndex;
    else if (top == 2)
        kind = IVColor::kKindPaletteRgb;
    return {uint8_t(ref), uint8_t(ref >> 8), uint8_t(ref >> 16), kind};
}

IVColorTableEntry IVColorToTableEntry(IVColor color) {
    return {color.blue, color.green, color.red, 0};
}

IVColor IVColorFromPaletteEntry(IVPaletteEntry entry) {
    // The flags byte doubles as the colour's kind, mirroring SetEntry.
    return {entry.red, entry.green, entry.blue, entry.flags};
}

const IVScreenInfo& HeadlessScreen() {
    static const IVScreenInfo screen;
    return screen;
}

void IVPalette::SetEntry(int index, IVColor color) {
    if (index < 0 || index >= kEntryCount) return;
    m_entries[size_t(index)] = {color.red, color.green, color.blue, color.kind};
}

void IVPalette::SetRamp(int first, int count, IVColor from, IVColor to) {
    // A single entry has no step, and Channel would divide by zero.
    if (count == 1) {
        SetEntry(first, from);
        return;
    }
    for (int k = 0; k < count; ++k) {
        SetEntry(first + k, {uint8_t(Channel(from.red, to.red, k, count)),
                             uint8_t(Channel(from.green, to.green, k, count)),
                             uint8_t(Channel(from.blue, to.blue, k, count)), from.kind});
    }
}

void IVPalette::NearestIndex(IVColor& color) const {
    if (color.kind == IVColor::kKindPaletteIndex) return;
    int best = -1;
    uint32_t bestDistance = UINT32_MAX;
    // The reserved-low entries are system colours: they are tried last, so a colour that is
    // also one of ours maps to our entry.
    for (int n = 0; n < kEntryCount; ++n) {
        const int i = (m_reservedLow + n) % kEntryCount;
        const uint32_t d = SquaredDistance(m_entries[size_t(i)], color);
        // Strictly less, so among equally near entries the first one tried wins.
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
            if (d == 0) break;
        }
    }
    color = {uint8_t(best), 0, 0, IVColor::kKindPaletteIndex};
}

void IVPalette::IndexToColor(IVColor& color) const {
    if (color.kind == IVColor::kKindPaletteIndex)
        color = IVColorFromPaletteEntry(m_entries[color.red]);
}

void IVPalette::InitFromSystem(const IVScreenInfo& screen) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const IVPaletteEntry& s = screen.systemPalette[i];
        m_entries[i] = {s.red, s.green, s.blue, 0};
    }
    uint8_t reserved = 0;
    if (screen.paletteSupport) {
        if (!screen.staticColors)
            reserved = 1;
        else if (screen.deviceColors > 0)
            reserved = uint8_t(std::min(screen.deviceColors / 2, kMaxReserved));
    }
    m_reservedLow = reserved;
    m_reservedHigh = reserved;
}

void IVPalette::FillSharedLayout() {
    // With 10 reserved, the ramps start at 10, the singles fill 218 to 232 and the background is
    // 233; entries outside keep their system colours.
    const int b = m_reservedLow;
    for (const Ramp& r : kSharedRamps) SetRamp(b + r.offset, r.count, r.from, r.to);
    int index = b + kSinglesOffset;
    for (const IVColor& c : kSharedSingles) SetEntry(index++, c);
    SetEntry(b + kBackgroundOffset, kColorBlack);
}

IVColorTable IVPalette::ColorTable() const {
    IVColorTable table;
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = {m_entries[i].blue, m_entries[i].green, m_entries[i].red, 0};
    return table;
}
