#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Status.h"
#include "render/IVImage.h"

// Writes `image` to `path` as a PNG of 8-bit RGB without alpha. The file is written under a
// temporary name in the same folder and renamed over `path` only once it is complete, so a
// failure leaves any previous file as it was and no partial file behind. On failure the
// message names `path`. An image with no pixels, or whose pixel count does not match its size,
// is refused with InvalidArgument.
Status WritePng(const IVImage& image, const std::string& path);

// The same PNG as bytes in memory, for writing to a stream that is no file.
Status EncodePng(const IVImage& image, std::vector<uint8_t>* bytes);

// The same with an alpha channel (8-bit RGBA): each pixel's top byte is its opacity, 0 for
// transparent and 0xff for opaque, where IVImage elsewhere keeps it at 0xff.
Status WritePngWithAlpha(const IVImage& image, const std::string& path);
Status EncodePngWithAlpha(const IVImage& image, std::vector<uint8_t>* bytes);
