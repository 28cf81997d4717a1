// A 256 MiB download from nginx on loopback: our host and connection against curl.
//
//   BM_HttpRequestDownload   one GET on a keep-alive host; the notify counts the body's bytes
//   BM_CurlDownload          curl fetching the same file to /dev/null (a process per run)
// Compare bytes_per_second of the two.
#include "Services/HttpRequest/HttpRequest.h"

#include "Services/HttpRequest/Testing/HttpPeers.h"
#include "Services/StsInetError/StsInetError.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr u64 FILE_BYTES = 256ull * 1024 * 1024;

struct SServer {
    Testing::CTempDir dir;
    HttpPeers::CNginx nginx;
    bool up = false;

    SServer() {
        std::filesystem::create_directories(dir.File("www"));
        std::ofstream out(dir.File("www/big.bin"), std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + (i >> 9));
        for (u64 written = 0; written < FILE_BYTES; written += block.size())
            out.write(block.data(), std::streamsize(block.size()));
        out.close();
        up = nginx.Start(dir);
    }
};

SServer& Server() {
    static SServer server;
    return server;
}

class CCounter final : public IHttpRequestNotify {
public:
    void OnComplete(CInetMsg*, CChunkedBuffer*) override {}
    void OnError(const StsError*) override { failed.store(true); }
    void Release() override {
        done.store(true);
        done.notify_all();
    }
    void OnData(CChunkedBuffer*, CInetMsg*, const void*, u32 count, u32) override {
        bytes += count;
    }
    u64 bytes = 0;
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};
};

void BM_HttpRequestDownload(benchmark::State& state) {
    SServer& server = Server();
    if (!server.up) {
        state.SkipWithError("nginx did not start");
        return;
    }
    CHttpHost* host = nullptr;
    HttpHostCreate(&host, HttpPeers::Address(server.nginx.Port()).c_str(), "localhost", 1);
    for (auto _ : state) {
        CCounter counter;
        host->Get("/big.bin", "", &counter, HTTP_TIMEOUT_DEFAULT_MS);
        counter.done.wait(false);
        if (counter.failed.load() || counter.bytes != FILE_BYTES) {
            state.SkipWithError("download failed");
            break;
        }
    }
    host->Close();
    host->Release();
    state.SetBytesProcessed(i64(state.iterations() * FILE_BYTES));
}
BENCHMARK(BM_HttpRequestDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_CurlDownload(benchmark::State& state) {
    SServer& server = Server();
    if (!server.up) {
        state.SkipWithError("nginx did not start");
        return;
    }
    const std::string command = "curl -s -f -o /dev/null http://" +
                                HttpPeers::Address(server.nginx.Port()) + "/big.bin";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(i64(state.iterations() * FILE_BYTES));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
