// Paths named on the command line, resolved on disk the way the start and the file flows need.

#include "app/PathResolution.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

std::optional<std::string> ResolveLongPath(std::string_view path) {
    if (path.empty()) return std::nullopt;
    char resolved[PATH_MAX];
    if (!::realpath(std::string(path).c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

std::optional<std::string> ResolveMissingFile(std::string_view path) {
    struct stat info;
    const std::string text(path);
    // lstat does not follow links, so a dangling link counts as existing and gives no result. Nor
    // does a failure other than ENOENT, such as a denied folder.
    if (text.empty() || text.back() == '/' || ::lstat(text.c_str(), &info) == 0 || errno != ENOENT)
        return std::nullopt;
    const size_t slash = text.rfind('/');
    // The slash stays with the folder: "/new" gives "/", not an empty path, which ResolveLongPath
    // turns down.
    const std::string folder = slash == std::string::npos ? "." : text.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name == "." || name == "..") return std::nullopt;
    const std::optional<std::string> resolved = ResolveLongPath(folder);
    if (!resolved) return std::nullopt;
    // The root already ends in the slash, so "new" there becomes "/new", not "//new".
    return (*resolved == "/" ? "" : *resolved) + "/" + name;
}
