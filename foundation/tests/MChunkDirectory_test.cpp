#include "foundation/MChunkDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/MEndian.h"
#include "foundation/MMemFile.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Ids = std::vector<std::string>;
constexpr int64_t kToEnd = MChunkDirectory::kToEnd;

// A 12-byte header with whatever length field the case needs.
Bytes Header(std::string_view id, uint8_t major, uint8_t minor, uint32_t length) {
    Bytes out(6, 0);
    for (size_t i = 0; i < id.size() && i < 6; ++i) out[i] = static_cast<uint8_t>(id[i]);
    out.push_back(major);
    out.push_back(minor);
    AppendLE32(out, length);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Chunk(std::string_view id, const Bytes& body, uint8_t major = 2, uint8_t minor = 1) {
    return Cat({Header(id, major, minor, static_cast<uint32_t>(body.size())), body});
}

Ids IdsOf(const MChunkDirectory& dir) {
    Ids out;
    for (const MChunkHeader& e : dir.Entries()) out.emplace_back(e.Id());
    return out;
}

MChunkHeader ReadAt(MMemFile& f, int64_t position) {
    MChunkHeader h;
    EXPECT_TRUE(f.Seek(position, kSeekSet));
    EXPECT_TRUE(h.ReadHeader(f));
    return h;
}

// Remembers the furthest byte any read reached, to show that a listing stays inside its parent
// and not only inside the stream.
class ReadTrackingFile : public MMemFile {
public:
    using MMemFile::MMemFile;
    size_t ReadItems(void* buffer, size_t count, size_t size) override {
        const size_t items = MMemFile::ReadItems(buffer, count, size);
        furthest = std::max(furthest, Tell());
        return items;
    }
    int64_t furthest = 0;
};

void PatchLength(Bytes& file, size_t headerAt, uint32_t length) {
    StoreLE32(&file[headerAt + 8], length);
}

// An object as the document writes one, then an empty chunk and a second object:
//    0 OBJ 2.1 (61)      12 MUID 2.0 (8)      32 BASE 2.1 (15)     44 DATA 2.0 (3)
//   59 DATA 2.0 (2)      73 EMPTY 2.1 (0)     85 NEXT 2.1 (12)     97 DATA 2.0 (0)   109 end
// EMPTY has no room for children: a lister that reads past the end of a chunk takes NEXT
// for its child and then lists NEXT twice.
// clang-format off
const Bytes kObject = Chunk("OBJ", Cat({
    Chunk("MUID", {1, 0, 0, 0, 2, 0, 0, 0}, 2, 0),
    Chunk("BASE", Chunk("DATA", {'E', 'V', 'L'}, 2, 0)),
    Chunk("DATA", {7, 7}, 2, 0),
}));
// clang-format on
const Bytes kFile = Cat({kObject, Chunk("EMPTY", {}), Chunk("NEXT", Chunk("DATA", {}, 2, 0))});
const Ids kFileTree = {"OBJ", "MUID", "BASE", "DATA", "DATA", "EMPTY", "NEXT", "DATA"};
constexpr size_t kBaseAt = 32, kEmptyAt = 73, kNextAt = 85;

}  // namespace

TEST(MChunkDirectory, OpenChunkRefusesChunksThatHoldNoChildren) {
    const Bytes child = Chunk("DATA", {}, 2, 0);
    struct Case {
        const char* why;
        Bytes chunk;
        bool opens;
    };
    const Case kCases[] = {
        {"major 1 is the legacy inline form", Chunk("PAR", child, 1, 0), false},
        {"DATA holds raw bytes", Chunk("DATA", child, 2, 1), false},
        {"MUID 2.1 holds raw bytes", Chunk("MUID", child, 2, 1), false},
        {"MUID 3.0 holds raw bytes", Chunk("MUID", child, 3, 0), false},
        {"MUID 2.0 may nest a DATA chunk", Chunk("MUID", child, 2, 0), true},
        {"length 11 has no room for a child", Chunk("PAR", Bytes(11, 0)), false},
        {"length 12 holds one", Chunk("PAR", child), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        MMemFile f(c.chunk);
        MChunkDirectory dir;
        ASSERT_TRUE(dir.ListChildren(f, kToEnd).ok());
        ASSERT_EQ(dir.Entries().size(), 1u);
        const MChunkHeader h = ReadAt(f, 0);
        EXPECT_EQ(dir.OpenChunk(f, h, true), c.opens);
        EXPECT_EQ(dir.LastStatus().ok(), c.opens);
        // A refusal leaves nothing stale to find.
        EXPECT_EQ(IdsOf(dir), c.opens ? Ids{"DATA"} : Ids{});
    }

    MMemFile f(Chunk("PAR", child));
    const MChunkHeader h = ReadAt(f, 0);
    MMemFile closed;
    MChunkDirectory dir;
    EXPECT_FALSE(dir.OpenChunk(closed, h, true));
    EXPECT_EQ(dir.LastStatus().code(), StatusCode::IoError);
}

TEST(MChunkDirectory, KescomReplacesTheOwnHeaderAndIsNotListed) {
    MChunkDirectory dir;
    EXPECT_EQ(dir.Header().Id(), "KESCOM");
    EXPECT_EQ(dir.Header().Major(), 2);
    EXPECT_EQ(dir.Header().Minor(), 1);

    MMemFile f(Cat({Chunk("KESCOM", {}, 3, 4), Chunk("DATA", {1, 2}, 2, 0)}));
    ASSERT_TRUE(dir.ListChildren(f, kToEnd).ok());
    EXPECT_EQ(IdsOf(dir), Ids{"DATA"});
    EXPECT_EQ(dir.Header().Major(), 3);
    EXPECT_EQ(dir.Header().Minor(), 4);
    EXPECT_EQ(dir.Header().HeaderPosition(), 0);

    MChunkDirectory tree;
    ASSERT_TRUE(tree.ListTree(f, 0, kToEnd).ok());
    EXPECT_EQ(IdsOf(tree), Ids{"DATA"});
    EXPECT_EQ(tree.Header().Major(), 3);
}

TEST(MChunkDirectory, ListChildrenStopsAtTheLimit) {
    // Two chunks of 8 data bytes (20 bytes each), then one more that lies outside a limit of 40.
    const Bytes eight(8, 0x5A);
    const Bytes file = Cat({Chunk("A", eight), Chunk("B", eight), Chunk("C", {})});
    struct Case {
        int64_t limit;
        Ids ids;
        StatusCode code;
    };
    const Case kCases[] = {
        {40, {"A", "B"}, StatusCode::Ok},
        {20, {"A"}, StatusCode::Ok},
        {0, {}, StatusCode::Ok},
        {kToEnd, {"A", "B", "C"}, StatusCode::Ok},
        {52, {"A", "B", "C"}, StatusCode::Ok},
        {30, {"A"}, StatusCode::Corrupt},            // B would overrun the parent: not listed
        {25, {"A"}, StatusCode::Corrupt},            // 5 bytes left: no header fits
        {60, {"A", "B", "C"}, StatusCode::Corrupt},  // the parent claims more than the stream
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        ReadTrackingFile f(file);
        MChunkDirectory dir;
        EXPECT_EQ(dir.ListChildren(f, c.limit).code(), c.code);
        EXPECT_EQ(IdsOf(dir), c.ids);
        EXPECT_EQ(dir.LastStatus().code(), c.code);
        if (c.limit >= 0) {
            EXPECT_LE(f.furthest, c.limit);
        }
    }
}

TEST(MChunkDirectory, FindChunkWalksEveryMatchingChildInOrder) {
    // clang-format off
    const Bytes parent = Chunk("OBJ", Cat({
        Chunk("PAR", {}, 2, 0),   // 0
        Chunk("DATA", {}, 2, 0),  // 1
        Chunk("PAR", {}, 2, 3),   // 2
        Chunk("PAR", {}, 1, 0),   // 3
        Chunk("PAR", {}, 3, 0),   // 4
        Chunk("PAR", {}, 2, 1),   // 5
    }));
    // clang-format on
    MMemFile f(parent);
    MChunkDirectory dir;
    ASSERT_TRUE(dir.OpenChunk(f, ReadAt(f, 0), true));
    ASSERT_EQ(dir.Entries().size(), 6u);
    const MChunkHeader* first = dir.Entries().data();

    // FindChunk2 reusing its template, as readers do: the stream stands at each found data.
    std::vector<ptrdiff_t> found;
    MChunkHeader templ("PAR");
    for (const MChunkHeader* e = nullptr; (e = dir.FindChunk2(f, e, templ, 0, true));) {
        found.push_back(e - first);
        EXPECT_EQ(f.Tell(), e->DataPosition());
        EXPECT_EQ(templ.Minor(), e->Minor());  // the entry was copied into the template
    }
    EXPECT_EQ(found, (std::vector<ptrdiff_t>{0, 2, 5}));

    // A fresh "PAR" 2.1 template per step, for each mode.
    const std::vector<ptrdiff_t> kByMode[] = {{0, 2, 3, 4, 5}, {0, 2, 3, 5}, {0, 2, 5}};
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        found.clear();
        for (const MChunkHeader* e = nullptr;;) {
            MChunkHeader fresh("PAR");
            if (!(e = dir.FindChunk(f, e, fresh, mode, 1, false))) break;
            found.push_back(e - first);
        }
        EXPECT_EQ(found, kByMode[mode]);
    }

    MChunkHeader t("PAR");
    const MChunkHeader copy = dir.Entries()[0];
    EXPECT_EQ(dir.FindChunk2(f, &copy, t, 0, false), nullptr) << "after must be a list entry";
    EXPECT_EQ(dir.FindChunk2(f, nullptr, t, 2, false), nullptr) << "filter 2 takes nothing";
    MChunkHeader noId;
    EXPECT_EQ(dir.FindChunk(f, nullptr, noId, 0, 0, false), nullptr) << "template without id";
    MChunkHeader data("DATA", 2, 7);
    EXPECT_EQ(dir.FindChunk2(f, nullptr, data, 0, false), first + 1);
    EXPECT_EQ(dir.FindChunk2(f, first + 1, data, 0, false), nullptr);
}

TEST(MChunkDirectory, ListTreeListsEveryChunkInPreOrder) {
    MMemFile f(kFile);
    MChunkDirectory dir;
    ASSERT_TRUE(dir.ListTree(f, 0, kToEnd).ok());
    EXPECT_EQ(IdsOf(dir), kFileTree);
    for (size_t i = 1; i < dir.Entries().size(); ++i)
        EXPECT_LT(dir.Entries()[i - 1].HeaderPosition(), dir.Entries()[i].HeaderPosition());

    // A range: the contents of OBJ only. The outermost call starts from an empty list.
    ASSERT_TRUE(dir.ListTree(f, 12, 73).ok());
    EXPECT_EQ(IdsOf(dir), (Ids{"MUID", "BASE", "DATA", "DATA"}));

    // Raw data is never taken for chunks, however much it looks like one.
    const Bytes evil = Header("EVIL", 2, 1, 0);
    MMemFile raw(Chunk("OBJ", Cat({Chunk("MUID", evil, 2, 0), Chunk("DATA", evil, 2, 0)})));
    ASSERT_TRUE(dir.ListTree(raw, 0, kToEnd).ok());
    EXPECT_EQ(IdsOf(dir), (Ids{"OBJ", "MUID", "DATA"}));
}

// Every prefix of a valid file, as a cut-off download leaves it. The memory stream holds
// exactly the prefix, so any read beyond it is an overread the address sanitizer reports.
TEST(MChunkDirectory, EveryTruncationListsOnlyWhatTheStreamHolds) {
    // Where a top-level chunk ends, and how many tree entries the file holds up to there.
    const std::map<size_t, size_t> kTopLevelEnds = {
        {0, 0}, {kEmptyAt, 5}, {kNextAt, 6}, {kFile.size(), kFileTree.size()}};
    const size_t kTopLevelAt[] = {0, kEmptyAt, kNextAt};
    const size_t kObjChildAt[] = {12, kBaseAt, 59};
    // A damaged listing is Corrupt, never an I/O error: nothing seeks past the end to find out.
    auto expectClean = [](const Status& s, bool clean) {
        EXPECT_EQ(s.code(), clean ? StatusCode::Ok : StatusCode::Corrupt) << s.ToString();
    };
    auto headersWithin = [](const auto& starts, size_t n) {
        return static_cast<size_t>(std::count_if(std::begin(starts), std::end(starts),
                                                 [n](size_t at) { return at + 12 <= n; }));
    };
    for (size_t n = 0; n <= kFile.size(); ++n) {
        SCOPED_TRACE(testing::Message() << n << " of " << kFile.size() << " bytes");
        const int64_t size = static_cast<int64_t>(n);
        MMemFile f(Bytes(kFile.begin(), kFile.begin() + static_cast<ptrdiff_t>(n)));
        const auto whole = std::prev(kTopLevelEnds.upper_bound(n));
        const bool clean = whole->first == n;

        // A chunk that claims more than the stream holds is not listed, nor anything in it.
        MChunkDirectory dir;
        expectClean(dir.ListTree(f, 0, kToEnd), clean);
        EXPECT_EQ(IdsOf(dir), Ids(kFileTree.begin(), kFileTree.begin() + whole->second));
        // The range the whole file would cover, as a caller holding its length asks for it.
        expectClean(dir.ListTree(f, 0, static_cast<int64_t>(kFile.size())), n == kFile.size());
        EXPECT_EQ(IdsOf(dir), Ids(kFileTree.begin(), kFileTree.begin() + whole->second));

        // Top level: a chunk cut short is listed last, so that reading it fails.
        ASSERT_TRUE(f.Seek(0, kSeekSet));
        expectClean(dir.ListChildren(f, kToEnd), clean);
        EXPECT_EQ(dir.Entries().size(), headersWithin(kTopLevelAt, n));
        for (size_t i = 0; i + 1 < dir.Entries().size(); ++i)
            EXPECT_LE(dir.Entries()[i].EndPosition(), size);

        // The first object, opened as its reader would: every child whose header survived.
        MChunkHeader obj;
        ASSERT_TRUE(f.Seek(0, kSeekSet));
        if (!obj.ReadHeader(f)) continue;
        EXPECT_TRUE(dir.OpenChunk(f, obj, true));
        expectClean(dir.LastStatus(), size >= obj.EndPosition());
        EXPECT_EQ(dir.Entries().size(), headersWithin(kObjChildAt, n));
    }
}

TEST(MChunkDirectory, CorruptLengthsStopTheListingInsideTheStream) {
    struct Case {
        const char* why;
        size_t headerAt;
        uint32_t length;
        Ids tree;  // ListTree over the whole file
        bool treeOk;
        Ids children;  // OpenChunk of OBJ
        bool childrenOk;
    };
    // clang-format off
    const Case kCases[] = {
        {"child past its parent", kBaseAt, 15 + 20, {"OBJ", "MUID", "EMPTY", "NEXT", "DATA"},
         false, {"MUID"}, false},
        {"child past the stream", kBaseAt, 1000, {"OBJ", "MUID", "EMPTY", "NEXT", "DATA"},
         false, {"MUID"}, false},
        {"child of length 0xFFFFFFFF", kBaseAt, 0xFFFFFFFF,
         {"OBJ", "MUID", "EMPTY", "NEXT", "DATA"}, false, {"MUID"}, false},
        // The top-level chunk swallows the rest of the file and then some: a truncated stream.
        {"top level of length 0xFFFFFFFF", 0, 0xFFFFFFFF, {}, false,
         {"MUID", "BASE", "DATA", "EMPTY", "NEXT"}, false},
        {"last chunk one byte past the stream", kNextAt, 13,
         {"OBJ", "MUID", "BASE", "DATA", "DATA", "EMPTY"}, false, {"MUID", "BASE", "DATA"},
         true},
        // OBJ now ends 5 bytes into EMPTY's header; the next top-level header read is garbage.
        {"parent leaves less than a header", 0, 61 + 5, {"OBJ", "MUID", "BASE", "DATA", "DATA"},
         false, {"MUID", "BASE", "DATA"}, false},
        // Well formed again: BASE is empty and its former child becomes OBJ's.
        {"child of length 0", kBaseAt, 0,
         {"OBJ", "MUID", "BASE", "DATA", "DATA", "EMPTY", "NEXT", "DATA"}, true,
         {"MUID", "BASE", "DATA", "DATA"}, true},
    };
    // clang-format on
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        Bytes file = kFile;
        PatchLength(file, c.headerAt, c.length);
        ReadTrackingFile f(file);
        const int64_t size = static_cast<int64_t>(file.size());

        MChunkDirectory dir;
        EXPECT_EQ(dir.ListTree(f, 0, kToEnd).ok(), c.treeOk);
        EXPECT_EQ(IdsOf(dir), c.tree);
        for (const MChunkHeader& e : dir.Entries()) EXPECT_LE(e.EndPosition(), size);

        const MChunkHeader obj = ReadAt(f, 0);
        f.furthest = 0;
        EXPECT_TRUE(dir.OpenChunk(f, obj, true));
        EXPECT_EQ(dir.LastStatus().ok(), c.childrenOk);
        EXPECT_EQ(IdsOf(dir), c.children);
        EXPECT_LE(f.furthest, obj.EndPosition());
    }
}

// Each 12-byte header holds the next as its only child, 200,000 deep: recursion per level
// would overflow the stack long before the end (the sanitizer build makes frames larger).
TEST(MChunkDirectory, DeepNestingListsWithoutExhaustingTheStack) {
    constexpr uint32_t kDepth = 200000;
    Bytes file;
    file.reserve(size_t{kDepth} * 12);
    for (uint32_t i = 0; i < kDepth; ++i) {
        const Bytes h = Header("NEST", 2, 1, 12 * (kDepth - 1 - i));
        file.insert(file.end(), h.begin(), h.end());
    }
    MMemFile f(file);
    MChunkDirectory dir;
    ASSERT_TRUE(dir.ListTree(f, 0, kToEnd).ok());
    ASSERT_EQ(dir.Entries().size(), kDepth);
    EXPECT_EQ(dir.Entries().back().HeaderPosition(), int64_t{12} * (kDepth - 1));
    EXPECT_EQ(dir.Entries().back().Length(), 0u);

    // The same file cut in the middle: the outermost chunk overruns the stream, nothing listed.
    MMemFile cut(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(file.size() / 2)));
    EXPECT_EQ(dir.ListTree(cut, 0, kToEnd).code(), StatusCode::Corrupt);
    EXPECT_TRUE(dir.Entries().empty());
}
