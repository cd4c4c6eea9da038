#include "FuzzBodies.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archive/CVnxArchive.h"
#include "docmodel/MDependency.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynPtr.h"
#include "docmodel/MUID.h"
#include "foundation/MFile.h"
#include "foundation/MMemFile.h"
#include "mesh/MStlBase.h"
#include "mesh/MStlCodec.h"
#include "mesh/MStlCompare.h"
#include "mesh/MStlFileReader.h"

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

// What a save does to a mesh: code it, then decode the stream as an open would.
bool SurvivesCodec(MStlBase& mesh, std::string* why) {
    MMemFile coded;
    coded.Reset(0);
    MStlCodec encoder(mesh);
    encoder.AttachStream(&coded);
    if (!encoder.Run()) return Broken(why, "the codec cannot code a mesh a reader made");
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

std::string Describe(const std::vector<PartSummary>& parts) {
    std::string text;
    for (const PartSummary& p : parts)
        text += (text.empty() ? "" : ", ") + p.name + " (" + std::to_string(p.triangles) + ")";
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

}  // namespace

bool ReadStlInput(std::span<const uint8_t> input, std::string* why) {
    static MemoryBackedFile file;
    if (!file.Fill(input)) return Broken(why, "cannot fill the memory-backed file");
    MStlBase mesh;
    uint32_t form = 0;
    const Status read = ReadStlFile(file.Path(), mesh, &form);
    if (form != kStlSourceAscii && form != kStlSourceBinary)
        return Broken(why, "no source form for an opened file");
    if (!read.ok()) {
        if (read.code() != StatusCode::Unsupported || form != kStlSourceBinary ||
            IsAcceptedBinaryLength(int64_t(input.size())))
            return Broken(why, "unexpected import failure: " + read.ToString());
        return true;
    }
    if (form == kStlSourceBinary && input.size() > 84 &&
        mesh.FacetCount() > (input.size() - 84) / 50)
        return Broken(why, "more facets than the file has records");
    (void)mesh.Volume();
    (void)mesh.SurfaceArea();
    return MeshIsSound(mesh, why) && SurvivesCodec(mesh, why);
}

bool DecodeCodedMesh(std::span<const uint8_t> input, std::string* why) {
    MMemFile in(input);
    MStlBase mesh;
    MStlCodec codec(mesh);
    codec.AttachStream(&in);
    const bool decoded = codec.Run();
    if (in.Tell() > int64_t(input.size())) return Broken(why, "decoder read past the input");
    if (!MeshIsSound(mesh, why)) return false;
    if (!decoded) {
        if (codec.LastStatus().code() != StatusCode::Corrupt || in.GetError() != kFileErrCorrupt)
            return Broken(why, "a failed decode is not reported as corrupt data");
        return true;
    }
    return SurvivesCodec(mesh, why);
}

bool ReadIndexedMeshInput(std::span<const uint8_t> input, std::string* why) {
    MMemFile in(input);
    MStlBase mesh;
    const Status read = ReadIndexedMesh(mesh, in);
    if (!MeshIsSound(mesh, why)) return false;
    if (!read.ok()) {
        if (read.code() != StatusCode::Corrupt || in.GetError() != kFileErrCorrupt)
            return Broken(why, "a failed read is not reported as corrupt data");
        return true;
    }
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
        ok = ReadAllObjects(in, &objects, &skipped, &failed, why);
        for (size_t i = 0; ok && i < objects.size(); ++i)
            if (!WriteObject(*objects[i], written))
                ok = Broken(why, "object " + std::to_string(i) + " was read but cannot be written");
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
    bool ok = true;
    {
        CVnxArchive archive;
        archive.ResetScene();
        const int r = archive.OpenArchive(path);
        if (r != kVnxOk && r != kVnxSkippedData && r != kVnxFileAccess && r != kVnxNotVnx &&
            r != kVnxEncrypted)
            ok = Broken(why, "OpenArchive gave " + std::to_string(r));
        else if (r < 0 && (!archive.Parts().empty() || !archive.DataObjects().empty()))
            ok = Broken(why, "a failed open left parts in the model");
        if (ok && r >= 0) {
            const std::vector<PartSummary> opened = Summary(archive);
            if (archive.SaveArchive(saved) != kVnxOk) {
                ok = Broken(why, "an archive that opened does not save: " +
                                     archive.LastStatus().ToString());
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
    };
    return kTargets;
}

const FuzzTarget* FindFuzzTarget(std::string_view name) {
    for (const FuzzTarget& t : FuzzTargets())
        if (name == t.name) return &t;
    return nullptr;
}

}  // namespace fuzz
