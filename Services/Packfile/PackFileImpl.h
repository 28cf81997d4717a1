// Services/Packfile/PackFileImpl.h
// The pack-file object behind CPackFile; private to the module.
//
// A chunk's stored bytes (data, then its reference table) lie either in the image the object
// holds or, once written or converted, in a block of the chunk's own. Its memory form, unpacked by
// the first ChunkLock, stays until the chunk is replaced, removed or the object goes away.
#pragma once

#include "Core/Collections/Array.h"
#include "Core/Platform/Sync.h"
#include "Services/Packfile/PackFile.h"

#include <atomic>

class CPackLock {
public:
    explicit CPackLock(CCritSect& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CPackLock() { m_lock.Leave(); }
    CPackLock(const CPackLock&) = delete;
    CPackLock& operator=(const CPackLock&) = delete;

private:
    CCritSect& m_lock;
};

struct SChunk {
    u32 fourCC;
    u32 version;
    const u8* data;
    u32 dataBytes;
    const u8* refTable;  // refCount little-endian u32 offsets
    u32 refCount;
    u8* own;             // the chunk's own block (data and table), or null for the image's
    const PackFieldDef* def;
    void* memory;        // the unpacked root, or null
    u32 readLock;
    bool broken;         // unpacking failed: absent for ChunkLock
};

class CPackFileImpl final : public CPackFile {
public:
    CPackFileImpl(u32 flags, u32 type, u32 tagA, u32 tagB);

    u32 Release() override;
    void AddRef() override;
    u32 GetRefCount() const override;
    u32 GetFlags() const override { return m_flags; }
    void FilterChunks(u32 count, const PackFilter* table, void* context) override;
    u32 GetType() const override { return m_type; }
    u32 GetTags(u32* tagB) const override;
    u32 GetChunkCount() const override;
    bool GetChunkInfo(u32 index, PackChunkInfo* info) const override;
    bool GetChunkVersion(u32 fourCC, u32* version) const override;
    const void* GetChunkData(u32 fourCC, u32* dataBytes) const override;
    const void* ChunkLock(u32 fourCC, u32 version, u32* bytes) override;
    void ChunkUnlock(u32 fourCC) override;
    bool ChunkWrite(u32 fourCC, u32 version, const PackFieldDef* def, const void* root) override;
    bool ChunkDelete(u32 fourCC) override;
    void Serialize(TArray<u8>* buffer) const override;

    bool Parse(const u8* image, u32 bytes);
    void TakeImage(u8* image) { m_image = image; }

private:
    ~CPackFileImpl() override;

    SChunk* Find(u32 fourCC);
    const SChunk* Find(u32 fourCC) const;
    static void FreeChunk(SChunk* chunk);
    void RemoveChunk(SChunk* chunk);
    bool CheckWritable(const SChunk* chunk) const;
    void PutChunk(u32 fourCC, u32 version, const PackFieldDef* def, const TArray<u8>& data,
                  const TArray<u32>& refs);
    void LogChunk(u32 fourCC, const char* text) const;

    // The filter (PackFilter.cpp).
    bool CheckFilterTable(u32 count, const PackFilter* table) const;
    static bool ProducedVersionsHaveLayouts(const PackFilter& row, u32 stored);
    void FilterRow(const PackFilter& row, void* context);
    bool Upgrade(u32 fourCC, const PackFilter& row, void* context);

    std::atomic<u32> m_refs{1};
    u32 m_flags;
    u32 m_type;
    u32 m_tagA;
    u32 m_tagB;
    u8* m_image = nullptr;
    TArray<SChunk> m_chunks;
    mutable CCritSect m_lock;
};
