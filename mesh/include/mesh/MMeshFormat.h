#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Status.h"

class MFile;
class MStlBase;

// The mesh file formats the program reads and writes, as one table: every place that takes
// or writes a mesh file asks it, so that a new format is a row here and a reader beside it.

// What one read found, as MStlReadResult says it for STL: the facets the file holds (a polygon
// counts as the triangles of its fan), those the mesh left out because two corners fell on one
// grid point (collapsed) or they repeated a facet kept before them (repeated).
struct MMeshReadInfo {
    uint32_t records = 0;
    uint32_t collapsed = 0;
    uint32_t repeated = 0;
    // The STL source form (kStlSourceAscii, kStlSourceBinary) for an STL file, else 0.
    uint32_t stlSourceForm = 0;
};

// One part of a file that holds several: a 3MF build item, an OBJ group.
struct MMeshFilePart {
    std::string name;  // the object's or group's name, else the file's name
    std::unique_ptr<MStlBase> mesh;
    MMeshReadInfo info;
};

// Forms a mesh can be written in; the first is the default of every writer that asks.
enum class MMeshOutForm { kStlBinary, kStlAscii, kObj, kPly, k3mf };

struct MMeshFormat {
    const char* name;                         // shown to the user: "STL", "Wavefront OBJ"
    std::span<const char* const> extensions;  // without dot, lower case; the first is written
    const char* mimeType;                     // as shared-mime-info names it
    // Whether the first bytes of a file (up to 512) look like this format; only formats whose
    // files say so at their start have one.
    bool (*sniff)(std::span<const uint8_t> head);
    // Reads the file into `mesh` (empty), welded on the grid; clears it on failure.
    Status (*read)(const std::string& path, MStlBase& mesh, MMeshReadInfo* info);
    // Reads the file as the parts it holds (nullptr: one part, as `read` gives it); with
    // `partsAlways` a file of this format is always read so (else when the user asks).
    Status (*readParts)(const std::string& path, std::vector<MMeshFilePart>* parts);
    bool partsAlways;
    // About how many triangles a file of `bytes` holds, for planning how many files to read
    // at once; errs high rather than low.
    uint64_t (*estimateTriangles)(const std::string& path, uint64_t bytes);
};

// Every format that can be read, STL first.
std::span<const MMeshFormat> MeshFormats();
// The format `path`'s extension names, or nullptr.
const MMeshFormat* FindMeshFormat(std::string_view path);
// Whether `path` names a mesh file that ReadMeshFile takes (by its extension).
bool IsImportable(std::string_view path);
// The extensions of every readable format, each with its dot (".stl"), in table order.
std::string ImportableExtensionList(std::string_view separator);

// Reads a mesh file of any format in the table into `mesh` (which should be empty), chosen by
// the file's extension. Fails with Unsupported naming the extension when no format has it,
// else as the format's reader does: NotFound/IoError when the file cannot be read,
// InvalidArgument/Corrupt naming the place and the problem, InvalidArgument when every facet
// the file holds is degenerate on the grid. The mesh is empty after a failure.
Status ReadMeshFile(const std::string& path, MStlBase& mesh, MMeshReadInfo* info = nullptr);

// Whether ReadMeshFileParts reads `path` as several parts: a format whose files hold several
// always, OBJ groups with `split`.
bool ReadsAsParts(std::string_view path, bool split);
// The parts of a mesh file, each welded as ReadMeshFile welds a whole file: several when
// ReadsAsParts says so (parts without facets are left out), else the file as one part named
// after it. Fails as ReadMeshFile does, and then gives no parts; a part whose facets are all
// degenerate fails the whole file.
Status ReadMeshFileParts(const std::string& path, bool split, std::vector<MMeshFilePart>* parts);

// Writes `mesh` to the stream in `form`; returns the facets written (the stream's error says
// whether the bytes went out). A 3MF package names its object `name`.
uint32_t WriteMesh(MFile& stream, MStlBase& mesh, MMeshOutForm form,
                   const std::string& name = "part");
// Writes `mesh` to a new file at `path` in `form`; `facets` (optional) gets the facets written.
Status WriteMeshFile(const std::string& path, MStlBase& mesh, MMeshOutForm form,
                     uint32_t* facets = nullptr);
// The out form a command-line name gives ("stl", "stl-ascii", "obj", "ply", "3mf"); false for
// another name.
bool ParseMeshOutForm(std::string_view name, MMeshOutForm* form);
// The extension (with dot) a file written in `form` gets.
const char* MeshOutExtension(MMeshOutForm form);
// The triangle estimate of the format `path` names (0 for no format or an unreadable size).
uint64_t EstimateMeshTriangles(const std::string& path);
