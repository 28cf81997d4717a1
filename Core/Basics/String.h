// Core/Basics/String.h
// TStringConstPtr and TString: counted, terminated strings of char (ASCII or UTF-8) or wchar
// (UTF-16).
//
// The count includes the terminator: an empty but terminated string has count 1, a null string
// count 0. A TString owns its block (MemAlloc); when its count is not 0 the character at
// count - 1 is the terminator. Growth follows TString::CalcAlloc. Not thread-safe: a string
// shared between threads is guarded by its owner's lock. Pointers into a string stay valid only
// until it grows, shrinks its block or moves.
#pragma once

#include "Core/Basics/Format.h"
#include "Core/Basics/Str.h"
#include "Core/Basics/Types.h"

#include <type_traits>

template <class C>
class TString;

// A view: a character pointer and a count (terminator included). It owns nothing.
template <class C>
class TStringConstPtr {
    static_assert(std::is_same_v<C, char> || std::is_same_v<C, wchar>);

public:
    TStringConstPtr() = default;
    TStringConstPtr(const C* str, u32 count) : m_data(const_cast<C*>(str)), m_count(str ? count : 0) {}
    // A terminated text; null gives the null string.
    explicit TStringConstPtr(const C* str)
        : m_data(const_cast<C*>(str)), m_count(str ? StrLen(str) + 1 : 0) {}

    u32 Count() const { return m_count; }
    u32 Length() const { return m_count ? m_count - 1 : 0; }
    bool Empty() const { return m_count <= 1; }
    // The text, or "" for the null string; never null.
    const C* Str() const { return m_count ? m_data : EMPTY_TEXT; }
    const C* Ptr() const { return m_data; }

    // Any character up to the terminator.
    const C& operator[](u32 index) const;
    // The text from startIndex on (which must lie before the terminator).
    TStringConstPtr Substring(u32 startIndex) const;

    // Conversions to the other width. Each replaces out's text; the count becomes the characters
    // written plus one, and a null source (count 0) leaves out null.
    void ToWide(TString<wchar>* out) const;  // narrow only; UTF-8
    void AsciiToWide(TString<wchar>* out) const;  // narrow only; 7-bit
    void ToUtf8(TString<char>* out) const;   // wide only
    void ToAscii(TString<char>* out) const;  // wide only; '?' for >= 128

protected:
    static constexpr C EMPTY_TEXT[1] = {0};

    C* m_data = nullptr;
    u32 m_count = 0;
};

template <class C>
class TString : public TStringConstPtr<C> {
    using Base = TStringConstPtr<C>;
    using Base::m_count;
    using Base::m_data;
    friend class TStringConstPtr<char>;
    friend class TStringConstPtr<wchar>;

public:
    // Capacities below this grow by doubling to a power of two (see CalcAlloc).
    static constexpr u32 MIN_ALLOC = sizeof(C) == 1 ? 256 : 128;

    TString() = default;
    explicit TString(const C* str) { Assign(str); }
    TString(const TString& other);
    TString(TString&& other) noexcept;
    ~TString();
    TString& operator=(const TString& other);
    TString& operator=(TString&& other) noexcept;

    u32 Alloc() const { return m_alloc; }
    // The owned block (null when there is none); only the first Count() characters are text.
    C* Ptr() { return m_data; }
    const C* Ptr() const { return m_data; }

    // The capacity to use for request characters when the current capacity is alloc.
    static u32 CalcAlloc(u32 request, u32 alloc);
    u32 CalcAlloc(u32 request) const { return CalcAlloc(request, m_alloc); }
    // Makes the capacity exactly chars: resized in place when the allocator can, else moved. A
    // capacity below the count cuts the text (still terminated); 0 frees the block.
    void Reserve(u32 chars);

    // Count 0; the block is kept.
    void Clear() { m_count = 0; }
    // Count 0 and no block.
    void Release();

    // Replace or extend the text; the source may lie inside this string. Each returns the text.
    const C* Assign(const C* str) { return AssignSubstring(str, STR_ALL, 0); }
    const C* Append(const C* str) { return AppendSubstring(str, STR_ALL, 0); }
    void AppendChar(C c);
    // At most count characters of src from offset on (STR_ALL: up to its terminator). When src is
    // null or ends before offset the result is null: AssignSubstring leaves the string empty
    // (count 0), AppendSubstring leaves it as it was.
    const C* AssignSubstring(const C* src, u32 count = STR_ALL, u32 offset = 0);
    const C* AppendSubstring(const C* src, u32 count = STR_ALL, u32 offset = 0);

    // Removes and returns the last character of the text; the string stays terminated. On the
    // empty text (count 1) it returns the terminator and leaves count 0; count 0 asserts.
    C Pop();

    // printf-style text (Format.h): Printf replaces the text, AppendF extends it. Each returns the
    // number of characters added. Arguments may point into this string.
    template <typename... Args>
    u32 Printf(const C* format, const Args&... args) {
        return PrintfV(format, FmtCaptureAll(args...));
    }
    template <typename... Args>
    u32 AppendF(const C* format, const Args&... args) {
        return AppendFV(format, FmtCaptureAll(args...));
    }
    u32 PrintfV(const C* format, const FmtArgs& args);
    u32 AppendFV(const C* format, const FmtArgs& args);

private:
    // Makes room for chars characters by the growth rule.
    void Grow(u32 chars);
    bool Inside(const void* p) const;

    u32 m_alloc = 0;
};

// Each conversion exists for one width only; the other width's use fails to link.
template <> void TStringConstPtr<char>::ToWide(TString<wchar>* out) const;
template <> void TStringConstPtr<char>::AsciiToWide(TString<wchar>* out) const;
template <> void TStringConstPtr<wchar>::ToUtf8(TString<char>* out) const;
template <> void TStringConstPtr<wchar>::ToAscii(TString<char>* out) const;

extern template class TStringConstPtr<char>;
extern template class TStringConstPtr<wchar>;
extern template class TString<char>;
extern template class TString<wchar>;
