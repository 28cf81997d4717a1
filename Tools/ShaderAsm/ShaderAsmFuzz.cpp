// Fuzz target: shader source text through the assembler, and token streams through the
// disassembler; whatever either accepts must come back unchanged through the other.
#include "Tools/ShaderAsm/ShaderAsm.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error, text;
    std::vector<u32> tokens;
    if (ShAssemble(std::string_view(reinterpret_cast<const char*>(data), size), &tokens, &error)) {
        std::vector<u32> again;
        if (!ShDisassemble(tokens.data(), tokens.size(), &text, &error) || !ShAssemble(text, &again, &error) ||
            again != tokens)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    std::vector<u32> raw(size / 4);  // an exact-size copy, so a read past the count shows
    if (!raw.empty())
        std::memcpy(raw.data(), data, raw.size() * 4);
    if (ShDisassemble(raw.data(), raw.size(), &text, &error)) {
        // Comments are dropped, so the text (not the tokens) must come back the same.
        std::vector<u32> again;
        std::string second;
        if (!ShAssemble(text, &again, &error) || again.size() > raw.size() ||
            !ShDisassemble(again.data(), again.size(), &second, &error) || second != text)
            std::abort();
    }
    return 0;
}
