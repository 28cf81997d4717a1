// Game/Net/Cli/GcGameCmd.cpp
// The game-server connection: started by a game join, its message connection made when the
// socket connects, the join completed when the encrypted session is up, the status record the
// transactions read, and the six messages of module 27 on channel (0, 0). Client context thread.
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Game/Net/Cli/GcGameMsgs.h"
#include "Game/Net/Cli/GcPrivate.h"
#include "Services/Msg/Msg.h"

#include <cstring>

using namespace Gc;
using namespace GcGameMsgs;

namespace {

constexpr u32 PING_HISTORY = 10;

MsgConn* s_conn = nullptr;
u32 s_connId = 0;
ErrInfo s_status{};
u32 s_transId = 0;
bool s_connected = false;
bool s_joined = false;
wchar s_disconnectText[GAME_DISCONNECT_CHARS] = {};
u32 s_disconnectMsgId = 0;
u32 s_ping[PING_HISTORY] = {};
f32 s_perfFloat1 = 0;
u16 s_perfWord1 = 0;
f32 s_perfFloat2 = 0;
u16 s_perfWords[3] = {};

void SetStatusOnce(const ErrInfo& error) {
    if (!s_status.error)
        s_status = error;
}

MsgError EncryptCallback(void*, const u32 status[2]) {
    u8 bytes[8];
    Put32(bytes, status[0]);
    Put32(bytes + 4, status[1]);
    ErrInfo result = ErrInfoRead(bytes);
    if (GcTrans* t = TransFind(s_transId)) {
        t->m_errInfo = result;
        t->m_state = STATE_FINISHED;
    }
    if (result.error)
        return MsgErrorMake("IGcApi_RecvError", "Gc::GameSrvEncryptCallback", __FILE__, 140);
    MsgConnSetNagling(s_conn, false);
    MsgConnSetSendQueue(s_conn, GcApiSendQueue());
    MsgConnSetPeriod(s_conn, 3000, 12);
    s_connected = true;
    s_joined = true;
    return MsgError{};
}

bool OnServerError(void*, const void* data) {
    const SrvError* m = static_cast<const SrvError*>(data);
    SetStatusOnce(ErrInfoFromWords(m->result[0], m->result[1], m->result[2], m->result[3]));
    return false;
}

bool OnDisconnectInfo(void*, const void* data) {
    const SrvDisconnect* m = static_cast<const SrvDisconnect*>(data);
    StrCopy(s_disconnectText, m->text ? m->text : u"", GAME_DISCONNECT_CHARS);
    s_disconnectMsgId = m->msgId2;
    return true;
}

bool OnFrameRateRequest(void*, const void*) {
    const u32 frames = PerfCounter()(4, 3);
    const u32 value = frames ? 1000 / frames : 40;
    const CliFrameRate msg{CLI_FRAME_RATE, value};
    if (s_conn)
        MsgConnSend(s_conn, sizeof(msg), &msg);
    return true;
}

bool OnRoundTrip(void*, const void* data) {
    const u32 ms = static_cast<const SrvWord*>(data)->word;
    if (ms <= 5000) {
        std::memmove(s_ping + 1, s_ping, sizeof(u32) * (PING_HISTORY - 1));
        s_ping[0] = ms;
    }
    Notify(GC_NOTIFY_PING, nullptr, 0);
    return true;
}

bool OnServerPerf(void*, const void* data) {
    const SrvPerf* m = static_cast<const SrvPerf*>(data);
    s_perfFloat1 = m->f1;
    s_perfWord1 = m->w1;
    s_perfFloat2 = m->f2;
    s_perfWords[0] = m->w2;
    s_perfWords[1] = m->w3;
    s_perfWords[2] = m->w4;
    return true;
}

bool OnTransResult(void*, const void* data) {
    const SrvTransResult* m = static_cast<const SrvTransResult*>(data);
    GcTrans* t = TransFind(m->transId);
    if (t && t->m_state == STATE_SENT) {
        t->m_errInfo = ErrInfoFromWords(m->result[0], m->result[1], m->result[2], m->result[3]);
        t->m_state = STATE_FINISHED;
    }
    return true;
}

const MsgRecvDef s_recv[] = {
    {s_srvError, OnServerError},  {s_srvDisconnect, OnDisconnectInfo},
    {s_srvTransResult, OnTransResult}, {s_srvFrameRate, OnFrameRateRequest},
    {s_srvRoundTrip, OnRoundTrip}, {s_srvPerf, OnServerPerf},
};

const bool s_registered =
    (MsgRegisterProtocol(MSG_PROTOCOL_GAME, 0, 2, s_sendTable, 6, s_recv, 27), true);

const char* ReasonName(u32 reason) {
    static const char* const names[] = {"DISCONNECT_NONE", "DISCONNECT_DISPATCH_FAILED",
                                        "DISCONNECT_BAD_COUNT", "DISCONNECT_MISSING_HANDLER"};
    return reason < 4 ? names[reason] : names[0];
}

}  // namespace

u32 Gc::GameNotifyProc(u32 code, CIoSocket* socket, u32 bytes, const void* data, void**) {
    (void)s_registered;
    switch (code) {
    case 0:
        s_transId = 0;
        SetStatusOnce(Err(5, GC_MODULE_GAME, 159));
        return 0;
    case 1: {
        if (s_status.error)
            return 0;
        const u8* record = static_cast<const u8*>(data);
        s_connId = Get32(record + 40);
        u32 paramsBytes = 0;
        const u8* params = MsgKeyParamsGet(&paramsBytes);
        s_conn = MsgConnCreateClient(socket, MSG_PROTOCOL_GAME, EncryptCallback, paramsBytes,
                                     params, 20, record + 44);
        MsgPropSetConn(s_conn);
        return s_conn ? 1 : 0;
    }
    case 2:
        SetStatusOnce(Err(7, GC_MODULE_GAME, 191));
        if (s_connected) {
            u8 payload[268] = {};
            ErrInfoWrite(s_status, payload);
            std::memcpy(payload + 8, s_disconnectText, sizeof(s_disconnectText));
            Put32(payload + 264, s_disconnectMsgId);
            Notify(GC_NOTIFY_GAME_CLOSED, payload, sizeof(payload));
        }
        return 0;
    case 3:
        MsgPropSetConn(nullptr);
        if (s_conn)
            MsgConnDestroy(s_conn, false, 0);
        s_conn = nullptr;
        s_connId = 0;
        s_transId = 0;
        s_connected = false;
        s_joined = false;
        return 0;
    case 4: {
        if (!s_conn)
            return 0;
        u8 user[8] = {};
        const MsgError result = MsgConnDispatch(s_conn, static_cast<const u8*>(data), bytes, user);
        if (!result.IsSuccess()) {
            u32 reason = 0, lastMsgId = 0;
            MsgConnGetCloseReason(s_conn, &reason, &lastMsgId);
            LogWrite(LOG_DEBUG, "MsgConnDispatch failed on message %u: %s.", lastMsgId,
                     ReasonName(reason));
        }
        return result.IsSuccess() ? 1 : 0;
    }
    default:
        ASSERT_UNREACHABLE_SWITCH(code);
        return 0;
    }
}

MsgConn* GcGameConnGet() {
    return s_conn;
}

void Gc::GameConnect(u32 transId, const NetAddress* server, u32 headerBytes, const u8* header) {
    ASSERT(!s_transId);
    s_status = Err(0, GC_MODULE_GAME, 377);
    s_transId = transId;
    s_disconnectText[0] = 0;
    s_disconnectMsgId = 0;
    GcConnConnectGame(server, header, headerBytes);
}

bool GcGameJoinPending() {
    return s_transId != 0;
}

ErrInfo GcGameStatus() {
    return s_status;
}

void GcGameDisconnect() {
    SetStatusOnce(Err(1, GC_MODULE_GAME, 430));
    if (s_joined && s_conn) {
        s_joined = false;
        const CliLeave msg{CLI_LEAVE};
        MsgConnSend(s_conn, sizeof(msg), &msg);
        MsgConnFlushIfPending(s_conn);
    }
    GcConnDrop(GC_PROTOCOL_GAME);
}

void GcPingGet(u32* current, u32* average) {
    *current = s_ping[0];
    u32 sum = 0, count = 0;
    while (count < PING_HISTORY && s_ping[count])
        sum += s_ping[count++];
    *average = count ? sum / count : 0;
}

void Gc::GamePingClear() {
    std::memset(s_ping, 0, sizeof(s_ping));
}

f32 GcServerPerfFloat1() {
    return s_perfFloat1;
}
u16 GcServerPerfWord1() {
    return s_perfWord1;
}
f32 GcServerPerfFloat2() {
    return s_perfFloat2;
}

void GcGameUnregister() {
    MsgChannelUnregister(MSG_PROTOCOL_GAME, 0);
}

void Gc::GameReset() {
    s_conn = nullptr;
    s_connId = 0;
    s_status = ErrInfo{};
    s_transId = 0;
    s_connected = false;
    s_joined = false;
    s_disconnectText[0] = 0;
    s_disconnectMsgId = 0;
    std::memset(s_ping, 0, sizeof(s_ping));
}

void GcGameTestSetStatus(const ErrInfo& status) {
    s_status = status;
}

void GcGameRegisterAgainForTests() {
    MsgRegisterProtocol(MSG_PROTOCOL_GAME, 0, 2, s_sendTable, 6, s_recv, 27);
}
