#pragma once

#include <tbb/task_group.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "archive/VnxContainer.h"
#include "mesh/MStlCodec.h"

struct IVCodedMesh;

// Deflates a part's coded stream block by block while the part is being coded, on the
// threads the coding leaves idle, for the save that follows: the blocks are those of the
// document the save will pack, assuming the stream lands at `place` in it, and PackBuffer
// uses each only where the document holds exactly the bytes it was made from. Only blocks
// whose 32 KB window lies in the stream too are made. The blocks are deflated by tasks of
// the task arena that the coding runs in, on all but two of its `threads` (0: the arena's
// concurrency), at least one.
class DeflateAhead final : public MCodedStreamWatcher {
public:
    explicit DeflateAhead(size_t place, int threads = 0);
    ~DeflateAhead() override;
    DeflateAhead(const DeflateAhead&) = delete;
    DeflateAhead& operator=(const DeflateAhead&) = delete;

    void Written(std::span<const uint8_t> stream) override;
    void Discard() override;
    // Waits for the blocks and, unless the stream was discarded, appends them to `ahead` with
    // their sources in `coded`, the stream that was coded (which they keep).
    void Finish(const std::shared_ptr<const IVCodedMesh>& coded,
                std::vector<VnxPackCache::Ahead>* ahead);

private:
    // One of the tasks that deflate the waiting blocks, one after the other.
    void Run();

    struct Job {
        size_t index = 0;
        std::vector<uint8_t> input;  // the window and the block, until deflated
        std::vector<uint8_t> deflated;
        uint64_t hash = 0;  // of the input, to check the stream kept the bytes it was shown
        bool ok = false;
    };
    size_t m_place;
    size_t m_next;  // the next block to make
    int m_mostRunners;
    size_t m_mostWaiting;  // jobs not yet taken
    bool m_discarded = false;
    std::mutex m_lock;       // over the jobs' list, what of it is taken, and the runners
    std::deque<Job> m_jobs;  // a deque: the tasks hold on to their jobs while more are added
    size_t m_taken = 0;      // jobs [0, m_taken) are taken by a task
    int m_runners = 0;
    // Held apart: a task group's destructor may throw, which a watcher's may not.
    std::unique_ptr<tbb::task_group> m_tasks = std::make_unique<tbb::task_group>();
};
