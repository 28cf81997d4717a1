// Capture hooks: the presented image and surfaces as 8-bit B, G, R, A rows and as PNG files.
#include "Platform/Direct3D9/D3d9Pipeline.h"
#include "Platform/Window/Window.h"

bool D3d9GetPresentedImage(IDirect3DDevice9* device, std::vector<u8>* pixels, u32* width, u32* height) {
    auto* soft = static_cast<CSoftDevice*>(device);
    if (!soft || !pixels || !width || !height)
        return false;
    std::lock_guard<std::recursive_mutex> g(soft->m_lock);
    if (soft->m_lastPresented.empty())
        return false;
    *pixels = soft->m_lastPresented;
    *width = soft->m_lastPresentedWidth;
    *height = soft->m_lastPresentedHeight;
    return true;
}

bool D3d9GetSurfaceImage(IDirect3DSurface9* surface, std::vector<u8>* pixels, u32* width, u32* height) {
    auto* s = static_cast<CSurface*>(surface);
    if (!s || !pixels || !width || !height)
        return false;
    std::lock_guard<std::recursive_mutex> g(s->m_device->m_lock);
    const CImage& image = *s->m_image;
    if (image.bytes.empty() || !image.info)
        return false;
    *width = image.width;
    *height = image.height;
    pixels->assign(size_t(image.width) * image.height * 4, 0);
    auto byte = [](f32 v) { return u8(v > 0 ? (v < 1 ? u32(f64(v) * 255.0 + 0.5) : 255u) : 0u); };
    for (u32 y = 0; y < image.height; ++y)
        for (u32 x = 0; x < image.width; ++x) {
            f32 rgba[4];
            D3d9FetchTexel(image, image.bytes.data(), x, y, 0, rgba);
            u8* p = &(*pixels)[(size_t(y) * image.width + x) * 4];
            p[0] = byte(rgba[2]);
            p[1] = byte(rgba[1]);
            p[2] = byte(rgba[0]);
            p[3] = byte(rgba[3]);
        }
    return true;
}

namespace {

bool SavePng(std::vector<u8>& pixels, u32 width, u32 height, const char* path) {
    WndBitmap bitmap{pixels.data(), width, height, width * 4, 4};
    return WndSavePngBitmap(bitmap, path);
}

}  // namespace

bool D3d9SavePresentedPng(IDirect3DDevice9* device, const char* path) {
    std::vector<u8> pixels;
    u32 w = 0, h = 0;
    return D3d9GetPresentedImage(device, &pixels, &w, &h) && SavePng(pixels, w, h, path);
}

bool D3d9SaveSurfacePng(IDirect3DSurface9* surface, const char* path) {
    std::vector<u8> pixels;
    u32 w = 0, h = 0;
    return D3d9GetSurfaceImage(surface, &pixels, &w, &h) && SavePng(pixels, w, h, path);
}
