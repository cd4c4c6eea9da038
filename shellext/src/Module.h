#pragma once

#include <atomic>
#include <cstdint>

namespace shellext {

// The module's life: how many of its objects exist and how often a host locked it. The
// module may be unloaded only when both are zero.
class Module {
public:
    static void ObjectCreated() { s_objects.fetch_add(1, std::memory_order_relaxed); }
    static void ObjectDestroyed() { s_objects.fetch_sub(1, std::memory_order_acq_rel); }
    static void Lock() { s_locks.fetch_add(1, std::memory_order_relaxed); }
    static void Unlock() { s_locks.fetch_sub(1, std::memory_order_acq_rel); }
    static bool CanUnload() {
        return s_objects.load(std::memory_order_acquire) == 0 &&
               s_locks.load(std::memory_order_acquire) == 0;
    }

private:
    static inline std::atomic<int32_t> s_objects{0};
    static inline std::atomic<int32_t> s_locks{0};
};

// The reference count every object of the module shares: the count starts at one (the
// creator's reference) and the object is deleted with its last Release().
class RefCount {
public:
    RefCount() { Module::ObjectCreated(); }
    ~RefCount() { Module::ObjectDestroyed(); }
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;

    uint32_t Add() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // The count left; 0 means the caller must delete the object.
    uint32_t Drop() { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<uint32_t> m_count{1};
};

}  // namespace shellext
