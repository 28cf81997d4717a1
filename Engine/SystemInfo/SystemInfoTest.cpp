#include "Engine/SystemInfo/SystemInfo.h"

#include "Platform/System/Instance.h"
#include "Platform/Window/Window.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string RunCommand(const char* command) {
    std::string text;
    if (FILE* pipe = popen(command, "r")) {
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof(block), pipe)) > 0)
            text.append(block, n);
        pclose(pipe);
    }
    return text;
}

// The first value of each key of a "key : value" file.
std::map<std::string, std::string> KeyValues(const char* path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        out.emplace(key, value);
    }
    return out;
}

u16 Le16(const u8* p) {
    return u16(p[0] | p[1] << 8);
}

}  // namespace

TEST(SystemInfo, RecordAgreesWithTheSystemsOwnTools) {
    SystemInfoRecord r;
    SystemInfoGetRecord(&r);
    auto cpu = KeyValues("/proc/cpuinfo");
    EXPECT_EQ(std::string(r.cpuVendor, 12), cpu["vendor_id"]);
    u32 family = u32(std::stoul(cpu["cpu family"]));
    u32 model = u32(std::stoul(cpu["model"]));
    u32 stepping = u32(std::stoul(cpu["stepping"]));
    EXPECT_EQ(r.cpuSignature, u16(stepping | (model & 0xF) << 4 | (family < 15 ? family : 15) << 8));
    std::string flags = " " + cpu["flags"] + " ";
    EXPECT_EQ(bool(r.cpuFeatures & SYSTEM_CPU_SSE2), flags.find(" sse2 ") != std::string::npos);
    EXPECT_EQ(bool(r.cpuFeatures & SYSTEM_CPU_TSC), flags.find(" tsc ") != std::string::npos);
    EXPECT_EQ(bool(r.cpuFeatures & SYSTEM_CPU_SSE3), flags.find(" pni ") != std::string::npos);
    // Measured only with a time-stamp counter.
    if (r.cpuFeatures & SYSTEM_CPU_TSC)
        EXPECT_GT(r.cpuMHz, 100u);
    else
        EXPECT_EQ(r.cpuMHz, 0u);

    EXPECT_EQ(u32(r.processorCount), std::min(255u, u32(std::stoul(RunCommand("nproc --all")))));

    auto mem = KeyValues("/proc/meminfo");
    u64 kb = std::stoull(mem["MemTotal"]);
    EXPECT_EQ(r.memoryMB, u16(std::min<u64>(0xFFFF, (kb * 1024 + 524288) >> 20)));
    EXPECT_TRUE(r.flags & SYSTEM_INFO_MEMORY_KNOWN);

    std::string release = RunCommand("uname -r");
    unsigned major = 0, minor = 0;
    ASSERT_EQ(sscanf(release.c_str(), "%u.%u", &major, &minor), 2);
    EXPECT_EQ(r.osMajor, major);
    EXPECT_EQ(r.osMinor, minor);
    EXPECT_EQ(r.osWidth, 64u);
    EXPECT_EQ(r.directXCode, SYSTEM_DIRECTX_9_0);
    EXPECT_EQ(r.adapterVendorId, 0u);
    EXPECT_EQ(r.videoMemoryMB, 0u);
}

TEST(SystemInfo, WireBytesSitAtTheirOffsets) {
    SystemInfoRecord r = {};
    r.version = 3;
    r.processorCount = 8;
    r.cpuFeatures = 0x02C2;
    r.cpuMHz = 3400;
    r.cpuSignature = 0x0A51;
    for (u32 i = 0; i < 12; ++i)
        r.cpuVendor[i] = "GenuineIntel"[i];
    r.osMajor = 6;
    r.osMinor = 1;
    r.memoryMB = 16384;
    r.flags = 0x06;
    r.adapterDeviceId = 0x11223344;
    r.driverVersionLow = 0x55667788;
    r.adapterVendorId = 0x10DE;
    r.videoMemoryMB = 2048;
    r.directXCode = 0x9020;
    r.osWidth = 64;
    r.servicePackMajor = 1;
    r.servicePackMinor = 2;
    r.compatLayer = 1;
    u8 b[SYSTEM_INFO_RECORD_BYTES];
    SystemInfoSerialize(r, b);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(Le16(b + 2), 96);
    EXPECT_EQ(b[4], 8);
    EXPECT_EQ(Le16(b + 6), 0x02C2);
    EXPECT_EQ(Le16(b + 8), 3400);
    EXPECT_EQ(Le16(b + 10), 0x0A51);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 12), 12), "GenuineIntel");
    EXPECT_EQ(b[24], 6);
    EXPECT_EQ(b[25], 1);
    EXPECT_EQ(Le16(b + 26), 16384);
    EXPECT_EQ(b[28], 0x06);
    EXPECT_EQ(b[32], 0x44);
    EXPECT_EQ(b[35], 0x11);
    EXPECT_EQ(b[36], 0x88);
    EXPECT_EQ(Le16(b + 40), 0x10DE);
    EXPECT_EQ(Le16(b + 44), 2048);
    EXPECT_EQ(Le16(b + 46), 0x9020);
    for (u32 i = 48; i < 92; ++i)
        EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[92], 64);
    EXPECT_EQ(b[93], 1);
    EXPECT_EQ(b[94], 2);
    EXPECT_EQ(b[95], 1);
}

TEST(SystemInfo, CountsSaturateInsteadOfWrapping) {
    EXPECT_EQ(SystemInfoMegabytesOf(0), 0u);
    EXPECT_EQ(SystemInfoMegabytesOf(524287), 0u);
    EXPECT_EQ(SystemInfoMegabytesOf(524288), 1u);
    EXPECT_EQ(SystemInfoMegabytesOf(16ull << 30), 16384u);
    EXPECT_EQ(SystemInfoMegabytesOf((64ull << 30) - (1 << 20)), 0xFFFFu);
    EXPECT_EQ(SystemInfoMegabytesOf(64ull << 30), 0xFFFFu);
    EXPECT_EQ(SystemInfoMegabytesOf(1ull << 40), 0xFFFFu);
    EXPECT_EQ(SystemInfoProcessorCountOf(255), 255u);
    EXPECT_EQ(SystemInfoProcessorCountOf(256), 255u);
    EXPECT_EQ(SystemInfoProcessorCountOf(1024), 255u);
}

TEST(SystemInfo, CpuClassTable) {
    struct Case {
        u32 cores, logical, mhz, expected;
    };
    const Case cases[] = {
        {1, 1, 1000, 0}, {2, 2, 3300, 0}, {2, 4, 2600, 0}, {4, 4, 2000, 1},
        {4, 4, 2600, 1}, {4, 8, 2000, 1}, {4, 8, 2501, 2}, {3, 4, 3201, 2},
        {2, 8, 3300, 1}, {2, 8, 2500, 0}, {8, 16, 3600, 2}, {0, 0, 0, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(SystemInfoCpuClassOf(k.cores, k.logical, k.mhz), k.expected)
            << k.cores << " cores, " << k.logical << " logical, " << k.mhz << " MHz";
    EXPECT_LE(SystemInfoGetCpuClass(), 2u);
}

TEST(SystemInfo, LockPathKeepsTheNameInsideTheLockDirectory) {
    char path[320];
    ASSERT_TRUE(SystemInstanceLockPath("Zr-Mutex-Window-Orvane 2", path, sizeof(path)));
    std::string plain = path;
    const std::string dir = plain.substr(0, plain.rfind('/') + 1);
    EXPECT_EQ(plain, dir + "Zr-Mutex-Window-Orvane 2.lock");
    ASSERT_TRUE(SystemInstanceLockPath("../../etc/x", path, sizeof(path)));
    EXPECT_EQ(std::string(path), dir + "______etc_x.lock");
    EXPECT_FALSE(SystemInstanceLockPath("name", path, 8));
}

TEST(SystemInfoInstance, SecondProcessWaitsAndTakesOverWhenTheFirstDies) {
    std::string title = "InstanceTest-" + std::to_string(getpid());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        bool timedOut = true;
        bool other = SystemInfoCheckSingleInstance(title.c_str(), &timedOut);
        char answer = other || timedOut ? 'n' : 'y';
        if (write(ready[1], &answer, 1) != 1)
            _exit(2);
        // Holds the lock until killed.
        for (;;)
            pause();
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');

    {
        // The holder stays: the whole wait of 60 s passes on the clock, then another instance.
        Testing::CFakeClock clock;
        bool timedOut = false;
        EXPECT_TRUE(SystemInfoCheckSingleInstance(title.c_str(), &timedOut));
        EXPECT_TRUE(timedOut);
        EXPECT_GE(clock.Sleeps(), 60000u / 250u);
    }
    {
        // The holder dies while the second waits: the second becomes the only instance.
        Testing::CFakeClock clock;
        clock.OnSleep([&](u32) {
            if (first > 0) {
                kill(first, SIGKILL);
                waitpid(first, nullptr, 0);
                first = -1;
            }
        });
        bool timedOut = true;
        EXPECT_FALSE(SystemInfoCheckSingleInstance(title.c_str(), &timedOut));
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(first, -1);
    }
    if (first > 0) {
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
    }
    char path[320];
    std::string name = "Zr-Mutex-Window-" + title;
    if (SystemInstanceLockPath(name.c_str(), path, sizeof(path)))
        unlink(path);
}

namespace {
i64 PlainProc(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    return WndDefProc(window, message, wParam, lParam);
}
}  // namespace

TEST(SystemInfoInstance, SecondClientBringsTheFirstOnesWindowToTheFront) {
    // This process is the first client; a child process (which starts no thread) is the second.
    std::string title = "FrontTest-" + std::to_string(getpid());
    std::string name = "Zr-Mutex-Window-" + title;
    bool timedOut = true;
    ASSERT_FALSE(SystemInfoCheckSingleInstance(title.c_str(), &timedOut));
    EXPECT_FALSE(timedOut);
    WndCreateInfo info{u"FrontTest", 0, 0, 64, 48, WND_STYLE_VISIBLE, nullptr, PlainProc, nullptr};
    WndHandle game = WndCreate(info);
    WndHandle other = WndCreate(info);  // created last: the active one
    ASSERT_TRUE(game && other);
    ASSERT_EQ(WndGetActive(), other);
    // Only the holder of the lock of a title may listen for it.
    EXPECT_FALSE(SystemInfoAnnounceWindow((title + "-other").c_str(), game));
    ASSERT_TRUE(SystemInfoAnnounceWindow(title.c_str(), game));

    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        bool childTimedOut = true;
        const bool another = SystemInfoCheckSingleInstance(title.c_str(), &childTimedOut);
        const char result = another && !childTimedOut ? 'y' : 'n';
        _exit(write(answer[1], &result, 1) == 1 ? 0 : 2);
    }
    close(answer[1]);
    char result = 0;
    EXPECT_EQ(read(answer[0], &result, 1), 1);
    EXPECT_EQ(result, 'y');  // another instance, at once, without a time-out
    close(answer[0]);
    int status = 0;
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The request reaches the game window's thread, which brings it to the front.
    EXPECT_TRUE(Testing::WaitUntil([&] {
        WndMsg msg;
        while (WndPeekMessage(&msg, true))
            WndDispatchMessage(msg);
        return WndGetActive() == game;
    }));
    WndDestroy(other);
    WndDestroy(game);
    char path[320];
    if (SystemInstanceLockPath(name.c_str(), path, sizeof(path))) {
        std::string socketPath(path);
        unlink((socketPath.substr(0, socketPath.size() - 5) + ".front").c_str());
        unlink(path);
    }
    // Nobody listens once the socket is gone.
    EXPECT_FALSE(SystemInstanceRequestFront(name.c_str()));
}
