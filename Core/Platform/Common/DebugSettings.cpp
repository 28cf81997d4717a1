// The settings the crash report reads, the extra report sections and the error-log ring.
#include "Core/Platform/DebugHelp.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"

#include <atomic>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Deployment settings: the maker's mailbox, a placeholder sender and the greeting's domain.
constexpr const char* DEFAULT_REPORT_ADDRESS = "client-errors@zantrel.com";
constexpr const char* DEFAULT_SENDER = "ov2-client@zantrel.com";
constexpr const char* DEFAULT_MAIL_DOMAIN = "zantrel.com";

u32 s_build = 0;
u32 s_programId = 0;
std::atomic<u32> s_flags{0};
char s_appName[128] = "";
u32 s_macOs[3] = {};
char s_reportAddress[128] = "";
char s_replyAddress[128] = "";
char s_sender[128] = "";
char s_mailDomain[128] = "";
bool s_addressesSet = false;

void SetDefaults() {
    if (s_addressesSet)
        return;
    s_addressesSet = true;
    StrCopy(s_reportAddress, DEFAULT_REPORT_ADDRESS, sizeof(s_reportAddress));
    StrCopy(s_sender, DEFAULT_SENDER, sizeof(s_sender));
    StrCopy(s_mailDomain, DEFAULT_MAIL_DOMAIN, sizeof(s_mailDomain));
}

// Narrowed as the Parts store names: units from 128 up become "?".
void StoreNarrow(char* dst, u32 bytes, const wchar* src) {
    u32 i = 0;
    if (src)
        for (; i + 1 < bytes && src[i]; ++i)
            dst[i] = src[i] < 128 ? char(src[i]) : '?';
    dst[i] = 0;
}

// A small lock for the ring and the sections. A report (made while another thread may be stopped
// holding it) waits a bounded time and then reads without it: a torn line is better than none.
class CSettingsLock {
public:
    void Enter() {
        for (;;) {
            u32 seen = 0;
            if (m_word.compare_exchange_strong(seen, 1))
                return;
            syscall(SYS_futex, reinterpret_cast<u32*>(&m_word), FUTEX_WAIT_PRIVATE, seen, nullptr,
                    nullptr, 0);
        }
    }
    bool EnterBounded() {
        for (u32 i = 0; i < 200; ++i) {
            u32 seen = 0;
            if (m_word.compare_exchange_strong(seen, 1))
                return true;
            timespec wait = {0, 1000000};
            syscall(SYS_futex, reinterpret_cast<u32*>(&m_word), FUTEX_WAIT_PRIVATE, seen, &wait,
                    nullptr, 0);
        }
        return false;
    }
    void Leave() {
        m_word.store(0);
        syscall(SYS_futex, reinterpret_cast<u32*>(&m_word), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
    }

private:
    std::atomic<u32> m_word{0};
};

CSettingsLock s_ringLock;
char s_ring[ERR_LOG_RING_BYTES] = "";
u32 s_ringLength = 0;  // without the terminator

CSettingsLock s_sectionLock;
char* s_sections = nullptr;
u32 s_sectionsLength = 0;

}  // namespace

void ErrSetProgramInfo(u32 build, u32 programId, u32 flags) {
    s_build = build;
    s_programId = programId;
    s_flags.store(flags);
}

u32 ErrGetBuild() {
    return s_build;
}

u32 ErrGetProgramId() {
    return s_programId;
}

void ErrSetFlags(u32 flags) {
    s_flags.store(flags);
}

u32 ErrGetFlags() {
    return s_flags.load();
}

void ErrSetAppName(const wchar* name) {
    StoreNarrow(s_appName, sizeof(s_appName), name);
}

const char* ErrGetAppName() {
    return s_appName;
}

void ErrSetMacOsVersion(u32 major, u32 minor, u32 bits) {
    s_macOs[0] = major;
    s_macOs[1] = minor;
    s_macOs[2] = bits;
}

void ErrGetMacOsVersion(u32* major, u32* minor, u32* bits) {
    if (major)
        *major = s_macOs[0];
    if (minor)
        *minor = s_macOs[1];
    if (bits)
        *bits = s_macOs[2];
}

void ErrSetReportAddress(const wchar* address) {
    SetDefaults();
    StoreNarrow(s_reportAddress, sizeof(s_reportAddress), address);
}

const char* ErrGetReportAddress() {
    SetDefaults();
    return s_reportAddress;
}

void ErrSetReplyAddress(const wchar* address) {
    StoreNarrow(s_replyAddress, sizeof(s_replyAddress), address);
}

const char* ErrGetReplyAddress() {
    return s_replyAddress;
}

void ErrSetMailSender(const char* address) {
    SetDefaults();
    StrCopy(s_sender, address ? address : "", sizeof(s_sender));
}

const char* ErrGetMailSender() {
    SetDefaults();
    return s_sender;
}

void ErrSetMailDomain(const char* domain) {
    SetDefaults();
    StrCopy(s_mailDomain, domain ? domain : "", sizeof(s_mailDomain));
}

const char* ErrGetMailDomain() {
    SetDefaults();
    return s_mailDomain;
}

void ErrAddReportSection(const wchar* name, const wchar* text) {
    // "*--> %S <--*\r\n%S\r\n"
    u32 need = StrUtf8Bytes(name ? name : u"") + StrUtf8Bytes(text ? text : u"") + 16;
    s_sectionLock.Enter();
    // Grows in steps of 256 bytes.
    u32 capacity = s_sections ? MemSize(s_sections) : 0;
    if (s_sectionsLength + need > capacity) {
        u32 grown = (s_sectionsLength + need + 255) & ~255u;
        s_sections = static_cast<char*>(MemRealloc(s_sections, grown));
    }
    u32 room = MemSize(s_sections) - s_sectionsLength;
    int n = StrPrintf(s_sections + s_sectionsLength, room, "*--> %S <--*\r\n%S\r\n",
                      name ? name : u"", text ? text : u"");
    if (n > 0)
        s_sectionsLength += u32(n) < room ? u32(n) : room - 1;
    s_sectionLock.Leave();
}

const char* ErrGetReportSections() {
    return s_sectionsLength ? s_sections : nullptr;
}

void ErrLogCollector(const wchar* line) {
    // At most 1,021 bytes of text, then "\r\n" and the terminator.
    char bytes[1024];
    u32 n = StrWideToUtf8(bytes, line ? line : u"", 1022);
    bytes[n++] = '\r';
    bytes[n++] = '\n';
    s_ringLock.Enter();
    if (s_ringLength + n + 1 > ERR_LOG_RING_BYTES) {
        // The oldest bytes go (a line may be cut).
        u32 overflow = s_ringLength + n + 1 - ERR_LOG_RING_BYTES;
        MemMove(s_ring, s_ring + overflow, s_ringLength - overflow);
        s_ringLength -= overflow;
    }
    MemCopy(s_ring + s_ringLength, bytes, n);
    s_ringLength += n;
    s_ring[s_ringLength] = 0;
    s_ringLock.Leave();
}

u32 ErrGetErrorLog(char* dst, u32 bytes) {
    if (!dst || !bytes)
        return 0;
    bool locked = s_ringLock.EnterBounded();
    u32 n = s_ringLength < bytes - 1 ? s_ringLength : bytes - 1;
    MemCopy(dst, s_ring, n);
    dst[n] = 0;
    if (locked)
        s_ringLock.Leave();
    return n;
}

// For tests: the settings and the ring as at start-up.
void ErrSettingsReset() {
    s_build = 0;
    s_programId = 0;
    s_flags.store(0);
    s_appName[0] = 0;
    s_macOs[0] = s_macOs[1] = s_macOs[2] = 0;
    s_addressesSet = false;
    s_replyAddress[0] = 0;
    SetDefaults();
    s_ringLock.Enter();
    s_ringLength = 0;
    s_ring[0] = 0;
    s_ringLock.Leave();
    s_sectionLock.Enter();
    MemFree(s_sections);
    s_sections = nullptr;
    s_sectionsLength = 0;
    s_sectionLock.Leave();
}
