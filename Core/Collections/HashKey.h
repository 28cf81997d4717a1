// Core/Collections/HashKey.h
// Key hashing for TDictionary, TSet and THash.
//
// THashKey<K> gives Hash(key) -> u32 and Equal(a, b):
//   - a key with a member `u32 GetHash() const` is hashed by it and compared with ==;
//   - a plain key (integers, enumerations, pointers, structs without padding) is hashed over its
//     bytes in memory order with HashBytes and compared byte for byte;
//   - a std::pair of such keys hashes the first member's bytes, then the second's.
// Anything else (floats, strings) needs its own specialisation. Hash values live only in memory:
// they are never written anywhere, so the table below may change.
#pragma once

#include "Core/Basics/Types.h"

#include <concepts>
#include <type_traits>
#include <utility>

namespace HashKeyDetail {

struct ByteTable {
    u32 values[256];
};

// splitmix64: a fixed sequence of well-mixed words.
constexpr ByteTable MakeByteTable() {
    ByteTable table{};
    u64 state = 0x9E3779B97F4A7C15ull;
    for (u32 i = 0; i < 256; ++i) {
        state += 0x9E3779B97F4A7C15ull;
        u64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        table.values[i] = u32(z >> 16);
    }
    return table;
}

inline constexpr ByteTable s_byteTable = MakeByteTable();

}  // namespace HashKeyDetail

constexpr u32 HASH_BYTES_SEED = 0x325D1EAE;

namespace HashKeyDetail {

// The first step from the seed depends on the first byte alone: its result, and what the second
// step takes from it, come from this table. Two dependent lookups fewer per key.
struct FirstStep {
    u32 h;    // the hash after the first byte
    u32 mix;  // t[h >> 24] ^ (h >> 6), the second step's part from h
};

struct FirstStepTable {
    FirstStep values[256];
};

constexpr FirstStepTable MakeFirstStepTable() {
    FirstStepTable table{};
    const u32* t = s_byteTable.values;
    for (u32 b = 0; b < 256; ++b) {
        u32 h = HASH_BYTES_SEED;
        h += t[h >> 24] ^ t[b] ^ (h >> 6);
        table.values[b] = {h, t[h >> 24] ^ (h >> 6)};
    }
    return table;
}

inline constexpr FirstStepTable s_firstStep = MakeFirstStepTable();

}  // namespace HashKeyDetail

// Continues a byte hash over bytes more bytes.
inline u32 HashBytesContinue(u32 h, const void* data, u32 bytes) {
    const u32* t = HashKeyDetail::s_byteTable.values;
    const u8* p = static_cast<const u8*>(data);
    for (u32 i = 0; i < bytes; ++i)
        h += t[h >> 24] ^ t[p[i]] ^ (h >> 6);
    return h;
}

// The same value as HashBytesContinue from the seed.
inline u32 HashBytes(const void* data, u32 bytes) {
    if (bytes < 2)
        return HashBytesContinue(HASH_BYTES_SEED, data, bytes);
    const u8* p = static_cast<const u8*>(data);
    const HashKeyDetail::FirstStep first = HashKeyDetail::s_firstStep.values[p[0]];
    const u32 h = first.h + (first.mix ^ HashKeyDetail::s_byteTable.values[p[1]]);
    return HashBytesContinue(h, p + 2, bytes - 2);
}

// The key hash of a 32-bit value: the byte hash of its four bytes, lowest first (what a plain u32
// key hashes to).
inline u32 HashU32(u32 value) {
    const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    return HashBytes(bytes, 4);
}

template <class K>
concept CHashKeyWithGetHash = requires(const K& key) {
    { key.GetHash() } -> std::convertible_to<u32>;
};

template <class K>
concept CHashKeyPlain = std::has_unique_object_representations_v<K> || std::is_pointer_v<K>;

// Plain keys.
template <class K>
struct THashKey {
    static_assert(CHashKeyPlain<K>,
                  "key needs GetHash() and ==, or a THashKey specialisation (padding and floats "
                  "cannot be hashed as bytes)");
    static u32 Hash(const K& key) { return HashBytes(&key, u32(sizeof(K))); }
    static bool Equal(const K& a, const K& b) { return __builtin_memcmp(&a, &b, sizeof(K)) == 0; }
};

template <CHashKeyWithGetHash K>
struct THashKey<K> {
    static u32 Hash(const K& key) { return u32(key.GetHash()); }
    static bool Equal(const K& a, const K& b) { return a == b; }
};

template <CHashKeyPlain A, CHashKeyPlain B>
struct THashKey<std::pair<A, B>> {
    static u32 Hash(const std::pair<A, B>& key) {
        return HashBytesContinue(HashBytes(&key.first, u32(sizeof(A))), &key.second, u32(sizeof(B)));
    }
    static bool Equal(const std::pair<A, B>& a, const std::pair<A, B>& b) {
        return THashKey<A>::Equal(a.first, b.first) && THashKey<B>::Equal(a.second, b.second);
    }
};
