#include "DeflateAhead.h"

#include <xxhash.h>

#include "VnxContainer_internal.h"
#include "docmodel/IVSTLData.h"

namespace {

constexpr size_t kBlock = kVnxDeflateBlock;
constexpr size_t kWindow = kVnxDeflateWindow;
// A few threads keep up with the walk (a block takes a deflater several times as long as the
// walk takes to write it); more would only hold more deflaters and copies while the mesh is
// still in memory. A block that finds too many waiting is left to the save.
constexpr int kRunners = 4;
constexpr size_t kMostWaiting = 8;

}  // namespace

DeflateAhead::DeflateAhead(size_t place)
    : m_place(place), m_next((place + kWindow + kBlock - 1) / kBlock) {}

DeflateAhead::~DeflateAhead() { m_tasks->wait(); }

void DeflateAhead::Written(std::span<const uint8_t> stream) {
    if (m_discarded) return;
    const size_t end = m_place + stream.size();
    const std::lock_guard<std::mutex> hold(m_lock);
    for (; (m_next + 1) * kBlock <= end; ++m_next) {
        if (m_jobs.size() - m_taken >= kMostWaiting) continue;
        Job& job = m_jobs.emplace_back();
        job.index = m_next;
        const size_t from = m_next * kBlock - kWindow - m_place;
        job.input.assign(stream.begin() + from, stream.begin() + from + kWindow + kBlock);
    }
    for (; m_runners < kRunners && m_taken + size_t(m_runners) < m_jobs.size(); ++m_runners)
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
