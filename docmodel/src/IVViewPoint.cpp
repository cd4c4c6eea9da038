/*
 * Holds a view as three angles, a pivot, a position and a window, next to the transform built from
 * them. Setting angles or pivot and position recomputes the translation as position minus the
 * turned pivot. A transform set directly only marks the angles stale, and GetAngles extracts them
 * when next asked. Writing goes through that getter, and reading goes back through the setters, so
 * the transform is rebuilt instead of stored.
 */
#include "docmodel/IVViewPoint.h"

#include <cstring>

#include "DocumentPayload.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

// angles, pivot, position (3 × f32 each), window (4 × f32)
constexpr uint32_t kPayload = 13 * 4;

}  // namespace

void IVViewPoint::CopyFields(IVViewPoint& other) {
    std::memcpy(m_angles, other.m_angles, sizeof m_angles);
    std::memcpy(m_pivot, other.m_pivot, sizeof m_pivot);
    std::memcpy(m_position, other.m_position, sizeof m_position);
    std::memcpy(m_window, other.m_window, sizeof m_window);
    // The flag travels with the angles: a copy of a stale view extracts its own angles from the
    // copied transform later.
    m_anglesStale = other.m_anglesStale;
    m_view = other.m_view;
    m_changed = 1;
}

void IVViewPoint::SetAngles(float a1, float a2, float a3) {
    const IVTransform r = IVTransform::Rotation(a1, a2, a3);
    std::memcpy(m_view.linear, r.linear, sizeof r.linear);
    std::memcpy(m_view.inverse, r.inverse, sizeof r.inverse);
    float turned[3];
    m_view.ApplyLinear(m_pivot, turned);
    // With position 5 and a turned pivot of 2 on one axis the translation is 3, so the turned
    // pivot lands back on 5.
    for (int i = 0; i < 3; ++i) m_view.translation[i] = m_position[i] - turned[i];
    m_view.changed = 1;
    m_angles[0] = a1;
    m_angles[1] = a2;
    m_angles[2] = a3;
    m_anglesStale = 0;
    m_changed = 1;
}

void IVViewPoint::SetPivotAndPosition(const float pivot[3], const float position[3]) {
    // Local copies let a caller pass this object's own arrays, even swapped; otherwise the first
    // store would overwrite the second source.
    float p[3], q[3], turned[3];
    std::memcpy(p, pivot, sizeof p);
    std::memcpy(q, position, sizeof q);
    m_view.ApplyLinear(p, turned);
    for (int i = 0; i < 3; ++i) m_view.translation[i] = q[i] - turned[i];
    std::memcpy(m_pivot, p, sizeof p);
    std::memcpy(m_position, q, sizeof q);
    m_changed = 1;
}

void IVViewPoint::SetWindow(float x0, float y0, float x1, float y1) {
    m_window[0] = x0;
    m_window[1] = y0;
    m_window[2] = x1;
    m_window[3] = y1;
    m_changed = 1;
}

const float* IVViewPoint::GetAngles() {
    if (m_anglesStale) {
        IVTransform::ExtractAngles(m_view.linear, m_angles);
        m_anglesStale = 0;
    }
    return m_angles;
}

void IVViewPoint::SetViewTransform(const IVTransform& transform) {
    m_view = transform;
    m_anglesStale = 1;
    m_changed = 1;
}

bool IVViewPoint::WriteData(MFile& stream) {
    m_changed = 1;
    // GetAngles and not m_angles, so stale angles are extracted before they are written. The order
    // fixes the offsets 0, 3, 6 and 9 used by ReadData.
    return WriteFloats(stream, GetAngles(), 3) && WriteFloats(stream, m_pivot, 3) &&
           WriteFloats(stream, m_position, 3) && WriteFloats(stream, m_window, 4);
}

bool IVViewPoint::ReadData(MFile& stream, const MChunkHeader& data) {
    float v[13];
    // All 13 floats go into a local array first, so a short chunk or failed read leaves the view
    // unchanged.
    if (data.Length() < kPayload || !ReadFloats(stream, v, 13)) return false;
    std::memcpy(m_window, v + 9, sizeof m_window);
    // The translation made here still uses the old rotation; SetAngles then recomputes it from the
    // new pivot and position.
    SetPivotAndPosition(v + 3, v + 6);
    SetAngles(v[0], v[1], v[2]);
    return true;
}
