/*
 * Chooses how a mesh file is read or written from one table of formats and one of output forms.
 * Reading starts from the extension in the path: the table row found there supplies the reader,
 * the optional parts reader and the triangle estimate, and a refused file leaves the caller an
 * empty mesh or part list. Writing goes by an explicit form instead, since two forms share an
 * extension. The content checks in the table play no part in the lookup by path.
 */
#include "mesh/MMeshFormat.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "MMeshReaders.h"
#include "foundation/MFile.h"
#include "foundation/MFileExtension.h"
#include "foundation/MFileName.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlFileReader.h"

namespace {

using namespace mesh::detail;

// The counts are copied whether or not the read succeeded, and the reader's own status is returned
// after them.
Status ReadStl(const std::string& path, MStlBase& mesh, MMeshReadInfo* info) {
    uint32_t form = 0;
    Status s = ReadStlFile(path, mesh, &form);
    if (info) {
        const MStlReadResult& r = mesh.LastRead();
        *info = {r.records, r.collapsed, r.repeated, form};
    }
    return s;
}

// A file of 684 bytes gives (684 - 84) / 50 = 12 facets. Below 84 bytes the unsigned subtraction
// would wrap to a huge count, hence the test.
uint64_t EstimateStl(const std::string&, uint64_t bytes) {
    // A binary file holds 50 bytes a facet after its 84-byte head, an ASCII file far more:
    // this errs on the side of fewer files at once.
    return bytes < 84 ? 0 : (bytes - 84) / 50;
}

uint64_t EstimateObj(const std::string&, uint64_t bytes) {
    // An indexed triangle takes its face line and half a vertex line, some 35 bytes at the
    // least of what exporters write.
    return bytes / 20;
}

// The line end is part of the test, so that a text which merely starts with a word like "plywood"
// does not pass.
bool SniffPly(std::span<const uint8_t> head) {
    return head.size() >= 4 && std::memcmp(head.data(), "ply", 3) == 0 &&
           (head[3] == '\n' || head[3] == '\r');
}

uint64_t EstimatePly(const std::string& path, uint64_t bytes) {
    // The header says how many faces follow; a polygon of more corners is more triangles,
    // which the size bounds.
    char head[4096] = {};
    // The buffer starts zeroed and its last byte is never read into, so the string searches below
    // stop inside it. A file that fails to open leaves it empty, and the estimate falls back to
    // the size.
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof head - 1);
    const char* at = std::strstr(head, "element face ");
    uint64_t faces = 0;
    if (at) std::from_chars(at + 13, head + std::strlen(head), faces);
    // A face count above the file's size in bytes is not believed. The fallback takes 13 bytes a
    // triangle, the record WritePly writes: one count byte and three 4-byte indices.
    return faces > 0 && faces <= bytes ? faces : bytes / 13;
}

constexpr const char* kStlExtensions[] = {"stl"};
constexpr const char* kObjExtensions[] = {"obj"};
constexpr const char* kPlyExtensions[] = {"ply"};
constexpr const char* k3mfExtensions[] = {"3mf"};

bool Sniff3mf(std::span<const uint8_t> head) {
    return head.size() >= 4 && std::memcmp(head.data(), "PK\x03\x04", 4) == 0;
}

uint64_t Estimate3mf(const std::string&, uint64_t bytes) {
    // A deflated model takes some 8 bytes a triangle with its share of the vertices.
    return bytes / 4;
}

// A null parts reader means that the format is read as one part, whatever the user asks. The flag
// before the estimate makes 3MF go to its parts reader even without a split.
const MMeshFormat kFormats[] = {
    {"STL", kStlExtensions, "model/stl", nullptr, &ReadStl, nullptr, false, &EstimateStl},
    {"Wavefront OBJ", kObjExtensions, "model/obj", nullptr, &ReadObjFile, &ReadObjParts, false,
     &EstimateObj},
    {"PLY", kPlyExtensions, "application/x-ply", &SniffPly, &ReadPlyFile, nullptr, false,
     &EstimatePly},
    {"3MF", k3mfExtensions, "model/3mf", &Sniff3mf, &Read3mfFile, &Read3mfParts, true,
     &Estimate3mf},
};

}  // namespace

std::span<const MMeshFormat> MeshFormats() { return kFormats; }

// The result points into the static table, so it stays valid and is not the caller's to free.
const MMeshFormat* FindMeshFormat(std::string_view path) {
    for (const MMeshFormat& f : kFormats)
        for (const char* extension : f.extensions)
            if (HasFileExtension(path, extension)) return &f;
    return nullptr;
}

bool IsImportable(std::string_view path) { return FindMeshFormat(path) != nullptr; }

// With ", " as separator this gives ".stl, .obj, .ply, .3mf".
std::string ImportableExtensionList(std::string_view separator) {
    std::string list;
    for (const MMeshFormat& f : kFormats)
        for (const char* extension : f.extensions) {
            if (!list.empty()) list += separator;
            list += std::string(".") + extension;
        }
    return list;
}

Status ReadMeshFile(const std::string& path, MStlBase& mesh, MMeshReadInfo* info) {
    const MMeshFormat* format = FindMeshFormat(path);
    if (!format) {
        const std::string extension = MFileName(path).Extension();
        return Status::Unsupported(extension.empty()
                                       ? "the file name has no extension of a mesh format"
                                       : "\"" + extension + "\" is not a mesh format read here");
    }
    MMeshReadInfo own;
    Status s = format->read(path, mesh, info ? info : &own);
    // A refused file leaves no part of itself behind.
    if (!s.ok()) mesh.Clear(false);
    return s;
}

// True for 3MF in either case, for OBJ only when a split is asked for, and for STL and PLY never.
bool ReadsAsParts(std::string_view path, bool split) {
    const MMeshFormat* format = FindMeshFormat(path);
    return format && format->readParts && (format->partsAlways || split);
}

// The list ends up complete or empty: it is cleared at the start and again when a parts reader
// fails midway. A file read whole becomes a single part under the file's name.
Status ReadMeshFileParts(const std::string& path, bool split, std::vector<MMeshFilePart>* parts) {
    parts->clear();
    if (!ReadsAsParts(path, split)) {
        MMeshFilePart part;
        part.name = MFileName(path).Name();
        part.mesh = std::make_unique<MStlBase>();
        if (Status s = ReadMeshFile(path, *part.mesh, &part.info); !s.ok()) return s;
        parts->push_back(std::move(part));
        return Status::Ok();
    }
    Status s = FindMeshFormat(path)->readParts(path, parts);
    if (!s.ok()) parts->clear();
    return s;
}

// Returns 0 for an unknown extension or a size that cannot be had; the error code form of
// file_size reports failure without throwing.
uint64_t EstimateMeshTriangles(const std::string& path) {
    const MMeshFormat* format = FindMeshFormat(path);
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (!format || ec) return 0;
    return format->estimateTriangles(path, bytes);
}

namespace {

struct OutForm {
    const char* name;
    MMeshOutForm form;
    const char* extension;
};

constexpr OutForm kOutForms[] = {
    {"stl", MMeshOutForm::kStlBinary, ".stl"}, {"stl-ascii", MMeshOutForm::kStlAscii, ".stl"},
    {"obj", MMeshOutForm::kObj, ".obj"},       {"ply", MMeshOutForm::kPly, ".ply"},
    {"3mf", MMeshOutForm::k3mf, ".3mf"},
};

}  // namespace

bool ParseMeshOutForm(std::string_view name, MMeshOutForm* form) {
    for (const OutForm& f : kOutForms)
        if (name == f.name) {
            *form = f.form;
            return true;
        }
    return false;
}

const char* MeshOutExtension(MMeshOutForm form) {
    for (const OutForm& f : kOutForms)
        if (f.form == form) return f.extension;
    return ".stl";
}

// Binary STL is written after the switch, so a value outside the enum ends there too. Only 3MF
// uses the name.
uint32_t WriteMesh(MFile& stream, MStlBase& mesh, MMeshOutForm form, const std::string& name) {
    switch (form) {
        case MMeshOutForm::kStlAscii:
            return mesh.WriteAscii(stream);
        case MMeshOutForm::kObj:
            return WriteObj(stream, mesh);
        case MMeshOutForm::kPly:
            return WritePly(stream, mesh);
        case MMeshOutForm::k3mf:
            return Write3mf(stream, mesh, name);
        case MMeshOutForm::kStlBinary:
            break;
    }
    return mesh.WriteBinary(stream, true);
}

Status WriteMeshFile(const std::string& path, MStlBase& mesh, MMeshOutForm form, uint32_t* facets) {
    MFileName name(path);
    MFile file;
    if (!file.Open(name, kModeWrite)) return Status::IoError("cannot create the file");
    const uint32_t n = WriteMesh(file, mesh, form);
    const bool ok = file.GetError() == kFileErrNone;
    file.Close();
    if (!ok) return Status::IoError("cannot write the file");
    // The count is set only on success; a failed write leaves the caller's value as it was.
    if (facets) *facets = n;
    return Status::Ok();
}
