// Engine/Gr/GrRegistry.h
// Static registries: tables of routines keyed by one to three small words (vertex conversions,
// font converters, blit kernels, mip-level reducers, colour adjusters, flip kernels, cloth output
// writers). Entries are static objects of their modules, registered explicitly by one start-up
// function per registry in a fixed order; of two entries with equal keys the first registered is
// found. Between start-up and exit registries are read-only.
//
// Threads: registration and removal on the start-up thread; lookups from any thread without a
// lock. Ownership: the registry owns no entry; an entry unlinks itself when destroyed and a
// registry destroyed first unlinks what is left.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"

constexpr u32 GR_REGISTRY_MAX_SLOTS = 1024;

struct GrRegistryKey {
    u32 words[3];
};

class CGrRegistryEntry {
public:
    explicit CGrRegistryEntry(u32 key0 = 0, u32 key1 = 0, u32 key2 = 0) : m_key{key0, key1, key2} {}
    virtual ~CGrRegistryEntry() = default;
    CGrRegistryEntry(const CGrRegistryEntry&) = delete;
    CGrRegistryEntry& operator=(const CGrRegistryEntry&) = delete;

    bool operator==(const GrRegistryKey& key) const {
        return m_key[0] == key.words[0] && m_key[1] == key.words[1] && m_key[2] == key.words[2];
    }

    const u32 m_key[3];
    THashLink<CGrRegistryEntry> m_hashLink;
};

using GrRegistryHashFn = u32 (*)(const u32 key[3]);

class CGrRegistry {
public:
    explicit CGrRegistry(GrRegistryHashFn hash);
    ~CGrRegistry();
    CGrRegistry(const CGrRegistry&) = delete;
    CGrRegistry& operator=(const CGrRegistry&) = delete;

    // At the tail of both lists; entries registered later never shadow earlier equal keys.
    void Register(CGrRegistryEntry* entry);
    // Registers entries in array order.
    void RegisterAll(CGrRegistryEntry* const* entries, u32 count);
    // The first registered entry with this key, or null.
    CGrRegistryEntry* Find(u32 key0, u32 key1 = 0, u32 key2 = 0) const;
    // Unlinks every entry, the last registered first (process exit).
    void UnregisterAll();

    u32 SlotCount() const { return m_hash.SlotCount(); }
    u32 Count() const;
    const THash<CGrRegistryEntry, GrRegistryKey>& Table() const { return m_hash; }

private:
    GrRegistryHashFn m_hashFn;
    THash<CGrRegistryEntry, GrRegistryKey> m_hash;
};

// The key hashes of the registries, each over its key words in order.
u32 GrRegistryHashVertexConversion(const u32 key[3]);  // destination, source, transform
u32 GrRegistryHashFontConverter(const u32 key[3]);     // bytes per pixel, effects
u32 GrRegistryHashBlitKernel(const u32 key[3]);        // destination, source, blit flags
u32 GrRegistryHashFormat(const u32 key[3]);            // mip reducers, colour adjusters
u32 GrRegistryHashFlipKernel(const u32 key[3]);        // pixel class, flip h, flip v
u32 GrRegistryHashClothWriter(const u32 key[3]);       // layout, second output, tangent frame

// Registration order of the registries whose keys are fixed here; the entries themselves are
// their modules'.
constexpr u32 GR_MIP_REDUCER_ENTRIES = 23;
constexpr u32 GR_COLOR_ADJUSTER_ENTRIES = 17;
constexpr u32 GR_FLIP_KERNEL_ENTRIES = 24;
constexpr u32 GR_CLOTH_WRITER_ENTRIES = 20;
extern const u32 g_grMipReducerFormats[GR_MIP_REDUCER_ENTRIES];
extern const u32 g_grColorAdjusterFormats[GR_COLOR_ADJUSTER_ENTRIES];
extern const GrRegistryKey g_grFlipKernelKeys[GR_FLIP_KERNEL_ENTRIES];
extern const GrRegistryKey g_grClothWriterKeys[GR_CLOTH_WRITER_ENTRIES];
