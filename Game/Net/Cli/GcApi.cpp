// Game/Net/Cli/GcApi.cpp
// The transaction engine: one queue worked on from its head, the account login with its retries
// across data centres, the game join (parked until the account is logged in), the login state,
// and the module's start and stop. Client context thread only; the re-login timer's procedure
// on "IoTimer" only posts an event.
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Engine/Event/Event.h"
#include "Engine/Gr/GrPerf.h"
#include "Game/Net/Cli/GcPrivate.h"
#include "Game/Program/Program.h"
#include "Services/IoTimer/IoTimer.h"
#include "Services/Msg/Msg.h"
#include "Services/StsLib/StsMain.h"

#include <bit>
#include <cstring>

using namespace Gc;

namespace {

// The stage used until one is installed: it never logs in.
class CNullPortalStage final : public IGcPortalStage {
public:
    void Start(const char*) override {}
    void Login(u32, u32, u64, u64, u32) override {
        if (!m_logged)
            LogWrite(LOG_ERROR, "GcApi: no portal stage, login not started");
        m_logged = true;
    }
    void Logout() override {}
    bool IsSessionUp() override { return false; }
    bool HostFlag() override { return false; }
    void SessionGet(u8 out[16]) override { std::memset(out, 0, 16); }
    void UserNameGet(wchar* out, u32 chars) override {
        if (chars)
            out[0] = 0;
    }
    void StopSockets() override {}
    void Stop() override {}

private:
    bool m_logged = false;
};

class CNullUi final : public IGcUiContext {
public:
    void SetHostName(const char*) override {}
    void SetDatacenter(u32) override {}
};

CNullPortalStage s_nullPortal;
CNullUi s_nullUi;
IGcPortalStage* s_portal = &s_nullPortal;
IGcUiContext* s_ui = &s_nullUi;
GcPerfCounterProc s_perfCounter = nullptr;

bool s_started = false;
bool s_stsStarted = false;
EvtContext* s_context = nullptr;
TList<GcTrans> s_transactions{LIST_LINK_OFFSET(GcTrans, m_link)};
u32 s_lastTransId = 0;
ErrInfo s_lastError{};
bool s_loginState = false;
IoTimer* s_reloginTimer = nullptr;
MsgSendQueue* s_sendQueue = nullptr;

struct ParkedJoin {
    bool pending = false;
    u32 wordA = 0;
    u32 wordB = 0;
    NetAddress server{};
    u32 wordC = 0;
    u32 wordD = 0;
};
ParkedJoin s_parked;

bool IsError(const ErrInfo& e) {
    return e.error != 0;
}

void ReadStatus(u32 protocol, ErrInfo* status, u32* serial) {
    switch (protocol) {
    case GC_PROTOCOL_GAME:
        *status = GcGameStatus();
        *serial = 0;
        break;
    case GC_PROTOCOL_AUTH:
        GcAuthStatus(status, serial);
        break;
    default:
        ASSERT_UNREACHABLE_SWITCH(protocol);
        *status = Err(1, GC_MODULE_API, 0);
        *serial = 0;
        break;
    }
}

void Step(GcTrans* trans) {
    if (!IsError(trans->m_errInfo)) {
        while (!IsError(trans->m_errInfo)) {
            const u32 oldState = trans->m_state;
            if (oldState == STATE_FINISHED)
                break;
            if (oldState == STATE_NEW) {
                if (!trans->OnStart())
                    return;
                trans->m_state = STATE_WAIT_CONN;
            } else if (oldState == STATE_WAIT_CONN) {
                ErrInfo status;
                u32 serial = 0;
                ReadStatus(trans->m_protocol, &status, &serial);
                trans->m_serial = serial;
                if (!status.error) {
                    trans->Send();
                    trans->m_state = STATE_SENT;
                } else if (status.error == NET_PENDING) {
                    return;
                } else {
                    trans->m_errInfo = status;
                }
            } else if (oldState == STATE_SENT) {
                ErrInfo status;
                u32 serial = 0;
                ReadStatus(trans->m_protocol, &status, &serial);
                if (!status.error) {
                    if (serial == trans->m_serial)
                        return;
                    trans->m_errInfo = Err(7, GC_MODULE_API, 521);
                } else if (status.error == NET_PENDING) {
                    trans->m_errInfo = Err(7, GC_MODULE_API, 525);
                } else {
                    trans->m_errInfo = status;
                }
            }
            if (IsError(trans->m_errInfo))
                break;
            ASSERT_TEXT(trans->m_errInfo.error || trans->m_state != oldState,
                        "m_errInfo.error || (m_state != oldState)");
            if (trans->m_state == oldState)
                return;
        }
    }
    const bool was14 = trans->m_errInfo.error == 14;
    const bool postState = (trans->m_type & TRANS_POST_STATE) != 0;
    trans->OnComplete();
    if (was14 || postState)
        GcLoginStatePost();
    delete trans;
}

u32 ReloginTimerProc(void*) {
    if (EvtContext* context = s_context)
        EvtPostEx(context, 0, GC_EVENT_RELOGIN, nullptr, 0);
    return IO_TIMER_STOP;
}

u32 GrCounter(u32 counter, u32 period) {
    return GrPerfCounterGet(counter, period);
}

}  // namespace

void GcPortalStageSet(IGcPortalStage* stage) {
    s_portal = stage ? stage : &s_nullPortal;
}

void GcUiContextSet(IGcUiContext* context) {
    s_ui = context ? context : &s_nullUi;
}

void GcPerfCounterSet(GcPerfCounterProc proc) {
    s_perfCounter = proc;
}

// ---- transactions ---------------------------------------------------------------------------
GcTrans::GcTrans(u32 type, u32 protocol)
    : m_type(type), m_protocol(protocol), m_errInfo(Err(0, GC_MODULE_API, 434)),
      m_id(TransNextId()) {}

GcTrans::~GcTrans() {
    m_link.Unlink();
}

bool GcTrans::OnStart() {
    ASSERT(m_protocol == GC_PROTOCOL_AUTH);
    GcAuthSelectDatacenter(GC_DATACENTER_NONE);
    return true;
}

void GcTrans::SetServer(const NetAddress*, u32) {}

u32 Gc::TransNextId() {
    if (++s_lastTransId == 0)
        s_lastTransId = 1;
    return s_lastTransId;
}

void Gc::TransSetNextIdForTests(u32 last) {
    s_lastTransId = last;
}

GcTrans* Gc::TransFind(u32 id) {
    for (GcTrans* t = s_transactions.Head(); t; t = s_transactions.Next(t)) {
        if (t->m_id == id)
            return t;
    }
    return nullptr;
}

void Gc::TransQueue(GcTrans* trans) {
    s_transactions.LinkTail(trans);
}

EvtContext* Gc::ApiContext() {
    return s_context;
}
IGcPortalStage* Gc::Portal() {
    return s_portal;
}
IGcUiContext* Gc::Ui() {
    return s_ui;
}
GcPerfCounterProc Gc::PerfCounter() {
    return s_perfCounter ? s_perfCounter : GrCounter;
}

void Gc::Notify(u32 code, const void* data, u32 bytes) {
    if (s_context)
        EvtPostEx(s_context, 0, code, data, bytes);
}

void GcTransPumpAll() {
    for (;;) {
        GcTrans* first = s_transactions.Head();
        if (!first)
            return;
        Step(first);
        if (s_transactions.Head() == first)
            return;
    }
}

void GcTransCancel(u32 mask) {
    const u32 flags = mask & 0xFFFF0000;
    const u32 kind = mask & 0xFFFF;
    for (GcTrans* t = s_transactions.Head(); t; t = s_transactions.Next(t)) {
        if (t->m_type & flags & 0xFFFF0000)
            t->m_errInfo = Err(1, GC_MODULE_API, 396);
        else if (kind && t->Kind() == kind)
            t->m_errInfo = Err(1, GC_MODULE_API, 398);
    }
    if (mask & TRANS_DROP_GAME)
        GcGameDisconnect();
}

void GcCancelKind(u16 kind) {
    GcTransCancel(kind);
    GcTransPumpAll();
}

// ---- account login --------------------------------------------------------------------------
GcTransAccountLogin::GcTransAccountLogin() : GcTrans(TRANS_AUTH | KIND_ACCOUNT_LOGIN, GC_PROTOCOL_AUTH) {}

void Gc::ZeroCredentials(GcTransAccountLogin* trans) {
    MemZeroSmall(trans->m_credA, 16);
    MemZeroSmall(trans->m_credB, 16);
}

bool GcTransAccountLogin::OnStart() {
    if (!m_datacenter)
        m_datacenter = GcConnCurrentDatacenter();
    const bool needChoice =
        !m_datacenter || (!m_reconnect && ((m_triedDatacenterBits >> m_datacenter) & 1));
    if (needChoice && std::popcount(m_refusedBits) < 2) {
        ASSERT_TEXT(std::popcount(m_triedDatacenterBits) < std::popcount(AUTH_DATACENTER_MASK),
                    "MathBitCount64(m_triedDatacenterBits) < MathBitCount64(AUTH_DATACENTER_MASK)");
        if (std::popcount(m_triedDatacenterBits | m_refusedBits) < 2) {
            u32 dc;
            do {
                dc = GcConnRandomDatacenter();
            } while (((m_triedDatacenterBits | m_refusedBits) >> dc) & 1);
            m_datacenter = dc;
        }
    }
    if (m_datacenter < 64)
        m_triedDatacenterBits |= 1ull << m_datacenter;
    GcAuthSelectDatacenter(m_datacenter);
    return true;
}

void GcTransAccountLogin::Send() {
    AuthSendLogin(m_id, m_credA, m_credB, m_characterName);
    if (!m_reconnect) {
        AccountCharactersClear();
        GcAccountDataClear();
        m_type |= TRANS_POST_STATE;
    }
}

void GcTransAccountLogin::SetServer(const NetAddress* address, u32 value) {
    m_server = *address;
    m_serverValue = value;
}

void GcTransAccountLogin::OnComplete() {
    LogWrite(LOG_PERF, "Account login transaction result %u", u32(m_errInfo.error));
    ZeroCredentials(this);
    const u16 error = m_errInfo.error;
    if (!error) {
        Ui()->SetDatacenter(m_datacenter);
        AccountTakeLogin(*this);
        if (s_parked.pending) {
            s_parked.pending = false;
            GcTransGameJoin* join = new GcTransGameJoin;
            join->m_wordA = s_parked.wordA;
            join->m_wordB = s_parked.wordB;
            join->m_server = s_parked.server;
            join->m_wordC = s_parked.wordC;
            join->m_wordD = s_parked.wordD;
            TransQueue(join);
        }
    } else if (error == 1 || error == 1032) {
        GcAuthSendLogout(0);
        Portal()->Logout();
    } else if (error == 26 || error == 7 || error == 21 || error == 42) {
        if (m_reconnect)
            GcConnClearAddresses();
        const u32 budget = m_reconnect ? 3 : 3 * u32(std::popcount(AUTH_DATACENTER_MASK));
        if (std::popcount(m_triedDatacenterBits) < 2 && m_retryCount < budget) {
            const u64 bit = m_datacenter < 64 ? 1ull << m_datacenter : 0;
            if (error == 26)
                m_refusedBits |= bit;
            else if (error == 7 || error == 42)
                m_triedDatacenterBits &= ~bit;
            m_type &= ~TRANS_POST_STATE;
            m_link.Unlink();
            ++m_retryCount;
            LogWrite(LOG_PERF, "Auth retry (%u)", m_retryCount);
            Portal()->Login(m_datacenter, m_reconnect, m_triedDatacenterBits, m_refusedBits,
                            m_retryCount);
            return;
        }
        s_lastError = Err(58, GC_MODULE_API, 792);
        DropParkedJoin();
        GcLoginStatePost();
    }
    if (!m_reconnect) {
        u8 block[GC_LOGIN_RESULT_BYTES] = {};
        ErrInfoWrite(m_errInfo, block);
        std::memcpy(block + 8, m_loginName, sizeof(m_loginName));
        std::memcpy(block + 136, m_characterName, sizeof(m_characterName));
        std::memcpy(block + 176, m_thirdString, sizeof(m_thirdString));
        Put32(block + 304, m_datacenter);
        std::memcpy(block + 308, m_block1, 32);
        Notify(GC_NOTIFY_LOGIN_RESULT, block, GC_LOGIN_RESULT_BYTES);
    }
}

void GcAccountLoginStart(const u8 credA[16], const u8 credB[16], const wchar* loginName,
                         const wchar* thirdString, const char* host, u32 datacenter, u64 triedBits,
                         u64 refusedBits, u32 reconnect, u32 retryCount) {
    if (host && host[0] && !Portal()->HostFlag())
        Ui()->SetHostName(host);
    GcTransAccountLogin* trans = new GcTransAccountLogin;
    std::memcpy(trans->m_credA, credA, 16);
    std::memcpy(trans->m_credB, credB, 16);
    StrCopy(trans->m_loginName, loginName ? loginName : u"", GC_LOGIN_NAME_CHARS);
    StrCopy(trans->m_thirdString, thirdString ? thirdString : u"", GC_LOGIN_NAME_CHARS);
    StrCopy(trans->m_characterName, AccountCurrentCharacter(), GC_CHARACTER_NAME_CHARS);
    trans->m_datacenter = datacenter;
    trans->m_triedDatacenterBits = triedBits;
    trans->m_refusedBits = refusedBits;
    trans->m_reconnect = reconnect;
    trans->m_retryCount = retryCount;
    TransQueue(trans);
    GcTransPumpAll();
}

// ---- game join ------------------------------------------------------------------------------
GcTransGameJoin::GcTransGameJoin()
    : GcTrans(TRANS_AUTH | TRANS_GAME_RELATED | KIND_GAME_JOIN, GC_PROTOCOL_GAME) {}

void Gc::GameJoinHeader(const GcTransGameJoin& trans, const u8 accountValues[32],
                        const u8 portalSession[16], u8 out[GC_GAME_HEADER_BYTES]) {
    std::memset(out, 0, GC_GAME_HEADER_BYTES);
    out[0] = 0;
    out[1] = 5;
    out[2] = 12;
    out[3] = 0;
    Put32(out + 4, ProgramBuildId());
    Put32(out + 8, ProgramId());
    Put32(out + 12, 72);
    Put32(out + 16, trans.m_wordA);
    Put32(out + 20, 0);
    Put32(out + 24, trans.m_wordB);
    Put32(out + 28, trans.m_wordC);
    std::memcpy(out + 32, accountValues, 32);
    std::memcpy(out + 64, portalSession, 16);
    Put32(out + 80, trans.m_wordD);
}

bool GcTransGameJoin::OnStart() {
    if (GcGameJoinPending())
        return false;
    GamePingClear();
    u8 session[16];
    Portal()->SessionGet(session);
    u8 header[GC_GAME_HEADER_BYTES];
    GameJoinHeader(*this, AccountValues(), session, header);
    GameConnect(m_id, &m_server, GC_GAME_HEADER_BYTES, header);
    MemZeroSmall(header, sizeof(header));
    MemZeroSmall(session, sizeof(session));
    return true;
}

void GcTransGameJoin::OnComplete() {
    u8 payload[52] = {};
    ErrInfoWrite(m_errInfo, payload);
    Put32(payload + 8, m_wordA);
    Put32(payload + 12, m_wordB);
    std::memcpy(payload + 16, &m_server, sizeof(NetAddress));
    Put32(payload + 44, m_wordC);
    Put32(payload + 48, m_wordD);
    Notify(GC_NOTIFY_GAME_JOIN, payload, sizeof(payload));
}

void GcGameJoin(u32 wordA, u32 wordB, const NetAddress* server, u32 wordC, u32 wordD) {
    GcTransCancel(0x60000000);
    if (!GcAuthIsLoggedIn()) {
        s_parked.pending = true;
        s_parked.wordA = wordA;
        s_parked.wordB = wordB;
        s_parked.server = *server;
        s_parked.wordC = wordC;
        s_parked.wordD = wordD;
        s_lastError = Err(0, GC_MODULE_API, 2642);
        return;
    }
    GcTransGameJoin* join = new GcTransGameJoin;
    join->m_wordA = wordA;
    join->m_wordB = wordB;
    join->m_server = *server;
    join->m_wordC = wordC;
    join->m_wordD = wordD;
    TransQueue(join);
    GcTransPumpAll();
}

void Gc::DropParkedJoin() {
    s_parked = ParkedJoin{};
}

bool GcApiTestJoinParked() {
    return s_parked.pending;
}

// ---- login state, logout, re-login ----------------------------------------------------------
void GcLoginStatePost() {
    const bool state = Portal()->IsSessionUp() && GcAuthIsLoggedIn();
    if (state == s_loginState)
        return;
    ErrInfo error{};
    if (!state && s_lastError.error) {
        error = s_lastError;
        s_lastError = ErrInfo{};
    }
    s_loginState = state;
    u8 payload[12];
    Put32(payload, state ? 1 : 0);
    ErrInfoWrite(error, payload + 4);
    Notify(GC_NOTIFY_LOGIN_STATE, payload, sizeof(payload));
}

bool GcLoginStateGet() {
    return s_loginState;
}

bool GcLastErrorIs1032() {
    return s_lastError.error == 1032;
}

void GcLastErrorSet(const ErrInfo* error) {
    s_lastError = *error;
}

void GcLoginResultPost(const ErrInfo* error) {
    u8 block[GC_LOGIN_RESULT_BYTES] = {};
    ErrInfoWrite(*error, block);
    Notify(GC_NOTIFY_LOGIN_RESULT, block, GC_LOGIN_RESULT_BYTES);
}

void GcLogout() {
    GcTransCancel(0xFFFFFFFF);
    GcTransPumpAll();
    GcAuthSendLogout(0);
    GcAccountDataClear();
    Portal()->Logout();
    AccountCharactersClear();
}

void GcAuthConnectionLost() {
    AccountZeroValues();
    if (!s_reloginTimer)
        IoTimerCreate(&s_reloginTimer, ReloginTimerProc, 2000, IO_TIMER_NAME, nullptr);
}

void GcApiReloginFired() {
    if (!s_reloginTimer)
        return;
    IoTimerDelete(s_reloginTimer, 0);
    s_reloginTimer = nullptr;
    Portal()->Login(0, 1, 0, 0, 0);
}

bool GcApiTestReloginTimerSet() {
    return s_reloginTimer != nullptr;
}

void GcLoginPortalA() {
    GcTransCancel(0xDFFFFFFF);
    Portal()->Login(0, 0, 0, 0, 0);
}
void GcLoginPortalB() {
    GcTransCancel(0xDFFFFFFF);
    Portal()->Login(0, 0, 0, 0, 0);
}
void GcLoginPortalC() {
    GcTransCancel(0xDFFFFFFF);
    Portal()->Login(0, 0, 0, 0, 0);
}

void GcPortalUserNameGet(wchar* out, u32 chars) {
    Portal()->UserNameGet(out, chars);
}

void GcPortalSessionGet(u8 out[16]) {
    Portal()->SessionGet(out);
}

// ---- start and stop -------------------------------------------------------------------------
void GcApiInit(u32 authPort, const char* portalHost) {
    s_started = true;
    s_context = EvtContextGet();
    // The connected record carries the handshake seed, the login-ready record the portal's
    // credentials: neither goes into an event recording.
    EvtSetNeverRecordMessage(GC_EVENT_CONNECTED, true);
    EvtSetNeverRecordMessage(GC_EVENT_LOGIN_READY, true);
    s_sendQueue = MsgSendQueueCreate(0);
    AccountReset();
    if (!StsAppRunning()) {
        StsAppStartConsole(u"Ov");
        s_stsStarted = true;
    }
    GcConnInit(authPort);
    GcSrvInit();
    Portal()->Start(portalHost);
}

MsgSendQueue* GcApiSendQueue() {
    return s_sendQueue;
}

void GcApiFlush() {
    if (s_sendQueue)
        MsgSendQueueFlush(s_sendQueue);
}

void GcApiShutdown() {
    if (s_reloginTimer) {
        IoTimerDelete(s_reloginTimer, IO_TIMER_DELETE_WAIT);
        s_reloginTimer = nullptr;
    }
    while (GcTrans* t = s_transactions.Head())
        delete t;
    GcApiFlush();
    GcSrvCloseSockets();
    GcConnStopSockets();
    Portal()->StopSockets();
    GcSrvDestroyAll();
    GcConnStop();
    GcAuthUnregister();
    GcGameUnregister();
    Portal()->Stop();
    if (s_stsStarted)
        StsAppShutdown();
    s_stsStarted = false;
    if (s_sendQueue)
        MsgSendQueueDestroy(s_sendQueue);
    s_sendQueue = nullptr;
    s_context = nullptr;
    s_started = false;
}

void GcApiResetForTests() {
    while (GcTrans* t = s_transactions.Head())
        delete t;
    s_lastTransId = 0;
    s_lastError = ErrInfo{};
    s_loginState = false;
    s_reloginTimer = nullptr;
    s_parked = ParkedJoin{};
    s_context = nullptr;
    s_portal = &s_nullPortal;
    s_ui = &s_nullUi;
    s_perfCounter = nullptr;
}

Gc::GcTrans* GcApiTestHead() {
    return s_transactions.Head();
}

ErrInfo GcApiTestLastError() {
    return s_lastError;
}

void GcApiTestSetContext() {
    s_context = EvtContextGet();
}
