// Services/Xml/XBase64.cpp
#include "Services/Xml/XBase64.h"

namespace {

constexpr char s_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr u8 NOT_BASE64 = 127;

struct SDecodeTable {
    u8 value[256];
};

constexpr SDecodeTable MakeDecodeTable() {
    SDecodeTable table{};
    for (u32 i = 0; i < 256; ++i)
        table.value[i] = NOT_BASE64;
    for (u32 i = 0; i < 64; ++i)
        table.value[u8(s_alphabet[i])] = u8(i);
    table.value[u8('-')] = 63;
    return table;
}

constexpr SDecodeTable s_decode = MakeDecodeTable();

}  // namespace

u32 XBase64Encode(const void* src, u32 bytes, char* dst) {
    const u8* in = static_cast<const u8*>(src);
    char* out = dst;
    u32 i = 0;
    for (; i + 3 <= bytes; i += 3) {
        const u32 group = (u32(in[i]) << 16) | (u32(in[i + 1]) << 8) | in[i + 2];
        *out++ = s_alphabet[group >> 18];
        *out++ = s_alphabet[(group >> 12) & 63];
        *out++ = s_alphabet[(group >> 6) & 63];
        *out++ = s_alphabet[group & 63];
    }
    if (i < bytes) {
        const u32 b0 = in[i];
        const u32 b1 = i + 1 < bytes ? in[i + 1] : 0;
        *out++ = s_alphabet[b0 >> 2];
        *out++ = s_alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = i + 1 < bytes ? s_alphabet[(b1 & 15) << 2] : '=';
        *out++ = '=';
    }
    *out = 0;
    return u32(out - dst);
}

void XBase64Decode(const char* src, u32 chars, TArray<u8>* out) {
    out->SetCount(0);
    if (chars < 4)
        return;
    out->Reserve(chars / 4 * 3);
    for (u32 i = 0; i + 4 <= chars; i += 4) {
        u32 t[4];
        for (u32 k = 0; k < 4; ++k) {
            const u8 c = u8(src[i + k]);
            if (c >= 0x80) {
                out->SetCount(0);
                return;
            }
            t[k] = s_decode.value[c];
        }
        out->Add(u8((t[0] << 2) | ((t[1] >> 4) & 3)));
        if (t[2] == NOT_BASE64)
            return;
        out->Add(u8((t[1] << 4) | ((t[2] >> 2) & 15)));
        if (t[3] == NOT_BASE64)
            return;
        out->Add(u8((t[2] << 6) + t[3]));
    }
}
