// Services/StsInetError/StsInetError.h
// The error record that the STS transport, TLS, the HTTP requests and the portal client pass
// around as the status of an operation, with its text forms: the XML element "Error", the log
// line "%u (%u:%u:%u): %s", a rate-limited logger and a per-thread last error.
//
// - A record does not own its text. StsErrorSetLast copies the text into storage of the calling
//   thread, which keeps it until that thread sets its last error again.
// - StsErrorLog drops a report whose key (the text with every "{...}" left out, plus code,
//   server, module and line) was logged less than 60 s before, by the clock hook. Reports from
//   several threads wait for each other briefly; none is lost to a concurrent one.
// - Any thread may call any operation.
#pragma once

#include "Core/Basics/Format.h"
#include "Core/Basics/Types.h"
#include "Core/Platform/Log.h"

class CXBuilderBase;
class XNode;

struct StsError {
    i32 code;     // 0 success; -1 in the STS transport: more replies follow
    u32 server;   // 0 when local
    u32 module;   // the reporting module (the STS transport is 9001)
    u32 line;     // the reporting place within the module
    const char* text;  // detail, or null
};

// The 8-byte form some callers store: fields in this order, little-endian.
struct StsErrorCompact {
    i16 code;
    u16 server;
    u16 module;
    i16 line;
};
static_assert(sizeof(StsErrorCompact) == 8);

constexpr u32 STS_ERROR_LOG_WINDOW_MS = 60000;
constexpr u32 STS_ERROR_LOG_RING = 100;
constexpr u32 STS_ERROR_TEXT_BYTES = 1024;  // a formatted text, terminator included

// StsErrorRead and StsErrorWrite: the node (or builder position) is the "Error" element itself.
constexpr u32 STS_ERROR_SELF = 0x01;

StsError StsErrorMake(i32 code, u32 module, u32 line, const char* text);
StsError StsErrorFromCode(i32 code);
// Code and line are sign-extended; the text is none.
StsError StsErrorFromCompact(const StsErrorCompact& compact);
// The compact form read from its 8 bytes.
StsErrorCompact StsErrorCompactFromBytes(const u8 bytes[8]);
StsError StsErrorWithText(const StsError& record, const char* text);

// Makes record (with the formatted text when a format is given) the calling thread's last error;
// returns the thread's record, valid until the thread sets its last error again.
const StsError* StsErrorSetLastV(const StsError& record, const char* format, const FmtArgs& args);
inline const StsError* StsErrorSetLast(const StsError& record) {
    return StsErrorSetLastV(record, nullptr, FmtArgs{nullptr, 0});
}
template <typename... Args>
inline const StsError* StsErrorSetLast(const StsError& record, const char* format,
                                       const Args&... args) {
    return StsErrorSetLastV(record, format, FmtCaptureAll(args...));
}
// The calling thread's last error; null before it set one.
const StsError* StsErrorGetLast();

// Logs "%u (%u:%u:%u): %s" (code, server, module, line, text) at severity, the text being the
// formatted one when a format is given; rate-limited as the banner says.
void StsErrorLogV(ELogSeverity severity, const StsError& record, const char* format,
                  const FmtArgs& args);
inline void StsErrorLog(ELogSeverity severity, const StsError& record) {
    StsErrorLogV(severity, record, nullptr, FmtArgs{nullptr, 0});
}
template <typename... Args>
inline void StsErrorLog(ELogSeverity severity, const StsError& record, const char* format,
                        const Args&... args) {
    StsErrorLogV(severity, record, format, FmtCaptureAll(args...));
}

// Reads the child element "Error" of node (or node itself with STS_ERROR_SELF): "code",
// "server", "module", "line" as unsigned numbers (missing: 0), "text" (missing: none). Without
// an element the record is cleared and the result is false. The text points into the node's
// document.
bool StsErrorRead(const XNode* node, u32 flags, StsError* out);
// Writes the element "Error" (or, with STS_ERROR_SELF, only the attributes into the element
// the builder has open): each number only when non-zero, "text" when present.
void StsErrorWrite(CXBuilderBase* builder, const StsError& record, u32 flags);
