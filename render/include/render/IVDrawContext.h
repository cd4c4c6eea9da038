#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/IVImage.h"
#include "render/IVPalette.h"

// A rectangle in pixels; right and bottom are exclusive.
struct IVRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
    IVRect Normalized() const;
    bool operator==(const IVRect&) const = default;
};

// Pixel memory a drawing context draws into, described in screen terms: `top` is the first
// byte of the row shown at the top and `stride` the step to the row below it (negative for the
// bottom-up rows of a bitmap). Nothing here is owned.
struct IVSurface {
    uint8_t* top = nullptr;
    ptrdiff_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0;                 // 8, 24 or 32; 0 for no surface
    uint8_t fourthByte = 0;                    // stored in the top byte of drawn 32-bit pixels
    const IVColorTable* colorTable = nullptr;  // 8-bit: what the indices show

    bool Valid() const { return top != nullptr && width > 0 && height > 0; }
    // The pixel at (x, y) as 0x00RRGGBB. Requires: inside the surface.
    uint32_t ReadRgb(int32_t x, int32_t y) const;
    // Stores a colour; on 8-bit surfaces `index` is stored instead.
    // Requires: inside the surface.
    void Write(int32_t x, int32_t y, uint32_t rgb, uint8_t index);
};

// How a context maps logical coordinates to device pixels, per axis:
// device = (logical - windowOrg) * viewportExt / windowExt + viewportOrg, rounded to the nearest
// pixel (halves away from zero). A negative extent on one side flips that axis. The default is
// the identity (device mapping); an extent of 0 counts as 1.
struct IVMapping {
    int32_t windowOrgX = 0;
    int32_t windowOrgY = 0;
    int32_t windowExtX = 1;
    int32_t windowExtY = 1;
    int32_t viewportOrgX = 0;
    int32_t viewportOrgY = 0;
    int32_t viewportExtX = 1;
    int32_t viewportExtY = 1;
    bool operator==(const IVMapping&) const = default;
};

// The raster operation that copies the source as it is; the only one the renderer uses.
constexpr uint32_t kSrcCopy = 0x00cc0020;
// Stretch mode that deletes rows and columns when shrinking.
constexpr int kStretchColorOnColor = 3;

// The small drawing layer that stands in for a device context: a selected surface, the text
// and background colours, a stretch mode, a selected palette, a clip rectangle and a stack of
// saved states, and a logical-to-device mapping. Rectangles given to a context are logical;
// the surface and its pixels are device coordinates. A context does not own its surface.
class IVDrawContext {
public:
    enum class Role { Ordinary, Printing, SeparateAttribute };

    IVDrawContext() = default;
    explicit IVDrawContext(IVSurface surface, Role role = Role::Ordinary);
    IVDrawContext(const IVDrawContext&) = delete;
    IVDrawContext& operator=(const IVDrawContext&) = delete;

    // Selects a surface and returns the one selected before; the clip resets to the surface.
    IVSurface SelectSurface(IVSurface surface);
    const IVSurface& Surface() const { return m_surface; }
    Role GetRole() const { return m_role; }
    void SetRole(Role role) { m_role = role; }

    uint32_t SetTextColor(uint32_t ref);  // each returns the previous value
    uint32_t SetBkColor(uint32_t ref);
    int SetStretchMode(int mode);
    uint32_t TextColor() const { return m_text; }
    uint32_t BkColor() const { return m_background; }
    int StretchMode() const { return m_stretchMode; }

    std::shared_ptr<IVPalette> SelectPalette(std::shared_ptr<IVPalette> palette);
    const std::shared_ptr<IVPalette>& Palette() const { return m_palette; }
    // Marks the selected palette as realised; returns the number of entries mapped (0 without
    // a palette).
    int RealizePalette();
    int RealizeCount() const { return m_realized; }

    // Returns the previous mapping.
    IVMapping SetMapping(const IVMapping& mapping);
    const IVMapping& Mapping() const { return m_mapping; }
    // The corners of `r` through the mapping, in the order given (a flipped axis keeps them
    // reversed); Normalized() puts left above right and top above bottom.
    IVRect LogicalToDevice(IVRect r) const;

    // The clip rectangle in logical coordinates (the whole surface unless narrowed).
    IVRect ClipBox() const;
    void IntersectClipRect(IVRect r);
    // Saves colours, stretch mode, palette, clip and mapping; RestoreState brings back the last
    // saved.
    void SaveState();
    void RestoreState();

    // Fills `r`, clipped, with a colour reference (a palette-index reference stores the index
    // on 8-bit surfaces; other colours map to their nearest palette entry there).
    void FillRect(IVRect r, uint32_t colorRef);
    // Copies `src` of `source` (its device pixels) onto `dst` of this context, stretching by
    // dropping or repeating rows and columns whatever the stretch mode; a destination whose
    // right lies left of its left (or bottom above top), directly or through the mapping,
    // mirrors. Clipped; only kSrcCopy is known: anything else copies nothing and returns false.
    bool StretchFrom(const IVSurface& source, IVRect src, IVRect dst, uint32_t rop);

private:
    struct State {
        uint32_t text, background;
        int stretchMode;
        std::shared_ptr<IVPalette> palette;
        IVRect clip;
        IVMapping mapping;
    };
    IVRect SurfaceRect() const { return {0, 0, m_surface.width, m_surface.height}; }

    IVSurface m_surface;
    Role m_role = Role::Ordinary;
    uint32_t m_text = 0x00000000;
    uint32_t m_background = 0x00ffffff;
    int m_stretchMode = 1;
    std::shared_ptr<IVPalette> m_palette;
    int m_realized = 0;
    IVRect m_clip;  // device pixels
    IVMapping m_mapping;
    std::vector<State> m_saved;
};

// The kind of a drawing context, a bit set: 1 for none or an ordinary context, 4 when output
// and attribute differ, 2 when printing; 8 is added to 2 or 4 on a monochrome surface.
uint32_t DeviceContextKind(const IVDrawContext* dc);

// A finished picture: an owned true-colour image of fixed size with a context selected on it.
// The holder owns both; it is not movable because the context points at the image.
class IVBitmapHolder {
public:
    // Null when the size is not positive or too large to allocate.
    static std::unique_ptr<IVBitmapHolder> Create(int32_t width, int32_t height);
    IVBitmapHolder(const IVBitmapHolder&) = delete;
    IVBitmapHolder& operator=(const IVBitmapHolder&) = delete;

    IVDrawContext& Context() { return m_context; }
    const IVImage& Image() const { return m_image; }
    int32_t Width() const { return m_image.width; }
    int32_t Height() const { return m_image.height; }

private:
    IVBitmapHolder() = default;
    IVImage m_image;
    IVDrawContext m_context;
};
