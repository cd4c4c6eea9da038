#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "foundation/Status.h"

namespace archive {

// A folder that files are written into. It is opened once and every file is created relative
// to that handle, so a name (one path component, see WriteFile) can never lead outside it,
// whatever happens to the path around it meanwhile.
class OutputFolder {
public:
    OutputFolder() = default;
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Opens `path` as the folder, creating it and its parents when missing. Fails with
    // IoError naming what went wrong (the caller adds the path).
    Status Open(const std::string& path);

    // Writes `bytes` as the file `name`. Requires: `name` is one non-empty component, no "/",
    // neither "." nor "..". Without `replace` the file is created exclusively, so an existing
    // entry of that name, a symbolic link included, is never written through: that fails with
    // InvalidArgument "already exists" (the one failure of that code, so that a caller can ask
    // and try again with `replace`). With `replace` the bytes go to a new temporary file in the
    // folder, which is then renamed over the name: a reader never sees half a file, and a
    // symbolic link of that name is replaced itself instead of the file it points to. On any
    // failure nothing is left behind under the name or the temporary name.
    Status WriteFile(const std::string& name, std::span<const uint8_t> bytes, bool replace);

    // WriteFile with the file's contents written by `write` as they are made, through the
    // open file `fd` (which it may also seek), instead of from memory; its failure is the
    // write's. The same rules for names, replacing and what a failure leaves behind.
    using Writer = std::function<Status(int fd)>;
    Status WriteFileWith(const std::string& name, bool replace, const Writer& write);

    // The folder as it was given, and a file in it, for messages.
    const std::string& Path() const { return m_path; }
    std::string PathOf(const std::string& name) const;

private:
    int m_fd = -1;
    std::string m_path;
};

}  // namespace archive
