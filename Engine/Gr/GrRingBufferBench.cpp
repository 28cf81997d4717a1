// Small records handed from one thread to another: through the ring, and through a queue under a
// mutex and a condition variable (the usual alternative). Each side moves the same record count.
#include "Engine/Gr/GrRingBuffer.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr u32 RECORDS = 100000;

void BM_RingSmallRecords(benchmark::State& state) {
    const u32 bytes = u32(state.range(0));
    GrRingBuffer* ring = GrRingBufferCreate(0x300000);
    for (auto _ : state) {
        std::thread reader([&] {
            u64 sum = 0;
            for (u32 n = 0; n < RECORDS;) {
                if (!ring->Poll()) {
                    std::this_thread::yield();
                    continue;
                }
                u32 length = 0;
                sum += static_cast<const u8*>(ring->Peek(&length))[0];
                ring->Consume();
                ++n;
            }
            benchmark::DoNotOptimize(sum);
        });
        for (u32 n = 0; n < RECORDS; ++n) {
            void* data = ring->Reserve(bytes);
            std::memset(data, int(n), bytes);
            ring->Commit(data);
        }
        reader.join();
    }
    ring->Release();
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_RingSmallRecords)->Arg(16)->Arg(64)->UseRealTime()->Iterations(20);

void BM_MutexQueueSmallRecords(benchmark::State& state) {
    const u32 bytes = u32(state.range(0));
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::vector<u8>> queue;
        std::thread reader([&] {
            u64 sum = 0;
            for (u32 n = 0; n < RECORDS; ++n) {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return !queue.empty(); });
                sum += queue.front()[0];
                queue.pop_front();
            }
            benchmark::DoNotOptimize(sum);
        });
        for (u32 n = 0; n < RECORDS; ++n) {
            std::vector<u8> record(bytes, u8(n));
            {
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(std::move(record));
            }
            ready.notify_one();
        }
        reader.join();
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_MutexQueueSmallRecords)->Arg(16)->Arg(64)->UseRealTime()->Iterations(20);

}  // namespace
