// Game/Net/Cli/GcApi.h
// The game network client: the connection layer (sockets to the auth server and game servers,
// data centres, host-name lookups), the server connections that turn socket events into calls on
// the client context thread, the auth-server and game-server protocols, the transaction engine
// with the account login and game join, and the account data kept after a login.
//
// Rules
// - Threads: everything runs on the client context thread (the thread whose event context
//   GcApiInit captured), except the socket and lookup callbacks of the connection layer, which
//   only post network events (engine event EVENT_MESSAGE) into that context, and the re-login
//   timer on "IoTimer", which only posts one too.
// - Results: every operation reports through an ErrInfo posted in a notification, never as a
//   return value. Bytes from the servers never assert: a bad message closes its connection.
// - Ownership: a transaction belongs to the engine from its creation to its completion; a
//   message connection belongs to its protocol's per-connection object.
// - Secrets: the connected record (code 2) holds the handshake seed and the login-ready record
//   (code 11) the portal credentials; both are posted marked never to record. Kept because the
//   servers read them: the game join's 84 connect bytes carry both account values and the portal
//   session value in cleartext before the handshake; message 2 sends the user and computer
//   names; the stored login name is XOR-scrambled, which hides nothing.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/NetAddr.h"
#include "Services/NetResult/NetResult.h"

struct MsgConn;

// ---------------------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------------------
// ErrInfo, NET_PENDING and their byte form come from the message service's result records.
constexpr u16 GC_PRODUCT = NET_PRODUCT_CLIENT;
enum : u16 {
    GC_MODULE_API = 1,
    GC_MODULE_AUTH = 2,
    GC_MODULE_GAME = 3,
    GC_MODULE_CONN = 5,
};

// ---------------------------------------------------------------------------------------------
// Network event codes (the type word of EVENT_MESSAGE; the channel word is the target)
// ---------------------------------------------------------------------------------------------
enum EGcEvent : u32 {
    GC_EVENT_CONNECT_FAILED = 1,   // u32 protocol
    GC_EVENT_CONNECTED = 2,        // GC_CONNECTED_RECORD_BYTES
    GC_EVENT_DISCONNECTED = 3,     // target: connection id
    GC_EVENT_DESTROYED = 4,        // target: connection id
    GC_EVENT_DATA = 5,             // target: connection id; the bytes
    GC_EVENT_PUMP = 7,             // new auth server addresses
    GC_EVENT_LOGIN_READY = 11,     // GC_LOGIN_READY_BYTES
    GC_EVENT_RELOGIN = 13,         // the re-login timer fired (internal)
};

// Notifications posted to the rest of the client (target 0).
enum EGcNotify : u32 {
    GC_NOTIFY_PING = 6,
    GC_NOTIFY_LOGIN_RESULT = 12,       // 488
    GC_NOTIFY_CONFIG_STORED = 24,      // 8
    GC_NOTIFY_ACCOUNT_TABLE = 29,      // 0
    GC_NOTIFY_WORLD = 32,              // 8
    GC_NOTIFY_GAME_REQUEST = 35,       // 96
    GC_NOTIFY_GAME_REQUEST_INFO = 36,  // 44
    GC_NOTIFY_GAME_JOIN = 37,          // 52
    GC_NOTIFY_GAME_CLOSED = 38,        // 268
    GC_NOTIFY_AUTH_WORD = 40,          // 4
    GC_NOTIFY_CHARACTER = 72,          // 48
    GC_NOTIFY_PLAY = 74,               // 96
    GC_NOTIFY_RENAME = 76,             // 88
    GC_NOTIFY_LOGIN_STATE = 77,        // 12
    GC_NOTIFY_LIST_REFRESH = 82,       // 8
    GC_NOTIFY_NAME_CHANGE = 84,        // 76
};

enum : u32 {
    GC_PROTOCOL_GAME = 0,
    GC_PROTOCOL_AUTH = 3,
};
constexpr u32 GC_DEFAULT_PORT = 6112;
constexpr u32 GC_DATACENTER_NONE = 10;
constexpr u32 GC_CONNECTED_RECORD_BYTES = 64;
constexpr u32 GC_LOGIN_READY_BYTES = 360;
constexpr u32 GC_LOGIN_RESULT_BYTES = 488;
constexpr u32 GC_GAME_HEADER_BYTES = 84;
constexpr u32 GC_AUTH_HEADER_BYTES = 16;

// ---------------------------------------------------------------------------------------------
// What the client needs of its neighbours, installed at start-up
// ---------------------------------------------------------------------------------------------
// The portal stage of the login: it logs the account in at the portal and then posts the
// login-ready record (GC_EVENT_LOGIN_READY) into the client context.
class IGcPortalStage {
public:
    virtual void Start(const char* portalHost) = 0;
    // Starts (or restarts, for a retry) the portal login. May be called from any thread.
    virtual void Login(u32 datacenter, u32 reconnect, u64 triedBits, u64 refusedBits,
                       u32 retryCount) = 0;
    virtual void Logout() = 0;
    virtual bool IsSessionUp() = 0;
    // Set when the host name came from the portal's own configuration (not stored in the UI).
    virtual bool HostFlag() = 0;
    virtual void SessionGet(u8 out[16]) = 0;
    virtual void UserNameGet(wchar* out, u32 chars) = 0;
    virtual void StopSockets() = 0;
    virtual void Stop() = 0;

protected:
    ~IGcPortalStage() = default;
};
// Null: a stage that never logs in (logged once).
void GcPortalStageSet(IGcPortalStage* stage);

// The UI context's slots that the client writes: 19 (host name), 23 (data centre).
class IGcUiContext {
public:
    virtual void SetHostName(const char* host) = 0;
    virtual void SetDatacenter(u32 datacenter) = 0;

protected:
    ~IGcUiContext() = default;
};
void GcUiContextSet(IGcUiContext* context);

// The graphics performance counter read for the server's frame-rate request (counter, period).
using GcPerfCounterProc = u32 (*)(u32 counter, u32 period);
void GcPerfCounterSet(GcPerfCounterProc proc);  // null: the graphics core's counters

// ---------------------------------------------------------------------------------------------
// Module start and stop, the transaction engine
// ---------------------------------------------------------------------------------------------
void GcApiInit(u32 authPort, const char* portalHost);
void GcApiFlush();
void GcApiShutdown();
void GcTransPumpAll();
void GcTransCancel(u32 mask);
void GcCancelKind(u16 kind);
void GcAccountLoginStart(const u8 credA[16], const u8 credB[16], const wchar* loginName,
                         const wchar* thirdString, const char* host, u32 datacenter, u64 triedBits,
                         u64 refusedBits, u32 reconnect, u32 retryCount);
void GcGameJoin(u32 wordA, u32 wordB, const NetAddress* server, u32 wordC, u32 wordD);
void GcLogout();
void GcAuthConnectionLost();
void GcLoginResultPost(const ErrInfo* error);
void GcLoginStatePost();
void GcLastErrorSet(const ErrInfo* error);

// ---------------------------------------------------------------------------------------------
// Connection layer
// ---------------------------------------------------------------------------------------------
void GcConnInit(u32 port);
bool GcConnSetServer(const wchar* text);
bool GcConnSelectDatacenter(u32 datacenter);
u32 GcConnCurrentDatacenter();
u32 GcConnRandomDatacenter();
void GcConnClearAddresses();
ErrInfo GcConnStatus();
void GcConnConnectGame(const NetAddress* server, const u8* header, u32 headerBytes);
void GcConnDrop(u32 protocol);
u32 GcConnPortGet();
void GcConnStopSockets();
void GcConnStop();

// ---------------------------------------------------------------------------------------------
// Server connections
// ---------------------------------------------------------------------------------------------
void GcSrvInit();
void GcSrvCloseSockets();
void GcSrvDestroyAll();

// ---------------------------------------------------------------------------------------------
// Auth-server protocol
// ---------------------------------------------------------------------------------------------
void GcAuthStatus(ErrInfo* out, u32* serialOut);
bool GcAuthIsLoggedIn();
void GcAuthSelectDatacenter(u32 datacenter);
void GcAuthSendLogout(u32 reason);
void GcAuthSendEula(u8 version);
void GcAuthSendSysSummary(u32 summary);
void GcAuthSendMsg35();
void GcAuthSetLanguage(u32 language);
const u8* GcMachineIdGet();
void GcAuthUnregister();

// ---------------------------------------------------------------------------------------------
// Game-server protocol
// ---------------------------------------------------------------------------------------------
MsgConn* GcGameConnGet();
bool GcGameJoinPending();
ErrInfo GcGameStatus();
void GcGameDisconnect();
void GcPingGet(u32* current, u32* average);
f32 GcServerPerfFloat1();
u16 GcServerPerfWord1();
f32 GcServerPerfFloat2();
void GcGameUnregister();

// ---------------------------------------------------------------------------------------------
// Account data and requests
// ---------------------------------------------------------------------------------------------
constexpr u32 GC_CHARACTER_NAME_CHARS = 20;
constexpr u32 GC_CHARACTER_DATA_BYTES = 512;
constexpr u32 GC_CONFIG_DATA_BYTES = 4096;
constexpr u32 GC_LOGIN_NAME_CHARS = 64;
constexpr u32 GC_SHORT_STRING_CHARS = 16;

struct CharacterRecord {
    u32 state;
    u32 dataBytes;
    u8 id[16];
    wchar name[GC_CHARACTER_NAME_CHARS];
    u8 data[GC_CHARACTER_DATA_BYTES];
    u32 word;
};

struct WorldRecord {
    u32 world;
    u32 word1;
    u32 word2;
    u32 word3;
};

bool GcAccountRecordGet(u32 index, CharacterRecord* out);
u32 GcAccountRecordCount();
void GcCharacterFind(const wchar* name, CharacterRecord* out);
void GcCharacterDataSet(const wchar* name, const u8 id[16], u32 bytes, const u8* data);
u16 GcAccountTableLookup(u16 id);
u32 GcFeatureGet(u32 key);
u32 GcHomeShardGet();
u32 GcHomeRegionGet();
u32 GcTerritoryGet();
u32 GcAccountTypeGet();
u32 GcEulaVersionGet();
u32 GcServerTimeGet();
u32 GcSecondClockGet();
u32 GcSecondClockWordGet();
void GcLoginNameGet(wchar* buffer, u32 chars);
const wchar* GcShortStringGet();
// Copies the stored configuration blob; *bytes gets its size (out holds GC_CONFIG_DATA_BYTES).
void GcConfigDataGet(u8* out, u32* bytes);
u32 GcWorldCount();
bool GcWorldGet(u32 index, WorldRecord* out);
u32 GcWorldWord2(u32 world);
u32 GcWorldWord3(u32 world);
u32 GcWorldWord3Seconds(u32 world);
bool GcLoginStateGet();
void GcPortalUserNameGet(wchar* out, u32 chars);
void GcPortalSessionGet(u8 out[16]);

bool GcConfigDataStore(u32 bytes, const u8* data);
void GcWorldSelect(u32 world);
void GcWorldGuest(u32 world);
void GcWorldTransfer(u32 world);
void GcCharacterRequest(const wchar* name);
void GcGameRequest(u32 a, u32 b, u32 c, u32 d, const wchar* characterName, const u8 valueB[16],
                   u32 e, const u8 value[16]);
void GcGameRequestEmpty();
void GcCharacterPlay(const wchar* name);
void GcCharacterRename(const wchar* oldName, const wchar* newName);
void GcCharacterListRefresh();
void GcNameChange(u32 value, const wchar* name);
void GcEulaAccept(u8 version);
void GcSetLanguage(u32 language);
void GcAccountDataClear();
// The three ways of logging in: each cancels everything but the game connection, then starts the
// portal stage's login.
void GcLoginPortalA();
void GcLoginPortalB();
void GcLoginPortalC();
