#pragma once

#include <cstdint>
#include <string>

#include "foundation/MFileName.h"
#include "foundation/Status.h"

// The start number that asks MakeTempName to continue from the process-wide counter.
constexpr uint32_t kTempNameUseCounter = 65535;

// Names and creates an unused temporary file "<prefix><n><extension>" ("~kes<n>.tmp" by
// default) in `folder`, or, without one, in the private per-user temporary folder
// (PrivateTempFolder). The file is created exclusively with mode 0600, so no other process can
// take the name or plant a file under it; the caller owns it and deletes it when done.
// `start` below 65535 is the first number tried; otherwise the process-wide counter (1 at
// start-up) is used and advanced. Returns the number after the one in the name; 0 when no
// file could be created (`out` is then left empty and `status`, when given, says why).
uint32_t MakeTempName(MFileName& out, const char* folder, const char* prefix, const char* extension,
                      uint32_t start, Status* status = nullptr);

// The private per-user folder for temporary files: "trivault-<uid>" under XDG_RUNTIME_DIR,
// else TMPDIR, else /tmp. It is created with mode 0700 when missing. When that name is taken
// by something that is not a private folder of this user (a symbolic link, a file, another
// user's folder, a folder open to others), a fresh folder of this process is made beside it
// with mkdtemp instead.
Status PrivateTempFolder(std::string* folder);

// Removes what processes that died left in the private temporary folder (see
// RemoveStaleTempFiles); does nothing when the folder is missing or not private.
void RemoveStalePrivateTempFiles();
