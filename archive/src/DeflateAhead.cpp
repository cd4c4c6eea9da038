#include "DeflateAhead.h"

#include <xxhash.h>

#include "VnxContainer_internal.h"
#include "docmodel/IVSTLData.h"

namespace {

constexpr size_t kBlock = kVnxDeflateBlock;
constexpr size_t kWindow = kVnxDeflateWindow;

}  // namespace

DeflateAhead::DeflateAhead(size_t place)
    : m_place(place), m_next((place + kWindow + kBlock - 1) / kBlock) {}

DeflateAhead::~DeflateAhead() { m_tasks->wait(); }

void DeflateAhead::Written(std::span<const uint8_t> stream) {
    if (m_discarded) return;
    const size_t end = m_place + stream.size();
    for (; (m_next + 1) * kBlock <= end; ++m_next) {
        Job& job = m_jobs.emplace_back();
        job.index = m_next;
        const size_t from = m_next * kBlock - kWindow - m_place;
        job.input.assign(stream.begin() + from, stream.begin() + from + kWindow + kBlock);
        m_tasks->run([&job] {
            job.ok = archive::detail::DeflateBlock(job.input, kWindow, job.input.size(), false,
                                                   &job.deflated);
            job.hash = XXH3_64bits(job.input.data(), job.input.size());
            std::vector<uint8_t>().swap(job.input);
        });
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
