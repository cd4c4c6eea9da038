#pragma once

#include <string_view>

#include "foundation/MAscii.h"

// The text after the last "." of `path`'s last component, compared with `extension` (no dot)
// without case. A dot inside a folder name is not an extension.
inline bool HasFileExtension(std::string_view path, std::string_view extension) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    return AsciiEqualNoCase(path.substr(dot + 1), extension);
}

// Whether `path` names a Trivault archive by its extension.
inline bool IsArchivePath(std::string_view path) { return HasFileExtension(path, "vnx"); }
