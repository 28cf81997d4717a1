// Game/Content/Collection.cpp
// Count tables per collection record: one slot per item the record lists.
#include "Game/Content/Content.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"

using namespace Content;

namespace {
struct Table {
    const CollectionDef* def;
    TArray<u16> counts;  // one per item of def, 0 = empty
};

i32 ItemSlot(const CollectionDef* def, u32 itemKey) {
    for (u32 i = 0; i < def->items.count; ++i)
        if (def->items.data[i].itemKey == itemKey)
            return i32(i);
    return -1;
}
}  // namespace

struct CsCollection::Impl {
    u32 minCount = 1;
    u32 maxCount = 65535;
    TArray<Table*> tables;

    Table* Find(const CollectionDef* def) const {
        for (Table* t : tables)
            if (t->def == def)
                return t;
        return nullptr;
    }
};

CsCollection::CsCollection() : m_impl(new Impl) {}

CsCollection::~CsCollection() {
    Clear();
    delete m_impl;
}

void CsCollection::Init(u32 minCount, u32 maxCount) {
    const bool ok = minCount >= 1 && minCount <= maxCount && maxCount <= 65535;
    ASSERT_TEXT(ok, "minCount >= 1 && minCount <= maxCount && maxCount <= 65535");
    Clear();
    if (ok) {
        m_impl->minCount = minCount;
        m_impl->maxCount = maxCount;
    }
}

void CsCollection::Clear() {
    for (Table* t : m_impl->tables)
        delete t;
    m_impl->tables.Clear();
}

bool CsCollection::HasCollection(const CollectionDef* collection) const {
    return collection && m_impl->Find(collection);
}

bool CsCollection::AddCollection(const CollectionDef* collection) {
    if (!collection || m_impl->Find(collection))
        return false;
    auto* t = new Table;
    t->def = collection;
    t->counts.SetCountZeroed(collection->items.count);
    m_impl->tables.Add(t);
    return true;
}

u32 CsCollection::GetCount(const CollectionDef* collection, u32 itemKey) const {
    const Table* t = m_impl->Find(collection);
    const i32 slot = t ? ItemSlot(collection, itemKey) : -1;
    return slot >= 0 ? t->counts[u32(slot)] : 0;
}

bool CsCollection::AddItems(const CollectionDef* collection, u32 itemKey, u32 count) {
    Table* t = m_impl->Find(collection);
    const i32 slot = t ? ItemSlot(collection, itemKey) : -1;
    if (slot < 0 || !count)
        return false;
    const u32 now = t->counts[u32(slot)] + u64(count) > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                                   : t->counts[u32(slot)] + count;
    if (now < m_impl->minCount || now > m_impl->maxCount)
        return false;
    t->counts[u32(slot)] = u16(now);
    return true;
}

bool CsCollection::RemoveItems(const CollectionDef* collection, u32 itemKey, u32 count) {
    Table* t = m_impl->Find(collection);
    const i32 slot = t ? ItemSlot(collection, itemKey) : -1;
    if (slot < 0 || !count || t->counts[u32(slot)] < count)
        return false;
    t->counts[u32(slot)] = u16(t->counts[u32(slot)] - count);
    return true;
}

namespace {
// A decimal number of at most 10 digits; false for anything else.
bool ReadNumber(const char*& p, const char* end, u64* value) {
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    u32 digits = 0;
    u64 v = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 11) {
        v = v * 10 + u64(*p - '0');
        ++p;
        ++digits;
    }
    *value = v;
    return digits > 0 && digits <= 10;
}
}  // namespace

u32 CsCollection::ReadText(const char* text, u32 bytes) {
    ASSERT(text || !bytes);
    u32 taken = 0;
    u32 lineNo = 0;
    const char* p = text;
    const char* end = text + bytes;
    while (p < end) {
        const char* eol = p;
        while (eol < end && *eol != '\n')
            ++eol;
        const char* lineEnd = eol > p && eol[-1] == '\r' ? eol - 1 : eol;
        ++lineNo;
        const char* q = p;
        p = eol < end ? eol + 1 : end;
        bool blank = true;
        for (const char* c = q; c < lineEnd; ++c)
            blank = blank && (*c == ' ' || *c == '\t');
        if (blank)
            continue;
        u64 id = 0, key = 0, count = 0;
        bool ok = ReadNumber(q, lineEnd, &id) && ReadNumber(q, lineEnd, &key) &&
                  ReadNumber(q, lineEnd, &count);
        while (ok && q < lineEnd && (*q == ' ' || *q == '\t'))
            ++q;
        if (!ok || q != lineEnd || id > 0xFFFFFFFFu || key > 0xFFFFFFFFu) {
            LogWrite(LOG_ERROR, "Collection: line %u is not \"collection item count\"", lineNo);
            continue;
        }
        const CollectionDef* def = CnContextGet()->GetCollectionDef(u32(id));
        if (!def) {
            LogWrite(LOG_ERROR, "Collection: line %u names the unknown collection %u", lineNo, u32(id));
            continue;
        }
        const i32 slot = ItemSlot(def, u32(key));
        if (slot < 0) {
            LogWrite(LOG_ERROR, "Collection: line %u names the item %u, not in collection %u", lineNo,
                     u32(key), u32(id));
            continue;
        }
        if (count < m_impl->minCount || count > m_impl->maxCount) {
            LogWrite(LOG_ERROR, "Collection: line %u has the count %u, outside %u..%u", lineNo,
                     u32(count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count), m_impl->minCount,
                     m_impl->maxCount);
            continue;
        }
        AddCollection(def);
        m_impl->Find(def)->counts[u32(slot)] = u16(count);
        ++taken;
    }
    return taken;
}

u32 CsCollection::GetTableCount() const {
    return m_impl->tables.Count();
}

const CollectionDef* CsCollection::GetTable(u32 index) const {
    return index < m_impl->tables.Count() ? m_impl->tables[index]->def : nullptr;
}

u32 CsCollection::FindTable(const CollectionDef* collection) const {
    for (u32 i = 0; i < m_impl->tables.Count(); ++i)
        if (m_impl->tables[i]->def == collection)
            return i + 1;
    return 0;
}

u32 CsCollection::GetSlotCount(u32 table) const {
    return table < m_impl->tables.Count() ? m_impl->tables[table]->counts.Count() : 0;
}

bool CsCollection::GetSlot(u32 table, u32 slot, u32* itemKey, u16* count) const {
    if (table >= m_impl->tables.Count() || slot >= m_impl->tables[table]->counts.Count())
        return false;
    const Table* t = m_impl->tables[table];
    if (itemKey)
        *itemKey = t->def->items.data[slot].itemKey;
    if (count)
        *count = t->counts[slot];
    return true;
}

// ---------------------------------------------------------------------------------------------
const CollectionDef* CollectionNextTable(const CsCollection* set, u32* iterator) {
    ASSERT(set && iterator);
    if (!set || !iterator)
        return nullptr;
    // A table with no item held counts as not there.
    while (*iterator < set->GetTableCount()) {
        const u32 table = (*iterator)++;
        for (u32 s = 0; s < set->GetSlotCount(table); ++s) {
            u16 count = 0;
            set->GetSlot(table, s, nullptr, &count);
            if (count)
                return set->GetTable(table);
        }
    }
    return nullptr;
}

u32 CollectionFindTable(const CsCollection* set, const CollectionDef* table) {
    return set && table ? set->FindTable(table) : 0;
}

bool CollectionGetRange(const CsCollection* set, const CollectionDef* table, u32* cursor,
                        u32* collectibleId, u16* count) {
    ASSERT(cursor);
    const u32 entry = CollectionFindTable(set, table);
    if (!entry || !cursor)
        return false;
    while (*cursor < set->GetSlotCount(entry - 1)) {
        u32 key = 0;
        u16 n = 0;
        set->GetSlot(entry - 1, (*cursor)++, &key, &n);
        if (n) {
            if (collectibleId)
                *collectibleId = key;
            if (count)
                *count = n;
            return true;
        }
    }
    return false;
}

bool CollectionHas(const CsCollection* set, const CollectionDef* table) {
    u32 cursor = 0;
    return CollectionGetRange(set, table, &cursor, nullptr, nullptr);
}

CsContext* CsContextGet() {
    static CsContext s_context;
    return &s_context;
}
