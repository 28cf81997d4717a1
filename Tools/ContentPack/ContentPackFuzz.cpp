// Fuzz target: any bytes as a content source; what builds must load.
#include "Tools/ContentPack/ContentPack.h"

#include "Game/Content/Content.h"
#include "Services/Packfile/PackFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    TArray<u8> image;
    TArray<char> errors;
    if (!ContentPackBuild(u32(size), data, &image, &errors))
        return 0;
    CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
    if (pack) {
        Content::CContext context;
        context.LoadSetFromPack(0, pack);
        pack->Release();
    }
    return 0;
}
