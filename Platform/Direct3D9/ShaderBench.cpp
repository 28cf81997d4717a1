// Platform/Direct3D9/ShaderBench.cpp
// The vertex VM on a four-bone skinned, lit program against the same computation in C++, and the
// decoding and validation of one program.
#include "Platform/Direct3D9/Shader.h"
#include "Platform/Direct3D9/Testing/ShaderTokens.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr u32 kVertices = 1024;

struct SkinScene {
    f32 constants[256][4];
    std::vector<std::array<std::array<f32, 4>, 16>> inputs;
    SkinScene() : inputs(kVertices) {
        u32 seed = 7;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return f32(seed >> 8) / f32(1u << 24) * 2.0f - 1.0f;
        };
        for (auto& c : constants)
            for (f32& x : c)
                x = next();
        constants[5][0] = 3, constants[5][1] = 0, constants[5][2] = 0, constants[5][3] = 1;
        for (auto& v : inputs) {
            for (auto& r : v)
                r = {0, 0, 0, 0};
            v[0] = {next(), next(), next(), 1};
            v[1] = {0.4f, 0.3f, 0.2f, 0.1f};
            for (u32 i = 0; i < 4; ++i)
                v[2][i] = f32(seed % 24), next();
            v[3] = {next(), next(), next(), 0};
        }
    }
};

void BM_VmSkinning(benchmark::State& state) {
    static SkinScene scene;
    const std::vector<DWORD> tokens = ShTok::SkinningProgram();
    ShProgram program;
    std::string reason;
    if (!ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason)) {
        state.SkipWithError(reason.c_str());
        return;
    }
    ShVmContext context;
    context.constants = scene.constants;
    context.constantCount = 256;
    CShVertexVm vm;
    vm.Bind(program, context);
    f32 out[SH_OUTPUT_REGS][4];
    for (auto _ : state) {
        for (const auto& v : scene.inputs) {
            vm.Run(reinterpret_cast<const f32(*)[4]>(v.data()), out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_VmSkinning);

void BM_CppSkinning(benchmark::State& state) {
    static SkinScene scene;
    f32 position[4], colour[4];
    for (auto _ : state) {
        for (const auto& v : scene.inputs) {
            ShTok::SkinningReference(scene.constants, reinterpret_cast<const f32(*)[4]>(v.data()), position, colour);
            benchmark::DoNotOptimize(position);
            benchmark::DoNotOptimize(colour);
        }
    }
    state.SetItemsProcessed(state.iterations() * kVertices);
}
BENCHMARK(BM_CppSkinning);

void BM_DecodeAndValidate(benchmark::State& state) {
    const std::vector<DWORD> tokens = ShTok::SkinningProgram();
    for (auto _ : state) {
        ShProgram program;
        std::string reason;
        benchmark::DoNotOptimize(ShParse(tokens.data(), tokens.size(), ShLimits{}, &program, &reason));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndValidate);

}  // namespace
