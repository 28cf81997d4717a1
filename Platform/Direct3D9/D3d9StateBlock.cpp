// State blocks: the states a block holds by type (all, pixel, vertex, after the published lists)
// or by recording, captured from the device and applied through its own setters.
#include "Platform/Direct3D9/D3d9Device.h"

#include <cstdio>
#include <initializer_list>

namespace {

// The render states of the vertex pipeline; the pixel pipeline's are the others (the fog range
// belongs to both).
const u32 s_vertexRender[] = {
    D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGSTART, D3DRS_FOGEND,
    D3DRS_FOGDENSITY, D3DRS_RANGEFOGENABLE, D3DRS_AMBIENT, D3DRS_COLORVERTEX, D3DRS_FOGVERTEXMODE,
    D3DRS_CLIPPING, D3DRS_LIGHTING, D3DRS_NORMALIZENORMALS, D3DRS_LOCALVIEWER, D3DRS_EMISSIVEMATERIALSOURCE,
    D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE, D3DRS_VERTEXBLEND,
    D3DRS_CLIPPLANEENABLE, D3DRS_POINTSIZE, D3DRS_POINTSIZE_MIN, D3DRS_POINTSPRITEENABLE,
    D3DRS_POINTSCALEENABLE, D3DRS_MULTISAMPLEANTIALIAS, D3DRS_MULTISAMPLEMASK, D3DRS_POINTSIZE_MAX,
    D3DRS_INDEXEDVERTEXBLENDENABLE, D3DRS_TWEENFACTOR,
};
const u32 s_pixelRender[] = {
    D3DRS_ZENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE, D3DRS_LASTPIXEL,
    D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ZFUNC, D3DRS_ALPHAREF, D3DRS_ALPHAFUNC, D3DRS_DITHERENABLE,
    D3DRS_ALPHABLENDENABLE, D3DRS_SPECULARENABLE, D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY,
    D3DRS_STENCILENABLE, D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_STENCILFUNC,
    D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK, D3DRS_TEXTUREFACTOR,
    D3DRS_WRAP0, D3DRS_WRAP0 + 1, D3DRS_WRAP0 + 2, D3DRS_WRAP0 + 3, D3DRS_WRAP0 + 4, D3DRS_WRAP0 + 5,
    D3DRS_WRAP0 + 6, D3DRS_WRAP0 + 7, D3DRS_COLORWRITEENABLE, D3DRS_BLENDOP, D3DRS_SCISSORTESTENABLE,
    D3DRS_SLOPESCALEDEPTHBIAS, D3DRS_ANTIALIASEDLINEENABLE, D3DRS_TWOSIDEDSTENCILMODE, D3DRS_CCW_STENCILFAIL,
    D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS, D3DRS_CCW_STENCILFUNC, D3DRS_COLORWRITEENABLE1,
    D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3, D3DRS_BLENDFACTOR, D3DRS_SRGBWRITEENABLE,
    D3DRS_DEPTHBIAS, 198, 199, 200, 201, 202, 203, 204, 205,  // D3DRS_WRAP8 - D3DRS_WRAP15
    D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA,
};
const u32 s_stageTypes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28, 32};

bool VertexStageState(u32 type) {
    return type == D3DTSS_TEXCOORDINDEX || type == D3DTSS_TEXTURETRANSFORMFLAGS;
}

// The slots of a block of that type, with the device's values filled in by Capture.
void Populate(CStateBlock* b, D3DSTATEBLOCKTYPE type) {
    const bool pixel = type != D3DSBT_VERTEXSTATE, vertex = type != D3DSBT_PIXELSTATE;
    if (vertex)
        for (u32 s : s_vertexRender)
            b->m_render[s] = 0;
    if (pixel)
        for (u32 s : s_pixelRender)
            b->m_render[s] = 0;
    for (u32 sampler = 0; sampler < 16 && pixel; ++sampler)
        for (u32 t = 1; t < D3DSAMP_COUNT; ++t)
            if (t != D3DSAMP_DMAPOFFSET)
                b->m_sampler[{sampler, t}] = 0;
    for (u32 v = 0; v < 4 && vertex; ++v)
        for (u32 t = 1; t < D3DSAMP_COUNT; ++t)
            b->m_sampler[{D3DVERTEXTEXTURESAMPLER0 + v, t}] = 0;
    for (u32 stage = 0; stage < 8; ++stage)
        for (u32 t : s_stageTypes)
            if (VertexStageState(t) ? vertex : pixel)
                b->m_stage[{stage, t}] = 0;
}

}  // namespace

HRESULT CStateBlock::GetDevice(IDirect3DDevice9** device) {
    if (!device)
        return D3DERR_INVALIDCALL;
    m_device->AddRef();
    *device = m_device;
    return D3D_OK;
}

HRESULT CStateBlock::Capture() {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_STATE_BLOCK_CAPTURE);
    if (m_device->m_recording) {
        m_device->Misuse("Capture of a state block while one is being recorded");
        return D3DERR_INVALIDCALL;
    }
    for (auto& [state, value] : m_render)
        m_device->GetRenderState(D3DRENDERSTATETYPE(state), &value);
    for (auto& [key, value] : m_sampler)
        m_device->GetSamplerState(key.first, D3DSAMPLERSTATETYPE(key.second), &value);
    for (auto& [key, value] : m_stage)
        m_device->GetTextureStageState(key.first, D3DTEXTURESTAGESTATETYPE(key.second), &value);
    return D3D_OK;
}

HRESULT CStateBlock::Apply() {
    D3D9_ENTER_DEV(m_device, D3D9_CALL_STATE_BLOCK_APPLY);
    if (m_device->m_recording) {
        m_device->Misuse("Apply of a state block while one is being recorded");
        return D3DERR_INVALIDCALL;
    }
    for (const auto& [state, value] : m_render)
        m_device->SetRenderState(D3DRENDERSTATETYPE(state), value);
    for (const auto& [key, value] : m_sampler)
        m_device->SetSamplerState(key.first, D3DSAMPLERSTATETYPE(key.second), value);
    for (const auto& [key, value] : m_stage)
        m_device->SetTextureStageState(key.first, D3DTEXTURESTAGESTATETYPE(key.second), value);
    return D3D_OK;
}

HRESULT CSoftDevice::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** block) {
    D3D9_ENTER_DEV(this, D3D9_CALL_CREATE_STATE_BLOCK, {D3D9_ANY, 0, D3D9_ANY, type});
    if (!block || (type != D3DSBT_ALL && type != D3DSBT_PIXELSTATE && type != D3DSBT_VERTEXSTATE))
        return D3DERR_INVALIDCALL;
    if (m_recording) {
        Misuse("CreateStateBlock while a state block is being recorded");
        return D3DERR_INVALIDCALL;
    }
    static const char* const names[] = {"", "all", "pixel", "vertex"};
    char origin[64];
    std::snprintf(origin, sizeof origin, "CreateStateBlock (%s)", names[type]);
    auto* b = new CStateBlock(this, OBJ_STATE_BLOCK, origin);
    Populate(b, type);
    AddObject(b);
    b->Capture();
    *block = b;
    return D3D_OK;
}

HRESULT CSoftDevice::BeginStateBlock() {
    D3D9_ENTER_DEV(this, D3D9_CALL_BEGIN_STATE_BLOCK);
    if (m_recording) {
        Misuse("BeginStateBlock while a state block is being recorded");
        return D3DERR_INVALIDCALL;
    }
    auto* b = new CStateBlock(this, OBJ_STATE_BLOCK, "BeginStateBlock");
    AddObject(b);
    m_recording = b;
    return D3D_OK;
}

HRESULT CSoftDevice::EndStateBlock(IDirect3DStateBlock9** block) {
    D3D9_ENTER_DEV(this, D3D9_CALL_END_STATE_BLOCK);
    if (!block)
        return D3DERR_INVALIDCALL;
    if (!m_recording) {
        Misuse("EndStateBlock without BeginStateBlock");
        return D3DERR_INVALIDCALL;
    }
    *block = m_recording;
    m_recording = nullptr;
    return D3D_OK;
}
