// A patch of many files (1 KiB to 4 MiB, half compressible and published compressed, half random
// and published raw) from the stand-in content server on loopback into an empty content
// archive, against curl fetching the same bodies with 32 transfers in parallel into a folder.
// The downloader also checks each body, decompresses it and writes its stored image. The
// "cpu_us_per_file" counter is the process's CPU time per file of the downloader's run.
#include "Services/Asset/AssetDownload.h"

#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Path.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/AssetCookie/AssetCookie.h"
#include "Services/Compress/Compress.h"
#include "Services/ContentServer/ContentServer.h"
#include "Services/HttpRequest/HttpRequest.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr u32 SIZES[] = {1024, 16384, 65536, 262144, 1u << 20, 4u << 20};
constexpr u32 FILES = 240;
constexpr u32 FIRST_ID = 0x60000;

std::u16string SystemPath(const std::string& posix) {
    std::vector<wchar> wide(posix.size() * 2 + 2);
    PosixPathToSystem(posix.c_str(), wide.data(), u32(wide.size()));
    return wide.data();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct CBench {
    std::string dir;
    std::vector<DownloadFile> files;
    u64 bytes = 0;
    CContentServer server;
    std::string cookie;
    CArchive* local = nullptr;

    CBench() {
        ErrSetProgramInfo(38569, 101, 0);
        const std::string base =
            (std::filesystem::temp_directory_path() / "ov-download-bench.XXXXXX").string();
        std::vector<char> name(base.begin(), base.end());
        name.push_back(0);
        dir = mkdtemp(name.data()) ? name.data() : base;
        const std::string www = dir + "/www/program/101/0/0/";
        std::filesystem::create_directories(www);
        std::mt19937 rng(7);
        for (u32 i = 0; i < FILES; ++i) {
            const u32 size = SIZES[i % std::size(SIZES)];
            std::string content(size, '\0');
            const bool random = (i / std::size(SIZES)) % 2 == 1;
            for (u32 j = 0; j < size; ++j)
                content[j] = random ? char(rng()) : char('a' + (j / 11 + i) % 17);
            std::string served(size, '\0');
            u32 n = size;
            CmpCompress(served.data(), &n, content.data(), size, nullptr, 0);
            served.resize(n);
            std::ofstream(www + std::to_string(FIRST_ID + i), std::ios::binary) << served;
            files.push_back({FIRST_ID + i, FIRST_ID + i, size, nullptr});
            bytes += n;
        }
        ContentServerConfig config;
        config.root = dir + "/www";
        config.digest = AssetCookieDigest();
        config.idleLimitMs = 600000;
        server.Start(config);
        char text[ASSET_COOKIE_CHARS];
        AssetCookieFormat(101, sizeof(text), text);
        cookie = text;
        local = CArchive::Open(SystemPath(dir + "/Local.dat").c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                               nullptr, nullptr, nullptr);
        MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, 0xFFF);
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        AssetDownloaderStart(host.c_str(), 101, cookie.c_str(), 1);
        // curl's list of transfers.
        std::ofstream list(dir + "/curl.cfg");
        for (const DownloadFile& f : files)
            list << "url = \"http://" << host << "/program/101/0/0/" << f.fileId << "\"\noutput = \""
                 << dir << "/curl/" << f.fileId << "\"\n";
    }
    ~CBench() {
        AssetDownloaderShutdown();
        AssetDownloaderWorkerShutdown();
        HttpShutdown();
        server.Stop();
        MultiManifestShutdown();
        MultiArchiveShutdown();
        CRefCounted::Release(local);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

CBench& Bench() {
    static CBench bench;
    return bench;
}

void BM_DownloaderPatch(benchmark::State& state) {
    CBench& b = Bench();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = b.dir + "/Ov2.dat";
        std::filesystem::remove(path);
        CArchive* main = CArchive::Open(SystemPath(path).c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                                        nullptr, nullptr, nullptr);
        std::vector<DownloadFile> files = b.files;
        for (DownloadFile& f : files)
            f.archive = main;
        state.ResumeTiming();
        const double start = CpuSeconds();
        AssetDownloadBatch* batch = AssetDownloadFiles(files.data(), u32(files.size()));
        while (!batch->IsDone() && !batch->IsFailed()) {
            AssetDownloaderPump();
            struct timespec t = {0, 1000000};
            nanosleep(&t, nullptr);
        }
        main->Commit(0);
        cpu += CpuSeconds() - start;
        if (batch->IsFailed())
            state.SkipWithError("the batch failed");
        batch->Release();
        state.PauseTiming();
        main->DecRef();
        state.ResumeTiming();
    }
    state.counters["files_per_s"] =
        benchmark::Counter(double(FILES), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(double(b.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu_us_per_file"] = cpu * 1e6 / double(FILES) / double(state.iterations());
}
BENCHMARK(BM_DownloaderPatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlParallel(benchmark::State& state) {
    CBench& b = Bench();
    const std::string command = "curl --silent --no-progress-meter --fail --parallel --parallel-max 32 --create-dirs -H 'Cookie: " +
                                b.cookie + "' --config '" + b.dir + "/curl.cfg'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    }
    state.counters["files_per_s"] =
        benchmark::Counter(double(FILES), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(double(b.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CurlParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
