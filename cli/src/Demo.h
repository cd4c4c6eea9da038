#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/Status.h"

// The demonstration trivault-cli runs until the archive commands exist: each STL file is read,
// packed with the mesh codec into memory, unpacked into a fresh mesh and compared with what
// was read, and the sizes are reported.
namespace cli {

struct DemoInput {
    std::string path;   // what is opened
    std::string shown;  // what the table and messages call it
};

// One file's outcome. When `readError` is set the file could not be read and the other fields
// are zero; otherwise `roundTrip` is "same" or "DIFFERENT: <why>".
struct DemoRow {
    std::string file;
    std::string readError;
    uint32_t triangles = 0;
    uint32_t vertices = 0;
    uint64_t stlSize = 0;  // the binary STL size of the mesh read: 84 + 50 * triangles
    uint64_t coded = 0;    // bytes of the codec stream
    bool same = false;
    std::string roundTrip;
};

// Reads, packs, unpacks and compares one file.
DemoRow RoundTripFile(const DemoInput& input);

// Prints the table of `rows` with a totals row to `out`.
void PrintTable(const std::vector<DemoRow>& rows, std::FILE* out);

// Runs the round trip over `inputs`: the table goes to `out`, one line per file that could not
// be read ("gear.stl: <problem>") to `err`. Returns the exit code: 0 when every file was read
// and came back the same, else 1.
int RunDemo(const std::vector<DemoInput>& inputs, std::FILE* out, std::FILE* err);

// The folder of bundled samples: $TRIVAULT_SAMPLES when set and not empty, else "samples"
// beside the running executable.
Status SamplesFolder(std::string* folder);

// The *.stl files of `folder` (any case of the extension), sorted by name, shown by file name.
// Fails with NotFound when the folder is missing or holds none.
Status ListStlFiles(const std::string& folder, std::vector<DemoInput>* inputs);

}  // namespace cli
