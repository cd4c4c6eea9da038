/*
 * Keeps a scene's objects in five parallel lists (object, parameters, layer key, placement,
 * enabled flag), ordered by layer key, and measures, orients and serializes them. AddObject and
 * RemoveObject change the five lists at one index and keep the per-kind counts in step, so an
 * index names the same entry in each list until the next insertion or removal. Placements are
 * derived from the scene's and the object's transforms and are not written to the stream. ReadData
 * rebuilds the lists through AddObject from the layout WriteData stores, and bounds its reads by
 * the length of the DATA chunk.
 */
#include "docmodel/IVScene.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "docmodel/IVPar.h"
#include "docmodel/MDependency.h"
#include "docmodel/MDynClass.h"
#include "docmodel/MUID.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

// The fourteen standard views: the code the scene's code is mapped onto, then the angles.
struct StandardView {
    char code[4];
    float a1, a2, a3;
};
// Views are numbered from 1, so view 7 is entry 6: RBP turned by 20, -20 and 0 degrees.
constexpr StandardView kStandardViews[14] = {
    {"ABR", 0, 0, 0},     {"PBL", 0, 0, 0},     {"LPB", 0, 0, 180},  {"LAT", 0, 0, 0},
    {"RBP", 0, 0, 0},     {"LBA", 0, 0, 0},     {"RBP", 20, -20, 0}, {"RBP", 20, 20, 0},
    {"RBP", -20, -20, 0}, {"RBP", -20, 20, 0},  {"LBA", 20, 20, 0},  {"LBA", 20, -20, 0},
    {"LBA", -20, 20, 0},  {"LBA", -20, -20, 0},
};

constexpr size_t kReference = 14;  // tag (6), identity word 1, word 2
constexpr char kMarker[2] = {'S', 'C'};

// Lists give back their storage once 40 or more slots are free.
template <class V>
void EraseAt(V& list, size_t i) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    if (list.capacity() - list.size() >= 40) list.shrink_to_fit();
}

template <class V, class T>
void InsertAt(V& list, size_t i, T&& value) {
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::forward<T>(value));
}

// The box holds a min and max pair per axis, so axis 1 uses box[2] and box[3].
void WidenBox(float* box, int axis, float v) {
    box[2 * axis] = std::min(box[2 * axis], v);
    box[2 * axis + 1] = std::max(box[2 * axis + 1], v);
}

// A reader that never goes past the bytes the DATA chunk holds.
class PayloadReader {
public:
    PayloadReader(MFile& stream, uint32_t length) : m_stream(stream), m_left(length) {}
    uint32_t Left() const { return m_left; }
    bool Bytes(void* out, uint32_t n) {
        // The limit is tested first, so a request beyond the chunk's end leaves the stream where
        // it was; the remaining count goes down only after a full read.
        if (n > m_left || m_stream.ReadBytes(out, n) != n) return false;
        m_left -= n;
        return true;
    }
    bool U8(uint8_t* v) { return Bytes(v, 1); }
    bool U16(uint16_t* v) {
        if (m_left < 2 || !m_stream.ReadU16(v)) return false;
        m_left -= 2;
        return true;
    }
    bool U32(uint32_t* v) {
        if (m_left < 4 || !m_stream.ReadU32(v)) return false;
        m_left -= 4;
        return true;
    }
    bool Marker() {
        char m[2];
        return Bytes(m, 2) && m[0] == kMarker[0] && m[1] == kMarker[1];
    }
    // A reference record resolved in `table`: false only when it cannot be read; an unknown
    // tag or a class that cannot make objects leaves `object` empty.
    bool Reference(MDynPtr<MUID>* object, MUIDTable& table) {
        char tag[6];
        MUIDWords id;
        // Reset before the reads, so that a failed read leaves no earlier object in the handle.
        object->Reset();
        if (!Bytes(tag, sizeof tag) || !U32(&id.word1) || !U32(&id.word2)) return false;
        // A tag may fill all six characters with no terminator, hence the bounded length.
        if (const MDynClass* cls = FindClassByTag(std::string_view(tag, strnlen(tag, sizeof tag))))
            *object = MUID::FindOrCreate(id, *cls, table);
        return true;
    }

private:
    MFile& m_stream;
    uint32_t m_left;
};

}  // namespace

// Takes over only the name and the option; the entry lists of both scenes stay as they are.
void IVScene::CopyFields(IVScene& other) {
    if (&other == this) return;
    m_name = other.m_name.View();
    m_option = other.m_option;
}

// Returns the index the object got, or -1 for an empty handle. With layers {-1, 0, 0, 3}, a new
// key 0 goes to index 3, behind the other zeros, and the entry with key 3 moves to index 4.
int IVScene::AddObject(const MDynPtr<IVObject>& object, const MDynPtr<MDynBase>& parameters,
                       int8_t layer) {
    if (!object) return -1;
    // After every entry with a key less than or equal to the new one: stable per key.
    const size_t at = static_cast<size_t>(
        std::upper_bound(m_layers.begin(), m_layers.end(), layer) - m_layers.begin());
    InsertAt(m_objects, at, object);
    InsertAt(m_parameters, at, parameters);
    InsertAt(m_layers, at, layer);
    InsertAt(m_placements, at, std::unique_ptr<IVTransform>());
    InsertAt(m_enabled, at, uint8_t{1});
    CountKind(object->Kind(), +1);
    // Has to follow all five insertions, since it reads the object and writes the placement at
    // this index.
    UpdatePlacement(at);
    return static_cast<int>(at);
}

void IVScene::RemoveObject(size_t index) {
    if (index >= m_objects.size()) return;
    // The kind must be read before the entry is erased. The counts stay right only if the object
    // still reports the kind it had when it was added.
    CountKind(m_objects[index]->Kind(), -1);
    EraseAt(m_objects, index);
    EraseAt(m_parameters, index);
    EraseAt(m_layers, index);
    EraseAt(m_placements, index);
    EraseAt(m_enabled, index);
}

// Each of the four low bits of kind has its own counter, so kind 5 counts under bits 0 and 2. A
// delta of -1 becomes 4294967295 as uint32_t, and the wrapping addition takes one off. The summary
// has a bit set for each counter that is not zero.
void IVScene::CountKind(uint8_t kind, int delta) {
    for (int k = 0; k < 4; ++k)
        if (kind & (1u << k)) m_kindCounts[k] += static_cast<uint32_t>(delta);
    m_kindSummary = 0;
    for (int k = 0; k < 4; ++k)
        if (m_kindCounts[k]) m_kindSummary |= static_cast<uint8_t>(1u << k);
}

// The name and the option are kept.
void IVScene::Clear() {
    m_objects.clear();
    m_parameters.clear();
    m_layers.clear();
    m_placements.clear();
    m_enabled.clear();
    std::fill(std::begin(m_kindCounts), std::end(m_kindCounts), 0u);
    m_kindSummary = 0;
}

MDynPtr<IVObject> IVScene::GetObjectHandle(size_t i) const {
    return i < m_objects.size() ? m_objects[i] : MDynPtr<IVObject>();
}

MDynPtr<MDynBase> IVScene::GetParameterHandle(size_t i) const {
    return i < m_parameters.size() ? m_parameters[i] : MDynPtr<MDynBase>();
}

IVObject* IVScene::GetObject(size_t i) const {
    return i < m_objects.size() ? m_objects[i].Get() : nullptr;
}

IVPar* IVScene::GetParameters(size_t i) const {
    return i < m_parameters.size() ? MDynCast<IVPar>(m_parameters[i].Get()) : nullptr;
}

void IVScene::SetEnabled(size_t i, bool enabled) {
    if (i < m_enabled.size()) m_enabled[i] = enabled ? 1 : 0;
}

// Creates the transform on first use. It lives on the heap, so the returned pointer survives
// insertions and removals of other entries; it is null for an index past the end.
IVTransform* IVScene::GetPlacement(size_t i) {
    if (i >= m_placements.size()) return nullptr;
    if (!m_placements[i]) m_placements[i] = std::make_unique<IVTransform>();
    return m_placements[i].get();
}

void IVScene::UpdatePlacement(size_t i) {
    IVTransform* placement = GetPlacement(i);
    if (!placement) return;
    // Compose applies its second argument first: a point goes through the object's transform and
    // then back through the scene's, which gives its position relative to the scene.
    IVTransform scene, object;
    Apply(scene);
    m_objects[i]->ApplyAxis(object);
    *placement = IVTransform::Compose(scene.Inverted(), object);
    SetTransformChanged(true);
}

void IVScene::UpdateAllPlacements() {
    for (size_t i = 0; i < m_objects.size(); ++i) UpdatePlacement(i);
}

// An entry whose parameters are missing or are not an IVPar counts as hidden, even if it is
// enabled and its object visible.
bool IVScene::Shown(size_t i) const {
    const IVPar* par = GetParameters(i);
    return IsEnabled(i) && m_objects[i]->Visible() && par && par->visibleFlag;
}

// Joins the objects' 2D boxes as they come, without applying the placements. With nothing shown
// the result stays the empty box.
void IVScene::GetExtent(float extent[4]) {
    IVObject::SetEmptyBox(extent, 2);
    for (size_t i = 0; i < m_objects.size(); ++i) {
        if (!Shown(i)) continue;
        float e[4];
        m_objects[i]->GetBoundingBox2D(e);
        // An empty box has its minimum above its maximum; widening by those values would spoil the
        // result.
        if (e[0] > e[1]) continue;
        for (int axis = 0; axis < 2; ++axis) {
            WidenBox(extent, axis, e[2 * axis]);
            WidenBox(extent, axis, e[2 * axis + 1]);
        }
    }
}

void IVScene::GetBoundingBox(float box[6]) {
    IVObject::SetEmptyBox(box, 3);
    for (size_t i = 0; i < m_objects.size(); ++i) {
        if (!Shown(i)) continue;
        float b[6];
        m_objects[i]->GetBoundingBox(b);
        if (b[0] > b[1]) continue;
        const IVTransform& placement = *GetPlacement(i);
        // The bits of corner choose min or max per axis: corner 5 (binary 101) is max x, min y,
        // max z. All eight are transformed because after a rotation any of them may be the extreme
        // one.
        for (int corner = 0; corner < 8; ++corner) {
            const float p[3] = {b[corner & 1], b[2 + ((corner >> 1) & 1)],
                                b[4 + ((corner >> 2) & 1)]};
            float q[3];
            placement.Apply(p, q);
            for (int axis = 0; axis < 3; ++axis) WidenBox(box, axis, q[axis]);
        }
    }
}

// Numbers outside 1 to 14 leave the angles unchanged.
void IVScene::SetStandardView(int n) {
    if (n < 1 || n > 14) return;
    const StandardView& view = kStandardViews[n - 1];
    IVTransform t;
    // Fills only t.linear, so t.inverse does not match it. That is enough here, as t is local and
    // just its linear part is read below.
    OrientationMatrix(Code(), view.code, t.linear);
    t.Rotate(view.a1, view.a2, view.a3);
    float angles[3];
    IVTransform::ExtractAngles(t.linear, angles);
    SetAngles(angles[0], angles[1], angles[2]);
}

bool IVScene::WriteData(MFile& stream) {
    // The reader finds a class by its tag, so objects without one are left out. The count and the
    // loop must use the same test, or the count would not match the entries that follow.
    auto tagged = [](MDynBase* o) { return o && o->GetClass().HasTag(); };
    uint32_t n = 0;
    for (const MDynPtr<IVObject>& o : m_objects) n += tagged(o.Get()) ? 1 : 0;
    if (!stream.WriteU32(n)) return false;
    for (size_t i = 0; i < m_objects.size(); ++i) {
        if (!tagged(m_objects[i].Get())) continue;
        MDynBase* par = m_parameters[i].Get();
        // Parameters without a tag are stored as absent, and the reader then creates defaults.
        const uint8_t hasParameters = tagged(par) ? 1 : 0;
        if (stream.WriteBytes(kMarker, 2) != 2 || !WriteReference(stream, m_objects[i].Get()) ||
            !stream.WriteU8(hasParameters))
            return false;
        if (hasParameters && (stream.WriteBytes(kMarker, 2) != 2 || !WriteReference(stream, par)))
            return false;
        if (!stream.WriteU8(static_cast<uint8_t>(m_layers[i])) || !stream.WriteU8(m_enabled[i]))
            return false;
    }
    return WriteString(m_name, stream) && stream.WriteU32(m_option);
}

// The minor version decides the layout: layer bytes, name and option exist from 1, enabled bytes
// from 2. A false return can leave the scene emptied or partly filled.
bool IVScene::ReadData(MFile& stream, const MChunkHeader& data) {
    const uint8_t minor = data.Minor();
    PayloadReader in(stream, data.Length());
    MUIDTable& table = MUIDTable::Current();
    Clear();
    uint32_t n = 0;
    if (!in.U32(&n)) return false;
    // Checked before reserving: the count comes from the file. Each entry holds at least the
    // marker, the reference, the has-parameters byte and the bytes of this minor version.
    const uint32_t smallest = 2 + kReference + 1 + (minor >= 1 ? 1 : 0) + (minor >= 2 ? 1 : 0);
    // Dividing avoids the overflow that n * smallest could have. For minor 2 an entry takes at
    // least 19 bytes, so with 100 bytes left a count of 6 is refused.
    if (n > in.Left() / smallest) return false;
    m_objects.reserve(n);
    m_parameters.reserve(n);
    m_layers.reserve(n);
    m_enabled.reserve(n);
    uint32_t skipped = 0;
    for (uint32_t entry = 0; entry < n; ++entry) {
        MDynPtr<MUID> ref;
        uint8_t hasParameters = 0;
        if (!in.Marker() || !in.Reference(&ref, table) || !in.U8(&hasParameters)) return false;
        MDynPtr<IVObject> object = MDynPtrCast<IVObject>(ref);
        MDynPtr<MDynBase> parameters;
        if (hasParameters == 1) {
            MDynPtr<MUID> par;
            if (!in.Marker() || !in.Reference(&par, table)) return false;
            parameters = par;
        }
        // A parameter reference that names no class of ours gets defaults, like none at all.
        if (object && !parameters) parameters = object->CreateParameters();
        // Without a layer byte the entries all get key 0 and so keep their stored order. A stored
        // 255 becomes key -1.
        uint8_t layer = 0;
        if (minor >= 1 && !in.U8(&layer)) return false;
        int at = -1;
        if (object)
            at = AddObject(object, parameters, static_cast<int8_t>(layer));
        else
            ++skipped;
        uint8_t enabled = 1;
        // Read even when no object could be made, otherwise the next entry would start at the
        // wrong byte.
        if (minor >= 2 && !in.U8(&enabled)) return false;
        if (at >= 0) SetEnabled(entry - skipped, enabled != 0);
    }
    m_objects.shrink_to_fit();
    m_parameters.shrink_to_fit();
    m_layers.shrink_to_fit();
    m_enabled.shrink_to_fit();
    if (minor >= 1) {
        uint16_t length = 0;
        // The length is compared with what is left before the string is allocated.
        if (!in.U16(&length) || length > in.Left()) return false;
        std::string text(length, '\0');
        if (!in.Bytes(text.data(), length) || !in.U32(&m_option)) return false;
        m_name = text;
    }
    return true;
}
