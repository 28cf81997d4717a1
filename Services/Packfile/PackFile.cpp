// Services/Packfile/PackFile.cpp
// The pack-file object: image parsing, chunk table, lock/unlock, write/delete, serialisation,
// loading by name and the registry of definitions. The chunk filter is in PackFilter.cpp.
#include "Services/Packfile/PackFileImpl.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Log.h"
#include "Core/Platform/Sync.h"
#include "Services/File3/FileLayer.h"

#include <cstring>

namespace {

u16 Load16(const u8* p) {
    return u16(p[0] | p[1] << 8);
}
u32 Load32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
void Store16(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
}
void Store32(u8* p, u32 v) {
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

// ---------------------------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------------------------
struct SRegistered {
    u32 fileType;
    u32 count;
    const PackFilter* table;
};
CCritSect s_registryLock;
SRegistered s_registry[PACKFILE_MAX_REGISTERED];
u32 s_registered = 0;

}  // namespace

void PackFourCCText(u32 fourCC, char text[5]) {
    for (u32 i = 0; i < 4; ++i) {
        const u8 c = u8(fourCC >> (8 * i));
        text[i] = c >= 0x20 && c < 0x7F ? char(c) : (c == 0 && i == 3 ? ' ' : '?');
    }
    text[4] = 0;
    // A three-letter code shows as three letters.
    if (text[3] == ' ')
        text[3] = 0;
}

void PackDefRegisterTable(u32 fileType, u32 count, const PackFilter* table) {
    ASSERT(table || !count);
    CPackLock lock(s_registryLock);
    for (u32 i = 0; i < s_registered; ++i)
        if (s_registry[i].fileType == fileType && s_registry[i].table == table)
            return;
    ASSERT_TEXT(s_registered < PACKFILE_MAX_REGISTERED, "s_registered < PACKFILE_MAX_REGISTERED");
    if (s_registered >= PACKFILE_MAX_REGISTERED)
        return;
    s_registry[s_registered++] = {fileType, count, table};
}

const PackFieldDef* PackDefFind(u32 fileType, u32 fourCC, u32 version) {
    CPackLock lock(s_registryLock);
    for (u32 i = 0; i < s_registered; ++i) {
        const SRegistered& r = s_registry[i];
        if (r.fileType != fileType)
            continue;
        for (u32 j = 0; j < r.count; ++j)
            if (r.table[j].fourCC == fourCC && version < r.table[j].versionCount)
                return r.table[j].versions[version].rootType;
    }
    return nullptr;
}

// Declared by the module's test support.
void PackDefRegistryResetForTests() {
    CPackLock lock(s_registryLock);
    s_registered = 0;
}

// ---------------------------------------------------------------------------------------------
// CPackFileImpl
// ---------------------------------------------------------------------------------------------
CPackFileImpl::CPackFileImpl(u32 flags, u32 type, u32 tagA, u32 tagB)
    : m_flags(flags), m_type(type), m_tagA(tagA), m_tagB(tagB) {}

CPackFileImpl::~CPackFileImpl() {
    for (SChunk& chunk : m_chunks)
        FreeChunk(&chunk);
    MemFree(m_image);
}

void CPackFileImpl::FreeChunk(SChunk* chunk) {
    MemFree(chunk->memory);
    MemFree(chunk->own);
    chunk->memory = nullptr;
    chunk->own = nullptr;
}

u32 CPackFileImpl::Release() {
    const u32 left = m_refs.fetch_sub(1) - 1;
    if (!left)
        delete this;
    return left;
}

void CPackFileImpl::AddRef() {
    m_refs.fetch_add(1);
}

u32 CPackFileImpl::GetRefCount() const {
    return m_refs.load();
}

u32 CPackFileImpl::GetTags(u32* tagB) const {
    if (tagB)
        *tagB = m_tagB;
    return m_tagA;
}

u32 CPackFileImpl::GetChunkCount() const {
    CPackLock lock(m_lock);
    return m_chunks.Count();
}

bool CPackFileImpl::GetChunkInfo(u32 index, PackChunkInfo* info) const {
    ASSERT(info);
    CPackLock lock(m_lock);
    if (!info || index >= m_chunks.Count())
        return false;
    const SChunk& c = m_chunks[index];
    info->fourCC = c.fourCC;
    info->version = c.version;
    info->dataBytes = c.dataBytes;
    info->references = c.refCount;
    info->readLocks = c.readLock;
    info->def = c.def ? c.def : PackDefFind(m_type, c.fourCC, c.version);
    return true;
}

bool CPackFileImpl::GetChunkVersion(u32 fourCC, u32* version) const {
    CPackLock lock(m_lock);
    const SChunk* chunk = Find(fourCC);
    if (chunk && version)
        *version = chunk->version;
    return chunk != nullptr;
}

const void* CPackFileImpl::GetChunkData(u32 fourCC, u32* dataBytes) const {
    CPackLock lock(m_lock);
    const SChunk* chunk = Find(fourCC);
    if (dataBytes)
        *dataBytes = chunk ? chunk->dataBytes : 0;
    return chunk ? chunk->data : nullptr;
}

SChunk* CPackFileImpl::Find(u32 fourCC) {
    for (SChunk& chunk : m_chunks)
        if (chunk.fourCC == fourCC)
            return &chunk;
    return nullptr;
}

const SChunk* CPackFileImpl::Find(u32 fourCC) const {
    return const_cast<CPackFileImpl*>(this)->Find(fourCC);
}

void CPackFileImpl::LogChunk(u32 fourCC, const char* text) const {
    char code[5];
    PackFourCCText(fourCC, code);
    char type[5];
    PackFourCCText(m_type, type);
    LogWrite(LOG_ERROR, "PackFile '%s' chunk '%s': %s", type, code, text);
}

const void* CPackFileImpl::ChunkLock(u32 fourCC, u32 version, u32* bytes) {
    if (bytes)
        *bytes = 0;
    CPackLock lock(m_lock);
    SChunk* chunk = Find(fourCC);
    if (!chunk)
        return nullptr;
    char text[160];
    if (chunk->version != version) {
        StrPrintf(text, arrsize(text), "stored version %u, asked for %u (chunk->version == version)",
                  chunk->version, version);
        LogChunk(fourCC, text);
        return nullptr;
    }
    if (chunk->broken)
        return nullptr;
    if (!chunk->memory) {
        const PackFieldDef* def = chunk->def ? chunk->def : PackDefFind(m_type, fourCC, version);
        if (!def) {
            StrPrintf(text, arrsize(text), "no record definition for version %u", version);
            LogChunk(fourCC, text);
            return nullptr;
        }
        const char* reason = nullptr;
        chunk->memory = PackRecordUnpack(def, chunk->data, chunk->dataBytes, nullptr, &reason);
        if (!chunk->memory) {
            chunk->broken = true;
            StrPrintf(text, arrsize(text), "version %u refused: %s", version, reason);
            LogChunk(fourCC, text);
            return nullptr;
        }
        chunk->def = def;
    }
    ++chunk->readLock;
    if (bytes)
        *bytes = chunk->dataBytes;
    return chunk->memory;
}

void CPackFileImpl::ChunkUnlock(u32 fourCC) {
    CPackLock lock(m_lock);
    SChunk* chunk = Find(fourCC);
    ASSERT(chunk);
    if (!chunk)
        return;
    ASSERT(chunk->readLock);
    if (chunk->readLock)
        --chunk->readLock;
}

bool CPackFileImpl::CheckWritable(const SChunk* chunk) const {
    ASSERT_TEXT(!(m_flags & PACKFILE_FLAG_READ_ONLY), "!(m_flags & PACKFILE_FLAG_READ_ONLY)");
    if (m_flags & PACKFILE_FLAG_READ_ONLY)
        return false;
    if (chunk) {
        ASSERT_TEXT(chunk->readLock == 0, "chunk->readLock == 0");
        if (chunk->readLock)
            return false;
    }
    return true;
}

bool CPackFileImpl::ChunkWrite(u32 fourCC, u32 version, const PackFieldDef* def, const void* root) {
    ASSERT(def);
    ASSERT(root);
    ASSERT(version <= 0xFFFF);
    if (!def || !root || version > 0xFFFF)
        return false;
    CPackLock lock(m_lock);
    if (!CheckWritable(Find(fourCC)))
        return false;
    TArray<u8> data;
    TArray<u32> refs;
    const char* reason = nullptr;
    if (!PackRecordPack(def, root, &data, &refs, &reason)) {
        char text[160];
        StrPrintf(text, arrsize(text), "version %u not written: %s", version, reason);
        LogChunk(fourCC, text);
        return false;
    }
    PutChunk(fourCC, version, def, data, refs);
    return true;
}

void CPackFileImpl::PutChunk(u32 fourCC, u32 version, const PackFieldDef* def,
                             const TArray<u8>& data, const TArray<u32>& refs) {
    const u64 bytes = u64(data.Count()) + u64(refs.Count()) * 4;
    u8* own = static_cast<u8*>(MemAlloc(u32(bytes ? bytes : 1)));
    MemCopy(own, data.Ptr(), data.Count());
    for (u32 i = 0; i < refs.Count(); ++i)
        Store32(own + data.Count() + i * 4, refs[i]);
    SChunk* chunk = Find(fourCC);
    if (chunk) {
        FreeChunk(chunk);
    } else {
        chunk = m_chunks.New();
        MemZero(chunk, sizeof(*chunk));
        chunk->fourCC = fourCC;
    }
    chunk->version = version;
    chunk->own = own;
    chunk->data = own;
    chunk->dataBytes = data.Count();
    chunk->refTable = own + data.Count();
    chunk->refCount = refs.Count();
    chunk->def = def;
    chunk->broken = false;
    chunk->readLock = 0;
}

bool CPackFileImpl::ChunkDelete(u32 fourCC) {
    CPackLock lock(m_lock);
    SChunk* chunk = Find(fourCC);
    if (!CheckWritable(chunk) || !chunk)
        return false;
    RemoveChunk(chunk);
    return true;
}

void CPackFileImpl::RemoveChunk(SChunk* chunk) {
    FreeChunk(chunk);
    m_chunks.DeleteOrdered(u32(chunk - m_chunks.Ptr()));
}

void CPackFileImpl::Serialize(TArray<u8>* buffer) const {
    ASSERT(buffer);
    if (!buffer)
        return;
    CPackLock lock(m_lock);
    u64 total = PACKFILE_HEADER_BYTES;
    for (const SChunk& c : m_chunks)
        total += PACKFILE_CHUNK_HEADER_BYTES + u64(c.dataBytes) + 4 + u64(c.refCount) * 4;
    const u32 start = buffer->Count();
    buffer->SetCount(u32(start + total));
    u8* ptr = buffer->Ptr() + start;
    const u8* term = ptr + total;
    ptr[0] = 'P';
    ptr[1] = 'F';
    Store16(ptr + 2, PACKFILE_VERSION);
    Store16(ptr + 4, 0);
    Store16(ptr + 6, PACKFILE_HEADER_BYTES);
    Store32(ptr + 8, m_type);
    ptr += PACKFILE_HEADER_BYTES;
    for (const SChunk& c : m_chunks) {
        Store32(ptr, c.fourCC);
        Store32(ptr + 4, PACKFILE_CHUNK_HEADER_BYTES - 8 + c.dataBytes + 4 + c.refCount * 4);
        Store16(ptr + 8, c.version);
        Store16(ptr + 10, PACKFILE_CHUNK_HEADER_BYTES);
        Store32(ptr + 12, c.dataBytes);
        ptr += PACKFILE_CHUNK_HEADER_BYTES;
        MemCopy(ptr, c.data, c.dataBytes);
        ptr += c.dataBytes;
        Store32(ptr, c.refCount);
        MemCopy(ptr + 4, c.refTable, c.refCount * 4);
        ptr += 4 + c.refCount * 4;
    }
    ASSERT(ptr == term);
}

// Reads the chunk table of an image this object holds. False (logged) on any inconsistency.
bool CPackFileImpl::Parse(const u8* image, u32 bytes) {
    u32 at = PACKFILE_HEADER_BYTES;
    while (at < bytes) {
        const u8* p = image + at;
        const u32 left = bytes - at;
        const char* reason = nullptr;
        u32 fourCC = 0;
        if (left < PACKFILE_CHUNK_HEADER_BYTES) {
            reason = "truncated chunk header";
        } else {
            fourCC = Load32(p);
            const u64 total = 8 + u64(Load32(p + 4));
            const u32 header = Load16(p + 10);
            const u32 dataBytes = Load32(p + 12);
            if (total > left)
                reason = "chunk runs past the end of the file";
            else if (header < PACKFILE_CHUNK_HEADER_BYTES || header > total)
                reason = "bad chunk header size";
            else if (u64(header) + dataBytes > total)
                reason = "chunk data runs past the chunk";
            else if (u64(header) + dataBytes + 4 > total)
                reason = "reference table runs past the chunk";
            else {
                const u32 refCount = Load32(p + header + dataBytes);
                const u8* table = p + header + dataBytes + 4;
                if (u64(header) + dataBytes + 4 + u64(refCount) * 4 > total)
                    reason = "reference table runs past the chunk";
                for (u32 i = 0; !reason && i < refCount; ++i)
                    if (u64(Load32(table + i * 4)) + 4 > dataBytes)
                        reason = "reference table entry outside the data";
                if (!reason && Find(fourCC))
                    reason = "chunk appears twice";
                if (!reason) {
                    SChunk* chunk = m_chunks.New();
                    MemZero(chunk, sizeof(*chunk));
                    chunk->fourCC = fourCC;
                    chunk->version = Load16(p + 8);
                    chunk->data = p + header;
                    chunk->dataBytes = dataBytes;
                    chunk->refTable = table;
                    chunk->refCount = refCount;
                    at += u32(total);
                    continue;
                }
            }
        }
        char code[5];
        PackFourCCText(fourCC, code);
        LogWrite(LOG_ERROR, "PackFile: not a valid pack file (%s at offset %u, chunk '%s')", reason,
                 at, code);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------------------------
namespace {

bool ValidHeader(u32 bytes, const void* data) {
    if (!data || bytes < PACKFILE_HEADER_BYTES)
        return false;
    const u8* p = static_cast<const u8*>(data);
    return p[0] == 'P' && p[1] == 'F' && Load16(p + 4) == 0 &&
           Load16(p + 6) <= PACKFILE_HEADER_BYTES;
}

}  // namespace

u32 PackFileGetType(u32 bytes, const void* data) {
    return ValidHeader(bytes, data) ? Load32(static_cast<const u8*>(data) + 8) : 0;
}

CPackFile* PackFileCreateTagged(u32 flags, u32 bytes, const void* data, u32 tagA, u32 tagB) {
    ASSERT(bytes);
    ASSERT(data);
    if (!bytes || !data)
        return nullptr;
    if (!ValidHeader(bytes, data)) {
        LogWrite(LOG_ERROR, "PackFile: not a pack file (%u bytes)", bytes);
        return nullptr;
    }
    const u32 type = PackFileGetType(bytes, data);
    CPackFileImpl* file = new CPackFileImpl(flags, type, tagA, tagB);
    const u8* image;
    if (flags & PACKFILE_FLAG_OWN_BUFFER) {
        image = static_cast<const u8*>(data);
    } else {
        u8* copy = static_cast<u8*>(MemHeapAlloc(bytes));
        if (!copy) {
            LogWrite(LOG_ERROR, "PackFile: no memory for an image of %u bytes", bytes);
            file->Release();
            return nullptr;
        }
        MemCopy(copy, data, bytes);
        image = copy;
    }
    if (!file->Parse(image, bytes)) {
        if (!(flags & PACKFILE_FLAG_OWN_BUFFER))
            MemFree(const_cast<u8*>(image));
        file->Release();
        return nullptr;
    }
    file->TakeImage(const_cast<u8*>(image));
    return file;
}

CPackFile* PackFileCreate(u32 flags, u32 bytes, const void* data) {
    return PackFileCreateTagged(flags, bytes, data, 0, 0);
}

CPackFile* PackFileCreateDefault(u32 flags, u32 bytes, const void* data, u32 filterCount,
                                 const PackFilter* filterTable) {
    CPackFile* file = PackFileCreateTagged(flags, bytes, data, 0, 0);
    if (file)
        file->FilterChunks(filterCount, filterTable, file);
    return file;
}

CPackFile* PackFileCreateEmpty(u32 fileType) {
    return new CPackFileImpl(0, fileType, 0, 0);
}

CPackFile* PackFileLoad(const wchar* name, u32 flags, u32 tagA, u32 tagB, u32* typeOut) {
    ASSERT(name);
    if (typeOut)
        *typeOut = 0;
    if (!name)
        return nullptr;
    u32 error = 0;
    File::CFile* handle = File::Open(name, FILE_OPEN_READ, &error);
    if (!handle)
        return nullptr;
    u32 bytes = 0;
    const void* data = File::Lock(handle, &bytes);
    CPackFile* file = nullptr;
    if (data && ValidHeader(bytes, data))
        file = PackFileCreateTagged(flags & PACKFILE_FLAG_READ_ONLY, bytes, data, tagA, tagB);
    File::Unlock(handle, data);
    handle->DecRef();
    if (file && typeOut)
        *typeOut = file->GetType();
    return file;
}
