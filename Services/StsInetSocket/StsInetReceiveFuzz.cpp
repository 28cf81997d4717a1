// A connection's receive path (requests, replies to three open transactions, internal messages,
// fragments) over any bytes: nothing asserts, and the manager stops cleanly afterwards. The
// connection is the manager's own socket owner, driven without a network.
#include "Core/Platform/ThreadPool.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/StsInetSocket/StsInetSocket.h"
#include "Services/StsLib/StsMain.h"
#include "Services/StsLib/StsSocket.h"
#include "Services/StsLib/StsTimer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class CFuzzNotify final : public IStsInetSocketNotify {
public:
    void OnMessage(CInetMsg* msg) override { (void)msg->GetBodyLength(); }
    void OnDestroy() override { delete this; }
};

class CFuzzFactory final : public IStsInetNotifyFactory {
public:
    IStsInetSocketNotify* Create(IStsInetSocket*, CInetMsg*, u32) override {
        return new CFuzzNotify;
    }
};

class CFuzzTrans final : public IStsInetTransNotify {
public:
    CFuzzTrans() { replyFlags = STS_REPLY_SINGLE | STS_REPLY_MANY; }
    void OnTransMessage(CInetMsg* msg) override { (void)msg->GetBodyLength(); }
    void OnTransError(const StsError&) override {}
};

CFuzzFactory s_factory;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ThreadPoolSetThreadPoolCount(THREAD_POOL_SOCKET, 1);
    StsAppStartConsole(u"Ov");
    // The library's own state and the timer records of destroyed managers go with its shutdown.
    atexit([] {
        StsAppShutdown();
        StsTimerStop();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Routing and passing unmatched replies on widen the paths taken.
    IStsInetMgr* mgr = StsInetMgrCreate(u"Fuzz", &s_factory, 400, 0, 0, 0x0500, 0, 0, 0, 0);
    IStsSocketMgrOwner* owner = dynamic_cast<IStsSocketMgrOwner*>(mgr);
    if (!owner)
        abort();
    const StsNodeAddress target{};
    IStsSocketOwner* conn = owner->CreateSocketOwner(nullptr, target);
    StsConnectionBlock block{};
    conn->OnConnected(nullptr, &block);
    for (int i = 0; i < 3; ++i) {
        CInetMsgOut out(0);
        out.StartRequest("Do", "Svc");
        out.EndHead();
        mgr->SendTransaction(&out, new CFuzzTrans, 20000);
    }
    conn->OnData(nullptr, u32(size), data);
    conn->OnDisconnected(nullptr);
    conn->OnReleased(nullptr);
    mgr->Stop();
    // The stop ends every transaction at once; nothing is left to wait for.
    if (!mgr->QueryDestroy())
        abort();
    mgr->Destroy();
    return 0;
}
