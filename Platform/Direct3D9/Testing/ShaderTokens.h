// Platform/Direct3D9/Testing/ShaderTokens.h
// Test support: writes shader token streams by hand, after the published token layout (register
// type in bits 28-30 and 11-12, number in 0-10, write mask 16-19, swizzle 16-23, source modifier
// 24-27, relative addressing bit 13, instruction length in 24-27), and a four-bone skinned, lit
// vertex program with its C++ reference for tests and benchmarks.
#pragma once

#include "Platform/Direct3D9/D3d9.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace ShTok {

enum : u32 { TEMP = 0, INPUT = 1, CONST = 2, ADDR = 3, RASTOUT = 4, ATTROUT = 5, OUTPUT = 6, SAMPLER = 10 };
constexpr u32 X = 0x00, Y = 0x55, Z = 0xAA, W = 0xFF, XYZW = 0xE4;
constexpr u32 END = 0x0000FFFF;
constexpr u32 RELATIVE = 0x2000;

inline u32 Reg(u32 type, u32 index) {
    return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | (index & 0x7FF);
}
inline u32 Dst(u32 type, u32 index, u32 mask = 0xF) {
    return Reg(type, index) | (mask << 16);
}
inline u32 Src(u32 type, u32 index, u32 swizzle = XYZW) {
    return Reg(type, index) | (swizzle << 16);
}
inline u32 Op(u32 opcode, u32 parameters) {
    return opcode | (parameters << 24);
}
inline u32 Vs(u32 major, u32 minor) {
    return 0xFFFE0000u | (major << 8) | minor;
}

struct Stream {
    std::vector<DWORD> t;
    explicit Stream(u32 version) { t.push_back(version); }
    Stream& Add(std::initializer_list<u32> tokens) {
        t.insert(t.end(), tokens.begin(), tokens.end());
        return *this;
    }
    // dcl_<usage><usageIndex> on a register.
    Stream& Dcl(u32 usage, u32 usageIndex, u32 dest) {
        return Add({Op(D3DSIO_DCL, 2), 0x80000000u | usage | (usageIndex << 16), dest});
    }
    std::vector<DWORD> Done() const {
        std::vector<DWORD> out = t;
        out.push_back(END);
        return out;
    }
};

// ---- Four-bone skinning with one directional light -----------------------------------------
// Inputs: v0 position (w 1), v1 blend weights, v2 blend indices (UBYTE4), v3 normal.
// Constants: c0-c3 the view-projection rows, c4 the light direction (towards the light), c5
// (3, 0, 0, 1), c6 the light colour, c10 on: bones as three rows each.
// Outputs: oPos, oD0 = colour * max(dot(normalize(skinned normal), light), 0).
constexpr u32 SKIN_BONE_BASE = 10;

inline std::vector<DWORD> SkinningProgram() {
    Stream s(Vs(2, 0));
    s.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(INPUT, 0));
    s.Dcl(D3DDECLUSAGE_BLENDWEIGHT, 0, Dst(INPUT, 1));
    s.Dcl(D3DDECLUSAGE_BLENDINDICES, 0, Dst(INPUT, 2));
    s.Dcl(D3DDECLUSAGE_NORMAL, 0, Dst(INPUT, 3));
    s.Add({Op(D3DSIO_MUL, 3), Dst(TEMP, 1), Src(INPUT, 2), Src(CONST, 5, X)});  // r1 = indices * 3
    const u32 lanes[4] = {X, Y, Z, W};
    for (u32 bone = 0; bone < 4; ++bone) {
        s.Add({Op(D3DSIO_MOVA, 2), Dst(ADDR, 0, 0x1), Src(TEMP, 1, lanes[bone])});
        for (u32 row = 0; row < 3; ++row) {
            s.Add({Op(D3DSIO_DP4, 4), Dst(TEMP, 2, 1u << row), Src(INPUT, 0), Src(CONST, SKIN_BONE_BASE + row) | RELATIVE,
                   Src(ADDR, 0, X)});
            s.Add({Op(D3DSIO_DP3, 4), Dst(TEMP, 4, 1u << row), Src(INPUT, 3), Src(CONST, SKIN_BONE_BASE + row) | RELATIVE,
                   Src(ADDR, 0, X)});
        }
        if (bone == 0) {
            s.Add({Op(D3DSIO_MUL, 3), Dst(TEMP, 3, 0x7), Src(TEMP, 2), Src(INPUT, 1, lanes[bone])});
            s.Add({Op(D3DSIO_MUL, 3), Dst(TEMP, 5, 0x7), Src(TEMP, 4), Src(INPUT, 1, lanes[bone])});
        } else {
            s.Add({Op(D3DSIO_MAD, 4), Dst(TEMP, 3, 0x7), Src(TEMP, 2), Src(INPUT, 1, lanes[bone]), Src(TEMP, 3)});
            s.Add({Op(D3DSIO_MAD, 4), Dst(TEMP, 5, 0x7), Src(TEMP, 4), Src(INPUT, 1, lanes[bone]), Src(TEMP, 5)});
        }
    }
    s.Add({Op(D3DSIO_MOV, 2), Dst(TEMP, 3, 0x8), Src(CONST, 5, W)});
    for (u32 row = 0; row < 4; ++row)
        s.Add({Op(D3DSIO_DP4, 3), Dst(RASTOUT, 0, 1u << row), Src(TEMP, 3), Src(CONST, row)});
    s.Add({Op(D3DSIO_DP3, 3), Dst(TEMP, 6, 0x1), Src(TEMP, 5), Src(TEMP, 5)});
    s.Add({Op(D3DSIO_RSQ, 2), Dst(TEMP, 6, 0x1), Src(TEMP, 6, X)});
    s.Add({Op(D3DSIO_MUL, 3), Dst(TEMP, 5, 0x7), Src(TEMP, 5), Src(TEMP, 6, X)});
    s.Add({Op(D3DSIO_DP3, 3), Dst(TEMP, 7, 0x1), Src(TEMP, 5), Src(CONST, 4)});
    s.Add({Op(D3DSIO_MAX, 3), Dst(TEMP, 7, 0x1), Src(TEMP, 7, X), Src(CONST, 5, Y)});
    s.Add({Op(D3DSIO_MUL, 3), Dst(ATTROUT, 0), Src(TEMP, 7, X), Src(CONST, 6)});
    return s.Done();
}

// The same computation in C++, in the program's order of operations.
inline void SkinningReference(const f32 (*c)[4], const f32 (*v)[4], f32 position[4], f32 colour[4]) {
    auto dp3 = [](const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    auto dp4 = [](const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; };
    f32 p[4] = {0, 0, 0, 1}, n[3] = {0, 0, 0};
    for (u32 bone = 0; bone < 4; ++bone) {
        const i32 base = i32(std::floor(v[2][bone] * 3.0f + 0.5f)) + i32(SKIN_BONE_BASE);
        const f32 weight = v[1][bone];
        for (u32 row = 0; row < 3; ++row) {
            const f32 sp = dp4(v[0], c[base + row]), sn = dp3(v[3], c[base + row]);
            p[row] = bone == 0 ? sp * weight : sp * weight + p[row];
            n[row] = bone == 0 ? sn * weight : sn * weight + n[row];
        }
    }
    for (u32 row = 0; row < 4; ++row)
        position[row] = dp4(p, c[row]);
    const f32 len2 = dp3(n, n);
    const f32 inv = len2 == 0.0f ? 3.402823466e+38f : 1.0f / std::sqrt(len2);
    for (f32& x : n)
        x *= inv;
    f32 light = dp3(n, c[4]);
    light = light > 0.0f ? light : 0.0f;
    for (u32 i = 0; i < 4; ++i)
        colour[i] = light * c[6][i];
}

}  // namespace ShTok
