// The file manager's thumbnailer: one picture of an STL file or of an archive's first part,
// drawn by the preview renderer at the size asked for.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>

#include "CliConsole.h"
#include "Commands.h"
#include "Commands_internal.h"
#include "Streams.h"
#include "archive/CDocVnx.h"
#include "archive/CVnxArchive.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynClass.h"
#include "foundation/MFile.h"
#include "foundation/MFileExtension.h"
#include "foundation/MFileName.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlFileReader.h"
#include "render/MPngWriter.h"
#include "render/RenderPreviewImage.h"

namespace cli {
namespace {

enum class InputKind { kStl, kVnx };

std::string ByteCount(uint64_t n) { return std::to_string(n) + " bytes"; }

// Ends the process when the thumbnail is not done in time. A thread, not a signal: nothing
// else of the program is interrupted, and it costs nothing while it waits.
class Watchdog {
public:
    Watchdog(double seconds, const std::string& path, std::FILE* err)
        : m_message("trivault-cli: " + path + ": gave up after " + Seconds(seconds) +
                    " (--timeout)\n"),
          m_fd(fileno(err)) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
        m_thread = std::thread([this, deadline] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_done.wait_until(lock, deadline, [this] { return m_stopped; })) return;
            // Nothing is written yet (the picture goes to its file only once it is made), so
            // leaving at once leaves nothing behind.
            (void)!::write(m_fd, m_message.data(), m_message.size());
            ::_exit(kExitFailed);
        });
    }
    ~Watchdog() { Stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_done.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    static std::string Seconds(double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%g s", s);
        return text;
    }

    std::string m_message;
    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_stopped = false;
    std::thread m_thread;
};

// The process's address space may grow by `bytes` while this lives: what the input needs
// beyond that fails as an allocation (caught below) instead of taking the machine's memory.
// Sanitizers reserve terabytes of address space for themselves, so under them there is none.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        if (bytes == 0 || ::getrlimit(RLIMIT_AS, &m_previous) != 0) return;
        unsigned long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
            if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages == 0) return;
        rlimit limit = m_previous;
        const uint64_t now = uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
        limit.rlim_cur = rlim_t(std::min<uint64_t>(now + bytes, m_previous.rlim_max));
        m_set = ::setrlimit(RLIMIT_AS, &limit) == 0;
#else
        (void)bytes;
#endif
    }
    ~MemoryBudget() {
        if (m_set) ::setrlimit(RLIMIT_AS, &m_previous);
    }
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

private:
    rlimit m_previous{};
    bool m_set = false;
};

std::string Reason(const Status& s, std::string_view fallback) {
    return s.ok() || s.message().empty() ? std::string(fallback) : std::string(s.message());
}

// Decides what the input is and refuses, before anything is read in full, what would take
// too long: more than `maxInput` bytes, or an archive whose payload says it unpacks to more.
// The name decides (a mesh format's, ".vnx"); a file with neither is an archive when it begins
// like one.
Status CheckInput(const std::string& path, uint64_t maxInput, InputKind* kind) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return Status::IoError(errno == ENOENT
                                   ? "was not found"
                                   : "cannot be read: " + std::string(std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) return Status::InvalidArgument("is not a regular file");
    if (uint64_t(info.st_size) > maxInput)
        return Status::InvalidArgument("is larger than the limit of " + ByteCount(maxInput) +
                                       " (--max-input)");

    // The container header, the method byte and, when deflated, the unpacked length.
    uint8_t head[kVnxHeaderSize + 5] = {};
    size_t got = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    } else {
        return Status::IoError("cannot be read: " + std::string(std::strerror(errno)));
    }
    const std::span<const uint8_t> bytes(head, got);
    const bool looksVnx = ClassifyVnxFile(bytes) != VnxFileKind::kNotVnx;
    if (IsImportable(path))
        *kind = InputKind::kStl;
    else if (IsArchivePath(path) || looksVnx)
        *kind = InputKind::kVnx;
    else
        return Status::Unsupported("is neither a mesh file (" + ImportableExtensionList(", ") +
                                   ") nor a VNX archive");

    if (*kind != InputKind::kVnx || got <= kVnxHeaderSize) return Status::Ok();
    if (const std::optional<uint32_t> unpacked = VnxDeflatedLength(bytes.subspan(kVnxHeaderSize));
        unpacked && *unpacked > maxInput)
        return Status::InvalidArgument("unpacks to " + ByteCount(*unpacked) +
                                       ", more than the limit of " + ByteCount(maxInput) +
                                       " (--max-input)");
    return Status::Ok();
}

// The background a thumbnail is drawn on, to be made transparent: green without blue, which
// the preview's colours never are (its greys have equal channels, its reds neither green nor
// blue), so every pixel of this colour is background and every other one is the part.
constexpr IVColor kThumbnailKey{0, 255, 0, 0};

// The part on a transparent background, as the file manager lays thumbnails on its own.
IVImage DrawThumbnail(IVSTLData& mesh, int size) {
    IVPreviewScreen screen;
    screen.faceColor = kThumbnailKey;
    IVImage image = RenderPreviewImage(mesh, size, size, nullptr, screen);
    const uint32_t key = IVImage::Pack(kThumbnailKey.red, kThumbnailKey.green, kThumbnailKey.blue);
    for (uint32_t& pixel : image.pixels)
        if (pixel == key) pixel = 0;
    return image;
}

Status TooManyTriangles(uint64_t triangles, uint64_t limit) {
    return Status::InvalidArgument("has " + std::to_string(triangles) +
                                   " triangles, more than the limit of " + std::to_string(limit) +
                                   " (--max-triangles)");
}

Status RenderStl(const std::string& path, const ThumbnailOptions& options, IVImage* image) {
    // A binary file says how many triangles it holds by its length.
    struct stat info {};
    if (HasFileExtension(path, "stl") && ::stat(path.c_str(), &info) == 0 && info.st_size >= 84) {
        MFileName name(path);
        MFile file;
        if (file.Open(name, kModeRead) && !IsAsciiStl(file)) {
            const uint64_t triangles = (uint64_t(info.st_size) - 84) / 50;
            if (triangles > options.maxTriangles)
                return TooManyTriangles(triangles, options.maxTriangles);
        }
    }
    const int size = options.size;
    MDynPtr<IVSTLData> mesh = MDynPtrCast<IVSTLData>(CreateObject("IVSTLData"));
    if (!mesh) return Status::NotFound("the mesh data class is not registered");
    CVnxArchive::PlaceAsPart(*mesh);
    // Only drawn: the mesh is not coded.
    if (!mesh->ImportSTL(path, false))
        return Status::Corrupt(Reason(mesh->LastStatus(), "cannot be read"));
    // The other formats tell their triangles once read (each reader's work is bounded by the
    // file's size, which --max-input limits).
    if (const uint64_t triangles = mesh->MeshStore().FacetCount(); triangles > options.maxTriangles)
        return TooManyTriangles(triangles, options.maxTriangles);
    *image = DrawThumbnail(*mesh, size);
    return Status::Ok();
}

Status RenderVnx(CVnxArchive& model, const std::string& path, const ThumbnailOptions& options,
                 IVImage* image) {
    // Read by scanning only: the first part is decoded alone, once its size is known to fit.
    model.SetDecodeOnRead(false);
    const int r = model.OpenArchive(path);
    if (r < 0) return Status::Corrupt(Reason(model.LastStatus(), CDocVnx::ArchiveMessage(r)));
    if (model.Parts().empty()) return Status::NotFound("holds no parts");
    const std::string& name = model.Parts().front().name;
    const int i = model.FindMeshObject(name);
    auto* mesh = i < 0 ? nullptr : MDynCast<IVSTLData>(model.DataObjects()[size_t(i)].Get());
    if (!mesh) return Status::NotFound("part '" + name + "' has no mesh");
    if (uint64_t(model.Parts().front().triangles) > options.maxTriangles) {
        Status s = TooManyTriangles(model.Parts().front().triangles, options.maxTriangles);
        return Status::InvalidArgument("part '" + name + "' " + std::string(s.message()));
    }
    const int size = options.size;
    if (!mesh->LoadMesh())
        return Status::Corrupt("part '" + name + "': " + Reason(mesh->LastStatus(), "damaged"));
    *image = DrawThumbnail(*mesh, size);
    mesh->UnloadMesh();
    return Status::Ok();
}

}  // namespace

int ThumbnailCommand(const CommandIo& io, const std::string& input, const std::string& output,
                     const ThumbnailOptions& options) {
    CliConsole console(io.err, io.answer, io.verbose, io.progress);
    std::string path;
    if (Status s = PathFromLocation(input, &path); !s.ok()) {
        console.Error(input, s.message());
        return kExitFailed;
    }
    const bool toStream = output == kStandardInput;
    if (Status s = toStream ? Status::Ok() : CheckPictureOutput(output, {path}, options.force);
        !s.ok()) {
        console.Error(output, s.message());
        return kExitFailed;
    }
    InputKind kind = InputKind::kStl;
    if (Status s = CheckInput(path, options.maxInput, &kind); !s.ok()) {
        console.Error(path, s.message());
        return kExitFailed;
    }
    Watchdog watchdog(options.timeout, path, io.err);
    Status s;
    IVImage image;
    try {
        MemoryBudget budget(options.maxMemory);
        // Made first: a model installs the default axis by which an STL file's mesh is placed
        // (PlaceAsPart); an archive is read into it.
        CVnxArchive model;
        s = kind == InputKind::kStl ? RenderStl(path, options, &image)
                                    : RenderVnx(model, path, options, &image);
    } catch (const std::bad_alloc&) {
        s = Status::InvalidArgument("needs more memory than the limit of " +
                                    ByteCount(options.maxMemory) + " (--max-memory)");
    }
    watchdog.Stop();
    if (!s.ok()) {
        console.Error(path, s.message());
        return kExitFailed;
    }
    if (toStream) {
        if (Status w = WritePngToStream(image, io.out, options.force, true); !w.ok()) {
            console.Error("standard output", w.message());
            return kExitFailed;
        }
    } else if (Status w = WritePngWithAlpha(image, output); !w.ok()) {
        console.Error(output, detail::WithoutPath(w.message(), output));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace cli
