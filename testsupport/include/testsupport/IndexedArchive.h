#pragma once

#include <filesystem>
#include <string>

// Archives whose parts are stored in the older indexed mesh form, which the program reads but
// never writes. The library behind this header (testsupport_archive) links the archive layer,
// so only tests of the archive and of what stands above it may use it.

namespace testsupport {

// Writes at `path` an archive of `parts` parts, each a sheet of its own size (part k has
// IndexedArchivePartFacets(k) facets): the archive the program saves, with each mesh object
// replaced by the legacy form, one chunk of major 1 with the indexed mesh right after its
// header and nothing else (so the parts have no names). `work` is a folder for the STL files
// the parts are made from. Returns an empty string on success, else what went wrong.
std::string WriteIndexedArchive(const std::filesystem::path& path, int parts,
                                const std::filesystem::path& work);

// The facet count of part k of such an archive.
constexpr int IndexedArchivePartFacets(int k) { return 2 * (8 + k) * 12; }

}  // namespace testsupport
