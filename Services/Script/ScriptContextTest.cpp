#include "Services/Script/ScriptContext.h"

#include "Services/Script/Testing/ScriptTestSupport.h"
#include "Services/Token/Token.h"
#include "Testing/Testing.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace ScriptTest;

namespace {

constexpr u64 NUMBER_ONE = 0x3F800000;  // 1.0f
constexpr u64 NUMBER_ZERO = 0;

std::string Repeat(const std::string& line, u32 count) {
    std::string text;
    for (u32 i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

// ---- Life cycle and host interface ----------------------------------------------------------

TEST(ScriptContext, ReferenceCountDestroysOnLastRelease) {
    IScriptContext* context = ScriptContextCreate();
    EXPECT_EQ(1u, context->GetRefCount());
    EXPECT_EQ(2u, context->AddRef());
    EXPECT_EQ(1u, context->Release());
    EXPECT_EQ(1u, context->GetRefCount());
    EXPECT_EQ(0u, context->Release());  // ASan reports a leak if this did not delete
}

TEST(ScriptContext, ErrorTextsAreTheSystemsOwn) {
    static const char* const expected[] = {
        "No script error", "Invalid instruction", "Invalid arguments",
        "Stack overflow", "Stack underflow", "Heap memory access violation",
        "Inifinite loop", "Unknown function", "Recursion error",
    };
    static_assert(std::size(expected) == SCRIPT_ERRORS);
    for (u32 i = 0; i < SCRIPT_ERRORS; ++i)
        EXPECT_EQ(expected[i], Narrow(ScriptErrorText(EScriptError(i)))) << i;
    EXPECT_EQ("Unknown script error", Narrow(ScriptErrorText(EScriptError(99))));
}

TEST(ScriptContext, InstructionLengthsMatchTheirOperands) {
    const u8 expected[SCRIPT_OPS] = {1, 2, 2, 6, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 1};
    for (u32 op = 0; op < SCRIPT_OPS; ++op)
        EXPECT_EQ(expected[op], g_scriptOpLength[op]) << op;
}

using ScriptHostContract = ScriptFixture;

TEST_F(ScriptHostContract, NullCodeOrFunctionAsserts) {
    EXPECT_ASSERT(m_context->Run(nullptr, 5, 0), "code || !length");
    EXPECT_ASSERT(m_context->RegisterFunction(nullptr), "function");
    // Neither left a trace: the depth is back at 0 and no function was added.
    EXPECT_FALSE(RunText("CALL 0\n"));
    EXPECT_EQ("Unknown function", Error());
    {
        Testing::CAssertReturns returns;
        EXPECT_TRUE(m_context->Run(nullptr, 5, 0));  // taken as an empty script
        Testing::TakeReports();
    }
}

using ScriptHostStack = ScriptFixture;

TEST_F(ScriptHostStack, PushesPackPayloadThenTypeAndPopsReadAnyType) {
    m_context->PushFloat(2.5f);
    EXPECT_EQ(5u, m_context->GetStackSize());
    m_context->PushToken(0x11223344, 0xA5667788);
    EXPECT_EQ(14u, m_context->GetStackSize());
    m_context->PushInt(0xDEADBEEF);
    EXPECT_EQ(19u, m_context->GetStackSize());

    EXPECT_EQ(SCRIPT_TYPE_INT, m_context->GetTopType());
    EXPECT_EQ(0xDEADBEEFull, m_context->PopToken());  // the upper payload bytes read as 0
    EXPECT_EQ(SCRIPT_TYPE_TOKEN, m_context->GetTopType());
    EXPECT_EQ(0x11223344u, m_context->PopInt());      // first 4 bytes of the token
    EXPECT_EQ(SCRIPT_TYPE_NUMBER, m_context->GetTopType());
    EXPECT_EQ(Bits(2.5f), m_context->PopInt());
    EXPECT_EQ(0u, m_context->GetStackSize());
    EXPECT_EQ("No script error", Error());

    m_context->PushInt(Bits(-1.25f));
    EXPECT_EQ(-1.25f, m_context->PopFloat());
}

TEST_F(ScriptHostStack, EmptyStackQueriesFailWithUnderflow) {
    struct Case {
        const char* name;
        u64 (*query)(IScriptContext*);
    } cases[] = {
        {"GetTopType", [](IScriptContext* c) { return u64(c->GetTopType()); }},
        {"PopInt", [](IScriptContext* c) { return u64(c->PopInt()); }},
        {"PopFloat", [](IScriptContext* c) { return u64(Bits(c->PopFloat())); }},
        {"PopToken", [](IScriptContext* c) { return c->PopToken(); }},
    };
    for (const Case& c : cases) {
        m_context->Reset();
        EXPECT_EQ(0u, c.query(m_context)) << c.name;
        EXPECT_EQ("Stack underflow", Error()) << c.name;
        EXPECT_EQ(0u, m_context->GetStackSize()) << c.name;
    }
}

TEST_F(ScriptHostStack, HundredAndTwoNumbersFitAndTheNextOverflows) {
    for (u32 i = 0; i < 102; ++i)
        m_context->PushFloat(f32(i));
    EXPECT_EQ("No script error", Error());
    EXPECT_EQ(510u, m_context->GetStackSize());
    m_context->PushInt(7);
    EXPECT_EQ("Stack overflow", Error());
    EXPECT_EQ(510u, m_context->GetStackSize());
    EXPECT_EQ(101.0f, m_context->PopFloat());  // the failed push left the top alone
}

TEST_F(ScriptHostStack, TokenNeedsNineFreeBytes) {
    // 503 bytes in use (nulls from a script, numbers from the host), 9 free: fits exactly.
    ASSERT_TRUE(RunText(Repeat("PUSH null", 3)));
    for (u32 i = 0; i < 100; ++i)
        m_context->PushInt(i);
    ASSERT_EQ(503u, m_context->GetStackSize());
    m_context->PushToken(1, 2);
    EXPECT_EQ("No script error", Error());
    EXPECT_EQ(512u, m_context->GetStackSize());
    EXPECT_EQ(0x200000001ull, m_context->PopToken());

    ASSERT_TRUE(RunText("PUSH null\n"));  // 504 in use: 8 free
    m_context->PushToken(1, 2);
    EXPECT_EQ("Stack overflow", Error());
    EXPECT_EQ(504u, m_context->GetStackSize());
}

TEST_F(ScriptHostStack, ResetClearsStackVariablesAndErrorButKeepsFunctions) {
    m_context->RegisterFunction([](IScriptContext* c, u32) { c->PushInt(42); });
    ASSERT_TRUE(RunText("PUSH 5\nSTORE 0\nSTORE 255\n"));
    m_context->PopInt();
    m_context->PopInt();
    ASSERT_EQ("Stack underflow", Error());
    m_context->PushInt(1);
    m_context->Reset();
    EXPECT_EQ("No script error", Error());
    EXPECT_EQ(0u, m_context->GetStackSize());
    ASSERT_TRUE(RunText("LOAD 0\nLOAD 255\nCALL 0\n"));
    EXPECT_EQ(SCRIPT_TYPE_INT, m_context->GetTopType());
    EXPECT_EQ(42u, m_context->PopInt());
    EXPECT_EQ(SCRIPT_TYPE_NULL, m_context->GetTopType());
    m_context->PopInt();
    EXPECT_EQ(SCRIPT_TYPE_NULL, m_context->GetTopType());
}

// ---- Decoding, step limit and stack limits ---------------------------------------------------

using ScriptRun = ScriptFixture;

TEST_F(ScriptRun, EmptyScriptSucceedsAndLeavesTheStack) {
    m_context->PushFloat(3.0f);
    EXPECT_TRUE(m_context->Run(nullptr, 0, 0));
    const u8 byte = SCRIPT_OP_POP;
    EXPECT_TRUE(m_context->Run(&byte, 0, 0));
    EXPECT_EQ(5u, m_context->GetStackSize());
}

TEST_F(ScriptRun, RunClearsThePreviousError) {
    m_context->PopInt();
    ASSERT_EQ("Stack underflow", Error());
    EXPECT_TRUE(RunText("PUSH 1\n"));
    EXPECT_EQ("No script error", Error());
}

TEST_F(ScriptRun, EndStopsBeforeTheBytesAfterIt) {
    EXPECT_TRUE(RunText("PUSH 1\nEND\nBYTES 0xFF 0x03\n"));
    EXPECT_EQ(5u, m_context->GetStackSize());
}

TEST_F(ScriptRun, InvalidOpcodeFailsAndKeepsTheStackOfTheFailure) {
    for (u32 op : {20u, 21u, 0x7Fu, 0xFFu}) {
        m_context->Reset();
        std::string text = "PUSH 1\nPUSH int 2\nBYTES " + std::to_string(op) + "\nPUSH 3\n";
        EXPECT_FALSE(RunText(text)) << op;
        EXPECT_EQ("Invalid instruction", Error()) << op;
        EXPECT_EQ(10u, m_context->GetStackSize()) << op;
    }
}

TEST_F(ScriptRun, TruncatedInstructionFailsWithInvalidArguments) {
    // Every opcode with operands, cut at every length short of its own.
    for (u32 op = 0; op < SCRIPT_OPS; ++op) {
        for (u32 cut = 1; cut < g_scriptOpLength[op]; ++cut) {
            std::vector<u8> code = {SCRIPT_OP_PUSH32, SCRIPT_TYPE_NUMBER, 0, 0, 0x80, 0x3F, u8(op)};
            code.resize(6 + cut, 0);
            m_context->Reset();
            EXPECT_FALSE(m_context->Run(code.data(), u32(code.size()), 0)) << op << " cut " << cut;
            EXPECT_EQ("Invalid arguments", Error()) << op << " cut " << cut;
            EXPECT_EQ(5u, m_context->GetStackSize()) << op << " cut " << cut;
        }
    }
}

TEST_F(ScriptRun, RunReadsOnlyTheGivenLength) {
    // The bytes past length would be a valid PUSH32; the run must not see them.
    const u8 code[] = {SCRIPT_OP_POP, SCRIPT_OP_PUSH32, SCRIPT_TYPE_INT, 1, 2, 3, 4};
    m_context->PushInt(9);
    EXPECT_TRUE(m_context->Run(code, 1, 0));
    EXPECT_FALSE(m_context->Run(code + 1, 5, 0));
    EXPECT_EQ("Invalid arguments", Error());
    EXPECT_EQ(0u, m_context->GetStackSize());
}

// A chain of forward jumps: each jumps to the next instruction, then an optional END.
std::string JumpChain(u32 jumps, bool end) {
    std::string text;
    for (u32 i = 0; i < jumps; ++i)
        text += "JUMP " + std::to_string(3 * (i + 1)) + "\n";
    if (end)
        text += "END\n";
    return text;
}

TEST_F(ScriptRun, StepLimitAllowsNineThousandNineHundredNinetyEightInstructions) {
    struct Case {
        u32 jumps;
        bool end;
        bool ok;
    } cases[] = {
        {9998, false, true},  // the 9,999th step finds the end
        {9999, false, false},
        {9997, true, true},   // END is the 9,998th instruction
        {9998, true, false},  // END itself is the 9,999th: the limit comes first
    };
    for (const Case& c : cases) {
        m_context->Reset();
        EXPECT_EQ(c.ok, RunText(JumpChain(c.jumps, c.end))) << c.jumps << (c.end ? " + END" : "");
        EXPECT_EQ(c.ok ? "No script error" : "Inifinite loop", Error()) << c.jumps;
    }
}

TEST_F(ScriptRun, SelfJumpStopsWithInfiniteLoop) {
    static u32 s_calls;
    s_calls = 0;
    m_context->RegisterFunction([](IScriptContext*, u32) { ++s_calls; });
    EXPECT_FALSE(RunText("spin: JUMP spin\n"));
    EXPECT_EQ("Inifinite loop", Error());
    // Two instructions per turn: 9,999 executed means 5,000 calls.
    EXPECT_FALSE(RunText("top: CALL 0\nJUMP top\n"));
    EXPECT_EQ("Inifinite loop", Error());
    EXPECT_EQ(5000u, s_calls);
}

TEST_F(ScriptRun, JumpAtOrBeyondTheEndSucceeds) {
    for (u32 target : {9u, 10u, 0xFFFFu}) {
        m_context->Reset();
        TArray<u8> code = Asm("PUSH 1\nJUMP " + std::to_string(target) + "\n");
        ASSERT_EQ(9u, code.Count());
        EXPECT_TRUE(Run(code)) << target;
        EXPECT_EQ(5u, m_context->GetStackSize()) << target;
    }
}

TEST_F(ScriptRun, ScriptPushesFailAtTheStackLimit) {
    EXPECT_FALSE(RunText(Repeat("PUSH num 1", 103)));
    EXPECT_EQ("Stack overflow", Error());
    EXPECT_EQ(510u, m_context->GetStackSize());

    // 512 nulls fill the stack to the last byte; one more does not fit.
    m_context->Reset();
    EXPECT_TRUE(RunText(Repeat("PUSH null", 512)));
    EXPECT_EQ(512u, m_context->GetStackSize());
    EXPECT_FALSE(RunText("PUSH null\n"));
    EXPECT_EQ("Stack overflow", Error());
    // A comparison pops two bytes of nulls and needs five for its number.
    EXPECT_FALSE(RunText("EQUAL\n"));
    EXPECT_EQ("Stack overflow", Error());
    EXPECT_EQ(510u, m_context->GetStackSize());
}

TEST_F(ScriptRun, UnderflowOfEveryPoppingInstruction) {
    // Each instruction on an empty stack; the result pushed from null operands stays.
    struct Case {
        const char* text;
        u32 stackAfter;
    } cases[] = {
        {"POP", 0},          {"STORE 0", 0},      {"ADD", 1},          {"SUB", 1},
        {"MUL", 1},          {"DIV", 1},          {"MOD", 1},          {"LESS", 5},
        {"EQUAL", 5},        {"NOT_EQUAL", 5},    {"AND", 5},          {"OR", 5},
        {"JUMP_IF_FALSE 0", 0}, {"JUMP_IF_TRUE 0", 0},
    };
    for (const Case& c : cases) {
        m_context->Reset();
        EXPECT_FALSE(RunText(std::string(c.text) + "\nPUSH 1\n")) << c.text;
        EXPECT_EQ("Stack underflow", Error()) << c.text;
        EXPECT_EQ(c.stackAfter, m_context->GetStackSize()) << c.text;
    }
    // One operand present: b is taken from it, a is missing.
    m_context->Reset();
    EXPECT_FALSE(RunText("PUSH 2\nSUB\n"));
    EXPECT_EQ("Stack underflow", Error());
    EXPECT_EQ(SCRIPT_TYPE_NULL, m_context->GetTopType());
}

// ---- Constants -------------------------------------------------------------------------------

TEST_F(ScriptRun, PushConstantsAreReadByTheirTypeByte) {
    struct Case {
        const char* text;
        bool ok;
        EScriptType type;
        u64 payload;
        u32 stack;
    } cases[] = {
        {"PUSH32 num 1", true, SCRIPT_TYPE_NUMBER, NUMBER_ONE, 5},
        {"PUSH32 int -1", true, SCRIPT_TYPE_INT, 0xFFFFFFFF, 5},
        {"PUSH32 null", true, SCRIPT_TYPE_NULL, 0, 1},
        {"PUSH32 raw 7 0x12345678", true, SCRIPT_TYPE_NULL, 0, 1},  // other types push null
        {"PUSH64 tok 0x8000000000000021", true, SCRIPT_TYPE_TOKEN, 0x8000000000000021ull, 9},
        {"PUSH64 raw 1 0xFFFFFFFF3F800000", true, SCRIPT_TYPE_NUMBER, NUMBER_ONE, 5},  // 4 of 8 bytes
        {"PUSH64 raw 3 0x0000000100000002", true, SCRIPT_TYPE_INT, 2, 5},
        {"PUSH64 raw 200 0xFFFF", true, SCRIPT_TYPE_NULL, 0, 1},
        // A token cannot be read from the 4 bytes of a PUSH32: refused, nothing pushed.
        {"PUSH32 raw 2 0x12345678", false, SCRIPT_TYPE_NULL, 0, 0},
    };
    for (const Case& c : cases) {
        m_context->Reset();
        EXPECT_EQ(c.ok, RunText(c.text)) << c.text;
        EXPECT_EQ(c.stack, m_context->GetStackSize()) << c.text;
        if (!c.ok) {
            EXPECT_EQ("Invalid arguments", Error()) << c.text;
            continue;
        }
        Top top = PopTop();
        EXPECT_EQ(c.type, top.type) << c.text;
        EXPECT_EQ(c.payload, top.payload) << c.text;
    }
}

TEST_F(ScriptRun, TokenPushThatEndsTheScriptIsNotReadPastIt) {
    // PUSH32 of a token type as the script's last instruction: its 8-byte payload would run 4 bytes
    // past the end (ASan watches the exact-size buffer).
    std::vector<u8> code = {SCRIPT_OP_PUSH32, SCRIPT_TYPE_TOKEN, 1, 2, 3, 4};
    EXPECT_FALSE(m_context->Run(code.data(), u32(code.size()), 0));
    EXPECT_EQ("Invalid arguments", Error());
    EXPECT_EQ(0u, m_context->GetStackSize());
}

// ---- Arithmetic ------------------------------------------------------------------------------

struct ArithCase {
    const char* a;
    const char* b;
    const char* op;
    EScriptType type;
    u64 payload;
};

const Token X03 = TokenFromString("x03");
const Token X00 = TokenFromString("x");

u64 TokenWithNumber(Token token, u32 number) {
    return (token & TOKEN_LETTER_MASK) | (u64(number) << TOKEN_NUMBER_SHIFT);
}

TEST_F(ScriptRun, ArithmeticFollowsTheDeeperOperandsType) {
    const f32 inf = std::numeric_limits<f32>::infinity();
    const ArithCase cases[] = {
        // Numbers, b read as a float whatever its type.
        {"num 7", "num 2", "ADD", SCRIPT_TYPE_NUMBER, Bits(9.0f)},
        {"num 7", "num 2", "SUB", SCRIPT_TYPE_NUMBER, Bits(5.0f)},
        {"num 7", "num 2", "MUL", SCRIPT_TYPE_NUMBER, Bits(14.0f)},
        {"num 7", "num 2", "DIV", SCRIPT_TYPE_NUMBER, Bits(3.5f)},
        {"num 1", "num 0", "DIV", SCRIPT_TYPE_NUMBER, Bits(inf)},
        {"num -1", "num 0", "DIV", SCRIPT_TYPE_NUMBER, Bits(-inf)},
        {"num 3", "int 0x40400000", "ADD", SCRIPT_TYPE_NUMBER, Bits(6.0f)},
        {"num 3", "null", "ADD", SCRIPT_TYPE_NUMBER, Bits(3.0f)},
        {"num 3", "tok 0x4000000040000000", "MUL", SCRIPT_TYPE_NUMBER, Bits(6.0f)},
        // Remainders of the truncated values; the sign follows a.
        {"num 7", "num 2", "MOD", SCRIPT_TYPE_NUMBER, Bits(1.0f)},
        {"num -7", "num 2", "MOD", SCRIPT_TYPE_NUMBER, Bits(-1.0f)},
        {"num 7", "num -2", "MOD", SCRIPT_TYPE_NUMBER, Bits(1.0f)},
        {"num 7.9", "num 2.5", "MOD", SCRIPT_TYPE_NUMBER, Bits(1.0f)},
        {"num -7.9", "num 3.9", "MOD", SCRIPT_TYPE_NUMBER, Bits(-1.0f)},
        {"num 1e10", "num 3", "MOD", SCRIPT_TYPE_NUMBER, Bits(-2.0f)},  // INT_MIN % 3
        {"num nan", "num 5", "MOD", SCRIPT_TYPE_NUMBER, Bits(-3.0f)},   // INT_MIN % 5
        // Tokens: append, or move the number within 0..15.
        {"tok ab", "tok cd", "ADD", SCRIPT_TYPE_TOKEN, TokenFromString("abcd")},
        {"tok ab02", "tok cd03", "ADD", SCRIPT_TYPE_TOKEN, TokenFromString("abcd05")},
        {"tok x03", "num 20", "ADD", SCRIPT_TYPE_TOKEN, TokenWithNumber(X03, 15)},
        {"tok x03", "num 5", "SUB", SCRIPT_TYPE_TOKEN, TokenWithNumber(X03, 0)},
        {"tok x03", "num 2.9", "ADD", SCRIPT_TYPE_TOKEN, TokenWithNumber(X03, 5)},
        {"tok x03", "num -2.9", "ADD", SCRIPT_TYPE_TOKEN, TokenWithNumber(X03, 1)},
        {"tok x03", "num nan", "SUB", SCRIPT_TYPE_TOKEN, TokenWithNumber(X03, 15)},  // 3 - INT_MIN
        {"tok x03", "num 3e9", "ADD", SCRIPT_TYPE_TOKEN, TokenWithNumber(X03, 0)},   // 3 + INT_MIN
        // Every other pairing gives a back unchanged.
        {"tok x03", "int 5", "ADD", SCRIPT_TYPE_TOKEN, X03},
        {"tok x03", "num 2", "MUL", SCRIPT_TYPE_TOKEN, X03},
        {"tok x03", "num 2", "MOD", SCRIPT_TYPE_TOKEN, X03},
        {"tok x03", "tok x", "SUB", SCRIPT_TYPE_TOKEN, X03},
        {"int 5", "int 3", "ADD", SCRIPT_TYPE_INT, 5},
        {"int 5", "num 0", "MOD", SCRIPT_TYPE_INT, 5},
        {"null", "num 3", "ADD", SCRIPT_TYPE_NULL, 0},
    };
    for (const ArithCase& c : cases) {
        m_context->Reset();
        std::string text = std::string("PUSH ") + c.a + "\nPUSH " + c.b + "\n" + c.op + "\n";
        std::string what = std::string(c.a) + " " + c.op + " " + c.b;
        EXPECT_TRUE(RunText(text)) << what << ": " << Error();
        Top top = PopTop();
        EXPECT_EQ(c.type, top.type) << what;
        EXPECT_EQ(c.payload, top.payload) << what << std::hex << " got 0x" << top.payload;
        EXPECT_EQ(0u, m_context->GetStackSize()) << what;
    }
}

TEST_F(ScriptRun, ZeroOverZeroIsNaN) {
    ASSERT_TRUE(RunText("PUSH 0\nPUSH 0\nDIV\n"));
    EXPECT_TRUE(std::isnan(m_context->PopFloat()));
}

TEST_F(ScriptRun, ModThatWouldTrapFailsWithInvalidArguments) {
    // Integer division by 0 and INT_MIN / -1 trap in the processor; the run fails instead and
    // leaves a on the stack.
    const char* cases[][2] = {
        {"num 5", "num 0"},      {"num 5", "num 0.5"},   {"num 5", "num -0"},
        {"num 5", "null"},       {"num -2147483648", "num -1"},
        {"num 3e9", "num -1"},   {"num nan", "num -1"},
        {"num 5", "tok 0x4040000000000000"},  // b's first 4 bytes are 0
    };
    for (const auto& c : cases) {
        m_context->Reset();
        std::string text = std::string("PUSH ") + c[0] + "\nPUSH " + c[1] + "\nMOD\nPUSH 1\n";
        EXPECT_FALSE(RunText(text)) << c[0] << " MOD " << c[1];
        EXPECT_EQ("Invalid arguments", Error()) << c[0] << " MOD " << c[1];
        EXPECT_EQ(5u, m_context->GetStackSize()) << c[0] << " MOD " << c[1];
    }
    // -2147483648 mod 1 and mod -2 are fine.
    m_context->Reset();
    EXPECT_TRUE(RunText("PUSH -2147483648\nPUSH 1\nMOD\nPUSH -2147483648\nPUSH -2\nMOD\n"));
    EXPECT_EQ(0.0f, m_context->PopFloat());
    EXPECT_EQ(0.0f, m_context->PopFloat());
}

// ---- Comparisons and logic -------------------------------------------------------------------

struct CompareCase {
    const char* a;
    const char* b;
    bool less, equal, notEqual;
};

TEST_F(ScriptRun, ComparisonsPushNumbersOneOrZero) {
    const CompareCase cases[] = {
        {"num 1", "num 2", true, false, true},
        {"num 2", "num 1", false, false, true},
        {"num 2", "num 2", false, true, false},
        {"num 0", "num -0", false, true, false},
        {"num nan", "num nan", false, false, true},
        {"num nan", "num 1", false, false, true},
        {"num 1", "num nan", false, false, true},
        // LESS is decided by a: only a number compares.
        {"num 1", "int 0x40000000", true, false, true},  // b's bits as 2.0
        {"tok 0x1", "tok 0x2", false, false, true},
        {"int 1", "num 2", false, false, true},
        {"null", "num 2", false, false, true},
        // EQUAL and NOT_EQUAL are decided by b; a is read in b's form.
        {"tok 0x8000000000000021", "tok 0x8000000000000021", false, true, false},
        {"tok 0x8000000000000021", "tok 0x0000000000000021", false, false, true},
        {"num 1", "tok 0x3F800000", false, true, false},
        {"num 1", "int 0x3F800000", false, true, false},
        {"int 0x3F800000", "num 1", false, true, false},
        {"tok 0xFFFFFFFF00000005", "int 5", false, true, false},  // 32 bits only
        {"null", "int 0", false, true, false},
        {"null", "num 0", false, true, false},
        // A null b (or another type) is neither equal nor unequal.
        {"null", "null", false, false, false},
        {"num 1", "null", false, false, false},
        {"int 3", "raw 9 3", false, false, false},
    };
    const char* ops[] = {"LESS", "EQUAL", "NOT_EQUAL"};
    for (const CompareCase& c : cases) {
        const bool expected[] = {c.less, c.equal, c.notEqual};
        for (u32 i = 0; i < 3; ++i) {
            m_context->Reset();
            std::string text = std::string("PUSH ") + c.a + "\nPUSH " + c.b + "\n" + ops[i] + "\n";
            EXPECT_TRUE(RunText(text)) << text;
            Top top = PopTop();
            EXPECT_EQ(SCRIPT_TYPE_NUMBER, top.type);
            EXPECT_EQ(expected[i] ? NUMBER_ONE : NUMBER_ZERO, top.payload) << c.a << " " << ops[i] << " " << c.b;
        }
    }
}

// How each value counts: for the conditional jumps (zero) and for AND / OR (true).
struct TruthCase {
    const char* value;
    bool zero;
    bool isTrue;
};

const TruthCase s_truth[] = {
    {"num 0", true, false},
    {"num -0", true, false},
    {"num 1", false, true},
    {"num -0.5", false, true},
    {"num nan", false, true},
    {"int 0", true, false},
    {"int 0x80000000", false, true},
    {"tok 0x0", true, false},
    {"tok 0x1000000000000000", false, true},  // only the number bits set
    {"null", false, false},                    // neither zero nor true
    {"raw 9 1", false, false},                 // pushed as null
};

TEST_F(ScriptRun, ConditionalJumpsTestForZero) {
    for (const TruthCase& c : s_truth) {
        for (bool ifFalse : {true, false}) {
            m_context->Reset();
            std::string text = std::string("PUSH ") + c.value + "\n" +
                               (ifFalse ? "JUMP_IF_FALSE taken\n" : "JUMP_IF_TRUE taken\n") +
                               "PUSH int 0\nEND\ntaken: PUSH int 1\n";
            EXPECT_TRUE(RunText(text)) << text;
            ASSERT_EQ(5u, m_context->GetStackSize()) << text;  // the condition was popped
            bool jumped = m_context->PopInt() == 1;
            EXPECT_EQ(ifFalse ? c.zero : !c.zero, jumped) << c.value << (ifFalse ? " if false" : " if true");
        }
    }
}

TEST_F(ScriptRun, AndOrTakeNullAsFalse) {
    for (const TruthCase& a : s_truth) {
        for (const TruthCase& b : s_truth) {
            for (bool isAnd : {true, false}) {
                m_context->Reset();
                std::string text = std::string("PUSH ") + a.value + "\nPUSH " + b.value + "\n" +
                                   (isAnd ? "AND" : "OR") + "\n";
                EXPECT_TRUE(RunText(text)) << text;
                Top top = PopTop();
                bool expected = isAnd ? a.isTrue && b.isTrue : a.isTrue || b.isTrue;
                EXPECT_EQ(SCRIPT_TYPE_NUMBER, top.type);
                EXPECT_EQ(expected ? NUMBER_ONE : NUMBER_ZERO, top.payload) << text;
            }
        }
    }
}

// ---- Variables -------------------------------------------------------------------------------

TEST_F(ScriptRun, StoreKeepsTheValueAndVariablesOutliveTheRun) {
    ASSERT_TRUE(RunText("PUSH tok boss01\nSTORE 3\nPUSH int 7\nSTORE 255\n"));
    EXPECT_EQ(14u, m_context->GetStackSize());  // STORE does not pop
    m_context->Reset();
    // Reset cleared the variables too: three nulls.
    ASSERT_TRUE(RunText("LOAD 0\nLOAD 255\nLOAD 3\n"));
    EXPECT_EQ(3u, m_context->GetStackSize());

    m_context->Reset();
    ASSERT_TRUE(RunText("PUSH tok boss01\nSTORE 3\nPOP\nPUSH int 7\nSTORE 255\nPOP\n"));
    ASSERT_TRUE(RunText("LOAD 3\nLOAD 255\nLOAD 3\n"));
    Top top = PopTop();
    EXPECT_EQ(SCRIPT_TYPE_TOKEN, top.type);
    EXPECT_EQ(TokenFromString("boss01"), top.payload);
    top = PopTop();
    EXPECT_EQ(SCRIPT_TYPE_INT, top.type);
    EXPECT_EQ(7u, top.payload);
    EXPECT_EQ(SCRIPT_TYPE_TOKEN, PopTop().type);
    ASSERT_TRUE(RunText("LOAD 0\n"));  // never stored
    EXPECT_EQ(SCRIPT_TYPE_NULL, PopTop().type);
}

TEST_F(ScriptRun, StoreOnAnEmptyStackStoresNull) {
    ASSERT_TRUE(RunText("PUSH 4\nSTORE 1\nPOP\n"));
    EXPECT_FALSE(RunText("STORE 1\n"));
    EXPECT_EQ("Stack underflow", Error());
    ASSERT_TRUE(RunText("LOAD 1\n"));
    EXPECT_EQ(SCRIPT_TYPE_NULL, m_context->GetTopType());
}

// ---- Native functions ------------------------------------------------------------------------

TEST_F(ScriptRun, NativesGetArgumentsUserDataAndPushResults) {
    static u32 s_userData;
    EXPECT_EQ(0u, m_context->RegisterFunction([](IScriptContext* c, u32 userData) {
        s_userData = userData;
        f32 b = c->PopFloat();
        f32 a = c->PopFloat();
        c->PushFloat(a > b ? a : b);
    }));
    EXPECT_EQ(1u, m_context->RegisterFunction([](IScriptContext* c, u32) { c->PushToken(0xABCD, 0x10000000); }));
    const char* natives[] = {"Max", "Tag"};
    TArray<u8> code = Asm("PUSH 3\nPUSH 8\nCALL Max\nCALL 1\n", natives, 2);
    ASSERT_TRUE(Run(code, 0xC0FFEE));
    EXPECT_EQ(0xC0FFEEu, s_userData);
    EXPECT_EQ(0x100000000000ABCDull, m_context->PopToken());
    EXPECT_EQ(8.0f, m_context->PopFloat());
    EXPECT_EQ(0u, m_context->GetStackSize());
}

TEST_F(ScriptRun, CallOfAnUnregisteredIndexFails) {
    m_context->RegisterFunction([](IScriptContext* c, u32) { c->PushInt(1); });
    EXPECT_FALSE(RunText("CALL 1\nPUSH 1\n"));
    EXPECT_EQ("Unknown function", Error());
    EXPECT_EQ(0u, m_context->GetStackSize());
    EXPECT_FALSE(RunText("CALL 65535\n"));
    EXPECT_EQ("Unknown function", Error());
}

TEST_F(ScriptRun, FunctionTableGrowsPastItsStep) {
    for (u32 i = 0; i < 200; ++i)
        ASSERT_EQ(i, m_context->RegisterFunction([](IScriptContext* c, u32 userData) { c->PushInt(userData); }));
    EXPECT_TRUE(RunText("CALL 199\nCALL 0\n", 5));
    EXPECT_EQ(10u, m_context->GetStackSize());
}

TEST_F(ScriptRun, NativeErrorStopsTheCallingRunAfterItReturns) {
    static u32 s_after;
    s_after = 0;
    m_context->RegisterFunction([](IScriptContext* c, u32) {
        c->PopInt();  // nothing there
        ++s_after;    // the native itself runs to its end
        c->PushInt(5);
    });
    EXPECT_FALSE(RunText("CALL 0\nPUSH 1\n"));
    EXPECT_EQ("Stack underflow", Error());
    EXPECT_EQ(1u, s_after);
    EXPECT_EQ(5u, m_context->GetStackSize());  // its push stays, the script's next one never came
}

// A native that runs the script in userData's table (the code index) on its own context.
struct NestedScripts {
    TArray<u8> code[2];
};
NestedScripts* s_nested = nullptr;
u32 s_nestedResults[2];

void RunNested(IScriptContext* context, u32 userData) {
    const TArray<u8>& code = s_nested->code[userData];
    s_nestedResults[userData] = context->Run(code.Ptr(), code.Count(), userData) ? 1 : 2;
}

TEST_F(ScriptRun, NestedRunGetsAFrameAboveTheCallersVariables) {
    NestedScripts scripts;
    s_nested = &scripts;
    s_nestedResults[0] = s_nestedResults[1] = 0;
    m_context->RegisterFunction(RunNested);
    // Run 1 (nested): stores into its variable 0 and reads the caller's values off the stack.
    scripts.code[1] = Asm("PUSH 100\nSTORE 0\nADD\n");
    // Run 0 uses variables 0..2, so the nested frame starts at slot 3.
    ASSERT_TRUE(RunText("PUSH 1\nSTORE 0\nPUSH 2\nSTORE 2\nCALL 0\nLOAD 0\nLOAD 2\n", 1));
    EXPECT_EQ(1u, s_nestedResults[1]);
    EXPECT_EQ(2.0f, m_context->PopFloat());
    EXPECT_EQ(1.0f, m_context->PopFloat());  // the caller's variable 0 is its own
    EXPECT_EQ(102.0f, m_context->PopFloat());  // 2 + 100: the nested run saw the caller's stack
    EXPECT_EQ(1.0f, m_context->PopFloat());
    EXPECT_EQ(0u, m_context->GetStackSize());

    // The nested variable 0 was absolute slot 3: the caller's variable 3 now holds 100.
    ASSERT_TRUE(RunText("LOAD 3\n"));
    EXPECT_EQ(100.0f, m_context->PopFloat());
}

TEST_F(ScriptRun, NestedFrameHasFewerVariables) {
    NestedScripts scripts;
    s_nested = &scripts;
    s_nestedResults[1] = 0;
    m_context->RegisterFunction(RunNested);
    scripts.code[1] = Asm("LOAD 254\nLOAD 255\n");
    // The caller touched variable 0, so the nested frame's base is 1: 254 is slot 255, 255 is past it.
    EXPECT_FALSE(RunText("LOAD 0\nCALL 0\nPUSH 1\n", 1));
    EXPECT_EQ("Heap memory access violation", Error());
    EXPECT_EQ(2u, s_nestedResults[1]);
    EXPECT_EQ(3u, m_context->GetStackSize());  // three nulls: the caller's, slot 255 and the scratch

    // A store past the last slot writes only the scratch value.
    m_context->Reset();
    scripts.code[1] = Asm("PUSH 9\nSTORE 255\n");
    EXPECT_FALSE(RunText("LOAD 0\nCALL 0\n", 1));
    EXPECT_EQ("Heap memory access violation", Error());
    ASSERT_TRUE(RunText("LOAD 0\nLOAD 255\n"));
    EXPECT_EQ(SCRIPT_TYPE_NULL, PopTop().type);
    EXPECT_EQ(SCRIPT_TYPE_NULL, PopTop().type);
}

TEST_F(ScriptRun, FrameIsRestoredAfterAFailedNestedRun) {
    NestedScripts scripts;
    s_nested = &scripts;
    // The native starts a fresh run after the failed one, which clears the error: the caller goes on.
    m_context->RegisterFunction([](IScriptContext* c, u32 userData) {
        RunNested(c, userData);
        c->Run(nullptr, 0, 0);
    });
    scripts.code[1] = Asm("PUSH 5\nSTORE 0\nBYTES 0xEE\n");
    ASSERT_TRUE(RunText("PUSH 1\nSTORE 0\nSTORE 1\nCALL 0\nLOAD 1\nLOAD 0\n", 1));
    EXPECT_EQ(2u, s_nestedResults[1]);
    EXPECT_EQ(1.0f, m_context->PopFloat());
    EXPECT_EQ(1.0f, m_context->PopFloat());
    ASSERT_TRUE(RunText("LOAD 2\n"));  // the failed run's variable 0 was slot 2
    EXPECT_EQ(5.0f, m_context->PopFloat());
}

TEST_F(ScriptRun, ThirtyThreeNestedRunsFailWithRecursionInEveryRun) {
    static TArray<u8>* s_code;
    static u32 s_entered;
    static u32 s_failed;
    TArray<u8> code = Asm("PUSH int 1\nCALL 0\nPUSH int 2\n");
    s_code = &code;
    s_entered = s_failed = 0;
    m_context->RegisterFunction([](IScriptContext* c, u32 limit) {
        if (++s_entered >= limit)
            return;
        if (!c->Run(s_code->Ptr(), s_code->Count(), limit))
            ++s_failed;
    });
    // 32 runs deep succeed.
    ASSERT_TRUE(Run(code, 32));
    EXPECT_EQ(0u, s_failed);
    EXPECT_EQ(32u * 10, m_context->GetStackSize());

    // The 33rd fails and so does every run around it.
    m_context->Reset();
    s_entered = 0;
    EXPECT_FALSE(Run(code, 1000));
    EXPECT_EQ("Recursion error", Error());
    EXPECT_EQ(32u, s_failed);  // the 32 nested runs; the outermost one is this Run
    EXPECT_EQ(32u * 5, m_context->GetStackSize());  // no run got past its CALL

    // Depth and frames were restored: a plain run and a 32-deep one work again.
    m_context->Reset();
    s_entered = s_failed = 0;
    EXPECT_TRUE(Run(code, 32));
}

}  // namespace
