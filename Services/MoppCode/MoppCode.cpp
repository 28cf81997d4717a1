#include "Services/MoppCode/MoppCode.h"

#include "Core/Basics/Assert.h"

namespace {

u32 ReadU32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

}  // namespace

MoppHeader MoppHeaderRead(const u8* bytes) {
    MoppHeader header;
    for (u32 i = 0; i < 3; ++i)
        header.offset[i] = __builtin_bit_cast(f32, ReadU32(bytes + 4 * i));
    header.reserved = ReadU32(bytes + 12);
    header.byteCodeSize = i32(ReadU32(bytes + 16));
    return header;
}

void MoppCodeSwapHeader(MoppCodeBlock* mopp, u32 target) {
    if (target != MOPP_TARGET_BIG_ENDIAN_32 && target != MOPP_TARGET_BIG_ENDIAN_64)
        return;
    if (mopp->moppCodeBytes == 0)
        return;
    // A block shorter than its header would be read and swapped past its end.
    if (mopp->moppCodeBytes < sizeof(MoppHeader)) {
        ASSERT(mopp->moppCodeBytes >= sizeof(MoppHeader));
        return;
    }
    const MoppHeader parsed = MoppHeaderRead(mopp->code);
    const MoppHeader* header = &parsed;
    ASSERT((header->offset[0] > -1e9f) && (header->offset[0] < 1e9f));
    ASSERT((header->offset[1] > -1e9f) && (header->offset[1] < 1e9f));
    ASSERT((header->offset[2] > -1e9f) && (header->offset[2] < 1e9f));
    ASSERT(header->byteCodeSize < 10000000);
    ASSERT((sizeof(MoppHeader) + header->byteCodeSize + 1) == mopp->moppCodeBytes);
    for (u32 word = 0; word < MOPP_HEADER_BYTES / 4; ++word) {
        u8* p = mopp->code + 4 * word;
        const u8 b0 = p[0], b1 = p[1];
        p[0] = p[3];
        p[1] = p[2];
        p[2] = b1;
        p[3] = b0;
    }
}
