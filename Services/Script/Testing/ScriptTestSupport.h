// Services/Script/Testing/ScriptTestSupport.h
// Shared by the script machine's tests: a context per test and scripts written as assembler text.
#pragma once

#include "Services/Script/ScriptAsm.h"
#include "Services/Script/ScriptContext.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace ScriptTest {

inline std::string Narrow(const wchar* text) {
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}

// Assembles or fails the test.
inline TArray<u8> Asm(const std::string& text, const char* const* natives = nullptr, u32 nativeCount = 0) {
    TArray<u8> code;
    ScriptAsmError error;
    bool ok = ScriptAssemble(text.c_str(), &code, &error, natives, nativeCount);
    EXPECT_TRUE(ok) << "line " << error.line << ": " << error.message << "\n" << text;
    return code;
}

inline u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

class ScriptFixture : public ::testing::Test {
protected:
    void SetUp() override { m_context = ScriptContextCreate(); }
    void TearDown() override {
        if (m_context) {
            EXPECT_EQ(0u, m_context->Release());
        }
    }

    bool Run(const TArray<u8>& code, u32 userData = 0) {
        return m_context->Run(code.Ptr(), code.Count(), userData);
    }
    bool RunText(const std::string& text, u32 userData = 0) { return Run(Asm(text), userData); }
    std::string Error() const { return Narrow(m_context->GetErrorText()); }

    // The top value popped as type and full payload.
    struct Top {
        EScriptType type;
        u64 payload;
    };
    Top PopTop() {
        EScriptType type = m_context->GetTopType();
        return {type, m_context->PopToken()};
    }

    IScriptContext* m_context = nullptr;
};

}  // namespace ScriptTest
