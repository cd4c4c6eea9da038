#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "foundation/Status.h"
#include "platform/ConsolePrompter.h"

class CVnxArchive;
struct PartEntry;

// The commands of trivault-cli over the document operations. Each command prints its
// results to `out` and everything the user must read about failures to `err`, and returns
// the exit code. They run in-process, so tests drive them directly.
namespace cli {

// Exit codes leave the process, so they are pinned.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // some file failed
inline constexpr int kExitUsage = 2;   // unknown command or option, missing arguments

// Thumbnail sizes accepted, and the default of the file-manager convention.
inline constexpr int kThumbnailDefaultSize = 128;
inline constexpr int kThumbnailMinSize = 16;
inline constexpr int kThumbnailMaxSize = 1024;
// The largest input a thumbnail is made of unless told otherwise: a thumbnailer runs on
// whatever file a folder view shows, so it refuses what would take long to read. 64 MiB is
// about 1.3 million triangles of binary STL. For an archive the limit also bounds the size
// its payload says it unpacks to.
inline constexpr uint64_t kThumbnailDefaultMaxInput = uint64_t{64} << 20;

// The options every command takes.
struct CommandIo {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    ConsolePrompter::Answer answer = ConsolePrompter::Answer::kAskNo;
    bool verbose = false;   // show the document's status texts
    bool progress = false;  // draw the progress bar (err is a terminal, no --quiet)
    bool noWait = false;    // fail at once when another program is changing the archive
};

int AddCommand(const CommandIo& io, const std::string& archive,
               const std::vector<std::string>& files);
int ListCommand(const CommandIo& io, const std::string& archive);
int RemoveCommand(const CommandIo& io, const std::string& archive,
                  const std::vector<std::string>& names);

struct ExtractOptions {
    std::string folder;  // -o
    bool ascii = false;
    bool force = false;
};
// Every part, or the named ones, as STL files in the folder.
int ExtractCommand(const CommandIo& io, const std::string& archive,
                   const std::vector<std::string>& names, const ExtractOptions& options);
// Replaces an existing output file only when it is a PNG image, or with `force`; never the
// archive it reads.
int PreviewCommand(const CommandIo& io, const std::string& archive, const std::string& name,
                   const std::string& output, bool small, bool force = false);

// A thumbnailer must never pin the machine: beyond these it gives up, whatever the input.
inline constexpr uint64_t kThumbnailDefaultMaxTriangles = 5'000'000;
inline constexpr double kThumbnailDefaultTimeout = 10.0;                  // seconds
inline constexpr uint64_t kThumbnailDefaultMaxMemory = uint64_t{2} << 30;  // address space

struct ThumbnailOptions {
    int size = kThumbnailDefaultSize;
    uint64_t maxInput = kThumbnailDefaultMaxInput;
    uint64_t maxTriangles = kThumbnailDefaultMaxTriangles;  // refused before decoding
    double timeout = kThumbnailDefaultTimeout;  // wall clock; the process ends at it
    uint64_t maxMemory = kThumbnailDefaultMaxMemory;  // more address space than at the start
    bool force = false;  // replace an existing output that is not a PNG image
};
// `input` is a path or a file:// URI of an STL file or a VNX archive (the archive's first part
// in list order is drawn). Exits the process with 1 and no output file when `timeout` passes.
int ThumbnailCommand(const CommandIo& io, const std::string& input, const std::string& output,
                     const ThumbnailOptions& options);
int VerifyCommand(const CommandIo& io, const std::string& archive);
// Packs the bundled sample parts into <folder>/samples.vnx (made anew), lists it and writes
// each part's preview beside it.
int DemoCommand(const CommandIo& io, const std::string& folder);

// --- pieces the commands are made of ---

// The parts table as the parts list shows it (Name, Size, Packed, Ratio, Triangles, numbers
// in groups of three), then the total triangles and the memory estimate lines.
std::string FormatPartList(std::span<const PartEntry> parts, uint64_t totalTriangles,
                           const std::string& memoryEstimate);
std::string FormatPartList(const CVnxArchive& archive);

// Whether a picture may be written to `output`: never over one of `inputs` (the same file,
// under any name), and over an existing file only when it is a PNG image or with `force`.
// Fails with a reason that does not repeat the path.
Status CheckPictureOutput(const std::string& output, const std::vector<std::string>& inputs,
                          bool force);

// `path` made absolute against the current folder, "." components and repeated slashes
// dropped. ".." is kept: through a symbolic link it does not mean the lexical parent.
std::string MakeAbsolute(const std::string& path);

// The local path a command-line input names: the argument itself, or the decoded path of a
// file:// URI (host empty or "localhost"). Other URIs and bad escapes are refused.
Status PathFromLocation(const std::string& location, std::string* path);

// The folder of bundled samples: $TRIVAULT_SAMPLES when set and not empty, else "samples"
// beside the running executable.
Status SamplesFolder(std::string* folder);
// The *.stl files of `folder` (any case of the extension), sorted by name. Fails with
// NotFound when the folder is missing or holds none.
Status ListStlFiles(const std::string& folder, std::vector<std::string>* files);

}  // namespace cli
