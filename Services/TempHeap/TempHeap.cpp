#include "Services/TempHeap/TempHeap.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"

struct CTempHeap::Block {
    Block* next;
};
static_assert(sizeof(void*) <= CTempHeap::BLOCK_HEADER);

namespace {

// A size past what MemAlloc accepts stays past it instead of wrapping, so the allocator's fatal
// check sees it.
u32 ClampBytes(u64 bytes) {
    return bytes >= MAX_ALLOC ? MAX_ALLOC : u32(bytes);
}

bool IsPow2(u32 value) {
    return value && !(value & (value - 1));
}

u8* AlignUp(u8* p, u32 align) {
    unsigned_ptr v = reinterpret_cast<unsigned_ptr>(p);
    return p + ((align - (v & (align - 1))) & (align - 1));
}

}  // namespace

CTempHeap::CTempHeap(u32 tag1, u32 tag2) : CTempHeap(DEFAULT_BLOCK_SIZE, tag1, tag2) {}

CTempHeap::CTempHeap(u32 blockSize) : CTempHeap(blockSize, 4, 14) {}

CTempHeap::CTempHeap(u32 blockSize, u32 tag1, u32 tag2)
    : m_blockSize(blockSize), m_tag1(tag1), m_tag2(tag2) {}

CTempHeap::Block* CTempHeap::NewBlock(u32 dataBytes) {
    return static_cast<Block*>(MemAlloc(ClampBytes(u64(dataBytes) + BLOCK_HEADER)));
}

u8* CTempHeap::NextFree() const {
    return reinterpret_cast<u8*>(m_blocks) + BLOCK_HEADER + (m_blockSize - m_bytesLeft);
}

void* CTempHeap::Alloc(u32 bytes) {
    if (bytes >= m_blockSize) {
        Block* block = NewBlock(bytes);
        if (!m_blocks) {
            block->next = nullptr;
            m_blocks = block;
        } else {
            block->next = m_blocks->next;
            m_blocks->next = block;
        }
        return reinterpret_cast<u8*>(block) + BLOCK_HEADER;
    }
    if (bytes > m_bytesLeft || !m_blocks) {
        Block* block = NewBlock(m_blockSize);
        block->next = m_blocks;
        m_blocks = block;
        m_bytesLeft = m_blockSize;
    }
    u8* p = NextFree();
    m_bytesLeft -= bytes;
    return p;
}

void* CTempHeap::AllocAligned(u32 bytes, u32 align) {
    ASSERT_TEXT(align <= MAX_ALIGN, "align <= 128");
    ASSERT_TEXT(IsPow2(align), "MathIsPow2(align)");
    if (align > MAX_ALIGN || !IsPow2(align))
        align = MAX_ALIGN;
    if (m_blocks) {
        u8* p = NextFree();
        u8* a = AlignUp(p, align);
        i64 left = i64(m_bytesLeft) - i64(a - p);
        if (left >= i64(bytes)) {
            m_bytesLeft = u32(left);
            return Alloc(bytes);
        }
    }
    u8* p = static_cast<u8*>(Alloc(ClampBytes(u64(bytes) + align)));
    return AlignUp(p, align);
}

void* CTempHeap::AllocZero(u32 bytes) {
    void* p = Alloc(bytes);
    MemZero(p, bytes);
    return p;
}

void CTempHeap::FreeAll() {
    while (m_blocks) {
        Block* next = m_blocks->next;
        MemFree(m_blocks);
        m_blocks = next;
    }
    m_bytesLeft = 0;
}
