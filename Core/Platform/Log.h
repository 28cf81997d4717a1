// Core/Platform/Log.h
// The process-wide entry point for log messages. A message is formatted here (at most 1023
// characters; longer text is cut), an Error message goes to the error core's log hook, a Report
// message to the report handler, and every message to the registered callbacks, which do the
// writing (log files and log queues register themselves). The writer keeps no file of its own.
//
// Any thread may log, and a callback may log in turn. Callbacks, the error hook and the report
// handler run on the logging thread outside every lock of the log, so they may run concurrently
// with each other and must be safe for that. A callback removed while another thread is logging
// may still be called once by that thread.
//
// Report messages are kept, by default, in a ring of the last ten; at process exit the ring's
// messages are written again as errors and end in the assertion "Reporting Errors".
#pragma once

#include "Core/Basics/Format.h"
#include "Core/Basics/Types.h"

enum ELogSeverity : i32 {
    LOG_DEBUG = 0,
    LOG_PERF = 1,
    LOG_ERROR = 2,
    LOG_FATAL = 3,
    LOG_REPORT = 4,
    LOG_NUM_LOGTYPES = 5,
};

constexpr u32 LOG_MAX_CALLBACKS = 5;
constexpr u32 LOG_MAX_CHARS = 1024;  // terminator included
constexpr u32 LOG_THROTTLE_MS = 10000;
constexpr u32 LOG_REPORT_RING_ENTRIES = 10;

using LogCallback = void (*)(ELogSeverity severity, const wchar* text);

// The narrow format is UTF-8. Asserts "format" and
// "severity >= 0 && severity < LOG_NUM_LOGTYPES".
void LogWriteV(ELogSeverity severity, const char* format, const FmtArgs& args);
void LogWriteV(ELogSeverity severity, const wchar* format, const FmtArgs& args);

template <typename... Args>
inline void LogWrite(ELogSeverity severity, const char* format, const Args&... args) {
    LogWriteV(severity, format, FmtCaptureAll(args...));
}
template <typename... Args>
inline void LogWrite(ELogSeverity severity, const wchar* format, const Args&... args) {
    LogWriteV(severity, format, FmtCaptureAll(args...));
}

// Drops the message when the same text was written from the same place (the source pointer,
// normally __FILE__, and id, normally __LINE__) less than LOG_THROTTLE_MS ago.
void LogWriteThrottledV(ELogSeverity severity, const char* source, u32 id, const char* format,
                        const FmtArgs& args);
void LogWriteThrottledV(ELogSeverity severity, const char* source, u32 id, const wchar* format,
                        const FmtArgs& args);

template <typename... Args>
inline void LogWriteThrottled(ELogSeverity severity, const char* source, u32 id, const char* format,
                              const Args&... args) {
    LogWriteThrottledV(severity, source, id, format, FmtCaptureAll(args...));
}
template <typename... Args>
inline void LogWriteThrottled(ELogSeverity severity, const char* source, u32 id,
                              const wchar* format, const Args&... args) {
    LogWriteThrottledV(severity, source, id, format, FmtCaptureAll(args...));
}

// "Debug", "Perf", "Error", "Fatal" or "Report"; asserts
// "severity < static_cast<int>(arrsize(s_types))".
const char* LogSeverityName(ELogSeverity severity);

// Takes the first free slot of LOG_MAX_CALLBACKS (asserts "callback"); with every slot taken the
// callback is silently not added.
void LogAddCallback(LogCallback callback);
// Frees the first slot holding the callback; an absent callback is ignored.
void LogRemoveCallback(LogCallback callback);
void LogSetReportHandler(LogCallback handler);
// Puts the report ring back, only when `handler` is the one installed.
void LogClearReportHandler(LogCallback handler);

// The ring's teardown, run at process exit: the kept Report messages, oldest first, are written
// again as errors, then, when there was one, the assertion "Reporting Errors" is raised. The ring
// is empty afterwards, even when the assertion is raised as an exception.
void LogShutdownReportRing();

