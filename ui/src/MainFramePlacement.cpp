/*
 * Converts a window placement to and from a fixed-size byte record, and adjusts window rectangles
 * to a screen's work area. Decode and Encode must agree on the layout: the show state in byte 0,
 * then left, top, right and bottom as 32-bit values.
 */
#include "ui/MainFramePlacement.h"

#include <algorithm>

#include "foundation/MEndian.h"

namespace {

// The caller makes sure that four bytes follow at; Decode does so by its size test.
int32_t ReadInt(const std::vector<uint8_t>& bytes, size_t at) {
    return int32_t(LoadLE32(&bytes[at]));
}

void WriteInt(std::vector<uint8_t>& bytes, int32_t value) { AppendLE32(bytes, uint32_t(value)); }

}  // namespace

std::optional<MainFramePlacement> MainFramePlacement::Decode(const std::vector<uint8_t>& record) {
    if (record.size() != kRecordSize) return std::nullopt;
    MainFramePlacement placement;
    placement.showState = record[0];
    const int32_t left = ReadInt(record, 1), top = ReadInt(record, 5);
    const int32_t right = ReadInt(record, 9), bottom = ReadInt(record, 13);
    // Right and bottom are exclusive: 100 and 900 give a width of 800. QRect::right() would be
    // 899, so Encode adds the width instead.
    placement.normal = QRect(QPoint(left, top), QSize(right - left, bottom - top));
    return placement;
}

std::vector<uint8_t> MainFramePlacement::Encode() const {
    std::vector<uint8_t> record{showState};
    WriteInt(record, normal.left());
    WriteInt(record, normal.top());
    WriteInt(record, normal.left() + normal.width());
    WriteInt(record, normal.top() + normal.height());
    return record;
}

QRect KeepOnWorkArea(QRect rect, const QRect& workArea, int captionHeight, int borderWidth) {
    // The limits are in the work area's own coordinates, so a work area that does not start at
    // the screen origin (a panel on the left, a second screen) is treated the same way.
    const int workRight = workArea.left() + workArea.width();
    const int workBottom = workArea.top() + workArea.height();
    // With a right edge of 1920, a caption of 30 and a border of 4, left is at most 1856. The
    // lower limit is applied last and wins in a tiny area.
    int left = std::min(rect.left(), workRight - 2 * captionHeight - borderWidth);
    int top = std::min(rect.top(), workBottom - captionHeight - borderWidth);
    left = std::max(left, workArea.left());
    top = std::max(top, workArea.top());
    rect.moveTo(left, top);
    return rect;
}

QRect FitOnWorkArea(QRect rect, const QRect& workArea) {
    if (workArea.isEmpty()) return rect;
    // Shrinking first keeps each upper limit below from falling under its lower one, which
    // std::clamp requires.
    rect.setSize(rect.size().boundedTo(workArea.size()));
    const int left =
        std::clamp(rect.left(), workArea.left(), workArea.left() + workArea.width() - rect.width());
    const int top =
        std::clamp(rect.top(), workArea.top(), workArea.top() + workArea.height() - rect.height());
    rect.moveTo(left, top);
    return rect;
}

QSize FirstSize(const QRect& workArea, QSize minimum) {
    const QSize third = workArea.size() * 2 / 3;
    // An area of 1920 x 1080 gives 1280 x 720. The area bounds the result even below the minimum.
    return third.expandedTo(minimum).boundedTo(workArea.size());
}
