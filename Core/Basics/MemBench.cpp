// MemAlloc/MemFree against the C library's heap and against tcmalloc called directly: small
// blocks of mixed sizes, churned on one thread, on several threads at once, and handed from one
// thread to another to be freed there.
#include "Core/Basics/Mem.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <vector>

#if !OV_SANITIZE
#include <gperftools/tcmalloc.h>
#endif

namespace {

using MallocFn = void* (*)(size_t);
using FreeFn = void (*)(void*);

// tcmalloc exports __libc_malloc as well, so the C library's own heap is looked up in libc itself.
struct CLibcHeap {
    MallocFn malloc = nullptr;
    FreeFn free = nullptr;
    CLibcHeap() {
        if (void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD)) {
            malloc = reinterpret_cast<MallocFn>(dlsym(libc, "__libc_malloc"));
            free = reinterpret_cast<FreeFn>(dlsym(libc, "__libc_free"));
        }
    }
};
const CLibcHeap s_libc;

struct COvHeap {
    static bool Ready() { return true; }
    static void* Alloc(u32 bytes) { return MemAlloc(bytes); }
    static void Free(void* p) { MemFree(p); }
};

struct CLibcMalloc {
    static bool Ready() {
#if OV_SANITIZE
        return false;  // the sanitizer owns the heap
#else
        return s_libc.malloc && s_libc.free && reinterpret_cast<void*>(s_libc.malloc) !=
                                                   reinterpret_cast<void*>(&tc_malloc);
#endif
    }
    static void* Alloc(u32 bytes) { return s_libc.malloc(bytes); }
    static void Free(void* p) { s_libc.free(p); }
};

#if !OV_SANITIZE
struct CTcmalloc {
    static bool Ready() { return true; }
    static void* Alloc(u32 bytes) { return tc_malloc(bytes); }
    static void Free(void* p) { tc_free(p); }
};
#endif

// Mixed small sizes, mostly under 128 bytes with a tail to 1 KB, as strings, array blocks and
// records are.
constexpr u32 SIZE_COUNT = 4096;
const std::vector<u32>& Sizes() {
    static const std::vector<u32> sizes = [] {
        std::vector<u32> v(SIZE_COUNT);
        u32 x = 12345;
        for (u32& s : v) {
            x = x * 1664525u + 1013904223u;
            u32 r = x >> 8;
            s = (r % 8 == 0) ? 128 + r % 897 : 1 + r % 128;
        }
        return v;
    }();
    return sizes;
}

// Each iteration frees the oldest of `live` blocks and allocates one in its place.
template <class Heap>
void BM_Churn(benchmark::State& state) {
    if (!Heap::Ready()) {
        state.SkipWithError("heap not available");
        return;
    }
    const std::vector<u32>& sizes = Sizes();
    constexpr u32 LIVE = 512;
    void* blocks[LIVE];
    for (u32 i = 0; i < LIVE; ++i)
        blocks[i] = Heap::Alloc(sizes[i]);
    u32 slot = 0, next = LIVE + u32(state.thread_index()) * 997;
    for (auto _ : state) {
        Heap::Free(blocks[slot]);
        void* p = Heap::Alloc(sizes[next % SIZE_COUNT]);
        static_cast<volatile char*>(p)[0] = 1;
        blocks[slot] = p;
        slot = (slot + 1) % LIVE;
        ++next;
    }
    for (void* p : blocks)
        Heap::Free(p);
    state.SetItemsProcessed(state.iterations());
}

// Thread 0 allocates and hands each block over a ring; thread 1 frees it. Both sides publish
// their position every BATCH blocks, so the ring's own traffic stays small beside the heap's.
struct CHandOff {
    static constexpr u32 SLOTS = 4096;
    static constexpr u32 BATCH = 32;
    alignas(64) std::atomic<u64> head{0};  // written by the consumer
    alignas(64) std::atomic<u64> tail{0};  // written by the producer
    alignas(64) void* ring[SLOTS];
};
CHandOff s_handOff;

template <class Heap>
void BM_CrossThreadFree(benchmark::State& state) {
    if (!Heap::Ready()) {
        state.SkipWithError("heap not available");
        return;
    }
    const std::vector<u32>& sizes = Sizes();
    CHandOff& h = s_handOff;
    benchmark::IterationCount done = 0;
    if (state.thread_index() == 0) {
        u64 tail = h.tail.load(std::memory_order_relaxed);
        u64 head = h.head.load(std::memory_order_acquire);
        for (auto _ : state) {
            void* p = Heap::Alloc(sizes[tail % SIZE_COUNT]);
            static_cast<volatile char*>(p)[0] = 1;
            while (tail - head >= CHandOff::SLOTS) {
                h.tail.store(tail, std::memory_order_release);
                __builtin_ia32_pause();
                head = h.head.load(std::memory_order_acquire);
            }
            h.ring[tail % CHandOff::SLOTS] = p;
            // The last one too: the loop's end waits for the other thread.
            ++tail;
            if (++done == state.max_iterations || tail % CHandOff::BATCH == 0)
                h.tail.store(tail, std::memory_order_release);
        }
    } else {
        u64 head = h.head.load(std::memory_order_relaxed);
        u64 tail = h.tail.load(std::memory_order_acquire);
        for (auto _ : state) {
            while (head == tail) {
                h.head.store(head, std::memory_order_release);
                __builtin_ia32_pause();
                tail = h.tail.load(std::memory_order_acquire);
            }
            Heap::Free(h.ring[head % CHandOff::SLOTS]);
            ++head;
            if (++done == state.max_iterations || head % CHandOff::BATCH == 0)
                h.head.store(head, std::memory_order_release);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Churn, COvHeap)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Churn, CLibcMalloc)->Threads(1)->Threads(4)->UseRealTime();
#if !OV_SANITIZE
BENCHMARK_TEMPLATE(BM_Churn, CTcmalloc)->Threads(1)->Threads(4)->UseRealTime();
#endif

BENCHMARK_TEMPLATE(BM_CrossThreadFree, COvHeap)->Threads(2)->UseRealTime();
BENCHMARK_TEMPLATE(BM_CrossThreadFree, CLibcMalloc)->Threads(2)->UseRealTime();
#if !OV_SANITIZE
BENCHMARK_TEMPLATE(BM_CrossThreadFree, CTcmalloc)->Threads(2)->UseRealTime();
#endif
