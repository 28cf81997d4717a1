// Services/StringTable/StringTable.cpp
#include "Services/StringTable/StringTable.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"

#include <cstddef>
#include <new>

// One block: the entry, then its string.
struct CStringTable::Entry {
    THashLink<Entry> hashLink;
    u32 refCount;
    u32 line;
    char* file;

    wchar* Text() { return reinterpret_cast<wchar*>(this + 1); }
    const wchar* Text() const { return reinterpret_cast<const wchar*>(this + 1); }
};

static_assert(sizeof(CStringTable::Entry) % alignof(wchar) == 0);

bool CStringTable::EntryKey::Equal(const Entry& entry, const wchar* const& text) {
    return !StrCmp(entry.Text(), text);
}

CStringTable::CStringTable() {
    // No particular slot count: the hash starts at its least.
    m_hash.Init(LIST_LINK_OFFSET(Entry, hashLink), 0);
}

CStringTable::~CStringTable() {
    while (Entry* entry = m_hash.Head()) {
        if (entry->file) {
            LogWrite(LOG_ERROR,
                     u"%s leaked with %u references remaining.  Originally created by %S at "
                     u"line %u",
                     entry->Text(), entry->refCount, entry->file, entry->line);
        } else {
            LogWrite(LOG_ERROR, u"%s leaked with %u references remaining", entry->Text(),
                     entry->refCount);
        }
        FreeEntry(entry);
    }
}

void CStringTable::Release() {
    ASSERT_TEXT(m_refCount, "m_refCount.count");
    if (!m_refCount)
        return;
    if (!--m_refCount)
        delete this;
}

void CStringTable::AddRef() {
    ++m_refCount;
}

u32 CStringTable::GetRefCount() const {
    return m_refCount;
}

const wchar* CStringTable::Add(const wchar* text, const char* file, u32 line) {
    if (!text)
        return nullptr;
    const u32 hash = StrHash(text);
    if (Entry* entry = m_hash.Find(hash, text)) {
        AtomicIncrement(&entry->refCount);
        return entry->Text();
    }
    const u32 bytes = StrBytes(text);
    void* block = MemAlloc(u32(sizeof(Entry)) + bytes);
    Entry* entry = new (block) Entry();
    MemCopy(entry->Text(), text, bytes);
    entry->refCount = 1;
    entry->line = line;
    entry->file = file ? StrDup(file) : nullptr;
    m_hash.Add(entry, hash);
    ++m_entryCount;
    return entry->Text();
}

const wchar* CStringTable::Find(const wchar* text) const {
    if (!text)
        return nullptr;
    const Entry* entry = m_hash.Find(StrHash(text), text);
    return entry ? entry->Text() : nullptr;
}

u32 CStringTable::GetStringRefCount(const wchar* text) const {
    if (!text)
        return 0;
    const Entry* entry = m_hash.Find(StrHash(text), text);
    return entry ? entry->refCount : 0;
}

void CStringTable::ReleaseString(const wchar* text) {
    if (!text)
        return;
    Entry* obj = m_hash.Find(StrHash(text), text);
    ASSERT(obj);
    if (!obj)
        return;
    ASSERT_TEXT(obj->refCount, "m_refCount");
    if (!obj->refCount)
        return;
    if (!AtomicDecrement(&obj->refCount))
        FreeEntry(obj);
}

void CStringTable::Clear() {
    while (Entry* entry = m_hash.Head())
        FreeEntry(entry);
}

void CStringTable::FreeEntry(Entry* entry) {
    // Whatever references remain are dropped with the entry.
    entry->refCount = 0;
    m_hash.Remove(entry);
    --m_entryCount;
    MemFree(entry->file);
    entry->~Entry();
    MemFree(entry);
}

CStringTable* StringTableCreate() {
    CStringTable* table = new CStringTable();
    table->AddRef();
    return table;
}
