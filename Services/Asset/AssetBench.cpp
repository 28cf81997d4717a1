// Reading every file of a content archive of mixed sizes (half compressible and stored
// compressed, half random and stored raw) through the asset service and through the streaming
// wrapper, against reading the same files loose from disk with pread. Each iteration reads every
// file once into a buffer of its own; with several threads each takes every n-th file. The files
// are in the page cache after the first pass, so the figures compare the layers' own costs:
// block checksums, decompression, queueing and completion.
#include "Services/Asset/Asset.h"

#include "Core/Platform/Path.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/ArchiveStream.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/File3/ArchiveName.h"
#include "Services/LoadHandle/LoadHandle.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr u32 FIRST_ID = 0x10000;
// Sizes from a small text to a large texture; every size once compressible and once not.
constexpr u32 SIZES[] = {900, 6000, 40000, 65532, 200000, 1u << 20, 3u << 20};
constexpr u32 ROUNDS = 4;
constexpr u32 FILES = ROUNDS * 2 * std::size(SIZES);

std::u16string SystemPath(const std::string& posix) {
    std::vector<wchar> wide(posix.size() * 2 + 2);
    PosixPathToSystem(posix.c_str(), wide.data(), u32(wide.size()));
    return wide.data();
}

// The archives, the loose copies and the buffers, made once per run and removed at exit.
struct CBenchContent {
    std::string dir;
    std::vector<std::string> loose;
    std::vector<std::u16string> names;
    std::vector<u32> sizes;
    std::vector<std::vector<u8>> buffers;
    u64 totalBytes = 0;
    CArchive* local = nullptr;
    CArchive* main = nullptr;
    CArchiveStream* stream = nullptr;

    CBenchContent() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/ovbench.XXXXXX";
        if (!mkdtemp(pattern.data()))
            abort();
        dir = pattern;
        local = CArchive::Open(SystemPath(dir + "/Local.dat").c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                               nullptr, nullptr, nullptr);
        main = CArchive::Open(SystemPath(dir + "/Ov2.dat").c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                              nullptr, nullptr, nullptr);
        if (!local || !main)
            abort();
        std::mt19937 random(11);
        static const char* words[] = {"texture ", "model ", "the ", "map ", "sound\n", "zone "};
        for (u32 i = 0; i < FILES; ++i) {
            const u32 size = SIZES[(i / 2) % std::size(SIZES)];
            std::vector<u8> data;
            data.reserve(size);
            if (i % 2) {
                while (data.size() < size) {
                    const char* w = words[random() % 6];
                    data.insert(data.end(), w, w + strlen(w));
                }
                data.resize(size);
            } else {
                for (u32 k = 0; k < size; ++k)
                    data.push_back(u8(random()));
            }
            const u32 id = FIRST_ID + i;
            if (!main->WriteFile(id, id, 0, data.data(), size))
                abort();
            loose.push_back(dir + "/" + std::to_string(i) + ".bin");
            FILE* f = std::fopen(loose.back().c_str(), "wb");
            if (!f || std::fwrite(data.data(), 1, size, f) != size)
                abort();
            std::fclose(f);
            wchar name[ARCHIVE_NAME_CHARS];
            MakeArchiveFileName(id, name);
            names.push_back(name);
            sizes.push_back(size);
            buffers.emplace_back(size);
            totalBytes += size;
        }
        main->Commit();
        MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, MULTI_ARCHIVE_LOCAL_MASK);
        MultiArchiveSetMainArchive(main);
        AssetPlatformStartup();
        stream = ArchiveAsyncStreamingCreate(main);
    }
    ~CBenchContent() {
        stream->DecRef();
        AssetPlatformShutdown();
        MultiManifestShutdown();
        MultiArchiveShutdown();
        local->DecRef();
        main->DecRef();
        std::filesystem::remove_all(dir);
    }
};

CBenchContent& Content() {
    static CBenchContent content;
    return content;
}

// Counts completions of one thread's loads.
class CDone final : public ILoadNotify {
public:
    void Expect(u32 n) {
        std::lock_guard<std::mutex> g(m_lock);
        m_left = n;
    }
    void OnLoadComplete(void*, u32) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (--m_left == 0)
            m_done.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> g(m_lock);
        m_done.wait(g, [this] { return m_left == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    u32 m_left = 0;
};

class CBenchHandle final : public CSoftFailLoadHandle {
public:
    CBenchHandle(void* buffer, u32 bytes, ILoadNotify* notify)
        : CSoftFailLoadHandle(buffer, 0, bytes, notify) {}
};

u32 ThreadShare(const benchmark::State& state) {
    u32 n = 0;
    for (u32 i = u32(state.thread_index()); i < FILES; i += u32(state.threads()))
        ++n;
    return n;
}

u64 ShareBytes(const benchmark::State& state) {
    u64 bytes = 0;
    for (u32 i = u32(state.thread_index()); i < FILES; i += u32(state.threads()))
        bytes += Content().sizes[i];
    return bytes;
}

void BM_LoosePread(benchmark::State& state) {
    CBenchContent& c = Content();
    for (auto _ : state) {
        for (u32 i = u32(state.thread_index()); i < FILES; i += u32(state.threads())) {
            const int fd = open(c.loose[i].c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) || u64(st.st_size) != c.sizes[i])
                abort();
            if (pread(fd, c.buffers[i].data(), c.sizes[i], 0) != ssize_t(c.sizes[i]))
                abort();
            close(fd);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations() * ShareBytes(state)));
}

void BM_AssetService(benchmark::State& state) {
    CBenchContent& c = Content();
    CDone done;
    std::vector<CAssetHandle*> handles;
    for (auto _ : state) {
        done.Expect(ThreadShare(state));
        for (u32 i = u32(state.thread_index()); i < FILES; i += u32(state.threads()))
            handles.push_back(
                AssetLoadNotify(c.names[i].c_str(), c.sizes[i], c.buffers[i].data(), &done));
        done.Wait();
        for (CAssetHandle* h : handles) {
            if (h->HasFailed())
                abort();
            h->Release();
        }
        handles.clear();
    }
    state.SetBytesProcessed(i64(state.iterations() * ShareBytes(state)));
}

void BM_StreamingWrapper(benchmark::State& state) {
    CBenchContent& c = Content();
    CDone done;
    std::vector<CBenchHandle*> handles;
    for (auto _ : state) {
        done.Expect(ThreadShare(state));
        for (u32 i = u32(state.thread_index()); i < FILES; i += u32(state.threads())) {
            CBenchHandle* h = new CBenchHandle(c.buffers[i].data(), c.sizes[i], &done);
            h->AddRef();
            if (!c.stream->ReadAsync(FIRST_ID + i, 0, 0, 0, h, 2))
                abort();
            handles.push_back(h);
        }
        done.Wait();
        for (CBenchHandle* h : handles) {
            if (h->HasFailed())
                abort();
            h->Release();
        }
        handles.clear();
    }
    state.SetBytesProcessed(i64(state.iterations() * ShareBytes(state)));
}

// Makes the content and reads it once through each layer before any timing starts, so the first
// timed pass pays for no page faults, worker starts or cold caches.
void Prepare(const benchmark::State&) {
    static bool warm = false;
    if (warm)
        return;
    warm = true;
    CBenchContent& c = Content();
    CDone done;
    done.Expect(FILES);
    std::vector<CAssetHandle*> handles;
    for (u32 i = 0; i < FILES; ++i)
        handles.push_back(AssetLoadNotify(c.names[i].c_str(), c.sizes[i], c.buffers[i].data(), &done));
    done.Wait();
    for (CAssetHandle* h : handles)
        h->Release();
    done.Expect(FILES);
    std::vector<CBenchHandle*> reads;
    for (u32 i = 0; i < FILES; ++i) {
        CBenchHandle* h = new CBenchHandle(c.buffers[i].data(), c.sizes[i], &done);
        h->AddRef();
        if (!c.stream->ReadAsync(FIRST_ID + i, 0, 0, 0, h, 2))
            abort();
        reads.push_back(h);
    }
    done.Wait();
    for (CBenchHandle* h : reads)
        h->Release();
}

}  // namespace

BENCHMARK(BM_LoosePread)->Setup(Prepare)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_AssetService)->Setup(Prepare)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_StreamingWrapper)->Setup(Prepare)->Threads(1)->Threads(4)->UseRealTime();
