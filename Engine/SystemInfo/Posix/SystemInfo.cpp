// The machine from this platform's sources: cpuid and the time-stamp counter, uname, sysinfo,
// /sys/block and /proc/cpuinfo.
#include "Engine/SystemInfo/SystemInfo.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Clock.h"
#include "Platform/System/Instance.h"
#include "Platform/Window/Window.h"

#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

namespace {

SystemInfoRecord s_record;
std::once_flag s_once;

void Identify(SystemInfoRecord* r) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return;
    unsigned highest = a;
    MemCopy(r->cpuVendor + 0, &b, 4);
    MemCopy(r->cpuVendor + 4, &d, 4);
    MemCopy(r->cpuVendor + 8, &c, 4);
    u16 bits = 0;
    if (highest >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
        r->cpuSignature = u16(a & 0xFFF);
        if (d & (1u << 15)) bits |= SYSTEM_CPU_CMOV;
        if (c & (1u << 7)) bits |= SYSTEM_CPU_EST;
        if (d & (1u << 28)) bits |= SYSTEM_CPU_HTT;
        if (d & (1u << 23)) bits |= SYSTEM_CPU_MMX;
        if (d & (1u << 18)) bits |= SYSTEM_CPU_SERIAL;
        if (d & (1u << 25)) bits |= SYSTEM_CPU_SSE;
        if (d & (1u << 26)) bits |= SYSTEM_CPU_SSE2;
        if (c & (1u << 0)) bits |= SYSTEM_CPU_SSE3;
        if (d & (1u << 4)) bits |= SYSTEM_CPU_TSC;
    }
    unsigned extended = __get_cpuid_max(0x80000000u, nullptr);
    if (extended >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d) &&
        MemCmp(r->cpuVendor, "AuthenticAMD", 12) == 0 && (d & (1u << 31)))
        bits |= SYSTEM_CPU_3DNOW;
    r->cpuFeatures = bits;
}

u64 RealMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return u64(t.tv_sec) * 1000 + u64(t.tv_nsec) / 1000000;
}

// The counter's rate over at least 100 ms of the millisecond clock, started on a tick.
u16 MeasureMHz() {
    u64 first = RealMs();
    u64 start;
    while ((start = RealMs()) == first) {
    }
    u64 counter0 = __rdtsc();
    u64 now;
    while ((now = RealMs()) - start < 100) {
    }
    u64 counter1 = __rdtsc();
    u64 ms = now - start;
    u64 mhz = (counter1 - counter0 + ms * 100) / (ms * 1000);
    return mhz > 0xFFFF ? 0xFFFF : u16(mhz);
}

void OsVersion(SystemInfoRecord* r) {
    utsname name;
    if (uname(&name) != 0)
        return;
    u32 major = 0, minor = 0;
    const char* p = name.release;
    while (*p >= '0' && *p <= '9')
        major = major * 10 + u32(*p++ - '0');
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9';)
            minor = minor * 10 + u32(*p++ - '0');
    r->osMajor = u8(major > 255 ? 255 : major);
    r->osMinor = u8(minor > 255 ? 255 : minor);
}

// Optical drives are the "sr" block devices; a drive that reads DVDs says so in the kernel's
// CD-ROM table.
void OpticalDrive(SystemInfoRecord* r) {
    DIR* dir = opendir("/sys/block");
    if (!dir) {
        r->flags |= SYSTEM_INFO_OPTICAL_FAILED;
        return;
    }
    bool any = false;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] == 's' && e->d_name[1] == 'r')
            any = true;
    closedir(dir);
    if (!any)
        return;
    char text[4096];
    int fd = open("/proc/sys/dev/cdrom/info", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    text[n > 0 ? n : 0] = 0;
    const char* line = StrStr(text, "Can read DVD:");
    if (!line)
        return;
    for (const char* p = line + 13; *p && *p != '\n'; ++p)
        if (*p == '1') {
            r->flags |= SYSTEM_INFO_DVD;
            break;
        }
}

void Fill() {
    SystemInfoRecord& r = s_record;
    r = {};
    r.version = SYSTEM_INFO_VERSION;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    r.processorCount = SystemInfoProcessorCountOf(cpus > 0 ? u64(cpus) : 0);
    Identify(&r);
    if (r.cpuFeatures & SYSTEM_CPU_TSC)
        r.cpuMHz = MeasureMHz();
    OsVersion(&r);
    r.osWidth = 64;
    struct sysinfo si;
    if (sysinfo(&si) == 0)
        r.memoryMB = SystemInfoMegabytesOf(u64(si.totalram) * si.mem_unit);
    r.flags |= SYSTEM_INFO_MEMORY_KNOWN;
    OpticalDrive(&r);
    // No display adapter query or video memory until the graphics layer answers them.
    r.directXCode = SYSTEM_DIRECTX_9_0;
}

void Put16(u8* p, u16 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}

void Put32(u8* p, u32 v) {
    Put16(p, u16(v));
    Put16(p + 2, u16(v >> 16));
}

// Physical cores: distinct (package, core) pairs of the online processors.
u32 PhysicalCores() {
    int fd = open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    static char text[1 << 20];
    u32 used = 0;
    for (;;) {
        ssize_t n = read(fd, text + used, sizeof(text) - 1 - used);
        if (n <= 0)
            break;
        used += u32(n);
        if (used == sizeof(text) - 1)
            break;
    }
    close(fd);
    text[used] = 0;
    // "cpu cores" is the cores per package; packages are counted by their distinct ids.
    u32 perPackage = 0;
    u64 packages = 0;
    for (const char* p = text; (p = StrStr(p, "physical id")) != nullptr;) {
        const char* colon = StrChr(p, ':');
        if (!colon)
            break;
        u32 id = 0;
        for (const char* q = colon + 1; *q == ' '; ++q)
            colon = q;
        for (const char* q = colon + 1; *q >= '0' && *q <= '9'; ++q)
            id = id * 10 + u32(*q - '0');
        if (id < 64)
            packages |= 1ull << id;
        p = colon + 1;
    }
    if (const char* p = StrStr(text, "cpu cores")) {
        const char* colon = StrChr(p, ':');
        if (colon)
            for (const char* q = colon + 1; *q; ++q) {
                if (*q == ' ')
                    continue;
                if (*q < '0' || *q > '9')
                    break;
                perPackage = perPackage * 10 + u32(*q - '0');
            }
    }
    u32 count = u32(__builtin_popcountll(packages));
    return perPackage * (count ? count : 1);
}

}  // namespace

u8 SystemInfoProcessorCountOf(u64 count) {
    return count > 255 ? 255 : u8(count);
}

u16 SystemInfoMegabytesOf(u64 bytes) {
    u64 mb = (bytes + 524288) >> 20;
    return mb > 0xFFFF ? 0xFFFF : u16(mb);
}

void SystemInfoInit() {
    std::call_once(s_once, Fill);
}

void SystemInfoGetRecord(SystemInfoRecord* out) {
    SystemInfoInit();
    *out = s_record;
}

void SystemInfoSerialize(const SystemInfoRecord& r, u8 out[SYSTEM_INFO_RECORD_BYTES]) {
    MemZero(out, SYSTEM_INFO_RECORD_BYTES);
    out[0] = r.version;
    Put16(out + 2, SYSTEM_INFO_RECORD_BYTES);
    out[4] = r.processorCount;
    Put16(out + 6, r.cpuFeatures);
    Put16(out + 8, r.cpuMHz);
    Put16(out + 10, r.cpuSignature);
    MemCopy(out + 12, r.cpuVendor, 12);
    out[24] = r.osMajor;
    out[25] = r.osMinor;
    Put16(out + 26, r.memoryMB);
    Put32(out + 28, r.flags);
    Put32(out + 32, r.adapterDeviceId);
    Put32(out + 36, r.driverVersionLow);
    Put32(out + 40, r.adapterVendorId);
    Put16(out + 44, r.videoMemoryMB);
    Put16(out + 46, r.directXCode);
    out[92] = r.osWidth;
    out[93] = r.servicePackMajor;
    out[94] = r.servicePackMinor;
    out[95] = r.compatLayer;
}

void SystemInfoGetBytes(u8 out[SYSTEM_INFO_RECORD_BYTES]) {
    SystemInfoInit();
    SystemInfoSerialize(s_record, out);
}

void SystemInfoGetSummary(SystemInfoSummary* out) {
    SystemInfoInit();
    const SystemInfoRecord& r = s_record;
    out->compatLayer = r.compatLayer;
    out->processorCount = r.processorCount;
    out->cpuMHz = r.cpuMHz;
    out->cpuSignature = r.cpuSignature;
    MemCopy(out->cpuVendor, r.cpuVendor, 12);
    out->osWidth = r.osWidth;
    out->osMajor = r.osMajor;
    out->osMinor = r.osMinor;
    out->servicePackMajor = r.servicePackMajor;
    out->servicePackMinor = r.servicePackMinor;
    out->memoryMB = r.memoryMB;
}

u32 SystemInfoCpuClassOf(u32 cores, u32 logicalProcessors, u32 mhz) {
    u32 score = 0;
    if (cores > 2)
        score += 2;
    if (logicalProcessors > 4)
        score += 2;
    else if (logicalProcessors == 4)
        score += 1;
    if (mhz > 3200)
        score += 2;
    else if (mhz > 2500)
        score += 1;
    return score > 4 ? 2 : score > 2 ? 1 : 0;
}

u32 SystemInfoGetCpuClass() {
    SystemInfoInit();
    long logical = sysconf(_SC_NPROCESSORS_ONLN);
    return SystemInfoCpuClassOf(PhysicalCores(), logical > 0 ? u32(logical) : 0, s_record.cpuMHz);
}

namespace {

void InstanceName(const char* title, char* out, u32 bytes) {
    StrPrintf(out, bytes, "Zr-Mutex-Window-%s", title ? title : "");
}

void BringToFront(void* window) {
    WndSetForeground(static_cast<WndHandle>(window));
}

}  // namespace

bool SystemInfoCheckSingleInstance(const char* title, bool* timedOut) {
    *timedOut = false;
    char name[256];
    InstanceName(title, name, sizeof(name));
    const u64 start = ClockMonotonicNs();
    for (;;) {
        switch (SystemTakeInstanceLock(name, 0)) {
        case SYSTEM_INSTANCE_ONLY:
            return false;
        case SYSTEM_INSTANCE_FAILED:
            *timedOut = true;
            return true;
        case SYSTEM_INSTANCE_OTHER:
            break;
        }
        // The other instance shows its window: it comes to the front and this one gives way.
        if (SystemInstanceRequestFront(name))
            return true;
        if (ClockMonotonicNs() - start >= 60000ull * 1000000ull)
            break;
        ClockSleepMs(250);
    }
    *timedOut = true;
    return true;
}

bool SystemInfoAnnounceWindow(const char* title, WndObject* window) {
    char name[256];
    InstanceName(title, name, sizeof(name));
    return window && SystemInstanceListenFront(name, BringToFront, window);
}
