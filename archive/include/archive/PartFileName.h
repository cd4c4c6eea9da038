#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace archive {

// The longest stem a part's file name keeps, in bytes: with a uniqueness suffix and the
// extension it stays well inside the 255 bytes a Linux file name may have.
inline constexpr size_t kPartFileStemMax = 200;

// A file name stem made from a part name that is safe to create inside an output folder:
// "/" and "\" become "_", control characters (0x00-0x1f, 0x7f) become "_", leading dots,
// dashes and blanks are dropped (no hidden files, nothing an option parser takes for a flag,
// and so never "." or ".."), trailing dots and blanks are dropped, and the result is cut to
// kPartFileStemMax bytes without splitting a UTF-8 sequence. A name with nothing left gives
// "part". Other bytes are kept as they are: part names are the file names they came from.
std::string SafePartFileStem(std::string_view partName);

// Hands out file names for the parts written into one folder in one run: the safe stem plus
// `extension`, made unique against the names handed out before by "_2", "_3", ... before
// the extension. Names are compared without regard to ASCII case, so that the files do not
// collide on a case-insensitive file system either.
class PartFileNamer {
public:
    explicit PartFileNamer(std::string extension) : m_extension(std::move(extension)) {}
    std::string Next(std::string_view partName);

private:
    std::string m_extension;
    std::set<std::string> m_taken;  // lower-cased
};

}  // namespace archive
