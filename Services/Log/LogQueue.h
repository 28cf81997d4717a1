// Services/Log/LogQueue.h
// Readers of the log and the log's text files, both fed through the log's callbacks.
//
// Log queue: every message that passes the process-wide minimum severity and filter is copied
// once into one shared queue. Each reader (LogQueue) is a cursor in it and fetches messages at
// its own pace on any thread; a message is freed as soon as the slowest reader has passed it.
// The queue's callback is registered while at least one reader exists.
//
// Log files: every message is written to each open file as one UTF-8 line
// "%08u: <severity name>: <message>\n", the time being the milliseconds since the process
// started (since the last reset in tests). Lines of different messages never interleave.
// The file callback is registered while at least one file is open.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Platform/Log.h"

struct LogQueue;

enum : u32 {
    LOG_QUEUE_FLAG_FROM_HEAD = 1u << 0,  // the reader first sees every message still queued
};

// Returns the text of a message; true lets it into the queue. Called on the logging thread.
using LogQueueFilter = bool (*)(const wchar* text);

// Without LOG_QUEUE_FLAG_FROM_HEAD the reader sees only messages written from now on.
LogQueue* LogQueueCreate(u32 flags);
// The next message for this reader and its severity, or null with LOG_NUM_LOGTYPES when there is
// none. The text stays valid until this reader reads again or is destroyed.
const wchar* LogQueueRead(LogQueue* logQ, ELogSeverity* severity);
// Asserts "logQ".
void LogQueueDestroy(LogQueue* logQ);
// Both apply to messages written afterwards; they are read without a lock.
void LogQueueSetMinSeverity(i32 severity);
void LogQueueSetFilter(LogQueueFilter filter);

// Truncates or creates the file (a path in the system's grammar); 0 when it cannot be opened,
// else a handle: the file's position in the list plus one. Closing a file moves the last open
// file into the freed position, so with several files open a handle may then name another file.
u32 LogFileOpen(const wchar* path);
// An out-of-range handle does nothing.
void LogFileClose(u32 handle);

