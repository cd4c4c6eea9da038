#pragma once

#include <optional>
#include <string>
#include <string_view>

// The path made absolute (against the current folder) and canonical, every component looked up
// on disk; none when a component does not exist.
std::optional<std::string> ResolveLongPath(std::string_view path);
// A file that does not exist (nothing at all at that name, not even a dangling link) in a folder
// that does: the folder resolved as ResolveLongPath does, then the name as it is. None
// otherwise. An archive named on the command line may be one to create.
std::optional<std::string> ResolveMissingFile(std::string_view path);
