// The commands that take parts out of an archive: as STL files and as preview images.

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "Commands.h"
#include "Commands_internal.h"
#include "OutputFolder.h"
#include "PartFileName.h"
#include "Streams.h"
#include "archive/CVnxArchive.h"
#include "archive/VnxSalvage.h"
#include "docmodel/IVSTLData.h"
#include "foundation/MMemFile.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlProgress.h"

namespace cli {
namespace {

using detail::Session;

// Triangles of the parts decoded and written at once, at most, so that a folder of big parts
// never holds more than a few meshes.
constexpr uint64_t kExtractTriangles = 8'000'000;

// The mesh's facets as the bytes of an STL file, decoded from the archive for the write.
Status MeshStl(IVSTLData* mesh, MMeshOutForm form, std::vector<uint8_t>* bytes) {
    if (!mesh) return Status::NotFound("no mesh object of this name in the archive");
    if (!mesh->LoadMesh()) return mesh->LastStatus();
    MMemFile stream;
    // The binary size is exact; an ASCII file grows from there.
    stream.Reset(84 + 50 * int64_t(mesh->MeshStore().FacetCount()));
    WriteMesh(stream, mesh->MeshStore(), form, std::string(mesh->Name().View()));
    mesh->UnloadMesh();
    bytes->assign(stream.Bytes().begin(), stream.Bytes().end());
    return Status::Ok();
}

Status PartStl(Session& session, const PartEntry& part, MMeshOutForm form,
               std::vector<uint8_t>* bytes) {
    return MeshStl(session.MeshOf(part.name), form, bytes);
}

// An open file as a stream the mesh writers write to as they go, through a buffer of a
// fixed size: an STL file is never built in memory. Seeking (the binary writer's record
// count) writes out what is buffered first.
class FileDescriptorStream : public MFile {
public:
    explicit FileDescriptorStream(int fd) : m_fd(fd) { m_buffer.reserve(kBuffer); }
    ~FileDescriptorStream() override { Flush(); }

    size_t WriteItems(const void* data, size_t count, size_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        size_t left = count * size;
        while (left > 0 && m_error == kFileErrNone) {
            const size_t n = std::min(left, kBuffer - m_buffer.size());
            m_buffer.insert(m_buffer.end(), bytes, bytes + n);
            bytes += n;
            left -= n;
            if (m_buffer.size() == kBuffer) Flush();
        }
        return m_error == kFileErrNone ? count : 0;
    }
    void Flush() override {
        for (size_t at = 0; at < m_buffer.size() && m_error == kFileErrNone;) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + at, m_buffer.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_errno = n < 0 ? errno : EIO;
                RecordError(kFileErrOther);
            } else {
                at += size_t(n);
            }
        }
        m_buffer.clear();
    }
    bool Seek(int64_t offset, int origin) override {
        Flush();
        const int whence = origin == kSeekSet ? SEEK_SET : origin == kSeekCur ? SEEK_CUR : SEEK_END;
        return m_error == kFileErrNone && ::lseek(m_fd, offset, whence) >= 0;
    }
    int64_t Tell() override {
        const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        return at < 0 ? -1 : int64_t(at) + int64_t(m_buffer.size());
    }
    bool IsOpen() const override { return true; }
    // What the stream's writes came to, for the file's writer.
    Status Outcome() {
        Flush();
        if (m_error == kFileErrNone) return Status::Ok();
        return Status::IoError(std::string("cannot write: ") + std::strerror(m_errno));
    }

private:
    static constexpr size_t kBuffer = size_t(256) << 10;
    int m_fd;
    int m_errno = EIO;
    std::vector<uint8_t> m_buffer;
};

// Decodes the part and writes its STL file as the writer makes it.
Status WritePartFile(OutputFolder& folder, const std::string& file, IVSTLData* mesh,
                     MMeshOutForm form, bool replace, Status* decoded) {
    *decoded = mesh ? Status::Ok() : Status::NotFound("no mesh object of this name in the archive");
    if (mesh && !mesh->LoadMesh()) *decoded = mesh->LastStatus();
    if (!decoded->ok()) return Status::Ok();
    Status s = folder.WriteFileWith(file, replace, [&](int fd) {
        FileDescriptorStream stream(fd);
        WriteMesh(stream, mesh->MeshStore(), form, std::string(mesh->Name().View()));
        return stream.Outcome();
    });
    mesh->UnloadMesh();
    return s;
}

// One part of an extract: where it goes and how it went.
struct PartJob {
    size_t part = 0;
    std::string file;
    IVSTLData* mesh = nullptr;
    Status status;   // decoding it
    Status written;  // writing its file
};

// The parts a command names, in the order named (every part, in list order, when none is
// named). Unknown names get the document's message and set `failed`.
std::vector<size_t> SelectParts(Session& session, const std::vector<std::string>& names,
                                bool* failed) {
    const CVnxArchive& model = session.doc.Archive();
    std::vector<size_t> selected;
    if (names.empty()) {
        for (size_t i = 0; i < model.Parts().size(); ++i) selected.push_back(i);
        return selected;
    }
    for (const std::string& name : names) {
        const int i = model.FindPart(name);
        if (i < 0) {
            session.NoSuchPart(name);
            *failed = true;
        } else if (std::find(selected.begin(), selected.end(), size_t(i)) == selected.end()) {
            selected.push_back(size_t(i));
        }
    }
    return selected;
}

// The one part named, to standard output.
int ExtractToStream(const CommandIo& io, Session& session, const std::string& path,
                    const PartEntry& part, const ExtractOptions& options) {
    session.console.SetStatusText("Extracting " + part.name);
    std::vector<uint8_t> bytes;
    Status s = PartStl(session, part, options.form, &bytes);
    session.console.SetStatusText("");
    if (!s.ok()) {
        session.console.Error(path, "part '" + part.name + "': " + std::string(s.message()));
        return kExitFailed;
    }
    if (s = WriteToStream(
            io.out, bytes,
            options.form != MMeshOutForm::kStlAscii && options.form != MMeshOutForm::kObj,
            options.force);
        !s.ok()) {
        session.console.Error("standard output", s.message());
        return kExitFailed;
    }
    return kExitOk;
}

// Every part that can be recovered intact from a damaged archive, as STL files; the lost ones
// named.
int ExtractSalvaged(const CommandIo& io, const std::string& archive,
                    const ExtractOptions& options) {
    Session session(io);
    const std::string path = MakeAbsolute(archive);
    VnxSalvage salvage;
    if (!detail::SalvageFor(session, path, &salvage)) return kExitFailed;
    bool failed = detail::AnyLost(salvage);
    if (failed) detail::ReportLost(session, path, salvage);
    if (salvage.parts.empty()) return kExitFailed;
    OutputFolder folder;
    if (Status s = folder.Open(options.folder); !s.ok()) {
        session.console.Error(options.folder, s.message());
        return kExitFailed;
    }
    PartFileNamer namer(MeshOutExtension(options.form));
    for (const VnxSalvagedPart& part : salvage.parts) {
        const std::string file = namer.Next(part.name);
        Status decoded;
        const Status written =
            WritePartFile(folder, file, part.mesh.Get(), options.form, options.force, &decoded);
        if (!decoded.ok() || !written.ok()) {
            session.console.Error(
                decoded.ok() ? folder.PathOf(file) : path,
                std::string(decoded.ok() ? written.message() : decoded.message()));
            failed = true;
        } else {
            std::fprintf(io.out, "%s\n", folder.PathOf(file).c_str());
        }
    }
    std::fprintf(io.err, "%s\n", detail::SalvageSummary(salvage).c_str());
    return failed ? kExitFailed : kExitOk;
}

}  // namespace

int ExtractCommand(const CommandIo& io, const std::string& archive,
                   const std::vector<std::string>& names, const ExtractOptions& options) {
    if (options.salvage) return ExtractSalvaged(io, archive, options);
    Session session(io);
    std::string path;
    if (!session.OpenForReading(archive, &path)) return kExitFailed;
    bool failed = false;
    const std::vector<size_t> selected = SelectParts(session, names, &failed);
    if (options.folder == kStandardInput) {
        if (failed || selected.size() != 1) return kExitFailed;
        return ExtractToStream(io, session, path, session.doc.Archive().Parts()[selected[0]],
                               options);
    }
    if (selected.empty()) return failed ? kExitFailed : kExitOk;

    OutputFolder folder;
    if (Status s = folder.Open(options.folder); !s.ok()) {
        session.console.Error(options.folder, s.message());
        return kExitFailed;
    }
    PartFileNamer namer(MeshOutExtension(options.form));
    const std::vector<PartEntry>& parts = session.doc.Archive().Parts();
    std::vector<PartJob> jobs;
    for (const size_t i : selected)
        jobs.push_back({i, namer.Next(parts[i].name), session.MeshOf(parts[i].name), {}, {}});
    // Several parts are decoded and written at once; what is said about them comes in their
    // order, from this thread.
    std::optional<tbb::task_arena> arena;
    if (io.threads != 1)
        arena.emplace(io.threads > 0 ? int(io.threads) : tbb::task_arena::automatic);
    const auto extract = [&](PartJob& job, MProgressSlices* slices) {
        std::optional<MProgressSlices::Slice> own;
        if (slices) own.emplace(*slices);
        if (job.mesh) job.mesh->MeshStore().SetThreads(arena ? 0 : 1);
        job.written =
            WritePartFile(folder, job.file, job.mesh, options.form, options.force, &job.status);
    };
    for (size_t first = 0; first < jobs.size();) {
        size_t end = first + 1;
        uint64_t triangles = parts[jobs[first].part].triangles;
        while (end < jobs.size() &&
               triangles + parts[jobs[end].part].triangles <= kExtractTriangles)
            triangles += parts[jobs[end++].part].triangles;
        session.console.SetStatusText("Extracting " + parts[jobs[first].part].name);
        if (!arena || end - first < 2) {
            for (size_t k = first; k < end; ++k) {
                session.console.SetStatusText("Extracting " + parts[jobs[k].part].name);
                if (arena)
                    arena->execute([&] { extract(jobs[k], nullptr); });
                else
                    extract(jobs[k], nullptr);
            }
        } else {
            MProgressSlices slices(end - first, 1.0);
            arena->execute([&] {
                tbb::parallel_for(first, end, [&](size_t k) { extract(jobs[k], &slices); });
            });
        }
        for (size_t k = first; k < end; ++k) {
            const PartJob& job = jobs[k];
            if (!job.status.ok()) {
                session.console.Error(path, "part '" + parts[job.part].name +
                                                "': " + std::string(job.status.message()));
                failed = true;
            } else if (!job.written.ok()) {
                session.console.Error(folder.PathOf(job.file), job.written.message());
                failed = true;
            } else {
                std::fprintf(io.out, "%s\n", folder.PathOf(job.file).c_str());
            }
        }
        first = end;
    }
    session.console.SetStatusText("");
    return failed ? kExitFailed : kExitOk;
}

int PreviewCommand(const CommandIo& io, const std::string& archive, const std::string& name,
                   const std::string& output, bool small, bool force) {
    Session session(io);
    if (Status s =
            output == kStandardInput ? Status::Ok() : CheckPictureOutput(output, {archive}, force);
        !s.ok()) {
        session.console.Error(output, s.message());
        return kExitFailed;
    }
    std::string path;
    if (!session.OpenForReading(archive, &path)) return kExitFailed;
    const IVImage* image = session.doc.Archive().GetPartImage(name, small ? 1 : 0);
    if (!image) {
        session.NoSuchPart(name);
        return kExitFailed;
    }
    if (image->width <= 0) {
        session.console.Error(path, "part '" + name + "' has no preview image");
        return kExitFailed;
    }
    if (!detail::SavePng(session, *image, output, io.out, force)) return kExitFailed;
    if (output != kStandardInput) std::fprintf(io.out, "%s\n", output.c_str());
    return kExitOk;
}

}  // namespace cli
