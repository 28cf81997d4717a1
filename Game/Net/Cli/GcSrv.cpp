// Game/Net/Cli/GcSrv.cpp
// The server connections: the handler of the network events on the client context thread. One
// record per connected socket calls its protocol's notify procedure with the socket's events;
// the portal stage's login-ready record starts the account login. Client context thread only.
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Engine/Event/Event.h"
#include "Game/Net/Cli/GcPrivate.h"
#include "Services/IoSocket/IoSocket.h"

#include <cstring>

using namespace Gc;

namespace {

using NotifyProc = u32 (*)(u32 code, CIoSocket* socket, u32 bytes, const void* data, void** slot);

struct SrvRecord {
    u32 id;
    CIoSocket* socket;
    void* connectContext;
    void* slot;
    NotifyProc notify;
};

TArray<SrvRecord*> s_records;

SrvRecord* Find(u32 id) {
    for (u32 i = 0; i < s_records.Count(); ++i) {
        if (s_records[i]->id == id)
            return s_records[i];
    }
    return nullptr;
}

void Free(SrvRecord* record) {
    for (u32 i = 0; i < s_records.Count(); ++i) {
        if (s_records[i] == record) {
            s_records.DeleteOrdered(i);
            break;
        }
    }
    ConnRelease(record->connectContext);
    delete record;
}

NotifyProc ProcOf(u32 protocol) {
    switch (protocol) {
    case GC_PROTOCOL_GAME:
        return GameNotifyProc;
    case GC_PROTOCOL_AUTH:
        return AuthNotifyProc;
    default:
        ASSERT_UNREACHABLE_SWITCH(protocol);
        return nullptr;
    }
}

void OnConnected(const u8* data) {
    const u32 protocol = Get32(data + 36);
    const u32 id = Get32(data + 40);
    CIoSocket* socket = nullptr;
    void* context = nullptr;
    if (!EvtIsPlayback())
        GcConnTakeConnected(id, &socket, &context);
    NotifyProc notify = ProcOf(protocol);
    if (!notify)
        return;
    SrvRecord* record = new SrvRecord{id, socket, context, nullptr, notify};
    s_records.Add(record);
    if (!notify(1, socket, GC_CONNECTED_RECORD_BYTES, data, &record->slot) && socket)
        IoSocketClose(socket);
}

void Handler(const EvtHandlerInfo* info, const void* data) {
    if (info->bytes < EVENT_MESSAGE_HEADER_BYTES)
        return;
    const u32 target = EvtDataU32(data, 0);
    const u32 code = EvtDataU32(data, 1);
    const u32 bytes = EvtDataU32(data, 2);
    if (bytes > info->bytes - EVENT_MESSAGE_HEADER_BYTES)
        return;
    const u8* payload = static_cast<const u8*>(data) + EVENT_MESSAGE_HEADER_BYTES;
    if (SrvHandle(code, target, bytes, payload))
        *info->stop = 1;
}

}  // namespace

bool Gc::SrvHandle(u32 code, u32 target, u32 bytes, const void* data) {
    const u8* payload = static_cast<const u8*>(data);
    switch (code) {
    case GC_EVENT_CONNECT_FAILED:
        if (bytes >= 4) {
            if (NotifyProc notify = ProcOf(Get32(payload)))
                notify(0, nullptr, 0, nullptr, nullptr);
        }
        break;
    case GC_EVENT_CONNECTED:
        if (bytes == GC_CONNECTED_RECORD_BYTES)
            OnConnected(payload);
        break;
    case GC_EVENT_DISCONNECTED:
        if (SrvRecord* record = Find(target)) {
            record->notify(2, record->socket, 0, nullptr, &record->slot);
            EvtPostEx(EvtContextGet(), target, GC_EVENT_DESTROYED, nullptr, 0);
        }
        break;
    case GC_EVENT_DESTROYED:
        if (SrvRecord* record = Find(target)) {
            record->notify(3, record->socket, 0, nullptr, &record->slot);
            Free(record);
        }
        break;
    case GC_EVENT_DATA:
        if (SrvRecord* record = Find(target)) {
            if (!record->notify(4, record->socket, bytes, payload, &record->slot) && record->socket)
                IoSocketClose(record->socket);
        }
        break;
    case GC_EVENT_PUMP:
        break;
    case GC_EVENT_LOGIN_READY: {
        if (bytes < GC_LOGIN_READY_BYTES)
            break;
        wchar loginName[GC_LOGIN_NAME_CHARS];
        wchar third[GC_SHORT_STRING_CHARS + 1];
        char host[129];
        std::memcpy(loginName, payload + 64, sizeof(loginName));
        loginName[GC_LOGIN_NAME_CHARS - 1] = 0;
        std::memcpy(host, payload + 192, 128);
        host[128] = 0;
        std::memcpy(third, payload + 320, 32);
        third[GC_SHORT_STRING_CHARS] = 0;
        u64 tried = u64(Get32(payload + 48)) | u64(Get32(payload + 52)) << 32;
        u64 refused = u64(Get32(payload + 56)) | u64(Get32(payload + 60)) << 32;
        GcAccountLoginStart(payload + 8, payload + 24, loginName, third, host, Get32(payload + 40),
                            tried, refused, Get32(payload + 352), Get32(payload + 356));
        MemZeroSmall(loginName, sizeof(loginName));
        return true;  // the login pumps
    }
    case GC_EVENT_RELOGIN:
        GcApiReloginFired();
        break;
    default:
        return false;
    }
    GcTransPumpAll();
    return true;
}

void GcSrvInit() {
    EvtHandlerAdd(EVENT_MESSAGE, Handler, 1);
}

void GcSrvCloseSockets() {
    for (u32 i = 0; i < s_records.Count(); ++i) {
        if (s_records[i]->socket)
            IoSocketClose(s_records[i]->socket);
    }
}

void GcSrvDestroyAll() {
    while (s_records.Count()) {
        SrvRecord* record = s_records[0];
        record->notify(3, record->socket, 0, nullptr, &record->slot);
        Free(record);
    }
    EvtHandlerRemove(EVENT_MESSAGE, Handler);
}

u32 GcSrvTestRecordCount() {
    return s_records.Count();
}
