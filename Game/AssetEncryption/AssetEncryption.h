// Game/AssetEncryption/AssetEncryption.h
// The asset-encryption client: the keys the game server discloses for encrypted assets (asset
// type 1: voice lines by voice id), decryption in place, key requests for missing keys, and
// diagnostic chat notices.
//
// The context lives in slot 14 of each property context (created with it, destroyed with it).
// Its operations run on the client context thread (asserted where keys are read or written);
// the context takes no lock. Chat notices go through an installed notice port and key requests
// through an installed game-connection port; until those are installed, notices are logged and
// requests are dropped with one log line per pair. Key values are never logged.
#pragma once

#include "Core/Basics/Types.h"

#include <unordered_map>

struct MsgConn;
struct MsgFieldDef;

constexpr u32 GAE_MODULE = 38;
constexpr u32 GAE_SLOT = 14;
constexpr u32 GAE_ASSET_TYPE_VOICE = 1;
constexpr u32 GAE_MAX_VO_KEYS = 64;
constexpr u32 GAE_NOTICE_CHANNEL = 14;
constexpr u32 GAE_NOTICE_STYLE = 6;

enum : u16 {
    GAE_CLI_KEY_REQUEST_ID = 235,
    GAE_SRV_VO_KEYS_ID = 749,
};

// Unpacked messages of module 38 (byte-packed, as the message layer lays them out).
#pragma pack(push, 1)
struct GAE_CLI_KEY_REQUEST {
    u16 msgId;
    u32 assetType;
    u32 assetId;
};
struct GAE_SRV_VO_KEY {
    u32 voiceId;
    u64 key;
};
struct GAE_SRV_VO_KEYS {
    u16 msgId;
    u8 count;
    const GAE_SRV_VO_KEY* keys;
};
#pragma pack(pop)
static_assert(sizeof(GAE_CLI_KEY_REQUEST) == 10);
static_assert(sizeof(GAE_SRV_VO_KEY) == 12);

extern const MsgFieldDef s_gaeCliKeyRequest[];
extern const MsgFieldDef s_gaeSrvVoKeys[];

namespace AssetEncryptionClient {

class IDecryptNotify {
public:
    virtual void OnDecrypted(u32 assetType, u32 assetId, u8* data, u32 byteCount, u32 userValue,
                             bool success) = 0;

protected:
    ~IDecryptNotify() = default;
};

// The known keys by (asset type, asset id); a key of 0 marks an asset stored in the clear.
class CKeyTable {
public:
    CKeyTable() = default;
    virtual ~CKeyTable();
    CKeyTable(const CKeyTable&) = delete;
    CKeyTable& operator=(const CKeyTable&) = delete;

    void Reset();
    // Inserts the pair or replaces its key.
    void Set(u32 assetType, u32 assetId, u64 key);
    // The pair's key, or null when it has none.
    const u64* Find(u32 assetType, u32 assetId) const;
    u32 Count() const { return u32(m_keys.size()); }

private:
    std::unordered_map<u64, u64> m_keys;
};

class CContext final {
public:
    CContext() = default;
    CContext(const CContext&) = delete;
    CContext& operator=(const CContext&) = delete;

    virtual void SetKey(u32 assetType, u32 assetId, u64 key);
    // Pair (1, 0) and a key of 0 succeed untouched; a missing key calls ReportMissingKey and
    // fails; otherwise the bytes are deciphered in place. The callback (when given) is then
    // called once with the result.
    virtual void Decrypt(u32 assetType, u32 assetId, u8* data, u32 byteCount, u32 userValue,
                         IDecryptNotify* callback);
    // Not supported by the client: asserts "false".
    virtual void Unsupported(u32 a, u32 b, u32 c, u32 d);
    virtual void Start();
    virtual void Stop();
    virtual void ReportMissingKey(u32 assetType, u32 assetId);
    virtual void ToggleDebugLogging();

    // Other names callers use for SetKey.
    void SetAssetKey(u32 assetType, u32 assetId, u64 key) { SetKey(assetType, assetId, key); }
    void AddDecryptionKey(u32 assetType, u32 assetId, u32 keyLow, u32 keyHigh) {
        SetKey(assetType, assetId, u64(keyHigh) << 32 | keyLow);
    }

    bool GetDebugLogging() const { return m_debugLogging != 0; }
    const CKeyTable& GetKeyTable() const { return m_keyTable; }

private:
    u32 m_debugLogging = 0;
    CKeyTable m_keyTable;
};

}  // namespace AssetEncryptionClient

// The context of the current thread's property context; null without one, or when it was made
// without its slots.
AssetEncryptionClient::CContext* AssetEncryptionClientContext();
void* GaeContextCreate();
void GaeContextDestroy(void* context);

// Sends GAE_CLI_KEY_REQUEST for the pair on the game connection.
void SendKeyRequest(u32 assetType, u32 assetId);
inline void GaeCliSendKeyRequest(u32 assetType, u32 assetId) {
    SendKeyRequest(assetType, assetId);
}
// The receive function of GAE_SRV_VO_KEYS: SetKey(1, voice id, key) per element; true.
bool RecvVoKeys(void* contextWord, const void* unpackedMessage);

// ---- Ports installed at start-up ----------------------------------------------------------------
// Local chat notices, shaped like the chat client's notice operation.
class IGaeChatNoticePort {
public:
    virtual void AddNotice(u32 channel, u32 styleFlags, const wchar* codedText) = 0;

protected:
    ~IGaeChatNoticePort() = default;
};
// Sends an unpacked message on the game connection; false when there is none.
class IGaeGameConnPort {
public:
    virtual bool Send(u32 bytes, const void* unpackedMessage) = 0;

protected:
    ~IGaeGameConnPort() = default;
};
// Null puts the defaults back: notices are logged; sends use the installed game-connection
// getter (GcGameConnGet), which gives null until the game connection installs one.
void GaeSetChatNoticePort(IGaeChatNoticePort* port);
void GaeSetGameConnPort(IGaeGameConnPort* port);
using GcGameConnGetFunc = MsgConn* (*)();
void GaeSetGameConnGetter(GcGameConnGetFunc getter);
