// Core/Platform/Socket.h
// TCP connections and listeners.
//
// A connection is an I/O connection (IoConn.h) offered to its user as ISocket; what happens on it
// is reported to the user's ISocketNotify on Socket-pool threads. Outgoing connections start with
// SocketConnect (an optional first block of data and a time-out); incoming ones come from
// listeners, which the thread "SocketListen" serves; it also enforces the connect time-outs.
//
// Life of a connection: connecting -> open (reading, sending) -> ended -> destroyed.
//   - The outcome of a connect always arrives: OnConnect, or OnConnectFailed (then nothing else).
//   - After OnConnect or OnAccept, OnDisconnect comes exactly once, when the connection has ended:
//     closed by the user, by the peer, by an error, or because reading stopped and nothing else
//     was pending. No call follows it.
//   - The connection holds a reference on itself until OnDisconnect has returned; a user that
//     keeps the ISocket beyond that takes its own (AddRef) and releases it.
// Received bytes collect in a 1,460-byte buffer; OnRead sees all unconsumed bytes and says how
// many it consumed. Sends go out at once when nothing is queued and otherwise join a queue of
// write records (small sends coalesce into 4 KB records) issued one after another.
// Close may be called from any thread, also from inside a notification. Notifications are made
// outside every lock; with more than one Socket-pool thread they may overlap for one connection.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"

constexpr u32 SOCKET_BUFFER_BYTES = 1460;
constexpr u32 SOCKET_WRITE_RECORD_BYTES = 4096;
constexpr u32 SOCKET_CONNECT_TIMEOUT_MS = 10000;  // a time-out of 0 means this
constexpr u32 SOCKET_LISTEN_BACKLOG = 200;
// A queued write this old on a connection at least SOCKET_BACKLOG_CONN_MS old drops the
// connection at the next send.
constexpr u32 SOCKET_BACKLOG_QUEUE_MS = 120000;
constexpr u32 SOCKET_BACKLOG_CONN_MS = 180000;

// Connection flags (SocketConnect, SocketListen).
enum : u32 {
    SOCKET_FLAG_ENABLE_DUP = 1u << 0,  // the socket may be handed to another process
};

// The bytes of a handed-over socket (ISocket::Duplicate, ISocketListener::Adopt):
// u32 magic, u32 source process, u32 target process, u32 descriptor, little-endian.
constexpr u32 SOCKET_PROTOCOL_INFO_BYTES = 16;
constexpr u32 SOCKET_PROTOCOL_INFO_MAGIC = 0x6B53764F;  // "OvSk"

struct SocketAddressPair {
    NetAddress remote;
    NetAddress local;
};

struct SocketBuf {
    u32 bytes;
    const void* data;
};

class ISocket;

class ISocketSendNotify {
public:
    // A SendWithNotify write has finished (success false: it failed or the connection closed
    // first). False closes the connection.
    virtual bool OnSendComplete(ISocket* socket, bool success, u32 bytes, const void* data) = 0;

protected:
    virtual ~ISocketSendNotify() = default;
};

class ISocket {
public:
    // Asserts "m_refCount.count"; the last reference destroys the connection.
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;

    // Resets the connection (unsent data is dropped) and closes the socket; only the first call
    // acts. The connection then ends once its pending operations have come back.
    virtual void Close() = 0;
    // TCP_NODELAY is set to !enable.
    virtual void SetNagling(bool enable) = 0;
    // Sends the buffers in order; bytes are copied. False when the connection closed before
    // every buffer was taken. Asserts "bufferCount".
    virtual bool SendV(u32 bufferCount, const SocketBuf* buffers) = 0;
    // Asserts "bytes".
    virtual bool Send(u32 bytes, const void* data) = 0;
    // Queues a write of the caller's memory, which must stay valid until OnSendComplete. False
    // when closed. Asserts "dataBytes".
    virtual bool SendWithNotify(ISocketSendNotify* notify, u32 bytes, const void* data) = 0;
    // For a connection made with SOCKET_FLAG_ENABLE_DUP (asserts "m_flags & FLAG_ENABLE_DUP"):
    // fills protocolInfo with SOCKET_PROTOCOL_INFO_BYTES that let process processId adopt the
    // connection (a descriptor that a process started afterwards inherits), and holds back
    // further reads. False when closed.
    virtual bool Duplicate(TArray<u8>* protocolInfo, u32 processId) = 0;
    // Closes a duplicated connection without resetting it, so the other process keeps it.
    virtual void CloseDuplicated() = 0;

protected:
    virtual ~ISocket() = default;
};

class ISocketNotify {
public:
    // The connection is up; true starts reading.
    virtual bool OnConnect(ISocket* socket, const SocketAddressPair* addresses) = 0;
    // The connect failed or timed out; nothing follows.
    virtual void OnConnectFailed(const SocketAddressPair* addresses) = 0;
    virtual void OnDisconnect(ISocket* socket) = 0;
    // bytes: every unconsumed byte. Store how many were consumed; false stops reading. A user
    // that consumes nothing while SOCKET_BUFFER_BYTES are held stops the reading too.
    virtual bool OnRead(ISocket* socket, u32 bytes, const void* data, u32* bytesProcessed) = 0;
    // The send queue became empty (0) or not empty (1).
    virtual void OnSendQueueState(ISocket* socket, const u32* state) = 0;

protected:
    virtual ~ISocketNotify() = default;
};

class ISocketListenNotify {
public:
    // The notify for the new connection, or null to refuse it. Runs on "SocketListen".
    virtual ISocketNotify* OnAccept(ISocket* socket, const SocketAddressPair* addresses) = 0;
    // The listener is closed; no OnAccept follows.
    virtual void OnListenerClosed() = 0;

protected:
    virtual ~ISocketListenNotify() = default;
};

class ISocketListener {
public:
    // The last reference closes the listener (when it is still open) and destroys it.
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;
    virtual void SetBufferSizes(u32 sendBytes, u32 receiveBytes) = 0;
    // Closes the listening socket; returns once it is closed. Once only (asserts "!m_closed").
    virtual void Close() = 0;
    // Takes over a connection handed over by Duplicate, with the listener's notify, as if it had
    // been accepted with initialData as its first received bytes. Asserts
    // "sockInfoLen == SOCKET_PROTOCOL_INFO_BYTES".
    virtual bool Adopt(const void* protocolInfo, u32 infoBytes, u32 initialBytes,
                       const void* initialData) = 0;
    virtual u32 GetPort() = 0;

protected:
    virtual ~ISocketListener() = default;
};

// Starts the platform and a connect; the outcome arrives as OnConnect or OnConnectFailed, never
// from inside this call. connectId (when given) gets the id for SocketConnectCancel (never 0).
// timeoutMs 0 means SOCKET_CONNECT_TIMEOUT_MS. local / localPort: the local end to bind (null
// and 0 for any). Buffer sizes of 0 keep the system's.
void SocketConnect(u32* connectId, const NetAddress* remote, ISocketNotify* notify, u32 sendBytes,
                   const void* sendData, u32 timeoutMs, const NetAddress* local, u32 localPort,
                   u32 sendBufferBytes, u32 receiveBufferBytes, u32 flags);
// The connect with that id fails now (OnConnectFailed) unless it has completed.
void SocketConnectCancel(u32 connectId);
// Starts the platform and a listener on local (null or unset: any address) and *port (0: a free
// port, written back). False (and *port 0) when the socket cannot be made, bound or listened on.
// The caller gets one reference in *out.
bool SocketListen(u32* port, ISocketListenNotify* notify, ISocketListener** out,
                  u32 sendBufferBytes, u32 receiveBufferBytes, const NetAddress* local, u32 flags);
// Whether a listener on an unset address takes IPv6 and IPv4 (dual stack) rather than IPv4 only;
// the start-up sets it from the system version. Off by default.
void SocketSetDualStackListen(bool enable);
// Part of the platform's shutdown: stops "SocketListen" (failing the connects still in progress)
// and the reactor, and resets the socket counters. Every listener must be closed and every
// connect finished by then. A later connect or listen starts them again.
void SocketShutdown();

