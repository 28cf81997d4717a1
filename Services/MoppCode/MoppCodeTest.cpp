#include "Services/MoppCode/MoppCode.h"

#include "Testing/Testing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void PutU32(std::vector<u8>& bytes, size_t at, u32 v) {
    for (u32 i = 0; i < 4; ++i)
        bytes[at + i] = u8(v >> (8 * i));
}

// A block as the physics kit writes it: header, byte code, and one byte more.
std::vector<u8> MakeBlock(const f32 offsets[3], i32 byteCodeSize, u32 codeBytes) {
    std::vector<u8> bytes(MOPP_HEADER_BYTES + codeBytes + 1);
    for (u32 i = 0; i < 3; ++i)
        PutU32(bytes, 4 * i, __builtin_bit_cast(u32, offsets[i]));
    PutU32(bytes, 12, 0xDEADBEEF);
    PutU32(bytes, 16, u32(byteCodeSize));
    for (u32 i = 0; i <= codeBytes; ++i)
        bytes[MOPP_HEADER_BYTES + i] = u8(0x40 + i);
    return bytes;
}

std::vector<u8> Swapped(std::vector<u8> bytes) {
    for (u32 word = 0; word < 5; ++word)
        std::reverse(bytes.begin() + 4 * word, bytes.begin() + 4 * word + 4);
    return bytes;
}

const f32 OFFSETS[3] = {1.5f, -2.25f, 1e8f};

TEST(MoppCodeTest, HeaderReadsLittleEndianFields) {
    const std::vector<u8> bytes = MakeBlock(OFFSETS, 7, 7);
    const MoppHeader header = MoppHeaderRead(bytes.data());
    EXPECT_EQ(header.offset[0], 1.5f);
    EXPECT_EQ(header.offset[1], -2.25f);
    EXPECT_EQ(header.offset[2], 1e8f);
    EXPECT_EQ(header.reserved, 0xDEADBEEFu);
    EXPECT_EQ(header.byteCodeSize, 7);
}

TEST(MoppCodeTest, BigEndianTargetsGetTheHeaderSwappedAndTheCodeKept) {
    for (u32 target : {MOPP_TARGET_BIG_ENDIAN_32, MOPP_TARGET_BIG_ENDIAN_64}) {
        const std::vector<u8> original = MakeBlock(OFFSETS, 7, 7);
        std::vector<u8> bytes = original;
        MoppCodeBlock block = {u32(bytes.size()), bytes.data()};
        MoppCodeSwapHeader(&block, target);
        EXPECT_EQ(bytes, Swapped(original)) << target;
        EXPECT_EQ(bytes[16], 0);  // byteCodeSize 7 now reads big-endian
        EXPECT_EQ(bytes[19], 7);
    }
}

TEST(MoppCodeTest, OtherTargetsAndEmptyBlocksAreLeftAlone) {
    const std::vector<u8> original = MakeBlock(OFFSETS, 7, 7);
    for (u32 target : {0u, 1u, 2u, 3u, 6u, 0xFFFFFFFFu}) {
        std::vector<u8> bytes = original;
        MoppCodeBlock block = {u32(bytes.size()), bytes.data()};
        MoppCodeSwapHeader(&block, target);
        EXPECT_EQ(bytes, original) << target;
    }
    std::vector<u8> bytes = original;
    MoppCodeBlock empty = {0, bytes.data()};
    MoppCodeSwapHeader(&empty, MOPP_TARGET_BIG_ENDIAN_32);
    EXPECT_EQ(bytes, original);
}

TEST(MoppCodeTest, MalformedHeadersAssertAndAreSwappedAllTheSame) {
    struct Case {
        f32 offsets[3];
        i32 byteCodeSize;
        i32 sizeSlack;  // moppCodeBytes minus what the header's size needs
        const char* text;
    };
    const Case cases[] = {
        {{1e9f, 0, 0}, 7, 0, "(header->offset[0] > -1e9f) && (header->offset[0] < 1e9f)"},
        {{0, -1e9f, 0}, 7, 0, "(header->offset[1] > -1e9f) && (header->offset[1] < 1e9f)"},
        {{0, 0, NAN}, 7, 0, "(header->offset[2] > -1e9f) && (header->offset[2] < 1e9f)"},
        {{0, 0, 0}, 7, 1, "(sizeof(MoppHeader) + header->byteCodeSize + 1) == mopp->moppCodeBytes"},
        {{0, 0, 0},
         -5,
         0,
         "(sizeof(MoppHeader) + header->byteCodeSize + 1) == mopp->moppCodeBytes"},
    };
    for (const Case& c : cases) {
        const std::vector<u8> original = MakeBlock(c.offsets, c.byteCodeSize, 7);
        std::vector<u8> bytes = original;
        MoppCodeBlock block = {u32(MOPP_HEADER_BYTES + 7 + 1 + c.sizeSlack), bytes.data()};
        EXPECT_ASSERT_RETURNS(MoppCodeSwapHeader(&block, MOPP_TARGET_BIG_ENDIAN_64), c.text);
        EXPECT_EQ(bytes, Swapped(original)) << c.text;
    }
    // Too large a byte code: only the header is touched, so the block can be short.
    const std::vector<u8> original = MakeBlock(OFFSETS, 10000000, 7);
    std::vector<u8> bytes = original;
    MoppCodeBlock block = {MOPP_HEADER_BYTES + 10000000 + 1, bytes.data()};
    EXPECT_ASSERT(MoppCodeSwapHeader(&block, MOPP_TARGET_BIG_ENDIAN_32),
                  "header->byteCodeSize < 10000000");
    EXPECT_EQ(bytes, original);  // raised before the swap
}

TEST(MoppCodeTest, BlockShorterThanAHeaderIsNotTouched) {
    // Exactly as long as its count says, so a read or write past it is a sanitizer error.
    std::vector<u8> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    MoppCodeBlock block = {u32(bytes.size()), bytes.data()};
    EXPECT_ASSERT_RETURNS(MoppCodeSwapHeader(&block, MOPP_TARGET_BIG_ENDIAN_32),
                          "mopp->moppCodeBytes >= sizeof(MoppHeader)");
    EXPECT_EQ(bytes, (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
