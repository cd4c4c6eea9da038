/*
 * Asks the kernel to back big buffers with huge pages, and grows vectors so that the advice comes
 * before their new bytes are first written.
 */
#include "foundation/MLargePages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kLargePage = size_t(2) << 20;

}  // namespace

void AdviseLargePages(void* data, size_t bytes) {
    if (bytes < 2 * kLargePage) return;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Shrinks the range to whole pages, as madvise needs an aligned start: with 4096-byte pages,
    // 0x1010 becomes 0x2000.
    const uintptr_t start = (uintptr_t(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(page - 1);
    if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void ReserveLargeBuffer(std::vector<uint8_t>& buffer, size_t capacity) {
    if (capacity <= buffer.capacity()) return;
    const size_t before = buffer.size();
    buffer.reserve(capacity);
    AdviseLargePages(buffer.data() + before, buffer.capacity() - before);
}

void ResizeLargeBuffer(std::vector<uint8_t>& buffer, size_t size) {
    ReserveLargeBuffer(buffer, size);
    buffer.resize(size);
}
