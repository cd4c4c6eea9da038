#pragma once

#include "docmodel/IVTransform.h"
#include "docmodel/MDynBase.h"
#include "docmodel/MDynClassImpl.h"

// How a scene is looked at: three angles (degrees) turn the model about the pivot, and the
// pivot lands at `position` in view coordinates. The view transform maps a model point p to
// R·(p − pivot) + position; `window` is the region of view coordinates shown.
class IVViewPoint : public MDynClassImpl<IVViewPoint, MVirtual<MDynBase>> {
public:
    // Its object chunk is also nested by derived classes.
    static constexpr MDynDescriptor kClass{.name = "IVViewPoint", .tag = "IVVPNT", .major = 2};

    // Copies angles, pivot, position, window, the stale flag and the transform; marks the
    // transform changed.
    void CopyFields(IVViewPoint& other);

    void SetAngles(float a1, float a2, float a3);
    // Keeps the rotation; translation := position − R·pivot.
    void SetPivotAndPosition(const float pivot[3], const float position[3]);
    void SetPivot(const float point[3]) { SetPivotAndPosition(point, point); }
    void SetWindow(float x0, float y0, float x1, float y1);
    // The angles, recomputed from the view transform first when it was changed directly.
    const float* GetAngles();
    // Sets the view transform directly; the angles are recomputed when next asked for.
    void SetViewTransform(const IVTransform& transform);

    const float* Pivot() const { return m_pivot; }
    const float* Position() const { return m_position; }
    const float* Window() const { return m_window; }
    const IVTransform& ViewTransform() const { return m_view; }
    bool TransformChanged() const { return m_changed != 0; }
    void SetTransformChanged(bool changed) { m_changed = changed ? 1 : 0; }

    // DATA payload (version 2.0), 52 bytes of f32: angles (3), pivot (3), position (3),
    // window x0, y0, x1, y1.
    bool WriteData(MFile& stream);
    // Reads the four groups, then sets pivot and position, then the angles. False on a
    // payload shorter than 52 bytes.
    bool ReadData(MFile& stream, const MChunkHeader& data);

protected:
    ~IVViewPoint() override = default;

private:
    float m_angles[3] = {0, 0, 0};
    float m_pivot[3] = {0, 0, 0};
    float m_position[3] = {0, 0, 0};
    float m_window[4] = {0, 0, 300, 200};
    uint8_t m_changed = 1;
    uint8_t m_anglesStale = 0;
    IVTransform m_view;
};
