#pragma once

#include <cstdint>

class MDynClass;
class MFile;

// What one persistent class is, stated once in its `static constexpr MDynDescriptor kClass`:
// its name, its tag (none for classes that are never stored on their own) with the version
// its DATA chunk has, and whether the registry can make objects of it.
struct MDynDescriptor {
    const char* name;
    const char* tag = nullptr;
    uint8_t major = 0;
    uint8_t minor = 0;
    bool creatable = true;
};

// The counted root of every persistent class. It is a shared (virtual) base, so an object that
// inherits it along several paths has one reference count and one class identity. Objects are
// created through the class registry or Make, held by MDynPtr handles, and destroyed when the
// last handle lets go (never with delete: the destructor is protected).
class MDynBase {
public:
    // The count of an object that is not counted (a static or member object): increments and
    // decrements leave it as it is, and no handle ever destroys it.
    static constexpr uint32_t kUncounted = 0x40000000u;

    MDynBase(const MDynBase&) = delete;
    MDynBase& operator=(const MDynBase&) = delete;

    // Slots 1..7.
    virtual void Destroy();
    // Writes the object as one chunk; true when there is nothing to write.
    virtual bool Write(MFile& stream);
    // Reads the object from its chunk, the stream standing at the chunk header.
    virtual bool Read(MFile& stream);
    // Writes the identity chunk when `record` is the object's own most derived class.
    virtual bool WriteIdentity(MFile& stream, const MDynClass& record);
    // The record of the object's most derived class.
    virtual const MDynClass& GetClass() const;
    // The part of this object that belongs to `record` (its own class or any base), as a
    // pointer to that class's subobject, or null. MDynCast gives it its type.
    virtual void* Cast(const MDynClass& record);
    // Copies the persistent state of `other`, each class taking its own part through Cast.
    virtual void CopyFrom(MDynBase& other);

    uint32_t RefCount() const { return m_refCount; }
    // Marks the object as not counted (for objects that live in static or member storage).
    void SetUncounted() { m_refCount = kUncounted; }

    void AddRef() {
        if (m_refCount != kUncounted) ++m_refCount;
    }
    // Lowers the count and destroys the object when it reaches 0.
    void Release() {
        if (m_refCount == kUncounted) return;
        if (--m_refCount == 0) Destroy();
    }

    // The root class record; classes name it as a base by this name.
    static constexpr MDynDescriptor kClass{.name = "MDynBase", .creatable = false};
    static const MDynClass& StaticClass();

protected:
    MDynBase() = default;
    virtual ~MDynBase();

private:
    uint32_t m_refCount = 1;
};

// The part of `object` that is a T, or null (T names its record with T::StaticClass()).
template <class T>
T* MDynCast(MDynBase* object) {
    return object ? static_cast<T*>(object->Cast(T::StaticClass())) : nullptr;
}
