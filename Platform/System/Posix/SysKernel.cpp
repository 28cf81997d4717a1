// Platform/System/Posix/SysKernel.cpp
// "kernel32.dll": the thread clock is the thread's CPU clock, which needs no pinning to one
// processor as a cycle counter would.
#include "Platform/System/System.h"

#include <cstring>
#include <mutex>
#include <time.h>

namespace {

i32 QueryThreadCycleTime(u64 thread, u64* cycles) {
    if (!cycles || thread != SYS_CURRENT_THREAD)
        return 0;
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    *cycles = u64(now.tv_sec) * 1000000000ull + u64(now.tv_nsec);
    return 1;
}

class CKernelModule final : public ISysModule {
public:
    bool IsPresent() override { return true; }
    void* GetExport(const char* name) override {
        if (std::strcmp(name, "QueryThreadCycleTime") == 0)
            return reinterpret_cast<void*>(&QueryThreadCycleTime);
        return nullptr;
    }
};

}  // namespace

void SysKernelRegister() {
    static CKernelModule* module = new CKernelModule;  // outlives every load
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!SysModuleIsRegistered("kernel32.dll"))
        SysModuleRegister("kernel32.dll", module);
}
