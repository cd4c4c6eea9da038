#include "DeflateAhead.h"

#include <tbb/task_arena.h>
#include <xxhash.h>

#include <algorithm>

#include "VnxContainer_internal.h"
#include "docmodel/IVSTLData.h"

namespace {

constexpr size_t kBlock = kVnxDeflateBlock;
constexpr size_t kWindow = kVnxDeflateWindow;
// A block takes a deflater several times as long as the walk takes to write it, so every
// thread but the walk's and one for the rest of the coding deflates: then the blocks keep up
// with the walk and at most the last is left when it ends. The queue holds a few blocks a
// deflater (a burst of short steps writes several at once); a block that finds it full is
// left to the save, so that the copies held beside the mesh stay bounded.
constexpr int kSpareThreads = 2;
constexpr size_t kWaitingPerRunner = 4;
constexpr size_t kLeastWaiting = 8;

int RunnersBeside(int threads) { return std::max(1, threads - kSpareThreads); }

}  // namespace

DeflateAhead::DeflateAhead(size_t place, int threads)
    : m_place(place),
      m_next((place + kWindow + kBlock - 1) / kBlock),
      m_mostRunners(RunnersBeside(threads > 0 ? threads : tbb::this_task_arena::max_concurrency())),
      m_mostWaiting(std::max(kLeastWaiting, kWaitingPerRunner * size_t(m_mostRunners))) {}

DeflateAhead::~DeflateAhead() { m_tasks->wait(); }

void DeflateAhead::Written(std::span<const uint8_t> stream) {
    if (m_discarded) return;
    const size_t end = m_place + stream.size();
    const std::lock_guard<std::mutex> hold(m_lock);
    for (; (m_next + 1) * kBlock <= end; ++m_next) {
        if (m_jobs.size() - m_taken >= m_mostWaiting) continue;
        Job& job = m_jobs.emplace_back();
        job.index = m_next;
        const size_t from = m_next * kBlock - kWindow - m_place;
        job.input.assign(stream.begin() + from, stream.begin() + from + kWindow + kBlock);
    }
    for (; m_runners < m_mostRunners && m_taken + size_t(m_runners) < m_jobs.size(); ++m_runners)
        m_tasks->run([this] { Run(); });
}

void DeflateAhead::Run() {
    for (;;) {
        Job* job = nullptr;
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            if (m_taken == m_jobs.size()) {
                --m_runners;
                return;
            }
            job = &m_jobs[m_taken++];
        }
        job->ok = archive::detail::DeflateBlock(job->input, kWindow, job->input.size(), false,
                                                &job->deflated);
        job->hash = XXH3_64bits(job->input.data(), job->input.size());
        std::vector<uint8_t>().swap(job->input);
        // Held until the save, beside the mesh: no room beyond the bytes made.
        job->deflated.shrink_to_fit();
    }
}

void DeflateAhead::Discard() { m_discarded = true; }

void DeflateAhead::Finish(const std::shared_ptr<const IVCodedMesh>& coded,
                          std::vector<VnxPackCache::Ahead>* ahead) {
    m_tasks->wait();
    if (m_discarded || !coded) return;
    const std::span<const uint8_t> bytes = coded->bytes;
    for (Job& job : m_jobs) {
        const size_t from = job.index * kBlock - kWindow - m_place;
        if (!job.ok || from + kWindow + kBlock > bytes.size()) continue;
        const std::span<const uint8_t> source = bytes.subspan(from, kWindow + kBlock);
        if (XXH3_64bits(source.data(), source.size()) != job.hash) continue;
        ahead->push_back({job.index, source, std::move(job.deflated), coded});
    }
    m_jobs.clear();
}
