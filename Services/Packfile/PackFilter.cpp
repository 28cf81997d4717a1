// Services/Packfile/PackFilter.cpp
// The chunk filter: stored chunks are brought to the versions the program reads when the filter
// runs, one version at a time (convert by field name, the version's step, pack again).
#include "Services/Packfile/PackFileImpl.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Services/TempHeap/TempHeap.h"

#include <memory>

namespace {

struct CFreeBlock {
    void operator()(void* p) const { MemFree(p); }
};
using Block = std::unique_ptr<void, CFreeBlock>;

constexpr u32 STEP_HEAP_BLOCK = 4096;

}  // namespace

// Every rule of the table, and the locks and layouts its rows need for the chunks present,
// checked before anything changes.
bool CPackFileImpl::CheckFilterTable(u32 count, const PackFilter* table) const {
    bool ok = true;
    for (u32 i = 0; i < count; ++i) {
        const PackFilter& row = table[i];
        ASSERT_TEXT(!row.versionCount || row.versions, "filters[i].versions");
        if (row.versionCount && !row.versions) {
            ok = false;
            continue;
        }
        const bool firstHasNoStep = row.versionCount == 0 || !row.versions[0].filterFunc;
        ASSERT_TEXT(firstHasNoStep,
                    "filters[i].versionCount == 0 || filters[i].versions[0].filterFunc == NULL");
        ok = ok && firstHasNoStep;
        for (u32 n = 0; n + 1 < row.versionCount; ++n) {
            const PackFilterVersion& filter = row.versions[n];
            if (filter.flags & PACK_VERSION_SKIP) {
                ASSERT(!filter.filterFunc);
                ok = ok && !filter.filterFunc;
            }
        }
        const SChunk* chunk = Find(row.fourCC);
        if (!chunk)
            continue;
        ASSERT_TEXT(chunk->readLock == 0, "chunk->readLock == 0");
        ok = ok && !chunk->readLock;
        ok = ok && ProducedVersionsHaveLayouts(row, chunk->version);
    }
    return ok;
}

// Every version that converting from `stored` produces needs its layout.
bool CPackFileImpl::ProducedVersionsHaveLayouts(const PackFilter& row, u32 stored) {
    for (u32 n = stored + 1; n < row.versionCount; ++n) {
        const PackFilterVersion& filter = row.versions[n];
        if ((filter.flags & PACK_VERSION_SKIP) && n + 1 != row.versionCount)
            continue;
        ASSERT(filter.rootType);
        if (!filter.rootType)
            return false;
    }
    return true;
}

void CPackFileImpl::FilterChunks(u32 count, const PackFilter* table, void* context) {
    ASSERT(table || !count);
    if (!table || !count)
        return;
    CPackLock lock(m_lock);
    if (!CheckFilterTable(count, table))
        return;
    // A step may write another chunk of the table at an old version after its row has run: the
    // rows run again until every chunk they name stands at its current version.
    for (u32 pass = 0; pass <= count; ++pass) {
        for (u32 i = 0; i < count; ++i)
            FilterRow(table[i], context);
        bool settled = true;
        for (u32 i = 0; i < count && settled; ++i) {
            const SChunk* chunk = Find(table[i].fourCC);
            settled = !chunk || (table[i].versionCount && chunk->version == table[i].versionCount - 1);
        }
        if (settled)
            return;
    }
}

void CPackFileImpl::FilterRow(const PackFilter& row, void* context) {
    SChunk* chunk = Find(row.fourCC);
    if (!chunk)
        return;
    ASSERT_TEXT(chunk->readLock == 0, "chunk->readLock == 0");
    if (chunk->readLock)
        return;
    if (!row.versionCount) {
        RemoveChunk(chunk);
        return;
    }
    char text[200];
    const u32 stored = chunk->version;
    if (stored >= row.versionCount) {
        StrPrintf(text, arrsize(text),
                  "The executable version is behind the data version. Rebuild the executable. "
                  "(stored version %u, versions known %u)",
                  stored, row.versionCount);
        LogChunk(row.fourCC, text);
        RemoveChunk(chunk);
        return;
    }
    const u32 current = row.versionCount - 1;
    if (!ProducedVersionsHaveLayouts(row, stored))
        return;
    const PackFieldDef* storedDef = row.versions[stored].rootType;
    if (!storedDef) {
        StrPrintf(text, arrsize(text), "stored version %u cannot be read by this program", stored);
        LogChunk(row.fourCC, text);
        RemoveChunk(chunk);
        return;
    }
    if (stored == current) {
        if (chunk->def != storedDef) {
            MemFree(chunk->memory);
            chunk->memory = nullptr;
            chunk->def = storedDef;
            chunk->broken = false;
        }
        return;
    }
    const u32 fourCC = row.fourCC;
    if (!Upgrade(fourCC, row, context)) {
        chunk = Find(fourCC);
        if (chunk && !chunk->readLock)
            RemoveChunk(chunk);
    }
}

// Converts the chunk from its stored version to the row's current one. False (logged) when the
// stored data or a produced record cannot be used; the caller then removes the chunk.
bool CPackFileImpl::Upgrade(u32 fourCC, const PackFilter& row, void* context) {
    const SChunk* chunk = Find(fourCC);
    const u32 stored = chunk->version;
    const u32 current = row.versionCount - 1;
    const PackFieldDef* def = row.versions[stored].rootType;
    const char* reason = nullptr;
    Block record(PackRecordUnpack(def, chunk->data, chunk->dataBytes, nullptr, &reason));
    TArray<u8> data;
    TArray<u32> refs;
    u32 version = stored;
    while (record && version < current) {
        u32 next = version + 1;
        while ((row.versions[next].flags & PACK_VERSION_SKIP) && next != current)
            ++next;
        const PackFilterVersion& filter = row.versions[next];
        const PackFieldDef* nextDef = filter.rootType;
        {
            CTempHeap heap(STEP_HEAP_BLOCK);
            void* fresh = heap.AllocAligned(PackDefMemSize(nextDef), PackDefMemAlign(nextDef));
            if (!PackRecordConvert(nextDef, fresh, def, record.get(), &heap)) {
                reason = "records nest too deep";
                record.reset();
                break;
            }
            if (filter.filterFunc)
                filter.filterFunc(context, record.get(), fresh, &heap);
            data.Clear();
            refs.Clear();
            if (!PackRecordPack(nextDef, fresh, &data, &refs, &reason)) {
                record.reset();
                break;
            }
        }
        version = next;
        def = nextDef;
        record.reset(version < current
                         ? PackRecordUnpack(def, data.Ptr(), data.Count(), nullptr, &reason)
                         : nullptr);
        if (version == current) {
            PutChunk(fourCC, current, def, data, refs);
            return true;
        }
    }
    char text[200];
    StrPrintf(text, arrsize(text), "version %u not brought to version %u: %s", stored, current,
              reason ? reason : "");
    LogChunk(fourCC, text);
    return false;
}
