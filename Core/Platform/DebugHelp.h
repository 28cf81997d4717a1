// Core/Platform/DebugHelp.h
// The crash text report and its delivery: the settings the report reads, the ring of recent
// error lines, stack walks and memory probes, the report itself (titled sections of the program,
// the machine, its memory, every reported thread's trace, registers, code and stack), appending it
// to a log file, and sending it as a mail through a small mail dialogue of its own.
//
// Threads: settings are set by the start-up before threads fail and read by any thread; the ring
// and the extra sections have their own lock. A report is built and used by one thread (the one
// that runs the report handler). Each send runs on a thread of its own and touches only its mail
// and the report's text, which must stay alive until the send is done or cancelled.
//
// Failures: a report is built from what can be read: a query that fails leaves its line out, an
// unreadable memory row is skipped, a full report drops further text silently. Building a report
// takes no lock of the C library or the heap (its text lives in its own mapped block), so it can
// be made while another thread is stopped inside the allocator.
//
// Secrets: the values of the switches "password", "tokenpassword" and "token" never reach the
// report: the command line is shown with them replaced by asterisks.
#pragma once

#include "Core/Basics/Format.h"
#include "Core/Basics/Types.h"
#include "Core/Platform/Error.h"

// ---------------------------------------------------------------------------------------------
// Settings the report and the mail read
// ---------------------------------------------------------------------------------------------
enum : u32 {
    ERR_FLAG_HARDWARE_TEST = 0x01,  // the hardware self-test runs (only shown in the report)
    ERR_FLAG_SILENT_SEND = 0x08,    // send without a dialog
    ERR_FLAG_COMPAT_LAYER = 0x10,   // under the compatibility layer: implies 0x08, adds boxes
    ERR_FLAG_NO_REPORT = 0x20,      // no dialog and no sending: the player knows the cause
};

void ErrSetProgramInfo(u32 build, u32 programId, u32 flags);
u32 ErrGetBuild();
u32 ErrGetProgramId();
// Replaces the whole word; a caller adding a bit reads it first.
void ErrSetFlags(u32 flags);
u32 ErrGetFlags();
// Stored narrowed (units from 128 up become "?"), at most 127 characters.
void ErrSetAppName(const wchar* name);
const char* ErrGetAppName();
void ErrSetMacOsVersion(u32 major, u32 minor, u32 bits);
void ErrGetMacOsVersion(u32* major, u32* minor, u32* bits);
// One or more mail addresses separated by ";" (127 characters at most); the default is the
// maker's report mailbox.
void ErrSetReportAddress(const wchar* address);
const char* ErrGetReportAddress();
// Stored only: the mail carries no reply address.
void ErrSetReplyAddress(const wchar* address);
const char* ErrGetReplyAddress();
// The mail's sender (a placeholder address) and the domain of its greeting: deployment settings.
void ErrSetMailSender(const char* address);
const char* ErrGetMailSender();
void ErrSetMailDomain(const char* domain);
const char* ErrGetMailDomain();

// Appends "*--> name <--*\r\n" and the text to the extra sections that end every report.
void ErrAddReportSection(const wchar* name, const wchar* text);
// The extra sections, or null while none was added. Stays valid until the next section is added.
const char* ErrGetReportSections();

// The error-log ring: the most recent error lines of the log as UTF-8, each followed by "\r\n",
// in 2,048 bytes with the terminator. ErrLogCollector is the error core's log hook.
constexpr u32 ERR_LOG_RING_BYTES = 2048;
void ErrLogCollector(const wchar* line);
// Copies the ring (terminated) into dst; returns the bytes copied without the terminator.
u32 ErrGetErrorLog(char* dst, u32 bytes);

// ---------------------------------------------------------------------------------------------
// Stack walks and memory probes
// ---------------------------------------------------------------------------------------------
// Makes the stack walker ready (gperftools' tracer) and logs which one serves. Any thread.
bool DebugHelpInit();
bool DebugHelpIsInitialised();
const char* DebugHelpGetPath();

// Copies what is readable of [address, address + bytes) from the start on into dst; returns the
// bytes copied (fewer at the first unreadable page). Never faults.
u32 DebugHelpReadMemory(u64 address, void* dst, u32 bytes);

struct DebugStackFrame {
    u64 pc;     // the instruction (the return address for every frame but the first)
    u64 frame;  // the frame's base (0 when the walk does not know it)
    u64 ret;    // the frame's return address (the next frame's pc)
};
// Walks the stack of a thread from its registers: the crash handler's own trace when the context
// is a crash record's, else the frame-pointer chain over probed memory. At most max frames.
u32 DebugHelpStackWalk(const ErrorCpuContext* context, DebugStackFrame* out, u32 max);
// The calling thread's stack by gperftools' tracer (return addresses, the caller first).
u32 DebugHelpStackTraceHere(u64* out, u32 max, u32 skip);

// ---------------------------------------------------------------------------------------------
// The report
// ---------------------------------------------------------------------------------------------
class CDebugReport {
public:
    // Appends "*--> name <--*\r\n".
    virtual void Section(const char* name);
    // Appends formatted text; a line feed that does not follow a carriage return becomes a space.
    virtual void PrintfV(const char* format, const FmtArgs& args);
    template <typename... Args>
    void Printf(const char* format, const Args&... args) {
        PrintfV(format, FmtCaptureAll(args...));
    }

    const char* Text() const { return m_text; }
    u32 Length() const { return m_length; }
    u32 Capacity() const { return m_capacity; }
    const char* ModuleName() const { return m_module; }
    u32 Build() const { return m_build; }
    u32 ProgramId() const { return m_programId; }

protected:
    CDebugReport() = default;
    ~CDebugReport() = default;

    u32 m_length = 0;
    char m_module[64] = {};
    u32 m_build = 0;
    u32 m_programId = 0;
    u32 m_capacity = 0;
    char* m_text = nullptr;

    friend CDebugReport* DebugReportAllocate(u32 capacity);
    friend void DebugReportRelease(CDebugReport* report);
};

// Builds the report of the record (Crash, the header, System, System Memory, Process Memory, the
// record's context procedure, the walker, every thread, Error Logs, Description, the extra
// sections). Null when no text block could be mapped.
CDebugReport* DebugReportCreate(IErrorInfo* record, const char* errorLog);
// An empty report of that text capacity (512 KB is the report's; halved while mapping fails).
CDebugReport* DebugReportAllocate(u32 capacity);
const char* DebugReportGetText(CDebugReport* report);
void DebugReportRelease(CDebugReport* report);
// Appends the text to the file (a relative name is taken in the data directory). Appends of
// several threads never interleave. False when the file cannot be opened.
bool DebugReportAppendToFile(CDebugReport* report, const wchar* name);

// The command line with the values of "password", "tokenpassword" and "token" replaced by a
// fixed run of asterisks, in every syntax of the argument parser (-name value, /name value,
// -name=value, -name:value, -namevalue, joined flags, quoted values, any case). Returns the
// characters written (terminated when chars > 0).
u32 DebugReportMaskCommandLine(const wchar* line, wchar* out, u32 chars);

// ---------------------------------------------------------------------------------------------
// Sending a report by mail
// ---------------------------------------------------------------------------------------------
// The server is "host:port" (port 25 without a colon); a port other than 25 gets one byte 0x08
// before the dialogue. Recipients are the report address's parts separated by ";". Every line of
// the report and the notes is dot-stuffed; header values lose their CR and LF.
struct DebugSend;
using ReportSendHandle = DebugSend*;
enum : u32 {
    REPORT_SEND_DELIVERED = 0,
    REPORT_SEND_FAILED = 1,
};
// Asynchronous: returns the send's handle (its thread runs the dialogue). Synchronous: runs it on
// the calling thread, returns null and stores the result in *syncResult when given.
ReportSendHandle ReportSendStart(const char* server, IErrorInfo* record, CDebugReport* report,
                                 const char* notes, bool synchronous, bool includeReply,
                                 u32* syncResult = nullptr);
// True when the send has ended, with its result; a null handle is done with result 0.
bool ReportSendPoll(ReportSendHandle handle, u32* result);
// Asks the send to stop (it stops at its next wait: connecting, sending or reading), waits for its
// thread and frees the handle. A null handle does nothing.
void ReportSendCancel(ReportSendHandle handle);
// Waits for the send to end, frees the handle and returns its result.
u32 ReportSendFinish(ReportSendHandle handle);
