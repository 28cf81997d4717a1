// TDictionary against std::unordered_map: inserts and lookups with u32 keys and string keys.
// The std::unordered_map runs come twice: with std::hash, and with the dictionary's own key hash
// (BM_StdSameHash), which separates the cost of the hash function from that of the container.
#include "Core/Basics/Str.h"
#include "Core/Collections/Dictionary.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct StrKey {
    static u32 Hash(const std::string& s) { return StrHash(s.data(), u32(s.size())); }
    static bool Equal(const std::string& a, const std::string& b) { return a == b; }
};

std::vector<u32> U32Keys(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u32> keys(n);
    for (u32& k : keys)
        k = rng();
    return keys;
}

// Names of the kind a game keeps in tables: a prefix, a word and a number.
std::vector<std::string> StringKeys(size_t n, u32 seed) {
    static const char* const words[] = {"Sword", "Shield", "Potion", "Quest", "Skill", "Trait", "Map", "Guild"};
    std::mt19937 rng(seed);
    std::vector<std::string> keys(n);
    for (std::string& k : keys)
        k = std::string("Item") + words[rng() % 8] + std::to_string(rng() % 1000000);
    return keys;
}

template <class K>
std::vector<K> Keys(size_t n, u32 seed);
template <>
std::vector<u32> Keys<u32>(size_t n, u32 seed) {
    return U32Keys(n, seed);
}
template <>
std::vector<std::string> Keys<std::string>(size_t n, u32 seed) {
    return StringKeys(n, seed);
}

template <class K>
using KeyTraits = std::conditional_t<std::is_same_v<K, std::string>, StrKey, THashKey<K>>;
template <class K>
using Dict = TDictionary<K, u32, KeyTraits<K>>;

template <class K>
struct SameHash {
    size_t operator()(const K& key) const { return KeyTraits<K>::Hash(key); }
};
template <class K>
using StdHash = std::hash<K>;

template <class K>
void BM_DictInsert(benchmark::State& state) {
    std::vector<K> keys = Keys<K>(size_t(state.range(0)), 1);
    for (auto _ : state) {
        Dict<K> d;
        for (u32 i = 0; i < keys.size(); ++i)
            d.Add(keys[i], i);
        benchmark::DoNotOptimize(d.Count());
        d.Clear();
    }
    state.SetItemsProcessed(i64(state.iterations()) * i64(keys.size()));
}

template <class K, template <class> class H>
void BM_StdInsert(benchmark::State& state) {
    std::vector<K> keys = Keys<K>(size_t(state.range(0)), 1);
    for (auto _ : state) {
        std::unordered_map<K, u32, H<K>> m;
        for (u32 i = 0; i < keys.size(); ++i)
            m.insert_or_assign(keys[i], i);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(i64(state.iterations()) * i64(keys.size()));
}

// Half of the lookups hit, half miss, in random order.
template <class K>
std::vector<K> Probes(const std::vector<K>& keys) {
    std::vector<K> probes = Keys<K>(keys.size(), 2);
    for (size_t i = 0; i < keys.size(); i += 2)
        probes[i] = keys[(i * 7919) % keys.size()];
    return probes;
}

template <class K>
void BM_DictFind(benchmark::State& state) {
    std::vector<K> keys = Keys<K>(size_t(state.range(0)), 1);
    std::vector<K> probes = Probes(keys);
    Dict<K> d;
    for (u32 i = 0; i < keys.size(); ++i)
        d.Add(keys[i], i);
    for (auto _ : state) {
        u32 sum = 0;
        for (const K& k : probes) {
            if (const u32* v = d.Find(k))
                sum += *v;
        }
        benchmark::DoNotOptimize(sum);
    }
    d.Clear();
    state.SetItemsProcessed(i64(state.iterations()) * i64(probes.size()));
}

template <class K, template <class> class H>
void BM_StdFind(benchmark::State& state) {
    std::vector<K> keys = Keys<K>(size_t(state.range(0)), 1);
    std::vector<K> probes = Probes(keys);
    std::unordered_map<K, u32, H<K>> m;
    for (u32 i = 0; i < keys.size(); ++i)
        m.insert_or_assign(keys[i], i);
    for (auto _ : state) {
        u32 sum = 0;
        for (const K& k : probes) {
            auto it = m.find(k);
            if (it != m.end())
                sum += it->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(i64(state.iterations()) * i64(probes.size()));
}

}  // namespace

#define OV_DICT_BENCH(K)                                                            \
    BENCHMARK(BM_DictInsert<K>)->Arg(1000)->Arg(100000);                            \
    BENCHMARK(BM_StdInsert<K, StdHash>)->Name("BM_StdInsert<" #K ">")->Arg(1000)->Arg(100000); \
    BENCHMARK(BM_StdInsert<K, SameHash>)->Name("BM_StdSameHashInsert<" #K ">")->Arg(1000)->Arg(100000); \
    BENCHMARK(BM_DictFind<K>)->Arg(1000)->Arg(100000);                              \
    BENCHMARK(BM_StdFind<K, StdHash>)->Name("BM_StdFind<" #K ">")->Arg(1000)->Arg(100000); \
    BENCHMARK(BM_StdFind<K, SameHash>)->Name("BM_StdSameHashFind<" #K ">")->Arg(1000)->Arg(100000)

OV_DICT_BENCH(u32);
OV_DICT_BENCH(std::string);
