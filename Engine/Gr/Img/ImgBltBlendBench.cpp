// Blend hot paths: ARGB 8888 onto ARGB 8888 against pixman's OVER on the same surfaces (pixels a
// second), and DXT5 onto DXT5 in blocks a second over a mix of opaque, transparent and mixed
// source blocks (the share that takes a shortcut is reported).
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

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

void BM_BlendArgb8888(benchmark::State& state) {
    ImgBltStartup();
    const ImgBltKernel* kernel = ImgBltFindKernel(GR_FORMAT_ARGB_8888, GR_FORMAT_ARGB_8888, GR_BLT_ALPHA_BLEND);
    std::vector<u8> in = Noise(size_t(SIDE) * SIDE * 4, 1), out = Noise(size_t(SIDE) * SIDE * 4, 2);
    for (auto _ : state) {
        ImgBltKernelBlit(kernel, out.data(), i32(SIDE * 4), in.data(), i32(SIDE * 4), ImgDims{SIDE, SIDE});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

// The SSE2 form alone (the kernel above takes the AVX2 one where the processor has it).
void BM_BlendArgb8888Sse2(benchmark::State& state) {
    std::vector<u8> in = Noise(size_t(SIDE) * SIDE * 4, 1), out = Noise(size_t(SIDE) * SIDE * 4, 2);
    for (auto _ : state) {
        ImgBltBlend8888Sse2(out.data(), i32(SIDE * 4), in.data(), i32(SIDE * 4), ImgDims{SIDE, SIDE});
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_BlendArgb8888PixmanOver(benchmark::State& state) {
    std::vector<u8> in = Noise(size_t(SIDE) * SIDE * 4, 1), out = Noise(size_t(SIDE) * SIDE * 4, 2);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, SIDE, SIDE, reinterpret_cast<uint32_t*>(in.data()),
                                                   int(SIDE * 4));
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, SIDE, SIDE, reinterpret_cast<uint32_t*>(out.data()),
                                                   int(SIDE * 4));
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, SIDE, SIDE);
        benchmark::DoNotOptimize(out.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

// Source blocks: one in three fully opaque, one in three fully transparent, the rest mixed.
void RunDxt5Blend(benchmark::State& state, u32 flags) {
    ImgBltStartup();
    const ImgBltKernel* kernel = ImgBltFindKernel(GR_FORMAT_DXT5, GR_FORMAT_DXT5, flags);
    constexpr u32 BLOCKS = (256 / 4) * (256 / 4);
    std::vector<u8> source = Noise(BLOCKS * 16, 3), dest = Noise(BLOCKS * 16, 4);
    u32 shortcut = 0;
    for (u32 k = 0; k < BLOCKS; ++k) {
        u8* b = source.data() + 16 * k;
        if (k % 3 == 0 || k % 3 == 1) {
            b[0] = k % 3 == 0 ? 255 : 0;
            b[1] = 0;
            for (u32 i = 2; i < 8; ++i)
                b[i] = 0;
        }
        shortcut += ImgBltClassifyAlphaBlock(b) >= 0 ? 1 : 0;
    }
    for (auto _ : state) {
        ImgBltKernelBlit(kernel, dest.data(), 64 * 16, source.data(), 64 * 16, ImgDims{256, 256});
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
    state.counters["shortcut_share"] = f64(shortcut) / BLOCKS;
}

void BM_BlendDxt5OntoDxt5(benchmark::State& state) {
    RunDxt5Blend(state, GR_BLT_ALPHA_BLEND);
}
void BM_BlendDxt5OntoDxt5KeepAlpha(benchmark::State& state) {
    RunDxt5Blend(state, GR_BLT_ALPHA_BLEND | GR_BLT_PRESERVE_DEST_ALPHA);
}

}  // namespace

BENCHMARK(BM_BlendArgb8888);
BENCHMARK(BM_BlendArgb8888Sse2);
BENCHMARK(BM_BlendArgb8888PixmanOver);
BENCHMARK(BM_BlendDxt5OntoDxt5);
BENCHMARK(BM_BlendDxt5OntoDxt5KeepAlpha);
