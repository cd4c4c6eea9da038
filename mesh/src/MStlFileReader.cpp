#include "mesh/MStlFileReader.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/MFile.h"
#include "foundation/MFileName.h"
#include "mesh/MStlBase.h"

namespace {

// What an import makes of a read: the reader's own failure.
Status ReadOutcome(const MStlBase& mesh, bool read) {
    const MStlReadResult& r = mesh.LastRead();
    if (!read) return r.status.ok() ? Status::IoError("cannot read the file") : r.status;
    return Status::Ok();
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
            char c = head[i + k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != kKey[k])
                break;
            ++k;
        }
        if (k == kKeyLength)
            return true;
    }
    return false;
}

Status ReadStlFile(const std::string& path, MStlBase& mesh, uint32_t* sourceForm) {
    MFileName name(path);
    MFile file;
    errno = 0;
    if (!file.Open(name, kModeRead)) {
        const std::string why = std::strerror(errno ? errno : EIO);
        if (file.GetError() == kFileErrNotFound)
            return Status::NotFound("cannot open: " + why);
        return Status::IoError("cannot open: " + why);
    }
    const int64_t length = file.Length();
    const bool ascii = IsAsciiStl(file);
    if (sourceForm)
        *sourceForm = ascii ? kStlSourceAscii : kStlSourceBinary;
    if (!ascii && !IsAcceptedBinaryLength(length))
        return Status::Unsupported("binary STL length " + std::to_string(length) +
                                   " is not 84 + 50 x n bytes");
    const bool read = ascii ? mesh.ReadAscii(file, true) : mesh.ReadBinary(file, true);
    Status outcome = ReadOutcome(mesh, read);
    // A refused file leaves no part of itself behind.
    if (!outcome.ok()) mesh.Clear(false);
    return outcome;
}
