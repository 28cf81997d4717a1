// Fuzz target: CmpDecompress of any bytes, against a fixed old version for delta blocks; inputs
// whose first byte is odd are also compressed (with and without the old version) and must come
// back unchanged.
#include "Core/Platform/Error.h"
#include "Services/Compress/Compress.h"

#include <csignal>
#include <cstring>
#include <vector>

namespace {

std::vector<u8> MakeOld() {
    std::vector<u8> old(4000);
    u32 state = 12345;
    for (size_t i = 0; i < old.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // Half random, half repeating, so delta blocks find matches in it.
        old[i] = i < 2000 ? u8(state >> 16) : u8(i % 97);
    }
    return old;
}

const std::vector<u8> s_old = MakeOld();

void RoundTrip(const u8* data, size_t size, bool delta) {
    std::vector<u8> packed(size);
    u32 packedBytes = u32(size);
    CmpCompress(packed.data(), &packedBytes, data, u32(size), delta ? s_old.data() : nullptr,
                delta ? u32(s_old.size()) : 0);
    if (packedBytes > size)
        __builtin_trap();
    packed.resize(packedBytes);
    std::vector<u8> back(size);
    if (!CmpDecompress(back.data(), u32(size), packed.data(), packedBytes, s_old.data(),
                       u32(s_old.size())) ||
        (size && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
}

}  // namespace

// Crashes go to libFuzzer, which keeps the input: the error core's signal handlers step aside.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    // The output size the header names, when it is plausible; otherwise a size from the input.
    u32 outBytes = u32(size) * 4 + 1;
    if (size >= 4) {
        const u32 named = (u32(data[0]) | u32(data[1]) << 8 | u32(data[2]) << 16 |
                           u32(data[3]) << 24) & CMP_MAX_CODED_BYTES;
        if (named >= size && named <= (256u << 10))
            outBytes = named;
    }
    std::vector<u8> in(data, data + size);
    std::vector<u8> out(outBytes);
    CmpDecompress(out.data(), outBytes, in.data(), u32(size), s_old.data(), u32(s_old.size()));
    if (size && (data[0] & 1)) {
        RoundTrip(data, size, false);
        RoundTrip(data, size, true);
    }
    return 0;
}
