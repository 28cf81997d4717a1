// Game/AssetEncryption/GaeCliContext.cpp
// [Keys] the key table; [Context] the operations; [Ports] notices and sends; [Module] slot 14
// and message module 38.
#include "Game/AssetEncryption/AssetEncryption.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Thread.h"
#include "Engine/Text/TextCoded.h"
#include "Services/Crypt/Crypt.h"
#include "Services/Msg/Msg.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <utility>

using namespace AssetEncryptionClient;

// ---------------------------------------------------------------------------------------------
// [Keys]

namespace AssetEncryptionClient {

namespace {
u64 Pair(u32 assetType, u32 assetId) {
    return u64(assetType) << 32 | assetId;
}
}  // namespace

CKeyTable::~CKeyTable() {
    m_keys.clear();
    ASSERT(m_keys.size() == 0);
}

void CKeyTable::Reset() {
    m_keys.clear();
    ASSERT(m_keys.size() == 0);
}

void CKeyTable::Set(u32 assetType, u32 assetId, u64 key) {
    m_keys[Pair(assetType, assetId)] = key;
}

const u64* CKeyTable::Find(u32 assetType, u32 assetId) const {
    auto it = m_keys.find(Pair(assetType, assetId));
    return it == m_keys.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// [Context]

namespace {
void PostNotice(const wchar* coded);
}

void CContext::SetKey(u32 assetType, u32 assetId, u64 key) {
    ASSERT_THREAD_ROLE(THREAD_ROLE_CLIENT_CONTEXT);
    m_keyTable.Set(assetType, assetId, key);
}

void CContext::Decrypt(u32 assetType, u32 assetId, u8* data, u32 byteCount, u32 userValue,
                       IDecryptNotify* callback) {
    ASSERT_THREAD_ROLE(THREAD_ROLE_CLIENT_CONTEXT);
    bool success = true;
    if (!(assetType == GAE_ASSET_TYPE_VOICE && assetId == 0)) {
        const u64* key = m_keyTable.Find(assetType, assetId);
        if (!key) {
            ReportMissingKey(assetType, assetId);
            success = false;
        } else if (*key && data && byteCount) {
            u8 keyBytes[8];
            for (int i = 0; i < 8; ++i)
                keyBytes[i] = u8(*key >> (8 * i));
            CKeyRc4 rc4;
            rc4.SetKey(8, keyBytes);
            rc4.DecryptRaw(data, data, byteCount);
            std::memset(keyBytes, 0, sizeof keyBytes);
        }
    }
    if (callback)
        callback->OnDecrypted(assetType, assetId, data, byteCount, userValue, success);
}

void CContext::Unsupported(u32, u32, u32, u32) {
    ASSERT(false);
}

void CContext::Start() {}

void CContext::Stop() {}

void CContext::ReportMissingKey(u32 assetType, u32 assetId) {
    SendKeyRequest(assetType, assetId);
    if (m_debugLogging != 1)
        return;
    wchar text[160];
    StrPrintf(text, 160,
              u"Asset encryption warning: Missing decryption key for content id %u of asset type %u",
              assetId, assetType);
    PostNotice(TextLiteralToCoded(text));
}

void CContext::ToggleDebugLogging() {
    m_debugLogging = m_debugLogging ? 0 : 1;
    PostNotice(TextLiteralToCoded(m_debugLogging ? u"Asset encryption debug logging enabled."
                                                 : u"Asset encryption debug logging disabled."));
}

}  // namespace AssetEncryptionClient

// ---------------------------------------------------------------------------------------------
// [Ports]

namespace {

std::mutex s_portLock;
IGaeChatNoticePort* s_noticePort = nullptr;
IGaeGameConnPort* s_connPort = nullptr;
GcGameConnGetFunc s_connGetter = nullptr;
std::set<std::pair<u32, u32>> s_droppedRequests;

}  // namespace

namespace AssetEncryptionClient {
namespace {
void PostNotice(const wchar* coded) {
    IGaeChatNoticePort* port;
    {
        std::lock_guard<std::mutex> guard(s_portLock);
        port = s_noticePort;
    }
    if (port) {
        port->AddNotice(GAE_NOTICE_CHANNEL, GAE_NOTICE_STYLE, coded);
        return;
    }
    LogWrite(LOG_DEBUG, "Asset encryption: chat notice (no chat yet): %S", coded);
}
}  // namespace
}  // namespace AssetEncryptionClient

void GaeSetChatNoticePort(IGaeChatNoticePort* port) {
    std::lock_guard<std::mutex> guard(s_portLock);
    s_noticePort = port;
}

void GaeSetGameConnPort(IGaeGameConnPort* port) {
    std::lock_guard<std::mutex> guard(s_portLock);
    s_connPort = port;
    s_droppedRequests.clear();
}

void GaeSetGameConnGetter(GcGameConnGetFunc getter) {
    std::lock_guard<std::mutex> guard(s_portLock);
    s_connGetter = getter;
}

void SendKeyRequest(u32 assetType, u32 assetId) {
    GAE_CLI_KEY_REQUEST msg;
    msg.msgId = GAE_CLI_KEY_REQUEST_ID;
    msg.assetType = assetType;
    msg.assetId = assetId;
    IGaeGameConnPort* port;
    GcGameConnGetFunc getter;
    {
        std::lock_guard<std::mutex> guard(s_portLock);
        port = s_connPort;
        getter = s_connGetter;
    }
    bool sent = false;
    if (port) {
        sent = port->Send(sizeof msg, &msg);
    } else if (MsgConn* conn = getter ? getter() : nullptr) {
        MsgConnSend(conn, sizeof msg, &msg);
        sent = true;
    }
    if (sent)
        return;
    std::lock_guard<std::mutex> guard(s_portLock);
    if (s_droppedRequests.insert({assetType, assetId}).second)
        LogWrite(LOG_ERROR,
                 "Asset encryption: no game connection; key request for asset type %u id %u "
                 "dropped",
                 assetType, assetId);
}

// ---------------------------------------------------------------------------------------------
// [Module]

CContext* AssetEncryptionClientContext() {
    if (!PropContextGet())
        return nullptr;
    return static_cast<CContext*>(PropGet(GAE_SLOT));
}

void* GaeContextCreate() {
    return new CContext;
}

void GaeContextDestroy(void* context) {
    delete static_cast<CContext*>(context);
}

bool RecvVoKeys(void*, const void* unpackedMessage) {
    const GAE_SRV_VO_KEYS* msg = static_cast<const GAE_SRV_VO_KEYS*>(unpackedMessage);
    CContext* context = AssetEncryptionClientContext();
    // Elements are 12 bytes back to back: read field by field.
    const u8* element = reinterpret_cast<const u8*>(msg->keys);
    for (u32 i = 0; i < msg->count; ++i, element += sizeof(GAE_SRV_VO_KEY)) {
        u32 voiceId;
        u64 key;
        std::memcpy(&voiceId, element, 4);
        std::memcpy(&key, element + 4, 8);
        if (context)
            context->SetKey(GAE_ASSET_TYPE_VOICE, voiceId, key);
        LogWrite(LOG_DEBUG, "[VOKeyMsg] received the key for voiceId %d", i32(voiceId));
    }
    return true;
}

const MsgFieldDef s_gaeCliKeyRequest[] = {
    {MP_MSGID, "GAE_CLI_KEY_REQUEST", GAE_CLI_KEY_REQUEST_ID},
    {MP_DWORD, "assetType"},
    {MP_DWORD, "assetId"},
    {MP_END},
};
namespace {
const MsgFieldDef s_gaeVoKey[] = {{MP_DWORD, "voiceId"}, {MP_QWORD, "key"}, {MP_END}};
}  // namespace
const MsgFieldDef s_gaeSrvVoKeys[] = {
    {MP_MSGID, "GAE_SRV_VO_KEYS", GAE_SRV_VO_KEYS_ID},
    {MP_ARRAY_VAR_SMALL, "keys", GAE_MAX_VO_KEYS, s_gaeVoKey},
    {MP_END},
};

namespace {

const MsgFieldDef* const s_gaeSend[] = {s_gaeCliKeyRequest};
const MsgRecvDef s_gaeRecv[] = {{s_gaeSrvVoKeys, RecvVoKeys}};

const bool s_gaeRegistered = [] {
    PropRegisterCreate(GAE_SLOT, GaeContextCreate);
    PropRegisterDestroy(GAE_SLOT, GaeContextDestroy);
    MsgRegisterProtocol(MSG_PROTOCOL_GAME, 0, 1, s_gaeSend, 1, s_gaeRecv, GAE_MODULE);
    return true;
}();

}  // namespace
