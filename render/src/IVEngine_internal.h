#pragma once

#include <tbb/task_arena.h>

#include <vector>

#include "docmodel/IVTransform.h"
#include "mesh/MStlTypes.h"
#include "render/IVEngine.h"
#include "render/IVRaster.h"

namespace render::detail {

inline IVDevicePoint DeviceNormal(const IVTransform& t, const float n[3]) {
    float q[3];
    t.ApplyLinear(n, q);
    return {q[0], q[1], q[2]};
}

}  // namespace render::detail

// The threads of an engine that draws in bands, and the facet lists it sorts into bands, kept
// from picture to picture so that turning a part allocates nothing.
struct IVEngine::Parallel {
    explicit Parallel(int count) : threads(count), arena(count) {}
    int threads;
    tbb::task_arena arena;
    // bins[chunk × bands + band]: the facets of one chunk of the facet list that reach the
    // band, in list order.
    std::vector<std::vector<MStlFacetRef>> bins;
    std::vector<IVRaster::Band> bands;
    // Whether each facet of the list is in a band's list.
    std::vector<uint8_t> listed;
    // The facets of the chunk being drawn, set up, and whether each is to be drawn at all.
    std::vector<IVRaster::SetUpFacet> setUp;
    std::vector<uint8_t> ready;
};
