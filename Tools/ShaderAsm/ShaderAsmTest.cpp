// The assembler against the published token layout (written with the device tests' token
// writer), the disassembler's round trip, refusals with their line, and the build step's output.
#include "Tools/ShaderAsm/ShaderAsm.h"

#include "Platform/Direct3D9/Shader.h"
#include "Platform/Direct3D9/Testing/ShaderTokens.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

// The build step's output for the fixtures (ov_shader_arrays in this folder's CMakeLists.txt).
extern const u32 g_shSkinning[];
extern const u32 g_shSkinningTokens;
extern const u32 g_shTextured[];
extern const u32 g_shTexturedTokens;

namespace {

using namespace ShTok;

constexpr u32 LOOPREG = D3DSPR_LOOP, PRED = D3DSPR_PREDICATE, MISC = D3DSPR_MISCTYPE;

u32 Ps(u32 major) {
    return 0xFFFF0000u | (major << 8);
}
u32 Mod(u32 token, u32 modifier) {
    return token | (modifier << 24);
}
u32 Rel(u32 component) {
    return Reg(ADDR, 0) | ((component * 0x55u) << 16);
}
u32 Bits(f32 f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct AsmCase {
    u32 version;
    const char* text;
    std::vector<u32> tokens;  // the instruction's tokens
};

// One instruction a row; together every opcode the decoder knows, every register type, write
// masks, swizzles, source and destination modifiers and relative addressing.
const std::vector<AsmCase>& Cases() {
    static const std::vector<AsmCase> cases = {
        // Arithmetic, with masks and swizzles.
        {Vs(2, 0), "nop", {Op(D3DSIO_NOP, 0)}},
        {Vs(2, 0), "mov r0, v0", {0x02000001, 0x800F0000, 0x90E40000}},  // as published
        {Vs(2, 0), "add r1.xy, c2.zwxy, -r0", {Op(D3DSIO_ADD, 3), Dst(TEMP, 1, 3), Src(CONST, 2, 0x4E), Mod(Src(TEMP, 0), 1)}},
        {Vs(3, 0), "sub r2.z, r0_abs, -r1_abs", {Op(D3DSIO_SUB, 3), Dst(TEMP, 2, 4), Mod(Src(TEMP, 0), 11), Mod(Src(TEMP, 1), 12)}},
        {Vs(2, 0), "mad_sat oD0, r0.x, c1.yzw, v1", {Op(D3DSIO_MAD, 4), Dst(ATTROUT, 0) | D3DSPDM_SATURATE, Src(TEMP, 0, X), Src(CONST, 1, 0xF9), Src(INPUT, 1)}},
        {Vs(2, 0), "mul oT7.xy, r0, c[a0.x + 12]", {Op(D3DSIO_MUL, 4), Dst(OUTPUT, 7, 3), Src(TEMP, 0), Src(CONST, 12) | RELATIVE, Rel(0)}},
        {Vs(2, 0), "rcp r0.x, v0.w", {Op(D3DSIO_RCP, 2), Dst(TEMP, 0, 1), Src(INPUT, 0, W)}},
        {Vs(2, 0), "rsq r0.y, r1.z", {Op(D3DSIO_RSQ, 2), Dst(TEMP, 0, 2), Src(TEMP, 1, Z)}},
        {Vs(2, 0), "dp3 r0.w, v3, c4", {Op(D3DSIO_DP3, 3), Dst(TEMP, 0, 8), Src(INPUT, 3), Src(CONST, 4)}},
        {Vs(2, 0), "dp4 oPos.x, r3, c0", {Op(D3DSIO_DP4, 3), Dst(RASTOUT, 0, 1), Src(TEMP, 3), Src(CONST, 0)}},
        {Vs(2, 0), "min r0, r1, r2", {Op(D3DSIO_MIN, 3), Dst(TEMP, 0), Src(TEMP, 1), Src(TEMP, 2)}},
        {Vs(2, 0), "max r0.xzw, r1, c5.wzyx", {Op(D3DSIO_MAX, 3), Dst(TEMP, 0, 0xD), Src(TEMP, 1), Src(CONST, 5, 0x1B)}},
        {Vs(2, 0), "slt r0, r1.xxyy, r2.rgba", {Op(D3DSIO_SLT, 3), Dst(TEMP, 0), Src(TEMP, 1, 0x50), Src(TEMP, 2)}},
        {Vs(2, 0), "sge r0, r1, r2", {Op(D3DSIO_SGE, 3), Dst(TEMP, 0), Src(TEMP, 1), Src(TEMP, 2)}},
        {Vs(2, 0), "exp r0, r1.x", {Op(D3DSIO_EXP, 2), Dst(TEMP, 0), Src(TEMP, 1, X)}},
        {Vs(2, 0), "log r0, r1.y", {Op(D3DSIO_LOG, 2), Dst(TEMP, 0), Src(TEMP, 1, Y)}},
        {Vs(2, 0), "lit r0, r1", {Op(D3DSIO_LIT, 2), Dst(TEMP, 0), Src(TEMP, 1)}},
        {Vs(2, 0), "dst r0, r1, r2", {Op(D3DSIO_DST, 3), Dst(TEMP, 0), Src(TEMP, 1), Src(TEMP, 2)}},
        {Vs(2, 0), "lrp r0, r1, r2, r3", {Op(D3DSIO_LRP, 4), Dst(TEMP, 0), Src(TEMP, 1), Src(TEMP, 2), Src(TEMP, 3)}},
        {Vs(2, 0), "frc r0, -r1", {Op(D3DSIO_FRC, 2), Dst(TEMP, 0), Mod(Src(TEMP, 1), 1)}},
        {Vs(2, 0), "m4x4 oPos, v0, c0", {Op(D3DSIO_M4x4, 3), Dst(RASTOUT, 0), Src(INPUT, 0), Src(CONST, 0)}},
        {Vs(2, 0), "m4x3 r0.xyz, v0, c4", {Op(D3DSIO_M4x3, 3), Dst(TEMP, 0, 7), Src(INPUT, 0), Src(CONST, 4)}},
        {Vs(2, 0), "m3x4 r0, v0, c8", {Op(D3DSIO_M3x4, 3), Dst(TEMP, 0), Src(INPUT, 0), Src(CONST, 8)}},
        {Vs(2, 0), "m3x3 r0.xyz, v3, c[a0.y + 10]", {Op(D3DSIO_M3x3, 4), Dst(TEMP, 0, 7), Src(INPUT, 3), Src(CONST, 10) | RELATIVE, Rel(1)}},
        {Vs(2, 0), "m3x2 r0.xy, v0, c12", {Op(D3DSIO_M3x2, 3), Dst(TEMP, 0, 3), Src(INPUT, 0), Src(CONST, 12)}},
        {Vs(2, 0), "pow r0.x, r1.x, c0.y", {Op(D3DSIO_POW, 3), Dst(TEMP, 0, 1), Src(TEMP, 1, X), Src(CONST, 0, Y)}},
        {Vs(2, 0), "crs r0.xyz, r1, r2", {Op(D3DSIO_CRS, 3), Dst(TEMP, 0, 7), Src(TEMP, 1), Src(TEMP, 2)}},
        {Vs(2, 0), "sgn r0, r1, r2, r3", {Op(D3DSIO_SGN, 4), Dst(TEMP, 0), Src(TEMP, 1), Src(TEMP, 2), Src(TEMP, 3)}},
        {Vs(2, 0), "abs r0, r1", {Op(D3DSIO_ABS, 2), Dst(TEMP, 0), Src(TEMP, 1)}},
        {Vs(2, 0), "nrm r0.xyz, r1", {Op(D3DSIO_NRM, 2), Dst(TEMP, 0, 7), Src(TEMP, 1)}},
        {Vs(2, 0), "sincos r0.xy, r1.x, c0, c1", {Op(D3DSIO_SINCOS, 4), Dst(TEMP, 0, 3), Src(TEMP, 1, X), Src(CONST, 0), Src(CONST, 1)}},
        {Vs(3, 0), "sincos r0.xy, r1.x", {Op(D3DSIO_SINCOS, 2), Dst(TEMP, 0, 3), Src(TEMP, 1, X)}},
        {Vs(2, 0), "mova a0.x, r1.y", {Op(D3DSIO_MOVA, 2), Dst(ADDR, 0, 1), Src(TEMP, 1, Y)}},
        {Vs(2, 0), "expp r0, r1.z", {Op(D3DSIO_EXPP, 2), Dst(TEMP, 0), Src(TEMP, 1, Z)}},
        {Vs(2, 0), "logp r0, r1.w", {Op(D3DSIO_LOGP, 2), Dst(TEMP, 0), Src(TEMP, 1, W)}},
        {Vs(2, 0), "mov r31, c2047", {Op(D3DSIO_MOV, 2), Dst(TEMP, 31), Src(CONST, 2047)}},
        {Vs(2, 0), "mov r0, c[a0.w]", {Op(D3DSIO_MOV, 3), Dst(TEMP, 0), Src(CONST, 0) | RELATIVE, Rel(3)}},
        {Vs(2, 0), "mov r0, -c[a0.z + 3].yx", {Op(D3DSIO_MOV, 3), Dst(TEMP, 0), Mod(Src(CONST, 3, 0x01), 1) | RELATIVE, Rel(2)}},
        {Vs(2, 0), "mov oFog, r0.x", {Op(D3DSIO_MOV, 2), Dst(RASTOUT, 1), Src(TEMP, 0, X)}},
        {Vs(2, 0), "mov oPts, r0.y", {Op(D3DSIO_MOV, 2), Dst(RASTOUT, 2), Src(TEMP, 0, Y)}},
        {Vs(2, 0), "mov oD1.w, c1", {Op(D3DSIO_MOV, 2), Dst(ATTROUT, 1, 8), Src(CONST, 1)}},
        {Vs(3, 0), "mov o[aL + 2], v[aL]", {Op(D3DSIO_MOV, 4), Dst(OUTPUT, 2) | RELATIVE, Reg(LOOPREG, 0), Src(INPUT, 0) | RELATIVE, Reg(LOOPREG, 0)}},
        {Vs(3, 0), "mov o11.xy, v15", {Op(D3DSIO_MOV, 2), Dst(OUTPUT, 11, 3), Src(INPUT, 15)}},
        // Every source modifier.
        {Vs(3, 0), "mov r0, v0_bias", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0), 2)}},
        {Vs(3, 0), "mov r0, -v0_bias", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0), 3)}},
        {Vs(3, 0), "mov r0, v0_bx2.x", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0, X), 4)}},
        {Vs(3, 0), "mov r0, -v0_bx2", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0), 5)}},
        {Vs(3, 0), "mov r0, 1-v0", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0), 6)}},
        {Vs(3, 0), "mov r0, v0_x2", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0), 7)}},
        {Vs(3, 0), "mov r0, -v0_x2", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0), 8)}},
        {Vs(3, 0), "mov r0, v0_dz", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0), 9)}},
        {Vs(3, 0), "mov r0, v0_dw", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0), Mod(Src(INPUT, 0), 10)}},
        // Flow control (the validator refuses it; the syntax still round-trips).
        {Vs(3, 0), "call l0", {Op(D3DSIO_CALL, 1), Src(D3DSPR_LABEL, 0)}},
        {Vs(3, 0), "callnz l1, !b0", {Op(D3DSIO_CALLNZ, 2), Src(D3DSPR_LABEL, 1), Mod(Src(D3DSPR_CONSTBOOL, 0), 13)}},
        {Vs(3, 0), "loop aL, i0", {Op(D3DSIO_LOOP, 2), Src(LOOPREG, 0), Src(D3DSPR_CONSTINT, 0)}},
        {Vs(3, 0), "ret", {Op(D3DSIO_RET, 0)}},
        {Vs(3, 0), "endloop", {Op(D3DSIO_ENDLOOP, 0)}},
        {Vs(3, 0), "label l2", {Op(D3DSIO_LABEL, 1), Src(D3DSPR_LABEL, 2)}},
        {Vs(3, 0), "rep i1", {Op(D3DSIO_REP, 1), Src(D3DSPR_CONSTINT, 1)}},
        {Vs(3, 0), "endrep", {Op(D3DSIO_ENDREP, 0)}},
        {Vs(3, 0), "if b2", {Op(D3DSIO_IF, 1), Src(D3DSPR_CONSTBOOL, 2)}},
        {Vs(3, 0), "ifc_lt r0.x, c0.y", {Op(D3DSIO_IFC, 2) | (4u << 16), Src(TEMP, 0, X), Src(CONST, 0, Y)}},
        {Vs(3, 0), "else", {Op(D3DSIO_ELSE, 0)}},
        {Vs(3, 0), "endif", {Op(D3DSIO_ENDIF, 0)}},
        {Vs(3, 0), "break", {Op(D3DSIO_BREAK, 0)}},
        {Vs(3, 0), "breakc_ge r0.x, r1.x", {Op(D3DSIO_BREAKC, 2) | (3u << 16), Src(TEMP, 0, X), Src(TEMP, 1, X)}},
        {Vs(3, 0), "setp_ne p0, r0, c0", {Op(D3DSIO_SETP, 3) | (5u << 16), Dst(PRED, 0), Src(TEMP, 0), Src(CONST, 0)}},
        {Vs(3, 0), "breakp p0.x", {Op(D3DSIO_BREAKP, 1), Src(PRED, 0, X)}},
        // Constants.
        {Vs(2, 0), "def c4, 1, 0.5, -2, 3.25e-05", {Op(D3DSIO_DEF, 5), Dst(CONST, 4), Bits(1), Bits(0.5f), Bits(-2), Bits(3.25e-05f)}},
        {Vs(2, 0), "def c5, -0, 0x7f800000, 0xffc00000, 1e-40", {Op(D3DSIO_DEF, 5), Dst(CONST, 5), 0x80000000u, 0x7F800000u, 0xFFC00000u, Bits(1e-40f)}},
        {Vs(3, 0), "defi i0, 3, 0, -1, 7", {Op(D3DSIO_DEFI, 5), Dst(D3DSPR_CONSTINT, 0), 3, 0, 0xFFFFFFFFu, 7}},
        {Vs(3, 0), "defb b0, true", {Op(D3DSIO_DEFB, 2), Dst(D3DSPR_CONSTBOOL, 0), 1}},
        // Declarations.
        {Vs(2, 0), "dcl_position v0", {Op(D3DSIO_DCL, 2), 0x80000000u, Dst(INPUT, 0)}},
        {Vs(2, 0), "dcl_texcoord3 v7", {Op(D3DSIO_DCL, 2), 0x80000000u | 5 | (3u << 16), Dst(INPUT, 7)}},
        {Vs(2, 0), "dcl_color1 v5", {Op(D3DSIO_DCL, 2), 0x80000000u | 10 | (1u << 16), Dst(INPUT, 5)}},
        {Vs(2, 0), "dcl_blendindices v2", {Op(D3DSIO_DCL, 2), 0x80000000u | 2, Dst(INPUT, 2)}},
        {Vs(3, 0), "dcl_texcoord2 o3.xy", {Op(D3DSIO_DCL, 2), 0x80000000u | 5 | (2u << 16), Dst(OUTPUT, 3, 3)}},
        {Vs(3, 0), "dcl_2d s1", {Op(D3DSIO_DCL, 2), 0x80000000u | D3DSTT_2D, Dst(SAMPLER, 1)}},
        {Ps(2), "dcl t0.xy", {Op(D3DSIO_DCL, 2), 0x80000000u, Dst(ADDR, 0, 3)}},
        {Ps(2), "dcl v1", {Op(D3DSIO_DCL, 2), 0x80000000u, Dst(INPUT, 1)}},
        {Ps(2), "dcl_cube s3", {Op(D3DSIO_DCL, 2), 0x80000000u | D3DSTT_CUBE, Dst(SAMPLER, 3)}},
        {Ps(2), "dcl_volume s15", {Op(D3DSIO_DCL, 2), 0x80000000u | D3DSTT_VOLUME, Dst(SAMPLER, 15)}},
        {Ps(3), "dcl_texcoord1 v2.xyz", {Op(D3DSIO_DCL, 2), 0x80000000u | 5 | (1u << 16), Dst(INPUT, 2, 7)}},
        // Pixel programs: texture instructions, outputs, destination modifiers.
        {Ps(2), "texld r0, t0, s0", {Op(D3DSIO_TEX, 3), Dst(TEMP, 0), Src(ADDR, 0), Src(SAMPLER, 0)}},
        {Ps(2), "texldp r1, t1, s2", {Op(D3DSIO_TEX, 3) | D3DSI_TEXLD_PROJECT, Dst(TEMP, 1), Src(ADDR, 1), Src(SAMPLER, 2)}},
        {Ps(2), "texldb r2, t0, s1", {Op(D3DSIO_TEX, 3) | D3DSI_TEXLD_BIAS, Dst(TEMP, 2), Src(ADDR, 0), Src(SAMPLER, 1)}},
        {Ps(2), "texkill t0", {Op(D3DSIO_TEXKILL, 1), Dst(ADDR, 0)}},
        {Ps(2), "cmp r0, r1, c0, c1", {Op(D3DSIO_CMP, 4), Dst(TEMP, 0), Src(TEMP, 1), Src(CONST, 0), Src(CONST, 1)}},
        {Ps(2), "dp2add r0.x, r1, c0, c0.w", {Op(D3DSIO_DP2ADD, 4), Dst(TEMP, 0, 1), Src(TEMP, 1), Src(CONST, 0), Src(CONST, 0, W)}},
        {Ps(2), "mov_pp oC1, 1-r0", {Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 1) | D3DSPDM_PARTIALPRECISION, Mod(Src(TEMP, 0), 6)}},
        {Ps(2), "mov oDepth, r0.x", {Op(D3DSIO_MOV, 2), Dst(D3DSPR_DEPTHOUT, 0), Src(TEMP, 0, X)}},
        {Ps(2), "mul_sat_x2 r0, r1, r2", {Op(D3DSIO_MUL, 3), Dst(TEMP, 0) | D3DSPDM_SATURATE | (1u << 24), Src(TEMP, 1), Src(TEMP, 2)}},
        {Ps(2), "mov_centroid_d2 r0, v0", {Op(D3DSIO_MOV, 2), Dst(TEMP, 0) | D3DSPDM_MSAMPCENTROID | (15u << 24), Src(INPUT, 0)}},
        {Ps(3), "texldl r0, v0, s0", {Op(D3DSIO_TEXLDL, 3), Dst(TEMP, 0), Src(INPUT, 0), Src(SAMPLER, 0)}},
        {Ps(3), "dsx r0, v0", {Op(D3DSIO_DSX, 2), Dst(TEMP, 0), Src(INPUT, 0)}},
        {Ps(3), "dsy r0.xy, v0", {Op(D3DSIO_DSY, 2), Dst(TEMP, 0, 3), Src(INPUT, 0)}},
        {Ps(3), "texldd r0, v0, s0, r1, r2", {Op(D3DSIO_TEXLDD, 5), Dst(TEMP, 0), Src(INPUT, 0), Src(SAMPLER, 0), Src(TEMP, 1), Src(TEMP, 2)}},
        {Ps(3), "mov oC3, vPos.xyxy", {Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 3), Src(MISC, 0, 0x44)}},
        {Ps(3), "mul r0, vFace, c223", {Op(D3DSIO_MUL, 3), Dst(TEMP, 0), Src(MISC, 1), Src(CONST, 223)}},
    };
    return cases;
}

std::vector<u32> Program(u32 version, const std::vector<u32>& instruction) {
    std::vector<u32> t{version};
    t.insert(t.end(), instruction.begin(), instruction.end());
    t.push_back(END);
    return t;
}

std::string VersionLine(u32 version) {
    return std::string(version >> 16 == 0xFFFF ? "ps_" : "vs_") + char('0' + ((version >> 8) & 0xFF)) + "_0\n";
}

TEST(ShaderAsm, EachInstructionHasThePublishedLayoutAndRoundTrips) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.text);
        std::vector<u32> tokens;
        std::string error;
        ASSERT_TRUE(ShAssemble(VersionLine(c.version) + c.text + "\n", &tokens, &error)) << error;
        EXPECT_EQ(tokens, Program(c.version, c.tokens));
        // The device's decoder reads the same structure.
        ShProgram program;
        EXPECT_TRUE(ShDecode(tokens.data(), tokens.size(), &program, &error)) << error;
        std::string text;
        ASSERT_TRUE(ShDisassemble(tokens.data(), tokens.size(), &text, &error)) << error;
        std::vector<u32> again;
        ASSERT_TRUE(ShAssemble(text, &again, &error)) << error << "\n" << text;
        EXPECT_EQ(again, tokens) << text;
    }
}

TEST(ShaderAsm, TheCasesCoverEveryOpcodeTheDeviceKnows) {
    std::set<u32> covered;
    for (const auto& c : Cases())
        covered.insert(c.tokens[0] & 0xFFFF);
    for (u32 op = 0; op < 0xFFFD; ++op) {
        if (ShOpcodeName(op)) {
            EXPECT_TRUE(covered.count(op)) << ShOpcodeName(op);
        }
    }
}

TEST(ShaderAsm, SkinningSourceIsTheHandWrittenProgram) {
    const std::vector<DWORD> expected = SkinningProgram();
    // The build step's array, assembled from Fixtures/Skinning.vsh at build time.
    ASSERT_EQ(g_shSkinningTokens, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), g_shSkinning));
    std::string text, error;
    ASSERT_TRUE(ShDisassemble(expected.data(), expected.size(), &text, &error)) << error;
    std::vector<u32> again;
    ASSERT_TRUE(ShAssemble(text, &again, &error)) << error;
    EXPECT_EQ(again, std::vector<u32>(expected.begin(), expected.end()));
    // And the device accepts and runs what the build step made.
    ShProgram program;
    ASSERT_TRUE(ShParse(g_shTextured, g_shTexturedTokens, ShLimits{}, &program, &error)) << error;
    EXPECT_TRUE(program.pixel);
    ASSERT_TRUE(ShParse(g_shSkinning, g_shSkinningTokens, ShLimits{}, &program, &error)) << error;
}

TEST(ShaderAsm, RefusesBadTextNamingTheLine) {
    struct Bad {
        const char* text;
        const char* error;
    };
    const Bad cases[] = {
        {"", "no version line"},
        {"; only a comment\n", "no version line"},
        {"vs_1_1\n", "line 1: unknown version"},
        {"vs_2_0\n\nfoo r0, r1\n", "line 3: unknown instruction 'foo'"},
        {"vs_2_0\nmov r0\n", "line 2: mov takes 2 operands, not 1"},
        {"vs_2_0\nmov r0, r1, r2\n", "takes 2 operands, not 3"},
        {"vs_2_0\nmov r0.yx, r1\n", "out of order"},
        {"vs_2_0\nmov r0., r1\n", "empty write mask"},
        {"vs_2_0\nmov r0, r1.q\n", "empty swizzle"},
        {"vs_2_0\nmov r0, r1.xyzwx\n", "unexpected 'x'"},
        {"vs_2_0\nmov r0, r1_foo\n", "unknown source modifier '_foo'"},
        {"vs_2_0\nmov r0, 1-r1_abs\n", "unknown source modifier"},
        {"vs_2_0\nmov r0, c[r0.x + 1]\n", "needs a0 or aL"},
        {"vs_2_0\nmov r0, c[a0 + 1]\n", "one component of a0"},
        {"vs_2_0\nmov r0, c[a0.x + 2048]\n", "out of range"},
        {"vs_2_0\nmov r0, c[a0.x + 1\n", "missing ']'"},
        {"vs_2_0\nmov r0, c[a0.x + one]\n", "bad offset"},
        {"vs_2_0\nmov r2048, r0\n", "register number 2048 out of range"},
        {"vs_2_0\nmov r99999999999, r0\n", "bad register number"},
        {"ps_2_0\nmov r0, a0\n", "does not exist in this version"},
        {"vs_2_0\nmov r0, t0\n", "does not exist in this version"},
        {"vs_2_0\nmov o0, r0\n", "does not exist in this version"},
        {"vs_2_0\nmov r0, q0\n", "unknown register 'q0'"},
        {"vs_2_0\nifc r0.x, r1.x\n", "needs a comparison"},
        {"vs_2_0\nmov_sat_sat r0, r1\n", "repeated suffix '_sat'"},
        {"vs_2_0\nadd_gt r0, r1, r2\n", "suffix '_gt'"},
        {"vs_2_0\ndef c0, 1, 2, 3, nan\n", "bad number 'nan'"},
        {"vs_2_0\ndef c0, 1, 2, 3, 0x1ffffffff\n", "bad bit pattern"},
        {"vs_3_0\ndefi i0, 1, 2, 3, 4294967296\n", "bad integer"},
        {"vs_2_0\ndcl_foo v0\n", "unknown declaration '_foo'"},
        {"vs_2_0\ndcl_texcoord16 v0\n", "usage index 16 out of range"},
        {"vs_2_0\ndcl_position c[a0.x]\n", "relative addressing"},
        {"vs_2_0\nmov r0, v0 ; fine\nmov r0, v0, v1\n", "line 3:"},
        {"vs_2_0\ndcl_2d v0\n", "only samplers take a texture type"},
        {"ps_2_0\ndcl s0\n", "a sampler is declared with dcl_2d"},
        {"vs_3_0\ndcl_texcoord0 s0\n", "a sampler is declared with dcl_2d"},
        {"ps_2_0\nmov r0, c[t0.x + 1]\n", "needs a0 or aL"},
        {"vs_2_0\nmov oPos[a0.x], r0\n", "cannot be addressed relatively"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<u32> tokens{1, 2, 3};
        std::string error;
        EXPECT_FALSE(ShAssemble(c.text, &tokens, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(tokens, (std::vector<u32>{1, 2, 3}));  // untouched on failure
    }
}

// Whatever the disassembler accepts assembles back to the same tokens; the rest is refused with a
// reason, and no read goes past the count (an exact-size heap copy shows under ASan).
TEST(ShaderAsm, DisassemblerAcceptsOnlyWhatRoundTrips) {
    const std::vector<DWORD> skin = SkinningProgram();
    std::vector<u32> base(skin.begin(), skin.end());
    base.insert(base.begin() + 1, {0x0002FFFE, 0x12345678, 0x9ABCDEF0});  // a comment, dropped
    std::vector<u32> baseNoComment(skin.begin(), skin.end());
    u32 accepted = 0, refused = 0;
    auto check = [&](const std::vector<u32>& tokens, const std::vector<u32>* expect) {
        std::vector<u32> copy(tokens);
        std::string text, error;
        if (!ShDisassemble(copy.data(), copy.size(), &text, &error)) {
            ++refused;
            EXPECT_FALSE(error.empty());
            return;
        }
        ++accepted;
        std::vector<u32> again;
        ASSERT_TRUE(ShAssemble(text, &again, &error)) << error << "\n" << text;
        if (expect) {
            EXPECT_EQ(again, *expect);
        } else {
            EXPECT_EQ(again, copy) << text;
        }
    };
    check(base, &baseNoComment);
    for (size_t n = 0; n < base.size(); ++n)
        check(std::vector<u32>(base.begin(), base.begin() + n), nullptr);
    EXPECT_EQ(accepted, 1u);
    for (size_t i = 0; i < baseNoComment.size(); ++i)
        for (u32 bit = 0; bit < 32; ++bit) {
            std::vector<u32> flipped = baseNoComment;
            flipped[i] ^= 1u << bit;
            check(flipped, nullptr);
        }
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(refused, 100u);
}

TEST(ShaderAsm, ArrayNamesComeFromTheFileName) {
    EXPECT_EQ(ShArrayName("Shaders/depth-only.vsh"), "g_shdepthonly");
    EXPECT_EQ(ShArrayName("C:\\x\\ColourVs.vsh"), "g_shColourVs");
    EXPECT_EQ(ShArrayName("Plain"), "g_shPlain");
}

TEST(ShaderAsm, ProgramAssemblesDisassemblesAndRefuses) {
    Testing::CTempDir dir;
    dir.WriteFile("a.vsh", "vs_2_0\ndcl_position v0\nm4x4 oPos, v0, c0\n");
    const std::string program = Testing::ProgramPath("Tools/ShaderAsm");
    {
        Testing::CChildProgram child;
        ASSERT_TRUE(child.Start(program, {"assemble", dir.File("a.vsh"), dir.File("a.bin")}));
        EXPECT_EQ(child.Wait(), 0);
    }
    const std::string bytes = dir.ReadFile("a.bin");
    const std::vector<u32> expected = {Vs(2, 0), Op(D3DSIO_DCL, 2), 0x80000000u, Dst(INPUT, 0),
                                       Op(D3DSIO_M4x4, 3), Dst(RASTOUT, 0), Src(INPUT, 0), Src(CONST, 0), END};
    ASSERT_EQ(bytes.size(), expected.size() * 4);
    for (size_t i = 0; i < expected.size(); ++i)
        for (u32 b = 0; b < 4; ++b)
            EXPECT_EQ(u8(bytes[i * 4 + b]), u8(expected[i] >> (8 * b)));  // little-endian words
    {
        Testing::CChildProgram child;
        ASSERT_TRUE(child.Start(program, {"disassemble", dir.File("a.bin")}));
        std::vector<std::string> lines;
        while (auto line = child.ReadLine())
            lines.push_back(*line);
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(lines, (std::vector<std::string>{"vs_2_0", "dcl_position v0", "m4x4 oPos, v0, c0"}));
    }
    // The build step refuses what the device refuses, naming the source.
    dir.WriteFile("bad.vsh", "vs_2_0\nmov r12, v0\nmov oPos, r12\n");
    {
        Testing::CChildProgram child;
        ASSERT_TRUE(child.Start(program, {"arrays", dir.File("out.cpp"), dir.File("bad.vsh")}));
        EXPECT_EQ(child.Wait(), 1);
    }
    EXPECT_EQ(dir.ReadFile("out.cpp"), "");
    dir.WriteFile("odd.bin", "abc");
    {
        Testing::CChildProgram child;
        ASSERT_TRUE(child.Start(program, {"disassemble", dir.File("odd.bin")}));
        EXPECT_EQ(child.Wait(), 1);
    }
}

}  // namespace
