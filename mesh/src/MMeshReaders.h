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

// The writers (WriteMeshFile); each returns the facets written.
uint32_t WriteObj(MFile& stream, const MStlBase& mesh);
uint32_t WritePly(MFile& stream, const MStlBase& mesh);

}  // namespace mesh::detail
