// Platform/Direct3D9/Shader.h
// The device's shader front end and its interpreter: the decoder turns a vs/ps 2_0 or 3_0 token
// stream into a compact instruction array, the validator refuses what the device would refuse
// (with the reason), and the VM runs vertex programs on float registers after the published
// pseudocode of each instruction.
//
// Tokens come from material files: the decoder and the validator never read past the count they
// are given, never assert on bad input and never crash; they answer false with a reason.
//
// VM rules: rcp and rsq of exactly 1 give 1 and of 0 give FLT_MAX (rsq takes |x|); mova rounds to
// nearest (floor(x + 0.5)); frc is x - floor(x); exp, expp, log, logp and pow use our own exp2 and
// log2 (log of 0 gives -FLT_MAX); slt and sge give 1 or 0; min and max give the second operand
// when the comparison is false; saturate clamps to [0, 1] (NaN to 0). A constant read outside the
// device's range, also through a0, is (0, 0, 0, 0). Temporaries start at 0; inputs the stream does
// not fill and output components no instruction writes read (0, 0, 0, 1).
//
// Threads: a decoded program is immutable and may be run from several threads at once, each with
// its own register state.
#pragma once

#include "Platform/Direct3D9/D3d9.h"

#include <string>
#include <vector>

struct ShOperand {
    u8 type = 0;          // D3DSPR_*
    u8 modifier = 0;      // source: D3DSPSM_* >> 24; destination: result modifier bits >> 20
    u8 swizzle = 0xE4;    // source: two bits per component, x in the low bits
    u8 mask = 0xF;        // destination write mask
    u16 index = 0;
    u8 relative = 0;      // 1: indexed by the address register
    u8 relType = 0;       // register type of the relative-address token
    u8 relComponent = 0;  // component of that register
    u16 relIndex = 0;
};

struct ShInstr {
    u16 opcode = 0;
    u8 sourceCount = 0;
    u8 hasDest = 0;
    u8 saturate = 0;
    u32 control = 0;      // specific controls (texld project or bias)
    ShOperand dest;
    ShOperand source[4];
    u8 predicated = 0;    // 1: writes only the components that p0 (through `predicate`) allows
    ShOperand predicate;  // p0 with its swizzle; modifier D3DSPSM_NOT >> 24 inverts it
};

// setp's comparison (the instruction's control bits 16-18) of a with b; NaN compares unequal.
bool ShCompare(u32 control, f32 a, f32 b);
// The components of `in`'s destination that its predicate lets through, from p0 = pred[0..3].
u32 ShPredicateMaskOf(const ShInstr& in, const bool pred[4]);
inline u32 ShPredicateMask(const ShInstr& in, const bool pred[4]) {
    return in.predicated ? ShPredicateMaskOf(in, pred) : in.dest.mask;
}

struct ShDecl {
    u8 type;          // register type
    u16 index;
    u8 usage;         // D3DDECLUSAGE_*
    u8 usageIndex;
    u8 mask;
    u32 textureType;  // D3DSTT_* for samplers
};

struct ShDef {
    u16 index;
    f32 value[4];
};

// Output registers of a vertex program, uniformly numbered: vs_3_0 o0-o11 are 0-11; vs_2_0 oT0-7
// are 0-7, oD0-1 8-9, oPos 12.
constexpr u32 SH_OUTPUT_REGS = 16;
constexpr u32 SH_VS2_COLOR_BASE = 8;
constexpr u32 SH_VS2_POSITION = 12;
constexpr u32 SH_POINT_SIZE = 13;  // fixed function: a vertex's own point size, in x

struct ShOutput {
    u32 reg;
    u8 usage;
    u8 usageIndex;
};

struct ShProgram {
    DWORD version = 0;
    bool pixel = false;
    u32 major = 0, minor = 0;
    std::vector<ShInstr> code;  // executable instructions in order (no dcl, def or comment)
    std::vector<ShDecl> decls;
    std::vector<ShDef> defs;
    std::vector<ShOutput> outputs;  // vertex programs: what the program writes, by usage
    u32 positionReg = SH_VS2_POSITION;
    u32 tokenCount = 0;         // tokens up to and including the end token
    u32 arithmeticSlots = 0;
    u32 textureSlots = 0;
};

// What the device accepts beyond the fixed rules of each version.
struct ShLimits {
    DWORD vertexShaderVersion = D3DVS_VERSION(3, 0);
    DWORD pixelShaderVersion = D3DPS_VERSION(3, 0);
    u32 vertexConstants = 256;
    u32 vertexSlots30 = 512;
    u32 pixelSlots30 = 512;
};

// Structure only: the version token, known opcodes, instruction lengths, parameter tokens and the
// end token within count tokens. False with the reason otherwise.
bool ShDecode(const DWORD* tokens, size_t count, ShProgram* out, std::string* reason);
// The rules of the program's version and the device's limits: temporaries, constants, inputs,
// outputs, samplers, instruction slots, declarations, relative addressing, modifiers, flow
// control, registers read before they are written.
bool ShValidate(const ShProgram& program, const ShLimits& limits, std::string* reason);
// Both.
bool ShParse(const DWORD* tokens, size_t count, const ShLimits& limits, ShProgram* out,
             std::string* reason);
// Tokens of the stream up to and including its end token, walking instruction by instruction; 0
// when no end token lies within maxTokens.
size_t ShTokenCount(const DWORD* tokens, size_t maxTokens);

// The instruction's mnemonic ("mov", "texldl", ...); null for an unknown opcode.
const char* ShOpcodeName(u32 opcode);

// ---- VM --------------------------------------------------------------------------------------
// What texldl reads: the device's vertex texture units.
class IShSampler {
public:
    // coord: the texture coordinate with the level of detail in w.
    virtual void SampleLevel(u32 sampler, const f32 coord[4], f32 out[4]) = 0;

protected:
    ~IShSampler() = default;
};

struct ShVmContext {
    const f32 (*constants)[4] = nullptr;  // the device's float constants
    u32 constantCount = 0;                // registers the device has (reads beyond give zero)
    IShSampler* sampler = nullptr;
};

// A vertex program bound to its constants, run once per vertex. Bind again after the program or
// the context changed; Run may not be called from two threads at once on one object.
class CShVertexVm {
public:
    void Bind(const ShProgram& program, const ShVmContext& context);
    // Inputs v0-v15 in; outputs out[SH_OUTPUT_REGS], each starting as (0, 0, 0, 1).
    void Run(const f32 (*inputs)[4], f32 (*outputs)[4]);

private:
    const ShProgram* m_program = nullptr;
    ShVmContext m_context;
    std::vector<const f32*> m_constants;  // per register: its def or the device's value
    f32 m_zero[4] = {0, 0, 0, 0};
    f32 m_temps[32][4];
    i32 m_address[4];
    bool m_pred[4];
};

// Binds and runs once (tests; loops over many vertices use CShVertexVm).
void ShRunVertex(const ShProgram& program, const ShVmContext& context, const f32 (*inputs)[4],
                 f32 (*outputs)[4]);

// Component-wise and scalar arithmetic of both interpreters (no matrix, address or texture
// instructions); false for an opcode it does not cover.
bool ShEvalAlu(u32 opcode, const f32 a[4], const f32 b[4], const f32 c[4], f32 r[4]);

// Matrix instructions (m4x4, m4x3, m3x4, m3x3, m3x2) of both interpreters: the rows a result has,
// whether each row is a four-component dot, and one result component (the vector against a row).
struct ShMatrixShape {
    u32 rows;
    bool four;
};
ShMatrixShape ShMatrixShapeOf(u32 opcode);
f32 ShMatrixRow(const ShMatrixShape& shape, const f32 v[4], const f32 row[4]);

// ---- Pixel VM ----------------------------------------------------------------------------------
// Pixels run as 2 x 2 quads, four lanes per instruction: lane 0 top left, 1 top right, 2 bottom
// left, 3 bottom right. Lanes outside the primitive run too (their differences feed dsx, dsy and
// the texture level of detail) but their results are never written by the caller.
constexpr u32 SH_PS_SLOTS = 10;  // interpolated inputs: texture coordinates 0-7, colours 8-9

// What texld reads: the quad's coordinates; the sampler takes the level of detail from their
// differences within the quad, or from w when `lodInW` (texldl), plus w as a bias for texldb.
class IShPixelSampler {
public:
    virtual void SampleQuad(u32 sampler, const f32 (*coords)[4], u32 control, bool lodInW,
                            f32 (*out)[4]) = 0;

protected:
    ~IShPixelSampler() = default;
};

struct ShPixelQuad {
    f32 inputs[4][SH_PS_SLOTS][4];  // per lane
    f32 position[4][4];             // vPos per lane
    f32 face = 1;                   // vFace: positive for front faces
    // Results.
    f32 colour[4][4][4];  // lane, target, rgba
    f32 depth[4];
    bool depthWritten = false;
    u32 killed = 0;  // lanes texkill discarded
};

// A pixel program bound to its constants and sampler. Not for two threads at once.
class CShPixelVm {
public:
    void Bind(const ShProgram& program, const f32 (*constants)[4], u32 constantCount,
              IShPixelSampler* sampler);
    void RunQuad(ShPixelQuad& quad);

private:
    const ShProgram* m_program = nullptr;
    std::vector<const f32*> m_constants;
    IShPixelSampler* m_sampler = nullptr;
    u8 m_inputSlot[16] = {};  // v# to interpolated slot
    u32 m_tempCount = 32;     // temporaries the program names (the rest are never touched)
    f32 m_zero[4] = {0, 0, 0, 0};
    f32 m_temps[4][32][4];
    bool m_pred[4][4];  // p0 per lane
};

// The VM's own exp2 and log2 (no libm in the device's arithmetic paths).
f32 ShExp2(f32 x);
f32 ShLog2(f32 x);
