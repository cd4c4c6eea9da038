// Top-level object chunks: writing one object, reading one back by its tag and identity.

#include <string_view>

#include "docmodel/MDependency.h"
#include "docmodel/MDynBase.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MDynPtr.h"
#include "docmodel/MUID.h"
#include "foundation/MChunkDirectory.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

void SkipChunk(MFile& stream, const MChunkHeader& chunk) {
    if (!stream.Seek(chunk.EndPosition(), kSeekSet)) stream.Seek(0, kSeekEnd);
}

bool ReadWords(MFile& stream, const MChunkHeader& data, MUIDWords* id) {
    return data.Length() >= 8 && stream.Seek(data.DataPosition(), kSeekSet) &&
           stream.ReadU32(&id->word1) && stream.ReadU32(&id->word2);
}

// The identity of a top-level object: its first child "MUID" of major 2 read directly, or
// else, anywhere inside the chunk, a "MUID" chunk of major 2 holding a "DATA" child of
// major 2 with the two words (an older layout).
bool ReadStoredIdentity(MFile& stream, const MChunkHeader& object, MUIDWords* id) {
    MChunkHeader first;
    if (object.Length() >= MChunkHeader::kSize && stream.Seek(object.DataPosition(), kSeekSet) &&
        first.ReadHeader(stream) && first.HasId("MUID"))
        return first.Major() == 2 && first.EndPosition() <= object.EndPosition() &&
               ReadWords(stream, first, id);
    MChunkDirectory tree;
    (void)tree.ListTree(stream, object.DataPosition(), object.EndPosition());
    for (const MChunkHeader& entry : tree.Entries()) {
        if (!entry.HasId("MUID") || entry.Major() != 2) continue;
        MChunkDirectory inside;
        if (!stream.Seek(entry.DataPosition(), kSeekSet)) return false;
        (void)inside.ListChildren(stream, entry.Length());
        MChunkHeader want("DATA", 2, 0);
        if (const MChunkHeader* data = inside.FindChunk2(stream, nullptr, want, 0, false))
            return ReadWords(stream, *data, id);
        return false;
    }
    return false;
}

}  // namespace

bool WriteObject(MDynBase& object, MFile& stream) { return object.Write(stream); }

int ReadObject(MDynPtr<MDynBase>* handle, MFile& stream) {
    MChunkHeader chunk;
    if (!chunk.ReadHeader(stream)) {
        handle->Reset();
        return kReadObjectEnd;
    }
    handle->Reset();
    const MDynClass* cls = FindClassByTag(chunk.Id());
    if (!cls || !cls->Factory()) {
        SkipChunk(stream, chunk);
        return kReadObjectSkipped;
    }
    const bool identified =
        cls == &MUID::StaticClass() || FindClass(cls, &MUID::StaticClass(), kSearchBases);
    if (identified && chunk.Major() >= 2) {
        MUIDWords id;
        if (!ReadStoredIdentity(stream, chunk, &id)) {
            SkipChunk(stream, chunk);
            return kReadObjectFailed;
        }
        *handle = MUID::FindOrCreate(id, *cls);
    } else {
        // A class without identity, or a legacy inline chunk (which has no identity chunk):
        // a new object that gets its identity when first needed.
        *handle = CreateObject(*cls);
    }
    if (!*handle || !stream.Seek(chunk.HeaderPosition(), kSeekSet) || !(*handle)->Read(stream)) {
        // Links made before the failure would otherwise hold the object in a cycle.
        if (MDependency* d = MDynCast<MDependency>(handle->Get())) d->DropLinks();
        handle->Reset();
        SkipChunk(stream, chunk);
        return kReadObjectFailed;
    }
    return kReadObjectOk;
}

void Clone(MDynPtr<MDynBase>* handle, MDynBase& source) {
    *handle = CreateObject(source.GetClass());
    if (*handle) (*handle)->CopyFrom(source);
}
