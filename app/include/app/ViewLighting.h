#pragma once

#include <cstddef>
#include <cstdint>

#include "render/IVImage.h"
#include "render/IVPartView.h"

class IVRaster;

// The interactive view's own look, drawn over what the renderer leaves (its picture and depth
// buffer): the previews keep the renderer's fixed light, but a part turned in the window is lit
// by a light at the viewer (faces toward the viewer are the brightest, whatever the turn) with
// a soft fill from the upper left and a small highlight, in colours of the caller's choosing.
// Each pixel's facet direction comes from the depth buffer (exact inside a facet, which is
// flat); the renderer's colours only tell background, edges (black) and the back faces a clip
// plane shows (reds) apart.
struct ViewLook {
    IVColor part{150, 170, 200, 0};        // faces toward the viewer
    IVColor back{120, 60, 60, 0};          // back faces shown through a cut
    IVColor background{239, 239, 239, 0};  // everything else
    // Full pictures drawn at twice the width and height and averaged down (2 x 2 samples a
    // pixel); coarse ones never are.
    bool antialias = true;
};

// The lit picture of what `view` shows at width x height (Coarse: half the width and height,
// rounded up, for the caller to stretch, as IVPartView::Render). Empty for a size the renderer
// refuses. Uses `threads` threads for the lighting (the picture is the same for any count).
IVImage RenderLit(IVPartView& view, int32_t width, int32_t height, IVPartView::Quality quality,
                  const ViewLook& look, int threads = 1);

// The lighting step alone: `flat` is the renderer's picture whose depths `raster` holds.
IVImage LightPicture(const IVImage& flat, const IVRaster& raster, const ViewLook& look,
                     int threads = 1);

// How bright the light makes a facet whose direction toward the viewer makes `cosine` with
// the line of sight, and `fill` with the fill light's direction (0..1 each): 0..1.
double LightAmount(double cosine, double fill);
