// The sampling profiler on this platform: the target answers a signal on its own stack by walking
// it into the slot the profiler thread prepared; the profiler thread waits for the answer.
#include "Services/PerfProfile/PerfProfile.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gperftools/stacktrace.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const s_eventNames[PP_EVENT_TYPES] = {
    "DX_BUFFER_ALLOC", "DX_BUFFER_FREE", "DX_TEXTURE_ALLOC", "DX_TEXTURE_FREE", "FRAME_BEGIN",
    "FRAME_END",       "MEMORY_ALLOC",   "MEMORY_FREE",      "MEMORY_RESIZE",
};

struct EventRecord {
    u32 sequence;
    u32 type;
    u64 parameter;
    u64 stack[PP_STACK_DEPTH];
};

struct SampleRecord {
    u32 sequence;
    u32 thread;
    u64 stack[PP_STACK_DEPTH];
};

// What the target's signal handler fills: the stack from the interrupted instruction on.
struct SampleSlot {
    std::atomic<u32> state{0};  // 0 idle, 1 asked, 2 answered
    u64 stack[PP_STACK_DEPTH];
};

// The signal the profiler stops its target with (the error core keeps SIGRTMIN + 4).
int ProfileSignal() {
    return SIGRTMIN + 5;
}

u32 CurrentThreadId() {
    return u32(syscall(SYS_gettid));
}

SampleSlot s_slot;

void SampleSignalHandler(int, siginfo_t*, void* ucv) {
    int savedErrno = errno;
    SampleSlot& slot = s_slot;
    if (slot.state.load() == 1) {
        const ucontext_t* uc = static_cast<const ucontext_t*>(ucv);
        void* frames[PP_STACK_DEPTH];
        // The interrupted instruction first, then the callers from the signal's context.
        frames[0] = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
        int n = GetStackTraceWithContext(frames + 1, PP_STACK_DEPTH - 1, 0, ucv);
        for (u32 i = 0; i < PP_STACK_DEPTH; ++i)
            slot.stack[i] = i < u32(n) + 1 ? reinterpret_cast<u64>(frames[i]) : 0;
        slot.state.store(2);
    }
    errno = savedErrno;
}

class CPpProfile {
public:
    ~CPpProfile() { Stop(); }

    bool Start(u32 intervalMs, u32 bytes);
    void Stop();
    bool Save(const char* path, bool withMap);
    void RecordEvent(u32 type, u64 parameter);
    u32 Samples() const { return m_samplesTaken.load(); }

private:
    void ThreadMain();

    std::atomic<u32> m_active{0};
    CCritSect m_sampleLock;
    CCritSect m_eventLock;
    std::vector<EventRecord> m_events;
    u32 m_eventIndex = 0;
    bool m_eventsWrapped = false;
    std::vector<SampleRecord> m_samples;
    u32 m_sampleIndex = 0;
    bool m_samplesWrapped = false;
    std::atomic<u32> m_sequence{0};
    std::atomic<u32> m_samplesTaken{0};
    u32 m_intervalMs = 1;
    u32 m_target = 0;
    std::thread m_thread;
};

bool CPpProfile::Start(u32 intervalMs, u32 bytes) {
    ASSERT_TEXT(!m_active.load(), "!m_active");
    static bool s_handlerSet = false;
    if (!s_handlerSet) {
        struct sigaction action = {};
        action.sa_sigaction = SampleSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(ProfileSignal(), &action, nullptr) != 0)
            return false;
        s_handlerSet = true;
    }
    m_intervalMs = intervalMs ? intervalMs : 1;
    m_sequence.store(0);
    m_samplesTaken.store(0);
    u32 samples = 0, events = 0;
    PpProfileCapacities(bytes, &samples, &events);
    m_sampleLock.Enter();
    m_samples.assign(samples, SampleRecord{});
    m_sampleIndex = 0;
    m_samplesWrapped = false;
    m_sampleLock.Leave();
    m_eventLock.Enter();
    m_events.assign(events, EventRecord{});
    m_eventIndex = 0;
    m_eventsWrapped = false;
    m_eventLock.Leave();
    m_target = CurrentThreadId();
    m_active.store(1);
    m_thread = std::thread([this] { ThreadMain(); });
    return true;
}

void CPpProfile::ThreadMain() {
    pthread_setname_np(pthread_self(), "Profiler");
    const pid_t pid = getpid();
    while (m_active.load()) {
        m_sampleLock.Enter();
        SampleSlot& slot = s_slot;
        slot.state.store(1);
        bool answered = false;
        if (syscall(SYS_tgkill, pid, m_target, ProfileSignal()) != 0) {
            LogWrite(LOG_ERROR, "Profiler failed to suspend target thread.");
            slot.state.store(0);
            m_sampleLock.Leave();
            break;
        }
        // The handler answers within moments; a target that does not is sampled without a stack.
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;) {
            if (slot.state.load() == 2) {
                answered = true;
                break;
            }
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if ((now.tv_sec - start.tv_sec) * 1000000000l + (now.tv_nsec - start.tv_nsec) >
                100000000l)
                break;
            sched_yield();
        }
        if (!m_samples.empty()) {
            SampleRecord& record = m_samples[m_sampleIndex];
            record.sequence = m_sequence.fetch_add(1);
            record.thread = m_target;
            if (answered) {
                MemCopy(record.stack, slot.stack, sizeof(record.stack));
            } else {
                MemZero(record.stack, sizeof(record.stack));
                LogWrite(LOG_ERROR, "Profiler failed to get thread context.");
            }
            if (++m_sampleIndex == m_samples.size()) {
                m_sampleIndex = 0;
                m_samplesWrapped = true;
            }
            m_samplesTaken.fetch_add(1);
        }
        slot.state.store(0);
        m_sampleLock.Leave();
        usleep(m_intervalMs * 1000);
    }
}

void CPpProfile::Stop() {
    if (!m_active.exchange(0))
        return;
    if (m_thread.joinable())
        m_thread.join();
    m_target = 0;
    // Rings that never wrapped keep only the records taken.
    m_sampleLock.Enter();
    if (!m_samplesWrapped)
        m_samples.resize(m_sampleIndex);
    m_sampleLock.Leave();
    m_eventLock.Enter();
    if (!m_eventsWrapped)
        m_events.resize(m_eventIndex);
    m_eventLock.Leave();
}

void CPpProfile::RecordEvent(u32 type, u64 parameter) {
    if (!m_active.load())
        return;
    EventRecord record = {};
    record.sequence = m_sequence.fetch_add(1);
    record.type = type;
    record.parameter = parameter;
    void* frames[PP_STACK_DEPTH];
    m_sampleLock.Enter();
    int n = GetStackTrace(frames, PP_STACK_DEPTH, 0);
    m_sampleLock.Leave();
    for (int i = 0; i < n; ++i)
        record.stack[i] = reinterpret_cast<u64>(frames[i]);
    m_eventLock.Enter();
    if (!m_events.empty()) {
        m_events[m_eventIndex] = record;
        if (++m_eventIndex == m_events.size()) {
            m_eventIndex = 0;
            m_eventsWrapped = true;
        }
    }
    m_eventLock.Leave();
}

class CBuffer {
public:
    void Bytes(const void* p, size_t n) {
        const u8* b = static_cast<const u8*>(p);
        m_data.insert(m_data.end(), b, b + n);
    }
    void U32(u32 v) {
        u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
        Bytes(b, 4);
    }
    void U64(u64 v) {
        U32(u32(v));
        U32(u32(v >> 32));
    }
    void Padded(const char* text, u32 bytes) {
        for (u32 i = 0; i < bytes; ++i) {
            char c = text && *text ? *text++ : 0;
            m_data.push_back(u8(static_cast<unsigned char>(c) > 127 ? '?' : c));
        }
    }
    size_t Size() const { return m_data.size(); }
    void PatchU32(size_t at, u32 v) {
        for (u32 i = 0; i < 4; ++i)
            m_data[at + i] = u8(v >> (8 * i));
    }
    const std::vector<u8>& Data() const { return m_data; }

private:
    std::vector<u8> m_data;
};

// Opens a chunk whose length counts the whole chunk; returns where the length goes.
size_t OpenChunk(CBuffer& b, const char* tag) {
    b.Bytes(tag, 4);
    size_t at = b.Size();
    b.U32(0);
    return at;
}

void CloseChunk(CBuffer& b, size_t at) {
    b.PatchU32(at, u32(b.Size() - (at - 4)));
}

struct MapLine {
    u64 lo, hi, offset;
    char perms[5];
    char path[256];
};

void MemoryMap(CBuffer& b) {
    std::vector<MapLine> lines;
    if (FILE* maps = fopen("/proc/self/maps", "re")) {
        char text[1024];
        while (fgets(text, sizeof(text), maps)) {
            MapLine m = {};
            unsigned long long lo, hi, off;
            int pathAt = 0;
            if (sscanf(text, "%llx-%llx %4s %llx %*s %*s %n", &lo, &hi, m.perms, &off, &pathAt) < 4)
                continue;
            m.lo = lo;
            m.hi = hi;
            m.offset = off;
            char* path = text + pathAt;
            path[strcspn(path, "\n")] = 0;
            StrCopy(m.path, path, sizeof(m.path));
            lines.push_back(m);
        }
        fclose(maps);
    }
    // Modules: each file mapped from offset 0; its size is the sum of its regions.
    std::vector<const MapLine*> modules;
    for (const MapLine& m : lines)
        if (m.path[0] == '/' && m.offset == 0 && modules.size() < 512) {
            bool seen = false;
            for (const MapLine* k : modules)
                seen |= StrCmp(k->path, m.path) == 0;
            if (!seen)
                modules.push_back(&m);
        }
    b.U32(u32(modules.size()));
    for (const MapLine* k : modules) {
        u64 size = 0;
        for (const MapLine& m : lines)
            if (StrCmp(m.path, k->path) == 0)
                size += m.hi - m.lo;
        b.Padded(k->path, 128);
        b.U64(size);
    }
    b.U32(u32(lines.size()));
    for (const MapLine& m : lines) {
        u32 index = u32(modules.size());
        for (u32 i = 0; i < modules.size(); ++i)
            if (StrCmp(modules[i]->path, m.path) == 0)
                index = i;
        u32 protection = (m.perms[0] == 'r' ? 1u : 0u) | (m.perms[1] == 'w' ? 2u : 0u) |
                         (m.perms[2] == 'x' ? 4u : 0u);
        b.U32(index);
        b.U64(m.lo);
        b.U64(m.hi - m.lo);
        b.U32(0x1000);  // committed
        b.U32(protection);
    }
}

u64 ExecutableBase(char* path, u32 bytes) {
    ssize_t n = readlink("/proc/self/exe", path, bytes - 1);
    path[n > 0 ? n : 0] = 0;
    u64 base = 0;
    if (FILE* maps = fopen("/proc/self/maps", "re")) {
        char text[1024];
        while (fgets(text, sizeof(text), maps)) {
            unsigned long long lo;
            if (StrStr(text, path) && sscanf(text, "%llx-", &lo) == 1) {
                base = lo;
                break;
            }
        }
        fclose(maps);
    }
    return base;
}

bool CPpProfile::Save(const char* path, bool withMap) {
    CBuffer b;
    char exe[256];
    u64 base = ExecutableBase(exe, sizeof(exe));
    b.Bytes("PERF", 4);
    b.U32(8 + 256);
    b.U64(base);
    b.Padded(exe, 256);

    size_t at = OpenChunk(b, "EVNT");
    b.U32(PP_STACK_DEPTH);
    b.U32(PP_EVENT_TYPES);
    for (const char* name : s_eventNames)
        b.Padded(name, 16);
    m_eventLock.Enter();
    b.U32(u32(m_events.size()));
    for (const EventRecord& e : m_events) {
        b.U32(e.sequence);
        b.U32(e.type);
        b.U64(e.parameter);
        for (u64 a : e.stack)
            b.U64(a);
    }
    m_eventLock.Leave();
    CloseChunk(b, at);

    at = OpenChunk(b, "SAMP");
    b.U32(PP_STACK_DEPTH);
    m_sampleLock.Enter();
    b.U32(u32(m_samples.size()));
    for (const SampleRecord& s : m_samples) {
        b.U32(s.sequence);
        b.U32(s.thread);
        for (u64 a : s.stack)
            b.U64(a);
    }
    m_sampleLock.Leave();
    CloseChunk(b, at);

    at = OpenChunk(b, "MMAP");
    if (withMap) {
        MemoryMap(b);
    } else {
        b.U32(0);
        b.U32(0);
    }
    CloseChunk(b, at);

    // Live allocations are not walked on this platform.
    at = OpenChunk(b, "MDMP");
    b.U32(0);
    CloseChunk(b, at);

    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        LogWrite(LOG_ERROR, "Profiler: cannot open %s (errno %d)", path, errno);
        return false;
    }
    const u8* p = b.Data().data();
    size_t left = b.Size();
    bool ok = true;
    while (left) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    close(fd);
    return ok;
}

CPpProfile& Profile() {
    static CPpProfile s_profile;
    return s_profile;
}

}  // namespace

void PpProfileCapacities(u32 bytes, u32* samples, u32* events) {
    *samples = bytes / PP_SAMPLE_BUDGET_BYTES;
    *events = bytes / PP_EVENT_BUDGET_BYTES;
}

bool PpProfileStart(u32 intervalMs, u32 bytes) {
    return Profile().Start(intervalMs, bytes);
}

void PpProfileStop() {
    Profile().Stop();
}

bool PpProfileSave(const char* path, bool withMemoryMap) {
    return path && Profile().Save(path, withMemoryMap);
}

void PpProfileEvent(u32 type, u64 parameter) {
    Profile().RecordEvent(type, parameter);
}

u32 PpProfileSampleCount() {
    return Profile().Samples();
}
