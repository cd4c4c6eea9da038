#pragma once

#include <string>

#include "foundation/Status.h"
#include "mesh/MMeshFormat.h"

class MStlBase;

namespace mesh::detail {

// The readers of the formats beside STL, each into an empty mesh that it leaves empty on
// failure (MMeshFormat::read).
Status ReadObjFile(const std::string& path, MStlBase& mesh, MMeshReadInfo* info);
Status ReadPlyFile(const std::string& path, MStlBase& mesh, MMeshReadInfo* info);
Status Read3mfFile(const std::string& path, MStlBase& mesh, MMeshReadInfo* info);
// The parts readers: OBJ groups and objects, 3MF build items.
Status ReadObjParts(const std::string& path, std::vector<MMeshFilePart>* parts);
Status Read3mfParts(const std::string& path, std::vector<MMeshFilePart>* parts);

// The writers (WriteMeshFile); each returns the facets written.
uint32_t WriteObj(MFile& stream, const MStlBase& mesh);
uint32_t WritePly(MFile& stream, const MStlBase& mesh);
uint32_t Write3mf(MFile& stream, const MStlBase& mesh, const std::string& name);

}  // namespace mesh::detail
