#include "Services/TempHeap/RollingTempHeap.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"

#include <new>

namespace {

using Block = CRollingTempHeap::Block;

u64 PageOf(const u8* p) {
    return u64(reinterpret_cast<unsigned_ptr>(p)) >> CRollingTempHeap::PAGE_SHIFT;
}

u32 PageHash(u64 page) {
    return THashKey<u64>::Hash(page);
}

bool IsPow2(u32 value) {
    return value && !(value & (value - 1));
}

// Holds the lock for a scope.
class CLockScope {
public:
    explicit CLockScope(CCritSect& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CLockScope() { m_lock.Leave(); }
    CLockScope(const CLockScope&) = delete;
    CLockScope& operator=(const CLockScope&) = delete;

private:
    CCritSect& m_lock;
};

}  // namespace

bool CRollingTempHeap::Block::operator==(u64 page) const {
    return PageOf(dataStart) == page;
}

CRollingTempHeap::CRollingTempHeap(u32 tag1, u32 tag2)
    : m_tag1(tag1),
      m_tag2(tag2),
      m_table(LIST_LINK_OFFSET(Block, hashLink), TABLE_SLOTS, TABLE_SLOTS) {}

CRollingTempHeap::~CRollingTempHeap() {
    CLockScope lock(m_lock);
    u32 live = 0;
    for (Block* block = m_table.Head(); block; block = m_table.Next(block))
        live += block->count;
    if (live)
        LogWrite(LOG_ERROR, "RollingTempHeap Leak: %u allocations, tags %u %u", live, m_tag1,
                 m_tag2);
    FreeAllLocked();
}

CRollingTempHeap::Block* CRollingTempHeap::NewBlock(u32 dataBytes, u32 kind) {
    u64 total = u64(sizeof(Block)) + dataBytes;
    void* memory = MemAlloc(total >= MAX_ALLOC ? MAX_ALLOC : u32(total));
    Block* block = new (memory) Block();
    block->dataStart = static_cast<u8*>(memory) + sizeof(Block);
    block->dataEnd = block->dataStart + dataBytes;
    block->count = 0;
    block->bytesLeft = dataBytes;
    block->kind = kind;
    m_table.Add(block, PageHash(PageOf(block->dataStart)));
    return block;
}

void* CRollingTempHeap::Alloc(u32 bytes) {
    CLockScope lock(m_lock);
    if (bytes >= BLOCK_SIZE) {
        Block* block = NewBlock(bytes, BLOCK_KIND_SINGLE);
        block->count = 1;
        block->bytesLeft = 0;
        return block->dataStart;
    }
    if (!m_current || bytes > m_current->bytesLeft)
        m_current = NewBlock(BLOCK_SIZE, BLOCK_KIND_SHARED);
    u8* p = m_current->dataStart + (BLOCK_SIZE - m_current->bytesLeft);
    m_current->bytesLeft -= bytes;
    ++m_current->count;
    return p;
}

void* CRollingTempHeap::AllocAligned(u32 bytes, u32 align) {
    ASSERT(align <= ROLLING_TEMP_MAX_ALIGN_ALLOC);
    ASSERT_TEXT(IsPow2(align), "MathIsPow2(align)");
    if (align > ROLLING_TEMP_MAX_ALIGN_ALLOC || !IsPow2(align))
        align = ROLLING_TEMP_MAX_ALIGN_ALLOC;
    u64 padded = u64(bytes) + align - 1;
    u8* p = static_cast<u8*>(Alloc(padded >= MAX_ALLOC ? MAX_ALLOC : u32(padded)));
    unsigned_ptr v = reinterpret_cast<unsigned_ptr>(p);
    return p + ((align - (v & (align - 1))) & (align - 1));
}

// A block of the block size covers its start page and at most the next one, and an aligned
// pointer into a single block lies less than the block size past its start, so the pointer's own
// page and the page one block size back find every block.
CRollingTempHeap::Block* CRollingTempHeap::FindBlock(const u8* pointer) const {
    const u64 pages[2] = {PageOf(pointer),
                          u64(reinterpret_cast<unsigned_ptr>(pointer) - BLOCK_SIZE) >> PAGE_SHIFT};
    for (u64 page : pages) {
        for (Block* block = m_table.Find(PageHash(page), page); block;
             block = m_table.FindNext(block, page)) {
            if (block->dataStart <= pointer && pointer <= block->dataEnd)
                return block;
        }
    }
    return nullptr;
}

void CRollingTempHeap::Free(void* pointer) {
    CLockScope lock(m_lock);
    Block* block = FindBlock(static_cast<const u8*>(pointer));
    ASSERT(block);
    if (!block)
        return;
    ASSERT(block->count);
    if (!block->count)
        return;
    if (--block->count)
        return;
    if (block == m_current) {
        block->bytesLeft = BLOCK_SIZE;
        return;
    }
    m_table.Remove(block);
    block->~Block();
    MemFree(block);
}

void CRollingTempHeap::FreeAllLocked() {
    m_current = nullptr;
    while (Block* block = m_table.Head()) {
        m_table.Remove(block);
        block->~Block();
        MemFree(block);
    }
}

void CRollingTempHeap::FreeAll() {
    CLockScope lock(m_lock);
    FreeAllLocked();
}

wchar* CRollingTempHeap::StrDup(const wchar* text) {
    const u32 bytes = StrBytes(text);
    wchar* copy = static_cast<wchar*>(AllocAligned(bytes, alignof(wchar)));
    MemCopy(copy, text, bytes);
    return copy;
}

u32 CRollingTempHeap::GetLiveCount() {
    CLockScope lock(m_lock);
    u32 live = 0;
    for (Block* block = m_table.Head(); block; block = m_table.Next(block))
        live += block->count;
    return live;
}

u32 CRollingTempHeap::GetBlockCount() {
    CLockScope lock(m_lock);
    u32 blocks = 0;
    for (Block* block = m_table.Head(); block; block = m_table.Next(block))
        ++blocks;
    return blocks;
}
