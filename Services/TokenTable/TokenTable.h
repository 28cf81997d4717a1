// Services/TokenTable/TokenTable.h
// CTokenTable: a fixed two-way table between names and 32-bit values, built once from an array
// of {name, value} pairs and then only read (any thread may look up). The table keeps the
// callers' name pointers, which must outlive it. One table holds narrow or wide names.
//
// Names are found ignoring ASCII case. The name side hashes only the first GetHashLength()
// characters (the length of the shortest name), which lets MatchPrefix find a name at the start
// of a text without knowing where the name ends; among names that share those characters the
// one listed first is tried first. With duplicate values, FindName gives the pair listed first.
// Failed lookups give false with the value 0xFFFFFFFF or a null name.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

template <class C>
struct TTokenPair {
    const C* name;
    u32 value;
};
using TokenPair = TTokenPair<char>;
using TokenPairW = TTokenPair<wchar>;

constexpr u32 TOKEN_TABLE_NOT_FOUND = 0xFFFFFFFF;

class CTokenTable {
public:
    CTokenTable() = default;
    // Builds at once (Init); asserts "count" for no pairs and "m_hashLength" for an empty name.
    CTokenTable(u32 count, const TokenPair* pairs) { Init(count, pairs); }
    CTokenTable(u32 count, const TokenPairW* pairs) { Init(count, pairs); }
    // The two further words are not used.
    CTokenTable(u32 count, const TokenPair* pairs, u32, u32) { Init(count, pairs); }
    CTokenTable(u32 count, const TokenPairW* pairs, u32, u32) { Init(count, pairs); }
    CTokenTable(const CTokenTable&) = delete;
    CTokenTable& operator=(const CTokenTable&) = delete;

    void Init(u32 count, const TokenPair* pairs);
    void Init(u32 count, const TokenPairW* pairs);

    // Whole names; either width may be asked of either table.
    bool FindValue(const char* name, u32* value) const;
    bool FindValue(const wchar* name, u32* value) const;
    // The name in the table's own width (asserts "!m_wide" or "m_wide" for the other one).
    bool FindName(u32 value, const char** name) const;
    bool FindName(u32 value, const wchar** name) const;
    // A table name at the cursor, compared over the name's length; on a match the cursor moves
    // past it.
    bool MatchPrefix(const wchar** cursor, u32* value) const;
    bool MatchPrefix(const char** cursor, u32* value) const;
    // The next used entry of the value side from *index on, in slot order, leaving *index just
    // past it; null at the end. C is the table's width.
    template <class C>
    const TTokenPair<C>* GetNext(u32* index) const;

    bool IsWide() const { return m_wide; }
    u32 GetHashLength() const { return m_hashLength; }
    u32 GetSlotCount() const { return m_names.Count(); }

private:
    struct NameEntry {
        const void* name;  // null: empty
        u32 value;
        u32 hash;
        u32 length;
    };

    template <class C>
    void Build(u32 count, const TTokenPair<C>* pairs);
    template <class C>
    bool FindValueT(const C* name, u32* value) const;
    template <class C>
    bool MatchPrefixT(const C** cursor, u32* value) const;
    template <class C>
    bool NameEquals(const NameEntry& entry, const C* text, u32 count) const;

    TArray<NameEntry> m_names;
    u32 m_hashLength = 0;
    u32 m_mask = 0;
    bool m_wide = false;
    TArray<TokenPair> m_valuesA;
    TArray<TokenPairW> m_valuesW;
};
