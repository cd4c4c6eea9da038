#pragma once

#include <span>
#include <string>

#include "archive/OutputFolder.h"
#include "foundation/Status.h"

namespace cli {

// The archive library's output folder (shared with the desktop program's extract), with the
// command line's own words for a file that is there already: the option that replaces it.
class OutputFolder : public archive::OutputFolder {
public:
    Status WriteFile(const std::string& name, std::span<const uint8_t> bytes, bool replace) {
        Status s = archive::OutputFolder::WriteFile(name, bytes, replace);
        if (s.code() == StatusCode::InvalidArgument)
            return Status::InvalidArgument("already exists (--force replaces it)");
        return s;
    }
    Status WriteFileWith(const std::string& name, bool replace, const Writer& write) {
        Status s = archive::OutputFolder::WriteFileWith(name, replace, write);
        if (s.code() == StatusCode::InvalidArgument)
            return Status::InvalidArgument("already exists (--force replaces it)");
        return s;
    }
};

}  // namespace cli
