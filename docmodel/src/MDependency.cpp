/*
 * Keeps a graph of objects linked in both directions: each link is a counted handle in the inputs
 * of one object and another in the dependents of the other. Linked objects therefore keep each
 * other alive until ClearInputs or DropLinks takes the links apart. Objects without dependents
 * stand in one shared list, which they leave with their first dependent and rejoin after losing
 * the last. On disk a link is a class tag and an identity, resolved through an identity table when
 * read.
 */
#include "docmodel/MDependency.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "docmodel/MDynClass.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

// The ends of the list of objects without dependents, and what guards it: the objects of
// documents on different threads come and go at the same time.
std::mutex g_orphanMutex;
MDependency* g_firstOrphan = nullptr;
MDependency* g_lastOrphan = nullptr;

// Six tag bytes and two 32-bit words make 14; with the marker an entry takes 16 bytes.
constexpr size_t kReference = 14;
constexpr size_t kEntry = 2 + kReference;  // "MD" marker, then the reference record

bool ReadMarker(MFile& stream) {
    char marker[2];
    return stream.ReadBytes(marker, 2) == 2 && marker[0] == 'M' && marker[1] == 'D';
}

}  // namespace

// Asking for the identity assigns one if the object has none yet. An object without identity or
// class tag fails before anything is written.
bool WriteReference(MFile& stream, MDynBase* object) {
    MUID* identified = MDynCast<MUID>(object);
    if (!identified || !object->GetClass().HasTag()) return false;
    const MUIDWords id = identified->GetIdentity();
    return stream.WriteBytes(object->GetClass().Tag(), MDynClass::kTagSize) ==
               MDynClass::kTagSize &&
           stream.WriteU32(id.word1) && stream.WriteU32(id.word2);
}

// Yields the object already known under this identity, or a new one whose own data may be read
// later. The handle is emptied first, so it stays null on failure. All 14 bytes are consumed
// before the class is looked up, so after an unknown tag the stream stands at the next entry.
bool ReadReference(MFile& stream, MDynPtr<MDynBase>* object, MUIDTable& table) {
    object->Reset();
    char tag[MDynClass::kTagSize];
    MUIDWords id;
    if (stream.ReadBytes(tag, sizeof tag) != sizeof tag || !stream.ReadU32(&id.word1) ||
        !stream.ReadU32(&id.word2))
        return false;
    // A tag that fills all its bytes has no terminator, hence the bounded length.
    const MDynClass* cls = FindClassByTag(std::string_view(tag, strnlen(tag, sizeof tag)));
    if (!cls) return false;
    MDynPtr<MUID> found = MUID::FindOrCreate(id, *cls, table);
    if (!found) return false;
    *object = found;
    return true;
}

// A new object has no dependents, so it starts on the list.
MDependency::MDependency() { JoinOrphans(); }

// The list holds plain pointers, so the object must be off it before its memory goes.
MDependency::~MDependency() { LeaveOrphans(); }

void MDependency::JoinOrphans() {
    if (m_orphan) return;
    const std::lock_guard lock(g_orphanMutex);
    m_orphan = true;
    m_orphanPrev = g_lastOrphan;
    m_orphanNext = nullptr;
    (g_lastOrphan ? g_lastOrphan->m_orphanNext : g_firstOrphan) = this;
    g_lastOrphan = this;
}

// A null neighbour means this object was at that end of the list, so the global end pointer moves
// instead of a neighbour's link.
void MDependency::LeaveOrphans() {
    if (!m_orphan) return;
    const std::lock_guard lock(g_orphanMutex);
    m_orphan = false;
    (m_orphanPrev ? m_orphanPrev->m_orphanNext : g_firstOrphan) = m_orphanNext;
    (m_orphanNext ? m_orphanNext->m_orphanPrev : g_lastOrphan) = m_orphanPrev;
    m_orphanPrev = m_orphanNext = nullptr;
}

// The result is a snapshot of plain pointers that keep nothing alive; the lock covers only the
// walk.
std::vector<MDependency*> MDependency::WithoutDependents() {
    std::vector<MDependency*> list;
    const std::lock_guard lock(g_orphanMutex);
    for (MDependency* d = g_firstOrphan; d; d = d->m_orphanNext) list.push_back(d);
    return list;
}

// Links are not copied. The counter is zeroed here, so CopyLinks and CloneLinks must set it after
// this call.
void MDependency::CopyFrom(MDynBase& other) {
    MUID::CopyFrom(other);
    if (MDependency* o = MDynCast<MDependency>(&other)) resetFlag = o->resetFlag;
    secondCounter = 0;
}

// Makes only one half of a link; AddInput makes both. Duplicates are kept: adding the same input
// twice gives two entries on each side, and RemoveDependent takes away one per call.
void MDependency::AppendDependent(MDependency* object) {
    if (m_dependents.empty()) LeaveOrphans();
    MDynPtr<MDependency> h;
    h.Share(object);
    m_dependents.push_back(std::move(h));
}

void MDependency::RemoveDependent(MDependency* object) {
    const auto it = std::find_if(m_dependents.begin(), m_dependents.end(),
                                 [&](const MDynPtr<MDependency>& h) { return h.Get() == object; });
    if (it == m_dependents.end()) return;
    m_dependents.erase(it);
    if (m_dependents.empty()) JoinOrphans();
}

// Up to 31 inputs are scanned in place. From 32 on, the first query builds a hash set that later
// queries reuse, so changes to m_inputs must also reach the set.
bool MDependency::HasInput(const MDependency* object) {
    constexpr size_t kManyInputs = 32;
    if (!m_inputSet && m_inputs.size() >= kManyInputs) {
        m_inputSet = std::make_unique<std::unordered_set<const MDependency*>>();
        for (const MDynPtr<MDependency>& h : m_inputs) m_inputSet->insert(h.Get());
    }
    if (m_inputSet) return m_inputSet->count(object) != 0;
    return std::any_of(m_inputs.begin(), m_inputs.end(),
                       [&](const MDynPtr<MDependency>& h) { return h.Get() == object; });
}

void MDependency::PushInput(MDynPtr<MDependency> handle) {
    if (m_inputSet) m_inputSet->insert(handle.Get());
    m_inputs.push_back(std::move(handle));
}

void MDependency::AddInput(MDependency* object) {
    if (!object) return;
    MDynPtr<MDependency> h;
    h.Share(object);
    PushInput(std::move(h));
    object->AppendDependent(this);
}

void MDependency::ClearInputs() {
    // The inputs' handles to this object may be the last ones that keep it alive.
    MDynPtr<MDependency> self;
    self.Share(this);
    if (!m_inputs.empty()) {
        // One call per input entry, so an input added twice loses both of its entries for this
        // object.
        for (const MDynPtr<MDependency>& input : m_inputs) input->RemoveDependent(this);
        firstCounter = 0;
        secondCounter = 0;
        std::vector<MDynPtr<MDependency>> released;
        // The handles move to a local vector and are released at the end of the block, when this
        // object already has an empty input list. An input destroyed then finds no half-cleared
        // state here.
        released.swap(m_inputs);
        ForgetInputSet();
    }
    resetFlag = 1;
}

// Cuts the links in both directions. The handle to itself keeps the object alive until the last
// dependent has let go of it.
void MDependency::DropLinks() {
    MDynPtr<MDependency> self;
    self.Share(this);
    ClearInputs();
    std::vector<MDynPtr<MDependency>> dependents;
    dependents.swap(m_dependents);
    if (!dependents.empty()) JoinOrphans();
    for (const MDynPtr<MDependency>& d : dependents) {
        auto& ins = d->m_inputs;
        // Every entry for this object goes at once, so a dependent listed twice finds nothing left
        // to remove on the second pass.
        ins.erase(std::remove_if(ins.begin(), ins.end(),
                                 [&](const MDynPtr<MDependency>& h) { return h.Get() == this; }),
                  ins.end());
        if (d->m_inputSet) d->m_inputSet->erase(this);
    }
}

void MDependency::CopyLinks(MDependency& other) {
    CopyFrom(other);
    secondCounter = other.secondCounter;
    // Iterates over a copy, because AddInput would grow the vector being walked if other were this
    // object.
    const std::vector<MDynPtr<MDependency>> inputs = other.m_inputs;
    for (const MDynPtr<MDependency>& input : inputs) AddInput(input.Get());
}

// Unlike CopyLinks, which shares the inputs, this makes a new object for each input and repeats
// that down the graph. An input reached by two paths is copied twice. The collector receives only
// the direct copies, since deeper calls pass null.
void MDependency::CloneLinks(MDependency& other, std::vector<MDynPtr<MDependency>>* collector) {
    CopyFrom(other);
    secondCounter = other.secondCounter;
    const std::vector<MDynPtr<MDependency>> inputs = other.m_inputs;
    for (const MDynPtr<MDependency>& input : inputs) {
        MDynPtr<MDependency> copy = MDynPtrCast<MDependency>(CreateObject(input->GetClass()));
        if (!copy) continue;
        AddInput(copy.Get());
        if (collector) collector->push_back(copy);
        copy->CloneLinks(*input, nullptr);
    }
}

// Objects of untagged classes are left out of both the count and the entries, as the two must
// agree. Two tagged inputs and one tagged dependent take 12 + 32 + 4 + 16 = 64 bytes.
bool MDependency::WriteData(MFile& stream) {
    auto writeList = [&](const std::vector<MDynPtr<MDependency>>& list) {
        uint32_t n = 0;
        for (const MDynPtr<MDependency>& h : list) n += h->GetClass().HasTag() ? 1 : 0;
        if (!stream.WriteU32(n)) return false;
        for (const MDynPtr<MDependency>& h : list) {
            if (!h->GetClass().HasTag()) continue;
            if (stream.WriteBytes("MD", 2) != 2 || !WriteReference(stream, h.Get())) return false;
        }
        return true;
    };
    return stream.WriteU32(firstCounter) && stream.WriteU32(secondCounter) && writeList(m_inputs) &&
           writeList(m_dependents);
}

bool MDependency::ReadData(MFile& stream, const MChunkHeader& data) {
    return ReadData(stream, data.Length());
}

// An input that cannot be resolved fails the read, while such a dependent is dropped. Links made
// before a failure stay, so the caller has to undo them with DropLinks, as ReadObject does.
bool MDependency::ReadData(MFile& stream, int64_t limit, MUIDTable& table) {
    // The old links are released only at the end: the objects they hold may be needed while
    // the references are resolved.
    std::vector<MDynPtr<MDependency>> oldInputs, oldDependents;
    oldInputs.swap(m_inputs);
    ForgetInputSet();
    const bool hadDependents = !m_dependents.empty();
    oldDependents.swap(m_dependents);
    if (hadDependents) JoinOrphans();

    int64_t left = limit;
    auto take = [&](int64_t bytes) {
        if (left < bytes) return false;
        left -= bytes;
        return true;
    };
    uint32_t n = 0, m = 0;
    if (!take(12) || !stream.ReadU32(&firstCounter) || !stream.ReadU32(&secondCounter) ||
        !stream.ReadU32(&n))
        return false;
    // Checked before anything is reserved: the count comes from the file.
    if (int64_t(n) * int64_t(kEntry) > left) return false;
    m_inputs.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        take(int64_t(kEntry));
        MDynPtr<MDynBase> ref;
        if (!ReadMarker(stream) || !ReadReference(stream, &ref, table)) return false;
        MDependency* input = MDynCast<MDependency>(ref.Get());
        if (!input) return false;
        MDynPtr<MDependency> h;
        h.Share(input);
        PushInput(std::move(h));
        const auto& deps = input->m_dependents;
        // If the input was read earlier, its own dependents may already name this object; a second
        // entry would then outlive a single RemoveDependent.
        if (std::none_of(deps.begin(), deps.end(),
                         [&](const MDynPtr<MDependency>& d) { return d.Get() == this; }))
            input->AppendDependent(this);
    }
    if (!take(4) || !stream.ReadU32(&m)) return false;
    // With 100 bytes left, six entries (96) pass and seven (112) fail. The 64-bit product cannot
    // wrap for a 32-bit count.
    if (int64_t(m) * int64_t(kEntry) > left) return false;
    for (uint32_t i = 0; i < m; ++i) {
        take(int64_t(kEntry));
        if (!ReadMarker(stream)) return false;
        MDynPtr<MDynBase> ref;
        if (!ReadReference(stream, &ref, table))
            continue;  // an unregistered class among the dependents is dropped
        MDependency* dependent = MDynCast<MDependency>(ref.Get());
        if (!dependent) continue;
        MDynPtr<MDependency> h;
        h.Share(dependent);
        if (m_dependents.empty()) LeaveOrphans();
        m_dependents.push_back(std::move(h));
        // The mirror of the check on inputs: the dependent gets this object as input only if it
        // does not have it yet.
        if (!dependent->HasInput(this)) {
            MDynPtr<MDependency> self;
            self.Share(this);
            dependent->PushInput(std::move(self));
        }
    }
    return true;
}
