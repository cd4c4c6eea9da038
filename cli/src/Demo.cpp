/*
 * Checks the mesh codec on STL files: RunDemo sends each input through RoundTripFile, which
 * encodes the mesh it read into a memory stream, decodes that into a second mesh and compares the
 * two. Each input yields one DemoRow, even when a step fails, so the table and the exit code
 * account for all of them. PrintTable turns the rows into text cells first, because the column
 * widths depend on the longest cell. SamplesFolder and ListStlFiles take no part in a run; they
 * find inputs for it.
 */
#include "Demo.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Falls back to the status's own text when it has no message, so that a report does not end after
// its colon.
std::string Describe(const Status& s) {
    return s.message().empty() ? s.ToString() : std::string(s.message());
}

// A `whole` of zero gives "0.0%" instead of a division by zero; 50 of 200 gives "25.0%".
std::string Percent(uint64_t part, uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return text;
}

// Encodes `mesh` into `coded` (left open for writing) and says why when that fails.
bool Encode(MStlBase& mesh, MMemFile& coded, std::string* why) {
    // A first block the size of a tight stream; the stream grows by half when it needs more.
    coded.Reset(std::max<int64_t>(4096, int64_t(mesh.FacetCount()) * 4));
    MStlCodec encoder(mesh);
    // No direction is passed here: the codec's Writing() tells whether the attached stream made it
    // an encoder, so it is asked before Run.
    encoder.AttachStream(&coded);
    if (!encoder.Writing()) {
        *why = "the memory stream was not open for writing";
        return false;
    }
    if (!encoder.Run()) {
        *why = "encoding failed: " + Describe(encoder.LastStatus());
        return false;
    }
    return true;
}

// Reads through a second stream made from the bytes of `coded`, which stays const. `mesh` should
// be a fresh one, so that the comparison sees only what was decoded.
bool Decode(const MMemFile& coded, MStlBase& mesh, std::string* why) {
    MMemFile stream(coded.Bytes());
    MStlCodec decoder(mesh);
    decoder.AttachStream(&stream);
    if (!decoder.Reading()) {
        *why = "the memory stream was not open for reading";
        return false;
    }
    if (!decoder.Run()) {
        *why = "decoding failed: " + Describe(decoder.LastStatus());
        return false;
    }
    return true;
}

struct Column {
    const char* title;
    bool right;
};

// The order here is the order of the cells in RowCells and TotalCells. A new column needs a cell
// in both returns of each, since PrintCells indexes the cells up to kColumnCount.
const Column kColumns[] = {{"File", false},      {"Triangles", true}, {"Vertices", true},
                           {"STL size", true},   {"Coded", true},     {"Ratio", true},
                           {"Round trip", false}};
constexpr size_t kColumnCount = std::size(kColumns);
using Cells = std::vector<std::string>;

// A file that was not read shows dashes, as zeros would look like measured sizes.
Cells RowCells(const DemoRow& row) {
    if (!row.readError.empty()) return {row.file, "-", "-", "-", "-", "-", "not read"};
    return {row.file,
            std::to_string(row.triangles),
            std::to_string(row.vertices),
            std::to_string(row.stlSize),
            std::to_string(row.coded),
            Percent(row.coded, row.stlSize),
            row.roundTrip};
}

// Files that were not read stay out of the sums, while those that came back different are
// included. The ratio is that of the summed sizes, not the mean of the rows' ratios.
Cells TotalCells(const std::vector<DemoRow>& rows) {
    uint64_t triangles = 0, vertices = 0, stlSize = 0, coded = 0;
    size_t read = 0, same = 0;
    for (const DemoRow& row : rows) {
        if (!row.readError.empty()) continue;
        ++read;
        same += row.same;
        triangles += row.triangles;
        vertices += row.vertices;
        stlSize += row.stlSize;
        coded += row.coded;
    }
    // With five files, one of them not read and three the same, this gives "1 DIFFERENT" and the
    // next step appends ", 1 not read".
    std::string verdict = read == 0      ? "nothing read"
                          : same == read ? "all same"
                                         : std::to_string(read - same) + " DIFFERENT";
    if (read > 0 && read < rows.size())
        verdict += ", " + std::to_string(rows.size() - read) + " not read";
    const std::string label =
        "Total (" + std::to_string(rows.size()) + (rows.size() == 1 ? " file)" : " files)");
    if (read == 0) return {label, "-", "-", "-", "-", "-", verdict};
    return {label,
            std::to_string(triangles),
            std::to_string(vertices),
            std::to_string(stlSize),
            std::to_string(coded),
            Percent(coded, stlSize),
            verdict};
}

// Each width must be at least the size of its cell: the padding is an unsigned difference, which
// would wrap to a huge length. PrintTable measures every cell beforehand to ensure this.
void PrintCells(const Cells& cells, const size_t (&width)[kColumnCount], std::FILE* out) {
    std::string line;
    for (size_t c = 0; c < kColumnCount; ++c) {
        const std::string& text = cells[c];
        const std::string pad(width[c] - text.size(), ' ');
        if (c) line += "  ";
        if (kColumns[c].right)
            line += pad + text;
        else
            line += c + 1 < kColumnCount ? text + pad : text;  // no trailing blanks
    }
    std::fprintf(out, "%s\n", line.c_str());
}

// Seven columns have six gaps of two blanks, so the rule is 12 dashes plus the widths.
void PrintRule(const size_t (&width)[kColumnCount], std::FILE* out) {
    size_t total = 2 * (kColumnCount - 1);
    for (size_t w : width) total += w;
    std::fprintf(out, "%s\n", std::string(total, '-').c_str());
}

}  // namespace

DemoRow RoundTripFile(const DemoInput& input) {
    DemoRow row;
    row.file = input.shown;
    // Opening a folder succeeds on Linux and would be read as a file of nonsense length.
    std::error_code ec;
    // A missing path gives false here and goes on to ReadStlFile, whose status then supplies the
    // message.
    if (fs::is_directory(input.path, ec)) {
        row.readError = "is a folder, not an STL file";
        return row;
    }
    MStlBase mesh;
    if (Status s = ReadStlFile(input.path, mesh); !s.ok()) {
        row.readError = Describe(s);
        return row;
    }
    // Set before encoding, so that a row whose round trip fails still shows the size of its mesh.
    row.triangles = mesh.FacetCount();
    row.vertices = mesh.VertexCount();
    // Computed from the mesh, not taken from the file's length: 12 triangles give 684. The cast
    // keeps the product from wrapping at 32 bits, which would happen above about 85.9 million
    // triangles.
    row.stlSize = 84 + 50 * uint64_t(row.triangles);

    MMemFile coded;
    MStlBase decoded;
    std::string why;
    if (!Encode(mesh, coded, &why)) {
        row.roundTrip = "DIFFERENT: " + why;
        return row;
    }
    row.coded = uint64_t(coded.Length());
    // The comparison runs only after a successful decode, so `why` holds the reason of the step
    // that failed first.
    if (!Decode(coded, decoded, &why) || !SameMesh(mesh, decoded, &why)) {
        row.roundTrip = "DIFFERENT: " + why;
        return row;
    }
    row.same = true;
    row.roundTrip = "same";
    return row;
}

void PrintTable(const std::vector<DemoRow>& rows, std::FILE* out) {
    std::vector<Cells> body;
    for (const DemoRow& row : rows) body.push_back(RowCells(row));
    const Cells total = TotalCells(rows);

    Cells header;
    size_t width[kColumnCount];
    // A column is as wide as the longest of its title, its total and its body cells.
    for (size_t c = 0; c < kColumnCount; ++c) {
        header.push_back(kColumns[c].title);
        width[c] = std::max(header[c].size(), total[c].size());
        for (const Cells& cells : body) width[c] = std::max(width[c], cells[c].size());
    }
    PrintCells(header, width, out);
    PrintRule(width, out);
    for (const Cells& cells : body) PrintCells(cells, width, out);
    PrintRule(width, out);
    PrintCells(total, width, out);
}

int RunDemo(const std::vector<DemoInput>& inputs, std::FILE* out, std::FILE* err) {
    std::vector<DemoRow> rows;
    bool allGood = true;
    for (const DemoInput& input : inputs) {
        rows.push_back(RoundTripFile(input));
        // This reference is good only until the next push_back, which may move the rows.
        const DemoRow& row = rows.back();
        if (!row.readError.empty())
            std::fprintf(err, "%s: %s\n", row.file.c_str(), row.readError.c_str());
        // `same` stays false for a file that was not read, so both kinds of failure lead to exit
        // code 1. No inputs at all give 0.
        allGood = allGood && row.same;
    }
    PrintTable(rows, out);
    std::fflush(out);
    return allGood ? 0 : 1;
}

Status SamplesFolder(std::string* folder) {
    if (const char* env = std::getenv("TRIVAULT_SAMPLES"); env && *env) {
        *folder = env;
        return Status::Ok();
    }
    std::error_code ec;
    // On Linux this link names the running executable, whatever the working directory is.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Status::IoError("cannot find the program's own folder: " + ec.message());
    *folder = (exe.parent_path() / "samples").string();
    return Status::Ok();
}

// Appends to `inputs` without clearing it, and only after the whole listing succeeded; a failure
// leaves it as it was.
Status ListStlFiles(const std::string& folder, std::vector<DemoInput>* inputs) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return Status::NotFound("cannot open the sample folder " + folder + ": " + ec.message());
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator();) {
        std::string ext = it->path().extension().string();
        // Lower-cases a copy, so "GEAR.STL" matches too. The lambda takes unsigned char because
        // tolower is undefined for negative values.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".stl" && it->is_regular_file(ec)) found.push_back(it->path());
        // An error from the file type test must skip the step, as a successful increment would
        // clear `ec` and hide it. Stepping this way also reports errors through `ec` instead of
        // throwing.
        if (!ec) it.increment(ec);
        if (ec) return Status::IoError("cannot list " + folder + ": " + ec.message());
    }
    if (found.empty()) return Status::NotFound("no STL files in " + folder);
    // Directory order is unspecified. The comparison is by bytes, so "B.stl" comes before "a.stl".
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    for (const fs::path& p : found) inputs->push_back({p.string(), p.filename().string()});
    return Status::Ok();
}

}  // namespace cli
