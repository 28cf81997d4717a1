// The log writer: formatting, the callback slots, the report ring and the throttle list.
#include "Core/Platform/Log.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Error.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"

#include <atomic>
#include <new>

namespace {

// One heap block: the record, then its text with the terminator.
struct ThrottleRecord {
    TLink<ThrottleRecord> link;
    const char* source;
    u32 id;
    u32 time;

    wchar* Text() { return reinterpret_cast<wchar*>(this + 1); }
};

void ReportRingHandler(ELogSeverity severity, const wchar* text);

class CLogState {
public:
    CLogState() {
        for (TArray<wchar>& entry : ring)
            entry.SetGrowStep(128);
    }

    void ShutdownRing();
    void ClearThrottle();

    // The slots and the report handler are changed under the log lock but read without it.
    CCritSect lock;
    std::atomic<LogCallback> slots[LOG_MAX_CALLBACKS] = {};
    std::atomic<LogCallback> reportHandler{ReportRingHandler};
    TList<ThrottleRecord> throttle{LIST_LINK_OFFSET(ThrottleRecord, link)};

    CCritSect ringLock;
    u32 ringNext = 0;
    TArray<wchar> ring[LOG_REPORT_RING_ENTRIES];
};

// Built on first use, so that logging from any static initialiser finds it ready, and never
// destroyed, so that logging from any static destructor still works.
CLogState& State() {
    alignas(CLogState) static unsigned char s_storage[sizeof(CLogState)];
    static CLogState* s_state = new (s_storage) CLogState;
    return *s_state;
}

void Dispatch(CLogState& state, ELogSeverity severity, const wchar* text) {
    if (severity == LOG_ERROR)
        ErrorLogText(text);
    else if (severity == LOG_REPORT)
        state.reportHandler.load(std::memory_order_acquire)(severity, text);
    for (std::atomic<LogCallback>& slot : state.slots) {
        if (LogCallback callback = slot.load(std::memory_order_acquire))
            callback(severity, text);
    }
}

bool CheckArgs(ELogSeverity severity, const void* format) {
    ASSERT(format);
    ASSERT(severity >= 0 && severity < LOG_NUM_LOGTYPES);
    return format && severity >= 0 && severity < LOG_NUM_LOGTYPES;
}

// The narrow form decodes its UTF-8 text.
void FormatText(wchar* text, const char* format, const FmtArgs& args) {
    char narrow[LOG_MAX_CHARS];
    StrPrintfV(narrow, LOG_MAX_CHARS, format, args);
    StrUtf8ToWide(text, narrow, LOG_MAX_CHARS);
}

void FormatText(wchar* text, const wchar* format, const FmtArgs& args) {
    StrPrintfV(text, LOG_MAX_CHARS, format, args);
}

template <typename C>
void WriteV(ELogSeverity severity, const C* format, const FmtArgs& args) {
    if (!CheckArgs(severity, format))
        return;
    wchar text[LOG_MAX_CHARS];
    FormatText(text, format, args);
    Dispatch(State(), severity, text);
}

// True when the same text came from the same place within the throttle time; else the text is
// recorded.
bool Throttle(CLogState& state, const char* source, u32 id, const wchar* text) {
    state.lock.Enter();
    const u32 now = TimeGetTime();
    while (ThrottleRecord* oldest = state.throttle.Head()) {
        if (u32(now - oldest->time) < LOG_THROTTLE_MS)
            break;
        state.throttle.Unlink(oldest);
        oldest->~ThrottleRecord();
        MemFree(oldest);
    }
    bool found = false;
    for (ThrottleRecord* record : state.throttle) {
        if (record->source == source && record->id == id && !StrCmp(record->Text(), text)) {
            found = true;
            break;
        }
    }
    if (!found) {
        const u32 bytes = StrBytes(text);
        void* block = MemAlloc(u32(sizeof(ThrottleRecord)) + bytes);
        ThrottleRecord* record = new (block) ThrottleRecord;
        record->source = source;
        record->id = id;
        record->time = now;
        MemCopy(record->Text(), text, bytes);
        state.throttle.LinkTail(record);
    }
    state.lock.Leave();
    return found;
}

template <typename C>
void WriteThrottledV(ELogSeverity severity, const char* source, u32 id, const C* format,
                     const FmtArgs& args) {
    if (!CheckArgs(severity, format))
        return;
    wchar text[LOG_MAX_CHARS];
    FormatText(text, format, args);
    CLogState& state = State();
    if (!Throttle(state, source, id, text))
        Dispatch(state, severity, text);
}

void ReportRingHandler(ELogSeverity, const wchar* text) {
    CLogState& state = State();
    state.ringLock.Enter();
    TArray<wchar>& entry = state.ring[state.ringNext];
    entry.SetCount(0);
    entry.Add(text, StrLen(text) + 1);
    state.ringNext = (state.ringNext + 1) % LOG_REPORT_RING_ENTRIES;
    state.ringLock.Leave();
}

void CLogState::ShutdownRing() {
    // Taken out first, so the ring is empty however the assertion below returns.
    TArray<wchar> kept[LOG_REPORT_RING_ENTRIES];
    ringLock.Enter();
    for (u32 i = 0; i < LOG_REPORT_RING_ENTRIES; ++i) {
        TArray<wchar>& entry = ring[(ringNext + i) % LOG_REPORT_RING_ENTRIES];
        kept[i].Swap(entry);
        entry.SetGrowStep(128);
    }
    ringNext = 0;
    ringLock.Leave();

    bool reported = false;
    for (TArray<wchar>& entry : kept) {
        if (entry.Empty())
            continue;
        Dispatch(*this, LOG_ERROR, entry.Ptr());
        reported = true;
    }
    if (reported)
        AssertFailed("Reporting Errors", __FILE__, __LINE__);
}

void CLogState::ClearThrottle() {
    lock.Enter();
    while (ThrottleRecord* record = throttle.Head()) {
        throttle.Unlink(record);
        record->~ThrottleRecord();
        MemFree(record);
    }
    lock.Leave();
}

// The ring's teardown at process exit.
struct CRingTeardown {
    ~CRingTeardown() { State().ShutdownRing(); }
};
CRingTeardown s_ringTeardown;

}  // namespace

void LogWriteV(ELogSeverity severity, const char* format, const FmtArgs& args) {
    WriteV(severity, format, args);
}

void LogWriteV(ELogSeverity severity, const wchar* format, const FmtArgs& args) {
    WriteV(severity, format, args);
}

void LogWriteThrottledV(ELogSeverity severity, const char* source, u32 id, const char* format,
                        const FmtArgs& args) {
    WriteThrottledV(severity, source, id, format, args);
}

void LogWriteThrottledV(ELogSeverity severity, const char* source, u32 id, const wchar* format,
                        const FmtArgs& args) {
    WriteThrottledV(severity, source, id, format, args);
}

const char* LogSeverityName(ELogSeverity severity) {
    static const char* const s_types[] = {"Debug", "Perf", "Error", "Fatal", "Report"};
    static_assert(arrsize(s_types) == LOG_NUM_LOGTYPES);
    ASSERT(severity >= 0);
    ASSERT(severity < static_cast<int>(arrsize(s_types)));
    if (severity < 0 || severity >= static_cast<int>(arrsize(s_types)))
        return "";
    return s_types[severity];
}

void LogAddCallback(LogCallback callback) {
    ASSERT(callback);
    if (!callback)
        return;
    CLogState& state = State();
    state.lock.Enter();
    for (std::atomic<LogCallback>& slot : state.slots) {
        if (!slot.load(std::memory_order_relaxed)) {
            slot.store(callback, std::memory_order_release);
            break;
        }
    }
    state.lock.Leave();
}

void LogRemoveCallback(LogCallback callback) {
    CLogState& state = State();
    state.lock.Enter();
    for (std::atomic<LogCallback>& slot : state.slots) {
        if (slot.load(std::memory_order_relaxed) == callback) {
            slot.store(nullptr, std::memory_order_release);
            break;
        }
    }
    state.lock.Leave();
}

void LogSetReportHandler(LogCallback handler) {
    ASSERT(handler);
    if (!handler)
        return;
    CLogState& state = State();
    state.lock.Enter();
    state.reportHandler.store(handler, std::memory_order_release);
    state.lock.Leave();
}

void LogClearReportHandler(LogCallback handler) {
    CLogState& state = State();
    state.lock.Enter();
    if (state.reportHandler.load(std::memory_order_relaxed) == handler)
        state.reportHandler.store(ReportRingHandler, std::memory_order_release);
    state.lock.Leave();
}

void LogShutdownReportRing() {
    State().ShutdownRing();
}

void LogResetForTests() {
    CLogState& state = State();
    state.lock.Enter();
    for (std::atomic<LogCallback>& slot : state.slots)
        slot.store(nullptr, std::memory_order_release);
    state.reportHandler.store(ReportRingHandler, std::memory_order_release);
    state.lock.Leave();
    state.ClearThrottle();
    state.ringLock.Enter();
    for (TArray<wchar>& entry : state.ring)
        entry.Clear();
    state.ringNext = 0;
    state.ringLock.Leave();
}
