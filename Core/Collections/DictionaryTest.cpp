// TDictionary and TSet: growth, the zero-hash replacement, removal inside probe runs, long random
// operation sequences against std::unordered_map / std::unordered_set (with keys whose hashes
// collide), key hashing and the contract assertions.
#include "Core/Collections/Dictionary.h"
#include "Core/Collections/Set.h"

#include "Core/Collections/Testing/CollectionsTestUtil.h"

#include "Testing/Testing.h"

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// A key with a chosen hash: any number of keys may share one, including 0.
struct CKeyHash {
    u32 id;
    u32 hash;
    u32 GetHash() const { return hash; }
    bool operator==(const CKeyHash& o) const { return id == o.id; }
};

// A key whose hash collides in sevens (and is 0 for a seventh of the keys).
struct CKeyCollide {
    u32 id;
    u32 GetHash() const { return id % 7; }
    bool operator==(const CKeyCollide& o) const { return id == o.id; }
};

using CollectionsTest::CLive;

// String keys hashed by their length and last character only: long collision runs.
struct WeakStringKey {
    static u32 Hash(const std::string& s) { return u32(s.size() * 31 + (s.empty() ? 0 : s.back())); }
    static bool Equal(const std::string& a, const std::string& b) { return a == b; }
};

}  // namespace

template <>
struct std::hash<CKeyCollide> {
    size_t operator()(const CKeyCollide& k) const { return k.id; }
};

namespace {

// Every used slot is reachable from its home slot without crossing an empty one, and its stored
// hash is the key's.
template <class Table>
::testing::AssertionResult ProbeRunsIntact(Table& table) {
    u32 mask = table.Capacity() - 1;
    u32 used = 0;
    for (u32 i = 0; i < table.Capacity(); ++i) {
        if (!table.IsUsed(i))
            continue;
        ++used;
        auto& entry = table.EntryAt(i);
        if (entry.hash != Table::HashOf(entry.key))
            return ::testing::AssertionFailure() << "slot " << i << " stores a wrong hash";
        for (u32 j = entry.hash & mask; j != i; j = (j + 1) & mask) {
            if (!table.IsUsed(j))
                return ::testing::AssertionFailure() << "slot " << i << " cut off by empty slot " << j;
        }
    }
    if (used != table.Count())
        return ::testing::AssertionFailure() << used << " used slots, count " << table.Count();
    return ::testing::AssertionSuccess();
}

TEST(Dictionary, GrowsBeforeItIsTwoThirdsFull) {
    struct Case {
        u32 capacity;  // asked for
        u32 slots;     // rounded to a power of two
        u32 holds;     // entries before the next one doubles it
    };
    const Case cases[] = {{8, 8, 5}, {16, 16, 10}, {32, 32, 21}, {10, 16, 10}, {4, 4, 2}, {2, 2, 1}, {1, 1, 0}};
    for (const Case& c : cases) {
        TDictionary<u32, u32> d(c.capacity);
        EXPECT_EQ(d.Capacity(), c.slots);
        for (u32 i = 0; i < c.holds; ++i)
            d.Add(i * 77, i);
        EXPECT_EQ(d.Capacity(), c.slots) << c.capacity;
        d.Add(1000000, 1);
        EXPECT_EQ(d.Capacity(), c.slots * 2) << c.capacity;
        d.Add(1000000, 2);  // present: no growth, the value is reset
        EXPECT_EQ(d.Capacity(), c.slots * 2);
        EXPECT_EQ(d.Count(), c.holds + 1);
        EXPECT_EQ(*d.Find(1000000), 2u);
        for (u32 i = 0; i < c.holds; ++i)
            EXPECT_EQ(d.Get(i * 77), i);
        EXPECT_TRUE(ProbeRunsIntact(d));
        d.Clear();
    }
}

TEST(Dictionary, KeyHashingToZeroIsStoredWithTheReplacement) {
    TDictionary<CKeyHash, u32> d(8);
    d.Add({1, 0}, 10);
    d.Add({2, OPEN_TABLE_ZERO_HASH}, 20);  // a real hash equal to the replacement
    d.Add({3, 0}, 30);
    u32 seen = 0;
    for (auto& entry : d) {
        EXPECT_EQ(entry.hash, OPEN_TABLE_ZERO_HASH);
        ++seen;
    }
    EXPECT_EQ(seen, 3u);
    EXPECT_EQ(OPEN_TABLE_ZERO_HASH, 987654321u);
    EXPECT_EQ(*d.Find({1, 0}), 10u);
    EXPECT_EQ(*d.Find({2, OPEN_TABLE_ZERO_HASH}), 20u);
    EXPECT_EQ(*d.Find({3, 0}), 30u);
    EXPECT_EQ(d.Find({4, 0}), nullptr);
    EXPECT_TRUE(d.Remove({1, 0}));
    EXPECT_EQ(*d.Find({3, 0}), 30u);
    EXPECT_TRUE(ProbeRunsIntact(d));
    d.Clear();
}

// A run that wraps past the table's end; each entry in turn is removed from a fresh table.
TEST(Dictionary, RemovingInsideAProbeRunKeepsEveryOtherKeyReachable) {
    const u32 hashes[] = {14, 14, 15, 14, 0, 1, 0, 3, 16 + 15, 5};
    const u32 n = arrsize(hashes);
    for (u32 victim = 0; victim < n; ++victim) {
        TDictionary<CKeyHash, u32> d(16);
        for (u32 i = 0; i < n; ++i)
            d.Add({i, hashes[i]}, i + 100);
        ASSERT_EQ(d.Capacity(), 16u);
        EXPECT_TRUE(d.Remove({victim, hashes[victim]}));
        EXPECT_FALSE(d.Remove({victim, hashes[victim]}));
        EXPECT_EQ(d.Count(), n - 1);
        for (u32 i = 0; i < n; ++i) {
            const u32* value = d.Find({i, hashes[i]});
            if (i == victim) {
                EXPECT_EQ(value, nullptr);
            } else {
                ASSERT_NE(value, nullptr) << "victim " << victim << " lost " << i;
                EXPECT_EQ(*value, i + 100);
            }
        }
        EXPECT_TRUE(ProbeRunsIntact(d)) << "victim " << victim;
        d.Clear();
    }
}

TEST(Dictionary, ContractBreachesAssert) {
    TDictionary<u32, u32> d;
    EXPECT_ASSERT(d.Get(5), "m_table[index].hash != 0");
    d.Add(6, 1);
    EXPECT_ASSERT(d.Get(5), "m_table[index].hash != 0");
    EXPECT_EQ(d.Count(), 1u);
    d.Clear();

    TSet<u32> s;
    EXPECT_ASSERT(s.Get(5), "m_table[index].hash != 0");

    EXPECT_ASSERT((TDictionary<u32, u32>(0)), "capacity");

    // Destroyed while holding entries: asserts, and still frees them.
    auto dropFullDictionary = [] {
        TDictionary<u32, CLive> full;
        full.Add(1, CLive("a"));
        full.Add(2, CLive("b"));
    };
    EXPECT_ASSERT_RETURNS(dropFullDictionary(), "m_count == 0");
    EXPECT_EQ(CLive::s_live, 0);
    auto dropFullSet = [] {
        TSet<std::string, WeakStringKey> full;
        full.Add(std::string(100, 'q'));
    };
    EXPECT_ASSERT_RETURNS(dropFullSet(), "m_count == 0");
}

// The value handed to Add lives in the table that the addition rebuilds.
TEST(Dictionary, AddingAnotherEntrysValueSurvivesTheRebuild) {
    TDictionary<u32, CLive> d(8);
    for (u32 i = 0; i < 5; ++i)
        d.Add(i, CLive(std::string(40, char('a' + i))));
    d.Add(100, d.Get(3));  // the sixth entry doubles the table
    EXPECT_EQ(d.Capacity(), 16u);
    EXPECT_EQ(d.Get(100).text, std::string(40, 'd'));
    EXPECT_EQ(d.Get(3).text, std::string(40, 'd'));
    d.Add(4, d.Get(0));  // present: an assignment between entries
    EXPECT_EQ(d.Get(4).text, std::string(40, 'a'));
    d.Clear();
    EXPECT_EQ(CLive::s_live, 0);
}

TEST(Dictionary, MoveAndSwapCarryTheEntries) {
    TDictionary<u32, CLive> a;
    for (u32 i = 0; i < 20; ++i)
        a.Add(i, CLive(std::to_string(i)));
    TDictionary<u32, CLive> b(std::move(a));
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(a.Find(3), nullptr);
    EXPECT_EQ(b.Count(), 20u);
    TDictionary<u32, CLive> c;
    c.Add(99, CLive("x"));
    c.Swap(b);
    EXPECT_EQ(c.Get(7).text, "7");
    EXPECT_EQ(b.Get(99).text, "x");
    a = std::move(c);
    EXPECT_EQ(a.Get(19).text, "19");
    a.Clear();
    b.Clear();
    EXPECT_EQ(CLive::s_live, 0);
}

TEST(HashKey, PlainKeysHashTheirBytesInMemoryOrder) {
    u32 key = 0x04030201;
    const u8 bytes[] = {1, 2, 3, 4};
    EXPECT_EQ(THashKey<u32>::Hash(key), HashBytes(bytes, 4));
    EXPECT_EQ(HashU32(key), HashBytes(bytes, 4));  // the bytes lowest first, on any machine
    for (u32 k : {0u, 1u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(HashU32(k), THashKey<u32>::Hash(k)) << k;
    std::pair<u32, u32> pair(0x04030201, 0x08070605);
    const u8 pairBytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ((THashKey<std::pair<u32, u32>>::Hash(pair)), HashBytes(pairBytes, 8));
    // A pair with padding hashes only its members.
    std::pair<u8, u64> padded1, padded2;
    std::memset(static_cast<void*>(&padded1), 0x11, sizeof(padded1));
    std::memset(static_cast<void*>(&padded2), 0x22, sizeof(padded2));
    padded1.first = padded2.first = 7;
    padded1.second = padded2.second = 9;
    EXPECT_EQ((THashKey<std::pair<u8, u64>>::Hash(padded1)), (THashKey<std::pair<u8, u64>>::Hash(padded2)));
    EXPECT_TRUE((THashKey<std::pair<u8, u64>>::Equal(padded1, padded2)));
    EXPECT_EQ(HashBytes(nullptr, 0), HASH_BYTES_SEED);
}

// The short start from the seed must give exactly the byte-by-byte value.
TEST(HashKey, HashBytesMatchesTheByteByByteHashForEveryStartAndLength) {
    for (u32 pair = 0; pair < 0x10000; ++pair) {
        const u8 bytes[3] = {u8(pair), u8(pair >> 8), u8(pair * 7 + 1)};
        for (u32 length = 0; length <= 3; ++length)
            ASSERT_EQ(HashBytes(bytes, length), HashBytesContinue(HASH_BYTES_SEED, bytes, length))
                << pair << " " << length;
    }
    std::mt19937 rng(5);
    std::vector<u8> data(64);
    for (u32 round = 0; round < 200; ++round) {
        for (u8& b : data)
            b = u8(rng());
        for (u32 length = 0; length <= data.size(); ++length)
            ASSERT_EQ(HashBytes(data.data(), length),
                      HashBytesContinue(HASH_BYTES_SEED, data.data(), length));
    }
}

// The table uses the low bits: consecutive integers must spread over them.
TEST(HashKey, ConsecutiveIntegersSpreadOverTheLowBits) {
    constexpr u32 BUCKETS = 1024;
    constexpr u32 KEYS = 64 * BUCKETS;
    std::vector<u32> load(BUCKETS);
    std::unordered_set<u32> distinct;
    for (u32 k = 0; k < KEYS; ++k) {
        u32 h = THashKey<u32>::Hash(k);
        ++load[h & (BUCKETS - 1)];
        distinct.insert(h);
    }
    u32 most = 0, least = KEYS;
    for (u32 l : load) {
        most = std::max(most, l);
        least = std::min(least, l);
    }
    // A uniform spread has a standard deviation of 8 around 64 per bucket.
    EXPECT_LT(most, 64u + 48u);
    EXPECT_GT(least, 64u - 48u);
    EXPECT_GT(distinct.size(), KEYS - KEYS / 1000);
}

// Random operations against std::unordered_map. Each configuration names the key and value types
// and how keys and values are made.
struct ConfigU32 {
    using Key = u32;
    using Value = u32;
    using Dict = TDictionary<u32, u32>;
    using Map = std::unordered_map<u32, u32>;
    static constexpr u32 KEY_RANGE = 3000;
    static Key MakeKey(u32 n) { return n * 2654435761u; }
    static Value MakeValue(u32 n) { return n; }
};
struct ConfigCollide {
    using Key = CKeyCollide;
    using Value = CLive;
    using Dict = TDictionary<CKeyCollide, CLive>;
    using Map = std::unordered_map<CKeyCollide, CLive>;
    static constexpr u32 KEY_RANGE = 500;  // seven hashes: one long run
    static Key MakeKey(u32 n) { return {n}; }
    static Value MakeValue(u32 n) { return CLive(std::string(n % 30, 'v') + std::to_string(n)); }
};
struct ConfigString {
    using Key = std::string;
    using Value = CLive;
    using Dict = TDictionary<std::string, CLive, WeakStringKey>;
    using Map = std::unordered_map<std::string, CLive>;
    static constexpr u32 KEY_RANGE = 3000;
    static Key MakeKey(u32 n) { return std::string(n % 23, 'k') + std::to_string(n); }
    static Value MakeValue(u32 n) { return CLive(std::to_string(n)); }
};
struct ConfigPair {
    using Key = std::pair<u32, u32>;
    using Value = u64;
    using Dict = TDictionary<Key, u64>;
    struct PairHash {
        size_t operator()(const Key& k) const { return k.first * 31 + k.second; }
    };
    using Map = std::unordered_map<Key, u64, PairHash>;
    static constexpr u32 KEY_RANGE = 3000;  // 427 distinct pairs
    static Key MakeKey(u32 n) { return {n % 61, n % 7}; }
    static Value MakeValue(u32 n) { return u64(n) << 33; }
};

template <class Config>
class DictionaryRandom : public ::testing::Test {};
using DictionaryConfigs = ::testing::Types<ConfigU32, ConfigCollide, ConfigString, ConfigPair>;
TYPED_TEST_SUITE(DictionaryRandom, DictionaryConfigs);

TYPED_TEST(DictionaryRandom, MatchesUnorderedMap) {
    using C = TypeParam;
    std::mt19937 rng(2024);
    auto rnd = [&](u32 n) { return u32(rng() % n); };
    constexpr u32 STEPS = 60000;
    {
        typename C::Dict d;
        typename C::Map m;
        u32 next = 0;
        auto compareAll = [&](u32 step) {
            ASSERT_EQ(d.Count(), m.size()) << "step " << step;
            u32 seen = 0;
            for (auto& entry : d) {
                auto it = m.find(entry.key);
                ASSERT_NE(it, m.end()) << "step " << step;
                ASSERT_EQ(entry.value, it->second) << "step " << step;
                ++seen;
            }
            ASSERT_EQ(seen, m.size());
            ASSERT_TRUE(ProbeRunsIntact(d)) << "step " << step;
        };
        for (u32 step = 0; step < STEPS; ++step) {
            // Three phases: filling, churning, draining.
            u32 phase = step * 3 / STEPS;
            u32 op = rnd(10);
            auto key = C::MakeKey(rnd(C::KEY_RANGE));
            bool grow = phase == 0 ? op < 6 : phase == 1 ? op < 4 : op < 1;
            if (grow) {
                auto value = C::MakeValue(next++);
                if (rnd(2)) {
                    d.Add(key, value);
                    m.insert_or_assign(key, value);
                } else {
                    bool added = false;
                    auto& slot = d.AddOrGet(key, &added);
                    ASSERT_EQ(added, m.find(key) == m.end()) << "step " << step;
                    if (added) {
                        ASSERT_EQ(slot, typename C::Value()) << "step " << step;
                    }
                    slot = value;
                    m.insert_or_assign(key, value);
                }
            } else if (op < 8 || phase == 2) {
                if (rnd(2)) {
                    ASSERT_EQ(d.Remove(key), m.erase(key) == 1) << "step " << step;
                } else {
                    typename C::Value removed{};
                    auto it = m.find(key);
                    ASSERT_EQ(d.Remove(key, &removed), it != m.end()) << "step " << step;
                    if (it != m.end()) {
                        ASSERT_EQ(removed, it->second);
                        m.erase(it);
                    }
                }
            } else {
                auto it = m.find(key);
                auto* value = d.Find(key);
                ASSERT_EQ(value != nullptr, it != m.end()) << "step " << step;
                if (value) {
                    ASSERT_EQ(*value, it->second);
                    ASSERT_EQ(&d.Get(key), value);
                }
                ASSERT_EQ(d.Contains(key), it != m.end());
            }
            if (step % 997 == 0)
                compareAll(step);
            if (step == STEPS / 2) {
                // Clearing in the middle: the table starts over at the grown capacity.
                u32 capacity = d.Capacity();
                d.Clear();
                m.clear();
                EXPECT_EQ(d.Capacity(), capacity);
                EXPECT_TRUE(d.begin() == d.end());
            }
        }
        compareAll(STEPS);
        // Drain whatever is left one by one.
        std::vector<typename C::Key> keys;
        for (auto& entry : m)
            keys.push_back(entry.first);
        for (auto& key : keys)
            ASSERT_TRUE(d.Remove(key));
        EXPECT_EQ(d.Count(), 0u);
        EXPECT_TRUE(d.begin() == d.end());
    }
    EXPECT_EQ(CLive::s_live, 0);
}

// The same for TSet against std::unordered_set.
template <class K, class Traits, class StdSet>
void RunSetRandom(K (*makeKey)(u32), u32 keyRange) {
    std::mt19937 rng(77);
    auto rnd = [&](u32 n) { return u32(rng() % n); };
    constexpr u32 STEPS = 50000;
    TSet<K, Traits> s(2);
    StdSet ref;
    for (u32 step = 0; step < STEPS; ++step) {
        u32 phase = step * 3 / STEPS;
        u32 op = rnd(10);
        K key = makeKey(rnd(keyRange));
        bool grow = phase == 0 ? op < 6 : phase == 1 ? op < 4 : op < 1;
        if (grow) {
            if (rnd(2)) {
                ASSERT_EQ(s.Add(key), ref.insert(key).second) << "step " << step;
            } else {
                bool added;
                const K& stored = s.AddOrGet(key, &added);
                ASSERT_EQ(added, ref.insert(key).second);
                ASSERT_TRUE(Traits::Equal(stored, key));
            }
        } else if (op < 8 || phase == 2) {
            ASSERT_EQ(s.Remove(key), ref.erase(key) == 1) << "step " << step;
        } else {
            bool present = ref.count(key) == 1;
            ASSERT_EQ(s.Contains(key), present) << "step " << step;
            const K* found = s.Find(key);
            ASSERT_EQ(found != nullptr, present);
            if (found) {
                ASSERT_EQ(&s.Get(key), found);
            }
        }
        if (step % 1009 == 0 || step == STEPS - 1) {
            ASSERT_EQ(s.Count(), ref.size()) << "step " << step;
            for (auto& entry : s)
                ASSERT_EQ(ref.count(entry.key), 1u) << "step " << step;
            ASSERT_TRUE(ProbeRunsIntact(s)) << "step " << step;
        }
    }
    s.Clear();
}

TEST(SetRandom, MatchesUnorderedSet) {
    RunSetRandom<u32, THashKey<u32>, std::unordered_set<u32>>([](u32 n) { return n * 40503u; }, 4000);
    RunSetRandom<std::string, WeakStringKey, std::unordered_set<std::string>>(
        [](u32 n) { return std::string(n % 19, 's') + std::to_string(n); }, 4000);
    RunSetRandom<CKeyCollide, THashKey<CKeyCollide>, std::unordered_set<CKeyCollide>>(
        [](u32 n) { return CKeyCollide{n}; }, 500);
}

}  // namespace
