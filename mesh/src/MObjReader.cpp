// Wavefront OBJ: "v x y z" vertices and "f a b c ..." polygons (corners "v", "v/vt", "v//vn" or
// "v/vt/vn", negative numbers counting back from the last vertex read); "o" and "g" start the
// object or group that the faces after them belong to, one part each when the user asks.
// Everything else (texture coordinates, normals, materials, lines, points) does not change the
// surface and is passed over; material libraries are never opened.

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "MMeshBuilder.h"
#include "MMeshReaders.h"
#include "fast_float/fast_float.h"
#include "foundation/MFileName.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlTypes.h"

namespace mesh::detail {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of one line, read left to right.
class Words {
public:
    explicit Words(std::string_view line) : m_rest(line) {}
    bool Next(std::string_view* word) {
        size_t i = 0;
        while (i < m_rest.size() && IsSpace(m_rest[i])) ++i;
        size_t j = i;
        while (j < m_rest.size() && !IsSpace(m_rest[j])) ++j;
        *word = m_rest.substr(i, j - i);
        m_rest.remove_prefix(j);
        return !word->empty();
    }
    std::string_view Rest() const { return m_rest; }

private:
    std::string_view m_rest;
};

// "OBJ face on line 12 names vertex 40 of 9": the what's first word, then its line.
Status Refuse(uint64_t line, const std::string& what) {
    const size_t space = what.find(' ');
    return Status::InvalidArgument("OBJ " + what.substr(0, space) + " on line " +
                                   std::to_string(line) + what.substr(space));
}

}  // namespace

namespace {

// What a pass over the text found: the vertices (in the builder), the faces and where each
// group or object starts.
struct ObjText {
    struct Face {
        uint64_t line;
        size_t first;  // into corners
        uint32_t count;
    };
    std::vector<uint32_t> corners;
    std::vector<Face> faces;
    std::vector<std::pair<size_t, std::string>> groups;  // first face, name ("o", "g")
};

Status ParseObj(const std::string& path, MIndexedMeshBuilder& builder, ObjText* obj) {
    std::vector<char> bytes;
    if (Status s = ReadWholeFile(path, &bytes); !s.ok()) return s;
    const std::string_view text(bytes.data(), bytes.size());
    std::vector<uint32_t>& corners = obj->corners;
    std::vector<ObjText::Face>& faces = obj->faces;
    uint64_t line = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view whole = text.substr(at, end - at);
        at = end + 1;
        ++line;
        Words words(whole);
        std::string_view key;
        if (!words.Next(&key) || key[0] == '#') continue;
        if (key == "v") {
            double v[3];
            for (double& value : v) {
                std::string_view word;
                if (!words.Next(&word)) return Refuse(line, "vertex has fewer than 3 coordinates");
                const auto r =
                    fast_float::from_chars(word.data(), word.data() + word.size(), value);
                if (r.ec != std::errc() || r.ptr != word.data() + word.size())
                    return Refuse(
                        line, "vertex coordinate \"" + std::string(word) + "\" is not a number");
            }
            double refused = 0;
            if (!builder.AddVertex(v[0], v[1], v[2], &refused))
                return CoordinateBeyondGrid(refused,
                                            "the OBJ vertex on line " + std::to_string(line));
        } else if (key == "f") {
            const uint64_t known = builder.VertexCount();
            ObjText::Face face{line, corners.size(), 0};
            std::string_view word;
            while (words.Next(&word)) {
                const std::string_view number = word.substr(0, word.find('/'));
                int64_t n = 0;
                const auto r = std::from_chars(number.data(), number.data() + number.size(), n);
                if (r.ec != std::errc() || r.ptr != number.data() + number.size() || n == 0)
                    return Refuse(
                        line, "face corner \"" + std::string(word) + "\" does not name a vertex");
                // Negative numbers count back from the last vertex read so far.
                const int64_t index = n > 0 ? n - 1 : int64_t(known) + n;
                if (index < 0 || index >= int64_t(UINT32_MAX))
                    return Refuse(line, "face names vertex " + std::to_string(n) + " of " +
                                            std::to_string(known));
                corners.push_back(uint32_t(index));
                ++face.count;
            }
            if (face.count < 3) return Refuse(line, "face has fewer than 3 corners");
            faces.push_back(face);
        } else if (key == "o" || key == "g") {
            std::string name(words.Rest());
            while (!name.empty() && IsSpace(name.front())) name.erase(name.begin());
            while (!name.empty() && IsSpace(name.back())) name.pop_back();
            obj->groups.emplace_back(faces.size(), std::move(name));
        }
    }

    // A corner may name a vertex listed after its face; each is checked once all are known.
    const uint64_t vertices = builder.VertexCount();
    for (const ObjText::Face& face : faces)
        for (uint32_t k = 0; k < face.count; ++k)
            if (corners[face.first + k] >= vertices)
                return Refuse(face.line, "face names vertex " +
                                             std::to_string(uint64_t(corners[face.first + k]) + 1) +
                                             " of " + std::to_string(vertices));
    return Status::Ok();
}

}  // namespace

Status ReadObjFile(const std::string& path, MStlBase& mesh, MMeshReadInfo* info) {
    MIndexedMeshBuilder builder(mesh);
    ObjText obj;
    if (Status s = ParseObj(path, builder, &obj); !s.ok()) return s;
    uint64_t triangles = 0;
    for (const ObjText::Face& face : obj.faces) triangles += face.count - 2;
    builder.ReserveFacets(triangles);
    for (const ObjText::Face& face : obj.faces)
        builder.AddPolygon(obj.corners.data() + face.first, face.count);
    return builder.Finish(info);
}

Status ReadObjParts(const std::string& path, std::vector<MMeshFilePart>* parts) {
    MIndexedMeshBuilder builder;
    ObjText obj;
    if (Status s = ParseObj(path, builder, &obj); !s.ok()) return s;
    // The faces of each name in file order; a name that comes again is the same group. Faces
    // before the first name are the file's own.
    const std::string fileName = MFileName(path).Name();
    std::vector<std::pair<std::string, std::vector<size_t>>> named;
    const auto groupOf = [&](const std::string& name) -> std::vector<size_t>& {
        const std::string& key = name.empty() ? fileName : name;
        for (auto& g : named)
            if (g.first == key) return g.second;
        return named.emplace_back(key, std::vector<size_t>{}).second;
    };
    for (size_t g = 0; g <= obj.groups.size(); ++g) {
        const size_t first = g == 0 ? 0 : obj.groups[g - 1].first;
        const size_t last = g < obj.groups.size() ? obj.groups[g].first : obj.faces.size();
        if (first == last) continue;
        std::vector<size_t>& faces = groupOf(g == 0 ? std::string() : obj.groups[g - 1].second);
        for (size_t f = first; f < last; ++f) faces.push_back(f);
    }
    for (const auto& [name, faces] : named) {
        MMeshFilePart part;
        part.name = name;
        part.mesh = std::make_unique<MStlBase>();
        builder.Restart(*part.mesh);
        for (const size_t f : faces)
            builder.AddPolygon(obj.corners.data() + obj.faces[f].first, obj.faces[f].count);
        if (Status s = builder.Finish(&part.info); !s.ok())
            return Status::InvalidArgument("OBJ group \"" + name +
                                           "\": " + std::string(s.message()));
        parts->push_back(std::move(part));
    }
    return Status::Ok();
}

}  // namespace mesh::detail
