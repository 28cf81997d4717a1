// Game/Net/Cli/GcPrivate.h
// Inside the game network client: transactions, the pieces the modules share, the byte layouts
// of the posted records. Not for other modules.
#pragma once

#include "Core/Collections/List.h"
#include "Game/Net/Cli/GcApi.h"

struct EvtContext;
class CIoSocket;
namespace GcAuthMsgs {
struct SrvAccountRecord;
}

namespace Gc {

constexpr ErrInfo Err(u16 error, u16 module, u16 line) {
    return ErrInfo{error, GC_PRODUCT, module, line};
}

// Transaction type words.
constexpr u32 TRANS_AUTH = 0x80000000;
constexpr u32 TRANS_GAME_RELATED = 0x40000000;
constexpr u32 TRANS_DROP_GAME = 0x20000000;
constexpr u32 TRANS_POST_STATE = 0x10000000;
constexpr u32 KIND_ACCOUNT_LOGIN = 7;
constexpr u32 KIND_CONFIG = 11;
constexpr u32 KIND_SELECT_WORLD = 12;
constexpr u32 KIND_WORLD_TRANSFER = 14;
constexpr u32 KIND_CHARACTER = 16;
constexpr u32 KIND_GAME_REQUEST = 19;
constexpr u32 KIND_GAME_JOIN = 20;
constexpr u32 KIND_PLAY = 21;
constexpr u32 KIND_RENAME = 23;
constexpr u32 KIND_LIST_REFRESH = 24;
constexpr u32 KIND_NAME_CHANGE = 32;
enum : u32 {
    STATE_NEW = 0,
    STATE_FINISHED = 1,
    STATE_WAIT_CONN = 2,
    STATE_SENT = 3,
};
constexpr u64 AUTH_DATACENTER_MASK = 0x6;

class GcTrans {
public:
    GcTrans(u32 type, u32 protocol);
    virtual ~GcTrans();
    virtual bool OnStart();
    virtual void Send() = 0;
    virtual void OnComplete() = 0;
    virtual void SetServer(const NetAddress* address, u32 value);

    u32 Kind() const { return m_type & 0xFFFF; }

    TLink<GcTrans> m_link;
    u32 m_type;
    u32 m_protocol;
    u32 m_state = STATE_NEW;
    ErrInfo m_errInfo;
    u32 m_serial = 0;
    u32 m_id;
};

// The account login; its result block is posted as notification 12.
class GcTransAccountLogin final : public GcTrans {
public:
    GcTransAccountLogin();
    bool OnStart() override;
    void Send() override;
    void OnComplete() override;
    void SetServer(const NetAddress* address, u32 value) override;

    u32 m_reconnect = 0;
    u32 m_datacenter = 0;
    u64 m_triedDatacenterBits = 0;
    u64 m_refusedBits = 0;
    u32 m_retryCount = 0;
    wchar m_loginName[GC_LOGIN_NAME_CHARS] = {};
    wchar m_characterName[GC_CHARACTER_NAME_CHARS] = {};
    wchar m_thirdString[GC_LOGIN_NAME_CHARS] = {};
    NetAddress m_server{};
    u32 m_serverValue = 0;
    // The login reply.
    u8 m_valueA[16] = {};
    u8 m_valueB[16] = {};
    u32 m_accountType = 0;
    u32 m_eula = 0;
    u32 m_serverTime = 0;
    u32 m_homeWorld = 0;
    u32 m_currentWorld = 0;
    u32 m_territory = 0;
    u32 m_extra = 0;
    u8 m_block1[32] = {};
    u8 m_block2[32] = {};
    u32 m_wordA = 0;
    u32 m_wordB = 0;
    bool m_haveReply = false;
    u32 m_recordCount = 0;
    u8 m_records[50][16] = {};
    u8 m_credA[16] = {};
    u8 m_credB[16] = {};
};

// Wipes the credentials the login carried.
void ZeroCredentials(GcTransAccountLogin* trans);

class GcTransGameJoin final : public GcTrans {
public:
    GcTransGameJoin();
    bool OnStart() override;
    void Send() override {}
    void OnComplete() override;

    u32 m_result[2] = {};
    u32 m_wordA = 0;
    u32 m_wordB = 0;
    NetAddress m_server{};
    u32 m_wordC = 0;
    u32 m_wordD = 0;
};

// The 84 connect bytes of a game join.
void GameJoinHeader(const GcTransGameJoin& trans, const u8 accountValues[32],
                    const u8 portalSession[16], u8 out[GC_GAME_HEADER_BYTES]);

// The transaction of that id, or null.
GcTrans* TransFind(u32 id);
// Links a transaction at the tail with a fresh id.
void TransQueue(GcTrans* trans);
// Next transaction id: never 0.
u32 TransNextId();
void TransSetNextIdForTests(u32 last);
EvtContext* ApiContext();
IGcPortalStage* Portal();
IGcUiContext* Ui();
GcPerfCounterProc PerfCounter();
// Posts a notification to the client context (target 0).
void Notify(u32 code, const void* data, u32 bytes);
// The game join parked until the login: taken by a successful login.
void TakeParkedJoin();
void DropParkedJoin();

// Auth senders (sent on the active connection).
void AuthSendLogin(u32 transId, const u8 credA[16], const u8 credB[16], const wchar* character);
void AuthSendConfig(u32 transId, u32 bytes, const u8* data);
void AuthSendSelectWorld(u32 transId, u32 world, u8 guest);
void AuthSendWorldTransfer(u32 transId, u32 world, u32 value);
void AuthSendCharacter(u32 transId, const wchar* name);
void AuthSendPlay(u32 transId, const wchar* name);
void AuthSendRename(u32 transId, const wchar* oldName, const wchar* newName);
void AuthSendListRefresh(u32 transId);
void AuthSendGameRequest(u32 transId, const u32 words[5], const u8 value[16]);
void AuthSendNameChange(u32 transId, u32 value, const wchar* name);
// The auth procedure of the server connections.
u32 AuthNotifyProc(u32 code, CIoSocket* socket, u32 bytes, const void* data, void** slot);
void AuthReset();

// The game-server side.
u32 GameNotifyProc(u32 code, CIoSocket* socket, u32 bytes, const void* data, void** slot);
void GameConnect(u32 transId, const NetAddress* server, u32 headerBytes, const u8* header);
void GamePingClear();
void GameReset();

// Connection layer pieces the server connections use.
void ConnRelease(void* connectContext);
void* ConnGetCurrentContext();

// The server-connection event handler, for tests that drive it directly.
bool SrvHandle(u32 code, u32 target, u32 bytes, const void* data);

// Account data.
void AccountTakeLogin(const GcTransAccountLogin& login);
void AccountSetLoginName(const wchar* name);
void AccountSetConfig(u32 bytes, const u8* data);
void AccountSetSecondClock(u32 word, u32 base);
void AccountReplaceTable(u32 count, const u8 (*records)[16]);
void AccountFeatureSet(u32 key, u32 value);
void AccountWorldStageClear();
void AccountWorldStageAdd(const WorldRecord& record);
void AccountWorldCommit();
CharacterRecord* AccountCharacterFindOrAdd(const wchar* name);
void AccountCharactersClear();
void AccountSetHomeWorld(u32 world);
void AccountSetValueB(const u8 value[16]);
void AccountZeroValues();
void AccountCurrentCharacterSet(const wchar* name);
const wchar* AccountCurrentCharacter();
const u8* AccountValues();  // A then B, 32 bytes
void AccountSetEula(u8 version);
void AccountReset();
// The 16 bytes of an account-table record {u16 id, u16 value, three u32}.
void AccountRecordToBytes(const GcAuthMsgs::SrvAccountRecord& record, u8 out[16]);
// A game-side request's reply (auth message 20) and its 36 bytes of request fields.
void GameRequestReply(GcTrans* trans, const u32 words[3], const NetAddress* address, u32 word);
void GameRequestFields(const GcTrans* trans, u8 out[36]);

// The machine-id record: {id 16, u32 generation, u32 name hash}.
constexpr u32 MACHINE_ID_RECORD_BYTES = 24;
struct MachineIdDecision {
    u8 id[16];
    u32 generation;
    bool write;  // a new id: write {id, generation, hash}
};
// What to do with the stored record (bytes may be null or of any size) for the name's hash; a
// new id comes from newId (false: no id could be made, then the id is zero and nothing is
// written).
bool MachineIdDecide(const u8* bytes, u32 count, u32 nameHash, bool (*newId)(u8 out[16]),
                     MachineIdDecision* out);
void MachineIdRecordWrite(const u8 id[16], u32 generation, u32 hash,
                          u8 out[MACHINE_ID_RECORD_BYTES]);

// Little-endian helpers.
inline void Put32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}
inline u32 Get32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

}  // namespace Gc

// ---- connection layer pieces and test hooks (definitions in the module's sources) -----------
// The socket and context of a connected id (the context keeps the reference taken for the
// connected event); false when the id is unknown.
bool GcConnTakeConnected(u32 id, CIoSocket** socket, void** context);
u32 GcConnTestAddressCount();
NetAddress GcConnTestPreferred();
void GcConnTestSetPreferred(const NetAddress& address);
u32 GcConnTestContextCount();
i32 GcConnTestOutstanding();
void GcConnTestSeed(u32 seed);
void GcConnResetForTests();

// The re-login timer's event reached the client context thread.
void GcApiReloginFired();
u32 GcSrvTestRecordCount();
bool GcApiTestReloginTimerSet();
void GcApiResetForTests();
struct MsgSendQueue;
MsgSendQueue* GcApiSendQueue();
bool GcApiTestJoinParked();
bool GcLastErrorIs1032();
u32 GcAuthTestMachineIdState();
void GcGameTestSetStatus(const ErrInfo& status);
void GcConnTestPortSet(u32 port);
void GcConnTestDetach();
// A connected auth connection with no socket made the active one (its sends go nowhere).
void* GcAuthTestSetActive(u32 id, bool loggedIn);
void* GcAuthTestActive();
void GcAuthTestDropActive();
Gc::GcTrans* GcApiTestHead();
ErrInfo GcApiTestLastError();
void GcApiTestSetContext();
// The protocols' channels again after a shutdown took them out of the registry.
void GcAuthRegisterAgainForTests();
void GcGameRegisterAgainForTests();
