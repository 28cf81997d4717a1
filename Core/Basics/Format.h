// Core/Basics/Format.h
// The typed printf engine behind StrPrintf, TString::Printf and the log writer.
//
// Each argument is captured with its type (FmtCapture), so a conversion never reads a value the
// caller did not pass: the printf grammar of the original platform is kept while the values come
// from the captured types.
//   flags - + space # 0; width and precision as digits or *; conversions d i u o x X c C s S p
//   e E f F g G a A %%; %n is refused.
//   An integer prints at its own width (at least int's, as C promotes it) unless hh/h narrow it,
//   l/I32 set 32 bits (so %08lx keeps its 32-bit meaning) or ll/I64/j/L widen it; z, t and I
//   keep the own width.
//   %s and %c are the format's own width, %S and %C the other one; h forces narrow, l or w wide.
//   Wide text in a narrow format is written as UTF-8, UTF-8 in a wide format as UTF-16, by the
//   string library's strict rules (Str.h: pairs are 4-byte characters, broken parts U+FFFD). The
//   precision of a string counts the units written (never splitting a character or a pair). A
//   null string prints "(null)".
//   %p prints 64 bits as 16 upper-case hexadecimal digits (width and '-' apply).
//   Floating-point conversions give exactly the C library's digits; width and padding follow it.
// A missing argument, a mistyped one (a number for a text or the reverse, a string of the wrong
// width for %s), an unknown conversion or %n asserts and prints nothing for that conversion; only
// the first failure of a call is reported. No heap is used.
//
// Reentrant; any thread.
#pragma once

#include "Core/Basics/Types.h"

#include <bit>
#include <type_traits>

enum EFmtKind : u8 {
    FMT_KIND_NONE,
    FMT_KIND_INT,    // signed integer, value sign-extended to 64 bits
    FMT_KIND_UINT,   // unsigned integer
    FMT_KIND_FLOAT,  // double bits
    FMT_KIND_STR,    // narrow text (UTF-8)
    FMT_KIND_WSTR,   // wide text (UTF-16)
    FMT_KIND_PTR,    // any other pointer
};

struct FmtArg {
    u64 value = 0;
    u8 kind = FMT_KIND_NONE;
    u8 bytes = 0;  // width of an integer argument after C's promotion (4 or 8)
};

struct FmtArgs {
    const FmtArg* args;
    u32 count;
};

template <typename T>
inline constexpr bool FmtIsNarrowChar = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                                        std::is_same_v<T, unsigned char> ||
                                        std::is_same_v<T, char8_t>;

template <typename T>
inline FmtArg FmtCapture(const T& value) {
    using D = std::decay_t<const T>;  // a char array becomes const char*
    FmtArg arg;
    if constexpr (std::is_enum_v<D>) {
        return FmtCapture(static_cast<std::underlying_type_t<D>>(value));
    } else if constexpr (std::is_integral_v<D>) {
        arg.bytes = sizeof(D) < 4 ? 4 : u8(sizeof(D));
        if constexpr (std::is_signed_v<D>) {
            arg.kind = FMT_KIND_INT;
            arg.value = u64(i64(value));
        } else {
            arg.kind = FMT_KIND_UINT;
            arg.value = u64(value);
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        arg.kind = FMT_KIND_FLOAT;
        arg.value = std::bit_cast<u64>(f64(value));
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        arg.kind = FMT_KIND_PTR;
    } else if constexpr (std::is_pointer_v<D>) {
        using P = std::remove_cv_t<std::remove_pointer_t<D>>;
        const D ptr = value;
        if constexpr (FmtIsNarrowChar<P>)
            arg.kind = FMT_KIND_STR;
        else if constexpr (std::is_same_v<P, wchar>)
            arg.kind = FMT_KIND_WSTR;
        else
            arg.kind = FMT_KIND_PTR;
        arg.value = u64(reinterpret_cast<unsigned_ptr>(ptr));
    } else {
        static_assert(sizeof(T) == 0, "this type cannot be formatted");
    }
    return arg;
}

// Formats into dst (at most dstChars - 1 characters and a terminator when dstChars > 0; dst may be
// null when dstChars is 0) and returns the length of the whole text, whether it fitted or not
// (0xFFFFFFFF for a text longer than that).
u32 FmtFormat(char* dst, u32 dstChars, const char* format, const FmtArgs& args);
u32 FmtFormat(wchar* dst, u32 dstChars, const wchar* format, const FmtArgs& args);

// FmtCaptureAll(args...) in a variadic template gives the captured list; it converts to FmtArgs,
// valid until the end of the full expression.
template <u32 N>
struct TFmtArgList {
    FmtArg list[N ? N : 1];
    operator FmtArgs() const { return FmtArgs{list, N}; }
};

template <typename... Args>
inline TFmtArgList<sizeof...(Args)> FmtCaptureAll(const Args&... args) {
    return TFmtArgList<sizeof...(Args)>{{FmtCapture(args)...}};
}
