// Engine/Gr/GrId.h
// Graphics id objects: counted objects with a small id, unique within their id type, by which
// command records name them. Ids are reused last-freed first. The back end marks ids for which it
// made something of its own as live; destroying the object of a live id queues a release command
// (DDI_CMD_RELEASE_ID) through the device link.
//
// Threads: objects are made and destroyed on the main thread; lookups (IGrIdGet, IGrIdFind) come
// from any thread under the shared reader/writer lock. Reference counts are atomic. The live sets
// are main-thread data. Failures: misuse asserts with the condition's text.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Gr/GrDdi.h"

#include <atomic>

class CIGrIdObject {
public:
    // Without an id: m_ddiId DDI_INVALID_ID, m_type DDI_IDS.
    CIGrIdObject();
    // Registered under type (< DDI_IDS); reference count 0.
    explicit CIGrIdObject(u32 type);
    virtual ~CIGrIdObject();
    CIGrIdObject(const CIGrIdObject&) = delete;
    CIGrIdObject& operator=(const CIGrIdObject&) = delete;

    // Registers an object made without an id.
    void SetId(u32 type);
    void AddRef();
    // The last release deletes the object.
    void Release();
    // Queues the back end's release when the id is live, and frees the id.
    void ReleaseId();

    u32 GetId() const { return m_ddiId; }
    u32 GetType() const { return m_type; }
    u32 GetRefCount() const { return m_refCount.load(std::memory_order_relaxed); }

private:
    friend CIGrIdObject* IGrIdGet(u32 type, u32 id);
    friend CIGrIdObject* IGrIdCheck(CIGrIdObject* ptr, u32 type);
    std::atomic<u32> m_refCount{0};
    u32 m_ddiId = DDI_INVALID_ID;
    u32 m_type = DDI_IDS;
};

// The object of that id; logs and asserts when there is none or it has another type.
CIGrIdObject* IGrIdGet(u32 type, u32 id);
// Checks an object pointer's type; logs and asserts when it differs.
CIGrIdObject* IGrIdCheck(CIGrIdObject* ptr, u32 type);
// The object of that id, or null when the id is past the table or free (no report).
CIGrIdObject* IGrIdFind(u32 type, u32 id);

template <class T>
T* IGrIdGetTyped(u32 type, u32 id) {
    return static_cast<T*>(IGrIdGet(type, id));
}

// Live-id sets (main thread).
void IGrIdMarkLive(u32 type, u32 id);
void IGrIdClearLive(u32 type, u32 id);
bool IGrIdIsLive(u32 type, u32 id);
// Words of the type's live set (32 ids each).
u32 IGrIdLiveWords(u32 type);
// Clears the live bit and queues DDI_CMD_RELEASE_ID {type, id} when the id was live.
void IGrIdRelease(u32 type, u32 id);
// Frees every live set (device destruction).
void IGrIdClearAll();
