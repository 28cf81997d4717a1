#include "Core/Common/ColorPack.h"

#include "Core/Common/MathScalar.h"

namespace {

u8 ChannelToByte(f32 channel) {
    const f32 v = channel * 255.0f;
    if (!(v > 0))
        return 0;
    if (v >= 255.0f)
        return 255;
    return u8(v);
}

// The float c * 0.49999952 + 1.5 lies in [1, 2) for c in [-1, 1], so its eight highest mantissa
// bits are floor((c * 0.49999952 + 0.5) * 256).
u32 NormalByte(f32 c) {
    const f32 biased = c * 0.49999952f + 1.5f;
    return (__builtin_bit_cast(u32, biased) >> 15) & 0xFF;
}

i32 Field(f32 c, f32 scale) {
    if (c != c)
        return 0;
    return i32(MathClamp(c, -1, 1) * scale);
}

}  // namespace

void MathColorToFloat(f32 rgbaOut[4], const ColorBgra& colour) {
    const ColorBgra c = colour;
    rgbaOut[0] = c.r / 255.0f;
    rgbaOut[1] = c.g / 255.0f;
    rgbaOut[2] = c.b / 255.0f;
    rgbaOut[3] = c.a / 255.0f;
}

void MathColorFromFloat(ColorBgra* out, const f32 rgba[4]) {
    const ColorBgra c = {ChannelToByte(rgba[2]), ChannelToByte(rgba[1]), ChannelToByte(rgba[0]),
                         ChannelToByte(rgba[3])};
    *out = c;
}

u32 MathPackNormal8(const Vector3& n) {
    return NormalByte(n.x) << 16 | NormalByte(n.y) << 8 | NormalByte(n.z);
}

void MathUnpackNormal8(Vector3* out, u32 colour) {
    const f32 k = 0.00784313f;
    *out = {f32((colour >> 16) & 0xFF) * k - 1, f32((colour >> 8) & 0xFF) * k - 1,
            f32(colour & 0xFF) * k - 1};
}

u32 MathPackNormal11_11_10(const Vector3& n) {
    const u32 x = u32(Field(n.x, 1023.0f)) & 0x7FF;
    const u32 y = u32(Field(n.y, 1023.0f)) & 0x7FF;
    const u32 z = u32(Field(n.z, 511.0f)) & 0x3FF;
    return x | y << 11 | z << 22;
}

void MathUnpackNormal11_11_10(Vector3* out, u32 packed) {
    const i32 x = i32(packed << 21) >> 21;
    const i32 y = i32(packed << 10) >> 21;
    const i32 z = i32(packed) >> 22;
    *out = {f32(x) / 1023.0f, f32(y) / 1023.0f, f32(z) / 511.0f};
}
