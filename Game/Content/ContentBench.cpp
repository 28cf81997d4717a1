// Game/Content/ContentBench.cpp
// Lookups of the content database against std::unordered_map over the same keys, and loading a
// set of 100,000 mixed records against locking the same chunks alone.
#include "Game/Content/Content.h"

#include "Services/Packfile/PackFile.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Content;

namespace {

constexpr u32 RECORDS = 100000;

struct Fixture {
    std::vector<ContentItemDef> items;
    std::vector<ContentSkinDef> skins;
    std::vector<NamedDef> titles;
    std::vector<std::u16string> names;
    TArray<u8> image;

    Fixture() {
        const u32 third = RECORDS / 3;
        items.resize(third);
        skins.resize(third);
        titles.resize(RECORDS - 2 * third);
        names.reserve(RECORDS);
        CContentSetWriter w;
        auto header = [&](ContentObject& o, u32 type, u32 id) {
            o.type = type;
            o.dataId = id;
            for (u32 i = 0; i < 16; ++i)
                o.guid[i] = u8(id * 31 + i * 7 + type);
            memcpy(o.guid, &id, 4);
            memcpy(o.guid + 4, &type, 4);
            names.push_back(u"Content.Object." + std::u16string(1, u'A' + type % 26) +
                            std::u16string(std::to_string(id).begin(), std::to_string(id).end()));
            o.name = names.back().c_str();
        };
        for (u32 i = 0; i < items.size(); ++i) {
            header(items[i].obj, CONTENT_TYPE_ITEM_DEF, i + 1);
            memcpy(items[i].defaultSkin.guid, skins.empty() ? items[i].obj.guid : items[i].obj.guid, 16);
            w.Add(CONTENT_TYPE_ITEM_DEF, &items[i]);
        }
        for (u32 i = 0; i < skins.size(); ++i) {
            header(skins[i].obj, CONTENT_TYPE_SKIN, i + 1);
            memcpy(items[i].defaultSkin.guid, skins[i].obj.guid, 16);
            w.Add(CONTENT_TYPE_SKIN, &skins[i]);
        }
        for (u32 i = 0; i < titles.size(); ++i) {
            header(titles[i].obj, CONTENT_TYPE_TITLE, i + 1);
            w.Add(CONTENT_TYPE_TITLE, &titles[i]);
        }
        w.Write(&image);
    }
};

Fixture& GetFixture() {
    static Fixture f;
    return f;
}

CContext& Loaded() {
    static CContext* c = [] {
        auto* context = new CContext;
        CPackFile* pack = PackFileCreate(0, GetFixture().image.Count(), GetFixture().image.Ptr());
        context->LoadSetFromPack(0, pack);
        pack->Release();
        return context;
    }();
    return *c;
}

void BM_LookupByTypeAndId(benchmark::State& state) {
    CContext& c = Loaded();
    u32 id = 0;
    for (auto _ : state) {
        id = id % 33333 + 1;
        benchmark::DoNotOptimize(c.GetObjectByTypeAndIndex(CONTENT_TYPE_SKIN, id));
    }
}
BENCHMARK(BM_LookupByTypeAndId);

void BM_StdLookupByTypeAndId(benchmark::State& state) {
    Loaded();
    std::unordered_map<u32, const void*> map;
    for (const auto& s : GetFixture().skins)
        map[ContentMakeKey(CONTENT_TYPE_SKIN, s.obj.dataId)] = &s;
    u32 id = 0;
    for (auto _ : state) {
        id = id % 33333 + 1;
        benchmark::DoNotOptimize(map.find(ContentMakeKey(CONTENT_TYPE_SKIN, id)));
    }
}
BENCHMARK(BM_StdLookupByTypeAndId);

void BM_LookupByGuid(benchmark::State& state) {
    CContext& c = Loaded();
    const auto& items = GetFixture().items;
    u32 i = 0;
    for (auto _ : state) {
        i = (i + 7919) % u32(items.size());
        benchmark::DoNotOptimize(c.GetObjectById(items[i].obj.guid));
    }
}
BENCHMARK(BM_LookupByGuid);

struct GuidHash {
    size_t operator()(const std::string& s) const { return std::hash<std::string>()(s); }
};

void BM_StdLookupByGuid(benchmark::State& state) {
    Loaded();
    const auto& items = GetFixture().items;
    std::unordered_map<std::string, const void*, GuidHash> map;
    for (const auto& it : items)
        map[std::string(reinterpret_cast<const char*>(it.obj.guid), 16)] = &it;
    u32 i = 0;
    for (auto _ : state) {
        i = (i + 7919) % u32(items.size());
        benchmark::DoNotOptimize(map.find(std::string(reinterpret_cast<const char*>(items[i].obj.guid), 16)));
    }
}
BENCHMARK(BM_StdLookupByGuid);

void BM_LookupByName(benchmark::State& state) {
    CContext& c = Loaded();
    const auto& titles = GetFixture().titles;
    u32 i = 0;
    for (auto _ : state) {
        i = (i + 7919) % u32(titles.size());
        benchmark::DoNotOptimize(c.GetObjectByName(CONTENT_TYPE_TITLE, titles[i].obj.name));
    }
}
BENCHMARK(BM_LookupByName);

void BM_StdLookupByName(benchmark::State& state) {
    Loaded();
    const auto& titles = GetFixture().titles;
    std::unordered_map<std::u16string, const void*> map;
    for (const auto& t : titles)
        map[t.obj.name] = &t;
    u32 i = 0;
    for (auto _ : state) {
        i = (i + 7919) % u32(titles.size());
        benchmark::DoNotOptimize(map.find(titles[i].obj.name));
    }
}
BENCHMARK(BM_StdLookupByName);

void BM_LoadSet(benchmark::State& state) {
    const TArray<u8>& image = GetFixture().image;
    for (auto _ : state) {
        CContext c;
        CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
        c.LoadSetFromPack(0, pack);
        pack->Release();
    }
    state.counters["records/s"] =
        benchmark::Counter(double(RECORDS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadSet)->Unit(benchmark::kMillisecond);

void BM_ChunkLockAlone(benchmark::State& state) {
    const TArray<u8>& image = GetFixture().image;
    ContentRegisterDefinitions();
    for (auto _ : state) {
        CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
        for (u32 i = 0; i < pack->GetChunkCount(); ++i) {
            PackChunkInfo info;
            pack->GetChunkInfo(i, &info);
            benchmark::DoNotOptimize(pack->ChunkLock(info.fourCC, 0));
            pack->ChunkUnlock(info.fourCC);
        }
        pack->Release();
    }
    state.counters["records/s"] =
        benchmark::Counter(double(RECORDS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChunkLockAlone)->Unit(benchmark::kMillisecond);

}  // namespace
