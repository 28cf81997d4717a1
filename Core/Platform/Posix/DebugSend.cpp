// Sending a crash report as a mail: a blocking mail dialogue over one TCP socket, on a thread of
// its own, cancelled cooperatively.
//
// A send owns everything it touches: the mail's text is copied when the send starts, so the
// caller may free the report once it has cancelled or finished the send. The send is shared by
// the caller and its thread (two references); whoever lets go last frees it.
#include "Core/Platform/DebugHelp.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/DebugMail.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

struct DebugSend {
    std::atomic<u32> refs{2};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    std::atomic<u32> result{REPORT_SEND_FAILED};
    int wake = -1;  // eventfd: a cancel wakes every wait
    pthread_t thread = {};
    bool threaded = false;
    char host[128] = {};
    u32 port = 25;
    char domain[128] = {};
    char sender[128] = {};
    char recipients[128] = {};
    char* data = nullptr;  // the mail after "data", mapped
    u32 dataBytes = 0;
    size_t mapped = 0;
};

namespace {

void Release(DebugSend* send) {
    if (send->refs.fetch_sub(1) != 1)
        return;
    if (send->data)
        munmap(send->data, send->mapped);
    if (send->wake >= 0)
        close(send->wake);
    send->~DebugSend();
    MemFree(send);
}

// Waits until the socket is ready for `events` or the send is cancelled; false for a cancel.
bool WaitFor(DebugSend* send, int fd, short events) {
    for (;;) {
        if (send->cancelled.load())
            return false;
        pollfd fds[2] = {{fd, events, 0}, {send->wake, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN) || send->cancelled.load())
            return false;
        if (fds[0].revents)
            return true;
    }
}

bool SendAll(DebugSend* send, int fd, const char* bytes, u32 count) {
    while (count) {
        if (!WaitFor(send, fd, POLLOUT))
            return false;
        ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= u32(n);
    }
    return true;
}

bool SendText(DebugSend* send, int fd, const char* text) {
    return SendAll(send, fd, text, StrLen(text));
}

// Reads until a line matches the reader's pattern; false when the connection ends first.
bool ReadReply(DebugSend* send, int fd, CMailReplyReader* reader) {
    for (;;) {
        if (reader->TakeMatch())
            return true;
        if (!WaitFor(send, fd, POLLIN))
            return false;
        ssize_t n = recv(fd, reader->Space(), reader->SpaceBytes(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        reader->Commit(u32(n));
    }
}

int Connect(DebugSend* send) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;  // only IPv4 answers are used
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    char port[16];
    StrPrintf(port, sizeof(port), "%u", send->port);
    if (getaddrinfo(send->host, port, &hints, &found) != 0 || !found)
        return -1;
    int connected = -1;
    for (addrinfo* a = found; a && connected < 0 && !send->cancelled.load(); a = a->ai_next) {
        int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = fd;
            break;
        }
        if (errno == EINPROGRESS && WaitFor(send, fd, POLLOUT)) {
            int error = 0;
            socklen_t len = sizeof(error);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
                connected = fd;
                break;
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return connected;
}

// The mail dialogue; REPORT_SEND_DELIVERED or REPORT_SEND_FAILED.
u32 Dialogue(DebugSend* send) {
    int fd = Connect(send);
    if (fd < 0)
        return REPORT_SEND_FAILED;
    CMailReplyReader* reader = static_cast<CMailReplyReader*>(MemAlloc(sizeof(CMailReplyReader)));
    new (reader) CMailReplyReader();
    u32 result = REPORT_SEND_FAILED;
    char line[512];
    bool ok = true;
    if (send->port != 25) {
        const char selector = 0x08;
        ok = SendAll(send, fd, &selector, 1);
    }
    // The greeting, then one command and its reply per state.
    reader->Expect("2?? ");
    ok = ok && ReadReply(send, fd, reader);
    if (ok) {
        StrPrintf(line, sizeof(line), "helo %s\r\n", static_cast<const char*>(send->domain));
        ok = SendText(send, fd, line) && ReadReply(send, fd, reader);
    }
    if (ok) {
        StrPrintf(line, sizeof(line), "mail from:<%s>\r\n", static_cast<const char*>(send->sender));
        ok = SendText(send, fd, line) && ReadReply(send, fd, reader);
    }
    // Recipients: the parts of the address separated by ";", leading spaces skipped.
    const char* cursor = send->recipients;
    while (ok && *cursor) {
        while (*cursor == ' ')
            ++cursor;
        const char* end = cursor;
        while (*end && *end != ';')
            ++end;
        if (end > cursor) {
            StrPrintf(line, sizeof(line), "rcpt to:<%.*s>\r\n", int(end - cursor), cursor);
            ok = SendText(send, fd, line) && ReadReply(send, fd, reader);
        }
        cursor = *end ? end + 1 : end;
    }
    if (ok) {
        reader->Expect("354 ");
        ok = SendText(send, fd, "data\r\n") && ReadReply(send, fd, reader);
    }
    if (ok) {
        reader->Expect("2?? ");
        ok = SendAll(send, fd, send->data, send->dataBytes) && ReadReply(send, fd, reader);
    }
    if (ok) {
        // The final state: quit until the server closes the connection.
        result = REPORT_SEND_DELIVERED;
        while (SendText(send, fd, "quit\r\n") && ReadReply(send, fd, reader)) {
        }
    }
    close(fd);
    reader->~CMailReplyReader();
    MemFree(reader);
    if (send->cancelled.load())
        result = REPORT_SEND_FAILED;
    return result;
}

void* SendThread(void* param) {
    DebugSend* send = static_cast<DebugSend*>(param);
    send->result.store(Dialogue(send));
    send->done.store(true);
    Release(send);
    return nullptr;
}

void CopyHeaderValue(char* dst, u32 bytes, const char* src) {
    u32 n = 0;
    for (; src && *src && n + 1 < bytes; ++src)
        if (*src != '\r' && *src != '\n')
            dst[n++] = *src;
    dst[n] = 0;
}

const char* FileName(const char* path) {
    const char* name = path ? path : "";
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    return name;
}

}  // namespace

ReportSendHandle ReportSendStart(const char* server, IErrorInfo* record, CDebugReport* report,
                                 const char* notes, bool synchronous, bool includeReply,
                                 u32* syncResult) {
    (void)includeReply;  // the mail carries no reply address
    if (syncResult)
        *syncResult = REPORT_SEND_FAILED;
    DebugSend* send = new (MemAlloc(sizeof(DebugSend), true)) DebugSend();
    send->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Host up to the first ":", port after it (25 without one).
    const char* colon = server ? server : "";
    while (*colon && *colon != ':')
        ++colon;
    u32 hostLen = u32(colon - (server ? server : colon));
    if (hostLen > 127)
        hostLen = 127;
    if (server)
        MemCopy(send->host, server, hostLen);
    send->host[hostLen] = 0;
    if (*colon == ':') {
        u32 port = 0;
        for (const char* p = colon + 1; *p >= '0' && *p <= '9'; ++p)
            port = port * 10 + u32(*p - '0');
        send->port = port;
    }
    CopyHeaderValue(send->domain, sizeof(send->domain), ErrGetMailDomain());
    CopyHeaderValue(send->sender, sizeof(send->sender), ErrGetMailSender());
    CopyHeaderValue(send->recipients, sizeof(send->recipients), ErrGetReportAddress());

    char subject[512];
    const bool hasNotes = notes && *notes;
    StrPrintf(subject, sizeof(subject), "Error:%s %s:%d (%s:%u)%s",
              ErrGetTypeName(record ? record->GetType() : ERROR_TYPE_FATAL),
              report ? report->ModuleName() : "", int(report ? report->Build() : 0),
              FileName(record ? record->GetFile() : ""), record ? record->GetLine() : 0u,
              hasNotes ? " (notes)" : "");
    // "User notes:\r\n%s\r\n", the notes cut at 1,536 bytes.
    char noteText[1536 + 32] = "";
    if (hasNotes) {
        char cut[1536];
        StrUtf8CopyChars(cut, notes, sizeof(cut));
        StrPrintf(noteText, sizeof(noteText), "User notes:\r\n%s\r\n",
                  static_cast<const char*>(cut));
    }
    const char* text = report ? report->Text() : "";
    u32 need = MailBuildData(nullptr, 0, send->sender, send->recipients, subject, text, noteText);
    send->mapped = need + 1;
    void* block = mmap(nullptr, send->mapped, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
        send->data = static_cast<char*>(block);
        send->dataBytes =
            MailBuildData(send->data, need, send->sender, send->recipients, subject, text, noteText);
    }
    if (!send->data || send->wake < 0) {
        send->done.store(true);
        if (synchronous) {
            Release(send);
            Release(send);
            return nullptr;
        }
        Release(send);  // the thread's, which never runs
        return send;
    }
    if (synchronous) {
        u32 result = Dialogue(send);
        if (syncResult)
            *syncResult = result;
        Release(send);
        Release(send);
        return nullptr;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_create(&send->thread, &attr, SendThread, send) == 0) {
        send->threaded = true;
    } else {
        send->done.store(true);
        Release(send);
    }
    pthread_attr_destroy(&attr);
    return send;
}

bool ReportSendPoll(ReportSendHandle send, u32* result) {
    if (!send) {
        if (result)
            *result = REPORT_SEND_DELIVERED;
        return true;
    }
    if (!send->done.load())
        return false;
    if (result)
        *result = send->result.load();
    return true;
}

void ReportSendCancel(ReportSendHandle send) {
    if (!send)
        return;
    send->cancelled.store(true);
    u64 one = 1;
    if (write(send->wake, &one, sizeof(one)) < 0) {
        // A full counter wakes the waits all the same.
    }
    if (send->threaded)
        pthread_join(send->thread, nullptr);
    Release(send);
}

u32 ReportSendFinish(ReportSendHandle send) {
    if (!send)
        return REPORT_SEND_DELIVERED;
    if (send->threaded)
        pthread_join(send->thread, nullptr);
    u32 result = send->result.load();
    Release(send);
    return result;
}
