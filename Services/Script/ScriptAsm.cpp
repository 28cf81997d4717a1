// Services/Script/ScriptAsm.cpp
#include "Services/Script/ScriptAsm.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Services/Script/ScriptContext.h"
#include "Services/Token/Token.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Words ------------------------------------------------------------------------------------

struct Word {
    const char* text = nullptr;
    u32 length = 0;

    bool Is(const char* keyword) const {
        return StrLen(keyword) == length && !StrCmpI(text, keyword, length);
    }
};

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == ',';
}

// The words of one line, up to its comment.
class CLineWords {
public:
    CLineWords(const char* begin, const char* end) : m_cur(begin), m_end(end) {}

    bool Next(Word* word) {
        while (m_cur < m_end && IsSeparator(*m_cur))
            ++m_cur;
        if (m_cur == m_end || *m_cur == ';')
            return false;
        const char* start = m_cur;
        while (m_cur < m_end && !IsSeparator(*m_cur) && *m_cur != ';')
            ++m_cur;
        word->text = start;
        word->length = u32(m_cur - start);
        return true;
    }

private:
    const char* m_cur;
    const char* m_end;
};

bool IsIdentifier(const Word& w) {
    if (!w.length)
        return false;
    for (u32 i = 0; i < w.length; ++i) {
        char c = w.text[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// Decimal or 0x hexadecimal with an optional '-': the value as 64 bits (two's complement) when it
// lies within [minimum, maximum].
bool ParseInteger(const Word& w, i64 minimum, u64 maximum, u64* value) {
    const char* p = w.text;
    const char* end = w.text + w.length;
    bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    u32 base = 10;
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (p == end)
        return false;
    u64 magnitude = 0;
    for (; p < end; ++p) {
        u32 digit;
        if (*p >= '0' && *p <= '9')
            digit = u32(*p - '0');
        else if (base == 16 && ((*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')))
            digit = StrHexValue(*p);
        else
            return false;
        if (magnitude > (~u64(0) - digit) / base)
            return false;
        magnitude = magnitude * base + digit;
    }
    if (negative) {
        if (minimum >= 0 || magnitude > u64(-(minimum + 1)) + 1)
            return false;
        *value = ~magnitude + 1;
        return true;
    }
    if (magnitude > maximum)
        return false;
    *value = magnitude;
    return true;
}

bool ParseFloat(const Word& w, f32* value) {
    char buffer[64];
    if (!w.length || w.length >= sizeof(buffer))
        return false;
    std::memcpy(buffer, w.text, w.length);
    buffer[w.length] = 0;
    char* end = nullptr;
    *value = std::strtof(buffer, &end);
    return end == buffer + w.length;
}

// ---- Assembler --------------------------------------------------------------------------------

enum : u32 {
    ASM_PUSH = SCRIPT_OPS,  // picks PUSH32 or PUSH64
    ASM_BYTES,
};

struct Mnemonic {
    const char* name;
    u32 id;
};

const Mnemonic s_mnemonics[] = {
    {"END", SCRIPT_OP_END},
    {"LOAD", SCRIPT_OP_LOAD},
    {"STORE", SCRIPT_OP_STORE},
    {"PUSH32", SCRIPT_OP_PUSH32},
    {"PUSH64", SCRIPT_OP_PUSH64},
    {"POP", SCRIPT_OP_POP},
    {"ADD", SCRIPT_OP_ADD},
    {"SUB", SCRIPT_OP_SUB},
    {"MUL", SCRIPT_OP_MUL},
    {"DIV", SCRIPT_OP_DIV},
    {"LESS", SCRIPT_OP_LESS},
    {"EQUAL", SCRIPT_OP_EQUAL},
    {"NOT_EQUAL", SCRIPT_OP_NOT_EQUAL},
    {"AND", SCRIPT_OP_AND},
    {"OR", SCRIPT_OP_OR},
    {"JUMP_IF_FALSE", SCRIPT_OP_JUMP_IF_FALSE},
    {"JUMP_IF_TRUE", SCRIPT_OP_JUMP_IF_TRUE},
    {"JUMP", SCRIPT_OP_JUMP},
    {"CALL", SCRIPT_OP_CALL},
    {"MOD", SCRIPT_OP_MOD},
    {"PUSH", ASM_PUSH},
    {"BYTES", ASM_BYTES},
};

struct Label {
    Word name;
    u32 offset;
};

struct Fixup {
    Word name;
    u32 at;  // offset of the u16 operand
    u32 line;
};

struct PushValue {
    u32 type = SCRIPT_TYPE_NULL;
    u64 payload = 0;
};

class CAssembler {
public:
    CAssembler(TArray<u8>* code, ScriptAsmError* error, const char* const* natives, u32 nativeCount)
        : m_code(code), m_error(error), m_natives(natives), m_nativeCount(nativeCount) {}

    bool Assemble(const char* text) {
        m_code->Clear();
        const char* line = text;
        for (m_line = 1;; ++m_line) {
            const char* end = line;
            while (*end && *end != '\n')
                ++end;
            if (!Line(line, end))
                return false;
            if (!*end)
                break;
            line = end + 1;
        }
        return ResolveFixups();
    }

private:
    template <typename... Args>
    bool Fail(const char* format, const Args&... args) {
        if (m_error) {
            m_error->line = m_line;
            StrPrintf(m_error->message, u32(sizeof(m_error->message)), format, args...);
        }
        return false;
    }
    bool FailWord(const char* what, const Word& w) { return Fail("%s '%.*s'", what, int(w.length), w.text); }

    void Emit(u8 byte) { m_code->Add(byte); }
    void EmitLe(u64 value, u32 bytes) {
        for (u32 i = 0; i < bytes; ++i)
            Emit(u8(value >> (8 * i)));
    }

    bool Line(const char* begin, const char* end) {
        CLineWords words(begin, end);
        Word w;
        bool any = words.Next(&w);
        // Labels first.
        while (any && w.length && w.text[w.length - 1] == ':') {
            Word name{w.text, w.length - 1};
            if (!IsIdentifier(name))
                return FailWord("bad label", name);
            if (FindLabel(name))
                return FailWord("label defined twice", name);
            m_labels.Add({name, m_code->Count()});
            any = words.Next(&w);
        }
        if (!any)
            return true;
        const Mnemonic* mnemonic = nullptr;
        for (const Mnemonic& m : s_mnemonics) {
            if (w.Is(m.name))
                mnemonic = &m;
        }
        if (!mnemonic)
            return FailWord("unknown mnemonic", w);
        if (!Instruction(mnemonic->id, words))
            return false;
        if (words.Next(&w))
            return FailWord("unexpected", w);
        return true;
    }

    bool Instruction(u32 id, CLineWords& words) {
        Word w;
        u64 value = 0;
        switch (id) {
            case ASM_BYTES: {
                bool any = false;
                while (words.Next(&w)) {
                    if (!ParseInteger(w, 0, 255, &value))
                        return FailWord("bad byte", w);
                    Emit(u8(value));
                    any = true;
                }
                return any ? true : Fail("BYTES needs at least one byte");
            }
            case SCRIPT_OP_LOAD:
            case SCRIPT_OP_STORE:
                if (!words.Next(&w))
                    return Fail("missing variable index");
                if (!ParseInteger(w, 0, 255, &value))
                    return FailWord("bad variable index", w);
                Emit(u8(id));
                Emit(u8(value));
                return true;
            case SCRIPT_OP_JUMP:
            case SCRIPT_OP_JUMP_IF_FALSE:
            case SCRIPT_OP_JUMP_IF_TRUE:
                if (!words.Next(&w))
                    return Fail("missing jump target");
                Emit(u8(id));
                if (IsIdentifier(w)) {
                    m_fixups.Add({w, m_code->Count(), m_line});
                    EmitLe(0, 2);
                    return true;
                }
                if (!ParseInteger(w, 0, 0xFFFF, &value))
                    return FailWord("bad jump target", w);
                EmitLe(value, 2);
                return true;
            case SCRIPT_OP_CALL:
                if (!words.Next(&w))
                    return Fail("missing function");
                if (IsIdentifier(w)) {
                    u32 index = FindNative(w);
                    if (index == ~0u)
                        return FailWord("unknown function", w);
                    value = index;
                } else if (!ParseInteger(w, 0, 0xFFFF, &value)) {
                    return FailWord("bad function index", w);
                }
                Emit(u8(id));
                EmitLe(value, 2);
                return true;
            case ASM_PUSH:
            case SCRIPT_OP_PUSH32:
            case SCRIPT_OP_PUSH64:
                return Push(id, words);
            default:
                Emit(u8(id));
                return true;
        }
    }

    bool Push(u32 id, CLineWords& words) {
        Word w;
        if (!words.Next(&w))
            return Fail("missing value");
        PushValue v;
        u64 value = 0;
        bool tokenKeyword = false;
        bool raw = false;
        if (w.Is("null")) {
            v.type = SCRIPT_TYPE_NULL;
        } else if (w.Is("num") || w.Is("int") || w.Is("tok") || w.Is("raw")) {
            Word kind = w;
            if (!words.Next(&w))
                return FailWord("missing operand of", kind);
            if (kind.Is("num")) {
                f32 f;
                if (!ParseFloat(w, &f))
                    return FailWord("bad number", w);
                v = {SCRIPT_TYPE_NUMBER, std::bit_cast<u32>(f)};
            } else if (kind.Is("int")) {
                if (!ParseInteger(w, -0x80000000ll, 0xFFFFFFFFu, &value))
                    return FailWord("bad integer", w);
                v = {SCRIPT_TYPE_INT, u32(value)};
            } else if (kind.Is("tok")) {
                tokenKeyword = true;
                if (IsIdentifier(w)) {
                    char name[64];
                    if (w.length >= sizeof(name))
                        return FailWord("bad token", w);
                    std::memcpy(name, w.text, w.length);
                    name[w.length] = 0;
                    v = {SCRIPT_TYPE_TOKEN, TokenFromString(name)};
                } else if (ParseInteger(w, 0, ~u64(0), &value)) {
                    v = {SCRIPT_TYPE_TOKEN, value};
                } else {
                    return FailWord("bad token", w);
                }
            } else {
                raw = true;
                if (!ParseInteger(w, 0, 255, &value))
                    return FailWord("bad type", w);
                v.type = u32(value);
                if (!words.Next(&w))
                    return Fail("missing payload");
                if (!ParseInteger(w, 0, ~u64(0), &v.payload))
                    return FailWord("bad payload", w);
            }
        } else {
            f32 f;
            if (!ParseFloat(w, &f))
                return FailWord("bad value", w);
            v = {SCRIPT_TYPE_NUMBER, std::bit_cast<u32>(f)};
        }
        u32 op = id;
        if (id == ASM_PUSH) {
            bool wide = tokenKeyword || (raw && (v.type == SCRIPT_TYPE_TOKEN || v.payload > 0xFFFFFFFFu));
            op = wide ? SCRIPT_OP_PUSH64 : SCRIPT_OP_PUSH32;
        }
        if (op == SCRIPT_OP_PUSH32 && tokenKeyword)
            return Fail("a token needs PUSH64");
        if (op == SCRIPT_OP_PUSH32 && v.payload > 0xFFFFFFFFu)
            return Fail("payload does not fit PUSH32");
        Emit(u8(op));
        Emit(u8(v.type));
        EmitLe(v.payload, op == SCRIPT_OP_PUSH32 ? 4 : 8);
        return true;
    }

    const Label* FindLabel(const Word& name) const {
        for (const Label& label : m_labels) {
            if (label.name.length == name.length && !std::memcmp(label.name.text, name.text, name.length))
                return &label;
        }
        return nullptr;
    }

    u32 FindNative(const Word& name) const {
        for (u32 i = 0; i < m_nativeCount; ++i) {
            const char* native = m_natives[i];
            if (native && StrLen(native) == name.length && !std::memcmp(native, name.text, name.length))
                return i;
        }
        return ~0u;
    }

    bool ResolveFixups() {
        for (const Fixup& fixup : m_fixups) {
            m_line = fixup.line;
            const Label* label = FindLabel(fixup.name);
            if (!label)
                return FailWord("unknown label", fixup.name);
            if (label->offset > 0xFFFF)
                return FailWord("label beyond offset 65535", fixup.name);
            (*m_code)[fixup.at] = u8(label->offset);
            (*m_code)[fixup.at + 1] = u8(label->offset >> 8);
        }
        return true;
    }

    TArray<u8>* m_code;
    ScriptAsmError* m_error;
    const char* const* m_natives;
    u32 m_nativeCount;
    u32 m_line = 0;
    TArray<Label> m_labels;
    TArray<Fixup> m_fixups;
};

}  // namespace

bool ScriptAssemble(const char* text, TArray<u8>* code, ScriptAsmError* error, const char* const* natives,
                    u32 nativeCount) {
    ASSERT(text && code);
    if (error)
        *error = ScriptAsmError();
    CAssembler assembler(code, error, natives, nativeCount);
    return assembler.Assemble(text);
}

// ---- Disassembler -----------------------------------------------------------------------------

namespace {

u64 ReadOperand(const u8* bytes, u32 count) {
    u64 value = 0;
    for (u32 i = 0; i < count; ++i)
        value |= u64(bytes[i]) << (8 * i);
    return value;
}

void AppendPush(TString<char>* text, u8 op, u32 type, u64 payload) {
    const char* name = op == SCRIPT_OP_PUSH32 ? "PUSH32" : "PUSH64";
    if (type == SCRIPT_TYPE_NULL && !payload) {
        text->AppendF("%s null", name);
        return;
    }
    if (op == SCRIPT_OP_PUSH32 && type == SCRIPT_TYPE_NUMBER) {
        // Printed digits only when they read back to the same bits (never for NaN).
        f32 value = std::bit_cast<f32>(u32(payload));
        char digits[48];
        StrPrintf(digits, u32(sizeof(digits)), "%.9g", value);
        f32 back = std::strtof(digits, nullptr);
        if (value == value && std::bit_cast<u32>(back) == u32(payload)) {
            text->AppendF("%s num %s", name, digits);
            return;
        }
    }
    if (op == SCRIPT_OP_PUSH32 && type == SCRIPT_TYPE_INT) {
        text->AppendF("%s int %d", name, i32(u32(payload)));
        return;
    }
    if (op == SCRIPT_OP_PUSH64 && type == SCRIPT_TYPE_TOKEN) {
        text->AppendF("%s tok 0x%016llx", name, payload);
        return;
    }
    text->AppendF("%s raw %u 0x%llx", name, type, payload);
}

}  // namespace

void ScriptDisassemble(const u8* code, u32 length, TString<char>* text) {
    ASSERT(text);
    ASSERT(code || !length);
    if (!code)
        length = 0;
    text->Assign("");
    u64 pc = 0;
    while (pc < length) {
        u8 op = code[pc];
        const u8* args = code + pc + 1;
        u64 size = op < SCRIPT_OPS ? g_scriptOpLength[op] : 1;
        bool cut = pc + size > length;
        if (op >= SCRIPT_OPS || cut) {
            if (cut)
                size = length - pc;
            text->Append("BYTES");
            for (u64 i = 0; i < size; ++i)
                text->AppendF(" 0x%02x", code[pc + i]);
        } else {
            const char* name = s_mnemonics[op].name;
            switch (op) {
                case SCRIPT_OP_LOAD:
                case SCRIPT_OP_STORE:
                    text->AppendF("%s %u", name, u32(args[0]));
                    break;
                case SCRIPT_OP_PUSH32:
                case SCRIPT_OP_PUSH64:
                    AppendPush(text, op, args[0], ReadOperand(args + 1, op == SCRIPT_OP_PUSH32 ? 4 : 8));
                    break;
                case SCRIPT_OP_JUMP:
                case SCRIPT_OP_JUMP_IF_FALSE:
                case SCRIPT_OP_JUMP_IF_TRUE:
                case SCRIPT_OP_CALL:
                    text->AppendF("%s %u", name, u32(ReadOperand(args, 2)));
                    break;
                default:
                    text->Append(name);
                    break;
            }
        }
        text->AppendF(" ; %llu", pc);
        if (op == SCRIPT_OP_PUSH64 && !cut && args[0] == SCRIPT_TYPE_TOKEN) {
            char letters[TOKEN_TEMP_CHARS];
            TokenToString(letters, TOKEN_TEMP_CHARS, ReadOperand(args + 1, 8));
            text->AppendF(" %s", letters);
        }
        text->AppendChar('\n');
        pc += size;
    }
}
