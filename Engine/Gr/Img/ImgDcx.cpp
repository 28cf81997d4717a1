// Engine/Gr/Img/ImgDcx.cpp
// DCX files: a table of up to 1024 PCX page offsets, read as a mip chain.
#include "Engine/Gr/Img/ImgPcx.h"

#include "Core/Basics/Assert.h"

#include <cstring>

namespace {

constexpr u32 kMagic = 987654321u;
constexpr u32 kMaxPages = 1024;

u32 Rd32(const u8* d, u32 offset) {
    return u32(d[offset]) | u32(d[offset + 1]) << 8 | u32(d[offset + 2]) << 16 | u32(d[offset + 3]) << 24;
}

ImgDims Half(ImgDims d) {
    return ImgDims{d.x > 1 ? d.x / 2 : 1, d.y > 1 ? d.y / 2 : 1};
}

// The page table: offsets and count, or 0 pages when the table is unusable.
u32 ReadTable(const u8* data, u32 size, u32 offsets[kMaxPages]) {
    if (!data || size < 12 || Rd32(data, 0) != kMagic)
        return 0;
    u32 n = 0;
    while (n < kMaxPages && 4 + u64(n) * 4 + 4 <= size) {
        const u32 o = Rd32(data, 4 + n * 4);
        if (o == 0)
            break;
        if (n > 0 && o <= offsets[n - 1])
            return 0;
        offsets[n++] = o;
    }
    return n;
}

u32 PageEnd(const u32* offsets, u32 n, u32 i, u32 size) {
    return i + 1 < n ? offsets[i + 1] : size;
}

void Put32(std::vector<u8>& a, u32 offset, u32 v) {
    for (u32 i = 0; i < 4; ++i)
        a[offset + i] = u8(v >> (8 * i));
}

}  // namespace

bool ImgDcxGetInfo(const u8* data, u32 size, u32* format, ImgDims* dims, u32* levels) {
    u32 offsets[kMaxPages];
    const u32 n = ReadTable(data, size, offsets);
    if (n == 0)
        return false;
    u32 pageFormat = GR_FORMATS;
    ImgDims first{}, prev{};
    for (u32 i = 0; i < n; ++i) {
        const u32 end = PageEnd(offsets, n, i, size);
        if (u64(offsets[i]) < 4 + u64(n) * 4 || end > size || offsets[i] >= end)
            return false;
        u32 f, l;
        ImgDims d;
        if (!ImgPcxGetInfo(data + offsets[i], end - offsets[i], &f, &d, &l) || l != 1)
            return false;
        if (i == 0) {
            pageFormat = f;
            first = d;
        } else {
            const ImgDims want = Half(prev);
            if (f != pageFormat || d.x != want.x || d.y != want.y)
                return false;
        }
        prev = d;
    }
    // A chain longer than page 0's full mip chain would name levels no allocation holds.
    if (n > ImgCalcLevelCount(pageFormat, first))
        return false;
    *format = pageFormat;
    *dims = first;
    *levels = n;
    return true;
}

bool ImgDcxRead(const u8* data, u32 size, u32 format, ImgDims* dims, u32 levels, u32 platform,
                u8** levelBits) {
    ASSERT(platform == TARGET_PLATFORM_WIN32);
    ASSERT(levelBits && dims);
    const u32 bpp = format == GR_FORMAT_RGB_888 ? 3 : 1;
    u32 offsets[kMaxPages];
    const u32 n = ReadTable(data, size, offsets);
    bool ok = n == levels;
    ImgDims d = *dims;
    for (u32 i = 0; i < levels; ++i, d = Half(d)) {
        if (ok && i < n) {
            const u32 end = PageEnd(offsets, n, i, size);
            if (offsets[i] < end && end <= size) {
                ImgDims page = d;
                ok = ImgPcxRead(data + offsets[i], end - offsets[i], format, &page, 1, platform,
                                levelBits + i) &&
                     ok;
                continue;
            }
        }
        ok = false;
        std::memset(levelBits[i], 0, size_t(u64(d.x) * d.y * bpp));
    }
    return ok;
}

bool ImgDcxWrite(const u8* const* levelBits, u32 format, ImgDims dims, u32 levelCount,
                 std::vector<u8>* out, u32 platform, u32 flags) {
    if (levelCount < 1 || levelCount > kMaxPages)
        return false;
    ASSERT(out && levelBits);
    std::vector<u8>& a = *out;
    a.assign(4 + size_t(levelCount) * 4 + (levelCount < kMaxPages ? 4 : 0), 0);
    Put32(a, 0, kMagic);
    std::vector<u8> page;
    ImgDims d = dims;
    for (u32 i = 0; i < levelCount; ++i, d = Half(d)) {
        if (a.size() > 0xFFFFFFFFu)
            return false;
        Put32(a, 4 + i * 4, u32(a.size()));
        if (!ImgPcxWrite(levelBits + i, format, d, 1, &page, platform, flags))
            return false;
        a.insert(a.end(), page.begin(), page.end());
    }
    return true;
}

void ImgPcxRegister() {
    ImgServiceSetReader(IMG_READER_PCX, &ImgPcxGetInfo, &ImgPcxRead);
    ImgServiceSetReader(IMG_READER_DCX, &ImgDcxGetInfo, &ImgDcxRead);
}
