// Renames one part of an archive, as the desktop program's rename does.

#include <cstdio>

#include "Commands.h"
#include "Commands_internal.h"
#include "archive/CVnxArchive.h"

namespace cli {

int RenameCommand(const CommandIo& io, const std::string& archive, const std::string& from,
                  const std::string& to) {
    detail::Session session(io);
    std::string path;
    if (!session.OpenForChange(archive, false, &path)) return kExitFailed;
    const CVnxArchive& model = session.doc.Archive();
    const int part = model.FindPart(from);
    if (part < 0) {
        session.NoSuchPart(from);
        return kExitFailed;
    }
    // As the list shows it: "Gear" asked for is the part "gear".
    const std::string old = model.Parts()[size_t(part)].name;
    if (const Status s = session.doc.RenamePart(old, to); !s.ok()) {
        session.console.Error(detail::Printable(to), s.message());
        return kExitFailed;
    }
    if (session.doc.IsModified() || session.failures > 0) return kExitFailed;
    std::fprintf(io.out, "%s: renamed %s to %s\n", path.c_str(), detail::Printable(old).c_str(),
                 detail::Printable(to).c_str());
    return kExitOk;
}

}  // namespace cli
