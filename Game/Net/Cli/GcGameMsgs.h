// Game/Net/Cli/GcGameMsgs.h
// The game server's own messages (module 27 on channel (0, 0)): schemas and unpacked forms.
// Shared by the protocol and its tests and fuzz target; not for other modules.
#pragma once

#include "Services/Msg/Msg.h"

namespace GcGameMsgs {

constexpr u32 GAME_DISCONNECT_CHARS = 128;

enum : u16 {
    CLI_LEAVE = 1,
    CLI_FRAME_RATE = 2,
};

#pragma pack(push, 1)
struct CliLeave {
    u16 msgId;
};
struct CliFrameRate {
    u16 msgId;
    u32 value;
};
struct SrvError {
    u16 msgId;
    u32 result[4];
};
struct SrvDisconnect {
    u16 msgId;
    u32 msgId2;
    u32 prevMsgId;
    const wchar* text;
};
struct SrvWord {
    u16 msgId;
    u32 word;
};
struct SrvPerf {
    u16 msgId;
    f32 f1;
    u16 w1;
    f32 f2;
    u16 w2;
    u16 w3;
    u16 w4;
};
struct SrvTransResult {
    u16 msgId;
    u32 transId;
    u32 result[4];
};
#pragma pack(pop)

inline const MsgFieldDef s_cliLeave[] = {{MP_MSGID, "Leave", 1}, {MP_END}};
inline const MsgFieldDef s_cliFrameRate[] = {{MP_MSGID, "FrameRate", 2}, {MP_DWORD, "value"}, {MP_END}};
inline const MsgFieldDef* const s_sendTable[2] = {s_cliLeave, s_cliFrameRate};

inline const MsgFieldDef s_srvError[] = {{MP_MSGID, "ServerError", 1}, {MP_DWORD, "error"},
                                         {MP_DWORD, "product"}, {MP_DWORD, "module"},
                                         {MP_DWORD, "line"}, {MP_END}};
inline const MsgFieldDef s_srvDisconnect[] = {{MP_MSGID, "DisconnectInfo", 2}, {MP_DWORD, "msgId"},
                                              {MP_DWORD, "prevMsgId"},
                                              {MP_STRING, "text", GAME_DISCONNECT_CHARS}, {MP_END}};
inline const MsgFieldDef s_srvFrameRate[] = {{MP_MSGID, "FrameRateRequest", 3}, {MP_END}};
inline const MsgFieldDef s_srvRoundTrip[] = {{MP_MSGID, "RoundTrip", 4}, {MP_DWORD, "ms"}, {MP_END}};
inline const MsgFieldDef s_srvPerf[] = {{MP_MSGID, "ServerPerf", 5}, {MP_FLOAT, "f1"}, {MP_WORD, "w1"},
                                        {MP_FLOAT, "f2"}, {MP_WORD, "w2"}, {MP_WORD, "w3"},
                                        {MP_WORD, "w4"}, {MP_END}};
inline const MsgFieldDef s_srvTransResult[] = {{MP_MSGID, "TransResult", 805}, {MP_DWORD, "transId"},
                                               {MP_DWORD, "error"}, {MP_DWORD, "product"},
                                               {MP_DWORD, "module"}, {MP_DWORD, "line"}, {MP_END}};

}  // namespace GcGameMsgs
