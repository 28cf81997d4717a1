// Services/NetResult/NetResult.h
// The result records of the network layers, kept apart from them so that every service can
// carry them:
// - MsgError: the result of the message service (packing, dispatch, handshake). A success record
//   has success 1 and every other word 0; a failure names the failing check (text, function,
//   source file and line) and the message ids the connection was on.
// - ErrInfo: the 8-byte result of a game-network operation {error, product, module, line},
//   written "error:product:module:line". Error 0 is success and NET_PENDING means not finished.
//   It crosses threads in posted events and the network as four little-endian u16 (ErrInfoRead,
//   ErrInfoWrite); servers send it as four u32 of which the low halves count.
// Plain values: any thread, no state.
#pragma once

#include "Core/Basics/Str.h"
#include "Core/Basics/Types.h"

struct MsgError {
    const char* text = nullptr;      // the failing check's name, e.g. "MP_OPTIONAL"
    const char* function = nullptr;  // e.g. "Msg::MsgPack"
    const char* file = nullptr;      // source path of the check
    u32 line = 0;
    u32 msgId = 0;      // the message being handled, when there is one
    u32 prevMsgId = 0;  // the one before it
    u32 success = 1;

    bool IsSuccess() const { return success != 0; }
};

inline MsgError MsgErrorMake(const char* text, const char* function, const char* file, u32 line,
                             u32 msgId = 0, u32 prevMsgId = 0) {
    return MsgError{text, function, file, line, msgId, prevMsgId, 0};
}

constexpr u16 NET_SUCCESS = 0;
constexpr u16 NET_PENDING = 65535;
constexpr u16 NET_PRODUCT_CLIENT = 11;  // the product word of every record the client makes
constexpr u32 ERRINFO_BYTES = 8;
constexpr u32 ERRINFO_TEXT_CHARS = 24;  // "65535:65535:65535:65535" and its terminator

struct ErrInfo {
    u16 error = 0;
    u16 product = 0;
    u16 module = 0;
    u16 line = 0;

    bool IsSuccess() const { return error == NET_SUCCESS; }
    bool IsPending() const { return error == NET_PENDING; }
    bool operator==(const ErrInfo&) const = default;
};

// A record from the four 32-bit words a server sends: the low 16 bits of each.
inline ErrInfo ErrInfoFromWords(u32 error, u32 product, u32 module, u32 line) {
    return ErrInfo{u16(error), u16(product), u16(module), u16(line)};
}

inline void ErrInfoWrite(const ErrInfo& info, u8 out[ERRINFO_BYTES]) {
    const u16 words[4] = {info.error, info.product, info.module, info.line};
    for (u32 i = 0; i < 4; ++i) {
        out[2 * i] = u8(words[i]);
        out[2 * i + 1] = u8(words[i] >> 8);
    }
}

inline ErrInfo ErrInfoRead(const u8 bytes[ERRINFO_BYTES]) {
    u16 words[4];
    for (u32 i = 0; i < 4; ++i)
        words[i] = u16(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return ErrInfo{words[0], words[1], words[2], words[3]};
}

// "error:product:module:line" in decimal; the length written.
inline int ErrInfoFormat(const ErrInfo& info, char* dst, u32 dstChars) {
    return StrPrintf(dst, dstChars, "%u:%u:%u:%u", u32(info.error), u32(info.product),
                     u32(info.module), u32(info.line));
}
