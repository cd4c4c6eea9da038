#include "FuzzBodies.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "AllocationMeter.h"
#include "M3mfZip.h"
#include "archive/CVnxArchive.h"
#include "archive/VnxContainer.h"
#include "docmodel/IVSTLData.h"
#include "docmodel/MDependency.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynPtr.h"
#include "docmodel/MUID.h"
#include "foundation/MAscii.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MEndian.h"
#include "foundation/MFile.h"
#include "foundation/MMemFile.h"
#include "mesh/MMeshFormat.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"
#include "mesh/MStlTypes.h"

// lib3mf 1.8 leaves a few hundred bytes of libzip's behind for each package it reads or
// writes (no frame of this program holds them): not ours to free, and LeakSanitizer would fail
// every 3MF input, in the replay test and the fuzz programs alike. Without LeakSanitizer the
// function is never asked for.
extern "C" const char* __lsan_default_suppressions() { return "leak:libzip.so\n"; }

namespace fuzz {

namespace {

namespace fs = std::filesystem;

bool Broken(std::string* why, std::string what) {
    if (why) *why = std::move(what);
    return false;
}

// Every facet in the list names three distinct vertices that exist, and the count agrees.
bool MeshIsSound(const MStlBase& mesh, std::string* why) {
    uint32_t facets = 0;
    bool sound = true;
    mesh.ForEachFacet([&](MStlFacetRef, const MStlFacet& f) {
        ++facets;
        for (MStlVertexRef v : f.v) sound = sound && mesh.IsVertex(v);
        sound = sound && f.v[0] != f.v[1] && f.v[1] != f.v[2] && f.v[0] != f.v[2];
    });
    if (!sound) return Broken(why, "a facet names a missing or repeated vertex");
    if (facets != mesh.FacetCount()) return Broken(why, "facet count disagrees with the list");
    return true;
}

// Most heap a reader may hold at once for `bytes` of input: a fixed allowance for its buffers
// and tables, and a constant per byte, since a mesh costs some tens of bytes per facet and a
// facet can take a single byte of a stream. Anything growing faster than the input passes it
// on a large enough input; the fixed part only decides how large. Meters read nothing in
// builds that cannot watch the allocator.
constexpr uint64_t kFixedMemory = uint64_t(1) << 20;
constexpr uint64_t kMemoryPerByte = 256;

bool WithinMemory(const AllocationMeter& meter, uint64_t bytes, const char* what, std::string* why,
                  uint64_t fixed = kFixedMemory) {
    const std::optional<uint64_t> peak = meter.Peak();
    if (!peak || *peak <= fixed + kMemoryPerByte * bytes) return true;
    return Broken(why, std::string(what) + " held " + std::to_string(*peak) +
                           " bytes at once for " + std::to_string(bytes) + " bytes of input");
}

// The older stored form, which a mesh past the canonical limits could take as well: it must
// read back as the same mesh.
bool SurvivesIndexedForm(const MStlBase& mesh, std::string* why) {
    MMemFile indexed;
    indexed.Reset(0);
    if (Status s = WriteIndexedMesh(mesh, indexed); !s.ok())
        return Broken(why, "the indexed form cannot be written: " + s.ToString());
    if (uint64_t(indexed.Length()) != IndexedMeshSize(mesh))
        return Broken(why, "the indexed form is not as long as IndexedMeshSize says");
    MMemFile in(indexed.Bytes());
    MStlBase back;
    if (Status s = ReadIndexedMesh(back, in); !s.ok())
        return Broken(why, "the indexed form does not read back: " + s.ToString());
    std::string differs;
    if (!SameMesh(mesh, back, &differs))
        return Broken(why, "the indexed form changed the mesh: " + differs);
    return true;
}

// How far past the canonical limits the bounded walks may go: they are linear in the mesh, but
// with their own constants (a walk may skip 16 times per facet it grows, and seeds cost 37
// bytes). A walk that grew with the square of the mesh passes this soon.
constexpr uint64_t kBoundedWalkFactor = 32;

// What a save does to a mesh: code it as WriteCodedMesh does (the canonical stream within
// CodedByteLimit and CodedWorkLimit, else bounded walks), then decode the stream as an open
// would. The same steps are taken here with the codec's own limits so that its work counter
// can be held to them: a canonical coding that ends is within both limits, one that stops has
// written nothing, and the bounded walks stay linear in the mesh. When the canonical coding
// stops, the indexed form must keep the mesh too.
bool SurvivesCodec(MStlBase& mesh, std::string* why) {
    const uint64_t byteLimit = CodedByteLimit(mesh), workLimit = CodedWorkLimit(mesh);
    MMemFile coded;
    coded.Reset(0);
    MStlCodec encoder(mesh);
    encoder.AttachStream(&coded);
    encoder.SetByteLimit(byteLimit);
    encoder.SetWorkLimit(workLimit);
    if (encoder.Run()) {
        if (encoder.Work() > workLimit || uint64_t(coded.Length()) > byteLimit)
            return Broken(why, "the canonical coding passed its limits");
    } else {
        if (!encoder.LimitReached())
            return Broken(why, "the codec cannot code a mesh a reader made: " +
                                   encoder.LastStatus().ToString());
        if (coded.Length() != 0) return Broken(why, "a coding that stopped wrote to the stream");
        if (!SurvivesIndexedForm(mesh, why)) return false;
        encoder.SetByteLimit(0);
        encoder.SetWorkLimit(0);
        encoder.SetBoundedWalks(true);
        if (!encoder.Run())
            return Broken(why,
                          "bounded walks cannot code the mesh: " + encoder.LastStatus().ToString());
        if (encoder.Work() > kBoundedWalkFactor * workLimit ||
            uint64_t(coded.Length()) > kBoundedWalkFactor * byteLimit)
            return Broken(why, "bounded walks took " + std::to_string(encoder.Work()) +
                                   " steps and " + std::to_string(coded.Length()) + " bytes for " +
                                   std::to_string(mesh.FacetCount()) + " facets");
    }
    MMemFile in(coded.Bytes());
    MStlBase back;
    MStlCodec decoder(back);
    decoder.AttachStream(&in);
    if (!decoder.Run())
        return Broken(why, "a coded mesh does not decode: " + decoder.LastStatus().ToString());
    if (in.Tell() != in.Length()) return Broken(why, "decoding stopped before the end byte");
    std::string differs;
    if (!SameMesh(mesh, back, &differs)) return Broken(why, "coding changed the mesh: " + differs);
    return true;
}

// Binary STL: 80-byte header, u32 count, then 50-byte records of 3 x f32 normal, 9 x f32
// corners, u16 attribute. An accepted length is 84 + 50 x n bytes, all of them records.
constexpr size_t kStlHeader = 84;
constexpr size_t kStlRecord = 50;

size_t BinaryRecords(std::span<const uint8_t> file) {
    return file.size() <= kStlHeader ? 0 : (file.size() - kStlHeader) / kStlRecord;
}

float CornerValue(std::span<const uint8_t> file, size_t record, int i) {
    return LoadLEFloat(file.data() + kStlHeader + record * kStlRecord + 12 + 4 * size_t(i));
}

// The first record (counted from 1) with a corner value the grid cannot hold, and that value;
// 0 when there is none.
size_t FirstOffGridRecord(std::span<const uint8_t> file, float* value) {
    for (size_t r = 0; r < BinaryRecords(file); ++r)
        for (int i = 0; i < 9; ++i)
            if (!StlFitsGrid(CornerValue(file, r, i))) {
                *value = CornerValue(file, r, i);
                return r + 1;
            }
    return 0;
}

// Whether every record has two corners on one grid point.
bool AllRecordsDegenerate(std::span<const uint8_t> file) {
    for (size_t r = 0; r < BinaryRecords(file); ++r) {
        int32_t g[9];
        for (int i = 0; i < 9; ++i) g[i] = StlToGrid(CornerValue(file, r, i));
        const auto same = [&](int a, int b) {
            return g[3 * a] == g[3 * b] && g[3 * a + 1] == g[3 * b + 1] &&
                   g[3 * a + 2] == g[3 * b + 2];
        };
        if (!same(0, 1) && !same(1, 2) && !same(0, 2)) return false;
    }
    return true;
}

bool Mentions(const Status& s, const std::string& text) {
    return s.message().find(text) != std::string_view::npos;
}

// An import may refuse a file only for a reason the file gives: a binary length that is no
// whole number of records, a coordinate the grid cannot hold (naming it, and the facet that
// holds it), facets that all vanish on the grid, or an ASCII text that ends inside a facet.
// For a binary file the refusal is checked against the records themselves.
// An ASCII text refused for ending inside a facet: the message names the line of its last
// character. (Its last word may still be "endfacet": a facet without "endloop" runs on to it.)
bool CutTextIsJustified(std::span<const uint8_t> file, const Status& refusal, std::string* why) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const size_t breaks = size_t(std::count(text.begin(), text.end(), '\n'));
    const size_t line = text.empty() ? 0 : breaks + (text.back() == '\n' ? 0 : 1);
    const std::string_view message = refusal.message();
    const std::string ending = " at line " + std::to_string(line);
    if (message.rfind("ascii STL ends inside facet ", 0) != 0 || !message.ends_with(ending))
        return Broken(why, "a cut-off text names another place than line " + std::to_string(line) +
                               ": " + refusal.ToString());
    return true;
}

bool RefusalIsJustified(std::span<const uint8_t> file, uint32_t form, const Status& refusal,
                        std::string* why) {
    const bool binary = form == kStlSourceBinary;
    if (refusal.code() == StatusCode::Corrupt && !binary)
        return CutTextIsJustified(file, refusal, why);
    if (refusal.code() == StatusCode::Unsupported) {
        if (binary && !IsAcceptedBinaryLength(int64_t(file.size()))) return true;
        return Broken(why, "an import refused a file of an accepted length: " + refusal.ToString());
    }
    if (refusal.code() != StatusCode::InvalidArgument)
        return Broken(why, "unexpected import failure: " + refusal.ToString());
    const bool notNumber = Mentions(refusal, " is not a number");
    const bool offGrid = Mentions(refusal, " is beyond the grid's range");
    const bool degenerate =
        Mentions(refusal, "degenerate on the 1/" + std::to_string(StlGridScale) + " grid");
    if (!notNumber && !offGrid && !degenerate)
        return Broken(why, "an import refusal names no fault of the file: " + refusal.ToString());
    if (!binary) return true;
    float value = 0;
    const size_t first = FirstOffGridRecord(file, &value);
    if (notNumber || offGrid) {
        if (first == 0)
            return Broken(why,
                          "refused for a coordinate the file does not have: " + refusal.ToString());
        if (!Mentions(refusal, "of facet " + std::to_string(first) + " ") ||
            notNumber != std::isnan(value))
            return Broken(why, "the refusal names another facet or fault than record " +
                                   std::to_string(first) + ": " + refusal.ToString());
        return true;
    }
    const size_t records = BinaryRecords(file);
    if (first != 0 || records == 0 || !AllRecordsDegenerate(file))
        return Broken(why,
                      "a binary file was refused as degenerate but is not: " + refusal.ToString());
    if (!Mentions(refusal, records == 1 ? "only facet" : "all " + std::to_string(records) + " "))
        return Broken(why, "the refusal miscounts the file's " + std::to_string(records) +
                               " records: " + refusal.ToString());
    return true;
}

// A memory-backed file with a path, so that the STL import runs on its own entry (the path)
// without a disk write per input.
class MemoryBackedFile {
public:
    MemoryBackedFile() : m_fd(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (m_fd >= 0) m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryBackedFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    MemoryBackedFile(const MemoryBackedFile&) = delete;
    MemoryBackedFile& operator=(const MemoryBackedFile&) = delete;

    bool Fill(std::span<const uint8_t> bytes) {
        if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0) return false;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, off_t(done));
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// The folder the archive target works in, made once per process and removed at exit. The
// archive model's temporary files go to the private folder inside it, so that the check for
// left-over files sees only this process's own.
const std::string& WorkFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && base[0] == '/' ? base : "/tmp") + "/trivault-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) return std::string();
        ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
        static std::string removeAtExit = pattern;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(removeAtExit, ec);
        });
        return pattern;
    }();
    return folder;
}

size_t FilesIn(const std::string& folder) {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

struct PartSummary {
    std::string name;
    uint32_t triangles;
    bool operator==(const PartSummary&) const = default;
};

// The first parts of a list and how many there are, so that a report stays short whatever the
// archive.
std::string Describe(const std::vector<PartSummary>& parts) {
    constexpr size_t kShown = 8;
    std::string text;
    for (size_t i = 0; i < parts.size() && i < kShown; ++i)
        text += (i ? ", " : "") + parts[i].name + " (" + std::to_string(parts[i].triangles) + ")";
    if (parts.size() > kShown) text += ", ... " + std::to_string(parts.size()) + " parts";
    return "[" + text + "]";
}

std::vector<PartSummary> Summary(const CVnxArchive& archive) {
    std::vector<PartSummary> parts;
    for (const PartEntry& e : archive.Parts()) parts.push_back({e.name, e.triangles});
    return parts;
}

// Reads every top-level object of `stream`; false when a result is none of ReadObject's own
// or a call leaves the stream where it was without reporting the end.
bool ReadAllObjects(MFile& stream, std::vector<MDynPtr<MDynBase>>* objects, size_t* skipped,
                    size_t* failed, std::string* why) {
    for (;;) {
        const int64_t before = stream.Tell();
        MDynPtr<MDynBase> object;
        const int got = ReadObject(&object, stream);
        if (got == kReadObjectEnd) return true;
        if (got != kReadObjectOk && got != kReadObjectSkipped && got != kReadObjectFailed)
            return Broken(why, "ReadObject gave " + std::to_string(got));
        if ((got == kReadObjectOk) != bool(object))
            return Broken(why, "the handle disagrees with the result " + std::to_string(got));
        if (stream.Tell() <= before)
            return Broken(why,
                          "ReadObject did not move past the chunk at " + std::to_string(before));
        if (got == kReadObjectOk) objects->push_back(std::move(object));
        if (got == kReadObjectSkipped) ++*skipped;
        if (got == kReadObjectFailed) ++*failed;
    }
}

// What an owner does before it lets read objects go: links both ways are dropped, so that no
// cycle of handles outlives them.
void DropAll(std::vector<MDynPtr<MDynBase>>& objects) {
    for (auto& o : objects)
        if (auto* d = MDynCast<MDependency>(o.Get())) d->DropLinks();
    objects.clear();
}

// A writer may spend more on an object than its chunk took (a short chunk reads with defaults
// that are all written), but only in proportion: the writer's output is bounded by what was
// read. A mesh kept coded writes the bytes it was read with.
constexpr uint64_t kWrittenPerByte = 32;
constexpr uint64_t kWrittenFixed = 64 * 1024;

bool WrittenInProportion(uint64_t written, uint64_t read, const char* what, std::string* why) {
    if (written <= kWrittenFixed + kWrittenPerByte * read) return true;
    return Broken(why, std::string(what) + " took " + std::to_string(written) +
                           " bytes written from " + std::to_string(read) + " read");
}

// Each mesh object holds no more triangles than its chunk's bytes can code (a facet takes a
// byte of a coded stream, three of an indexed one), so all of them together no more than the
// input has bytes. An object read twice (one identity, two chunks) counts once.
bool MeshesFitTheirBytes(const std::vector<MDynPtr<MDynBase>>& objects, uint64_t bytes,
                         std::string* why) {
    std::set<const MDynBase*> seen;
    uint64_t triangles = 0;
    for (const auto& o : objects)
        if (auto* mesh = MDynCast<IVSTLData>(o.Get()); mesh && seen.insert(o.Get()).second)
            triangles += uint64_t(std::max<int32_t>(0, mesh->TriangleCount()));
    if (triangles <= bytes) return true;
    return Broken(why, std::to_string(triangles) + " triangles read from " + std::to_string(bytes) +
                           " bytes");
}

// The most bytes the document inside a VNX file can have: the file's own when stored; when
// deflated, the length it declares, which the reader takes only up to what deflate can expand
// the stream to (about 1032:1).
uint64_t DocumentBound(std::span<const uint8_t> file) {
    if (file.size() <= kVnxHeaderSize) return file.size();
    const std::optional<uint32_t> declared = VnxDeflatedLength(file.subspan(kVnxHeaderSize));
    if (!declared) return file.size();
    return file.size() + std::min<uint64_t>(*declared, 1032 * uint64_t(file.size()) + 64);
}

// The part list of an opened archive is as large as its document allows and no larger than
// it needs: a part per object chunk at most, its triangles within the document's bytes, one
// name per part (case-insensitive), and no preview made, since nothing asked for one.
bool PartListIsBounded(const CVnxArchive& archive, uint64_t document, std::string* why) {
    const std::vector<PartEntry>& parts = archive.Parts();
    if (parts.size() * MChunkHeader::kSize > document)
        return Broken(why, std::to_string(parts.size()) + " parts in a document of at most " +
                               std::to_string(document) + " bytes");
    if (archive.TotalTriangles() > document)
        return Broken(why, std::to_string(archive.TotalTriangles()) +
                               " triangles in a document of at most " + std::to_string(document) +
                               " bytes");
    std::set<std::string> names;
    for (const PartEntry& e : parts) {
        if (!names.insert(AsciiToLower(e.name)).second)
            return Broken(why, "two parts are named \"" + e.name + "\"");
        if (e.preview.width != 0 || e.thumbnail.width != 0)
            return Broken(why, "opening rendered the preview of \"" + e.name + "\"");
    }
    return true;
}

// Reading that only scans the parts (SetDecodeOnRead off) lists what decoding lists: the same
// result and names, and the same triangle counts, but for indexed meshes, whose decoding may
// drop facets that weld away.
bool ScanningAgrees(const CVnxArchive& decoded, int result, const std::string& path,
                    std::string* why) {
    CVnxArchive scanned;
    scanned.ResetScene();
    scanned.SetDecodeOnRead(false);
    const int r = scanned.OpenArchive(path);
    if (r != result)
        return Broken(why, "scanning the archive gave " + std::to_string(r) + ", decoding " +
                               std::to_string(result));
    std::set<std::string> indexed;
    for (const auto& o : decoded.DataObjects())
        if (auto* mesh = MDynCast<IVSTLData>(o.Get());
            mesh && mesh->CodedMesh() && mesh->CodedMesh()->major == 1)
            indexed.insert(std::string(mesh->Name().View()));
    const std::vector<PartEntry>& a = decoded.Parts();
    const std::vector<PartEntry>& b = scanned.Parts();
    bool same = a.size() == b.size();
    for (size_t i = 0; same && i < a.size(); ++i)
        same =
            a[i].name == b[i].name && (indexed.count(a[i].name) ? b[i].triangles >= a[i].triangles
                                                                : b[i].triangles == a[i].triangles);
    if (!same)
        return Broken(why, "scanning lists " + Describe(Summary(scanned)) + ", decoding " +
                               Describe(Summary(decoded)));
    return true;
}

}  // namespace

bool ReadStlInput(std::span<const uint8_t> input, std::string* why) {
    static MemoryBackedFile file;
    if (!file.Fill(input)) return Broken(why, "cannot fill the memory-backed file");
    MStlBase mesh;
    uint32_t form = 0;
    Status read;
    {
        AllocationMeter meter;
        read = ReadStlFile(file.Path(), mesh, &form);
        if (!WithinMemory(meter, input.size(), "the import", why)) return false;
    }
    if (form != kStlSourceAscii && form != kStlSourceBinary)
        return Broken(why, "no source form for an opened file");
    if (!read.ok()) return RefusalIsJustified(input, form, read, why);
    // Either form spends at least 50 bytes on a facet record: a binary record is 50 bytes, an
    // ASCII facet at least the 53 letters of its nine keywords.
    const uint64_t records = mesh.LastRead().records;
    if (records * kStlRecord > input.size())
        return Broken(why, std::to_string(records) + " facet records read from " +
                               std::to_string(input.size()) + " bytes");
    if (form == kStlSourceBinary && records != BinaryRecords(input))
        return Broken(why, "a binary import read " + std::to_string(records) + " of " +
                               std::to_string(BinaryRecords(input)) + " records");
    if (mesh.FacetCount() > records || mesh.VertexCount() > 3 * records)
        return Broken(why, "the mesh holds more than the records read");
    if (records > 0 && mesh.FacetCount() == 0)
        return Broken(why, "an import whose facets all vanished did not fail");
    float value = 0;
    if (form == kStlSourceBinary && FirstOffGridRecord(input, &value) != 0)
        return Broken(why, "a binary file with a coordinate beyond the grid was imported");
    (void)mesh.Volume();
    (void)mesh.SurfaceArea();
    return MeshIsSound(mesh, why) && SurvivesCodec(mesh, why);
}

namespace {

// Whether every vertex comes back to its own grid point through a float, as lib3mf keeps
// coordinates: past some 1,600 units a float's steps are coarser than the grid, and a vertex
// a build transform placed there may move to a neighbouring point when written.
bool FloatKeepsGrid(const MStlBase& mesh) {
    bool keeps = true;
    mesh.ForEachVertex([&](MStlVertexRef, const MStlVertex& v) {
        for (int32_t g : {v.x, v.y, v.z})
            keeps = keeps && StlToGrid(double(float(GridToStl(g)))) == g;
    });
    return keeps;
}

// A mesh file of a format from the table, read by that format's reader (the memory-backed
// file's name has no extension to choose it by). No reader may report more than `maxRecords`
// facets; what it accepts must write indexed and read back the same.
// `metered` are the bytes the memory check allows for, beyond `fixedMemory`.
bool ReadIndexedFormat(std::span<const uint8_t> input, const char* extension, MMeshOutForm form,
                       uint64_t maxRecords, uint64_t metered, uint64_t fixedMemory,
                       std::string* why) {
    static MemoryBackedFile file;
    if (!file.Fill(input)) return Broken(why, "cannot fill the memory-backed file");
    const MMeshFormat* format = FindMeshFormat(std::string("x.") + extension);
    if (!format) return Broken(why, "no format in the table for this target");
    MStlBase mesh;
    MMeshReadInfo info;
    Status read;
    {
        AllocationMeter meter;
        read = format->read(file.Path(), mesh, &info);
        if (!WithinMemory(meter, metered, "the import", why, fixedMemory)) return false;
    }
    if (!read.ok()) {
        if (read.message().empty()) return Broken(why, "a refusal without a reason");
        if (read.code() != StatusCode::InvalidArgument)
            return Broken(why, "a refusal of the contents as " + read.ToString());
        return true;
    }
    if (uint64_t(info.records) > maxRecords)
        return Broken(why, std::to_string(info.records) + " facets read from " +
                               std::to_string(input.size()) + " bytes");
    if (mesh.FacetCount() + info.collapsed + info.repeated != info.records)
        return Broken(why, "the facets kept and left out do not add up to those read");
    if (info.records > 0 && mesh.FacetCount() == 0)
        return Broken(why, "an import whose facets all vanished did not fail");
    MMemFile written;
    written.Reset(0);
    WriteMesh(written, mesh, form);
    if (!file.Fill(written.Bytes())) return Broken(why, "cannot fill the memory-backed file");
    MStlBase back;
    if (Status s = format->read(file.Path(), back, nullptr); !s.ok())
        return Broken(why, "what the writer made does not read: " + s.ToString());
    std::string difference;
    if ((form != MMeshOutForm::k3mf || FloatKeepsGrid(mesh)) && !SameMesh(mesh, back, &difference))
        return Broken(why, "written and read again it differs: " + difference);
    return MeshIsSound(mesh, why) && SurvivesCodec(mesh, why);
}

}  // namespace

// A polygon's every triangle takes at least one more corner of two bytes ("f 1 2 3 4" holds
// two).
uint64_t MaxTextRecords(std::span<const uint8_t> input) { return (input.size() + 6) / 2; }

bool ReadObjInput(std::span<const uint8_t> input, std::string* why) {
    return ReadIndexedFormat(input, "obj", MMeshOutForm::kObj, MaxTextRecords(input), input.size(),
                             kFixedMemory, why);
}

bool ReadPlyInput(std::span<const uint8_t> input, std::string* why) {
    return ReadIndexedFormat(input, "ply", MMeshOutForm::kPly, MaxTextRecords(input), input.size(),
                             kFixedMemory, why);
}

// Components place at most 8192 triangles and 2 for every byte of the package. Memory is
// allowed per byte the package may unpack to (the reader refuses more), as an archive's is per
// byte of its document, and lib3mf's reader holds some 2 MB whatever it reads.
bool Read3mfInput(std::span<const uint8_t> input, std::string* why) {
    return ReadIndexedFormat(input, "3mf", MMeshOutForm::k3mf, 8192 + 2 * uint64_t(input.size()),
                             mesh::detail::Max3mfUnpacked(input.size()), 4 * kFixedMemory, why);
}

bool DecodeCodedMesh(std::span<const uint8_t> input, std::string* why) {
    MMemFile in(input);
    MStlBase mesh;
    MStlCodec codec(mesh);
    codec.AttachStream(&in);
    bool decoded;
    {
        AllocationMeter meter;
        decoded = codec.Run();
        if (!WithinMemory(meter, input.size(), "decoding", why)) return false;
    }
    const uint64_t used = uint64_t(in.Tell());
    if (used > input.size()) return Broken(why, "decoder read past the input");
    if (!MeshIsSound(mesh, why)) return false;
    // Every facet takes an operation byte at least, every vertex four (a new vertex's byte and
    // magnitudes, or a third of a seed's 37).
    if (mesh.FacetCount() > used || mesh.VertexCount() > used / 4)
        return Broken(why, "the mesh holds more than " + std::to_string(used) +
                               " bytes of operations can make");
    uint64_t facets = 0, length = 0;
    const Status scan = ScanCodedMesh(input, &facets, &length);
    if (!decoded) {
        if (codec.LastStatus().code() != StatusCode::Corrupt || in.GetError() != kFileErrCorrupt)
            return Broken(why, "a failed decode is not reported as corrupt data");
        if (scan.ok() && used > length)
            return Broken(why, "a failed decode read past the end byte");
        return true;
    }
    if (!scan.ok()) return Broken(why, "a stream that decodes does not scan: " + scan.ToString());
    if (facets != mesh.FacetCount() || length != used)
        return Broken(why, "the scan counts " + std::to_string(facets) + " facets in " +
                               std::to_string(length) + " bytes, decoding made " +
                               std::to_string(mesh.FacetCount()) + " from " + std::to_string(used));
    return SurvivesCodec(mesh, why);
}

bool ReadIndexedMeshInput(std::span<const uint8_t> input, std::string* why) {
    MMemFile in(input);
    MStlBase mesh;
    Status read;
    {
        AllocationMeter meter;
        read = ReadIndexedMesh(mesh, in);
        if (!WithinMemory(meter, input.size(), "the indexed reader", why)) return false;
    }
    if (!MeshIsSound(mesh, why)) return false;
    // A vertex takes three coordinates and a facet three indices, of a byte each at least.
    if (mesh.VertexCount() > input.size() / 3 || mesh.FacetCount() > input.size() / 3)
        return Broken(why, "the mesh holds more than the input's bytes can give");
    uint64_t facets = 0, length = 0;
    const Status scan = ScanIndexedMesh(input, &facets, &length);
    if (!read.ok()) {
        if (read.code() != StatusCode::Corrupt || in.GetError() != kFileErrCorrupt)
            return Broken(why, "a failed read is not reported as corrupt data");
        if (!scan.ok() && scan.message() != read.message())
            return Broken(why, "the scan refuses with \"" + std::string(scan.message()) +
                                   "\", the reader with \"" + std::string(read.message()) + "\"");
        return true;
    }
    if (!scan.ok()) return Broken(why, "a mesh that reads does not scan: " + scan.ToString());
    if (facets < mesh.FacetCount() || length != uint64_t(in.Tell()))
        return Broken(why, "the scan counts " + std::to_string(facets) + " facets in " +
                               std::to_string(length) + " bytes, the reader kept " +
                               std::to_string(mesh.FacetCount()) + " from " +
                               std::to_string(in.Tell()));
    return SurvivesCodec(mesh, why);
}

bool ReadDocumentObjects(std::span<const uint8_t> input, std::string* why) {
    std::vector<MDynPtr<MDynBase>> objects, again;
    bool ok = true;
    MMemFile written;
    written.Reset(0);
    {
        MUIDTable table;
        MUIDTable::Scope scope(table);
        MMemFile in(input);
        size_t skipped = 0, failed = 0;
        {
            AllocationMeter meter;
            ok = ReadAllObjects(in, &objects, &skipped, &failed, why) &&
                 WithinMemory(meter, input.size(), "reading the objects", why);
        }
        // Every call takes a chunk header at least.
        if (ok && (objects.size() + skipped + failed) * MChunkHeader::kSize > input.size())
            ok = Broken(why, std::to_string(objects.size() + skipped + failed) +
                                 " chunks read from " + std::to_string(input.size()) + " bytes");
        if (ok) ok = MeshesFitTheirBytes(objects, input.size(), why);
        for (size_t i = 0; ok && i < objects.size(); ++i)
            if (!WriteObject(*objects[i], written))
                ok = Broken(why, "object " + std::to_string(i) + " was read but cannot be written");
        if (ok)
            ok = WrittenInProportion(uint64_t(written.Length()), input.size(), "the objects", why);
    }
    if (ok) {
        MUIDTable table;
        MUIDTable::Scope scope(table);
        written.Reopen(kModeRead);
        size_t skipped = 0, failed = 0;
        ok = ReadAllObjects(written, &again, &skipped, &failed, why);
        if (ok && (skipped != 0 || failed != 0 || again.size() != objects.size()))
            ok = Broken(why, "objects written from a read document do not all read back");
    }
    DropAll(objects);
    DropAll(again);
    return ok;
}

bool OpenVnxInput(std::span<const uint8_t> input, std::string* why) {
    const std::string& folder = WorkFolder();
    if (folder.empty()) return Broken(why, "cannot make a work folder");
    const std::string privateFolder = folder + "/trivault-" + std::to_string(::geteuid());
    const std::string path = folder + "/input.vnx";
    const std::string saved = folder + "/saved.vnx";
    if (!WriteWholeFile(path, input)) return Broken(why, "cannot write the input file");
    const uint64_t document = DocumentBound(input);
    bool ok = true;
    {
        CVnxArchive archive;
        archive.ResetScene();
        int r;
        {
            AllocationMeter meter;
            r = archive.OpenArchive(path);
            ok = WithinMemory(meter, document, "opening the archive", why);
        }
        if (ok && r != kVnxOk && r != kVnxSkippedData && r != kVnxFileAccess && r != kVnxNotVnx &&
            r != kVnxEncrypted)
            ok = Broken(why, "OpenArchive gave " + std::to_string(r));
        else if (ok && r < 0 && (!archive.Parts().empty() || !archive.DataObjects().empty()))
            ok = Broken(why, "a failed open left parts in the model");
        if (ok && r >= 0) ok = PartListIsBounded(archive, document, why);
        if (ok && r >= 0) ok = ScanningAgrees(archive, r, path, why);
        if (ok && r >= 0) {
            const std::vector<PartSummary> opened = Summary(archive);
            if (archive.SaveArchive(saved) != kVnxOk) {
                ok = Broken(why, "an archive that opened does not save: " +
                                     archive.LastStatus().ToString());
            } else if (std::error_code ec; !WrittenInProportion(fs::file_size(saved, ec), document,
                                                                "the saved archive", why)) {
                ok = false;
            } else {
                CVnxArchive reopened;
                reopened.ResetScene();
                if (reopened.OpenArchive(saved) != kVnxOk)
                    ok = Broken(why, "a saved archive does not open again");
                else if (Summary(reopened) != opened)
                    ok = Broken(why, "a saved archive opens with other parts: " + Describe(opened) +
                                         " became " + Describe(Summary(reopened)));
            }
        }
    }
    std::error_code ec;
    if (ok && FilesIn(privateFolder) != 0) ok = Broken(why, "files left in the temporary folder");
    if (ok && FilesIn(folder) > 3) ok = Broken(why, "files left beside the archive");
    fs::remove(path, ec);
    fs::remove(saved, ec);
    return ok;
}

std::span<const FuzzTarget> FuzzTargets() {
    static const FuzzTarget kTargets[] = {
        {"stl", &ReadStlInput},
        {"codec", &DecodeCodedMesh},
        {"indexed", &ReadIndexedMeshInput},
        {"document", &ReadDocumentObjects},
        {"vnx", &OpenVnxInput},
        {"obj", &ReadObjInput},
        {"ply", &ReadPlyInput},
        {"3mf", &Read3mfInput},
    };
    return kTargets;
}

const FuzzTarget* FindFuzzTarget(std::string_view name) {
    for (const FuzzTarget& t : FuzzTargets())
        if (name == t.name) return &t;
    return nullptr;
}

}  // namespace fuzz
