// Services/StsInetSocket/StsInetHook.cpp
// Process-wide traffic hooks, the transport's counters, and fault dumps.
#include "Core/Basics/Str.h"
#include "Core/Collections/HashKey.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/StsInetSocket/StsInetPrivate.h"
#include "Services/StsLib/StsMain.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// =============================================================================================
// Counters
// =============================================================================================
namespace {

StsPerfCounter s_counters[] = {
    {0, 0, u"30d.1m.socket inet fragments sent", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.socket inet fragments processed", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.socket disconnect inet framing (total)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.socket inet incompletes (current)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.socket inet incompletes (total)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.socket inet msgs fragmented", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.socket inet msgs processed", 0, nullptr, nullptr},
    {0, STS_PERF_UNIT_MS, u"30d.1m.socket inet msgs processed (ms)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.socket inet msgs sent", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.socket inet msgs too large", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.transactions (current)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.transactions (peak)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.transactions (total)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.trans timeouts", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.replies queued (current)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.replies queued", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.reply waiters (current)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.reply waiters (peak)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.reply waiters (total)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.reply waiters expired", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.unsent msgs (current)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.unsent msgs (peak)", 0, nullptr, nullptr},
    {0, 0, u"30d.1m.unsent msgs (total)", 0, nullptr, nullptr},
};
static_assert(arrsize(s_counters) == STS_INET_CTR_COUNT);

std::mutex s_registerLock;
u32 s_registeredGeneration = 0xFFFFFFFF;

}  // namespace

StsPerfCounter* StsInetCounters() {
    return s_counters;
}

// Once; again only when the registry was emptied since (its shutdown log takes every counter and
// restarts its count of registrations lower than it was after ours).
void StsInetCountersRegister() {
    std::lock_guard<std::mutex> guard(s_registerLock);
    if (s_registeredGeneration != 0xFFFFFFFF && StsPerfGeneration() >= s_registeredGeneration)
        return;
    for (u32 i = 0; i < STS_INET_CTR_COUNT; ++i)
        s_counters[i].id = i;
    StsPerfRegister(STS_INET_CTR_COUNT, s_counters);
    s_registeredGeneration = StsPerfGeneration();
}

namespace {
// Counted: every library start pairs with one stop.
class CTransportStart final : public IStsTransport {
public:
    void Start() override {
        AtomicIncrement(&m_starts);
        StsInetCountersRegister();
    }
    void Stop() override {
        ASSERT(__atomic_load_n(&m_starts, __ATOMIC_ACQUIRE));
        AtomicDecrement(&m_starts);
    }
    u32 m_starts = 0;
};
CTransportStart s_transportStart;
} // namespace

void StsInetInitialize() { StsAppSetTransport(&s_transportStart); }

u32 StsInetStartCount() { return __atomic_load_n(&s_transportStart.m_starts, __ATOMIC_ACQUIRE); }

void StsInetCount(u32 index) {
    // "(current)" counters carry their "(peak)" right after them.
    const u32 peak = (index == STS_INET_CTR_TRANS_CURRENT || index == STS_INET_CTR_WAITERS_CURRENT ||
                      index == STS_INET_CTR_UNSENT_CURRENT)
                         ? index + 1
                         : index;
    StsPerfIncrement(s_counters, index, peak);
}

void StsInetCountDown(u32 index) {
    __atomic_fetch_sub(&s_counters[index].value, 1, __ATOMIC_RELAXED);
}

void StsInetCountAdd(u32 index, u32 value) {
    __atomic_fetch_add(&s_counters[index].value, value, __ATOMIC_RELAXED);
}

// =============================================================================================
// Hooks
// =============================================================================================
namespace {

CCritSect s_hookLock;
std::vector<IStsInetHook*> s_hooks;

}  // namespace

void StsInetHookAdd(IStsInetHook* hook) {
    ASSERT_TEXT(hook, "hook");
    CLockGuard guard(s_hookLock);
    s_hooks.push_back(hook);
}

bool StsInetHookRemove(IStsInetHook* hook) {
    CLockGuard guard(s_hookLock);
    for (auto it = s_hooks.begin(); it != s_hooks.end(); ++it) {
        if (*it == hook) {
            s_hooks.erase(it);
            return true;
        }
    }
    return false;
}

bool StsInetHooksAny() {
    CLockGuard guard(s_hookLock);
    return !s_hooks.empty();
}

void StsInetHooksOnSend(CInetMsgOut* msg, const StsInetAccept* identity, u32 options) {
    CLockGuard guard(s_hookLock);
    for (IStsInetHook* hook : s_hooks)
        hook->OnSend(msg, identity, options);
}

void StsInetHooksOnDispatch(CInetMsg* msg, const StsInetAccept* identity, StsInetWaiterInfo* waiter,
                            StsInetTransInfo* txn, u32 options) {
    CLockGuard guard(s_hookLock);
    for (IStsInetHook* hook : s_hooks)
        hook->OnDispatch(msg, identity, waiter, txn, options);
}

void StsInetHooksOnDispatchEnd(CInetMsg* msg, const StsInetAccept* identity, u32 options) {
    CLockGuard guard(s_hookLock);
    for (IStsInetHook* hook : s_hooks)
        hook->OnDispatchEnd(msg, identity, options);
}

bool StsInetHooksTakeRequest(bool* hasReply, StsError* status, CInetMsgOut* reply,
                             CInetMsg* request, u32 options) {
    CLockGuard guard(s_hookLock);
    for (IStsInetHook* hook : s_hooks) {
        *hasReply = false;
        *status = StsError{0, 0, STS_INET_MODULE, 0, nullptr};
        if (!hook->TakeRequest(hasReply, status, reply, request, options))
            return false;
    }
    return true;
}

void StsInetHooksSave(StsInetHookArea* area) {
    CLockGuard guard(s_hookLock);
    for (IStsInetHook* hook : s_hooks)
        hook->Save(area);
}

void StsInetHooksRestore(const StsInetHookArea& area) {
    CLockGuard guard(s_hookLock);
    for (IStsInetHook* hook : s_hooks)
        hook->Restore(area);
}

// =============================================================================================
// Dumps
// =============================================================================================
namespace {

std::atomic<bool> s_dumping{false};
bool s_dumpedOnce = false;
u32 s_lastDumpTime = 0;
u32 s_ring[4];
u32 s_ringCount = 0;
u32 s_ringNext = 0;
u32 s_fileNumber = 0;

// The per-user log folder: $XDG_STATE_HOME/Ov2 (default ~/.local/state/Ov2), made 0700.
bool DumpFolder(std::string* out) {
    const char* state = getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = getenv("HOME");
        if (!home || home[0] != '/')
            return false;
        base = std::string(home) + "/.local/state";
        mkdir((std::string(home) + "/.local").c_str(), 0700);
    }
    mkdir(base.c_str(), 0700);
    *out = base + "/Ov2";
    if (mkdir(out->c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return true;
}

void WriteAll(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes) {
        const ssize_t n = write(fd, p, bytes);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        p += n;
        bytes -= size_t(n);
    }
}

// The head as received, then the body, or only its length for secret services.
void WriteMessage(int fd, const u8* raw, u32 rawBytes, bool redact) {
    if (!redact) {
        WriteAll(fd, raw, rawBytes);
        return;
    }
    u32 head = rawBytes;
    for (u32 i = 0; i + 3 < rawBytes; ++i) {
        if (raw[i] == '\r' && raw[i + 1] == '\n' && raw[i + 2] == '\r' && raw[i + 3] == '\n') {
            head = i + 4;
            break;
        }
    }
    WriteAll(fd, raw, head);
    char note[64];
    const int n = StrPrintf(note, arrsize(note), "<body of %u bytes>\r\n", rawBytes - head);
    WriteAll(fd, note, size_t(n));
}

}  // namespace

bool StsInetSecretService(const char* service, u32 length) {
    return (length == 4 && memcmp(service, "Auth", 4) == 0) ||
           (length == 6 && memcmp(service, "Auth2f", 6) == 0);
}

void StsInetReport(const StsError& record, const char* text, const u8* raw, u32 rawBytes,
                   bool redact) {
    bool expected = false;
    if (!s_dumping.compare_exchange_strong(expected, true))
        return;
    const u32 now = TimeGetTime();
    const bool always = ErrGetProgramId() % 100 == 2;
    if (always || !s_dumpedOnce || now - s_lastDumpTime > STS_INET_DUMP_SPACING_MS) {
        const u32 server = record.server ? record.server : StsAppNodeIndex();
        char key[64];
        const int keyLength = StrPrintf(key, arrsize(key), "%u-%u-%u-%u", u32(record.code), server,
                                        record.module, record.line);
        const u32 hash = HashBytes(key, u32(keyLength));
        bool seen = false;
        for (u32 i = 0; i < s_ringCount; ++i)
            seen = seen || s_ring[i] == hash;
        if (!seen) {
            s_ring[s_ringNext] = hash;
            s_ringNext = (s_ringNext + 1) % 4;
            if (s_ringCount < 4)
                ++s_ringCount;
            s_dumpedOnce = true;
            s_lastDumpTime = now;
            char line[STS_ERROR_TEXT_BYTES + 64];
            const int lineLength = StrPrintf(line, arrsize(line), "%u (%u:%u:%u): %s",
                                             u32(record.code), server, record.module, record.line,
                                             text ? text : "(null)");
            LogWrite(LOG_ERROR, "%s", line);
            if (!s_fileNumber)
                s_fileNumber = u32(TimeGetFileTime() / 10000000ull - 12622780800ull);
            std::string folder;
            if (DumpFolder(&folder)) {
                char name[96];
                StrPrintf(name, arrsize(name), "/Msg_%s_{%u}.log", key, s_fileNumber++);
                const std::string path = folder + name;
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    0600);
                if (fd >= 0) {
                    WriteAll(fd, line, size_t(lineLength));
                    WriteAll(fd, "\r\n", 2);
                    if (raw)
                        WriteMessage(fd, raw, rawBytes, redact);
                    close(fd);
                } else {
                    LogWrite(LOG_ERROR, "StsInetSocket: cannot write dump %s", path.c_str());
                }
            }
        }
    }
    s_dumping.store(false);
}

void StsInetDumpResetState() {
    s_dumpedOnce = false;
    s_lastDumpTime = 0;
    s_ringCount = s_ringNext = 0;
    s_fileNumber = 0;
}
