#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "docmodel/MDynClassImpl.h"
#include "docmodel/MDynPtr.h"
#include "docmodel/MUID.h"

// Reference record, 14 bytes: the tag of the referenced object's most derived class
// (zero-padded to 6), then identity word 1 and word 2 (u32 each, stream byte order).
// Writing assigns the referenced object an identity if it has none; false on a short write,
// a null object or a class without tag.
bool WriteReference(MFile& stream, MDynBase* object);
// Reads a reference and resolves it in `table`: the object with that identity and class, or a
// new one made by the class (filled later when its own chunk is read). False on a short read,
// an unknown tag, or a class that cannot make objects.
bool ReadReference(MFile& stream, MDynPtr<MDynBase>* object,
                   MUIDTable& table = MUIDTable::Current());

// An identified object in a two-way dependency graph: it holds counted handles to the objects
// it depends on (inputs) and to those that depend on it (dependents), so connected objects
// keep each other alive until their owner unlinks them with ClearInputs.
class MDependency : public MDynClassImpl<MDependency, MUID> {
public:
    static constexpr MDynDescriptor kClass{.name = "MDependency", .tag = "MDEPD", .major = 2};

    // The object state: identity cleared, reset flag copied, second counter 0; links are not
    // copied.
    void CopyFrom(MDynBase& other) override;

    void AddInput(MDependency* object);
    void ClearInputs();
    // Clears the inputs and takes this object out of its dependents' inputs too, so that no
    // cycle of handles keeps it alive (used when an object read from a file is given up).
    void DropLinks();
    MDependency* GetInput(size_t index) const {
        return index < m_inputs.size() ? m_inputs[index].Get() : nullptr;
    }
    size_t InputCount() const { return m_inputs.size(); }
    size_t DependentCount() const { return m_dependents.size(); }
    MDependency* GetDependent(size_t index) const {
        return index < m_dependents.size() ? m_dependents[index].Get() : nullptr;
    }
    // The object state, then the second counter, then every input of `other` as an input of
    // this object too.
    void CopyLinks(MDependency& other);
    // A deep copy of the graph below `other`: each input is a new object of the input's
    // class, filled the same way; the new inputs are appended to `collector` when given.
    void CloneLinks(MDependency& other, std::vector<MDynPtr<MDependency>>* collector);

    uint32_t firstCounter = 0;
    uint32_t secondCounter = 0;
    uint8_t resetFlag = 1;

    // DATA payload (version 2.0): u32 first counter, u32 second counter, u32 n, n entries of
    // "MD" + reference record, u32 m, m such entries. Objects whose class has no tag are
    // left out of both lists.
    bool WriteData(MFile& stream);
    // Reads the payload of `limit` bytes; counts are checked against it before anything is
    // reserved. An unknown tag fails the read among the inputs and drops the entry among the
    // dependents; a marker other than "MD" fails it.
    bool ReadData(MFile& stream, int64_t limit, MUIDTable& table = MUIDTable::Current());
    // The same for the payload of the DATA chunk `data`, as the object chunk reader asks.
    bool ReadData(MFile& stream, const MChunkHeader& data);

    // The objects that nothing depends on, in the order they came to be so.
    static std::vector<MDependency*> WithoutDependents();

protected:
    MDependency();
    ~MDependency() override;

private:
    void RemoveDependent(MDependency* object);
    void AppendDependent(MDependency* object);
    // The list of objects without dependents is linked through the objects themselves, so
    // that joining and leaving it cost the same however many objects there are (an archive
    // of thousands of parts made it quadratic as a plain list).
    void JoinOrphans();
    void LeaveOrphans();
    // Whether `object` is among the inputs; once they are many (a scene's, one per part) a set
    // answers instead of a walk, kept up to date as inputs are added and dropped.
    bool HasInput(const MDependency* object);
    void PushInput(MDynPtr<MDependency> handle);
    void ForgetInputSet() { m_inputSet.reset(); }

    std::vector<MDynPtr<MDependency>> m_inputs;
    std::vector<MDynPtr<MDependency>> m_dependents;
    std::unique_ptr<std::unordered_set<const MDependency*>> m_inputSet;
    MDependency* m_orphanPrev = nullptr;
    MDependency* m_orphanNext = nullptr;
    bool m_orphan = false;
};
