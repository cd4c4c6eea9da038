#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "foundation/Status.h"
#include "mesh/MMeshFormat.h"
#include "platform/ConsolePrompter.h"

class CVnxArchive;
struct PartEntry;
struct PartFigures;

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
    std::FILE* in = stdin;  // what "-" reads
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    ConsolePrompter::Answer answer = ConsolePrompter::Answer::kAskNo;
    bool verbose = false;   // show the document's status texts
    bool progress = false;  // draw the progress bar (err is a terminal, no --quiet)
    bool noWait = false;    // fail at once when another program is changing the archive
    unsigned threads = 0;   // threads of the archive operations; 0: the processors
};

// The name given to what "-" reads: one path component that a file could have.
inline constexpr char kStandardInput[] = "-";
inline constexpr char kStdinPartName[] = "stdin";

// What adding does with an STL file whose part name the archive already has (names compare
// without case): give the new part a unique name (" (2)"), replace the part, or keep the part
// and leave the file out.
enum class ExistingName { kMakeUnique, kReplace, kSkip };

struct AddOptions {
    ExistingName existing = ExistingName::kMakeUnique;
    std::string stdinName = kStdinPartName;  // the part name of "-"
    bool split = false;                      // OBJ groups one part each
};
// Each file is an STL file, a VNX archive, or "-": one STL file read from standard input.
int AddCommand(const CommandIo& io, const std::string& archive,
               const std::vector<std::string>& files, const AddOptions& options = {});

enum class ListFormat {
    kTable,  // as the parts list shows it
    kBytes,  // one line per part, tab-separated plain integers (FormatPartBytes)
    kJson,   // one object (FormatPartJson)
};
int ListCommand(const CommandIo& io, const std::string& archive,
                ListFormat format = ListFormat::kTable);
int RemoveCommand(const CommandIo& io, const std::string& archive,
                  const std::vector<std::string>& names);
// Gives the part named `from` (compared without case) the name `to`, which no other part of
// the archive may have (compared without case), and writes the archive once.
int RenameCommand(const CommandIo& io, const std::string& archive, const std::string& from,
                  const std::string& to);
// The properties of the part of that name (compared without case): what the desktop program's
// properties show, as "Label: value" lines or, with `json`, one object (FormatPartInfoJson).
int InfoCommand(const CommandIo& io, const std::string& archive, const std::string& name,
                bool json = false);

struct ExtractOptions {
    std::string folder;  // -o; "-" writes the one part named to standard output
    MMeshOutForm form = MMeshOutForm::kStlBinary;
    bool force = false;
    bool salvage = false;  // a damaged archive: the parts that can be recovered intact
};
// Every part, or the named ones, as STL files in the folder.
int ExtractCommand(const CommandIo& io, const std::string& archive,
                   const std::vector<std::string>& names, const ExtractOptions& options);
// Replaces an existing output file only when it is a PNG image, or with `force`; never the
// archive it reads. An `output` of "-" is standard output.
int PreviewCommand(const CommandIo& io, const std::string& archive, const std::string& name,
                   const std::string& output, bool small, bool force = false);

// A thumbnailer must never pin the machine: beyond these it gives up, whatever the input.
inline constexpr uint64_t kThumbnailDefaultMaxTriangles = 5'000'000;
inline constexpr double kThumbnailDefaultTimeout = 10.0;                   // seconds
inline constexpr uint64_t kThumbnailDefaultMaxMemory = uint64_t{2} << 30;  // address space

struct ThumbnailOptions {
    int size = kThumbnailDefaultSize;
    uint64_t maxInput = kThumbnailDefaultMaxInput;
    uint64_t maxTriangles = kThumbnailDefaultMaxTriangles;  // refused before decoding
    double timeout = kThumbnailDefaultTimeout;              // wall clock; the process ends at it
    uint64_t maxMemory = kThumbnailDefaultMaxMemory;        // more address space than at the start
    bool force = false;  // replace an existing output that is not a PNG image
};
// `input` is a path or a file:// URI of an STL file or a VNX archive (the archive's first part
// in list order is drawn). An `output` of "-" is standard output. Exits the process with 1 and no
// output file when `timeout` passes.
int ThumbnailCommand(const CommandIo& io, const std::string& input, const std::string& output,
                     const ThumbnailOptions& options);
// Writes every part of a damaged archive that can be recovered intact into a new archive
// `output` (their coded meshes as they are), names the parts lost on `err`, and exits with 1
// when any is lost. Never writes over the archive it reads; an existing `output` is replaced
// only with `force`.
int SalvageCommand(const CommandIo& io, const std::string& archive, const std::string& output,
                   bool force = false);
// With `json`, the results are one object on `out` (FormatVerifyJson).
int VerifyCommand(const CommandIo& io, const std::string& archive, bool json = false);
// Packs the bundled sample parts into <folder>/samples.vnx (made anew), lists it and writes
// each part's preview beside it.
int DemoCommand(const CommandIo& io, const std::string& folder);

struct PackOptions {
    std::string folder;  // -o: where the archives go, created when missing
    unsigned jobs = 0;   // files packed at once; 0: the processors this process may use
    bool force = false;  // replace archives that exist
};
// Packs each STL file into an archive of its own, <folder>/<name>.vnx (names made from the
// file names as extract makes them from part names, unique in the batch). The files are packed
// by worker processes, `jobs` at once: the core keeps process-wide state, so documents are
// never worked on side by side in one process. A file that fails does not stop the others.
// Prints a summary; exit 1 when any file failed.
int PackCommand(const CommandIo& io, const std::vector<std::string>& files,
                const PackOptions& options);
// The processors this process may run on (at least 1).
unsigned AvailableProcessors();

// --- pieces the commands are made of ---

// The parts table as the parts list shows it (Name, Size, Packed, Ratio, Triangles, numbers
// in groups of three), then the total triangles and the memory estimate lines.
std::string FormatPartList(std::span<const PartEntry> parts, uint64_t totalTriangles,
                           const std::string& memoryEstimate);
std::string FormatPartList(const CVnxArchive& archive);
// One line per part: name, size, packed, ratio (percent, rounded as the table rounds it),
// triangles; tab-separated, numbers without grouping, no header. Control characters of a name
// (a tab among them) become "?", so every line has five fields.
std::string FormatPartBytes(const CVnxArchive& archive);
// {"archive", "parts": [{"name", "size", "packed", "ratio", "triangles"}], "total_triangles",
// "memory_bytes", "memory_estimate"}; ratio is the fraction the table shows as a percentage.
// Names that are no UTF-8 get U+FFFD for the bytes that are not.
std::string FormatPartJson(const CVnxArchive& archive, const std::string& path);

// The figures of a part as info prints them: one line per figure, the labels padded to one
// column; numbers grouped as in the table, sizes in file units.
std::string FormatPartInfo(const std::string& name, const PartFigures& figures);
// {"archive", "name", "triangles", "vertices", "size": [x, y, z], "volume", "area", "shells",
// "closed", "open_edges", "non_manifold_edges", "stl_size", "packed", "ratio"}; plain numbers.
std::string FormatPartInfoJson(const std::string& path, const std::string& name,
                               const PartFigures& figures);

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
// in the program's data folder (DataFolder: <prefix>/share/trivault when installed).
Status SamplesFolder(std::string* folder);
// Where the demo looks for the samples, in order: SamplesFolder, then "samples" beside the
// program when that is another folder (a build tree next to an installed data folder).
std::vector<std::string> SampleFolderCandidates();
// The mesh files of `folder` (IsImportable: any case of the extension), sorted by name.
// Fails with NotFound when the folder is missing or holds none.
Status ListStlFiles(const std::string& folder, std::vector<std::string>* files);

}  // namespace cli
