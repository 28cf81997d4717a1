// Id lookup under the shared read lock, against the same table behind std::shared_mutex; on one
// thread and on four at once.
#include "Engine/Gr/GrId.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <shared_mutex>
#include <vector>

namespace {

class CBenchObject final : public CIGrIdObject {
public:
    CBenchObject() : CIGrIdObject(DDI_ID_TEXTURE) {}
};

constexpr u32 OBJECTS = 1024;

struct Objects {
    std::vector<std::unique_ptr<CBenchObject>> list;
    Objects() {
        for (u32 i = 0; i < OBJECTS; ++i)
            list.push_back(std::make_unique<CBenchObject>());
    }
};

Objects& Shared() {
    static Objects objects;
    return objects;
}

void BM_IdLookup(benchmark::State& state) {
    Shared();
    u32 id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IGrIdGet(DDI_ID_TEXTURE, id));
        id = (id + 7) & (OBJECTS - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdLookup)->Threads(1)->Threads(4)->UseRealTime();

std::shared_mutex s_mutex;
std::vector<CIGrIdObject*> s_table;

void BM_SharedMutexLookup(benchmark::State& state) {
    static const bool filled = [] {
        for (auto& object : Shared().list)
            s_table.push_back(object.get());
        return true;
    }();
    benchmark::DoNotOptimize(filled);
    u32 id = 0;
    for (auto _ : state) {
        CIGrIdObject* object;
        {
            std::shared_lock<std::shared_mutex> lock(s_mutex);
            object = id < s_table.size() ? s_table[id] : nullptr;
        }
        benchmark::DoNotOptimize(object);
        id = (id + 7) & (OBJECTS - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedMutexLookup)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
