#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/MAscii.h"
#include "foundation/Status.h"

class MFile;

// What the STL readers and writers of MStlBase share between their sequential and their
// parallel halves (MStlBase_io.cpp, MStlBase_parallel.cpp).
namespace mesh::detail {

// 84-byte header (80 bytes of text, u32 record count), then 50-byte records.
inline constexpr int64_t kBinaryHeader = 84;
inline constexpr int64_t kBinaryRecord = 50;
// Records read or written per block: the file's own buffer is bypassed for whole blocks. A
// read stops after the block that holds a coordinate beyond the grid, so the parallel reader
// keeps these blocks too.
inline constexpr uint32_t kRecordsPerBlock = 1024;

// The first of a facet's nine corner coordinates that the grid cannot hold, as a refusal;
// `facet` counts from 1.
Status CheckCorners(const float* coordinates, uint64_t facet);

// Whether welding a binary file on `threads` (as MStlBase::SetThreads takes them) pays: the
// parallel weld does about half as much work again as the sequential one, so on fewer than
// three threads it would be slower.
bool ParallelWeldPays(int threads);

// Facets from which a mesh's links are placed on several threads (when the weld would be):
// below it the threads cost more than they save.
inline constexpr size_t kParallelLinksFrom = 64 * 1024;

// A facet of an ASCII file as its text gives it.
struct AsciiFacet {
    float normal[3];
    float corners[9];
};

// Parses an ASCII STL file in ranges of its text on several threads (0: the calling context's
// pool), when the text is regular: every word a keyword search passes over lies between facet
// blocks, every block is the keywords and numbers in their order, each number a whole word,
// no word longer than a scanner's piece and no NUL byte. Then true, with the complete facets
// in file order, as the sequential scanner finds them, and in `*endsInsideAt` (optional) the
// line of the text's last character when the text ends inside a facet after them (as
// LastLine counts it), else 0. False for any other text, which the sequential reader reads,
// and when the file is too large to hold or cannot be read. The stream is read from its start.
bool ParseAsciiInRanges(MFile& stream, int threads, std::vector<AsciiFacet>* facets,
                        uint64_t* endsInsideAt = nullptr);

// Counts the lines of a text given in pieces: the line (from 1) that holds its last
// character, as an editor numbers it (a text that ends in a line feed ends on the line that
// the line feed closes); 0 for no text.
class LineCounter {
public:
    void Add(const char* text, size_t size) {
        if (size == 0) return;
        m_breaks += uint64_t(std::count(text, text + size, '\n'));
        m_endsInBreak = text[size - 1] == '\n';
        m_any = true;
    }
    uint64_t LastLine() const { return m_any ? m_breaks + (m_endsInBreak ? 0 : 1) : 0; }

private:
    uint64_t m_breaks = 0;
    bool m_endsInBreak = false;
    bool m_any = false;
};

// Whether `word` is a part of `keyword` from its start, shorter than it (ignoring case): what
// is left of the keyword where the end of a text cut it.
inline bool IsCutKeyword(std::string_view word, std::string_view keyword) {
    return !word.empty() && word.size() < keyword.size() &&
           AsciiEqualNoCase(word, keyword.substr(0, word.size()));
}

// The refusal of an ASCII text that ends inside facet `facet` (from 1) on line `line`.
Status EndsInsideFacet(uint64_t facet, uint64_t line);

}  // namespace mesh::detail
