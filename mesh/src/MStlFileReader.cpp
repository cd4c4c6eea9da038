#include "mesh/MStlFileReader.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/MAscii.h"
#include "foundation/MFile.h"
#include "foundation/MFileName.h"
#include "mesh/MStlBase.h"

namespace {

// What an import makes of a read: the reader's own failure, or a file whose facet records all
// vanished in welding, which would give a part without a surface.
Status ReadOutcome(const MStlBase& mesh, bool read, uint32_t facetsBefore) {
    const MStlReadResult& r = mesh.LastRead();
    if (!read) return r.status.ok() ? Status::IoError("cannot read the file") : r.status;
    if (r.records == 0 || mesh.FacetCount() != facetsBefore) return Status::Ok();
    // Starting from an empty mesh no facet can vanish as a repeat (the facet it repeats is
    // kept), so each one that vanished had two corners on one grid point.
    const std::string grid = "the 1/" + std::to_string(StlGridScale) + " grid";
    if (r.records == 1)
        return Status::InvalidArgument("the file's only facet is degenerate on " + grid +
                                       " (two corners on one grid point)");
    return Status::InvalidArgument("all " + std::to_string(r.records) +
                                   " facets are degenerate on " + grid +
                                   " (each has two corners on one grid point)");
}

}  // namespace

bool IsAsciiStl(MFile& stream) {
    static constexpr char kKey[] = "facet normal";
    constexpr size_t kKeyLength = sizeof kKey - 1;
    char head[300];
    stream.Seek(0, kSeekSet);
    const size_t got = stream.ReadBytes(head, sizeof head);
    stream.Seek(0, kSeekSet);
    // Windows start at 0..288; one that runs past the bytes read does not match.
    for (size_t i = 0; i + kKeyLength <= got && i <= 288; ++i) {
        size_t k = 0;
        while (k < kKeyLength) {
            if (AsciiLower(head[i + k]) != kKey[k]) break;
            ++k;
        }
        if (k == kKeyLength) return true;
    }
    return false;
}

Status ReadStlFile(const std::string& path, MStlBase& mesh, uint32_t* sourceForm) {
    MFileName name(path);
    MFile file;
    errno = 0;
    if (!file.Open(name, kModeRead)) {
        const std::string why = std::strerror(errno ? errno : EIO);
        if (file.GetError() == kFileErrNotFound) return Status::NotFound("cannot open: " + why);
        return Status::IoError("cannot open: " + why);
    }
    const int64_t length = file.Length();
    const bool ascii = IsAsciiStl(file);
    if (sourceForm) *sourceForm = ascii ? kStlSourceAscii : kStlSourceBinary;
    if (!ascii && !IsAcceptedBinaryLength(length))
        return Status::Unsupported("binary STL length " + std::to_string(length) +
                                   " is not 84 + 50 x n bytes");
    const uint32_t facetsBefore = mesh.FacetCount();
    const bool read = ascii ? mesh.ReadAscii(file, true) : mesh.ReadBinary(file, true);
    Status outcome = ReadOutcome(mesh, read, facetsBefore);
    // A refused file leaves no part of itself behind.
    if (!outcome.ok()) mesh.Clear(false);
    return outcome;
}
