// Fuzz target: every registered blit kernel over arbitrary source and destination bytes at 1 to
// 9 pixels a side, with guard bytes around the destination area; and the image flip over
// arbitrary levels of every format.
#include "Core/Platform/Error.h"
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgBltKernel.h"
#include "Engine/Gr/Img/ImgOps.h"

#include <csignal>
#include <cstring>
#include <vector>

namespace {

struct Key {
    u32 dest, source, flags;
};
std::vector<Key> s_keys;

constexpr u8 GUARD = 0xA5;

// Bytes of one row of the area: whole blocks for block formats.
u32 RowBytes(u32 format, u32 width) {
    const ImgDims block = ImgFmtGetBlockDims(format);
    return (width + block.x - 1) / block.x * block.x * block.y * ImgFmtGetBitsPerPixel(format) / 8;
}
u32 Rows(u32 format, u32 height) {
    const ImgDims block = ImgFmtGetBlockDims(format);
    return (height + block.y - 1) / block.y;
}

void Fill(std::vector<u8>& out, const u8* data, size_t size) {
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = size ? data[i % size] : u8(i);
}

void FuzzKernel(const u8* data, size_t size) {
    const Key& key = s_keys[data[1] % s_keys.size()];
    const ImgDims dims{1u + data[2] % 9, 1u + data[3] % 9};
    const u32 extra = data[4] % 5;
    data += 5;
    size -= 5;
    // The float sources take tightly packed rows only.
    const u32 srcPitch = RowBytes(key.source, dims.x);
    std::vector<u8> source(size_t(srcPitch) * Rows(key.source, dims.y));
    Fill(source, data, size);
    const u32 rowBytes = RowBytes(key.dest, dims.x);
    const u32 destPitch = rowBytes + extra;
    const u32 rows = Rows(key.dest, dims.y), lead = 16;
    std::vector<u8> dest(lead + size_t(destPitch) * rows + 16, GUARD);
    std::vector<u8> bytes(size_t(rowBytes) * rows);
    Fill(bytes, data + size / 2, size - size / 2);
    for (u32 y = 0; y < rows; ++y)
        std::memcpy(dest.data() + lead + size_t(y) * destPitch, bytes.data() + size_t(y) * rowBytes, rowBytes);
    ImgBltKernelBlit(ImgBltFindKernel(key.dest, key.source, key.flags), dest.data() + lead, i32(destPitch),
                     source.data(), i32(srcPitch), dims);
    for (u32 i = 0; i < lead; ++i)
        if (dest[i] != GUARD)
            __builtin_trap();
    for (u32 y = 0; y < rows; ++y)
        for (u32 x = rowBytes; x < destPitch; ++x)
            if (dest[lead + size_t(y) * destPitch + x] != GUARD)
                __builtin_trap();
    for (size_t i = lead + size_t(destPitch) * rows; i < dest.size(); ++i)
        if (dest[i] != GUARD)
            __builtin_trap();
}

void FuzzFlip(const u8* data, size_t size) {
    const u32 format = data[1] % GR_FORMATS;
    const u32 width = 1u + data[2] % 20, height = 1u + data[3] % 20;
    const u32 flags = data[4] % 4;
    data += 5;
    size -= 5;
    const u32 count = ImgCalcLevelCount(format, {width, height});
    std::vector<std::vector<u8>> levels(count);
    std::vector<u8*> table;
    for (u32 n = 0; n < count; ++n) {
        levels[n].resize(ImgCalcLevelBytes(format, {width, height}, n) + 16, GUARD);
        std::vector<u8> bytes(levels[n].size() - 16);
        Fill(bytes, data, size);
        std::memcpy(levels[n].data(), bytes.data(), bytes.size());
        table.push_back(levels[n].data());
    }
    ImgFlip(table.data(), format, width, height, count, flags & 1, flags >> 1);
    for (auto& level : levels)
        for (size_t i = level.size() - 16; i < level.size(); ++i)
            if (level[i] != GUARD)
                __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    ImgBltStartup();
    for (u32 d = 0; d < GR_FORMATS; ++d)
        for (u32 s = 0; s < GR_FORMATS; ++s)
            for (u32 f = 0; f < 8; ++f)
                if (ImgBltFindKernel(d, s, f))
                    s_keys.push_back({d, s, f});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 5 || size > (1u << 14))
        return 0;
    if (data[0] & 1)
        FuzzKernel(data, size);
    else
        FuzzFlip(data, size);
    return 0;
}
