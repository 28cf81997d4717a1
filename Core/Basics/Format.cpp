// Core/Basics/Format.cpp
// [Output] [Spec parsing] [Integers] [Characters and text] [Floating point] [Driver]
#include "Core/Basics/Format.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/StrCodec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------------
// Output: counts everything, stores what fits before the terminator's place.

template <typename C>
class TSink {
public:
    TSink(C* dst, u32 dstChars) : m_dst(dst), m_room(dst && dstChars ? dstChars - 1 : 0), m_has(dst && dstChars) {}

    void Put(C c) {
        if (m_total < m_room)
            m_dst[m_total] = c;
        ++m_total;
    }
    void Repeat(C c, u64 n) {
        u64 end = m_total + n;
        for (; m_total < m_room && m_total < end; ++m_total)
            m_dst[m_total] = c;
        m_total = end;
    }
    void Write(const C* s, u64 n) {
        for (u64 i = 0; i < n; ++i)
            Put(s[i]);
    }
    // ASCII produced by the C library (floating-point digits), in either width.
    void WriteAscii(const char* s, u64 n) {
        for (u64 i = 0; i < n; ++i)
            Put(C(u8(s[i])));
    }
    void Terminate() {
        if (m_has)
            m_dst[m_total < m_room ? m_total : m_room] = 0;
    }
    u64 Total() const { return m_total; }

private:
    C* m_dst;
    u64 m_room;
    bool m_has;
    u64 m_total = 0;
};

// ---------------------------------------------------------------------------------------------
// Spec parsing

enum : u32 {
    FLAG_LEFT = 1 << 0,   // '-'
    FLAG_PLUS = 1 << 1,   // '+'
    FLAG_SPACE = 1 << 2,  // ' '
    FLAG_ALT = 1 << 3,    // '#'
    FLAG_ZERO = 1 << 4,   // '0'
};

enum ELength : u8 {
    LENGTH_NONE,    // the argument's own width
    LENGTH_8,       // hh
    LENGTH_16,      // h
    LENGTH_32,      // l, I32
    LENGTH_64,      // ll, I64, j, L
    LENGTH_NATIVE,  // z, t, I: the argument's own width
};

// Text width asked for by a modifier on c, s, C and S: h narrow, l or w wide.
enum ETextWidth : u8 {
    TEXT_WIDTH_DEFAULT,
    TEXT_WIDTH_NARROW,
    TEXT_WIDTH_WIDE,
};

constexpr i32 FMT_INT_MAX = 0x7FFFFFFF;

struct Spec {
    u32 flags = 0;
    i32 width = 0;
    i32 precision = -1;  // -1: none
    ELength length = LENGTH_NONE;
    ETextWidth textWidth = TEXT_WIDTH_DEFAULT;
    char conv = 0;
};

template <typename C>
inline bool IsDigit(C c) {
    return c >= '0' && c <= '9';
}

// Decimal digits of a width or precision; saturates instead of wrapping.
template <typename C>
i32 ReadNumber(const C*& p) {
    i64 value = 0;
    while (IsDigit(*p)) {
        value = value * 10 + (*p - '0');
        if (value > FMT_INT_MAX)
            value = FMT_INT_MAX;
        ++p;
    }
    return i32(value);
}

inline bool IsIntegerKind(u8 kind) {
    return kind == FMT_KIND_INT || kind == FMT_KIND_UINT;
}

// ---------------------------------------------------------------------------------------------
// The formatter of one call

template <typename C>
class TFormatter {
public:
    TFormatter(C* dst, u32 dstChars, const FmtArgs& args) : m_out(dst, dstChars), m_args(args) {}

    u32 Run(const C* format);

private:
    // The next argument, or null (asserted) when the caller passed too few.
    const FmtArg* Next();
    // The next argument when its kind passes the conversion's check; a missing or mistyped one
    // asserts and is skipped.
    const FmtArg* NextFitting(bool (*fits)(const FmtArg&));
    void Fail(const char* text);

    bool ParseSpec(const C*& p, Spec* spec);
    void Convert(const Spec& spec);

    void Pad(u64 len, const Spec& spec, bool before) {
        if (u64(spec.width) > len && (((spec.flags & FLAG_LEFT) != 0) != before))
            m_out.Repeat(C(' '), u64(spec.width) - len);
    }

    void FormatInteger(const Spec& spec, const FmtArg& arg);
    void FormatPointer(const Spec& spec, const FmtArg& arg);
    void FormatChar(const Spec& spec, const FmtArg& arg);
    void FormatText(const Spec& spec, const FmtArg& arg);
    void FormatNarrowText(const Spec& spec, const char* text);
    void FormatWideText(const Spec& spec, const wchar* text);
    void FormatFloat(const Spec& spec, const FmtArg& arg);

    TSink<C> m_out;
    FmtArgs m_args;
    u32 m_next = 0;
    bool m_failed = false;
};

// One report per call: once a conversion has failed, later ones that fail print nothing quietly
// (a missing argument would otherwise report every conversion after it).
template <typename C>
void TFormatter<C>::Fail(const char* text) {
    if (m_failed)
        return;
    m_failed = true;
    // Leave a terminated buffer behind: the assertion may raise past the caller.
    m_out.Terminate();
    AssertFailed(text, __FILE__, __LINE__);
}

template <typename C>
const FmtArg* TFormatter<C>::Next() {
    if (m_next >= m_args.count) {
        Fail("Missing format argument");
        return nullptr;
    }
    return &m_args.args[m_next++];
}

template <typename C>
const FmtArg* TFormatter<C>::NextFitting(bool (*fits)(const FmtArg&)) {
    const FmtArg* arg = Next();
    if (!arg)
        return nullptr;
    if (!fits(*arg)) {
        Fail("Format argument does not fit the conversion");
        return nullptr;
    }
    return arg;
}

// Parses flags, width, precision and length after the '%'; p ends after the conversion
// character. False when the format ends inside the conversion.
template <typename C>
bool TFormatter<C>::ParseSpec(const C*& p, Spec* spec) {
    for (;; ++p) {
        C c = *p;
        if (c == '-')
            spec->flags |= FLAG_LEFT;
        else if (c == '+')
            spec->flags |= FLAG_PLUS;
        else if (c == ' ')
            spec->flags |= FLAG_SPACE;
        else if (c == '#')
            spec->flags |= FLAG_ALT;
        else if (c == '0')
            spec->flags |= FLAG_ZERO;
        else
            break;
    }

    if (*p == '*') {
        ++p;
        if (const FmtArg* arg = NextFitting([](const FmtArg& a) { return IsIntegerKind(a.kind); })) {
            i64 w = i64(i32(u32(arg->value)));
            if (w < 0) {
                spec->flags |= FLAG_LEFT;
                w = -w;
            }
            spec->width = i32(w > FMT_INT_MAX ? FMT_INT_MAX : w);
        }
    } else {
        spec->width = ReadNumber(p);
    }

    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            if (const FmtArg* arg = NextFitting([](const FmtArg& a) { return IsIntegerKind(a.kind); })) {
                i32 prec = i32(u32(arg->value));
                spec->precision = prec < 0 ? -1 : prec;  // a negative precision counts as none
            }
        } else {
            spec->precision = ReadNumber(p);
        }
    }

    switch (*p) {
        case 'h':
            ++p;
            spec->textWidth = TEXT_WIDTH_NARROW;
            spec->length = LENGTH_16;
            if (*p == 'h') {
                ++p;
                spec->length = LENGTH_8;
            }
            break;
        case 'l':
            ++p;
            spec->textWidth = TEXT_WIDTH_WIDE;
            spec->length = LENGTH_32;
            if (*p == 'l') {
                ++p;
                spec->length = LENGTH_64;
            }
            break;
        case 'w':
            ++p;
            spec->textWidth = TEXT_WIDTH_WIDE;
            break;
        case 'j':
        case 'L':
            ++p;
            spec->length = LENGTH_64;
            break;
        case 'z':
        case 't':
            ++p;
            spec->length = LENGTH_NATIVE;
            break;
        case 'I':
            ++p;
            if (p[0] == '6' && p[1] == '4') {
                p += 2;
                spec->length = LENGTH_64;
            } else if (p[0] == '3' && p[1] == '2') {
                p += 2;
                spec->length = LENGTH_32;
            } else {
                spec->length = LENGTH_NATIVE;
            }
            break;
        default:
            break;
    }

    C conv = *p;
    if (!conv)
        return false;
    ++p;
    spec->conv = (conv > 0 && conv < 0x80) ? char(conv) : '?';
    return true;
}

template <typename C>
u32 TFormatter<C>::Run(const C* format) {
    const C* p = format;
    while (*p) {
        if (*p != '%') {
            m_out.Put(*p++);
            continue;
        }
        ++p;
        Spec spec;
        if (!ParseSpec(p, &spec)) {
            Fail("Format ends inside a conversion");
            break;
        }
        Convert(spec);
    }
    m_out.Terminate();
    u64 total = m_out.Total();
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(total);
}

template <typename C>
void TFormatter<C>::Convert(const Spec& spec) {
    switch (spec.conv) {
        case '%':
            m_out.Put(C('%'));  // flags and width are ignored, as the C library does
            return;
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (const FmtArg* arg = NextFitting([](const FmtArg& a) { return IsIntegerKind(a.kind); }))
                FormatInteger(spec, *arg);
            return;
        case 'c':
        case 'C':
            if (const FmtArg* arg = NextFitting([](const FmtArg& a) { return IsIntegerKind(a.kind); }))
                FormatChar(spec, *arg);
            return;
        case 's':
        case 'S':
            FormatText(spec, Next() ? m_args.args[m_next - 1] : FmtArg{});
            return;
        case 'p':
            if (const FmtArg* arg = NextFitting([](const FmtArg& a) {
                    return a.kind != FMT_KIND_NONE && a.kind != FMT_KIND_FLOAT;
                }))
                FormatPointer(spec, *arg);
            return;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (const FmtArg* arg = NextFitting([](const FmtArg& a) { return a.kind == FMT_KIND_FLOAT; }))
                FormatFloat(spec, *arg);
            return;
        case 'n':
            // Writing through an argument is never wanted: a format that reaches here is a bug.
            if (m_next < m_args.count)
                ++m_next;
            Fail("%n is not supported");
            return;
        default:
            Fail("Unknown format conversion");
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Integers

template <typename C>
void TFormatter<C>::FormatInteger(const Spec& spec, const FmtArg& arg) {
    const bool isSigned = spec.conv == 'd' || spec.conv == 'i';
    u32 bits;
    switch (spec.length) {
        case LENGTH_8: bits = 8; break;
        case LENGTH_16: bits = 16; break;
        case LENGTH_32: bits = 32; break;
        case LENGTH_64: bits = 64; break;
        default: bits = arg.bytes >= 8 ? 64 : 32; break;
    }
    // The capture extended the value by its own type's sign, so widening is already done;
    // narrowing keeps the low bits and reads them as the conversion's signedness.
    u64 raw = arg.value;
    if (bits < 64) {
        u64 mask = (u64(1) << bits) - 1;
        raw &= mask;
        if (isSigned && ((raw >> (bits - 1)) & 1))
            raw |= ~mask;
    }
    bool negative = isSigned && i64(raw) < 0;
    u64 magnitude = negative ? u64(0) - raw : raw;

    u32 base = spec.conv == 'o' ? 8 : (spec.conv == 'x' || spec.conv == 'X') ? 16 : 10;
    const char* digitSet = spec.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    u32 n = 0;
    for (u64 v = magnitude; v; v /= base)
        digits[sizeof(digits) - 1 - n++] = digitSet[v % base];
    const char* first = digits + sizeof(digits) - n;

    u64 precision = spec.precision < 0 ? 1 : u64(spec.precision);
    u64 zeros = precision > n ? precision - n : 0;
    if (spec.conv == 'o' && (spec.flags & FLAG_ALT) && zeros == 0 && (n == 0 || first[0] != '0'))
        zeros = 1;

    char sign = 0;
    if (negative)
        sign = '-';
    else if (isSigned && (spec.flags & FLAG_PLUS))
        sign = '+';
    else if (isSigned && (spec.flags & FLAG_SPACE))
        sign = ' ';
    const char* prefix = nullptr;
    if ((spec.flags & FLAG_ALT) && magnitude && base == 16)
        prefix = spec.conv == 'X' ? "0X" : "0x";

    u64 len = (sign ? 1 : 0) + (prefix ? 2 : 0) + zeros + n;
    if (!(spec.flags & FLAG_LEFT) && (spec.flags & FLAG_ZERO) && spec.precision < 0 && u64(spec.width) > len) {
        zeros += u64(spec.width) - len;
        len = u64(spec.width);
    }
    Pad(len, spec, true);
    if (sign)
        m_out.Put(C(sign));
    if (prefix)
        m_out.WriteAscii(prefix, 2);
    m_out.Repeat(C('0'), zeros);
    m_out.WriteAscii(first, n);
    Pad(len, spec, false);
}

// 64 bits as 16 upper-case digits, whatever the flags but width and '-'.
template <typename C>
void TFormatter<C>::FormatPointer(const Spec& spec, const FmtArg& arg) {
    char digits[16];
    u64 v = arg.value;
    for (int i = 15; i >= 0; --i, v >>= 4)
        digits[i] = "0123456789ABCDEF"[v & 15];
    Pad(16, spec, true);
    m_out.WriteAscii(digits, 16);
    Pad(16, spec, false);
}

// ---------------------------------------------------------------------------------------------
// Characters and text. %c and %s are the format's own width, %C and %S the other one; h forces
// narrow and l or w wide. Wide text in a narrow format becomes UTF-8, UTF-8 in a wide format
// becomes UTF-16, strictly: a surrogate pair and a 4-byte sequence are one character, broken or
// lone parts are U+FFFD (StrCodec.h), and no character is split by a precision.

template <typename C>
inline bool WantsWide(const Spec& spec) {
    if (spec.textWidth != TEXT_WIDTH_DEFAULT)
        return spec.textWidth == TEXT_WIDTH_WIDE;
    bool ownIsWide = sizeof(C) == 2;
    bool other = spec.conv == 'C' || spec.conv == 'S';
    return ownIsWide != other;
}

template <typename C>
void TFormatter<C>::FormatChar(const Spec& spec, const FmtArg& arg) {
    bool wide = WantsWide<C>(spec);
    if constexpr (sizeof(C) == 1) {
        if (wide) {
            char bytes[3];
            u32 n = StrCodec::Utf8EncodeUnit(bytes, wchar(arg.value));
            Pad(n, spec, true);
            m_out.Write(bytes, n);
            Pad(n, spec, false);
            return;
        }
        Pad(1, spec, true);
        m_out.Put(char(u8(arg.value)));
        Pad(1, spec, false);
    } else {
        Pad(1, spec, true);
        m_out.Put(wide ? wchar(arg.value) : wchar(u8(arg.value)));
        Pad(1, spec, false);
    }
}

template <typename C>
void TFormatter<C>::FormatText(const Spec& spec, const FmtArg& arg) {
    if (arg.kind == FMT_KIND_NONE)
        return;  // missing: already asserted
    bool wide = WantsWide<C>(spec);
    // A null pointer of any kind (nullptr itself included) prints as a null string.
    bool isNull = arg.value == 0 && (arg.kind == FMT_KIND_STR || arg.kind == FMT_KIND_WSTR ||
                                     arg.kind == FMT_KIND_PTR);
    if (!isNull && arg.kind != (wide ? FMT_KIND_WSTR : FMT_KIND_STR)) {
        Fail("Format argument does not fit the conversion");
        return;
    }
    if (isNull) {
        static const C s_null[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        if constexpr (sizeof(C) == 1)
            FormatNarrowText(spec, s_null);
        else
            FormatWideText(spec, s_null);
        return;
    }
    if (wide)
        FormatWideText(spec, reinterpret_cast<const wchar*>(unsigned_ptr(arg.value)));
    else
        FormatNarrowText(spec, reinterpret_cast<const char*>(unsigned_ptr(arg.value)));
}

template <typename C>
void TFormatter<C>::FormatNarrowText(const Spec& spec, const char* text) {
    u32 limit = spec.precision < 0 ? 0xFFFFFFFFu : u32(spec.precision);
    if constexpr (sizeof(C) == 1) {
        // The precision counts bytes, and nothing past it is read.
        u32 n = u32(strnlen(text, limit));
        Pad(n, spec, true);
        m_out.Write(text, n);
        Pad(n, spec, false);
    } else {
        // UTF-8 into a wide format: the precision counts the code units written.
        u64 units = 0;
        wchar c[2] = {};
        for (u32 pos = 0;;) {
            u32 n = StrCodec::Utf8DecodeChar(text, 0xFFFFFFFFu, &pos, c);
            if (!n || units + n > limit)
                break;
            units += n;
        }
        Pad(units, spec, true);
        u64 done = 0;
        for (u32 pos = 0; done < units;) {
            u32 n = StrCodec::Utf8DecodeChar(text, 0xFFFFFFFFu, &pos, c);
            m_out.Write(c, n);
            done += n;
        }
        Pad(units, spec, false);
    }
}

template <typename C>
void TFormatter<C>::FormatWideText(const Spec& spec, const wchar* text) {
    u32 limit = spec.precision < 0 ? 0xFFFFFFFFu : u32(spec.precision);
    if constexpr (sizeof(C) == 2) {
        u32 n = 0;
        while (n < limit && text[n])
            ++n;
        Pad(n, spec, true);
        m_out.Write(text, n);
        Pad(n, spec, false);
    } else {
        // UTF-16 into a narrow format: the precision counts bytes and never splits a character.
        u64 bytes = 0;
        u32 units = 0;
        // A pair's second unit is read only once its first is known not to end the text.
        const u32 count = 0xFFFFFFFFu;
        while (text[units]) {
            u32 step;
            u32 size = StrCodec::Utf8CharBytes(text, units, count, &step);
            if (bytes + size > limit)
                break;
            bytes += size;
            units += step;
        }
        Pad(bytes, spec, true);
        char encoded[4];
        for (u32 i = 0; i < units;) {
            u32 step;
            m_out.Write(encoded, StrCodec::Utf8EncodeChar(encoded, text, i, units, &step));
            i += step;
        }
        Pad(bytes, spec, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Floating point: the C library gives the digits (and so the exact rounding of glibc's printf);
// width and padding are ours, so a huge width costs no memory. Precision beyond what any double
// can show in digits is cut for the library and made up with zeros.

// No double has a non-zero digit beyond 1074 decimals (%f), 767 significant digits (%e, %g) or
// 13 hexadecimal ones (%a).
constexpr i32 FMT_FLOAT_PRECISION_LIMIT = 1100;
// Longest text at that precision: sign, 309 integer digits, point, 1100 decimals.
constexpr u32 FMT_FLOAT_BUFFER = 1536;

template <typename C>
void TFormatter<C>::FormatFloat(const Spec& spec, const FmtArg& arg) {
    f64 value;
    static_assert(sizeof(value) == sizeof(arg.value));
    memcpy(&value, &arg.value, sizeof(value));
    const bool finite = std::isfinite(value);

    i32 precision = spec.precision;
    u64 extraZeros = 0;
    if (precision > FMT_FLOAT_PRECISION_LIMIT) {
        bool zerosKept = spec.conv != 'g' && spec.conv != 'G' ? true : (spec.flags & FLAG_ALT) != 0;
        if (finite && zerosKept)
            extraZeros = u64(precision - FMT_FLOAT_PRECISION_LIMIT);
        precision = FMT_FLOAT_PRECISION_LIMIT;
    }

    char libFormat[16];
    u32 k = 0;
    libFormat[k++] = '%';
    if (spec.flags & FLAG_PLUS)
        libFormat[k++] = '+';
    if (spec.flags & FLAG_SPACE)
        libFormat[k++] = ' ';
    if (spec.flags & FLAG_ALT)
        libFormat[k++] = '#';
    if (precision >= 0) {
        libFormat[k++] = '.';
        libFormat[k++] = '*';
    }
    libFormat[k++] = spec.conv;
    libFormat[k] = 0;

    char digits[FMT_FLOAT_BUFFER];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int r = precision >= 0 ? snprintf(digits, sizeof(digits), libFormat, int(precision), value)
                           : snprintf(digits, sizeof(digits), libFormat, value);
#pragma GCC diagnostic pop
    if (r < 0)
        r = 0;
    u32 n = u32(r) < sizeof(digits) ? u32(r) : u32(sizeof(digits) - 1);

    // The made-up zeros go before the exponent, or at the end.
    u32 insertAt = n;
    if (extraZeros) {
        char marker = (spec.conv == 'a' || spec.conv == 'A') ? 'p' : 'e';
        for (u32 i = 0; i < n; ++i) {
            if ((digits[i] | 0x20) == marker)
                insertAt = i;
        }
    }

    u64 len = n + extraZeros;
    u64 zeroPad = 0;
    u32 head = 0;  // sign and "0x", written before zero padding
    if (!(spec.flags & FLAG_LEFT) && (spec.flags & FLAG_ZERO) && finite && u64(spec.width) > len) {
        zeroPad = u64(spec.width) - len;
        if (head < n && (digits[0] == '-' || digits[0] == '+' || digits[0] == ' '))
            ++head;
        if ((spec.conv == 'a' || spec.conv == 'A') && head + 1 < n && digits[head] == '0' &&
            (digits[head + 1] | 0x20) == 'x')
            head += 2;
        len = u64(spec.width);
    }
    Pad(len, spec, true);
    m_out.WriteAscii(digits, head);
    m_out.Repeat(C('0'), zeroPad);
    m_out.WriteAscii(digits + head, insertAt - head);
    m_out.Repeat(C('0'), extraZeros);
    m_out.WriteAscii(digits + insertAt, n - insertAt);
    Pad(len, spec, false);
}

template <typename C>
u32 Format(C* dst, u32 dstChars, const C* format, const FmtArgs& args) {
    TFormatter<C> formatter(dst, dstChars, args);
    if (!format) {
        static const C s_empty[1] = {0};
        formatter.Run(s_empty);
        ASSERT(format);
        return 0;
    }
    return formatter.Run(format);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Driver

u32 FmtFormat(char* dst, u32 dstChars, const char* format, const FmtArgs& args) {
    return Format(dst, dstChars, format, args);
}

u32 FmtFormat(wchar* dst, u32 dstChars, const wchar* format, const FmtArgs& args) {
    return Format(dst, dstChars, format, args);
}
