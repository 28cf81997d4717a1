// Services/StsInetSocket/StsInetListen.cpp
// The STS listener: reads the first request of an accepted text connection, works out its
// connection type (Sts/Connect, "X-Sts-Connect", plain HTTP) and hands the connection to the
// manager registered for that type (kind 3 of the listener registry).
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/StsInetSocket/StsInetPrivate.h"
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
    StsInetDispatchData dispatch{};
    u32 rest = 0;
    dispatch.consumed = &rest;
    const u32 state = StsInetListenFeed(m_msg, &m_bytes, bytes, data, &dispatch);
    if (state == STS_LISTEN_MORE)
        return true;
    m_done = true;
    if (state == STS_LISTEN_REFUSED)
        return true;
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

u32 StsInetListenFeed(CInetMsg* msg, std::vector<u8>* kept, u32 bytes, const u8* data,
                      StsInetDispatchData* dispatch) {
    const size_t start = kept->size();
    kept->insert(kept->end(), data, data + bytes);
    bool complete = false;
    u32 used = 0;
    // Feed from the copy: a message in one piece keeps pointers into it.
    if (!msg->Feed(&complete, &used, kept->data() + start, bytes)) {
        LogWrite(LOG_ERROR, "StsInetListen: %s", msg->GetError() ? msg->GetError() : "");
        return STS_LISTEN_REFUSED;
    }
    if (!complete)
        return STS_LISTEN_MORE;
    if (!StsConnectParse(msg, &dispatch->accept))
        return STS_LISTEN_REFUSED;
    dispatch->message = dispatch->accept.message ? msg : (StsInetCommandOf(msg) ? msg : nullptr);
    dispatch->bytes = bytes - used;
    dispatch->data = kept->data() + start + used;
    return STS_LISTEN_READY;
}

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
