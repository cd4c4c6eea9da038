#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Big buffers that a command fills once, start to end (an archive file, its document, the
// document a save writes), asked to be backed by 2 MB pages where the system gives them on
// request: on 4 KB pages every 4 KB of a new buffer costs a page fault, which on some machines
// is a fifth of the time of opening a big archive. Smaller buffers are left alone (a 2 MB page
// costs more to clear than the faults it saves them). Only advice: nothing changes where the
// system gives no such pages.
void AdviseLargePages(void* data, size_t bytes);

// Gives `buffer` room for at least `capacity` bytes, the new room under that advice.
void ReserveLargeBuffer(std::vector<uint8_t>& buffer, size_t capacity);
// Gives `buffer` room for `size` bytes under that advice and makes it that long (the new
// bytes zero).
void ResizeLargeBuffer(std::vector<uint8_t>& buffer, size_t size);

// An allocator that gives the blocks of containers under that advice (a mesh's vertex and
// facet arrays, filled once as a file is read or a part decoded).
template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        T* p = std::allocator<T>().allocate(n);
        AdviseLargePages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    // A new element without arguments is left unset, not zeroed: the arrays are written
    // before they are read, and zeroing a big block on growing it would take a pass of page
    // faults on one thread ahead of the threads that fill it.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

// A vector whose big blocks are under that advice.
template <class T>
using LargePageVector = std::vector<T, LargePageAllocator<T>>;
