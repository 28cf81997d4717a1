// The DXT encoders against libsquish's cluster-fit and range-fit compressors on the same
// synthesised blocks (blocks per second, RMSE as a counter), and the DXT5 mip chain of a
// 2048 x 2048 level on four job workers against the same bands run on one thread.
#include "Engine/Gr/Img/Img.h"
#include "Engine/Gr/Img/ImgDxt.h"
#include "Engine/Gr/Img/ImgOps.h"
#include "Services/JobManager/JobManager.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr u32 BLOCKS = 4096;

// Smooth gradients with noise, like photographic texture content.
std::vector<u32> Blocks() {
    std::vector<u32> px(BLOCKS * 16);
    std::mt19937 random(1);
    for (u32 b = 0; b < BLOCKS; ++b) {
        const u32 c0 = random(), c1 = random();
        for (u32 i = 0; i < 16; ++i) {
            u32 v = 0xFF000000u;
            for (u32 s = 0; s < 24; s += 8) {
                const int c = int((((c0 >> s) & 255) * (15 - i) + ((c1 >> s) & 255) * i) / 15) + int(random() % 17) - 8;
                v |= u32(c < 0 ? 0 : c > 255 ? 255 : c) << s;
            }
            px[16 * b + i] = v;
        }
    }
    return px;
}

f64 Rmse(const std::vector<u32>& px, const std::vector<u8>& blocks) {
    f64 sum = 0;
    for (u32 b = 0; b < BLOCKS; ++b) {
        u32 out[16];
        ImgDxtDecodeBlock(out, blocks.data() + 8 * b, 1, 0);
        for (u32 i = 0; i < 16; ++i)
            for (u32 s = 0; s < 24; s += 8) {
                const f64 d = f64((out[i] >> s) & 255) - f64((px[16 * b + i] >> s) & 255);
                sum += d * d;
            }
    }
    return std::sqrt(sum / (BLOCKS * 48.0));
}

void RunOurs(benchmark::State& state, bool fast) {
    const std::vector<u32> px = Blocks();
    std::vector<u8> out(BLOCKS * 8);
    for (auto _ : state) {
        for (u32 b = 0; b < BLOCKS; ++b) {
            if (fast) {
                ImgDxtEncodeColorFast(out.data() + 8 * b, px.data() + 16 * b);
            } else {
                u32 tmp[16], words[4], count;
                std::memcpy(tmp, px.data() + 16 * b, sizeof tmp);
                ImgDxtEncodeBlock(words, &count, tmp, 0, 0);
                for (u32 i = 0; i < 8; ++i)
                    out[8 * b + i] = u8(words[i / 4] >> (8 * (i % 4)));
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
    state.counters["rmse"] = Rmse(px, out);
}

void RunSquish(benchmark::State& state, int fit) {
    const std::vector<u32> px = Blocks();
    std::vector<u8> rgba(BLOCKS * 64), out(BLOCKS * 8);
    for (u32 i = 0; i < BLOCKS * 16; ++i) {
        rgba[4 * i] = u8(px[i] >> 16);
        rgba[4 * i + 1] = u8(px[i] >> 8);
        rgba[4 * i + 2] = u8(px[i]);
        rgba[4 * i + 3] = 255;
    }
    for (auto _ : state) {
        for (u32 b = 0; b < BLOCKS; ++b)
            squish::Compress(rgba.data() + 64 * b, out.data() + 8 * b, squish::kDxt1 | fit);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
    state.counters["rmse"] = Rmse(px, out);
}

void BM_EncodeBlockQuality(benchmark::State& state) {
    RunOurs(state, false);
}
void BM_EncodeColorFast(benchmark::State& state) {
    RunOurs(state, true);
}
void BM_SquishClusterFit(benchmark::State& state) {
    RunSquish(state, squish::kColourClusterFit);
}
void BM_SquishRangeFit(benchmark::State& state) {
    RunSquish(state, squish::kColourRangeFit);
}

// The DXT5 chain below a 2048 x 2048 level: band jobs on `workers` threads, or inline.
void BM_Dxt5Chain(benchmark::State& state) {
    const u32 workers = u32(state.range(0));
    ImgMipStartup();
    const ImgDims dims{2048, 2048};
    const u32 levels = ImgCalcLevelCount(GR_FORMAT_DXT5, dims);
    std::vector<std::vector<u8>> chain(levels);
    std::vector<u8*> table(levels);
    std::mt19937 random(5);
    for (u32 l = 0; l < levels; ++l) {
        chain[l].resize(ImgCalcLevelBytes(GR_FORMAT_DXT5, dims, l));
        table[l] = chain[l].data();
    }
    for (u8& b : chain[0])
        b = u8(random());
    if (workers) {
        JmSetupData setup;
        JmSetupDataInitDefault(&setup);
        setup.jobThreads = workers;
        setup.jobRecords = 1024;
        setup.groupRecords = 8;
        JmStartup(&setup);
    }
    const u32 count = ImgMipJobCount(GR_FORMAT_DXT5, 1, dims.x, dims.y, levels);
    std::vector<JmJob*> jobs(count);
    for (auto _ : state) {
        if (workers) {
            JmGroup* group = JmGroupCreate();
            u32 n = 0;
            ImgMipGenerateAsync(table.data(), GR_FORMAT_DXT5, dims, nullptr, 1, levels, group, jobs.data(), &n, nullptr);
            JmGroupWaitAndDestroy(group);
            for (u32 i = 0; i < n; ++i)
                JmJobFree(jobs[i]);
        } else {
            ImgMipBuild(table.data(), GR_FORMAT_DXT5, dims, nullptr, 1, levels, true, nullptr);
        }
        benchmark::DoNotOptimize(table[1]);
    }
    if (workers)
        JmShutdown();
}

// 2048 x 2048 ARGB halved by the cubic kernel (Catmull-Rom), megapixels of source per second;
// the reference is Pillow's bicubic resize to 1024 x 1024 of the same size, timed by
// Engine/Gr/Img/Testing/pil_halve.py.
void BM_ScaleHalve2048(benchmark::State& state) {
    const ImgDims src{2048, 2048}, dst{1024, 1024};
    std::vector<u8> source(u64(src.x) * src.y * 4), dest(u64(dst.x) * dst.y * 4);
    std::mt19937 random(7);
    for (u32 y = 0; y < src.y; ++y)
        for (u32 x = 0; x < src.x; ++x) {
            u8* p = &source[(u64(y) * src.x + x) * 4];
            p[0] = u8(x / 8 + (random() & 15));
            p[1] = u8(y / 8 + (random() & 15));
            p[2] = u8((x + y) / 16);
            p[3] = u8(200 + (random() & 55));
        }
    for (auto _ : state) {
        const bool ok = ImgScale(dest.data(), dst, source.data(), src, 0.5f);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(dest.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(f64(src.x) * src.y * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_EncodeBlockQuality);
BENCHMARK(BM_SquishClusterFit);
BENCHMARK(BM_EncodeColorFast);
BENCHMARK(BM_SquishRangeFit);
BENCHMARK(BM_Dxt5Chain)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleHalve2048)->Unit(benchmark::kMillisecond);

}  // namespace
