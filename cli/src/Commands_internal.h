#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CliConsole.h"
#include "Commands.h"
#include "archive/CDocVnx.h"
#include "archive/MeshBoxCache.h"
#include "render/IVImage.h"

class IVSTLData;
struct VnxSalvage;

namespace cli::detail {

// One document with the console around it, for the length of one command.
class Session {
public:
    explicit Session(const CommandIo& io);

    // Opens an archive that must exist, for reading only: a read changes nothing, so an
    // archive with data of other programs is read as far as it can be, with the document's
    // notice, instead of asking for a new name to save under. Fails (after saying why) for a
    // name not ending in ".vnx", a missing or unreadable archive. `absolute` gets the path
    // the document uses.
    bool OpenForReading(const std::string& archive, std::string* absolute);
    // Opens an archive that is to change, through the document's own open. Without
    // `mayCreate` a missing archive fails instead of becoming a new one.
    bool OpenForChange(const std::string& archive, bool mayCreate, std::string* absolute);
    // Takes the writer lock of the archive at the absolute `path` for the rest of the
    // command, waiting for another writer with a message (or failing at once with
    // --no-wait), and makes a signal that ends the command take away what is half made.
    // False after saying why.
    bool LockForChange(const std::string& path);

    // The mesh data object of the part of that name, or null.
    IVSTLData* MeshOf(std::string_view partName);
    // The document's report of a part name that the archive does not have.
    void NoSuchPart(const std::string& name);

    CliConsole console;
    // The user's cache of part boxes: a change of a big archive walks only the parts it has
    // not seen before.
    MeshBoxCache boxes;
    CDocVnx doc;
    int failures = 0;                      // failures the document reported
    std::vector<std::string> failedPaths;  // the paths it reported them for, in order

private:
    bool m_noWait;
    std::string m_path;  // of the archive opened
};

// "was not found" for a missing path, "is not a regular file" for a folder, a pipe or a
// device (whose reading could block or never end); empty when `path` may be read.
std::string ProbeInput(const std::string& path, bool mustExist);

// Whether the file at `path` begins with the PNG signature.
bool PngSignatureAt(const std::string& path);

// A write error of the PNG writer, whose message names the file, for "<path>: <what>".
std::string WithoutPath(std::string_view message, const std::string& path);

// Writes `image` as a PNG at `path`, or to `out` when `path` is "-"; says why when that fails.
bool SavePng(Session& session, const IVImage& image, const std::string& path,
             std::FILE* out = nullptr, bool force = false);

// A part name as a terminal may show it: control characters become "?", an empty name
// "<no name>".
std::string Printable(std::string_view name);

// What a damaged archive gives (Salvage.cpp): false, after saying why, when the file cannot
// be looked at.
bool SalvageFor(Session& session, const std::string& path, VnxSalvage* salvage);
// Whether any part is lost, how many, and the lines that name the damage and the lost parts.
bool AnyLost(const VnxSalvage& salvage);
size_t LostParts(const VnxSalvage& salvage);
void ReportLost(Session& session, const std::string& path, const VnxSalvage& salvage);
// "3 of 5 parts recovered, 2 lost".
std::string SalvageSummary(const VnxSalvage& salvage);

}  // namespace cli::detail
