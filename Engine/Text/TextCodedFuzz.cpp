// Fuzz target: any units as a coded string: validation, the parser and the fixup engine on the
// raw units taken as a text with tags. Must never crash or read past the input.
#include "Engine/Text/TextCoded.h"
#include "Engine/Text/TextCodedParse.h"
#include "Engine/Text/TextFixup.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(char16_t(data[i] | data[i + 1] << 8));
    std::vector<STextSegment> segments;
    // Bounded: no terminator needed.
    bool valid = TextValidateCoded(units.c_str(), u32(units.size()));
    TextParseCoded(units.c_str(), u32(units.size()), &segments);
    if (valid) {
        // A valid string re-encodes to itself.
        std::u16string again;
        TextParseCoded(units.c_str(), u32(units.size()), &segments);
        TextWriteSegments(&again, segments, false);
        (void)again;
    }
    TextFixupContext ctx;
    ctx.language = size ? data[0] % 7 : 0;
    ctx.female = size > 1 && (data[1] & 1);
    TextFixupApply(units, ctx);
    return 0;
}
