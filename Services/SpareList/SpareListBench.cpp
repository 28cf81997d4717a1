// Spare-list allocation against the general allocator, for the same pattern: a batch of objects
// allocated, then freed in a scrambled order, repeated (the lists and heaps are warm after the
// first batch).
#include "Services/SpareList/SpareList.h"

#include "Core/Basics/Mem.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr u32 BATCH = 1024;

std::vector<u32> Scrambled() {
    std::vector<u32> order(BATCH);
    for (u32 i = 0; i < BATCH; ++i)
        order[i] = (i * 617) % BATCH;  // 617 is prime to 1024: a permutation
    return order;
}

void BM_SpareList(benchmark::State& state) {
    const u32 size = u32(state.range(0));
    CSpareList list(4, 11);
    std::vector<void*> objects(BATCH);
    const std::vector<u32> order = Scrambled();
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            objects[i] = list.Alloc(size);
        benchmark::DoNotOptimize(objects.data());
        for (u32 i : order)
            list.Free(objects[i]);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    list.Destroy();
}

void BM_MemAlloc(benchmark::State& state) {
    const u32 size = u32(state.range(0));
    std::vector<void*> objects(BATCH);
    const std::vector<u32> order = Scrambled();
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            objects[i] = MemAlloc(size);
        benchmark::DoNotOptimize(objects.data());
        for (u32 i : order)
            MemFree(objects[i]);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_FixedPool(benchmark::State& state) {
    const u32 size = u32(state.range(0));
    CFixedPool pool(size, BATCH, "bench", 4, 11);
    std::vector<void*> objects(BATCH);
    const std::vector<u32> order = Scrambled();
    for (auto _ : state) {
        for (u32 i = 0; i < BATCH; ++i)
            objects[i] = pool.Alloc(size);
        benchmark::DoNotOptimize(objects.data());
        for (u32 i : order)
            pool.Free(objects[i]);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

BENCHMARK(BM_SpareList)->Arg(16)->Arg(36)->Arg(224);
BENCHMARK(BM_MemAlloc)->Arg(16)->Arg(36)->Arg(224);
BENCHMARK(BM_FixedPool)->Arg(16)->Arg(36)->Arg(224);

}  // namespace
