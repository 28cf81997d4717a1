// Services/Asset/AssetLatestFuzz.cpp
#include "Services/Asset/AssetDownload.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AssetLatestInfo info;
    AssetParseLatestText(data, u32(size > 0xFFFFFFFF ? 0xFFFFFFFF : size), &info);
    if (info.build == 0xFFFFFFFF || info.exeFileId == 0xFFFFFFFF || info.manifestBytes == 0xFFFFFFFF)
        __builtin_trap();
    return 0;
}
