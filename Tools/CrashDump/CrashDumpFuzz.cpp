// Tools/CrashDump/CrashDumpFuzz.cpp
#include "Tools/CrashDump/CrashDump.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu)
        return 0;
    CrashDump dump;
    if (CrashDumpRead(data, u32(size), &dump)) {
        // Everything the reader hands out lies inside the input.
        for (u32 i = 0; i < dump.threads.Count(); ++i)
            for (u32 k = 0; k < dump.threads[i].traceCount; ++k)
                (void)dump.trace[dump.threads[i].traceFirst + k];
        for (u32 i = 0; i < dump.memory.Count(); ++i)
            if (dump.memory[i].count)
                (void)*(volatile const u8*)(dump.memory[i].bytes + dump.memory[i].count - 1);
    }
    return 0;
}
