// Services/Asset/AssetDeltaFuzz.cpp
// A delta body as the downloader takes it: decoded against an old version (both from the input)
// to the size the manifest claims, then coded again into the form that is stored, which must
// decode back to the same bytes.
#include "Services/Compress/Compress.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20))
        return 0;
    // Two bytes give the old version's length, two more the claimed size beyond the body.
    const u32 rest = u32(size - 4);
    const u32 oldBytes = std::min<u32>(u32(data[0]) | u32(data[1]) << 8, rest);
    const u8* old = data + 4;
    const u8* body = old + oldBytes;
    const u32 bodyBytes = rest - oldBytes;
    const u32 claimed = bodyBytes + (u32(data[2]) | u32(data[3]) << 8);
    std::vector<u8> plain(claimed ? claimed : 1);
    if (!CmpDecompress(plain.data(), claimed, body, bodyBytes, oldBytes ? old : nullptr, oldBytes))
        return 0;
    std::vector<u8> served(claimed ? claimed : 1);
    u32 n = claimed;
    if (claimed)
        CmpCompress(served.data(), &n, plain.data(), claimed, nullptr, 0);
    std::vector<u8> back(claimed ? claimed : 1);
    if (!CmpDecompress(back.data(), claimed, served.data(), n) || back != plain)
        __builtin_trap();
    return 0;
}
