// The assertion entry: captures the call site and hands the report to the installed sink.
#include "Core/Basics/Assert.h"

#include <atomic>
#include <cstdio>

namespace {

void DefaultSink(const char* expression, const char* file, u32 line, const AssertCallSite&) {
    fprintf(stderr, "%s(%u): Assertion failed: %s\n", file ? file : "?", line,
            expression ? expression : "?");
    fflush(stderr);
    __builtin_trap();
}

std::atomic<AssertSink> s_sink{DefaultSink};

}  // namespace

__attribute__((noinline)) void AssertFailed(const char* expression, const char* file, u32 line) {
    AssertCallSite site;
    void* frame = __builtin_frame_address(0);
    // The return address less the call instruction: the asserting function's own call site.
    site.pc = reinterpret_cast<u64>(__builtin_return_address(0)) - 5;
    site.frame = reinterpret_cast<u64>(frame) + sizeof(void*);
    site.framePointer = *reinterpret_cast<u64*>(frame);
    s_sink.load(std::memory_order_acquire)(expression, file, line, site);
}

void AssertSetSink(AssertSink sink) {
    s_sink.store(sink ? sink : DefaultSink, std::memory_order_release);
}
