#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "docmodel/MDynBase.h"
#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynPtr.h"

class MDynClass;
class MUID;

// An object identity: two words, both 0 while none is assigned.
struct MUIDWords {
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    bool operator==(const MUIDWords&) const = default;
    bool Assigned() const { return word1 != 0 || word2 != 0; }
};

// A table of identified objects, keyed by (identity, most derived class): an identity is
// unique per class only. Entries do not hold references; an object leaves its table when it
// is destroyed. The program has one process-wide table (Global); a reader may open a table of
// its own so that the identities of one file resolve among that file's objects only. A table
// may be used from several threads at once (the global one is: objects of two documents on two
// threads get their identities there).
class MUIDTable {
public:
    MUIDTable() = default;
    MUIDTable(const MUIDTable&) = delete;
    MUIDTable& operator=(const MUIDTable&) = delete;
    // Objects still in the table leave it (their identities are cleared, so that they are
    // given fresh ones, in the table of the program, when next needed).
    ~MUIDTable();

    static MUIDTable& Global();
    // The table that identities read now resolve in: the innermost open Scope's, else Global.
    static MUIDTable& Current();

    // Makes `table` the current one for its lifetime (scopes nest).
    class Scope {
    public:
        explicit Scope(MUIDTable& table);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        MUIDTable* m_previous;
    };

    MUID* Find(MUIDWords id, const MDynClass& cls) const;
    std::size_t Size() const;

private:
    friend class MUID;
    struct Key {
        uint32_t word1, word2;
        const MDynClass* cls;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<uint64_t>()(uint64_t(k.word1) << 32 | k.word2) ^
                   std::hash<const void*>()(k.cls);
        }
    };
    // The first identity from `start` on (stepped as MUID says) that is free for `cls`, taken
    // for `object`.
    MUIDWords Claim(MUIDWords start, const MDynClass& cls, MUID* object);
    void Insert(const Key& key, MUID* object);
    void Erase(const Key& key);

    mutable std::mutex m_mutex;
    std::unordered_map<Key, MUID*, KeyHash> m_objects;
};

// The identity part of a document object that others refer to. Identities are assigned lazily
// (first write, first reference or an explicit request): word 1 starts from a value unique to
// the object in this run and word 2 from the calendar time, and both step through the same
// linear congruential sequence until the (identity, class) pair is free in the table.
class MUID : public MDynClassImpl<MUID, MVirtual<MDynBase>> {
public:
    static constexpr MDynDescriptor kClass{.name = "MUID"};

    // A copy does not take over the identity: the object leaves its table and gets its own
    // identity when first needed.
    void CopyFrom(MDynBase& other) override;
    // The identity chunk "MUID" 2.0 (word 1, word 2), written when `record` is this object's
    // most derived class; an identity is assigned first if there is none.
    bool WriteIdentity(MFile& stream, const MDynClass& record) override;

    void EnsureIdentity();
    MUIDWords GetIdentity();
    // Leaves the table, clears the identity and assigns a new one.
    void RenewIdentity();
    MUIDWords Identity() const { return m_id; }
    // Sets the identity read from a stream and enters `table`; false when another object of
    // the same class already holds it there.
    bool SetIdentity(MUIDWords id, MUIDTable& table);

    // The object of class `cls` with identity `id` in `table`, or null.
    static MUID* FindIdentified(MUIDWords id, const MDynClass& cls,
                                const MUIDTable& table = MUIDTable::Current());
    // That object, or else a new object of `cls` given this identity and entered in `table`;
    // an empty handle when the class has no factory or is not an MUID.
    static MDynPtr<MUID> FindOrCreate(MUIDWords id, const MDynClass& cls,
                                      MUIDTable& table = MUIDTable::Current());

protected:
    MUID() = default;
    ~MUID() override;

private:
    friend class MUIDTable;
    void Leave();

    MUIDWords m_id;
    MUIDTable* m_table = nullptr;
    // The class the object entered its table under; kept because a destructor cannot ask
    // the object's most derived class any more.
    const MDynClass* m_tableClass = nullptr;
};
