// Services/StringTable/StringTable.h
// CStringTable: interned wide strings with reference counts. Every Add of an equal string (case
// sensitive) returns the same stored copy and adds a reference; the copy lives until its last
// reference is given back. Each entry remembers the source file and line of its first Add, so
// that entries still referenced when the table goes away are logged as leaks.
//
// The table itself is counted: StringTableCreate hands out one reference and the last Release
// destroys it. The table's own count is plain and its hash is not locked, so a table belongs to
// one thread at a time (or to its owner's lock); entry counts change atomically.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Hash.h"

class CStringTable {
public:
    // Drops a reference on the table (asserts "m_refCount.count"); the last one destroys it.
    virtual void Release();
    virtual void AddRef();
    virtual u32 GetRefCount() const;

    // The table's copy of text with one more reference, made (copying text, and file when given)
    // on first sight; null for null text.
    virtual const wchar* Add(const wchar* text, const char* file, u32 line);
    // The table's copy equal to text, or null; adds no reference.
    virtual const wchar* Find(const wchar* text) const;
    // Gives back one reference on the entry equal to text, freeing it at zero. A text not in the
    // table asserts "obj"; null is ignored.
    virtual void ReleaseString(const wchar* text);
    // Gives back every reference of every entry (no leak log).
    virtual void Clear();
    void ReleaseAll() { Clear(); }

    u32 GetEntryCount() const { return m_entryCount; }
    // The reference count of the entry equal to text; 0 when there is none.
    u32 GetStringRefCount(const wchar* text) const;

    struct Entry;
    struct EntryKey {
        static bool Equal(const Entry& entry, const wchar* const& text);
    };

protected:
    CStringTable();
    // Logs every entry still referenced, then frees it.
    virtual ~CStringTable();
    CStringTable(const CStringTable&) = delete;
    CStringTable& operator=(const CStringTable&) = delete;

private:
    friend CStringTable* StringTableCreate();
    void FreeEntry(Entry* entry);

    u32 m_refCount = 0;
    u32 m_entryCount = 0;
    THash<Entry, const wchar*, EntryKey> m_hash;
};

// One distinct string of a table: its count, where it was first added, and the copy behind it.
using CStringTableEntry = CStringTable::Entry;

// A new empty table holding one reference, the caller's.
CStringTable* StringTableCreate();
