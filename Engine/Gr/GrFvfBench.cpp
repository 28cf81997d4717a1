#include "Engine/Gr/GrFvf.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr u32 kVertices = 4096;

struct Pair {
    u32 dest, source;
    bool transform;
};
// A copy-like drop, a baked group and a frame packing.
constexpr Pair kPairs[] = {{0x0101, 0x0109, false}, {0x0109, 0x010D, true}, {0x0181, 0x0169, false}};

void Setup(const Pair& pair, std::vector<u8>& source, std::vector<u8>& dest, u32* groups,
           Matrix34* matrices) {
    source.assign(size_t(GrFvfCalcStride(pair.source)) * kVertices, 0);
    dest.assign(size_t(GrFvfCalcStride(pair.dest)) * kVertices, 0);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = u8(i * 7);
    const u32 groupAt = GrFvfCalcStride(pair.source & 0x3);
    if (pair.source & GR_FVF_GROUP)
        for (u32 v = 0; v < kVertices; ++v)
            std::memset(source.data() + size_t(v) * GrFvfCalcStride(pair.source) + groupAt, 0, 4);
    for (u32 g = 0; g < 256; ++g)
        groups[g] = 0;
    matrices[0] = Matrix34{{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}};
}

void BM_FastPath(benchmark::State& state) {
    const Pair& pair = kPairs[state.range(0)];
    std::vector<u8> source, dest;
    u32 groups[256];
    Matrix34 matrices[1];
    Setup(pair, source, dest, groups, matrices);
    for (auto _ : state) {
        ConvertFvf(dest.data(), 0, pair.dest, source.data(), pair.source, kVertices, groups, matrices,
                   pair.transform, 0);
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

void BM_Generic(benchmark::State& state) {
    const Pair& pair = kPairs[state.range(0)];
    std::vector<u8> source, dest;
    u32 groups[256];
    Matrix34 matrices[1];
    Setup(pair, source, dest, groups, matrices);
    for (auto _ : state) {
        FvfConvertGeneric(dest.data(), pair.dest, source.data(), pair.source, kVertices, groups, matrices,
                          pair.transform, 0);
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

// The floor: copying the source bytes.
void BM_Memcpy(benchmark::State& state) {
    const Pair& pair = kPairs[state.range(0)];
    std::vector<u8> source, dest;
    u32 groups[256];
    Matrix34 matrices[1];
    Setup(pair, source, dest, groups, matrices);
    dest.resize(source.size());
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), source.size());
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}

BENCHMARK(BM_FastPath)->DenseRange(0, 2);
BENCHMARK(BM_Generic)->DenseRange(0, 2);
BENCHMARK(BM_Memcpy)->DenseRange(0, 2);

}  // namespace
