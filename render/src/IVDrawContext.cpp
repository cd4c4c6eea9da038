/*
 * Draws filled rectangles and stretched copies onto a surface of 8, 24 or 32 bits per pixel.
 * Callers give rectangles in logical units; the mapping turns them into device pixels, the clip
 * rectangle cuts them, and IVSurface::Write stores each pixel in the form its depth needs.
 * Palette, mapping and clip are shared state that the drawing calls read at the moment they run,
 * so they have to be set beforehand. IVBitmapHolder pairs such a context with pixels of its own.
 */
#include "render/IVDrawContext.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

// Guards the holder's allocation: a preview never comes near this, a bad size does.
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// Rectangles that do not meet give the all-zero rectangle, not an inverted one that a later
// Normalized would turn into a real area.
IVRect Intersect(IVRect a, IVRect b) {
    IVRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
    if (r.Empty()) return {};
    return r;
}

// One axis of the mapping, rounded half away from zero. Done in double so that no extent,
// however large, overflows; within the coordinates a picture has it is exact.
int32_t ToDevice(int32_t l, int32_t wOrg, int32_t wExt, int32_t vOrg, int32_t vExt) {
    // A zero extent counts as 1, which avoids dividing by zero here and in the inverse that
    // ClipBox takes.
    if (wExt == 0) wExt = 1;
    if (vExt == 0) vExt = 1;
    // A window of extent 400 on a viewport of origin 400 and extent -400 takes 100 to 100 * -400 /
    // 400 + 400 = 300.
    const double d = std::round((double(l) - wOrg) * vExt / wExt) + vOrg;
    // Clamped first, because converting a double outside the range of int32_t is undefined.
    return int32_t(std::clamp(d, double(INT32_MIN), double(INT32_MAX)));
}

uint32_t RgbOf(const IVColorTableEntry& e) {
    return uint32_t{e.red} << 16 | uint32_t{e.green} << 8 | e.blue;
}

uint32_t RgbOf(const IVColor& c) { return uint32_t{c.red} << 16 | uint32_t{c.green} << 8 | c.blue; }

}  // namespace

IVRect IVRect::Normalized() const {
    return {std::min(left, right), std::min(top, bottom), std::max(left, right),
            std::max(top, bottom)};
}

// Gives 0x00RRGGBB from bytes stored as blue, green, red. The caller keeps x and y inside the
// surface; nothing is checked here.
uint32_t IVSurface::ReadRgb(int32_t x, int32_t y) const {
    const uint8_t* p = top + y * stride;
    switch (bitsPerPixel) {
        case 8:
            return colorTable ? RgbOf((*colorTable)[p[x]]) : 0;
        case 24:
            p += size_t(x) * 3;
            return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
        case 32:
            p += size_t(x) * 4;
            return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
        default:
            return 0;
    }
}

// The caller passes the colour in both forms and the depth picks one: 8-bit surfaces store `index`
// and ignore `rgb`, the others do the reverse.
void IVSurface::Write(int32_t x, int32_t y, uint32_t rgb, uint8_t index) {
    uint8_t* p = top + y * stride;
    switch (bitsPerPixel) {
        case 8:
            p[x] = index;
            break;
        case 24:
            p += size_t(x) * 3;
            p[0] = uint8_t(rgb);
            p[1] = uint8_t(rgb >> 8);
            p[2] = uint8_t(rgb >> 16);
            break;
        case 32:
            p += size_t(x) * 4;
            p[0] = uint8_t(rgb);
            p[1] = uint8_t(rgb >> 8);
            p[2] = uint8_t(rgb >> 16);
            p[3] = fourthByte;
            break;
        default:
            break;
    }
}

IVDrawContext::IVDrawContext(IVSurface surface, Role role) : m_role(role) {
    (void)SelectSurface(surface);
}

// The clip is reset to the whole new surface, or to nothing if it is invalid. Putting the old
// surface back therefore does not bring back a narrower clip; SaveState and RestoreState do that.
IVSurface IVDrawContext::SelectSurface(IVSurface surface) {
    IVSurface previous = m_surface;
    m_surface = surface;
    m_clip = m_surface.Valid() ? SurfaceRect() : IVRect{};
    return previous;
}

uint32_t IVDrawContext::SetTextColor(uint32_t ref) { return std::exchange(m_text, ref); }

uint32_t IVDrawContext::SetBkColor(uint32_t ref) { return std::exchange(m_background, ref); }

int IVDrawContext::SetStretchMode(int mode) { return std::exchange(m_stretchMode, mode); }

std::shared_ptr<IVPalette> IVDrawContext::SelectPalette(std::shared_ptr<IVPalette> palette) {
    // A newly selected palette counts as unrealized until RealizePalette is called.
    m_realized = 0;
    return std::exchange(m_palette, std::move(palette));
}

int IVDrawContext::RealizePalette() {
    m_realized = m_palette ? IVPalette::kEntryCount : 0;
    return m_realized;
}

IVMapping IVDrawContext::SetMapping(const IVMapping& mapping) {
    return std::exchange(m_mapping, mapping);
}

// Corners are mapped one by one, so a flipped axis gives right < left or bottom < top. StretchFrom
// reads that as mirroring; the other callers normalize it.
IVRect IVDrawContext::LogicalToDevice(IVRect r) const {
    const IVMapping& m = m_mapping;
    return {ToDevice(r.left, m.windowOrgX, m.windowExtX, m.viewportOrgX, m.viewportExtX),
            ToDevice(r.top, m.windowOrgY, m.windowExtY, m.viewportOrgY, m.viewportExtY),
            ToDevice(r.right, m.windowOrgX, m.windowExtX, m.viewportOrgX, m.viewportExtX),
            ToDevice(r.bottom, m.windowOrgY, m.windowExtY, m.viewportOrgY, m.viewportExtY)};
}

IVRect IVDrawContext::ClipBox() const {
    // The inverse mapping: window and viewport change roles.
    const IVMapping& m = m_mapping;
    const IVRect& c = m_clip;
    const IVRect r{ToDevice(c.left, m.viewportOrgX, m.viewportExtX, m.windowOrgX, m.windowExtX),
                   ToDevice(c.top, m.viewportOrgY, m.viewportExtY, m.windowOrgY, m.windowExtY),
                   ToDevice(c.right, m.viewportOrgX, m.viewportExtX, m.windowOrgX, m.windowExtX),
                   ToDevice(c.bottom, m.viewportOrgY, m.viewportExtY, m.windowOrgY, m.windowExtY)};
    return r.Normalized();
}

void IVDrawContext::IntersectClipRect(IVRect r) {
    // The clip can only shrink here. It grows again through RestoreState or SelectSurface.
    m_clip = Intersect(m_clip, LogicalToDevice(r).Normalized());
}

void IVDrawContext::SaveState() {
    // The selected surface is not part of the saved state, so a surface change in between outlives
    // RestoreState.
    m_saved.push_back({m_text, m_background, m_stretchMode, m_palette, m_clip, m_mapping});
}

void IVDrawContext::RestoreState() {
    if (m_saved.empty()) return;
    State& s = m_saved.back();
    m_text = s.text;
    m_background = s.background;
    m_stretchMode = s.stretchMode;
    m_palette = std::move(s.palette);
    m_clip = s.clip;
    m_mapping = s.mapping;
    m_saved.pop_back();
}

void IVDrawContext::FillRect(IVRect r, uint32_t colorRef) {
    const IVRect area = Intersect(LogicalToDevice(r).Normalized(), m_clip);
    if (area.Empty() || !m_surface.Valid()) return;
    IVColor color = IVColorFromColorRef(colorRef);
    uint8_t index = 0;
    uint32_t rgb = 0;
    // An index colour carries its index in `red`. The selected palette decides its colour, with
    // the surface's own table as the second choice.
    if (color.kind == IVColor::kKindPaletteIndex) {
        index = color.red;
        if (m_palette)
            m_palette->IndexToColor(color);
        else if (m_surface.colorTable)
            color = {(*m_surface.colorTable)[index].red, (*m_surface.colorTable)[index].green,
                     (*m_surface.colorTable)[index].blue, 0};
        rgb = RgbOf(color);
    } else {
        rgb = RgbOf(color);
        if (m_palette) {
            // NearestIndex puts the index it finds into `red`. Without a palette, index 0 is what
            // an 8-bit surface receives.
            m_palette->NearestIndex(color);
            index = color.red;
        }
    }
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) m_surface.Write(x, y, rgb, index);
}

// Picks one source pixel for each destination pixel and blends nothing. Empty or invalid
// rectangles and surfaces count as success.
bool IVDrawContext::StretchFrom(const IVSurface& source, IVRect src, IVRect logicalDst,
                                uint32_t rop) {
    if (rop != kSrcCopy) return false;
    const IVRect dst = LogicalToDevice(logicalDst);
    if (!source.Valid() || !m_surface.Valid() || src.Empty() || dst.left == dst.right ||
        dst.top == dst.bottom)
        return true;
    const bool mirrorX = dst.right < dst.left;
    const bool mirrorY = dst.bottom < dst.top;
    const IVRect box{std::min(dst.left, dst.right), std::min(dst.top, dst.bottom),
                     std::max(dst.left, dst.right), std::max(dst.top, dst.bottom)};
    const IVRect area = Intersect(box, m_clip);
    const int64_t dw = box.Width(), dh = box.Height();
    // Between two 8-bit surfaces the indexes are copied unconverted, so the colours hold only if
    // both use the same palette.
    const bool indexCopy = source.bitsPerPixel == 8 && m_surface.bitsPerPixel == 8;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        int64_t v = y - box.top;
        // With dst.top 10 and dst.bottom 0 the box is 0 to 10, and device row 0 takes v = 9, the
        // last source row.
        if (mirrorY) v = dh - 1 - v;
        // 400 source rows shown in 67: v = 66 reads row 66 * 400 / 67 = 394. Rows outside the
        // source are skipped and leave the destination as it was.
        const int64_t sy = src.top + v * src.Height() / dh;
        if (sy < 0 || sy >= source.height) continue;
        for (int32_t x = area.left; x < area.right; ++x) {
            int64_t u = x - box.left;
            if (mirrorX) u = dw - 1 - u;
            const int64_t sx = src.left + u * src.Width() / dw;
            if (sx < 0 || sx >= source.width) continue;
            if (indexCopy) {
                m_surface.top[y * m_surface.stride + x] = source.top[sy * source.stride + sx];
                continue;
            }
            const uint32_t rgb = source.ReadRgb(int32_t(sx), int32_t(sy));
            uint8_t index = 0;
            if (m_surface.bitsPerPixel == 8 && m_palette) {
                IVColor c{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 0};
                m_palette->NearestIndex(c);
                index = c.red;
            }
            m_surface.Write(x, y, rgb, index);
        }
    }
    return true;
}

// A missing or ordinary context is 1, a separate-attribute one 4 and another role 2; one bit per
// pixel adds 8, so 4 becomes 12.
uint32_t DeviceContextKind(const IVDrawContext* dc) {
    if (!dc || dc->GetRole() == IVDrawContext::Role::Ordinary) return 1;
    const uint32_t kind = dc->GetRole() == IVDrawContext::Role::SeparateAttribute ? 4 : 2;
    const bool monochrome = dc->Surface().bitsPerPixel == 1;
    return monochrome ? kind + 8 : kind;
}

std::unique_ptr<IVBitmapHolder> IVBitmapHolder::Create(int32_t width, int32_t height) {
    // The product is taken in 64 bits, so two large sides cannot wrap to a small count that
    // passes.
    if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxPixels) return nullptr;
    std::unique_ptr<IVBitmapHolder> holder(new (std::nothrow) IVBitmapHolder);
    if (!holder) return nullptr;
    try {
        holder->m_image.pixels.assign(size_t(width) * size_t(height), IVImage::Pack(0, 0, 0));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    holder->m_image.width = width;
    holder->m_image.height = height;
    // The surface points into the holder's own pixel vector, which must not be resized while the
    // context is in use.
    IVSurface surface{reinterpret_cast<uint8_t*>(holder->m_image.pixels.data()),
                      ptrdiff_t{width} * 4,
                      width,
                      height,
                      32,
                      0xff,
                      nullptr};
    (void)holder->m_context.SelectSurface(surface);
    return holder;
}
