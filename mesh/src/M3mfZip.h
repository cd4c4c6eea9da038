#pragma once

#include <cstdint>
#include <string>

#include "foundation/Status.h"

namespace mesh::detail {

// The most a 3MF package of `fileBytes` may unpack to: a multiple of its size (mesh XML packs
// some 3 to 10 times; more is a package made to swell), a small allowance for the fixed parts
// of a tiny package, and an absolute cap.
uint64_t Max3mfUnpacked(uint64_t fileBytes);

// Walks the package's zip directory (zip64 too) before lib3mf sees it: refuses a package whose
// entries declare more than Max3mfUnpacked, and inflates every entry once without keeping it to
// refuse one that unpacks past what the directory declares, since lib3mf sets no bound of its
// own. Refusals are InvalidArgument; a file that is no zip at all is left to lib3mf to refuse.
Status Check3mfUnpacked(const std::string& path);

}  // namespace mesh::detail
