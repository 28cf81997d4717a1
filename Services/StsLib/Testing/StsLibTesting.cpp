#include "Services/StsLib/Testing/StsLibTesting.h"

#include "Core/Platform/Sync.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/StsLib/StsLibPrivate.h"

namespace Testing {

void StsTimerSync() {
    struct SPass {
        CEvent done{false, false};
        bool ran = false;
    };
    for (;;) {
        SPass pass;
        ThreadPoolQueueSocket(
            [](void* param) {
                SPass* p = static_cast<SPass*>(param);
                p->ran = StsTimerRunPass();
                p->done.Set();
            },
            &pass);
        pass.done.WaitInfinite();
        if (pass.ran)
            return;
    }
}

u32 StsTimerQueued() {
    return StsTimerQueuedCount();
}

void StsLibReset() {
    StsAppResetAll();
    StsServerSetMachineAddresses(nullptr);
    StsSrvSetServer(nullptr);
}

void StsSetDnsServer(const NetAddress* server) {
    StsSrvSetServer(server);
}

void StsSetConfigDirectory(const wchar* directory) {
    StsAppSetConfigDirectory(directory);
}

void StsSetMachineAddresses(TArray<NetAddress>* addresses) {
    StsServerSetMachineAddresses(addresses);
}

IStsMonitorNotify* StsAppNotify() {
    return StsAppConfigNotify();
}

IStsMonitorNotify* StsServerNotify() {
    return StsServerConfigNotify();
}

u32 StsShutdownTimeout() {
    return StsAppShutdownTimeout();
}

}  // namespace Testing
