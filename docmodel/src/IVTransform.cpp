/*
 * Implements a transform made of a 3×3 linear part, its stored inverse and a translation, acting
 * on column vectors. Composing and inverting reuse the stored inverse instead of solving for it.
 * Rotation angles are in degrees, and ExtractAngles yields them in the order Rotate takes them.
 * OrientationMatrix builds the axis permutation between two three-letter codes.
 */
#include "docmodel/IVTransform.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// The extraction works in single precision, with these constants and threshold.
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kTiny = 1e-5f;

void Multiply(const IVTransform::Matrix& a, const IVTransform::Matrix& b,
              IVTransform::Matrix& out) {
    // Built in a local matrix so that out may be a or b.
    IVTransform::Matrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    std::memcpy(out, r, sizeof r);
}

void SetUnit(IVTransform::Matrix& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
}

// The angle about axis k that brings entry (·, m) of M to the axis, in degrees; m is either
// (k+2) mod 3 or (k+1) mod 3.
float E(const IVTransform::Matrix& M, int k, int m) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const float A = M[i][m], B = M[j][m];
    float theta, s;
    if (m == j) {
        // Solves for the angle that makes entry (i, m) zero after RotateMatrix. The near-zero
        // tests keep the division away from a vanishing denominator and give 0 when both entries
        // vanish.
        theta = std::fabs(A) < kTiny ? 0.0f : std::fabs(B) < kTiny ? kHalfPi : std::atan(A / B);
        s = std::cos(theta) * B + std::sin(theta) * A;
    } else {
        // Here entry (j, m) is the one to become zero, which flips the sign of the quotient.
        theta = std::fabs(B) < kTiny ? 0.0f : std::fabs(A) < kTiny ? kHalfPi : std::atan(-B / A);
        s = std::cos(theta) * A - std::sin(theta) * B;
    }
    // atan covers only half a turn, so s checks the entry left on the axis and half a turn is
    // added if it is negative. With m == j, A = 0 and B = -1, theta is 0 and s is -1, giving 180
    // degrees.
    if (s < 0) theta += kPi;
    return static_cast<float>(theta * kRadToDeg);
}

char Opposite(char c) {
    switch (c) {
        case 'A':
            return 'P';
        case 'P':
            return 'A';
        case 'L':
            return 'R';
        case 'R':
            return 'L';
        case 'B':
            return 'T';
        case 'T':
            return 'B';
        default:
            return 0;
    }
}

}  // namespace

void IVTransform::SetIdentity() {
    changed = 1;
    SetUnit(linear);
    SetUnit(inverse);
    translation[0] = translation[1] = translation[2] = 0;
}

IVTransform IVTransform::Compose(const IVTransform& a, const IVTransform& b) {
    IVTransform r;
    Multiply(a.linear, b.linear, r.linear);
    // The inverse of a product is the product of the inverses in reverse order.
    Multiply(b.inverse, a.inverse, r.inverse);
    a.Apply(b.translation, r.translation);
    r.changed = 1;
    return r;
}

IVTransform IVTransform::Inverted() const {
    IVTransform r;
    std::memcpy(r.linear, inverse, sizeof inverse);
    std::memcpy(r.inverse, linear, sizeof linear);
    float t[3];
    // Solving y = L·x + t for x gives a translation of -(L⁻¹·t), so r.linear must already hold the
    // inverse here.
    r.ApplyLinear(translation, t);
    for (int i = 0; i < 3; ++i) r.translation[i] = -t[i];
    r.changed = 1;
    return r;
}

// Multiplies m from the left by a rotation about axis, mixing two rows. For axis 2 and 90 degrees,
// row 0 becomes minus the old row 1 and row 1 becomes the old row 0.
void IVTransform::RotateMatrix(Matrix& m, int axis, float angle) {
    const double a = angle * kDegToRad;
    const double c = std::cos(a), s = std::sin(a);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    for (int col = 0; col < 3; ++col) {
        const double vi = m[i][col], vj = m[j][col];
        m[i][col] = static_cast<float>(c * vi - s * vj);
        m[j][col] = static_cast<float>(c * vj + s * vi);
    }
}

void IVTransform::Rotate(float a1, float a2, float a3) {
    // Each call multiplies from the left, so the linear part becomes R0(a1)·R1(a2)·R2(a3) times
    // its old value.
    RotateMatrix(linear, 2, a3);
    RotateMatrix(linear, 1, a2);
    RotateMatrix(linear, 0, a1);
    RotateMatrix(inverse, 0, -a1);
    RotateMatrix(inverse, 1, -a2);
    RotateMatrix(inverse, 2, -a3);
    changed = 1;
}

IVTransform IVTransform::Rotation(float a1, float a2, float a3) {
    IVTransform r;
    r.Rotate(a1, a2, a3);
    return r;
}

// Stores the transpose as the inverse, which holds only if m is orthonormal. The translation is
// reset to zero.
void IVTransform::SetFromMatrix(const Matrix& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            linear[i][j] = m[i][j];
            inverse[j][i] = m[i][j];
        }
    translation[0] = translation[1] = translation[2] = 0;
    changed = 1;
}

void IVTransform::ApplyLinear(const float v[3], float out[3]) const {
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = linear[i][0] * v[0] + linear[i][1] * v[1] + linear[i][2] * v[2];
    std::memcpy(out, r, sizeof r);
}

void IVTransform::Apply(const float p[3], float out[3]) const {
    float r[3];
    ApplyLinear(p, r);
    for (int i = 0; i < 3; ++i) out[i] = r[i] + translation[i];
}

// Undoes the rotation one axis at a time on a copy: a about axis 0, b about axis 1, then c about
// axis 2 lead a pure rotation to the unit matrix. The negated angles therefore rebuild m through
// Rotation.
void IVTransform::ExtractAngles(const Matrix& m, float angles[3]) {
    Matrix w;
    std::memcpy(w, m, sizeof w);
    const float a = E(w, 0, 2);
    RotateMatrix(w, 0, a);
    const float b = E(w, 1, 2);
    RotateMatrix(w, 1, b);
    const float c = E(w, 2, 1);
    angles[0] = -a;
    angles[1] = -b;
    angles[2] = -c;
}

// Column i stands for from[i], row j for onto[j]; an entry is 1 for the same letter and -1 for its
// opposite. From ABR onto RBP, A meets P and sets out[2][0] to -1, B sets out[1][1] to 1 and R
// sets out[0][2] to 1.
void OrientationMatrix(const char from[3], const char onto[3], IVTransform::Matrix& out) {
    std::memset(out, 0, sizeof(IVTransform::Matrix));
    bool rowUsed[3] = {false, false, false};
    bool matched[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        const char letter = from[i], opposite = Opposite(letter);
        if (!opposite) continue;
        for (int j = 0; j < 3; ++j) {
            if (onto[j] != letter && onto[j] != opposite) continue;
            const bool same = onto[0] == letter || onto[1] == letter || onto[2] == letter;
            out[j][i] = same ? 1.0f : -1.0f;
            rowUsed[j] = true;
            matched[i] = true;
            break;
        }
    }
    // Columns whose letter found no partner take the first free rows with 1, so that no column
    // stays zero.
    for (int i = 0; i < 3; ++i) {
        if (matched[i]) continue;
        for (int j = 0; j < 3; ++j) {
            if (!rowUsed[j]) {
                out[j][i] = 1.0f;
                rowUsed[j] = true;
                break;
            }
        }
    }
}
