// Engine/Gr/Tex/Testing/GrTexTesting.h
// A recording fake of the device textures: textures are image blocks in the engine format, the
// answers are scripted, and every call is logged with its arguments. Installs itself while alive.
#pragma once

#include "Engine/Gr/GrDevTex.h"
#include "Engine/Gr/GrId.h"
#include "Engine/Gr/Img/Img.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct GrDevTexture {
    u32 width, height, depth, levels, format, kind, flags, alloc0, alloc1;
    u8** bits;  // image block; null for the placeholder
    bool placeholder;
};

namespace GrTexTesting {

struct DevCall {
    std::string name;
    std::vector<u64> args;
};

class CFakeDeviceTextures final : public IGrDeviceTextures {
public:
    CFakeDeviceTextures() {
        m_placeholder = GrDevTexture{1, 1, 1, 1, GR_FORMAT_ARGB_8888, 0, 0, 0, 0, nullptr, true};
        GrDevTexSet(this);
    }
    ~CFakeDeviceTextures() override {
        GrDevTexSet(nullptr);
        for (GrDevTexture* t : m_live) {
            ImgMemFree(t->bits);
            delete t;
        }
    }
    CFakeDeviceTextures(const CFakeDeviceTextures&) = delete;
    CFakeDeviceTextures& operator=(const CFakeDeviceTextures&) = delete;

    // Scripted answers.
    enum ECreateAnswer { CREATE_TEXTURE, CREATE_PLACEHOLDER, CREATE_NONE };
    ECreateAnswer createAnswer = CREATE_TEXTURE;
    u32 refuseUploads = 0;  // the next n uploads are refused
    bool failLock = false;
    bool failRead = false;
    u32 access = GR_ACCESS_PREPARE;
    // Levels the device makes at most (0: as asked).
    u32 levelLimit = 0;

    std::vector<DevCall> calls;
    u32 Count(const std::string& name) const {
        return u32(std::count_if(calls.begin(), calls.end(), [&](const DevCall& c) { return c.name == name; }));
    }
    const DevCall* Last(const std::string& name) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }
    GrDevTexture* PlaceholderTexture() { return &m_placeholder; }
    size_t LiveCount() const { return m_live.size(); }
    std::map<u32, GrDevTexture*> bound;
    // The cursor as the device holds it.
    std::vector<u8> cursorPixels;
    u32 cursorFormat = GR_FORMATS, cursorW = 0, cursorH = 0, hotX = 0, hotY = 0;

    GrDevTexture* Create(u32 width, u32 height, u32 depth, u32 levels, u32 format, u32 kind, u32 flags, u32 alloc0,
                         u32 alloc1) override {
        Log("Create", {width, height, depth, levels, format, kind, flags, alloc0, alloc1});
        if (createAnswer == CREATE_NONE)
            return nullptr;
        if (createAnswer == CREATE_PLACEHOLDER)
            return &m_placeholder;
        if (levelLimit && levels > levelLimit)
            levels = levelLimit;
        u8** bits = static_cast<u8**>(ImgMemAllocEx(format, ImgDims{width, height}, levels, false, true));
        u32 made = 0;
        while (made < levels && bits[made])
            ++made;
        auto* t = new GrDevTexture{width, height, depth, made, format, kind, flags, alloc0, alloc1, bits, false};
        m_live.push_back(t);
        return t;
    }
    void Release(GrDevTexture* texture) override {
        Log("Release", {Addr(texture)});
        auto it = std::find(m_live.begin(), m_live.end(), texture);
        if (it == m_live.end()) {
            ++misuse;
            return;
        }
        m_live.erase(it);
        ImgMemFree(texture->bits);
        delete texture;
    }
    GrDevTexture* Placeholder() override {
        Log("Placeholder", {});
        return &m_placeholder;
    }
    bool IsPlaceholder(const GrDevTexture* texture) override { return texture == &m_placeholder; }
    void GetDesc(const GrDevTexture* t, u32* w, u32* h, u32* levels, u32* format) override {
        *w = t->width;
        *h = t->height;
        *levels = t->levels;
        *format = t->format;
    }
    bool Upload2d(GrDevTexture* t, u32 levels, u32 format, const u8* const* bits, const u32* pitches, u32 dstX,
                  u32 dstY, u32 width, u32 height, const GrDevRect& r) override {
        Log("Upload2d", {Addr(t), levels, format, Addr(bits), pitches[0], dstX, dstY, width, height, r.x0, r.y0, r.x1,
                         r.y1});
        if (access != GR_ACCESS_PREPARE || refuseUploads) {
            if (refuseUploads)
                --refuseUploads;
            return false;
        }
        if (t->placeholder || format != t->format)
            return true;
        // Whole rows of the source rectangle, level 0 only for partial uploads; every level for
        // whole ones.
        const u32 bpp = ImgFmtGetBitsPerPixel(format);
        const bool whole = dstX == 0 && dstY == 0 && r.x0 == 0 && r.y0 == 0 && r.x1 == t->width && r.y1 == t->height &&
                           !(ImgFmtClassify(format) & IMG_FMT_COMPRESSED);
        if (whole) {
            for (u32 i = 0; i < levels && i < t->levels; ++i)
                std::memcpy(t->bits[i], bits[i], ImgCalcLevelBytes(format, ImgDims{t->width, t->height}, i));
        } else if (!(ImgFmtClassify(format) & IMG_FMT_COMPRESSED)) {
            const u32 dstPitch = u32(ImgCalcLevelPitch(format, t->width, 0));
            for (u32 y = r.y0; y < r.y1 && dstY + y - r.y0 < t->height; ++y)
                std::memcpy(t->bits[0] + u64(dstPitch) * (dstY + y - r.y0) + u64(dstX) * bpp / 8,
                            bits[0] + u64(pitches[0]) * y + u64(r.x0) * bpp / 8, u64(r.x1 - r.x0) * bpp / 8);
        }
        ++uploadsTaken;
        return true;
    }
    u8* LockLevel0(GrDevTexture* t, u32* pitch) override {
        Log("LockLevel0", {Addr(t)});
        if (failLock || t->placeholder)
            return nullptr;
        *pitch = u32(ImgCalcLevelPitch(t->format, t->width, 0));
        ++lockedLevels;
        return t->bits[0];
    }
    void UnlockLevel0(GrDevTexture* t, const GrDevRect* dirty, u32 option) override {
        Log("UnlockLevel0", {Addr(t), Addr(dirty), option});
        if (!lockedLevels)
            ++misuse;  // the real device asserts an unlock without a lock
        else
            --lockedLevels;
    }
    bool ReadLevel(GrDevTexture* t, u32 level, u8* dest, u32 pitch) override {
        Log("ReadLevel", {Addr(t), level, pitch});
        if (failRead || level >= t->levels || !t->bits)
            return false;
        const u32 rows = u32(ImgCalcLevelBytes(t->format, ImgDims{t->width, t->height}, level) /
                             ImgCalcLevelPitch(t->format, t->width, level));
        const u64 srcPitch = ImgCalcLevelPitch(t->format, t->width, level);
        for (u32 y = 0; y < rows; ++y)
            std::memcpy(dest + u64(pitch) * y, t->bits[level] + srcPitch * y, srcPitch);
        return true;
    }
    void Bind(u32 id, GrDevTexture* texture) override {
        Log("Bind", {id, Addr(texture)});
        bound[id] = texture;
        IGrIdMarkLive(DDI_ID_TEXTURE, id);
    }
    void Unbind(u32 id) override {
        Log("Unbind", {id});
        bound.erase(id);
        IGrIdClearLive(DDI_ID_TEXTURE, id);
    }
    void SetCursor(const u8* pixels, u32 format, u32 width, u32 height) override {
        Log("SetCursor", {Addr(pixels), format, width, height});
        cursorFormat = format;
        cursorW = width;
        cursorH = height;
        cursorPixels.assign(pixels, pixels ? pixels + u64(width) * height * ImgFmtGetBitsPerPixel(format) / 8 : pixels);
    }
    void SetCursorHotSpot(u32 x, u32 y) override {
        Log("SetCursorHotSpot", {x, y});
        hotX = x;
        hotY = y;
    }
    u32 GetAccess() override { return access; }

    u32 uploadsTaken = 0;
    u32 lockedLevels = 0;
    u32 misuse = 0;

private:
    static u64 Addr(const void* p) { return u64(reinterpret_cast<uintptr_t>(p)); }
    void Log(const char* name, std::vector<u64> args) {
        std::lock_guard<std::mutex> lock(m_logLock);
        calls.push_back({name, std::move(args)});
    }
    std::mutex m_logLock;
    GrDevTexture m_placeholder;
    std::vector<GrDevTexture*> m_live;
};

}  // namespace GrTexTesting
