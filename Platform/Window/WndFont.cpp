// Fonts through FreeType over the Debian DejaVu faces, text measuring and drawing into pixel
// buffers, and PNG snapshots through libpng. One mutex guards FreeType (its faces are not
// thread-safe) and the glyph caches.
#include "Core/Platform/Log.h"
#include "Platform/Window/WndPriv.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr const char* FONT_DIR = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* DEFAULT_FACE = "DejaVu Serif";

struct FaceFiles {
    const char* name;
    const char* regular;
    const char* bold;
};
// The dialog face of the Parts is served by DejaVu Sans; the system's default face by DejaVu Serif.
const FaceFiles s_faces[] = {
    {WND_FACE_DIALOG, "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
    {"DejaVu Sans", "DejaVuSans.ttf", "DejaVuSans-Bold.ttf"},
    {DEFAULT_FACE, "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"},
    {"Courier New", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"},
};

std::mutex s_lock;
FT_Library s_library = nullptr;
bool s_libraryFailed = false;
bool s_unknownLogged = false;
bool s_fileLogged = false;

struct Glyph {
    i32 advance;
    i32 left, top;
    u32 width, height;
    std::vector<u8> coverage;
};

u32 DecodeUtf8(const char* text, u32 bytes, u32* pos) {
    const u8 lead = u8(text[*pos]);
    u32 need = 0, cp = lead;
    if (lead < 0x80) {
        ++*pos;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        need = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        need = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        need = 3;
        cp = lead & 0x07;
    } else {
        ++*pos;
        return 0xFFFD;
    }
    if (*pos + need >= bytes) {
        *pos = bytes;
        return 0xFFFD;
    }
    for (u32 i = 1; i <= need; ++i) {
        const u8 c = u8(text[*pos + i]);
        if ((c & 0xC0) != 0x80) {
            *pos += i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    *pos += need + 1;
    return cp > 0x10FFFF ? 0xFFFD : cp;
}

}  // namespace

struct WndFont {
    FT_Face face = nullptr;
    std::string faceName;
    std::string file;
    bool underline = false;
    WndFontMetrics metrics{};
    i32 underlinePos = 0;
    i32 underlineThickness = 1;
    std::unordered_map<u32, Glyph> glyphs;

    const Glyph& GlyphOf(u32 cp) {
        auto found = glyphs.find(cp);
        if (found != glyphs.end())
            return found->second;
        Glyph glyph{};
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
            const FT_GlyphSlot slot = face->glyph;
            glyph.advance = i32((slot->advance.x + 32) >> 6);
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            glyph.width = slot->bitmap.width;
            glyph.height = slot->bitmap.rows;
            glyph.coverage.resize(size_t(glyph.width) * glyph.height);
            for (u32 row = 0; row < glyph.height; ++row)
                std::memcpy(glyph.coverage.data() + size_t(row) * glyph.width,
                            slot->bitmap.buffer + i64(row) * slot->bitmap.pitch, glyph.width);
        }
        return glyphs.emplace(cp, std::move(glyph)).first->second;
    }
};

const char* WndGetDefaultFaceName() {
    return DEFAULT_FACE;
}

WndFont* WndFontCreate(i32 height, u32 weight, bool underline, const char* face) {
    std::lock_guard<std::mutex> lock(s_lock);
    if (!s_library && !s_libraryFailed && FT_Init_FreeType(&s_library) != 0) {
        s_libraryFailed = true;
        LogWrite(LOG_ERROR, "Window: FreeType cannot start; no text is drawn");
    }
    if (!s_library)
        return nullptr;
    const FaceFiles* files = nullptr;
    for (const FaceFiles& entry : s_faces) {
        if (face && std::strcmp(face, entry.name) == 0)
            files = &entry;
    }
    if (!files) {
        if (!s_unknownLogged)
            LogWrite(LOG_ERROR, "Window: no face \"%s\"; the dialog face serves", face ? face : "");
        s_unknownLogged = true;
        files = &s_faces[0];
    }
    const std::string path = std::string(FONT_DIR) + (weight >= 700 ? files->bold : files->regular);
    FT_Face ftFace = nullptr;
    if (FT_New_Face(s_library, path.c_str(), 0, &ftFace) != 0) {
        if (!s_fileLogged)
            LogWrite(LOG_ERROR, "Window: font file \"%s\" cannot be read; no text is drawn",
                     path.c_str());
        s_fileLogged = true;
        return nullptr;
    }
    u32 pixels = u32(height < 0 ? -height : height);
    if (height > 0) {
        // A cell height: the size whose ascent and descent fill it.
        const i32 cell = ftFace->ascender - ftFace->descender;
        pixels = cell > 0 ? u32((i64(height) * ftFace->units_per_EM + cell / 2) / cell) : pixels;
    }
    FT_Set_Pixel_Sizes(ftFace, 0, std::max(1u, pixels));
    auto* font = new WndFont;
    font->face = ftFace;
    font->faceName = files->name;
    font->file = path;
    font->underline = underline;
    const FT_Size_Metrics& m = ftFace->size->metrics;
    font->metrics.ascent = i32((m.ascender + 32) >> 6);
    font->metrics.descent = i32((-m.descender + 32) >> 6);
    font->metrics.height = font->metrics.ascent + font->metrics.descent;
    font->metrics.leading = std::max(0, i32((m.height + 32) >> 6) - font->metrics.height);
    const i64 scale = m.y_scale;
    font->underlinePos = std::max(1, i32((-FT_MulFix(ftFace->underline_position, scale) + 32) >> 6));
    font->underlineThickness =
        std::max(1, i32((FT_MulFix(ftFace->underline_thickness, scale) + 32) >> 6));
    return font;
}

void WndFontDestroy(WndFont* font) {
    if (!font)
        return;
    std::lock_guard<std::mutex> lock(s_lock);
    FT_Done_Face(font->face);
    delete font;
}

const char* WndFontGetFace(const WndFont* font) {
    return font ? font->faceName.c_str() : "";
}

const char* WndFontGetFile(const WndFont* font) {
    return font ? font->file.c_str() : "";
}

void WndFontGetMetrics(const WndFont* font, WndFontMetrics* out) {
    *out = font ? font->metrics : WndFontMetrics{};
}

i32 WndFontTextWidth(const WndFont* font, const char* text, u32 bytes) {
    if (!font || !text)
        return 0;
    std::lock_guard<std::mutex> lock(s_lock);
    auto* f = const_cast<WndFont*>(font);
    i32 width = 0;
    for (u32 pos = 0; pos < bytes;)
        width += f->GlyphOf(DecodeUtf8(text, bytes, &pos)).advance;
    return width;
}

namespace {

void BlendPixel(const WndBitmap& target, i32 x, i32 y, u32 colour, u32 coverage) {
    u8* p = target.pixels + size_t(y) * target.strideBytes + size_t(x) * target.bytesPerPixel;
    const u32 src[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
    for (u32 c = 0; c < 3; ++c)
        p[c] = u8((coverage * src[c] + (255 - coverage) * p[c] + 127) / 255);
    if (target.bytesPerPixel == 4)
        p[3] = 255;
}

}  // namespace

void WndFontDrawText(const WndFont* font, const WndBitmap& target, i32 x, i32 y, u32 colour,
                     const WndRect* clip, const char* text, u32 bytes) {
    if (!font || !text || !target.pixels)
        return;
    WndRect box{0, 0, i32(target.width), i32(target.height)};
    if (clip) {
        box.left = std::max(box.left, clip->left);
        box.top = std::max(box.top, clip->top);
        box.right = std::min(box.right, clip->right);
        box.bottom = std::min(box.bottom, clip->bottom);
    }
    if (box.left >= box.right || box.top >= box.bottom)
        return;
    std::lock_guard<std::mutex> lock(s_lock);
    auto* f = const_cast<WndFont*>(font);
    const i32 baseline = y + f->metrics.ascent;
    i32 pen = x;
    for (u32 pos = 0; pos < bytes;) {
        const Glyph& glyph = f->GlyphOf(DecodeUtf8(text, bytes, &pos));
        const i32 gx = pen + glyph.left, gy = baseline - glyph.top;
        for (u32 row = 0; row < glyph.height; ++row) {
            const i32 py = gy + i32(row);
            if (py < box.top || py >= box.bottom)
                continue;
            for (u32 col = 0; col < glyph.width; ++col) {
                const i32 px = gx + i32(col);
                const u32 coverage = glyph.coverage[size_t(row) * glyph.width + col];
                if (px >= box.left && px < box.right && coverage)
                    BlendPixel(target, px, py, colour, coverage);
            }
        }
        pen += glyph.advance;
    }
    if (f->underline) {
        for (i32 t = 0; t < f->underlineThickness; ++t) {
            const i32 py = baseline + f->underlinePos - f->underlineThickness / 2 + t;
            if (py < box.top || py >= box.bottom)
                continue;
            for (i32 px = std::max(x, box.left); px < std::min(pen, box.right); ++px)
                BlendPixel(target, px, py, colour, 255);
        }
    }
}

bool WndSavePngBitmap(const WndBitmap& bitmap, const char* path) {
    if (!bitmap.pixels || !path || (bitmap.bytesPerPixel != 3 && bitmap.bytesPerPixel != 4))
        return false;
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    const bool alpha = bitmap.bytesPerPixel == 4;
    png_set_IHDR(png, info, bitmap.width, bitmap.height, 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (u32 y = 0; y < bitmap.height; ++y)
        png_write_row(png, bitmap.pixels + size_t(y) * bitmap.strideBytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}
