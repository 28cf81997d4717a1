// Services/Compress/CompressBench.cpp
// Our coder against zlib level 1 and LZ4 (default) on text, binary tables, random bytes and a
// mix of the three: counters "ratio" (compressed / original) and bytes per second. Also the
// checksums against zlib's crc32.
#include "Services/Compress/Compress.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

constexpr size_t CORPUS_BYTES = 1 << 20;

// Real text: the system's C headers.
Bytes TextCorpus() {
    Bytes out;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator("/usr/include"))
        if (e.is_regular_file() && e.path().extension() == ".h")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (out.size() >= CORPUS_BYTES)
            break;
    }
    out.resize(CORPUS_BYTES, ' ');
    return out;
}

// Records of a content table: ids, flags, small counts, floats, a name id.
Bytes TableCorpus() {
    std::mt19937 gen(2);
    Bytes out;
    for (u32 id = 1; out.size() < CORPUS_BYTES; ++id) {
        u8 r[32] = {};
        std::memcpy(r, &id, 4);
        const u32 flags = 1u << (gen() % 6), count = gen() % 20, text = 40000 + id * 3;
        const f32 scale = f32(gen() % 8) * 0.5f, speed = 1.0f + f32(id % 50) * 0.1f;
        std::memcpy(r + 4, &flags, 4);
        std::memcpy(r + 8, &count, 4);
        std::memcpy(r + 12, &scale, 4);
        std::memcpy(r + 16, &speed, 4);
        std::memcpy(r + 20, &text, 4);
        out.insert(out.end(), r, r + 32);
    }
    out.resize(CORPUS_BYTES);
    return out;
}

Bytes RandomCorpus() {
    std::mt19937 gen(3);
    Bytes out(CORPUS_BYTES);
    for (u8& b : out)
        b = u8(gen());
    return out;
}

const Bytes& Corpus(int which) {
    static const Bytes text = TextCorpus(), table = TableCorpus(), random = RandomCorpus();
    static const Bytes mixed = [] {
        Bytes m;
        for (const Bytes* b : {&text, &table, &random})
            m.insert(m.end(), b->begin(), b->end());
        return m;
    }();
    const Bytes* all[] = {&text, &table, &random, &mixed};
    return *all[which];
}

const char* CorpusName(int which) {
    static const char* names[] = {"text", "table", "random", "mixed"};
    return names[which];
}

struct SCoder {
    // Returns the compressed size.
    size_t (*compress)(const Bytes& in, Bytes* out);
    bool (*decompress)(const Bytes& packed, Bytes* out);
};

size_t OvCompress(const Bytes& in, Bytes* out) {
    out->resize(in.size());
    u32 bytes = u32(in.size());
    CmpCompress(out->data(), &bytes, in.data(), u32(in.size()), nullptr, 0, 0);
    return bytes;
}
bool OvDecompress(const Bytes& packed, Bytes* out) {
    return CmpDecompress(out->data(), u32(out->size()), packed.data(), u32(packed.size()), nullptr,
                         0) != 0;
}

size_t ZlibCompress(const Bytes& in, Bytes* out) {
    uLongf bytes = compressBound(uLong(in.size()));
    out->resize(bytes);
    compress2(out->data(), &bytes, in.data(), uLong(in.size()), 1);
    return bytes;
}
bool ZlibDecompress(const Bytes& packed, Bytes* out) {
    uLongf bytes = uLongf(out->size());
    return uncompress(out->data(), &bytes, packed.data(), uLong(packed.size())) == Z_OK &&
           bytes == out->size();
}

size_t Lz4Compress(const Bytes& in, Bytes* out) {
    out->resize(size_t(LZ4_compressBound(int(in.size()))));
    return size_t(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                       reinterpret_cast<char*>(out->data()), int(in.size()),
                                       int(out->size())));
}
bool Lz4Decompress(const Bytes& packed, Bytes* out) {
    return LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                               reinterpret_cast<char*>(out->data()), int(packed.size()),
                               int(out->size())) == int(out->size());
}

const SCoder s_coders[] = {{OvCompress, OvDecompress},
                           {ZlibCompress, ZlibDecompress},
                           {Lz4Compress, Lz4Decompress}};

void BM_Compress(benchmark::State& state, int coder) {
    const Bytes& in = Corpus(int(state.range(0)));
    Bytes out;
    size_t packed = 0;
    for (auto _ : state) {
        packed = s_coders[coder].compress(in, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(CorpusName(int(state.range(0))));
    state.SetBytesProcessed(i64(state.iterations()) * i64(in.size()));
    state.counters["ratio"] = double(packed) / double(in.size());
}

void BM_Decompress(benchmark::State& state, int coder) {
    const Bytes& in = Corpus(int(state.range(0)));
    Bytes packed;
    packed.resize(s_coders[coder].compress(in, &packed));
    Bytes out(in.size());
    for (auto _ : state) {
        if (!s_coders[coder].decompress(packed, &out)) {
            state.SkipWithError("decompression failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != in)
        state.SkipWithError("round trip differs");
    state.SetLabel(CorpusName(int(state.range(0))));
    state.SetBytesProcessed(i64(state.iterations()) * i64(in.size()));
}

BENCHMARK_CAPTURE(BM_Compress, Ov, 0)->DenseRange(0, 3);
BENCHMARK_CAPTURE(BM_Compress, Zlib1, 1)->DenseRange(0, 3);
BENCHMARK_CAPTURE(BM_Compress, Lz4, 2)->DenseRange(0, 3);
BENCHMARK_CAPTURE(BM_Decompress, Ov, 0)->DenseRange(0, 3);
BENCHMARK_CAPTURE(BM_Decompress, Zlib1, 1)->DenseRange(0, 3);
BENCHMARK_CAPTURE(BM_Decompress, Lz4, 2)->DenseRange(0, 3);

void BM_Crc(benchmark::State& state, int which) {
    const Bytes& in = Corpus(2);
    u32 crc = 0;
    for (auto _ : state) {
        if (which == 0)
            crc = Crc32(crc, in.data(), u32(in.size()));
        else if (which == 1)
            crc = Crc32c(crc, in.data(), u32(in.size()));
        else
            crc = u32(crc32(crc, in.data(), uInt(in.size())));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(in.size()));
}
BENCHMARK_CAPTURE(BM_Crc, Crc32, 0);
BENCHMARK_CAPTURE(BM_Crc, Crc32c, 1);
BENCHMARK_CAPTURE(BM_Crc, ZlibCrc32, 2);

}  // namespace
