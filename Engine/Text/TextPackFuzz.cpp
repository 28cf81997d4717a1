// Fuzz target: any bytes as a "TXTI" index and as a "TXTB" block.
#include "Engine/Text/TextPack.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TextPackIndex index;
    TextPackReadIndex(data, uint32_t(size), &index);
    std::vector<TextPackEntry> entries;
    if (TextPackReadBlock(data, uint32_t(size), &entries)) {
        for (TextPackEntry& e : entries)
            TextPackCipher(&e.text, 0x1122334455667788ull);
    }
    return 0;
}
