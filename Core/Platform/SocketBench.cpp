// Loopback throughput of the socket layer against a plain blocking socket pair.
//
//   BM_SocketLayer/N        our connect + listener: the sender queues N bytes in 64 KB sends, the
//                           receiver consumes every OnRead (the layer reads 1,460 bytes at a time)
//   BM_PlainBlocking/R/N    two blocking sockets: one thread sends N bytes in 64 KB sends, the
//                           other receives with an R-byte buffer (1,460 like the layer, or 64 KB)
// Compare bytes_per_second of the two.
#include "Core/Platform/Socket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr u32 CHUNK = 64 * 1024;

class CSink final : public ISocketNotify {
public:
    bool OnConnect(ISocket* socket, const SocketAddressPair*) override {
        std::lock_guard<std::mutex> guard(lock);
        this->socket = socket;
        socket->AddRef();
        cv.notify_all();
        return true;
    }
    void OnConnectFailed(const SocketAddressPair*) override {}
    void OnDisconnect(ISocket*) override {
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        cv.notify_all();
    }
    bool OnRead(ISocket*, u32 bytes, const void*, u32* processed) override {
        *processed = bytes;
        u64 total = received.fetch_add(bytes) + bytes;
        if (total >= target.load()) {
            std::lock_guard<std::mutex> guard(lock);
            cv.notify_all();
        }
        return true;
    }
    void OnSendQueueState(ISocket*, const u32*) override {}

    template <class Pred>
    void Wait(Pred pred) {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, pred);
    }

    std::mutex lock;
    std::condition_variable cv;
    ISocket* socket = nullptr;
    bool ended = false;
    std::atomic<u64> received{0};
    std::atomic<u64> target{~0ull};
};

class CAcceptor final : public ISocketListenNotify {
public:
    ISocketNotify* OnAccept(ISocket* socket, const SocketAddressPair*) override {
        sink.socket = socket;
        socket->AddRef();
        accepted = true;
        return &sink;
    }
    void OnListenerClosed() override {}
    CSink sink;
    std::atomic<bool> accepted{false};
};

void BM_SocketLayer(benchmark::State& state) {
    const u64 bytes = u64(state.range(0));
    CAcceptor acceptor;
    CSink sender;
    u32 port = 0;
    ISocketListener* listener = nullptr;
    NetAddress local;
    AddressSetIpv4(0x7F000001, 0, &local);
    if (!SocketListen(&port, &acceptor, &listener, 0, 0, &local, 0)) {
        state.SkipWithError("listen failed");
        return;
    }
    NetAddress remote;
    AddressSetIpv4(0x7F000001, port, &remote);
    SocketConnect(nullptr, &remote, &sender, 0, nullptr, 0, nullptr, 0, 0, 0, 0);
    sender.Wait([&] { return sender.socket != nullptr; });
    while (!acceptor.accepted.load())
        std::this_thread::yield();
    std::string chunk(CHUNK, 'x');
    CSink& sink = acceptor.sink;
    for (auto _ : state) {
        u64 start = sink.received.load();
        sink.target.store(start + bytes);
        for (u64 sent = 0; sent < bytes; sent += CHUNK)
            sender.socket->Send(u32(std::min<u64>(CHUNK, bytes - sent)), chunk.data());
        sink.Wait([&] { return sink.received.load() >= start + bytes; });
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes));
    sender.socket->Close();
    sender.Wait([&] { return sender.ended; });
    sink.Wait([&] { return sink.ended; });
    sender.socket->Release();
    sink.socket->Release();
    listener->Close();
    listener->Release();
    SocketShutdown();
}
BENCHMARK(BM_SocketLayer)->Arg(16 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainBlocking(benchmark::State& state) {
    const u32 bufferBytes = u32(state.range(0));
    const u64 bytes = u64(state.range(1));
    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listenFd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    listen(listenFd, 1);
    socklen_t length = sizeof(sin);
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&sin), &length);
    int out = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(out, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    int in = accept(listenFd, nullptr, nullptr);
    std::vector<char> buffer(bufferBytes);
    std::string chunk(CHUNK, 'x');
    for (auto _ : state) {
        std::thread sender([&] {
            for (u64 sent = 0; sent < bytes;) {
                ssize_t n = send(out, chunk.data(), size_t(std::min<u64>(CHUNK, bytes - sent)), 0);
                if (n <= 0)
                    return;
                sent += u64(n);
            }
        });
        for (u64 received = 0; received < bytes;) {
            ssize_t n = recv(in, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            received += u64(n);
        }
        sender.join();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes));
    close(out);
    close(in);
    close(listenFd);
}
BENCHMARK(BM_PlainBlocking)
    ->Args({1460, 16 << 20})
    ->Args({64 * 1024, 16 << 20})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
