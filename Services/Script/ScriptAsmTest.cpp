#include "Services/Script/ScriptAsm.h"

#include "Services/Script/ScriptContext.h"
#include "Services/Script/Testing/ScriptTestSupport.h"
#include "Services/Token/Token.h"

#include <random>
#include <string>
#include <vector>

using namespace ScriptTest;

namespace {

std::vector<u8> Bytes(const TArray<u8>& code) {
    return std::vector<u8>(code.begin(), code.end());
}

struct EncodeCase {
    const char* text;
    std::vector<u8> bytes;
};

TEST(ScriptAsm, EncodesEveryInstructionLittleEndian) {
    const Token boss = TokenFromString("boss01");
    std::vector<u8> bossBytes = {SCRIPT_OP_PUSH64, SCRIPT_TYPE_TOKEN};
    for (u32 i = 0; i < 8; ++i)
        bossBytes.push_back(u8(boss >> (8 * i)));
    const EncodeCase cases[] = {
        {"END", {0}},
        {"LOAD 0", {1, 0}},
        {"STORE 255", {2, 255}},
        {"POP", {5}},
        {"ADD\nSUB\nMUL\nDIV", {6, 7, 8, 9}},
        {"LESS\nEQUAL\nNOT_EQUAL\nAND\nOR\nMOD", {10, 11, 12, 13, 14, 19}},
        {"JUMP_IF_FALSE 0x1234", {15, 0x34, 0x12}},
        {"JUMP_IF_TRUE 65535", {16, 0xFF, 0xFF}},
        {"JUMP 7", {17, 7, 0}},
        {"CALL 258", {18, 2, 1}},
        {"PUSH 1.5", {3, 1, 0x00, 0x00, 0xC0, 0x3F}},
        {"PUSH num -2", {3, 1, 0x00, 0x00, 0x00, 0xC0}},
        {"PUSH num nan", {3, 1, 0x00, 0x00, 0xC0, 0x7F}},
        {"PUSH num 0x1p-149", {3, 1, 0x01, 0x00, 0x00, 0x00}},
        {"PUSH int -2", {3, 3, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"PUSH int 0x80000000", {3, 3, 0x00, 0x00, 0x00, 0x80}},
        {"PUSH null", {3, 0, 0, 0, 0, 0}},
        {"PUSH tok boss01", bossBytes},
        {"PUSH tok 0x0102030405060708", {4, 2, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"PUSH raw 9 0x11223344", {3, 9, 0x44, 0x33, 0x22, 0x11}},
        {"PUSH raw 9 0x1122334455", {4, 9, 0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0}},  // too wide for 32
        {"PUSH raw 2 5", {4, 2, 5, 0, 0, 0, 0, 0, 0, 0}},                             // a token type
        {"PUSH32 raw 2 5", {3, 2, 5, 0, 0, 0}},
        {"PUSH64 num 1", {4, 1, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0}},
        {"PUSH64 null", {4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"BYTES 0 0x14 255", {0, 0x14, 0xFF}},
        // Case, commas, comments and blank lines.
        {"  push32 , Int , 1 ; one\n\n; nothing\r\n\tcall 1", {3, 3, 1, 0, 0, 0, 18, 1, 0}},
        {"", {}},
    };
    for (const EncodeCase& c : cases)
        EXPECT_EQ(c.bytes, Bytes(Asm(c.text))) << c.text;
}

TEST(ScriptAsm, ResolvesLabelsAndNativeNames) {
    const char* natives[] = {"Play", "Stop", nullptr, "Fade"};
    const char* text =
        "start: JUMP_IF_FALSE done ; forward\n"  // 0
        "  CALL Fade\n"                          // 3
        "again:\n"
        "also: JUMP start\n"                     // 6
        "  JUMP also\n"                          // 9
        "  CALL Play\n"                          // 12
        "done:";                                 // 15, the end
    std::vector<u8> expected = {15, 15, 0, 18, 3, 0, 17, 0, 0, 17, 6, 0, 18, 0, 0};
    EXPECT_EQ(expected, Bytes(Asm(text, natives, 4)));
    EXPECT_EQ(std::vector<u8>({17, 3, 0, 17, 3, 0}), Bytes(Asm("JUMP a\na: b: JUMP b")));
}

struct ErrorCase {
    const char* text;
    u32 line;
    const char* message;
};

TEST(ScriptAsm, ReportsTheFirstErrorWithItsLine) {
    const ErrorCase cases[] = {
        {"ADD\nFROB 1", 2, "unknown mnemonic 'FROB'"},
        {"LOAD 256", 1, "bad variable index '256'"},
        {"STORE -1", 1, "bad variable index '-1'"},
        {"LOAD", 1, "missing variable index"},
        {"POP 1", 1, "unexpected '1'"},
        {"JUMP 65536", 1, "bad jump target '65536'"},
        {"JUMP\n", 1, "missing jump target"},
        {"ADD\nJUMP nowhere\nADD", 2, "unknown label 'nowhere'"},
        {"a: ADD\na: SUB", 2, "label defined twice 'a'"},
        {"1a: ADD", 1, "bad label '1a'"},
        {"CALL Play", 1, "unknown function 'Play'"},
        {"CALL 70000", 1, "bad function index '70000'"},
        {"PUSH", 1, "missing value"},
        {"PUSH pi", 1, "bad value 'pi'"},
        {"PUSH num 1.5x", 1, "bad number '1.5x'"},
        {"PUSH int 0x100000000", 1, "bad integer '0x100000000'"},
        {"PUSH int -2147483649", 1, "bad integer '-2147483649'"},
        {"PUSH tok", 1, "missing operand of 'tok'"},
        {"PUSH tok a.b", 1, "bad token 'a.b'"},
        {"PUSH raw 256 0", 1, "bad type '256'"},
        {"PUSH raw 1", 1, "missing payload"},
        {"PUSH raw 1 -1", 1, "bad payload '-1'"},
        {"PUSH32 tok boss", 1, "a token needs PUSH64"},
        {"PUSH32 raw 3 0x100000000", 1, "payload does not fit PUSH32"},
        {"BYTES", 1, "BYTES needs at least one byte"},
        {"BYTES 1 256", 1, "bad byte '256'"},
        {"BYTES 0x", 1, "bad byte '0x'"},
        {"PUSH int 99999999999999999999999", 1, "bad integer '99999999999999999999999'"},
    };
    for (const ErrorCase& c : cases) {
        TArray<u8> code;
        ScriptAsmError error;
        EXPECT_FALSE(ScriptAssemble(c.text, &code, &error)) << c.text;
        EXPECT_EQ(c.line, error.line) << c.text;
        EXPECT_STREQ(c.message, error.message) << c.text;
    }
}

TEST(ScriptAsm, LabelBeyondTheJumpRangeFails) {
    std::string text = "JUMP far\n";
    for (u32 i = 0; i < 65536; ++i)
        text += "POP\n";
    text += "far: END\n";
    TArray<u8> code;
    ScriptAsmError error;
    EXPECT_FALSE(ScriptAssemble(text.c_str(), &code, &error));
    EXPECT_EQ(1u, error.line);
    EXPECT_STREQ("label beyond offset 65535 'far'", error.message);
}

TEST(ScriptAsm, DisassemblyShowsOneInstructionPerLine) {
    const char* natives[] = {"Play"};
    TArray<u8> code = Asm(
        "top: LOAD 3\n"
        "PUSH 0.1\n"
        "PUSH num nan\n"
        "PUSH int -7\n"
        "PUSH tok boss01\n"
        "PUSH null\n"
        "PUSH64 num 2\n"
        "PUSH32 raw 2 9\n"
        "JUMP_IF_TRUE top\n"
        "CALL Play\n"
        "NOT_EQUAL\n"
        "BYTES 0x99 0x03 0x01\n",
        natives, 1);
    TString<char> text;
    ScriptDisassemble(code.Ptr(), code.Count(), &text);
    EXPECT_STREQ(
        "LOAD 3 ; 0\n"
        "PUSH32 num 0.100000001 ; 2\n"
        "PUSH32 raw 1 0x7fc00000 ; 8\n"
        "PUSH32 int -7 ; 14\n"
        "PUSH64 tok 0x100000000009cde2 ; 20 boss01\n"
        "PUSH32 null ; 30\n"
        "PUSH64 raw 1 0x40000000 ; 36\n"
        "PUSH32 raw 2 0x9 ; 46\n"
        "JUMP_IF_TRUE 0 ; 52\n"
        "CALL 0 ; 55\n"
        "NOT_EQUAL ; 58\n"
        "BYTES 0x99 ; 59\n"
        "BYTES 0x03 0x01 ; 60\n",
        text.Str());
}

// Disassembly then assembly gives back the same bytes.
void ExpectRoundTrip(const std::vector<u8>& bytes) {
    TString<char> text;
    ScriptDisassemble(bytes.data(), u32(bytes.size()), &text);
    TArray<u8> again;
    ScriptAsmError error;
    ASSERT_TRUE(ScriptAssemble(text.Str(), &again, &error))
        << error.line << ": " << error.message << "\n" << text.Str();
    EXPECT_EQ(bytes, Bytes(again)) << text.Str();
}

TEST(ScriptAsm, DisassemblyAssemblesBackToTheSameBytes) {
    // Odd payloads: negative zero, NaN with a payload, a denormal, infinities, null with bytes.
    const std::vector<u8> cases[] = {
        {3, 1, 0, 0, 0, 0x80},
        {3, 1, 1, 0, 0xC0, 0xFF},
        {3, 1, 1, 0, 0, 0},
        {3, 1, 0, 0, 0x80, 0x7F},
        {3, 1, 0, 0, 0x80, 0xFF},
        {3, 1, 0xFF, 0xFF, 0x7F, 0x7F},
        {3, 0, 1, 2, 3, 4},
        {4, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {4, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {4, 3, 1, 2, 3, 4, 5, 6, 7, 8},
        {3, 3, 0, 0, 0, 0x80},
        {4},
        {20, 0, 255},
    };
    for (const std::vector<u8>& c : cases)
        ExpectRoundTrip(c);

    // Random bytes, mostly opcodes, with the cut instructions they bring.
    std::mt19937 random(1234);
    for (u32 i = 0; i < 3000; ++i) {
        std::vector<u8> bytes(random() % 48);
        for (u8& b : bytes)
            b = u8(random() % 4 ? random() % (SCRIPT_OPS + 2) : random());
        ExpectRoundTrip(bytes);
    }
}

// ---- Programs --------------------------------------------------------------------------------

using ScriptProgram = ScriptFixture;

TEST_F(ScriptProgram, FactorialByLoop) {
    // n in variable 0, the product in variable 1.
    const char* text =
        "        STORE 0 ; n from the host\n"
        "        POP\n"
        "        PUSH 1\n"
        "        STORE 1\n"
        "        POP\n"
        "loop:   PUSH 1\n"
        "        LOAD 0\n"
        "        LESS        ; 1 < n\n"
        "        JUMP_IF_FALSE done\n"
        "        LOAD 1\n"
        "        LOAD 0\n"
        "        MUL\n"
        "        STORE 1\n"
        "        POP\n"
        "        LOAD 0\n"
        "        PUSH 1\n"
        "        SUB\n"
        "        STORE 0\n"
        "        POP\n"
        "        JUMP loop\n"
        "done:   LOAD 1\n";
    TArray<u8> code = Asm(text);
    f32 expected = 1.0f;
    for (u32 n = 0; n <= 12; ++n) {
        if (n)
            expected *= f32(n);
        m_context->Reset();
        m_context->PushFloat(f32(n));
        ASSERT_TRUE(Run(code)) << n << ": " << Error();
        EXPECT_EQ(5u, m_context->GetStackSize()) << n;
        EXPECT_EQ(expected, m_context->PopFloat()) << n;
    }
}

TEST_F(ScriptProgram, FibonacciRunsIntoTheStepLimitWhenAskedTooMuch) {
    // Variables: 0 count, 1 a, 2 b.
    const char* text =
        "        STORE 0\n"
        "        POP\n"
        "        PUSH 0\n"
        "        STORE 1\n"
        "        POP\n"
        "        PUSH 1\n"
        "        STORE 2\n"
        "        POP\n"
        "loop:   LOAD 0\n"
        "        JUMP_IF_FALSE done\n"
        "        LOAD 1\n"
        "        LOAD 2\n"
        "        ADD\n"
        "        LOAD 2\n"
        "        STORE 1\n"
        "        POP\n"
        "        STORE 2\n"
        "        POP\n"
        "        LOAD 0\n"
        "        PUSH 1\n"
        "        SUB\n"
        "        STORE 0\n"
        "        POP\n"
        "        JUMP loop\n"
        "done:   LOAD 1\n";
    TArray<u8> code = Asm(text);
    f32 a = 0, b = 1;
    for (u32 n = 0; n <= 30; ++n) {
        m_context->Reset();
        m_context->PushFloat(f32(n));
        ASSERT_TRUE(Run(code)) << n << ": " << Error();
        EXPECT_EQ(a, m_context->PopFloat()) << n;
        f32 next = a + b;
        a = b;
        b = next;
    }
    // 8 + 16 per turn + 3 at the end: 624 turns fit (9,995 instructions), 625 do not.
    m_context->Reset();
    m_context->PushFloat(624);
    EXPECT_TRUE(Run(code));
    m_context->Reset();
    m_context->PushFloat(625);
    EXPECT_FALSE(Run(code));
    EXPECT_EQ("Inifinite loop", Error());
}

TEST_F(ScriptProgram, SoundConditionWithNatives) {
    // A host-style condition: play the track named after the area when the intensity is high
    // enough, else fade out. The natives read the host's state from userData.
    static std::vector<std::string> s_log;
    s_log.clear();
    const char* natives[] = {"Intensity", "Play", "FadeOut"};
    m_context->RegisterFunction([](IScriptContext* c, u32 userData) { c->PushFloat(f32(userData)); });
    m_context->RegisterFunction([](IScriptContext* c, u32) {
        if (c->GetTopType() != SCRIPT_TYPE_TOKEN) {
            s_log.push_back("bad");
            return;
        }
        char name[TOKEN_TEMP_CHARS];
        TokenToString(name, TOKEN_TEMP_CHARS, c->PopToken());
        s_log.push_back(std::string("play ") + name);
    });
    m_context->RegisterFunction([](IScriptContext*, u32) { s_log.push_back("fade"); });
    TArray<u8> code = Asm(
        "        CALL Intensity\n"
        "        PUSH 3\n"
        "        LESS\n"
        "        JUMP_IF_TRUE quiet\n"
        "        PUSH tok battle\n"
        "        CALL Intensity\n"
        "        PUSH 5\n"
        "        SUB         ; 0 for intensity 5, 2 for 7\n"
        "        ADD         ; the token's number moves\n"
        "        CALL Play\n"
        "        END\n"
        "quiet:  CALL FadeOut\n",
        natives, 3);
    for (u32 intensity : {1u, 5u, 7u, 40u})
        ASSERT_TRUE(Run(code, intensity)) << intensity << ": " << Error();
    EXPECT_EQ(std::vector<std::string>({"fade", "play battle", "play battle02", "play battle15"}), s_log);
    EXPECT_EQ(0u, m_context->GetStackSize());
}

}  // namespace
