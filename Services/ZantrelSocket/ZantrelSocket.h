// Services/ZantrelSocket/ZantrelSocket.h
// The socket front end: a counted connection object between the platform's TCP connections and
// the code that owns a connection, with an optional security filter that sees every byte written
// and read, and a process-wide registry of listeners that lets several services share one
// listening port.
//
// Index
//   [Records]     what connects and accepts report
//   [Interfaces]  the owner's notify, the security filter, the connection
//   [Registry]    listeners keyed by the first bytes of an accepted connection
//   [Headers]     the connection header sent first on a connection
//   [Entry]       connect, listen, counters, shutdown
//
// Rules
// - Events come on Socket-pool threads (the accept itself on "SocketListen"); the owner's notify
//   is called outside every lock of this module. With the one Socket-pool thread the client runs,
//   the events of one connection never overlap.
// - A connection starts with one reference, which its platform events hold: it is dropped after
//   OnConnectFailed or after the disconnect has been reported. An owner that keeps the connection
//   takes its own reference (AddRef in OnConnected or OnAccept) and releases it when done.
// - Bytes from the peer never assert: a header that is incomplete or names no listener leaves the
//   connection silent, and a connection silent for ZANTREL_NO_DATA_MS is closed. Misuse of the
//   calls (a second platform socket, a null notify or filter, a send that must bypass the filter
//   while one is set) asserts.
// - Sockets are never handed to another process: Duplicate reports failure.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/NetAddr.h"
#include "Core/Platform/Socket.h"

class CZantrelSocket;
struct ZantrelListener;

// =============================================================================================
// [Records]
// =============================================================================================
// OnConnected and OnConnectFailed. type: the connection-type value of the header sent first.
struct ZantrelConnectRecord {
    NetAddress remote;  // the address connected to
    NetAddress local;   // the socket's own end (unset after a failure)
    u32 type;
};

// OnAccept: the addresses, the header's selector words and type, and the bytes that came after
// the header; the receiver stores in *consumed how many of those it took.
struct ZantrelAcceptRecord {
    NetAddress remote;
    NetAddress local;
    u32 x;
    u32 y;
    CZantrelSocket* connection;
    u32 type;
    u32 bytes;
    const u8* data;
    u32* consumed;
};

// =============================================================================================
// [Interfaces]
// =============================================================================================
// The owner of a connection; a listener is registered as one and called through OnAccept.
class IZantrelSocketNotify {
public:
    // The connection is up; true starts reading. After false the connection ends and
    // OnDisconnected follows.
    virtual bool OnConnected(CZantrelSocket* connection, const ZantrelConnectRecord* record) = 0;
    // The connect failed; nothing follows.
    virtual void OnConnectFailed(const ZantrelConnectRecord* record) = 0;
    // A listener takes an accepted connection; the result goes back to ListenerDispatch.
    virtual u32 OnAccept(CZantrelSocket* connection, const ZantrelAcceptRecord* record) = 0;
    // The listener's registry entry is gone (after ListenerUnregister and its last use).
    virtual void OnListenerDestroyed(ZantrelListener* entry) { (void)entry; }
    // Once, when the connection has ended; no call follows.
    virtual void OnDisconnected(CZantrelSocket* connection) = 0;
    // bytes: every unconsumed byte received; store how many were consumed. False stops reading.
    virtual bool OnReceive(CZantrelSocket* connection, u32 bytes, const u8* data, u32* consumed) = 0;
    // The platform's send-queue state (0 empty, 1 not empty).
    virtual void OnSocketEvent(CZantrelSocket* connection, u32 value) {
        (void)connection, (void)value;
    }

protected:
    virtual ~IZantrelSocketNotify() = default;
};

// A filter layered between the connection and the wire (TLS). It writes to the platform socket
// itself and hands the bytes it decodes, and the disconnect, to the notify.
class ISocketSecurity {
public:
    virtual u32 Release() = 0;
    // socket may be null while the connection is not up yet.
    virtual void SetSocket(CZantrelSocket* connection, IZantrelSocketNotify* notify,
                           ISocket* socket) = 0;
    virtual bool Write(ISocket* socket, u32 count, const SocketBuf* buffers) = 0;
    virtual bool OnReceive(IZantrelSocketNotify* notify, CZantrelSocket* connection, u32 bytes,
                           const u8* data, u32* consumed) = 0;
    virtual void OnDisconnect(IZantrelSocketNotify* notify, CZantrelSocket* connection) = 0;

protected:
    virtual ~ISocketSecurity() = default;
};

class CZantrelSocket {
public:
    // Asserts "m_refCount.count"; the last reference destroys the connection.
    virtual u32 Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;
    // Closes the connection; asserts "m_socket" and "!m_noDataLink.IsLinked()".
    virtual void Disconnect() = 0;
    virtual void SetNagling(bool enable) = 0;
    // Through the filter when one is set; false when there is no socket or it is closed.
    virtual bool SendV(u32 count, const SocketBuf* buffers) = 0;
    virtual bool Send(u32 bytes, const void* data) = 0;
    // The platform's queued write of the caller's memory; asserts "!m_filter".
    virtual bool SendWithNotify(ISocketSendNotify* notify, u32 bytes, const void* data) = 0;
    // Always false: the client never hands a socket to another process.
    virtual bool Duplicate(TArray<u8>* protocolInfo, u32 processId) = 0;
    virtual void CloseDuplicated() = 0;
    // Asserts "notify".
    virtual void SetNotify(IZantrelSocketNotify* notify) = 0;
    // Asserts "filter". The connection keeps the caller's reference and releases an earlier
    // filter; the new one is attached with SetSocket.
    virtual void SetFilter(ISocketSecurity* filter) = 0;
    virtual NetAddress GetRemoteAddress() const = 0;
    virtual NetAddress GetLocalAddress() const = 0;
    // The connection-type value: from the header sent (connects) or received (accepts).
    virtual u32 GetType() const = 0;

protected:
    virtual ~CZantrelSocket() = default;
};

// =============================================================================================
// [Registry]
// =============================================================================================
// Kinds of listener keys: a single type byte, the binary connection header, an STS connection type.
enum : u32 {
    ZANTREL_KIND_TYPE_BYTE = 1,
    ZANTREL_KIND_HEADER = 2,
    ZANTREL_KIND_STS = 3,
};

// ListenerFind / ListenerDispatch flag: no second search under type 0.
constexpr u32 ZANTREL_FIND_EXACT_TYPE = 1;

// Enters a listener; x or y of 0 matches any selector word. name may be null (empty).
void ListenerRegister(u32 kind, u32 type, IZantrelSocketNotify* listener, u32 x, u32 y,
                      const wchar* name);
// Removes the first entry with the same key, listener and name (compared exactly); its
// OnListenerDestroyed comes once no dispatch uses it any more.
void ListenerUnregister(u32 kind, u32 type, IZantrelSocketNotify* listener, u32 x, u32 y,
                        const wchar* name);
// The first matching entry with a reference (release it with ListenerRelease), or null.
ZantrelListener* ListenerFind(u32 kind, u32 type, u32 x, u32 y, u32 flags);
IZantrelSocketNotify* ListenerGetNotify(const ZantrelListener* entry);
void ListenerRelease(ZantrelListener* entry);
// Finds the entry for the record's type and selector words and calls its OnAccept; false when
// nobody listens. *result gets OnAccept's answer (may be null).
bool ListenerDispatch(u32 kind, CZantrelSocket* connection, const ZantrelAcceptRecord* record,
                      u32 flags, u32* result);

// =============================================================================================
// [Headers]
// =============================================================================================
// The binary connection header: u8 0, u8 type, u16 length (12 or more), u32 x, u32 y, all
// little-endian; the length covers the whole header.
constexpr u32 ZANTREL_HEADER_BYTES = 12;

struct ZantrelHeader {
    u32 kind;    // ZANTREL_KIND_TYPE_BYTE or ZANTREL_KIND_HEADER
    u32 type;
    u32 x;
    u32 y;
    u32 length;  // bytes the header takes
};

// The header at the start of an accepted connection's bytes: a first byte other than 0 is a type
// byte; a 0 is the binary header once more than 11 bytes are there and its length lies in
// [12, bytes]. False while no header can be read (more bytes may make one).
bool ZantrelParseHeader(const u8* data, u32 bytes, ZantrelHeader* out);
// The type value of a header about to be sent: 0 without one, else its first byte, or its second
// when the first is 0 and it is a whole binary header.
u32 ZantrelHeaderType(const u8* header, u32 bytes);

// =============================================================================================
// [Entry]
// =============================================================================================
constexpr u32 ZANTREL_NO_DATA_MS = 10000;           // an accepted connection may stay silent
constexpr u32 ZANTREL_NO_DATA_MIN_WALK_MS = 2000;   // the least time between two walks

// Makes a connection and starts the platform connect with the header as its first data
// (headerBytes may be 0); the outcome comes to notify. *connectId (when given) identifies the
// attempt for ZantrelSocketConnectCancel. timeoutMs 0: the platform's default.
void ZantrelSocketConnect(u32* connectId, const NetAddress* address, IZantrelSocketNotify* notify,
                          u32 headerBytes, const void* header, u32 timeoutMs = 0);
// The attempt fails now (OnConnectFailed follows) unless it has completed.
void ZantrelSocketConnectCancel(u32 connectId);
// A listening socket whose connections go to the registry (local null: any address; *port 0: a
// free port, written back). The caller holds one reference on *out and closes it when done.
bool ZantrelSocketListen(u32* port, const NetAddress* local, ISocketListener** out);

struct ZantrelCounters {
    u32 listeners;     // live registry entries
    u32 closedNoData;  // accepted connections closed for sending nothing
    u32 notFound;      // searches that found no listener
    u32 silent;        // accepted connections that no listener has taken yet
};
ZantrelCounters ZantrelSocketGetCounters();

// Part of the platform's shutdown (registered with the first listener or listen): asserts
// "!s_listeners.Head()", stops the silence timer and waits until every entry is gone.
void ZantrelSocketShutdown();
