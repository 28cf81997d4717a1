// Two patcher workloads over one stand-in content server on loopback (one process, one
// downloader, one mounted archive pair):
// - Verify: the verify task over a content archive of mixed files (4 KiB to 8 MiB, half text-like
//   and stored compressed, half random and stored raw; OV_VERIFY_BENCH_MIB MiB in
//   all, 1024 by default) against a plain loop that reads the same stored files with pread and
//   checksums them with Crc32c. Both read a warm page cache; the task also decodes each stored
//   image (block checksums, decompression) before its own checksum.
// - Update: 50 random files in which a tenth changed (OV_DELTA_BENCH_MIB MiB in all, 500 by
//   default) downloaded into an archive holding their old versions, once as delta bodies, once
//   as whole files ("nodelta"; run after the delta benchmark, as it switches delta off).
#include "Services/AssetPatcher/AssetPatcher.h"

#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Path.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/Asset.h"
#include "Services/Asset/AssetDownload.h"
#include "Services/AssetCookie/AssetCookie.h"
#include "Services/Compress/Compress.h"
#include "Services/ContentServer/ContentServer.h"
#include "Services/HttpRequest/HttpRequest.h"
#include "Services/Packfile/PackFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr u32 VB_SIZES[] = {4096, 65536, 262144, 1u << 20, 4u << 20, 8u << 20};
constexpr u32 VB_FIRST_ID = 0x70000;
constexpr u32 VB_CRC_ID = 0x0F000003;
constexpr u32 DB_FILES = 50;
constexpr u32 DB_BASE_ID = 0x80000;
constexpr u32 DB_NEW_ID = 0x90000;
constexpr u32 DB_OLD_ID = 0xA0000;

std::u16string BenchPath(const std::string& posix) {
    std::vector<wchar> wide(posix.size() * 2 + 2);
    PosixPathToSystem(posix.c_str(), wide.data(), u32(wide.size()));
    return wide.data();
}

u64 MiBSetting(const char* name, u64 fallback) {
    const char* text = std::getenv(name);
    return (text ? std::strtoull(text, nullptr, 10) : fallback) << 20;
}

void WriteBytes(const std::string& path, const void* data, size_t bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(bytes));
}

void WaitBatch(benchmark::State& state, AssetDownloadBatch* batch) {
    while (!batch->IsDone() && !batch->IsFailed()) {
        AssetDownloaderPump();
        struct timespec t = {0, 1000000};
        nanosleep(&t, nullptr);
    }
    if (batch->IsFailed())
        state.SkipWithError("the batch failed");
    batch->Release();
}

struct CBenchEnv {
    std::string dir;
    std::string www;
    CContentServer server;
    CArchive* local = nullptr;
    CArchive* main = nullptr;

    CBenchEnv() {
        ErrSetProgramInfo(38569, 101, 0);
        const std::string base =
            (std::filesystem::temp_directory_path() / "ov-patcher-bench.XXXXXX").string();
        std::vector<char> name(base.begin(), base.end());
        name.push_back(0);
        dir = mkdtemp(name.data()) ? name.data() : base;
        www = dir + "/www";
        std::filesystem::create_directories(www);
        local = CArchive::Open(BenchPath(dir + "/Local.dat").c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                               nullptr, nullptr, nullptr);
        main = CArchive::Open(BenchPath(dir + "/Ov2.dat").c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                              nullptr, nullptr, nullptr);
        MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, 0xFFF);
        MultiArchiveSetMainArchive(main);
        AssetPlatformStartup();
        ContentServerConfig config;
        config.root = www;
        config.digest = AssetCookieDigest();
        config.idleLimitMs = 600000;
        server.Start(config);
        char cookie[ASSET_COOKIE_CHARS];
        AssetCookieFormat(101, sizeof(cookie), cookie);
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        AssetDownloaderStart(host.c_str(), 101, cookie, 1);
    }
    ~CBenchEnv() {
        AssetDownloaderShutdown();
        AssetDownloaderWorkerShutdown();
        HttpShutdown();
        server.Stop();
        AssetPlatformShutdown();
        MultiManifestShutdown();
        MultiArchiveShutdown();
        CRefCounted::Release(local);
        CRefCounted::Release(main);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

CBenchEnv& Env() {
    static CBenchEnv env;
    return env;
}

// ---- Verify ------------------------------------------------------------------------------------
struct CVerifyData {
    u64 bytes = 0;
    u64 storedBytes = 0;
    u32 files = 0;

    CVerifyData() {
        CBenchEnv& env = Env();
        const u64 total = MiBSetting("OV_VERIFY_BENCH_MIB", 1024);
        std::vector<CrcManifestEntry> crcs;
        std::mt19937 rng(11);
        // Text-like data: words drawn at random from a small vocabulary.
        std::vector<std::string> words(256);
        for (std::string& w : words) {
            w.resize(3 + rng() % 9);
            for (char& c : w)
                c = char('a' + rng() % 26);
            w += ' ';
        }
        std::vector<u8> content;
        for (u32 i = 0; bytes < total; ++i) {
            const u32 size = VB_SIZES[i % std::size(VB_SIZES)];
            const bool random = (i / std::size(VB_SIZES)) % 2 == 1;
            content.resize(size);
            for (u32 j = 0; j < size;) {
                if (random) {
                    content[j++] = u8(rng());
                    continue;
                }
                const std::string& w = words[rng() % words.size()];
                for (size_t k = 0; k < w.size() && j < size; ++k)
                    content[j++] = u8(w[k]);
            }
            env.main->WriteFile(VB_FIRST_ID + i, VB_FIRST_ID + i, 0, content.data(), size);
            crcs.push_back({VB_FIRST_ID + i, VB_FIRST_ID + i, size, Crc32c(0, content.data(), size)});
            bytes += size;
            ++files;
        }
        env.main->Commit(ARCHIVE_COMMIT_FLUSH);
        for (const CrcManifestEntry& e : crcs) {
            ArchiveFileInfo info;
            if (env.main->GetFileInfo(e.fileId, 0, &info))
                storedBytes += info.storedSize;
        }
        // The root names the CRC manifest, which the server serves as it stands.
        TArray<u8> crcImage, rootImage;
        CrcManifestWrite(crcs.data(), u32(crcs.size()), &crcImage);
        WriteBytes(env.www + "/program/101/0/0/" + std::to_string(VB_CRC_ID), crcImage.Ptr(),
                   crcImage.Count());
        const ManifestRootEntry root = {VB_CRC_ID, VB_CRC_ID, crcImage.Count(), 0, MANIFEST_FLAG_CRC,
                                        u"Crc"};
        ManifestWriteRoot(38569, &root, 1, &rootImage);
        CPackFile* pack = PackFileCreate(0, rootImage.Count(), rootImage.Ptr());
        MultiManifestSetRoot(pack);
        pack->Release();
    }
};

CVerifyData& VerifyData() {
    static CVerifyData data;
    return data;
}

void SetVerifyCounters(benchmark::State& state, const CVerifyData& d) {
    state.counters["MB_per_s"] =
        benchmark::Counter(double(d.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["files"] = double(d.files);
    state.counters["stored_MB"] = double(d.storedBytes) / 1e6;
}

void BM_VerifyTask(benchmark::State& state) {
    CBenchEnv& env = Env();
    CVerifyData& d = VerifyData();
    for (auto _ : state) {
        IAssetPatcher* task = PatchVerifyCreate(env.main, BenchPath(env.dir + "/Verify.log").c_str(), 0);
        while (task->GetState() < AP_STATE_DONE) {
            struct timespec t = {0, 1000000};
            nanosleep(&t, nullptr);
        }
        if (task->GetState() != AP_STATE_DONE || PatchVerifyHasBadFiles(task))
            state.SkipWithError("the verify task failed");
        delete task;
    }
    SetVerifyCounters(state, d);
}
BENCHMARK(BM_VerifyTask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PreadCrc32cLoop(benchmark::State& state) {
    CBenchEnv& env = Env();
    CVerifyData& d = VerifyData();
    TArray<ArchiveFileInfo> files;
    env.main->GetFiles(&files);
    const int fd = open((env.dir + "/Ov2.dat").c_str(), O_RDONLY);
    std::vector<u8> buffer;
    u32 sum = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < files.Count(); ++i) {
            const ArchiveFileInfo& f = files[i];
            if (f.baseId < VB_FIRST_ID || f.baseId >= VB_FIRST_ID + d.files)
                continue;
            buffer.resize(f.storedSize);
            if (pread(fd, buffer.data(), f.storedSize, off_t(f.offset)) != ssize_t(f.storedSize))
                state.SkipWithError("pread failed");
            sum ^= Crc32c(0, buffer.data(), f.storedSize);
        }
    }
    benchmark::DoNotOptimize(sum);
    close(fd);
    SetVerifyCounters(state, d);
}
BENCHMARK(BM_PreadCrc32cLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- Update with and without delta -------------------------------------------------------------
struct CDeltaData {
    CArchive* archive = nullptr;  // of its own, so the verify task never sees these files
    std::vector<DownloadFile> files;
    u64 total = 0, plainBytes = 0, deltaBytes = 0;

    CDeltaData() {
        CBenchEnv& env = Env();
        const u32 size = u32(MiBSetting("OV_DELTA_BENCH_MIB", 500) / DB_FILES);
        archive = CArchive::Open(BenchPath(env.dir + "/Delta.dat").c_str(), 101,
                                 ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        std::mt19937 rng(5);
        std::vector<u8> old(size), now(size), body(size);
        for (u32 i = 0; i < DB_FILES; ++i) {
            for (u8& b : old)
                b = u8(rng());
            now = old;
            // A tenth changed, in one run placed by the file's number.
            const u32 at = (i * 7919u) % (size - size / 10);
            for (u32 j = 0; j < size / 10; ++j)
                now[at + j] = u8(rng());
            archive->WriteFile(DB_BASE_ID + i, DB_OLD_ID + i, 0, old.data(), size);
            u32 n = size;
            CmpCompress(body.data(), &n, now.data(), size, nullptr, 0);
            WriteBytes(env.www + "/program/101/0/0/" + std::to_string(DB_NEW_ID + i), body.data(), n);
            plainBytes += n;
            n = size;
            CmpCompress(body.data(), &n, now.data(), size, old.data(), size);
            WriteBytes(env.www + "/program/101/1/" + std::to_string(DB_OLD_ID + i) + "/" +
                           std::to_string(DB_NEW_ID + i),
                       body.data(), n);
            deltaBytes += n;
            files.push_back({DB_BASE_ID + i, DB_NEW_ID + i, size, archive});
            total += size;
        }
        archive->Commit(ARCHIVE_COMMIT_FLUSH);
    }
    ~CDeltaData() { CRefCounted::Release(archive); }
};

CDeltaData& DeltaData() {
    static CDeltaData data;
    return data;
}

void RunUpdate(benchmark::State& state, bool delta) {
    CDeltaData& d = DeltaData();
    if (!delta)
        AssetDownloaderDisableDelta();
    else if (AssetDownloaderIsDeltaDisabled())
        state.SkipWithError("delta is off for this process: run the delta benchmark first");
    for (auto _ : state) {
        state.PauseTiming();
        for (const DownloadFile& f : d.files)
            d.archive->DeleteFile(f.fileId);
        d.archive->Commit(0);
        state.ResumeTiming();
        WaitBatch(state, AssetDownloadFiles(d.files.data(), u32(d.files.size())));
        d.archive->Commit(0);
    }
    state.counters["file_MB_per_s"] =
        benchmark::Counter(double(d.total) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["served_MB"] = double(delta ? d.deltaBytes : d.plainBytes) / 1e6;
}

void BM_UpdateWithDelta(benchmark::State& state) {
    RunUpdate(state, true);
}
BENCHMARK(BM_UpdateWithDelta)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UpdateWholeFiles(benchmark::State& state) {
    RunUpdate(state, false);
}
BENCHMARK(BM_UpdateWholeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
