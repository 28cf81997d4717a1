// Services/AssetPatcher/ApCorruptLogFuzz.cpp
// "CorruptArchive.log" read from arbitrary text; each record it yields is compared against a
// dump and a good copy cut from the same input, so out-of-range block fields reach the bounds.
#include "Services/AssetPatcher/ApAnalyze.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    std::vector<ApCorruptRecord> records;
    ApParseCorruptLog(reinterpret_cast<const char*>(data), u32(size), &records);
    const u32 half = u32(size / 2);
    for (const ApCorruptRecord& r : records) {
        for (u32 i = 0; i < 8; ++i)
            if (!((r.xid[i] >= '0' && r.xid[i] <= '9') || (r.xid[i] >= 'a' && r.xid[i] <= 'f') ||
                  (r.xid[i] >= 'A' && r.xid[i] <= 'F')))
                __builtin_trap();
        CApAnalysisText text;
        ApCompareBlock(r, data, half, data + half, u32(size) - half, 16, &text);
    }
    // A served body made into the stored form for a claimed length.
    if (size >= 4) {
        const u32 claimed = u32(data[0]) | u32(data[1]) << 8 | u32(data[2]) << 16 | u32(data[3]) << 24;
        std::vector<u8> image;
        ApMakeGoodCopy(data + 4, u32(size - 4), claimed % (1u << 21), &image);
    }
    return 0;
}
