// Services/Msg/Testing/MsgConnSchemas.h
// The message tables the connection tests register, their handlers, and what the handlers saw.
// Header only: the tests, the fuzz targets and the benchmark share it.
//
// Received (protocol 0, standard dispatch; protocol 3 takes the same tables with raw dispatch):
//   1 ServerError {u32 code}     recorded, then refused: the game server's error report
//   5 Hello {u32 a, text s}      6 Blob {u16 count, bytes}      7 Small {u8 b}
//   8 Refused {u8 b}             refused
//   9 NeverWhole {u8 b, ...}     a server-side marker after b: never complete on the client
// Sent: 20 Ping {u32 n}, 21 Fill {u16 count, bytes}.
#pragma once

#include "Services/Msg/Msg.h"

#include <mutex>
#include <string>
#include <vector>

namespace MsgConnSchemas {

constexpr u32 MODULE = 27;
constexpr u32 BLOB_MAX = 3000;

#pragma pack(push, 1)
struct ServerError {
    u16 msgId;
    u32 code;
};
struct Hello {
    u16 msgId;
    u32 a;
    const wchar* s;
};
struct Blob {
    u16 msgId;
    u16 count;
    const u8* bytes;
};
struct Small {
    u16 msgId;
    u8 b;
};
struct Ping {
    u16 msgId;
    u32 n;
};
struct Fill {
    u16 msgId;
    u16 count;
    const u8* bytes;
};
#pragma pack(pop)

inline const MsgFieldDef s_serverError[] = {{MP_MSGID, "ServerError", 1}, {MP_DWORD, "code"}, {MP_END}};
inline const MsgFieldDef s_hello[] = {{MP_MSGID, "Hello", 5}, {MP_DWORD, "a"}, {MP_STRING, "s", 32}, {MP_END}};
inline const MsgFieldDef s_blob[] = {{MP_MSGID, "Blob", 6}, {MP_BUFFER_VAR_LARGE, "bytes", BLOB_MAX}, {MP_END}};
inline const MsgFieldDef s_small[] = {{MP_MSGID, "Small", 7}, {MP_BYTE, "b"}, {MP_END}};
inline const MsgFieldDef s_refused[] = {{MP_MSGID, "Refused", 8}, {MP_BYTE, "b"}, {MP_END}};
inline const MsgFieldDef s_neverWhole[] = {{MP_MSGID, "NeverWhole", 9}, {MP_BYTE, "b"}, {MP_SRV_ALIGN, "align", 4}, {MP_END}};
inline const MsgFieldDef s_ping[] = {{MP_MSGID, "Ping", 20}, {MP_DWORD, "n"}, {MP_END}};
inline const MsgFieldDef s_fill[] = {{MP_MSGID, "Fill", 21}, {MP_BUFFER_VAR_LARGE, "bytes", BLOB_MAX}, {MP_END}};

// What the handlers saw, one line per call: "<id> <fields>" (and " ctx?" when the context the
// handler got was not the expected one).
struct Calls {
    std::mutex lock;
    std::vector<std::string> lines;
    const void* expectedContext = nullptr;
};
inline Calls& TheCalls() {
    static Calls s_calls;
    return s_calls;
}
inline void Clear(const void* expectedContext) {
    std::lock_guard<std::mutex> guard(TheCalls().lock);
    TheCalls().lines.clear();
    TheCalls().expectedContext = expectedContext;
}
inline std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> guard(TheCalls().lock);
    return TheCalls().lines;
}
inline void Note(void* context, const std::string& line) {
    std::lock_guard<std::mutex> guard(TheCalls().lock);
    TheCalls().lines.push_back(context == TheCalls().expectedContext ? line : line + " ctx?");
}

inline std::string Narrow(const wchar* s) {
    std::string out;
    for (; s && *s; ++s)
        out += *s < 128 ? char(*s) : '?';
    return out;
}

inline std::string Hex(const u8* bytes, u32 count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (u32 i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline bool OnServerError(void* context, const void* message) {
    Note(context, "1 code=" + std::to_string(static_cast<const ServerError*>(message)->code));
    return false;
}
inline bool OnHello(void* context, const void* message) {
    const Hello* m = static_cast<const Hello*>(message);
    Note(context, "5 a=" + std::to_string(m->a) + " s=" + Narrow(m->s));
    return true;
}
inline bool OnBlob(void* context, const void* message) {
    const Blob* m = static_cast<const Blob*>(message);
    Note(context, "6 " + std::to_string(m->count) + " " + Hex(m->bytes, m->count));
    return true;
}
inline bool OnSmall(void* context, const void* message) {
    Note(context, "7 b=" + std::to_string(static_cast<const Small*>(message)->b));
    return true;
}
inline bool OnRefused(void* context, const void* message) {
    Note(context, "8 b=" + std::to_string(static_cast<const Small*>(message)->b));
    return false;
}
inline bool OnNeverWhole(void* context, const void*) {
    Note(context, "9");
    return true;
}

// The connect procedure of the tests: records every status it gets.
inline std::vector<std::vector<u32>>& Statuses() {
    static std::vector<std::vector<u32>> s_statuses;
    return s_statuses;
}
inline MsgError RecordStatus(void*, const u32 status[2]) {
    Statuses().push_back({status[0], status[1]});
    return MsgError{};
}

inline const MsgRecvDef s_recv[] = {{s_serverError, OnServerError}, {s_hello, OnHello},
                                    {s_blob, OnBlob},               {s_small, OnSmall},
                                    {s_refused, OnRefused},         {s_neverWhole, OnNeverWhole}};
inline const MsgFieldDef* const s_send[] = {s_ping, s_fill};

// Channel (0, 0) with standard dispatch and (3, 0) with raw dispatch.
inline void Register() {
    MsgRegisterProtocol(MSG_PROTOCOL_GAME, 0, 2, s_send, 6, s_recv, MODULE);
    MsgRegisterProtocolRaw(MSG_PROTOCOL_AUTH, 0, 2, s_send, 6, s_recv, MODULE);
}

}  // namespace MsgConnSchemas
