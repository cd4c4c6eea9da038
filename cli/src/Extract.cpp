// The commands that take parts out of an archive: as STL files and as preview images.

#include <algorithm>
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

namespace cli {
namespace {

using detail::Session;

// The part's mesh as the bytes of an STL file, reloaded from the archive for the write.
Status PartStl(Session& session, const PartEntry& part, bool ascii, std::vector<uint8_t>* bytes) {
    IVSTLData* mesh = session.MeshOf(part.name);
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
    for (const size_t i : selected) {
        const PartEntry& part = parts[i];
        const std::string file = namer.Next(part.name);
        session.console.SetStatusText("Extracting " + part.name);
        std::vector<uint8_t> bytes;
        Status s = PartStl(session, part, options.ascii, &bytes);
        if (!s.ok()) {
            session.console.Error(path, "part '" + part.name + "': " + std::string(s.message()));
            failed = true;
            continue;
        }
        s = folder.WriteFile(file, bytes, options.force);
        if (!s.ok()) {
            session.console.Error(folder.PathOf(file), s.message());
            failed = true;
            continue;
        }
        std::fprintf(io.out, "%s\n", folder.PathOf(file).c_str());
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
