// Testing/Image/TestImage.h
// Images in tests: PNG files read and written through libpng, comparison with a per-channel
// tolerance and a number of pixels allowed to differ, and on a failed comparison the expected,
// actual and diff images written to <build>/test-output/<name>-{expected,actual,diff}.png.
// Any thread; no shared state.
#pragma once

#include "Core/Basics/Types.h"

#include <string>
#include <vector>

namespace Testing {

// Rows top-down, `channels` bytes a pixel in file order (R, G, B[, A]).
struct CTestImage {
    u32 width = 0;
    u32 height = 0;
    u32 channels = 4;
    std::vector<u8> pixels;

    const u8* At(u32 x, u32 y) const { return &pixels[(size_t(y) * width + x) * channels]; }
};

// 8-bit grey, RGB or RGBA PNGs (palette and 16-bit ones are expanded and reduced); false with
// the reason for anything libpng refuses.
bool ReadPng(const std::string& path, CTestImage* out, std::string* reason = nullptr);
bool WritePng(const std::string& path, const CTestImage& image);

struct CImageDiff {
    bool sameSize = false;
    u32 differing = 0;  // pixels with a channel beyond the tolerance
    u32 maxDelta = 0;
};
CImageDiff CompareImages(const CTestImage& expected, const CTestImage& actual, u32 tolerance);

// The folder failed comparisons go to (made on demand): <build>/test-output, the build folder
// being the nearest above the running program that holds a CMakeCache.txt.
std::string TestOutputFolder();

// Compares, and when more than `allowedPixels` differ writes the three images under `name`;
// the text explains the failure (empty on success).
std::string ImagesMatch(const std::string& name, const CTestImage& expected, const CTestImage& actual,
                        u32 tolerance, u32 allowedPixels);

}  // namespace Testing
