// The commands that take parts out of an archive: as STL files and as preview images.

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "Commands.h"
#include "Commands_internal.h"
#include "OutputFolder.h"
#include "PartFileName.h"
#include "Streams.h"
#include "archive/CVnxArchive.h"
#include "docmodel/IVSTLData.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlProgress.h"

namespace cli {
namespace {

using detail::Session;

// Parts decoded and written at once, at most: about 120 bytes a triangle while a part is
// written, so a folder of big parts never holds more than a few meshes.
constexpr uint64_t kExtractTriangles = 8'000'000;

// The mesh's facets as the bytes of an STL file, decoded from the archive for the write.
Status MeshStl(IVSTLData* mesh, bool ascii, std::vector<uint8_t>* bytes) {
    if (!mesh) return Status::NotFound("no mesh object of this name in the archive");
    if (!mesh->LoadMesh()) return mesh->LastStatus();
    MMemFile stream;
    // The binary size is exact; an ASCII file grows from there.
    stream.Reset(84 + 50 * int64_t(mesh->MeshStore().FacetCount()));
    if (ascii)
        mesh->MeshStore().WriteAscii(stream);
    else
        mesh->MeshStore().WriteBinary(stream, true);
    mesh->UnloadMesh();
    bytes->assign(stream.Bytes().begin(), stream.Bytes().end());
    return Status::Ok();
}

Status PartStl(Session& session, const PartEntry& part, bool ascii, std::vector<uint8_t>* bytes) {
    return MeshStl(session.MeshOf(part.name), ascii, bytes);
}

// One part of an extract: where it goes and how it went.
struct PartJob {
    size_t part = 0;
    std::string file;
    IVSTLData* mesh = nullptr;
    Status status;     // decoding it
    Status written;    // writing its file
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
    Status s = PartStl(session, part, options.ascii, &bytes);
    session.console.SetStatusText("");
    if (!s.ok()) {
        session.console.Error(path, "part '" + part.name + "': " + std::string(s.message()));
        return kExitFailed;
    }
    if (s = WriteToStream(io.out, bytes, !options.ascii, options.force); !s.ok()) {
        session.console.Error("standard output", s.message());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int ExtractCommand(const CommandIo& io, const std::string& archive,
                   const std::vector<std::string>& names, const ExtractOptions& options) {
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
    PartFileNamer namer(".stl");
    const std::vector<PartEntry>& parts = session.doc.Archive().Parts();
    std::vector<PartJob> jobs;
    for (const size_t i : selected)
        jobs.push_back({i, namer.Next(parts[i].name), session.MeshOf(parts[i].name), {}, {}});
    // Several parts are decoded and written at once; what is said about them comes in their
    // order, from this thread.
    std::optional<tbb::task_arena> arena;
    if (io.threads != 1) arena.emplace(io.threads > 0 ? int(io.threads) : tbb::task_arena::automatic);
    const auto extract = [&](PartJob& job, bool isolated) {
        std::optional<MProgressIsolation> own;
        if (isolated) own.emplace();
        if (job.mesh) job.mesh->MeshStore().SetThreads(arena ? 0 : 1);
        std::vector<uint8_t> bytes;
        job.status = MeshStl(job.mesh, options.ascii, &bytes);
        if (job.status.ok()) job.written = folder.WriteFile(job.file, bytes, options.force);
    };
    for (size_t first = 0; first < jobs.size();) {
        size_t end = first + 1;
        uint64_t triangles = parts[jobs[first].part].triangles;
        while (end < jobs.size() && triangles + parts[jobs[end].part].triangles <= kExtractTriangles)
            triangles += parts[jobs[end++].part].triangles;
        session.console.SetStatusText("Extracting " + parts[jobs[first].part].name);
        if (!arena || end - first < 2) {
            for (size_t k = first; k < end; ++k) {
                session.console.SetStatusText("Extracting " + parts[jobs[k].part].name);
                if (arena)
                    arena->execute([&] { extract(jobs[k], false); });
                else
                    extract(jobs[k], false);
            }
        } else {
            arena->execute(
                [&] { tbb::parallel_for(first, end, [&](size_t k) { extract(jobs[k], true); }); });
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
