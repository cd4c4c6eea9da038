// trivault-pack-tool: packing and unpacking an archive through the archive model, one
// operation per process, with the time of each step. It runs the same calls the front ends
// run (adding renders both previews; saving encodes, deflates and writes the file), so its
// wall time, peak memory and profile are those of the archive code itself, without any
// front end around it.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/CVnxArchive.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDynClass.h"
#include "foundation/MFile.h"
#include "foundation/MFileName.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlFileReader.h"

namespace {

// Times one pass through the archive model and prints the figures as a single line of key=value
// pairs. Main first takes an optional leading -j N into g_threads, then picks the operation by
// command and argument count. Each operation passes g_threads to its archive or mesh before
// starting work on it. A failing step sends its message to stderr and ends the run with status 1,
// without the output line.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: trivault-pack-tool [-j N] pack ARCHIVE STL...   add the files (read\n"
                 "                                                ahead, several at a time),\n"
                 "                                                save the archive\n"
                 "       trivault-pack-tool [-j N] extract ARCHIVE DIR   open it, write each\n"
                 "                                                part as binary STL into DIR\n"
                 "       trivault-pack-tool [-j N] read STL        read and weld the file\n"
                 "-j N: threads (default 0, every core; 1 is the sequential path).\n"
                 "Prints one line of key=value pairs; times are wall-clock seconds;\n"
                 "blocks_ahead: the blocks of the saved stream deflated while the part was coded.\n"
                 "Exit status: 0 done, 1 failed, 2 usage error.\n");
}

class Stopwatch {
public:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The numeric code and the archive's status text go only into the message; the process exits with
// 1 whatever the code was.
int Fail(const std::string& what, const CVnxArchive& archive, int code) {
    std::fprintf(stderr, "trivault-pack-tool: %s: %d %s\n", what.c_str(), code,
                 archive.LastStatus().ToString().c_str());
    return kExitFailed;
}

int g_threads = 0;

int Pack(const std::string& out, char** files, int count) {
    CVnxArchive archive;
    archive.SetThreads(g_threads);
    Stopwatch prepareClock;
    // The whole list goes in before the first AddStl, which then takes the same paths in the same
    // order. prepare_s times this call alone.
    archive.PrepareStl(std::vector<std::string>(files, files + count));
    const double prepareSeconds = prepareClock.Seconds();
    Stopwatch addClock;
    // The first file that fails ends the run before SaveArchive, so no archive is saved from part
    // of the list.
    for (int i = 0; i < count; ++i)
        if (const int r = archive.AddStl(files[i]); r != kVnxOk) return Fail(files[i], archive, r);
    const double addSeconds = addClock.Seconds();
    Stopwatch saveClock;
    if (const int r = archive.SaveArchive(out); r != kVnxOk) return Fail(out, archive, r);
    const double saveSeconds = saveClock.Seconds();
    // With the error_code overload a failed size lookup does not throw, so it cannot turn a
    // finished save into a failure.
    std::error_code ec;
    std::printf(
        "archive=%s parts=%zu triangles=%llu prepare_s=%.6f add_s=%.6f save_s=%.6f bytes=%llu "
        "blocks_ahead=%zu\n",
        out.c_str(), archive.Parts().size(),
        static_cast<unsigned long long>(archive.TotalTriangles()), prepareSeconds, addSeconds,
        saveSeconds, static_cast<unsigned long long>(std::filesystem::file_size(out, ec)),
        archive.BlocksTakenAhead());
    return 0;
}

int Read(const std::string& path) {
    MStlBase mesh;
    mesh.SetThreads(g_threads);
    Stopwatch clock;
    if (Status s = ReadStlFile(path, mesh); !s.ok()) {
        std::fprintf(stderr, "trivault-pack-tool: %s: %s\n", path.c_str(), s.ToString().c_str());
        return kExitFailed;
    }
    std::printf("file=%s triangles=%u vertices=%u read_s=%.6f\n", path.c_str(), mesh.FacetCount(),
                mesh.VertexCount(), clock.Seconds());
    return 0;
}

int Extract(const std::string& in, const std::string& folder) {
    CVnxArchive archive;
    archive.SetThreads(g_threads);
    // Set before OpenArchive. The meshes are loaded in the loop below instead, one by one, so
    // write_s covers loading as well as writing.
    archive.SetDecodeOnRead(false);
    Stopwatch openClock;
    // An archive opened with some data skipped is still extracted; any other code but success is a
    // failure.
    if (const int r = archive.OpenArchive(in); r != kVnxOk && r != kVnxSkippedData)
        return Fail(in, archive, r);
    const double openSeconds = openClock.Seconds();
    Stopwatch writeClock;
    size_t parts = 0;
    for (const auto& object : archive.DataObjects()) {
        // Sections are IVSTLData too (derived); only the mesh objects own a mesh.
        if (!object || &object->GetClass() != &IVSTLData::StaticClass()) continue;
        auto* mesh = MDynCast<IVSTLData>(object.Get());
        mesh->MeshStore().SetThreads(g_threads);
        if (!mesh->LoadMesh()) {
            std::fprintf(stderr, "trivault-pack-tool: %s: %s\n",
                         std::string(mesh->Name().View()).c_str(),
                         mesh->LastStatus().ToString().c_str());
            return kExitFailed;
        }
        // Files are numbered in order, and objects passed over above take no number: a mesh, a
        // section and another mesh give 0.stl and 1.stl. The counter also serves as the parts
        // figure at the end.
        MFileName name(folder + "/" + std::to_string(parts++) + ".stl");
        MFile file;
        bool ok = file.Open(name, kModeWrite);
        if (ok) {
            mesh->MeshStore().WriteBinary(file, true);
            file.Flush();
            ok = file.GetError() == kFileErrNone;
            file.Close();
        }
        // Comes before the check of ok so that the mesh is unloaded after a failed write too, and
        // before the next part loads.
        mesh->UnloadMesh();
        if (!ok) {
            std::fprintf(stderr, "trivault-pack-tool: cannot write %s\n",
                         name.GetFullPath().c_str());
            return kExitFailed;
        }
    }
    std::printf("archive=%s parts=%zu open_s=%.6f write_s=%.6f\n", in.c_str(), parts, openSeconds,
                writeClock.Seconds());
    return 0;
}

int Main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "-j") == 0) {
        g_threads = std::atoi(argv[2]);
        // Shifts the arguments so that the rest of the parsing sees nothing of -j N, which works
        // only when it comes first. For tool -j 4 read a.stl, argc is 5; the program name moves to
        // index 2, argv then starts there and argc becomes 3, leaving tool read a.stl.
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (argc >= 4 && command == "pack") return Pack(argv[2], argv + 3, argc - 3);
    if (argc == 4 && command == "extract") return Extract(argv[2], argv[3]);
    if (argc == 3 && command == "read") return Read(argv[2]);
    PrintUsage(stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trivault-pack-tool: %s\n", e.what());
        return kExitFailed;
    }
}
