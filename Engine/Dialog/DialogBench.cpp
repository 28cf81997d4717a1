// The dialogs' hot paths: drawing the BC1 background (against libsquish's decoder) and blending a
// fill over a message box's area.
#include "Engine/Dialog/Dialog.h"
#include "Services/Compress/Compress.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <vector>

namespace {

std::vector<u8> Blocks() {
    const DialogImageDesc* image = DialogGetBackgroundImage();
    std::vector<u8> blocks(image->blockBytes);
    CmpDecompress(blocks.data(), image->blockBytes, image->compressed, image->compressedBytes);
    return blocks;
}

void BM_DialogDrawBc1Background(benchmark::State& state) {
    const std::vector<u8> blocks = Blocks();
    std::vector<u8> pixels(512 * 360 * 3);
    CDialogRenderer renderer;
    renderer.m_bits = pixels.data();
    renderer.m_stride = 512;
    renderer.m_width = 512;
    renderer.m_height = 360;
    for (auto _ : state) {
        renderer.DrawBc1(blocks.data(), u32(blocks.size()), 512, 360, {0, 0, 512, 360});
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 512 * 360);
}
BENCHMARK(BM_DialogDrawBc1Background);

void BM_SquishDecompressBackground(benchmark::State& state) {
    const std::vector<u8> blocks = Blocks();
    std::vector<u8> rgba(512 * 360 * 4);
    for (auto _ : state) {
        squish::DecompressImage(rgba.data(), 512, 360, blocks.data(), squish::kDxt1);
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * 512 * 360);
}
BENCHMARK(BM_SquishDecompressBackground);

void BM_DialogFillBlend(benchmark::State& state) {
    std::vector<u8> pixels(600 * 200 * 3, 0x55);
    CDialogRenderer renderer;
    renderer.m_bits = pixels.data();
    renderer.m_stride = 600;
    renderer.m_width = 600;
    renderer.m_height = 200;
    for (auto _ : state) {
        renderer.FillRect(0xF0804040, {0, 0, 600, 200});
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * 600 * 200);
}
BENCHMARK(BM_DialogFillBlend);

}  // namespace
