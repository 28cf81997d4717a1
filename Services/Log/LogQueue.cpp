// The log queue (readers as cursors in one list of copied messages) and the log files.
//
// Lock order: the queue lock and the file lock are each taken before the log's own lock (they
// register and remove their callbacks while held); the log calls the callbacks holding no lock.
#include "Services/Log/LogQueue.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"

#include <atomic>
#include <cstdio>
#include <new>

// A node of the queue: a message (its text right behind the node) or a reader, whose severity
// slot holds LOG_NUM_LOGTYPES.
struct LogQueueNode {
    TLink<LogQueueNode> link;
    i32 severity;
};

struct LogQueue : LogQueueNode {
    u32 fetched;  // 1 while the message after the reader is the one it returned last
};

namespace {

struct LogMessageNode : LogQueueNode {
    wchar* Text() { return reinterpret_cast<wchar*>(this + 1); }
};

bool IsReader(const LogQueueNode* node) {
    return node->severity == LOG_NUM_LOGTYPES;
}

void FreeNode(LogQueueNode* node) {
    if (!IsReader(node))
        PerfDecrement(PERF_LOG_QUEUE_MESSAGES);
    node->~LogQueueNode();
    MemFree(node);
}

class CQueueState {
public:
    // Messages from the head up to the first reader: every reader has passed them.
    void FreePassed() {
        while (LogQueueNode* head = list.Head()) {
            if (IsReader(head))
                break;
            list.Unlink(head);
            FreeNode(head);
        }
    }

    void FreeAll() {
        lock.Enter();
        while (LogQueueNode* head = list.Head()) {
            list.Unlink(head);
            FreeNode(head);
        }
        readers = 0;
        lock.Leave();
    }

    CCritSect lock;
    TList<LogQueueNode> list{LIST_LINK_OFFSET(LogQueueNode, link)};
    u32 readers = 0;
    std::atomic<i32> minSeverity{0};
    std::atomic<LogQueueFilter> filter{nullptr};
};

// The queue and the file list are never destroyed: the log's own teardown at process exit
// still writes to them (the C library flushes and closes the files last).
CQueueState& Queue() {
    alignas(CQueueState) static unsigned char s_storage[sizeof(CQueueState)];
    static CQueueState* s_queue = new (s_storage) CQueueState;
    return *s_queue;
}

class CFileState {
public:
    void CloseAll() {
        lock.Enter();
        for (FILE* file : files)
            fclose(file);
        files.Clear();
        lock.Leave();
    }

    CCritSect lock;
    TArray<FILE*> files{64};
};

CFileState& Files() {
    alignas(CFileState) static unsigned char s_storage[sizeof(CFileState)];
    static CFileState* s_files = new (s_storage) CFileState;
    return *s_files;
}

// The process's start, taken before main runs.
std::atomic<u32> s_startTime{TimeGetTime()};

void QueueCallback(ELogSeverity severity, const wchar* text) {
    CQueueState& queue = Queue();
    if (severity < queue.minSeverity.load(std::memory_order_relaxed))
        return;
    const LogQueueFilter filter = queue.filter.load(std::memory_order_acquire);
    if (filter && !filter(text))
        return;
    const u32 bytes = StrBytes(text);
    LogMessageNode* node = new (MemAlloc(u32(sizeof(LogMessageNode)) + bytes)) LogMessageNode;
    node->severity = severity;
    MemCopy(node->Text(), text, bytes);
    queue.lock.Enter();
    queue.list.LinkTail(node);
    PerfIncrement(PERF_LOG_QUEUE_MESSAGES);
    queue.lock.Leave();
}

// UTF-16 to UTF-8 for the files: surrogate pairs become one 4-byte character, a lone surrogate
// U+FFFD. dst holds at least 3 bytes per unit plus the terminator; returns the bytes written.
u32 EncodeUtf8(char* dst, const wchar* src) {
    u32 out = 0;
    for (u32 i = 0; src[i]; ++i) {
        u32 c = src[i];
        if (c >= 0xD800 && c < 0xDC00 && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u32(src[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            dst[out++] = char(c);
        } else if (c < 0x800) {
            dst[out++] = char(0xC0 | (c >> 6));
            dst[out++] = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            dst[out++] = char(0xE0 | (c >> 12));
            dst[out++] = char(0x80 | ((c >> 6) & 0x3F));
            dst[out++] = char(0x80 | (c & 0x3F));
        } else {
            dst[out++] = char(0xF0 | (c >> 18));
            dst[out++] = char(0x80 | ((c >> 12) & 0x3F));
            dst[out++] = char(0x80 | ((c >> 6) & 0x3F));
            dst[out++] = char(0x80 | (c & 0x3F));
        }
    }
    dst[out] = 0;
    return out;
}

void FileCallback(ELogSeverity severity, const wchar* text) {
    constexpr u32 LINE_CHARS = LOG_MAX_CHARS + 64;
    const u32 elapsed = TimeGetTime() - s_startTime.load(std::memory_order_relaxed);
    wchar line[LINE_CHARS];
    StrPrintf(line, LINE_CHARS, u"%08u: %S: %s\n", elapsed, LogSeverityName(severity), text);
    char bytes[LINE_CHARS * 3 + 1];
    const u32 count = EncodeUtf8(bytes, line);

    CFileState& files = Files();
    files.lock.Enter();
    for (FILE* file : files.files) {
        fwrite(bytes, 1, count, file);
        fflush(file);
    }
    files.lock.Leave();
}

}  // namespace

LogQueue* LogQueueCreate(u32 flags) {
    LogQueue* reader = new (MemAlloc(u32(sizeof(LogQueue)))) LogQueue;
    reader->severity = LOG_NUM_LOGTYPES;
    reader->fetched = 0;
    CQueueState& queue = Queue();
    queue.lock.Enter();
    if (flags & LOG_QUEUE_FLAG_FROM_HEAD)
        queue.list.LinkHead(reader);
    else
        queue.list.LinkTail(reader);
    if (queue.readers++ == 0)
        LogAddCallback(QueueCallback);
    queue.lock.Leave();
    return reader;
}

const wchar* LogQueueRead(LogQueue* logQ, ELogSeverity* severity) {
    ASSERT(logQ);
    ASSERT(severity);
    if (!logQ || !severity)
        return nullptr;
    CQueueState& queue = Queue();
    queue.lock.Enter();
    LogMessageNode* found = nullptr;
    for (LogQueueNode* node = queue.list.Next(logQ); node; node = queue.list.Next(node)) {
        if (IsReader(node))
            continue;
        if (logQ->fetched) {
            logQ->fetched = 0;  // returned by the last read
            continue;
        }
        found = static_cast<LogMessageNode*>(node);
        break;
    }
    if (found)
        queue.list.Link(logQ, LIST_LINK_BEFORE, found);
    else
        queue.list.LinkTail(logQ);
    queue.FreePassed();

    const wchar* text = nullptr;
    if (found) {
        logQ->fetched = 1;
        *severity = ELogSeverity(found->severity);
        text = found->Text();
    } else {
        logQ->fetched = 0;
        *severity = LOG_NUM_LOGTYPES;
    }
    queue.lock.Leave();
    return text;
}

void LogQueueDestroy(LogQueue* logQ) {
    ASSERT(logQ);
    if (!logQ)
        return;
    CQueueState& queue = Queue();
    queue.lock.Enter();
    queue.list.Unlink(logQ);
    FreeNode(logQ);
    queue.FreePassed();
    if (--queue.readers == 0)
        LogRemoveCallback(QueueCallback);
    queue.lock.Leave();
}

void LogQueueSetMinSeverity(i32 severity) {
    Queue().minSeverity.store(severity, std::memory_order_relaxed);
}

void LogQueueSetFilter(LogQueueFilter filter) {
    Queue().filter.store(filter, std::memory_order_release);
}

u32 LogFileOpen(const wchar* path) {
    ASSERT(path);
    char posixPath[4096];
    if (!path || !PosixPathFromSystem(path, posixPath, sizeof(posixPath)))
        return 0;
    FILE* file = fopen(posixPath, "w");
    if (!file)
        return 0;
    CFileState& files = Files();
    files.lock.Enter();
    files.files.Add(file);
    const u32 handle = files.files.Count();
    if (handle == 1)
        LogAddCallback(FileCallback);
    files.lock.Leave();
    return handle;
}

void LogFileClose(u32 handle) {
    CFileState& files = Files();
    files.lock.Enter();
    if (handle && handle <= files.files.Count()) {
        fclose(files.files[handle - 1]);
        files.files.DeleteUnordered(handle - 1);
        if (files.files.Empty())
            LogRemoveCallback(FileCallback);
    }
    files.lock.Leave();
}

void LogQueueResetForTests() {
    LogRemoveCallback(QueueCallback);
    LogRemoveCallback(FileCallback);
    Queue().FreeAll();
    Files().CloseAll();
    LogQueueSetMinSeverity(0);
    LogQueueSetFilter(nullptr);
    s_startTime.store(TimeGetTime(), std::memory_order_relaxed);
}
