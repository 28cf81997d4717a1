// Engine/Gr/GrId.cpp
// Fourteen id managers (an array of object pointers indexed by id and a stack of free ids) share
// one reader/writer lock; the live sets are bit sets of 32-bit words per type.
#include "Engine/Gr/GrId.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Lock.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/GrPriv.h"

namespace {

class TIdMgr {
public:
    u32 Add(CIGrIdObject* object) {
        ASSERT(object);
        if (m_freeIds.Count()) {
            u32 id = m_freeIds.Pop();
            m_refArray[id] = object;
            return id;
        }
        return m_refArray.Add(object);
    }
    void Remove(u32 index) {
        ASSERT(index < m_refArray.Count());
        if (index >= m_refArray.Count())
            return;
        ASSERT(m_refArray[index]);
        if (!m_refArray[index])
            return;
        m_refArray[index] = nullptr;
        m_freeIds.Add(index);
    }
    CIGrIdObject* Get(u32 index) const {
        return index < m_refArray.Count() ? m_refArray[index] : nullptr;
    }
    void Clear() {
        m_refArray.Clear();
        m_freeIds.Clear();
    }

private:
    TArray<CIGrIdObject*> m_refArray;
    TArray<u32> m_freeIds;
};

struct IdState {
    CLock lock;
    TIdMgr managers[DDI_IDS];
    TArray<u32> live[DDI_IDS];
    u32 used[DDI_IDS] = {};  // set and never read
};

IdState& State() {
    static IdState* state = new IdState;  // outlives static objects that hold ids
    return *state;
}

u32 Register(CIGrIdObject* object, u32 type) {
    ASSERT(type < DDI_IDS);
    if (type >= DDI_IDS)
        return DDI_INVALID_ID;
    IdState& state = State();
    state.lock.EnterWrite();
    u32 id = state.managers[type].Add(object);
    state.lock.LeaveWrite();
    return id;
}

void GrowLive(u32 type, u32 id) {
    TArray<u32>& set = State().live[type];
    u32 words = id / 32 + 1;
    if (set.Count() < words) {
        u32 old = set.Count();
        set.SetCount(words);
        for (u32 i = old; i < words; ++i)
            set[i] = 0;
    }
}

}  // namespace

CIGrIdObject::CIGrIdObject() = default;

CIGrIdObject::CIGrIdObject(u32 type) {
    m_ddiId = Register(this, type);
    if (m_ddiId != DDI_INVALID_ID)
        m_type = type;
}

CIGrIdObject::~CIGrIdObject() {
    ASSERT((m_ddiId != DDI_INVALID_ID) == (m_type < DDI_IDS));
    if (m_ddiId != DDI_INVALID_ID)
        ReleaseId();
    ASSERT(!m_refCount);
}

void CIGrIdObject::SetId(u32 type) {
    ASSERT(m_ddiId == DDI_INVALID_ID);
    ASSERT(m_type == DDI_IDS);
    if (m_ddiId != DDI_INVALID_ID)
        return;
    m_ddiId = Register(this, type);
    if (m_ddiId != DDI_INVALID_ID)
        m_type = type;
}

void CIGrIdObject::AddRef() {
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

void CIGrIdObject::Release() {
    ASSERT(m_refCount.load(std::memory_order_relaxed));
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void CIGrIdObject::ReleaseId() {
    ASSERT(m_ddiId != DDI_INVALID_ID);
    ASSERT(m_type < DDI_IDS);
    if (m_ddiId == DDI_INVALID_ID || m_type >= DDI_IDS)
        return;
    IGrIdRelease(m_type, m_ddiId);
    IdState& state = State();
    state.lock.EnterWrite();
    state.managers[m_type].Remove(m_ddiId);
    state.lock.LeaveWrite();
    m_ddiId = DDI_INVALID_ID;
    m_type = DDI_IDS;
}

CIGrIdObject* IGrIdFind(u32 type, u32 id) {
    if (type >= DDI_IDS)
        return nullptr;
    IdState& state = State();
    state.lock.EnterRead();
    CIGrIdObject* ptr = state.managers[type].Get(id);
    state.lock.LeaveRead();
    return ptr;
}

CIGrIdObject* IGrIdGet(u32 type, u32 id) {
    ASSERT(type < DDI_IDS);
    CIGrIdObject* ptr = IGrIdFind(type, id);
    if (!ptr) {
        LogWrite(LOG_ERROR, "Dereferenced id object of type %u is null.\n", type);
        ASSERT(ptr);
        return nullptr;
    }
    ASSERT(ptr->m_type == type);
    return ptr->m_type == type ? ptr : nullptr;
}

CIGrIdObject* IGrIdCheck(CIGrIdObject* ptr, u32 type) {
    ASSERT(ptr);
    if (!ptr)
        return nullptr;
    if (ptr->m_type != type) {
        LogWrite(LOG_ERROR, "Unexpected type on id object.  Expected %u, got %u.\n", type,
                 ptr->m_type);
        ASSERT(ptr->m_type == type);
        return nullptr;
    }
    return ptr;
}

void IGrIdMarkLive(u32 type, u32 id) {
    ASSERT(type < DDI_IDS);
    if (type >= DDI_IDS || id == DDI_INVALID_ID)
        return;
    GrowLive(type, id);
    State().live[type][id / 32] |= 1u << (id % 32);
    State().used[type] = 1;
}

void IGrIdClearLive(u32 type, u32 id) {
    ASSERT(type < DDI_IDS);
    if (type >= DDI_IDS || id == DDI_INVALID_ID)
        return;
    GrowLive(type, id);
    State().live[type][id / 32] &= ~(1u << (id % 32));
}

bool IGrIdIsLive(u32 type, u32 id) {
    if (type >= DDI_IDS)
        return false;
    const TArray<u32>& set = State().live[type];
    return id / 32 < set.Count() && (set[id / 32] >> (id % 32) & 1);
}

u32 IGrIdLiveWords(u32 type) {
    return type < DDI_IDS ? State().live[type].Count() : 0;
}

void IGrIdRelease(u32 type, u32 id) {
    ASSERT(type < DDI_IDS);
    if (!IGrIdIsLive(type, id))
        return;
    State().live[type][id / 32] &= ~(1u << (id % 32));
    DdiCmdReleaseId cmd{{sizeof(DdiCmdReleaseId), DDI_CMD_RELEASE_ID}, type, id};
    GrDeviceLinkSubmit(&cmd, sizeof(cmd));
}

void IGrIdClearAll() {
    for (TArray<u32>& set : State().live)
        set.Clear();
}

void IGrIdResetState() {
    IdState& state = State();
    for (TIdMgr& manager : state.managers)
        manager.Clear();
    IGrIdClearAll();
}
