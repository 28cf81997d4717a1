// Engine/Gr/GrRegistry.cpp
#include "Engine/Gr/GrRegistry.h"

#include "Core/Basics/Assert.h"

#include "Core/Collections/List.h"

#include <cstddef>

CGrRegistry::CGrRegistry(GrRegistryHashFn hash)
    : m_hashFn(hash),
      m_hash(LIST_LINK_OFFSET(CGrRegistryEntry, m_hashLink), THASH_MIN_SLOTS, GR_REGISTRY_MAX_SLOTS) {}

CGrRegistry::~CGrRegistry() {
    m_hash.UnlinkAll();
}

void CGrRegistry::Register(CGrRegistryEntry* entry) {
    ASSERT(entry);
    if (entry)
        m_hash.Add(entry, m_hashFn(entry->m_key));
}

void CGrRegistry::RegisterAll(CGrRegistryEntry* const* entries, u32 count) {
    for (u32 i = 0; i < count; ++i)
        Register(entries[i]);
}

CGrRegistryEntry* CGrRegistry::Find(u32 key0, u32 key1, u32 key2) const {
    const GrRegistryKey key{{key0, key1, key2}};
    return m_hash.Find(m_hashFn(key.words), key);
}

void CGrRegistry::UnregisterAll() {
    while (CGrRegistryEntry* entry = m_hash.Tail())
        m_hash.Remove(entry);
}

u32 CGrRegistry::Count() const {
    u32 count = 0;
    for (CGrRegistryEntry* entry = m_hash.Head(); entry; entry = m_hash.Next(entry))
        ++count;
    return count;
}

u32 GrRegistryHashVertexConversion(const u32 key[3]) {
    return (key[1] << 1) ^ (key[0] >> 4) ^ key[2] ^ key[0];
}

u32 GrRegistryHashFontConverter(const u32 key[3]) {
    return (key[1] << 2) ^ key[0];
}

u32 GrRegistryHashBlitKernel(const u32 key[3]) {
    return (((key[1] << 3) | key[0]) << 3) | key[2];
}

u32 GrRegistryHashFormat(const u32 key[3]) {
    return key[0];
}

u32 GrRegistryHashFlipKernel(const u32 key[3]) {
    const u32 pixelClass = key[0];
    const u32 highBit = pixelClass >= 8 ? u32(31 - __builtin_clz(pixelClass)) : 0;
    return (key[1] + key[2]) ^ (pixelClass << 2) ^ highBit;
}

u32 GrRegistryHashClothWriter(const u32 key[3]) {
    return (key[0] << (key[1] != 0 ? 4 : 0)) << (key[2] != 0 ? 8 : 0);
}

// Format ids: 2 ARGB 8888, 3 XRGB 8888, 4 ARGB 4444, 5 ARGB 1555, 6 RGB 888, 7 RGB 565, 8 RGB 555,
// 13 R 32F, 14 AL 88, 15 AL 44, 16 AL 8, 17 L 8, 18 A 8, 20 VU 88, 21 DXT1, 22 DXT2, 23 DXT3,
// 24 DXT4, 25 DXT5, 26 DXTA, 27 DXTL, 28 DXTN, 29 3DC.
const u32 g_grMipReducerFormats[GR_MIP_REDUCER_ENTRIES] = {
    2, 3, 4, 5, 6, 7, 8, 14, 20, 15, 16, 17, 18, 21, 22, 23, 24, 25, 26, 27, 28, 29, 13};

const u32 g_grColorAdjusterFormats[GR_COLOR_ADJUSTER_ENTRIES] = {
    2, 3, 4, 5, 6, 7, 8, 14, 15, 16, 17, 21, 22, 23, 24, 25, 27};

namespace {

constexpr u32 FLIP_CLASSES[8] = {8, 16, 24, 32, 0, 1, 2, 3};
constexpr u32 FLIP_PAIRS[3][2] = {{1, 0}, {0, 1}, {1, 1}};

constexpr GrRegistryKey FlipKey(u32 index) {
    return {{FLIP_CLASSES[index % 8], FLIP_PAIRS[index / 8][0], FLIP_PAIRS[index / 8][1]}};
}

constexpr u32 CLOTH_FLAGS[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

constexpr GrRegistryKey ClothKey(u32 index) {
    return {{index % 5, CLOTH_FLAGS[index / 5][0], CLOTH_FLAGS[index / 5][1]}};
}

}  // namespace

const GrRegistryKey g_grFlipKernelKeys[GR_FLIP_KERNEL_ENTRIES] = {
    FlipKey(0),  FlipKey(1),  FlipKey(2),  FlipKey(3),  FlipKey(4),  FlipKey(5),
    FlipKey(6),  FlipKey(7),  FlipKey(8),  FlipKey(9),  FlipKey(10), FlipKey(11),
    FlipKey(12), FlipKey(13), FlipKey(14), FlipKey(15), FlipKey(16), FlipKey(17),
    FlipKey(18), FlipKey(19), FlipKey(20), FlipKey(21), FlipKey(22), FlipKey(23)};

const GrRegistryKey g_grClothWriterKeys[GR_CLOTH_WRITER_ENTRIES] = {
    ClothKey(0),  ClothKey(1),  ClothKey(2),  ClothKey(3),  ClothKey(4),
    ClothKey(5),  ClothKey(6),  ClothKey(7),  ClothKey(8),  ClothKey(9),
    ClothKey(10), ClothKey(11), ClothKey(12), ClothKey(13), ClothKey(14),
    ClothKey(15), ClothKey(16), ClothKey(17), ClothKey(18), ClothKey(19)};
