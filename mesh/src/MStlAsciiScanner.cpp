#include "mesh/MStlAsciiScanner.h"

#include <fast_float/fast_float.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "foundation/MAscii.h"
#include "foundation/MFile.h"

namespace {

// Large enough that the per-read cost of the stream disappears; the last byte is a sentinel.
constexpr size_t kBlock = 256 * 1024;
// Words are read as C formatted input with a width of 79 reads them; longer words arrive as
// successive pieces, which decides whether a keyword glued to a long word is found.
constexpr size_t kMaxPiece = 79;

// C-locale isspace and ASCII case folding. The program may run under a user locale (the GUI
// toolkit sets one), so neither may come from <cctype>.
constexpr std::array<bool, 256> MakeSpaceTable() {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> kSpace = MakeSpaceTable();

inline bool IsSpace(char c) { return kSpace[static_cast<unsigned char>(c)]; }

// strtof with "." as the decimal point whatever locale the process runs under.
float StrtofC(const char* text, char** end) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c ? strtof_l(text, end, c) : strtof(text, end);
}

// The longest prefix of [first, last) that strtof accepts, rounded to float as strtof
// rounds. Returns the end of the prefix, or `first` (with 0) when there is none.
// Requires: *last is readable and not part of any number (the buffer's sentinel).
// fast_float takes the common decimal case; its grammar lacks a leading '+', hexadecimal,
// and it parses inf/nan differently from strtof (nan payloads), so those go to strtof.
const char* ParseFloat(const char* first, const char* last, float* out) {
    *out = 0.0f;
    const char* p = first;
    bool negative = false;
    if (p < last && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == last) return first;
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool digit = static_cast<unsigned>(c - '0') < 10u;
    const bool hex = c == '0' && (p[1] == 'x' || p[1] == 'X');
    if ((digit || c == '.') && !hex) {
        float v = 0.0f;
        const fast_float::from_chars_result r = fast_float::from_chars(p, last, v);
        if (r.ec != std::errc()) return first;
        *out = negative ? -v : v;
        return r.ptr;
    }
    const char folded = AsciiLower(char(c));
    if (hex || folded == 'i' || folded == 'n') {
        char* end = nullptr;
        const float v = StrtofC(first, &end);
        if (end == first) return first;
        *out = v;
        return end;
    }
    return first;
}

}  // namespace

MStlAsciiScanner::MStlAsciiScanner(MFile& stream) : m_stream(stream), m_buffer(kBlock + 1, '\0') {
    const int64_t at = stream.Tell();
    m_blockStart = at > 0 ? at : 0;
}

void MStlAsciiScanner::Rewind() {
    m_stream.Seek(0, kSeekSet);
    m_blockStart = 0;
    m_pos = 0;
    m_end = 0;
    m_buffer[0] = '\0';
    m_eof = false;
    m_dataEnded = false;
}

// Moves the unread tail to the front (a word may straddle two blocks) and appends what the
// stream gives. Returns false when nothing was added: the data ended, or one word fills the
// whole block.
bool MStlAsciiScanner::Refill() {
    char* b = m_buffer.data();
    if (m_pos > 0) {
        const size_t tail = m_end - m_pos;
        std::memmove(b, b + m_pos, tail);
        m_blockStart += static_cast<int64_t>(m_pos);
        m_pos = 0;
        m_end = tail;
        b[m_end] = '\0';
    }
    const size_t room = kBlock - m_end;
    if (room == 0 || m_dataEnded) return false;
    const size_t got = m_stream.ReadBytes(b + m_end, room);
    m_end += got;
    b[m_end] = '\0';
    if (got < room) m_dataEnded = true;
    return got > 0;
}

// Leaves m_pos on the next non-space character; false (and end-of-file) when there is none.
bool MStlAsciiScanner::SkipSpace() {
    for (;;) {
        const char* b = m_buffer.data();
        // The NUL sentinel at m_end is not white space, so the loop needs no bound.
        while (IsSpace(b[m_pos])) ++m_pos;
        if (m_pos < m_end) return true;
        if (!Refill()) {
            m_eof = true;
            return false;
        }
    }
}

bool MStlAsciiScanner::Search(std::string_view keyword) {
    m_passed = 0;
    m_cutWord.clear();
    if (m_eof) return false;
    for (;; ++m_passed) {
        if (!SkipSpace()) return false;
        // The next piece of at most kMaxPiece characters, refilling when it runs into the
        // end of the buffer.
        size_t n = 0;
        const char* piece = nullptr;
        bool cut = false;
        for (;;) {
            piece = m_buffer.data() + m_pos;
            const size_t limit = std::min(m_end - m_pos, kMaxPiece);
            while (n < limit && !IsSpace(piece[n])) ++n;
            if (n < limit || n == kMaxPiece) break;
            if (!Refill()) {
                piece = m_buffer.data() + m_pos;
                m_eof = cut = true;
                break;
            }
        }
        m_pos += n;
        // Compared as C strings are, so a NUL byte ends the word. A matching word counts
        // even when reading it ran into the end of the data.
        const size_t k = keyword.size();
        if (n >= k && (n == k || piece[k] == '\0') && AsciiEqualNoCase({piece, k}, keyword))
            return true;
        if (m_eof) {
            ++m_passed;
            if (cut) m_cutWord.assign(piece, n);
            return false;
        }
    }
}

bool MStlAsciiScanner::WordIsNumber(const char* first, const char* last, float* value) {
    return first < last && ParseFloat(first, last, value) == last;
}

float MStlAsciiScanner::ReadNumber() {
    if (!SkipSpace()) return 0.0f;
    for (;;) {
        const char* first = m_buffer.data() + m_pos;
        const char* last = m_buffer.data() + m_end;
        float value = 0.0f;
        const char* stop = ParseFloat(first, last, &value);
        // The grammar looks ahead ("1e" before "5", "nan(" before ")"), so the result only
        // holds when the whole word is in the buffer. Usually `stop` is already on a space.
        const char* wordEnd = stop;
        while (wordEnd < last && !IsSpace(*wordEnd)) ++wordEnd;
        if (wordEnd == last && !m_dataEnded && !(m_pos == 0 && m_end == kBlock)) {
            Refill();
            continue;
        }
        m_pos += static_cast<size_t>(stop - first);
        if (stop == last && m_dataEnded) m_eof = true;
        return value;
    }
}
