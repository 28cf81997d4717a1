#include "Services/TokenTable/TokenTable.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

#include <type_traits>

namespace {

template <class C>
u32 Length(const C* text) {
    u32 n = 0;
    while (text[n])
        ++n;
    return n;
}

u32 FoldAscii(u32 c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Case-insensitive (ASCII) equality over count characters, or up to the terminators.
template <class A, class B>
bool EqualNoCase(const A* a, const B* b, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        u32 x = FoldAscii(u32(std::make_unsigned_t<A>(a[i])));
        u32 y = FoldAscii(u32(std::make_unsigned_t<B>(b[i])));
        if (x != y)
            return false;
        if (!x)
            return true;
    }
    return true;
}

u32 SlotCountFor(u32 count) {
    u64 wanted = u64(count) * 2;
    u64 slots = 1;
    while (slots < wanted)
        slots <<= 1;
    return slots > 0x80000000u ? 0x80000000u : u32(slots);
}

template <class C>
u32 HashName(const C* name, u32 hashLength) {
    return StrHashI(name, hashLength);
}

}  // namespace

template <class C>
void CTokenTable::Build(u32 count, const TTokenPair<C>* pairs) {
    m_names.Clear();
    m_valuesA.Clear();
    m_valuesW.Clear();
    m_hashLength = 0;
    m_mask = 0;
    m_wide = sizeof(C) == sizeof(wchar);
    ASSERT(count);
    if (!count || !pairs)
        return;

    u32 slots = SlotCountFor(count);
    m_mask = slots - 1;
    u32 shortest = 0xFFFFFFFF;
    for (u32 i = 0; i < count; ++i) {
        u32 length = Length(pairs[i].name);
        if (length < shortest)
            shortest = length;
    }
    m_hashLength = shortest;
    ASSERT(m_hashLength);

    m_names.SetCountZeroed(slots);
    for (u32 i = 0; i < count; ++i) {
        u32 hash = HashName(pairs[i].name, m_hashLength);
        u32 slot = hash & m_mask;
        while (m_names[slot].name)
            slot = (slot + 1) & m_mask;
        m_names[slot] = {pairs[i].name, pairs[i].value, hash, Length(pairs[i].name)};
    }

    TArray<TTokenPair<C>>& values = [this]() -> TArray<TTokenPair<C>>& {
        if constexpr (sizeof(C) == sizeof(wchar))
            return m_valuesW;
        else
            return m_valuesA;
    }();
    values.SetCountZeroed(slots);
    for (u32 i = 0; i < count; ++i) {
        u32 slot = pairs[i].value & m_mask;
        while (values[slot].name)
            slot = (slot + 1) & m_mask;
        values[slot] = pairs[i];
    }
}

void CTokenTable::Init(u32 count, const TokenPair* pairs) {
    Build(count, pairs);
}

void CTokenTable::Init(u32 count, const TokenPairW* pairs) {
    Build(count, pairs);
}

template <class C>
bool CTokenTable::NameEquals(const NameEntry& entry, const C* text, u32 count) const {
    if (m_wide)
        return EqualNoCase(static_cast<const wchar*>(entry.name), text, count);
    return EqualNoCase(static_cast<const char*>(entry.name), text, count);
}

template <class C>
bool CTokenTable::FindValueT(const C* name, u32* value) const {
    *value = TOKEN_TABLE_NOT_FOUND;
    if (!name || m_names.Empty())
        return false;
    u32 hash = HashName(name, m_hashLength);
    for (u32 slot = hash & m_mask;; slot = (slot + 1) & m_mask) {
        const NameEntry& entry = m_names[slot];
        if (!entry.name)
            return false;
        if (entry.hash == hash && NameEquals(entry, name, STR_ALL)) {
            *value = entry.value;
            return true;
        }
    }
}

bool CTokenTable::FindValue(const char* name, u32* value) const {
    return FindValueT(name, value);
}

bool CTokenTable::FindValue(const wchar* name, u32* value) const {
    return FindValueT(name, value);
}

template <class C>
bool CTokenTable::MatchPrefixT(const C** cursor, u32* value) const {
    *value = TOKEN_TABLE_NOT_FOUND;
    const C* text = *cursor;
    if (!text || m_names.Empty())
        return false;
    u32 hash = HashName(text, m_hashLength);
    for (u32 slot = hash & m_mask;; slot = (slot + 1) & m_mask) {
        const NameEntry& entry = m_names[slot];
        if (!entry.name)
            return false;
        if (entry.hash == hash && NameEquals(entry, text, entry.length)) {
            *cursor = text + entry.length;
            *value = entry.value;
            return true;
        }
    }
}

bool CTokenTable::MatchPrefix(const wchar** cursor, u32* value) const {
    return MatchPrefixT(cursor, value);
}

bool CTokenTable::MatchPrefix(const char** cursor, u32* value) const {
    return MatchPrefixT(cursor, value);
}

bool CTokenTable::FindName(u32 value, const char** name) const {
    *name = nullptr;
    ASSERT(!m_wide);
    if (m_wide || m_valuesA.Empty())
        return false;
    for (u32 slot = value & m_mask;; slot = (slot + 1) & m_mask) {
        const TokenPair& entry = m_valuesA[slot];
        if (!entry.name)
            return false;
        if (entry.value == value) {
            *name = entry.name;
            return true;
        }
    }
}

bool CTokenTable::FindName(u32 value, const wchar** name) const {
    *name = nullptr;
    ASSERT(m_wide);
    if (!m_wide || m_valuesW.Empty())
        return false;
    for (u32 slot = value & m_mask;; slot = (slot + 1) & m_mask) {
        const TokenPairW& entry = m_valuesW[slot];
        if (!entry.name)
            return false;
        if (entry.value == value) {
            *name = entry.name;
            return true;
        }
    }
}

template <class C>
const TTokenPair<C>* CTokenTable::GetNext(u32* index) const {
    constexpr bool wide = sizeof(C) == sizeof(wchar);
    ASSERT(m_wide == wide);
    if (m_wide != wide)
        return nullptr;
    const TArray<TTokenPair<C>>& values = [this]() -> const TArray<TTokenPair<C>>& {
        if constexpr (wide)
            return m_valuesW;
        else
            return m_valuesA;
    }();
    for (u32 i = *index; i < values.Count(); ++i) {
        if (values[i].name) {
            *index = i + 1;
            return &values[i];
        }
    }
    *index = values.Count();
    return nullptr;
}

template const TokenPair* CTokenTable::GetNext<char>(u32* index) const;
template const TokenPairW* CTokenTable::GetNext<wchar>(u32* index) const;
