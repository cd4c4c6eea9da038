#include "docmodel/IVAxisOrient.h"

#include <cstring>

void IVAxisOrient::CopyFields(IVAxisOrient& other) {
    std::memcpy(code, other.code, sizeof code);
    std::memcpy(scale, other.scale, sizeof scale);
    std::memcpy(offset, other.offset, sizeof offset);
}

void IVAxisOrient::Apply(IVTransform& out) {
    IVTransform::Matrix m;
    OrientationMatrix(code, kReferenceCode, m);
    IVTransform c;
    c.SetFromMatrix(m);
    IVTransform s;
    for (int i = 0; i < 3; ++i) {
        s.linear[i][i] = scale[i];
        s.inverse[i][i] = 1.0f / scale[i];
    }
    out = IVTransform::Compose(c, s);
    for (int i = 0; i < 3; ++i) out.translation[i] = offset[i];
}

void IVAxisOrient::SetScale(float x, float y, float z) {
    scale[0] = x;
    scale[1] = y;
    scale[2] = z;
}

void IVAxisOrient::SetCode(const char* newCode) { std::memcpy(code, newCode, sizeof code); }

void IVAxisOrient::SetOffset(float x, float y, float z) {
    offset[0] = x;
    offset[1] = y;
    offset[2] = z;
}
