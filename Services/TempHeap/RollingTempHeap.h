// Services/TempHeap/RollingTempHeap.h
// CRollingTempHeap: a bump allocator whose blocks count their live allocations, so that memory
// goes back block by block as allocations are freed. Small requests are carved from the current
// block; a request of at least the block size gets a block of its own. When a block's last
// allocation is freed the block is freed, except the current block, which is rewound and kept.
//
// Every operation takes the heap's lock: any thread may allocate and free. Freeing a pointer no
// block holds asserts "block"; freeing into a block with no live allocation asserts
// "block->count". A heap destroyed with allocations still live writes a "RollingTempHeap Leak:"
// line to the log before it frees them.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Sync.h"

constexpr u32 ROLLING_TEMP_MAX_ALIGN_ALLOC = 128;

class CRollingTempHeap {
public:
    static constexpr u32 BLOCK_SIZE = 4096;
    static constexpr u32 TABLE_SLOTS = 4096;
    static constexpr u32 PAGE_SHIFT = 12;

    CRollingTempHeap(u32 tag1, u32 tag2);
    ~CRollingTempHeap();
    CRollingTempHeap(const CRollingTempHeap&) = delete;
    CRollingTempHeap& operator=(const CRollingTempHeap&) = delete;

    void* Alloc(u32 bytes);
    // align: a power of two up to ROLLING_TEMP_MAX_ALIGN_ALLOC.
    void* AllocAligned(u32 bytes, u32 align);
    void Free(void* pointer);
    void FreeAll();
    // A copy of the text with its terminator; Free it like any allocation.
    wchar* StrDup(const wchar* text);

    // Allocations not yet freed, and blocks held, over the whole heap.
    u32 GetLiveCount();
    u32 GetBlockCount();
    u32 GetTag1() const { return m_tag1; }
    u32 GetTag2() const { return m_tag2; }

    // The header in front of every block's data (padded so the data is 16-byte aligned). The
    // table finds a block by the 4 KB page of its data start.
    struct alignas(16) Block {
        u8* dataStart;
        u8* dataEnd;  // inclusive bound for lookups
        u32 count;    // live allocations
        u32 bytesLeft;
        u32 kind;     // BLOCK_KIND_*
        THashLink<Block> hashLink;
        bool operator==(u64 page) const;
    };
    enum : u32 { BLOCK_KIND_SHARED = 1, BLOCK_KIND_SINGLE = 2 };

private:
    Block* NewBlock(u32 dataBytes, u32 kind);
    Block* FindBlock(const u8* pointer) const;
    void FreeAllLocked();

    u32 m_tag1;
    u32 m_tag2;
    Block* m_current = nullptr;
    CCritSect m_lock;
    THash<Block, u64> m_table;
};
