#include "Services/SpareList/SpareList.h"

#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"

namespace {

void* AllocClamped(u64 bytes) {
    return MemAlloc(bytes >= MAX_ALLOC ? MAX_ALLOC : u32(bytes));
}

}  // namespace

// ---- CSpareList ------------------------------------------------------------------------------

CSpareList::~CSpareList() {
    if (m_live)
        LogWrite(LOG_ERROR, "SpareList Leak: %u objects, tags %u %u", m_live, m_tag1, m_tag2);
    Destroy();
}

void CSpareList::Grow(u32 objectSize) {
    ASSERT_TEXT(objectSize >= sizeof(void*), "objectSize >= sizeof(void *)");
    if (objectSize < sizeof(void*))
        return;
    if (!m_objectSize)
        m_objectSize = objectSize;
    ASSERT(objectSize == m_objectSize);
    if (objectSize > m_objectSize)
        return;
    objectSize = m_objectSize;  // slots must fit the largest size the list hands out

    u32 count = m_growCount * 2;
    u32 least = GROW_MIN_BYTES / objectSize;
    if (!least)
        least = 1;
    u32 most = GROW_MAX_BYTES / objectSize;
    if (most < GROW_MAX_OBJECTS_FLOOR)
        most = GROW_MAX_OBJECTS_FLOOR;
    if (count < least)
        count = least;
    if (count > most)
        count = most;
    m_growCount = count;

    u8* block = static_cast<u8*>(AllocClamped(u64(count) * objectSize + BLOCK_HEADER));
    StoreLink(block, m_blocks);
    m_blocks = block;
    ++m_blockCount;
    // Pushed from the lowest address up: the highest-addressed object is handed out first.
    u8* object = block + BLOCK_HEADER;
    for (u32 i = 0; i < count; ++i, object += objectSize) {
        StoreLink(object, m_free);
        m_free = object;
    }
}

void CSpareList::Destroy() {
    while (m_blocks) {
        void* next = LoadLink(m_blocks);
        MemFree(m_blocks);
        m_blocks = next;
    }
    m_free = nullptr;
    m_growCount = 0;
    m_objectSize = 0;
    m_blockCount = 0;
    m_live = 0;
}

// ---- CFixedPool ------------------------------------------------------------------------------

CFixedPool::CFixedPool(u32 objectSize, u32 count, const char* tag, u32 tag1, u32 tag2)
    : m_tag1(tag1), m_tag2(tag2) {
    (void)tag;
    // A zero size would stack every object on one address.
    u64 spacing = (u64(objectSize) + SPACING - 1) / SPACING * SPACING;
    m_spacing = spacing ? u32(spacing < MAX_ALLOC ? spacing : MAX_ALLOC) : SPACING;
    m_start = static_cast<u8*>(AllocClamped(u64(count) * m_spacing));
    m_end = m_start + u64(count) * m_spacing;
    // Pushed in address order, so the last object comes out first.
    for (u8* object = m_start; object < m_end; object += m_spacing) {
        CSpareList::StoreLink(object, m_free);
        m_free = object;
    }
}

CFixedPool::~CFixedPool() {
    if (m_live)
        LogWrite(LOG_ERROR, "FixedPool Leak: %u objects, tags %u %u", m_live, m_tag1, m_tag2);
    MemFree(m_start);
}

void* CFixedPool::Alloc(u32 bytes) {
    if (!m_free || bytes > m_spacing)
        return MemAlloc(bytes);
    void* object = m_free;
    m_free = CSpareList::LoadLink(object);
    ++m_live;
    return object;
}

void CFixedPool::Free(void* pointer) {
    if (!Contains(pointer)) {
        MemFree(pointer);
        return;
    }
    bool onSlot = u64(static_cast<u8*>(pointer) - m_start) % m_spacing == 0;
    ASSERT(onSlot);
    if (!onSlot)
        return;
    CSpareList::StoreLink(pointer, m_free);
    m_free = pointer;
    if (m_live)
        --m_live;
}
