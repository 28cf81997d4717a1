// Services/Compress/CrcTest.cpp
#include "Services/Compress/Compress.h"
#include "Services/Compress/CrcInternal.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<u8> RandomData(size_t bytes, u32 seed) {
    std::mt19937 gen(seed);
    std::vector<u8> out(bytes);
    for (u8& b : out)
        b = u8(gen());
    return out;
}

// Bit at a time, straight from the definition.
u32 BitwiseCrc(u32 poly, u32 previous, const u8* p, size_t bytes) {
    u32 c = ~previous;
    while (bytes--) {
        c ^= *p++;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    }
    return ~c;
}

struct SCheckCase {
    const char* name;
    std::vector<u8> data;
    u32 crc32;
    u32 crc32c;
};

std::vector<u8> Filled(size_t n, int first, int step) {
    std::vector<u8> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = u8(first + step * int(i));
    return out;
}

TEST(Crc, CheckValues) {
    const char* digits = "123456789";
    // The standard check string, and the iSCSI vectors for CRC-32C; CRC-32 values from zlib
    // (0: no published value).
    const std::vector<SCheckCase> cases = {
        {"empty", {}, 0, 0},
        {"check string", std::vector<u8>(digits, digits + 9), 0xCBF43926u, 0xE3069283u},
        {"32 zeros", Filled(32, 0, 0), 0, 0x8A9136AAu},
        {"32 0xFF", Filled(32, 0xFF, 0), 0, 0x62A8AB43u},
        {"0 .. 31", Filled(32, 0, 1), 0, 0x46DD794Eu},
        {"31 .. 0", Filled(32, 31, -1), 0, 0x113FDB5Cu},
    };
    for (const SCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 zlibCrc = u32(crc32(0, c.data.data(), uInt(c.data.size())));
        if (c.crc32) {
            EXPECT_EQ(c.crc32, zlibCrc);
        }
        EXPECT_EQ(zlibCrc, Crc32(0, c.data.data(), u32(c.data.size())));
        EXPECT_EQ(c.crc32c, Crc32c(0, c.data.data(), u32(c.data.size())));
        EXPECT_EQ(c.crc32c, Crc32cTable(0, c.data.data(), u32(c.data.size())));
    }
}

// Every length up to a few slices, at every alignment, continued from a split at every third
// place: against zlib for CRC-32 and the bitwise definition for CRC-32C.
TEST(Crc, MatchesReferenceAtEveryLengthAlignmentAndSplit) {
    const std::vector<u8> data = RandomData(300, 7);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; offset + length <= 80; ++length) {
            const u8* p = data.data() + offset;
            const u32 expected32 = u32(crc32(0, p, uInt(length)));
            const u32 expected32c = BitwiseCrc(0x82F63B78u, 0, p, length);
            ASSERT_EQ(expected32, Crc32(0, p, u32(length))) << offset << " " << length;
            ASSERT_EQ(expected32c, Crc32c(0, p, u32(length))) << offset << " " << length;
            ASSERT_EQ(expected32c, Crc32cTable(0, p, u32(length))) << offset << " " << length;
            for (size_t split = 0; split <= length; split += 3) {
                ASSERT_EQ(expected32, Crc32(Crc32(0, p, u32(split)), p + split, u32(length - split)));
                ASSERT_EQ(expected32c,
                          Crc32c(Crc32c(0, p, u32(split)), p + split, u32(length - split)));
            }
        }
    }
}

TEST(Crc, LargeBuffersContinueFromAnyPreviousValue) {
    const std::vector<u8> data = RandomData(3 << 20, 11);
    const u32 seeds[] = {0, 1, 0xFFFFFFFFu, 0x12345678u};
    for (u32 seed : seeds) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(u32(crc32(seed, data.data(), uInt(data.size()))),
                  Crc32(seed, data.data(), u32(data.size())));
        EXPECT_EQ(BitwiseCrc(0x82F63B78u, seed, data.data(), 4096),
                  Crc32c(seed, data.data(), 4096));
        EXPECT_EQ(Crc32cTable(seed, data.data(), u32(data.size())),
                  Crc32c(seed, data.data(), u32(data.size())));
    }
}

// The processor paths (crc32 instruction with interleaved streams, carry-less folding) against
// the tables, at lengths around their block sizes and at every alignment.
TEST(Crc, ProcessorPathsMatchTables) {
    const std::vector<u8> data = RandomData(70000, 3);
    struct SPath {
        const char* name;
        bool present;
        u32 (*fast)(u32, const void*, u32);
        u32 (*table)(u32, const void*, u32);
    };
    const SPath paths[] = {
        {"crc32c instruction", CrcHasCrc32Instruction(), Crc32cInstruction, Crc32cTable},
        {"crc32 folding", CrcHasFoldInstructions(), Crc32Fold, Crc32Table},
    };
    // 3 x 256 and 3 x 8192 for the interleaved streams, 64 + 16 steps and 128 for the folds.
    const size_t lengths[] = {0, 1, 7, 8, 9, 63, 64, 127, 128, 129, 143, 144, 200, 767, 768, 769,
                              1000, 24575, 24576, 24583, 69000};
    for (const SPath& path : paths) {
        SCOPED_TRACE(path.name);
        if (!path.present) {
            std::printf("%s: not on this processor, not tested\n", path.name);
            continue;
        }
        for (size_t offset = 0; offset < 16; ++offset)
            for (size_t length : lengths)
                ASSERT_EQ(path.table(0x5A5A5A5Au, data.data() + offset, u32(length)),
                          path.fast(0x5A5A5A5Au, data.data() + offset, u32(length)))
                    << offset << " " << length;
    }
    // And the folding path against zlib where the register is carried into the tail.
    for (size_t length = 120; length < 400; ++length)
        ASSERT_EQ(u32(crc32(7, data.data() + 1, uInt(length))), Crc32(7, data.data() + 1, u32(length)))
            << length;
}

}  // namespace
