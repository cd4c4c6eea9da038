#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "foundation/Status.h"

// The file a path names once symbolic links are followed: the link's target (again and again,
// relative targets taken from the link's own folder), also when that target does not exist
// yet. A path that is no link comes back as it is. Fails (InvalidArgument) on a loop of links.
Status ResolveLinks(const std::string& path, std::string* target);

// Replaces the contents of the file at `path` with `parts`, one after the other, so that at
// every moment the path names either the whole old file or the whole new one:
//   - symbolic links are followed, so the link stays and the file it points to changes;
//   - an existing file the user may not write is refused (Unsupported, "is read-only");
//   - the new file is written beside the target under a temporary "~kes<n>.tmp" name, held
//     under an flock while it is written, flushed to disk, given the old file's mode, renamed
//     over the target, and the folder is flushed after the rename;
//   - "~kes<n>.tmp" files in that folder that no process holds and that are older than
//     `kStaleTempSeconds` (what a killed save leaves) are removed first.
// A failure leaves the old file as it was and no temporary file behind (IoError with the
// reason); so does a signal that ends the process, once InstallSignalCleanup has been called.
Status ReplaceFile(const std::string& path, std::initializer_list<std::span<const uint8_t>> parts);

// A temporary file of ours that nobody has touched for this long is taken for a leftover of a
// process that died; live writers hold an flock on theirs as well.
inline constexpr int64_t kStaleTempSeconds = 10;

// Removes the files "<prefix><digits>.tmp" and the folders "<prefix>-..." (with the files in
// them) in `folder` that are leftovers: of this user, held by no process's flock, and last
// changed more than kStaleTempSeconds ago. Returns how many were removed. Never fails: what
// cannot be checked is left alone.
int RemoveStaleTempFiles(const std::string& folder, const char* prefix = "~kes");

// The read-only test of ReplaceFile alone: an existing `path` (links followed) that this user
// may not write. Ok for a file that is writable or does not exist.
Status CheckReplaceable(const std::string& path);
