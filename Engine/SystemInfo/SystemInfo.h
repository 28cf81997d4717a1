// Engine/SystemInfo/SystemInfo.h
// The machine measured once: processor, operating system, memory, optical drive, display adapter
// and graphics generation, kept as a 96-byte record that the game-server connection sends as it
// stands; the processor class of the graphics defaults; the client's single-instance check.
//
// Threads: any thread; the record is filled once, by its first reader (the others wait for it).
// Failures: a probe that fails leaves its fields 0 (the optical drive sets its failure flag).
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 SYSTEM_INFO_RECORD_BYTES = 96;
constexpr u8 SYSTEM_INFO_VERSION = 3;

enum : u16 {
    SYSTEM_CPU_3DNOW = 0x0001,
    SYSTEM_CPU_CMOV = 0x0002,
    SYSTEM_CPU_EST = 0x0004,
    SYSTEM_CPU_HTT = 0x0008,
    SYSTEM_CPU_MMX = 0x0010,
    SYSTEM_CPU_SERIAL = 0x0020,
    SYSTEM_CPU_SSE = 0x0040,
    SYSTEM_CPU_SSE2 = 0x0080,
    SYSTEM_CPU_SSE3 = 0x0100,
    SYSTEM_CPU_TSC = 0x0200,
};

enum : u32 {
    SYSTEM_INFO_MEMORY_KNOWN = 0x02,
    SYSTEM_INFO_DVD = 0x04,
    SYSTEM_INFO_OPTICAL_FAILED = 0x08,
};

// The graphics stand-in is always the Direct3D 9 generation.
constexpr u16 SYSTEM_DIRECTX_9_0 = 0x9020;

struct SystemInfoRecord {
    u8 version;
    u8 processorCount;
    u16 cpuFeatures;
    u16 cpuMHz;
    u16 cpuSignature;
    char cpuVendor[12];
    u8 osMajor;
    u8 osMinor;
    u16 memoryMB;
    u32 flags;
    u32 adapterDeviceId;
    u32 driverVersionLow;
    u32 adapterVendorId;
    u16 videoMemoryMB;
    u16 directXCode;
    u8 osWidth;
    u8 servicePackMajor;
    u8 servicePackMinor;
    u8 compatLayer;
};

struct SystemInfoSummary {
    u8 compatLayer;
    u8 processorCount;
    u16 cpuMHz;
    u16 cpuSignature;
    char cpuVendor[12];
    u8 osWidth;
    u8 osMajor;
    u8 osMinor;
    u8 servicePackMajor;
    u8 servicePackMinor;
    u16 memoryMB;
};

// Fills the record on the first call; later calls do nothing.
void SystemInfoInit();
void SystemInfoGetRecord(SystemInfoRecord* out);
// The 96 wire bytes of the record, little-endian, field by field.
void SystemInfoGetBytes(u8 out[SYSTEM_INFO_RECORD_BYTES]);
void SystemInfoSerialize(const SystemInfoRecord& record, u8 out[SYSTEM_INFO_RECORD_BYTES]);
void SystemInfoGetSummary(SystemInfoSummary* out);

// The user's login name and the computer's name, cut to chars (terminator included); out is
// emptied and false answered when the system cannot tell.
bool SysUserName(u32 chars, wchar* out);
bool SysComputerName(u32 chars, wchar* out);
// The first four bytes of the system summary as the game server reads them: the compatibility
// byte, the processor count and the processor's MHz, little-endian.
u32 SystemInfoSummaryWord();

// 0, 1 or 2 from the physical cores, logical processors and clock of this machine.
u32 SystemInfoGetCpuClass();
u32 SystemInfoCpuClassOf(u32 cores, u32 logicalProcessors, u32 mhz);

// Counts and sizes saturate at their field's width instead of wrapping.
u8 SystemInfoProcessorCountOf(u64 count);
u16 SystemInfoMegabytesOf(u64 bytes);

// False when this process is the only client with that window title (it keeps the instance lock
// until it ends); true when another one holds it: at once when that one's window (announced below)
// was brought to the front, else after the whole wait of 60,000 ms (timedOut set). An instance
// that ends hands the lock on at once.
bool SystemInfoCheckSingleInstance(const char* title, bool* timedOut);
// The only instance names its window of that title: a second client started later brings it to
// the front (Platform/Window, done by the window's own thread). False (logged) when this process
// does not hold the instance lock of the title.
struct WndObject;
bool SystemInfoAnnounceWindow(const char* title, WndObject* window);
