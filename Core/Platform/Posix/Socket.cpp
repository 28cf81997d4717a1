// TCP connections over non-blocking sockets.
//
// [ops]       operation records and the connection object
// [reactor]   the epoll thread "SocketReactor": readiness -> system call -> pool completion
// [conn]      connect, read, send, close and the end of a connection
// [listen]    listeners and the thread "SocketListen" (accepts and connect time-outs)
// [api]       entry points
//
// The system offers readiness, not completion, so each connection keeps at most one armed read,
// one armed connect and one armed write (writes are issued one after another). An operation is
// tried at once where it is issued; when the socket is not ready it is armed in the epoll set
// (level-triggered, one-shot, re-armed under the connection's lock), and the reactor performs the
// system call when the socket becomes ready. Either way the result is posted to the Socket pool
// as the operation's completion, so that the rest works like overlapped I/O (IoConn.h).
//
// Lifetime: the connection holds a reference on itself until it has ended; its registration in
// the epoll set holds another, which the reactor drops only after it has finished the batch of
// events in which a stale event for the connection could still appear.
//
// Lock order: the socket lock (s_socketLock) before a connection's lock before the reactor lock.
#include "Core/Platform/Socket.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/List.h"
#include "Core/Platform/IoConn.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Posix/SockAddr.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Core/Platform/Time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

class CSocketConn;

namespace {

enum ESocketOp : u32 {
    SOCKET_OP_CONNECT = 0,
    SOCKET_OP_READ = 1,
    SOCKET_OP_WRITE_QUEUED = 2,
    SOCKET_OP_WRITE = 3,
};

// Connection flags beyond SOCKET_FLAG_ENABLE_DUP.
enum : u32 {
    FLAG_ENABLE_DUP = SOCKET_FLAG_ENABLE_DUP,
    FLAG_DUPLICATED = 1u << 1,
    FLAG_READ_HELD = 1u << 2,
};

constexpr u32 LISTEN_SELECT_MS = 1000;
constexpr u32 LISTEN_IDLE_MS = 250;
constexpr u32 LISTEN_MAX_SOCKETS = 64;
constexpr u32 REACTOR_BATCH = 64;
constexpr u32 INLINE_READS = 16;  // reads handled in a row on one pool thread

// =============================================================================================
// [ops]
// =============================================================================================
struct SocketOp : IoOp {
    SocketOp(u32 type_, bool deferred) : IoOp(deferred), type(type_) {}
    u32 type;
};

struct ConnectOp final : SocketOp {
    ConnectOp() : SocketOp(SOCKET_OP_CONNECT, false) {}
    ~ConnectOp() override { MemFree(sendData); }
    TLink<ConnectOp> m_link;  // in s_connectList
    CSocketConn* conn = nullptr;
    u32 connectId = 0;
    NetAddress remote = {};
    u32 deadline = 0;
    u32 sendBytes = 0;
    u8* sendData = nullptr;  // a copy of the first block
};

// A queued write (type 2) becomes a write in flight (type 3) when it is issued. A write made by
// SendV owns its data and later sends may fill its free room until it is issued; one made by
// SendWithNotify points at the caller's memory.
struct WriteOp final : SocketOp {
    WriteOp() : SocketOp(SOCKET_OP_WRITE_QUEUED, true) {}
    ~WriteOp() override { MemFree(own); }
    TLink<WriteOp> m_writeLink;  // in the connection's write list until it completes
    ISocketSendNotify* notify = nullptr;
    bool failed = false;
    u32 enqueueTick = 0;
    u32 bytes = 0;
    u32 capacity = 0;
    u32 sent = 0;
    const u8* data = nullptr;
    u8* own = nullptr;
};

CCritSect s_socketLock;
TList<ConnectOp> s_connectList(LIST_LINK_OFFSET(ConnectOp, m_link));
u32 s_nextConnectId = 0;
bool s_dualStackListen = false;  // atomic

void ReactorRetire(CSocketConn* conn);
int ReactorEpoll();
void EnsureReactor();

bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

void SetLingerReset(int fd) {
    linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

void SetBufferSizes(int fd, u32 sendBytes, u32 receiveBytes) {
    if (sendBytes) {
        int v = int(std::min<u32>(sendBytes, 0x7FFFFFFF));
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, sizeof(v));
    }
    if (receiveBytes) {
        int v = int(std::min<u32>(receiveBytes, 0x7FFFFFFF));
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, sizeof(v));
    }
}

bool GetLocalAddress(int fd, NetAddress* out) {
    sockaddr_storage ss;
    socklen_t length = sizeof(ss);
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &length) != 0)
        return false;
    return SockAddrToAddress(reinterpret_cast<sockaddr*>(&ss), length, out);
}

bool GetPeerAddress(int fd, NetAddress* out) {
    sockaddr_storage ss;
    socklen_t length = sizeof(ss);
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &length) != 0)
        return false;
    return SockAddrToAddress(reinterpret_cast<sockaddr*>(&ss), length, out);
}

}  // namespace

class CSocketConn final : public CIoConn, public ISocket {
public:
    CSocketConn(int fd, u32 flags)
        : CIoConn(fd), m_enableDup((flags & FLAG_ENABLE_DUP) != 0), m_createTick(TimeGetTime()),
          m_writes(LIST_LINK_OFFSET(WriteOp, m_writeLink)) {
        PerfIncrement(PERF_SOCKET_CONNECTIONS);
        ThreadPoolAssociate(THREAD_POOL_SOCKET, this);
        PrepareOp(&m_readOp);
    }

    // ISocket
    u32 Release() override {
        u32 count = __atomic_load_n(&m_refCount, __ATOMIC_RELAXED);
        ASSERT_TEXT(count, "m_refCount.count");
        if (!count)
            return 0;
        u32 left = AtomicDecrement(&m_refCount);
        if (!left)
            delete this;
        return left;
    }
    void AddRef() override { AtomicIncrement(&m_refCount); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount, __ATOMIC_RELAXED); }
    void Close() override;
    void SetNagling(bool enable) override;
    bool SendV(u32 bufferCount, const SocketBuf* buffers) override;
    bool Send(u32 bytes, const void* data) override;
    bool SendWithNotify(ISocketSendNotify* notify, u32 bytes, const void* data) override;
    bool Duplicate(TArray<u8>* protocolInfo, u32 processId) override;
    void CloseDuplicated() override;

    // CIoConn
    bool OnComplete(IoOp* op, u32 bytes) override;
    void OnIoIdle() override;

    // The reactor's event for this connection.
    void OnReady(u32 events);
    // Connects (the record holds an I/O count); the outcome is posted.
    void BeginConnect(ConnectOp* op, const NetAddress* local, u32 localPort);
    // The set-up of an accepted or adopted connection.
    void AcceptSetup(const NetAddress& local, ISocketListenNotify* listenNotify, u32 initialBytes,
                     const void* initialData);
    void SetConnectNotify(ISocketNotify* notify) { SetNotify(notify); }

private:
    ~CSocketConn() override {
        if (GetHandle() >= 0)
            close(GetHandle());
        MemFree(m_spill);
        PerfDecrement(PERF_SOCKET_CONNECTIONS);
    }

    ISocketNotify* Notify() const { return __atomic_load_n(&m_notify, __ATOMIC_ACQUIRE); }
    void SetNotify(ISocketNotify* notify) { __atomic_store_n(&m_notify, notify, __ATOMIC_RELEASE); }

    // Under the lock.
    void Arm();
    // Returns the bytes of a read that succeeded at once when inlineOk (nothing posted then).
    u32 TryRead(bool inlineOk = false);
    void TryWrite();
    void CloseSocketLocked(bool reset);
    void CancelArmed(int error);
    bool SendLocked(u32 bufferCount, const SocketBuf* buffers, bool* queued);
    bool QueueBytes(const u8* data, u32 bytes);
    bool IssueWriteLocked(WriteOp* op);

    // Returns the bytes read at once when inlineOk: the caller handles them as the completion.
    u32 StartRead(bool inlineOk = false);
    void OnConnectComplete(ConnectOp* op);
    void OnReadComplete(u32 bytes);
    bool OnWriteComplete(WriteOp* op, u32 bytes);
    void ReportSendQueueState();

    u32 m_refCount = 1;  // atomic; one held by the connection itself until it ends
    ISocketNotify* m_notify = nullptr;  // atomic; null once the user has been told of the end
    const bool m_enableDup;  // FLAG_ENABLE_DUP
    u32 m_flags = 0;         // FLAG_DUPLICATED, FLAG_READ_HELD; under the lock
    const u32 m_createTick;
    u32 m_bytesLeft = 0;  // received bytes not consumed; only the read path touches it
    SocketOp m_readOp{SOCKET_OP_READ, false};
    u8 m_buffer[SOCKET_BUFFER_BYTES];
    u8* m_spill = nullptr;  // a first block larger than the buffer
    u32 m_lastQueueState = 0;
    bool m_queueReporting = false;
    bool m_closed = false;
    bool m_ended = false;
    // What is armed in the epoll set; under the lock.
    bool m_registered = false;
    bool m_readArmed = false;
    ConnectOp* m_connectArmed = nullptr;
    WriteOp* m_writeArmed = nullptr;
    TList<WriteOp> m_writes;  // queued and in flight, in order
};

// =============================================================================================
// [reactor]
// =============================================================================================
namespace {

CCritSect s_reactorLock;
CThread* s_reactorThread = nullptr;
int s_epoll = -1;        // atomic reads
int s_reactorWake = -1;  // eventfd
bool s_reactorRunning = false;  // atomic
TArray<CSocketConn*> s_retired;  // registrations to drop after the current batch

void WakeFd(int fd) {
    u64 one = 1;
    if (fd >= 0) {
        ssize_t n = write(fd, &one, sizeof(one));
        (void)n;
    }
}

void DrainFd(int fd) {
    u64 value;
    ssize_t n = read(fd, &value, sizeof(value));
    (void)n;
}

u32 ReactorProc(IThreadContext* context, void*) {
    epoll_event events[REACTOR_BATCH];
    TArray<CSocketConn*> retired;
    const int epoll = __atomic_load_n(&s_epoll, __ATOMIC_ACQUIRE);
    while (__atomic_load_n(&s_reactorRunning, __ATOMIC_ACQUIRE)) {
        context->MarkIdle();
        int n = epoll_wait(epoll, events, REACTOR_BATCH, -1);
        context->MarkBusy();
        for (int i = 0; i < n; ++i) {
            if (!events[i].data.ptr) {
                DrainFd(s_reactorWake);
                continue;
            }
            static_cast<CSocketConn*>(events[i].data.ptr)->OnReady(events[i].events);
        }
        // Nothing of this batch refers to a connection retired before this point any more.
        s_reactorLock.Enter();
        retired.Swap(s_retired);
        s_reactorLock.Leave();
        for (CSocketConn* conn : retired)
            conn->Release();
        retired.Clear();
    }
    return 0;
}

void EnsureReactor() {
    if (__atomic_load_n(&s_reactorRunning, __ATOMIC_ACQUIRE))
        return;
    s_reactorLock.Enter();
    if (!s_reactorThread) {
        int epoll = epoll_create1(EPOLL_CLOEXEC);
        s_reactorWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ASSERT_TEXT(epoll >= 0 && s_reactorWake >= 0, "epoll_create1");
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        epoll_ctl(epoll, EPOLL_CTL_ADD, s_reactorWake, &ev);
        __atomic_store_n(&s_epoll, epoll, __ATOMIC_RELEASE);
        __atomic_store_n(&s_reactorRunning, true, __ATOMIC_RELEASE);
        ThreadCreate(ReactorProc, nullptr, u"SocketReactor", &s_reactorThread);
    }
    s_reactorLock.Leave();
}

int ReactorEpoll() {
    return __atomic_load_n(&s_epoll, __ATOMIC_ACQUIRE);
}

void ReactorRetire(CSocketConn* conn) {
    s_reactorLock.Enter();
    bool running = s_reactorThread != nullptr;
    if (running) {
        s_retired.Add(conn);
        WakeFd(s_reactorWake);
    }
    s_reactorLock.Leave();
    if (!running)
        conn->Release();
}

void ReactorStop() {
    s_reactorLock.Enter();
    CThread* thread = s_reactorThread;
    __atomic_store_n(&s_reactorRunning, false, __ATOMIC_RELEASE);
    WakeFd(s_reactorWake);
    s_reactorLock.Leave();
    if (thread) {
        thread->StopAndJoin();
        thread->Release();
    }
    s_reactorLock.Enter();
    s_reactorThread = nullptr;
    TArray<CSocketConn*> retired;
    retired.Swap(s_retired);
    if (s_epoll >= 0)
        close(s_epoll);
    if (s_reactorWake >= 0)
        close(s_reactorWake);
    __atomic_store_n(&s_epoll, -1, __ATOMIC_RELEASE);
    s_reactorWake = -1;
    s_reactorLock.Leave();
    for (CSocketConn* conn : retired)
        conn->Release();
}

}  // namespace

// =============================================================================================
// [conn]
// =============================================================================================
void CSocketConn::Arm() {
    const int fd = GetHandle();
    u32 interest = (m_readArmed ? u32(EPOLLIN) : 0u) |
                   ((m_connectArmed || m_writeArmed) ? u32(EPOLLOUT) : 0u);
    if (!interest || fd < 0)
        return;
    epoll_event ev = {};
    ev.events = interest | EPOLLONESHOT;
    ev.data.ptr = this;
    int rc;
    if (!m_registered) {
        rc = epoll_ctl(ReactorEpoll(), EPOLL_CTL_ADD, fd, &ev);
        if (rc == 0) {
            m_registered = true;
            AddRef();
        }
    } else {
        rc = epoll_ctl(ReactorEpoll(), EPOLL_CTL_MOD, fd, &ev);
    }
    if (rc != 0)
        CancelArmed(errno ? errno : EIO);
}

// Posts every armed operation as failed.
void CSocketConn::CancelArmed(int error) {
    if (ConnectOp* op = m_connectArmed) {
        m_connectArmed = nullptr;
        PostCompletion(op, 0, u32(error));
    }
    if (m_readArmed) {
        m_readArmed = false;
        PostCompletion(&m_readOp, 0, u32(error));
    }
    if (WriteOp* op = m_writeArmed) {
        m_writeArmed = nullptr;
        op->failed = true;
        PostCompletion(op, op->sent, u32(error));
    }
}

u32 CSocketConn::TryRead(bool inlineOk) {
    for (;;) {
        ssize_t n = recv(GetHandle(), m_buffer + m_bytesLeft, SOCKET_BUFFER_BYTES - m_bytesLeft,
                         MSG_DONTWAIT);
        if (n >= 0) {
            m_readArmed = false;
            if (n > 0 && inlineOk)
                return u32(n);
            PostCompletion(&m_readOp, u32(n), 0);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (!IsWouldBlock(errno)) {
            m_readArmed = false;
            PostCompletion(&m_readOp, 0, u32(errno));
        }
        return 0;
    }
}

void CSocketConn::TryWrite() {
    WriteOp* op = m_writeArmed;
    while (op->sent < op->bytes) {
        ssize_t n = send(GetHandle(), op->data + op->sent, op->bytes - op->sent,
                         MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            op->sent += u32(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (IsWouldBlock(errno))
            return;
        m_writeArmed = nullptr;
        op->failed = true;
        PostCompletion(op, op->sent, u32(errno));
        return;
    }
    m_writeArmed = nullptr;
    PostCompletion(op, op->bytes, 0);
}

void CSocketConn::OnReady(u32 events) {
    Lock();
    if (m_closed || !m_registered || GetHandle() < 0) {
        Unlock();
        return;
    }
    if (m_readArmed && (events & (EPOLLIN | EPOLLERR | EPOLLHUP)))
        TryRead();
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
        if (ConnectOp* op = m_connectArmed) {
            int error = 0;
            socklen_t length = sizeof(error);
            if (getsockopt(GetHandle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            m_connectArmed = nullptr;
            PostCompletion(op, 0, u32(error));
        }
        if (m_writeArmed)
            TryWrite();
    }
    Arm();
    Unlock();
}

// Closes the socket; armed operations complete as failed. A reset drops unsent data.
void CSocketConn::CloseSocketLocked(bool reset) {
    const int fd = GetHandle();
    if (fd < 0)
        return;
    if (reset)
        SetLingerReset(fd);
    bool retire = false;
    if (m_registered) {
        epoll_ctl(ReactorEpoll(), EPOLL_CTL_DEL, fd, nullptr);
        m_registered = false;
        retire = true;
    }
    close(fd);
    SetHandle(-1);
    CancelArmed(ECANCELED);
    if (m_flags & FLAG_READ_HELD) {
        m_flags &= ~FLAG_READ_HELD;
        PostCompletion(&m_readOp, 0, 0);
    }
    if (retire)
        ReactorRetire(this);  // never the last reference: the connection still holds its own
}

void CSocketConn::Close() {
    Lock();
    if (!m_closed) {
        m_closed = true;
        CloseSocketLocked(true);
    }
    Unlock();
}

void CSocketConn::CloseDuplicated() {
    ASSERT_TEXT(m_enableDup, "m_flags & FLAG_ENABLE_DUP");
    Lock();
    if (!m_closed) {
        m_closed = true;
        CloseSocketLocked(false);
    }
    Unlock();
}

void CSocketConn::SetNagling(bool enable) {
    Lock();
    if (!m_closed) {
        int noDelay = enable ? 0 : 1;
        setsockopt(GetHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    }
    Unlock();
}

bool CSocketConn::Duplicate(TArray<u8>* protocolInfo, u32 processId) {
    ASSERT_TEXT(m_enableDup, "m_flags & FLAG_ENABLE_DUP");
    ASSERT(protocolInfo);
    if (!m_enableDup || !protocolInfo)
        return false;
    protocolInfo->SetCount(SOCKET_PROTOCOL_INFO_BYTES);
    Lock();
    if (m_closed) {
        Unlock();
        return false;
    }
    // Without close-on-exec, so that a process started after this inherits it.
    int copy = fcntl(GetHandle(), F_DUPFD, 3);
    if (copy < 0) {
        protocolInfo->SetCount(0);
        Unlock();
        return false;
    }
    const u32 words[4] = {SOCKET_PROTOCOL_INFO_MAGIC, u32(getpid()), processId, u32(copy)};
    u8* out = protocolInfo->Ptr();
    for (u32 w = 0; w < 4; ++w) {
        for (u32 b = 0; b < 4; ++b)
            out[w * 4 + b] = u8(words[w] >> (8 * b));
    }
    m_flags |= FLAG_DUPLICATED;
    if (m_readArmed) {
        // The bytes from now on belong to the other side: hold the read back.
        m_readArmed = false;
        m_flags |= FLAG_READ_HELD;
        Arm();
    }
    Unlock();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Completions
// ---------------------------------------------------------------------------------------------
bool CSocketConn::OnComplete(IoOp* op, u32 bytes) {
    // A write that completes here is retired by the caller afterwards: the connection cannot
    // end before that, so this reference is never the last one then.
    AddRef();
    bool finished = false;
    SocketOp* socketOp = static_cast<SocketOp*>(op);
    switch (socketOp->type) {
        case SOCKET_OP_CONNECT:
            OnConnectComplete(static_cast<ConnectOp*>(op));
            break;
        case SOCKET_OP_READ:
            OnReadComplete(bytes);
            break;
        case SOCKET_OP_WRITE_QUEUED: {
            // Its turn has come.
            Lock();
            IssueWriteLocked(static_cast<WriteOp*>(op));
            Unlock();
            break;
        }
        case SOCKET_OP_WRITE:
            finished = OnWriteComplete(static_cast<WriteOp*>(op), bytes);
            break;
        default:
            ASSERT_UNREACHABLE_SWITCH(socketOp->type);
            break;
    }
    Release();
    return finished;
}

void CSocketConn::OnConnectComplete(ConnectOp* op) {
    s_socketLock.Enter();
    if (op->m_link.IsLinked())
        s_connectList.Unlink(op);
    s_socketLock.Leave();

    SocketAddressPair pair = {op->remote, {}};
    bool up = false;
    Lock();
    if (!m_closed && GetHandle() >= 0 && !op->error) {
        int error = 0;
        socklen_t length = sizeof(error);
        NetAddress peer;
        up = getsockopt(GetHandle(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && !error &&
             GetPeerAddress(GetHandle(), &peer);
        if (up)
            GetLocalAddress(GetHandle(), &pair.local);
        // The first block goes out with the connect, before the user hears of it.
        if (up && op->sendBytes) {
            SocketBuf buffer = {op->sendBytes, op->sendData};
            bool queued = false;
            up = SendLocked(1, &buffer, &queued);
        }
    }
    Unlock();

    if (up) {
        if (Notify()->OnConnect(this, &pair))
            StartRead();
    } else {
        Lock();
        ISocketNotify* notify = Notify();
        SetNotify(nullptr);
        Unlock();
        if (notify)
            notify->OnConnectFailed(&pair);
    }
    PerfDecrement(PERF_CONNECTS_IN_PROGRESS);
    ASSERT_TEXT(!op->m_link.IsLinked(), "!op->link.IsLinked()");
    UnbindOp(op);
    delete op;
    ReleaseIo();
}

u32 CSocketConn::StartRead(bool inlineOk) {
    Lock();
    if (m_closed) {
        Unlock();
        return 0;
    }
    AddIo();
    u32 done = 0;
    if (m_flags & FLAG_DUPLICATED) {
        m_flags |= FLAG_READ_HELD;
    } else {
        m_readArmed = true;
        done = TryRead(inlineOk);
        Arm();
    }
    Unlock();
    return done;
}

void CSocketConn::OnReadComplete(u32 bytes) {
    // Reads that find data at once are handled here in turn (a bounded number, so that one busy
    // connection does not hold the pool thread), as a completion would be.
    for (u32 round = 0;; ++round) {
        PerfAdd(PERF_SOCKET_BYTES_RECEIVED, bytes);
        if (!bytes) {
            // The peer closed, or the read failed.
            ReleaseIo();
            return;
        }
        const u32 received = bytes;
        m_bytesLeft += bytes;
        const u32 total = m_bytesLeft;
        const u8* data = m_spill ? m_spill : m_buffer;
        ISocketNotify* notify = Notify();
        u32 processed = 0;
        bool again = notify && notify->OnRead(this, total, data, &processed);
        if (again) {
            ASSERT_TEXT(processed <= m_bytesLeft, "bytesProcessed <= m_bytesLeft");
            processed = std::min(processed, m_bytesLeft);
            m_bytesLeft -= processed;
            if (total > SOCKET_BUFFER_BYTES && m_bytesLeft) {
                LogWrite(LOG_ERROR, "SocketDispatchRead error for %p: %d %d %d\r\n",
                         static_cast<void*>(notify), i32(m_bytesLeft), i32(received),
                         i32(processed));
                again = false;
            } else if (m_bytesLeft == SOCKET_BUFFER_BYTES) {
                again = false;  // full, and nothing consumed
            } else {
                if (m_bytesLeft)
                    memmove(m_buffer, data + processed, m_bytesLeft);
                MemFree(m_spill);
                m_spill = nullptr;
            }
        }
        u32 next = again ? StartRead(round + 1 < INLINE_READS) : 0;
        ReleaseIo();  // this read's; a read started above holds its own
        if (!next)
            return;
        bytes = next;
    }
}

bool CSocketConn::OnWriteComplete(WriteOp* op, u32 bytes) {
    if (op->error)
        op->failed = true;
    PerfSub(PERF_SOCKET_SEND_BYTES_ISSUED, op->bytes);
    PerfAdd(PERF_SOCKET_BYTES_SENT, bytes);
    Lock();
    m_writes.Unlink(op);
    PerfDecrement(PERF_SOCKET_WRITE_RECORDS);
    Unlock();
    ReportSendQueueState();
    if (op->notify && !op->notify->OnSendComplete(this, !op->failed, op->bytes, op->data))
        Close();
    if (op->failed)
        Close();
    return true;
}

void CSocketConn::OnIoIdle() {
    Lock();
    if (!m_closed) {
        m_closed = true;
        CloseSocketLocked(true);
    }
    bool end = false;
    ISocketNotify* notify = nullptr;
    if (!GetIoCount() && !m_ended) {
        // No I/O started meanwhile: this is the end.
        m_ended = true;
        end = true;
        notify = Notify();
        SetNotify(nullptr);
    }
    Unlock();
    if (!end)
        return;
    if (notify)
        notify->OnDisconnect(this);
    Release();
}

// ---------------------------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------------------------
bool CSocketConn::QueueBytes(const u8* data, u32 bytes) {
    const u32 now = TimeGetTime();
    for (WriteOp* op = m_writes.Head(); op; op = m_writes.Next(op)) {
        if (op->type != SOCKET_OP_WRITE_QUEUED)
            continue;
        u32 queueAge = now - op->enqueueTick;
        u32 connAge = now - m_createTick;
        if (queueAge >= SOCKET_BACKLOG_QUEUE_MS && connAge >= SOCKET_BACKLOG_CONN_MS) {
            PerfIncrement(PERF_SOCKET_BACKLOG_DROPS);
            LogWrite(LOG_PERF, "Backlog, q:%u, i:%u", queueAge, connAge);
            m_closed = true;
            CloseSocketLocked(true);
            return false;
        }
        break;  // the first queued write is the oldest
    }
    PerfAdd(PERF_SOCKET_SEND_BYTES_QUEUED, bytes);
    WriteOp* last = m_writes.Tail();
    if (last && last->type == SOCKET_OP_WRITE_QUEUED && last->own && last->capacity > last->bytes) {
        u32 n = std::min(bytes, last->capacity - last->bytes);
        memcpy(last->own + last->bytes, data, n);
        last->bytes += n;
        data += n;
        bytes -= n;
    }
    if (!bytes)
        return true;
    WriteOp* op = new WriteOp;
    op->capacity = std::max(bytes, SOCKET_WRITE_RECORD_BYTES);
    op->own = static_cast<u8*>(MemAlloc(op->capacity));
    memcpy(op->own, data, bytes);
    op->data = op->own;
    op->bytes = bytes;
    op->enqueueTick = now;
    op->id = NextId();
    PrepareOp(op);
    AppendOp(op);
    m_writes.LinkTail(op);
    PerfIncrement(PERF_SOCKET_WRITE_RECORDS);
    return true;
}

// False when the connection is closed.
bool CSocketConn::IssueWriteLocked(WriteOp* op) {
    ASSERT(op->type == SOCKET_OP_WRITE_QUEUED);
    op->type = SOCKET_OP_WRITE;
    PerfSub(PERF_SOCKET_SEND_BYTES_QUEUED, op->bytes);
    PerfAdd(PERF_SOCKET_SEND_BYTES_ISSUED, op->bytes);
    PrepareOp(op);
    if (m_closed || GetHandle() < 0) {
        op->failed = true;
        PostCompletion(op, 0, ECANCELED);
        return false;
    }
    m_writeArmed = op;
    TryWrite();
    Arm();
    return true;
}

bool CSocketConn::SendLocked(u32 bufferCount, const SocketBuf* buffers, bool* queued) {
    for (u32 i = 0; i < bufferCount; ++i) {
        if (m_closed)
            return false;
        const u8* data = static_cast<const u8*>(buffers[i].data);
        u32 bytes = buffers[i].bytes;
        if (!bytes)
            continue;
        if (!FirstOp()) {
            ssize_t n;
            do {
                n = send(GetHandle(), data, bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n >= 0) {
                PerfAdd(PERF_SOCKET_BYTES_SENT, u32(n));
                if (u32(n) == bytes)
                    continue;
                data += n;
                bytes -= u32(n);
            } else if (!IsWouldBlock(errno)) {
                m_closed = true;
                CloseSocketLocked(true);
                return false;
            }
        }
        const bool wasEmpty = !FirstOp();
        if (!QueueBytes(data, bytes))
            return false;
        *queued = true;
        if (wasEmpty && !IssueWriteLocked(m_writes.Head()))
            return false;
    }
    return true;
}

bool CSocketConn::SendV(u32 bufferCount, const SocketBuf* buffers) {
    ASSERT_TEXT(bufferCount, "bufferCount");
    bool queued = false;
    Lock();
    bool ok = SendLocked(bufferCount, buffers, &queued);
    Unlock();
    if (queued)
        ReportSendQueueState();
    return ok;
}

bool CSocketConn::Send(u32 bytes, const void* data) {
    ASSERT_TEXT(bytes, "bytes");
    SocketBuf buffer = {bytes, data};
    return SendV(1, &buffer);
}

bool CSocketConn::SendWithNotify(ISocketSendNotify* notify, u32 bytes, const void* data) {
    ASSERT_TEXT(bytes, "dataBytes");
    Lock();
    if (m_closed) {
        Unlock();
        return false;
    }
    WriteOp* op = new WriteOp;
    op->notify = notify;
    op->data = static_cast<const u8*>(data);
    op->bytes = bytes;
    op->capacity = bytes;
    op->enqueueTick = TimeGetTime();
    PerfAdd(PERF_SOCKET_SEND_BYTES_QUEUED, bytes);
    op->id = NextId();
    PrepareOp(op);
    const bool first = !FirstOp();
    AppendOp(op);
    m_writes.LinkTail(op);
    PerfIncrement(PERF_SOCKET_WRITE_RECORDS);
    if (first)
        IssueWriteLocked(op);
    Unlock();
    ReportSendQueueState();
    return true;
}

// Tells the user when the queue went from empty to not empty or back; one report at a time,
// repeated until the state holds still.
void CSocketConn::ReportSendQueueState() {
    for (;;) {
        Lock();
        u32 state = m_writes.Head() ? 1 : 0;
        if (m_queueReporting || state == m_lastQueueState) {
            Unlock();
            return;
        }
        m_lastQueueState = state;
        m_queueReporting = true;
        ISocketNotify* notify = Notify();
        Unlock();
        if (notify)
            notify->OnSendQueueState(this, &state);
        Lock();
        m_queueReporting = false;
        Unlock();
    }
}

// ---------------------------------------------------------------------------------------------
// Connect and accept
// ---------------------------------------------------------------------------------------------
void CSocketConn::BeginConnect(ConnectOp* op, const NetAddress* local, u32 localPort) {
    AddIo();  // the connect's
    PrepareOp(op);
    const int fd = GetHandle();
    const NetAddress& remote = op->remote;
    int error = ECANCELED;
    const bool knownFamily = AddressIsIpv4(remote) || AddressIsIpv6(remote);
    if (!knownFamily)
        LogWrite(LOG_ERROR, "BeginConnect: Invalid address family");
    for (bool once = true; once && knownFamily && fd >= 0; once = false) {
        // Bind the local end only when one is asked for; the system picks it otherwise.
        NetAddress bindAddr = {};
        bool bindIt = localPort != 0;
        if (AddressIsIpv4(remote)) {
            if (local && AddressIsIpv4(*local)) {
                bindAddr = *local;
                bindIt |= AddressGetIpv4(*local) != 0;
            } else {
                AddressSetIpv4(0, 0, &bindAddr);
            }
        } else if (AddressIsIpv6(remote)) {
            static const u8 s_any[16] = {};
            bool useLocal = local && AddressIsIpv6(*local);
            AddressSetIpv6(useLocal ? AddressGetIpv6Bytes(*local) : s_any, 0,
                           useLocal ? AddressGetScopeId(*local) : 0, &bindAddr);
            bindIt |= useLocal && memcmp(AddressGetIpv6Bytes(*local), s_any, 16) != 0;
        }
        if (bindIt) {
            AddressSetPort(localPort & 0xFFFF, &bindAddr);
            sockaddr_storage ss;
            socklen_t length = SockAddrFromAddress(bindAddr, &ss);
            if (bind(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0) {
                error = errno;
                LogWrite(LOG_ERROR, "bind(port %u) failed (%u)", localPort, u32(error));
                break;
            }
        }
        // Into the connect list, in deadline order after records of the same deadline.
        s_socketLock.Enter();
        ConnectOp* before = s_connectList.Head();
        while (before && TimeTickDiff(before->deadline, op->deadline) <= 0)
            before = s_connectList.Next(before);
        s_connectList.Link(op, LIST_LINK_BEFORE, before);
        s_socketLock.Leave();

        sockaddr_storage ss;
        socklen_t length = SockAddrFromAddress(remote, &ss);
        Lock();
        if (m_closed) {
            PostCompletion(op, 0, ECANCELED);
        } else if (connect(fd, reinterpret_cast<sockaddr*>(&ss), length) == 0) {
            PostCompletion(op, 0, 0);
        } else if (errno == EINPROGRESS || errno == EINTR) {
            m_connectArmed = op;
            Arm();
        } else {
            PostCompletion(op, 0, u32(errno));
        }
        Unlock();
        return;
    }
    // Could not start: the completion runs the failure path.
    PostCompletion(op, 0, u32(error));
}

void CSocketConn::AcceptSetup(const NetAddress& local, ISocketListenNotify* listenNotify,
                              u32 initialBytes, const void* initialData) {
    ASSERT_TEXT(!Notify(), "!m_notify");
    AddIo();  // until the set-up is done; a refused connection ends when it is dropped
    SocketAddressPair pair = {{}, local};
    NetAddress peer;
    if (GetPeerAddress(GetHandle(), &peer))
        AddressToIpv4Form(&pair.remote, peer);
    ISocketNotify* notify = listenNotify ? listenNotify->OnAccept(this, &pair) : nullptr;
    SetNotify(notify);
    if (notify) {
        if (initialBytes) {
            if (initialBytes <= SOCKET_BUFFER_BYTES) {
                memcpy(m_buffer, initialData, initialBytes);
            } else {
                m_spill = static_cast<u8*>(MemAlloc(initialBytes));
                memcpy(m_spill, initialData, initialBytes);
            }
            AddIo();  // the read's
            PostCompletion(&m_readOp, initialBytes, 0);
        } else {
            StartRead();
        }
    }
    ReleaseIo();
}

// =============================================================================================
// [listen]
// =============================================================================================
class CSocketListener final : public ISocketListener {
public:
    CSocketListener(int fd, const NetAddress& local, u32 port, ISocketListenNotify* notify,
                    u32 flags)
        : m_socket(fd), m_local(local), m_port(port), m_notify(notify), m_flags(flags) {
        AddressSetPort(port, &m_local);
    }

    u32 Release() override;
    void AddRef() override { AtomicIncrement(&m_refCount); }
    u32 GetRefCount() const override { return __atomic_load_n(&m_refCount, __ATOMIC_RELAXED); }
    void SetBufferSizes(u32 sendBytes, u32 receiveBytes) override;
    void Close() override;
    bool Adopt(const void* protocolInfo, u32 infoBytes, u32 initialBytes,
               const void* initialData) override;
    u32 GetPort() override { return m_port; }

    TLink<CSocketListener> m_link;
    u32 m_refCount = 1;  // atomic
    bool m_closed = false;    // under s_socketLock
    bool m_released = false;  // the last reference went while still linked: the thread frees it
    int m_socket;             // closed by the listen thread only
    NetAddress m_local;
    const u32 m_port;
    ISocketListenNotify* const m_notify;
    const u32 m_flags;

private:
    ~CSocketListener() override = default;
    friend u32 ListenThreadProc(IThreadContext*, void*);
};

namespace {

TList<CSocketListener> s_listenerList(LIST_LINK_OFFSET(CSocketListener, m_link));
CThread* s_listenThread = nullptr;
bool s_listenRunning = false;  // atomic
u32 s_listenerChange = 0;      // atomic
u32 s_listenerAck = 0;         // atomic
int s_listenWake = -1;         // eventfd, lives with the thread

// Under s_socketLock.
void EnsureListenThread();

}  // namespace

u32 CSocketListener::Release() {
    u32 count = __atomic_load_n(&m_refCount, __ATOMIC_RELAXED);
    ASSERT_TEXT(count, "m_refCount.count");
    if (!count)
        return 0;
    u32 left = AtomicDecrement(&m_refCount);
    if (left)
        return left;
    s_socketLock.Enter();
    bool destroy = false;
    if (!m_closed) {
        m_closed = true;
        m_released = true;
        __atomic_add_fetch(&s_listenerChange, 1u, __ATOMIC_ACQ_REL);
        WakeFd(s_listenWake);
    } else if (m_link.IsLinked()) {
        m_released = true;  // closed, but the thread has not taken it out yet
    } else {
        destroy = true;
    }
    s_socketLock.Leave();
    if (destroy)
        delete this;
    return 0;
}

void CSocketListener::SetBufferSizes(u32 sendBytes, u32 receiveBytes) {
    s_socketLock.Enter();
    if (m_socket >= 0)
        ::SetBufferSizes(m_socket, sendBytes, receiveBytes);
    s_socketLock.Leave();
}

void CSocketListener::Close() {
    s_socketLock.Enter();
    const bool already = m_closed;
    u32 target = 0;
    CThread* thread = nullptr;
    if (!already) {
        m_closed = true;
        target = __atomic_add_fetch(&s_listenerChange, 1u, __ATOMIC_ACQ_REL);
        WakeFd(s_listenWake);
        thread = s_listenThread;
    }
    s_socketLock.Leave();
    ASSERT_TEXT(!already, "!m_closed");
    if (already)
        return;
    // The listen thread itself (closing from OnAccept) finishes the job in its next pass.
    if (!thread || ThreadGetCurrent() == thread)
        return;
    // The listen thread serves the change in its next pass; a shutdown serves every change once
    // the thread has ended.
    if (!SyncTicketWait(&s_listenerAck, target, 0)) {
        ThreadAssertCanWait();
        SyncTicketWait(&s_listenerAck, target);
    }
}

bool CSocketListener::Adopt(const void* protocolInfo, u32 infoBytes, u32 initialBytes,
                            const void* initialData) {
    ASSERT_TEXT(infoBytes == SOCKET_PROTOCOL_INFO_BYTES,
                "sockInfoLen == SOCKET_PROTOCOL_INFO_BYTES");
    if (infoBytes != SOCKET_PROTOCOL_INFO_BYTES || !protocolInfo)
        return false;
    const u8* in = static_cast<const u8*>(protocolInfo);
    u32 words[4];
    for (u32 w = 0; w < 4; ++w) {
        words[w] = u32(in[w * 4]) | (u32(in[w * 4 + 1]) << 8) | (u32(in[w * 4 + 2]) << 16) |
                   (u32(in[w * 4 + 3]) << 24);
    }
    if (words[0] != SOCKET_PROTOCOL_INFO_MAGIC || words[2] != u32(getpid()))
        return false;
    // Made for this process: by Duplicate in it, or inherited from the process that made it.
    int fd = int(words[3]);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    EnsureReactor();
    CSocketConn* conn = new CSocketConn(fd, m_flags);
    NetAddress local = {};
    GetLocalAddress(fd, &local);
    conn->AcceptSetup(local, m_notify, initialBytes, initialData);
    PerfIncrement(PERF_SOCKET_ACCEPTED);
    if (AddressIsIpv6(local))
        PerfIncrement(PERF_SOCKET_ACCEPTED_IPV6);
    return true;
}

namespace {

void CloseListenSocket(int fd) {
    SetLingerReset(fd);
    close(fd);
}

u32 AcceptAll(CSocketListener* listener) {
    u32 accepted = 0;
    for (;;) {
        int fd = accept4(listener->m_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        ++accepted;
        CSocketConn* conn = new CSocketConn(fd, listener->m_flags);
        conn->AcceptSetup(listener->m_local, listener->m_notify, 0, nullptr);
    }
    return accepted;
}

// Listening sockets are closed only here, and closed listeners are freed only here (or by their
// last Release once this thread has let go of them), so the thread may use them outside the lock.
}  // namespace

u32 ListenThreadProc(IThreadContext* context, void*) {
    TArray<pollfd> fds;
    TArray<CSocketListener*> polled;
    TArray<CSocketListener*> closed;
    s_socketLock.Enter();
    const int wake = s_listenWake;
    s_socketLock.Leave();
    bool rebuild = true;
    while (__atomic_load_n(&s_listenRunning, __ATOMIC_ACQUIRE)) {
        // 1. Accept on the listeners the last poll found ready.
        u32 accepted = 0;
        for (u32 i = 1; i < fds.Count(); ++i) {
            if (!fds[i].revents)
                continue;
            CSocketListener* listener = polled[i - 1];
            s_socketLock.Enter();
            bool open = !listener->m_closed;
            s_socketLock.Leave();
            if (open)
                accepted += AcceptAll(listener);
        }
        if (accepted)
            PerfAdd(PERF_SOCKET_ACCEPTED, accepted);

        // 2. Connect time-outs, from the front of the list.
        s_socketLock.Enter();
        const u32 now = TimeGetTime();
        while (ConnectOp* op = s_connectList.Head()) {
            if (TimeTickDiff(now, op->deadline) < 0)
                break;
            s_connectList.Unlink(op);
            op->conn->Close();
        }
        i32 untilDeadline = -1;
        if (ConnectOp* op = s_connectList.Head())
            untilDeadline = std::max<i32>(0, TimeTickDiff(op->deadline, now));

        // 3. The listener set, when it changed.
        u32 change = __atomic_load_n(&s_listenerChange, __ATOMIC_ACQUIRE);
        bool changed = rebuild || change != __atomic_load_n(&s_listenerAck, __ATOMIC_ACQUIRE);
        if (changed) {
            polled.Clear();
            for (CSocketListener* l = s_listenerList.Head(); l;) {
                CSocketListener* next = s_listenerList.Next(l);
                if (l->m_closed) {
                    if (l->m_socket >= 0)
                        CloseListenSocket(l->m_socket);
                    l->m_socket = -1;
                    s_listenerList.Unlink(l);
                    closed.Add(l);
                } else if (polled.Count() < LISTEN_MAX_SOCKETS && !polled.Find(l)) {
                    polled.Add(l);
                }
                l = next;
            }
        }
        s_socketLock.Leave();
        if (changed) {
            for (CSocketListener* l : closed)
                l->m_notify->OnListenerClosed();
            s_socketLock.Enter();
            for (CSocketListener* l : closed) {
                if (l->m_released)
                    delete l;
            }
            SyncTicketServe(&s_listenerAck, change);
            s_socketLock.Leave();
            closed.Clear();
            fds.SetCount(polled.Count() + 1);
            for (u32 i = 0; i < polled.Count(); ++i)
                fds[i + 1] = {polled[i]->m_socket, POLLIN, 0};
            rebuild = false;
        }
        fds[0] = {wake, POLLIN, 0};

        // 4. Wait for connections, a change or the next deadline.
        i32 timeout = i32(polled.Count() ? LISTEN_SELECT_MS : LISTEN_IDLE_MS);
        if (untilDeadline >= 0)
            timeout = std::min(timeout, untilDeadline + 1);
        for (u32 i = 1; i < fds.Count(); ++i)
            fds[i].revents = 0;
        context->MarkIdle();
        int n = poll(fds.Ptr(), fds.Count(), timeout);
        context->MarkBusy();
        if (n <= 0) {
            for (pollfd& p : fds)
                p.revents = 0;
        } else if (fds[0].revents) {
            DrainFd(wake);
        }
    }
    // Connects still in progress fail.
    s_socketLock.Enter();
    while (ConnectOp* op = s_connectList.Head()) {
        s_connectList.Unlink(op);
        op->conn->Close();
    }
    s_socketLock.Leave();
    return 0;
}

namespace {

void EnsureListenThread() {
    if (s_listenThread)
        return;
    s_listenWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    __atomic_store_n(&s_listenRunning, true, __ATOMIC_RELEASE);
    ThreadCreate(ListenThreadProc, nullptr, u"SocketListen", &s_listenThread);
}

// The listening socket, or -1 with *port 0.
int ListenSocket(const NetAddress* local, u32* port, u32 sendBufferBytes, u32 receiveBufferBytes) {
    NetAddress any = {};
    const NetAddress& addr = local ? *local : any;
    int family;
    if (AddressIsIpv4(addr))
        family = AF_INET;
    else if (AddressIsIpv6(addr))
        family = AF_INET6;
    else if (AddressIsUnset(addr))
        family = __atomic_load_n(&s_dualStackListen, __ATOMIC_ACQUIRE) ? AF_INET6 : AF_INET;
    else {
        *port = 0;
        return -1;
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *port = 0;
        return -1;
    }
    auto fail = [&]() {
        CloseListenSocket(fd);
        *port = 0;
        return -1;
    };
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    SetBufferSizes(fd, sendBufferBytes, receiveBufferBytes);
    NetAddress bindAddr;
    if (family == AF_INET6) {
        int v6Only = AddressIsUnset(addr) ? 0 : 1;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof(v6Only)) != 0 && !v6Only)
            LogWrite(LOG_ERROR, "setsockopt for IPv6 dual-stack support failed (%u)", u32(errno));
        static const u8 s_any[16] = {};
        bool set = AddressIsIpv6(addr);
        AddressSetIpv6(set ? AddressGetIpv6Bytes(addr) : s_any, *port & 0xFFFF,
                       set ? AddressGetScopeId(addr) : 0, &bindAddr);
    } else {
        AddressSetIpv4(AddressIsIpv4(addr) ? AddressGetIpv4(addr) : 0, *port & 0xFFFF, &bindAddr);
    }
    sockaddr_storage ss;
    socklen_t length = SockAddrFromAddress(bindAddr, &ss);
    if (*port > 0xFFFF || bind(fd, reinterpret_cast<sockaddr*>(&ss), length) != 0) {
        u32 error = *port > 0xFFFF ? u32(EINVAL) : u32(errno);
        if (AddressIsIpv6(addr)) {
            wchar text[ADDRESS_STRING_CHARS];
            AddressToString(addr, arrsize(text), text, ADDRESS_FORMAT_ADDRESS);
            LogWrite(LOG_ERROR, "bind(%S:%u) failed (%u)", text, *port, error);
        } else if (AddressIsIpv4(addr)) {
            char text[ADDRESS_STRING_CHARS];
            AddressToString(addr, arrsize(text), text, ADDRESS_FORMAT_ADDRESS);
            LogWrite(LOG_ERROR, "bind(%s:%u) failed (%u)", text, *port, error);
        } else {
            LogWrite(LOG_ERROR, "bind(port %u) failed (%u)", *port, error);
        }
        return fail();
    }
    if (!*port) {
        NetAddress bound;
        if (!GetLocalAddress(fd, &bound) || !AddressGetPort(bound))
            return fail();
        *port = AddressGetPort(bound);
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
        listen(fd, SOCKET_LISTEN_BACKLOG) != 0)
        return fail();
    return fd;
}

__attribute__((constructor)) void RegisterStage() {
    PlatformSetStageProc(PLATFORM_STAGE_SOCKETS, SocketShutdown);
}

}  // namespace

// =============================================================================================
// [api]
// =============================================================================================
void SocketConnect(u32* connectId, const NetAddress* remote, ISocketNotify* notify, u32 sendBytes,
                   const void* sendData, u32 timeoutMs, const NetAddress* local, u32 localPort,
                   u32 sendBufferBytes, u32 receiveBufferBytes, u32 flags) {
    ASSERT_TEXT(remote, "remote");
    ASSERT_TEXT(notify, "notify");
    if (connectId)
        *connectId = 0;
    if (!remote || !notify)
        return;
    PlatformInit();
    EnsureReactor();
    int family = AddressIsIpv4(*remote) ? AF_INET : AddressIsIpv6(*remote) ? AF_INET6 : AF_UNSPEC;
    int fd = family == AF_UNSPEC
                 ? -1
                 : socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd >= 0)
        SetBufferSizes(fd, sendBufferBytes, receiveBufferBytes);
    // Nobody else reaches the connection before the connect's outcome.
    CSocketConn* conn = new CSocketConn(fd, flags);
    ConnectOp* op = new ConnectOp;
    op->conn = conn;
    op->remote = *remote;
    op->deadline = TimeGetTime() + (timeoutMs ? timeoutMs : SOCKET_CONNECT_TIMEOUT_MS);
    if (sendBytes && sendData) {
        op->sendData = static_cast<u8*>(MemAlloc(sendBytes));
        memcpy(op->sendData, sendData, sendBytes);
        op->sendBytes = sendBytes;
    }
    PerfIncrement(PERF_CONNECTS_IN_PROGRESS);
    PerfIncrement(PERF_CONNECTS_STARTED);
    s_socketLock.Enter();
    EnsureListenThread();  // it enforces the time-out
    if (++s_nextConnectId == 0)
        s_nextConnectId = 1;
    op->connectId = s_nextConnectId;
    if (connectId)
        *connectId = op->connectId;
    s_socketLock.Leave();
    conn->SetConnectNotify(notify);
    // The connection's own reference now goes at its end.
    conn->BeginConnect(op, local, localPort);
}

void SocketConnectCancel(u32 connectId) {
    if (!connectId)
        return;
    s_socketLock.Enter();
    for (ConnectOp* op = s_connectList.Head(); op; op = s_connectList.Next(op)) {
        if (op->connectId == connectId) {
            s_connectList.Unlink(op);
            op->conn->Close();
            break;
        }
    }
    s_socketLock.Leave();
}

bool SocketListen(u32* port, ISocketListenNotify* notify, ISocketListener** out,
                  u32 sendBufferBytes, u32 receiveBufferBytes, const NetAddress* local, u32 flags) {
    ASSERT_TEXT(port, "port");
    ASSERT_TEXT(notify, "notify");
    ASSERT_TEXT(out, "listener");
    if (out)
        *out = nullptr;
    if (!port || !notify || !out)
        return false;
    PlatformInit();
    EnsureReactor();
    int fd = ListenSocket(local, port, sendBufferBytes, receiveBufferBytes);
    if (fd < 0)
        return false;
    CSocketListener* listener =
        new CSocketListener(fd, local ? *local : NetAddress{}, *port, notify, flags);
    s_socketLock.Enter();
    EnsureListenThread();
    s_listenerList.LinkTail(listener);
    __atomic_add_fetch(&s_listenerChange, 1u, __ATOMIC_ACQ_REL);
    WakeFd(s_listenWake);
    s_socketLock.Leave();
    *out = listener;
    return true;
}

void SocketSetDualStackListen(bool enable) {
    __atomic_store_n(&s_dualStackListen, enable, __ATOMIC_RELEASE);
}

void SocketShutdown() {
    s_socketLock.Enter();
    CThread* thread = s_listenThread;
    __atomic_store_n(&s_listenRunning, false, __ATOMIC_RELEASE);
    WakeFd(s_listenWake);
    s_socketLock.Leave();
    if (thread) {
        thread->StopAndJoin();
        thread->Release();
    }
    s_socketLock.Enter();
    s_listenThread = nullptr;
    if (s_listenWake >= 0)
        close(s_listenWake);
    s_listenWake = -1;
    SyncTicketServe(&s_listenerAck, __atomic_load_n(&s_listenerChange, __ATOMIC_ACQUIRE));
    s_socketLock.Leave();
    ReactorStop();
    static const u32 s_counters[] = {
        PERF_SOCKET_SEND_BYTES_ISSUED, PERF_SOCKET_SEND_BYTES_QUEUED, PERF_SOCKET_CONNECTIONS,
        PERF_SOCKET_ACCEPTED,          PERF_CONNECTS_IN_PROGRESS,     PERF_CONNECTS_STARTED,
        PERF_SOCKET_BACKLOG_DROPS,     PERF_SOCKET_ACCEPTED_IPV6,     PERF_SOCKET_BYTES_SENT,
        PERF_SOCKET_BYTES_RECEIVED,    PERF_SOCKET_WRITE_RECORDS,
    };
    for (u32 counter : s_counters)
        PerfSet(counter, 0);
    s_socketLock.Enter();
    ASSERT_TEXT(!s_connectList.Head(), "!s_connectList.Head()");
    ASSERT_TEXT(!s_listenerList.Head(), "!s_listenerList.Head()");
    s_socketLock.Leave();
}

