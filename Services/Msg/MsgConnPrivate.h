// Services/Msg/MsgConnPrivate.h
// The message connection's record, shared by its sources and its test support.
#pragma once

#include "Core/Collections/List.h"
#include "Services/Msg/Msg.h"

enum : u32 {
    MSGCONN_FLAG_OPEN = 1u << 1,      // set by reset; cleared when dispatching fails
    MSGCONN_FLAG_SEND = 1u << 2,      // sending allowed; set with the open flag
    MSGCONN_FLAG_OWN_HEAP = 1u << 3,  // the unpack heap is the connection's own
};

struct MsgConn final : IMsgPackSink {
    // IMsgPackSink: the packer writes straight into the send buffer.
    void MsgSinkWrite(const u8* bytes, u32 count) override { MsgConnWrite(this, count, bytes, 1); }

    u32 flags = 0;
    CIoSocket* socket = nullptr;
    u32 protocolKey = 0;
    CMsgChannel* channel = nullptr;
    u32 closeReason = MSGCONN_CLOSE_NONE;
    TLink<MsgConn> sendLink;
    MsgSendQueue* sendQueue = nullptr;

    // Receiving.
    u32 msgId = 0xFFFFFFFF;
    u32 prevMsgId = 0xFFFFFFFF;
    const MsgChannelRecvEntry* pending = nullptr;  // the id is read, the body not yet dispatched
    TArray<u8> compressed{256};  // deciphered bytes (raw packets during the handshake)
    u32 compressedRead = 0;
    TArray<u8> plain{256};  // decoded message bytes
    u32 plainRead = 0;
    // A message whose bytes are not all there yet: 2 x the channel's largest receive bound + 2.
    u8* ring = nullptr;
    u32 ringSize = 0;
    u32 ringHeld = 0;
    MsgHeap* heap = nullptr;
    MsgHeap ownHeap;

    // Sending.
    u32 sendPos = 0;
    MsgRateWindow rate;

    u32 mode = MSGCONN_MODE_CLIENT_START;
    MsgConnConnectProc connectProc = nullptr;
    // The client seed until the connect packet is built, then the shared secret's first bytes.
    u8 keyMaterial[MSG_SEED_BYTES] = {};
    MsgRc4State recvCipher;
    MsgRc4State sendCipher;
    u8 sendBuffer[MSGCONN_SEND_BUFFER_BYTES] = {};
};

struct MsgSendQueue {
    TList<MsgConn> conns{LIST_LINK_OFFSET(MsgConn, sendLink)};
    u32 lastFlush = 0;
    u32 interval = 0;
};

namespace Msg {

// Dispatches every whole message of the plain stream; a message cut short waits in the ring.
MsgError DispatchStream(MsgConn* conn, void* context);

}  // namespace Msg
