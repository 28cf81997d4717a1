// Services/IoSocket/IoSocket.cpp
// Connection attempts in progress sit in one list under the socket lock, which guards nothing
// else: procedures are called without it. An attempt is entered and started under the lock, so
// its front-end handle is recorded before any event can look for it.
#include "Services/IoSocket/IoSocket.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Sync.h"
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include <new>

class CIoSocket final : public IZantrelSocketNotify {
public:
    CIoSocket(IoSocketProc proc, void* param, u32 connectId)
        : m_proc(proc), m_param(param), m_connectId(connectId) {}
    ~CIoSocket() override {
        if (m_socket)
            m_socket->Release();
    }

    bool OnConnected(CZantrelSocket* connection, const ZantrelConnectRecord* record) override;
    void OnConnectFailed(const ZantrelConnectRecord* record) override;
    u32 OnAccept(CZantrelSocket*, const ZantrelAcceptRecord*) override { return 0; }
    void OnDisconnected(CZantrelSocket* connection) override;
    bool OnReceive(CZantrelSocket* connection, u32 bytes, const u8* data, u32* consumed) override;

    TLink<CIoSocket> m_pendingLink;
    u32 m_connected = 0;  // atomic
    IoSocketProc m_proc;
    void* m_param;
    CZantrelSocket* m_socket = nullptr;
    void* m_userSlot = nullptr;
    u32 m_connectId;
    u32 m_socketCancelId = 0;
};

namespace {

struct SocketModule {
    CCritSect lock;
    TList<CIoSocket> pending{LIST_LINK_OFFSET(CIoSocket, m_pendingLink)};
    u32 nextConnectId = 0;
};

// Never torn down: events may still arrive while statics are destroyed.
alignas(SocketModule) u8 s_moduleStorage[sizeof(SocketModule)];

SocketModule& M() {
    static SocketModule* s_module = new (s_moduleStorage) SocketModule;
    return *s_module;
}

void Unlink(CIoSocket* socket) {
    SocketModule& m = M();
    m.lock.Enter();
    socket->m_pendingLink.Unlink();
    m.lock.Leave();
}

}  // namespace

bool CIoSocket::OnConnected(CZantrelSocket* connection, const ZantrelConnectRecord* record) {
    connection->AddRef();
    m_socket = connection;
    __atomic_store_n(&m_connected, 1u, __ATOMIC_RELEASE);
    Unlink(this);
    const IoSocketConnectRecord event{m_param, m_connectId, record->remote, record->type};
    if (m_proc(this, IO_SOCKET_EVENT_CONNECTED, &event, &m_userSlot))
        return true;
    connection->Disconnect();
    return false;
}

void CIoSocket::OnConnectFailed(const ZantrelConnectRecord* record) {
    Unlink(this);
    const IoSocketConnectRecord event{m_param, m_connectId, record->remote, record->type};
    m_proc(nullptr, IO_SOCKET_EVENT_CONNECT_FAILED, &event, &m_userSlot);
    delete this;
}

void CIoSocket::OnDisconnected(CZantrelSocket*) {
    __atomic_store_n(&m_connected, 0u, __ATOMIC_RELEASE);
    m_proc(this, IO_SOCKET_EVENT_DISCONNECTED, nullptr, &m_userSlot);
}

bool CIoSocket::OnReceive(CZantrelSocket*, u32 bytes, const u8* data, u32* consumed) {
    IoSocketReadRecord event{data, bytes, 0};
    const u32 keep = m_proc(this, IO_SOCKET_EVENT_READ, &event, &m_userSlot);
    *consumed = event.consumed < bytes ? event.consumed : bytes;
    return keep != 0;
}

void IoSocketConnect(u32* connectId, const NetAddress* address, IoSocketProc proc, void* param,
                     u32 headerBytes, const void* header) {
    ASSERT_TEXT(address, "address");
    ASSERT_TEXT(proc, "proc");
    if (connectId)
        *connectId = 0;
    if (!address || !proc)
        return;
    SocketModule& m = M();
    u32 id = AtomicIncrement(&m.nextConnectId);
    if (!id)
        id = AtomicIncrement(&m.nextConnectId);
    CIoSocket* socket = new CIoSocket(proc, param, id);
    m.lock.Enter();
    m.pending.LinkTail(socket);
    if (connectId)
        *connectId = id;
    ZantrelSocketConnect(&socket->m_socketCancelId, address, socket, headerBytes, header);
    m.lock.Leave();
}

void IoSocketCancel(IoSocketProc proc, u32 connectId) {
    SocketModule& m = M();
    m.lock.Enter();
    CIoSocket* next;
    for (CIoSocket* socket = m.pending.Head(); socket; socket = next) {
        next = m.pending.Next(socket);
        if (socket->m_proc != proc || (connectId && socket->m_connectId != connectId))
            continue;
        ASSERT_TEXT(socket->m_socketCancelId, "m_socketCancelId");
        const u32 cancelId = socket->m_socketCancelId;
        socket->m_pendingLink.Unlink();
        // The failure comes on a Socket-pool thread and deletes the object.
        ZantrelSocketConnectCancel(cancelId);
    }
    m.lock.Leave();
}

bool IoSocketSend(CIoSocket* socket, const void* data, u32 bytes) {
    if (!socket || !socket->m_socket || !bytes)
        return false;
    return socket->m_socket->Send(bytes, data);
}

void IoSocketClose(CIoSocket* socket) {
    if (socket && socket->m_socket)
        socket->m_socket->Disconnect();
}

void IoSocketSetNagling(CIoSocket* socket, bool enable) {
    if (socket && socket->m_socket)
        socket->m_socket->SetNagling(enable);
}

void IoSocketDestroy(CIoSocket* socket) {
    if (!socket)
        return;
    const bool connected = __atomic_load_n(&socket->m_connected, __ATOMIC_ACQUIRE);
    ASSERT_TEXT(!connected, "!m_connected");
    if (connected)
        return;  // its events still come: leave it to them rather than free it under them
    Unlink(socket);
    delete socket;
}
