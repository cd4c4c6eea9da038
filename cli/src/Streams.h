#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "foundation/Status.h"

struct IVImage;

namespace cli {

// Standard input as an STL file "<name>.stl" (the document adds files, and names a part after
// its file) in a private folder of its own under the private temporary folder. The file and
// the folder go with this object.
class StdinCopy {
public:
    StdinCopy() = default;
    ~StdinCopy();
    StdinCopy(const StdinCopy&) = delete;
    StdinCopy& operator=(const StdinCopy&) = delete;

    // Reads all of `in` into the copy. Requires: `name` is a valid part file name
    // (ValidStdinName). Fails with IoError naming what went wrong.
    Status Make(std::FILE* in, const std::string& name);
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
    int m_folderLock = -1;  // an flock on the folder while the copy is in use
};

// Why `name` cannot be the part name of standard input (empty when it can): it becomes a
// file name, so it is one path component, neither "." nor "..", at most 200 bytes.
std::string StdinNameProblem(const std::string& name);

// Writes all of `bytes` to `out` and flushes it. Binary data is not sent to a terminal unless
// `force`: it would only garble the screen. Fails with IoError ("cannot write: <why>").
Status WriteToStream(std::FILE* out, std::span<const uint8_t> bytes, bool binary, bool force);

// Writes `image` as a PNG to `out` (WriteToStream with binary data); with `alpha`, with an
// alpha channel from each pixel's top byte (EncodePngWithAlpha).
Status WritePngToStream(const IVImage& image, std::FILE* out, bool force, bool alpha = false);

}  // namespace cli
