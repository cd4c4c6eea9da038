// The commands that pack, list, remove and verify, the demo, and what they share.

#include "Commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "Commands_internal.h"
#include "PartFileName.h"
#include "Streams.h"
#include "archive/CVnxArchive.h"
#include "archive/MNumberFormat.h"
#include "archive/VnxSalvage.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynBase.h"
#include "foundation/MAscii.h"
#include "foundation/MFileExtension.h"
#include "foundation/MFileName.h"
#include "foundation/MMemFile.h"
#include "foundation/MSignalCleanup.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlCompare.h"
#include "platform/DataFolder.h"
#include "render/MPngWriter.h"
#include "render/RenderPreviewImage.h"

namespace cli {

namespace fs = std::filesystem;

namespace detail {

// Makes the console the document's prompter and status sink, and gives the archive the thread
// count and the box cache. The open methods below set up the rest for reading or for changing.
Session::Session(const CommandIo& io)
    : console(io.err, io.answer, io.verbose, io.progress),
      boxes(MeshBoxCache::UserPath()),
      doc(console, &console, nullptr),
      m_noWait(io.noWait) {
    doc.Archive().SetThreads(int(io.threads));
    doc.Archive().SetBoxCache(&boxes);
    // A damaged archive is for the salvage command, not a question in the middle of another.
    doc.SetOfferSalvage(false);
    // The paths are kept as well as the count, because AddCommand later has to know which files
    // failed. The console gets the reason now and prints it with the message that follows.
    doc.onFailure = [this](const std::string& path, const Status& why) {
        ++failures;
        failedPaths.push_back(path);
        console.NoteFailure(path, why);
    };
}

// An empty result means the path can be used; otherwise the text continues a "<path>: " line. A
// missing file passes when mustExist is false, as for an archive about to be created. Links are
// followed, so a link to a regular file is accepted, while a folder, pipe or device is not.
std::string ProbeInput(const std::string& path, bool mustExist) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return mustExist ? "was not found" : "";
        return "cannot be read: " + std::string(std::strerror(errno));
    }
    return S_ISREG(info.st_mode) ? "" : "is not a regular file";
}

namespace {

constexpr char kArchiveNameRule[] = "an archive's name ends in .vnx";
constexpr char kNoArchiveStream[] =
    "an archive is a named file; it is not read from standard input";

}  // namespace

// Opens an archive for a command that only looks at it. The absolute path is set before the first
// check on the file, so a caller has it after a failure too; VerifyCommand relies on this. It
// stays untouched only for standard input.
bool Session::OpenForReading(const std::string& archive, std::string* absolute) {
    if (archive == kStandardInput) {
        console.Error("standard input", kNoArchiveStream);
        return false;
    }
    *absolute = MakeAbsolute(archive);
    m_path = *absolute;
    const std::string& path = *absolute;
    if (!IsArchivePath(path)) {
        // The reason has to be in place before ShowArchiveError, since the console looks it up by
        // path while that message is printed.
        console.Expect(path, kArchiveNameRule);
        doc.ShowArchiveError(kVnxUnsupportedFile, &path, false);
        return false;
    }
    if (const std::string problem = ProbeInput(path, true); !problem.empty()) {
        console.Expect(path, problem);
        doc.ShowArchiveError(kVnxFileAccess, &path, false);
        return false;
    }
    doc.OnNewDocument();
    // Nothing read here is written again: each part is decoded when (and if) the command
    // gets to it, not all of them up front, and no deflated block is kept for a save.
    doc.Archive().SetDecodeOnRead(false);
    doc.Archive().SetKeepPackedBlocks(false);
    console.SetStatusText("Opening " + path);
    const int r = doc.Archive().OpenArchive(path);
    console.SetStatusText("");
    // The archive was opened directly and not through the document, so what onFailure does is done
    // by hand here, before the message is shown.
    if (r < 0) {
        ++failures;
        failedPaths.push_back(path);
        console.NoteFailure(path, doc.Archive().LastStatus());
        doc.ShowArchiveError(r, &path, false);
        return false;
    }
    // Data that is no mesh was passed over. This code is not negative: the archive is open and the
    // user is only told.
    if (r == kVnxSkippedData) console.Inform(docvnx::Format(docvnx::kNonMeshData, path));
    return true;
}

// Opens or, with mayCreate, starts an archive that the command will save. The order matters: probe
// the path, take the lock, then read, so that what is read is still current when it is written
// back.
bool Session::OpenForChange(const std::string& archive, bool mayCreate, std::string* absolute) {
    if (archive == kStandardInput) {
        console.Error("standard input", kNoArchiveStream);
        return false;
    }
    *absolute = MakeAbsolute(archive);
    m_path = *absolute;
    const std::string& path = *absolute;
    // With another ending the path is neither probed nor locked; the reason waits here for the
    // document's own report from OnOpenDocument.
    if (!IsArchivePath(path)) console.Expect(path, kArchiveNameRule);
    if (IsArchivePath(path)) {
        // The file must exist unless the command may create it, hence the negation.
        if (const std::string problem = ProbeInput(path, !mayCreate); !problem.empty()) {
            console.Expect(path, problem);
            doc.ShowArchiveError(kVnxFileAccess, &path, false);
            return false;
        }
        // Held from before the archive is read until its new version is in place, so that
        // another program's change made meanwhile is neither lost nor overwritten.
        if (!LockForChange(path)) return false;
        // An empty file is one a creator left unwritten: no archive yet.
        if (!mayCreate && doc.LockedFresh(path)) {
            console.Expect(path, "was not found");
            doc.ShowArchiveError(kVnxFileAccess, &path, false);
            return false;
        }
    }
    // The parts kept are written as they were read: their coded bytes, and the box a save
    // needs of them, come without decoding them up front.
    doc.Archive().SetDecodeOnRead(false);
    if (doc.OnOpenDocument(path)) return true;
    // The document has said what it found; a refused open never writes.
    if (console.Verbose() && IsArchivePath(path))
        std::fprintf(console.Stream(), "  the archive was not changed\n");
    return false;
}

// The busy handler has to be set before LockArchive, which may call it.
bool Session::LockForChange(const std::string& path) {
    InstallSignalCleanup();
    // The result says whether to wait: false under the no-wait option, otherwise true after
    // telling the user whom for. A holder of 0 or less means that the process is unknown, and the
    // message then names no number.
    doc.onLockBusy = [this](const std::string& locked, int holder) {
        if (m_noWait) return false;
        console.Error(locked, holder > 0 ? "waiting for process " + std::to_string(holder) +
                                               ", which is changing the archive"
                                         : std::string("waiting for another program, "
                                                       "which is changing the archive"));
        return true;
    };
    return doc.LockArchive(path);
}

// The part's name stands where a path normally does, in both calls, so that the console can match
// the reason to the report. m_path is set by the open methods, so one of them must have run
// before.
void Session::NoSuchPart(const std::string& name) {
    console.Expect(name, "no part of that name in " + m_path);
    doc.ShowArchiveError(kVnxNotInArchive, &name, false);
}

// Null has two causes: no object has this name, or the object found is not a mesh.
IVSTLData* Session::MeshOf(std::string_view partName) {
    const int i = doc.Archive().FindMeshObject(partName);
    if (i < 0) return nullptr;
    return MDynCast<IVSTLData>(doc.Archive().DataObjects()[size_t(i)].Get());
}

// A file that cannot be opened or holds fewer than eight bytes counts as no PNG, so
// CheckPictureOutput will not replace it without force.
bool PngSignatureAt(const std::string& path) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t head[8] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

// The console puts the path in front of the message, so it is taken out here to avoid naming it
// twice: "cannot write /tmp/a.png: disk full" becomes "cannot write: disk full". Other messages
// pass unchanged.
std::string WithoutPath(std::string_view message, const std::string& path) {
    const std::string prefix = "cannot write " + path + ": ";
    if (message.substr(0, prefix.size()) == prefix)
        return "cannot write: " + std::string(message.substr(prefix.size()));
    return std::string(message);
}

bool SavePng(Session& session, const IVImage& image, const std::string& path, std::FILE* out,
             bool force) {
    // The name "-" means the stream only when the caller hands one over; without it the name is
    // taken as a file. Force matters to the stream alone here, as existing files are judged by
    // CheckPictureOutput.
    if (path == kStandardInput && out) {
        if (Status s = WritePngToStream(image, out, force); !s.ok()) {
            session.console.Error("standard output", s.message());
            return false;
        }
        return true;
    }
    if (Status s = WritePng(image, path); !s.ok()) {
        session.console.Error(path, WithoutPath(s.message(), path));
        return false;
    }
    return true;
}

// Names come from files, and a control character in one must not reach the terminal as a
// command.
std::string Printable(std::string_view name) {
    // An empty name would leave a gap in a table or message that reads like a missing field.
    if (name.empty()) return "<no name>";
    std::string out(name);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

}  // namespace detail

using detail::Printable;
using detail::Session;

namespace {

// Counts pass through double, which holds whole numbers exactly up to 2^53.
std::string Grouped(double value) { return FormatGroupedNumber(value, 0); }

// The table's rounding, without its grouping.
std::string Plain(double value) {
    // Goes through Grouped so that both list formats round alike; "1 234" becomes "1234".
    std::string text = Grouped(value);
    std::erase(text, ' ');
    return text;
}

using Json = nlohmann::ordered_json;

// Two-space indented, every string valid UTF-8 (what cannot be is replaced), one newline at
// the end.
std::string Dump(const Json& json) {
    // Part names need not be valid UTF-8, and the library's default handler would throw on such a
    // name.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Padding is worked out from this count; with a byte count, a row whose name holds an é would end
// up one column short.
size_t Columns(std::string_view text) {
    return size_t(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// "<n> part" or "<n> parts".
std::string Parts(size_t n) { return std::to_string(n) + (n == 1 ? " part" : " parts"); }

// The decoded mesh must code to a stream that decodes to it again: what a save of this
// archive would write must not lose anything.
Status CheckReencodes(MStlBase& mesh) {
    // Codes the mesh into memory, decodes that into a second mesh and compares the two. The first
    // step that fails supplies the status, so the caller can tell a coding error from a mesh that
    // came back different.
    MMemFile coded;
    // Starts with four bytes for each triangle and at least 4096: 500 triangles get 4096, 10 000
    // get 40 000. The count is widened before the multiplication so that a large mesh does not
    // overflow 32 bits.
    coded.Reset(std::max<int64_t>(4096, int64_t(mesh.FacetCount()) * 4));
    if (Status s = WriteCodedMesh(mesh, coded); !s.ok()) return s;
    MMemFile stream(coded.Bytes());
    MStlBase decoded;
    MStlCodec decoder(decoded);
    decoder.AttachStream(&stream);
    if (!decoder.Run()) return decoder.LastStatus();
    std::string why;
    if (!SameMesh(mesh, decoded, &why)) return Status::Corrupt("re-encoding changes it: " + why);
    return Status::Ok();
}

// Checks one part in three steps: it decodes, it has as many triangles as the list states, and it
// survives being coded again. OpenForReading turned decoding on read off, so damage inside a part
// first shows in LoadMesh here.
Status VerifyPart(Session& session, const PartEntry& part) {
    IVSTLData* mesh = session.MeshOf(part.name);
    if (!mesh) return Status::NotFound("no mesh object of this name in the archive");
    if (!mesh->LoadMesh()) return mesh->LastStatus();
    Status s = Status::Ok();
    const uint32_t decoded = mesh->MeshStore().FacetCount();
    // The list and the coded mesh each carry a count. If the list says 12 and 10 are decoded, the
    // part fails even though its stream could be read.
    if (decoded != part.triangles)
        s = Status::Corrupt("decodes to " + Grouped(decoded) + " triangles, the list says " +
                            Grouped(part.triangles));
    if (s.ok()) s = CheckReencodes(mesh->MeshStore());
    // Reached after a failed check as well, so decoded meshes do not pile up while a large archive
    // is verified.
    mesh->UnloadMesh();
    return s;
}

}  // namespace

// Lays the table out in two passes: the cells are first made as text, then padded to the widest of
// their column. Names are aligned left and numbers right, with two blanks between columns.
std::string FormatPartList(std::span<const PartEntry> parts, uint64_t totalTriangles,
                           const std::string& memoryEstimate) {
    using Row = std::vector<std::string>;
    constexpr size_t kColumns = 5;
    std::vector<Row> rows{{"Name", "Size", "Packed", "Ratio", "Triangles"}};
    // The ratio is stored as a fraction, so 0.25 is shown as 25%.
    for (const PartEntry& p : parts)
        rows.push_back({Printable(p.name), Grouped(p.size), Grouped(p.packed),
                        Grouped(p.ratio * 100.0) + "%", Grouped(p.triangles)});
    // The heading is a row like the others, so a column is never narrower than its title.
    size_t width[kColumns] = {};
    for (const Row& row : rows)
        for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], Columns(row[c]));

    std::string text;
    for (const Row& row : rows) {
        // The subtraction cannot wrap below zero: the width is the maximum of this same count over
        // the rows.
        text += row[0] + std::string(width[0] - Columns(row[0]), ' ');
        for (size_t c = 1; c < kColumns; ++c)
            text += "  " + std::string(width[c] - Columns(row[c]), ' ') + row[c];
        text += '\n';
    }
    text += "Total triangles: " + Grouped(totalTriangles) + "\n";
    text += "Memory usage in Partscope: " + memoryEstimate + "\n";
    return text;
}

std::string FormatPartList(const CVnxArchive& archive) {
    return FormatPartList(archive.Parts(), archive.TotalTriangles(),
                          archive.FormatMemoryEstimate());
}

// One line for each part, fields separated by tabs, without heading or totals, for scripts. Sizes
// are ungrouped and the ratio is a percentage without its sign. Printable turns a tab or line
// break inside a name into '?', so the fields cannot shift.
std::string FormatPartBytes(const CVnxArchive& archive) {
    std::string text;
    for (const PartEntry& p : archive.Parts())
        text += Printable(p.name) + "\t" + std::to_string(p.size) + "\t" +
                std::to_string(p.packed) + "\t" + Plain(p.ratio * 100.0) + "\t" +
                std::to_string(p.triangles) + "\n";
    return text;
}

// Names go in as stored, unlike in the table, because the JSON writer escapes control characters
// itself. The ratio stays a fraction here: 0.25, not 25.
std::string FormatPartJson(const CVnxArchive& archive, const std::string& path) {
    Json parts = Json::array();
    for (const PartEntry& p : archive.Parts())
        parts.push_back({{"name", p.name},
                         {"size", p.size},
                         {"packed", p.packed},
                         {"ratio", p.ratio},
                         {"triangles", p.triangles}});
    // The ordered type keeps the keys in the sequence written. Memory is reckoned at 100 bytes a
    // triangle, so 1 000 triangles give 100 000.
    const Json json = {{"archive", path},
                       {"parts", std::move(parts)},
                       {"total_triangles", archive.TotalTriangles()},
                       {"memory_bytes", archive.TotalTriangles() * 100},
                       {"memory_estimate", archive.FormatMemoryEstimate()}};
    return Dump(json);
}

// Decides whether a picture may be written to this path. The inputs and folders are checked before
// force is looked at, so force cannot override either; it only allows replacing an existing file
// that is not a PNG. An existing PNG may be replaced without it.
Status CheckPictureOutput(const std::string& output, const std::vector<std::string>& inputs,
                          bool force) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return Status::Ok();  // a new file
    for (const std::string& input : inputs) {
        struct stat in {};
        // Device and inode identify the file itself, so an input is recognised through another
        // spelling, a symbolic link or a hard link. An input that cannot be examined is passed
        // over.
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return Status::InvalidArgument("is the input " + input +
                                           "; the picture would replace it");
    }
    if (S_ISDIR(out.st_mode)) return Status::InvalidArgument("is a folder");
    if (!force && !detail::PngSignatureAt(output))
        return Status::InvalidArgument(
            "exists and is not a PNG image; it is replaced only with --force");
    return Status::Ok();
}

// Works on the text alone: it puts the current folder in front and drops empty and "." parts, so
// "./a//b.stl" in /work becomes /work/a/b.stl. The file need not exist. A ".." is kept, because
// removing it together with the part before it could lead elsewhere when that part is a link.
std::string MakeAbsolute(const std::string& path) {
    std::string full = path;
    if (path.empty() || path[0] != '/') {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        // Without a current folder the path goes back as given, so the result may still be
        // relative.
        if (ec) return path;
        full = cwd.string() + "/" + path;
    }
    std::string out;
    // A trailing slash gives one last empty part, which is skipped; after the final part, start is
    // one past the size and the loop ends.
    for (size_t start = 0; start <= full.size();) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string_view part(full.data() + start, end - start);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        start = end + 1;
    }
    // Nothing remains of "/" or "/./", which both mean the root.
    return out.empty() ? "/" : out;
}

Status PathFromLocation(const std::string& location, std::string* path) {
    const size_t scheme = location.find("://");
    const bool hasScheme =
        scheme != std::string::npos && scheme > 0 &&
        std::all_of(location.begin(), location.begin() + std::ptrdiff_t(scheme), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!hasScheme) {
        *path = location;
        return Status::Ok();
    }
    if (!AsciiEqualNoCase(std::string_view(location).substr(0, scheme), "file"))
        return Status::Unsupported("only file:// locations can be read");
    const std::string rest = location.substr(scheme + 3);
    const size_t slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    if (slash == std::string::npos || !(host.empty() || host == "localhost"))
        return Status::Unsupported("names a file on another machine");

    std::string decoded;
    for (size_t i = slash; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded += rest[i];
            continue;
        }
        const auto hex = [&](size_t at) -> int {
            // An escape cut off by the end of the text, such as "%4", is reported as bad instead
            // of being read past the end.
            if (at >= rest.size()) return -1;
            const char c = rest[at];
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = hex(i + 1), low = hex(i + 2);
        // A zero byte is refused because it would end the path early wherever it is passed on as a
        // C string.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return Status::InvalidArgument("bad escape in the file location");
        decoded += char(high * 16 + low);
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    *path = decoded;
    return Status::Ok();
}

// The environment variable wins when it is set and not empty. Whether the folder exists is not
// checked here; ListStlFiles finds that out.
Status SamplesFolder(std::string* folder) {
    if (const char* env = std::getenv("TRIVAULT_SAMPLES"); env && *env) {
        *folder = env;
        return Status::Ok();
    }
    const fs::path data = DataFolder();
    if (data.empty()) return Status::IoError("cannot find the program's own folder");
    *folder = (data / "samples").string();
    return Status::Ok();
}

std::vector<std::string> SampleFolderCandidates() {
    std::vector<std::string> folders;
    std::string first;
    if (SamplesFolder(&first).ok()) folders.push_back(first);
    // A folder named by the user is the only candidate, so a mistake in it is reported and not
    // hidden by falling back to another.
    if (const char* env = std::getenv("TRIVAULT_SAMPLES"); env && *env) return folders;
    if (const fs::path program = RunningProgramFolder(); !program.empty()) {
        const std::string beside = (program / "samples").string();
        // The two ways of finding the folder can lead to the same place, which would then be
        // listed twice in the error text.
        if (folders.empty() || folders.front() != beside) folders.push_back(beside);
    }
    return folders;
}

// Takes the importable regular files directly inside the folder, without descending into others.
// Names are appended only when all went well, so DemoCommand can pass the same vector for one
// candidate after another. A folder without such files is an error.
Status ListStlFiles(const std::string& folder, std::vector<std::string>* files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Status::NotFound("cannot open the folder: " + ec.message());
    std::vector<fs::path> found;
    // Stepped by hand, because a range-based loop would throw on a read error instead of filling
    // ec.
    for (; it != fs::directory_iterator();) {
        if (IsImportable(it->path().string()) && it->is_regular_file(ec))
            found.push_back(it->path());
        if (!ec) it.increment(ec);
        if (ec) return Status::IoError("cannot list the folder: " + ec.message());
    }
    if (found.empty())
        return Status::NotFound("holds no mesh files (" + ImportableExtensionList(", ") + ")");
    // A directory has no defined order; sorting gives the same sequence of parts on each run.
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) files->push_back(p.string());
    return Status::Ok();
}

// First works out which files to hand over, then adds them in a single AddFiles call, and
// afterwards reckons from the part count and the recorded failures what was added, replaced or
// skipped. A file that is refused early does not stop the others, but the exit code still reports
// it.
int AddCommand(const CommandIo& io, const std::string& archive,
               const std::vector<std::string>& files, const AddOptions& options) {
    Session session(io);
    std::string path;
    if (!session.OpenForChange(archive, true, &path)) return kExitFailed;
    CVnxArchive& model = session.doc.Archive();
    // A reference to the archive's own list, so its size below follows the adds.
    const std::vector<PartEntry>& parts = model.Parts();

    bool failed = false;
    size_t skipped = 0;
    // Declared outside the loop because the document reads the copy only in AddFiles, after the
    // loop has ended.
    StdinCopy stdinCopy;
    std::vector<std::string> paths, stlNames;
    std::set<std::string> queued;  // folded names of the one-part files taken so far
    const auto noteSkipped = [&](const std::string& where, const std::string& part) {
        session.console.Note(where, "the archive has a part named '" + Printable(part) +
                                        "'; it stays as it is (--skip-existing)");
        ++skipped;
    };
    for (const std::string& file : files) {
        std::string absolute;
        if (file == kStandardInput) {
            if (Status s = stdinCopy.Make(io.in, options.stdinName); !s.ok()) {
                session.console.Error("standard input", s.message());
                failed = true;
                continue;
            }
            absolute = stdinCopy.Path();
            session.console.Alias(absolute, "standard input");
        } else {
            absolute = MakeAbsolute(file);
            // A missing file is the document's to report; a pipe or a device would hang the
            // read.
            if (const std::string problem = detail::ProbeInput(absolute, false); !problem.empty()) {
                session.console.Expect(absolute, problem);
                session.doc.ShowArchiveError(kVnxFileAccess, &absolute, false);
                failed = true;
                continue;
            }
        }
        const bool stl = IsImportable(absolute);
        // The file is queued all the same: the document refuses it, and this reason completes its
        // message.
        if (!stl && !IsArchivePath(absolute))
            session.console.Expect(absolute, "only mesh files (" + ImportableExtensionList(", ") +
                                                 ") and VNX archives (.vnx) are added");
        // The part name the document will give a file of one part: its name without folder and
        // extension. A file of several names its parts inside; the model judges those as it
        // reads them.
        const bool oneName = stl && !ReadsAsParts(absolute, options.split);
        const std::string name = oneName ? MFileName(absolute).Name() : std::string();
        if (oneName && options.existing == ExistingName::kSkip) {
            // Looks both in the archive and among the files taken so far: with a/Cube.stl and
            // b/cube.stl in one command, the second is skipped because the folded names are equal.
            if (model.FindPart(name) >= 0 || queued.count(AsciiToLower(name))) {
                noteSkipped(file == kStandardInput ? "standard input" : absolute, name);
                continue;
            }
        }
        if (oneName) queued.insert(AsciiToLower(name));
        paths.push_back(std::move(absolute));
        // Kept in step with paths: stlNames[i] belongs to paths[i] and is empty for an archive or
        // a file of several parts.
        stlNames.push_back(name);
    }

    // Taken before anything is added; the summary compares the final count with it.
    const size_t before = parts.size();
    std::set<std::string> names;  // folded names as the adds go on, to count replacements
    for (const PartEntry& p : parts) names.insert(AsciiToLower(p.name));
    model.SetReplaceOnAdd(options.existing == ExistingName::kReplace);
    model.SetSplitGroups(options.split);
    model.SetSkipExistingParts(options.existing == ExistingName::kSkip);
    // The document reads the STL files a round ahead, several at a time (PrepareStl); what
    // it read ahead and did not add after a failure is let go here.
    if (!paths.empty() && !session.doc.AddFiles(paths)) failed = true;
    model.ClearPrepared();
    for (const auto& [file, part] : model.SkippedOnAdd()) {
        noteSkipped(file == stdinCopy.Path() ? "standard input" : file, part);
    }

    // Which files replaced a part: those the document got to and did not fail. Unless told to
    // go on, it stops at the first failure.
    size_t replaced = 0;
    if (options.existing == ExistingName::kReplace) {
        const auto& bad = session.failedPaths;
        for (size_t i = 0; i < paths.size(); ++i) {
            if (std::find(bad.begin(), bad.end(), paths[i]) != bad.end()) {
                // Without a yes the document stopped at this file, so later ones were never
                // reached and must not be counted.
                if (io.answer != ConsolePrompter::Answer::kYes) break;
                continue;
            }
            // A name already in the set was replaced. If the archive holds "a" and a.stl, b.stl
            // and another b.stl are added, a and the second b count, which makes two.
            if (!stlNames[i].empty() && !names.insert(AsciiToLower(stlNames[i])).second) ++replaced;
        }
        // The document saves when the number of parts changed; one for one did not.
        if (replaced > 0 && parts.size() == before && !session.doc.IsModified()) {
            session.doc.SetModifiedFlag(true);
            session.doc.SaveDocument();
        }
    }
    // A failed save keeps the document modified; the document has said why.
    if (session.doc.IsModified()) return kExitFailed;
    // Replacements do not change the part count, so they are added to its growth: in the example
    // above the list grows by one, two were replaced, and three were added.
    const size_t added = parts.size() - before + replaced;
    if (added > 0) {
        std::string what = Parts(added) + " added";
        if (replaced > 0) what += " (" + std::to_string(replaced) + " replaced)";
        if (skipped > 0) what += ", " + std::to_string(skipped) + " skipped";
        std::fprintf(io.out, "%s: %s, now %s with %s triangles\n", path.c_str(), what.c_str(),
                     Parts(parts.size()).c_str(), Grouped(model.TotalTriangles()).c_str());
    } else if (skipped > 0) {
        std::fprintf(io.out, "%s: nothing added, %zu skipped\n", path.c_str(), skipped);
    }
    return failed ? kExitFailed : kExitOk;
}

// The text is complete before any of it is written, and an archive that does not open leaves the
// output empty.
int ListCommand(const CommandIo& io, const std::string& archive, ListFormat format) {
    Session session(io);
    std::string path;
    if (!session.OpenForReading(archive, &path)) return kExitFailed;
    const CVnxArchive& model = session.doc.Archive();
    const std::string text = format == ListFormat::kJson    ? FormatPartJson(model, path)
                             : format == ListFormat::kBytes ? FormatPartBytes(model)
                                                            : FormatPartList(model);
    std::fputs(text.c_str(), io.out);
    return kExitOk;
}

// An unknown name is reported and the remaining ones are still removed, but the command then ends
// with the failure code. Parts are first marked and then removed together, so the indexes found by
// name stay valid during the loop.
int RemoveCommand(const CommandIo& io, const std::string& archive,
                  const std::vector<std::string>& names) {
    Session session(io);
    std::string path;
    if (!session.OpenForChange(archive, false, &path)) return kExitFailed;
    const CVnxArchive& model = session.doc.Archive();
    bool failed = false;
    size_t marked = 0;
    for (const std::string& name : names) {
        const int i = model.FindPart(name);
        if (i < 0) {
            session.NoSuchPart(name);
            failed = true;
            continue;
        }
        // Looked at before marking, so a name given twice counts once in the summary.
        if (!model.Parts()[size_t(i)].marked) ++marked;
        session.doc.MarkForRemoval(size_t(i));
    }
    // With nothing marked there is nothing to save, and the archive is left alone.
    if (marked == 0) return failed ? kExitFailed : kExitOk;
    session.doc.RemoveMarkedParts();
    if (session.doc.IsModified() || session.failures > 0) return kExitFailed;
    std::fprintf(io.out, "%s: removed %s, %s left\n", path.c_str(), Parts(marked).c_str(),
                 Parts(model.Parts().size()).c_str());
    return failed ? kExitFailed : kExitOk;
}

namespace {

// Verify of an archive that does not open: when it is a damaged archive, where the damage is
// and which parts are intact.
int VerifyDamaged(const CommandIo& io, Session& session, const std::string& path, bool json) {
    using namespace detail;
    // Standard input leaves the path empty. That and an unreadable file have already been reported
    // by OpenForReading.
    if (path.empty() || !ProbeInput(path, true).empty()) return kExitFailed;
    const VnxSalvage salvage = SalvageVnxFile(path);
    // Not every archive that fails to open is damaged; for the others the message already printed
    // is enough.
    if (!salvage.status.ok() || !salvage.recovered.damaged) return kExitFailed;
    const VnxRecoveredDocument& r = salvage.recovered;
    const std::vector<std::string> lost = DescribeLostParts(salvage);
    // The parts array has the form VerifyCommand gives it, so one reader can handle both: intact
    // parts come with their triangles, lost ones with an error. The offsets and the first part hit
    // appear only when they are known.
    if (json) {
        Json damage = {{"what", r.damage}};
        if (r.documentOffset) damage["document_offset"] = *r.documentOffset;
        if (r.fileOffset) damage["file_offset"] = *r.fileOffset;
        if (!salvage.firstHit.empty()) damage["first_part"] = salvage.firstHit;
        Json parts = Json::array();
        for (const VnxSalvagedPart& p : salvage.parts)
            parts.push_back(
                {{"name", p.name}, {"triangles", p.mesh->TriangleCount()}, {"ok", true}});
        for (const VnxSalvagedPart& p : salvage.lost)
            parts.push_back({{"name", p.name}, {"ok", false}, {"error", "lost"}});
        const Json summary = {{"archive", path},
                              {"damaged", true},
                              {"damage", std::move(damage)},
                              {"parts", std::move(parts)},
                              {"lost", lost},
                              {"verified", salvage.parts.size()},
                              {"failed", LostParts(salvage)}};
        std::fputs(Dump(summary).c_str(), io.out);
    } else {
        // The tags are padded to eight characters, as in VerifyCommand, so that the names line up.
        std::fprintf(io.out, "DAMAGED %s\n", DescribeDamage(salvage).c_str());
        for (const VnxSalvagedPart& p : salvage.parts)
            std::fprintf(io.out, "ok      %s: intact, %s triangles\n", Printable(p.name).c_str(),
                         Grouped(uint64_t(p.mesh->TriangleCount())).c_str());
        for (const std::string& line : lost)
            std::fprintf(io.out, "LOST    %s\n", Printable(line).c_str());
        std::fprintf(io.out, "%s\n", SalvageSummary(salvage).c_str());
    }
    session.console.Error(path, "the archive is damaged; 'salvage' recovers the intact parts");
    return kExitFailed;
}

}  // namespace

// Checks part after part and goes on after a failure, so one run names each bad part. Text results
// are printed as they come, while JSON is collected and written once, as a single document. An
// archive without parts passes.
int VerifyCommand(const CommandIo& io, const std::string& archive, bool json) {
    Session session(io);
    std::string path;
    if (!session.OpenForReading(archive, &path)) return VerifyDamaged(io, session, path, json);
    const std::vector<PartEntry>& parts = session.doc.Archive().Parts();
    size_t bad = 0;
    Json results = Json::array();
    for (const PartEntry& part : parts) {
        session.console.SetStatusText("Verifying " + part.name);
        const Status s = VerifyPart(session, part);
        // Results and the bar may share one terminal, so the bar has to go before a line is
        // written to the other stream.
        session.console.Progress().Clear();
        if (!s.ok()) ++bad;
        if (json) {
            Json result = {{"name", part.name}, {"triangles", part.triangles}, {"ok", s.ok()}};
            if (!s.ok()) result["error"] = std::string(s.message());
            results.push_back(std::move(result));
        } else if (s.ok()) {
            std::fprintf(io.out, "ok      %s: %s triangles\n", Printable(part.name).c_str(),
                         Grouped(part.triangles).c_str());
        } else {
            std::fprintf(io.out, "FAILED  %s: %s\n", Printable(part.name).c_str(),
                         std::string(s.message()).c_str());
        }
    }
    session.console.SetStatusText("");
    if (json) {
        const Json summary = {{"archive", path},
                              {"parts", std::move(results)},
                              {"verified", parts.size()},
                              {"failed", bad}};
        std::fputs(Dump(summary).c_str(), io.out);
    } else {
        std::fprintf(io.out, "%s verified, %zu failed\n", Parts(parts.size()).c_str(), bad);
    }
    if (bad == 0) return kExitOk;
    session.console.Error(path,
                          std::to_string(bad) + " of " + Parts(parts.size()) + " failed the check");
    return kExitFailed;
}

// Packs the sample parts into a new archive in the given folder, lists it and saves a preview of
// each part beside it. Nothing is created or removed until samples have been found.
int DemoCommand(const CommandIo& io, const std::string& folder) {
    Session session(io);
    std::string samples;
    std::vector<std::string> files;
    std::string looked;
    // The first folder with mesh files wins; the reason each earlier one was passed over is kept
    // for the error message.
    for (const std::string& candidate : SampleFolderCandidates()) {
        const Status s = ListStlFiles(candidate, &files);
        if (s.ok()) {
            samples = candidate;
            break;
        }
        looked += (looked.empty() ? "" : ", ") + candidate + " (" + std::string(s.message()) + ")";
    }
    if (samples.empty()) {
        session.console.Error("demo", "no sample parts found; looked in " +
                                          (looked.empty() ? "no folder" : looked) +
                                          " (TRIVAULT_SAMPLES names another folder)");
        return kExitFailed;
    }

    const std::string out = MakeAbsolute(folder);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
        session.console.Error(out, "cannot create the folder: " + ec.message());
        return kExitFailed;
    }
    // Made anew each run: adding to last run's archive would double every part.
    const std::string archive = out + "/samples.vnx";
    // A missing file is no error here, so the first run passes as well.
    fs::remove(archive, ec);
    if (ec) {
        session.console.Error(archive, "cannot remove the previous archive: " + ec.message());
        return kExitFailed;
    }
    if (!session.doc.OnOpenDocument(archive)) return kExitFailed;
    // The samples folder may come from the environment as a relative path.
    for (std::string& file : files) file = MakeAbsolute(file);
    const bool added = session.doc.AddFiles(files);
    // Still modified after the adds means that the archive was not written, so no list or previews
    // follow.
    if (!added || session.doc.IsModified()) return kExitFailed;

    const CVnxArchive& model = session.doc.Archive();
    std::fprintf(io.out, "Packed %s from %s\ninto %s\n\n", Parts(files.size()).c_str(),
                 samples.c_str(), archive.c_str());
    std::fputs(FormatPartList(model).c_str(), io.out);

    PartFileNamer namer(".png");
    std::vector<std::string> written;
    bool failed = false;
    for (const PartEntry& part : model.Parts()) {
        const std::string name = namer.Next(part.name);
        const IVImage* preview = session.doc.Archive().GetPartImage(part.name, 0);
        // A part without a preview, or one that cannot be written, fails the command in the end,
        // but the other pictures are still made and listed.
        if (preview && detail::SavePng(session, *preview, out + "/" + name))
            written.push_back(name);
        else
            failed = true;
    }
    std::fprintf(io.out, "\nPreviews (%d x %d) in %s:\n", int(kPreviewLargeSize),
                 int(kPreviewLargeSize), out.c_str());
    for (const std::string& name : written) std::fprintf(io.out, "  %s\n", name.c_str());
    return failed ? kExitFailed : kExitOk;
}

}  // namespace cli
