// Services/Asset/AssetBodyFuzz.cpp
// A downloaded body through its checks: decompression to the manifest's size, then the stored
// image and its decoding back.
#include "Services/Archive3/Archive.h"
#include "Services/Compress/Compress.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20))
        return 0;
    // The first two bytes give the size the manifest claims, relative to the body.
    const u32 body = u32(size - 2);
    const u32 claimed = body + (u32(data[0]) | u32(data[1]) << 8);
    const u8* bytes = data + 2;
    if (body < claimed) {
        std::vector<u8> plain(claimed);
        if (!CmpDecompress(plain.data(), claimed, bytes, body))
            return 0;
    }
    const u32 capacity = ArchiveStoredSizeBound(body + ARCHIVE_STORED_HEADER_BYTES);
    std::vector<u8> image(capacity);
    if (body)
        memcpy(image.data(), bytes, body);
    u32 stored = 0, header = 0;
    ArchiveMakeStoredImage(claimed, body, capacity, image.data(), &stored, &header);
    TArray<u8> out;
    ArchiveDecodeFailure failure;
    if (!ArchiveDecodeStoredImage(image.data(), stored, claimed, header != 0, &out, &failure))
        __builtin_trap();  // a body that passed its checks must store and read back
    if (out.Count() != claimed)
        __builtin_trap();
    return 0;
}
