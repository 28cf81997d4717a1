// Fuzz target: "Network.ini" and "StServer.ini" text (the first byte chooses the file, the rest is
// UTF-16LE) read into the server model, then resolved against a fixed other file and asked.
#include "Core/Platform/Error.h"
#include "Services/Config/Config.h"
#include "Services/StsLib/StsLibPrivate.h"
#include "Services/StsLib/StsMonitor.h"
#include "Services/StsLib/StsServer.h"

#include <csignal>
#include <string>

namespace {

TArray<NetAddress> s_machine;

void Feed(const char16_t* name, const char16_t* text) {
    CConfig* config = ConfigCreate(name, text);
    StsServerConfigNotify()->OnIni(config);
    ConfigFree(config);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    NetAddress own;
    AddressSetIpv4(0x0A000007, 0, &own);
    s_machine.Add(own);
    StsServerSetMachineAddresses(&s_machine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (!size)
        return 0;
    std::u16string text;
    for (size_t i = 1; i + 1 < size; i += 2)
        text += char16_t(data[i] | (data[i + 1] << 8));
    StsServerReset();
    if (data[0] & 1) {
        Feed(u"StServer.ini", u"[Systems]\nAddr = 10.0.0.7, Game, 1\n[Systems.Game]\nA = 80, 1\n");
        Feed(u"Network.ini", text.c_str());
    } else {
        Feed(u"Network.ini", u"[Datacenters]\ncenter = east, 1\n[Addresses]\nAddr = east, lan, 10.0.0.*\n");
        Feed(u"StServer.ini", text.c_str());
    }
    TArray<StsServerInfo> infos;
    StsServerQuery(&infos, nullptr, STS_VIS_ALL, nullptr, 0, 0);
    for (const StsServerInfo& info : infos) {
        if (info.product[sizeof(info.product) - 1] || info.hostName[sizeof(info.hostName) - 1])
            __builtin_trap();
    }
    TArray<NetAddress> own;
    StsServerOwnAddresses(&own);
    TArray<StsNodeAddress> nodes;
    for (const NetAddress& addr : own) {
        StsNodeAddress node{};
        node.address = addr;
        nodes.Add(node);
    }
    StsServerFilterAddresses(&nodes, STS_VIS_PREFER_STACK);
    if (nodes.Count() > own.Count())
        __builtin_trap();
    (void)StsServerHash();
    return 0;
}
