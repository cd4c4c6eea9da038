#pragma once

#include <string_view>

#include "foundation/MAscii.h"

namespace app::detail {

// Equal under ASCII case folding (other bytes compare as they are): the comparison of switch
// names, key and value names and identifiers written in braces.
inline bool EqualNoCase(std::string_view a, std::string_view b) { return AsciiEqualNoCase(a, b); }

}  // namespace app::detail
