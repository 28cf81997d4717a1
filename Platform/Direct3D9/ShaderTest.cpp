#include "Platform/Direct3D9/Shader.h"
#include "Platform/Direct3D9/Testing/ShaderTokens.h"

#include "Testing/Testing.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ShTok::Dst;
using ShTok::Op;
using ShTok::Src;
using ShTok::Stream;
using ShTok::Vs;
constexpr u32 R_TEMP = ShTok::TEMP, R_INPUT = ShTok::INPUT, R_CONST = ShTok::CONST, R_ADDR = ShTok::ADDR,
              R_RASTOUT = ShTok::RASTOUT, R_OUTPUT = ShTok::OUTPUT, R_SAMPLER = ShTok::SAMPLER;
constexpr u32 kReplicateX = ShTok::X, kReplicateW = ShTok::W;

struct ShaderVmCase {
    const char* name;
    u32 opcode;
    u32 sources;
    f32 a[4], b[4], c[4];
    f32 expected[4];
};

// vs_2_0: v0..v2 are sources, the result goes through r0 to oPos.
std::vector<DWORD> OneOp(u32 opcode, u32 sources, u32 swizzle = 0xE4) {
    Stream s(Vs(2, 0));
    s.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(R_INPUT, 0)).Dcl(D3DDECLUSAGE_TEXCOORD, 1, Dst(R_INPUT, 1));
    s.Dcl(D3DDECLUSAGE_TEXCOORD, 2, Dst(R_INPUT, 2));
    s.Add({Op(opcode, 1 + sources), Dst(R_TEMP, 0)});
    for (u32 i = 0; i < sources; ++i)
        s.Add({Src(R_INPUT, i, swizzle)});
    s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_TEMP, 0)});
    return s.Done();
}

void RunOne(const std::vector<DWORD>& tokens, const f32 (*inputs)[4], f32 (*outputs)[4], const f32 (*constants)[4] = nullptr,
            u32 constantCount = 0) {
    ShProgram program;
    std::string reason;
    ASSERT_TRUE(ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason)) << reason;
    ShVmContext context;
    context.constants = constants;
    context.constantCount = constantCount;
    ShRunVertex(program, context, inputs, outputs);
}

TEST(ShaderVmTest, OpcodesGiveThePublishedResults) {
    const f32 M = FLT_MAX;
    const ShaderVmCase cases[] = {
        {"rcp 0", D3DSIO_RCP, 1, {0, 0, 0, 0}, {}, {}, {M, M, M, M}},
        {"rcp 1", D3DSIO_RCP, 1, {1, 1, 1, 1}, {}, {}, {1, 1, 1, 1}},
        {"rcp 4", D3DSIO_RCP, 1, {4, 4, 4, 4}, {}, {}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"rsq 0", D3DSIO_RSQ, 1, {0, 0, 0, 0}, {}, {}, {M, M, M, M}},
        {"rsq 1", D3DSIO_RSQ, 1, {1, 1, 1, 1}, {}, {}, {1, 1, 1, 1}},
        {"rsq -4 takes |x|", D3DSIO_RSQ, 1, {-4, -4, -4, -4}, {}, {}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"frc of negatives", D3DSIO_FRC, 1, {-0.25f, -1.5f, 2.75f, -3}, {}, {}, {0.75f, 0.5f, 0.75f, 0}},
        {"slt", D3DSIO_SLT, 2, {1, 2, 3, -1}, {2, 2, 1, 0}, {}, {1, 0, 0, 1}},
        {"sge", D3DSIO_SGE, 2, {1, 2, 3, -1}, {2, 2, 1, 0}, {}, {0, 1, 1, 0}},
        {"lrp", D3DSIO_LRP, 3, {0, 1, 0.5f, 0.25f}, {2, 2, 2, 2}, {6, 6, 6, 6}, {6, 2, 4, 5}},
        {"min", D3DSIO_MIN, 2, {1, 5, -2, 0}, {2, 3, -3, 0}, {}, {1, 3, -3, 0}},
        {"max", D3DSIO_MAX, 2, {1, 5, -2, 0}, {2, 3, -3, 0}, {}, {2, 5, -2, 0}},
        {"dp4", D3DSIO_DP4, 2, {1, 2, 3, 4}, {5, 6, 7, 8}, {}, {70, 70, 70, 70}},
        {"mad", D3DSIO_MAD, 3, {1, 2, 3, 4}, {2, 2, 2, 2}, {1, 1, 1, 1}, {3, 5, 7, 9}},
    };
    for (const ShaderVmCase& c : cases) {
        SCOPED_TRACE(c.name);
        const f32 inputs[16][4] = {{c.a[0], c.a[1], c.a[2], c.a[3]},
                                   {c.b[0], c.b[1], c.b[2], c.b[3]},
                                   {c.c[0], c.c[1], c.c[2], c.c[3]}};
        const bool scalar = c.opcode == D3DSIO_RCP || c.opcode == D3DSIO_RSQ;
        f32 out[SH_OUTPUT_REGS][4];
        // Scalar instructions read one component: run each lane with a replicate swizzle.
        if (scalar) {
            for (u32 lane = 0; lane < 4; ++lane) {
                RunOne(OneOp(c.opcode, 1, lane * 0x55), inputs, out);
                EXPECT_EQ(out[SH_VS2_POSITION][0], c.expected[lane]) << lane;
            }
            continue;
        }
        RunOne(OneOp(c.opcode, c.sources), inputs, out);
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(out[SH_VS2_POSITION][i], c.expected[i]) << i;
    }
}

// setp sets p0 per component; a predicated instruction writes the components whose (swizzled,
// possibly inverted) predicate holds.
TEST(ShaderVmTest, PredicatedWritesFollowSetp) {
    constexpr u32 PRED = 19, PREDICATED = 0x10000000u, NOT = 13u << 24;
    const u32 comparisons[] = {1u << 16, 2u << 16, 3u << 16, 4u << 16, 5u << 16, 6u << 16};  // gt eq ge lt ne le
    const f32 a[4] = {1, 2, 3, 0}, b[4] = {2, 2, 2, std::nanf("")};
    const bool expected[6][4] = {{false, false, true, false}, {false, true, false, false},
                                 {false, true, true, false},  {true, false, false, false},
                                 {true, false, true, true},   {true, true, false, false}};
    for (u32 k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        // r0 = -1 ; setp p0, v0, v1 ; (p0) mov r0, v2 ; (!p0.xxxx) add r0.w, r0.w, c0 ; mov o0, r0
        Stream s(Vs(3, 0));
        s.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(R_OUTPUT, 0));
        for (u32 i = 0; i < 3; ++i)
            s.Dcl(D3DDECLUSAGE_TEXCOORD, i, Dst(R_INPUT, i));
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_TEMP, 0), Src(R_CONST, 1)});
        s.Add({Op(D3DSIO_SETP, 3) | comparisons[k], Dst(PRED, 0), Src(R_INPUT, 0), Src(R_INPUT, 1)});
        s.Add({Op(D3DSIO_MOV, 3) | PREDICATED, Dst(R_TEMP, 0), Src(PRED, 0), Src(R_INPUT, 2)});
        s.Add({Op(D3DSIO_ADD, 4) | PREDICATED, Dst(R_TEMP, 0, 0x8), Src(PRED, 0, ShTok::X) | NOT, Src(R_TEMP, 0),
               Src(R_CONST, 0)});
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_OUTPUT, 0), Src(R_TEMP, 0)});
        const f32 inputs[16][4] = {{a[0], a[1], a[2], a[3]}, {b[0], b[1], b[2], b[3]}, {10, 20, 30, 40}};
        const f32 constants[2][4] = {{100, 100, 100, 100}, {-1, -1, -1, -1}};
        f32 outputs[SH_OUTPUT_REGS][4];
        RunOne(s.Done(), inputs, outputs, constants, 2);
        for (u32 c = 0; c < 4; ++c) {
            f32 want = expected[k][c] ? inputs[2][c] : -1.0f;
            if (c == 3 && !expected[k][0])
                want += 100;
            EXPECT_EQ(outputs[0][c], want) << c;
        }
    }
}

// The split form (2^floor, fraction, 2^x, 1) belongs to shader model 1; models 2 and 3 replicate 2^x.
TEST(ShaderVmTest, ExppIsTwoToTheXInEveryComponent) {
    const f32 inputs[16][4] = {{0, 0, 0, 2.5f}};
    f32 out[SH_OUTPUT_REGS][4];
    RunOne(OneOp(D3DSIO_EXPP, 1, kReplicateW), inputs, out);
    for (u32 c = 0; c < 4; ++c)
        EXPECT_NEAR(out[SH_VS2_POSITION][c], 5.656854f, 5.656854f / 1024) << c;
    EXPECT_EQ(ShExp2(3.0f), 8.0f);
    EXPECT_EQ(ShLog2(8.0f), 3.0f);
    EXPECT_EQ(ShLog2(0.0f), -FLT_MAX);
}

// mova a0.x, v0 ; mov oPos, c[a0.x + 2]
std::vector<DWORD> RelativeRead() {
    Stream s(Vs(2, 0));
    s.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(R_INPUT, 0));
    s.Add({Op(D3DSIO_MOVA, 2), Dst(R_ADDR, 0, 0x1), Src(R_INPUT, 0, kReplicateX)});
    s.Add({Op(D3DSIO_MOV, 3), Dst(R_RASTOUT, 0), Src(R_CONST, 2) | 0x2000u, Src(R_ADDR, 0, kReplicateX)});
    return s.Done();
}

TEST(ShaderVmTest, MovaRoundsToNearestAndReadsOutsideTheConstantsGiveZero) {
    f32 constants[8][4];
    for (u32 i = 0; i < 8; ++i)
        for (u32 j = 0; j < 4; ++j)
            constants[i][j] = f32(i * 10 + j);
    struct Row {
        f32 address;
        i32 expectedRegister;  // -1: out of range
    } rows[] = {{0.0f, 2}, {0.49f, 2}, {0.5f, 3}, {1.5f, 4}, {-0.5f, 2}, {-0.51f, 1}, {-2.4f, 0}, {-3.0f, -1},
                {5.5f, -1}, {1000.0f, -1}};
    const std::vector<DWORD> tokens = RelativeRead();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.address);
        const f32 inputs[16][4] = {{r.address, 0, 0, 0}};
        f32 out[SH_OUTPUT_REGS][4];
        RunOne(tokens, inputs, out, constants, 8);
        for (u32 j = 0; j < 4; ++j)
            EXPECT_EQ(out[SH_VS2_POSITION][j], r.expectedRegister < 0 ? 0.0f : constants[r.expectedRegister][j]);
    }
}

TEST(ShaderVmTest, UnwrittenOutputsReadZeroZeroZeroOne) {
    Stream s(Vs(2, 0));
    s.Dcl(D3DDECLUSAGE_TEXCOORD, 0, Dst(R_INPUT, 0));
    s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_INPUT, 0)});
    s.Add({Op(D3DSIO_MOV, 2), Dst(R_OUTPUT, 0, 0x3), Src(R_INPUT, 0)});  // oT0.xy
    const f32 inputs[16][4] = {{7, 8, 9, 10}};
    f32 out[SH_OUTPUT_REGS][4];
    RunOne(s.Done(), inputs, out);
    const f32 expected[4] = {7, 8, 0, 1};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(out[0][i], expected[i]) << i;
    EXPECT_EQ(out[1][0], 0.0f);
    EXPECT_EQ(out[1][3], 1.0f);
    EXPECT_EQ(out[SH_VS2_POSITION][3], 10.0f);
}

// A four-bone skinned, lit program written by hand against the same formulas in C++, over
// generated bones, weights and normals (zero normals included: they normalise to zero, not NaN).
TEST(ShaderVmTest, FourBoneSkinningMatchesTheReference) {
    const std::vector<DWORD> tokens = ShTok::SkinningProgram();
    ShProgram program;
    std::string reason;
    ASSERT_TRUE(ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason)) << reason;

    u32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return f32(seed >> 8) / f32(1u << 24) * 2.0f - 1.0f;  // [-1, 1)
    };
    constexpr u32 kBones = 24;
    static f32 constants[256][4];
    for (auto& c : constants)
        for (f32& x : c)
            x = next();
    constants[4][0] = 0.0f, constants[4][1] = 0.6f, constants[4][2] = 0.8f, constants[4][3] = 0.0f;
    constants[5][0] = 3, constants[5][1] = 0, constants[5][2] = 0, constants[5][3] = 1;
    ShVmContext context;
    context.constants = constants;
    context.constantCount = 256;
    CShVertexVm vm;
    vm.Bind(program, context);
    for (u32 vertex = 0; vertex < 500; ++vertex) {
        SCOPED_TRACE(vertex);
        f32 inputs[16][4] = {};
        inputs[0][0] = next(), inputs[0][1] = next(), inputs[0][2] = next(), inputs[0][3] = 1;
        f32 sum = 0;
        for (u32 i = 0; i < 4; ++i) {
            inputs[1][i] = next() * 0.5f + 0.5f;
            sum += inputs[1][i];
            inputs[2][i] = f32(seed % kBones);
            next();
        }
        for (f32& w : inputs[1])
            w /= sum;
        const bool zeroNormal = vertex % 50 == 0;
        for (u32 i = 0; i < 3; ++i)
            inputs[3][i] = zeroNormal ? 0.0f : next();
        f32 out[SH_OUTPUT_REGS][4];
        vm.Run(inputs, out);
        f32 position[4], colour[4];
        ShTok::SkinningReference(constants, inputs, position, colour);
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[SH_VS2_POSITION][i], position[i], 1e-5f * (1 + std::fabs(position[i]))) << i;
            EXPECT_NEAR(out[SH_VS2_COLOR_BASE][i], colour[i], 1e-5f * (1 + std::fabs(colour[i]))) << i;
            EXPECT_FALSE(std::isnan(out[SH_VS2_COLOR_BASE][i]));
        }
        if (zeroNormal) {
            EXPECT_EQ(out[SH_VS2_COLOR_BASE][0], 0.0f);
        }
    }
}

// ---- Validator ------------------------------------------------------------------------------
struct ValidatorCase {
    const char* name;
    std::vector<DWORD> tokens;
    bool accepted;
};

std::vector<ValidatorCase> ValidatorCases() {
    std::vector<ValidatorCase> cases;
    auto movTo = [](Stream s, u32 temp) {
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_TEMP, temp), Src(R_INPUT, 0)});
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_TEMP, temp)});
        return s.Done();
    };
    Stream vs2(Vs(2, 0));
    vs2.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(R_INPUT, 0));
    cases.push_back({"vs_2_0 r11", movTo(vs2, 11), true});
    cases.push_back({"vs_2_0 r12 (13 temporaries)", movTo(vs2, 12), false});
    Stream vs3(Vs(3, 0));
    vs3.Dcl(D3DDECLUSAGE_POSITION, 0, Dst(R_INPUT, 0)).Dcl(D3DDECLUSAGE_POSITION, 0, Dst(R_OUTPUT, 0));
    {
        Stream s = vs3;
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_TEMP, 31), Src(R_INPUT, 0)});
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_OUTPUT, 0), Src(R_TEMP, 31)});
        cases.push_back({"vs_3_0 r31", s.Done(), true});
    }
    {
        // r0.xy written: a component-wise read under the mask .xy is fine, a full read is not.
        Stream s = vs2;
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_TEMP, 0, 0x3), Src(R_INPUT, 0)});
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_INPUT, 0)});
        Stream t = s;
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_OUTPUT, 0, 0x3), Src(R_TEMP, 0)});
        cases.push_back({"partly written temporary read under its mask", s.Done(), true});
        t.Add({Op(D3DSIO_ADD, 3), Dst(R_OUTPUT, 0), Src(R_TEMP, 0), Src(R_INPUT, 0)});
        cases.push_back({"partly written temporary read in full", t.Done(), false});
    }
    {
        Stream s = vs2;
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_INPUT, 1)});
        cases.push_back({"undeclared input", s.Done(), false});
    }
    {
        Stream s = vs2;
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_CONST, 255)});
        cases.push_back({"c255", s.Done(), true});
        Stream t = vs2;
        t.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_CONST, 256)});
        cases.push_back({"c256 over the limit", t.Done(), false});
    }
    {
        // dcl_2d s0 ; texldl to the position output: vs_3_0 only.
        const u32 dcl2d[] = {Op(D3DSIO_DCL, 2), 0x80000000u | (2u << 27), Dst(R_SAMPLER, 0)};
        Stream s = vs2;
        s.Add({dcl2d[0], dcl2d[1], dcl2d[2]});
        s.Add({Op(D3DSIO_TEXLDL, 3), Dst(R_RASTOUT, 0), Src(R_INPUT, 0), Src(R_SAMPLER, 0)});
        cases.push_back({"texldl in vs_2_0", s.Done(), false});
        Stream t = vs3;
        t.Add({dcl2d[0], dcl2d[1], dcl2d[2]});
        t.Add({Op(D3DSIO_TEXLDL, 3), Dst(R_OUTPUT, 0), Src(R_INPUT, 0), Src(R_SAMPLER, 0)});
        cases.push_back({"texldl in vs_3_0", t.Done(), true});
        Stream u = vs3;
        u.Add({Op(D3DSIO_TEXLDL, 3), Dst(R_OUTPUT, 0), Src(R_INPUT, 0), Src(R_SAMPLER, 0)});
        cases.push_back({"undeclared sampler", u.Done(), false});
    }
    {
        Stream s = vs2;
        s.Add({Op(D3DSIO_MOV, 3), Dst(R_RASTOUT, 0), Src(R_INPUT, 0)});  // length says 3, one source
        cases.push_back({"bad length", s.Done(), false});
    }
    {
        Stream s = vs2;
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_INPUT, 0)});
        cases.push_back({"no end token", s.t, false});
    }
    {
        Stream s = vs2;
        s.Add({Op(D3DSIO_REP, 1), Src(7, 0)}).Add({Op(D3DSIO_ENDREP, 0)});
        s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_INPUT, 0)});
        cases.push_back({"flow control", s.Done(), false});
    }
    {
        Stream s = vs2;
        for (u32 i = 0; i < 257; ++i)
            s.Add({Op(D3DSIO_MOV, 2), Dst(R_RASTOUT, 0), Src(R_INPUT, 0)});
        cases.push_back({"257 slots in vs_2_0", s.Done(), false});
    }
    {
        // setp_gt p0, v0, c0 ; (p0) mov o0, v0 (vs_3_0 only; p0 is written by setp alone).
        constexpr u32 PRED = 19, PREDICATED = 0x10000000u, GT = 1u << 16;
        Stream s = vs3;
        s.Add({Op(D3DSIO_SETP, 3) | GT, Dst(PRED, 0), Src(R_INPUT, 0), Src(R_CONST, 0)});
        s.Add({Op(D3DSIO_MOV, 3) | PREDICATED, Dst(R_OUTPUT, 0), Src(PRED, 0), Src(R_INPUT, 0)});
        cases.push_back({"setp and a predicated mov in vs_3_0", s.Done(), true});
        Stream t = vs2;
        t.Add({Op(D3DSIO_MOV, 3) | PREDICATED, Dst(R_RASTOUT, 0), Src(PRED, 0), Src(R_INPUT, 0)});
        cases.push_back({"predicated mov in vs_2_0", t.Done(), false});
        Stream u = vs3;
        u.Add({Op(D3DSIO_SETP, 3) | GT, Dst(R_TEMP, 0), Src(R_INPUT, 0), Src(R_CONST, 0)});
        u.Add({Op(D3DSIO_MOV, 2), Dst(R_OUTPUT, 0), Src(R_INPUT, 0)});
        cases.push_back({"setp into a temporary", u.Done(), false});
        Stream w = vs3;
        w.Add({Op(D3DSIO_MOV, 3) | PREDICATED, Dst(R_OUTPUT, 0), Src(R_INPUT, 0), Src(R_INPUT, 0)});
        cases.push_back({"predicated by an input", w.Done(), false});
        Stream x = vs3;
        x.Add({Op(D3DSIO_SETP, 3), Dst(PRED, 0), Src(R_INPUT, 0), Src(R_CONST, 0)});
        x.Add({Op(D3DSIO_MOV, 2), Dst(R_OUTPUT, 0), Src(R_INPUT, 0)});
        cases.push_back({"setp without a comparison", x.Done(), false});
    }
    {
        Stream s(0xFFFE0400u);
        cases.push_back({"vs_4_0", s.Done(), false});
    }
    cases.push_back({"empty", {}, false});
    return cases;
}

TEST(ShaderValidatorTest, AcceptsAndRefusesPerVersionWithAReason) {
    for (const ValidatorCase& c : ValidatorCases()) {
        SCOPED_TRACE(c.name);
        ShProgram program;
        std::string reason;
        const bool ok = ShParse(c.tokens.data(), c.tokens.size(), ShLimits{}, &program, &reason);
        EXPECT_EQ(ok, c.accepted) << reason;
        if (!ok) {
            EXPECT_FALSE(reason.empty());
        }
    }
}

TEST(ShaderValidatorTest, TruncationsOfAValidStreamNeverReadPastTheirCount) {
    const std::vector<DWORD> full = RelativeRead();
    for (size_t n = 0; n < full.size(); ++n) {
        // A heap copy of exactly n tokens, so a read past the end shows under the sanitizers.
        std::vector<DWORD> part(full.begin(), full.begin() + n);
        ShProgram program;
        std::string reason;
        EXPECT_FALSE(ShParse(part.data(), part.size(), ShLimits{}, &program, &reason)) << n;
        EXPECT_EQ(ShTokenCount(part.data(), part.size()), 0u) << n;
    }
    EXPECT_EQ(ShTokenCount(full.data(), full.size()), full.size());
}

}  // namespace
