#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// Forms a mesh can be written in; the first is the default of every writer that asks.
enum class MMeshOutForm { kStlBinary, kStlAscii, kObj, kPly };

struct MMeshFormat {
    const char* name;                         // shown to the user: "STL", "Wavefront OBJ"
    std::span<const char* const> extensions;  // without dot, lower case; the first is written
    const char* mimeType;                     // as shared-mime-info names it
    // Whether the first bytes of a file (up to 512) look like this format; only formats whose
    // files say so at their start have one.
    bool (*sniff)(std::span<const uint8_t> head);
    // Reads the file into `mesh` (empty), welded on the grid; clears it on failure.
    Status (*read)(const std::string& path, MStlBase& mesh, MMeshReadInfo* info);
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

// Writes `mesh` to the stream in `form`; returns the facets written (the stream's error says
// whether the bytes went out).
uint32_t WriteMesh(MFile& stream, MStlBase& mesh, MMeshOutForm form);
// Writes `mesh` to a new file at `path` in `form`; `facets` (optional) gets the facets written.
Status WriteMeshFile(const std::string& path, MStlBase& mesh, MMeshOutForm form,
                     uint32_t* facets = nullptr);
// The out form a command-line name gives ("stl", "stl-ascii", "obj", "ply"); false for
// another name.
bool ParseMeshOutForm(std::string_view name, MMeshOutForm* form);
// The extension (with dot) a file written in `form` gets.
const char* MeshOutExtension(MMeshOutForm form);
// The triangle estimate of the format `path` names (0 for no format or an unreadable size).
uint64_t EstimateMeshTriangles(const std::string& path);
