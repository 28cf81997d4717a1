// Fuzz target: shader token streams as they arrive in material files, through the decoder, the
// validator and, when accepted, one run of the vertex VM or one quad of the pixel VM.
#include "Platform/Direct3D9/Shader.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so a read past the count shows.
    std::vector<DWORD> tokens(size / 4);
    if (!tokens.empty())
        std::memcpy(tokens.data(), data, tokens.size() * 4);
    ShProgram program;
    std::string reason;
    const bool ok = ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason);
    const size_t counted = ShTokenCount(tokens.data(), tokens.size());
    if (counted > tokens.size())
        std::abort();
    if (!ok) {
        if (reason.empty())
            std::abort();
        return 0;
    }
    if (program.tokenCount != counted)
        std::abort();
    if (program.pixel) {
        static f32 constants[224][4];
        CShPixelVm vm;
        vm.Bind(program, constants, 224, nullptr);
        ShPixelQuad quad{};
        vm.RunQuad(quad);
    } else {
        static f32 constants[256][4];
        ShVmContext context;
        context.constants = constants;
        context.constantCount = 256;
        f32 inputs[16][4] = {};
        f32 outputs[SH_OUTPUT_REGS][4];
        ShRunVertex(program, context, inputs, outputs);
    }
    return 0;
}
