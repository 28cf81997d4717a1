// Core/Basics/Str.cpp
// [Lengths and copies] [Comparison and search] [Case] [Hashes] [Numbers] [Parsing]
// [Formatting] [Tokenizing] [Encodings]
#include "Core/Basics/Str.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/StrCodec.h"

#include <emmintrin.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// Narrow characters order as signed bytes, wide ones as unsigned code units.
inline int Order(char c) {
    return i8(c);
}
inline int Order(wchar c) {
    return c;
}

template <typename C>
inline C LowerAscii(C c) {
    return (c >= 'A' && c <= 'Z') ? C(c + ('a' - 'A')) : c;
}

template <typename C>
inline C UpperAscii(C c) {
    return (c >= 'a' && c <= 'z') ? C(c - ('a' - 'A')) : c;
}

// Characters before the terminator, looking at no more than max.
inline u32 LenBounded(const char* str, u32 max) {
    return u32(strnlen(str, max));
}

// Aligned 16-byte loads never cross a page, so the block that holds the terminator (or the last
// unit asked for) may be read past its end; the address sanitizer is told so.
__attribute__((no_sanitize("address", "thread"))) u32 WideLenBounded(const wchar* str, u32 max) {
    if (!max)
        return 0;
    unsigned_ptr address = reinterpret_cast<unsigned_ptr>(str);
    if (address & 1) {
        u32 n = 0;
        while (n < max && str[n])
            ++n;
        return n;
    }
    u32 skew = u32(address & 15);
    const __m128i* block = reinterpret_cast<const __m128i*>(address - skew);
    const __m128i zero = _mm_setzero_si128();
    u32 mask = u32(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    mask &= 0xFFFFu << skew;
    u64 scanned = 0;  // units from str to the start of the current block
    for (;;) {
        if (mask) {
            u64 n = scanned + (u32(__builtin_ctz(mask)) - skew) / 2;
            return n < max ? u32(n) : max;
        }
        scanned += (16 - skew) / 2;
        skew = 0;
        if (scanned >= max)
            return max;
        ++block;
        mask = u32(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(block), zero)));
    }
}
inline u32 LenBounded(const wchar* str, u32 max) {
    return WideLenBounded(str, max);
}

inline bool Contains(const char* set, char c) {
    return set && c && strchr(set, c);
}
inline bool Contains(const wchar* set, wchar c) {
    if (!set || !c)
        return false;
    for (; *set; ++set) {
        if (*set == c)
            return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lengths and copies

u32 StrLen(const char* str) {
    return u32(strlen(str));
}

u32 StrLen(const wchar* str) {
    return WideLenBounded(str, STR_ALL);
}

// Computed in 64 bits: a text too long for a block gives the allocator's limit, which its
// fatal check reports, instead of a wrapped size.
u32 StrBytes(const char* str) {
    const u64 bytes = u64(StrLen(str)) + 1;
    return bytes >= MAX_ALLOC ? MAX_ALLOC : u32(bytes);
}

u32 StrBytes(const wchar* str) {
    const u64 bytes = (u64(StrLen(str)) + 1) * 2;
    return bytes >= MAX_ALLOC ? MAX_ALLOC : u32(bytes);
}

namespace {

template <typename C>
u32 CopyCount(C* dst, const C* src, u32 dstChars) {
    ASSERT(dst || !dstChars);
    if (!dstChars)
        return 0;
    ASSERT(src);
    if (!src) {
        dst[0] = 0;
        return 0;
    }
    u32 n = LenBounded(src, dstChars - 1);
    memcpy(dst, src, n * sizeof(C));
    dst[n] = 0;
    return n;
}

template <typename C>
void CopyPadded(C* dst, const C* src, u32 dstChars) {
    u32 n = CopyCount(dst, src, dstChars);
    if (dstChars)
        memset(dst + n, 0, (dstChars - n) * sizeof(C));
}

template <typename C>
void Cat(C* dst, const C* src, u32 dstChars) {
    ASSERT(dst || !dstChars);
    if (!dstChars)
        return;
    u32 len = LenBounded(dst, dstChars - 1);
    if (len == dstChars - 1) {
        dst[len] = 0;
        return;
    }
    CopyCount(dst + len, src, dstChars - len);
}

template <typename C>
C* Dup(const C* str) {
    ASSERT(str);
    if (!str)
        return nullptr;
    const u32 bytes = StrBytes(str);
    C* copy = static_cast<C*>(MemAlloc(bytes));
    memcpy(copy, str, bytes);
    return copy;
}

template <typename C>
bool SubstringBound(const C* src, u32 offset, u32* count) {
    if (!src || LenBounded(src, offset) < offset)
        return false;
    if (count) {
        u32 present = LenBounded(src + offset, *count);
        *count = present;
    }
    return true;
}

}  // namespace

void StrCopy(char* dst, const char* src, u32 dstChars) {
    CopyCount(dst, src, dstChars);
}
void StrCopy(wchar* dst, const wchar* src, u32 dstChars) {
    CopyCount(dst, src, dstChars);
}
u32 StrCopyCount(char* dst, const char* src, u32 dstChars) {
    return CopyCount(dst, src, dstChars);
}
u32 StrCopyCount(wchar* dst, const wchar* src, u32 dstChars) {
    return CopyCount(dst, src, dstChars);
}
void StrCopyPadded(char* dst, const char* src, u32 dstChars) {
    CopyPadded(dst, src, dstChars);
}
void StrCopyPadded(wchar* dst, const wchar* src, u32 dstChars) {
    CopyPadded(dst, src, dstChars);
}
void StrCat(char* dst, const char* src, u32 dstChars) {
    Cat(dst, src, dstChars);
}
void StrCat(wchar* dst, const wchar* src, u32 dstChars) {
    Cat(dst, src, dstChars);
}
char* StrDup(const char* str) {
    return Dup(str);
}
wchar* StrDup(const wchar* str) {
    return Dup(str);
}
bool StrSubstringBound(const char* src, u32 offset, u32* count) {
    return SubstringBound(src, offset, count);
}
bool StrSubstringBound(const wchar* src, u32 offset, u32* count) {
    return SubstringBound(src, offset, count);
}

// ---------------------------------------------------------------------------------------------
// Comparison and search

namespace {

template <typename C>
int Cmp(const C* a, const C* b, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        C ca = a[i];
        C cb = b[i];
        if (ca != cb)
            return Order(ca) < Order(cb) ? -1 : 1;
        if (!ca)
            break;
    }
    return 0;
}

template <typename C>
int CmpI(const C* a, const C* b, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        C ca = LowerAscii(a[i]);
        C cb = LowerAscii(b[i]);
        if (ca != cb)
            return Order(ca) < Order(cb) ? -1 : 1;
        if (!ca)
            break;
    }
    return 0;
}

template <typename C>
const C* Chr(const C* str, C ch, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (str[i] == ch)
            return str + i;
        if (!str[i])
            break;
    }
    return nullptr;
}

template <typename C>
const C* RChr(const C* str, C ch) {
    if (!*str)
        return nullptr;
    const C* last = nullptr;
    const C* p = str;
    for (; *p; ++p) {
        if (*p == ch)
            last = p;
    }
    return ch ? last : p;
}

template <typename C, bool FOLD>
const C* Find(const C* text, const C* find) {
    if (!*find)
        return text;
    C first = FOLD ? LowerAscii(find[0]) : find[0];
    for (; *text; ++text) {
        C c = FOLD ? LowerAscii(*text) : *text;
        if (c != first)
            continue;
        u32 i = 1;
        for (;; ++i) {
            C f = find[i];
            if (!f)
                return text;
            C t = text[i];
            if (FOLD ? LowerAscii(t) != LowerAscii(f) : t != f)
                break;
        }
    }
    return nullptr;
}

}  // namespace

int StrCmp(const char* a, const char* b, u32 count) {
    return Cmp(a, b, count);
}
int StrCmp(const wchar* a, const wchar* b, u32 count) {
    return Cmp(a, b, count);
}
int StrCmpI(const char* a, const char* b, u32 count) {
    return CmpI(a, b, count);
}
int StrCmpI(const wchar* a, const wchar* b, u32 count) {
    return CmpI(a, b, count);
}
const char* StrChr(const char* str, char ch, u32 count) {
    if (count == STR_ALL)
        return strchr(str, ch);
    return Chr(str, ch, count);
}
const wchar* StrChr(const wchar* str, wchar ch, u32 count) {
    return Chr(str, ch, count);
}
const char* StrRChr(const char* str, char ch) {
    return RChr(str, ch);
}
const wchar* StrRChr(const wchar* str, wchar ch) {
    return RChr(str, ch);
}
const char* StrStr(const char* text, const char* find) {
    if (!*find)
        return text;
    return strstr(text, find);
}
const wchar* StrStr(const wchar* text, const wchar* find) {
    return Find<wchar, false>(text, find);
}
const char* StrStrI(const char* text, const char* find) {
    return Find<char, true>(text, find);
}
const wchar* StrStrI(const wchar* text, const wchar* find) {
    return Find<wchar, true>(text, find);
}

// ---------------------------------------------------------------------------------------------
// Case

namespace {

template <typename C>
void Lower(C* str, u32 chars) {
    if (chars < 2)
        return;
    for (u32 i = 0; i < chars - 1 && str[i]; ++i)
        str[i] = LowerAscii(str[i]);
}

template <typename C>
void LowerCopy(C* dst, const C* src, u32 dstChars) {
    ASSERT(dst || !dstChars);
    if (!dstChars)
        return;
    u32 i = 0;
    for (; i < dstChars - 1 && src[i]; ++i)
        dst[i] = LowerAscii(src[i]);
    dst[i] = 0;
}

}  // namespace

void StrLower(char* str, u32 chars) {
    Lower(str, chars);
}
void StrLower(wchar* str, u32 chars) {
    Lower(str, chars);
}
void StrLowerCopy(char* dst, const char* src, u32 dstChars) {
    LowerCopy(dst, src, dstChars);
}
void StrLowerCopy(wchar* dst, const wchar* src, u32 dstChars) {
    LowerCopy(dst, src, dstChars);
}

// ---------------------------------------------------------------------------------------------
// Hashes

namespace {

constexpr u32 HASH_TABLE[16] = {
    0x92B9A528, 0x25D4FC88, 0xEDCBEFB8, 0x51063A80, 0x91341C61, 0x0261229D, 0x726F48ED, 0xCE1C088C,
    0x76253EB5, 0x31E3A0DE, 0xA2AAD215, 0xCA7D6D27, 0xA5F98970, 0x0541C365, 0x3C14FF04, 0x5056AF4F,
};

// Narrow characters are sign-extended, wide ones zero-extended.
inline u32 HashUnit(char c) {
    return u32(i32(i8(c)));
}
inline u32 HashUnit(wchar c) {
    return c;
}

template <bool FOLD, typename C>
inline u32 HashChar(C c) {
    return HashUnit(FOLD ? UpperAscii(c) : c);
}

// The state of each character depends on the one before; four characters are mixed per round so
// that the shifts of the round overlap.
template <bool FOLD, typename C>
u32 HashRun(const C* str, u32 len) {
    u32 a = 0xE2C15C9D;
    u32 h = 0x325D1EAE;
    u32 s = 0x2170A28A;
    u32 i = 0;
    for (; i + 4 <= len; i += 4) {
        u32 c0 = HashChar<FOLD>(str[i]);
        u32 c1 = HashChar<FOLD>(str[i + 1]);
        u32 c2 = HashChar<FOLD>(str[i + 2]);
        u32 c3 = HashChar<FOLD>(str[i + 3]);
        u32 a0 = (a << 3) ^ c0;
        u32 a1 = (a << 6) ^ (c0 << 3) ^ c1;
        u32 a2 = (a << 9) ^ (c0 << 6) ^ (c1 << 3) ^ c2;
        u32 a3 = (a << 12) ^ (c0 << 9) ^ (c1 << 6) ^ (c2 << 3) ^ c3;
        u32 s0 = s + HASH_TABLE[a0 & 15];
        u32 s1 = s0 + HASH_TABLE[a1 & 15];
        u32 s2 = s1 + HASH_TABLE[a2 & 15];
        u32 s3 = s2 + HASH_TABLE[a3 & 15];
        h ^= (s0 + a0) ^ (s1 + a1) ^ (s2 + a2) ^ (s3 + a3);
        a = a3;
        s = s3;
    }
    for (; i < len; ++i) {
        a = (a << 3) ^ HashChar<FOLD>(str[i]);
        s += HASH_TABLE[a & 15];
        h ^= s + a;
    }
    return h;
}

}  // namespace

u32 StrHash(const char* str, u32 count) {
    return HashRun<false>(str, LenBounded(str, count));
}
u32 StrHash(const wchar* str, u32 count) {
    return HashRun<false>(str, LenBounded(str, count));
}
u32 StrHashI(const char* str, u32 count) {
    return HashRun<true>(str, LenBounded(str, count));
}
u32 StrHashI(const wchar* str, u32 count) {
    return HashRun<true>(str, LenBounded(str, count));
}

// ---------------------------------------------------------------------------------------------
// Numbers

namespace {

// Digits of the magnitude from the least significant end into a scratch area, then at most
// dstChars - 1 of them from the most significant end.
template <typename C>
u32 FromUnsigned(C* dst, u32 dstChars, u64 value) {
    ASSERT(dst || !dstChars);
    if (!dstChars)
        return 0;
    char scratch[20];
    u32 n = 0;
    do {
        scratch[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    u32 written = n < dstChars - 1 ? n : dstChars - 1;
    for (u32 i = 0; i < written; ++i)
        dst[i] = C(scratch[n - 1 - i]);
    dst[written] = 0;
    return written;
}

// A negative value gets its "-" first and the magnitude one character less of room (a buffer of
// one character gets only the terminator).
template <typename C>
u32 FromInt(C* dst, u32 dstChars, i32 value) {
    if (value >= 0)
        return FromUnsigned(dst, dstChars, u64(value));
    if (dstChars < 2)
        return FromUnsigned(dst, dstChars ? 1 : 0, 0);
    dst[0] = '-';
    return 1 + FromUnsigned(dst + 1, dstChars - 1, u64(-i64(value)));
}

}  // namespace

u32 StrFromInt(char* dst, u32 dstChars, i32 value) {
    return FromInt(dst, dstChars, value);
}
u32 StrFromInt(wchar* dst, u32 dstChars, i32 value) {
    return FromInt(dst, dstChars, value);
}
u32 StrFromUnsigned(char* dst, u32 dstChars, u32 value) {
    return FromUnsigned(dst, dstChars, value);
}
u32 StrFromUnsigned(wchar* dst, u32 dstChars, u32 value) {
    return FromUnsigned(dst, dstChars, value);
}
u32 StrFromUnsigned64(char* dst, u32 dstChars, u64 value) {
    return FromUnsigned(dst, dstChars, value);
}
u32 StrFromUnsigned64(wchar* dst, u32 dstChars, u64 value) {
    return FromUnsigned(dst, dstChars, value);
}

char StrHexDigit(u32 value) {
    return "0123456789ABCDEF"[value & 15];
}

namespace {

// 0-15, or -1 for a character that is not a hexadecimal digit.
template <typename C>
inline int HexDigitValue(C ch) {
    if (ch >= '0' && ch <= '9')
        return int(ch - '0');
    if (ch >= 'a' && ch <= 'f')
        return int(ch - 'a' + 10);
    if (ch >= 'A' && ch <= 'F')
        return int(ch - 'A' + 10);
    return -1;
}

template <typename C>
bool HexToBytes(const C** cursor, u32 bytes, void* dst, const C* skipChars) {
    ASSERT(cursor && *cursor);
    if (!cursor || !*cursor)
        return false;
    const C* p = *cursor;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    u8* out = static_cast<u8*>(dst);
    u32 digits = bytes * 2;
    for (u32 i = 0; i < digits;) {
        C c = *p;
        if (!c)
            return false;
        ++p;
        int v = HexDigitValue(c);
        if (v < 0) {
            if (Contains(skipChars, c))
                continue;
            return false;
        }
        if (i & 1)
            out[i >> 1] = u8(out[i >> 1] | v);
        else
            out[i >> 1] = u8(v << 4);
        ++i;
    }
    *cursor = p;
    return true;
}

}  // namespace

u32 StrHexValue(char ch) {
    int v = HexDigitValue(ch);
    return v < 0 ? 0 : u32(v);
}
u32 StrHexValue(wchar ch) {
    int v = HexDigitValue(ch);
    return v < 0 ? 0 : u32(v);
}
bool StrHexToBytes(const char** cursor, u32 bytes, void* dst, const char* skipChars) {
    return HexToBytes(cursor, bytes, dst, skipChars);
}
bool StrHexToBytes(const wchar** cursor, u32 bytes, void* dst, const wchar* skipChars) {
    return HexToBytes(cursor, bytes, dst, skipChars);
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace {

template <typename C>
inline bool IsSpace(C c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline int DigitValue(u32 c) {
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'z')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z')
        return int(c - 'A' + 10);
    return 99;
}

struct ParsedInt {
    u64 magnitude;  // saturated at the u64 maximum
    bool negative;
    bool overflow;  // the magnitude did not fit 64 bits
    bool any;       // digits were read
};

// strtoul's scan: white space, sign, base prefix, digits; *end past the last digit, or text
// itself when there is no number.
template <typename C>
ParsedInt ParseInt(const C* text, C** end, u32 base) {
    ParsedInt r{0, false, false, false};
    const C* p = text;
    if (base == 1 || base > 36) {
        if (end)
            *end = const_cast<C*>(text);
        return r;
    }
    while (IsSpace(*p))
        ++p;
    if (*p == '-' || *p == '+') {
        r.negative = *p == '-';
        ++p;
    }
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        DigitValue(u32(p[2])) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    u64 limit = ~u64(0) / base;
    u32 limitDigit = u32(~u64(0) % base);
    for (;; ++p) {
        u32 c = u32(*p);
        int d = c < 128 ? DigitValue(c) : 99;
        if (d >= int(base))
            break;
        r.any = true;
        if (r.magnitude > limit || (r.magnitude == limit && u32(d) > limitDigit)) {
            r.overflow = true;
            r.magnitude = ~u64(0);
        } else if (!r.overflow) {
            r.magnitude = r.magnitude * base + u32(d);
        }
    }
    if (end)
        *end = const_cast<C*>(r.any ? p : text);
    if (!r.any)
        r.negative = false;
    return r;
}

template <typename C>
i32 ToInt(const C* text, C** end, u32 base) {
    ParsedInt r = ParseInt(text, end, base);
    if (r.negative)
        return r.overflow || r.magnitude > 0x80000000ull ? INT32_MIN : i32(-i64(r.magnitude));
    return r.overflow || r.magnitude > 0x7FFFFFFFull ? INT32_MAX : i32(r.magnitude);
}

template <typename C>
u32 ToUnsigned(const C* text, C** end, u32 base) {
    ParsedInt r = ParseInt(text, end, base);
    if (r.overflow || r.magnitude > 0xFFFFFFFFull)
        return 0xFFFFFFFF;
    return r.negative ? u32(0u - u32(r.magnitude)) : u32(r.magnitude);
}

template <typename C>
i64 ToInt64(const C* text, C** end, u32 base) {
    ParsedInt r = ParseInt(text, end, base);
    if (r.negative)
        return r.overflow || r.magnitude > (u64(1) << 63) ? INT64_MIN : i64(0 - r.magnitude);
    return r.overflow || r.magnitude > u64(INT64_MAX) ? INT64_MAX : i64(r.magnitude);
}

template <typename C>
u64 ToUnsigned64(const C* text, C** end, u32 base) {
    ParsedInt r = ParseInt(text, end, base);
    if (r.overflow)
        return ~u64(0);
    return r.negative ? 0 - r.magnitude : r.magnitude;
}

locale_t CLocale() {
    static locale_t s_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return s_locale;
}

}  // namespace

i32 StrToInt(const char* text, char** end, u32 base) {
    return ToInt(text, end, base);
}
i32 StrToInt(const wchar* text, wchar** end, u32 base) {
    return ToInt(text, end, base);
}
u32 StrToUnsigned(const char* text, char** end, u32 base) {
    return ToUnsigned(text, end, base);
}
u32 StrToUnsigned(const wchar* text, wchar** end, u32 base) {
    return ToUnsigned(text, end, base);
}
i64 StrToInt64(const char* text, char** end, u32 base) {
    return ToInt64(text, end, base);
}
i64 StrToInt64(const wchar* text, wchar** end, u32 base) {
    return ToInt64(text, end, base);
}
u64 StrToUnsigned64(const char* text, char** end, u32 base) {
    return ToUnsigned64(text, end, base);
}
u64 StrToUnsigned64(const wchar* text, wchar** end, u32 base) {
    return ToUnsigned64(text, end, base);
}

f64 StrToDouble(const char* text, char** end) {
    int savedErrno = errno;
    f64 value = strtod_l(text, end, CLocale());
    errno = savedErrno;
    return value;
}

// The wide text is narrowed as far as it can belong to a number (white space, then ASCII letters,
// digits and the signs, point, parentheses and underscore of "nan(...)"), parsed as narrow text,
// and the end mapped back.
f64 StrToDouble(const wchar* text, wchar** end) {
    u32 lead = 0;
    while (IsSpace(text[lead]))
        ++lead;
    u32 n = lead;
    for (;; ++n) {
        wchar c = text[n];
        bool numberChar = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                          (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.' ||
                          c == '(' || c == ')' || c == '_';
        if (!numberChar)
            break;
    }
    char local[128];
    char* narrow = n < sizeof(local) ? local : static_cast<char*>(MemAlloc(n + 1));
    for (u32 i = 0; i < n; ++i)
        narrow[i] = char(text[i]);
    narrow[n] = 0;
    char* narrowEnd = nullptr;
    f64 value = StrToDouble(narrow, &narrowEnd);
    if (end)
        *end = const_cast<wchar*>(text) + (narrowEnd - narrow);
    if (narrow != local)
        MemFree(narrow);
    return value;
}

f32 StrToFloat(const char* text, char** end) {
    return f32(StrToDouble(text, end));
}
f32 StrToFloat(const wchar* text, wchar** end) {
    return f32(StrToDouble(text, end));
}

// ---------------------------------------------------------------------------------------------
// Formatting

namespace {

template <typename C>
int PrintfV(C* dst, u32 dstChars, const C* format, const FmtArgs& args) {
    ASSERT(format);
    ASSERT(dst || !dstChars);
    if (!dstChars || !format || !dst)
        return 0;
    u32 full = FmtFormat(dst, dstChars, format, args);
    if (full >= dstChars)
        return int(dstChars - 1);
    return int(full);
}

}  // namespace

int StrPrintfV(char* dst, u32 dstChars, const char* format, const FmtArgs& args) {
    return PrintfV(dst, dstChars, format, args);
}
int StrPrintfV(wchar* dst, u32 dstChars, const wchar* format, const FmtArgs& args) {
    return PrintfV(dst, dstChars, format, args);
}

bool StrFmtArgsInside(const void* format, const FmtArgs& args, const void* begin, const void* end) {
    unsigned_ptr lo = reinterpret_cast<unsigned_ptr>(begin);
    unsigned_ptr hi = reinterpret_cast<unsigned_ptr>(end);
    if (lo >= hi)
        return false;
    unsigned_ptr f = reinterpret_cast<unsigned_ptr>(format);
    if (f >= lo && f < hi)
        return true;
    for (u32 i = 0; i < args.count; ++i) {
        const FmtArg& arg = args.args[i];
        if ((arg.kind == FMT_KIND_STR || arg.kind == FMT_KIND_WSTR) && arg.value >= lo &&
            arg.value < hi)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Tokenizing

namespace {

template <typename C>
bool TokenizeSpan(const C** cursor, const C* delimiters, const C** token, u32* length) {
    ASSERT(cursor && *cursor && delimiters);
    const C* p = *cursor;
    bool quoteIsDelimiter = Contains(delimiters, C('"'));
    bool quoted = false;
    while (*p && Contains(delimiters, *p)) {
        if (quoteIsDelimiter && *p == '"') {
            quoted = true;
            ++p;
            break;
        }
        ++p;
    }
    const C* start = p;
    if (quoted) {
        while (*p && *p != '"')
            ++p;
        *token = start;
        *length = u32(p - start);
        if (*p)
            ++p;
    } else {
        while (*p && !Contains(delimiters, *p))
            ++p;
        *token = start;
        *length = u32(p - start);
    }
    *cursor = p;
    return *length || quoted;
}

template <typename C>
bool Tokenize(const C** cursor, C* dst, u32 dstChars, const C* delimiters) {
    ASSERT(dst || !dstChars);
    const C* token;
    u32 length;
    bool result = TokenizeSpan(cursor, delimiters, &token, &length);
    if (dstChars) {
        u32 offset = length < dstChars - 1 ? length : dstChars - 1;
        memcpy(dst, token, offset * sizeof(C));
        ASSERT_TEXT(offset < dstChars, "offset < chars");
        dst[offset] = 0;
    }
    return result;
}

}  // namespace

bool StrTokenizeSpan(const char** cursor, const char* delimiters, const char** token,
                     u32* length) {
    return TokenizeSpan(cursor, delimiters, token, length);
}
bool StrTokenizeSpan(const wchar** cursor, const wchar* delimiters, const wchar** token,
                     u32* length) {
    return TokenizeSpan(cursor, delimiters, token, length);
}
bool StrTokenize(const char** cursor, char* dst, u32 dstChars, const char* delimiters) {
    return Tokenize(cursor, dst, dstChars, delimiters);
}
bool StrTokenize(const wchar** cursor, wchar* dst, u32 dstChars, const wchar* delimiters) {
    return Tokenize(cursor, dst, dstChars, delimiters);
}

// ---------------------------------------------------------------------------------------------
// Encodings

u32 StrAsciiToWide(wchar* dst, const char* src, u32 dstChars) {
    ASSERT(dst || !dstChars);
    if (!dstChars)
        return 0;
    u32 n = 0;
    for (; *src && n < dstChars - 1; ++src) {
        if (u8(*src) < 0x80)
            dst[n++] = wchar(*src);
    }
    dst[n] = 0;
    return n;
}

u32 StrWideToAscii(char* dst, const wchar* src, u32 dstChars) {
    ASSERT(dst || !dstChars);
    if (!dstChars)
        return 0;
    u32 n = 0;
    for (; src[n] && n < dstChars - 1; ++n)
        dst[n] = src[n] < 0x80 ? char(src[n]) : '?';
    dst[n] = 0;
    return n;
}

namespace {

// The 1 to 3 bytes of c (no surrogate) in the low bytes of a word, without a branch; *size gets
// their number.
inline u32 Utf8Word(u32 c, u32* size) {
    u32 one = c;
    u32 two = 0x80C0 | (c >> 6) | ((c & 0x3F) << 8);
    u32 three = 0x8080E0 | (c >> 12) | (((c >> 6) & 0x3F) << 8) | ((c & 0x3F) << 16);
    *size = 1 + (c >= 0x80) + (c >= 0x800);
    return c < 0x80 ? one : c < 0x800 ? two : three;
}

}  // namespace

u32 StrWideToUtf8(char* dst, const wchar* src, u32 dstBytes, u32 srcCount) {
    ASSERT(dst || !dstBytes);
    ASSERT(src);
    if (!dstBytes || !src)
        return 0;
    // The length first, so that blocks of eight units never read past the terminator.
    const u32 count = WideLenBounded(src, srcCount);
    const u32 room = dstBytes - 1;  // bytes before the terminator's place
    u32 out = 0;
    u32 i = 0;

    // One character (a surrogate pair is one) when it fits; false when it does not.
    auto encodeOne = [&]() {
        u32 units;
        const u32 size = StrCodec::Utf8CharBytes(src, i, count, &units);
        if (out + size > room)
            return false;
        StrCodec::Utf8EncodeChar(dst + out, src, i, count, &units);
        out += size;
        i += units;
        return true;
    };

    // While eight units of three bytes (and one byte more for a word store) still fit, no unit
    // needs a room check.
    const __m128i zero = _mm_setzero_si128();
    const __m128i notAscii = _mm_set1_epi16(i16(0xFF80));
    const __m128i notTwoByte = _mm_set1_epi16(i16(0xF800));
    const __m128i surrogate = _mm_set1_epi16(i16(0xD800));
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i lead2 = _mm_set1_epi16(0xC0);
    const __m128i tail = _mm_set1_epi16(i16(0x8000));
    while (i + 8 <= count && u64(out) + 24 <= room) {
        __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        u32 ascii = u32(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, notAscii), zero)));
        if (ascii == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + out), _mm_packus_epi16(units, units));
            out += 8;
            i += 8;
            continue;
        }
        const __m128i top5 = _mm_and_si128(units, notTwoByte);
        u32 small = u32(_mm_movemask_epi8(_mm_cmpeq_epi16(top5, zero)));
        if (small == 0xFFFF && !ascii) {
            // Eight 2-byte sequences: each lane holds its lead byte low and its tail byte high.
            __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 6), lead2);
            __m128i last = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(units, low6), 8), tail);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + out), _mm_or_si128(lead, last));
            out += 16;
            i += 8;
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, surrogate))) {
            // Pairs and lone halves: this block a character at a time.
            for (const u32 blockEnd = i + 8; i < blockEnd;) {
                if (!encodeOne())
                    break;
            }
            continue;
        }
        for (u32 end = i + 8; i < end; ++i) {
            u32 size;
            u32 word = Utf8Word(src[i], &size);
            memcpy(dst + out, &word, 4);
            out += size;
        }
    }
    // The rest a character at a time, stopping before one that no longer fits.
    while (i < count && encodeOne()) {
    }
    dst[out] = 0;
    return out;
}

u32 StrUtf8Bytes(const wchar* src, u32 count) {
    const u32 units = WideLenBounded(src, count);
    u64 bytes = 1;
    for (u32 i = 0; i < units;) {
        u32 step;
        bytes += StrCodec::Utf8CharBytes(src, i, units, &step);
        i += step;
    }
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(bytes);
}

u32 StrUtf8ToWide(wchar* dst, const char* src, u32 dstChars, u32 srcBytes) {
    ASSERT(dst || !dstChars);
    ASSERT(src);
    if (!dstChars || !src)
        return 0;
    // Decoding ends at the terminator anyway; knowing where it is lets blocks of 16 bytes and
    // whole sequences be read without a check for it.
    const u32 end = u32(strnlen(src, srcBytes));
    const u32 room = dstChars - 1;
    const u8* bytes = reinterpret_cast<const u8*>(src);
    u32 out = 0;
    u32 pos = 0;
    const __m128i zero = _mm_setzero_si128();
    while (pos + 16 <= end && out + 16 <= room) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + pos));
        u32 high = u32(_mm_movemask_epi8(block));
        if (high != 0xFFFF) {
            // The ASCII bytes up to the first other one; the units after them are overwritten.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + out), _mm_unpacklo_epi8(block, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + out + 8),
                             _mm_unpackhi_epi8(block, zero));
            u32 ascii = high ? u32(__builtin_ctz(high)) : 16;
            pos += ascii;
            out += ascii;
            if (!high)
                continue;
        }
        // A run of multi-byte characters: well-formed 2- and 3-byte sequences directly, the
        // rest (4-byte sequences and broken input) by the strict step.
        while (pos + 3 <= end && out + 2 <= room && bytes[pos] >= 0x80) {
            const u32 b0 = bytes[pos];
            const u32 b1 = bytes[pos + 1];
            const u32 b2 = bytes[pos + 2];
            if (b0 >= 0xC2 && b0 <= 0xDF && (b1 & 0xC0) == 0x80) {
                dst[out++] = wchar(((b0 & 0x1F) << 6) | (b1 & 0x3F));
                pos += 2;
            } else if ((b0 & 0xF0) == 0xE0 && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 &&
                       (b0 != 0xE0 || b1 >= 0xA0) && (b0 != 0xED || b1 < 0xA0)) {
                dst[out++] = wchar(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
                pos += 3;
            } else {
                wchar c[2] = {};
                const u32 n = StrCodec::Utf8DecodeChar(src, end, &pos, c);  // 1 or 2 here
                dst[out++] = c[0];
                if (n > 1)
                    dst[out++] = c[1];
            }
        }
    }
    while (pos < end) {
        if (bytes[pos] < 0x80) {
            if (out >= room)
                break;
            dst[out++] = wchar(bytes[pos++]);
            continue;
        }
        const u32 at = pos;
        wchar c[2] = {};
        const u32 n = StrCodec::Utf8DecodeChar(src, end, &pos, c);
        if (!n)
            break;
        if (out + n > room) {
            pos = at;  // a pair is never split
            break;
        }
        dst[out++] = c[0];
        if (n > 1)
            dst[out++] = c[1];
    }
    dst[out] = 0;
    return out;
}

u32 StrUtf8Chars(const char* src, u32 bytes) {
    u32 chars = 0;
    u32 pos = 0;
    for (;;) {
        u32 units;
        const u32 size = StrCodec::Utf8WholeChar(src + pos, bytes - pos, &units);
        if (!size)
            return chars;
        pos += size;
        chars += units;
    }
}

u32 StrUtf8CopyChars(char* dst, const char* src, u32 maxChars, u32 srcBytes) {
    ASSERT(dst || !maxChars);
    if (!maxChars)
        return 0;
    u32 pos = 0;
    for (u32 chars = 0; chars < maxChars - 1;) {
        u32 units;
        const u32 size = StrCodec::Utf8WholeChar(src + pos, srcBytes - pos, &units);
        if (!size || chars + units > maxChars - 1)
            break;
        memcpy(dst + pos, src + pos, size);
        pos += size;
        chars += units;
    }
    dst[pos] = 0;
    return pos;
}
