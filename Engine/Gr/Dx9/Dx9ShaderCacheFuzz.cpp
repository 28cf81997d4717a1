// Fuzz target: shader precache images as they arrive from the archives, through the reader and
// the generator for every key the reader accepts.
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    // An exact-size heap copy, so a read past the end shows.
    std::vector<u8> image(data, data + size);
    std::vector<VertexShaderKey> keys;
    IDxVsCacheReadKeys(image.empty() ? nullptr : image.data(), u32(image.size()), &keys);
    for (const VertexShaderKey& k : keys) {
        if (k.texGenCount > VS_GEN_TEXGEN_MAX)
            std::abort();
        std::vector<u32> tokens, consts;
        IDxVsGenerate(&tokens, &consts, k.vsGenParams, k.vertexFormat, k.texGenCount, k.texGen, 65, 0, k.vsVersion);
    }
    return 0;
}
