// trivault-mesh-tool: one mesh operation per process, so that a process's peak memory
// (/usr/bin/time -v) and wall time measure exactly that operation, side by side with other
// programs. It holds nothing beyond what the operation itself needs.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BenchMeshes.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"

namespace {

// Runs one command per process and reports it as key=value pairs on stdout, with errors on stderr.
// Main matches the command by name and argument count; whatever matches nothing ends in the usage
// text and status 2. Reading, encoding and the round trip share RunMeshOp, which goes through the
// same stages and stops where the command ends, while decoding a stream file, making a test mesh
// and writing PLY have functions of their own. Each of these returns the process's exit status.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: trivault-mesh-tool read FILE       read an STL file into a welded mesh\n"
                 "       trivault-mesh-tool encode FILE [FORM] [--out=PATH]\n"
                 "                                          read, then encode into memory (and\n"
                 "                                          write the stream to PATH); FORM is\n"
                 "                                          --import (as an import codes a part:\n"
                 "                                          canonically within the limits, else\n"
                 "                                          by bounded walks), --bounded (bounded\n"
                 "                                          walks alone) or --indexed (the\n"
                 "                                          indexed form); without, canonically\n"
                 "                                          and without limits\n"
                 "       trivault-mesh-tool decode STREAM [--repeat=N]\n"
                 "                                          decode a raw coded mesh stream file\n"
                 "                                          (N times, the fastest reported)\n"
                 "       trivault-mesh-tool roundtrip FILE [FORM]\n"
                 "                                          read, encode, decode, compare\n"
                 "       trivault-mesh-tool make NAME FILE  write a generated test mesh\n"
                 "       trivault-mesh-tool ply FILE OUT    read, write the welded mesh as\n"
                 "                                          binary PLY (float corners)\n"
                 "NAME is one of:");
    for (const std::string& name : bench::NamedMeshes()) std::fprintf(to, " %s", name.c_str());
    std::fprintf(to,
                 "\nPrints one line of key=value pairs; times are wall-clock seconds.\n"
                 "Exit status: 0 done, 1 failed, 2 usage error.\n");
}

// Starts counting on construction, through the member's initialiser, so the place of the
// declaration decides what gets timed. Seconds() only reads the clock and may be called
// repeatedly.
class Stopwatch {
public:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Peak resident set of this process so far, in KiB.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Fail(const char* what, const Status& s) {
    std::fprintf(stderr, "trivault-mesh-tool: %s: %s\n", what, s.ToString().c_str());
    return kExitFailed;
}

// How far RunMeshOp goes: Read stops once the file is read, Encode once the stream is made, and
// Roundtrip carries on to decode and compare.
enum class Op { Read, Encode, Roundtrip };
enum class Form { Canonical, Import, Bounded, Indexed };

struct EncodeOptions {
    Form form = Form::Canonical;
    std::string out;  // where the stream goes, or nothing
};

// Parses the options after `encode FILE` or `roundtrip FILE`; false on anything unknown.
bool ParseEncodeOptions(int argc, char** argv, int first, bool allowOut, EncodeOptions* o) {
    // Options may come in any order, and the last form given wins.
    for (int i = first; i < argc; ++i) {
        const std::string_view a = argv[i];
        // The prefix --out= is six characters long, so the size test demands a path after it:
        // --out=a.bin gives a.bin, while a bare --out= is refused. Where allowOut is false, as for
        // roundtrip, the option counts as unknown.
        if (a == "--import")
            o->form = Form::Import;
        else if (a == "--bounded")
            o->form = Form::Bounded;
        else if (a == "--indexed")
            o->form = Form::Indexed;
        else if (allowOut && a.starts_with("--out=") && a.size() > 6)
            o->out = std::string(a.substr(6));
        else
            return false;
    }
    return true;
}

// Encodes `mesh` into `coded` in the chosen form and prints what it cost.
Status EncodeInForm(MStlBase& mesh, Form form, MMemFile& coded) {
    bool fellBack = false;
    uint64_t work = 0;
    Status s = Status::Ok();
    // Started ahead of the branches, so that constructing and setting up the encoder counts in the
    // time.
    Stopwatch clock;
    if (form == Form::Import) {
        s = WriteCodedMesh(mesh, coded, &fellBack);
    } else if (form == Form::Indexed) {
        s = WriteIndexedMesh(mesh, coded);
    } else {
        MStlCodec encoder(mesh);
        encoder.SetBoundedWalks(form == Form::Bounded);
        encoder.AttachStream(&coded);
        if (!encoder.Run()) s = encoder.LastStatus();
        work = encoder.Work();
    }
    const double seconds = clock.Seconds();
    const double perTriangle = mesh.FacetCount() ? double(coded.Length()) / mesh.FacetCount() : 0.0;
    std::printf(" encode_s=%.6f coded_bytes=%lld coded_bytes_per_triangle=%.3f", seconds,
                static_cast<long long>(coded.Length()), perTriangle);
    if (form == Form::Canonical || form == Form::Bounded)
        std::printf(" work=%llu", static_cast<unsigned long long>(work));
    // For the canonical form the limits are only printed, not applied, so that work and
    // coded_bytes can be held against them.
    if (form == Form::Canonical || form == Form::Import)
        std::printf(" byte_limit=%llu work_limit=%llu",
                    static_cast<unsigned long long>(CodedByteLimit(mesh)),
                    static_cast<unsigned long long>(CodedWorkLimit(mesh)));
    if (form == Form::Import) std::printf(" fell_back=%s", fellBack ? "yes" : "no");
    // The figures are printed before the status goes back, so a failed encoding still shows what
    // it cost up to then.
    return s;
}

bool WriteWhole(const std::string& path, std::span<const uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that it runs even after a short write. It also flushes the
    // buffered bytes, so a full disk may show up only here.
    return std::fclose(f) == 0 && ok;
}

// Prints its output line piece by piece as the stages finish. Each exit after the first print
// therefore has to end the line itself, and a failed encode or decode leaves the figures gathered
// so far on stdout.
int RunMeshOp(Op op, const std::string& path, const EncodeOptions& options = {}) {
    MStlBase mesh;
    Stopwatch readClock;
    if (Status s = ReadStlFile(path, mesh); !s.ok()) return Fail(path.c_str(), s);
    const double readSeconds = readClock.Seconds();
    std::printf("file=%s triangles=%u vertices=%u read_s=%.6f", path.c_str(), mesh.FacetCount(),
                mesh.VertexCount(), readSeconds);
    if (op == Op::Read) {
        std::printf("\n");
        return 0;
    }

    MMemFile coded;
    coded.Reset(0);
    if (Status s = EncodeInForm(mesh, options.form, coded); !s.ok()) {
        std::printf("\n");
        return Fail("encode", s);
    }
    if (!options.out.empty() && !WriteWhole(options.out, coded.Bytes())) {
        std::printf("\n");
        std::fprintf(stderr, "trivault-mesh-tool: cannot write %s\n", options.out.c_str());
        return kExitFailed;
    }
    if (op == Op::Encode) {
        // The peak is a high-water mark of the whole process, so it takes in reading the file as
        // well as the mesh and coded bytes still held here.
        std::printf(" peak_rss_kb=%ld\n", PeakRssKb());
        return 0;
    }

    coded.Reopen(kModeRead);
    MStlBase decoded;
    Stopwatch decodeClock;
    // Only the indexed form has a reader of its own. The other three go through the same decoder,
    // which is not told which of them made the stream.
    if (options.form == Form::Indexed) {
        if (Status s = ReadIndexedMesh(decoded, coded); !s.ok()) {
            std::printf("\n");
            return Fail("decode", s);
        }
    } else {
        MStlCodec decoder(decoded);
        decoder.AttachStream(&coded);
        if (!decoder.Run()) {
            std::printf("\n");
            return Fail("decode", decoder.LastStatus());
        }
    }
    const double decodeSeconds = decodeClock.Seconds();
    std::string why;
    // The source mesh has been kept for this comparison. A mismatch ends with status 1 even though
    // both coding steps succeeded.
    const bool same = SameMesh(mesh, decoded, &why);
    std::printf(" decode_s=%.6f same=%s\n", decodeSeconds, same ? "yes" : "no");
    if (!same) {
        std::fprintf(stderr, "trivault-mesh-tool: decoded mesh differs: %s\n", why.c_str());
        return kExitFailed;
    }
    return 0;
}

// Decodes a file that holds one coded mesh stream and nothing else, as the decoder meets it
// inside a document: the hostile stream families of codec_growth.py come this way. With
// repeats the stream is decoded that many times into fresh meshes and the fastest run counts,
// which keeps other load on the machine out of a comparison.
int DecodeStream(const std::string& path, int repeats) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "trivault-mesh-tool: cannot open %s\n", path.c_str());
        return kExitFailed;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    double best = 0.0;
    // Needs repeats of at least 1, which Main ensures; with zero the loop would print nothing and
    // still return 0.
    for (int run = 0; run < repeats; ++run) {
        MMemFile in(bytes);
        MStlBase mesh;
        Stopwatch clock;
        MStlCodec decoder(mesh);
        decoder.AttachStream(&in);
        const bool decoded = decoder.Run();
        const double seconds = clock.Seconds();
        // The first run has to replace the initial 0.0, which would otherwise win every minimum.
        // Runs of 0.30, 0.25 and 0.28 seconds report 0.25.
        best = run == 0 ? seconds : std::min(best, seconds);
        // Prints once, after the last run or a failing one. The counts are those of this run's
        // mesh, while the time is the best so far.
        if (!decoded || run + 1 == repeats) {
            std::printf(
                "file=%s bytes=%zu triangles=%u vertices=%u decode_s=%.6f decoded=%s "
                "peak_rss_kb=%ld\n",
                path.c_str(), bytes.size(), mesh.FacetCount(), mesh.VertexCount(), best,
                decoded ? "yes" : "no", PeakRssKb());
        }
        if (!decoded) return Fail("decode", decoder.LastStatus());
    }
    return 0;
}

int Make(const std::string& name, const std::string& path) {
    Stopwatch clock;
    if (Status s = bench::WriteNamedMesh(name, path); !s.ok()) return Fail(name.c_str(), s);
    std::printf("file=%s mesh=%s write_s=%.6f\n", path.c_str(), name.c_str(), clock.Seconds());
    return 0;
}

// The welded mesh as an indexed binary PLY, corners back in file units (grid / 10000): an
// input for encoders whose own STL reading is not what is being compared. Prints the part's
// largest extent, from which the encoders' quantisation is chosen.
int WritePly(const std::string& path, const std::string& out) {
    MStlBase mesh;
    if (Status s = ReadStlFile(path, mesh); !s.ok()) return Fail(path.c_str(), s);
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "trivault-mesh-tool: cannot create %s\n", out.c_str());
        return kExitFailed;
    }
    // The header states both counts ahead of the data, so the loops below must write exactly that
    // many records.
    const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                               std::to_string(mesh.VertexCount()) +
                               "\nproperty float x\nproperty float y\nproperty float z\n"
                               "element face " +
                               std::to_string(mesh.FacetCount()) +
                               "\nproperty list uchar int vertex_indices\nend_header\n";
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    mesh.ForEachVertex([&](MStlVertexRef, const MStlVertex& v) {
        const int32_t g[3] = {v.x, v.y, v.z};
        float xyz[3];
        for (int k = 0; k < 3; ++k) {
            // Divided in double and narrowed only at the end; grid 123456 becomes 12.3456.
            xyz[k] = static_cast<float>(double(g[k]) / 10000.0);
            low[k] = std::min(low[k], g[k]);
            high[k] = std::max(high[k], g[k]);
        }
        ok = ok && std::fwrite(xyz, sizeof xyz, 1, f) == 1;
    });
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& facet) {
        // One face is a count byte and three 4-byte indices, 1 + 3 * 4 = 13 bytes. A byte array
        // keeps out the padding that a struct would put after the count.
        uint8_t record[13];
        record[0] = 3;
        for (int k = 0; k < 3; ++k) {
            // The references go out unchanged, which relies on ForEachVertex having visited the
            // vertices in the numbering the facets use.
            const int32_t index = static_cast<int32_t>(facet.v[k]);
            std::memcpy(record + 1 + 4 * k, &index, 4);
        }
        ok = ok && std::fwrite(record, sizeof record, 1, f) == 1;
    });
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "trivault-mesh-tool: cannot write %s\n", out.c_str());
        return kExitFailed;
    }
    int64_t extent = 0;
    // The subtraction is done in 64 bits, since two int32 coordinates can lie further apart than
    // an int32 holds: 2000000000 minus -2000000000 is 4000000000. An empty mesh keeps extent 0.
    for (int k = 0; k < 3; ++k)
        if (mesh.VertexCount()) extent = std::max<int64_t>(extent, int64_t(high[k]) - low[k]);
    std::printf("file=%s triangles=%u vertices=%u extent=%.4f\n", path.c_str(), mesh.FacetCount(),
                mesh.VertexCount(), double(extent) / 10000.0);
    return 0;
}

int Main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (argc == 3 && command == "read") return RunMeshOp(Op::Read, argv[2]);
    EncodeOptions options;
    if (argc >= 3 && command == "encode" && ParseEncodeOptions(argc, argv, 3, true, &options))
        return RunMeshOp(Op::Encode, argv[2], options);
    if (argc == 3 && command == "decode") return DecodeStream(argv[2], 1);
    if (argc == 4 && command == "decode" && std::string_view(argv[3]).starts_with("--repeat=")) {
        // The prefix --repeat= is nine characters long, so --repeat=5 yields 5. Text that is not a
        // number yields 0 and ends as a usage error.
        const int repeats = std::atoi(argv[3] + 9);
        if (repeats > 0) return DecodeStream(argv[2], repeats);
    }
    if (argc >= 3 && command == "roundtrip" && ParseEncodeOptions(argc, argv, 3, false, &options))
        return RunMeshOp(Op::Roundtrip, argv[2], options);
    if (argc == 4 && command == "make") return Make(argv[2], argv[3]);
    if (argc == 4 && command == "ply") return WritePly(argv[2], argv[3]);
    PrintUsage(stderr);
    return kExitUsage;
}

}  // namespace

// Turns an escaping standard exception, such as a failed allocation, into a message and status 1
// in place of an abrupt termination.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trivault-mesh-tool: %s\n", e.what());
        return kExitFailed;
    }
}
