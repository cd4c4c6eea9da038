#include "docmodel/IVParStroke.h"

#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {
constexpr uint32_t kPayload = 16;  // colour, first value, second value, size
}  // namespace

bool IVParStroke::WriteStroke(MFile& stream) {
    return color.Write(stream) && stream.WriteU32(firstValue) && stream.WriteU32(secondValue) &&
           stream.WriteU32(size);
}

bool IVParStroke::ReadStroke(MFile& stream, const MChunkHeader& data) {
    return data.Length() >= kPayload && color.Read(stream) && stream.ReadU32(&firstValue) &&
           stream.ReadU32(&secondValue) && stream.ReadU32(&size);
}
