// Services/Msg/MsgSend.cpp
// The message connection's sending side: packing into the send buffer, flushing, send queues and
// the flush-rate window.
#include "Services/Msg/MsgConnPrivate.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Time.h"
#include "Services/IoSocket/IoSocket.h"

#include <cstring>

void MsgConnSend(MsgConn* conn, u32 rawDataBytes, const void* rawData) {
    ASSERT_TEXT(conn, "mc");
    ASSERT_TEXT(rawData, "rawData");
    ASSERT_TEXT(rawDataBytes >= 2, "rawDataBytes >= sizeof(word)");
    if (!conn || !rawData || rawDataBytes < 2)
        return;
    if (conn->mode != MSGCONN_MODE_ENCRYPTED || !(conn->flags & MSGCONN_FLAG_SEND))
        return;
    const u8* bytes = static_cast<const u8*>(rawData);
    const u32 id = u32(bytes[0] | bytes[1] << 8);
    const MsgChannelSendEntry* sendMsg = conn->channel->FindSendDef(id);
    ASSERT_TEXT(sendMsg, "sendMsg");
    if (!sendMsg)
        return;
    const MsgFieldDef* def = sendMsg->defArray;
    const u32 defSize = __atomic_load_n(&def[0].defSize, __ATOMIC_RELAXED);
    ASSERT_TEXT(defSize, "sendMsg->defArray[0].defSize");
    ASSERT_TEXT(rawDataBytes == defSize, "rawDataBytes == sendMsg->defArray[0].defSize");
    if (!defSize || rawDataBytes != defSize)
        return;
    const u8* cursor = bytes;
    u32 packed = 0;
    const MsgError err = Msg::MsgPack(def, conn, nullptr, &cursor, bytes + rawDataBytes, &packed);
    ASSERT_TEXT(err.IsSuccess(), "err.IsSuccess()");
    if (MsgSendQueue* queue = conn->sendQueue) {
        conn->sendLink.Unlink();
        queue->conns.LinkTail(conn);
    }
}

void MsgConnWrite(MsgConn* conn, u32 count, const void* elements, u32 elementBytes) {
    ASSERT_TEXT(conn, "mc");
    if (!conn)
        return;
    switch (elementBytes) {
    case 1:
    case 2:
    case 4:
    case 8:
        break;
    default:
        ASSERT_TEXT(false, "No valid case for switch variable '\"invalid element size\"'");
        return;
    }
    const u8* src = static_cast<const u8*>(elements);
    for (;;) {
        const u32 room = (MSGCONN_SEND_BUFFER_BYTES - conn->sendPos) / elementBytes;
        const u32 n = count < room ? count : room;
        std::memcpy(conn->sendBuffer + conn->sendPos, src, n * elementBytes);
        conn->sendPos += n * elementBytes;
        src += n * elementBytes;
        count -= n;
        if (n != room)
            break;
        MsgConnFlush(conn);
    }
}

void MsgConnFlush(MsgConn* conn) {
    ASSERT_TEXT(conn, "mc");
    if (!conn)
        return;
    MsgRateRecord(&conn->rate, TimeGetTime());
    ASSERT_TEXT(conn->mode == MSGCONN_MODE_ENCRYPTED, "mc->mode == MSGCONN_MODE_ENCRYPTED");
    if (conn->mode != MSGCONN_MODE_ENCRYPTED) {
        conn->sendPos = 0;  // nothing may leave in the clear
        return;
    }
    const u32 bytes = conn->sendPos;
    if (!bytes)
        return;
    // The buffer is emptied afterwards, so it is enciphered where it lies.
    MsgRc4Process(&conn->sendCipher, conn->sendBuffer, bytes);
    if (conn->socket)
        IoSocketSend(conn->socket, conn->sendBuffer, bytes);
    conn->sendPos = 0;
    MsgPerfAdd(MSG_PERF_SENT, bytes);
    MsgPerfAdd(MSG_PERF_SENT_COPY, bytes);
}

void MsgConnFlushIfPending(MsgConn* conn) {
    if (conn && conn->sendPos)
        MsgConnFlush(conn);
}

u32 MsgConnGetPendingSendBytes(const MsgConn* conn) {
    return conn ? conn->sendPos : 0;
}

void MsgConnSetNagling(MsgConn* conn, bool enable) {
    if (conn && conn->socket)
        IoSocketSetNagling(conn->socket, enable);
}

void MsgConnSetSendQueue(MsgConn* conn, MsgSendQueue* queue) {
    ASSERT_TEXT(conn, "mc");
    if (!conn)
        return;
    if (conn->sendQueue != queue)
        conn->sendLink.Unlink();
    conn->sendQueue = queue;
}

void MsgConnSetPeriod(MsgConn* conn, u32 periodMs, u32 maxCount) {
    ASSERT_TEXT(conn, "mc");
    ASSERT_TEXT(periodMs, "periodMs");
    if (!conn || !periodMs)
        return;
    MsgRateSetup(&conn->rate, periodMs, maxCount);
}

// =============================================================================================
// Rate window
// =============================================================================================
void MsgRateSetup(MsgRateWindow* window, u32 periodMs, u32 maxCount) {
    window->periodMs = periodMs;
    window->maxCount = maxCount;
    window->times.Clear();
}

void MsgRateExpire(MsgRateWindow* window, u32 now) {
    while (!window->times.Empty() && now - window->times.Head() >= window->periodMs)
        window->times.RemoveHead();
}

void MsgRateRecord(MsgRateWindow* window, u32 now) {
    if (!window->periodMs)
        return;
    MsgRateExpire(window, now);
    window->times.Add(now);
}

bool MsgRateIsFull(MsgRateWindow* window, u32 now) {
    if (!window->periodMs)
        return false;
    MsgRateExpire(window, now);
    return window->times.Count() >= window->maxCount;
}

// =============================================================================================
// Send queues
// =============================================================================================
MsgSendQueue* MsgSendQueueCreate(u32 intervalMs) {
    MsgSendQueue* queue = new MsgSendQueue;
    queue->interval = intervalMs;
    queue->lastFlush = TimeGetTime() - intervalMs - 1;
    return queue;
}

void MsgSendQueueDestroy(MsgSendQueue* queue) {
    if (!queue)
        return;
    while (MsgConn* conn = queue->conns.Head()) {
        queue->conns.Unlink(conn);
        conn->sendQueue = nullptr;
    }
    delete queue;
}

void MsgSendQueueFlush(MsgSendQueue* queue) {
    ASSERT_TEXT(queue, "msgQ");
    if (!queue || !queue->conns.Head())
        return;
    const u32 now = TimeGetTime();
    queue->lastFlush = now;
    MsgConn* next;
    for (MsgConn* conn = queue->conns.Head(); conn; conn = next) {
        next = queue->conns.Next(conn);
        if (!conn->sendPos) {
            queue->conns.Unlink(conn);
        } else if (!MsgRateIsFull(&conn->rate, now)) {
            MsgConnFlush(conn);
            queue->conns.Unlink(conn);
            // Unpacked messages received on this connection's heap end here.
            MsgHeapRecycle(conn->heap);
        }
    }
}

u32 MsgSendQueueGetInterval(const MsgSendQueue* queue) {
    return queue ? queue->interval : 0;
}

u32 MsgSendQueueGetLastFlush(const MsgSendQueue* queue) {
    return queue ? queue->lastFlush : 0;
}
