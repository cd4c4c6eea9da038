#pragma once

#include <cstdint>
#include <optional>

namespace fuzz {

// Watches how much heap memory the process holds while the meter lives: every block given out
// (malloc, realloc, new, on any thread) counts until it is freed, and Peak() is the most held
// at once above what was held when the meter was made. Frees of blocks older than the meter
// lower the count, so the peak can only come out low, never high. Only a build with
// AddressSanitizer lets the allocator be watched; elsewhere Peak() is empty. One meter at a
// time.
class AllocationMeter {
public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // Bytes, or nothing when this build cannot watch the allocator.
    std::optional<uint64_t> Peak() const;
};

}  // namespace fuzz
