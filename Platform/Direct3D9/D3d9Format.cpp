// The formats the device stores, with their memory layouts: colour formats as the published
// byte order (A8R8G8B8 as B, G, R, A bytes), block formats as 4 x 4 blocks with a block-row pitch.
#include "Platform/Direct3D9/D3d9Priv.h"

#include <cstdio>

namespace {

const D3d9FormatInfo s_formats[] = {
    {D3DFMT_R8G8B8, 3, 1, 0, 0, "R8G8B8"},
    {D3DFMT_A8R8G8B8, 4, 1, 0, 0, "A8R8G8B8"},
    {D3DFMT_X8R8G8B8, 4, 1, 0, 0, "X8R8G8B8"},
    {D3DFMT_R5G6B5, 2, 1, 0, 0, "R5G6B5"},
    {D3DFMT_X1R5G5B5, 2, 1, 0, 0, "X1R5G5B5"},
    {D3DFMT_A1R5G5B5, 2, 1, 0, 0, "A1R5G5B5"},
    {D3DFMT_A4R4G4B4, 2, 1, 0, 0, "A4R4G4B4"},
    {D3DFMT_R3G3B2, 1, 1, 0, 0, "R3G3B2"},
    {D3DFMT_A8, 1, 1, 0, 0, "A8"},
    {D3DFMT_A8R3G3B2, 2, 1, 0, 0, "A8R3G3B2"},
    {D3DFMT_X4R4G4B4, 2, 1, 0, 0, "X4R4G4B4"},
    {D3DFMT_A2B10G10R10, 4, 1, 0, 0, "A2B10G10R10"},
    {D3DFMT_A8B8G8R8, 4, 1, 0, 0, "A8B8G8R8"},
    {D3DFMT_X8B8G8R8, 4, 1, 0, 0, "X8B8G8R8"},
    {D3DFMT_G16R16, 4, 1, 0, 0, "G16R16"},
    {D3DFMT_A2R10G10B10, 4, 1, 0, 0, "A2R10G10B10"},
    {D3DFMT_A16B16G16R16, 8, 1, 0, 0, "A16B16G16R16"},
    {D3DFMT_A8P8, 2, 1, 0, 0, "A8P8"},
    {D3DFMT_P8, 1, 1, 0, 0, "P8"},
    {D3DFMT_L8, 1, 1, 0, 0, "L8"},
    {D3DFMT_A8L8, 2, 1, 0, 0, "A8L8"},
    {D3DFMT_A4L4, 1, 1, 0, 0, "A4L4"},
    {D3DFMT_V8U8, 2, 1, 0, 0, "V8U8"},
    {D3DFMT_L6V5U5, 2, 1, 0, 0, "L6V5U5"},
    {D3DFMT_X8L8V8U8, 4, 1, 0, 0, "X8L8V8U8"},
    {D3DFMT_Q8W8V8U8, 4, 1, 0, 0, "Q8W8V8U8"},
    {D3DFMT_V16U16, 4, 1, 0, 0, "V16U16"},
    {D3DFMT_A2W10V10U10, 4, 1, 0, 0, "A2W10V10U10"},
    {D3DFMT_L16, 2, 1, 0, 0, "L16"},
    {D3DFMT_Q16W16V16U16, 8, 1, 0, 0, "Q16W16V16U16"},
    {D3DFMT_R16F, 2, 1, 0, 0, "R16F"},
    {D3DFMT_G16R16F, 4, 1, 0, 0, "G16R16F"},
    {D3DFMT_A16B16G16R16F, 8, 1, 0, 0, "A16B16G16R16F"},
    {D3DFMT_R32F, 4, 1, 0, 0, "R32F"},
    {D3DFMT_G32R32F, 8, 1, 0, 0, "G32R32F"},
    {D3DFMT_A32B32G32R32F, 16, 1, 0, 0, "A32B32G32R32F"},
    {D3DFMT_CxV8U8, 2, 1, 0, 0, "CxV8U8"},
    {D3DFMT_DXT1, 8, 4, 0, 0, "DXT1"},
    {D3DFMT_DXT2, 16, 4, 0, 0, "DXT2"},
    {D3DFMT_DXT3, 16, 4, 0, 0, "DXT3"},
    {D3DFMT_DXT4, 16, 4, 0, 0, "DXT4"},
    {D3DFMT_DXT5, 16, 4, 0, 0, "DXT5"},
    {D3DFMT_ATI2, 16, 4, 0, 0, "ATI2"},
    {D3DFMT_D16_LOCKABLE, 2, 1, 16, 0, "D16_LOCKABLE"},
    {D3DFMT_D32, 4, 1, 32, 0, "D32"},
    {D3DFMT_D15S1, 2, 1, 15, 1, "D15S1"},
    {D3DFMT_D24S8, 4, 1, 24, 8, "D24S8"},
    {D3DFMT_D24X8, 4, 1, 24, 0, "D24X8"},
    {D3DFMT_D24X4S4, 4, 1, 24, 4, "D24X4S4"},
    {D3DFMT_D16, 2, 1, 16, 0, "D16"},
    {D3DFMT_D32F_LOCKABLE, 4, 1, 32, 0, "D32F_LOCKABLE"},
    {D3DFMT_D24FS8, 4, 1, 24, 8, "D24FS8"},
    {D3DFMT_INTZ, 4, 1, 24, 8, "INTZ"},
    {D3DFMT_RAWZ, 4, 1, 24, 8, "RAWZ"},
    {D3DFMT_DF24, 4, 1, 24, 0, "DF24"},
    {D3DFMT_DF16, 2, 1, 16, 0, "DF16"},
    {D3DFMT_NULL, 0, 1, 0, 0, "NULL"},
    {D3DFMT_INDEX16, 2, 1, 0, 0, "INDEX16"},
    {D3DFMT_INDEX32, 4, 1, 0, 0, "INDEX32"},
};

}  // namespace

const D3d9FormatInfo* D3d9GetFormatInfo(D3DFORMAT format) {
    for (const auto& f : s_formats)
        if (f.format == format)
            return &f;
    return nullptr;
}

u32 D3d9RowPitch(const D3d9FormatInfo& info, u32 width) {
    return (width + info.block - 1) / info.block * info.bytes;
}

u32 D3d9RowCount(const D3d9FormatInfo& info, u32 height) {
    return (height + info.block - 1) / info.block;
}

std::string D3d9FormatName(D3DFORMAT format) {
    if (const D3d9FormatInfo* info = D3d9GetFormatInfo(format))
        return info->name;
    char text[16];
    std::snprintf(text, sizeof text, "%u", unsigned(format));
    return text;
}
