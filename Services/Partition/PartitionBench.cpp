// Range queries over 10 000 rectangles: the partition grid against a plain scan of every
// rectangle. Both count the rectangles that overlap each query exactly; the grid only narrows
// down which ones to test, each seen once through its record's mark.
#include "Services/Partition/Partition.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using Rect = TRect<f32>;

struct CObject {
    Rect rect;
    CPartitionClient record;
};

bool Overlap(const Rect& a, const Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

struct Scene {
    static constexpr u32 OBJECTS = 10000;
    static constexpr u32 QUERIES = 1024;
    static constexpr f32 WORLD = 16384;

    CPartition grid{12, 61};
    std::vector<std::unique_ptr<CObject>> objects;
    std::vector<Rect> queries;
    u32 stamp = 0;

    Scene() {
        std::mt19937 rng(1);
        std::uniform_real_distribution<f32> pos(0, WORLD);
        std::uniform_real_distribution<f32> size(32, 512);
        std::uniform_real_distribution<f32> querySize(256, 1024);
        PartitionSetRecordOffset(&grid, u32(offsetof(CObject, record)));
        PartitionCreate(&grid, Rect{0, 0, WORLD, WORLD}, 64, 2);  // 128 × 128 cells of 128
        for (u32 i = 0; i < OBJECTS; ++i) {
            auto object = std::make_unique<CObject>();
            f32 x = pos(rng), y = pos(rng);
            object->rect = {x, y, x + size(rng), y + size(rng)};
            PartitionUpdate(&grid, object.get(), object->rect);
            objects.push_back(std::move(object));
        }
        for (u32 i = 0; i < QUERIES; ++i) {
            f32 x = pos(rng), y = pos(rng);
            queries.push_back({x, y, x + querySize(rng), y + querySize(rng)});
        }
    }
    ~Scene() {
        for (auto& object : objects)
            PartitionRemove(&grid, object.get());
    }

    u32 GridQuery(const Rect& query) {
        TArray<CPartitionCell*>& cells = PartitionResults(&grid);
        cells.SetCount(0);
        PartitionCollect(&grid, PartitionRangeOf(&grid, query));
        ++stamp;
        u32 hits = 0;
        for (CPartitionCell* cell : cells) {
            for (CPartitionEntry* e = cell->entries.Head(); e; e = cell->entries.Next(e)) {
                CObject* object = static_cast<CObject*>(e->client);
                if (object->record.mark == stamp)
                    continue;
                object->record.mark = stamp;
                hits += Overlap(object->rect, query);
            }
        }
        return hits;
    }

    u32 ScanQuery(const Rect& query) const {
        u32 hits = 0;
        for (const auto& object : objects)
            hits += Overlap(object->rect, query);
        return hits;
    }
};

Scene& GetScene() {
    static Scene scene;
    static bool checked = [] {
        for (const Rect& q : scene.queries) {
            if (scene.GridQuery(q) != scene.ScanQuery(q))
                std::abort();  // the two must agree before their speeds mean anything
        }
        return true;
    }();
    (void)checked;
    return scene;
}

void BM_GridRangeQuery(benchmark::State& state) {
    Scene& scene = GetScene();
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.GridQuery(scene.queries[i++ % Scene::QUERIES]));
    }
}
BENCHMARK(BM_GridRangeQuery);

void BM_ScanRangeQuery(benchmark::State& state) {
    Scene& scene = GetScene();
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.ScanQuery(scene.queries[i++ % Scene::QUERIES]));
    }
}
BENCHMARK(BM_ScanRangeQuery);

// Moving every object by a small step (most stay in their cells, some cross a border).
void BM_GridUpdateMove(benchmark::State& state) {
    Scene& scene = GetScene();
    u32 i = 0;
    f32 step = 20;
    for (auto _ : state) {
        CObject& object = *scene.objects[i % Scene::OBJECTS];
        if (++i % Scene::OBJECTS == 0)
            step = -step;
        object.rect = {object.rect.left + step, object.rect.top + step, object.rect.right + step,
                       object.rect.bottom + step};
        PartitionUpdate(&scene.grid, &object, object.rect);
    }
}
BENCHMARK(BM_GridUpdateMove);

}  // namespace
