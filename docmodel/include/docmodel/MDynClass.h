#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class MDynBase;
class MDynRegistry;
class MFile;
template <class T>
class MDynPtr;

// Creates a new object of a class with reference count 1, for one MDynPtr to take.
using MDynFactory = MDynBase* (*)();

// Search directions: 1 searches the bases (upwards), 2 the derived classes (downwards).
inline constexpr int kSearchBases = 1;
inline constexpr int kSearchDerived = 2;

// The registration record of one class: its name, its stream tag (up to six characters, empty
// for classes that are never stored on their own), its version, its factory (none for abstract
// classes) and its place in the class tree. One static record exists per class for the run.
class MDynClass {
public:
    static constexpr size_t kMaxName = 62;
    static constexpr size_t kTagSize = 6;

    MDynClass() = default;
    MDynClass(const MDynClass&) = delete;
    MDynClass& operator=(const MDynClass&) = delete;
    ~MDynClass();

    const char* Name() const { return m_name; }
    // The tag as stored: up to six characters, zero-padded (Tag() is terminated).
    const char* Tag() const { return m_tag; }
    bool HasTag() const { return m_tag[0] != 0; }
    uint8_t Major() const { return m_major; }
    uint8_t Minor() const { return m_minor; }
    MDynFactory Factory() const { return m_factory; }
    // Bases in the order their names were given; an entry is null while that base has not
    // registered yet.
    const std::vector<MDynClass*>& Bases() const { return m_bases; }
    const std::vector<MDynClass*>& Derived() const { return m_derived; }
    bool IsPending() const { return !m_pendingNames.empty(); }

private:
    friend class MDynRegistry;

    char m_name[kMaxName + 1] = {};
    char m_tag[kTagSize + 1] = {};
    uint8_t m_major = 0;
    uint8_t m_minor = 0;
    MDynFactory m_factory = nullptr;
    std::vector<MDynClass*> m_bases;
    std::vector<MDynClass*> m_derived;
    std::vector<std::string> m_pendingNames;
    std::vector<size_t> m_pendingSlots;  // index in m_bases of each pending name's placeholder
    MDynRegistry* m_registry = nullptr;
};

// The class tree: the root record "MDynBase", every registered class below the bases it
// names, and the records that still wait for a base. Registration in any order gives the same
// tree: a record that names a base not registered yet waits with a placeholder, which the base
// fills when it registers. The program uses one process-wide registry (Global); tests may make
// their own.
class MDynRegistry {
public:
    MDynRegistry();
    MDynRegistry(const MDynRegistry&) = delete;
    MDynRegistry& operator=(const MDynRegistry&) = delete;
    ~MDynRegistry();

    static MDynRegistry& Global();

    // Registers `record` (which must outlive the registry) under the given name, tag, version,
    // factory and base names; absent (null) base names are skipped.
    void Register(MDynClass& record, const char* name, const char* tag, uint8_t major,
                  uint8_t minor, MDynFactory factory, std::initializer_list<const char*> bases);
    // Takes a record out of the tree again (a record destroyed before the registry).
    void Unregister(MDynClass& record);

    MDynClass& Root() { return m_root; }
    const MDynClass& Root() const { return m_root; }

    // Depth-first searches from `start` (the root when null): the start record itself, then
    // with kSearchBases each base in order (upwards only), then with kSearchDerived each derived
    // class in order (downwards only). The first match wins.
    MDynClass* FindByName(const MDynClass* start, std::string_view name, int direction) const;
    MDynClass* Find(const MDynClass* start, const MDynClass* record, int direction) const;
    // Searches the whole tree from the root downwards; compares at most six characters, so a
    // shorter tag matches a record whose remaining tag bytes are zero.
    MDynClass* FindByTag(std::string_view tag) const;

    // A new object of the class (count 1), or null for an unknown, unreachable or abstract
    // class.
    MDynBase* Create(std::string_view name) const;
    MDynBase* Create(const MDynClass& record) const;

    size_t PendingCount() const { return m_pending.size(); }

private:
    MDynClass m_root;
    std::vector<MDynClass*> m_pending;
};

// The process-wide registry's operations, under the names the rest of the program uses.
void RegisterClass(MDynClass& record, const char* name, MDynFactory factory,
                   std::initializer_list<const char*> bases);
void RegisterClass(MDynClass& record, const char* name, const char* tag, uint8_t major,
                   uint8_t minor, MDynFactory factory, std::initializer_list<const char*> bases);
MDynClass* FindClassByName(const MDynClass* start, std::string_view name, int direction);
MDynClass* FindClassByTag(std::string_view tag);
MDynClass* FindClass(const MDynClass* start, const MDynClass* record, int direction);
// New objects, taken by the returned handle without an increment (count 1).
MDynPtr<MDynBase> CreateObject(std::string_view name);
MDynPtr<MDynBase> CreateObject(const MDynClass& record);
// True when the object's class is `record` or derives from it.
bool IsKindOf(const MDynBase* object, const MDynClass& record);

// Results of ReadObject; pinned, callers compare them.
enum MReadObjectResult : int {
    kReadObjectOk = 1,        // an object was read
    kReadObjectSkipped = -1,  // unknown or abstract class: the chunk was skipped
    kReadObjectEnd = -3,      // no further chunk header
    kReadObjectFailed = -4,   // the object could not be obtained or read; chunk skipped
};

// Writes the object as one top-level chunk (its most derived class's Write).
bool WriteObject(MDynBase& object, MFile& stream);
// Reads one top-level object chunk into `handle`, which is emptied first. Objects of classes
// derived from MUID are obtained by their stored identity in the current identity table
// (MUIDTable::Current), so that an object an earlier reference made is filled, not doubled.
// Always leaves the stream after the chunk (at the end of a stream that is cut short).
int ReadObject(MDynPtr<MDynBase>* handle, MFile& stream);
// `handle` receives a new object of the source's class, then CopyFrom(source).
void Clone(MDynPtr<MDynBase>* handle, MDynBase& source);
