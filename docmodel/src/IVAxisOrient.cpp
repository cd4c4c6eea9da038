#include "docmodel/IVAxisOrient.h"

#include <cstring>

#include "docmodel/MDynClass.h"

namespace {

MDynClass g_axisOrientClass;

struct Registration {
    Registration() {
        RegisterClass(g_axisOrientClass, "IVAxisOrient",
                      []() -> MDynBase* { return new IVAxisOrient; }, {"IVAxis"});
    }
} g_registration;

}  // namespace

const MDynClass& IVAxisOrient::StaticClass() { return g_axisOrientClass; }

const MDynClass& IVAxisOrient::GetClass() const { return StaticClass(); }

void* IVAxisOrient::Cast(const MDynClass& record) {
    return &record == &StaticClass() ? static_cast<IVAxisOrient*>(this) : IVAxis::Cast(record);
}

void IVAxisOrient::CopyFrom(MDynBase& other) {
    IVAxis::CopyFrom(other);
    if (IVAxisOrient* o = MDynCast<IVAxisOrient>(&other)) {
        std::memcpy(code, o->code, sizeof code);
        std::memcpy(scale, o->scale, sizeof scale);
        std::memcpy(offset, o->offset, sizeof offset);
    }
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
    for (int i = 0; i < 3; ++i)
        out.translation[i] = offset[i];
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
