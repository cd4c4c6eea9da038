#pragma once

#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

// The main window's placement as the settings keep it ("MainFramePos", 17 bytes):
//   u8  show state: 1 normal, 2 minimised, 3 maximised
//   i32 left, i32 top, i32 right, i32 bottom of the normal position (little-endian; right and
//       bottom lie just outside the rectangle)
struct MainFramePlacement {
    static constexpr size_t kRecordSize = 17;
    enum ShowState : uint8_t { kNormal = 1, kMinimised = 2, kMaximised = 3 };

    uint8_t showState = kNormal;
    QRect normal;

    // None unless `record` is exactly 17 bytes long.
    static std::optional<MainFramePlacement> Decode(const std::vector<uint8_t>& record);
    std::vector<uint8_t> Encode() const;
};

// `rect` moved (never resized) so that at least two caption heights and a border of it stay
// on `workArea` to the right and below, and none of it lies left of or above the work area.
QRect KeepOnWorkArea(QRect rect, const QRect& workArea, int captionHeight, int borderWidth);

// `rect` made to fit `workArea`: no larger than it, and moved wholly onto it. Used for every
// stored or computed window rectangle, which may come from a larger screen or another scale.
QRect FitOnWorkArea(QRect rect, const QRect& workArea);
// The size a window opens at the first time: about two thirds of the work area, at least
// `minimum` where the work area allows it.
QSize FirstSize(const QRect& workArea, QSize minimum);
