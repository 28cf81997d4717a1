// The assembler and disassembler. Index: syntax tables - assembler - disassembler - build step
// and command line. Both directions share the tables, so what one writes the other reads.
#include "Tools/ShaderAsm/ShaderAsm.h"

#include "Platform/Direct3D9/Shader.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// ---------------------------------------------------------------------------------------------
// Syntax tables
// ---------------------------------------------------------------------------------------------
enum : u8 { K_PLAIN, K_DCL, K_DEF, K_DEFI, K_DEFB, K_CMP };

struct AsmOp {
    const char* name;
    u16 opcode;
    u8 dest;
    u8 sources;  // sincos: 3 in 2_0, 1 in 3_0
    u8 kind;
    u32 control = 0;
};

const AsmOp s_asmOps[] = {
    {"nop", D3DSIO_NOP, 0, 0, K_PLAIN},        {"mov", D3DSIO_MOV, 1, 1, K_PLAIN},
    {"add", D3DSIO_ADD, 1, 2, K_PLAIN},        {"sub", D3DSIO_SUB, 1, 2, K_PLAIN},
    {"mad", D3DSIO_MAD, 1, 3, K_PLAIN},        {"mul", D3DSIO_MUL, 1, 2, K_PLAIN},
    {"rcp", D3DSIO_RCP, 1, 1, K_PLAIN},        {"rsq", D3DSIO_RSQ, 1, 1, K_PLAIN},
    {"dp3", D3DSIO_DP3, 1, 2, K_PLAIN},        {"dp4", D3DSIO_DP4, 1, 2, K_PLAIN},
    {"min", D3DSIO_MIN, 1, 2, K_PLAIN},        {"max", D3DSIO_MAX, 1, 2, K_PLAIN},
    {"slt", D3DSIO_SLT, 1, 2, K_PLAIN},        {"sge", D3DSIO_SGE, 1, 2, K_PLAIN},
    {"exp", D3DSIO_EXP, 1, 1, K_PLAIN},        {"log", D3DSIO_LOG, 1, 1, K_PLAIN},
    {"lit", D3DSIO_LIT, 1, 1, K_PLAIN},        {"dst", D3DSIO_DST, 1, 2, K_PLAIN},
    {"lrp", D3DSIO_LRP, 1, 3, K_PLAIN},        {"frc", D3DSIO_FRC, 1, 1, K_PLAIN},
    {"m4x4", D3DSIO_M4x4, 1, 2, K_PLAIN},      {"m4x3", D3DSIO_M4x3, 1, 2, K_PLAIN},
    {"m3x4", D3DSIO_M3x4, 1, 2, K_PLAIN},      {"m3x3", D3DSIO_M3x3, 1, 2, K_PLAIN},
    {"m3x2", D3DSIO_M3x2, 1, 2, K_PLAIN},      {"call", D3DSIO_CALL, 0, 1, K_PLAIN},
    {"callnz", D3DSIO_CALLNZ, 0, 2, K_PLAIN},  {"loop", D3DSIO_LOOP, 0, 2, K_PLAIN},
    {"ret", D3DSIO_RET, 0, 0, K_PLAIN},        {"endloop", D3DSIO_ENDLOOP, 0, 0, K_PLAIN},
    {"label", D3DSIO_LABEL, 0, 1, K_PLAIN},    {"dcl", D3DSIO_DCL, 1, 0, K_DCL},
    {"pow", D3DSIO_POW, 1, 2, K_PLAIN},        {"crs", D3DSIO_CRS, 1, 2, K_PLAIN},
    {"sgn", D3DSIO_SGN, 1, 3, K_PLAIN},        {"abs", D3DSIO_ABS, 1, 1, K_PLAIN},
    {"nrm", D3DSIO_NRM, 1, 1, K_PLAIN},        {"sincos", D3DSIO_SINCOS, 1, 3, K_PLAIN},
    {"rep", D3DSIO_REP, 0, 1, K_PLAIN},        {"endrep", D3DSIO_ENDREP, 0, 0, K_PLAIN},
    {"if", D3DSIO_IF, 0, 1, K_PLAIN},          {"ifc", D3DSIO_IFC, 0, 2, K_CMP},
    {"else", D3DSIO_ELSE, 0, 0, K_PLAIN},      {"endif", D3DSIO_ENDIF, 0, 0, K_PLAIN},
    {"break", D3DSIO_BREAK, 0, 0, K_PLAIN},    {"breakc", D3DSIO_BREAKC, 0, 2, K_CMP},
    {"mova", D3DSIO_MOVA, 1, 1, K_PLAIN},      {"defb", D3DSIO_DEFB, 1, 1, K_DEFB},
    {"defi", D3DSIO_DEFI, 1, 4, K_DEFI},       {"texkill", D3DSIO_TEXKILL, 1, 0, K_PLAIN},
    {"texld", D3DSIO_TEX, 1, 2, K_PLAIN},      {"texldp", D3DSIO_TEX, 1, 2, K_PLAIN, D3DSI_TEXLD_PROJECT},
    {"texldb", D3DSIO_TEX, 1, 2, K_PLAIN, D3DSI_TEXLD_BIAS},
    {"expp", D3DSIO_EXPP, 1, 1, K_PLAIN},      {"logp", D3DSIO_LOGP, 1, 1, K_PLAIN},
    {"def", D3DSIO_DEF, 1, 4, K_DEF},          {"cmp", D3DSIO_CMP, 1, 3, K_PLAIN},
    {"dp2add", D3DSIO_DP2ADD, 1, 3, K_PLAIN},  {"dsx", D3DSIO_DSX, 1, 1, K_PLAIN},
    {"dsy", D3DSIO_DSY, 1, 1, K_PLAIN},        {"texldd", D3DSIO_TEXLDD, 1, 4, K_PLAIN},
    {"setp", D3DSIO_SETP, 1, 2, K_CMP},        {"texldl", D3DSIO_TEXLDL, 1, 2, K_PLAIN},
    {"breakp", D3DSIO_BREAKP, 0, 1, K_PLAIN},
};

const AsmOp* OpByName(std::string_view name) {
    for (const auto& o : s_asmOps)
        if (name == o.name)
            return &o;
    return nullptr;
}

const AsmOp* OpByToken(u32 opcode, u32 control) {
    for (const auto& o : s_asmOps)
        if (o.opcode == opcode && (o.opcode != D3DSIO_TEX || o.control == (control & 0x30000)))
            return &o;
    return nullptr;
}

u32 SourceCount(const AsmOp& op, u32 major) {
    return op.opcode == D3DSIO_SINCOS && major == 3 ? 1 : op.sources;
}

const char* const s_usages[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                                "color", "fog", "depth", "sample"};
const char* const s_comparisons[] = {nullptr, "gt", "eq", "ge", "lt", "ne", "le"};

struct SrcMod {
    u8 value;
    const char* prefix;
    const char* suffix;
};
const SrcMod s_srcMods[] = {
    {0, "", ""},       {1, "-", ""},         {2, "", "_bias"},
    {3, "-", "_bias"},  {4, "", "_bx2"},     {5, "-", "_bx2"},
    {6, "1-", ""},     {7, "", "_x2"},      {8, "-", "_x2"},
    {9, "", "_dz"},    {10, "", "_dw"},     {11, "", "_abs"},
    {12, "-", "_abs"},  {13, "!", ""},
};

struct DstSuffix {
    const char* name;
    u32 bits;  // in the destination token
};
const DstSuffix s_dstSuffixes[] = {
    {"sat", D3DSPDM_SATURATE},       {"pp", D3DSPDM_PARTIALPRECISION},
    {"centroid", D3DSPDM_MSAMPCENTROID}, {"x2", 1u << 24}, {"x4", 2u << 24}, {"x8", 3u << 24},
    {"d8", 13u << 24},               {"d4", 14u << 24}, {"d2", 15u << 24},
};

struct Version {
    bool pixel = false;
    u32 major = 0;
};

// Register names by type; the version decides a few.
const char* RegPrefix(u32 type, const Version& v) {
    switch (type) {
    case D3DSPR_TEMP: return "r";
    case D3DSPR_INPUT: return "v";
    case D3DSPR_CONST: return "c";
    case D3DSPR_ADDR: return v.pixel ? "t" : "a";
    case D3DSPR_ATTROUT: return "oD";
    case D3DSPR_OUTPUT: return v.major == 3 ? "o" : "oT";
    case D3DSPR_CONSTINT: return "i";
    case D3DSPR_COLOROUT: return "oC";
    case D3DSPR_SAMPLER: return "s";
    case D3DSPR_CONSTBOOL: return "b";
    case D3DSPR_LABEL: return "l";
    case D3DSPR_PREDICATE: return "p";
    default: return nullptr;
    }
}

// Named registers without a number.
struct NamedReg {
    const char* name;
    u32 type, index;
};
const NamedReg s_namedRegs[] = {
    {"oPos", D3DSPR_RASTOUT, 0}, {"oFog", D3DSPR_RASTOUT, 1}, {"oPts", D3DSPR_RASTOUT, 2},
    {"oDepth", D3DSPR_DEPTHOUT, 0}, {"aL", D3DSPR_LOOP, 0}, {"vPos", D3DSPR_MISCTYPE, 0},
    {"vFace", D3DSPR_MISCTYPE, 1},
};

u32 TypeBits(u32 type) {
    return ((type & 7) << D3DSP_REGTYPE_SHIFT) | ((type & 0x18) << D3DSP_REGTYPE_SHIFT2);
}
u32 TypeOf(u32 token) {
    return ((token & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT) |
           ((token & D3DSP_REGTYPE_MASK2) >> D3DSP_REGTYPE_SHIFT2);
}

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char s_components[] = "xyzw";
const char s_colours[] = "rgba";

int ComponentOf(char c) {
    for (int i = 0; i < 4; ++i)
        if (c == s_components[i] || c == s_colours[i])
            return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Assembler
// ---------------------------------------------------------------------------------------------
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

class CAssembler {
public:
    CAssembler(std::vector<u32>* out, std::string* error) : m_out(out), m_error(error) {}

    bool Run(std::string_view text) {
        bool haveVersion = false;
        while (!text.empty()) {
            ++m_line;
            const size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
            const size_t semi = line.find(';');
            if (semi != std::string_view::npos)
                line = line.substr(0, semi);
            const size_t slashes = line.find("//");
            if (slashes != std::string_view::npos)
                line = line.substr(0, slashes);
            line = Trim(line);
            if (line.empty())
                continue;
            if (!haveVersion) {
                if (!ParseVersion(line))
                    return false;
                haveVersion = true;
                continue;
            }
            if (!Instruction(line))
                return false;
        }
        if (!haveVersion)
            return Fail("no version line (vs_2_0, vs_3_0, ps_2_0 or ps_3_0)");
        m_out->push_back(D3DVS_END);
        return true;
    }

private:
    bool Fail(const std::string& text) {
        if (m_error)
            *m_error = Fmt("line %u: %s", m_line, text.c_str());
        return false;
    }

    bool ParseVersion(std::string_view line) {
        struct Known {
            const char* name;
            bool pixel;
            u32 major;
        };
        static const Known known[] = {{"vs_2_0", false, 2}, {"vs_3_0", false, 3},
                                      {"ps_2_0", true, 2},  {"ps_3_0", true, 3}};
        for (const auto& k : known)
            if (line == k.name) {
                m_version = {k.pixel, k.major};
                m_out->push_back(k.pixel ? D3DPS_VERSION(k.major, 0) : D3DVS_VERSION(k.major, 0));
                return true;
            }
        return Fail(Fmt("unknown version '%.*s'", int(line.size()), line.data()));
    }

    // Splits operands at commas outside brackets.
    static std::vector<std::string_view> Operands(std::string_view s) {
        std::vector<std::string_view> parts;
        s = Trim(s);
        if (s.empty())
            return parts;
        int depth = 0;
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '[')
                ++depth;
            else if (s[i] == ']')
                --depth;
            else if (s[i] == ',' && depth == 0) {
                parts.push_back(Trim(s.substr(start, i - start)));
                start = i + 1;
            }
        }
        parts.push_back(Trim(s.substr(start)));
        return parts;
    }

    static bool Number(std::string_view s, u32* value) {
        if (s.empty() || s.size() > 9)
            return false;
        u32 v = 0;
        for (char c : s) {
            if (!IsDigit(c))
                return false;
            v = v * 10 + u32(c - '0');
        }
        *value = v;
        return true;
    }

    // A register name and number at the front of s: "r12", "oPos", "c" (before '[').
    bool Register(std::string_view& s, u32* type, u32* index, bool allowBare) {
        for (const auto& n : s_namedRegs) {
            const std::string_view name = n.name;
            if (StartsWith(s, name) && (s.size() == name.size() || !IsDigit(s[name.size()]))) {
                // "oD0" must not be taken for "oDepth" and so on: named registers are whole words.
                const char next = s.size() > name.size() ? s[name.size()] : '\0';
                if (next == '\0' || next == '.' || next == '_' || next == '[' || next == ' ') {
                    *type = n.type;
                    *index = n.index;
                    s.remove_prefix(name.size());
                    return true;
                }
            }
        }
        static const char* const prefixes[] = {"oD", "oT", "oC", "o", "r", "v", "c", "a", "t", "s",
                                               "i", "b", "l", "p"};
        for (const char* prefix : prefixes) {
            const std::string_view p = prefix;
            if (!StartsWith(s, p))
                continue;
            size_t digits = p.size();
            while (digits < s.size() && IsDigit(s[digits]))
                ++digits;
            if (digits == p.size() && !(allowBare && digits < s.size() && s[digits] == '['))
                continue;
            u32 t = D3DSPR_TEMP;
            if (p == "oD") t = D3DSPR_ATTROUT;
            else if (p == "oT") t = D3DSPR_TEXCRDOUT;
            else if (p == "oC") t = D3DSPR_COLOROUT;
            else if (p == "o") t = D3DSPR_OUTPUT;
            else if (p == "r") t = D3DSPR_TEMP;
            else if (p == "v") t = D3DSPR_INPUT;
            else if (p == "c") t = D3DSPR_CONST;
            else if (p == "a" || p == "t") t = D3DSPR_ADDR;
            else if (p == "s") t = D3DSPR_SAMPLER;
            else if (p == "i") t = D3DSPR_CONSTINT;
            else if (p == "b") t = D3DSPR_CONSTBOOL;
            else if (p == "l") t = D3DSPR_LABEL;
            else if (p == "p") t = D3DSPR_PREDICATE;
            if ((p == "a" && m_version.pixel) || (p == "t" && !m_version.pixel))
                return Fail(Fmt("register '%s' does not exist in this version", prefix));
            if ((p == "o" && m_version.major != 3) || (p == "oT" && m_version.major == 3))
                return Fail(Fmt("register '%s' does not exist in this version", prefix));
            u32 n = 0;
            if (digits > p.size() && !Number(s.substr(p.size(), digits - p.size()), &n))
                return Fail("bad register number");
            if (n > D3DSP_REGNUM_MASK)
                return Fail(Fmt("register number %u out of range", n));
            *type = t;
            *index = n;
            s.remove_prefix(digits);
            return true;
        }
        return Fail(Fmt("unknown register '%.*s'", int(s.size()), s.data()));
    }

    // "[a0.x + 5]", "[5 + a0.x]", "[aL]": the relative-address token and the offset.
    bool Relative(std::string_view inner, u32* relToken, u32* offset) {
        std::string_view left = inner, right;
        const size_t plus = inner.find('+');
        if (plus != std::string_view::npos) {
            left = Trim(inner.substr(0, plus));
            right = Trim(inner.substr(plus + 1));
        } else {
            left = Trim(inner);
        }
        if (!left.empty() && IsDigit(left[0]))
            std::swap(left, right);
        u32 extra = 0;
        if (!right.empty() && !Number(right, &extra))
            return Fail(Fmt("bad offset '%.*s'", int(right.size()), right.data()));
        u32 type = 0, index = 0;
        std::string_view reg = left;
        if (!Register(reg, &type, &index, false))
            return false;
        if ((type != D3DSPR_ADDR || m_version.pixel) && type != D3DSPR_LOOP)
            return Fail("relative addressing needs a0 or aL");
        u32 component = 0;
        if (type == D3DSPR_ADDR) {
            if (reg.size() != 2 || reg[0] != '.' || ComponentOf(reg[1]) < 0)
                return Fail("relative addressing needs one component of a0 (a0.x)");
            component = u32(ComponentOf(reg[1]));
        } else if (!reg.empty()) {
            return Fail("aL takes no component");
        }
        *relToken = 0x80000000u | TypeBits(type) | index | ((component * 0x55u) << 16);
        *offset += extra;
        return true;
    }

    // A register with its optional relative address; appends the relative token to rel.
    bool Operand(std::string_view& s, u32* token, std::vector<u32>* rel) {
        u32 type = 0, index = 0;
        if (!Register(s, &type, &index, true))
            return false;
        if (!s.empty() && s[0] == '[') {
            if (!RegPrefix(type, m_version) || type == D3DSPR_RASTOUT || type == D3DSPR_DEPTHOUT)
                return Fail("this register cannot be addressed relatively");
            const size_t close = s.find(']');
            if (close == std::string_view::npos)
                return Fail("missing ']'");
            u32 relToken = 0;
            if (!Relative(s.substr(1, close - 1), &relToken, &index))
                return false;
            if (index > D3DSP_REGNUM_MASK)
                return Fail(Fmt("register number %u out of range", index));
            s.remove_prefix(close + 1);
            rel->push_back(relToken);
            *token = 0x80000000u | TypeBits(type) | index | D3DSHADER_ADDRMODE_RELATIVE;
            return true;
        }
        *token = 0x80000000u | TypeBits(type) | index;
        return true;
    }

    bool Dest(std::string_view s, u32 suffixBits, std::vector<u32>* tokens) {
        u32 token = 0;
        std::vector<u32> rel;
        if (!Operand(s, &token, &rel))
            return false;
        u32 mask = 0xF;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            mask = 0;
            int last = -1;
            while (!s.empty() && ComponentOf(s[0]) >= 0) {
                const int c = ComponentOf(s[0]);
                if (c <= last)
                    return Fail("write mask components out of order");
                mask |= 1u << c;
                last = c;
                s.remove_prefix(1);
            }
            if (!mask)
                return Fail("empty write mask");
        }
        if (!s.empty())
            return Fail(Fmt("unexpected '%.*s' after the destination", int(s.size()), s.data()));
        tokens->push_back(token | (mask << 16) | suffixBits);
        tokens->insert(tokens->end(), rel.begin(), rel.end());
        return true;
    }

    bool Source(std::string_view s, std::vector<u32>* tokens) {
        bool neg = false, comp = false, isNot = false;
        if (StartsWith(s, "1-")) {
            comp = true;
            s = Trim(s.substr(2));
        } else if (StartsWith(s, "-")) {
            neg = true;
            s = Trim(s.substr(1));
        } else if (StartsWith(s, "!")) {
            isNot = true;
            s = Trim(s.substr(1));
        }
        u32 token = 0;
        std::vector<u32> rel;
        if (!Operand(s, &token, &rel))
            return false;
        std::string_view suffix;
        if (!s.empty() && s[0] == '_') {
            size_t end = 1;
            while (end < s.size() && s[end] != '.')
                ++end;
            suffix = s.substr(0, end);
            s.remove_prefix(end);
        }
        const char* prefix = comp ? "1-" : isNot ? "!" : neg ? "-" : "";
        const SrcMod* mod = nullptr;
        for (const auto& m : s_srcMods)
            if (std::strcmp(m.prefix, prefix) == 0 && suffix == m.suffix)
                mod = &m;
        if (!mod)
            return Fail(Fmt("unknown source modifier '%.*s'", int(suffix.size()), suffix.data()));
        u32 swizzle = 0xE4;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            int comps[4];
            int n = 0;
            while (!s.empty() && n < 4 && ComponentOf(s[0]) >= 0) {
                comps[n++] = ComponentOf(s[0]);
                s.remove_prefix(1);
            }
            if (n == 0)
                return Fail("empty swizzle");
            for (int i = n; i < 4; ++i)
                comps[i] = comps[n - 1];
            swizzle = u32(comps[0] | (comps[1] << 2) | (comps[2] << 4) | (comps[3] << 6));
        }
        if (!s.empty())
            return Fail(Fmt("unexpected '%.*s' after a source", int(s.size()), s.data()));
        tokens->push_back(token | (swizzle << 16) | (u32(mod->value) << 24));
        tokens->insert(tokens->end(), rel.begin(), rel.end());
        return true;
    }

    bool Float(std::string_view s, u32* bits) {
        const std::string text(s);
        if (StartsWith(s, "0x") || StartsWith(s, "0X")) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(text.c_str(), &end, 16);
            if (*end || v > 0xFFFFFFFFull || text.size() < 3)
                return Fail(Fmt("bad bit pattern '%s'", text.c_str()));
            *bits = u32(v);
            return true;
        }
        char* end = nullptr;
        const f32 f = std::strtof(text.c_str(), &end);
        if (text.empty() || *end || !std::isfinite(f))
            return Fail(Fmt("bad number '%s'", text.c_str()));
        std::memcpy(bits, &f, 4);
        return true;
    }

    bool Integer(std::string_view s, u32* value) {
        const std::string text(s);
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end || v < INT32_MIN || v > INT32_MAX)
            return Fail(Fmt("bad integer '%s'", text.c_str()));
        *value = u32(i32(v));
        return true;
    }

    bool Instruction(std::string_view line) {
        size_t space = 0;
        while (space < line.size() && line[space] != ' ' && line[space] != '\t')
            ++space;
        const std::string_view mnemonic = line.substr(0, space);
        const std::vector<std::string_view> operands = Operands(line.substr(space));
        std::string_view base = mnemonic;
        std::string_view suffixes;
        const size_t underscore = mnemonic.find('_');
        if (underscore != std::string_view::npos) {
            base = mnemonic.substr(0, underscore);
            suffixes = mnemonic.substr(underscore + 1);
        }
        const AsmOp* op = OpByName(base);
        if (!op)
            return Fail(Fmt("unknown instruction '%.*s'", int(mnemonic.size()), mnemonic.data()));
        std::vector<u32> params;
        u32 control = op->control;
        if (op->kind == K_DCL)
            return Declaration(suffixes, operands);
        u32 destBits = 0;
        while (!suffixes.empty()) {
            const size_t next = suffixes.find('_');
            const std::string_view s = suffixes.substr(0, next);
            suffixes = next == std::string_view::npos ? std::string_view() : suffixes.substr(next + 1);
            bool known = false;
            if (op->kind == K_CMP)
                for (u32 c = 1; c < 7; ++c)
                    if (s == s_comparisons[c] && !(control & 0x70000)) {
                        control |= c << 16;
                        known = true;
                    }
            if (op->dest)
                for (const auto& d : s_dstSuffixes)
                    if (s == d.name && !(destBits & d.bits)) {
                        destBits |= d.bits;
                        known = true;
                    }
            if (!known)
                return Fail(Fmt("unknown or repeated suffix '_%.*s'", int(s.size()), s.data()));
        }
        if (op->kind == K_CMP && !(control & 0x70000))
            return Fail(Fmt("%s needs a comparison (_gt, _eq, _ge, _lt, _ne, _le)", op->name));
        const u32 sources = SourceCount(*op, m_version.major);
        const u32 values = op->kind == K_DEF || op->kind == K_DEFI || op->kind == K_DEFB;
        const size_t want = op->dest + (values ? (op->kind == K_DEFB ? 1 : 4) : sources);
        if (operands.size() != want)
            return Fail(Fmt("%s takes %zu operands, not %zu", op->name, want, operands.size()));
        size_t next = 0;
        if (op->dest && !Dest(operands[next++], destBits, &params))
            return false;
        if (op->kind == K_DEF) {
            for (u32 i = 0; i < 4; ++i) {
                u32 bits = 0;
                if (!Float(operands[next++], &bits))
                    return false;
                params.push_back(bits);
            }
        } else if (op->kind == K_DEFI) {
            for (u32 i = 0; i < 4; ++i) {
                u32 value = 0;
                if (!Integer(operands[next++], &value))
                    return false;
                params.push_back(value);
            }
        } else if (op->kind == K_DEFB) {
            const std::string_view v = operands[next++];
            u32 value = 0;
            if (v == "true")
                value = 1;
            else if (v == "false")
                value = 0;
            else if (!Integer(v, &value))
                return false;
            params.push_back(value);
        } else {
            for (u32 i = 0; i < sources; ++i)
                if (!Source(operands[next++], &params))
                    return false;
        }
        if (params.size() > 15)
            return Fail("instruction too long");
        m_out->push_back(op->opcode | control | (u32(params.size()) << D3DSI_INSTLENGTH_SHIFT));
        m_out->insert(m_out->end(), params.begin(), params.end());
        return true;
    }

    bool Declaration(std::string_view suffix, const std::vector<std::string_view>& operands) {
        if (operands.size() != 1)
            return Fail("dcl takes one register");
        u32 token = 0x80000000u;
        if (suffix == "2d")
            token |= D3DSTT_2D;
        else if (suffix == "cube")
            token |= D3DSTT_CUBE;
        else if (suffix == "volume")
            token |= D3DSTT_VOLUME;
        else if (!suffix.empty()) {
            size_t digits = suffix.size();
            while (digits > 0 && IsDigit(suffix[digits - 1]))
                --digits;
            const std::string_view usage = suffix.substr(0, digits);
            u32 usageIndex = 0;
            if (digits < suffix.size() && !Number(suffix.substr(digits), &usageIndex))
                return Fail("bad usage index");
            if (usageIndex > 15)
                return Fail(Fmt("usage index %u out of range", usageIndex));
            u32 found = 0xFFFFFFFF;
            for (u32 u = 0; u < std::size(s_usages); ++u)
                if (usage == s_usages[u])
                    found = u;
            if (found == 0xFFFFFFFF)
                return Fail(Fmt("unknown declaration '_%.*s'", int(suffix.size()), suffix.data()));
            token |= found | (usageIndex << 16);
        }
        std::vector<u32> params{token};
        if (!Dest(operands[0], 0, &params))
            return false;
        if (params.size() != 2)
            return Fail("dcl with relative addressing");
        // Samplers take a texture type, every other register a usage (or nothing).
        const bool sampler = TypeOf(params[1]) == D3DSPR_SAMPLER;
        if (sampler != ((token & D3DSP_TEXTURETYPE_MASK) != 0))
            return Fail(sampler ? "a sampler is declared with dcl_2d, dcl_cube or dcl_volume"
                                : "only samplers take a texture type");
        m_out->push_back(D3DSIO_DCL | (2u << D3DSI_INSTLENGTH_SHIFT));
        m_out->insert(m_out->end(), params.begin(), params.end());
        return true;
    }

    std::vector<u32>* m_out;
    std::string* m_error;
    u32 m_line = 0;
    Version m_version;
};

// ---------------------------------------------------------------------------------------------
// Disassembler
// ---------------------------------------------------------------------------------------------
class CDisassembler {
public:
    CDisassembler(const u32* tokens, size_t count, std::string* error)
        : m_tokens(tokens), m_count(count), m_error(error) {}

    bool Run(std::string* text) {
        if (!m_tokens || m_count == 0)
            return Fail("empty token stream");
        const u32 version = m_tokens[0];
        const u32 kind = version >> 16;
        if ((kind != 0xFFFE && kind != 0xFFFF) || (version & 0xFFFF) != ((version & 0xFF00) | 0) ||
            !(((version >> 8) & 0xFF) == 2 || ((version >> 8) & 0xFF) == 3))
            return Fail(Fmt("unsupported version token 0x%08x", version));
        m_version = {kind == 0xFFFF, (version >> 8) & 0xFF};
        std::string out = Fmt("%s_%u_0\n", m_version.pixel ? "ps" : "vs", m_version.major);
        size_t pos = 1;
        while (pos < m_count) {
            const u32 t = m_tokens[pos];
            const u32 opcode = t & D3DSI_OPCODE_MASK;
            if (opcode == D3DSIO_END) {
                if (t != D3DVS_END)
                    return Fail(Fmt("bad end token 0x%08x", t));
                *text = std::move(out);
                return true;
            }
            if (opcode == D3DSIO_COMMENT) {
                const size_t len = (t & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT;
                if ((t & 0x80000000u) || len > m_count - pos - 1)
                    return Fail(Fmt("token %zu: bad comment", pos));
                pos += 1 + len;
                continue;
            }
            const size_t len = (t & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
            if (len > m_count - pos - 1)
                return Fail(Fmt("token %zu: instruction runs past the end", pos));
            m_pos = pos + 1;
            m_end = m_pos + len;
            std::string line;
            if (!Instruction(pos, t, &line))
                return false;
            if (m_pos != m_end)
                return Fail(Fmt("token %zu: length %zu does not match the operands", pos, len));
            out += line;
            out += '\n';
            pos = m_end;
        }
        return Fail("no end token");
    }

private:
    bool Fail(const std::string& text) {
        if (m_error)
            *m_error = text;
        return false;
    }

    bool Next(u32* token) {
        if (m_pos >= m_end)
            return Fail(Fmt("token %zu: operands run past the instruction", m_pos));
        *token = m_tokens[m_pos++];
        return true;
    }

    bool RegisterText(u32 token, std::string* text) {
        const u32 type = TypeOf(token), index = token & D3DSP_REGNUM_MASK;
        if (!(token & 0x80000000u))
            return Fail(Fmt("token %zu: 0x%08x is not a parameter", m_pos - 1, token));
        for (const auto& n : s_namedRegs)
            if (n.type == type && n.index == index) {
                *text = n.name;
                return true;
            }
        const char* prefix = RegPrefix(type, m_version);
        if (!prefix || type == D3DSPR_RASTOUT || type == D3DSPR_DEPTHOUT || type == D3DSPR_LOOP ||
            type == D3DSPR_MISCTYPE)
            return Fail(Fmt("token %zu: register type %u number %u has no name", m_pos - 1, type, index));
        *text = Fmt("%s%u", prefix, index);
        return true;
    }

    // The register with its relative address; `bits` are the bits this operand kind may use.
    bool Operand(u32 token, u32 bits, std::string* text) {
        if (!(token & 0x80000000u))
            return Fail(Fmt("token %zu: 0x%08x is not a parameter", m_pos - 1, token));
        if (token & ~(bits | 0x80000000u | D3DSP_REGTYPE_MASK | D3DSP_REGTYPE_MASK2 | D3DSP_REGNUM_MASK |
                      D3DSHADER_ADDRMODE_RELATIVE))
            return Fail(Fmt("token %zu: 0x%08x has bits the assembler cannot write", m_pos - 1, token));
        std::string reg;
        if (!(token & D3DSHADER_ADDRMODE_RELATIVE))
            return RegisterText(token, text);
        const u32 type = TypeOf(token), index = token & D3DSP_REGNUM_MASK;
        const char* prefix = RegPrefix(type, m_version);
        if (!prefix)
            return Fail(Fmt("token %zu: register type %u cannot be addressed relatively", m_pos - 1, type));
        u32 rel = 0;
        if (!Next(&rel))
            return false;
        const u32 relType = TypeOf(rel);
        std::string relText;
        if (relType == D3DSPR_ADDR && !m_version.pixel) {
            const u32 comp = (rel >> 16) & 3;
            if (rel != (0x80000000u | TypeBits(relType) | (rel & D3DSP_REGNUM_MASK) | ((comp * 0x55u) << 16)))
                return Fail(Fmt("token %zu: relative-address token 0x%08x has bits the assembler cannot write",
                                m_pos - 1, rel));
            relText = Fmt("a%u.%c", rel & D3DSP_REGNUM_MASK, s_components[comp]);
        } else if (relType == D3DSPR_LOOP && rel == (0x80000000u | TypeBits(D3DSPR_LOOP))) {
            relText = "aL";
        } else {
            return Fail(Fmt("token %zu: bad relative-address token 0x%08x", m_pos - 1, rel));
        }
        *text = index ? Fmt("%s[%s + %u]", prefix, relText.c_str(), index) : Fmt("%s[%s]", prefix, relText.c_str());
        return true;
    }

    bool DestText(u32 token, bool allowModifiers, std::string* suffix, std::string* text) {
        if (!Operand(token, D3DSP_WRITEMASK_ALL | (allowModifiers ? D3DSP_DSTMOD_MASK | D3DSP_DSTSHIFT_MASK : 0),
                     text))
            return false;
        const u32 mods = token & (D3DSP_DSTMOD_MASK | D3DSP_DSTSHIFT_MASK);
        u32 matched = 0;
        for (const auto& d : s_dstSuffixes) {
            const bool shift = d.bits >= (1u << 24);
            if (shift ? (mods & D3DSP_DSTSHIFT_MASK) == d.bits : (mods & d.bits) != 0) {
                *suffix += '_';
                *suffix += d.name;
                matched |= d.bits;
            }
        }
        if (matched != mods)
            return Fail(Fmt("token %zu: destination modifier 0x%08x has no name", m_pos - 1, mods));
        const u32 mask = (token & D3DSP_WRITEMASK_ALL) >> 16;
        if (mask == 0)
            return Fail(Fmt("token %zu: empty write mask", m_pos - 1));
        if (mask != 0xF) {
            *text += '.';
            for (u32 c = 0; c < 4; ++c)
                if (mask & (1u << c))
                    *text += s_components[c];
        }
        return true;
    }

    bool SourceText(u32 token, std::string* text) {
        std::string reg;
        if (!Operand(token, D3DSP_SWIZZLE_MASK | D3DSP_SRCMOD_MASK, &reg))
            return false;
        const u32 modValue = (token & D3DSP_SRCMOD_MASK) >> 24;
        const SrcMod* mod = nullptr;
        for (const auto& m : s_srcMods)
            if (m.value == modValue)
                mod = &m;
        if (!mod)
            return Fail(Fmt("token %zu: source modifier %u has no name", m_pos - 1, modValue));
        *text = std::string(mod->prefix) + reg + mod->suffix;
        const u32 swizzle = (token & D3DSP_SWIZZLE_MASK) >> 16;
        if (swizzle != 0xE4) {
            u32 comps[4];
            for (u32 i = 0; i < 4; ++i)
                comps[i] = (swizzle >> (2 * i)) & 3;
            // Shortest form that replicates back to the same swizzle.
            u32 n = 4;
            while (n > 1 && comps[n - 1] == comps[n - 2])
                --n;
            *text += '.';
            for (u32 i = 0; i < n; ++i)
                *text += s_components[comps[i]];
        }
        return true;
    }

    bool Instruction(size_t pos, u32 t, std::string* line) {
        const u32 opcode = t & D3DSI_OPCODE_MASK;
        const AsmOp* op = OpByToken(opcode, t);
        if (!op)
            return Fail(Fmt("token %zu: unknown opcode %u", pos, opcode));
        const u32 allowedControl = op->kind == K_CMP ? 0x70000u : (opcode == D3DSIO_TEX ? 0x30000u : 0u);
        if (t & ~(D3DSI_OPCODE_MASK | D3DSI_INSTLENGTH_MASK | allowedControl))
            return Fail(Fmt("token %zu: instruction token 0x%08x has bits the assembler cannot write", pos, t));
        std::string name = op->name, suffix, operands;
        if (op->kind == K_CMP) {
            const u32 c = (t >> 16) & 7;
            if (c == 0 || c > 6)
                return Fail(Fmt("token %zu: bad comparison %u", pos, c));
            suffix += '_';
            suffix += s_comparisons[c];
        }
        if (op->kind == K_DCL) {
            u32 decl = 0, reg = 0;
            if (!Next(&decl) || !Next(&reg))
                return false;
            std::string regText, regSuffix;
            if (!DestText(reg, false, &regSuffix, &regText))
                return false;
            if (TypeOf(reg) == D3DSPR_SAMPLER) {
                const u32 textureType = decl & D3DSP_TEXTURETYPE_MASK;
                const char* typeName = textureType == D3DSTT_2D     ? "2d"
                                       : textureType == D3DSTT_CUBE ? "cube"
                                       : textureType == D3DSTT_VOLUME ? "volume"
                                                                      : nullptr;
                if (!typeName || decl != (0x80000000u | textureType))
                    return Fail(Fmt("token %zu: bad sampler declaration 0x%08x", pos + 1, decl));
                *line = Fmt("dcl_%s %s", typeName, regText.c_str());
                return true;
            }
            const u32 usage = decl & 0x1F, usageIndex = (decl & D3DSP_DCL_USAGEINDEX_MASK) >> 16;
            if (decl != (0x80000000u | usage | (usageIndex << 16)) || usage >= std::size(s_usages))
                return Fail(Fmt("token %zu: bad declaration 0x%08x", pos + 1, decl));
            if (decl == 0x80000000u && m_version.pixel && m_version.major == 2)
                *line = "dcl " + regText;
            else if (usageIndex)
                *line = Fmt("dcl_%s%u %s", s_usages[usage], usageIndex, regText.c_str());
            else
                *line = Fmt("dcl_%s %s", s_usages[usage], regText.c_str());
            return true;
        }
        if (op->dest) {
            u32 dest = 0;
            if (!Next(&dest) || !DestText(dest, true, &suffix, &operands))
                return false;
        }
        if (op->kind == K_DEF || op->kind == K_DEFI || op->kind == K_DEFB) {
            const u32 values = op->kind == K_DEFB ? 1 : 4;
            for (u32 i = 0; i < values; ++i) {
                u32 v = 0;
                if (!Next(&v))
                    return false;
                if (op->kind == K_DEF) {
                    f32 f;
                    std::memcpy(&f, &v, 4);
                    operands += std::isfinite(f) ? Fmt(", %.9g", f) : Fmt(", 0x%08x", v);
                } else if (op->kind == K_DEFB) {
                    operands += v == 0 ? ", false" : v == 1 ? ", true" : Fmt(", %d", i32(v));
                } else {
                    operands += Fmt(", %d", i32(v));
                }
            }
        } else {
            const u32 sources = SourceCount(*op, m_version.major);
            for (u32 i = 0; i < sources; ++i) {
                u32 src = 0;
                std::string text;
                if (!Next(&src) || !SourceText(src, &text))
                    return false;
                if (!operands.empty())
                    operands += ", ";
                operands += text;
            }
        }
        *line = name + suffix;
        if (!operands.empty())
            *line += ' ' + operands;
        return true;
    }

    const u32* m_tokens;
    size_t m_count;
    std::string* m_error;
    Version m_version;
    size_t m_pos = 0, m_end = 0;
};

bool ReadFile(const std::string& path, std::string* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *data = s.str();
    return !in.bad();
}

bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    out.close();
    return !out.fail();
}

}  // namespace

bool ShAssemble(std::string_view text, std::vector<u32>* tokens, std::string* error) {
    std::vector<u32> out;
    CAssembler assembler(&out, error);
    if (!assembler.Run(text))
        return false;
    if (tokens)
        *tokens = std::move(out);
    return true;
}

bool ShDisassemble(const u32* tokens, size_t count, std::string* text, std::string* error) {
    std::string out;
    CDisassembler disassembler(tokens, count, error);
    if (!disassembler.Run(&out))
        return false;
    if (text)
        *text = std::move(out);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Build step and command line
// ---------------------------------------------------------------------------------------------
std::string ShArrayName(const std::string& source) {
    size_t start = source.find_last_of("/\\");
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = source.find('.', start);
    if (end == std::string::npos)
        end = source.size();
    std::string name = "g_sh";
    for (size_t i = start; i < end; ++i) {
        const char c = source[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c))
            name += c;
    }
    return name;
}

bool ShWriteTokenArrays(const std::vector<std::string>& sources, const std::string& output,
                        std::string* error) {
    std::string out = "// Made by ShaderAsm from the shader sources at build time.\n"
                      "#include \"Core/Basics/Types.h\"\n";
    std::vector<std::string> names;
    for (const auto& source : sources) {
        std::string text, reason;
        if (!ReadFile(source, &text)) {
            *error = source + ": cannot read";
            return false;
        }
        std::vector<u32> tokens;
        if (!ShAssemble(text, &tokens, &reason)) {
            *error = source + ": " + reason;
            return false;
        }
        ShProgram program;
        if (!ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason)) {
            *error = source + ": refused by the device: " + reason;
            return false;
        }
        const std::string name = ShArrayName(source);
        for (const auto& n : names)
            if (n == name) {
                *error = source + ": a second source named " + name;
                return false;
            }
        if (name.size() == 4) {
            *error = source + ": the file name gives no symbol";
            return false;
        }
        names.push_back(name);
        out += Fmt("\nextern const u32 %s[];\nextern const u32 %sTokens;\nconst u32 %sTokens = %zu;\nconst u32 %s[] = {",
                   name.c_str(), name.c_str(), name.c_str(), tokens.size(), name.c_str());
        for (size_t i = 0; i < tokens.size(); ++i)
            out += Fmt("%s0x%08x,", i % 6 == 0 ? "\n    " : " ", tokens[i]);
        out += "\n};\n";
    }
    if (!WriteFile(output, out)) {
        *error = output + ": cannot write";
        return false;
    }
    return true;
}

int ShaderAsmRun(int argc, const char* const* argv, std::string* out, std::string* errors) {
    const std::string usage =
        "usage: ShaderAsm assemble <source> <tokens.bin>\n"
        "       ShaderAsm disassemble <tokens.bin>\n"
        "       ShaderAsm arrays <output.cpp> <source>...\n";
    if (argc < 2) {
        *errors = usage;
        return 2;
    }
    const std::string command = argv[1];
    if (command == "assemble" && argc == 4) {
        std::string text, reason;
        if (!ReadFile(argv[2], &text)) {
            *errors = std::string(argv[2]) + ": cannot read\n";
            return 1;
        }
        std::vector<u32> tokens;
        if (!ShAssemble(text, &tokens, &reason)) {
            *errors = std::string(argv[2]) + ": " + reason + "\n";
            return 1;
        }
        std::string bytes;
        for (u32 t : tokens)
            for (u32 b = 0; b < 4; ++b)
                bytes += char((t >> (8 * b)) & 0xFF);
        if (!WriteFile(argv[3], bytes)) {
            *errors = std::string(argv[3]) + ": cannot write\n";
            return 1;
        }
        return 0;
    }
    if (command == "disassemble" && argc == 3) {
        std::string bytes, reason;
        if (!ReadFile(argv[2], &bytes)) {
            *errors = std::string(argv[2]) + ": cannot read\n";
            return 1;
        }
        if (bytes.size() % 4) {
            *errors = std::string(argv[2]) + ": not a whole number of tokens\n";
            return 1;
        }
        std::vector<u32> tokens(bytes.size() / 4);
        for (size_t i = 0; i < tokens.size(); ++i)
            for (u32 b = 0; b < 4; ++b)
                tokens[i] |= u32(u8(bytes[i * 4 + b])) << (8 * b);
        if (!ShDisassemble(tokens.data(), tokens.size(), out, &reason)) {
            *errors = std::string(argv[2]) + ": " + reason + "\n";
            return 1;
        }
        return 0;
    }
    if (command == "arrays" && argc >= 4) {
        std::vector<std::string> sources(argv + 3, argv + argc);
        std::string reason;
        if (!ShWriteTokenArrays(sources, argv[2], &reason)) {
            *errors = reason + "\n";
            return 1;
        }
        return 0;
    }
    *errors = usage;
    return 2;
}
