#pragma once

#include <cstdint>

// A rigid (or scaled) transform of 32-bit floats: p -> L·p + t. The inverse of L is kept beside
// it so that placements can be undone without inverting a matrix. Matrices are row-major, rows
// giving output coordinates. Angles are in degrees throughout.
//
// Rotation convention: rotating a matrix about coordinate axis k (0 = x, 1 = y, 2 = z) by a
// multiplies it from the left by Rk(a), with i = (k+1) mod 3, j = (k+2) mod 3:
//   v'i = cos a·vi − sin a·vj,   v'j = cos a·vj + sin a·vi   (for every column v).
// Rotate(a1, a2, a3) gives Rx(a1)·Ry(a2)·Rz(a3)·L; ExtractAngles inverts exactly that.
struct IVTransform {
    using Matrix = float[3][3];

    // Set to 1 by every operation that builds a new transform; a copy keeps the source's.
    uint8_t changed = 1;
    float linear[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float inverse[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float translation[3] = {0, 0, 0};

    void SetIdentity();
    // A ∘ B: B first, then A.
    static IVTransform Compose(const IVTransform& a, const IVTransform& b);
    // The transform that undoes this one (inverse linear part, translation −L⁻¹·t).
    IVTransform Inverted() const;
    // Rotates the linear part by (a1, a2, a3) as above and the inverse by the opposite angles
    // in reverse order; the translation is kept.
    void Rotate(float a1, float a2, float a3);
    // The rotation by (a1, a2, a3) applied to the identity.
    static IVTransform Rotation(float a1, float a2, float a3);
    // Linear part := m, inverse := its transpose, translation := 0 (m is orthogonal: an
    // orientation-code matrix).
    void SetFromMatrix(const Matrix& m);
    // L·p + t and L·v.
    void Apply(const float p[3], float out[3]) const;
    void ApplyLinear(const float v[3], float out[3]) const;

    // m := Rk(angle)·m.
    static void RotateMatrix(Matrix& m, int axis, float angle);
    // The angles (a1, a2, a3) with Rotation(a1, a2, a3).linear == m for a rotation matrix m.
    // Works in single precision with the thresholds the stored views were made with, so the
    // same matrix always gives the same angles.
    static void ExtractAngles(const Matrix& m, float angles[3]);
};

// Orientation codes: three letters of A, P, L, R, B, T plus a terminator (A↔P, L↔R, B↔T are
// opposites; any other character matches nothing).
inline constexpr char kReferenceCode[4] = {'R', 'B', 'P', 0};

// The matrix that maps code `from` onto code `onto`: each position i of `from` goes to the first
// position j of `onto` holding the same letter (+1) or its opposite (−1); positions that match
// nothing take the first rows not used so far (+1).
void OrientationMatrix(const char from[3], const char onto[3], IVTransform::Matrix& out);
