/*
 * Checks how a document is packed into a payload and read back: a method byte, then either the
 * document as it stands (method 0) or a little-endian u32 length and a zlib stream. Long documents
 * are deflated in blocks of kVnxDeflateBlock, and a VnxPackCache carries those blocks from a save
 * or an open into the next save. Neither the thread count nor blocks reused that way may change
 * the stream, so it is compared byte for byte. zlib's compress2 and uncompress serve as the
 * independent reference, and the documents come from seeded generators, so a failure repeats.
 */
#include "archive/VnxContainer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "VnxContainer_internal.h"
#include "foundation/MEndian.h"

namespace {

// The low byte of each mt19937 output. The standard fixes that generator's sequence, so a seed
// gives the same bytes with any library.
std::vector<uint8_t> Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
}

}  // namespace

TEST(PackBuffer, StoresShortOrIncompressibleDocumentsAndDeflatesTheRest) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> shortDoc(20, 0);
    EXPECT_FALSE(PackBuffer(&out, shortDoc));
    // False means stored: the method byte 0 and then the 20 bytes, hence 21.
    ASSERT_EQ(out.size(), 21u);
    EXPECT_EQ(out[0], 0);

    const std::vector<uint8_t> noise = Random(5000, 1);
    EXPECT_FALSE(PackBuffer(&out, noise)) << "saving less than 10 % is not worth it";
    ASSERT_EQ(out.size(), 5001u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), noise);

    const std::vector<uint8_t> zeros(1000, 0);
    ASSERT_TRUE(PackBuffer(&out, zeros));
    EXPECT_EQ(out[0], 1);
    // The length 1000 is 0x03E8, so the four bytes after the method byte are E8 03 00 00, low byte
    // first.
    EXPECT_EQ(out[1], 0xE8);
    EXPECT_EQ(out[2], 0x03);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[4], 0);
    // 900 is 90 % of the 1000 bytes, the saving below which a document is stored instead.
    EXPECT_LT(out.size(), 900u);
}

TEST(PackBuffer, WritesExactlyZlibsOwnStreamAtTheContainersSettings) {
    // compress2 at level 9 uses window bits 15, memory level 8 and the default strategy: the
    // same stream the container must carry, whatever deflate implementation is linked.
    std::vector<uint8_t> doc;
    // The values repeat every 23 bytes, so this deflates well. 4000 bytes are also far less than
    // one block, so the packer makes no cut and its stream can equal one from a single compress2
    // call.
    for (int i = 0; i < 4000; ++i) doc.push_back(uint8_t((i * 7) % 23));
    std::vector<uint8_t> out;
    ASSERT_TRUE(PackBuffer(&out, doc));
    // Both a capacity and a result: compress2 gets the room available and replaces it with the
    // bytes written, which is why the buffer is resized afterwards.
    uLongf size = compressBound(doc.size());
    std::vector<uint8_t> reference(size);
    ASSERT_EQ(compress2(reference.data(), &size, doc.data(), doc.size(), 9), Z_OK);
    reference.resize(size);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 5, out.end()), reference);
    // 78 DA is the zlib header for a 32 KB window and the highest compression class. Another level
    // or window size would show here first.
    EXPECT_EQ(reference[0], 0x78);
    EXPECT_EQ(reference[1], 0xDA);
}

namespace {

// A document of `blocks` deflate blocks and a bit that compresses about as a mesh stream does:
// repeats at every distance up to the window, and noise.
std::vector<uint8_t> LongDocument(size_t blocks, unsigned seed) {
    // Mixes copies and new bytes until the length is reached; the same seed gives the same
    // document, which tests rely on when they call this twice or compare runs.
    std::mt19937 rng(seed);
    std::vector<uint8_t> doc;
    // The extra 12345 bytes make a last, partial block, so a document of 5 blocks has 5 cuts and a
    // tail that ends the stream.
    const size_t n = blocks * kVnxDeflateBlock + 12345;
    while (doc.size() < n) {
        // The first 65 bytes are always new, so a copy has something to reach back to; after that
        // about two steps in three are copies.
        if (doc.size() > 64 && rng() % 3 != 0) {
            // Distances run from 1 to at most 40000, which is beyond deflate's 32768 byte window,
            // so some repeats are out of the compressor's reach.
            const size_t back = 1 + rng() % std::min<size_t>(doc.size() - 1, 40000);
            const size_t run = 3 + rng() % 30;
            // The source moves along with the growing end, so a distance shorter than the run
            // repeats what was just written: with back 1 and run 5 the last byte is added five
            // times.
            for (size_t i = 0; i < run; ++i) doc.push_back(doc[doc.size() - back]);
        } else {
            doc.push_back(uint8_t(rng() % 16));
        }
    }
    // A run of up to 32 bytes can overshoot n by as much as 31, so the excess is cut off.
    doc.resize(n);
    return doc;
}

// Inflates a payload with zlib alone, so that a mistake shared by PackBuffer and UnpackBuffer
// cannot hide. The first 5 bytes, method and length, are skipped. Z_OK also means that the
// stream's closing checksum matched.
std::vector<uint8_t> Inflated(const std::vector<uint8_t>& packed, size_t length) {
    std::vector<uint8_t> back(length);
    uLongf size = back.size();
    EXPECT_EQ(uncompress(back.data(), &size, packed.data() + 5, packed.size() - 5), Z_OK);
    back.resize(size);
    return back;
}

}  // namespace

TEST(PackBuffer, DeflatesInBlocksToOneStreamWhateverTheThreads) {
    const std::vector<uint8_t> doc = LongDocument(5, 3);
    std::vector<uint8_t> one, many;
    ASSERT_TRUE(PackBuffer(&one, doc, kVnxMinimumPackLength, nullptr, 1));
    ASSERT_TRUE(PackBuffer(&many, doc, kVnxMinimumPackLength, nullptr, 8));
    EXPECT_EQ(one, many) << "the stream depends on the threads";
    EXPECT_EQ(Inflated(one, doc.size()), doc) << "zlib's own inflate reads it";
    // Cutting costs next to nothing against one stream over the whole.
    uLongf size = compressBound(doc.size());
    std::vector<uint8_t> whole(size);
    ASSERT_EQ(compress2(whole.data(), &size, doc.data(), doc.size(), 9), Z_OK);
    // The 5 bytes in front of the stream are left out, as compress2 writes none. Flushing at each
    // cut may cost up to half a percent.
    EXPECT_LT(double(one.size() - 5), double(size) * 1.005);
}

TEST(PackBuffer, TakesABlockDeflatedAheadOnlyWhereTheDocumentHoldsItsBytes) {
    const std::vector<uint8_t> doc = LongDocument(5, 11);
    std::vector<uint8_t> fresh;
    ASSERT_TRUE(PackBuffer(&fresh, doc, kVnxMinimumPackLength, nullptr, 4));
    // Made at level 1, a block shows whether it was taken; either way the stream holds the
    // document.
    const auto levelOne = [](std::span<const uint8_t> source) {
        // Negative window bits give raw deflate without a zlib header or checksum, since the block
        // has to stand in the middle of another stream. The window goes in as the dictionary, so
        // matches may reach back before the block, and the sync flush ends the output on a byte
        // boundary without marking the stream as finished.
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        EXPECT_EQ(deflateSetDictionary(&z, source.data(), uInt(kVnxDeflateWindow)), Z_OK);
        // Twice the source is ample room, so a single deflate call takes all the input and
        // completes the flush.
        std::vector<uint8_t> out(2 * source.size());
        z.next_in = const_cast<Bytef*>(source.data() + kVnxDeflateWindow);
        z.avail_in = uInt(source.size() - kVnxDeflateWindow);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    // The bytes block k depends on: the window before it and then the block itself. k must be at
    // least 1, or the start would wrap below zero, and the block must be a full one. That is why
    // the cases for blocks 0 and 5 borrow the bytes of blocks 1 and 4.
    const auto sourceOf = [&](size_t k) {
        const size_t start = k * kVnxDeflateBlock - kVnxDeflateWindow;
        return std::vector<uint8_t>(
            doc.begin() + ptrdiff_t(start),
            doc.begin() + ptrdiff_t(start + kVnxDeflateWindow + kVnxDeflateBlock));
    };
    // index is the place the block is offered for, source the bytes it was made from; the two
    // disagree in the cases that must be refused.
    struct Case {
        const char* why;
        size_t index;
        std::vector<uint8_t> source;
        bool taken;
    };
    std::vector<Case> cases = {
        {"the document's bytes", 2, sourceOf(2), true},
        {"the next to last block", 4, sourceOf(4), true},
        {"another block's bytes", 3, sourceOf(2), false},
        {"a byte of the window differs", 2, sourceOf(2), false},
        {"a byte of the block differs", 2, sourceOf(2), false},
        {"the first block, which has no whole window", 0, sourceOf(1), false},
        {"the last block, which ends the stream", 5, sourceOf(4), false},
    };
    // Byte 100 lies in the window and the last byte in the block. The block is deflated from the
    // altered source, so it is consistent in itself and just the comparison with the document can
    // reject it. A differing window matters as much as a differing block, because matches copy
    // from it.
    cases[3].source[100] ^= 1;
    cases[4].source.back() ^= 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        VnxPackCache cache;
        cache.ahead.push_back({c.index, c.source, levelOne(c.source), nullptr});
        std::vector<uint8_t> packed;
        ASSERT_TRUE(PackBuffer(&packed, doc, kVnxMinimumPackLength, &cache, 4));
        // All other blocks are made as in the fresh stream, so a difference can come only from the
        // level 1 block having been used.
        EXPECT_EQ(packed != fresh, c.taken);
        EXPECT_EQ(cache.aheadTaken, c.taken ? 1u : 0u);
        EXPECT_EQ(Inflated(packed, doc.size()), doc);
        EXPECT_TRUE(cache.ahead.empty()) << "used once";
    }
}

TEST(PackBuffer, ReusesTheBlocksOfAnUnchangedStartAndGivesTheSameStream) {
    const std::vector<uint8_t> before = LongDocument(6, 5);
    struct Case {
        const char* why;
        size_t keep;  // bytes kept from the start; the rest is new
    };
    // A block can be reused if both its bytes and the window before it are unchanged. Keeping 3
    // blocks and 7 bytes leaves blocks 0 to 2 usable. Keeping 4 blocks less 10 bytes also leaves
    // just those: block 3 changes in its last 10 bytes, and these lie in the window of block 4.
    const Case kCases[] = {
        {"a change in the last block", 6 * kVnxDeflateBlock + 100},
        {"a change in the middle", 3 * kVnxDeflateBlock + 7},
        {"a change inside the window before a cut", 4 * kVnxDeflateBlock - 10},
        {"a change at the very start", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> after(before.begin(), before.begin() + ptrdiff_t(c.keep));
        const std::vector<uint8_t> tail = LongDocument(2, 9);
        after.insert(after.end(), tail.begin(), tail.end());
        std::vector<uint8_t> fresh, reused, packed, document;
        ASSERT_TRUE(PackBuffer(&fresh, after, kVnxMinimumPackLength, nullptr, 4));
        // From the last save in this process, and from the file it wrote.
        VnxPackCache saved;
        ASSERT_TRUE(PackBuffer(&packed, before, kVnxMinimumPackLength, &saved, 4));
        // Six full blocks are remembered; the partial seventh is not, as it ends the stream.
        EXPECT_EQ(saved.blocks.size(), 6u);
        // Opened on one thread (one inflate, then the cuts checked) and on four (the blocks
        // inflated side by side).
        VnxPackCache opened, openedSideBySide;
        ASSERT_TRUE(UnpackBuffer(&document, packed, &opened, 1));
        EXPECT_EQ(document, before);
        std::vector<uint8_t> again;
        ASSERT_TRUE(UnpackBuffer(&again, packed, &openedSideBySide, 4));
        EXPECT_EQ(again, before);
        ASSERT_EQ(opened.blocks.size(), saved.blocks.size());
        ASSERT_EQ(openedSideBySide.blocks.size(), saved.blocks.size());
        for (VnxPackCache* cache : {&saved, &opened, &openedSideBySide}) {
            ASSERT_TRUE(PackBuffer(&reused, after, kVnxMinimumPackLength, cache, 4));
            // Reuse must not be visible in the result: the stream equals one packed without a
            // cache, whichever way the cache was filled.
            EXPECT_EQ(reused, fresh);
        }
    }
    // A stream made in one piece has no cuts to reuse.
    uLongf size = compressBound(before.size());
    // The stream is written 5 bytes in, leaving room for the method byte and the length, which are
    // filled in by hand below.
    std::vector<uint8_t> whole(size + 5);
    ASSERT_EQ(compress2(whole.data() + 5, &size, before.data(), before.size(), 9), Z_OK);
    whole.resize(size + 5);
    whole[0] = 1;
    StoreLE32(&whole[1], uint32_t(before.size()));
    VnxPackCache cache;
    std::vector<uint8_t> document;
    ASSERT_TRUE(UnpackBuffer(&document, whole, &cache));
    EXPECT_EQ(document, before);
    EXPECT_TRUE(cache.blocks.empty());
}

TEST(UnpackBuffer, FindsThePackersCutsPastBytesThatOnlyLookLikeOne) {
    // Runs of random bytes that hold 00 00 FF FF here and there between compressible text:
    // deflate stores the random runs, so the length bytes of a sync flush's empty stored block
    // stand in the stream where no cut is.
    std::mt19937 rng(11);
    const std::vector<uint8_t> text = LongDocument(6, 4);
    std::vector<uint8_t> doc;
    // Each pass adds 24000 bytes of text, 40000 random bytes and 8 markers of 4 bytes, 64032 in
    // all. The text is used up more slowly than the document grows, so its end is not reached.
    for (size_t at = 0; doc.size() < 6 * kVnxDeflateBlock + 999;) {
        doc.insert(doc.end(), text.begin() + ptrdiff_t(at), text.begin() + ptrdiff_t(at + 24000));
        at += 24000;
        for (int i = 0; i < 40000; ++i) {
            doc.push_back(uint8_t(rng()));
            if (i % 5000 == 0)
                for (const uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) doc.push_back(b);
        }
    }
    VnxPackCache saved;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(PackBuffer(&packed, doc, kVnxMinimumPackLength, &saved, 4));
    const size_t cuts = saved.blocks.size();
    ASSERT_EQ(cuts, doc.size() / kVnxDeflateBlock);
    size_t places = 0;
    for (size_t i = 0; i + 4 <= packed.size(); ++i)
        places +=
            packed[i] == 0 && packed[i + 1] == 0 && packed[i + 2] == 0xFF && packed[i + 3] == 0xFF;
    // Each real cut accounts for one such place, so more than twice the cuts means that the false
    // ones outnumber the real ones.
    ASSERT_GT(places, 2 * cuts) << "the stream should hold such bytes where no cut is";
    for (const int threads : {1, 0}) {
        SCOPED_TRACE(threads);
        VnxPackCache opened;
        std::vector<uint8_t> document;
        ASSERT_TRUE(UnpackBuffer(&document, packed, &opened, threads));
        EXPECT_EQ(document, doc);
        ASSERT_EQ(opened.blocks.size(), cuts);
        for (size_t k = 0; k < cuts; ++k) {
            // The cuts found on opening must be the packer's own, in position and in deflated
            // bytes, or the next save would reuse the wrong pieces.
            EXPECT_EQ(opened.blocks[k].end, saved.blocks[k].end);
            EXPECT_TRUE(std::ranges::equal(opened.blocks[k].deflated, saved.blocks[k].deflated))
                << k;
        }
    }
}

TEST(UnpackBuffer, RoundTripsAndRefusesDamage) {
    std::vector<uint8_t> doc;
    for (int i = 0; i < 3000; ++i) doc.push_back(uint8_t(i % 97 < 50 ? 0 : i));
    std::vector<uint8_t> packed, back;
    ASSERT_TRUE(PackBuffer(&packed, doc));
    ASSERT_TRUE(UnpackBuffer(&back, packed));
    EXPECT_EQ(back, doc);

    EXPECT_TRUE(UnpackBuffer(&back, std::vector<uint8_t>{0}));
    EXPECT_TRUE(back.empty()) << "a stored payload of one byte is an empty document";
    // Without even a method byte there is no payload, which is a refusal and not an empty
    // document.
    EXPECT_FALSE(UnpackBuffer(&back, std::vector<uint8_t>{}));

    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> liar = packed;  // declares far more than 1032 x its stream
    // Byte 4 is the top byte of the length, so 3000 (0x00000BB8) becomes 0x7F000BB8, over two
    // billion.
    liar[4] = 0x7F;
    std::vector<uint8_t> longer = packed;  // declares one byte more than the stream holds
    // The low length byte goes from B8 to B9 without a carry, so 3001 bytes are declared.
    longer[1] = uint8_t(longer[1] + 1);
    const Case cases[] = {
        {"truncated stream", std::vector<uint8_t>(packed.begin(), packed.end() - 7)},
        {"only the length", std::vector<uint8_t>(packed.begin(), packed.begin() + 5)},
        {"length cut short", {1, 2, 3}},
        {"impossible length", liar},
        {"stream shorter than its length", longer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(UnpackBuffer(&back, c.bytes));
    }
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = packed;
        // The xor value is 1 to 255, never 0, so the byte really changes. Starting at 5 keeps the
        // method and length intact, and the damage falls in the stream.
        damaged[5 + rng() % (damaged.size() - 5)] ^= uint8_t(1 + rng() % 255);
        UnpackBuffer(&back, damaged);  // fails or unpacks something; never reads past the data
    }
}

TEST(ClassifyVnxFile, TellsVnxFilesFromTheEncryptedVariantAndOthers) {
    struct Case {
        std::string head;
        VnxFileKind kind;
    };
    // The explicit counts matter: the heads end in a zero byte, at which a plain literal would
    // stop, leaving 8 bytes and no payload.
    const Case cases[] = {
        {std::string("DUZUDO\x02\x01\x00", 9), VnxFileKind::kVnx},
        {std::string("DUZUAB\x02\x01\x00", 9), VnxFileKind::kEncrypted},
        {std::string("ABCDEFGHIJ"), VnxFileKind::kNotVnx},
        {std::string("DUZUDO\x02\x01", 8), VnxFileKind::kNotVnx},  // no payload at all
        {std::string(""), VnxFileKind::kNotVnx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        const std::vector<uint8_t> bytes(c.head.begin(), c.head.end());
        EXPECT_EQ(ClassifyVnxFile(bytes), c.kind);
    }
}

TEST(VnxDeflatedLength, ReadsTheDeclaredLengthOfADeflatedPayloadOnly) {
    struct Case {
        const char* why;
        std::vector<uint8_t> packed;
        std::optional<uint32_t> length;
    };
    // Just the prefix is read, so five bytes are enough even where no stream follows. 78 56 34 12
    // reads as 0x12345678, low byte first.
    const Case cases[] = {
        {"deflated: u32 L after the method byte",
         {1, 0x78, 0x56, 0x34, 0x12, 0x78, 0xDA},
         0x12345678},
        {"the largest length", {1, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
        {"any method byte but 0 is deflated", {7, 5, 0, 0, 0}, 5},
        {"stored: the rest is the document", {0, 5, 0, 0, 0}, std::nullopt},
        {"too short to hold L", {1, 5, 0, 0}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A buffer of exactly the payload, so that the sanitizer sees a read past it.
        EXPECT_EQ(VnxDeflatedLength(std::vector<uint8_t>(c.packed)), c.length);
    }
}

TEST(UnpackBuffer, SideBySideAgreesWithOneInflateOnDamagedStreams) {
    // Whatever a damaged stream of the packer's blocks gives on one thread, it gives side by
    // side: the same document, or a refusal.
    const std::vector<uint8_t> doc = LongDocument(4, 7);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(PackBuffer(&packed, doc));
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> damaged = packed;
        // Round 0 leaves the stream whole, so that the comparison also covers a successful unpack.
        if (round > 0) damaged[5 + rng() % (damaged.size() - 5)] ^= uint8_t(1 + rng() % 255);
        std::vector<uint8_t> one, four;
        const bool byOne = UnpackBuffer(&one, damaged, nullptr, 1);
        ASSERT_EQ(UnpackBuffer(&four, damaged, nullptr, 4), byOne) << round;
        // After a refusal the output is unspecified here, so the documents are compared only when
        // both succeeded.
        if (byOne) {
            EXPECT_EQ(four, one) << round;
        }
        if (round == 0) {
            EXPECT_EQ(four, doc);
        }
    }
}

TEST(UnpackBuffer, InflatesThePackersBlocksSideBySideAndNothingElse) {
    // The packer's own stream is inflated side by side, to the document and its cuts.
    const std::vector<uint8_t> doc = LongDocument(5, 3);
    std::vector<uint8_t> packed;
    VnxPackCache saved;
    ASSERT_TRUE(PackBuffer(&packed, doc, kVnxMinimumPackLength, &saved, 4));
    // InflateSideBySide takes the zlib stream itself, so method and length are dropped, and the
    // output has to be sized to the document beforehand.
    const std::span<const uint8_t> stream = std::span<const uint8_t>(packed).subspan(5);
    std::vector<uint8_t> out(doc.size());
    std::vector<size_t> ends;
    size_t used = 0;
    ASSERT_TRUE(archive::detail::InflateSideBySide(stream, out, 4, &ends, &used));
    EXPECT_EQ(out, doc);
    // The count covers the whole stream, from the zlib header to the checksum after the last
    // block.
    EXPECT_EQ(used, stream.size());
    ASSERT_EQ(ends.size(), saved.blocks.size());
    // Neighbouring ends are subtracted, so the check does not depend on where the offsets start:
    // the distance from end k to end k + 1 is the deflated size of block k + 1.
    for (size_t k = 0; k + 1 < ends.size(); ++k)
        EXPECT_EQ(ends[k + 1] - ends[k], saved.blocks[k + 1].deflated.size()) << k;
    // One stream over the whole document has no cuts, and is left to the one-pass inflate.
    uLongf size = compressBound(doc.size());
    std::vector<uint8_t> whole(size);
    ASSERT_EQ(compress2(whole.data(), &size, doc.data(), doc.size(), 9), Z_OK);
    whole.resize(size);
    // False here does not mean damage, as compress2 has just made this stream; it tells the caller
    // to inflate in one pass.
    EXPECT_FALSE(archive::detail::InflateSideBySide(whole, out, 4, &ends, &used));
}
