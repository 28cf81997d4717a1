// State blocks: what each type holds, recording, capture and apply through the device's setters
// (seen in the trace), and the misuse the platform refuses.
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/Direct3D9/SoftDevice.h"
#include "Platform/System/Testing/SysTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"

#include "Testing/Testing.h"

#include <string>

namespace {

struct StateBlockFixture : ::testing::Test {
    WndHandle window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;

    void SetUp() override {
        WndResetForTests();
        D3d9TraceReset();
        D3d9FaultClear();
        D3d9InstallProfile(*D3d9FindProfile("generic"));
        WndCreateInfo info{u"blocks", 0, 0, 32, 32, WND_STYLE_VISIBLE, nullptr, WndDefProc, nullptr};
        window = WndCreate(info);
        ASSERT_NE(window, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
                  D3D_OK);
    }
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d)
            d3d->Release();
        D3d9FaultClear();
        WndResetForTests();
        SysResetForTests();
    }
    static D3DPRESENT_PARAMETERS Params() {
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        return pp;
    }
    DWORD Rs(D3DRENDERSTATETYPE s) {
        DWORD v = 0xDEAD;
        EXPECT_EQ(device->GetRenderState(s, &v), D3D_OK);
        return v;
    }
    DWORD Ss(DWORD sampler, D3DSAMPLERSTATETYPE t) {
        DWORD v = 0xDEAD;
        EXPECT_EQ(device->GetSamplerState(sampler, t, &v), D3D_OK);
        return v;
    }
    DWORD Ts(DWORD stage, D3DTEXTURESTAGESTATETYPE t) {
        DWORD v = 0xDEAD;
        EXPECT_EQ(device->GetTextureStageState(stage, t, &v), D3D_OK);
        return v;
    }
    // A value in each kind of state; `k` makes each call's values differ.
    void SetProbes(DWORD k) {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, k & 1);        // pixel
        device->SetRenderState(D3DRS_CULLMODE, 1 + k % 3);             // vertex
        device->SetRenderState(D3DRS_FOGSTART, 100 + k);               // both
        device->SetSamplerState(14, D3DSAMP_ADDRESSU, 1 + k % 5);      // pixel sampler
        device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0 + 3, D3DSAMP_MAGFILTER, k % 3);  // vertex sampler
        device->SetTextureStageState(3, D3DTSS_COLOROP, 1 + k % 20);    // pixel stage state
        device->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 10 + k);  // vertex stage state
    }
    struct Probes {
        DWORD blend, cull, fog, address, magnify, colourOp, coordIndex;
    };
    Probes GetProbes() {
        return {Rs(D3DRS_ALPHABLENDENABLE), Rs(D3DRS_CULLMODE),       Rs(D3DRS_FOGSTART),
                Ss(14, D3DSAMP_ADDRESSU),    Ss(D3DVERTEXTEXTURESAMPLER0 + 3, D3DSAMP_MAGFILTER),
                Ts(3, D3DTSS_COLOROP),       Ts(3, D3DTSS_TEXCOORDINDEX)};
    }
};

TEST_F(StateBlockFixture, EachTypeCapturesAndAppliesItsOwnStates) {
    struct Row {
        D3DSTATEBLOCKTYPE type;
        bool pixel, vertex;
    };
    for (const Row row : {Row{D3DSBT_ALL, true, true}, Row{D3DSBT_PIXELSTATE, true, false},
                          Row{D3DSBT_VERTEXSTATE, false, true}}) {
        SCOPED_TRACE(row.type);
        SetProbes(1);
        IDirect3DStateBlock9* block = nullptr;
        ASSERT_EQ(device->CreateStateBlock(row.type, &block), D3D_OK);
        const Probes captured = GetProbes();
        SetProbes(2);
        const Probes changed = GetProbes();
        ASSERT_EQ(block->Apply(), D3D_OK);
        const Probes now = GetProbes();
        EXPECT_EQ(now.blend, row.pixel ? captured.blend : changed.blend);
        EXPECT_EQ(now.cull, row.vertex ? captured.cull : changed.cull);
        EXPECT_EQ(now.fog, captured.fog);  // the fog range belongs to both
        EXPECT_EQ(now.address, row.pixel ? captured.address : changed.address);
        EXPECT_EQ(now.magnify, row.vertex ? captured.magnify : changed.magnify);
        EXPECT_EQ(now.colourOp, row.pixel ? captured.colourOp : changed.colourOp);
        EXPECT_EQ(now.coordIndex, row.vertex ? captured.coordIndex : changed.coordIndex);

        // Capture takes the device's values of the same states.
        SetProbes(7);
        const Probes later = GetProbes();
        ASSERT_EQ(block->Capture(), D3D_OK);
        SetProbes(8);
        ASSERT_EQ(block->Apply(), D3D_OK);
        EXPECT_EQ(GetProbes().fog, later.fog);
        EXPECT_EQ(block->Release(), 0u);
    }
    // Apply goes through the setters, one call per held state.
    IDirect3DStateBlock9* all = nullptr;
    ASSERT_EQ(device->CreateStateBlock(D3DSBT_ALL, &all), D3D_OK);
    const D3d9TraceMark mark = D3d9TraceMarkNow();
    ASSERT_EQ(all->Apply(), D3D_OK);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_RENDER_STATE, D3DRS_ZFUNC), 1u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_SAMPLER_STATE, D3DSAMP_MINFILTER), 20u);  // 16 + 4 samplers
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_TEXTURE_STAGE_STATE, D3DTSS_COLOROP), 8u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_STATE_BLOCK_APPLY), 1u);
    EXPECT_EQ(D3d9TraceCount(D3D9_CALL_CREATE_STATE_BLOCK), 4u);
    all->Release();
}

TEST_F(StateBlockFixture, RecordingFillsTheBlockAndLeavesTheDevice) {
    ASSERT_EQ(device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS), D3D_OK);
    ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_ALPHAREF, 0x80), D3D_OK);
    EXPECT_EQ(device->SetSamplerState(2, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR), D3D_OK);
    EXPECT_EQ(device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRENDERSTATETYPE(D3DRS_COUNT), 1), D3DERR_INVALIDCALL);  // still checked
    EXPECT_EQ(Rs(D3DRS_ZFUNC), DWORD(D3DCMP_LESS));
    EXPECT_EQ(Rs(D3DRS_ALPHAREF), 0u);
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(device->EndStateBlock(&block), D3D_OK);
    ASSERT_NE(block, nullptr);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(block->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, device);
    owner->Release();

    // Applying sets exactly the recorded states.
    const D3d9TraceMark mark = D3d9TraceMarkNow();
    ASSERT_EQ(block->Apply(), D3D_OK);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_RENDER_STATE), 2u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_SAMPLER_STATE), 1u);
    EXPECT_EQ(D3d9TraceCountSince(mark, D3D9_CALL_SET_TEXTURE_STAGE_STATE), 1u);
    EXPECT_EQ(Rs(D3DRS_ZFUNC), DWORD(D3DCMP_ALWAYS));
    EXPECT_EQ(Rs(D3DRS_ALPHAREF), 0x80u);
    EXPECT_EQ(Ss(2, D3DSAMP_MIPFILTER), DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(Ts(1, D3DTSS_ALPHAOP), DWORD(D3DTOP_MODULATE));

    // A recorded block captures only what it recorded.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(block->Capture(), D3D_OK);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    ASSERT_EQ(block->Apply(), D3D_OK);
    EXPECT_EQ(Rs(D3DRS_ZFUNC), DWORD(D3DCMP_GREATER));
    EXPECT_EQ(Rs(D3DRS_CULLMODE), DWORD(D3DCULL_CW));
    EXPECT_EQ(block->Release(), 0u);
}

TEST_F(StateBlockFixture, MisuseIsRefusedAndReported) {
    IDirect3DStateBlock9* block = nullptr;
    struct Row {
        const char* what;
        std::function<HRESULT()> call;
        const char* misuse;  // null: refused without a report
    };
    const Row outside[] = {
        {"end without begin", [&] { return device->EndStateBlock(&block); }, "EndStateBlock without BeginStateBlock"},
        {"bad type", [&] { return device->CreateStateBlock(D3DSTATEBLOCKTYPE(4), &block); }, nullptr},
        {"no out pointer", [&] { return device->CreateStateBlock(D3DSBT_ALL, nullptr); }, nullptr},
    };
    for (const auto& row : outside) {
        SCOPED_TRACE(row.what);
        D3d9TraceTakeMisuse();
        EXPECT_EQ(row.call(), D3DERR_INVALIDCALL);
        const std::vector<std::string> misuse = D3d9TraceTakeMisuse();
        if (row.misuse) {
            ASSERT_EQ(misuse.size(), 1u);
            EXPECT_NE(misuse[0].find(row.misuse), std::string::npos) << misuse[0];
        } else {
            EXPECT_TRUE(misuse.empty());
        }
    }
    IDirect3DStateBlock9* made = nullptr;
    ASSERT_EQ(device->CreateStateBlock(D3DSBT_PIXELSTATE, &made), D3D_OK);
    ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
    const Row inside[] = {
        {"begin twice", [&] { return device->BeginStateBlock(); }, "BeginStateBlock while"},
        {"create while recording", [&] { return device->CreateStateBlock(D3DSBT_ALL, &block); }, "CreateStateBlock while"},
        {"apply while recording", [&] { return made->Apply(); }, "Apply of a state block while"},
        {"capture while recording", [&] { return made->Capture(); }, "Capture of a state block while"},
    };
    for (const auto& row : inside) {
        SCOPED_TRACE(row.what);
        D3d9TraceTakeMisuse();
        EXPECT_EQ(row.call(), D3DERR_INVALIDCALL);
        const std::vector<std::string> misuse = D3d9TraceTakeMisuse();
        ASSERT_EQ(misuse.size(), 1u);
        EXPECT_NE(misuse[0].find(row.misuse), std::string::npos) << misuse[0];
    }
    IDirect3DStateBlock9* recorded = nullptr;
    ASSERT_EQ(device->EndStateBlock(&recorded), D3D_OK);

    // State blocks must go before a reset, like default-pool resources.
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    const std::vector<std::string> misuse = D3d9TraceTakeMisuse();
    ASSERT_EQ(misuse.size(), 1u);
    EXPECT_NE(misuse[0].find("state block"), std::string::npos) << misuse[0];
    EXPECT_EQ(made->Release(), 0u);
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(recorded->Release(), 0u);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
}

TEST_F(StateBlockFixture, TheLeakReportNamesAStateBlockThatOutlivesTheDevice) {
    IDirect3DStateBlock9* block = nullptr;
    ASSERT_EQ(device->CreateStateBlock(D3DSBT_VERTEXSTATE, &block), D3D_OK);
    Testing::CLogCapture log;
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    const std::vector<std::string> leaks = D3d9TraceLeaks();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("state block"), std::string::npos) << leaks[0];
    EXPECT_NE(leaks[0].find("CreateStateBlock (vertex)"), std::string::npos) << leaks[0];
    EXPECT_EQ(block->Release(), 0u);
}

}  // namespace
