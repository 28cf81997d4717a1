// Services/IoSocket/IoSocket.h
// Outgoing connections of the message service: a socket-front-end connection wrapped into an
// object with one event procedure.
//
// Rules
// - Events come on the front end's threads (Socket-pool threads), outside every lock of this
//   module: CONNECT_FAILED (then the object is gone), or CONNECTED, any number of READ and one
//   DISCONNECTED, in that order.
// - The owner destroys the object (IoSocketDestroy) after DISCONNECTED; a failed connect deletes
//   it by itself.
// - Sends, closes and the Nagle switch may come from any thread.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/NetAddr.h"

class CIoSocket;

enum EIoSocketEvent : u32 {
    IO_SOCKET_EVENT_CONNECT_FAILED = 0,  // socket null; record IoSocketConnectRecord
    IO_SOCKET_EVENT_CONNECTED = 1,       // record IoSocketConnectRecord
    IO_SOCKET_EVENT_DISCONNECTED = 2,    // record null
    IO_SOCKET_EVENT_ACCEPTED = 3,        // never: the client listens to nothing
    IO_SOCKET_EVENT_READ = 4,            // record IoSocketReadRecord
};

struct IoSocketConnectRecord {
    void* param;
    u32 connectId;
    NetAddress remote;
    u32 type;  // the connection-type value of the header sent first
};

// The procedure stores in consumed how many of the bytes it took; the rest come again with the
// next read.
struct IoSocketReadRecord {
    const u8* data;
    u32 bytes;
    u32 consumed;
};

// The event procedure; userSlot points at a word the owner may use. CONNECTED answering 0 closes
// the connection (DISCONNECTED follows); READ answering 0 stops reading.
using IoSocketProc = u32 (*)(CIoSocket* socket, u32 event, const void* record, void** userSlot);

// Starts a connect with the header (may be empty) as the first bytes sent; *connectId gets the
// attempt's id (never 0) before any event can come.
void IoSocketConnect(u32* connectId, const NetAddress* address, IoSocketProc proc, void* param,
                     u32 headerBytes, const void* header);
// Cancels the pending connects of proc with that id (0: all of proc's); each fails
// (CONNECT_FAILED). Connects that have completed are untouched.
void IoSocketCancel(IoSocketProc proc, u32 connectId);
// False when the socket is not connected or the send failed.
bool IoSocketSend(CIoSocket* socket, const void* data, u32 bytes);
void IoSocketClose(CIoSocket* socket);
void IoSocketSetNagling(CIoSocket* socket, bool enable);
// Null is ignored. Asserts "!m_connected": destroy after DISCONNECTED.
void IoSocketDestroy(CIoSocket* socket);
