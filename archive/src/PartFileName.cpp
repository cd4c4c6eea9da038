/*
 * Turns part names into file names that do not repeat within one PartFileNamer: the stem is
 * cleaned and shortened first, then the extension and, if needed, a number are added.
 */
#include "archive/PartFileName.h"

#include "foundation/MAscii.h"

namespace archive {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool IsContinuationByte(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

std::string SafePartFileStem(std::string_view partName) {
    std::string stem;
    stem.reserve(partName.size());
    for (const char ch : partName) {
        const auto c = static_cast<unsigned char>(ch);
        stem += (c == '/' || c == '\\' || IsControl(c)) ? '_' : ch;
    }
    const size_t first = stem.find_first_not_of(".- ");
    stem.erase(0, first == std::string::npos ? stem.size() : first);
    if (stem.size() > kPartFileStemMax) {
        // The byte at the cut is the first one dropped; while it continues a UTF-8 character, the
        // cut moves back so that no character is split.
        size_t cut = kPartFileStemMax;
        while (cut > 0 && IsContinuationByte(static_cast<unsigned char>(stem[cut]))) --cut;
        stem.resize(cut);
    }
    // After the cut, so that a cut cannot leave a trailing blank or dot behind.
    const size_t last = stem.find_last_not_of(". ");
    stem.resize(last == std::string::npos ? 0 : last + 1);
    return stem.empty() ? "part" : stem;
}

std::string PartFileNamer::Next(std::string_view partName) {
    const std::string stem = SafePartFileStem(partName);
    std::string name = stem + m_extension;
    // Compared in lower case, since some file systems ignore case: "Wheel" followed by "wheel"
    // gives "wheel_2" for the second.
    for (unsigned n = 2; m_taken.count(AsciiToLower(name)) != 0; ++n)
        name = stem + "_" + std::to_string(n) + m_extension;
    m_taken.insert(AsciiToLower(name));
    return name;
}

}  // namespace archive
