// Services/StringPool/StringPool.h
// CStringPool: interns wide strings ignoring ASCII case and hands out stable copies. The first
// spelling interned is the one every later lookup gets. Copies live until Clear or the pool's
// destruction. Not locked: the owner serialises.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"
#include "Services/TempHeap/TempHeap.h"

class CStringPool {
public:
    CStringPool();
    virtual ~CStringPool();
    CStringPool(const CStringPool&) = delete;
    CStringPool& operator=(const CStringPool&) = delete;

    // The pool's copy of text, made on first sight; null for null.
    virtual const wchar* Intern(const wchar* text);
    // Every copy handed out becomes invalid.
    virtual void Clear();

    u32 GetCount() const { return m_count; }

    struct Entry {
        THashLink<Entry> hashLink;
        const wchar* text;
    };
    struct EntryKey {
        static bool Equal(const Entry& entry, const wchar* const& text);
    };

private:
    THash<Entry, const wchar*, EntryKey> m_table;
    CTempHeap m_heap;
    u32 m_count = 0;
};

// A new empty pool; destroy it with delete.
CStringPool* StringPoolCreate();
