// The crash text report: memory probes, stack walks, the report's text block and its sections.
//
// Sections: [probes] [walks] [report text] [command line] [header] [system] [threads] [create]
// [files]
//
// Nothing here takes a lock of the C library or the heap while a report is built: files are read
// with open/read into buffers of this module, the text lives in its own mapped block, formatting
// is the typed formatter's (no heap), and memory is read with process_vm_readv.
#include "Core/Platform/DebugHelp.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <cpuid.h>
#include <ctime>
#include <fcntl.h>
#include <gperftools/stacktrace.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

// The start of the executable's image (the linker's symbol).
extern "C" char __executable_start[];

namespace {

const char* const s_walkerName = "gperftools stack tracer; frame pointers over probed memory";

// [probes] ---------------------------------------------------------------------------------------

u32 ReadOwnMemory(u64 address, void* dst, u32 bytes) {
    if (!bytes)
        return 0;
    iovec local = {dst, bytes};
    iovec remote = {reinterpret_cast<void*>(address), bytes};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return n > 0 ? u32(n) : 0;
}

bool ReadWord(u64 address, u64* out) {
    return ReadOwnMemory(address, out, 8) == 8;
}

// Reads a small file of /proc into buf (terminated); the bytes read.
u32 ReadSmallFile(const char* path, char* buf, u32 bytes) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        buf[0] = 0;
        return 0;
    }
    u32 total = 0;
    while (total + 1 < bytes) {
        ssize_t n = read(fd, buf + total, bytes - 1 - total);
        if (n <= 0)
            break;
        total += u32(n);
    }
    close(fd);
    buf[total] = 0;
    return total;
}

// The number after "key" in a "key: value" text ("MemTotal:  123 kB"); false when missing.
bool FindNumber(const char* text, const char* key, u64* out) {
    u32 keyLen = StrLen(key);
    for (const char* p = text; *p;) {
        bool match = true;
        for (u32 i = 0; i < keyLen; ++i)
            if (p[i] != key[i]) {
                match = false;
                break;
            }
        if (match) {
            const char* q = p + keyLen;
            while (*q == ' ' || *q == '\t' || *q == ':')
                ++q;
            if (*q < '0' || *q > '9')
                return false;
            u64 v = 0;
            while (*q >= '0' && *q <= '9')
                v = v * 10 + u64(*q++ - '0');
            *out = v;
            return true;
        }
        while (*p && *p != '\n')
            ++p;
        if (*p)
            ++p;
    }
    return false;
}

// [walks] ----------------------------------------------------------------------------------------

u32 FramePointerWalk(u64 pc, u64 fp, DebugStackFrame* out, u32 max) {
    u32 n = 0;
    if (!max)
        return 0;
    out[n++] = {pc, fp, 0};
    while (n < max && fp && (fp & 7) == 0) {
        u64 next = 0, ret = 0;
        if (!ReadWord(fp, &next) || !ReadWord(fp + 8, &ret) || !ret)
            break;
        out[n - 1].ret = ret;
        out[n++] = {ret, next, 0};
        // Frames lie ever higher on the stack; anything else ends the chain.
        if (next <= fp || next - fp > (64u << 20))
            break;
        fp = next;
    }
    return n;
}

}  // namespace

bool DebugHelpInit() {
    static std::atomic<bool> s_logged{false};
    void* warm[4];
    GetStackTrace(warm, 4, 0);
    if (!s_logged.exchange(true))
        LogWrite(LOG_PERF, "[Stack walker is %s]", s_walkerName);
    return true;
}

bool DebugHelpIsInitialised() {
    return true;
}

const char* DebugHelpGetPath() {
    return s_walkerName;
}

u32 DebugHelpReadMemory(u64 address, void* dst, u32 bytes) {
    return ReadOwnMemory(address, dst, bytes);
}

u32 DebugHelpStackWalk(const ErrorCpuContext* context, DebugStackFrame* out, u32 max) {
    if (!context || !out || !max)
        return 0;
    static ErrorCrashInfo s_crash;  // one report at a time (the error core's gate)
    if (ErrorGetCrashInfo(context, &s_crash) && s_crash.traceCount) {
        u32 n = s_crash.traceCount < max ? s_crash.traceCount : max;
        for (u32 i = 0; i < n; ++i)
            out[i] = {s_crash.trace[i], 0, i + 1 < s_crash.traceCount ? s_crash.trace[i + 1] : 0};
        // The first frame's base is known from its registers.
        out[0].frame = context->rbp;
        return n;
    }
    return FramePointerWalk(context->rip, context->rbp, out, max);
}

u32 DebugHelpStackTraceHere(u64* out, u32 max, u32 skip) {
    void* frames[256];
    u32 want = max + skip + 1 < 256 ? max + skip + 1 : 256;
    int n = GetStackTrace(frames, int(want), 0);
    u32 count = 0;
    // Entry 0 is this function.
    for (int i = int(skip) + 1; i < n && count < max; ++i)
        out[count++] = reinterpret_cast<u64>(frames[i]);
    return count;
}

// [report text] ----------------------------------------------------------------------------------

namespace {

class CDebugReportImpl final : public CDebugReport {
public:
    explicit CDebugReportImpl(u32 capacity, char* text) {
        m_capacity = capacity;
        m_text = text;
        m_text[0] = 0;
    }
    u32 Free() const { return m_capacity - m_length; }
    void SetModule(const char* name) { StrCopy(m_module, name, sizeof(m_module)); }
    void SetProgram(u32 build, u32 programId) {
        m_build = build;
        m_programId = programId;
    }
    size_t m_mapped = 0;
};

constexpr u32 REPORT_CAPACITY = 512 * 1024;
constexpr u32 REPORT_MIN_CAPACITY = 2048;

}  // namespace

void CDebugReport::Section(const char* name) {
    Printf("*--> %s <--*\r\n", name);
}

void CDebugReport::PrintfV(const char* format, const FmtArgs& args) {
    u32 free = m_capacity - m_length;
    if (free <= 1)
        return;
    char* start = m_text + m_length;
    u32 whole = FmtFormat(start, free, format, args);
    u32 added = whole < free ? whole : free - 1;
    // Only CR LF line ends: a lone line feed among the added bytes becomes a space.
    for (u32 i = 0; i < added; ++i)
        if (start[i] == '\n' && (i == 0 || start[i - 1] != '\r'))
            start[i] = ' ';
    m_length += added;
    m_text[m_length] = 0;
}

CDebugReport* DebugReportAllocate(u32 capacity) {
    for (u32 cap = capacity; cap > REPORT_MIN_CAPACITY; cap /= 2) {
        size_t bytes = (sizeof(CDebugReportImpl) + 15) / 16 * 16 + size_t(cap);
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        if (block == MAP_FAILED)
            continue;
        char* text = static_cast<char*>(block) + (sizeof(CDebugReportImpl) + 15) / 16 * 16;
        CDebugReportImpl* report = new (block) CDebugReportImpl(cap, text);
        report->m_mapped = bytes;
        return report;
    }
    return nullptr;
}

const char* DebugReportGetText(CDebugReport* report) {
    return report ? report->Text() : "";
}

void DebugReportRelease(CDebugReport* report) {
    if (!report)
        return;
    CDebugReportImpl* impl = static_cast<CDebugReportImpl*>(report);
    size_t bytes = impl->m_mapped;
    impl->~CDebugReportImpl();
    munmap(impl, bytes);
}

// [command line] ---------------------------------------------------------------------------------

namespace {

bool IsSpace(wchar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x1A;
}

wchar Lower(wchar c) {
    return c >= u'A' && c <= u'Z' ? wchar(c + 32) : c;
}

bool StartsWithNoCase(const wchar* text, u32 length, const char* name) {
    u32 i = 0;
    for (; name[i]; ++i)
        if (i >= length || Lower(text[i]) != wchar(name[i]))
            return false;
    return true;
}

constexpr const char* MASK = "********";

struct MaskOut {
    wchar* out;
    u32 chars;
    u32 length = 0;
    void Put(wchar c) {
        if (length + 1 < chars)
            out[length] = c;
        ++length;
    }
    void PutMask() {
        for (const char* m = MASK; *m; ++m)
            Put(wchar(*m));
    }
};

// The end of the token that starts at i (quotes run to the next quote).
u32 TokenEnd(const wchar* line, u32 length, u32 i) {
    bool quoted = false;
    for (; i < length; ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else if (!quoted && IsSpace(line[i]))
            break;
    }
    return i;
}

// In a switch token [begin, end), where a secret value starts: the index after the first
// "tokenpassword", "password" or "token" (any case); end when there is none. *waits is set when the
// switch, as written, takes the next token as its value.
u32 SecretStart(const wchar* line, u32 begin, u32 end, bool* waits) {
    *waits = false;
    static const char* const names[] = {"tokenpassword", "password", "token"};
    for (u32 i = begin + 1; i < end; ++i) {
        for (const char* name : names) {
            if (!StartsWithNoCase(line + i, end - i, name))
                continue;
            u32 after = i + StrLen(name);
            if (after >= end) {
                *waits = true;
                return end;
            }
            wchar c = line[after];
            if (c == u'=' || c == u':')
                return after + 1;
            // "-", "/" and "+" end the word: the value is the next token (the rest of this one
            // is ignored by the parser, and hidden all the same).
            if (c == u'-' || c == u'/' || c == u'+')
                *waits = true;
            return after;
        }
    }
    return end;
}

}  // namespace

u32 DebugReportMaskCommandLine(const wchar* line, wchar* out, u32 chars) {
    MaskOut o{out, chars};
    u32 length = line ? StrLen(line) : 0;
    bool maskNext = false;
    for (u32 i = 0; i < length;) {
        if (IsSpace(line[i])) {
            o.Put(line[i++]);
            continue;
        }
        u32 end = TokenEnd(line, length, i);
        if (maskNext) {
            // The value of a switch written before it.
            o.PutMask();
            maskNext = false;
            i = end;
            continue;
        }
        if (line[i] == u'-' || line[i] == u'/') {
            bool waits = false;
            u32 secret = SecretStart(line, i, end, &waits);
            for (u32 k = i; k < secret; ++k)
                o.Put(line[k]);
            if (secret < end)
                o.PutMask();
            maskNext = waits;
            i = end;
            continue;
        }
        for (u32 k = i; k < end; ++k)
            o.Put(line[k]);
        i = end;
    }
    if (chars)
        out[o.length < chars ? o.length : chars - 1] = 0;
    return o.length < chars ? o.length : (chars ? chars - 1 : 0);
}

namespace {

// The process's command line after the program path, as one text: arguments joined by spaces,
// quoted when they hold white space or are empty. The test seam may replace it.
const wchar* s_commandLineOverride = nullptr;
bool s_commandLineOverridden = false;

u32 ProcessCommandLine(wchar* out, u32 chars) {
    if (s_commandLineOverridden) {
        StrCopy(out, s_commandLineOverride ? s_commandLineOverride : u"", chars);
        return StrLen(out);
    }
    static char s_raw[32768];
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    u32 total = 0;
    if (fd >= 0) {
        while (total < sizeof(s_raw)) {
            ssize_t n = read(fd, s_raw + total, sizeof(s_raw) - total);
            if (n <= 0)
                break;
            total += u32(n);
        }
        close(fd);
    }
    u32 length = 0;
    u32 arg = 0;
    for (u32 p = 0; p < total; ++arg) {
        u32 end = p;
        while (end < total && s_raw[end])
            ++end;
        if (arg > 0) {
            bool quote = end == p;
            for (u32 k = p; k < end; ++k)
                if (s_raw[k] == ' ' || s_raw[k] == '\t')
                    quote = true;
            if (length > 0 && length + 1 < chars)
                out[length++] = u' ';
            if (quote && length + 1 < chars)
                out[length++] = u'"';
            if (length + 1 < chars)
                length += StrUtf8ToWide(out + length, s_raw + p, chars - length, end - p);
            if (quote && length + 1 < chars)
                out[length++] = u'"';
        }
        p = end + 1;
    }
    if (chars)
        out[length < chars ? length : chars - 1] = 0;
    return length;
}

// [header] ---------------------------------------------------------------------------------------

// The time zone noted once, at start-up: whether it is known and local time's offset from UTC.
struct TimeZone {
    bool known;
    i64 offsetSeconds;
};
TimeZone NoteTimeZone() {
    time_t now = time(nullptr);
    tm local = {};
    if (!localtime_r(&now, &local))
        return {false, 0};
    return {true, local.tm_gmtoff};
}
TimeZone s_timeZone = NoteTimeZone();

struct Civil {
    u32 year, month, day, hour, minute, second;
};

Civil CivilOf(i64 seconds) {
    i64 days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    i64 rest = seconds - days * 86400;
    days += 719468;
    i64 era = (days >= 0 ? days : days - 146096) / 146097;
    i64 doe = days - era * 146097;
    i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    i64 mp = (5 * doy + 2) / 153;
    i64 day = doy - (153 * mp + 2) / 5 + 1;
    i64 month = mp < 10 ? mp + 3 : mp - 9;
    i64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {u32(year), u32(month), u32(day), u32(rest / 3600), u32(rest / 60 % 60),
            u32(rest % 60)};
}

void ExecutableName(char* out, u32 bytes) {
    char path[1024];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    path[n > 0 ? n : 0] = 0;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            name = p + 1;
    StrCopy(out, name, bytes);
}

// The file that maps the address, from /proc/self/maps; false when none does.
bool ModuleOfAddress(u64 address, char* out, u32 bytes) {
    static char s_maps[256 * 1024];
    ReadSmallFile("/proc/self/maps", s_maps, sizeof(s_maps));
    for (const char* line = s_maps; *line;) {
        const char* end = line;
        while (*end && *end != '\n')
            ++end;
        u64 lo = 0, hi = 0;
        const char* p = line;
        while (p < end && *p != '-') {
            char c = *p++;
            lo = lo * 16 + u64(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        ++p;
        while (p < end && *p != ' ') {
            char c = *p++;
            hi = hi * 16 + u64(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (address >= lo && address < hi) {
            const char* path = end;
            while (path > line && path[-1] != ' ')
                --path;
            if (path < end && *path == '/') {
                const char* name = path;
                for (const char* q = path; q < end; ++q)
                    if (*q == '/')
                        name = q + 1;
                u32 len = u32(end - name) < bytes - 1 ? u32(end - name) : bytes - 1;
                MemCopy(out, name, len);
                out[len] = 0;
                return true;
            }
            return false;
        }
        line = *end ? end + 1 : end;
    }
    return false;
}

void Header(CDebugReportImpl* r, u64 ip) {
    char module[64];
    ExecutableName(module, sizeof(module));
    r->SetModule(module);
    const char* app = ErrGetAppName();
    r->Printf("App: %s %S\r\n", app && *app ? app : module, u"");
    r->Printf("Pid: %d\r\n", int(getpid()));
    static wchar s_line[16384];
    static wchar s_masked[16384];
    ProcessCommandLine(s_line, 16384);
    DebugReportMaskCommandLine(s_line, s_masked, 16384);
    r->Printf("Cmdline: %S\r\n", static_cast<const wchar*>(s_masked));
    r->Printf("BaseAddr: %016llx\r\n",
              static_cast<unsigned long long>(reinterpret_cast<u64>(__executable_start)));
    if (ErrGetProgramId())
        r->Printf("ProgramId: %u\r\n", ErrGetProgramId());
    if (ErrGetBuild())
        r->Printf("Build: %u\r\n", ErrGetBuild());
    if (ip) {
        char ipModule[128];
        if (ModuleOfAddress(ip, ipModule, sizeof(ipModule)) && StrCmp(ipModule, module) != 0)
            r->Printf("Module: %s\r\n", static_cast<const char*>(ipModule));
    }
    i64 wall = ClockWallNs();
    i64 seconds = wall >= 0 ? wall / 1000000000ll : -((-wall + 999999999ll) / 1000000000ll);
    Civil utc = CivilOf(seconds);
    r->Printf("When: %04u-%02u-%02uT%02u:%02u:%02uZ", utc.year, utc.month, utc.day, utc.hour,
              utc.minute, utc.second);
    if (s_timeZone.known && s_timeZone.offsetSeconds != 0) {
        Civil local = CivilOf(seconds + s_timeZone.offsetSeconds);
        // The bias is UTC minus local time: "-" when it is positive.
        i64 bias = -s_timeZone.offsetSeconds / 60;
        u64 absBias = u64(bias < 0 ? -bias : bias);
        r->Printf(" %4u-%02u-%02uT%02u:%02u:%02u%c%02u:%02u", local.year, local.month, local.day,
                  local.hour, local.minute, local.second, bias > 0 ? '-' : '+',
                  u32(absBias / 60), u32(absBias % 60));
    }
    r->Printf("\r\n");
    // Uptime of the process: the system's uptime less the process's start after boot.
    char stat[1024];
    char uptime[128];
    if (ReadSmallFile("/proc/self/stat", stat, sizeof(stat)) &&
        ReadSmallFile("/proc/uptime", uptime, sizeof(uptime))) {
        const char* p = stat;
        for (const char* q = stat; *q; ++q)
            if (*q == ')')
                p = q + 1;
        // Field 22 (starttime) is the 20th after the command's closing parenthesis.
        u32 field = 2;
        while (*p && field < 22) {
            if (*p == ' ')
                ++field;
            ++p;
        }
        u64 startTicks = 0;
        while (*p >= '0' && *p <= '9')
            startTicks = startTicks * 10 + u64(*p++ - '0');
        u64 up = 0;
        const char* u = uptime;
        while (*u >= '0' && *u <= '9')
            up = up * 10 + u64(*u++ - '0');
        u64 ticks = u64(sysconf(_SC_CLK_TCK));
        u64 start = ticks ? startTicks / ticks : 0;
        u64 s = up > start ? up - start : 0;
        r->Printf("Uptime: %3u days %2u:%02u:%02u\r\n", u32(s / 86400), u32(s / 3600 % 24),
                  u32(s / 60 % 60), u32(s % 60));
    }
    r->Printf("Flags: %#x\r\n\r\n", ErrGetFlags());
}

// [system] ---------------------------------------------------------------------------------------

void CpuIdentity(char vendor[13], u32* signature) {
    u32 a = 0, b = 0, c = 0, d = 0;
    vendor[0] = 0;
    *signature = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return;
    MemCopy(vendor, &b, 4);
    MemCopy(vendor + 4, &d, 4);
    MemCopy(vendor + 8, &c, 4);
    vendor[12] = 0;
    if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d))
        *signature = a;
}

void SystemSections(CDebugReportImpl* r) {
    r->Section("System");
    char host[65] = "";
    if (gethostname(host, sizeof(host) - 1) == 0 && host[0])
        r->Printf("Name: %s\r\n", static_cast<const char*>(host));
    else
        r->Printf("Name: %s\r\n", "*unknown*");
    // IPv4 addresses of the interfaces, without the heap (getifaddrs allocates).
    char addresses[128] = "";
    u32 used = 0;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock >= 0) {
        ifreq requests[32];
        ifconf conf = {};
        conf.ifc_len = sizeof(requests);
        conf.ifc_req = requests;
        if (ioctl(sock, SIOCGIFCONF, &conf) == 0) {
            u32 count = u32(conf.ifc_len) / sizeof(ifreq);
            for (u32 i = 0; i < count; ++i) {
                if (requests[i].ifr_addr.sa_family != AF_INET)
                    continue;
                const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&requests[i].ifr_addr);
                const u8* b = reinterpret_cast<const u8*>(&in->sin_addr.s_addr);
                // An address only while 16 bytes are free.
                if (sizeof(addresses) - used < 16 + (used ? 1 : 0))
                    break;
                used += u32(StrPrintf(addresses + used, sizeof(addresses) - used,
                                      used ? " %u.%u.%u.%u" : "%u.%u.%u.%u", b[0], b[1], b[2],
                                      b[3]));
            }
        }
        close(sock);
    }
    r->Printf("IpAddr: %s\r\n", static_cast<const char*>(addresses));
    char vendor[13];
    u32 signature;
    CpuIdentity(vendor, &signature);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    r->Printf("Processors: %u [%.*s:%d:%d:%d]\r\n", u32(cpus > 0 ? cpus : 0), 12,
              static_cast<const char*>(vendor), int((signature >> 8) & 15),
              int((signature >> 4) & 15), int(signature & 15));
    if (ErrGetFlags() & ERR_FLAG_COMPAT_LAYER) {
        u32 major, minor, bits;
        ErrGetMacOsVersion(&major, &minor, &bits);
        r->Printf("OSVersion: Mac OS %u.%u (%u bit)\r\n", major, minor, bits);
    } else {
        utsname names;
        int major = 0, minor = 0;
        if (uname(&names) == 0) {
            const char* p = names.release;
            while (*p >= '0' && *p <= '9')
                major = major * 10 + (*p++ - '0');
            if (*p == '.')
                ++p;
            while (*p >= '0' && *p <= '9')
                minor = minor * 10 + (*p++ - '0');
        }
        r->Printf("OSVersion: Linux %d.%d (%s bit)\r\n", major, minor, "64");
    }
    r->Printf("\r\n");

    static char s_meminfo[8192];
    if (ReadSmallFile("/proc/meminfo", s_meminfo, sizeof(s_meminfo))) {
        u64 total = 0, avail = 0, swapTotal = 0, swapFree = 0, commit = 0, limit = 0, cached = 0;
        FindNumber(s_meminfo, "MemTotal", &total);
        if (!FindNumber(s_meminfo, "MemAvailable", &avail))
            FindNumber(s_meminfo, "MemFree", &avail);
        FindNumber(s_meminfo, "SwapTotal", &swapTotal);
        FindNumber(s_meminfo, "SwapFree", &swapFree);
        FindNumber(s_meminfo, "Committed_AS", &commit);
        FindNumber(s_meminfo, "CommitLimit", &limit);
        FindNumber(s_meminfo, "Cached", &cached);
        static char s_status[8192];
        u64 vmSize = 0;
        if (ReadSmallFile("/proc/self/status", s_status, sizeof(s_status)))
            FindNumber(s_status, "VmSize", &vmSize);
        // The user address space of x86-64: 128 TiB, in kB.
        const u64 vTotal = 1ull << 37;
        u64 vAvail = vTotal > vmSize ? vTotal - vmSize : 0;
        auto pct = [](u64 a, u64 t) { return u32(t ? a * 100 / t : 0); };
        r->Section("System Memory");
        r->Printf(
            "Physical: %5uMB/%5uMB  %u%%\r\nPaged:    %5uMB/%5uMB  %u%%\r\nVirtual:  "
            "%5uMB/%5uMB  %u%%\r\nLoad: %u%%\r\n",
            u32(avail >> 10), u32(total >> 10), pct(avail, total), u32(swapFree >> 10),
            u32(swapTotal >> 10), pct(swapFree, swapTotal), u32(vAvail >> 10), u32(vTotal >> 10),
            pct(vAvail, vTotal), total ? 100 - pct(avail, total) : 0);
        // Handles are the process's open files; processes and threads those of the system.
        u32 handles = 0, processes = 0;
        char entries[4096];
        int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            for (;;) {
                long n = syscall(SYS_getdents64, dir, entries, sizeof(entries));
                if (n <= 0)
                    break;
                for (long off = 0; off < n;) {
                    const char* name = entries + off + 19;
                    if (name[0] != '.')
                        ++handles;
                    off += *reinterpret_cast<const u16*>(entries + off + 16);
                }
            }
            close(dir);
        }
        dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            for (;;) {
                long n = syscall(SYS_getdents64, dir, entries, sizeof(entries));
                if (n <= 0)
                    break;
                for (long off = 0; off < n;) {
                    const char* name = entries + off + 19;
                    if (name[0] >= '0' && name[0] <= '9')
                        ++processes;
                    off += *reinterpret_cast<const u16*>(entries + off + 16);
                }
            }
            close(dir);
        }
        char loadavg[128];
        u64 threads = 0;
        if (ReadSmallFile("/proc/loadavg", loadavg, sizeof(loadavg))) {
            const char* slash = loadavg;
            while (*slash && *slash != '/')
                ++slash;
            if (*slash == '/')
                for (++slash; *slash >= '0' && *slash <= '9'; ++slash)
                    threads = threads * 10 + u64(*slash - '0');
        }
        r->Printf(
            "CommitTotal:  %5uMB\r\nCommitLimit:  %5uMB\r\nSystemCache:  %5uMB\r\nHandleCount: "
            " %5u\r\nProcessCount: %5u\r\nThreadCount:  %5u\r\n",
            u32(commit >> 10), u32(limit >> 10), u32(cached >> 10), handles, processes,
            u32(threads));
        r->Printf("\r\n");
        u64 rss = 0, hwm = 0, anon = 0;
        if (s_status[0] && FindNumber(s_status, "VmRSS", &rss)) {
            FindNumber(s_status, "VmHWM", &hwm);
            FindNumber(s_status, "RssAnon", &anon);
            rusage usage = {};
            getrusage(RUSAGE_SELF, &usage);
            r->Section("Process Memory");
            r->Printf(
                "Private:        % 5dMB\r\nWorkingSet:     % 5dMB\r\nPeakWorkingSet: % 5dMB\r\n"
                "PageFaults:  % 8u\r\n\r\n",
                int(anon >> 10), int(rss >> 10), int(hwm >> 10),
                u32(usage.ru_minflt + usage.ru_majflt));
        }
    }
}

// [threads] --------------------------------------------------------------------------------------

void CharColumn(CDebugReportImpl* r, const u8* bytes) {
    // The characters only when 16 bytes of room remain.
    if (r->Free() < 16 + 3)
        return;
    char text[17];
    for (u32 i = 0; i < 16; ++i)
        text[i] = bytes[i] >= 32 && bytes[i] <= 126 ? char(bytes[i]) : '.';
    text[16] = 0;
    r->Printf("%s", static_cast<const char*>(text));
}

void RegisterNeighbourhood(CDebugReportImpl* r, const char* name, u64 value) {
    u64 a = value & ~u64(7);
    for (i64 offset = -32; offset < 64; offset += 16) {
        u64 row = a + u64(offset);
        u64 q[2];
        if (ReadOwnMemory(row, q, 16) != 16)
            continue;
        r->Printf("%s%+ 3d %016llx  %016llx %016llx \r\n", name, int(offset),
                  static_cast<unsigned long long>(row), static_cast<unsigned long long>(q[0]),
                  static_cast<unsigned long long>(q[1]));
    }
}

void ThreadSection(CDebugReportImpl* r, u32 id, const wchar* name, bool deadlocked,
                   const ErrorCpuContext* context, bool withMemory) {
    if (deadlocked)
        r->Section("THIS ONE IS DEADLOCKED");
    r->Printf("*--> %S Thread %#lx <--*\r\n\r\n", name ? name : u"", u32(id));
    r->Section("Trace");
    static DebugStackFrame s_frames[128];
    u32 n = DebugHelpStackWalk(context, s_frames, 128);
    for (u32 i = 0; i < n; ++i)
        r->Printf("Pc:%016llx Fr:%016llx Rt:%016llx\r\n",
                  static_cast<unsigned long long>(s_frames[i].pc),
                  static_cast<unsigned long long>(s_frames[i].frame),
                  static_cast<unsigned long long>(s_frames[i].ret));
    r->Printf("\r\n");
    if (!withMemory)
        return;
    const ErrorCpuContext& c = *context;
    using ull = unsigned long long;
    r->Printf(
        "*--> Thread registers <--*\r\nrax=%016llx rbx=%016llx rcx=%016llx rdx=%016llx\r\n"
        "rsi=%016llx rdi=%016llx r8=%016llx r9=%016llx\r\n"
        "r10=%016llx r11=%016llx r12=%016llx r13=%016llx\r\n"
        "r14=%016llx r15=%016llx\r\nrip=%016llx rsp=%016llx rbp=%016llx efl=%08lx\r\n\r\n",
        ull(c.rax), ull(c.rbx), ull(c.rcx), ull(c.rdx), ull(c.rsi), ull(c.rdi), ull(c.r8),
        ull(c.r9), ull(c.r10), ull(c.r11), ull(c.r12), ull(c.r13), ull(c.r14), ull(c.r15),
        ull(c.rip), ull(c.rsp), ull(c.rbp), u32(c.eflags));
    const struct {
        const char* name;
        u64 value;
    } regs[] = {{"rax", c.rax}, {"rbx", c.rbx}, {"rcx", c.rcx},
                {"rdx", c.rdx}, {"rsi", c.rsi}, {"rdi", c.rdi}};
    for (const auto& reg : regs)
        RegisterNeighbourhood(r, reg.name, reg.value);
    r->Printf("\r\n");
    r->Section("Code");
    for (u64 row = c.rip - 32; row < c.rip + 64; row += 16) {
        u8 b[16];
        if (ReadOwnMemory(row, b, 16) != 16)
            continue;
        r->Printf(
            "%016llx  %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x %02x%02x%02x%02x ",
            ull(row), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
            b[12], b[13], b[14], b[15]);
        CharColumn(r, b);
        r->Printf("\r\n");
    }
    r->Printf("\r\n");
    r->Section("Stack");
    for (u64 row = c.rsp; row < c.rsp + 1024; row += 16) {
        u64 q[2];
        if (ReadOwnMemory(row, q, 16) != 16)
            break;
        r->Printf("%016llx  %016llx %016llx ", ull(row), ull(q[0]), ull(q[1]));
        CharColumn(r, reinterpret_cast<const u8*>(q));
        r->Printf("\r\n");
    }
    r->Printf("\r\n");
}

void TypeLine(CDebugReportImpl* r, IErrorInfo* record) {
    const char* suffix = (ErrGetFlags() & ERR_FLAG_COMPAT_LAYER) ? "(Transgaming)" : "";
    const char* message = record->GetMessage() ? record->GetMessage() : "";
    switch (record->GetType()) {
        case ERROR_TYPE_ASSERTION:
            r->Printf("Assertion: %s %s\r\nFile: %s(%d)\r\n", message, suffix,
                      record->GetFile() ? record->GetFile() : "", int(record->GetLine()));
            break;
        case ERROR_TYPE_DEADLOCK:
            r->Printf("%s, %s\r\n", message, suffix);
            break;
        case ERROR_TYPE_EXCEPTION: {
            const ErrorExceptionRecord* e = record->GetExceptionPointers()->record;
            r->Printf("%s: %08x %s %s\r\n", message, e->code, "", suffix);
            if (e->code == ERROR_CODE_ACCESS_VIOLATION && e->paramCount >= 2)
                r->Printf("Memory at address %016llx could not be %s\r\n",
                          static_cast<unsigned long long>(e->params[1]),
                          e->params[0] == 0 ? "read" : "written");
            break;
        }
        case ERROR_TYPE_OUT_OF_MEMORY:
            r->Printf("OOM: %s, %s\r\n", message, suffix);
            break;
        case ERROR_TYPE_MEM_LEAK:
            r->Printf("Memory Leak: %s, %s\r\n", message, suffix);
            break;
        case ERROR_TYPE_HANDLE_LEAK:
            r->Printf("Handle Leak: %s, %s\r\n", message, suffix);
            break;
        default:
            r->Printf("Fatal Error: %s, %s\r\n", message, suffix);
            break;
    }
}

}  // namespace

// [create] ---------------------------------------------------------------------------------------

CDebugReport* DebugReportCreate(IErrorInfo* record, const char* errorLog) {
    CDebugReportImpl* r = static_cast<CDebugReportImpl*>(DebugReportAllocate(REPORT_CAPACITY));
    if (!r)
        return nullptr;
    r->SetProgram(ErrGetBuild(), ErrGetProgramId());
    const ErrorExceptionPointers* pointers = record->GetExceptionPointers();
    const ErrorCpuContext* recordContext = pointers ? pointers->context : nullptr;
    // With a caller context the walks and dumps start at the failing call; the record itself
    // stays as it is.
    ErrorCpuContext callerContext = {};
    const ErrorCallerContext* caller = record->GetCallerContext();
    if (recordContext && caller) {
        callerContext = *recordContext;
        callerContext.rip = caller->pc;
        callerContext.rsp = caller->frame;
        callerContext.rbp = caller->framePointer;
    }
    u64 ip = recordContext ? (caller ? caller->pc : recordContext->rip) : 0;

    r->Section("Crash");
    TypeLine(r, record);
    Header(r, ip);
    SystemSections(r);
    u32 threads = record->GetThreadCount();
    if (threads && record->GetThreadId(0) == u32(syscall(SYS_gettid)) &&
        record->GetContextProc()) {
        record->GetContextProc()(r);
        r->Printf("\r\n");
    }
    r->Printf("[Stack walker is %s]\r\n\r\n", s_walkerName);
    bool overflow = pointers && pointers->record &&
                    pointers->record->code == ERROR_CODE_STACK_OVERFLOW &&
                    record->GetType() == ERROR_TYPE_EXCEPTION;
    for (u32 i = 0; i < threads; ++i) {
        const ErrorCpuContext* context = record->GetThreadContext(i);
        if (!context)
            continue;
        if (caller && context == recordContext)
            context = &callerContext;
        ThreadSection(r, record->GetThreadId(i), record->GetThreadName(i),
                      record->IsThreadDeadlocked(i), context, !overflow);
    }
    if (errorLog && *errorLog) {
        r->Section("Error Logs");
        r->Printf("%s", errorLog);
        r->Printf("\r\n");
    }
    if (record->GetDescription()) {
        r->Section("Description");
        r->Printf("%s\r\n", record->GetDescription());
        r->Printf("\r\n");
    }
    if (const char* sections = ErrGetReportSections()) {
        r->Printf("%s", sections);
        r->Printf("\r\n");
    }
    return r;
}

// [files] ----------------------------------------------------------------------------------------

bool DebugReportAppendToFile(CDebugReport* report, const wchar* name) {
    if (!report || !name)
        return false;
    char path[4 * EXE_MAX_PATH + 64];
    if (!PosixPathInExeDirectory(name, path, sizeof(path)))
        return false;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // One report at a time reaches the file: an exclusive lock on it for the append.
    flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd, F_SETLKW, &lock);
    const char* text = report->Text();
    u32 left = report->Length();
    while (left) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text += n;
        left -= u32(n);
    }
    close(fd);
    return left == 0;
}

// For tests: the command line and the time zone the report shows.
void DebugReportSetCommandLine(const wchar* line, bool overridden) {
    s_commandLineOverride = line;
    s_commandLineOverridden = overridden;
}

void DebugReportSetTimeZone(bool known, i64 offsetSeconds) {
    s_timeZone = {known, offsetSeconds};
}
