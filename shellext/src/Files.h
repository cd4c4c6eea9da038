#pragma once

#include <filesystem>
#include <string>

#include "shellext/TrivaultExt.h"

namespace shellext {

// The result for a failed file operation: access refused (a folder that needs root, a read-only
// file system) is kAccessDenied, the rest the registry's own "not found" or "write fault".
Result ResultFromErrno(int error);

// Writes `bytes` to a temporary file beside `target`, flushes it and renames it over `target`,
// so a reader sees the old contents or the new ones, never a part.
Result WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes,
                           int mode = 0644);

// $XDG_DATA_HOME, or ~/.local/share; $XDG_CONFIG_HOME, or ~/.config. A relative value is
// ignored, as the base directory rules say. Empty when neither the variable nor HOME is set.
std::filesystem::path DataHome();
std::filesystem::path ConfigHome();

}  // namespace shellext
