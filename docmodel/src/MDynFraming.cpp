/*
 * Frames an object as a chunk named by its class tag, holding the identity, the parts of its base
 * classes and a DATA chunk with its own fields. The callers supply the contents as callbacks.
 * Reading looks the parts up among the child chunks instead of relying on their order.
 */
#include "docmodel/MDynFraming.h"

#include "docmodel/MDynBase.h"
#include "docmodel/MDynClass.h"
#include "foundation/MChunkDirectory.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

bool WriteFramedObject(MFile& stream, MDynBase& object, const MDynClass& cls,
                       std::initializer_list<MDynPartWriter> bases, const MDynDataWriter& data) {
    MChunkHeader chunk(std::string_view(cls.Tag()));
    if (!chunk.WriteHeader(stream) || !object.WriteIdentity(stream, cls)) return false;
    // An empty writer is skipped, and a failing one ends the write with the outer chunk still
    // open.
    for (const MDynPartWriter& base : bases)
        if (base && !base(stream)) return false;
    MChunkHeader own("DATA", cls.Major(), cls.Minor());
    if (!own.WriteHeader(stream) || !data(stream) || !own.CloseChunk(stream)) return false;
    return chunk.CloseChunk(stream);
}

bool ReadFramedObject(MFile& stream, const MDynClass& cls,
                      std::initializer_list<std::pair<const MDynClass*, MDynPartReader>> bases,
                      const MDynDataReader& data) {
    MChunkHeader chunk;
    if (!chunk.ReadHeader(stream)) return false;
    bool ok = true;
    if (chunk.Major() < 2) {
        // Legacy inline form: the fields follow the header.
        ok = chunk.Major() == cls.Major() && data(stream, chunk);
    } else {
        MChunkDirectory children;
        if (!children.OpenChunk(stream, chunk, true)) return false;
        for (const auto& [baseClass, read] : bases) {
            if (!baseClass) continue;
            MChunkHeader want(std::string_view(baseClass->Tag()));
            // A base part that is absent is no error; that base keeps the values it has.
            const MChunkHeader* found = children.FindChunk2(stream, nullptr, want, 0, false);
            if (!found) continue;
            // The stream goes back to the part's header, not its data, because the base reader
            // reads the header itself.
            if (!stream.Seek(found->HeaderPosition(), kSeekSet) || !read(stream)) return false;
        }
        MChunkHeader want("DATA", cls.Major(), cls.Minor());
        // If no DATA chunk is found, the callback does not run and the result stays true.
        if (const MChunkHeader* found = children.FindChunk2(stream, nullptr, want, 0, true)) {
            const MChunkHeader entry = *found;
            ok = data(stream, entry);
        }
    }
    // A chunk that claims more than a truncated stream holds ends the stream: the reader
    // stands at its end, where no further header is found.
    if (!stream.Seek(chunk.EndPosition(), kSeekSet)) stream.Seek(0, kSeekEnd);
    return ok;
}
