// Services/StsInetSocket/StsInetListen.cpp
// The STS listener: reads the first request of an accepted text connection, works out its
// connection type (Sts/Connect, "X-Sts-Connect", plain HTTP) and hands the connection to the
// manager registered for that type (kind 3 of the listener registry).
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/StsInetSocket/StsInetSocket.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include <cstring>
#include <map>
#include <vector>

namespace {

const u8 s_textTypes[] = {'G', 'P', 'D'};

// One accepted connection until its first message is read.
class CListenConn final : public IZantrelSocketNotify {
public:
    CListenConn(const ZantrelAcceptRecord& record)
        : m_remote(record.remote), m_local(record.local),
          m_msg(CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH)) {}
    ~CListenConn() override { delete m_msg; }

    bool OnConnected(CZantrelSocket*, const ZantrelConnectRecord*) override { return false; }
    void OnConnectFailed(const ZantrelConnectRecord*) override {}
    u32 OnAccept(CZantrelSocket*, const ZantrelAcceptRecord*) override { return 0; }
    void OnDisconnected(CZantrelSocket* connection) override {
        connection->Release();
        delete this;
    }
    bool OnReceive(CZantrelSocket* connection, u32 bytes, const u8* data, u32* consumed) override;

    // Bytes before any receive (the type byte and what came with the accept).
    void Prime(CZantrelSocket* connection, u32 bytes, const u8* data) {
        u32 consumed = 0;
        if (bytes)
            OnReceive(connection, bytes, data, &consumed);
    }

private:
    NetAddress m_remote;
    NetAddress m_local;
    CInetMsg* m_msg;
    std::vector<u8> m_bytes;  // the first message's bytes (its parse keeps pointers into them)
    bool m_done = false;
};

bool CListenConn::OnReceive(CZantrelSocket* connection, u32 bytes, const u8* data, u32* consumed) {
    *consumed = bytes;
    if (m_done)
        return true;  // refused: kept until the peer closes
    const size_t start = m_bytes.size();
    m_bytes.insert(m_bytes.end(), data, data + bytes);
    bool complete = false;
    u32 used = 0;
    // Feed from the copy: a message in one piece keeps pointers into it.
    if (!m_msg->Feed(&complete, &used, m_bytes.data() + start, bytes)) {
        LogWrite(LOG_ERROR, "StsInetListen: %s", m_msg->GetError() ? m_msg->GetError() : "");
        m_done = true;
        return true;
    }
    if (!complete)
        return true;
    m_done = true;
    StsInetDispatchData dispatch{};
    if (!StsConnectParse(m_msg, &dispatch.accept))
        return true;
    dispatch.message = dispatch.accept.message ? m_msg : (StsInetCommandOf(m_msg) ? m_msg : nullptr);
    dispatch.bytes = bytes - used;
    dispatch.data = m_bytes.data() + start + used;
    u32 rest = 0;
    dispatch.consumed = &rest;
    ZantrelAcceptRecord record{};
    record.remote = m_remote;
    record.local = m_local;
    record.x = dispatch.accept.build;
    record.y = dispatch.accept.program;
    record.connection = connection;
    record.type = dispatch.accept.connType;
    record.bytes = sizeof(dispatch);
    record.data = reinterpret_cast<const u8*>(&dispatch);
    u32 taken = 0;
    record.consumed = &taken;
    u32 result = 0;
    if (!ListenerDispatch(ZANTREL_KIND_STS, connection, &record, 0, &result) || !result)
        return true;
    // The manager's socket is the connection's notify now.
    connection->Release();
    delete this;
    return true;
}

// The text listener shared by every manager.
class CTextListener final : public IZantrelSocketNotify {
public:
    bool OnConnected(CZantrelSocket*, const ZantrelConnectRecord*) override { return false; }
    void OnConnectFailed(const ZantrelConnectRecord*) override {}
    u32 OnAccept(CZantrelSocket* connection, const ZantrelAcceptRecord* record) override {
        CListenConn* listen = new CListenConn(*record);
        connection->AddRef();
        connection->SetNotify(listen);
        *record->consumed = record->bytes;
        std::vector<u8> first;
        // A G, P or D belongs to the request line: it is fed back first.
        if (record->type == 'G' || record->type == 'P' || record->type == 'D')
            first.push_back(u8(record->type));
        first.insert(first.end(), record->data, record->data + record->bytes);
        listen->Prime(connection, u32(first.size()), first.data());
        return 1;
    }
    void OnDisconnected(CZantrelSocket*) override {}
    bool OnReceive(CZantrelSocket*, u32, const u8*, u32* consumed) override {
        *consumed = 0;
        return false;
    }
};

CCritSect s_lock;
CTextListener s_text;
u32 s_registrations = 0;
std::map<u32, u32> s_typedBytes;  // extra type bytes of typed managers, counted

}  // namespace

void StsInetListenRegister(IZantrelSocketNotify* listener, u32 connType, u32 x, u32 y,
                           u32 optionFlags) {
    CLockGuard guard(s_lock);
    if (!s_registrations++) {
        for (u8 type : s_textTypes)
            ListenerRegister(ZANTREL_KIND_TYPE_BYTE, type, &s_text, 0, 0, nullptr);
    }
    if (optionFlags & STS_MGR_FLAG_TYPED_CONNECTION) {
        ASSERT_TEXT(connType > 0xFF, "connType > MAX_BYTE");
        if (!s_typedBytes[connType & 0xFF]++)
            ListenerRegister(ZANTREL_KIND_TYPE_BYTE, connType & 0xFF, &s_text, 0, 0, nullptr);
    }
    ListenerRegister(ZANTREL_KIND_STS, connType, listener, x, y, nullptr);
}

void StsInetListenUnregister(IZantrelSocketNotify* listener, u32 connType, u32 x, u32 y,
                             u32 optionFlags) {
    CLockGuard guard(s_lock);
    ListenerUnregister(ZANTREL_KIND_STS, connType, listener, x, y, nullptr);
    if ((optionFlags & STS_MGR_FLAG_TYPED_CONNECTION) && s_typedBytes[connType & 0xFF] &&
        !--s_typedBytes[connType & 0xFF])
        ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, connType & 0xFF, &s_text, 0, 0, nullptr);
    if (s_registrations && !--s_registrations) {
        for (u8 type : s_textTypes)
            ListenerUnregister(ZANTREL_KIND_TYPE_BYTE, type, &s_text, 0, 0, nullptr);
    }
}
