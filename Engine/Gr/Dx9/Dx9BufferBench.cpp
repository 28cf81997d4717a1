#include "Engine/Gr/Dx9/Dx9Buffer.h"

#include "Core/Basics/Mem.h"
#include "Engine/Gr/Dx9/Testing/Dx9Testing.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr u32 kBatch = 256;

// Allocate and free a batch of small static index requests in the pools.
void BM_PoolAllocFree(benchmark::State& state) {
    CDxTestDevice dev;
    DxBufferDevice ctx;
    ctx.device = dev.device();
    DxBufferAllocator* allocator = IDxBufferAllocatorCreate(&ctx);
    std::vector<DxBufferAlloc*> allocs(kBatch);
    for (auto _ : state) {
        for (u32 i = 0; i < kBatch; ++i)
            allocs[i] = IDxBufferAlloc(allocator, &ctx, false, 2, 16 + (i % 7) * 40, false);
        for (DxBufferAlloc* a : allocs)
            IDxBufferFree(allocator, a);
        benchmark::DoNotOptimize(allocs.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    IDxBufferAllocatorDestroy(allocator);
}

// The same sizes from the heap.
void BM_MemAllocFree(benchmark::State& state) {
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (u32 i = 0; i < kBatch; ++i)
            blocks[i] = MemAlloc(16 + (i % 7) * 40);
        for (void* b : blocks)
            MemFree(b);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_PoolAllocFree);
BENCHMARK(BM_MemAllocFree);

}  // namespace
