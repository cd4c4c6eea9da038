#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MFile;

// Reads the words and numbers of an ASCII STL file from a stream, with the behaviour of the
// C library's formatted input that the format was written against:
// - words are runs of non-white-space characters (C isspace: space, \t, \n, \v, \f, \r);
//   a word longer than 79 characters is read as successive pieces of at most 79;
// - the end-of-file indicator is set when a read runs into the end of the data (also when a
//   word or number that ends exactly at the end is read successfully); Rewind clears it;
// - a number is the longest prefix of the next word that the C strtod grammar accepts
//   (decimal with exponent, hexadecimal, inf, nan), correctly rounded straight to a 32-bit
//   float as strtof does; the rest of the word stays in the input as the next word. A word
//   that does not begin with a number reads as 0.0 and stays in the input.
// The stream is read in large blocks from its position at construction or Rewind; the
// scanner's Position() is the logical position in the stream.
class MStlAsciiScanner {
public:
    explicit MStlAsciiScanner(MFile& stream);

    // Seeks the stream to its start and forgets what was buffered; clears end-of-file.
    void Rewind();
    // Fails at once when the end-of-file indicator is set; otherwise reads words until one
    // equals `keyword` ignoring ASCII case (true) or the end of the data is reached (false).
    bool Search(std::string_view keyword);
    // What the last Search passed over: the pieces it read before the match (all it read when
    // it failed), and the last of them when the end of the data cut it (no white space after
    // it) and it did not match, else empty.
    size_t Passed() const { return m_passed; }
    std::string_view CutWord() const { return m_cutWord; }
    // Reads one number as described above.
    float ReadNumber();
    bool Eof() const { return m_eof; }
    // Whether the word [first, last) reads as one number from its first character to its
    // last, as ReadNumber reads it; the number in `*value`. Requires: *last is readable and
    // white space or NUL.
    static bool WordIsNumber(const char* first, const char* last, float* value);
    // Byte offset in the stream of the next unread character.
    int64_t Position() const { return m_blockStart + static_cast<int64_t>(m_pos); }

private:
    bool Refill();
    bool SkipSpace();

    MFile& m_stream;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    int64_t m_blockStart = 0;
    bool m_eof = false;
    bool m_dataEnded = false;
    size_t m_passed = 0;
    std::string m_cutWord;
};
