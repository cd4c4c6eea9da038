#pragma once

#include <cstdint>
#include <memory>

#include "docmodel/IVColor.h"
#include "docmodel/MDynPtr.h"
#include "render/IVImage.h"
#include "render/IVPalette.h"

class IVSTLData;
class MDynBase;

// The face colour of controls (system colour 15) when no front end gives its own.
inline constexpr IVColor kHeadlessFaceColor{240, 240, 240, 0};

// The preview image sizes every archive part carries, small first.
inline constexpr int32_t kPreviewSmallSize = 67;
inline constexpr int32_t kPreviewLargeSize = 400;

// What the screen contributes to a preview: its face colour and whether it draws through a
// palette (then the picture is rendered as palette indices into the model's shared palette).
struct IVPreviewScreen {
    IVColor faceColor = kHeadlessFaceColor;
    bool paletteSupport = false;
};

// A new display parameter object of `mesh` with the preview's look (below): black edges, a grey
// ramp for front faces, a red one for back faces, one-sided, shaded facets only, no clip.
MDynPtr<MDynBase> PreviewDisplayParameters(IVSTLData& mesh);

// Renders the preview of `mesh` (its loaded mesh, placed by its axis) at width × height:
// standard view 7 fitted to the mesh's bounding sphere, facets facing the viewer flat-shaded in
// greys, everything else the face colour. Sets the process-wide current background colour to
// the face colour and writes it into the background entry of `palette` (the archive model's
// shared palette; may be null on a true-colour screen). Never fails: if the renderer cannot
// get its buffers the image is all face colour; an empty image only for a non-positive or
// unallocatable size. The mesh object is not changed. With `threads` above 1 the picture is
// drawn in bands of rows on that many threads (of the calling thread's task arena's pool, in
// an arena of their own); the pixels are the same for every count.
IVImage RenderPreviewImage(IVSTLData& mesh, int32_t width, int32_t height,
                           const std::shared_ptr<IVPalette>& palette,
                           const IVPreviewScreen& screen = {}, int threads = 1);
