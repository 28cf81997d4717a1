// Reads of a 256 MB file (in the page cache after the first pass) through the asynchronous file
// layer against plain pread on the same file: sequential 1 MB blocks and random 4 KB and 64 KB
// blocks, with a window of reads in flight for the queued form, and one at a time for the
// synchronous forms.
#include "Core/Platform/AsyncFile.h"

#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Sync.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr u64 FILE_BYTES = 256ull * 1024 * 1024;
constexpr u32 WINDOW = 16;

// The file, made once per run and removed at exit.
struct CBenchFile {
    std::string dir;
    std::string posix;
    std::u16string system;
    int fd = -1;

    CBenchFile() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/ovbench.XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        dir = pattern;
        posix = dir + "/big.bin";
        std::vector<wchar> wide(posix.size() * 2 + 2);
        PosixPathToSystem(posix.c_str(), wide.data(), u32(wide.size()));
        system = wide.data();
        fd = open(posix.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            abort();
        std::vector<u8> block(1024 * 1024);
        std::mt19937 random(7);
        for (u64 at = 0; at < FILE_BYTES; at += block.size()) {
            for (u8& b : block)
                b = u8(random());
            if (pwrite(fd, block.data(), block.size(), off_t(at)) != ssize_t(block.size()))
                abort();
        }
    }
    ~CBenchFile() {
        close(fd);
        unlink(posix.c_str());
        rmdir(dir.c_str());
    }
};

CBenchFile& File() {
    static CBenchFile file;
    return file;
}

// Counts completions; Wait on ids keeps the window.
class CCounter final : public IFileAsyncNotify {
public:
    void OnRead(IFileAsync*, u32, u64, u32 bytes, void*) override {
        __atomic_add_fetch(&m_bytes, u64(bytes), __ATOMIC_RELAXED);
    }
    void OnWrite(IFileAsync*, u32, u64, u32, void*) override {}
    void OnCloseAsync(IFileAsync*, u32, u64) override {}
    void OnSequence(IFileAsync*, u32) override {}
    u64 Bytes() const { return __atomic_load_n(&m_bytes, __ATOMIC_RELAXED); }

private:
    u64 m_bytes = 0;
};

IFileAsync* OpenAsync() {
    u32 error = 0;
    IFileAsync* file = FileAsyncOpen(File().system.c_str(), FILE_OPEN_READ, FILE_OPEN_EXISTING,
                                     &error, nullptr);
    if (!file)
        abort();
    return file;
}

std::vector<u64> Offsets(u32 count, u32 block, u32 seed) {
    std::mt19937_64 random(seed);
    std::vector<u64> offsets(count);
    for (u64& offset : offsets)
        offset = (random() % (FILE_BYTES / block)) * block;
    return offsets;
}

// Sequential: the whole file in 1 MB blocks.
constexpr u32 SEQ_BLOCK = 1024 * 1024;
constexpr u32 SEQ_COUNT = u32(FILE_BYTES / SEQ_BLOCK);

void BM_SequentialPread(benchmark::State& state) {
    std::vector<u8> buffers(size_t(WINDOW) * SEQ_BLOCK);
    const int fd = File().fd;
    for (auto _ : state) {
        for (u32 i = 0; i < SEQ_COUNT; ++i) {
            if (pread(fd, buffers.data() + size_t(i % WINDOW) * SEQ_BLOCK, SEQ_BLOCK,
                      off_t(u64(i) * SEQ_BLOCK)) != SEQ_BLOCK)
                abort();
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(FILE_BYTES));
}

void BM_SequentialReadSync(benchmark::State& state) {
    std::vector<u8> buffers(size_t(WINDOW) * SEQ_BLOCK);
    IFileAsync* file = OpenAsync();
    for (auto _ : state) {
        for (u32 i = 0; i < SEQ_COUNT; ++i)
            file->ReadSync(u64(i) * SEQ_BLOCK, buffers.data() + size_t(i % WINDOW) * SEQ_BLOCK,
                           SEQ_BLOCK);
        benchmark::ClobberMemory();
    }
    file->Close();
    state.SetBytesProcessed(i64(state.iterations()) * i64(FILE_BYTES));
}

// Up to WINDOW reads in flight, each buffer reused once its read has retired.
void QueuedReads(benchmark::State& state, const std::vector<u64>& offsets, u32 block) {
    std::vector<u8> buffers(size_t(WINDOW) * block);
    IFileAsync* file = OpenAsync();
    CCounter counter;
    std::vector<u32> ids(offsets.size());
    for (auto _ : state) {
        for (size_t i = 0; i < offsets.size(); ++i) {
            if (i >= WINDOW)
                file->Wait(ids[i - WINDOW], SYNC_INFINITE);
            file->Read(offsets[i], buffers.data() + (i % WINDOW) * block, block, &counter, &ids[i]);
        }
        file->WaitAll();
    }
    file->Close();
    if (counter.Bytes() != u64(state.iterations()) * offsets.size() * block)
        state.SkipWithError("short reads");
    state.SetBytesProcessed(i64(state.iterations()) * i64(offsets.size()) * block);
}

void BM_SequentialQueued(benchmark::State& state) {
    std::vector<u64> offsets(SEQ_COUNT);
    for (u32 i = 0; i < SEQ_COUNT; ++i)
        offsets[i] = u64(i) * SEQ_BLOCK;
    QueuedReads(state, offsets, SEQ_BLOCK);
}

// Random: 4096 reads of the given block size at aligned offsets.
constexpr u32 RANDOM_COUNT = 4096;

void BM_RandomPread(benchmark::State& state) {
    const u32 block = u32(state.range(0));
    const std::vector<u64> offsets = Offsets(RANDOM_COUNT, block, 9);
    std::vector<u8> buffers(size_t(WINDOW) * block);
    const int fd = File().fd;
    for (auto _ : state) {
        for (u32 i = 0; i < RANDOM_COUNT; ++i) {
            if (pread(fd, buffers.data() + size_t(i % WINDOW) * block, block, off_t(offsets[i])) !=
                ssize_t(block))
                abort();
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * RANDOM_COUNT * block);
}

void BM_RandomReadSync(benchmark::State& state) {
    const u32 block = u32(state.range(0));
    const std::vector<u64> offsets = Offsets(RANDOM_COUNT, block, 9);
    std::vector<u8> buffers(size_t(WINDOW) * block);
    IFileAsync* file = OpenAsync();
    for (auto _ : state) {
        for (u32 i = 0; i < RANDOM_COUNT; ++i)
            file->ReadSync(offsets[i], buffers.data() + size_t(i % WINDOW) * block, block);
        benchmark::ClobberMemory();
    }
    file->Close();
    state.SetBytesProcessed(i64(state.iterations()) * RANDOM_COUNT * block);
}

void BM_RandomQueued(benchmark::State& state) {
    const u32 block = u32(state.range(0));
    QueuedReads(state, Offsets(RANDOM_COUNT, block, 9), block);
}

// Warms the page cache before anything is timed.
void BM_Warm(benchmark::State& state) {
    std::vector<u8> block(SEQ_BLOCK);
    for (auto _ : state) {
        for (u64 at = 0; at < FILE_BYTES; at += SEQ_BLOCK)
            benchmark::DoNotOptimize(pread(File().fd, block.data(), SEQ_BLOCK, off_t(at)));
    }
}

}  // namespace

BENCHMARK(BM_Warm)->Iterations(1);
// Wall-clock time throughout: the queued reads run on pool threads.
BENCHMARK(BM_SequentialPread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialReadSync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialQueued)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RandomPread)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RandomReadSync)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RandomQueued)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
