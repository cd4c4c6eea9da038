#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <cstddef>

#include "mesh/MStlProgress.h"

namespace archive::detail {

// Runs one(k) for every k in [first, last), on up to `threads` threads (0: every core; 1, or
// fewer than two items: one after the other on the calling thread, without the thread pool).
// Side by side, each item reports into a slice of its own of one unit of the calling thread's
// phase, as one nested phase would.
template <class F>
void ForEachIndex(size_t first, size_t last, int threads, const F& one) {
    if (threads == 1 || last - first < 2) {
        for (size_t k = first; k < last; ++k) one(k);
        return;
    }
    // Every index a task of its own: the items are coarse (a block, a piece, a part) and
    // few, and ranges of several would leave threads idle at the end.
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    MProgressSlices slices(last - first, 1.0);
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(first, last, 1),
            [&](const tbb::blocked_range<size_t>& r) {
                for (size_t k = r.begin(); k != r.end(); ++k) {
                    MProgressSlices::Slice slice(slices);
                    one(k);
                }
            },
            tbb::simple_partitioner());
    });
}

}  // namespace archive::detail
