// Fuzz target: the first bytes of an accepted connection. Whatever the bytes, a header found
// lies within them, has a sane kind and length, and stays found (with the same fields) when more
// bytes follow; a header not found is not found in any shorter prefix either.
#include "Services/ZantrelSocket/ZantrelSocket.h"

#include <cstring>
#include <vector>

namespace {

bool Same(const ZantrelHeader& a, const ZantrelHeader& b) {
    return a.kind == b.kind && a.type == b.type && a.x == b.x && a.y == b.y &&
           a.length == b.length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 0x20000)
        return 0;
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<u8> bytes(data, data + size);
    const u32 count = u32(size);
    ZantrelHeader header{};
    const bool found = ZantrelParseHeader(bytes.data(), count, &header);
    if (found) {
        if (header.length == 0 || header.length > count)
            __builtin_trap();
        if (header.kind == ZANTREL_KIND_TYPE_BYTE &&
            (header.length != 1 || header.type != bytes[0] || header.x || header.y))
            __builtin_trap();
        if (header.kind == ZANTREL_KIND_HEADER &&
            (header.length < ZANTREL_HEADER_BYTES || bytes[0] || header.type != bytes[1]))
            __builtin_trap();
        if (header.kind != ZANTREL_KIND_TYPE_BYTE && header.kind != ZANTREL_KIND_HEADER)
            __builtin_trap();
        // More bytes never change a header already there.
        std::vector<u8> longer(bytes);
        longer.push_back(0xAB);
        ZantrelHeader again{};
        if (!ZantrelParseHeader(longer.data(), count + 1, &again) || !Same(header, again))
            __builtin_trap();
    } else if (count) {
        // Without a header, no prefix holds one.
        ZantrelHeader shorter{};
        if (ZantrelParseHeader(bytes.data(), count - 1, &shorter))
            __builtin_trap();
    }
    return 0;
}
