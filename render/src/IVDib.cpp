/*
 * Holds one picture in memory, as 8-bit palette indexes or as 24- or 32-bit colour, and lends it
 * out as a surface for drawing and copying. A Create call drops the old picture, fills in the
 * header and leaves sizing and allocation to Allocate, which also makes a drawing context for the
 * kinds that draw. BeginDrawing selects the pixels, or a true-colour copy of them, into that
 * context, and Copy then reads what the context shows. EndDrawing discards that copy, so Copy has
 * to come before it to show what was drawn on it.
 */
#include "render/IVDib.h"

#include <new>
#include <utility>

namespace {

// Larger requests are refused rather than attempted: sizes come from callers and settings.
constexpr uint64_t kMaxBytes = uint64_t{1} << 28;

constexpr uint32_t kWhiteRef = 0x00ffffff;
constexpr uint32_t kBlackRef = 0x00000000;

}  // namespace

// Rounds a row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) >> 3 is 18,
// and clearing the low two bits gives 16 bytes.
uint32_t IVDib::RowBytesFor(uint32_t bitsPerPixel, uint32_t width, uint32_t planes) {
    return ((bitsPerPixel * width * planes + 31) >> 3) & ~3u;
}

Status IVDib::CreateTrueColor(int32_t width, int32_t height, uint16_t bits, Kind kind, bool topDown,
                              const IVDrawContext* /*reference*/) {
    // Released before the checks, so a refused request leaves the object empty instead of holding
    // the earlier picture.
    Release();
    if (bits != 24 && bits != 32)
        return Status::InvalidArgument("bitmap depth must be 24 or 32 bits");
    if (width <= 0 || height <= 0) return Status::InvalidArgument("bitmap size must be positive");
    m_header = {};
    m_header.width = width;
    m_header.height = topDown ? -height : height;
    m_header.bitCount = bits;
    m_visibleWidth = width;
    m_format = bits == 24 ? PixelFormat::Rgb24 : PixelFormat::Rgb32;
    return Allocate(kind);
}

Status IVDib::CreatePaletted(int32_t width, int32_t height, std::shared_ptr<IVPalette> palette,
                             Kind kind, bool topDown, const IVDrawContext* /*reference*/) {
    Release();
    if (!palette) return Status::InvalidArgument("palette bitmap needs a palette");
    // The upper limit keeps the rounding to 4 pixels below from overflowing.
    if (width <= 0 || height <= 0 || width > INT32_MAX - 3)
        return Status::InvalidArgument("bitmap size must be positive");
    m_palette = std::move(palette);
    m_header = {};
    // The header width is padded, 67 becoming 68, while m_visibleWidth keeps 67 for ToImage and
    // CopyAll.
    m_header.width = (width + 3) & ~3;
    m_header.height = topDown ? -height : height;
    m_header.bitCount = 8;
    m_visibleWidth = width;
    m_colorTable = m_palette->ColorTable();
    m_format = PixelFormat::Indexed8;
    return Allocate(kind);
}

// Expects the header to be filled in. Every failure ends in Release, and the row size, kind and
// copy method are set only once the memory is there.
Status IVDib::Allocate(Kind kind) {
    if (kind != Kind::Section && kind != Kind::Memory && kind != Kind::MemoryDc) {
        Release();
        return Status::InvalidArgument("unknown bitmap kind");
    }
    // Same rounding as RowBytesFor, but in 64 bits so that a huge width cannot wrap past the size
    // check.
    const uint64_t rowBytes =
        ((uint64_t{m_header.bitCount} * uint64_t(m_header.width) + 31) >> 3) & ~uint64_t{3};
    const uint64_t total = rowBytes * uint64_t(Height());
    if (rowBytes > UINT32_MAX || total > kMaxBytes) {
        Release();
        return Status::Unsupported("bitmap too large");
    }
    try {
        m_bits.assign(size_t(total), 0);
        // Kind::Memory gets no context, which is why BeginDrawing returns null for it and Copy
        // reads its pixels directly.
        if (kind != Kind::Memory) m_context = std::make_unique<IVDrawContext>();
    } catch (const std::bad_alloc&) {
        Release();
        return Status::Unsupported("out of memory for bitmap");
    }
    m_rowBytes = uint32_t(rowBytes);
    m_kind = kind;
    m_blit = kind == Kind::Memory ? BlitMethod::StretchBits : BlitMethod::StretchBlt;
    return Status::Ok();
}

void IVDib::Release() {
    m_bits = {};
    m_context.reset();
    m_deviceCopy = {};
    m_drawing = false;
    m_paletteSelected = false;
    m_previousPalette.reset();
    m_previousSurface = {};
    m_kind = Kind::None;
    m_format = PixelFormat::None;
    m_blit = BlitMethod::None;
    m_visibleWidth = 0;
    m_rowBytes = 0;
    m_header = {};
}

// Row 0 of the surface is the top of the picture for either memory order. The width is the padded
// header width, and the pointer holds only until the next Release or Create.
IVSurface IVDib::PixelSurface() const {
    if (m_bits.empty()) return {};
    const int32_t h = Height();
    // The surface type serves drawing too, hence the mutable pointer; const callers only read.
    uint8_t* bits = const_cast<uint8_t*>(m_bits.data());
    IVSurface s;
    if (TopDown()) {
        s.top = bits;
        s.stride = ptrdiff_t(m_rowBytes);
    } else {
        // Memory row 0 is the bottom row of the picture.
        s.top = bits + size_t(h - 1) * m_rowBytes;
        // With 3 rows of 8 bytes, top is at byte 16 and the stride is -8, so row 2 lands on byte
        // 0.
        s.stride = -ptrdiff_t(m_rowBytes);
    }
    s.width = m_header.width;
    s.height = h;
    s.bitsPerPixel = m_header.bitCount;
    s.colorTable = m_header.bitCount == 8 ? &m_colorTable : nullptr;
    return s;
}

IVDrawContext* IVDib::BeginDrawing(IVDrawContext* /*output*/) {
    if (!m_context || m_bits.empty()) return nullptr;
    // A nested call changes nothing, so the colours and surface saved by the first call survive
    // for EndDrawing.
    if (m_drawing) return m_context.get();
    if (m_palette) {
        std::shared_ptr<IVPalette> previous = m_context->SelectPalette(m_palette);
        if (!m_paletteSelected) {
            m_previousPalette = std::move(previous);
            m_paletteSelected = true;
        }
    }
    m_savedBackground = m_context->SetBkColor(kWhiteRef);
    m_savedText = m_context->SetTextColor(kBlackRef);
    if (m_kind == Kind::Section) {
        m_previousSurface = m_context->SelectSurface(PixelSurface());
    } else {
        // The device bitmap is true colour, as every screen here is, made from the pixels.
        m_deviceCopy = ToImage();
        // Drawing through this surface changes m_deviceCopy and not m_bits.
        IVSurface s{reinterpret_cast<uint8_t*>(m_deviceCopy.pixels.data()),
                    ptrdiff_t{m_deviceCopy.width} * 4,
                    m_deviceCopy.width,
                    m_deviceCopy.height,
                    32,
                    0xff,
                    nullptr};
        m_previousSurface = m_context->SelectSurface(s);
    }
    m_drawing = true;
    return m_context.get();
}

void IVDib::EndDrawing(IVDrawContext* /*output*/) {
    if (!m_drawing || !m_context) return;
    (void)m_context->SelectSurface(m_previousSurface);
    m_previousSurface = {};
    // Freed only after the surface is deselected, so the context is not left pointing at released
    // pixels.
    m_deviceCopy = {};
    (void)m_context->SetTextColor(m_savedText);
    (void)m_context->SetBkColor(m_savedBackground);
    if (m_paletteSelected) {
        (void)m_context->SelectPalette(std::move(m_previousPalette));
        m_previousPalette.reset();
        m_paletteSelected = false;
    }
    m_drawing = false;
}

// An empty bitmap counts as copied. The palette, if there is one, stays selected in `output`
// afterwards, while a changed stretch mode is put back.
bool IVDib::Copy(IVDrawContext& output, IVRect dst, IVRect src, uint32_t rop) {
    if (rop != kSrcCopy) return false;
    if (m_bits.empty()) return true;
    int previousMode = 0;
    if (stretchModeFlag) previousMode = output.SetStretchMode(stretchMode);
    RealizePalette(output);
    bool ok;
    if (m_blit == BlitMethod::StretchBlt && m_drawing && m_context->Surface().Valid()) {
        ok = output.StretchFrom(m_context->Surface(), src, dst, rop);
    } else {
        // Also the fallback for a context that is not drawing: its bitmap would not be
        // selected, and the pixels are what it would show.
        ok = output.StretchFrom(PixelSurface(), src, dst, rop);
    }
    if (stretchModeFlag) (void)output.SetStretchMode(previousMode);
    return ok;
}

bool IVDib::CopyAll(IVDrawContext& output) {
    const IVRect whole{0, 0, m_visibleWidth, Height()};
    return Copy(output, whole, whole, kSrcCopy);
}

void IVDib::SetPalette(std::shared_ptr<IVPalette> palette) {
    m_palette = std::move(palette);
    // The stored indexes stay as they are; the new table changes the colours they stand for.
    if (m_palette && m_format == PixelFormat::Indexed8) m_colorTable = m_palette->ColorTable();
}

void IVDib::RealizePalette(IVDrawContext& output) {
    if (!m_palette) return;
    (void)output.SelectPalette(m_palette);
    (void)output.RealizePalette();
}

IVImage IVDib::ToImage() const {
    IVImage image;
    if (m_bits.empty()) return image;
    const IVSurface s = PixelSurface();
    try {
        image.pixels.resize(size_t(m_visibleWidth) * size_t(s.height));
    } catch (const std::bad_alloc&) {
        return {};
    }
    image.width = m_visibleWidth;
    image.height = s.height;
    // Rows go out from the top down, with indexes already looked up and the opacity byte set to
    // 0xff.
    uint32_t* out = image.pixels.data();
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) *out++ = 0xff000000u | s.ReadRgb(x, y);
    return image;
}
