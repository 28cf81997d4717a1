#include "Engine/Gr/GrHalf.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// python3's binary16 decoding of every half whose exponent is below 31, as float bits.
std::vector<u32> PythonHalves() {
    const std::string command = std::string(Testing::Python3()) +
                                " -c \"import struct,sys\n"
                                "out=[]\n"
                                "for h in range(65536):\n"
                                "  f=struct.unpack('<e',struct.pack('<H',h))[0] if (h>>10)&31!=31 else 0.0\n"
                                "  out.append('%08x'%struct.unpack('<I',struct.pack('<f',f))[0])\n"
                                "sys.stdout.write(''.join(out))\"";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[65536];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    if (pipe)
        pclose(pipe);
    std::vector<u32> bits;
    for (size_t i = 0; i + 8 <= text.size(); i += 8)
        bits.push_back(u32(std::stoul(text.substr(i, 8), nullptr, 16)));
    return bits;
}

TEST(GrHalfTest, EveryHalfDecodesAsPythonAndExponent31IsOrdinary) {
    const std::vector<u32> reference = PythonHalves();
    ASSERT_EQ(65536u, reference.size());
    for (u32 h = 0; h < 65536; ++h) {
        const f32 value = MathHalfToFloat(u16(h));
        if (((h >> 10) & 31) != 31) {
            ASSERT_EQ(reference[h], __builtin_bit_cast(u32, value)) << std::hex << h;
        } else {
            const f32 magnitude = (1.0f + f32(h & 0x3FF) / 1024.0f) * 65536.0f;
            ASSERT_EQ(h & 0x8000 ? -magnitude : magnitude, value) << std::hex << h;
        }
    }
}

TEST(GrHalfTest, FloatToHalfClampsRoundsAndMakesSubnormals) {
    struct Case {
        f32 value;
        u16 half;
    };
    const Case cases[] = {
        {0.0f, 0x0000},           {-0.0f, 0x8000},         {1.0f, 0x3C00},          {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},       {131008.0f, 0x7FFF},     {1.0e9f, 0x7FFF},        {-1.0e9f, 0xFFFF},
        {INFINITY, 0x7FFF},       {-INFINITY, 0xFFFF},     {6.103515625e-05f, 0x0400},
        {5.9604645e-08f, 0x0001}, {2.9802322e-08f, 0x0000}, {1.0e-30f, 0x0000},
        // Ties go to even: 1 + 2^-11 rounds down, 1 + 3 * 2^-11 up.
        {1.00048828125f, 0x3C00}, {1.00146484375f, 0x3C02},
        // Just below the clamp (0x47FFEFFF) still rounds to the largest exponent-31 half.
        {__builtin_bit_cast(f32, 0x47FFEFFFu), 0x7FFF}, {__builtin_bit_cast(f32, 0x477FE000u), 0x7BFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.half, MathFloatToHalf(c.value)) << c.value;
    // Every half the encoder can produce comes back through the decoder.
    for (u32 h = 0; h < 65536; ++h)
        ASSERT_EQ(h, MathFloatToHalf(MathHalfToFloat(u16(h)))) << std::hex << h;
}

}  // namespace
