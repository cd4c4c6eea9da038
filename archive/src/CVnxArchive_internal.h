#pragma once

#include <string>
#include <string_view>

#include "docmodel/MDynBase.h"
#include "docmodel/MDynClass.h"
#include "foundation/MAscii.h"
#include "foundation/MChunkHeader.h"

class IVObject;
class MDynBase;

namespace archive::detail {

// The part list's name comparison: case folded (ASCII letters; other bytes of a UTF-8 name
// compare as they are). <0, 0, >0.
inline int CompareNoCase(std::string_view a, std::string_view b) {
    return AsciiCompareNoCase(a, b);
}
// The name as CompareNoCase sees it: ASCII letters in lower case.
inline std::string FoldCase(std::string_view name) { return AsciiToLower(name); }

// The chunk header a document starts with (its length field stays 0).
inline MChunkHeader DocumentHeader() { return MChunkHeader("DUZUDO", 2, 1); }

template <class T>
bool IsExactly(const MDynBase* object) {
    return object && &object->GetClass() == &T::StaticClass();
}

// Gives a mesh object its own copy of the default axis, scaled by 1/10000 so that its grid
// coordinates become STL units.
void SetMeshAxis(IVObject& mesh);
// The display colours every placed mesh gets, when `parameters` is a mesh's parameter object.
void SetPartColours(MDynBase* parameters);
// Unlinks a dependency object both ways, so that no cycle of handles outlives its owner.
void Unlink(MDynBase* object);

}  // namespace archive::detail
