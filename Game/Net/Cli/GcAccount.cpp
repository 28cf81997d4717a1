// Game/Net/Cli/GcAccount.cpp
// The account data kept after a login and the requests other than the login and the game join:
// configuration data, world selection and transfer, character requests, the game-side request,
// renames, list refreshes and name changes. Client context thread only; no locks.
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Time.h"
#include "Game/AgentView/AgentView.h"
#include "Game/Net/Cli/GcAuthMsgs.h"
#include "Game/Net/Cli/GcPrivate.h"

#include <cstring>
#include <unordered_map>

using namespace Gc;

namespace {

// Any fixed non-zero word: the login name is kept XOR-ed with it (which hides nothing).
constexpr u32 SCRAMBLE_WORD = 0x5A3C96E1;
constexpr u32 LOGIN_NAME_WORDS = GC_LOGIN_NAME_CHARS * 2 / 4;

struct AccountData {
    TArray<CharacterRecord> characters;
    u32 tableCount = 0;
    u8 table[50][16] = {};
    std::unordered_map<u32, u32> features;
    TArray<WorldRecord> worldStage;
    TArray<WorldRecord> worlds;
    u32 homeWorld = 0;
    u32 territory = 0;
    u32 accountType = 0;
    u32 eula = 0;
    u8 values[32] = {};  // A, then B
    u32 serverBase = 0;
    u32 localBase = 0;
    u32 clockWord = 0;
    u32 clockLocalBase = 0;
    u32 loginName[LOGIN_NAME_WORDS] = {};
    wchar shortString[GC_SHORT_STRING_CHARS + 1] = {};
    wchar character[GC_CHARACTER_NAME_CHARS] = {};
    u8 config[GC_CONFIG_DATA_BYTES] = {};
    u32 configBytes = 0;
    u32 configStatus = 0xFFFFFFFF;
};

AccountData* s_data = new AccountData;

CharacterRecord* FindCharacter(const wchar* name) {
    for (u32 i = 0; i < s_data->characters.Count(); ++i) {
        if (!StrCmp(s_data->characters[i].name, name, GC_CHARACTER_NAME_CHARS))
            return &s_data->characters[i];
    }
    return nullptr;
}

void CopyName(wchar* out, const wchar* name, u32 chars) {
    std::memset(out, 0, chars * sizeof(wchar));
    StrCopy(out, name ? name : u"", chars);
}

// ---- requests -------------------------------------------------------------------------------
class CTransConfig final : public GcTrans {
public:
    CTransConfig() : GcTrans(TRANS_AUTH | KIND_CONFIG, GC_PROTOCOL_AUTH) {}
    void Send() override { AuthSendConfig(m_id, m_bytes, m_data); }
    void OnComplete() override {
        u8 payload[8];
        ErrInfoWrite(m_errInfo, payload);
        Notify(GC_NOTIFY_CONFIG_STORED, payload, 8);
    }
    u32 m_bytes = 0;
    u8 m_data[GC_CONFIG_DATA_BYTES] = {};
};

class CTransWorld final : public GcTrans {
public:
    CTransWorld(u32 kind) : GcTrans(TRANS_AUTH | kind, GC_PROTOCOL_AUTH) {}
    void Send() override {
        if (Kind() == KIND_SELECT_WORLD)
            AuthSendSelectWorld(m_id, m_world, m_guest);
        else
            AuthSendWorldTransfer(m_id, m_world, m_value);
    }
    void OnComplete() override {
        if (!m_errInfo.error && !(Kind() == KIND_SELECT_WORLD && m_guest))
            s_data->homeWorld = m_world;
        if (m_errInfo.error == 58 && GcLastErrorIs1032()) {
            GcLoginStatePost();
            return;
        }
        u8 payload[8];
        ErrInfoWrite(m_errInfo, payload);
        Notify(GC_NOTIFY_WORLD, payload, 8);
    }
    u32 m_world = 0;
    u8 m_guest = 0;
    u32 m_value = 0;
};

class CTransName final : public GcTrans {
public:
    CTransName(u32 kind) : GcTrans(TRANS_AUTH | kind, GC_PROTOCOL_AUTH) {}
    void Send() override {
        if (!StrCmp(s_data->character, m_name, GC_CHARACTER_NAME_CHARS)) {
            s_data->character[0] = 0;
            if (Kind() == KIND_PLAY)
                std::memset(s_data->values + 16, 0, 16);
        }
        switch (Kind()) {
        case KIND_CHARACTER:
            AuthSendCharacter(m_id, m_name);
            break;
        case KIND_PLAY:
            AuthSendPlay(m_id, m_name);
            break;
        case KIND_RENAME:
            AuthSendRename(m_id, m_name, m_newName);
            break;
        default:
            break;
        }
    }
    void SetServer(const NetAddress* address, u32 value) override {
        m_server = *address;
        m_value = value;
    }
    void OnComplete() override {
        u8 payload[96] = {};
        ErrInfoWrite(m_errInfo, payload);
        std::memcpy(payload + 8, m_name, sizeof(m_name));
        if (Kind() == KIND_CHARACTER) {
            if (!m_errInfo.error)
                AccountCharacterFindOrAdd(m_name)->state = 3600;
            Notify(GC_NOTIFY_CHARACTER, payload, 48);
        } else if (Kind() == KIND_PLAY) {
            std::memcpy(payload + 48, &m_server, sizeof(NetAddress));
            std::memcpy(payload + 76, s_data->values + 16, 16);
            Put32(payload + 92, m_value);
            Notify(GC_NOTIFY_PLAY, payload, 96);
        } else {
            if (!m_errInfo.error) {
                CharacterRecord* record = AccountCharacterFindOrAdd(m_name);
                CopyName(record->name, m_newName, GC_CHARACTER_NAME_CHARS);
                record->word = 0;
            }
            std::memcpy(payload + 48, m_newName, sizeof(m_newName));
            Notify(GC_NOTIFY_RENAME, payload, 88);
        }
    }
    wchar m_name[GC_CHARACTER_NAME_CHARS] = {};
    wchar m_newName[GC_CHARACTER_NAME_CHARS] = {};
    NetAddress m_server{};
    u32 m_value = 0;
};

class CTransListRefresh final : public GcTrans {
public:
    CTransListRefresh() : GcTrans(TRANS_AUTH | KIND_LIST_REFRESH, GC_PROTOCOL_AUTH) {}
    void Send() override { AuthSendListRefresh(m_id); }
    void OnComplete() override {
        u8 payload[8];
        ErrInfoWrite(m_errInfo, payload);
        Notify(GC_NOTIFY_LIST_REFRESH, payload, 8);
    }
};

class CTransNameChange final : public GcTrans {
public:
    CTransNameChange() : GcTrans(TRANS_AUTH | KIND_NAME_CHANGE, GC_PROTOCOL_AUTH) {}
    void Send() override { AuthSendNameChange(m_id, m_value, m_name); }
    void OnComplete() override {
        u8 payload[76] = {};
        ErrInfoWrite(m_errInfo, payload);
        Put32(payload + 8, m_value);
        std::memcpy(payload + 12, m_name, sizeof(m_name));
        Notify(GC_NOTIFY_NAME_CHANGE, payload, 76);
    }
    u32 m_value = 0;
    wchar m_name[32] = {};
};

}  // namespace

// The game-side request (kind 19); its reply arrives with auth message 20.
class CTransGameRequest final : public GcTrans {
public:
    CTransGameRequest() : GcTrans(TRANS_AUTH | TRANS_GAME_RELATED | KIND_GAME_REQUEST, GC_PROTOCOL_AUTH) {}
    void Send() override { AuthSendGameRequest(m_id, m_words, m_value); }
    void SetServer(const NetAddress* address, u32 value) override {
        m_server = *address;
        m_replyWord = value;
    }
    void OnComplete() override {
        u8 payload[96] = {};
        ErrInfoWrite(m_errInfo, payload);
        GameRequestFields(this, payload + 8);
        for (u32 i = 0; i < 3; ++i)
            Put32(payload + 44 + i * 4, m_reply[i]);
        std::memcpy(payload + 56, &m_server, sizeof(NetAddress));
        Put32(payload + 84, m_replyWord);
        Notify(GC_NOTIFY_GAME_REQUEST, payload, 96);
    }
    u32 m_words[5] = {};
    u8 m_value[16] = {};
    u32 m_reply[3] = {};
    NetAddress m_server{};
    u32 m_replyWord = 0;
};

void Gc::GameRequestReply(GcTrans* trans, const u32 words[3], const NetAddress* address, u32 word) {
    CTransGameRequest* request = static_cast<CTransGameRequest*>(trans);
    std::memcpy(request->m_reply, words, 12);
    request->m_server = *address;
    request->m_replyWord = word;
}

void Gc::GameRequestFields(const GcTrans* trans, u8 out[36]) {
    const CTransGameRequest* request = static_cast<const CTransGameRequest*>(trans);
    for (u32 i = 0; i < 5; ++i)
        Put32(out + i * 4, request->m_words[i]);
    std::memcpy(out + 20, request->m_value, 16);
}

// ---- account data ---------------------------------------------------------------------------
void Gc::AccountRecordToBytes(const GcAuthMsgs::SrvAccountRecord& record, u8 out[16]) {
    out[0] = u8(record.id);
    out[1] = u8(record.id >> 8);
    out[2] = u8(record.value);
    out[3] = u8(record.value >> 8);
    for (u32 i = 0; i < 3; ++i)
        Put32(out + 4 + i * 4, record.words[i]);
}

void Gc::AccountSetLoginName(const wchar* name) {
    wchar plain[GC_LOGIN_NAME_CHARS] = {};
    StrCopy(plain, name ? name : u"", GC_LOGIN_NAME_CHARS);
    const u8* bytes = reinterpret_cast<const u8*>(plain);
    for (u32 i = 0; i < LOGIN_NAME_WORDS; ++i)
        s_data->loginName[i] = Get32(bytes + i * 4) ^ SCRAMBLE_WORD;
    MemZeroSmall(plain, sizeof(plain));
}

void Gc::AccountTakeLogin(const GcTransAccountLogin& login) {
    s_data->homeWorld = login.m_homeWorld;
    s_data->territory = login.m_territory;
    std::memcpy(s_data->values, login.m_valueA, 16);
    std::memcpy(s_data->values + 16, login.m_valueB, 16);
    s_data->accountType = login.m_accountType;
    s_data->eula = login.m_eula & 0xFF;
    s_data->serverBase = login.m_serverTime;
    s_data->localBase = TimeGetSeconds();
    s_data->tableCount = login.m_recordCount < 50 ? login.m_recordCount : 50;
    std::memcpy(s_data->table, login.m_records, sizeof(s_data->table));
    AccountSetLoginName(login.m_loginName);
    std::memset(s_data->shortString, 0, sizeof(s_data->shortString));
    StrCopy(s_data->shortString, login.m_thirdString, GC_SHORT_STRING_CHARS + 1);
    CopyName(s_data->character, login.m_characterName, GC_CHARACTER_NAME_CHARS);
    if (!s_data->character[0] && s_data->characters.Count())
        CopyName(s_data->character, s_data->characters[0].name, GC_CHARACTER_NAME_CHARS);
}

void Gc::AccountSetConfig(u32 bytes, const u8* data) {
    s_data->configBytes = bytes < GC_CONFIG_DATA_BYTES ? bytes : GC_CONFIG_DATA_BYTES;
    if (s_data->configBytes)
        std::memcpy(s_data->config, data, s_data->configBytes);
    s_data->configStatus = 0;
}

void Gc::AccountSetSecondClock(u32 word, u32 base) {
    s_data->clockWord = word;
    (void)base;
    s_data->clockLocalBase = TimeGetSeconds();
}

void Gc::AccountReplaceTable(u32 count, const u8 (*records)[16]) {
    s_data->tableCount = count < 50 ? count : 50;
    std::memcpy(s_data->table, records, s_data->tableCount * 16);
}

void Gc::AccountFeatureSet(u32 key, u32 value) {
    s_data->features[key] = value;
}

void Gc::AccountWorldStageClear() {
    s_data->worldStage.Clear();
}

void Gc::AccountWorldStageAdd(const WorldRecord& record) {
    s_data->worldStage.Add(record);
}

void Gc::AccountWorldCommit() {
    s_data->worlds = s_data->worldStage;
}

CharacterRecord* Gc::AccountCharacterFindOrAdd(const wchar* name) {
    if (CharacterRecord* found = FindCharacter(name))
        return found;
    CharacterRecord* record = s_data->characters.New();
    std::memset(record, 0, sizeof(*record));
    CopyName(record->name, name, GC_CHARACTER_NAME_CHARS);
    return record;
}

void Gc::AccountCharactersClear() {
    s_data->characters.Clear();
}

void Gc::AccountSetHomeWorld(u32 world) {
    s_data->homeWorld = world;
}

void Gc::AccountSetValueB(const u8 value[16]) {
    std::memcpy(s_data->values + 16, value, 16);
}

void Gc::AccountZeroValues() {
    std::memset(s_data->values, 0, 32);
}

void Gc::AccountCurrentCharacterSet(const wchar* name) {
    CopyName(s_data->character, name, GC_CHARACTER_NAME_CHARS);
}

const wchar* Gc::AccountCurrentCharacter() {
    return s_data->character;
}

const u8* Gc::AccountValues() {
    return s_data->values;
}

void Gc::AccountSetEula(u8 version) {
    s_data->eula = version;
}

void Gc::AccountReset() {
    delete s_data;
    s_data = new AccountData;
    for (u32 i = 0; i < LOGIN_NAME_WORDS; ++i)
        s_data->loginName[i] = SCRAMBLE_WORD;
}

void GcAccountDataClear() {
    s_data->character[0] = 0;
    std::memset(s_data->values, 0, 32);
    s_data->features.clear();
    s_data->tableCount = 0;
    s_data->configStatus = 0xFFFFFFFF;
    s_data->accountType = 0;
    s_data->eula = 0;
}

// ---- queries --------------------------------------------------------------------------------
bool GcAccountRecordGet(u32 index, CharacterRecord* out) {
    if (index >= s_data->characters.Count()) {
        std::memset(out, 0, sizeof(*out));
        return false;
    }
    *out = s_data->characters[index];
    return true;
}

u32 GcAccountRecordCount() {
    return s_data->characters.Count();
}

void GcCharacterFind(const wchar* name, CharacterRecord* out) {
    std::memset(out, 0, sizeof(*out));
    if (const CharacterRecord* found = FindCharacter(name ? name : s_data->character))
        *out = *found;
}

void GcCharacterDataSet(const wchar* name, const u8 id[16], u32 bytes, const u8* data) {
    ASSERT(bytes <= GC_CHARACTER_DATA_BYTES);
    if (bytes > GC_CHARACTER_DATA_BYTES)
        bytes = GC_CHARACTER_DATA_BYTES;
    CharacterRecord* record = AccountCharacterFindOrAdd(name);
    std::memcpy(record->id, id, 16);
    record->dataBytes = bytes;
    if (bytes)
        std::memcpy(record->data, data, bytes);
}

u16 GcAccountTableLookup(u16 id) {
    for (u32 i = 0; i < s_data->tableCount; ++i) {
        const u8* r = s_data->table[i];
        if (u16(r[0] | r[1] << 8) == id)
            return u16(r[2] | r[3] << 8);
    }
    return 0;
}

u32 GcFeatureGet(u32 key) {
    auto it = s_data->features.find(key);
    return it == s_data->features.end() ? 0 : it->second;
}

u32 GcHomeShardGet() {
    return s_data->homeWorld;
}

u32 GcHomeRegionGet() {
    return ShardIdToRegion(s_data->homeWorld);
}

u32 GcTerritoryGet() {
    return s_data->territory;
}

u32 GcAccountTypeGet() {
    return s_data->accountType;
}

u32 GcEulaVersionGet() {
    return s_data->eula;
}

u32 GcServerTimeGet() {
    ASSERT_TEXT(s_data->serverBase, "s_authBaseTime");
    ASSERT_TEXT(s_data->localBase, "s_localBaseTime");
    return s_data->serverBase + (TimeGetSeconds() - s_data->localBase);
}

u32 GcSecondClockGet() {
    return s_data->clockLocalBase ? s_data->clockWord + (TimeGetSeconds() - s_data->clockLocalBase) : 0;
}

u32 GcSecondClockWordGet() {
    return s_data->clockWord;
}

void GcLoginNameGet(wchar* buffer, u32 chars) {
    ASSERT(buffer);
    if (!buffer || !chars)
        return;
    u8 bytes[GC_LOGIN_NAME_CHARS * 2];
    for (u32 i = 0; i < LOGIN_NAME_WORDS; ++i)
        Put32(bytes + i * 4, s_data->loginName[i] ^ SCRAMBLE_WORD);
    wchar plain[GC_LOGIN_NAME_CHARS];
    std::memcpy(plain, bytes, sizeof(plain));
    plain[GC_LOGIN_NAME_CHARS - 1] = 0;
    StrCopy(buffer, plain, chars);
    MemZeroSmall(bytes, sizeof(bytes));
    MemZeroSmall(plain, sizeof(plain));
}

const wchar* GcShortStringGet() {
    return s_data->shortString;
}

void GcConfigDataGet(u8* out, u32* bytes) {
    ASSERT_TEXT(out, "data");
    ASSERT(s_data->configStatus != 0xFFFFFFFF);
    *bytes = 0;
    if (!out || s_data->configStatus == 0xFFFFFFFF)
        return;
    std::memcpy(out, s_data->config, s_data->configBytes);
    *bytes = s_data->configBytes;
}

u32 GcWorldCount() {
    return s_data->worlds.Count();
}

bool GcWorldGet(u32 index, WorldRecord* out) {
    if (index >= s_data->worlds.Count()) {
        std::memset(out, 0, sizeof(*out));
        return false;
    }
    *out = s_data->worlds[index];
    return true;
}

namespace {
const WorldRecord* FindWorld(u32 world) {
    for (u32 i = 0; i < s_data->worlds.Count(); ++i) {
        if (s_data->worlds[i].world == world)
            return &s_data->worlds[i];
    }
    return nullptr;
}
}  // namespace

u32 GcWorldWord2(u32 world) {
    const WorldRecord* r = FindWorld(world);
    return r ? r->word2 : 0;
}

u32 GcWorldWord3(u32 world) {
    const WorldRecord* r = FindWorld(world);
    return r ? r->word3 : 0;
}

u32 GcWorldWord3Seconds(u32 world) {
    return GcWorldWord3(world) * 3600;
}

// ---- requests -------------------------------------------------------------------------------
bool GcConfigDataStore(u32 bytes, const u8* data) {
    ASSERT_TEXT(bytes <= GC_CONFIG_DATA_BYTES, "bytes <= sizeof(trans->m_configData)");
    if (bytes > GC_CONFIG_DATA_BYTES)
        return false;
    if (s_data->configStatus == 0xFFFFFFFF)
        return false;
    if (!s_data->configStatus && bytes == s_data->configBytes &&
        (!bytes || !std::memcmp(data, s_data->config, bytes)))
        return true;
    s_data->configBytes = bytes;
    if (bytes)
        std::memcpy(s_data->config, data, bytes);
    CTransConfig* trans = new CTransConfig;
    trans->m_bytes = bytes;
    if (bytes)
        std::memcpy(trans->m_data, data, bytes);
    TransQueue(trans);
    GcTransPumpAll();
    return true;
}

namespace {
void QueueWorld(u32 kind, u32 world, u8 guest, u32 value) {
    CTransWorld* trans = new CTransWorld(kind);
    trans->m_world = world;
    trans->m_guest = guest;
    trans->m_value = value;
    TransQueue(trans);
    GcTransPumpAll();
}

void QueueName(u32 kind, const wchar* name, const wchar* newName) {
    CTransName* trans = new CTransName(kind);
    CopyName(trans->m_name, name, GC_CHARACTER_NAME_CHARS);
    CopyName(trans->m_newName, newName, GC_CHARACTER_NAME_CHARS);
    TransQueue(trans);
    GcTransPumpAll();
}
}  // namespace

void GcWorldSelect(u32 world) {
    QueueWorld(KIND_SELECT_WORLD, world, 0, 0);
}

void GcWorldGuest(u32 world) {
    QueueWorld(KIND_SELECT_WORLD, world, 1, 0);
}

void GcWorldTransfer(u32 world) {
    QueueWorld(KIND_WORLD_TRANSFER, world, 0, GcWorldWord2(world));
}

void GcCharacterRequest(const wchar* name) {
    QueueName(KIND_CHARACTER, name, nullptr);
}

void GcCharacterPlay(const wchar* name) {
    QueueName(KIND_PLAY, name, nullptr);
}

void GcCharacterRename(const wchar* oldName, const wchar* newName) {
    QueueName(KIND_RENAME, oldName, newName);
}

void GcGameRequest(u32 a, u32 b, u32 c, u32 d, const wchar* characterName, const u8 valueB[16],
                   u32 e, const u8 value[16]) {
    GcTransCancel(0x40000000);
    CopyName(s_data->character, characterName, GC_CHARACTER_NAME_CHARS);
    if (valueB)
        std::memcpy(s_data->values + 16, valueB, 16);
    CTransGameRequest* trans = new CTransGameRequest;
    const u32 words[5] = {a, b, c, d, e};
    std::memcpy(trans->m_words, words, sizeof(words));
    if (value)
        std::memcpy(trans->m_value, value, 16);
    TransQueue(trans);
    GcTransPumpAll();
}

void GcGameRequestEmpty() {
    const u8 zero[16] = {};
    GcTransCancel(0x40000000);
    CTransGameRequest* trans = new CTransGameRequest;
    trans->m_words[0] = 1;
    std::memcpy(trans->m_value, zero, 16);
    TransQueue(trans);
    GcTransPumpAll();
}

void GcCharacterListRefresh() {
    AccountCharactersClear();
    TransQueue(new CTransListRefresh);
    GcTransPumpAll();
}

void GcNameChange(u32 value, const wchar* name) {
    CTransNameChange* trans = new CTransNameChange;
    trans->m_value = value;
    StrCopy(trans->m_name, name ? name : u"", 32);
    TransQueue(trans);
    GcTransPumpAll();
}

void GcEulaAccept(u8 version) {
    ErrInfo status;
    u32 serial = 0;
    GcAuthStatus(&status, &serial);
    if (status.error)
        return;
    GcAuthSendEula(version);
    s_data->eula = version;
}

void GcSetLanguage(u32 language) {
    if (language < 6)
        GcAuthSetLanguage(language);
}
