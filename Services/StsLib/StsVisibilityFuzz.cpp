// Fuzz target: visibility letters. Parsing is total; formatting the parsed mask and parsing that
// again keeps its level and high flags; the expansion is short and zero-terminated.
#include "Core/Platform/Error.h"
#include "Services/StsLib/StsServer.h"

#include <csignal>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    u32 mask = 0;
    StsVisibilityParse(&mask, text.c_str(), STS_VIS_ALL);
    char letters[8];
    StsVisibilityFormat(letters, mask);
    u32 again = 0;
    if (!StsVisibilityParse(&again, letters, 0))
        __builtin_trap();
    if ((again & STS_VIS_HIGH_MASK) != (mask & STS_VIS_HIGH_MASK))
        __builtin_trap();
    u32 levels[5];
    StsVisibilityExpand(levels, mask);
    u32 n = 0;
    while (levels[n])
        ++n;
    if (n > 4)
        __builtin_trap();
    return 0;
}
