// Drawing one mesh on several threads. The picture is cut into bands of rows; a first pass
// over chunks of the facet list sorts every facet into the bands its rows reach (one list per
// chunk and band), then each band draws its facets chunk by chunk. Where the facets are tall
// (CAD parts: long thin fans and flanks) each would be set up again in every band it reaches,
// which costs more than scanning its rows there; then the chunks are drawn one after the
// other instead, the chunk's facets set up once on all threads and then every band drawing
// its facets of the chunk. Either way every band sees its facets in list order and draws
// exactly the pixels the whole picture has in its rows (IVRaster::DrawTriangleInBand,
// DrawSetUpInBand), so the picture does not depend on the thread count.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "IVEngine_internal.h"
#include "docmodel/IVParEngine.h"
#include "mesh/MStlBase.h"

namespace {

// Below this many items a range is not worth splitting.
constexpr size_t kGrain = 16384;
// A chunk of the facet list sorted by one task.
constexpr size_t kChunkFacets = 32768;
// Each thread gets a few bands so that a band of many small facets does not hold up the rest.
constexpr int kBandsPerThread = 3;
constexpr int32_t kMinBandRows = 8;
// The facets a task sets up.
constexpr size_t kSetUpGrain = 1024;
// Facets reaching more bands than this on average are set up once, a chunk at a time, at the
// cost of two waits for all threads a chunk.
constexpr size_t kSetUpOnceAbove = 2;

}  // namespace

IVEngine::Parallel& IVEngine::Workers() {
    if (!m_parallel || m_parallel->threads != m_threads)
        m_parallel = std::make_unique<Parallel>(m_threads);
    return *m_parallel;
}

void IVEngine::ForRanges(size_t count, const std::function<void(size_t, size_t)>& fn) {
    if (m_threads <= 1 || count < 2 * kGrain) {
        fn(0, count);
        return;
    }
    Workers().arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<size_t>(0, count, kGrain),
                          [&](const tbb::blocked_range<size_t>& r) { fn(r.begin(), r.end()); });
    });
}

void IVEngine::DrawMeshInBands(const MStlBase& mesh, bool cull) {
    Parallel& work = Workers();
    const int32_t height = m_raster.Height();
    const int bands =
        std::clamp(m_threads * kBandsPerThread, 1, std::max(1, int(height / kMinBandRows)));
    const int32_t rowsPerBand = (height + bands - 1) / bands;
    const size_t slots = mesh.FacetSlots();
    const size_t chunks = std::max<size_t>(1, (slots + kChunkFacets - 1) / kChunkFacets);
    work.bins.resize(chunks * size_t(bands));
    for (auto& bin : work.bins) bin.clear();
    work.bands.assign(size_t(bands), IVRaster::Band{});
    work.listed.assign(slots, 0);

    // With depth cueing every facet counts for the depth range, even one without rows: band 0
    // takes those, as the whole picture would.
    const bool cue = (m_parameters->flags & kFlagDepthCue) != 0;
    const float* nz = m_normal.linear[2];
    const int32_t* rows = m_vertexRows.get();
    const auto bandOf = [&](int32_t row) { return std::clamp(row, 0, height - 1) / rowsPerBand; };
    const auto sort = [&](size_t chunk) {
        std::vector<MStlFacetRef>* bins = &work.bins[chunk * size_t(bands)];
        const size_t end = std::min(slots, (chunk + 1) * kChunkFacets);
        for (size_t i = chunk * kChunkFacets; i < end; ++i) {
            const MStlFacetRef ref = static_cast<MStlFacetRef>(i);
            if (!mesh.IsFacet(ref)) continue;
            const MStlFacet& f = mesh.Facet(ref);
            const float* n = f.normal;
            if (cull && !(nz[0] * n[0] + nz[1] * n[1] + nz[2] * n[2] > 0)) continue;
            const int32_t r0 = rows[f.v[0]], r1 = rows[f.v[1]], r2 = rows[f.v[2]];
            const int32_t lo = std::min({r0, r1, r2}), hi = std::max({r0, r1, r2});
            if (lo == hi) {
                if (!cue) continue;
                bins[0].push_back(ref);
            } else {
                const int last = bandOf(hi - 1);
                for (int b = bandOf(lo); b <= last; ++b) bins[b].push_back(ref);
            }
            work.listed[i] = 1;
        }
    };
    const IVDevicePoint* points = m_devicePoints.get();
    const auto setUp = [&](size_t base, const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i < range.end(); ++i) {
            const MStlFacetRef ref = static_cast<MStlFacetRef>(i);
            bool ready = false;
            if (work.listed[i]) {
                const MStlFacet& f = mesh.Facet(ref);
                ready = m_raster.SetUp(points[f.v[0]], points[f.v[1]], points[f.v[2]],
                                       render::detail::DeviceNormal(m_normal, f.normal),
                                       &work.setUp[i - base]);
            }
            work.ready[i - base] = ready ? 1 : 0;
        }
    };
    for (int b = 0; b < bands; ++b) {
        work.bands[size_t(b)].begin = b * rowsPerBand;
        work.bands[size_t(b)].end = std::min(height, (b + 1) * rowsPerBand);
    }
    const auto draw = [&](size_t chunk, size_t base, int b) {
        // A copy on this thread's stack: the bands' depth ranges side by side in one cache
        // line would be written by all threads at once.
        IVRaster::Band band = work.bands[size_t(b)];
        for (const MStlFacetRef ref : work.bins[chunk * size_t(bands) + size_t(b)])
            if (work.ready[ref - base])
                (void)m_raster.DrawSetUpInBand(work.setUp[ref - base], band);
        work.bands[size_t(b)] = band;
    };
    // Small facets reach one band or two: set up where they are drawn, every band runs
    // through the whole list without waiting for the others.
    const auto drawAll = [&](int b) {
        IVRaster::Band band = work.bands[size_t(b)];
        for (size_t chunk = 0; chunk < chunks; ++chunk) {
            for (const MStlFacetRef ref : work.bins[chunk * size_t(bands) + size_t(b)]) {
                const MStlFacet& f = mesh.Facet(ref);
                (void)m_raster.DrawTriangleInBand(points[f.v[0]], points[f.v[1]], points[f.v[2]],
                                                  render::detail::DeviceNormal(m_normal, f.normal),
                                                  band);
            }
        }
        work.bands[size_t(b)] = band;
    };
    work.arena.execute([&] {
        tbb::parallel_for(size_t(0), chunks, sort);
        size_t listed = 0, entries = 0;
        for (size_t chunk = 0; chunk < chunks; ++chunk)
            for (int b = 0; b < bands; ++b) entries += work.bins[chunk * size_t(bands) + b].size();
        for (const uint8_t l : work.listed) listed += l;
        if (entries <= kSetUpOnceAbove * listed) {
            tbb::parallel_for(0, bands, drawAll);
            return;
        }
        work.setUp.resize(std::min(slots, kChunkFacets));
        work.ready.resize(work.setUp.size());
        for (size_t chunk = 0; chunk < chunks; ++chunk) {
            const size_t base = chunk * kChunkFacets;
            const size_t end = std::min(slots, base + kChunkFacets);
            tbb::parallel_for(tbb::blocked_range<size_t>(base, end, kSetUpGrain),
                              [&](const tbb::blocked_range<size_t>& r) { setUp(base, r); });
            tbb::parallel_for(0, bands, [&](int b) { draw(chunk, base, b); });
        }
    });
    for (const IVRaster::Band& band : work.bands) m_raster.MergeBand(band);
}
