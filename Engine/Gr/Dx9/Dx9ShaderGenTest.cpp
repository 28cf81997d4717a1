// Generated vertex shaders: exact listings where the layout is fixed, the device's validator over
// a grid of keys, and execution on the device's VM against a plain C++ version of the formulas.
#include "Engine/Gr/Dx9/Dx9Fvf.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Platform/Direct3D9/Shader.h"

#include "Testing/Testing.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace DxVsGenTests {

constexpr u32 kPosOnly = 0x2;
constexpr u32 kXyzB1 = 0x6;
constexpr u32 kBones = 20;

struct GenResult {
    std::vector<u32> tokens;
    std::vector<u32> consts;
    u32 warnings = 0;
    ShProgram program;
    std::string reason;
    bool valid = false;
};

GenResult Generate(u32 params, u32 fvf, std::vector<u32> texGen = {}, u32 version = 0x200,
                   u32 bones = kBones, u32 fileId = 0) {
    GenResult r;
    r.warnings = IDxVsGenerate(&r.tokens, &r.consts, params, fvf, u32(texGen.size()), texGen.data(), bones,
                               fileId, version);
    if (!r.tokens.empty())
        r.valid = ShParse(r.tokens.data(), r.tokens.size(), ShLimits{}, &r.program, &r.reason);
    return r;
}

// First register of a slot or named constant in the constant list, or -1.
int RegOf(const GenResult& g, u32 id) {
    for (size_t i = 0; i + 1 < g.consts.size(); i += 2)
        if (g.consts[i] == id)
            return int(g.consts[i + 1] & 0xFFFF);
    return -1;
}

// Random device constants and vertex inputs; the VM's defs override the literal registers.
struct Machine {
    f32 c[256][4];
    f32 v[16][4];
    f32 out[SH_OUTPUT_REGS][4];
    explicit Machine(u32 seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<f32> d(-1.0f, 1.0f);
        for (auto& r : c)
            for (f32& x : r)
                x = d(rng);
        for (auto& r : v)
            for (f32& x : r)
                x = d(rng);
    }
    void Run(const GenResult& g, IShSampler* sampler = nullptr) {
        ShVmContext ctx;
        ctx.sampler = sampler;
        ctx.constants = c;
        ctx.constantCount = 256;
        ShRunVertex(g.program, ctx, v, out);
    }
};

f32 Dot4(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
f32 Dot3(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void ExpectNear4(const f32* got, const f32* want, u32 mask = 0xF, f32 tol = 1e-5f) {
    for (u32 i = 0; i < 4; ++i)
        if (mask & (1u << i)) {
            EXPECT_NEAR(got[i], want[i], tol * std::max(1.0f, std::fabs(want[i]))) << "component " << i;
        }
}

TEST(Dx9ShaderGenTest, MinimalVs20KeyHasTheExactListing) {
    GenResult g = Generate(0, kPosOnly);
    ASSERT_TRUE(g.valid) << g.reason;
    const std::vector<u32> expected = {
        0xFFFE0200,
        0x05000051, 0xA00F0004, 0, 0, 0, 0,          // def c4, 0, 0, 0, 0
        0x0200001F, 0x80000000, 0x900F0000,          // dcl_position v0
        0x03000009, 0xC0010000, 0x90E40000, 0xA0E40000,  // dp4 oPos.x, v0, c0
        0x03000009, 0xC0020000, 0x90E40000, 0xA0E40001,
        0x03000009, 0xC0040000, 0x90E40000, 0xA0E40002,
        0x03000009, 0xC0080000, 0x90E40000, 0xA0E40003,
        0x0000FFFF,
    };
    EXPECT_EQ(g.tokens, expected);
    EXPECT_EQ(g.consts, (std::vector<u32>{DX_CONST_WORLD_VIEW_PROJ, (4u << 16) | 0}));
    EXPECT_EQ(g.warnings, 0u);
}

// Defs of a listing: register -> four floats.
std::vector<ShDef> Defs(const GenResult& g) { return g.program.defs; }

TEST(Dx9ShaderGenTest, LiteralsAreSharedPaddedAndPairsNeverStraddle) {
    // Distance bands use the pair (-1/36, 1) and 0.0, 0.5; the world position adds 1.0 as a single.
    GenResult g = Generate(0, kPosOnly | 0x100, {TexGen(TEXGEN_DISTANCE_BANDS), TexGen(TEXGEN_DISTANCE_BANDS)});
    ASSERT_TRUE(g.valid) << g.reason;
    const auto defs = Defs(g);
    // Pairs first: (-1/36, 1.0) then singles 0.0, 0.5, 1.0 padded to a multiple of four floats.
    std::vector<f32> floats;
    for (const ShDef& d : defs)
        floats.insert(floats.end(), d.value, d.value + 4);
    ASSERT_EQ(floats.size() % 4, 0u);
    EXPECT_FLOAT_EQ(floats[0], -1.0f / 36.0f);
    EXPECT_FLOAT_EQ(floats[1], 1.0f);
    u32 zeros = 0, halves = 0;
    for (size_t i = 2; i < floats.size(); ++i) {
        zeros += floats[i] == 0.0f;
        halves += floats[i] == 0.5f;
    }
    EXPECT_EQ(halves, 1u);  // written by both entries, stored once
    EXPECT_EQ(floats.size(), 8u);
    (void)zeros;
    // Five distinct singles take two registers: with the missing-frame 0.0 and the sphere-map
    // 0.5 this key reaches 0.0, 0.5, 1.0 (world position) and 3.0 (one-bone index scale).
    GenResult five = Generate(0, kXyzB1 | D3DFVF_NORMAL | 0x100,
                              {TexGen(0, 0, TEXGEN_FLAG_SPHERE_MAP), TexGen(TEXGEN_DOWN, 3)});
    ASSERT_TRUE(five.valid) << five.reason;
    std::vector<f32> f5;
    for (const ShDef& d : five.program.defs)
        f5.insert(f5.end(), d.value, d.value + 4);
    EXPECT_EQ(f5.size() % 4, 0u);
    EXPECT_EQ(f5.size(), 8u);  // 3.0, 0.0, 0.5, 1.0, -1.0 and three pads
}

TEST(Dx9ShaderGenTest, SlotSixtyOneStartsAtC61) {
    for (u32 fvf : {kXyzB1, kXyzB1 | D3DFVF_BLENDWEIGHTS}) {
        GenResult g = Generate(0, fvf, {TexGen(TEXGEN_NORMAL, 3), TexGen(TEXGEN_EYE_VECTOR)});
        ASSERT_TRUE(g.valid) << g.reason;
        EXPECT_EQ(RegOf(g, DX_CONST_BONES), 61);
        for (size_t i = 0; i + 1 < g.consts.size(); i += 2)
            if (g.consts[i] == DX_CONST_BONES) {
                EXPECT_EQ(g.consts[i + 1] >> 16, 3 * kBones);
            }
    }
}

TEST(Dx9ShaderGenTest, TemporariesAreFoldedOntoLowerNumbers) {
    // Many short-lived scratch registers: after folding the shader fits vs_2_0's twelve.
    std::vector<u32> texGen;
    for (u32 i = 0; i < 6; ++i)
        texGen.push_back(TexGen(TEXGEN_DEPTH));
    GenResult g = Generate(0, kPosOnly, texGen);
    ASSERT_TRUE(g.valid) << g.reason;
    u32 highest = 0;
    for (const ShInstr& in : g.program.code)
        if (in.hasDest && in.dest.type == D3DSPR_TEMP)
            highest = std::max<u32>(highest, in.dest.index);
    // The zero tangent (allocated second) is folded onto the zero normal's register, the clip
    // position onto the zero bitangent's; the depth scratch overlaps the clip position and stays.
    ASSERT_GE(g.program.code.size(), 5u);
    EXPECT_EQ(g.program.code[0].opcode, u32(D3DSIO_DEF));
    EXPECT_EQ(g.program.code[1].dest.index, 0u);
    EXPECT_EQ(g.program.code[2].dest.index, 0u);
    EXPECT_EQ(g.program.code[3].dest.index, 2u);
    EXPECT_EQ(g.program.code[4].dest.index, 2u);
    EXPECT_EQ(highest, 4u);
}

// ---- validator grid -------------------------------------------------------------------------
struct KeyCase {
    u32 params, fvf, version;
    std::vector<u32> texGen;
};

// A vs_2_0 shader past the version's temporaries or instruction slots is refused by the device
// (the cache then simplifies the key); the same key must then hold as vs_3_0.
void ExpectValid(const KeyCase& k, const char* what) {
    GenResult g = Generate(k.params, k.fvf, k.texGen, k.version);
    ASSERT_FALSE(g.tokens.empty()) << what;
    if (!g.valid && k.version == 0x200 &&
        (g.reason.find("temporaries") != std::string::npos || g.reason.find("instruction slots") != std::string::npos))
        g = Generate(k.params, k.fvf, k.texGen, 0x300);
    EXPECT_TRUE(g.valid) << what << ": " << g.reason << " params 0x" << std::hex << k.params << " fvf 0x" << k.fvf;
}

constexpr u32 kFullFvf = D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TANGENT | D3DFVF_BITANGENT | 0x300 | kPosOnly;

TEST(Dx9ShaderGenTest, EveryCoordIndexAndSpacePassesTheValidator) {
    for (u32 version : {0x200u, 0x300u})
        for (u32 fvf : {kFullFvf, kPosOnly, kXyzB1 | D3DFVF_NORMAL | 0x200,
                        kXyzB1 | D3DFVF_BLENDWEIGHTS | D3DFVF_TANGENT_FRAME | 0x100,
                        kPosOnly | D3DFVF_INSTANCE_TRANSFORM | D3DFVF_INSTANCE_COLOR | D3DFVF_NORMAL | 0x100})
            for (u32 ci = 0; ci < 32; ++ci)
                for (u32 space = 0; space < 5; ++space) {
                    if ((ci == TEXGEN_TANGENT || ci == TEXGEN_BITANGENT) && space != 0 && space != 3) {
                        // No defined value: zero with a warning, still a valid shader.
                    }
                    const std::string what = "ci " + std::to_string(ci) + " space " + std::to_string(space) +
                                             " fvf " + std::to_string(fvf) + " v" + std::to_string(version);
                    ExpectValid({VsGenParams(0, 2, 1, 1, 1, 0), fvf, version, {TexGen(ci, space)}}, what.c_str());
                }
}

TEST(Dx9ShaderGenTest, EveryFlagHazeModeAndLightCountPassesTheValidator) {
    const std::vector<u32> texGen = {TexGen(0), TexGen(1), TexGen(TEXGEN_NORMAL, 3), TexGen(TEXGEN_HAZE),
                                     TexGen(TEXGEN_LIGHTING, 0, TEXGEN_FLAG_COLOR_OUTPUT)};
    for (u32 version : {0x200u, 0x300u}) {
        for (u32 bit = 17; bit < 32; ++bit)
            ExpectValid({VsGenParams(2, 1, 1, 1, 1, 1u << bit), kFullFvf, version, texGen},
                        ("flag " + std::to_string(bit)).c_str());
        for (u32 haze = 0; haze < 4; ++haze)
            ExpectValid({VsGenParams(0, 0, 0, 0, haze, 0), kFullFvf, version, texGen}, "haze");
        for (u32 points = 0; points <= 9; ++points)
            for (u32 spots = 0; spots <= 6; spots += 3)
                ExpectValid({VsGenParams(0, points, spots, 0, 1, 0), kFullFvf, version,
                             {TexGen(TEXGEN_LIGHTING_WRAP), TexGen(TEXGEN_SH_RED), TexGen(TEXGEN_SH_BLUE)}},
                            "lights");
    }
}

TEST(Dx9ShaderGenTest, RandomKeysPassTheValidator) {
    std::mt19937 rng(1234);
    const u32 fvfs[] = {kFullFvf, kPosOnly | 0x100, kXyzB1 | D3DFVF_NORMAL | 0x200,
                        kXyzB1 | D3DFVF_BLENDWEIGHTS | D3DFVF_TANGENT_FRAME | D3DFVF_DIFFUSE | 0x200,
                        kPosOnly | D3DFVF_INSTANCE_TRANSFORM | D3DFVF_INSTANCE_COLOR | D3DFVF_NORMAL |
                            D3DFVF_DIFFUSE | 0x300,
                        kPosOnly | D3DFVF_NORMAL | D3DFVF_DIFFUSE | 0x1000200};
    // Values whose default components are all written.
    for (u32 n = 0; n < 400; ++n) {
        KeyCase k;
        k.version = (rng() & 1) ? 0x300 : 0x200;
        k.fvf = fvfs[rng() % std::size(fvfs)];
        u32 flags = rng() & 0xFF860000u;
        // Billboards read the last two coordinate sets, the wave form and the map the last one.
        const u32 sets = (k.fvf >> 8) & 15;
        if (sets < 2)
            flags &= ~u32(VS_GEN_FLAG_BILLBOARD | VS_GEN_FLAG_BILLBOARD_AXIAL);
        k.params = VsGenParams(rng() % 6, rng() % 4, rng() % 3, rng() % 3, rng() % 4, flags);
        const u32 count = rng() % 5;
        for (u32 i = 0; i < count; ++i) {
            u32 ci = rng() % 32;
            u32 space = rng() % 5;
            u32 extra = 0;
            if (ci < 8)
                extra = (rng() & 1) ? u32(TEXGEN_FLAG_SPHERE_MAP) : 0u;
            if (ci >= 8 && ci <= 15 && space <= 3 && (rng() & 1))
                extra = TEXGEN_FLAG_REFLECT;
            k.texGen.push_back(TexGen(ci, space, extra));
        }
        ExpectValid(k, ("random " + std::to_string(n)).c_str());
    }
}

// ---- execution ------------------------------------------------------------------------------
TEST(Dx9ShaderGenTest, PositionOutputsMatchInEveryForm) {
    // Plain world-view-projection.
    {
        GenResult g = Generate(0, kPosOnly);
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(1);
        m.Run(g);
        const int r = RegOf(g, DX_CONST_WORLD_VIEW_PROJ);
        f32 want[4];
        for (u32 k = 0; k < 4; ++k)
            want[k] = Dot4(m.v[0], m.c[r + k]);
        ExpectNear4(m.out[SH_VS2_POSITION], want);
    }
    // Far plane: z equals w.
    {
        GenResult g = Generate(VS_GEN_FLAG_FAR_PLANE, kPosOnly);
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(2);
        m.Run(g);
        EXPECT_EQ(m.out[SH_VS2_POSITION][2], m.out[SH_VS2_POSITION][3]);
    }
    // One bone: a0.x = index x 3 into the palette.
    for (u32 version : {0x200u, 0x300u}) {
        GenResult g = Generate(0, kXyzB1, {TexGen(TEXGEN_POSITION, 3, TEXGEN_FLAG_XYZW)}, version);
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(3);
        m.v[1][0] = 4;
        m.v[0][3] = 1;
        m.Run(g);
        f32 w[4] = {0, 0, 0, 1};
        for (u32 k = 0; k < 3; ++k)
            w[k] = Dot4(m.v[0], m.c[61 + 12 + k]);
        const int vp = RegOf(g, DX_CONST_VIEW_PROJ);
        f32 clip[4];
        for (u32 k = 0; k < 4; ++k)
            clip[k] = Dot4(w, m.c[vp + k]);
        ExpectNear4(m.out[g.program.positionReg], clip);
        ExpectNear4(m.out[0], w);
    }
    // Four bones: indices read z, y, x, w against weights x, y, z, w.
    {
        GenResult g = Generate(0, kXyzB1 | D3DFVF_BLENDWEIGHTS, {TexGen(TEXGEN_POSITION, 3, TEXGEN_FLAG_XYZW)});
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(4);
        const f32 idx[4] = {1, 5, 2, 7};
        std::memcpy(m.v[1], idx, sizeof idx);
        m.Run(g);
        const u32 order[4] = {2, 1, 0, 3};
        f32 w[4] = {0, 0, 0, 1};
        for (u32 k = 0; k < 3; ++k) {
            f32 row[4] = {0, 0, 0, 0};
            for (u32 j = 0; j < 4; ++j)
                for (u32 c = 0; c < 4; ++c)
                    row[c] += m.v[2][j] * m.c[61 + k + 3 * u32(idx[order[j]])][c];
            w[k] = Dot4(m.v[0], row);
        }
        ExpectNear4(m.out[0], w, 0xF, 1e-4f);
    }
}

TEST(Dx9ShaderGenTest, InstanceRowsAndFadeMatch) {
    const u32 fvf = kPosOnly | D3DFVF_INSTANCE_TRANSFORM | D3DFVF_INSTANCE_COLOR | 0x100;
    for (bool fade : {false, true}) {
        GenResult g = Generate(fade ? u32(VS_GEN_FLAG_INSTANCE_FADE) : 0u, fvf,
                               {TexGen(TEXGEN_POSITION, 3, TEXGEN_FLAG_XYZW)});
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(5);
        m.v[0][3] = 1;
        if (fade) {
            const int f = RegOf(g, DX_CONST_INSTANCE_FADE);
            m.c[f][0] = 0.1f, m.c[f][1] = 0.2f, m.c[f][2] = 0.3f;
        }
        m.Run(g);
        const f32* rows[3] = {m.v[8], m.v[9], m.v[10]};
        f32 scale = 1;
        if (fade) {
            const f32* f = m.c[RegOf(g, DX_CONST_INSTANCE_FADE)];
            const f32* centre = m.c[RegOf(g, DX_CONST_INSTANCE_FADE_CENTER)];
            f32 d[3];
            for (u32 k = 0; k < 3; ++k)
                d[k] = rows[k][3] - centre[k];
            const f32 dist = std::sqrt(Dot3(d, d));
            f32 s = (dist + f[2] * (1 - m.v[11][3])) * f[0] + f[1];
            s = std::min(std::max(s, 0.0f), 1.0f);
            scale = std::sqrt(std::sqrt(s));
        }
        f32 w[4] = {0, 0, 0, 1};
        for (u32 k = 0; k < 3; ++k) {
            const f32 row[4] = {rows[k][0] * scale, rows[k][1] * scale, rows[k][2] * scale, rows[k][3]};
            w[k] = Dot4(m.v[0], row);
        }
        ExpectNear4(m.out[0], w, 0xF, 1e-4f);
    }
}

void Normalize(f32* v) {
    const f32 l = std::sqrt(Dot3(v, v));
    for (u32 i = 0; i < 3; ++i)
        v[i] /= l;
}

TEST(Dx9ShaderGenTest, FrameVectorsMatchTheirSpaces) {
    const u32 fvf = kFullFvf;
    GenResult g = Generate(0, fvf,
                           {TexGen(TEXGEN_NORMAL, 3), TexGen(TEXGEN_NORMAL, 2), TexGen(TEXGEN_EYE_DIRECTION, 3),
                            TexGen(TEXGEN_POSITION, 2), TexGen(TEXGEN_LIGHT_DIRECTION, 3), TexGen(TEXGEN_DOWN, 3)},
                           0x200);
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(6);
    m.v[0][3] = 1;
    m.Run(g);
    const int world = RegOf(g, DX_CONST_WORLD), wv = RegOf(g, DX_CONST_WORLD_VIEW), cam = RegOf(g, DX_CONST_CAMERA_POS);
    // Packing on, no leading plain coordinates: outputs start at oT0.
    f32 nw[3];
    for (u32 k = 0; k < 3; ++k)
        nw[k] = Dot3(m.v[3], m.c[world + k]);
    Normalize(nw);
    ExpectNear4(m.out[0], nw, 0x7);
    f32 nv[3];
    for (u32 k = 0; k < 3; ++k)
        nv[k] = Dot3(m.v[3], m.c[wv + k]);
    Normalize(nv);
    ExpectNear4(m.out[1], nv, 0x7);
    f32 w[4] = {0, 0, 0, 1};
    for (u32 k = 0; k < 3; ++k)
        w[k] = Dot4(m.v[0], m.c[world + k]);
    f32 eye[3] = {m.c[cam][0] - w[0], m.c[cam][1] - w[1], m.c[cam][2] - w[2]};
    Normalize(eye);
    ExpectNear4(m.out[2], eye, 0x7);
    f32 view[3];
    for (u32 k = 0; k < 3; ++k)
        view[k] = Dot4(m.v[0], m.c[wv + k]);
    ExpectNear4(m.out[3], view, 0x7);
    ExpectNear4(m.out[4], m.c[RegOf(g, DX_CONST_MAIN_LIGHT_DIR)], 0x7);
    const f32 down[3] = {0, 0, -1};
    ExpectNear4(m.out[5], down, 0x7);
}

TEST(Dx9ShaderGenTest, TangentFrameFromNormal) {
    GenResult g = Generate(VS_GEN_FLAG_TANGENT_FROM_NORMAL, kPosOnly | D3DFVF_NORMAL,
                           {TexGen(TEXGEN_TANGENT, 0), TexGen(TEXGEN_BITANGENT, 0), TexGen(TEXGEN_NORMAL, 1)});
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(7);
    m.v[3][0] = 0, m.v[3][1] = 0, m.v[3][2] = 1;
    m.Run(g);
    const f32 t[3] = {1, 0, 0}, b[3] = {0, 1, 0}, n[4] = {0, 0, 1, 1};
    ExpectNear4(m.out[0], t, 0x7);
    ExpectNear4(m.out[1], b, 0x7);
    ExpectNear4(m.out[2], n, 0x7);
    // A normal without tangent data gives a tangent-space normal of zero.
    GenResult z = Generate(0, kPosOnly | D3DFVF_NORMAL, {TexGen(TEXGEN_NORMAL, 1, TEXGEN_FLAG_XYZW)});
    ASSERT_TRUE(z.valid) << z.reason;
    Machine mz(8);
    mz.Run(z);
    const f32 zero[4] = {0, 0, 0, 0};
    ExpectNear4(mz.out[0], zero);
}

struct LightRef {
    const Machine& m;
    const GenResult& g;
    f32 w[3], n[3];
};

TEST(Dx9ShaderGenTest, PointAndSpotLightingMatchWithAndWithoutWrap) {
    for (bool wrap : {false, true}) {
        const u32 params = VsGenParams(0, 2, 1, 0, 0, 0);
        GenResult g = Generate(params, kPosOnly | D3DFVF_NORMAL,
                               {TexGen(wrap ? u32(TEXGEN_LIGHTING_WRAP) : u32(TEXGEN_LIGHTING), 0, TEXGEN_FLAG_XYZW)}, 0x300);
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(9);
        m.v[0][3] = 1;
        const int world = RegOf(g, DX_CONST_WORLD);
        // Lights with ranges that reach the vertex.
        for (u32 s = 7; s < 14; ++s) {
            const int r = RegOf(g, s);
            ASSERT_GE(r, 0);
        }
        for (u32 i = 0; i < 2; ++i) {
            m.c[RegOf(g, 7 + 2 * i)][3] = 4.0f;
            m.c[RegOf(g, 8 + 2 * i)][3] = 0.5f;
        }
        m.c[RegOf(g, 11)][3] = 5.0f, m.c[RegOf(g, 13)][3] = 0.4f, m.c[RegOf(g, 12)][3] = 0.3f;
        m.Run(g);
        f32 w[3], n[3];
        for (u32 k = 0; k < 3; ++k) {
            w[k] = Dot4(m.v[0], m.c[world + k]);
            n[k] = Dot3(m.v[3], m.c[world + k]);
        }
        Normalize(n);
        f32 o[4] = {0, 0, 0, 0};
        auto lightTerm = [&](const f32* pos, const f32* col, f32* b, f32* atten) {
            for (u32 k = 0; k < 3; ++k)
                b[k] = pos[k] - w[k];
            const f32 d = std::sqrt(Dot3(b, b));
            Normalize(b);
            *atten = std::min(std::max((pos[3] - d) * col[3], 0.0f), 1.0f);
        };
        auto wrapOf = [&](f32 a) {
            a = a * 0.5f + 0.5f;
            a = 1 - a;
            return -a * a + 1;
        };
        for (u32 i = 0; i < 2; ++i) {
            const f32* pos = m.c[RegOf(g, 7 + 2 * i)];
            const f32* col = m.c[RegOf(g, 8 + 2 * i)];
            f32 b[3], att;
            lightTerm(pos, col, b, &att);
            f32 a = Dot3(n, b);
            if (wrap)
                a = wrapOf(a);
            a = std::max(a, 0.0f) * att;
            for (u32 c = 0; c < 4; ++c)
                o[c] += a * col[c];
        }
        {
            const f32* pos = m.c[RegOf(g, 11)];
            const f32* dir = m.c[RegOf(g, 12)];
            const f32* col = m.c[RegOf(g, 13)];
            f32 b[3], att;
            lightTerm(pos, col, b, &att);
            f32 a = Dot3(n, b);
            a = wrap ? wrapOf(a) : a;
            a = std::min(std::max(a, 0.0f), 1.0f) * att;
            const f32 spot = std::min(std::max(Dot3(b, dir) + dir[3], 0.0f), 1.0f);
            for (u32 c = 0; c < 3; ++c)
                o[c] += a * spot * col[c];
        }
        o[3] = 1;
        ExpectNear4(m.out[0], o, 0xF, 1e-4f);
    }
}

TEST(Dx9ShaderGenTest, HazeModesMatch) {
    for (u32 mode = 0; mode < 4; ++mode) {
        GenResult g = Generate(VsGenParams(0, 0, 0, 0, mode, 0), kPosOnly,
                               {TexGen(TEXGEN_HAZE, 0, TEXGEN_FLAG_XYZW)}, 0x300);
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(10 + mode);
        m.v[0][3] = 1;
        auto c = [&](u32 slot) { return RegOf(g, slot) < 0 ? nullptr : m.c[RegOf(g, slot)]; };
        if (mode == 1 || mode == 3) {
            c(59)[0] = 0.3f, c(59)[1] = -0.1f, c(59)[2] = 0.4f, c(59)[3] = 0.2f;
            c(58)[0] = 0.7f;
        }
        if (mode == 2)
            c(59)[0] = 0.8f, c(59)[1] = 0.3f;
        if (mode == 3)
            c(60)[0] = 0.5f, c(60)[1] = 0.5f;
        m.Run(g);
        f32 o[4] = {0, 0, 0, 0};
        f32 w[3] = {0, 0, 0};
        if (mode != 2 && mode != 0)
            for (u32 k = 0; k < 3; ++k)
                w[k] = Dot4(m.v[0], m.c[RegOf(g, DX_CONST_WORLD) + k]);
        auto sat = [](f32 x) { return std::min(std::max(x, 0.0f), 1.0f); };
        if (mode == 1) {
            const f32* cam = c(37);
            f32 a[3] = {w[0] - cam[0], w[1] - cam[1], w[2] - cam[2]};
            const f32 dist = std::sqrt(Dot3(a, a));
            const f32 z = std::min(dist * c(58)[0], 1.0f);
            f32 f = 1 - sat(std::exp2(-(dist * c(59)[0] + c(59)[1])));
            f32 h = 1 - sat(std::exp2(-(w[2] * c(59)[2] + c(59)[3])));
            h *= z;
            const f32 iz = 1 - f;
            f32 d[4];
            for (u32 k = 0; k < 4; ++k)
                d[k] = iz * c(55)[k] + c(56)[k];
            const f32 bw = std::min(f, d[3]);
            const f32 cw = std::min(h, c(57)[3]);
            const f32 b[4] = {d[0] * bw, d[1] * bw, d[2] * bw, bw};
            const f32 cc[4] = {c(57)[0] * cw, c(57)[1] * cw, c(57)[2] * cw, cw};
            for (u32 k = 0; k < 4; ++k)
                o[k] = cc[k] * (1 - f) + b[k];
        } else if (mode == 2) {
            const f32 depth = Dot4(m.v[0], m.c[RegOf(g, DX_CONST_WORLD_VIEW) + 2]);
            o[3] = sat(depth * c(59)[0] + c(59)[1]);
            for (u32 k = 0; k < 3; ++k)
                o[k] = c(55)[k] * o[3];
        } else if (mode == 3) {
            const f32* cam = c(37);
            const f32* l = c(27);
            f32 a[3] = {w[0] - cam[0], w[1] - cam[1], w[2] - cam[2]};
            const f32 dist = std::sqrt(Dot3(a, a));
            Normalize(a);
            const f32 cosH = (l[1] * a[1] + l[0] * a[0]) / std::sqrt(std::fabs(1 - l[2] * l[2]));
            const f32 bw = sat(cosH * c(60)[0] + c(60)[1]);
            f32 b[3];
            for (u32 k = 0; k < 3; ++k)
                b[k] = bw * c(55)[k] + c(56)[k];
            const f32 f = 1 - sat(std::exp2(-(dist * c(59)[0] + c(59)[1])));
            const f32 h = sat((1 - sat(std::exp2(-(w[2] * c(59)[2] + c(59)[3])))) * (dist * c(58)[0]));
            for (u32 k = 0; k < 3; ++k)
                o[k] = c(57)[k] * h * (1 - f) + b[k] * f;
            o[3] = h * (1 - f) + f;
        }
        ExpectNear4(m.out[0], o, 0xF, 1e-4f);
    }
}

TEST(Dx9ShaderGenTest, DistanceBandsMatch) {
    GenResult g = Generate(0, kPosOnly, {TexGen(TEXGEN_DISTANCE_BANDS, 0, TEXGEN_FLAG_XYZW)}, 0x300);
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(20);
    m.v[0][3] = 1;
    for (u32 i = 0; i < 6; ++i)
        m.c[RegOf(g, DX_NAMED_DISTANCE_BANDS[i])][3] = 0.2f * f32(i);
    m.Run(g);
    f32 w[3];
    for (u32 k = 0; k < 3; ++k)
        w[k] = Dot4(m.v[0], m.c[RegOf(g, DX_CONST_WORLD) + k]);
    const f32* cam = m.c[RegOf(g, DX_CONST_CAMERA_POS)];
    const f32 h = std::sqrt((cam[0] - w[0]) * (cam[0] - w[0]) + (cam[1] - w[1]) * (cam[1] - w[1]));
    auto sat = [](f32 x) { return std::min(std::max(x, 0.0f), 1.0f); };
    f32 o[4] = {0.5f, 0.5f, 0.5f, 0};
    for (u32 i = 6; i-- > 0;) {
        const f32* k = m.c[RegOf(g, DX_NAMED_DISTANCE_BANDS[i])];
        const f32 t = sat((h - k[3]) / 36.0f);
        for (u32 c = 0; c < 3; ++c)
            o[c] = t * o[c] + (1 - t) * k[c];
    }
    const f32* q = m.c[RegOf(g, DX_NAMED_DISTANCE_ALPHA)];
    o[3] = h * q[0] + q[1];
    for (f32& x : o)
        x = sat(x);
    ExpectNear4(m.out[0], o, 0xF, 1e-4f);
}

TEST(Dx9ShaderGenTest, TexCoordPackingTransformAndColourRouting) {
    // Three plain entries packed: the first generated entry after them goes to oT2.
    const u32 fvf = kPosOnly | D3DFVF_DIFFUSE | 0x300;
    GenResult g = Generate(VsGenParams(0, 0, 0, 1, 0, 0), fvf,
                           {TexGen(0) | (0u << 30), TexGen(1) | (0u << 30) | TEXGEN_FLAG_PACK_HIGH,
                            TexGen(2) | (1u << 30), TexGen(TEXGEN_POSITION, 0),
                            TexGen(TEXGEN_VERTEX_COLOR, 0, TEXGEN_FLAG_COLOR_OUTPUT)});
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(21);
    m.Run(g);
    // Set 0 goes through the texture transform (texTransCount 1).
    f32 a[4] = {m.v[7][0], m.v[7][1], 1, 1};
    const int t0 = RegOf(g, DX_CONST_TEX_TRANSFORM);
    EXPECT_NEAR(m.out[0][0], Dot4(a, m.c[t0]), 1e-5);
    EXPECT_NEAR(m.out[0][1], Dot4(a, m.c[t0 + 1]), 1e-5);
    EXPECT_FLOAT_EQ(m.out[0][2], m.v[8][0]);
    EXPECT_FLOAT_EQ(m.out[0][3], m.v[8][1]);
    EXPECT_FLOAT_EQ(m.out[1][0], m.v[9][0]);
    ExpectNear4(m.out[2], m.v[0], 0x7);
    ExpectNear4(m.out[SH_VS2_COLOR_BASE], m.v[6]);
    // Sphere map and reflection in world space.
    GenResult s = Generate(0, kPosOnly | D3DFVF_NORMAL,
                           {TexGen(TEXGEN_EYE_DIRECTION, 3, TEXGEN_FLAG_REFLECT | TEXGEN_FLAG_SPHERE_MAP)});
    ASSERT_TRUE(s.valid) << s.reason;
    Machine ms(22);
    ms.v[0][3] = 1;
    ms.Run(s);
    const int world = RegOf(s, DX_CONST_WORLD), cam = RegOf(s, DX_CONST_CAMERA_POS);
    f32 w[3], n[3], e[3];
    for (u32 k = 0; k < 3; ++k) {
        w[k] = Dot4(ms.v[0], ms.c[world + k]);
        n[k] = Dot3(ms.v[3], ms.c[world + k]);
    }
    Normalize(n);
    for (u32 k = 0; k < 3; ++k)
        e[k] = ms.c[cam][k] - w[k];
    Normalize(e);
    const f32 d = -Dot3(e, n) * 2;
    f32 r[3];
    for (u32 k = 0; k < 3; ++k)
        r[k] = -d * n[k] - e[k];
    const f32 want[2] = {r[0] * 0.5f + 0.5f, -r[1] * 0.5f + 0.5f};
    EXPECT_NEAR(ms.out[0][0], want[0], 1e-5);
    EXPECT_NEAR(ms.out[0][1], want[1], 1e-5);
}

TEST(Dx9ShaderGenTest, MissingVertexColourTurnsTheAnimationOffWithOneWarning) {
    Testing::CLogCapture log;
    GenResult g = Generate(VS_GEN_FLAG_VEGETATION, kPosOnly | D3DFVF_NORMAL | 0x100, {TexGen(0)}, 0x200, kBones,
                           0x1234);
    ASSERT_TRUE(g.valid) << g.reason;
    EXPECT_EQ(g.warnings, 1u);
    EXPECT_TRUE(log.Contains(LOG_DEBUG, "FileId '1234': Material expected vertex color for vegetation animation but "
                                        "it's missing"))
        << log.Joined();
    EXPECT_EQ(RegOf(g, DX_CONST_ANIM_TIME), -1);
    log.Clear();
    GenResult gc = Generate(VS_GEN_FLAG_GROUND_COVER, kPosOnly | 0x100, {TexGen(0)});
    EXPECT_EQ(gc.warnings, 1u);
    EXPECT_TRUE(log.Contains(LOG_DEBUG, "Material expected vertex color for ground cover but it's missing"));
}

TEST(Dx9ShaderGenTest, UnhandledVectorSpacePairsWarn) {
    Testing::CLogCapture log;
    GenResult g = Generate(0, kPosOnly | D3DFVF_NORMAL, {TexGen(TEXGEN_HALF_ANGLE, 0)});
    ASSERT_TRUE(g.valid) << g.reason;
    EXPECT_EQ(g.warnings, 1u);
    EXPECT_TRUE(log.Contains(LOG_DEBUG, "Unhandled vector / space combination 9, 0.")) << log.Joined();
    Machine m(23);
    m.Run(g);
    const f32 zero[3] = {0, 0, 0};
    ExpectNear4(m.out[0], zero, 0x7);
}

TEST(Dx9ShaderGenTest, VertexTextureFetchFlagsAreDroppedFromVs20) {
    GenResult g = Generate(VS_GEN_FLAG_WAVE_FORM, kPosOnly | D3DFVF_DIFFUSE | 0x100, {TexGen(0)}, 0x200);
    ASSERT_TRUE(g.valid) << g.reason;
    EXPECT_EQ(g.warnings, 1u);
    for (const ShInstr& in : g.program.code)
        EXPECT_NE(in.opcode, D3DSIO_TEXLDL);
    GenResult g3 = Generate(VS_GEN_FLAG_WAVE_FORM, kPosOnly | D3DFVF_DIFFUSE | 0x100, {TexGen(0)}, 0x300);
    ASSERT_TRUE(g3.valid) << g3.reason;
    EXPECT_EQ(g3.warnings, 0u);
}

// A skinned key whose slots and literals would reach the palette at c61: eight packed coordinate
// sets with texture transforms (slots 29-44) beside lights, haze and the named constants.
std::vector<u32> CrowdedTexGen() {
    std::vector<u32> texGen;
    for (u32 i = 0; i < 4; ++i) {
        texGen.push_back(TexGen(2 * i) | (i << TEXGEN_PACK_REG_SHIFT));
        texGen.push_back(TexGen(2 * i + 1, 0, TEXGEN_FLAG_PACK_HIGH) | (i << TEXGEN_PACK_REG_SHIFT));
    }
    for (u32 word : {TexGen(TEXGEN_LIGHTING), TexGen(TEXGEN_HAZE), TexGen(TEXGEN_DISTANCE_BANDS),
                     TexGen(TEXGEN_LIGHT_PROJECTION), TexGen(TEXGEN_HALF_ANGLE, 2), TexGen(TEXGEN_EYE_VECTOR)})
        texGen.push_back(word);
    return texGen;
}

TEST(Dx9ShaderGenTest, KeysBeyondTheRegisterModelAreRefused) {
    Testing::CLogCapture log;
    // Ten texture-coordinate inputs.
    GenResult g = Generate(0, kPosOnly | 0xA00);
    EXPECT_TRUE(g.tokens.empty());
    EXPECT_TRUE(g.consts.empty());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "instData(false) instColor(false)")) << log.Joined();
    // Slot and literal registers reaching c61 under a palette: refused, as a device would.
    const u32 fvf = kXyzB1 | D3DFVF_NORMAL | 0x800;
    GenResult crowded = Generate(VsGenParams(0, 8, 5, 8, 3, VS_GEN_FLAG_CONSTANT_W), fvf, CrowdedTexGen(), 0x300);
    EXPECT_TRUE(crowded.tokens.empty());
    // Fewer lights fit: every register below the palette, the palette at c61.
    GenResult fits = Generate(VsGenParams(0, 2, 0, 8, 3, VS_GEN_FLAG_CONSTANT_W), fvf, CrowdedTexGen(), 0x300);
    ASSERT_TRUE(fits.valid) << fits.reason;
    for (const ShDef& d : fits.program.defs) {
        EXPECT_LT(d.index, 61u);
    }
    for (size_t i = 0; i + 1 < fits.consts.size(); i += 2) {
        const u32 first = fits.consts[i + 1] & 0xFFFF, count = fits.consts[i + 1] >> 16;
        if (fits.consts[i] == DX_CONST_BONES) {
            EXPECT_EQ(first, 61u);
        } else {
            EXPECT_LE(first + count, 61u);
        }
    }
}

// A vertex texture whose value is a plain function of the coordinate, per sampler.
class CFormulaSampler final : public IShSampler {
public:
    void SampleLevel(u32 sampler, const f32 coord[4], f32 out[4]) override {
        last = sampler;
        out[0] = coord[0] * 2.0f + coord[1] + f32(sampler);
        out[1] = out[2] = 0;
        out[3] = 1;
    }
    u32 last = 99;
};

TEST(Dx9ShaderGenTest, WaveFormFetchesAtTheLastSetAndLiftsZ) {
    const u32 fvf = kPosOnly | D3DFVF_DIFFUSE | 0x100;
    GenResult g = Generate(VS_GEN_FLAG_WAVE_FORM, fvf, {TexGen(TEXGEN_POSITION, 0, TEXGEN_FLAG_XYZW)}, 0x300);
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(30);
    CFormulaSampler sampler;
    m.Run(g, &sampler);
    EXPECT_EQ(sampler.last, 2u);
    const f32 height = m.v[7][0] * 2.0f + m.v[7][1] + 2.0f;
    const f32 want[4] = {m.v[0][0], m.v[0][1], m.v[0][2] + height * m.c[RegOf(g, DX_CONST_ANIM_PARAMS)][0] * m.v[6][3],
                         m.v[0][3]};
    ExpectNear4(m.out[0], want);
    // The clip position reads the moved position.
    const int wvp = RegOf(g, DX_CONST_WORLD_VIEW_PROJ);
    EXPECT_NEAR(m.out[g.program.positionReg][0], Dot4(want, m.c[wvp]), 1e-5);
    // So does a view-space position output.
    GenResult v = Generate(VS_GEN_FLAG_WAVE_FORM, fvf, {TexGen(TEXGEN_POSITION, 2)}, 0x300);
    ASSERT_TRUE(v.valid) << v.reason;
    Machine mv(30);
    mv.Run(v, &sampler);
    const int wv = RegOf(v, DX_CONST_WORLD_VIEW);
    for (u32 k = 0; k < 3; ++k)
        EXPECT_NEAR(mv.out[0][k], Dot4(want, mv.c[wv + k]), 1e-5);
}

TEST(Dx9ShaderGenTest, AxialBillboardKeepsTheOffsetAlongObjectZ) {
    for (bool axial : {true, false}) {
        const u32 flag = axial ? u32(VS_GEN_FLAG_BILLBOARD_AXIAL) : u32(VS_GEN_FLAG_BILLBOARD);
        GenResult g = Generate(flag, kPosOnly | 0x200, {TexGen(TEXGEN_POSITION, 0, TEXGEN_FLAG_XYZW)}, 0x200);
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(31);
        m.Run(g);
        const int world = RegOf(g, DX_CONST_WORLD), view = RegOf(g, DX_CONST_VIEW);
        f32 r[3][3];
        for (u32 k = 0; k < 3; ++k)
            for (u32 c = 0; c < 3; ++c)
                r[k][c] = m.c[view + k][0] * m.c[world][c] + m.c[view + k][1] * m.c[world + 1][c] +
                          m.c[view + k][2] * m.c[world + 2][c];
        if (axial) {
            r[2][2] = 0, r[0][2] = 0;
            Normalize(r[2]), Normalize(r[0]);
            r[1][0] = r[1][1] = 0, r[1][2] = -1;
        }
        const f32 v[3] = {m.v[7][0], m.v[7][1], m.v[8][0]};
        const f32 u[3] = {m.v[0][0] - v[0], m.v[0][1] - v[1], m.v[0][2] - v[2]};
        f32 want[3];
        for (u32 c = 0; c < 3; ++c)
            want[c] = -u[0] * r[0][c] + u[1] * r[2][c] - u[2] * r[1][c] + v[c];
        ExpectNear4(m.out[0], want, 0x7, 1e-4f);
        if (axial) {
            EXPECT_NEAR(m.out[0][2], m.v[0][2], 1e-5);
        }
    }
}

TEST(Dx9ShaderGenTest, GroundCoverUsesAtMostFourPointWinds) {
    GenResult g = Generate(VsGenParams(5, 0, 0, 0, 0, VS_GEN_FLAG_GROUND_COVER), kFullFvf, {TexGen(0)});
    ASSERT_FALSE(g.tokens.empty());
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_GE(RegOf(g, DX_CONST_POINT_WIND_POS + i), 0);
        EXPECT_GE(RegOf(g, DX_CONST_POINT_WIND_PARAMS + i), 0);
    }
    EXPECT_EQ(RegOf(g, DX_CONST_POINT_WIND_POS + 4), RegOf(g, DX_CONST_POINT_WIND_PARAMS));
    GenResult g3 = Generate(VsGenParams(5, 0, 0, 0, 0, VS_GEN_FLAG_GROUND_COVER), kFullFvf, {TexGen(0)}, 0x300);
    EXPECT_TRUE(g3.valid) << g3.reason;
}

f32 Frc(f32 x) { return x - std::floor(x); }
f32 Sat(f32 x) { return std::min(std::max(x, 0.0f), 1.0f); }
// The smooth triangle wave of the animations.
f32 SmoothWaveRef(f32 x, bool addHalf) {
    if (addHalf)
        x = x + 0.5f;
    f32 g = std::fabs(Frc(x) * 2.0f - 1.0f);
    f32 s = g * -2.0f + 3.0f;
    s = s * g;
    return s * g;
}

TEST(Dx9ShaderGenTest, SphericalHarmonicsMatchForPointAndSpotLights) {
    const u32 params = VsGenParams(0, 2, 1, 0, 0, 0);
    GenResult g = Generate(params, kPosOnly | D3DFVF_NORMAL,
                           {TexGen(TEXGEN_SH_RED, 0, TEXGEN_FLAG_XYZW), TexGen(TEXGEN_SH_GREEN, 0, TEXGEN_FLAG_XYZW),
                            TexGen(TEXGEN_SH_BLUE, 0, TEXGEN_FLAG_XYZW)},
                           0x300);
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(40);
    m.v[0][3] = 1;
    for (u32 i = 0; i < 2; ++i)
        m.c[RegOf(g, 7 + 2 * i)][3] = 4.0f, m.c[RegOf(g, 8 + 2 * i)][3] = 0.6f;
    m.c[RegOf(g, 11)][3] = 3.0f, m.c[RegOf(g, 13)][3] = 0.5f, m.c[RegOf(g, 12)][3] = 0.4f;
    m.Run(g);
    const int world = RegOf(g, DX_CONST_WORLD);
    f32 w[3], n[3];
    for (u32 k = 0; k < 3; ++k) {
        w[k] = Dot4(m.v[0], m.c[world + k]);
        n[k] = Dot3(m.v[3], m.c[world + k]);
    }
    Normalize(n);
    f32 sh[3][4] = {};
    auto add = [&](const f32* pos, const f32* col, const f32* dir) {
        f32 l[3] = {pos[0] - w[0], pos[1] - w[1], pos[2] - w[2]};
        const f32 d = std::sqrt(Dot3(l, l));
        Normalize(l);
        f32 weight = Sat((pos[3] - d) * col[3]);
        if (dir)
            weight *= Sat(Dot3(l, dir) + dir[3]);
        const f32 f = Dot3(n, l) * 0.5f + 0.5f;
        const f32 s[4] = {l[0] * 0.488603f * weight * f, l[1] * 0.488603f * weight * f,
                          l[2] * 0.488603f * weight * f, 0.282095f * weight * f};
        for (u32 c = 0; c < 3; ++c)
            for (u32 k = 0; k < 4; ++k)
                sh[c][k] += s[k] * col[c];
    };
    add(m.c[RegOf(g, 7)], m.c[RegOf(g, 8)], nullptr);
    add(m.c[RegOf(g, 9)], m.c[RegOf(g, 10)], nullptr);
    add(m.c[RegOf(g, 11)], m.c[RegOf(g, 13)], m.c[RegOf(g, 12)]);
    // Outputs: red, green, blue in that order.
    ExpectNear4(m.out[0], sh[0], 0xF, 1e-4f);
    ExpectNear4(m.out[1], sh[1], 0xF, 1e-4f);
    ExpectNear4(m.out[2], sh[2], 0xF, 1e-4f);
}

TEST(Dx9ShaderGenTest, GroundCoverWithPointWindsAndTheMapMatches) {
    for (bool map : {false, true}) {
        SCOPED_TRACE(map);
        const u32 flags = VS_GEN_FLAG_GROUND_COVER | (map ? u32(VS_GEN_FLAG_GROUND_COVER_MAP) : 0u);
        GenResult g = Generate(VsGenParams(2, 0, 0, 0, 0, flags), kPosOnly | D3DFVF_DIFFUSE | D3DFVF_NORMAL | 0x100,
                               {TexGen(TEXGEN_POSITION, 0, TEXGEN_FLAG_XYZW)}, 0x300);
        ASSERT_TRUE(g.valid) << g.reason;
        Machine m(41);
        // Wind sources near enough to the origin to act.
        for (u32 i = 0; i < 2; ++i) {
            f32* par = m.c[RegOf(g, DX_CONST_POINT_WIND_PARAMS + i)];
            par[0] = 3.0f, par[1] = 0.5f, par[2] = 0.7f;
        }
        CFormulaSampler sampler;
        m.Run(g, &sampler);
        const int world = RegOf(g, DX_CONST_WORLD);
        const f32* row[3] = {m.c[world], m.c[world + 1], m.c[world + 2]};
        const f32* c43 = m.c[RegOf(g, DX_CONST_ANIM_TIME)];
        const f32* c45 = m.c[RegOf(g, DX_CONST_WIND_BASE)];
        const f32* c46 = m.c[RegOf(g, DX_CONST_WIND_GUST)];
        const f32* v6 = m.v[6];
        f32 a[3];
        if (map)
            a[0] = m.v[7][0], a[1] = m.v[7][1], a[2] = m.v[7][0];
        else
            a[0] = row[0][3], a[1] = row[1][3], a[2] = row[2][3];
        const f32 phase = Frc((a[0] + a[1] + a[2]) * 0.01f) * 100.0f + v6[1];
        f32 c[3];
        for (u32 k = 0; k < 3; ++k)
            c[k] = c43[0] * 0.6f + phase;
        c[1] = c[1] * 1.36f + 1.712f;
        c[2] = c[2] * 2.57f + 2.666f;
        for (f32& x : c)
            x = SmoothWaveRef(x, true);
        f32 d[2] = {c[1] * 60.0f, c[2] * 60.0f};
        c[0] = c[0] * 0.1f + 0.9f;
        f32 e[3];
        for (u32 k = 0; k < 3; ++k)
            e[k] = c46[k] * c[0] + c45[k];
        f32 weight = c[0] * v6[3];
        weight = weight * weight;
        weight = weight * weight + weight;
        auto toObject = [&](const f32* v, f32* out) {
            for (u32 k = 0; k < 3; ++k)
                out[k] = v[0] * row[0][k] + v[1] * row[1][k] + v[2] * row[2][k];
        };
        f32 p[4] = {m.v[0][0], m.v[0][1], m.v[0][2], m.v[0][3]};
        f32 f[3];
        toObject(e, f);
        p[0] += weight * f[0], p[1] += weight * f[1];
        const f32 origin[3] = {row[0][3], row[1][3], row[2][3]};
        f32 acc[3] = {0, 0, 0};
        for (u32 i = 0; i < 2; ++i) {
            const f32* pos = m.c[RegOf(g, DX_CONST_POINT_WIND_POS + i)];
            const f32* par = m.c[RegOf(g, DX_CONST_POINT_WIND_PARAMS + i)];
            const f32 dv[3] = {origin[0] - pos[0], origin[1] - pos[1], origin[2] - pos[2]};
            const f32 dist = std::sqrt(Dot3(dv, dv));
            f32 o[3];
            toObject(dv, o);
            Normalize(o);
            const f32 s = Sat((par[0] - dist) * par[1]);
            for (u32 k = 0; k < 3; ++k)
                acc[k] += o[k] * s * par[2];
        }
        p[0] += acc[0] * weight, p[1] += acc[1] * weight;
        if (map) {
            const f32* c44 = m.c[RegOf(g, DX_CONST_ANIM_PARAMS)];
            const f32 ax = (a[0] + p[0]) * 0.5f, ay = (a[1] + p[1]) * 0.5f;
            const f32 h = ((ax * c44[0]) * 2.0f + ay * c44[0] + 3.0f) * 3.0f;
            p[0] += h * d[0] * v6[3], p[1] += h * d[1] * v6[3];
        }
        ExpectNear4(m.out[0], p, 0xF, 1e-4f);
    }
}

TEST(Dx9ShaderGenTest, VegetationBendsAndKeepsTheLength) {
    GenResult g = Generate(VS_GEN_FLAG_VEGETATION, kPosOnly | D3DFVF_DIFFUSE | D3DFVF_NORMAL | 0x100,
                           {TexGen(TEXGEN_POSITION, 0, TEXGEN_FLAG_XYZW)}, 0x200);
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(42);
    m.Run(g);
    const int world = RegOf(g, DX_CONST_WORLD);
    const f32* row[3] = {m.c[world], m.c[world + 1], m.c[world + 2]};
    const f32* c43 = m.c[RegOf(g, DX_CONST_ANIM_TIME)];
    const f32* c44 = m.c[RegOf(g, DX_CONST_ANIM_PARAMS)];
    const f32* c45 = m.c[RegOf(g, DX_CONST_WIND_BASE)];
    const f32* c46 = m.c[RegOf(g, DX_CONST_WIND_GUST)];
    const f32* v6 = m.v[6];
    const f32* n = m.v[3];
    f32 p[4] = {m.v[0][0], m.v[0][1], m.v[0][2], m.v[0][3]};
    const f32 a = Frc((row[0][3] + row[1][3] + row[2][3]) * 0.01f) * 100.0f;
    const f32 b = a + v6[1];
    const f32 bx = b + v6[0];
    const f32 c = p[0] * bx + p[1] * bx + p[2] * bx;
    f32 e = c43[0] * 0.25f + a;
    e = SmoothWaveRef(e, true) * 0.5f + 0.5f;
    f32 gv[3];
    for (u32 k = 0; k < 3; ++k)
        gv[k] = c46[k] * e + c45[k];
    f32 h = std::min((c45[3] + c46[3]) * 0.0005f, 1.0f);
    h = 1.0f - h;
    h = h * h;
    h = 1.0f - h;
    f32 iw[4] = {c + c43[0], c + c43[0], b + c43[0], b + c43[0]};
    const f32 freq[4] = {1.975f, 0.793f, 0.375f, 0.193f};
    for (u32 k = 0; k < 4; ++k)
        iw[k] = iw[k] * freq[k];
    iw[0] *= c44[2], iw[1] *= c44[2], iw[2] *= c44[3], iw[3] *= c44[3];
    for (f32& x : iw)
        x = SmoothWaveRef(x, false);
    const f32 kx = iw[0] + iw[1], ky = iw[2] + iw[3];
    f32 l[3] = {n[0] * c44[0] * v6[0], n[1] * c44[0] * v6[0], c44[1] * v6[2]};
    for (f32& x : l)
        x *= h;
    p[0] += l[0] * kx, p[1] += l[1] * kx, p[2] += l[2] * ky;
    const f32 q = std::sqrt(Dot3(p, p));
    f32 r = v6[3] * v6[3];
    r = r * r + r;
    r = r * (v6[2] * 0.5f) + r;
    f32 sv[3];
    for (u32 k = 0; k < 3; ++k)
        sv[k] = gv[0] * row[0][k] + gv[1] * row[1][k] + gv[2] * row[2][k];
    for (u32 k = 0; k < 3; ++k)
        p[k] += r * sv[k];
    Normalize(p);
    for (u32 k = 0; k < 3; ++k)
        p[k] *= q;
    ExpectNear4(m.out[0], p, 0xF, 2e-4f);
}

TEST(Dx9ShaderGenTest, ScalarAndReplacedWOutputsMatch) {
    const u32 fvf = kPosOnly | D3DFVF_DIFFUSE | D3DFVF_NORMAL | 0x100;
    GenResult g = Generate(0, fvf,
                           {TexGen(3), TexGen(TEXGEN_EYE_VECTOR), TexGen(TEXGEN_CLIP_Z, 0, TEXGEN_FLAG_XYZW),
                            TexGen(TEXGEN_DEPTH), TexGen(TEXGEN_LIGHT_PROJECTION),
                            TexGen(TEXGEN_INSTANCE_COLOR, 0, TEXGEN_FLAG_XYZW),
                            TexGen(TEXGEN_NORMAL, 3, TEXGEN_FLAG_EYE_IN_W),
                            TexGen(TEXGEN_POSITION, 3, TEXGEN_FLAG_DISTANCE_IN_W), TEXGEN_EMPTY},
                           0x300);
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(50);
    m.v[0][3] = 1;
    m.Run(g);
    const int world = RegOf(g, DX_CONST_WORLD), cam = RegOf(g, DX_CONST_CAMERA_POS);
    const int wvp = RegOf(g, DX_CONST_WORLD_VIEW_PROJ), view = RegOf(g, DX_CONST_VIEW);
    f32 w[4] = {0, 0, 0, 1}, clip[4], n[3];
    for (u32 k = 0; k < 3; ++k) {
        w[k] = Dot4(m.v[0], m.c[world + k]);
        n[k] = Dot3(m.v[3], m.c[world + k]);
    }
    Normalize(n);
    for (u32 k = 0; k < 4; ++k)
        clip[k] = Dot4(m.v[0], m.c[wvp + k]);
    f32 e[3] = {m.c[cam][0] - w[0], m.c[cam][1] - w[1], m.c[cam][2] - w[2]};
    const f32 dist = std::sqrt(Dot3(e, e));
    // A missing coordinate set reads set 0, packed into o0.xy.
    EXPECT_FLOAT_EQ(m.out[0][0], m.v[7][0]);
    EXPECT_FLOAT_EQ(m.out[0][1], m.v[7][1]);
    const f32 eyeVector[2] = {dist, e[1]};
    ExpectNear4(m.out[1], eyeVector, 0x3);
    const f32 z[4] = {clip[2], clip[2], clip[2], clip[2]};
    ExpectNear4(m.out[2], z);
    const f32 depth[2] = {clip[2] / clip[3], 1.0f / clip[3]};
    ExpectNear4(m.out[3], depth, 0x3, 1e-4f);
    f32 proj[4];
    for (u32 k = 0; k < 3; ++k)
        proj[k] = Dot4(w, m.c[RegOf(g, DX_NAMED_LIGHT_PROJECTION[k])]);
    proj[3] = Dot4(w, m.c[view + 2]);
    ExpectNear4(m.out[4], proj, 0xF, 1e-4f);
    EXPECT_EQ(RegOf(g, DX_NAMED_LIGHT_PROJECTION[3]), RegOf(g, DX_NAMED_LIGHT_PROJECTION[2]) + 1);
    ExpectNear4(m.out[5], m.c[RegOf(g, DX_CONST_INSTANCE_COLOR)]);
    f32 eyeDir[3] = {e[0], e[1], e[2]};
    Normalize(eyeDir);
    const f32 normalEye[4] = {n[0], n[1], n[2], eyeDir[2]};
    ExpectNear4(m.out[6], normalEye, 0xF, 1e-4f);
    const f32 posDist[4] = {w[0], w[1], w[2], dist};
    ExpectNear4(m.out[7], posDist, 0xF, 1e-4f);
    // The empty entry writes zero to the output of its position.
    EXPECT_EQ(m.out[8][0], 0.0f);
    EXPECT_EQ(m.out[8][1], 0.0f);
    EXPECT_EQ(g.program.positionReg, 9u);
}

TEST(Dx9ShaderGenTest, NamedVectorsAreMadeOnceAndLightCountsClamp) {
    // The world normal asked for twice: its dp3s appear once; the eye vector twice reads one register.
    GenResult g = Generate(0, kPosOnly | D3DFVF_NORMAL,
                           {TexGen(TEXGEN_NORMAL, 3), TexGen(TEXGEN_NORMAL, 3), TexGen(TEXGEN_EYE_VECTOR),
                            TexGen(TEXGEN_EYE_VECTOR)});
    ASSERT_TRUE(g.valid) << g.reason;
    u32 dp3 = 0;
    std::vector<u32> eyeSources;
    for (const ShInstr& in : g.program.code) {
        dp3 += in.opcode == D3DSIO_DP3;
        if (in.opcode == D3DSIO_MOV && in.dest.type == D3DSPR_TEXCRDOUT && in.dest.index >= 2)
            eyeSources.push_back(in.source[0].index);
    }
    EXPECT_EQ(dp3, 3u /* world normal */ + 1u /* its length */ + 1u /* eye vector length */);
    ASSERT_EQ(eyeSources.size(), 2u);
    EXPECT_EQ(eyeSources[0], eyeSources[1]);
    // Nine point lights and six spot lights are eight and five: records on ids 7 .. 7 + 16 + 15 - 1.
    GenResult lights = Generate(VsGenParams(0, 9, 6, 0, 0, 0), kPosOnly | D3DFVF_NORMAL, {TexGen(TEXGEN_LIGHTING)},
                                0x300);
    ASSERT_TRUE(lights.valid) << lights.reason;
    u32 highest = 0;
    for (size_t i = 0; i + 1 < lights.consts.size(); i += 2)
        if (lights.consts[i] >= 7 && lights.consts[i] < 61)
            highest = std::max(highest, lights.consts[i]);
    EXPECT_EQ(highest, 7u + 2 * 8 + 3 * 5 - 1);
    // Spot lights alone start at slot 7: position, direction, colour.
    GenResult spots = Generate(VsGenParams(0, 0, 1, 0, 0, 0), kPosOnly | D3DFVF_NORMAL, {TexGen(TEXGEN_LIGHTING)});
    ASSERT_TRUE(spots.valid) << spots.reason;
    EXPECT_GE(RegOf(spots, 7), 0);
    EXPECT_GE(RegOf(spots, 9), 0);
    EXPECT_EQ(RegOf(spots, 10), -1);
    // No lights: (0, 0, 0, 1) for a lit format; the vertex colour, or 1.0, without a normal.
    GenResult none = Generate(0, kPosOnly | D3DFVF_NORMAL, {TexGen(TEXGEN_LIGHTING, 0, TEXGEN_FLAG_XYZW)});
    ASSERT_TRUE(none.valid) << none.reason;
    Machine m(60);
    m.Run(none);
    const f32 unlit[4] = {0, 0, 0, 1};
    ExpectNear4(m.out[0], unlit);
    GenResult white = Generate(0, kPosOnly, {TexGen(TEXGEN_LIGHTING, 0, TEXGEN_FLAG_XYZW)});
    ASSERT_TRUE(white.valid) << white.reason;
    m.Run(white);
    const f32 one[4] = {1, 1, 1, 1};
    ExpectNear4(m.out[0], one);
}

TEST(Dx9ShaderGenTest, TangentSpaceVectorsAndTheClipPositionMatch) {
    const u32 fvf = kFullFvf;
    GenResult g = Generate(0, fvf,
                           {TexGen(TEXGEN_EYE_DIRECTION, 1), TexGen(TEXGEN_LIGHT_DIRECTION, 1),
                            TexGen(TEXGEN_HALF_ANGLE, 1), TexGen(TEXGEN_DOWN, 1),
                            TexGen(TEXGEN_POSITION, 4, TEXGEN_FLAG_XYZW), TexGen(TEXGEN_HALF_ANGLE, 3),
                            TexGen(TEXGEN_TANGENT, 3)},
                           0x300);
    ASSERT_TRUE(g.valid) << g.reason;
    Machine m(70);
    m.v[0][3] = 1;
    m.Run(g);
    const int world = RegOf(g, DX_CONST_WORLD), cam = RegOf(g, DX_CONST_CAMERA_POS);
    const int light = RegOf(g, DX_CONST_MAIN_LIGHT_DIR), wvp = RegOf(g, DX_CONST_WORLD_VIEW_PROJ);
    const f32* row[3] = {m.c[world], m.c[world + 1], m.c[world + 2]};
    f32 w[4] = {0, 0, 0, 1};
    for (u32 k = 0; k < 3; ++k)
        w[k] = Dot4(m.v[0], row[k]);
    auto toObject = [&](const f32* v, f32* out) {
        for (u32 k = 0; k < 3; ++k)
            out[k] = v[0] * row[0][k] + v[1] * row[1][k] + v[2] * row[2][k];
    };
    const f32* t = m.v[4];
    const f32* b = m.v[5];
    const f32* n = m.v[3];
    auto toTangent = [&](const f32* world3, f32* out) {
        f32 s[3];
        toObject(world3, s);
        out[0] = Dot3(s, t), out[1] = Dot3(s, b), out[2] = Dot3(s, n);
        Normalize(out);
    };
    f32 eye[3] = {m.c[cam][0] - w[0], m.c[cam][1] - w[1], m.c[cam][2] - w[2]};
    Normalize(eye);
    f32 want[3];
    toTangent(eye, want);
    ExpectNear4(m.out[0], want, 0x7, 1e-4f);
    toTangent(m.c[light], want);
    ExpectNear4(m.out[1], want, 0x7, 1e-4f);
    f32 half[3] = {eye[0] + m.c[light][0], eye[1] + m.c[light][1], eye[2] + m.c[light][2]};
    Normalize(half);
    toTangent(half, want);
    ExpectNear4(m.out[2], want, 0x7, 1e-4f);
    const f32 down[3] = {-Dot3(t, row[2]), -Dot3(b, row[2]), -Dot3(n, row[2])};
    ExpectNear4(m.out[3], down, 0x7, 1e-4f);
    f32 clip[4];
    for (u32 k = 0; k < 4; ++k)
        clip[k] = Dot4(m.v[0], m.c[wvp + k]);
    ExpectNear4(m.out[4], clip);
    ExpectNear4(m.out[g.program.positionReg], clip);
    ExpectNear4(m.out[5], half, 0x7, 1e-4f);
    f32 tw[4] = {Dot3(t, row[0]), Dot3(t, row[1]), Dot3(t, row[2]), 1};
    Normalize(tw);
    ExpectNear4(m.out[6], tw, 0x7, 1e-4f);
}

}  // namespace DxVsGenTests
