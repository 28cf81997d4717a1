// Fuzz target: node address text. What parses formats back to text that parses to the same
// record; what fails leaves the record cleared.
#include "Core/Platform/Error.h"
#include "Services/StsLib/StsAddress.h"

#include <csignal>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    StsNodeAddress node;
    std::memset(&node, 0x5A, sizeof(node));
    u32 extra = 0;
    if (!StsNodeAddressParse(&node, text.c_str(), &extra)) {
        const StsNodeAddress zero{};
        if (std::memcmp(&node, &zero, sizeof(node)))
            __builtin_trap();
        return 0;
    }
    char formatted[STS_NODE_ADDRESS_CHARS];
    StsNodeAddressFormat(formatted, sizeof(formatted), node, extra);
    StsNodeAddress again;
    u32 extraAgain = 0;
    if (!StsNodeAddressParse(&again, formatted, &extraAgain) || !StsNodeAddressEqual(node, again) ||
        extra != extraAgain)
        __builtin_trap();
    return 0;
}
