// The properties of one part: the figures the desktop program's properties show.

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "Commands_internal.h"
#include "archive/CVnxArchive.h"
#include "archive/PartFigures.h"

namespace cli {

// Builds the text for people: figures are rounded by FormatFigure and the name is made printable,
// whereas FormatPartInfoJson passes both on as they are.
std::string FormatPartInfo(const std::string& name, const PartFigures& f) {
    const auto grouped = [](double v) { return FormatFigure(v, 0); };
    std::string closed = f.Closed() ? "yes" : "no";
    // The count of open edges explains a "no", as in "no (1 open edge)". It is left out for a mesh
    // without triangles.
    if (!f.Closed() && f.triangles > 0)
        closed += " (" + grouped(double(f.openEdges)) +
                  (f.openEdges == 1 ? " open edge)" : " open edges)");
    // The ratio is held as a fraction, so 0.25 is shown as "25%".
    const std::pair<const char*, std::string> lines[] = {
        {"Name", detail::Printable(name)},
        {"Triangles", grouped(f.triangles)},
        {"Vertices", grouped(f.vertices)},
        {"Size (x, y, z)", FormatFigure(f.size[0], 4) + " x " + FormatFigure(f.size[1], 4) + " x " +
                               FormatFigure(f.size[2], 4)},
        {"Volume", FormatFigure(f.volume, 3)},
        {"Surface area", FormatFigure(f.area, 3)},
        {"Shells", grouped(f.shells)},
        {"Closed", closed},
        {"Non-manifold edges", grouped(double(f.nonManifoldEdges))},
        {"Size as STL", grouped(double(f.binarySize)) + " bytes"},
        {"Packed", grouped(double(f.packed)) + " bytes"},
        {"Ratio", FormatFigure(f.ratio * 100.0, 0) + "%"},
    };
    std::string text;
    for (const auto& [label, value] : lines) {
        std::string line = std::string(label) + ":";
        // Pads the label to a fixed column, but would also cut a longer one. "Non-manifold edges:"
        // has 19 characters and leaves one blank, so a new label must not be longer than that.
        line.resize(20, ' ');
        text += line + value + "\n";
    }
    return text;
}

// Numbers stay unrounded and the ratio stays a fraction. The ordered type writes the keys in the
// order given here.
std::string FormatPartInfoJson(const std::string& path, const std::string& name,
                               const PartFigures& f) {
    using Json = nlohmann::ordered_json;
    const Json json = {{"archive", path},
                       {"name", name},
                       {"triangles", f.triangles},
                       {"vertices", f.vertices},
                       {"size", {f.size[0], f.size[1], f.size[2]}},
                       {"volume", f.volume},
                       {"area", f.area},
                       {"shells", f.shells},
                       {"closed", f.Closed()},
                       {"open_edges", f.openEdges},
                       {"non_manifold_edges", f.nonManifoldEdges},
                       {"stl_size", f.binarySize},
                       {"packed", f.packed},
                       {"ratio", f.ratio}};
    // A part name may hold bytes that are not valid UTF-8, for which dump throws by default; with
    // `replace` they become the replacement character.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Looks the part up before measuring it, and builds the whole text before writing, so a failure
// puts no partial result on `io.out`.
int InfoCommand(const CommandIo& io, const std::string& archive, const std::string& name,
                bool json) {
    detail::Session session(io);
    std::string path;
    // OpenForReading has already said why it failed, so nothing is added here.
    if (!session.OpenForReading(archive, &path)) return kExitFailed;
    CVnxArchive& model = session.doc.Archive();
    // A negative index means there is no such part; it must be ruled out before the cast to size_t
    // below.
    const int entry = model.FindPart(name);
    if (entry < 0) {
        session.NoSuchPart(name);
        return kExitFailed;
    }
    // The entry's own spelling, which a name given in other letter case finds.
    const std::string partName = model.Parts()[size_t(entry)].name;
    PartFigures figures;
    if (Status s = MeasurePart(model, partName, &figures); !s.ok()) {
        session.console.Error(path, "part '" + partName + "': " + std::string(s.message()));
        return kExitFailed;
    }
    const std::string text =
        json ? FormatPartInfoJson(path, partName, figures) : FormatPartInfo(partName, figures);
    std::fputs(text.c_str(), io.out);
    return kExitOk;
}

}  // namespace cli
