// Services/Msg/MsgProp.cpp
// The per-thread record of property slot 1 and the process-wide traffic counters.
#include "Services/Msg/MsgPrivate.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Time.h"

// =============================================================================================
// Thread record
// =============================================================================================
namespace {

void* CreateProp() {
    return MsgPropCreate();
}

void DestroyProp(void* prop) {
    MsgPropDestroy(static_cast<MsgProp*>(prop));
}

[[maybe_unused]] const bool s_propRegistered =
    (PropRegisterCreate(MSG_PROP_SLOT, CreateProp), PropRegisterDestroy(MSG_PROP_SLOT, DestroyProp),
     true);

// The record of the calling thread's context; asserts "prop" when there is none.
MsgProp* CurrentProp() {
    PropContext* context = PropContextGet();
    MsgProp* prop = context ? static_cast<MsgProp*>(context->slots[MSG_PROP_SLOT]) : nullptr;
    ASSERT(prop);
    return prop;
}

}  // namespace

MsgProp* MsgPropCreate() {
    MsgProp* prop = new MsgProp();
    MsgHeapInit(&prop->heap, MSG_PROP_HEAP_MIN_BLOCK);
    return prop;
}

void MsgPropDestroy(MsgProp* prop) {
    if (!prop)
        return;
    prop->msgConns.Clear();
    MsgHeapDestroy(&prop->heap);
    delete prop;
}

MsgHeap* MsgPropGetHeap() {
    PropContext* context = PropContextGet();
    if (!context)
        return nullptr;
    MsgProp* prop = static_cast<MsgProp*>(context->slots[MSG_PROP_SLOT]);
    ASSERT(prop);
    return prop ? &prop->heap : nullptr;
}

void MsgPropSetConn(MsgConn* conn) {
    MsgProp* prop = CurrentProp();
    if (!prop)
        return;
    if (prop->msgConns.Empty())
        prop->msgConns.SetCountZeroed(1);
    prop->msgConns[0] = conn;
}

MsgConn* MsgPropGetConn() {
    MsgProp* prop = CurrentProp();
    if (!prop)
        return nullptr;
    MsgConn* conn = prop->msgConns.Empty() ? nullptr : prop->msgConns[0];
    ASSERT_TEXT(conn, "prop->msgConns[0]");
    return conn;
}

void MsgPropUnregisterConn(MsgConn* conn, u32 playerId) {
    MsgProp* prop = CurrentProp();
    if (!prop)
        return;
    const bool held = playerId < prop->msgConns.Count() && prop->msgConns[playerId] == conn;
    ASSERT_TEXT(held, "prop->msgConns[playerId] == msgConn");
    if (held)
        prop->msgConns[playerId] = nullptr;
}

// =============================================================================================
// Traffic counters
// =============================================================================================
// Each counter keeps a ring of buckets {bucket start, running total at that bucket}. Running
// totals and grand totals are added atomically by any thread; moving to a new bucket takes the
// lock. Every field is read and written atomically, so a reader outside the lock sees no torn
// value; a running total may miss an add that raced with a bucket change (the rate is an
// estimate), the grand total misses none.
namespace {

struct PerfSlot {
    u32 bucket;
    u32 total;
};

struct PerfTable {
    PerfSlot slots[MSG_PERF_SLOTS];
    u32 current;
};

PerfTable s_tables[MSG_PERF_COUNTERS];
u32 s_bytesTotal[MSG_PERF_COUNTERS];
CCritSect s_perfLock;

u32 Load(const u32* value) {
    return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}

void Store(u32* value, u32 v) {
    __atomic_store_n(value, v, __ATOMIC_RELEASE);
}

u32 CurrentBucket() {
    return TimeGetTime() & ~(MSG_PERF_BUCKET_MS - 1);
}

}  // namespace

void MsgPerfAdd(u32 counter, u32 bytes) {
    ASSERT_TEXT(counter < arrsize(s_tables), "counter < arrsize(s_tables)");
    ASSERT_TEXT(counter < arrsize(s_bytesTotal), "counter < arrsize(s_bytesTotal)");
    if (counter >= MSG_PERF_COUNTERS)
        return;
    // Only the primary context's traffic counts.
    if (!PropContextGetFlag())
        return;
    PerfTable& table = s_tables[counter];
    const u32 bucket = CurrentBucket();
    u32 index = Load(&table.current);
    if (Load(&table.slots[index].bucket) != bucket) {
        s_perfLock.Enter();
        index = Load(&table.current);
        if (Load(&table.slots[index].bucket) != bucket) {
            const u32 next = (index + 1) % MSG_PERF_SLOTS;
            Store(&table.slots[next].total, Load(&table.slots[index].total));
            Store(&table.slots[next].bucket, bucket);
            Store(&table.current, next);
            index = next;
        }
        s_perfLock.Leave();
    }
    AtomicAdd(&table.slots[index].total, bytes);
    AtomicAdd(&s_bytesTotal[counter], bytes);
}

u32 MsgPerfGetRate(u32 counter) {
    ASSERT_TEXT(counter < arrsize(s_tables), "counter < arrsize(s_tables)");
    if (counter >= MSG_PERF_COUNTERS)
        return 0;
    const PerfTable& table = s_tables[counter];
    const u32 bucket = CurrentBucket();
    u64 rate = 0;
    s_perfLock.Enter();
    const u32 current = Load(&table.current);
    // From the oldest slot towards the current one: the first within the window is the base.
    for (u32 i = (current + 1) % MSG_PERF_SLOTS; i != current; i = (i + 1) % MSG_PERF_SLOTS) {
        const u32 age = bucket - Load(&table.slots[i].bucket);
        if (age > MSG_PERF_WINDOW_MS)
            continue;
        if (age) {
            const u32 bytes = Load(&table.slots[current].total) - Load(&table.slots[i].total);
            rate = u64(bytes) * 1000 / age;
        }
        break;
    }
    s_perfLock.Leave();
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(rate);
}

u32 MsgPerfGetTotal(u32 counter) {
    ASSERT_TEXT(counter < arrsize(s_bytesTotal), "counter < arrsize(s_bytesTotal)");
    if (counter >= MSG_PERF_COUNTERS)
        return 0;
    return Load(&s_bytesTotal[counter]);
}

void MsgPerfReset() {
    s_perfLock.Enter();
    for (u32 counter = 0; counter < MSG_PERF_COUNTERS; ++counter) {
        for (PerfSlot& slot : s_tables[counter].slots) {
            Store(&slot.bucket, 0);
            Store(&slot.total, 0);
        }
        Store(&s_tables[counter].current, 0);
        Store(&s_bytesTotal[counter], 0);
    }
    s_perfLock.Leave();
}
