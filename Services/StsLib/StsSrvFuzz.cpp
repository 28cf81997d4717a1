// Fuzz target: DNS answers read for service records. Whatever parses gives records in order and
// names that fit a DNS name.
#include "Core/Platform/Error.h"
#include "Services/StsLib/StsLibPrivate.h"

#include <csignal>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    std::vector<StsSrvRecord> records;
    std::vector<StsSrvAddress> addresses;
    if (!StsSrvParseAnswer(data, u32(size > 0x10000 ? 0x10000 : size), &records, &addresses))
        return 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].target.empty() || records[i].target.size() > 1025)
            __builtin_trap();
        if (i && records[i - 1].priority > records[i].priority)
            __builtin_trap();
    }
    return 0;
}
