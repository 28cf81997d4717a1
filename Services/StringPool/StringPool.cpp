#include "Services/StringPool/StringPool.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"

#include <new>

namespace {

constexpr u32 POOL_FIRST_SLOTS = 8;
constexpr u32 POOL_HEAP_BLOCK = 128;

}  // namespace

bool CStringPool::EntryKey::Equal(const Entry& entry, const wchar* const& text) {
    return StrCmpI(entry.text, text) == 0;
}

CStringPool::CStringPool()
    : m_table(LIST_LINK_OFFSET(Entry, hashLink), POOL_FIRST_SLOTS),
      m_heap(POOL_HEAP_BLOCK, 4, 22) {}

CStringPool::~CStringPool() {
    Clear();
}

const wchar* CStringPool::Intern(const wchar* text) {
    if (!text)
        return nullptr;
    u32 hash = StrHashI(text);
    if (Entry* entry = m_table.Find(hash, text))
        return entry->text;
    const u32 bytes = StrBytes(text);
    void* node = m_heap.AllocAligned(u32(sizeof(Entry)), alignof(Entry));
    wchar* copy = static_cast<wchar*>(m_heap.AllocAligned(bytes, alignof(wchar)));
    MemCopy(copy, text, bytes);
    Entry* entry = new (node) Entry();
    entry->text = copy;
    m_table.Add(entry, hash);
    ++m_count;
    return copy;
}

void CStringPool::Clear() {
    m_table.UnlinkAll();
    m_heap.FreeAll();
    m_count = 0;
}

CStringPool* StringPoolCreate() {
    return new CStringPool();
}
