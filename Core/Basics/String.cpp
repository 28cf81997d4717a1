// Core/Basics/String.cpp
// [View] [Conversions] [Capacity] [Editing] [Formatting]
#include "Core/Basics/String.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"

#include <bit>

// ---------------------------------------------------------------------------------------------
// View

template <class C>
const C& TStringConstPtr<C>::operator[](u32 index) const {
    ASSERT_OR_STOP(index < m_count, "index < TStringConstPtr<C>::m_count");
    return m_data[index];
}

template <class C>
TStringConstPtr<C> TStringConstPtr<C>::Substring(u32 startIndex) const {
    ASSERT_TEXT(startIndex < Length(), "startIndex < TStringConstPtr<C>::Length()");
    if (startIndex >= Length())
        return TStringConstPtr();
    return TStringConstPtr(m_data + startIndex, m_count - startIndex);
}

// ---------------------------------------------------------------------------------------------
// Conversions

template <>
void TStringConstPtr<char>::ToWide(TString<wchar>* out) const {
    out->m_count = 0;
    if (!m_count)
        return;
    // A UTF-8 byte gives at most one code unit.
    out->Grow(m_count);
    out->m_count = StrUtf8ToWide(out->m_data, m_data, m_count, Length()) + 1;
}

template <>
void TStringConstPtr<char>::AsciiToWide(TString<wchar>* out) const {
    out->m_count = 0;
    if (!m_count)
        return;
    out->Grow(m_count);
    out->m_count = StrAsciiToWide(out->m_data, m_data, m_count) + 1;
}

template <>
void TStringConstPtr<wchar>::ToUtf8(TString<char>* out) const {
    out->m_count = 0;
    if (!m_count)
        return;
    u64 bytes64 = u64(Length()) * 3 + 1;
    u32 bytes = bytes64 >= MAX_ALLOC ? MAX_ALLOC : u32(bytes64);
    out->Grow(bytes);
    out->m_count = StrWideToUtf8(out->m_data, m_data, bytes, Length()) + 1;
}

template <>
void TStringConstPtr<wchar>::ToAscii(TString<char>* out) const {
    out->m_count = 0;
    if (!m_count)
        return;
    out->Grow(m_count);
    out->m_count = StrWideToAscii(out->m_data, m_data, m_count) + 1;
}

// ---------------------------------------------------------------------------------------------
// Capacity

template <class C>
TString<C>::TString(const TString& other) : Base() {
    if (other.m_count) {
        Reserve(other.m_count);
        MemCopy(m_data, other.m_data, other.m_count * u32(sizeof(C)));
        m_count = other.m_count;
    }
}

template <class C>
TString<C>::TString(TString&& other) noexcept {
    m_data = other.m_data;
    m_count = other.m_count;
    m_alloc = other.m_alloc;
    other.m_data = nullptr;
    other.m_count = 0;
    other.m_alloc = 0;
}

template <class C>
TString<C>::~TString() {
    MemFree(m_data);
}

template <class C>
TString<C>& TString<C>::operator=(const TString& other) {
    if (this != &other) {
        m_count = 0;
        if (other.m_count) {
            Grow(other.m_count);
            MemCopy(m_data, other.m_data, other.m_count * u32(sizeof(C)));
            m_count = other.m_count;
        }
    }
    return *this;
}

template <class C>
TString<C>& TString<C>::operator=(TString&& other) noexcept {
    if (this != &other) {
        MemFree(m_data);
        m_data = other.m_data;
        m_count = other.m_count;
        m_alloc = other.m_alloc;
        other.m_data = nullptr;
        other.m_count = 0;
        other.m_alloc = 0;
    }
    return *this;
}

// Small strings double to a power of two; from MIN_ALLOC on a request keeps its two highest
// bits and adds one step of the lower (300 -> 384 -> 512), so large strings waste at most a
// third; a request of twice the capacity or more is taken as it is.
template <class C>
u32 TString<C>::CalcAlloc(u32 request, u32 alloc) {
    u64 twice = u64(alloc) * 2;
    if (!alloc || request >= (twice > MIN_ALLOC ? twice : MIN_ALLOC))
        return request;
    if (request >= MIN_ALLOC) {
        u32 b = u32(std::bit_width(request)) - 2;
        u64 total = (u64(request) & (u64(3) << b)) + (u64(1) << b);
        ASSERT_TEXT(total >= request, "total >= newAlloc");
        return total > 0xFFFFFFFFull ? request : u32(total);
    }
    u64 x = twice > request ? twice : request;
    return u32(std::bit_ceil(x));
}

template <class C>
void TString<C>::Reserve(u32 chars) {
    if (chars == m_alloc)
        return;
    if (chars < m_count) {
        m_count = chars;
        if (chars)
            m_data[chars - 1] = 0;
    }
    if (!chars) {
        MemFree(m_data);
        m_data = nullptr;
        m_alloc = 0;
        return;
    }
    u64 bytes64 = u64(chars) * sizeof(C);
    u32 bytes = bytes64 >= MAX_ALLOC ? MAX_ALLOC : u32(bytes64);
    if (m_data && bytes < MAX_ALLOC && MemReallocInPlace(m_data, bytes)) {
        m_alloc = chars;
        return;
    }
    C* block = static_cast<C*>(MemAlloc(bytes));
    unsigned_ptr from = reinterpret_cast<unsigned_ptr>(m_data);
    unsigned_ptr to = reinterpret_cast<unsigned_ptr>(block);
    unsigned_ptr span = unsigned_ptr(m_count) * sizeof(C);
    ASSERT((to + span <= from) || (from + span <= to));
    MemCopy(block, m_data, u32(span));
    MemFree(m_data);
    m_data = block;
    m_alloc = chars;
}

template <class C>
void TString<C>::Grow(u32 chars) {
    if (chars > m_alloc)
        Reserve(CalcAlloc(chars));
}

template <class C>
void TString<C>::Release() {
    MemFree(m_data);
    m_data = nullptr;
    m_count = 0;
    m_alloc = 0;
}

template <class C>
bool TString<C>::Inside(const void* p) const {
    unsigned_ptr a = reinterpret_cast<unsigned_ptr>(p);
    unsigned_ptr lo = reinterpret_cast<unsigned_ptr>(m_data);
    return m_data && a >= lo && a < lo + unsigned_ptr(m_alloc) * sizeof(C);
}

// ---------------------------------------------------------------------------------------------
// Editing

template <class C>
void TString<C>::AppendChar(C c) {
    u32 length = m_count ? m_count - 1 : 0;
    Grow(length + 2);
    m_data[length] = c;
    m_data[length + 1] = 0;
    m_count = length + 2;
}

template <class C>
const C* TString<C>::AssignSubstring(const C* src, u32 count, u32 offset) {
    // The source may be this string's own text: it is read before anything is written.
    bool bound = StrSubstringBound(src, offset, &count);
    m_count = 0;
    if (!bound)
        return nullptr;
    const C* from = src + offset;
    C* aside = nullptr;
    if (Inside(from)) {
        if (count + 1 <= m_alloc) {
            MemMove(m_data, from, count * u32(sizeof(C)));
            m_data[count] = 0;
            m_count = count + 1;
            return m_data;
        }
        aside = static_cast<C*>(MemDup(from, count * u32(sizeof(C))));
        from = aside;
    }
    Grow(count + 1);
    MemCopy(m_data, from, count * u32(sizeof(C)));
    m_data[count] = 0;
    m_count = count + 1;
    MemFree(aside);
    return m_data;
}

template <class C>
const C* TString<C>::AppendSubstring(const C* src, u32 count, u32 offset) {
    if (!StrSubstringBound(src, offset, &count))
        return nullptr;
    const C* from = src + offset;
    u32 length = m_count ? m_count - 1 : 0;
    C* aside = nullptr;
    if (Inside(from) && u64(length) + count + 1 > m_alloc) {
        aside = static_cast<C*>(MemDup(from, count * u32(sizeof(C))));
        from = aside;
    }
    u64 total = u64(length) + count + 1;
    Grow(total >= MAX_ALLOC ? MAX_ALLOC : u32(total));
    MemMove(m_data + length, from, count * u32(sizeof(C)));
    m_data[length + count] = 0;
    m_count = length + count + 1;
    MemFree(aside);
    return m_data;
}

template <class C>
C TString<C>::Pop() {
    ASSERT_TEXT(m_count, "TStringConstPtr<C>::m_count");
    if (!m_count)
        return 0;
    if (m_count == 1) {
        m_count = 0;
        return m_data[0];
    }
    C c = m_data[m_count - 2];
    m_data[m_count - 2] = 0;
    --m_count;
    return c;
}

// ---------------------------------------------------------------------------------------------
// Formatting

template <class C>
u32 TString<C>::PrintfV(const C* format, const FmtArgs& args) {
    m_count = 0;
    return AppendFV(format, args);
}

template <class C>
u32 TString<C>::AppendFV(const C* format, const FmtArgs& args) {
    ASSERT(format);
    if (!format)
        return 0;
    const u32 length = m_count ? m_count - 1 : 0;
    // Should the formatter be left by a raised assertion, the old text stays terminated.
    struct SRestore {
        TString* str;
        u32 length;
        C* aside;
        bool done;
        ~SRestore() {
            MemFree(aside);
            if (!done && str->m_count)
                str->m_data[length] = 0;
        }
    } restore{this, length, nullptr, false};

    // Text taken from this string is formatted aside first: growing moves the block.
    C*& aside = restore.aside;
    u32 result = 0;
    if (m_data && StrFmtArgsInside(format, args, m_data, m_data + m_alloc)) {
        C probe[1];
        result = FmtFormat(probe, 0, format, args);
        u32 asideBytes;
        if (!MemArrayBytes(u64(result) + 1, sizeof(C), &asideBytes))
            asideBytes = MAX_ALLOC;  // the allocator's fatal report, not a wrapped size
        aside = static_cast<C*>(MemAlloc(asideBytes));
        FmtFormat(aside, result + 1, format, args);
    }

    u64 room = MIN_ALLOC;
    Grow(length + u32(room));
    if (!aside)
        result = FmtFormat(m_data + length, u32(room), format, args);
    if (result >= room) {
        do {
            room *= 2;
            u64 total = length + room;
            Grow(total >= MAX_ALLOC ? MAX_ALLOC : u32(total));
        } while (result >= room);
        if (!aside)
            FmtFormat(m_data + length, u32(room), format, args);
    }
    if (aside)
        MemCopy(m_data + length, aside, (result + 1) * u32(sizeof(C)));
    m_count = length + result + 1;
    restore.done = true;
    return result;
}

template class TStringConstPtr<char>;
template class TStringConstPtr<wchar>;
template class TString<char>;
template class TString<wchar>;
