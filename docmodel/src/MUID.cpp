/*
 * Gives objects a two-word identity and maps identity plus class to the live object. An identity
 * is made when first asked for and recorded in the global table; one that comes from a file is set
 * in the table the caller names. Table and object point at each other without owning, so whichever
 * goes first clears the other's side.
 */
#include "docmodel/MUID.h"

#include <ctime>

#include "docmodel/MDynClass.h"
#include "foundation/MChunkHeader.h"
#include "foundation/MFile.h"

namespace {

// Unsigned arithmetic wraps at 32 bits: 0 gives 1013904223 and 1 gives 1015568748. With this
// multiplier and odd increment, the sequence passes through all 32-bit values before repeating.
uint32_t Step(uint32_t w) { return w * 1664525u + 1013904223u; }

}  // namespace

MUIDTable::~MUIDTable() {
    const std::lock_guard lock(m_mutex);
    for (auto& [key, object] : m_objects) {
        // Objects that outlive the table must not reach back into it from Leave.
        object->m_table = nullptr;
        object->m_tableClass = nullptr;
        object->m_id = {};
    }
}

MUIDTable& MUIDTable::Global() {
    static MUIDTable table;
    return table;
}

namespace {
thread_local MUIDTable* t_current = nullptr;
}

MUIDTable& MUIDTable::Current() { return t_current ? *t_current : Global(); }

// Applies to the calling thread only. Scopes nest, each restoring the table it found, so they must
// end in reverse order.
MUIDTable::Scope::Scope(MUIDTable& table) : m_previous(t_current) { t_current = &table; }

MUIDTable::Scope::~Scope() { t_current = m_previous; }

MUID* MUIDTable::Find(MUIDWords id, const MDynClass& cls) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_objects.find({id.word1, id.word2, &cls});
    return it == m_objects.end() ? nullptr : it->second;
}

std::size_t MUIDTable::Size() const {
    const std::lock_guard lock(m_mutex);
    return m_objects.size();
}

MUIDWords MUIDTable::Claim(MUIDWords id, const MDynClass& cls, MUID* object) {
    // Looked for and taken under one lock: another thread cannot take the same one meanwhile.
    const std::lock_guard lock(m_mutex);
    // The start value is stepped at least once, then again while the pair is unassigned or taken
    // for this class.
    do {
        id.word1 = Step(id.word1);
        id.word2 = Step(id.word2);
    } while (!id.Assigned() || m_objects.count({id.word1, id.word2, &cls}));
    m_objects.emplace(Key{id.word1, id.word2, &cls}, object);
    return id;
}

void MUIDTable::Insert(const Key& key, MUID* object) {
    const std::lock_guard lock(m_mutex);
    m_objects.emplace(key, object);
}

void MUIDTable::Erase(const Key& key) {
    const std::lock_guard lock(m_mutex);
    m_objects.erase(key);
}

// A copy does not take over the source's identity; it also gives up its own and gets a new one
// when next asked.
void MUID::CopyFrom(MDynBase& other) {
    MDynBase::CopyFrom(other);
    Leave();
    m_id = {};
}

MUID::~MUID() { Leave(); }

bool MUID::WriteIdentity(MFile& stream, const MDynClass& record) {
    // Base class parts pass their own record here, so only the object's actual class writes the
    // identity and it is stored once.
    if (&record != &GetClass()) return true;
    const MUIDWords id = GetIdentity();
    MChunkHeader chunk("MUID", 2, 0);
    return chunk.WriteHeader(stream) && stream.WriteU32(id.word1) && stream.WriteU32(id.word2) &&
           chunk.CloseChunk(stream);
}

void MUID::Leave() {
    // Uses the class remembered at insertion, since GetClass called from the destructor would no
    // longer give the derived class. The key also needs m_id, so callers change that only after
    // this call.
    if (m_table) m_table->Erase({m_id.word1, m_id.word2, m_tableClass});
    m_table = nullptr;
    m_tableClass = nullptr;
}

void MUID::EnsureIdentity() {
    if (m_id.Assigned()) return;
    const MDynClass& cls = GetClass();
    MUIDTable& table = MUIDTable::Global();
    // Word 1 starts from the object's address, unique in this run; word 2 from the time.
    const MUIDWords start{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)),
                          static_cast<uint32_t>(std::time(nullptr))};
    m_id = table.Claim(start, cls, this);
    m_table = &table;
    m_tableClass = &cls;
}

MUIDWords MUID::GetIdentity() {
    EnsureIdentity();
    return m_id;
}

void MUID::RenewIdentity() {
    Leave();
    m_id = {};
    EnsureIdentity();
}

// Fails if another object of the class holds the identity in this table; setting the object's own
// identity again succeeds. An unassigned identity leaves the object in no table.
bool MUID::SetIdentity(MUIDWords id, MUIDTable& table) {
    const MDynClass& cls = GetClass();
    MUID* holder = table.Find(id, cls);
    if (holder && holder != this) return false;
    Leave();
    m_id = id;
    if (id.Assigned()) {
        m_table = &table;
        m_tableClass = &cls;
        table.Insert({id.word1, id.word2, &cls}, this);
    }
    return true;
}

MUID* MUID::FindIdentified(MUIDWords id, const MDynClass& cls, const MUIDTable& table) {
    return table.Find(id, cls);
}

MDynPtr<MUID> MUID::FindOrCreate(MUIDWords id, const MDynClass& cls, MUIDTable& table) {
    MDynPtr<MUID> out;
    if (MUID* found = table.Find(id, cls)) {
        out.Share(found);
        return out;
    }
    MDynPtr<MDynBase> created = CreateObject(cls);
    out = MDynPtrCast<MUID>(created);
    // If the identity was taken since the lookup, the new object is dropped and the result is
    // empty.
    if (out && !out->SetIdentity(id, table)) out.Reset();
    return out;
}
