// Services/Script/ScriptContext.cpp
#include "Services/Script/ScriptContext.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Services/Token/Token.h"

#include <atomic>
#include <bit>
#include <cstring>

const u8 g_scriptOpLength[SCRIPT_OPS] = {
    1,   // END
    2,   // LOAD
    2,   // STORE
    6,   // PUSH32
    10,  // PUSH64
    1,   // POP
    1,   // ADD
    1,   // SUB
    1,   // MUL
    1,   // DIV
    1,   // LESS
    1,   // EQUAL
    1,   // NOT_EQUAL
    1,   // AND
    1,   // OR
    3,   // JUMP_IF_FALSE
    3,   // JUMP_IF_TRUE
    3,   // JUMP
    3,   // CALL
    1,   // MOD
};

const wchar* ScriptErrorText(EScriptError error) {
    static const wchar* const s_text[SCRIPT_ERRORS] = {
        u"No script error",
        u"Invalid instruction",
        u"Invalid arguments",
        u"Stack overflow",
        u"Stack underflow",
        u"Heap memory access violation",
        u"Inifinite loop",
        u"Unknown function",
        u"Recursion error",
    };
    return error < SCRIPT_ERRORS ? s_text[error] : u"Unknown script error";
}

namespace {

constexpr i32 SCRIPT_INT_MIN = -0x7FFFFFFF - 1;

// An unpacked value. Number and integer payloads keep their upper 4 bytes 0.
struct ScriptValue {
    u32 type = SCRIPT_TYPE_NULL;
    u64 payload = 0;
};

// Payload bytes of a type; unknown types count as null.
u32 PayloadBytes(u32 type) {
    switch (type) {
        case SCRIPT_TYPE_NUMBER:
        case SCRIPT_TYPE_INT:
            return 4;
        case SCRIPT_TYPE_TOKEN:
            return 8;
        default:
            return 0;
    }
}

u64 ReadLe(const u8* bytes, u32 count) {
    u64 value = 0;
    for (u32 i = 0; i < count; ++i)
        value |= u64(bytes[i]) << (8 * i);
    return value;
}

f32 AsFloat(const ScriptValue& v) {
    return std::bit_cast<f32>(u32(v.payload));
}

ScriptValue Number(f32 value) {
    return {SCRIPT_TYPE_NUMBER, std::bit_cast<u32>(value)};
}

ScriptValue Bool(bool value) {
    return Number(value ? 1.0f : 0.0f);
}

// Toward zero; NaN and anything outside the signed 32-bit range give INT_MIN.
i32 TruncToInt(f32 value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return SCRIPT_INT_MIN;
    return i32(value);
}

// The conditional jumps' test: null is not zero.
bool IsZero(const ScriptValue& v) {
    switch (v.type) {
        case SCRIPT_TYPE_NUMBER:
            return AsFloat(v) == 0.0f;
        case SCRIPT_TYPE_TOKEN:
            return v.payload == 0;
        case SCRIPT_TYPE_INT:
            return u32(v.payload) == 0;
        default:
            return false;
    }
}

// AND and OR: null is false, NaN is true.
bool IsTrue(const ScriptValue& v) {
    switch (v.type) {
        case SCRIPT_TYPE_NUMBER:
            return !(AsFloat(v) == 0.0f);
        case SCRIPT_TYPE_TOKEN:
            return v.payload != 0;
        case SCRIPT_TYPE_INT:
            return u32(v.payload) != 0;
        default:
            return false;
    }
}

class CScriptContext final : public IScriptContext {
public:
    CScriptContext() { m_functions.SetGrowStep(SCRIPT_FUNCTION_GROW); }

    u32 Release() override {
        ASSERT_TEXT(m_refCount.load() != 0, "m_refCount.count");
        if (m_refCount.load() == 0)
            return 0;
        u32 left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (!left)
            delete this;
        return left;
    }
    u32 AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    u32 GetRefCount() const override { return m_refCount.load(std::memory_order_relaxed); }

    const wchar* GetErrorText() const override { return ScriptErrorText(m_error); }
    u32 GetStackSize() const override { return m_stackUsed; }

    EScriptType GetTopType() override {
        if (!m_stackUsed) {
            m_error = SCRIPT_ERROR_STACK_UNDERFLOW;
            return SCRIPT_TYPE_NULL;
        }
        return EScriptType(m_stack[m_stackUsed - 1]);
    }

    bool Run(const u8* code, u32 length, u32 userData) override;

    u32 PopInt() override { return u32(PopChecked().payload); }
    f32 PopFloat() override { return AsFloat(PopChecked()); }
    u64 PopToken() override { return PopChecked().payload; }

    void PushToken(u32 low, u32 high) override {
        PushChecked({SCRIPT_TYPE_TOKEN, u64(low) | (u64(high) << 32)});
    }
    void PushFloat(f32 value) override { PushChecked(Number(value)); }
    void PushInt(u32 value) override { PushChecked({SCRIPT_TYPE_INT, value}); }

    u32 RegisterFunction(ScriptFunction function) override {
        ASSERT(function);
        return m_functions.Add(function);
    }

    void Reset() override {
        m_error = SCRIPT_ERROR_NONE;
        m_stackUsed = 0;
        std::memset(m_stack, 0, sizeof(m_stack));
        for (ScriptValue& v : m_variables)
            v = ScriptValue();
    }

private:
    ~CScriptContext() override = default;

    // Stack primitives: they report failure and leave the error code to the caller.
    bool Push(ScriptValue v) {
        u32 bytes = PayloadBytes(v.type);
        if (!bytes)
            v = ScriptValue();  // other types travel as null
        if (m_stackUsed + bytes + 1 > SCRIPT_STACK_BYTES)
            return false;
        for (u32 i = 0; i < bytes; ++i)
            m_stack[m_stackUsed + i] = u8(v.payload >> (8 * i));
        m_stack[m_stackUsed + bytes] = u8(v.type);
        m_stackUsed += bytes + 1;
        return true;
    }
    bool Peek(ScriptValue* v, u32* packedBytes) const {
        *v = ScriptValue();
        if (!m_stackUsed)
            return false;
        u32 type = m_stack[m_stackUsed - 1];
        u32 bytes = PayloadBytes(type);
        if (m_stackUsed < bytes + 1)
            return false;
        v->type = bytes ? type : u32(SCRIPT_TYPE_NULL);
        v->payload = ReadLe(m_stack + m_stackUsed - 1 - bytes, bytes);
        *packedBytes = bytes + 1;
        return true;
    }
    bool Pop(ScriptValue* v) {
        u32 packed = 0;
        if (!Peek(v, &packed))
            return false;
        m_stackUsed -= packed;
        return true;
    }

    // The host's pushes and pops: a failure always becomes the error code.
    void PushChecked(const ScriptValue& v) {
        if (!Push(v))
            m_error = SCRIPT_ERROR_STACK_OVERFLOW;
    }
    ScriptValue PopChecked() {
        ScriptValue v;
        if (!Pop(&v))
            m_error = SCRIPT_ERROR_STACK_UNDERFLOW;
        return v;
    }

    // Inside a run the first failure of an instruction is the one reported.
    void Fail(EScriptError error) {
        if (m_error == SCRIPT_ERROR_NONE)
            m_error = error;
    }
    ScriptValue PopOperand() {
        ScriptValue v;
        if (!Pop(&v))
            Fail(SCRIPT_ERROR_STACK_UNDERFLOW);
        return v;
    }
    void PushResult(const ScriptValue& v) {
        if (!Push(v))
            Fail(SCRIPT_ERROR_STACK_OVERFLOW);
    }
    // The running frame's variable, or a scratch null past the last slot.
    ScriptValue* Variable(u8 index) {
        u32 slot = m_frameBase + index;
        if (slot >= SCRIPT_VARIABLES) {
            Fail(SCRIPT_ERROR_HEAP_ACCESS);
            m_scratch = ScriptValue();
            return &m_scratch;
        }
        if (u32(index) + 1 > m_frameSize)
            m_frameSize = u32(index) + 1;
        return &m_variables[slot];
    }

    ScriptValue Arithmetic(u8 op, const ScriptValue& a, const ScriptValue& b);
    ScriptValue Compare(u8 op, const ScriptValue& a, const ScriptValue& b) const;
    bool Execute(const u8* code, u32 length, u32 userData);

    std::atomic<u32> m_refCount{1};

    ScriptValue m_variables[SCRIPT_VARIABLES];
    ScriptValue m_scratch;
    u32 m_frameSize = 0;  // highest variable index the running frame has used, plus one
    u32 m_frameBase = 0;  // absolute slot of the running frame's variable 0

    u8 m_stack[SCRIPT_STACK_BYTES] = {};
    u32 m_stackUsed = 0;

    EScriptError m_error = SCRIPT_ERROR_NONE;
    u32 m_depth = 0;
    TArray<ScriptFunction> m_functions;
};

ScriptValue CScriptContext::Arithmetic(u8 op, const ScriptValue& a, const ScriptValue& b) {
    if (a.type == SCRIPT_TYPE_NUMBER) {
        f32 x = AsFloat(a);
        f32 y = AsFloat(b);
        switch (op) {
            case SCRIPT_OP_ADD:
                return Number(x + y);
            case SCRIPT_OP_SUB:
                return Number(x - y);
            case SCRIPT_OP_MUL:
                return Number(x * y);
            case SCRIPT_OP_DIV:
                return Number(x / y);
            case SCRIPT_OP_MOD: {
                i32 ix = TruncToInt(x);
                i32 iy = TruncToInt(y);
                // Both would trap in the processor's integer division.
                if (iy == 0 || (ix == SCRIPT_INT_MIN && iy == -1)) {
                    Fail(SCRIPT_ERROR_INVALID_ARGUMENTS);
                    return a;
                }
                return Number(f32(ix % iy));
            }
            default:
                return a;
        }
    }
    if (a.type == SCRIPT_TYPE_TOKEN) {
        if (op == SCRIPT_OP_ADD && b.type == SCRIPT_TYPE_TOKEN)
            return {SCRIPT_TYPE_TOKEN, TokenAppend(a.payload, b.payload)};
        if ((op == SCRIPT_OP_ADD || op == SCRIPT_OP_SUB) && b.type == SCRIPT_TYPE_NUMBER) {
            i64 delta = TruncToInt(AsFloat(b));
            i64 number = i64(TokenGetNumber(a.payload)) + (op == SCRIPT_OP_ADD ? delta : -delta);
            number = number < 0 ? 0 : number > 15 ? 15 : number;
            return {SCRIPT_TYPE_TOKEN, (a.payload & TOKEN_LETTER_MASK) | (u64(number) << TOKEN_NUMBER_SHIFT)};
        }
    }
    return a;
}

ScriptValue CScriptContext::Compare(u8 op, const ScriptValue& a, const ScriptValue& b) const {
    if (op == SCRIPT_OP_LESS)
        return Bool(a.type == SCRIPT_TYPE_NUMBER && AsFloat(a) < AsFloat(b));
    bool equal;
    switch (b.type) {
        case SCRIPT_TYPE_NUMBER:
            equal = AsFloat(a) == AsFloat(b);
            break;
        case SCRIPT_TYPE_TOKEN:
            equal = a.payload == b.payload;
            break;
        case SCRIPT_TYPE_INT:
            equal = u32(a.payload) == u32(b.payload);
            break;
        default:
            return Bool(false);  // null is neither equal nor unequal
    }
    return Bool(op == SCRIPT_OP_EQUAL ? equal : !equal);
}

bool CScriptContext::Run(const u8* code, u32 length, u32 userData) {
    ASSERT(code || !length);
    if (!code)
        length = 0;
    m_error = SCRIPT_ERROR_NONE;
    if (++m_depth > SCRIPT_MAX_NESTING)
        m_error = SCRIPT_ERROR_RECURSION;
    // The new frame starts above every variable the calling run has touched.
    u32 callerSize = m_frameSize;
    m_frameBase += callerSize;
    m_frameSize = 0;
    bool result = m_error == SCRIPT_ERROR_NONE && Execute(code, length, userData);
    m_frameBase -= callerSize;
    m_frameSize = callerSize;
    --m_depth;
    return result;
}

bool CScriptContext::Execute(const u8* code, u32 length, u32 userData) {
    u64 pc = 0;
    for (u32 steps = 1;; ++steps) {
        if (steps >= SCRIPT_MAX_STEPS) {
            m_error = SCRIPT_ERROR_INFINITE_LOOP;
            return false;
        }
        if (pc >= length)
            return true;
        u8 op = code[pc];
        if (op >= SCRIPT_OPS) {
            m_error = SCRIPT_ERROR_INVALID_INSTRUCTION;
            return false;
        }
        const u8* args = code + pc + 1;
        pc += g_scriptOpLength[op];
        if (pc > length) {
            m_error = SCRIPT_ERROR_INVALID_ARGUMENTS;
            return false;
        }

        switch (op) {
            case SCRIPT_OP_END:
                pc = 0xFFFFFFFFu;
                break;
            case SCRIPT_OP_LOAD: {
                ScriptValue v = *Variable(args[0]);
                PushResult(v);
                break;
            }
            case SCRIPT_OP_STORE: {
                ScriptValue* slot = Variable(args[0]);
                ScriptValue top;
                u32 packed;
                if (!Peek(&top, &packed))
                    Fail(SCRIPT_ERROR_STACK_UNDERFLOW);
                *slot = top;
                break;
            }
            case SCRIPT_OP_PUSH32:
            case SCRIPT_OP_PUSH64: {
                u32 type = args[0];
                u32 bytes = PayloadBytes(type);
                u32 room = g_scriptOpLength[op] - 2;
                // A token does not fit the 4-byte constant; its bytes would lie past the instruction.
                if (bytes > room) {
                    Fail(SCRIPT_ERROR_INVALID_ARGUMENTS);
                    break;
                }
                PushResult({type, ReadLe(args + 1, bytes)});
                break;
            }
            case SCRIPT_OP_POP:
                PopOperand();
                break;
            case SCRIPT_OP_ADD:
            case SCRIPT_OP_SUB:
            case SCRIPT_OP_MUL:
            case SCRIPT_OP_DIV:
            case SCRIPT_OP_MOD: {
                ScriptValue b = PopOperand();
                ScriptValue a = PopOperand();
                PushResult(Arithmetic(op, a, b));
                break;
            }
            case SCRIPT_OP_LESS:
            case SCRIPT_OP_EQUAL:
            case SCRIPT_OP_NOT_EQUAL: {
                ScriptValue b = PopOperand();
                ScriptValue a = PopOperand();
                PushResult(Compare(op, a, b));
                break;
            }
            case SCRIPT_OP_AND:
            case SCRIPT_OP_OR: {
                ScriptValue b = PopOperand();
                ScriptValue a = PopOperand();
                bool both = IsTrue(a) && IsTrue(b);
                bool either = IsTrue(a) || IsTrue(b);
                PushResult(Bool(op == SCRIPT_OP_AND ? both : either));
                break;
            }
            case SCRIPT_OP_JUMP_IF_FALSE:
            case SCRIPT_OP_JUMP_IF_TRUE: {
                ScriptValue condition = PopOperand();
                if (IsZero(condition) == (op == SCRIPT_OP_JUMP_IF_FALSE))
                    pc = ReadLe(args, 2);
                break;
            }
            case SCRIPT_OP_JUMP:
                pc = ReadLe(args, 2);
                break;
            case SCRIPT_OP_CALL: {
                u32 index = u32(ReadLe(args, 2));
                if (index >= m_functions.Count()) {
                    Fail(SCRIPT_ERROR_UNKNOWN_FUNCTION);
                    break;
                }
                m_functions[index](this, userData);
                break;
            }
            default:
                ASSERT_UNREACHABLE_SWITCH(op);
                m_error = SCRIPT_ERROR_INVALID_INSTRUCTION;
                break;
        }
        if (m_error != SCRIPT_ERROR_NONE)
            return false;
    }
}

}  // namespace

IScriptContext* ScriptContextCreate() {
    return new CScriptContext;
}
