// Game/Net/Cli/GcAuthCmd.cpp
// The auth-server protocol on channel (3, 0): one auth connection object per connected socket,
// at most one of them active, the keep-alive, the messages sent when the session comes up, the
// senders of the transactions, the reply handlers and the forced logout; and the machine id kept
// in entry 2 of the local archive. Client context thread only.
#include "Core/Basics/Guid.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Time.h"
#include "Engine/Event/Event.h"
#include "Engine/SystemInfo/SystemInfo.h"
#include "Game/Net/Cli/GcAuthMsgs.h"
#include "Game/Net/Cli/GcPrivate.h"
#include "Game/Program/Program.h"
#include "Services/Archive3/Archive.h"
#include "Services/File3/FileLayer.h"
#include "Services/Msg/Msg.h"

#include <cstring>

using namespace Gc;
using namespace GcAuthMsgs;

namespace {

enum : u32 {
    FLAG_CONNECTING = 0x1,
    FLAG_SYSINFO_SENT = 0x2,
    FLAG_LOGGED_IN = 0x4,
};

struct AuthConn {
    u32 id = 0;
    CIoSocket* socket = nullptr;
    MsgConn* conn = nullptr;
    u32 session = 0;
    u32 flags = 0;
    TArray<u8> bytes{256};
};

AuthConn* s_active = nullptr;
TArray<AuthConn*> s_conns;
u32 s_connecting = 0;
u32 s_language = 0;
u8 s_machineId[16] = {};
u32 s_machineIdState = 0;

// The keep-alive stamp: the millisecond clock, never 0.
u32 Stamp() {
    return TimeGetTime() | 1;
}

template <typename T>
void SendOn(AuthConn* ac, const T& msg) {
    if (ac && ac->conn)
        MsgConnSend(ac->conn, sizeof(T), &msg);
}

template <typename T>
void SendActive(const T& msg) {
    SendOn(s_active, msg);
}

void KeepAlive(const EvtHandlerInfo*, const void* data);

void StopActive() {
    if (!s_active)
        return;
    EvtTimerRemove(KeepAlive, s_active->id);
    s_active = nullptr;
}

void KeepAlive(const EvtHandlerInfo*, const void* data) {
    const u64 id = static_cast<const EvtTimerData*>(data)->param;
    if (!s_active || s_active->id != id)
        return;
    SendActive(MsgKeepAlive{CLI_KEEP_ALIVE, Stamp()});
    EvtTimerAdd(KeepAlive, id, AUTH_KEEP_ALIVE_SECONDS);
}

void UnCount(AuthConn* ac) {
    if (ac->flags & FLAG_CONNECTING) {
        ac->flags &= ~FLAG_CONNECTING;
        if (s_connecting)
            --s_connecting;
    }
}

void Disconnected(AuthConn* ac) {
    UnCount(ac);
    if (s_active == ac)
        StopActive();
    if (ac->flags & FLAG_LOGGED_IN) {
        ac->flags &= ~FLAG_LOGGED_IN;
        LogWrite(LOG_PERF, "Login server connection lost");
        GcAuthConnectionLost();
    }
}

void ReadNames(wchar user[32], wchar computer[32]) {
    SysUserName(32, user);
    SysComputerName(32, computer);
}

MsgError EncryptCallback(void* context, const u32 status[2]) {
    AuthConn* ac = static_cast<AuthConn*>(context);
    if (status[0] & 0xFFFF)
        return MsgErrorMake("AuthSrvEncryptCallback", "Gc::AuthSrvEncryptCallback", __FILE__,
                            __LINE__);
    wchar user[32], computer[32];
    ReadNames(user, computer);
    SendOn(ac, MsgSession{CLI_SESSION, user, computer});
    SendOn(ac, MsgBuild{CLI_BUILD, ProgramBuildId(), GcMachineIdGet()});
    if (s_language)
        SendOn(ac, MsgLanguage{CLI_LANGUAGE, s_language});
    MsgConnFlushIfPending(ac->conn);
    MsgConnSetNagling(ac->conn, false);
    MsgConnSetSendQueue(ac->conn, GcApiSendQueue());
    MsgConnSetPeriod(ac->conn, 3000, 12);
    return MsgError{};
}

// The four result words of a packed message (not aligned: copied out first).
ErrInfo Result(const void* words) {
    u32 r[4];
    std::memcpy(r, words, sizeof(r));
    return ErrInfoFromWords(r[0], r[1], r[2], r[3]);
}

// The transaction of that id waiting for its reply, or null.
GcTrans* Waiting(u32 id) {
    GcTrans* t = TransFind(id);
    return t && t->m_state == STATE_SENT ? t : nullptr;
}

GcTransAccountLogin* WaitingLogin(u32 id) {
    GcTrans* t = Waiting(id);
    return t && t->Kind() == KIND_ACCOUNT_LOGIN ? static_cast<GcTransAccountLogin*>(t) : nullptr;
}

void Complete(GcTrans* t, const ErrInfo& result) {
    t->m_errInfo = result;
    t->m_state = STATE_FINISHED;
}

// ---- handlers -------------------------------------------------------------------------------
bool OnIgnored(void*, const void*) {
    return true;
}

bool OnSession(void* context, const void* data) {
    AuthConn* ac = static_cast<AuthConn*>(context);
    ac->session = static_cast<const SrvSession*>(data)->session;
    if (s_active)
        return true;
    s_active = ac;
    SendOn(ac, MsgKeepAlive{CLI_KEEP_ALIVE, Stamp()});
    EvtTimerAdd(KeepAlive, ac->id, AUTH_KEEP_ALIVE_SECONDS);
    UnCount(ac);
    return true;
}

bool OnAddress(void*, const void* data) {
    const SrvAddress* m = static_cast<const SrvAddress*>(data);
    if (GcTrans* t = Waiting(m->transId)) {
        NetAddress address;
        std::memcpy(&address, m->address, sizeof(address));
        t->SetServer(&address, m->value);
        Complete(t, Result(m->result));
    }
    return true;
}

bool OnResult(void*, const void* data) {
    const SrvResult* m = static_cast<const SrvResult*>(data);
    if (GcTrans* t = Waiting(m->transId)) {
        LogWrite(LOG_PERF, "Auth server returned response %u", m->result[0] & 0xFFFF);
        Complete(t, Result(m->result));
    }
    return true;
}

bool OnWords(void*, const void* data) {
    const SrvWords* m = static_cast<const SrvWords*>(data);
    if (GcTrans* t = Waiting(m->transId)) {
        if (t->Kind() == KIND_ACCOUNT_LOGIN) {
            static_cast<GcTransAccountLogin*>(t)->m_wordA = m->wordA;
            static_cast<GcTransAccountLogin*>(t)->m_wordB = m->wordB;
        }
        Complete(t, Result(m->result));
    }
    return true;
}

bool OnConfig(void*, const void* data) {
    const SrvConfig* m = static_cast<const SrvConfig*>(data);
    if (WaitingLogin(m->transId))
        AccountSetConfig(m->count, m->data);
    return true;
}

bool OnLoginReply(void* context, const void* data) {
    AuthConn* ac = static_cast<AuthConn*>(context);
    const SrvLoginReply* m = static_cast<const SrvLoginReply*>(data);
    GcTrans* t = Waiting(m->transId);
    if (t && t->Kind() == KIND_ACCOUNT_LOGIN) {
        GcTransAccountLogin* login = static_cast<GcTransAccountLogin*>(t);
        std::memcpy(login->m_valueA, m->valueA, 16);
        std::memcpy(login->m_valueB, m->valueB, 16);
        login->m_accountType = m->accountType;
        login->m_eula = m->eula;
        login->m_serverTime = m->serverTime;
        login->m_homeWorld = m->homeWorld;
        login->m_currentWorld = m->currentWorld;
        login->m_territory = m->territory;
        login->m_extra = m->extra;
        std::memcpy(login->m_block1, m->block1, 32);
        std::memcpy(login->m_block2, m->block2, 32);
        login->m_recordCount = m->count;
        for (u32 i = 0; i < m->count && i < 50; ++i)
            AccountRecordToBytes(m->records[i], login->m_records[i]);
        login->m_haveReply = true;
    } else if (t && t->Kind() == KIND_PLAY) {
        AccountSetValueB(m->valueB);
    }
    if (!(ac->flags & FLAG_SYSINFO_SENT)) {
        u8 info[SYSTEM_INFO_RECORD_BYTES];
        SystemInfoGetBytes(info);
        MsgSysInfo msg{CLI_SYSINFO, u8(SYSTEM_INFO_RECORD_BYTES), info, {}};
        std::memcpy(msg.machineId, GcMachineIdGet(), 16);
        SendOn(ac, msg);
        ac->flags |= FLAG_SYSINFO_SENT;
    }
    ac->flags |= FLAG_LOGGED_IN;
    return true;
}

bool OnAccountTable(void*, const void* data) {
    const SrvAccountTable* m = static_cast<const SrvAccountTable*>(data);
    u8 records[50][16];
    const u32 count = m->count < 50 ? m->count : 50;
    for (u32 i = 0; i < count; ++i)
        AccountRecordToBytes(m->records[i], records[i]);
    AccountReplaceTable(count, records);
    Notify(GC_NOTIFY_ACCOUNT_TABLE, nullptr, 0);
    return true;
}

bool OnAuthWord(void*, const void* data) {
    u8 payload[4];
    Put32(payload, static_cast<const SrvWord*>(data)->word);
    Notify(GC_NOTIFY_AUTH_WORD, payload, 4);
    return true;
}

bool OnSecondClock(void*, const void* data) {
    const SrvClock* m = static_cast<const SrvClock*>(data);
    if (WaitingLogin(m->transId))
        AccountSetSecondClock(m->word, m->base);
    return true;
}

bool OnCharacter(void*, const void* data) {
    const SrvCharacter* m = static_cast<const SrvCharacter*>(data);
    GcTrans* t = Waiting(m->transId);
    if (!t || (t->Kind() != KIND_ACCOUNT_LOGIN && t->Kind() != KIND_LIST_REFRESH))
        return true;
    CharacterRecord* record = AccountCharacterFindOrAdd(m->name ? m->name : u"");
    record->state = 0;
    record->dataBytes = m->count <= GC_CHARACTER_DATA_BYTES ? m->count : GC_CHARACTER_DATA_BYTES;
    std::memcpy(record->id, m->id, 16);
    record->word = m->word;
    std::memset(record->data, 0, sizeof(record->data));
    if (record->dataBytes)
        std::memcpy(record->data, m->data, record->dataBytes);
    return true;
}

bool OnGameInfo(void*, const void* data) {
    const SrvGameInfo* m = static_cast<const SrvGameInfo*>(data);
    GcTrans* t = Waiting(m->transId);
    if (t && t->Kind() == KIND_GAME_REQUEST) {
        NetAddress address;
        std::memcpy(&address, m->address, sizeof(address));
        u32 words[3];
        std::memcpy(words, m->words, sizeof(words));
        GameRequestReply(t, words, &address, m->word);
        t->m_state = STATE_FINISHED;
    }
    return true;
}

bool OnGameRequestInfo(void*, const void* data) {
    const SrvTransWords* m = static_cast<const SrvTransWords*>(data);
    GcTrans* t = TransFind(m->transId);
    if (t && t->Kind() == KIND_GAME_REQUEST) {
        u8 payload[44];
        ErrInfoWrite(Err(0, GC_MODULE_API, 1810), payload);
        GameRequestFields(t, payload + 8);
        Notify(GC_NOTIFY_GAME_REQUEST_INFO, payload, sizeof(payload));
    }
    return true;
}

bool OnWorldBegin(void*, const void*) {
    AccountWorldStageClear();
    return true;
}

bool OnWorldAdd(void*, const void* data) {
    const SrvWorld* m = static_cast<const SrvWorld*>(data);
    AccountWorldStageAdd(WorldRecord{m->w[0], m->w[1], m->w[2], m->w[3]});
    return true;
}

bool OnWorldEnd(void*, const void*) {
    AccountWorldCommit();
    return true;
}

bool OnFeatures(void*, const void* data) {
    const SrvFeatures* m = static_cast<const SrvFeatures*>(data);
    for (u32 i = 0; i < m->count; ++i)
        AccountFeatureSet(m->pairs[i].key, m->pairs[i].value);
    return true;
}

bool OnForceLogout(void*, const void* data) {
    const u32 reason = static_cast<const SrvWord*>(data)->word;
    const ErrInfo error = Err(u16(reason), GC_MODULE_AUTH, 613);
    GcLastErrorSet(&error);
    LogWrite(LOG_PERF, "SendLogout %s:%u (%s)", __FILE__, u32(__LINE__),
             "Gc::RecvAuthSrv_ForceLogout");
    GcAuthSendLogout(0);
    Portal()->Logout();
    return true;
}

const MsgRecvDef s_recv[] = {
    {s_srvIgnored, OnIgnored},     {s_srvSession, OnSession},       {s_srvAddress, OnAddress},
    {s_srvWords, OnWords},         {s_srvResult, OnResult},         {s_srvConfig, OnConfig},
    {s_srvLoginReply, OnLoginReply}, {s_srvAccountTable, OnAccountTable},
    {s_srvClock, OnSecondClock},   {s_srvCharacter18, OnIgnored},   {s_srvCharacter, OnCharacter},
    {s_srvFeatures, OnFeatures},   {s_srvGameInfo, OnGameInfo},     {s_srvGameRequestInfo, OnGameRequestInfo},
    {s_srvAuthWord, OnAuthWord},   {s_srvWorldBegin, OnWorldBegin}, {s_srvWorldAdd, OnWorldAdd},
    {s_srvWorldEnd, OnWorldEnd},   {s_srvForceLogout, OnForceLogout},
};
static_assert(sizeof(s_recv) / sizeof(s_recv[0]) == 19);

const bool s_registered = (MsgRegisterProtocolRaw(MSG_PROTOCOL_AUTH, 0, AUTH_SEND_COUNT, s_sendTable,
                                                  19, s_recv, 27),
                           true);

}  // namespace

// ---- notify procedure -----------------------------------------------------------------------
u32 Gc::AuthNotifyProc(u32 code, CIoSocket* socket, u32 bytes, const void* data, void** slot) {
    (void)s_registered;
    LogWrite(LOG_DEBUG, "%s: code %u", "Gc::GcAuthCmdNotifyProc", code);
    AuthConn* ac = slot ? static_cast<AuthConn*>(*slot) : nullptr;
    switch (code) {
    case 0:
        LogWrite(LOG_PERF, "Auth failed to connect!");
        return 0;
    case 1: {
        const u8* record = static_cast<const u8*>(data);
        NetAddress address;
        std::memcpy(&address, record + 8, sizeof(address));
        char text[64];
        AddressToString(address, 64, text, ADDRESS_FORMAT_ADDRESS_PORT);
        LogWrite(LOG_PERF, "Connected to auth server %s", text);
        if (s_active) {
            LogWrite(LOG_PERF, "Discarding auth connection, already have one active!");
            return 0;
        }
        u32 paramsBytes = 0;
        const u8* params = MsgKeyParamsGet(&paramsBytes);
        AuthConn* created = new AuthConn;
        created->id = Get32(record + 40);
        created->socket = socket;
        created->conn = MsgConnCreateClient(socket, MSG_PROTOCOL_AUTH, EncryptCallback,
                                            paramsBytes, params, 20, record + 44);
        s_conns.Add(created);
        created->flags |= FLAG_CONNECTING;
        ++s_connecting;
        *slot = created;
        return created->conn ? 1 : 0;
    }
    case 2:
        if (ac)
            Disconnected(ac);
        return 0;
    case 3:
        if (!ac)
            return 0;
        UnCount(ac);
        if (s_active == ac)
            StopActive();
        ac->flags &= ~FLAG_LOGGED_IN;
        if (ac->conn)
            MsgConnDestroy(ac->conn, false, 0);
        for (u32 i = 0; i < s_conns.Count(); ++i) {
            if (s_conns[i] == ac) {
                s_conns.DeleteOrdered(i);
                break;
            }
        }
        delete ac;
        *slot = nullptr;
        return 0;
    case 4: {
        if (!ac || !ac->conn)
            return 0;
        const MsgError result =
            MsgConnDispatch(ac->conn, static_cast<const u8*>(data), bytes, ac);
        if (result.IsSuccess())
            return 1;
        Disconnected(ac);
        return 0;
    }
    default:
        ASSERT_UNREACHABLE_SWITCH(code);
        return 0;
    }
}

void GcAuthStatus(ErrInfo* out, u32* serialOut) {
    if (s_active) {
        *serialOut = s_active->id;
        *out = Err(0, GC_MODULE_AUTH, 851);
        return;
    }
    *serialOut = 0;
    if (s_connecting) {
        *out = Err(NET_PENDING, GC_MODULE_AUTH, 860);
        return;
    }
    *out = GcConnStatus();
}

bool GcAuthIsLoggedIn() {
    return s_active && (s_active->flags & FLAG_LOGGED_IN);
}

void GcAuthSelectDatacenter(u32 datacenter) {
    // An active connection of that data centre already carries the requests: another connect
    // would only be discarded when it comes up.
    if (s_active && (datacenter == GC_DATACENTER_NONE || datacenter == GcConnCurrentDatacenter()))
        return;
    if (GcConnSelectDatacenter(datacenter) && s_active)
        StopActive();
}

void GcAuthSendLogout(u32 reason) {
    if (!s_active)
        return;
    SendActive(MsgWord{CLI_LOGOUT, reason});
    s_active->flags &= ~FLAG_LOGGED_IN;
}

void GcAuthSendEula(u8 version) {
    SendActive(MsgByte{CLI_EULA, version});
}

void GcAuthSendSysSummary(u32 summary) {
    SendActive(MsgWord{CLI_SYS_SUMMARY, summary});
}

void GcAuthSendMsg35() {
    SendActive(MsgEmpty{CLI_MSG35});
}

void GcAuthSetLanguage(u32 language) {
    if (language == s_language)
        return;
    s_language = language;
    SendActive(MsgLanguage{CLI_LANGUAGE, language});
}

void GcAuthUnregister() {
    MsgChannelUnregister(MSG_PROTOCOL_AUTH, 0);
}

// ---- senders --------------------------------------------------------------------------------
void Gc::AuthSendLogin(u32 transId, const u8 credA[16], const u8 credB[16], const wchar* character) {
    MsgLogin msg{CLI_LOGIN, transId, {}, {}, character};
    std::memcpy(msg.credA, credA, 16);
    std::memcpy(msg.credB, credB, 16);
    SendActive(msg);
    MemZeroSmall(&msg, sizeof(msg));
}

void Gc::AuthSendConfig(u32 transId, u32 bytes, const u8* data) {
    SendActive(MsgConfig{CLI_CONFIG, transId, u16(bytes), data});
}

void Gc::AuthSendSelectWorld(u32 transId, u32 world, u8 guest) {
    SendActive(MsgSelectWorld{CLI_SELECT_WORLD, transId, world, guest});
}

void Gc::AuthSendWorldTransfer(u32 transId, u32 world, u32 value) {
    SendActive(MsgTransfer{CLI_TRANSFER, transId, world, value});
}

void Gc::AuthSendCharacter(u32 transId, const wchar* name) {
    SendActive(MsgName{CLI_CHARACTER, transId, name});
}

void Gc::AuthSendPlay(u32 transId, const wchar* name) {
    SendActive(MsgName{CLI_PLAY, transId, name});
}

void Gc::AuthSendRename(u32 transId, const wchar* oldName, const wchar* newName) {
    SendActive(MsgRename{CLI_RENAME, transId, oldName, newName});
}

void Gc::AuthSendListRefresh(u32 transId) {
    SendActive(MsgWord{CLI_LIST_REFRESH, transId});
}

void Gc::AuthSendGameRequest(u32 transId, const u32 words[5], const u8 value[16]) {
    MsgGameRequest msg{CLI_GAME_REQUEST, transId, {words[0], words[1], words[2], words[3], words[4]}, {}};
    std::memcpy(msg.value, value, 16);
    SendActive(msg);
}

void Gc::AuthSendNameChange(u32 transId, u32 value, const wchar* name) {
    SendActive(MsgNameChange{CLI_NAME_CHANGE, transId, value, name});
}

// ---- machine id -----------------------------------------------------------------------------
void Gc::MachineIdRecordWrite(const u8 id[16], u32 generation, u32 hash,
                              u8 out[MACHINE_ID_RECORD_BYTES]) {
    std::memcpy(out, id, 16);
    Put32(out + 16, generation);
    Put32(out + 20, hash);
}

bool Gc::MachineIdDecide(const u8* bytes, u32 count, u32 nameHash, bool (*newId)(u8 out[16]),
                         MachineIdDecision* out) {
    u32 generation = 0;
    if (bytes && count == MACHINE_ID_RECORD_BYTES) {
        generation = Get32(bytes + 16);
        if (Get32(bytes + 20) == nameHash || generation >= 3) {
            std::memcpy(out->id, bytes, 16);
            out->generation = generation;
            out->write = false;
            return true;
        }
    }
    out->generation = generation + 1;
    if (newId(out->id)) {
        out->write = true;
        return true;
    }
    std::memset(out->id, 0, 16);
    out->write = false;
    return false;
}

namespace {

bool NewGuid(u8 out[16]) {
    GUID guid;
    if (!GuidCreate(&guid))
        return false;
    static_assert(sizeof(GUID) == 16);
    std::memcpy(out, &guid, 16);
    return true;
}

}  // namespace

const u8* GcMachineIdGet() {
    if (s_machineIdState)
        return s_machineId;
    wchar computer[256];
    SysComputerName(256, computer);
    char narrow[1024];
    StrWideToUtf8(narrow, computer, sizeof(narrow));
    const u32 hash = StrHashI(narrow);
    u32 error = 0;
    const u8* stored = nullptr;
    u32 storedBytes = 0;
    File::CFile* file = FileArchiveOpen(GC_MACHINE_ID_ENTRY, 1, &error);
    if (file) {
        file->AddRef();
        stored = static_cast<const u8*>(File::Lock(file, &storedBytes));
    }
    MachineIdDecision decision;
    const bool ok = MachineIdDecide(stored, storedBytes, hash, NewGuid, &decision);
    if (file) {
        File::Unlock(file, stored);
        file->DecRef();
    }
    std::memcpy(s_machineId, decision.id, 16);
    s_machineIdState = ok ? 1 : 2;
    if (decision.write) {
        u8 record[MACHINE_ID_RECORD_BYTES];
        MachineIdRecordWrite(decision.id, decision.generation, hash, record);
        if (File::CFile* out = FileArchiveOpen(GC_MACHINE_ID_ENTRY, 2 | 8, &error)) {
            out->AddRef();
            File::Write(out, record, MACHINE_ID_RECORD_BYTES, 0);
            out->DecRef();
        }
    }
    return s_machineId;
}

void Gc::AuthReset() {
    s_active = nullptr;
    for (u32 i = 0; i < s_conns.Count(); ++i) {
        if (s_conns[i]->conn)
            MsgConnDestroy(s_conns[i]->conn, false, 0);
        delete s_conns[i];
    }
    s_conns.Clear();
    s_connecting = 0;
    s_language = 0;
    std::memset(s_machineId, 0, 16);
    s_machineIdState = 0;
}

u32 GcAuthTestMachineIdState() {
    return s_machineIdState;
}

void* GcAuthTestSetActive(u32 id, bool loggedIn) {
    AuthConn* ac = new AuthConn;
    ac->id = id;
    ac->flags = loggedIn ? u32(FLAG_LOGGED_IN) : 0u;
    s_conns.Add(ac);
    s_active = ac;
    return ac;
}

void* GcAuthTestActive() {
    return s_active;
}

void GcAuthTestDropActive() {
    if (s_active && EvtContextGet())
        StopActive();
    s_active = nullptr;
}

void GcAuthRegisterAgainForTests() {
    MsgRegisterProtocolRaw(MSG_PROTOCOL_AUTH, 0, AUTH_SEND_COUNT, s_sendTable, 19, s_recv, 27);
}
