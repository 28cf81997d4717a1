// Services/Asset/AssetManifestFuzz.cpp
#include "Services/Asset/AssetDownload.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    // The first word is the build asked for.
    const u32 build = u32(data[0]) | u32(data[1]) << 8 | u32(data[2]) << 16 | u32(data[3]) << 24;
    CAssetManifest* m = AssetManifestParse(data + 4, u32(size - 4), build);
    if (!m)
        return 0;
    u32 fileId = 0, bytes = 0;
    AssetManifestFindFile(m, 4101, &fileId, &bytes);
    TArray<u8> again;
    AssetManifestSerialize(m, &again);
    AssetManifestRelease(m);
    return 0;
}
