// The file manager's thumbnailer: one picture of an STL file or of an archive's first part,
// drawn by the preview renderer at the size asked for.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CliConsole.h"
#include "Commands.h"
#include "Commands_internal.h"
#include "archive/CDocVnx.h"
#include "archive/CVnxArchive.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynClass.h"
#include "render/MPngWriter.h"

namespace cli {
namespace {

enum class InputKind { kStl, kVnx };

std::string ByteCount(uint64_t n) { return std::to_string(n) + " bytes"; }

std::string Reason(const Status& s, std::string_view fallback) {
    return s.ok() || s.message().empty() ? std::string(fallback) : std::string(s.message());
}

// Decides what the input is and refuses, before anything is read in full, what would take
// too long: more than `maxInput` bytes, or an archive whose payload says it unpacks to more.
// The name decides (".stl", ".vnx"); a file with neither is an archive when it begins like one.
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
    const bool looksVnx = got >= 4 && std::memcmp(head, "DUZU", 4) == 0;
    if (docvnx::HasExtension(path, "stl"))
        *kind = InputKind::kStl;
    else if (docvnx::HasExtension(path, "vnx") || looksVnx)
        *kind = InputKind::kVnx;
    else
        return Status::Unsupported("is neither an STL file nor a VNX archive");

    if (*kind == InputKind::kVnx && got == sizeof head && head[kVnxHeaderSize] == 1) {
        const uint8_t* length = head + kVnxHeaderSize + 1;
        const uint32_t unpacked = uint32_t(length[0]) | uint32_t(length[1]) << 8 |
                                  uint32_t(length[2]) << 16 | uint32_t(length[3]) << 24;
        if (unpacked > maxInput)
            return Status::InvalidArgument("unpacks to " + ByteCount(unpacked) +
                                           ", more than the limit of " + ByteCount(maxInput) +
                                           " (--max-input)");
    }
    return Status::Ok();
}

Status RenderStl(CVnxArchive& model, const std::string& path, int size, IVImage* image) {
    MDynPtr<IVSTLData> mesh = MDynPtrCast<IVSTLData>(CreateObject("IVSTLData"));
    if (!mesh) return Status::NotFound("the mesh data class is not registered");
    CVnxArchive::PlaceAsPart(*mesh);
    // Only drawn: the mesh is not coded.
    if (!mesh->ImportSTL(path, false))
        return Status::Corrupt(Reason(mesh->LastStatus(), "cannot be read"));
    *image = model.RenderPreviewImage(*mesh, size, size);
    return Status::Ok();
}

Status RenderVnx(CVnxArchive& model, const std::string& path, int size, IVImage* image) {
    const int r = model.OpenArchive(path);
    if (r < 0) return Status::Corrupt(Reason(model.LastStatus(), CDocVnx::ArchiveMessage(r)));
    if (model.Parts().empty()) return Status::NotFound("holds no parts");
    const std::string& name = model.Parts().front().name;
    const int i = model.FindMeshObject(name);
    auto* mesh = i < 0 ? nullptr : MDynCast<IVSTLData>(model.DataObjects()[size_t(i)].Get());
    if (!mesh) return Status::NotFound("part '" + name + "' has no mesh");
    if (!mesh->LoadMesh())
        return Status::Corrupt("part '" + name + "': " + Reason(mesh->LastStatus(), "damaged"));
    *image = model.RenderPreviewImage(*mesh, size, size);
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
    if (Status s = CheckPictureOutput(output, {path}, options.force); !s.ok()) {
        console.Error(output, s.message());
        return kExitFailed;
    }
    InputKind kind = InputKind::kStl;
    if (Status s = CheckInput(path, options.maxInput, &kind); !s.ok()) {
        console.Error(path, s.message());
        return kExitFailed;
    }
    CVnxArchive model;
    IVImage image;
    const Status s = kind == InputKind::kStl ? RenderStl(model, path, options.size, &image)
                                             : RenderVnx(model, path, options.size, &image);
    if (!s.ok()) {
        console.Error(path, s.message());
        return kExitFailed;
    }
    if (Status w = WritePng(image, output); !w.ok()) {
        console.Error(output, detail::WithoutPath(w.message(), output));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace cli
