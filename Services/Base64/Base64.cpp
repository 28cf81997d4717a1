// Services/Base64/Base64.cpp
#include "Services/Base64/Base64.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

#include <type_traits>

namespace {

constexpr char s_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr u8 INVALID = 127;

struct DecodeTable {
    u8 values[256];
};

constexpr DecodeTable MakeDecodeTable() {
    DecodeTable table{};
    for (u8& value : table.values)
        value = INVALID;
    for (u32 i = 0; i < 64; ++i)
        table.values[u8(s_alphabet[i])] = u8(i);
    table.values[u8('-')] = 63;
    return table;
}

constexpr DecodeTable s_decode = MakeDecodeTable();

template <class C>
u32 Encode(u32 bytes, const void* srcData, u32 dstChars, C* dstData) {
    ASSERT_TEXT(srcData || !bytes, "srcData");
    ASSERT(dstData);
    ASSERT_TEXT(dstChars >= Base64EncodeSize(bytes), "dstChars >= Base64EncodeSize(srcChars)");
    if ((!srcData && bytes) || !dstData || dstChars < Base64EncodeSize(bytes))
        return 0;
    const u8* src = static_cast<const u8*>(srcData);
    C* dst = dstData;
    for (; bytes >= 3; bytes -= 3, src += 3) {
        *dst++ = C(s_alphabet[src[0] >> 2]);
        *dst++ = C(s_alphabet[(src[0] & 3) << 4 | src[1] >> 4]);
        *dst++ = C(s_alphabet[(src[1] & 15) << 2 | src[2] >> 6]);
        *dst++ = C(s_alphabet[src[2] & 63]);
    }
    if (bytes) {
        const u8 b1 = bytes > 1 ? src[1] : 0;
        *dst++ = C(s_alphabet[src[0] >> 2]);
        *dst++ = C(s_alphabet[(src[0] & 3) << 4 | b1 >> 4]);
        *dst++ = bytes > 1 ? C(s_alphabet[(b1 & 15) << 2]) : C('=');
        *dst++ = C('=');
    }
    *dst++ = C(0);
    return u32(dst - dstData);
}

// Characters a text of this width may hold at all: 7-bit narrow, up to U+00FF wide.
template <class C>
bool InRange(C c) {
    const u32 code = u32(typename std::make_unsigned<C>::type(c));
    return code < (sizeof(C) == 1 ? 0x80u : 0x100u);
}

// The table value of c; INVALID for characters beyond the narrow range of C.
template <class C>
u8 Value(C c) {
    return InRange(c) ? s_decode.values[u32(typename std::make_unsigned<C>::type(c))] : INVALID;
}

template <class C>
u32 Decode(u32 chars, const C* src, u32 dstBytes, void* dstData) {
    ASSERT_TEXT(src || !chars, "srcData");
    ASSERT(dstData || !Base64DecodeSize(chars));
    ASSERT_TEXT(dstBytes >= Base64DecodeSize(chars), "dstChars >= Base64DecodeSize(srcChars)");
    if ((!src && chars) || (!dstData && Base64DecodeSize(chars)) ||
        dstBytes < Base64DecodeSize(chars))
        return 0;
    u8* dst = static_cast<u8*>(dstData);
    u32 written = 0;
    for (; chars >= 4; chars -= 4, src += 4) {
        if (!InRange(src[0]) || !InRange(src[1]) || !InRange(src[2]) || !InRange(src[3]))
            return 0;
        const u8 t0 = Value(src[0]);
        const u8 t1 = Value(src[1]);
        const u8 t2 = Value(src[2]);
        const u8 t3 = Value(src[3]);
        // The first two characters always carry data: a group without them is not Base64. In
        // the last two places padding, or any other character, ends the data.
        if (t0 == INVALID || t1 == INVALID)
            return 0;
        dst[written++] = u8(t0 << 2 | (t1 >> 4 & 3));
        if (t2 == INVALID)
            break;
        dst[written++] = u8(t1 << 4 | (t2 >> 2 & 15));
        if (t3 == INVALID)
            break;
        dst[written++] = u8(t2 << 6 | t3);
    }
    return written;
}

template <class C>
void DecodeToArray(TArray<u8>* out, const C* src, u32 chars) {
    ASSERT(out);
    if (!out)
        return;
    if (chars == STR_ALL)
        chars = src ? StrLen(src) : 0;
    out->SetCount(Base64DecodeSize(chars));
    out->SetCount(Decode(chars, src, out->Count(), out->Ptr()));
}

}  // namespace

u32 Base64Encode(u32 bytes, const void* src, u32 dstChars, char* dst) {
    return Encode(bytes, src, dstChars, dst);
}

u32 Base64Encode(u32 bytes, const void* src, u32 dstChars, wchar* dst) {
    return Encode(bytes, src, dstChars, dst);
}

void Base64EncodeToArray(TArray<wchar>* out, const void* src, u32 bytes) {
    ASSERT(out);
    if (!out)
        return;
    out->SetCount(Base64EncodeSize(bytes));
    out->SetCount(Encode(bytes, src, out->Count(), out->Ptr()));
}

u32 Base64Decode(u32 chars, const char* src, u32 dstBytes, void* dst) {
    return Decode(chars, src, dstBytes, dst);
}

u32 Base64Decode(u32 chars, const wchar* src, u32 dstBytes, void* dst) {
    return Decode(chars, src, dstBytes, dst);
}

void Base64DecodeToArray(TArray<u8>* out, const char* src, u32 chars) {
    DecodeToArray(out, src, chars);
}

void Base64DecodeToArray(TArray<u8>* out, const wchar* src, u32 chars) {
    DecodeToArray(out, src, chars);
}

bool Base64IsChar(wchar c) {
    return c == u'=' || Value(c) != INVALID;
}
