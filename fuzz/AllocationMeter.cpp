/*
 * Measures the peak of heap bytes allocated during the lifetime of a meter, through the address
 * sanitizer's allocator hooks. The constructor clears the shared counters and starts watching, the
 * hooks keep the counters up to date, and the destructor stops watching. The counters are global,
 * so a second meter alive at the same time would reset the first. Where the hooks are not
 * available, Peak returns no value.
 */
#include "AllocationMeter.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TRIVAULT_FUZZ_WATCH_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIVAULT_FUZZ_WATCH_ALLOCATOR 1
#endif
#endif

#ifdef TRIVAULT_FUZZ_WATCH_ALLOCATOR
// The sanitizer runtime's allocator interface (gcc ships no header for it). The free hook runs
// before the block is released, so its size can still be asked for.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace fuzz {

namespace {

std::atomic<bool> g_watching{false};
// Signed, because blocks allocated before the watch may be freed during it and take the sum below
// zero.
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};

#ifdef TRIVAULT_FUZZ_WATCH_ALLOCATOR
void OnMalloc(const volatile void*, size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    const int64_t held = g_held.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this thread has stored its total or
    // another has stored one at least as high.
    while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

void OnFree(const volatile void* p) {
    if (!p || !g_watching.load(std::memory_order_relaxed)) return;
    g_held.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

bool InstallHooks() {
    // The static makes this happen once per process. The hooks then stay installed, and g_watching
    // alone decides whether they count.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) > 0;
    return installed;
}
#else
bool InstallHooks() { return false; }
#endif

}  // namespace

AllocationMeter::AllocationMeter() {
    if (!InstallHooks()) return;
    g_held.store(0, std::memory_order_relaxed);
    g_peak.store(0, std::memory_order_relaxed);
    g_watching.store(true, std::memory_order_relaxed);
}

AllocationMeter::~AllocationMeter() { g_watching.store(false, std::memory_order_relaxed); }

std::optional<uint64_t> AllocationMeter::Peak() const {
    if (!InstallHooks()) return std::nullopt;
    return uint64_t(g_peak.load(std::memory_order_relaxed));
}

}  // namespace fuzz
