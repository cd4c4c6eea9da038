#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/VnxContainer.h"
#include "docmodel/MDynPtr.h"
#include "foundation/Status.h"
#include "render/IVImage.h"

class IVObject;
class IVPalette;
class IVSTLData;
class IVSceneDependency;
class MDynBase;
class MeshBoxCache;
class MFile;
class MProgressSlices;

// One row of the part list: everything the list shows of a part, copied from its mesh data
// object when the entry was made. The list never looks into the object model again, but for
// the two preview images, which are rendered when something asks for them (GetPartImage).
struct PartEntry {
    std::string name;
    uint32_t marked = 0;  // set by MarkForRemoval
    uint32_t triangles = 0;
    double volume = 0.0;
    double area = 0.0;
    int64_t size = 0;    // as a binary STL file: 84 + 50 x triangles
    int64_t packed = 0;  // estimated bytes in the archive file; -1 x ratio before a save
    double ratio = 0.0;
    IVImage preview;    // 400 x 400, empty (width 0) until asked for
    IVImage thumbnail;  // 67 x 67
};

// Archive result codes (pinned: the document maps them to its messages).
enum VnxResult : int {
    kVnxOk = 0,
    kVnxSkippedData = 1,  // read, but objects of unknown classes were skipped
    kVnxNotInArchive = -2,
    kVnxFileAccess = -3,
    kVnxUnsupportedFile = -4,
    kVnxNotVnx = -5,
    kVnxEncrypted = -6,
};

// The in-memory form of one VNX archive: the part list, and the document objects behind it
// (per part a mesh data object and its section, their display parameters, and one scene whose
// entry i is data object i). Each part's mesh is held in its coded form (taken once from the
// STL file or the archive it came from) and decoded only while it is needed; saving writes
// those coded bytes as they are, so no source file is ever read again.
//
// Constructing a model installs the process-wide default axis ("RAB") and sets the
// process-wide current background colour to black. One thread at a time.
class CVnxArchive {
public:
    CVnxArchive();
    ~CVnxArchive();
    CVnxArchive(const CVnxArchive&) = delete;
    CVnxArchive& operator=(const CVnxArchive&) = delete;

    // --- part list ---
    // Index of the first entry of that name (case-insensitive), or -1.
    int FindPart(std::string_view name) const;
    uint32_t GetPartTriangles(std::string_view name) const;
    // The preview (small 0) or the thumbnail (small non-zero); null when there is no such part.
    // Rendered on the first request (an empty image when the part's mesh cannot be decoded)
    // and kept while this part is the one asked about: asking about another part drops the
    // images of the one before, so only what is shown stays in memory.
    const IVImage* GetPartImage(std::string_view name, int small);
    uint64_t TotalTriangles() const;
    std::string FormatMemoryEstimate() const;
    // Makes `name` unique in the part list: "gear" stays while free, else "gear (2)",
    // "gear (3)", ... counting on from the name's base ("gear (2)" has the base "gear"): the
    // first of these that is free. O(log n) per name as parts are added (a removal makes the
    // next naming of that base count from 2 again).
    void MakeUniquePartName(std::string& name);
    // Appends an entry for `mesh`; its preview images are made when asked for.
    void AddPartEntry(IVSTLData& mesh);
    // Adds one STL file as a new part and sorts the list: 0, -4 for a path whose extension is
    // not "stl" (nothing is created), -3 when the file cannot be read (LastStatus says why;
    // the model is unchanged).
    int AddStl(const std::string& path);
    // The facet records of the file the last successful AddStl added that its part left out:
    // collapsed on the grid (two corners on one grid point) and repeats of an earlier facet.
    struct LeftOutFacets {
        uint32_t collapsed = 0;
        uint32_t repeated = 0;
    };
    const LeftOutFacets& LastAddLeftOut() const { return m_lastAddLeftOut; }
    // Lists the STL files among `paths` (those whose name ends in ".stl") as a batch that the
    // AddStl calls to come add, so that they are read and coded ahead, several at a time on
    // the model's threads: when AddStl comes to a listed file not read yet, it reads a round
    // from there, at most a budget of files (SetPrepareBudget) (estimated from their sizes, so that
    // a hundred big files never hold more than a few meshes), each mesh given back once it is
    // coded. AddStl takes each prepared file, in order, instead of reading it: names, order,
    // results and messages are those of reading the files one by one, and a caller that
    // stops between files (a failure, a Cancel) has read at most one round ahead. The two
    // preview images of the batch's last file are rendered while its mesh is coded and become
    // the images on show (GetPartImage). Listed files that AddStl is never asked for stay
    // until the next PrepareStl or ClearPrepared. With one thread the files are read one
    // after the other.
    void PrepareStl(const std::vector<std::string>& paths);
    void ClearPrepared() { m_prepared.clear(); }
    static constexpr uint64_t kPrepareTriangles = 8'000'000;
    // The triangles of one round of PrepareStl (kPrepareTriangles unless set).
    void SetPrepareBudget(uint64_t triangles) { m_prepareBudget = triangles; }
    // With `replace`, AddStl gives a part whose name the list already has (case-insensitive)
    // that name by taking the part that had it out of the model and the list (RemovePart),
    // instead of making the new name unique. The old part goes only once the file has been read
    // in full: a file that cannot be read replaces nothing. Off by default.
    void SetReplaceOnAdd(bool replace) { m_replaceOnAdd = replace; }
    // With `split`, AddStl makes each group or object of an OBJ file a part of its own (a 3MF
    // file's build items are always parts of their own).
    void SetSplitGroups(bool split) { m_splitGroups = split; }
    // With `skip`, AddStl leaves out each part of a file that holds several (a 3MF file, an OBJ
    // file split) whose name the list had before the file was read (case-insensitive), and
    // notes its name in SkippedOnAdd; the file's other parts are added. A caller that knows a
    // one-part file's name ahead judges that file itself. Off by default.
    void SetSkipExistingParts(bool skip) { m_skipExistingParts = skip; }
    // The parts left out so far by SetSkipExistingParts: the file, the part's name.
    const std::vector<std::pair<std::string, std::string>>& SkippedOnAdd() const {
        return m_skippedOnAdd;
    }
    // Adds a mesh object that is in no model (one that RemovePart took out) as a new part
    // again, with a section and display parameters of its own and its name made unique, and
    // sorts the list: 0, or -3 when it keeps no coded mesh. Nothing is read: the part is made
    // from the coded mesh the object keeps.
    int AddMeshPart(const MDynPtr<IVSTLData>& mesh);
    // Exchanges everything the two models hold (part list, objects, scene, archive ratio) with
    // `other`; how each model reads (SetDecodeOnRead, SetReplaceOnAdd) stays with it.
    void Swap(CVnxArchive& other);
    void MarkForRemoval(size_t index);
    // Removes every marked entry from the list, keeping the order of the others.
    void DropMarkedEntries();
    void SortParts();
    IVImage RenderPreviewImage(IVSTLData& mesh, int32_t width, int32_t height);
    // Places a mesh object as every part is placed: the default axis's orientation, its grid
    // units scaled to file units. A picture of the mesh then looks like the part's preview.
    static void PlaceAsPart(IVObject& mesh);

    const std::vector<PartEntry>& Parts() const { return m_parts; }
    // Whether reading an archive decodes every part (on by default: a damaged mesh then
    // fails the read, and the entries carry volume and area). A caller that needs only the
    // counts, or decodes each part once itself (listing, extracting, verifying, a thumbnail),
    // turns it off: parts are then only scanned (IVSTLData::DeferDecoding).
    void SetDecodeOnRead(bool decode) { m_decodeOnRead = decode; }
    // Whether opening the model's own archive keeps the file's deflated blocks for the next
    // save to copy (on by default); a reader that never saves turns it off and is spared
    // finding them.
    void SetKeepPackedBlocks(bool keep) { m_keepPackedBlocks = keep; }
    // The threads that read STL files, prepare a batch (PrepareStl), decode parts read and
    // deflate a save: 0 for every core (the default), 1 for the calling thread alone (the
    // thread pool is then never used), n for at most n. Files and results are the same
    // whatever the number.
    void SetThreads(int threads) { m_threads = threads; }
    // Where the boxes of parts' coded streams are remembered between runs (null, the
    // default: every part read is walked for its box when a save needs it). A save looks
    // its parts up there first and remembers the boxes it found or walked; the file written
    // is the same either way. The cache must outlive the model's saves.
    void SetBoxCache(MeshBoxCache* cache) { m_boxCache = cache; }

    // --- document ---
    // Writes the archive file: 0, or -3 (LastStatus says why) when the file is read-only, its
    // folder is not writable or a write falls short. A symbolic link is followed (the link
    // stays, the file it names changes). The file is written beside the target under a
    // temporary name, flushed to disk and renamed over it only once complete, so a failed
    // save leaves the previous file as it was. Refreshes the archive ratio and the entries'
    // packed sizes. The caller holds the archive's writer lock (MFileLock).
    int SaveArchive(const std::string& path);
    // Writes every data object (each mesh as the coded form it keeps), every parameter
    // object, then the scene fitted to standard view 8: 0 or -3.
    int WriteObjects(MFile& stream);
    // Reads a VNX file into this model, beside the parts it has: 0, 1 (objects of unknown
    // classes skipped), -3 (unreadable, damaged payload, no document header, an object that
    // cannot be read), -5 (not a VNX file or no scene), -6 (the encrypted variant).
    int OpenArchive(const std::string& path);
    // Reads the objects of a document from `stream` (standing after the document header) in
    // an identity scope of their own, so they are always new objects, and adds every viewer
    // object as a new part with fresh parameters in this model's scene: 0, 1, -3 or -5. On
    // -3 and -5 nothing of the stream joins the model and the entries it made are taken back.
    int ReadObjects(MFile& stream);
    // Index in the data objects of the first mesh data object of that name (ASCII case
    // folded), or -1.
    int FindMeshObject(std::string_view name) const;
    // Takes the part's mesh, its section, their parameter objects and scene entries out of the
    // model: 0, or -2 when no mesh has that name. The part list is not touched.
    int RemovePart(std::string_view name);
    // Gives the part named `from` the name `to` (its mesh object and its list entry; the list
    // stays in name order). NotFound without such a part; InvalidArgument for a name that is
    // empty, holds a control character or is another part's (compared without case: a part
    // may change only the case of its own name). Nothing changes on failure.
    Status RenamePart(std::string_view from, const std::string& to);
    // Why `to` cannot be the new name of the part named `from` (the checks of RenamePart), or
    // Ok; `from` may be empty for a name that no part has yet.
    Status CheckNewPartName(std::string_view from, const std::string& to) const;
    // Releases every object and entry; the archive ratio stays.
    void ClearArchive();
    // A new empty scene.
    void ResetScene();

    const std::vector<MDynPtr<MDynBase>>& DataObjects() const { return m_dataObjects; }
    const std::vector<MDynPtr<MDynBase>>& ParameterObjects() const { return m_parameterObjects; }
    IVSceneDependency* Scene() const;
    double ArchiveRatio() const { return m_archiveRatio; }
    // Blocks of the next save's document deflated ahead (while a part was coded), which the
    // save takes where the document holds their bytes.
    size_t BlocksDeflatedAhead() const { return m_packCache.ahead.size(); }
    // How many of those the last save took.
    size_t BlocksTakenAhead() const { return m_packCache.aheadTaken; }
    // Why the last failing operation failed.
    const Status& LastStatus() const { return m_status; }

private:
    void BindPart(const MDynPtr<MDynBase>& mesh, const MDynPtr<MDynBase>& section);
    void AppendToModel(const MDynPtr<MDynBase>& object, const MDynPtr<MDynBase>& parameters);
    void RemoveAt(size_t index);
    // Every change of m_parts that takes entries away goes through these, so that the name
    // index stays the set of the entries' names.
    void EraseEntries(size_t from, size_t to);
    void RebuildNames();
    // The name of an entry that is about to go leaves the index at once.
    void ForgetName(const std::string& name);
    IVSceneDependency& EnsureScene();
    // With `keepIdentities` (reading the model's own archive) the objects keep the
    // identities the file gave them where no live object holds them, so that a save writes
    // their chunks as they were and their deflated blocks can be reused.
    int ReadObjects(MFile& stream, const std::string& sourcePath, bool keepIdentities);
    // The objects one ReadObjects call has read so far and the steps that make them parts.
    struct ObjectRead;
    // Decodes, on up to m_threads threads, the meshes that were only scanned, so that their
    // box, volume and area are known (with `boxesOnly`, their boxes: a walk of the stream that
    // costs a fraction of decoding); the first that does not decode gives the status.
    Status DecodeScanned(const std::vector<IVSTLData*>& meshes, bool boxesOnly = false);
    // The box of a part that was only scanned: from the box cache, or walked and remembered.
    bool LoadBox(IVSTLData& mesh);
    // After a save: the boxes of the parts coded in this run go into the box cache.
    void RememberBoxes();
    // The entry's figures from its mesh object (the images are left alone).
    void FillEntry(PartEntry& entry, const IVSTLData& mesh) const;
    int Fail(int code, Status status);

    // A file read ahead by PrepareStl, waiting for its AddStl.
    struct PreparedStl {
        std::string path;
        MDynPtr<MDynBase> mesh;  // an IVSTLData
        uint64_t triangles = 0;  // estimated from the file's size
        bool read = false;       // its round was read
        bool imported = false;   // read and coded; otherwise the mesh's status says why not
        IVImage preview, thumbnail;
        std::vector<VnxPackCache::Ahead> ahead;  // its coded stream's blocks, deflated ahead
    };
    // The first prepared file of `path`, taken out with the ones before it; false when none.
    bool TakePrepared(const std::string& path, PreparedStl* out);
    // AddStl of a file read as several parts: each becomes a part as AddStl adds one.
    int AddFileParts(const std::string& path);
    // The part list's side of adding a mesh object made from a file.
    void AddImportedPart(MDynPtr<IVSTLData> mesh, PreparedStl* prepared);
    // Reads (and with `code` codes) the prepared file; run beside others, it reports into a
    // slice of `slices` (null: to the calling thread's phase).
    void ImportPrepared(PreparedStl& part, bool code, MProgressSlices* slices);
    // The batch's last file: read, then coded while it is measured and its two previews are
    // drawn (side by side when `inArena`: called inside the round's thread arena).
    void ImportLastPrepared(PreparedStl& part, bool inArena, MProgressSlices* slices);
    // Reads the round of prepared files that starts at `first`.
    void ReadRound(size_t first);
    // Where the next save would put the coded stream of `mesh` in the document it packs, were
    // the part added now (after everything the model holds, bound to a section, as AddStl
    // adds it); -1 when that cannot be told without coding another part again. On the model's
    // thread: it makes an object.
    int64_t PlaceOfNewPart(IVSTLData& mesh);

    std::vector<PartEntry> m_parts;
    // The entries' names, case folded, with how many entries carry each (names are unique,
    // but entries of a failed read are taken back later), and per folded base name the first
    // counter that may still be free.
    std::map<std::string, int, std::less<>> m_names;
    std::map<std::string, uint64_t, std::less<>> m_nextCounter;
    // Per folded base name, counters below the one kept that entries which left gave back.
    std::map<std::string, std::set<uint64_t>, std::less<>> m_freedCounters;
    // The part whose images were asked for last (folded name), and whether making them failed.
    bool m_decodeOnRead = true;
    bool m_keepPackedBlocks = true;
    int m_threads = 0;
    MeshBoxCache* m_boxCache = nullptr;
    // The document of the last save or open of this model's own archive and its deflated
    // blocks: a save deflates only what follows the start both share.
    VnxPackCache m_packCache;
    bool m_replaceOnAdd = false;
    bool m_splitGroups = false;
    bool m_skipExistingParts = false;
    std::vector<std::pair<std::string, std::string>> m_skippedOnAdd;
    std::deque<PreparedStl> m_prepared;
    uint64_t m_prepareBudget = kPrepareTriangles;
    std::string m_shownName;
    bool m_shownFailed = false;
    std::vector<MDynPtr<MDynBase>> m_dataObjects;
    std::vector<MDynPtr<MDynBase>> m_parameterObjects;
    MDynPtr<MDynBase> m_scene;
    double m_archiveRatio = 1.0;
    std::shared_ptr<IVPalette> m_palette;
    LeftOutFacets m_lastAddLeftOut;
    Status m_status;
};
