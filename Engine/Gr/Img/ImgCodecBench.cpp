// The container readers against memcpy of the bytes they produce: ATEX decoding of a 2048 x 2048
// DXT5 file with sections and of a byte-coded level, DDS's plain copy path; and the ATEX writer
// per level. Bytes per second are of the decoded level.
#include "Engine/Gr/Img/ImgCodec.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/Testing/ImgCodecTesting.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr u32 SIZE = 2048;
constexpr u32 BLOCKS = (SIZE / 4) * (SIZE / 4);

// DXT5 blocks with areas of zero and common alpha and of one colour among noise.
std::vector<u8> SectionLevel() {
    std::vector<u8> level(u64(BLOCKS) * 16);
    std::mt19937 rng(3);
    u8 solid[8];
    ImgDxtEncodeSolidColor(solid, 0xFF00FF00u, false);
    for (u32 i = 0; i < BLOCKS; ++i) {
        u8* b = level.data() + 16 * u64(i);
        for (u32 k = 0; k < 16; ++k)
            b[k] = u8(rng());
        const u32 area = (i / 512 / 64) * 8 + (i % 512) / 64;  // 8 x 8 areas of 64 x 64 blocks
        if (area % 3 == 0) {
            std::memset(b, 0, 8);
        } else if (area % 5 == 0) {
            std::memset(b, 0, 8);
            b[0] = b[1] = 0x80;
        }
        if (area % 4 == 1)
            std::memcpy(b + 8, solid, 8);
    }
    return level;
}

void Run(benchmark::State& state, const std::vector<u8>& file, u64 levelBytes) {
    ImgCodecStartup();
    void* image = ImgMemAlloc(GR_FORMAT_DXT5, ImgDims{SIZE, SIZE}, 1);
    for (auto _ : state) {
        ImgDecoder d{};
        d.fileSize = u32(file.size());
        d.platform = TARGET_PLATFORM_WIN32;
        ImgDecodeInit(&d);
        d.levels = 1;
        d.in = file.data();
        d.inAvail = u32(file.size());
        u32 r;
        while ((r = ImgDecodeStep(&d)) != IMG_DECODE_DONE && r != IMG_DECODE_ERROR && r != IMG_DECODE_NEED_INPUT)
            if (r == IMG_DECODE_HEADER)
                d.out = static_cast<u8**>(image);
        if (r != IMG_DECODE_DONE)
            state.SkipWithError("decode failed");
        ImgDecodeRelease(&d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(levelBytes));
    ImgMemFree(image);
}

void BM_AtexDecodeSections(benchmark::State& state) {
    const std::vector<u8> level = SectionLevel();
    const u8* levels[1] = {level.data()};
    TArray<u8> out;
    ImgAtexWrite(levels, GR_FORMAT_DXT5, ImgDims{SIZE, SIZE}, 1, out, TARGET_PLATFORM_WIN32, 0);
    Run(state, std::vector<u8>(out.begin(), out.end()), level.size());
}

void BM_AtexDecodeByteCoded(benchmark::State& state) {
    // Literal runs of 8 blocks in both parts, common runs between them.
    ImgTesting::CAtexRleStream s;
    std::vector<u8> commons(64, 0x11);
    s.Bytes(commons.data(), 64);
    std::mt19937 rng(5);
    for (u32 part = 0; part < 2; ++part) {
        for (u32 b = 0; b < BLOCKS; b += 16) {
            s.Byte(ImgTesting::CAtexRleStream::Code(true, part, 0, 8));
            for (u32 k = 0; k < 64; ++k)
                s.Byte(u8(rng()));
            s.Byte(ImgTesting::CAtexRleStream::Code(false, part, 1, 8));
        }
    }
    ImgTesting::CAtexFileWriter w(ATEX_SIGNATURE_ATEX, ImgAtexFormatCode(GR_FORMAT_DXT5), SIZE, SIZE);
    w.Level(ATEX_LEVEL_RLE, s.Stored());
    Run(state, w.File(), u64(BLOCKS) * 16);
}

void BM_DdsDecode(benchmark::State& state) {
    const std::vector<u8> level = SectionLevel();
    const u8* levels[1] = {level.data()};
    TArray<u8> out;
    ImgDdsWrite(levels, GR_FORMAT_DXT5, ImgDims{SIZE, SIZE}, 1, out, TARGET_PLATFORM_WIN32, 0);
    Run(state, std::vector<u8>(out.begin(), out.end()), level.size());
}

void BM_MemcpyLevel(benchmark::State& state) {
    const std::vector<u8> level = SectionLevel();
    std::vector<u8> dest(level.size());
    for (auto _ : state) {
        std::memcpy(dest.data(), level.data(), level.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(level.size()));
}

void BM_AtexWriteLevel(benchmark::State& state) {
    const std::vector<u8> level = SectionLevel();
    const u8* levels[1] = {level.data()};
    TArray<u8> out;
    for (auto _ : state) {
        ImgAtexWrite(levels, GR_FORMAT_DXT5, ImgDims{SIZE, SIZE}, 1, out, TARGET_PLATFORM_WIN32, 0);
        benchmark::DoNotOptimize(out.Ptr());
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(level.size()));
}

}  // namespace

BENCHMARK(BM_MemcpyLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdsDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtexDecodeSections)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtexDecodeByteCoded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtexWriteLevel)->Unit(benchmark::kMillisecond);
