#include "Services/ScratchCollection/ScContext.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Prop.h"
#include "Services/ScratchCollection/ScratchCollectionInl.h"

#include <cstring>

using namespace ScratchCollection;

// ---------------------------------------------------------------------------------------------
// Pools
// ---------------------------------------------------------------------------------------------
CScratchPool::CScratchPool()
    : m_free(LIST_LINK_OFFSET(CScratchArray, link)), m_inUse(LIST_LINK_OFFSET(CScratchArray, link)) {}

CScratchPool::~CScratchPool() {
    // A leaked array stays valid for whoever still holds it.
    while (CScratchArray* node = m_inUse.Head()) {
        m_inUse.Unlink(node);
        node->m_inUse = false;
    }
    while (CScratchArray* node = m_free.Head()) {
        m_free.Unlink(node);
        delete node;
    }
}

CScratchArray* CScratchPool::AcquireArray() {
    CScratchArray* node = m_free.Head();
    if (!node) {
        node = CreateArray();
        ASSERT(node);
        if (!node)
            return nullptr;
    }
    m_inUse.LinkTail(node);
    node->m_inUse = true;
    node->Clear();
    return node;
}

void CScratchPool::ReleaseArray(CScratchArray* node) {
    ASSERT_TEXT(node && node->m_inUse, "node->link.IsLinked()");
    if (!node || !node->m_inUse)
        return;
    // An array of another pool would hand out the wrong element type.
    ASSERT(node->m_pool == this);
    if (node->m_pool != this)
        return;
    if (node->Count() > node->m_peak)
        node->m_peak = node->Count();
    node->Clear();
    node->m_inUse = false;
    m_free.LinkHead(node);
}

void CScratchPool::AddInUse(CScratchArray* node) {
    ASSERT(node);
    if (!node)
        return;
    m_inUse.LinkTail(node);
    node->m_inUse = true;
}

void CScratchPool::Trim() {
    for (CScratchArray* node : m_free) {
        u32 capacity = node->Capacity();
        if (capacity >= SCRATCH_TRIM_MIN_CAPACITY && u64(node->m_peak) * 2 < capacity)
            node->ReleaseStorage();
        node->m_peak = 0;
    }
}

u32 CScratchPool::CountFree() const {
    u32 count = 0;
    for (CScratchArray* node : m_free) {
        (void)node;
        ++count;
    }
    return count;
}

// "... TScratchTypedArrayPool<T>::~TScratchTypedArrayPool() [with T = X]" becomes
// "ScratchArray Leak: ScratchCollection::TScratchTypedArrayPool<X>::~TScratchTypedArrayPool".
void CScratchPool::ReportLeak(const char* prettyFunction, const char* file, u32 line) {
    static const char PREFIX[] = "ScratchArray Leak: ScratchCollection::TScratchTypedArrayPool<";
    static const char SUFFIX[] = ">::~TScratchTypedArrayPool";
    char message[512];
    const char* with = std::strstr(prettyFunction, "[with T = ");
    const char* type = with ? with + 10 : "?";
    size_t typeLen = std::strlen(type);
    if (with && typeLen && type[typeLen - 1] == ']')
        --typeLen;
    size_t room = sizeof(message) - sizeof(PREFIX) - sizeof(SUFFIX) + 1;
    if (typeLen > room)
        typeLen = room;
    size_t at = 0;
    std::memcpy(message, PREFIX, sizeof(PREFIX) - 1);
    at += sizeof(PREFIX) - 1;
    std::memcpy(message + at, type, typeLen);
    at += typeLen;
    std::memcpy(message + at, SUFFIX, sizeof(SUFFIX));
    AssertFailed(message, file, line);
}

// ---------------------------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------------------------
ScContext::ScContext() : m_pools(64) {}

ScContext::~ScContext() {
    for (CScratchPool* pool : m_pools)
        delete pool;
}

void* ScContext::operator new(size_t bytes) {
    return MemAlloc(u32(bytes));
}

void ScContext::operator delete(void* p) {
    MemFree(p);
}

void ScContext::Tick(u32 ms) {
    m_elapsedMs += ms;
    if (m_elapsedMs < SC_TRIM_INTERVAL_MS)
        return;
    m_elapsedMs = 0;
    Trim();
}

CScratchArray* ScContext::Acquire(u32 typeId) {
    if (typeId >= m_pools.Count() || !m_pools[typeId])
        return nullptr;
    return m_pools[typeId]->AcquireArray();
}

void ScContext::Release(u32 typeId, CScratchArray* array) {
    ASSERT_TEXT(typeId < m_pools.Count(), "index < m_count");
    if (typeId >= m_pools.Count())
        return;
    CScratchPool* pool = m_pools[typeId];
    ASSERT(pool);
    if (pool)
        pool->ReleaseArray(array);
}

bool ScContext::AddPool(CScratchPool* pool, u32 typeId) {
    if (typeId >= m_pools.Count())
        m_pools.SetCountZeroed(typeId + 1);
    ASSERT(!m_pools[typeId]);
    if (m_pools[typeId])
        return false;
    m_pools[typeId] = pool;
    return true;
}

void ScContext::Trim() {
    for (CScratchPool* pool : m_pools) {
        if (pool)
            pool->Trim();
    }
}

// ---------------------------------------------------------------------------------------------
// Module
// ---------------------------------------------------------------------------------------------
namespace {

u32 s_nextTypeId = 0;

// The context of a thread that has no property context.
struct CThreadOwnContext {
    ScContext* context = nullptr;
    ~CThreadOwnContext() { delete context; }
};
thread_local CThreadOwnContext t_ownContext;

struct CScModule {
    CScModule() { ScContextRegister(); }
};
CScModule s_scModule;

}  // namespace

u32 ScNewTypeId() {
    return __atomic_fetch_add(&s_nextTypeId, 1u, __ATOMIC_RELAXED);
}

void* ScContextCreate() {
    return new ScContext;
}

void ScContextDestroy(void* context) {
    delete static_cast<ScContext*>(context);
}

void ScContextRegister() {
    PropRegisterCreate(PROP_SLOT_SCRATCH, ScContextCreate);
    PropRegisterDestroy(PROP_SLOT_SCRATCH, ScContextDestroy);
}

ScContext* ScContextGet() {
    if (PropContext* props = PropContextGet()) {
        auto* context = static_cast<ScContext*>(props->slots[PROP_SLOT_SCRATCH]);
        if (!context) {
            // A context made before the slot was registered, or with PROP_CREATE_NO_SLOTS.
            context = new ScContext;
            props->slots[PROP_SLOT_SCRATCH] = context;
        }
        return context;
    }
    if (!t_ownContext.context)
        t_ownContext.context = new ScContext;
    return t_ownContext.context;
}

void ScContextAddPool(CScratchPool* pool, u32 typeId, CScratchArray* array) {
    if (!pool)
        return;
    pool->AddInUse(array);
    ScContextGet()->AddPool(pool, typeId);
}
