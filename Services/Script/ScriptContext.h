// Services/Script/ScriptContext.h
// The script machine: a small typed stack machine that runs compiled bytecode for a host (the
// audio engine's metasound scripts, the cinematics engine). It does arithmetic, comparisons,
// jumps and variables itself and reaches everything else through numbered native functions
// that the host registers once.
//
// Rules:
// - A context is used by one thread at a time; only its reference count is atomic.
// - Bytecode is outside data: a bad script never asserts, logs or stops the process. Every
//   failure sets the context's error code (GetErrorText) and the run returns false, leaving the
//   stack as it was at the failure. Hosts Reset the context after a failed run.
// - A run allocates nothing; every run ends within SCRIPT_MAX_STEPS steps.
// - The operand stack and the 256 variable slots are shared by every run and native of the
//   context. A native may Run again on the context that called it (up to SCRIPT_MAX_NESTING
//   runs deep); the nested run's variables start above the slots the caller has touched.
//
// Bytecode: one opcode byte, then its operands (little-endian); every opcode has a fixed length.
// Values on the stack are packed as the payload (4 bytes for a number or an integer, 8 for a
// token, none for null) followed by one type byte.
#pragma once

#include "Core/Basics/Types.h"

enum EScriptType : u32 {
    SCRIPT_TYPE_NULL = 0,
    SCRIPT_TYPE_NUMBER = 1,  // f32
    SCRIPT_TYPE_TOKEN = 2,   // 64-bit Token
    SCRIPT_TYPE_INT = 3,     // 32 bits, meaning left to the host
};

enum EScriptError : u32 {
    SCRIPT_ERROR_NONE = 0,
    SCRIPT_ERROR_INVALID_INSTRUCTION = 1,
    SCRIPT_ERROR_INVALID_ARGUMENTS = 2,
    SCRIPT_ERROR_STACK_OVERFLOW = 3,
    SCRIPT_ERROR_STACK_UNDERFLOW = 4,
    SCRIPT_ERROR_HEAP_ACCESS = 5,
    SCRIPT_ERROR_INFINITE_LOOP = 6,
    SCRIPT_ERROR_UNKNOWN_FUNCTION = 7,
    SCRIPT_ERROR_RECURSION = 8,
    SCRIPT_ERRORS
};

enum EScriptOp : u8 {
    SCRIPT_OP_END = 0,             // ends the run successfully
    SCRIPT_OP_LOAD = 1,            // u8 variable: pushes a copy
    SCRIPT_OP_STORE = 2,           // u8 variable: copies the top value, which stays
    SCRIPT_OP_PUSH32 = 3,          // u8 type, 4 payload bytes
    SCRIPT_OP_PUSH64 = 4,          // u8 type, 8 payload bytes
    SCRIPT_OP_POP = 5,
    SCRIPT_OP_ADD = 6,             // pops b, pops a, pushes a + b
    SCRIPT_OP_SUB = 7,
    SCRIPT_OP_MUL = 8,
    SCRIPT_OP_DIV = 9,
    SCRIPT_OP_LESS = 10,           // pushes the number 1 or 0
    SCRIPT_OP_EQUAL = 11,
    SCRIPT_OP_NOT_EQUAL = 12,
    SCRIPT_OP_AND = 13,
    SCRIPT_OP_OR = 14,
    SCRIPT_OP_JUMP_IF_FALSE = 15,  // u16 absolute target; pops the condition
    SCRIPT_OP_JUMP_IF_TRUE = 16,
    SCRIPT_OP_JUMP = 17,
    SCRIPT_OP_CALL = 18,           // u16 native function index
    SCRIPT_OP_MOD = 19,
    SCRIPT_OPS
};

constexpr u32 SCRIPT_STACK_BYTES = 512;
constexpr u32 SCRIPT_VARIABLES = 256;
constexpr u32 SCRIPT_MAX_STEPS = 10000;  // a run may execute at most SCRIPT_MAX_STEPS - 2 instructions
constexpr u32 SCRIPT_MAX_NESTING = 32;
constexpr u32 SCRIPT_FUNCTION_GROW = 64;

// Total length of each instruction (opcode byte included), by opcode.
extern const u8 g_scriptOpLength[SCRIPT_OPS];

class IScriptContext;

// A native function: gets its arguments with the pops, pushes its results. userData is the
// value given to the Run that executes the call.
using ScriptFunction = void (*)(IScriptContext* context, u32 userData);

class IScriptContext {
public:
    // Asserts "m_refCount.count" when no reference is left; the last one destroys the context.
    // The references left.
    virtual u32 Release() = 0;
    virtual u32 AddRef() = 0;
    virtual u32 GetRefCount() const = 0;

protected:
    virtual ~IScriptContext() = default;

public:
    // The text of the current error code.
    virtual const wchar* GetErrorText() const = 0;
    virtual u32 GetStackSize() const = 0;
    // The type of the top value; on an empty stack SCRIPT_ERROR_STACK_UNDERFLOW and 0.
    virtual EScriptType GetTopType() = 0;
    // Executes length bytes of bytecode from offset 0: true when it ended normally, false on an
    // error (whose code stays for GetErrorText). Clears the error code first. Values left on the
    // stack stay for the host.
    virtual bool Run(const u8* code, u32 length, u32 userData) = 0;
    // The top value's first 4 (PopToken: 8) payload bytes whatever its type, missing bytes 0. On
    // an empty stack SCRIPT_ERROR_STACK_UNDERFLOW and 0.
    virtual u32 PopInt() = 0;
    virtual f32 PopFloat() = 0;
    virtual u64 PopToken() = 0;
    // Each fails with SCRIPT_ERROR_STACK_OVERFLOW and pushes nothing when the value does not fit.
    virtual void PushToken(u32 low, u32 high) = 0;
    virtual void PushFloat(f32 value) = 0;
    virtual void PushInt(u32 value) = 0;
    // The next index, from 0 in order of registration; functions stay for the context's life.
    virtual u32 RegisterFunction(ScriptFunction function) = 0;
    // Clears the error code, the stack and every variable slot. The functions, the frame of a
    // run in progress and the nesting depth are left alone.
    virtual void Reset() = 0;
};

// A new context with one reference, an empty stack, null variables and no functions.
IScriptContext* ScriptContextCreate();

// The text of an error code ("Unknown script error" for one out of range).
const wchar* ScriptErrorText(EScriptError error);
