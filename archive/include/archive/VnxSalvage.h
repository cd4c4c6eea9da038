#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "docmodel/IVSTLData.h"
#include "docmodel/MDynPtr.h"
#include "foundation/Status.h"

// Reading what is left of a damaged archive: which bytes of its document are known to be
// right, and which parts lie wholly in them.
//
// What is promised. A byte of the document counts as known only when it is proven:
//  - a block of the packer (64 KB of the document, deflated on its own after the 32 KB
//    before it and ended by a sync flush) that deflates again, exactly as the packer made
//    it, to its own bytes in the file is intact; its own bytes are known, and the bytes it
//    copied from the window are known where the block before holds them known;
//  - a block that does not inflate, does not end exactly at its sync mark, makes other than
//    its share of the document, or whose window is known and which does not deflate again to
//    its bytes, is lost, with every byte of a later block copied from it;
//  - a block whose window holds lost bytes cannot be deflated again to be checked: it is
//    taken on inflating exactly to its sync mark under two made-up windows, but only once a
//    damaged block was found (the damage is then located) or a block of the file was proven
//    (the file is the packer's own);
//  - a whole stream that inflates and whose Adler-32 matches is known at once (a stream of
//    another packer, or ours with its header, method, length or zlib header hit); a stream
//    of another packer that does not is not recovered at all.
// So one damaged place loses the block it lies in and what later blocks copied from it,
// nothing else, and nothing is ever recovered wrong from it. A stored payload has nothing to
// check against: its bytes are taken as they are and only the parts' own checks apply.
struct VnxRecoveredDocument {
    std::vector<uint8_t> document;           // the payload's document (lost bytes are 0)
    std::vector<uint8_t> known;              // per byte: 1 when known right
    bool damaged = false;                    // something of the file was found damaged
    std::string damage;                      // where, in words ("the document's length field")
    std::optional<uint64_t> documentOffset;  // the first lost byte of the document
    std::optional<uint64_t> fileOffset;      // where the first damaged piece starts in the file
    bool KnownSpan(size_t from, size_t to) const;
};

// Recovers what can be proven of the document of a VNX file held in `file` (header included).
VnxRecoveredDocument RecoverVnxDocument(std::span<const uint8_t> file);

// One part found in the document.
struct VnxSalvagedPart {
    std::string name;
    uint64_t begin = 0, end = 0;  // its object chunk in the document
    MDynPtr<IVSTLData> mesh;      // set when recovered: read and decoded, in no model
};

struct VnxSalvage {
    Status status;  // why nothing could be looked at (unreadable, not a VNX file)
    VnxRecoveredDocument recovered;
    std::vector<VnxSalvagedPart> parts;  // recovered, in document order
    std::vector<VnxSalvagedPart> lost;   // named when their name lies in known bytes
    // Document spans whose lost bytes no part found around them covers: parts may lie there.
    std::vector<std::pair<uint64_t, uint64_t>> unknownSpans;
    // The part whose bytes the first damage falls in, or the first part after it.
    std::string firstHit;
    // How many parts the document holds, when its scene says (otherwise parts + lost).
    size_t total = 0;
};

// Reads the archive at `path` and recovers every part that lies wholly in known bytes of its
// document, decodes to the end of its mesh data and agrees with what the document says of it.
VnxSalvage SalvageVnxFile(const std::string& path);
VnxSalvage SalvageVnxBytes(std::span<const uint8_t> file);

// Writes the recovered parts into a new archive at `output` (their coded meshes as they are,
// so that they extract as they did). Never writes over `input` (the same file under any name).
Status WriteSalvagedArchive(const VnxSalvage& salvage, const std::string& input,
                            const std::string& output);

// One line per lost part ("part 'gear' (document bytes 70000-90000)") and unknown span.
std::vector<std::string> DescribeLostParts(const VnxSalvage& salvage);
// Where the first damage is, in words: offsets and the part it hits.
std::string DescribeDamage(const VnxSalvage& salvage);
