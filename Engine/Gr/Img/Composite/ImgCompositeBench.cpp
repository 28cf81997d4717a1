// A 512 x 512 composite of five passes (replace, then four masked and coloured passes over
// random masks), in composites a second.
#include "Engine/Gr/Img/Composite/ImgComposite.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void BM_Composite512FivePasses(benchmark::State& state) {
    constexpr u32 SIDE = 512, BLOCKS = (SIDE / 4) * (SIDE / 4);
    std::mt19937 random(1);
    std::vector<u8> dest(BLOCKS * 16), source(BLOCKS * 16);
    for (u8& b : dest)
        b = u8(random());
    for (u8& b : source)
        b = u8(random());
    std::vector<std::vector<u8>> masks(5, std::vector<u8>(BLOCKS * 8));
    for (auto& m : masks)
        for (u8& b : m)
            b = u8(random());
    const u8* maskBits[5] = {nullptr, masks[1].data(), masks[2].data(), masks[3].data(), masks[4].data()};
    const f32 params[5][5] = {{0, 1, 0, 1, 1}, {0.1f, 0.9f, 1.0f, 0.8f, 1}, {0, 1, 2.0f, 1.2f, 0.9f},
                              {-0.1f, 1.1f, 3.0f, 0.5f, 1}, {0, 1, 0.5f, 1, 1.1f}};
    const u32 flags[5] = {200, 0x80, 130, 0x80, 0};
    for (auto _ : state) {
        ImgComposite(dest.data(), source.data(), {0, 0}, {SIDE, SIDE}, {0, 0, SIDE, SIDE}, {SIDE, SIDE}, 5, maskBits,
                     params, flags);
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}

}  // namespace

BENCHMARK(BM_Composite512FivePasses)->Unit(benchmark::kMillisecond);
