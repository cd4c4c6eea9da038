#pragma once

#include <string>
#include <system_error>

namespace foundation::detail {

// The C library's text for an errno value, for messages that say why a file call failed.
inline std::string ErrnoText(int err) { return std::generic_category().message(err); }

// The folder part of a path as the file calls take it: "." for a bare name, "/" at the root.
inline std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace foundation::detail
