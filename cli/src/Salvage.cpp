// Salvaging a damaged archive: its intact parts into a new archive, the lost ones named.

#include <filesystem>
#include <string>

#include "Commands.h"
#include "Commands_internal.h"
#include "archive/VnxSalvage.h"
#include "foundation/MFileExtension.h"

namespace cli {

namespace fs = std::filesystem;

namespace detail {

// The subtraction is unsigned, so total must be at least the number of recovered parts: 5 in total
// with 3 recovered gives 2.
size_t LostParts(const VnxSalvage& salvage) { return salvage.total - salvage.parts.size(); }

// Looks wider than the count: with LostParts at 0, an entry in lost, an unknown span or a
// recovered document offset still makes the salvage incomplete. SalvageCommand takes its exit code
// from this.
bool AnyLost(const VnxSalvage& salvage) {
    return LostParts(salvage) > 0 || !salvage.lost.empty() || !salvage.unknownSpans.empty() ||
           salvage.recovered.documentOffset.has_value();
}

void ReportLost(Session& session, const std::string& path, const VnxSalvage& salvage) {
    session.console.Error(path, "damaged: " + DescribeDamage(salvage));
    for (const std::string& line : DescribeLostParts(salvage))
        session.console.Error(path, "lost " + Printable(line));
}

// With 3 of 5 parts this gives "3 of 5 parts recovered, 2 lost". The count can read "0 lost" when
// only unknown spans or the document offset made AnyLost true; the bracketed note then explains
// why.
std::string SalvageSummary(const VnxSalvage& salvage) {
    std::string text = std::to_string(salvage.parts.size()) + " of " +
                       std::to_string(salvage.total) + " parts recovered";
    if (!AnyLost(salvage)) return text + ", nothing lost";
    text += ", " + std::to_string(LostParts(salvage)) + " lost";
    if (!salvage.unknownSpans.empty() || salvage.recovered.documentOffset)
        text += " (more may have lain in the bytes lost)";
    return text;
}

// On false the reason has already been printed, so the caller just returns. True does not promise
// any parts: the caller has to check for an empty list.
bool SalvageFor(Session& session, const std::string& path, VnxSalvage* salvage) {
    if (const std::string problem = ProbeInput(path, true); !problem.empty()) {
        session.console.Error(path, problem);
        return false;
    }
    *salvage = SalvageVnxFile(path);
    if (!salvage->status.ok()) {
        session.console.Error(path, salvage->status.message());
        return false;
    }
    return true;
}

}  // namespace detail

int SalvageCommand(const CommandIo& io, const std::string& archive, const std::string& output,
                   bool force) {
    detail::Session session(io);
    const std::string path = MakeAbsolute(archive);
    const std::string out = MakeAbsolute(output);
    if (!IsArchivePath(out)) {
        session.console.Error(out, "the new archive's name must end in .vnx");
        return kExitFailed;
    }
    std::error_code ec;
    // Equal strings settle it without touching the disk; equivalent() also catches another name
    // for the same file, such as a link. This comes before the --force test, so force cannot
    // override it.
    if (out == path || (fs::exists(out, ec) && fs::equivalent(path, out, ec))) {
        session.console.Error(out, "is the damaged archive itself; name a new file");
        return kExitFailed;
    }
    // Looks at the link itself, so a dangling symbolic link also counts as existing.
    if (fs::exists(fs::symlink_status(out, ec)) && !force) {
        session.console.Error(out, "exists; --force replaces it");
        return kExitFailed;
    }
    VnxSalvage salvage;
    if (!detail::SalvageFor(session, path, &salvage)) return kExitFailed;
    if (salvage.parts.empty()) {
        detail::ReportLost(session, path, salvage);
        session.console.Error(path, "no part could be recovered; nothing was written");
        return kExitFailed;
    }
    session.console.SetStatusText("Writing " + out);
    const Status written = WriteSalvagedArchive(salvage, path, out);
    session.console.SetStatusText("");
    if (!written.ok()) {
        session.console.Error(out, written.message());
        return kExitFailed;
    }
    const bool lost = detail::AnyLost(salvage);
    if (lost) detail::ReportLost(session, path, salvage);
    std::fprintf(io.out, "%s into %s\n", detail::SalvageSummary(salvage).c_str(), out.c_str());
    // A partial salvage has written its archive and still returns kExitFailed.
    return lost ? kExitFailed : kExitOk;
}

}  // namespace cli
