#pragma once

#include <cstdint>
#include <vector>

// An owned true-colour picture with rows top-down: the form in which finished pixels leave the
// renderer (the UI wraps it in a QImage of format RGB32, the command line writes it as PNG).
// Each pixel is 0xFFRRGGBB; the top byte is always 0xff so the image can be shown as it stands.
struct IVImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // width * height, row 0 is the top row

    static constexpr uint32_t Pack(uint8_t red, uint8_t green, uint8_t blue) {
        return 0xff000000u | uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
    }
    static constexpr uint8_t Red(uint32_t pixel) { return uint8_t(pixel >> 16); }
    static constexpr uint8_t Green(uint32_t pixel) { return uint8_t(pixel >> 8); }
    static constexpr uint8_t Blue(uint32_t pixel) { return uint8_t(pixel); }

    // Requires: 0 <= x < width, 0 <= y < height.
    uint32_t At(int32_t x, int32_t y) const {
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};
