// Services/TempHeap/TempHeap.h
// CTempHeap: a bump allocator for data that dies together. Nothing is freed singly; FreeAll (or
// the destructor) gives every block back at once.
//
// Blocks are MemAlloc'd with a 16-byte header, so each block's data starts 16-byte aligned.
// Alloc packs allocations tightly (the next one starts where the last ended): use it for bytes
// and characters of one width, and AllocAligned for anything with an alignment of its own.
// Not locked: one thread, or the owner's lock. Memory running out is fatal in MemAlloc.
#pragma once

#include "Core/Basics/Types.h"

class CTempHeap {
public:
    static constexpr u32 DEFAULT_BLOCK_SIZE = 4096;
    static constexpr u32 MAX_ALIGN = 128;
    // The link word of a block, padded so that the data after it is 16-byte aligned.
    static constexpr u32 BLOCK_HEADER = 16;

    CTempHeap(u32 tag1, u32 tag2);
    explicit CTempHeap(u32 blockSize);  // owner tags 4 and 14
    CTempHeap(u32 blockSize, u32 tag1, u32 tag2);
    ~CTempHeap() { FreeAll(); }
    CTempHeap(const CTempHeap&) = delete;
    CTempHeap& operator=(const CTempHeap&) = delete;

    // A request of at least the block size gets a block of its own, linked behind the block being
    // carved, so small allocations go on where they were.
    void* Alloc(u32 bytes);
    // align: a power of two up to MAX_ALIGN (asserts "align <= 128", "MathIsPow2(align)").
    void* AllocAligned(u32 bytes, u32 align);
    void* AllocZero(u32 bytes);
    void FreeAll();

    u32 GetBlockSize() const { return m_blockSize; }
    u32 GetBytesLeft() const { return m_bytesLeft; }
    u32 GetTag1() const { return m_tag1; }
    u32 GetTag2() const { return m_tag2; }

private:
    struct Block;
    Block* NewBlock(u32 dataBytes);
    u8* NextFree() const;

    u32 m_blockSize;
    u32 m_tag1;
    u32 m_tag2;
    u32 m_bytesLeft = 0;   // free bytes at the end of the first block
    Block* m_blocks = nullptr;  // newest first; the first is the one being carved
};
