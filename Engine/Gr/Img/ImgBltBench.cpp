// The blitter's hot paths against reference libraries: packed conversions over 1024 x 1024
// against pixman composites with the SRC operator, DXT1 and DXT5 decoding against libsquish,
// whole-image copies against memcpy, and the dispatch cost of a small blit.
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr u32 SIDE = 1024;

std::vector<u8> Noise(size_t bytes, u32 seed) {
    std::vector<u8> v(bytes);
    std::mt19937 random(seed);
    for (u8& b : v)
        b = u8(random());
    return v;
}

void RunKernel(benchmark::State& state, u32 dest, u32 source) {
    ImgBltStartup();
    const ImgBltKernel* kernel = ImgBltFindKernel(dest, source, 0);
    const u32 inBytes = ImgFmtGetBitsPerPixel(source) / 8, outBytes = ImgFmtGetBitsPerPixel(dest) / 8;
    std::vector<u8> in = Noise(size_t(SIDE) * SIDE * inBytes, 1), out(size_t(SIDE) * SIDE * outBytes);
    for (auto _ : state) {
        ImgBltKernelBlit(kernel, out.data(), i32(SIDE * outBytes), in.data(), i32(SIDE * inBytes), ImgDims{SIDE, SIDE});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void RunPixman(benchmark::State& state, pixman_format_code_t dest, pixman_format_code_t source, u32 destBytes,
               u32 sourceBytes) {
    std::vector<u8> in = Noise(size_t(SIDE) * SIDE * sourceBytes, 1), out(size_t(SIDE) * SIDE * destBytes);
    pixman_image_t* src = pixman_image_create_bits(source, SIDE, SIDE, reinterpret_cast<uint32_t*>(in.data()),
                                                   int(SIDE * sourceBytes));
    pixman_image_t* dst = pixman_image_create_bits(dest, SIDE, SIDE, reinterpret_cast<uint32_t*>(out.data()),
                                                   int(SIDE * destBytes));
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, SIDE, SIDE);
        benchmark::DoNotOptimize(out.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_Rgb565ToArgb8888(benchmark::State& state) {
    RunKernel(state, GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_565);
}
void BM_Rgb565ToArgb8888Pixman(benchmark::State& state) {
    RunPixman(state, PIXMAN_a8r8g8b8, PIXMAN_r5g6b5, 4, 2);
}
void BM_Argb8888ToRgb565(benchmark::State& state) {
    RunKernel(state, GR_FORMAT_RGB_565, GR_FORMAT_ARGB_8888);
}
// The SSE2 form alone (the kernel takes the AVX2 one where the processor has it).
void BM_Argb8888ToRgb565Sse2(benchmark::State& state) {
    std::vector<u8> in = Noise(size_t(SIDE) * SIDE * 4, 1), out(size_t(SIDE) * SIDE * 2);
    for (auto _ : state) {
        ImgBltReduce565Sse2(out.data(), i32(SIDE * 2), in.data(), i32(SIDE * 4), ImgDims{SIDE, SIDE});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}
void BM_Argb8888ToRgb565Pixman(benchmark::State& state) {
    RunPixman(state, PIXMAN_r5g6b5, PIXMAN_a8r8g8b8, 2, 4);
}
void BM_Argb4444ToArgb8888(benchmark::State& state) {
    RunKernel(state, GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_4444);
}
void BM_Argb4444ToArgb8888Pixman(benchmark::State& state) {
    RunPixman(state, PIXMAN_a8r8g8b8, PIXMAN_a4r4g4b4, 4, 2);
}

void RunDecode(benchmark::State& state, u32 format) {
    ImgBltStartup();
    const u32 blockBytes = format == GR_FORMAT_DXT1 ? 8 : 16;
    std::vector<u8> blocks = Noise(size_t(SIDE / 4) * (SIDE / 4) * blockBytes, 2), out(size_t(SIDE) * SIDE * 4);
    const ImgBltKernel* kernel = ImgBltFindKernel(GR_FORMAT_ARGB_8888, format, 0);
    for (auto _ : state) {
        ImgBltKernelBlit(kernel, out.data(), i32(SIDE * 4), blocks.data(), i32(SIDE / 4 * blockBytes), ImgDims{SIDE, SIDE});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void RunSquish(benchmark::State& state, int flags, u32 blockBytes) {
    std::vector<u8> blocks = Noise(size_t(SIDE / 4) * (SIDE / 4) * blockBytes, 2), out(size_t(SIDE) * SIDE * 4);
    for (auto _ : state) {
        squish::DecompressImage(out.data(), int(SIDE), int(SIDE), blocks.data(), flags);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_Dxt1ToArgb8888(benchmark::State& state) {
    RunDecode(state, GR_FORMAT_DXT1);
}
void BM_Dxt1ToArgb8888Squish(benchmark::State& state) {
    RunSquish(state, squish::kDxt1, 8);
}
void BM_Dxt5ToArgb8888(benchmark::State& state) {
    RunDecode(state, GR_FORMAT_DXT5);
}
void BM_Dxt5ToArgb8888Squish(benchmark::State& state) {
    RunSquish(state, squish::kDxt5, 16);
}

void BM_CopyArgb8888(benchmark::State& state) {
    RunKernel(state, GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888);
}
void BM_CopyMemcpy(benchmark::State& state) {
    std::vector<u8> in = Noise(size_t(SIDE) * SIDE * 4, 1), out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

// A one-level 16 x 16 blit through the entry, and the same kernel called directly.
void BM_Blit16Dispatch(benchmark::State& state) {
    ImgBltStartup();
    void* source = ImgMemAlloc(GR_FORMAT_RGB_565, ImgDims{16, 16}, 1);
    void* dest = ImgMemAlloc(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 1);
    for (auto _ : state) {
        ImgBltLevels(static_cast<u8* const*>(dest), GR_FORMAT_ARGB_8888, ImgPos{0, 0}, ImgDims{16, 16}, nullptr,
                     static_cast<const u8* const*>(source), GR_FORMAT_RGB_565, ImgRect{0, 0, 16, 16},
                     ImgDims{16, 16}, nullptr, 1, 0, nullptr);
        benchmark::DoNotOptimize(dest);
    }
    ImgMemFree(source);
    ImgMemFree(dest);
}
void BM_Blit16Direct(benchmark::State& state) {
    ImgBltStartup();
    void* source = ImgMemAlloc(GR_FORMAT_RGB_565, ImgDims{16, 16}, 1);
    void* dest = ImgMemAlloc(GR_FORMAT_ARGB_8888, ImgDims{16, 16}, 1);
    const ImgBltKernel* kernel = ImgBltFindKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_RGB_565, 0);
    for (auto _ : state) {
        ImgBltKernelBlit(kernel, static_cast<u8**>(dest)[0], 64, static_cast<u8**>(source)[0], 32, ImgDims{16, 16});
        benchmark::DoNotOptimize(dest);
    }
    ImgMemFree(source);
    ImgMemFree(dest);
}

BENCHMARK(BM_Rgb565ToArgb8888);
BENCHMARK(BM_Rgb565ToArgb8888Pixman);
BENCHMARK(BM_Argb8888ToRgb565);
BENCHMARK(BM_Argb8888ToRgb565Sse2);
BENCHMARK(BM_Argb8888ToRgb565Pixman);
BENCHMARK(BM_Argb4444ToArgb8888);
BENCHMARK(BM_Argb4444ToArgb8888Pixman);
BENCHMARK(BM_Dxt1ToArgb8888);
BENCHMARK(BM_Dxt1ToArgb8888Squish);
BENCHMARK(BM_Dxt5ToArgb8888);
BENCHMARK(BM_Dxt5ToArgb8888Squish);
BENCHMARK(BM_CopyArgb8888);
BENCHMARK(BM_CopyMemcpy);
BENCHMARK(BM_Blit16Dispatch);
BENCHMARK(BM_Blit16Direct);

}  // namespace
