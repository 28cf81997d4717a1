// Engine/Gr/GrFvf.cpp
// Format word arithmetic, the text form, packed unit vectors, texture-coordinate halves and
// depth keys.
#include "Engine/Gr/GrFvf.h"

#include "Core/Basics/Assert.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace {

// Elements in memory order, before the texture coordinate sets.
struct ElementSize {
    u32 bit;
    u32 bytes;
};
constexpr ElementSize kMemoryOrder[] = {
    {GR_FVF_POSITION, 12},        {GR_FVF_POSITION_COMPRESSED, 6}, {GR_FVF_RESERVED_16, 16},
    {GR_FVF_WEIGHTS, 4},          {GR_FVF_GROUP, 4},               {GR_FVF_NORMAL, 12},
    {GR_FVF_NORMAL_COMPRESSED, 4}, {GR_FVF_DIFFUSE, 4},            {GR_FVF_TANGENT, 12},
    {GR_FVF_BITANGENT, 12},       {GR_FVF_TANGENT_FRAME, 12},      {GR_FVF_TANGENT_FRAME_HIGH, 12},
};

u32 FixedSize(u32 fvf) {
    u32 size = 0;
    for (const ElementSize& e : kMemoryOrder)
        if (fvf & e.bit)
            size += e.bytes;
    return size;
}

}  // namespace

u32 GrFvfCalcStride(u32 fvf) {
    u32 size = FixedSize(fvf);
    if (fvf & GR_FVF_RESERVED_48)
        size += 48;
    if (fvf & GR_FVF_RESERVED_4)
        size += 4;
    return size + 8 * GR_FVF_TEXCOORD_COUNT(fvf) + 4 * GR_FVF_TEXCOORD_COUNT_F16(fvf);
}

u32 GrFvfCalcOffset(u32 fvf, u32 field) {
    ASSERT(std::popcount(field) == 1);
    ASSERT(fvf & field);
    // Memory order, not bit order: the compressed position, the 16-byte element, the compressed
    // normal and the 11:11:10 frame have high bits but lie early in the vertex.
    for (u32 i = 0; i < sizeof(kMemoryOrder) / sizeof(kMemoryOrder[0]); ++i) {
        if (kMemoryOrder[i].bit != field)
            continue;
        u32 offset = 0;
        for (u32 j = 0; j < i; ++j)
            if (fvf & kMemoryOrder[j].bit)
                offset += kMemoryOrder[j].bytes;
        return offset;
    }
    if (field & GR_FVF_TEXCOORD_BITS)
        return FixedSize(fvf) + 8 * GR_FVF_TEXCOORD_COUNT(fvf & (field - 1));
    if (field & GR_FVF_TEXCOORD_F16_BITS)
        return FixedSize(fvf) + 8 * GR_FVF_TEXCOORD_COUNT(fvf) +
               4 * GR_FVF_TEXCOORD_COUNT_F16(fvf & (field - 1));
    // The size-only elements have no place; the sum of the lower elements is all there is.
    return GrFvfCalcStride(fvf & (field - 1));
}

void GrFvfToString(char* buffer, u32 count, u32 fvf) {
    ASSERT(count >= 11);
    struct Letter {
        u32 bit;
        char letter;
    };
    static constexpr Letter kLetters[] = {
        {GR_FVF_POSITION, 'p'}, {GR_FVF_WEIGHTS, 'w'},   {GR_FVF_GROUP, 'i'},
        {GR_FVF_NORMAL, 'n'},   {GR_FVF_DIFFUSE, 'c'},   {GR_FVF_TANGENT, 't'},
        {GR_FVF_BITANGENT, 'b'}, {GR_FVF_TANGENT_FRAME, 'f'}, {GR_FVF_TANGENT_FRAME_HIGH, 'F'},
    };
    // The text never runs past the buffer, even when the caller gave too little.
    if (!buffer || count == 0)
        return;
    u32 n = 0;
    auto put = [&](char c) {
        if (n + 1 < count)
            buffer[n++] = c;
    };
    for (const Letter& l : kLetters)
        if (fvf & l.bit)
            put(l.letter);
    if (fvf & GR_FVF_TEXCOORD_BITS)
        put(char('0' + GR_FVF_TEXCOORD_COUNT(fvf)));
    if (fvf & GR_FVF_TEXCOORD_F16_BITS)
        put(char('0' + GR_FVF_TEXCOORD_COUNT_F16(fvf)));
    buffer[n] = 0;
}

namespace {

u32 Pack8(f32 c) {
    const f32 sum = 1.5f + c * 0.4999995231628418f;
    return (std::bit_cast<u32>(sum) >> 15) & 0xFF;
}

f32 Unpack8(u32 byte) { return f32(byte & 0xFF) * 0.007843130268156528f - 1.0f; }

f32 Clamp1(f32 c) { return std::fmax(-1.0f, std::fmin(1.0f, c)); }

i32 SignExtend(u32 value, u32 bits) {
    const u32 sign = 1u << (bits - 1);
    return i32((value ^ sign) - sign);
}

}  // namespace

u32 Vec3PackNormal888(f32 x, f32 y, f32 z) { return Pack8(x) << 16 | Pack8(y) << 8 | Pack8(z); }

void Vec3UnpackNormal888(u32 word, f32 out[3]) {
    out[0] = Unpack8(word >> 16);
    out[1] = Unpack8(word >> 8);
    out[2] = Unpack8(word);
}

u32 Vec3PackNormal111110(f32 x, f32 y, f32 z) {
    const u32 ix = u32(i32(Clamp1(x) * 1023.0f)) & 0x7FF;
    const u32 iy = u32(i32(Clamp1(y) * 1023.0f)) & 0x7FF;
    const u32 iz = u32(i32(Clamp1(z) * 511.0f)) & 0x3FF;
    return ix | iy << 11 | iz << 22;
}

void Vec3UnpackNormal111110(u32 word, f32 out[3]) {
    out[0] = f32(SignExtend(word & 0x7FF, 11)) / 1023.0f;
    out[1] = f32(SignExtend((word >> 11) & 0x7FF, 11)) / 1023.0f;
    out[2] = f32(SignExtend(word >> 22, 10)) / 511.0f;
}

f32 FvfHalfToFloat(u16 half) {
    const u32 s = u32(half >> 15) << 31;
    i32 e = (half >> 10) & 0x1F;
    u32 m = half & 0x3FF;
    if (e == 0) {
        if (m == 0)
            return std::bit_cast<f32>(s);
        while (!(m & 0x400)) {
            m <<= 1;
            --e;
        }
        ++e;
        m &= ~0x400u;
    } else if (e == 31) {
        return std::bit_cast<f32>(s | 0x7F800000u | m << 13);
    }
    return std::bit_cast<f32>(s | u32(e + 112) << 23 | m << 13);
}

u16 FvfFloatToHalf(f32 value) {
    const u32 bits = std::bit_cast<u32>(value);
    const u32 s = (bits >> 16) & 0x8000;
    i32 e = i32((bits >> 23) & 0xFF) - 112;
    u32 m = bits & 0x7FFFFF;
    if (e <= 0) {
        if (e < -10)
            return u16(s);
        m |= 0x800000;
        const u32 t = u32(14 - e);
        const u32 a = (1u << (t - 1)) - 1;
        const u32 b = (m >> t) & 1;
        m = (m + a + b) >> t;
        return u16(s | m);
    }
    if (e == 255 - 112) {
        if (m == 0)
            return u16(s | 0x7C00);
        m >>= 13;
        return u16(s | 0x7C00 | m | (m == 0));
    }
    m = m + 0xFFF + ((m >> 13) & 1);
    if (m & 0x800000) {
        m = 0;
        ++e;
    }
    if (e > 30) {
        // A library call, so the compiler cannot fold the overflow away.
        std::feraiseexcept(FE_OVERFLOW);
        return u16(s | 0x7C00);
    }
    return u16(s | u32(e) << 10 | m >> 13);
}

void GrFvfCalcDepths(f32* out, const void* vertices, u32 fvf, u32 count, const f32 (*planes)[4]) {
    ASSERT(fvf & GR_FVF_POSITION);
    const u32 stride = GrFvfCalcStride(fvf);
    const u8* v = static_cast<const u8*>(vertices);
    for (u32 i = 0; i < count; ++i, v += stride) {
        f32 p[3];
        std::memcpy(p, v, 12);
        f32 plane[4];
        if (fvf & GR_FVF_WEIGHTS) {
            for (f32& c : plane)
                c = 0.0f;
            for (u32 k = 0; k < 4; ++k) {
                const f32 w = f32(v[12 + k]) * 0.003921568859368563f;
                const f32* src = planes[v[16 + k]];
                for (u32 c = 0; c < 4; ++c)
                    plane[c] += w * src[c];
            }
        } else {
            u32 j = 0;
            if (fvf & GR_FVF_GROUP)
                std::memcpy(&j, v + 12, 4);
            std::memcpy(plane, planes[j], 16);
        }
        out[i] = plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
    }
}
