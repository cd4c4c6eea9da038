#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/Status.h"
#include "render/IVDrawContext.h"
#include "render/IVImage.h"
#include "render/IVPalette.h"

// The bitmap information header of a device-independent bitmap (40 bytes as stored).
struct IVBitmapInfoHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;  // negative for top-down rows
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

// The off-screen bitmap the renderer draws into. Its pixel memory is laid out as a Windows DIB:
// rows of RowBytes() bytes, bottom-up unless created top-down, so memory row 0 is the bottom
// row of the picture; 8-bit indices into the colour table, or 24/32-bit blue, green, red(, x).
// It can lend a drawing context on itself and copy itself onto another context.
class IVDib {
public:
    enum class Kind : uint16_t {
        None = 0,
        Section = 1,   // pixel memory with an own context that draws straight into it
        Memory = 2,    // plain pixel memory, no context
        MemoryDc = 3,  // plain pixel memory and an own context holding a copy while drawing
    };
    enum class PixelFormat : uint16_t { None = 0, Indexed8 = 1, Rgb24 = 2, Rgb32 = 3 };
    enum class BlitMethod : uint16_t { None = 0, StretchBits = 1, StretchBlt = 2 };

    IVDib() = default;
    IVDib(const IVDib&) = delete;
    IVDib& operator=(const IVDib&) = delete;

    // Row length in bytes of any DIB.
    static uint32_t RowBytesFor(uint32_t bitsPerPixel, uint32_t width, uint32_t planes = 1);

    // Releases the old content and allocates a 24- or 32-bit bitmap. `reference` is the context
    // the own context would be made compatible with (unused here: every context is true colour).
    // Fails with InvalidArgument for other depths, kinds or non-positive sizes, with
    // Unsupported when the memory cannot be had; the bitmap is then empty.
    Status CreateTrueColor(int32_t width, int32_t height, uint16_t bits, Kind kind, bool topDown,
                           const IVDrawContext* reference = nullptr);
    // As above for an 8-bit bitmap over `palette` (required): the header width is rounded up
    // to a multiple of 4, the visible width stays `width`, the colour table comes from the
    // palette.
    Status CreatePaletted(int32_t width, int32_t height, std::shared_ptr<IVPalette> palette,
                          Kind kind, bool topDown, const IVDrawContext* reference = nullptr);
    // Frees pixel memory and context; kind None. The palette stays attached.
    void Release();

    // A context drawing on the bitmap, or null for kind Memory or an empty bitmap. The
    // background colour becomes white and the text colour black until EndDrawing.
    IVDrawContext* BeginDrawing(IVDrawContext* output);
    void EndDrawing(IVDrawContext* output);
    // Copies `src` (picture coordinates, row 0 at the top) onto `dst` of `output`; returns
    // false for an unknown raster operation. Nothing happens on an empty bitmap.
    bool Copy(IVDrawContext& output, IVRect dst, IVRect src, uint32_t rop = kSrcCopy);
    // The whole visible bitmap at the same place of `output`.
    bool CopyAll(IVDrawContext& output);
    // Attaches `palette`; an 8-bit bitmap reloads its colour table from it.
    void SetPalette(std::shared_ptr<IVPalette> palette);
    // Selects the attached palette into `output` and realises it.
    void RealizePalette(IVDrawContext& output);

    // The visible picture as an owned true-colour image, top row first; empty for an empty
    // bitmap or when the memory for the image cannot be had.
    IVImage ToImage() const;

    Kind GetKind() const { return m_kind; }
    PixelFormat GetPixelFormat() const { return m_format; }
    BlitMethod GetBlitMethod() const { return m_blit; }
    const IVBitmapInfoHeader& Header() const { return m_header; }
    const IVColorTable& ColorTable() const { return m_colorTable; }
    const std::shared_ptr<IVPalette>& Palette() const { return m_palette; }
    int32_t VisibleWidth() const { return m_visibleWidth; }
    int32_t Height() const { return m_header.height < 0 ? -m_header.height : m_header.height; }
    bool TopDown() const { return m_header.height < 0; }
    uint32_t RowBytes() const { return m_rowBytes; }
    // Pixel memory (memory row 0 first), null when nothing is allocated.
    uint8_t* Bits() { return m_bits.empty() ? nullptr : m_bits.data(); }
    const uint8_t* Bits() const { return m_bits.empty() ? nullptr : m_bits.data(); }
    size_t BitsSize() const { return m_bits.size(); }
    IVDrawContext* OwnContext() { return m_context.get(); }

    // The stretch mode set on the output while copying (when the flag is set).
    bool stretchModeFlag = true;
    int stretchMode = kStretchColorOnColor;

private:
    Status Allocate(Kind kind);
    IVSurface PixelSurface() const;

    IVBitmapInfoHeader m_header;
    IVColorTable m_colorTable{};
    Kind m_kind = Kind::None;
    PixelFormat m_format = PixelFormat::None;
    BlitMethod m_blit = BlitMethod::None;
    int32_t m_visibleWidth = 0;
    uint32_t m_rowBytes = 0;
    std::vector<uint8_t> m_bits;
    std::shared_ptr<IVPalette> m_palette;

    std::unique_ptr<IVDrawContext> m_context;
    IVImage m_deviceCopy;  // kind MemoryDc: the device bitmap while drawing
    bool m_drawing = false;
    bool m_paletteSelected = false;
    std::shared_ptr<IVPalette> m_previousPalette;
    IVSurface m_previousSurface;
    uint32_t m_savedText = 0;
    uint32_t m_savedBackground = 0;
};
