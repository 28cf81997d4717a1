// Services/Packfile/PackFileBench.cpp
// The first ChunkLock of a 1 MiB chunk of mixed records (unpacking it into its memory form), and
// lock/unlock of the cached chunk, against memcpy of the same bytes.
#include "Services/Packfile/PackFile.h"

#include "Core/Basics/Mem.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Part {
    u16 x;
    u16 y;
    u32 z;
};
PACK_DEF(Part, 8, PACK_FIELD(PACK_TYPE_WORD, x), PACK_FIELD(PACK_TYPE_WORD, y),
         PACK_FIELD(PACK_TYPE_DWORD, z));

// A mix of what chunks hold: numbers packed without gaps, a text, a nested array, an inline record.
struct Mixed {
    u32 id;
    u8 kind;
    u16 flags;
    f32 position[3];
    const wchar* name;
    TPackArray<PackElemDword> tags;
    Part part;
    TPackArray<Part> parts;
};
PACK_DEF(Mixed, 4 + 1 + 2 + 12 + 4 + 8 + 8 + 8, PACK_FIELD(PACK_TYPE_DWORD, id),
         PACK_FIELD(PACK_TYPE_BYTE, kind), PACK_FIELD(PACK_TYPE_WORD, flags),
         PACK_FIELD(PACK_TYPE_FLOAT3, position), PACK_FIELD(PACK_TYPE_WSTRING, name),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, tags, PackElemDwordDef),
         PACK_FIELD_SUB(PACK_TYPE_INLINE, part, PartDef),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, parts, PartDef));

struct Root {
    u32 version;
    TPackArray<Mixed> records;
};
PACK_DEF(Root, 12, PACK_FIELD(PACK_TYPE_DWORD, version),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, records, MixedDef));

constexpr u32 CHUNK = PackFourCC("MIXD");
constexpr u32 TYPE = PackFourCC("BNCH");
const PackFilterVersion s_versions[] = {{RootDef, nullptr, 0}};
const PackFilter s_table[] = {{CHUNK, 1, s_versions}};

// A pack file image whose one chunk holds about 1 MiB of data.
struct Fixture {
    std::vector<u8> image;
    u32 dataBytes = 0;

    Fixture() {
        std::vector<Mixed> records;
        std::vector<std::u16string> names;
        std::vector<PackElemDword> tags(4096);
        std::vector<Part> parts(4096);
        for (u32 i = 0; i < tags.size(); ++i) {
            tags[i].value = i * 7;
            parts[i] = {u16(i), u16(i * 3), i * 11};
        }
        const u32 count = 9500;
        names.reserve(count);
        for (u32 i = 0; i < count; ++i) {
            const std::string n = "record name " + std::to_string(i);
            names.emplace_back(n.begin(), n.end());
            Mixed m = {};
            m.id = i;
            m.kind = u8(i);
            m.flags = u16(i * 5);
            m.position[0] = f32(i);
            m.name = names.back().c_str();
            m.tags = {i % 8, tags.data() + (i * 8) % 4000};
            m.part = {u16(i), 2, 3};
            m.parts = {i % 5, parts.data() + (i * 5) % 4000};
            records.push_back(m);
        }
        const Root root = {1, {count, records.data()}};
        CPackFile* file = PackFileCreateEmpty(TYPE);
        file->ChunkWrite(CHUNK, 0, RootDef, &root);
        file->GetChunkData(CHUNK, &dataBytes);
        TArray<u8> bytes;
        file->Serialize(&bytes);
        image.assign(bytes.Ptr(), bytes.Ptr() + bytes.Count());
        file->Release();
    }
};

const Fixture& GetFixture() {
    static const Fixture s_fixture;
    return s_fixture;
}

void BM_FirstChunkLock(benchmark::State& state) {
    const Fixture& f = GetFixture();
    for (auto _ : state) {
        state.PauseTiming();
        CPackFile* file = PackFileCreate(0, u32(f.image.size()), f.image.data());
        file->FilterChunks(1, s_table, nullptr);
        state.ResumeTiming();
        const void* root = file->ChunkLock(CHUNK, 0);
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        file->ChunkUnlock(CHUNK);
        file->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(i64(state.iterations()) * f.dataBytes);
    state.counters["dataBytes"] = f.dataBytes;
}
BENCHMARK(BM_FirstChunkLock)->Unit(benchmark::kMicrosecond);

void BM_CachedChunkLockUnlock(benchmark::State& state) {
    const Fixture& f = GetFixture();
    CPackFile* file = PackFileCreate(0, u32(f.image.size()), f.image.data());
    file->FilterChunks(1, s_table, nullptr);
    file->ChunkLock(CHUNK, 0);
    file->ChunkUnlock(CHUNK);
    for (auto _ : state) {
        const void* root = file->ChunkLock(CHUNK, 0);
        benchmark::DoNotOptimize(root);
        file->ChunkUnlock(CHUNK);
    }
    file->Release();
}
BENCHMARK(BM_CachedChunkLockUnlock);

void BM_MemcpyOfTheChunk(benchmark::State& state) {
    const Fixture& f = GetFixture();
    std::vector<u8> target(f.dataBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), f.image.data() + PACKFILE_HEADER_BYTES + PACKFILE_CHUNK_HEADER_BYTES,
                    f.dataBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * f.dataBytes);
}
BENCHMARK(BM_MemcpyOfTheChunk)->Unit(benchmark::kMicrosecond);

// The same copy into a block allocated for it, as the first lock does.
void BM_MemcpyIntoAFreshBlock(benchmark::State& state) {
    const Fixture& f = GetFixture();
    for (auto _ : state) {
        void* target = MemAlloc(f.dataBytes);
        std::memcpy(target, f.image.data() + PACKFILE_HEADER_BYTES + PACKFILE_CHUNK_HEADER_BYTES,
                    f.dataBytes);
        benchmark::DoNotOptimize(target);
        MemFree(target);
    }
    state.SetBytesProcessed(i64(state.iterations()) * f.dataBytes);
}
BENCHMARK(BM_MemcpyIntoAFreshBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
