// The run-time class registry. The document classes register together when the registry is
// first asked for; other records register during static initialisation in no fixed order. A
// record that names a base not yet registered waits in the pending list with a placeholder,
// which the base fills when it comes, so every order gives the same tree.

#include "docmodel/MDynClass.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "DocumentClasses.h"
#include "docmodel/MDynBase.h"
#include "docmodel/MDynPtr.h"

namespace {

bool TagEquals(const char* stored, std::string_view tag) {
    // At most six characters; a shorter tag matches a record whose remaining bytes are zero.
    for (size_t i = 0; i < MDynClass::kTagSize; ++i) {
        // Past the end of the tag a zero is wanted: "AB" matches "AB" padded with zeros, but not
        // "ABC", where the third byte differs.
        const char want = i < tag.size() ? tag[i] : 0;
        if (stored[i] != want) return false;
        if (want == 0) return true;
    }
    return true;
}

// Depth-first, testing the start record before its relatives. An upward walk goes only up and a
// downward walk only down, so siblings are not reached even when both directions are asked for.
// Null bases are placeholders for classes not registered yet and are stepped over.
template <class Match>
MDynClass* Search(MDynClass* start, int direction, const Match& match) {
    if (match(*start)) return start;
    if (direction & kSearchBases)
        for (MDynClass* base : start->Bases())
            if (base)
                if (MDynClass* found = Search(base, kSearchBases, match)) return found;
    if (direction & kSearchDerived)
        for (MDynClass* derived : start->Derived())
            if (MDynClass* found = Search(derived, kSearchDerived, match)) return found;
    return nullptr;
}

void Erase(std::vector<MDynClass*>& list, const MDynClass* record) {
    list.erase(std::remove(list.begin(), list.end(), record), list.end());
}

}  // namespace

// Takes the record out of the tree before its memory goes. The pointer is null if the record was
// never registered or the registry went first.
MDynClass::~MDynClass() {
    if (m_registry) m_registry->Unregister(*this);
}

// The root carries the name that other records give as their base, so they find it by the ordinary
// name search.
MDynRegistry::MDynRegistry() { std::strcpy(m_root.m_name, "MDynBase"); }

MDynRegistry::~MDynRegistry() {
    // Records that outlive the registry must not reach back into it.
    std::vector<MDynClass*> stack(m_root.m_derived.begin(), m_root.m_derived.end());
    // A waiting record may hang below no registered base, so the walk from the root alone could
    // miss it.
    stack.insert(stack.end(), m_pending.begin(), m_pending.end());
    while (!stack.empty()) {
        MDynClass* r = stack.back();
        stack.pop_back();
        // A record with several bases is reached more than once; after the first visit its pointer
        // is null and it is skipped.
        if (r->m_registry != this) continue;
        r->m_registry = nullptr;
        stack.insert(stack.end(), r->m_derived.begin(), r->m_derived.end());
    }
}

// The registry is handed to the registration function as an argument, because calling Global again
// during that initialisation would re-enter an unfinished static.
MDynRegistry& MDynRegistry::Global() {
    // Created by whichever registration or class record is asked for first, as static
    // initialisation has no order.
    static MDynRegistry registry;
    // Registering every document class from here keeps them all in any program that uses the
    // registry at all.
    static const bool registered = (docmodel::detail::RegisterDocumentClasses(registry), true);
    (void)registered;
    return registry;
}

// Fills the record, then links it both ways: first to records already waiting for its name, then
// to its own bases. Names longer than kMaxName are cut, and base names are compared with the
// stored, cut form.
void MDynRegistry::Register(MDynClass& record, const char* name, const char* tag, uint8_t major,
                            uint8_t minor, MDynFactory factory,
                            std::initializer_list<const char*> bases) {
    record.m_registry = this;
    std::strncpy(record.m_name, name, MDynClass::kMaxName);
    record.m_name[MDynClass::kMaxName] = 0;
    // Clearing the whole field pads a short tag with zeros, which TagEquals relies on.
    std::memset(record.m_tag, 0, sizeof record.m_tag);
    if (tag) std::strncpy(record.m_tag, tag, MDynClass::kTagSize);
    record.m_major = major;
    record.m_minor = minor;
    record.m_factory = factory;

    // Records waiting for this class take it into their placeholders.
    for (size_t i = 0; i < m_pending.size();) {
        MDynClass* p = m_pending[i];
        auto it = std::find(p->m_pendingNames.begin(), p->m_pendingNames.end(), record.m_name);
        if (it != p->m_pendingNames.end()) {
            // Names and slots are parallel lists, so the same index k is erased from both.
            const size_t k = size_t(it - p->m_pendingNames.begin());
            record.m_derived.push_back(p);
            p->m_bases[p->m_pendingSlots[k]] = &record;
            p->m_pendingNames.erase(it);
            p->m_pendingSlots.erase(p->m_pendingSlots.begin() + std::ptrdiff_t(k));
            if (p->m_pendingNames.empty()) {
                m_pending.erase(m_pending.begin() + std::ptrdiff_t(i));
                // The erase moved the next waiting record to index i, so i must not advance.
                continue;
            }
        }
        ++i;
    }

    for (const char* baseName : bases) {
        if (!baseName) continue;
        MDynClass* base = FindByName(&m_root, baseName, kSearchDerived);
        // Classes below a waiting record are not necessarily reachable from the root, so those
        // trees are searched too. The record itself may already be waiting because of an earlier
        // base and is not used as a starting point.
        for (size_t i = 0; !base && i < m_pending.size(); ++i)
            if (m_pending[i] != &record) base = FindByName(m_pending[i], baseName, kSearchDerived);
        if (base) {
            base->m_derived.push_back(&record);
            record.m_bases.push_back(base);
            continue;
        }
        // A record lacking several bases is listed only once.
        if (std::find(m_pending.begin(), m_pending.end(), &record) == m_pending.end())
            m_pending.push_back(&record);
        // The slot keeps the declared order of bases. For bases A and B with only B known, the
        // bases become null and B, with name "A" and slot 0 pending; when A registers, it goes
        // into index 0.
        record.m_pendingSlots.push_back(record.m_bases.size());
        record.m_bases.push_back(nullptr);
        record.m_pendingNames.emplace_back(baseName);
    }
}

// Removes the pointers other records hold to this one. In derived records the base turns null
// instead of being erased, so the indexes in m_pendingSlots still fit.
void MDynRegistry::Unregister(MDynClass& record) {
    for (MDynClass* base : record.m_bases)
        if (base) Erase(base->m_derived, &record);
    Erase(m_root.m_derived, &record);
    for (MDynClass* derived : record.m_derived)
        std::replace(derived->m_bases.begin(), derived->m_bases.end(), &record,
                     static_cast<MDynClass*>(nullptr));
    Erase(m_pending, &record);
    record.m_registry = nullptr;
}

MDynClass* MDynRegistry::FindByName(const MDynClass* start, std::string_view name,
                                    int direction) const {
    // A null start means the root. The cast is needed because the search hands out records that
    // can be changed.
    MDynClass* from = const_cast<MDynClass*>(start ? start : &m_root);
    return Search(from, direction,
                  [&](const MDynClass& c) { return std::string_view(c.m_name) == name; });
}

MDynClass* MDynRegistry::Find(const MDynClass* start, const MDynClass* record,
                              int direction) const {
    MDynClass* from = const_cast<MDynClass*>(start ? start : &m_root);
    return Search(from, direction, [&](const MDynClass& c) { return &c == record; });
}

// Looks only downward from the root, so a record whose sole base is still awaited is not found
// until that base registers. The same holds for both forms of Create.
MDynClass* MDynRegistry::FindByTag(std::string_view tag) const {
    if (tag.empty()) return nullptr;
    return Search(const_cast<MDynClass*>(&m_root), kSearchDerived,
                  [&](const MDynClass& c) { return c.HasTag() && TagEquals(c.m_tag, tag); });
}

MDynBase* MDynRegistry::Create(std::string_view name) const {
    const MDynClass* record = FindByName(&m_root, name, kSearchDerived);
    return record && record->m_factory ? record->m_factory() : nullptr;
}

// The record must be reachable from the root and have a factory, otherwise the result is null. The
// caller owns the new object; CreateObject puts it into a handle.
MDynBase* MDynRegistry::Create(const MDynClass& record) const {
    if (!Find(&m_root, &record, kSearchDerived) || !record.m_factory) return nullptr;
    return record.m_factory();
}

// Without a tag the class can be found by name but not by tag, and MDependency leaves its objects
// out of written links.
void RegisterClass(MDynClass& record, const char* name, MDynFactory factory,
                   std::initializer_list<const char*> bases) {
    MDynRegistry::Global().Register(record, name, nullptr, 0, 0, factory, bases);
}

void RegisterClass(MDynClass& record, const char* name, const char* tag, uint8_t major,
                   uint8_t minor, MDynFactory factory, std::initializer_list<const char*> bases) {
    MDynRegistry::Global().Register(record, name, tag, major, minor, factory, bases);
}

MDynClass* FindClassByName(const MDynClass* start, std::string_view name, int direction) {
    return MDynRegistry::Global().FindByName(start, name, direction);
}

MDynClass* FindClassByTag(std::string_view tag) { return MDynRegistry::Global().FindByTag(tag); }

MDynClass* FindClass(const MDynClass* start, const MDynClass* record, int direction) {
    return MDynRegistry::Global().Find(start, record, direction);
}

MDynPtr<MDynBase> CreateObject(std::string_view name) {
    return MDynPtr<MDynBase>::Adopt(MDynRegistry::Global().Create(name));
}

MDynPtr<MDynBase> CreateObject(const MDynClass& record) {
    return MDynPtr<MDynBase>::Adopt(MDynRegistry::Global().Create(record));
}

// Null is of no kind. The object's own record is compared first, which saves the walk through its
// bases. A MUpdateInfo is a kind of MUpdateBase, but not the other way round.
bool IsKindOf(const MDynBase* object, const MDynClass& record) {
    if (!object) return false;
    const MDynClass& own = object->GetClass();
    return &own == &record || MDynRegistry::Global().Find(&own, &record, kSearchBases) != nullptr;
}
