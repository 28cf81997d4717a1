// The shader decoder and validator. The decoder knows only the token layout; the validator knows
// what each version allows. Neither trusts the stream: every read is bounded by the count given.
#include "Platform/Direct3D9/Shader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

enum : u32 {
    V2 = 0x1,      // vs_2_0
    V3 = 0x2,      // vs_3_0
    P2 = 0x4,      // ps_2_0
    P3 = 0x8,      // ps_3_0
    FLOW = 0x10,   // flow control (refused: no shader of the system uses it)
    TEX = 0x20,    // a texture instruction of ps_2_0
    ALL = V2 | V3 | P2 | P3,
};

struct OpInfo {
    u16 opcode;
    const char* name;
    u8 dest;
    u8 sources;
    u32 flags;
    u8 slots;
};

const OpInfo s_ops[] = {
    {D3DSIO_NOP, "nop", 0, 0, ALL, 1},
    {D3DSIO_MOV, "mov", 1, 1, ALL, 1},
    {D3DSIO_ADD, "add", 1, 2, ALL, 1},
    {D3DSIO_SUB, "sub", 1, 2, ALL, 1},
    {D3DSIO_MAD, "mad", 1, 3, ALL, 1},
    {D3DSIO_MUL, "mul", 1, 2, ALL, 1},
    {D3DSIO_RCP, "rcp", 1, 1, ALL, 1},
    {D3DSIO_RSQ, "rsq", 1, 1, ALL, 1},
    {D3DSIO_DP3, "dp3", 1, 2, ALL, 1},
    {D3DSIO_DP4, "dp4", 1, 2, ALL, 1},
    {D3DSIO_MIN, "min", 1, 2, ALL, 1},
    {D3DSIO_MAX, "max", 1, 2, ALL, 1},
    {D3DSIO_SLT, "slt", 1, 2, V2 | V3, 1},
    {D3DSIO_SGE, "sge", 1, 2, V2 | V3, 1},
    {D3DSIO_EXP, "exp", 1, 1, ALL, 1},
    {D3DSIO_LOG, "log", 1, 1, ALL, 1},
    {D3DSIO_LIT, "lit", 1, 1, V2 | V3, 3},
    {D3DSIO_DST, "dst", 1, 2, V2 | V3, 1},
    {D3DSIO_LRP, "lrp", 1, 3, ALL, 2},
    {D3DSIO_FRC, "frc", 1, 1, ALL, 1},
    {D3DSIO_M4x4, "m4x4", 1, 2, ALL, 4},
    {D3DSIO_M4x3, "m4x3", 1, 2, ALL, 3},
    {D3DSIO_M3x4, "m3x4", 1, 2, ALL, 4},
    {D3DSIO_M3x3, "m3x3", 1, 2, ALL, 3},
    {D3DSIO_M3x2, "m3x2", 1, 2, ALL, 2},
    {D3DSIO_CALL, "call", 0, 1, ALL | FLOW, 2},
    {D3DSIO_CALLNZ, "callnz", 0, 2, ALL | FLOW, 3},
    {D3DSIO_LOOP, "loop", 0, 2, ALL | FLOW, 3},
    {D3DSIO_RET, "ret", 0, 0, ALL | FLOW, 1},
    {D3DSIO_ENDLOOP, "endloop", 0, 0, ALL | FLOW, 2},
    {D3DSIO_LABEL, "label", 0, 1, ALL | FLOW, 0},
    {D3DSIO_DCL, "dcl", 0, 0, ALL, 0},
    {D3DSIO_POW, "pow", 1, 2, ALL, 3},
    {D3DSIO_CRS, "crs", 1, 2, ALL, 2},
    {D3DSIO_SGN, "sgn", 1, 3, V2 | V3, 3},
    {D3DSIO_ABS, "abs", 1, 1, ALL, 1},
    {D3DSIO_NRM, "nrm", 1, 1, ALL, 3},
    {D3DSIO_SINCOS, "sincos", 1, 3, ALL, 8},
    {D3DSIO_REP, "rep", 0, 1, ALL | FLOW, 3},
    {D3DSIO_ENDREP, "endrep", 0, 0, ALL | FLOW, 2},
    {D3DSIO_IF, "if", 0, 1, ALL | FLOW, 3},
    {D3DSIO_IFC, "ifc", 0, 2, ALL | FLOW, 3},
    {D3DSIO_ELSE, "else", 0, 0, ALL | FLOW, 1},
    {D3DSIO_ENDIF, "endif", 0, 0, ALL | FLOW, 1},
    {D3DSIO_BREAK, "break", 0, 0, ALL | FLOW, 1},
    {D3DSIO_BREAKC, "breakc", 0, 2, ALL | FLOW, 3},
    {D3DSIO_MOVA, "mova", 1, 1, V2 | V3, 1},
    {D3DSIO_DEFB, "defb", 1, 1, ALL | FLOW, 0},
    {D3DSIO_DEFI, "defi", 1, 4, ALL | FLOW, 0},
    {D3DSIO_TEXKILL, "texkill", 1, 0, P2 | P3 | TEX, 1},
    {D3DSIO_TEX, "texld", 1, 2, P2 | P3 | TEX, 1},
    {D3DSIO_EXPP, "expp", 1, 1, V2 | V3, 1},
    {D3DSIO_LOGP, "logp", 1, 1, V2 | V3, 1},
    {D3DSIO_DEF, "def", 1, 4, ALL, 0},
    {D3DSIO_CMP, "cmp", 1, 3, P2 | P3, 1},
    {D3DSIO_DP2ADD, "dp2add", 1, 3, P2 | P3, 2},
    {D3DSIO_DSX, "dsx", 1, 1, P3, 2},
    {D3DSIO_DSY, "dsy", 1, 1, P3, 2},
    {D3DSIO_TEXLDD, "texldd", 1, 4, P3, 3},
    {D3DSIO_SETP, "setp", 1, 2, V3 | P3, 1},
    {D3DSIO_TEXLDL, "texldl", 1, 2, V3 | P3, 2},
    {D3DSIO_BREAKP, "breakp", 0, 1, ALL | FLOW, 3},
};

const OpInfo* FindOp(u32 opcode) {
    for (const auto& o : s_ops)
        if (o.opcode == opcode)
            return &o;
    return nullptr;
}

u32 VersionBit(const ShProgram& p) {
    if (!p.pixel)
        return p.major == 3 ? V3 : V2;
    return p.major == 3 ? P3 : P2;
}

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

bool Fail(std::string* reason, std::string text) {
    if (reason)
        *reason = std::move(text);
    return false;
}

u8 RegType(DWORD t) {
    return u8(((t & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT) |
              ((t & D3DSP_REGTYPE_MASK2) >> D3DSP_REGTYPE_SHIFT2));
}

// One parameter token (and its relative-address token); false when it runs past `end`.
bool ReadParam(const DWORD* tokens, size_t& pos, size_t end, bool dest, ShOperand* out,
               std::string* reason) {
    if (pos >= end)
        return Fail(reason, "bad length: parameters run past the instruction");
    const DWORD t = tokens[pos++];
    if (!(t & 0x80000000u))
        return Fail(reason, Fmt("bad parameter token 0x%08x", t));
    out->type = RegType(t);
    out->index = u16(t & D3DSP_REGNUM_MASK);
    if (dest) {
        out->mask = u8((t & D3DSP_WRITEMASK_ALL) >> 16);
        out->modifier = u8((t & (D3DSP_DSTMOD_MASK | D3DSP_DSTSHIFT_MASK)) >> 20);
    } else {
        out->swizzle = u8((t & D3DSP_SWIZZLE_MASK) >> D3DSP_SWIZZLE_SHIFT);
        out->modifier = u8((t & D3DSP_SRCMOD_MASK) >> D3DSP_SRCMOD_SHIFT);
    }
    if (t & D3DSHADER_ADDRMODE_RELATIVE) {
        if (pos >= end)
            return Fail(reason, "bad length: relative-address token missing");
        const DWORD r = tokens[pos++];
        if (!(r & 0x80000000u))
            return Fail(reason, Fmt("bad relative-address token 0x%08x", r));
        out->relative = 1;
        out->relType = RegType(r);
        out->relIndex = u16(r & D3DSP_REGNUM_MASK);
        out->relComponent = u8((r >> D3DSP_SWIZZLE_SHIFT) & 3);
    }
    return true;
}

}  // namespace

const char* ShOpcodeName(u32 opcode) {
    const OpInfo* o = FindOp(opcode);
    return o ? o->name : nullptr;
}

size_t ShTokenCount(const DWORD* tokens, size_t maxTokens) {
    if (!tokens || maxTokens == 0)
        return 0;
    size_t pos = 1;
    while (pos < maxTokens) {
        const DWORD t = tokens[pos];
        const u32 op = t & D3DSI_OPCODE_MASK;
        if (op == D3DSIO_END)
            return t == D3DVS_END ? pos + 1 : 0;
        size_t len = op == D3DSIO_COMMENT ? (t & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT
                                          : (t & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
        pos += 1 + len;
    }
    return 0;
}

bool ShDecode(const DWORD* tokens, size_t count, ShProgram* out, std::string* reason) {
    ShProgram p;
    if (!tokens || count == 0)
        return Fail(reason, "empty token stream");
    const DWORD version = tokens[0];
    const u32 kind = version >> 16;
    if (kind != 0xFFFE && kind != 0xFFFF)
        return Fail(reason, Fmt("bad version token 0x%08x", version));
    p.version = version;
    p.pixel = kind == 0xFFFF;
    p.major = D3DSHADER_VERSION_MAJOR(version);
    p.minor = D3DSHADER_VERSION_MINOR(version);
    if (!((p.major == 2 || p.major == 3) && p.minor == 0))
        return Fail(reason, Fmt("unsupported version %s_%u_%u", p.pixel ? "ps" : "vs", p.major, p.minor));

    size_t pos = 1;
    bool ended = false;
    while (pos < count) {
        const DWORD t = tokens[pos];
        const u32 op = t & D3DSI_OPCODE_MASK;
        if (op == D3DSIO_END) {
            if (t != D3DVS_END)
                return Fail(reason, Fmt("bad end token 0x%08x", t));
            ended = true;
            ++pos;
            break;
        }
        if (op == D3DSIO_COMMENT) {
            const size_t len = (t & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
            if (t & 0x80000000u)
                return Fail(reason, "bad comment token");
            if (len > count - pos - 1)
                return Fail(reason, "bad length: comment runs past the end");
            pos += 1 + len;
            continue;
        }
        const OpInfo* info = FindOp(op);
        if (!info)
            return Fail(reason, Fmt("unknown opcode %u at token %zu", op, pos));
        if (t & 0x80000000u)
            return Fail(reason, Fmt("bad instruction token 0x%08x", t));
        const size_t len = (t & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
        if (len > count - pos - 1)
            return Fail(reason, Fmt("bad length: %s runs past the end", info->name));
        const size_t start = pos + 1, end = start + len;
        size_t q = start;
        ShInstr in;
        in.opcode = u16(op);
        in.control = t & (D3DSP_OPCODESPECIFICCONTROL_MASK | D3DSHADER_INSTRUCTION_PREDICATED | D3DSI_COISSUE);
        if (op == D3DSIO_DCL) {
            if (len != 2)
                return Fail(reason, Fmt("bad length: dcl with %zu parameters", len));
            const DWORD d = tokens[q++];
            if (!(d & 0x80000000u))
                return Fail(reason, Fmt("bad declaration token 0x%08x", d));
            ShOperand reg;
            if (!ReadParam(tokens, q, end, true, &reg, reason))
                return false;
            if (reg.relative)
                return Fail(reason, "dcl with relative addressing");
            ShDecl decl{reg.type, reg.index, u8(d & 0x1F), u8((d & D3DSP_DCL_USAGEINDEX_MASK) >> 16),
                        reg.mask, d & D3DSP_TEXTURETYPE_MASK};
            p.decls.push_back(decl);
        } else if (op == D3DSIO_DEF || op == D3DSIO_DEFI || op == D3DSIO_DEFB) {
            const size_t want = op == D3DSIO_DEFB ? 2 : 5;
            if (len != want)
                return Fail(reason, Fmt("bad length: %s with %zu parameters", info->name, len));
            ShOperand reg;
            if (!ReadParam(tokens, q, end, true, &reg, reason))
                return false;
            if (reg.relative)
                return Fail(reason, "def with relative addressing");
            if (op == D3DSIO_DEF) {
                ShDef def{reg.index, {}};
                std::memcpy(def.value, tokens + q, 16);
                p.defs.push_back(def);
                // Kept as an instruction too, for the validator and the disassembler.
                in.hasDest = 1;
                in.dest = reg;
                in.dest.type = D3DSPR_CONST;
            } else {
                in.hasDest = 1;
                in.dest = reg;
            }
            p.code.push_back(in);
        } else {
            u32 sources = info->sources;
            if (op == D3DSIO_SINCOS && p.major == 3)
                sources = 1;
            in.hasDest = info->dest;
            in.sourceCount = u8(sources);
            if (info->dest && !ReadParam(tokens, q, end, true, &in.dest, reason))
                return false;
            if (t & D3DSHADER_INSTRUCTION_PREDICATED) {
                if (!ReadParam(tokens, q, end, false, &in.predicate, reason))
                    return false;
                in.predicated = 1;
            }
            in.saturate = u8((in.dest.modifier & 1) != 0);
            for (u32 s = 0; s < sources; ++s)
                if (!ReadParam(tokens, q, end, false, &in.source[s], reason))
                    return false;
            if (q != end)
                return Fail(reason, Fmt("bad length: %s declares %zu tokens, uses %zu", info->name, len,
                                        q - start));
            p.code.push_back(in);
        }
        pos = end;
    }
    if (!ended)
        return Fail(reason, "no end token");
    p.tokenCount = u32(pos);
    if (out)
        *out = std::move(p);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------------------------
namespace {

struct Rules {
    u32 temps, inputs, constants, samplers;
};

const char* RegName(const ShProgram& p, u8 type) {
    switch (type) {
    case D3DSPR_TEMP: return "r";
    case D3DSPR_INPUT: return "v";
    case D3DSPR_CONST: return "c";
    case D3DSPR_ADDR: return p.pixel ? "t" : "a";
    case D3DSPR_RASTOUT: return "oRast";
    case D3DSPR_ATTROUT: return "oD";
    case D3DSPR_OUTPUT: return p.major == 3 ? "o" : "oT";
    case D3DSPR_COLOROUT: return "oC";
    case D3DSPR_DEPTHOUT: return "oDepth";
    case D3DSPR_SAMPLER: return "s";
    default: return "reg";
    }
}

const ShDecl* FindDecl(const ShProgram& p, u8 type, u16 index) {
    for (const auto& d : p.decls)
        if (d.type == type && d.index == index)
            return &d;
    return nullptr;
}

}  // namespace

bool ShValidate(const ShProgram& p, const ShLimits& limits, std::string* reason) {
    const u32 vbit = VersionBit(p);
    const bool vs = !p.pixel;
    const DWORD deviceVersion = vs ? limits.vertexShaderVersion : limits.pixelShaderVersion;
    if ((p.version & 0xFFFF) > (deviceVersion & 0xFFFF))
        return Fail(reason, Fmt("%s_%u_0 is above the device's version", vs ? "vs" : "ps", p.major));
    Rules r{};
    if (vs) {
        r.temps = p.major == 3 ? 32 : 12;
        r.inputs = 16;
        r.constants = limits.vertexConstants;
        r.samplers = p.major == 3 ? 4 : 0;
    } else {
        r.temps = p.major == 3 ? 32 : 12;
        r.inputs = p.major == 3 ? 10 : 2;
        r.constants = p.major == 3 ? 224 : 32;
        r.samplers = 16;
    }

    // Declarations.
    for (const auto& d : p.decls) {
        bool ok = false;
        if (d.type == D3DSPR_INPUT)
            ok = d.index < r.inputs;
        else if (d.type == D3DSPR_SAMPLER)
            ok = d.index < r.samplers && (d.textureType == D3DSTT_2D || d.textureType == D3DSTT_CUBE ||
                                          d.textureType == D3DSTT_VOLUME);
        else if (vs && p.major == 3 && d.type == D3DSPR_OUTPUT)
            ok = d.index < 12;
        else if (!vs && p.major == 2 && d.type == D3DSPR_TEXTURE)
            ok = d.index < 8;
        else if (!vs && p.major == 3 && d.type == D3DSPR_MISCTYPE)
            ok = d.index < 2;  // vPos and vFace
        if (!ok)
            return Fail(reason, Fmt("dcl of %s%u not allowed in this version", RegName(p, d.type), d.index));
        for (const auto& e : p.decls)
            if (&e != &d && e.type == d.type && e.index == d.index)
                return Fail(reason, Fmt("%s%u declared twice", RegName(p, d.type), d.index));
    }

    u32 written[32] = {};   // temporaries: components written so far
    u32 outputsWritten[SH_OUTPUT_REGS] = {};
    u32 arithmetic = 0, texture = 0;
    bool addressWritten = false;
    for (const ShInstr& in : p.code) {
        const OpInfo* info = FindOp(in.opcode);
        if (!info)
            return Fail(reason, Fmt("unknown opcode %u", in.opcode));
        if (info->flags & FLOW)
            return Fail(reason, Fmt("flow control (%s) is not supported", info->name));
        if (!(info->flags & vbit))
            return Fail(reason, Fmt("%s is not an instruction of %s_%u_0", info->name, vs ? "vs" : "ps", p.major));
        if (in.control & D3DSHADER_INSTRUCTION_PREDICATED) {
            if (p.major < 3 || !in.hasDest || in.opcode == D3DSIO_TEXKILL || in.opcode == D3DSIO_MOVA)
                return Fail(reason, Fmt("predicated %s", info->name));
            const ShOperand& pr = in.predicate;
            if (pr.type != D3DSPR_PREDICATE || pr.index != 0 || pr.relative ||
                (pr.modifier != 0 && pr.modifier != (D3DSPSM_NOT >> 24)))
                return Fail(reason, Fmt("%s predicated by something other than p0", info->name));
        }
        if (in.opcode == D3DSIO_SETP && (in.dest.type != D3DSPR_PREDICATE || in.dest.index != 0 ||
                                         ((in.control >> 16) & 7) == 0 || ((in.control >> 16) & 7) == 7))
            return Fail(reason, "setp writes p0 with one of the six comparisons");
        if (in.control & D3DSI_COISSUE)
            return Fail(reason, Fmt("co-issued %s", info->name));
        if (in.opcode == D3DSIO_DEF) {
            if (in.dest.index >= r.constants)
                return Fail(reason, Fmt("def c%u beyond the %u constants", in.dest.index, r.constants));
            continue;
        }
        if ((info->flags & TEX) && p.major == 2)
            texture += info->slots;
        else
            arithmetic += info->slots;

        // Sources.
        for (u32 s = 0; s < in.sourceCount; ++s) {
            const ShOperand& o = in.source[s];
            const u32 mod = o.modifier;
            const bool modOk = mod == 0 || mod == 1 || (p.major == 3 && (mod == 11 || mod == 12));
            if (!modOk)
                return Fail(reason, Fmt("source modifier %u not allowed", mod));
            if (o.relative) {
                if (!vs || o.type != D3DSPR_CONST || o.relType != D3DSPR_ADDR || o.relIndex != 0)
                    return Fail(reason, "relative addressing other than c[a0] is not supported");
                if (!addressWritten)
                    return Fail(reason, "a0 read before it is written");
            }
            switch (o.type) {
            case D3DSPR_TEMP: {
                if (o.index >= r.temps)
                    return Fail(reason, Fmt("r%u beyond the %u temporaries", o.index, r.temps));
                u32 need = 0;
                for (u32 c = 0; c < 4; ++c)
                    need |= 1u << ((o.swizzle >> (2 * c)) & 3);
                // A scalar instruction reads one component only.
                if (in.opcode == D3DSIO_RCP || in.opcode == D3DSIO_RSQ || in.opcode == D3DSIO_EXP ||
                    in.opcode == D3DSIO_LOG || in.opcode == D3DSIO_EXPP || in.opcode == D3DSIO_LOGP ||
                    (in.opcode == D3DSIO_POW))
                    need = 1u << ((o.swizzle >> 6) & 3);
                // Component-wise instructions read only the components they write.
                switch (in.opcode) {
                case D3DSIO_MOV: case D3DSIO_ADD: case D3DSIO_SUB: case D3DSIO_MUL: case D3DSIO_MAD:
                case D3DSIO_MIN: case D3DSIO_MAX: case D3DSIO_SLT: case D3DSIO_SGE: case D3DSIO_FRC:
                case D3DSIO_LRP: case D3DSIO_ABS: case D3DSIO_CMP: case D3DSIO_MOVA:
                    if (in.hasDest) {
                        need = 0;
                        for (u32 c = 0; c < 4; ++c)
                            if (in.dest.mask & (1u << c))
                                need |= 1u << ((o.swizzle >> (2 * c)) & 3);
                    }
                    break;
                default:
                    break;
                }
                if (in.opcode == D3DSIO_TEX && s == 0)
                    need = 0;  // the coordinate's components depend on the sampler's type
                if (in.opcode == D3DSIO_DP3 || in.opcode == D3DSIO_NRM || in.opcode == D3DSIO_CRS ||
                    ((in.opcode == D3DSIO_M3x2 || in.opcode == D3DSIO_M3x3 || in.opcode == D3DSIO_M3x4) && s == 0)) {
                    need = 0;
                    for (u32 c = 0; c < 3; ++c)
                        need |= 1u << ((o.swizzle >> (2 * c)) & 3);
                }
                if ((written[o.index] & need) != need)
                    return Fail(reason, Fmt("r%u read before it is written", o.index));
                break;
            }
            case D3DSPR_INPUT:
                if (o.index >= r.inputs)
                    return Fail(reason, Fmt("v%u beyond the %u inputs", o.index, r.inputs));
                if (!FindDecl(p, D3DSPR_INPUT, o.index))
                    return Fail(reason, Fmt("v%u read without a declaration", o.index));
                break;
            case D3DSPR_CONST:
                if (!o.relative && o.index >= r.constants)
                    return Fail(reason, Fmt("c%u beyond the %u constants", o.index, r.constants));
                break;
            case D3DSPR_SAMPLER:
                if (o.index >= r.samplers)
                    return Fail(reason, Fmt("s%u beyond the %u samplers", o.index, r.samplers));
                if (!FindDecl(p, D3DSPR_SAMPLER, o.index))
                    return Fail(reason, Fmt("s%u used without a declaration", o.index));
                break;
            case D3DSPR_TEXTURE:  // also a0 in vertex programs
                if (vs)
                    return Fail(reason, "a0 is not a source");
                if (p.major != 2 || o.index >= 8)
                    return Fail(reason, Fmt("t%u not available", o.index));
                if (!FindDecl(p, D3DSPR_TEXTURE, o.index))
                    return Fail(reason, Fmt("t%u read without a declaration", o.index));
                break;
            case D3DSPR_MISCTYPE:  // vPos, vFace
                if (vs || p.major != 3 || o.index >= 2)
                    return Fail(reason, Fmt("misc%u not available", o.index));
                if (!FindDecl(p, D3DSPR_MISCTYPE, o.index))
                    return Fail(reason, Fmt("misc%u read without a declaration", o.index));
                break;
            default:
                return Fail(reason, Fmt("register type %u not allowed as a source", o.type));
            }
            if (o.type == D3DSPR_SAMPLER && !(in.opcode == D3DSIO_TEX || in.opcode == D3DSIO_TEXLDL ||
                                              in.opcode == D3DSIO_TEXLDD))
                return Fail(reason, "a sampler read outside a texture instruction");
        }
        if ((in.opcode == D3DSIO_TEX || in.opcode == D3DSIO_TEXLDL || in.opcode == D3DSIO_TEXLDD) &&
            in.source[1].type != D3DSPR_SAMPLER)
            return Fail(reason, Fmt("%s without a sampler", info->name));

        // Destination.
        if (!in.hasDest)
            continue;
        const ShOperand& d = in.dest;
        if (d.relative)
            return Fail(reason, "relative addressing of a destination is not supported");
        if (d.mask == 0)
            return Fail(reason, Fmt("%s with an empty write mask", info->name));
        if (d.modifier & ~0x7u)
            return Fail(reason, "result shift not allowed");
        if (vs && (d.modifier & ~1u))
            return Fail(reason, "result modifier not allowed in a vertex program");
        if (in.opcode == D3DSIO_TEXKILL) {
            if (!(d.type == D3DSPR_TEMP || (p.major == 2 && d.type == D3DSPR_TEXTURE)))
                return Fail(reason, "texkill of a register that is not r or t");
            continue;
        }
        switch (d.type) {
        case D3DSPR_TEMP:
            if (d.index >= r.temps)
                return Fail(reason, Fmt("r%u beyond the %u temporaries", d.index, r.temps));
            written[d.index] |= d.mask;
            break;
        case D3DSPR_ADDR:
            if (!vs || in.opcode != D3DSIO_MOVA || d.index != 0)
                return Fail(reason, "only mova writes a0");
            addressWritten = true;
            break;
        case D3DSPR_RASTOUT:
            if (!vs || p.major != 2 || d.index != D3DSRO_POSITION)
                return Fail(reason, "only oPos of the rasteriser outputs is supported");
            outputsWritten[SH_VS2_POSITION] |= d.mask;
            break;
        case D3DSPR_ATTROUT:
            if (!vs || p.major != 2 || d.index >= 2)
                return Fail(reason, Fmt("oD%u not available", d.index));
            outputsWritten[SH_VS2_COLOR_BASE + d.index] |= d.mask;
            break;
        case D3DSPR_OUTPUT:
            if (!vs || d.index >= (p.major == 3 ? 12u : 8u))
                return Fail(reason, Fmt("%s%u not available", RegName(p, d.type), d.index));
            if (p.major == 3 && !FindDecl(p, D3DSPR_OUTPUT, d.index))
                return Fail(reason, Fmt("o%u written without a declaration", d.index));
            outputsWritten[d.index] |= d.mask;
            break;
        case D3DSPR_COLOROUT:
            if (vs || d.index >= 4)
                return Fail(reason, Fmt("oC%u not available", d.index));
            break;
        case D3DSPR_DEPTHOUT:
            if (vs || d.index != 0)
                return Fail(reason, "oDepth not available");
            break;
        case D3DSPR_PREDICATE:
            if (in.opcode != D3DSIO_SETP)
                return Fail(reason, "only setp writes p0");
            break;
        default:
            return Fail(reason, Fmt("register type %u not allowed as a destination", d.type));
        }
        if (in.opcode == D3DSIO_MOVA && d.type != D3DSPR_ADDR)
            return Fail(reason, "mova writes a0 only");
    }

    // Slots.
    if (vs) {
        const u32 limit = p.major == 3 ? limits.vertexSlots30 : 256;
        if (arithmetic > limit)
            return Fail(reason, Fmt("%u instruction slots, more than %u", arithmetic, limit));
    } else if (p.major == 2) {
        if (arithmetic > 64)
            return Fail(reason, Fmt("%u arithmetic slots, more than 64", arithmetic));
        if (texture > 32)
            return Fail(reason, Fmt("%u texture slots, more than 32", texture));
    } else if (arithmetic > limits.pixelSlots30) {
        return Fail(reason, Fmt("%u instruction slots, more than %u", arithmetic, limits.pixelSlots30));
    }

    // The position must be written in full.
    if (vs) {
        u32 positionReg = SH_VS2_POSITION;
        if (p.major == 3) {
            positionReg = SH_OUTPUT_REGS;
            for (const auto& d : p.decls)
                if (d.type == D3DSPR_OUTPUT && d.usage == D3DDECLUSAGE_POSITION && d.usageIndex == 0)
                    positionReg = d.index;
            if (positionReg == SH_OUTPUT_REGS)
                return Fail(reason, "no position output declared");
        }
        if (outputsWritten[positionReg] != 0xF)
            return Fail(reason, "the position is not written in full");
    }
    return true;
}

bool ShParse(const DWORD* tokens, size_t count, const ShLimits& limits, ShProgram* out,
             std::string* reason) {
    ShProgram p;
    if (!ShDecode(tokens, count, &p, reason) || !ShValidate(p, limits, reason))
        return false;
    // The output signature of a vertex program.
    if (!p.pixel) {
        if (p.major == 3) {
            for (const auto& d : p.decls)
                if (d.type == D3DSPR_OUTPUT) {
                    p.outputs.push_back({d.index, d.usage, d.usageIndex});
                    if (d.usage == D3DDECLUSAGE_POSITION && d.usageIndex == 0)
                        p.positionReg = d.index;
                }
        } else {
            bool seen[SH_OUTPUT_REGS] = {};
            for (const auto& in : p.code) {
                if (!in.hasDest || in.opcode == D3DSIO_DEF)
                    continue;
                if (in.dest.type == D3DSPR_OUTPUT)
                    seen[in.dest.index] = true;
                else if (in.dest.type == D3DSPR_ATTROUT)
                    seen[SH_VS2_COLOR_BASE + in.dest.index] = true;
            }
            for (u32 i = 0; i < 8; ++i)
                if (seen[i])
                    p.outputs.push_back({i, D3DDECLUSAGE_TEXCOORD, u8(i)});
            for (u32 i = 0; i < 2; ++i)
                if (seen[SH_VS2_COLOR_BASE + i])
                    p.outputs.push_back({SH_VS2_COLOR_BASE + i, D3DDECLUSAGE_COLOR, u8(i)});
            p.outputs.push_back({SH_VS2_POSITION, D3DDECLUSAGE_POSITION, 0});
            p.positionReg = SH_VS2_POSITION;
        }
    }
    if (out)
        *out = std::move(p);
    return true;
}

bool ShCompare(u32 control, f32 a, f32 b) {
    switch ((control >> 16) & 7) {
    case 1: return a > b;
    case 2: return a == b;
    case 3: return a >= b;
    case 4: return a < b;
    case 5: return a != b;
    case 6: return a <= b;
    default: return false;
    }
}

u32 ShPredicateMaskOf(const ShInstr& in, const bool pred[4]) {
    const bool invert = in.predicate.modifier == (D3DSPSM_NOT >> 24);
    u32 mask = 0;
    for (u32 c = 0; c < 4; ++c)
        if (pred[(in.predicate.swizzle >> (2 * c)) & 3] != invert)
            mask |= 1u << c;
    return in.dest.mask & mask;
}
