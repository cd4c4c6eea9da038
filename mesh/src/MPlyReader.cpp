// PLY, ASCII and binary of either byte order: the "vertex" element's x, y and z (any numeric
// type) and the "face" element's list of vertex indices ("vertex_indices", or "vertex_index");
// other elements and properties are passed over. Every count in the header is checked against
// the bytes the file still holds before anything is allocated for it.

#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "MMeshBuilder.h"
#include "MMeshReaders.h"
#include "fast_float/fast_float.h"
#include "mesh/MStlBase.h"

namespace mesh::detail {
namespace {

enum class Encoding { kAscii, kLittle, kBig };

// How one scalar is stored: its width in bytes and how to turn those bytes into a number.
struct Type {
    std::string_view name;
    uint8_t size;
    bool isFloat;
    bool isSigned;
};

// Each stored type stands here under two names, and the only 8-byte ones are floating point, which
// Body::Read relies on.
constexpr Type kTypes[] = {
    {"char", 1, false, true},    {"int8", 1, false, true},    {"uchar", 1, false, false},
    {"uint8", 1, false, false},  {"short", 2, false, true},   {"int16", 2, false, true},
    {"ushort", 2, false, false}, {"uint16", 2, false, false}, {"int", 4, false, true},
    {"int32", 4, false, true},   {"uint", 4, false, false},   {"uint32", 4, false, false},
    {"float", 4, true, true},    {"float32", 4, true, true},  {"double", 8, true, true},
    {"float64", 8, true, true},
};

// The pointer goes into the static table, so a Property can keep it; nullptr means a name the
// table lacks.
const Type* FindType(std::string_view name) {
    for (const Type& t : kTypes)
        if (t.name == name) return &t;
    return nullptr;
}

struct Property {
    std::string name;
    const Type* type = nullptr;
    const Type* countType = nullptr;  // a list's count; nullptr for a scalar
};

// Properties keep their header order, which is the order of the values in each record of the body.
struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
};

Status Refuse(const std::string& what) { return Status::InvalidArgument("PLY " + what); }

// The values of the body, one at a time, in the file's encoding.
class Body {
public:
    // Only a view is kept, so the file's bytes must outlive the Body.
    Body(std::string_view bytes, Encoding encoding) : m_bytes(bytes), m_encoding(encoding) {}

    size_t Left() const { return m_bytes.size() - m_at; }
    uint64_t Line() const { return m_line; }

    // The next value as a double; false at the end of the body or on a word that is not a
    // number of the type.
    bool Read(const Type& type, double* value) {
        if (m_encoding == Encoding::kAscii) return ReadWord(type, value);
        // A value cut off by the end of the file is refused before the copy, which would otherwise
        // run past the buffer.
        if (Left() < type.size) return false;
        uint8_t b[8];
        std::memcpy(b, m_bytes.data() + m_at, type.size);
        m_at += type.size;
        // Bytes are swapped when the file's order is not the machine's: both sides true is a
        // big-endian file on a little-endian machine, both false the reverse. One-byte values have
        // no pair to swap.
        if ((m_encoding == Encoding::kBig) == (std::endian::native == std::endian::little))
            for (int i = 0; i < type.size / 2; ++i) std::swap(b[i], b[type.size - 1 - i]);
        switch (type.size) {
            case 1:
                *value = type.isSigned ? double(int8_t(b[0])) : double(b[0]);
                break;
            // The same bits read by sign: 0xFFFF is -1 as a short and 65535 as a ushort. A double
            // holds these and the 4-byte integers exactly.
            case 2: {
                uint16_t u;
                std::memcpy(&u, b, 2);
                *value = type.isSigned ? double(int16_t(u)) : double(u);
                break;
            }
            case 4: {
                uint32_t u;
                std::memcpy(&u, b, 4);
                if (type.isFloat)
                    *value = double(std::bit_cast<float>(u));
                else
                    *value = type.isSigned ? double(int32_t(u)) : double(u);
                break;
            }
            // Just the 8-byte types come here, and the table has no integer among them.
            default: {
                uint64_t u;
                std::memcpy(&u, b, 8);
                *value = std::bit_cast<double>(u);
                break;
            }
        }
        return true;
    }

private:
    bool ReadWord(const Type& type, double* value) {
        // strchr also finds the terminator of its list, so a NUL byte would pass for a space
        // without the second test.
        while (m_at < m_bytes.size() && std::strchr(" \t\r\n\v\f", m_bytes[m_at]) &&
               m_bytes[m_at] != '\0') {
            if (m_bytes[m_at] == '\n') ++m_line;
            ++m_at;
        }
        // A NUL does end a word, by that same match. As it is not skipped as space, the next read
        // finds an empty word there and fails.
        size_t end = m_at;
        while (end < m_bytes.size() && !std::strchr(" \t\r\n\v\f", m_bytes[end])) ++end;
        if (end == m_at) return false;
        const char* first = m_bytes.data() + m_at;
        const char* last = m_bytes.data() + end;
        m_at = end;
        if (type.isFloat) {
            const auto r = fast_float::from_chars(first, last, *value);
            // The whole word must be used up: "1.5" passes, "1.5x" does not. In the integer branch
            // "3.0" fails too, as parsing stops at the point.
            return r.ec == std::errc() && r.ptr == last;
        }
        int64_t n = 0;
        const auto r = std::from_chars(first, last, n);
        *value = double(n);
        return r.ec == std::errc() && r.ptr == last;
    }

    std::string_view m_bytes;
    Encoding m_encoding;
    size_t m_at = 0;
    uint64_t m_line = 1;
};

// The fewest bytes one record of the element takes in the body.
uint64_t LeastRecordBytes(const Element& e, Encoding encoding) {
    uint64_t bytes = 0;
    // A list may be empty, so in a binary file only its length field counts. Three floats make 12
    // bytes, a face with a uchar length and int indices just 1.
    for (const Property& p : e.properties)
        bytes +=
            encoding == Encoding::kAscii ? 2 : (p.countType ? p.countType->size : p.type->size);
    return bytes;
}

}  // namespace

// Works in two passes over one buffer: the header becomes a list of elements, then the body is
// read element by element in that order. The vertices must come first, because faces are checked
// against them and handed to the builder as they are read.
Status ReadPlyFile(const std::string& path, MStlBase& mesh, MMeshReadInfo* info) {
    std::vector<char> bytes;
    if (Status s = ReadWholeFile(path, &bytes); !s.ok()) return s;
    const std::string_view text(bytes.data(), bytes.size());

    // The header: lines up to "end_header".
    Encoding encoding = Encoding::kAscii;
    bool haveFormat = false;
    std::vector<Element> elements;
    size_t at = 0;
    uint64_t line = 0;
    for (bool ended = false; !ended;) {
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return Refuse("header has no end_header line");
        std::string_view row = text.substr(at, end - at);
        // A header with CR LF line ends leaves the CR on the row, where it would stick to the last
        // word.
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        at = end + 1;
        ++line;
        std::vector<std::string_view> w;
        for (size_t i = 0; i < row.size();) {
            while (i < row.size() && (row[i] == ' ' || row[i] == '\t')) ++i;
            size_t j = i;
            while (j < row.size() && row[j] != ' ' && row[j] != '\t') ++j;
            if (j > i) w.push_back(row.substr(i, j - i));
            i = j;
        }
        const std::string where = " on header line " + std::to_string(line);
        if (line == 1) {
            if (w.size() != 1 || w[0] != "ply") return Refuse("file does not begin with \"ply\"");
            continue;
        }
        // These lines are skipped only after the first line has been checked, so a comment cannot
        // stand before "ply".
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
        if (w[0] == "format") {
            if (w.size() < 2) return Refuse("format line" + where + " names no format");
            if (w[1] == "ascii")
                encoding = Encoding::kAscii;
            else if (w[1] == "binary_little_endian")
                encoding = Encoding::kLittle;
            else if (w[1] == "binary_big_endian")
                encoding = Encoding::kBig;
            else
                return Refuse("format \"" + std::string(w[1]) + "\"" + where + " is unknown");
            haveFormat = true;
        } else if (w[0] == "element") {
            uint64_t count = 0;
            // A line without exactly three words gets a ready-made error, so the test below stops
            // at its first half and does not touch the missing w[2].
            const auto r = w.size() == 3
                               ? std::from_chars(w[2].data(), w[2].data() + w[2].size(), count)
                               : std::from_chars_result{nullptr, std::errc::invalid_argument};
            if (r.ec != std::errc() || r.ptr != w[2].data() + w[2].size())
                return Refuse("element line" + where + " is not \"element <name> <count>\"");
            elements.push_back({std::string(w[1]), count, {}});
        } else if (w[0] == "property") {
            if (elements.empty()) return Refuse("property" + where + " comes before any element");
            Property p;
            // "property list uchar int vertex_indices" has five words: the length's type comes
            // before the entries' type. A floating-point length is refused.
            if (w.size() == 5 && w[1] == "list") {
                p.countType = FindType(w[2]);
                p.type = FindType(w[3]);
                p.name = std::string(w[4]);
                if (!p.countType || !p.type || p.countType->isFloat)
                    return Refuse("list property" + where + " has an unknown type");
            } else if (w.size() == 3) {
                p.type = FindType(w[1]);
                p.name = std::string(w[2]);
                if (!p.type)
                    return Refuse("property type \"" + std::string(w[1]) + "\"" + where +
                                  " is unknown");
            } else {
                return Refuse("property line" + where + " is not understood");
            }
            // A property belongs to the element line last seen.
            elements.back().properties.push_back(std::move(p));
        } else if (w[0] == "end_header") {
            ended = true;
        } else {
            // An unknown keyword is an error and not skipped, as it might change how the body is
            // laid out.
            return Refuse("header line " + std::to_string(line) + " (\"" + std::string(w[0]) +
                          "\") is not understood");
        }
    }
    if (!haveFormat) return Refuse("header has no format line");

    // The position is now just past the line feed of end_header, which is the first byte of the
    // body; in a binary file one byte off would spoil every value.
    Body body(text.substr(at), encoding);
    MIndexedMeshBuilder builder(mesh);
    std::vector<uint32_t> polygon;
    bool sawVertices = false;
    for (const Element& e : elements) {
        // Every record takes some bytes, so a count the rest of the file cannot hold is a lie
        // told before anything is made for it.
        const uint64_t least = LeastRecordBytes(e, encoding);
        // Dividing avoids the overflow that count times size could bring. With 12-byte records and
        // 1200 bytes left, 100 records pass and 101 do not.
        if (least > 0 && e.count > body.Left() / least)
            return Refuse("element \"" + e.name + "\" claims " + std::to_string(e.count) +
                          " records, more than the file's " + std::to_string(body.Left()) +
                          " remaining bytes hold");
        const bool isVertex = e.name == "vertex";
        const bool isFace = e.name == "face";
        // Positions among the element's properties, with -1 for one not found.
        int xyz[3] = {-1, -1, -1};
        int indices = -1;
        for (size_t k = 0; k < e.properties.size(); ++k) {
            const Property& p = e.properties[k];
            // The view is one letter long, so c = 1 compares with "y". A list named x is not a
            // coordinate.
            if (isVertex && !p.countType)
                for (int c = 0; c < 3; ++c)
                    if (p.name == std::string_view("xyz" + c, 1)) xyz[c] = int(k);
            // The first list of a face serves for want of a better one; a later list with either
            // of the known names takes its place.
            if (isFace && p.countType &&
                (p.name == "vertex_indices" || p.name == "vertex_index" || indices < 0))
                indices = int(k);
        }
        if (isVertex) {
            if (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0)
                return Refuse("vertex element lacks one of the properties x, y and z");
            sawVertices = true;
            // The count has passed the size check above, as ReserveVertices asks of its caller.
            builder.ReserveVertices(e.count);
        }
        if (isFace && !sawVertices) return Refuse("face element comes before the vertices");
        // One triangle a face is the least that a proper polygon gives; larger ones make the mesh
        // grow as they come.
        if (isFace) builder.ReserveFacets(e.count);
        for (uint64_t r = 0; r < e.count; ++r) {
            const auto record = [&] { return e.name + " " + std::to_string(r); };
            double p[3] = {};
            // Every property is read, wanted or not, because the place of the next value depends
            // on the ones before it.
            for (size_t k = 0; k < e.properties.size(); ++k) {
                const Property& prop = e.properties[k];
                double value = 0;
                if (!prop.countType) {
                    if (!body.Read(*prop.type, &value))
                        return Refuse(record() + " property " + prop.name + " cannot be read");
                    for (int c = 0; c < 3; ++c)
                        if (int(k) == xyz[c]) p[c] = value;
                    continue;
                }
                double n = 0;
                // Signed length types can hold a negative number, which must go before the
                // conversion to unsigned below.
                if (!body.Read(*prop.countType, &n) || n < 0)
                    return Refuse(record() + " list " + prop.name + " has no valid length");
                const uint64_t length = uint64_t(n);
                const size_t entryBytes =
                    encoding == Encoding::kAscii ? 1 : prop.type->size;  // a digit at least
                // Checked before the loop, so that a false length is refused at once: 4-byte
                // entries with 100 bytes left allow 25.
                if (length > body.Left() / entryBytes)
                    return Refuse(record() + " list " + prop.name + " claims " +
                                  std::to_string(length) + " entries, more than the file holds");
                const bool keep = isFace && int(k) == indices;
                // The same buffer serves face after face, so it is emptied here and keeps its
                // memory.
                if (keep) polygon.clear();
                for (uint64_t i = 0; i < length; ++i) {
                    if (!body.Read(*prop.type, &value))
                        return Refuse(record() + " list " + prop.name + " entry " +
                                      std::to_string(i) + " cannot be read");
                    if (!keep) continue;
                    // AddPolygon uses the numbers as indices without a check of its own. With 8
                    // vertices, 0 to 7 pass and 8 is refused.
                    if (!(value >= 0 && value < double(builder.VertexCount())))
                        return Refuse("face " + std::to_string(r) + " names vertex " +
                                      std::to_string(int64_t(value)) + " of " +
                                      std::to_string(builder.VertexCount()));
                    polygon.push_back(uint32_t(value));
                }
                if (keep) builder.AddPolygon(polygon.data(), polygon.size());
            }
            // Added once the record is complete, since x, y and z may stand in any order among the
            // other properties. One vertex a record keeps the builder's numbers equal to the
            // file's.
            if (isVertex) {
                double refused = 0;
                if (!builder.AddVertex(p[0], p[1], p[2], &refused))
                    return CoordinateBeyondGrid(refused, "PLY vertex " + std::to_string(r));
            }
        }
    }
    // A file with vertices but no faces ends here as an empty mesh with Ok, since no record was
    // lost.
    return builder.Finish(info);
}

}  // namespace mesh::detail
