#pragma once

#include <cstdint>

class MFile;

// A colour of four bytes, in this order in memory and in streams: red, green, blue, kind.
// The kind tells how the other bytes are meant: a direct RGB colour, a palette index (held in
// the red byte) or an RGB colour taken relative to the palette.
struct IVColor {
    static constexpr uint8_t kKindRgb = 0;
    static constexpr uint8_t kKindPaletteIndex = 2;
    static constexpr uint8_t kKindPaletteRgb = 3;

    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t kind = kKindRgb;

    bool operator==(const IVColor&) const = default;

    // Writes the four bytes; false on a short write.
    bool Write(MFile& stream) const;
    // Reads the four bytes; on a short read the colour is left as it was and false returned.
    bool Read(MFile& stream);
};

static_assert(sizeof(IVColor) == 4, "an IVColor is stored as its four bytes");

// The named colours the parameter classes take as defaults (all direct RGB).
inline constexpr IVColor kColorBlack{0, 0, 0, 0};
inline constexpr IVColor kColorWhite{255, 255, 255, 0};
inline constexpr IVColor kColorYellow{255, 255, 0, 0};
inline constexpr IVColor kColorRed{255, 0, 0, 0};
inline constexpr IVColor kColorLightGrey{192, 192, 192, 0};
inline constexpr IVColor kColorDarkGrey{32, 32, 32, 0};
inline constexpr IVColor kColorDarkRed{32, 0, 0, 0};
inline constexpr IVColor kColorMediumRed{192, 0, 0, 0};
