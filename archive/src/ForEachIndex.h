#pragma once

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstddef>

namespace archive::detail {

// Runs one(k) for every k in [first, last), on up to `threads` threads (0: every core; 1, or
// fewer than two items: one after the other on the calling thread, without the thread pool).
template <class F>
void ForEachIndex(size_t first, size_t last, int threads, const F& one) {
    if (threads == 1 || last - first < 2) {
        for (size_t k = first; k < last; ++k) one(k);
        return;
    }
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    arena.execute([&] { tbb::parallel_for(first, last, one); });
}

}  // namespace archive::detail
