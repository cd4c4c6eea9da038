#pragma once

// What the archive tests share: a folder of their own, STL and archive files made to order, and
// a look inside an archive's document.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/CVnxArchive.h"
#include "archive/VnxContainer.h"
#include "foundation/MEndian.h"
#include "testsupport/Corpus.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TestStl.h"

namespace archivetest {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

using testsupport::ReadFile;

// A folder of its own per test, removed afterwards.
class ArchiveTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_temp.PathOf(name); }

    // A binary STL file of `facets` separate triangles, each a little further along x.
    std::string WriteStl(const std::string& name, int facets) const {
        return WriteFile(name, testsupport::BinaryStl(testsupport::StlStrip(facets)));
    }

    // An archive `name` of a gear and a bolt of the given facet counts, saved by a model of
    // its own; its path.
    std::string SaveGearAndBolt(const std::string& name, int gear, int bolt) const {
        const std::string path = PathOf(name);
        CVnxArchive a;
        a.ResetScene();
        EXPECT_EQ(a.AddStl(WriteStl("gear.stl", gear)), 0);
        EXPECT_EQ(a.AddStl(WriteStl("bolt.stl", bolt)), 0);
        EXPECT_EQ(a.SaveArchive(path), 0);
        return path;
    }

    std::string WriteFile(const std::string& name, const Bytes& bytes) const {
        const std::string path = PathOf(name);
        testsupport::WriteFile(path, bytes);
        return path;
    }

    testsupport::TempFolder m_temp{"archive"};
    fs::path m_dir = m_temp.Path();
};

// The unpacked document D of an archive file (4-byte length field, then the objects).
inline Bytes Unpack(const Bytes& file) {
    Bytes d;
    EXPECT_TRUE(UnpackBuffer(&d, std::span<const uint8_t>(file).subspan(kVnxHeaderSize)));
    return d;
}

// An archive file around document D, as the saver makes it.
inline Bytes Pack(const Bytes& file, const Bytes& d) {
    Bytes packed;
    PackBuffer(&packed, d);
    Bytes out(kVnxHeaderSize + packed.size());
    std::copy(file.begin(), file.begin() + kVnxHeaderSize, out.begin());
    std::copy(packed.begin(), packed.end(), out.begin() + kVnxHeaderSize);
    return out;
}

struct TopChunk {
    std::string tag;
    size_t at, end;
};

// The top-level chunks of D: u8[6] id, u8 major, u8 minor, u32 length, then the body.
inline std::vector<TopChunk> TopChunks(const Bytes& d) {
    std::vector<TopChunk> chunks;
    for (size_t at = 4; at + 12 <= d.size();) {
        const uint32_t length = LoadLE32(&d[at + 8]);
        std::string tag(reinterpret_cast<const char*>(&d[at]), 6);
        tag.resize(std::strlen(tag.c_str()));
        chunks.push_back({tag, at, at + 12 + length});
        at += 12 + length;
    }
    return chunks;
}

inline Bytes Chunk(const char* tag, const Bytes& body) {
    Bytes c(12 + body.size(), 0);
    std::memcpy(c.data(), tag, std::strlen(tag));
    c[6] = 2;
    c[7] = 1;
    StoreLE32(&c[8], uint32_t(body.size()));
    std::copy(body.begin(), body.end(), c.begin() + 12);
    return c;
}

inline std::vector<std::string> Names(const CVnxArchive& a) {
    std::vector<std::string> names;
    for (const PartEntry& e : a.Parts()) names.push_back(e.name);
    return names;
}

// Document D with an object of a class no program registers, placed before the scene (the last
// top-level chunk): reading it skips that object and gives result 1.
inline Bytes WithUnknownObject(const Bytes& d) {
    const std::vector<TopChunk> chunks = TopChunks(d);
    Bytes out(d.begin(), d.begin() + ptrdiff_t(chunks.back().at));
    const Bytes unknown = Chunk("QQXYZ", Chunk("DATA", Bytes(5, 1)));
    out.insert(out.end(), unknown.begin(), unknown.end());
    out.insert(out.end(), d.begin() + ptrdiff_t(chunks.back().at), d.end());
    return out;
}

}  // namespace archivetest
