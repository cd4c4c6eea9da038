#pragma once

#include <utility>

#include "docmodel/MDynBase.h"

// A counted handle to a document object. The counting rules, written once here:
// - an object starts with count 1 at construction; that count belongs to the first handle,
//   which takes it with Adopt (CreateObject and Make hand their object over this way);
// - copying a handle, or assigning one from another handle or from a plain pointer to a live
//   object (Share), adds a reference; moving steals it; destroying or resetting a handle
//   releases its reference, and the last release destroys the object;
// - every assignment first releases the object held before, then takes the new one;
//   assigning the object already held does nothing;
// - an object whose count is MDynBase::kUncounted is never counted or destroyed.
// T is MDynBase or a class derived from it.
template <class T>
class MDynPtr {
public:
    MDynPtr() = default;
    MDynPtr(std::nullptr_t) {}
    MDynPtr(const MDynPtr& other) : m_object(other.m_object) { AddRef(); }
    MDynPtr(MDynPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <class U>
    MDynPtr(const MDynPtr<U>& other) : m_object(other.Get()) {
        AddRef();
    }
    ~MDynPtr() { Release(); }

    MDynPtr& operator=(const MDynPtr& other) {
        Share(other.m_object);
        return *this;
    }
    MDynPtr& operator=(MDynPtr&& other) noexcept {
        if (this != &other) {
            Release();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }

    // Takes a new object's initial count without adding a reference.
    static MDynPtr Adopt(T* object) {
        MDynPtr p;
        p.m_object = object;
        return p;
    }
    // Makes a new T and takes it.
    template <class... Args>
    static MDynPtr Make(Args&&... args) {
        return Adopt(new T(std::forward<Args>(args)...));
    }
    // Holds `object` (a live object, for instance one referring to itself) with a reference
    // of its own.
    void Share(T* object) {
        if (object == m_object) return;
        Release();
        m_object = object;
        AddRef();
    }
    void Reset() {
        Release();
        m_object = nullptr;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const MDynPtr& other) const { return m_object == other.m_object; }

private:
    static MDynBase* Base(T* p) { return p; }
    void AddRef() {
        if (m_object) Base(m_object)->AddRef();
    }
    void Release() {
        if (m_object) Base(std::exchange(m_object, nullptr))->Release();
    }

    T* m_object = nullptr;
};

// The handle to the part of `object` that is a U, sharing its count; empty when it is none.
template <class U, class T>
MDynPtr<U> MDynPtrCast(const MDynPtr<T>& object) {
    MDynPtr<U> out;
    out.Share(MDynCast<U>(object.Get()));
    return out;
}
