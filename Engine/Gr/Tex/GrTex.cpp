// Engine/Gr/Tex/GrTex.cpp
// Sections: globals · 2D data life · storage (CPU and device paths) · lock · queue and upload
// operation · upload, read-back and cursor · creators · handles · fan-out.
#include "Engine/Gr/Tex/GrTex.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/GrPerf.h"
#include "Services/SpareList/SpareList.h"

#include <algorithm>

namespace {

// ---- Globals ----------------------------------------------------------------------------------
u32 s_textureCount = 0;
std::vector<CIGrTexture2dData*> s_textureOpTargets;
GrTexActiveHook s_activeHook = nullptr;
const GrTexKindHooks* s_kindHooks[GR_TEX_KINDS] = {};

struct PendingCursor {
    CIGrTexture2dData* data;
    u32 hotX, hotY;
};
PendingCursor s_pendingCursor = {nullptr, 0, 0};
bool s_loggedEmptyCursor = false;

TSpareList<CIGrTexture>& HandleSpares() {
    static TSpareList<CIGrTexture> spares(0x47725478, 0x486E646C);
    return spares;
}

IGrDeviceTextures* Device() {
    return GrDevTexGet();
}

void ClearCursor() {
    Device()->SetCursor(nullptr, GR_FORMATS, 0, 0);
    Device()->SetCursorHotSpot(0, 0);
}

bool Overlaps(const GrDevRect& a, const GrDevRect& b) {
    return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

void LevelPitches(u32 format, u32 width, u32 levels, u32* pitches) {
    for (u32 i = 0; i < levels; ++i)
        pitches[i] = u32(ImgCalcLevelPitch(format, width, i));
}

void CheckFormat(u32 format) {
    ASSERT_TEXT(format < GR_FORMATS, "(format >= 0) && (format < GR_FORMATS)");
    ASSERT_TEXT(!(ImgFmtClassify(format < GR_FORMATS ? format : 0) & IMG_FMT_PALETTED), "!(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
}

CIGrTexture2dData* Data2d(CIGrTexture* texturePtr) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    ASSERT(IGrTextureGetType(texturePtr) == DDI_TEXTURE_2D);
    return static_cast<CIGrTexture2dData*>(texturePtr->m_data);
}

void RemoveTarget(CIGrTexture2dData* data) {
    auto it = std::find(s_textureOpTargets.begin(), s_textureOpTargets.end(), data);
    if (it != s_textureOpTargets.end())
        s_textureOpTargets.erase(it);
}

// ---- The upload operation ---------------------------------------------------------------------
class CUploadOp final : public CGrTexOp {
public:
    CUploadOp(CIGrTexture2dData* dest, CIGrTexture2dData* srcTex, u8** bits, bool ownsBits, u32 levels,
              u32 format, u32 width, u32 height, u32 dstX, u32 dstY, const GrDevRect& srcRect)
        : CGrTexOp(GrDevRect{dstX, dstY, dstX + (srcRect.x1 - srcRect.x0), dstY + (srcRect.y1 - srcRect.y0)}),
          m_dest(dest), m_srcTex(srcTex), m_bits(bits), m_ownsBits(ownsBits), m_levels(levels),
          m_format(format), m_width(width), m_height(height), m_dstX(dstX), m_dstY(dstY), m_srcRect(srcRect) {
        if (m_srcTex) {
            m_srcTex->AddRef();
            m_srcTex->AddDependent(dest);
        }
        dest->AddRemaining();
    }
    ~CUploadOp() override {
        if (m_ownsBits)
            ImgMemFree(m_bits);
        if (m_srcTex)
            m_srcTex->Release();
        m_dest->DropRemaining();
    }
    bool Process() override {
        ASSERT(GrDeviceGetAccess() == GR_ACCESS_PREPARE);
        if (m_dest->GetFlags() & GR_TEXTURE_INT_PLACEHOLDER)
            return true;
        u32 pitches[MAX_MIP_LEVEL_COUNT];
        LevelPitches(m_format, m_width, m_levels, pitches);
        if (!Device()->Upload2d(m_dest->m_deviceTexture, m_levels, m_format, m_bits, pitches, m_dstX, m_dstY,
                                m_width, m_height, m_srcRect))
            return false;
        m_dest->MarkReady();
        return true;
    }
    bool IsReady() const override { return true; }
    void Cancel() override {
        if (m_srcTex)
            m_srcTex->ClearDependents();
    }

private:
    CIGrTexture2dData* m_dest;
    CIGrTexture2dData* m_srcTex;
    u8** m_bits;
    bool m_ownsBits;
    u32 m_levels, m_format, m_width, m_height, m_dstX, m_dstY;
    GrDevRect m_srcRect;
};

}  // namespace

u32 ConvertTo2dDataFlags(u32 flags) {
    flags &= ~u32(GR_TEXTURE_TRANSFER_OWNERSHIP);
    if (flags & (GR_TEXTURE_CURSOR | DDI_TEXTURE_DEPTH | DDI_TEXTURE_RENDER_TARGET))
        flags |= GR_TEXTURE_DISABLE_MIP_MAPPING;
    if (flags & GR_TEXTURE_DISABLE_MIP_MAPPING)
        flags |= GR_TEXTURE_FULL_DETAIL;
    return flags;
}

u32 GrTex2dGetTextureCount() {
    return s_textureCount;
}

// ---- 2D data life -------------------------------------------------------------------------------
CIGrTexture2dData::CIGrTexture2dData(u32 flags) : m_flags(ConvertTo2dDataFlags(flags)) {
    ++s_textureCount;
}

CIGrTexture2dData::~CIGrTexture2dData() {
    InvokeLockCallback();
    GrTex2dDiscardOps(this);
    ReleaseDeviceTexture();
    ImgMemFree(m_bits);
    m_bits = nullptr;
    ASSERT(s_textureCount);
    --s_textureCount;
    if (s_pendingCursor.data == this)
        s_pendingCursor = {nullptr, 0, 0};
    RemoveTarget(this);
    m_dependents.clear();
}

void CIGrTexture2dData::AddOwner(CIGrTexture* handle, bool shared) {
    AddRef();
    ++m_ownerCount;
    if (shared) {
        ASSERT(!m_readOnlyTexture);
        m_readOnlyTexture = handle;
    }
}

void CIGrTexture2dData::RemoveOwner(CIGrTexture* handle) {
    if (m_readOnlyTexture == handle)
        m_readOnlyTexture = nullptr;
    ASSERT(m_ownerCount);
    if (m_ownerCount)
        --m_ownerCount;
    Release();
}

void CIGrTexture2dData::GetDims(u32 dims[3]) const {
    dims[0] = m_dataDims.x;
    dims[1] = m_dataDims.y;
    dims[2] = 0;
}

bool CIGrTexture2dData::GetName(wchar* buffer, u32 capacity) const {
    if (buffer && capacity)
        buffer[0] = 0;
    return false;
}

bool CIGrTexture2dData::IsReady() const {
    return (m_flags & GR_TEXTURE_INT_READY) && m_opList.empty();
}

void CIGrTexture2dData::CopyToImage(void** bitsOut, u32* format, ImgDims* dims, u32* levels) const {
    ASSERT(m_bits);
    *bitsOut = m_bits;
    *format = m_format;
    *dims = m_dataDims;
    *levels = m_levels;
}

void CIGrTexture2dData::AddRemaining() {
    if (m_remainingCount++ == 0 && s_activeHook)
        s_activeHook(this, true);
}

void CIGrTexture2dData::DropRemaining() {
    ASSERT(m_remainingCount);
    if (m_remainingCount && --m_remainingCount == 0 && s_activeHook)
        s_activeHook(this, false);
}

void CIGrTexture2dData::AddDependent(CIGrTexture2dData* dest) {
    if (std::find(m_dependents.begin(), m_dependents.end(), dest) == m_dependents.end())
        m_dependents.push_back(dest);
}

// ---- Storage ------------------------------------------------------------------------------------
bool CIGrTexture2dData::Init(u8** bits, u32 format, ImgDims dims, u32 srcLevels, u32 levels, bool transfer,
                             bool* transferRejected, u32 alloc0, u32 alloc1) {
    ASSERT(!m_bits);
    *transferRejected = false;
    m_format = format;
    m_dataDims = dims;
    m_levels = levels;
    if (!IsDeviceTexture())
        return InitCpu(bits, srcLevels, transfer, transferRejected);
    CreateDeviceTexture(bits, srcLevels, transfer, alloc0, alloc1);
    return true;
}

bool CIGrTexture2dData::InitCpu(u8** bits, u32 srcLevels, bool transfer, bool* transferRejected) {
    ASSERT(!IsDeviceTexture());
    ASSERT(!(m_flags & (DDI_TEXTURE_RENDER_TARGET | DDI_TEXTURE_DEPTH)));
    if ((m_flags & GR_TEXTURE_CURSOR) && (m_dataDims.x != 32 || m_dataDims.y != 32)) {
        LogWrite(LOG_ERROR, "Cursor dimensions must be %ux%u", 32u, 32u);
        if (bits && transfer)
            ImgMemFree(bits);
        MarkReady();
        return true;
    }
    if (bits) {
        const u32 validateLevels = (m_flags & GR_TEXTURE_DISABLE_MIP_MAPPING) ? 1 : 0;
        if (transfer &&
            ImgMemValidate(bits, m_format, m_dataDims, validateLevels, (m_flags & GR_TEXTURE_TRY_ALLOC) != 0)) {
            m_bits = bits;
        } else {
            *transferRejected = transfer;
            m_bits = static_cast<u8**>(
                ImgMemAllocEx(m_format, m_dataDims, m_levels, (m_flags & GR_TEXTURE_TRY_ALLOC) != 0, false));
            if (!m_bits) {
                if (transfer)
                    ImgMemFree(bits);
                return false;
            }
            // The blitter takes at most MAX_MIP_LEVEL_COUNT - 1 levels a call; each level is
            // converted on its own, so runs give the same bytes.
            const u32 given = std::min(srcLevels, m_levels);
            for (u32 first = 0; first < given;) {
                const u32 run = std::min(given - first, MAX_MIP_LEVEL_COUNT - 1);
                const ImgDims levelDims{std::max(m_dataDims.x >> first, 1u), std::max(m_dataDims.y >> first, 1u)};
                ImgBltLevelsFull(m_bits + first, m_format, nullptr, bits + first, m_format, nullptr, levelDims,
                                 run, 0, nullptr);
                first += run;
            }
            if (transfer)
                ImgMemFree(bits);
        }
        // Missing levels come from the last given one.
        if (srcLevels && srcLevels < m_levels) {
            u32 pitches[MAX_MIP_LEVEL_COUNT];
            LevelPitches(m_format, m_dataDims.x, m_levels, pitches);
            const u32 last = srcLevels - 1;
            const ImgDims lastDims{std::max(m_dataDims.x >> last, 1u), std::max(m_dataDims.y >> last, 1u)};
            ImgMipGenerate(m_bits + last, m_format, lastDims, pitches + last, 1, m_levels - last, 0);
        }
    }
    if (s_pendingCursor.data == this) {
        ASSERT(m_opList.empty());
        const PendingCursor pending = s_pendingCursor;
        s_pendingCursor = {nullptr, 0, 0};
        ApplyCursor(pending.hotX, pending.hotY);
    }
    MarkReady();
    return true;
}

bool CIGrTexture2dData::AllocStorage(u32 format, ImgDims dims, u32 levels) {
    ASSERT(m_flags & (GR_TEXTURE_CPU_ONLY | GR_TEXTURE_BLIT_SOURCE));
    if (m_bits) {
        ASSERT(dims.x == m_dataDims.x && dims.y == m_dataDims.y);
        ASSERT(format == m_format);
        ASSERT(levels == m_levels);
        return true;
    }
    m_format = format;
    m_dataDims = dims;
    m_bits = static_cast<u8**>(ImgMemAllocEx(format, dims, levels, (m_flags & GR_TEXTURE_TRY_ALLOC) != 0, false));
    if (!m_bits)
        return false;
    u32 count = 0;
    while (count < MAX_MIP_LEVEL_COUNT && m_bits[count])
        ++count;
    m_levels = count;
    return true;
}

void CIGrTexture2dData::ReleaseDeviceTexture() {
    if (!m_deviceTexture)
        return;
    IGrDeviceTextures* device = Device();
    device->Unbind(GetId());
    if (!device->IsPlaceholder(m_deviceTexture))
        device->Release(m_deviceTexture);
    m_deviceTexture = nullptr;
}

void CIGrTexture2dData::CreateDeviceTexture(u8** bits, u32 srcLevels, bool transfer, u32 alloc0, u32 alloc1) {
    IGrDeviceTextures* device = Device();
    const u32 levels = std::min(m_levels, ImgCalcLevelCount(m_format, m_dataDims));
    GrDevTexture* texture = device->Create(m_dataDims.x, m_dataDims.y, 1, levels, m_format, DDI_TEXTURE_2D,
                                           m_flags, alloc0, alloc1);
    if (!texture) {
        // No device texture (no device, or it ran out): show the placeholder, not a crash.
        LogWrite(LOG_ERROR, "Texture creation failed (%ux%u, format %u); using the placeholder",
                 m_dataDims.x, m_dataDims.y, m_format);
        texture = device->Placeholder();
    }
    ReleaseDeviceTexture();
    ASSERT(!m_deviceTexture);
    m_deviceTexture = texture;
    if (texture)
        device->Bind(GetId(), texture);
    if (!bits && !(m_flags & GR_TEXTURE_NOT_READY_ON_CREATE))
        MarkReady();
    if (!texture || device->IsPlaceholder(texture)) {
        m_flags |= GR_TEXTURE_INT_READY | GR_TEXTURE_INT_PLACEHOLDER;
        if (bits && transfer)
            ImgMemFree(bits);
        return;
    }
    u32 w, h, deviceLevels, format;
    device->GetDesc(texture, &w, &h, &deviceLevels, &format);
    m_levels = deviceLevels;
    if (bits)
        Upload(bits, m_dataDims.x, m_dataDims.y, m_format, srcLevels, 0, 0,
               GrDevRect{0, 0, m_dataDims.x, m_dataDims.y}, transfer, nullptr);
}

// ---- Lock ---------------------------------------------------------------------------------------
u8* CIGrTexture2dData::Lock(u32* pitchOut, GrTexLockCallback callback, void* context) {
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        m_lockCallback = callback;
        m_lockContext = context;
    }
    m_flags |= GR_TEXTURE_INT_LOCKED;
    if (IsDeviceTexture()) {
        u8* p = m_deviceTexture ? Device()->LockLevel0(m_deviceTexture, pitchOut) : nullptr;
        if (!p) {
            // Nothing was locked: forget the callback and stay unlocked.
            std::lock_guard<std::mutex> lock(m_callbackLock);
            m_lockCallback = nullptr;
            m_lockContext = nullptr;
            m_flags &= ~u32(GR_TEXTURE_INT_LOCKED);
        }
        return p;
    }
    ASSERT_OR_STOP(m_bits, "m_bits");
    *pitchOut = u32(ImgCalcLevelPitch(m_format, m_dataDims.x, 0));
    return m_bits[0];
}

void CIGrTexture2dData::InvokeLockCallback() {
    GrTexLockCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        callback = m_lockCallback;
        context = m_lockContext;
        m_lockCallback = nullptr;
        m_lockContext = nullptr;
    }
    if (callback)
        callback(context);
}

void CIGrTexture2dData::Unlock(const GrDevRect* dirty, u32 option) {
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        m_lockCallback = nullptr;
        m_lockContext = nullptr;
    }
    if (IsDeviceTexture() && m_deviceTexture && (m_flags & GR_TEXTURE_INT_LOCKED))
        Device()->UnlockLevel0(m_deviceTexture, dirty, option);
    m_flags &= ~u32(GR_TEXTURE_INT_LOCKED);
}

// ---- Queue --------------------------------------------------------------------------------------
void CIGrTexture2dData::AddOp(CGrTexOp* op) {
    m_opList.push_back(op);
    RemoveTarget(this);
    s_textureOpTargets.push_back(this);
}

void GrTex2dProcessOps(CIGrTexture2dData* data) {
    data->AddRef();
    std::vector<CGrTexOp*>& ops = data->m_opList;
    for (size_t i = 0; i < ops.size();) {
        CGrTexOp* op = ops[i];
        bool blocked = !op->IsReady();
        for (size_t j = 0; j < i && !blocked; ++j)
            blocked = Overlaps(ops[j]->m_rect, op->m_rect);
        if (!blocked && op->Process()) {
            ops.erase(ops.begin() + ptrdiff_t(i));
            delete op;
        } else {
            ++i;
        }
    }
    if (ops.empty())
        RemoveTarget(data);
    data->Release();
}

void GrTex2dDiscardOps(CIGrTexture2dData* data) {
    std::vector<CGrTexOp*> ops;
    ops.swap(data->m_opList);
    for (CGrTexOp* op : ops) {
        op->Cancel();
        delete op;
    }
    RemoveTarget(data);
}

const std::vector<CIGrTexture2dData*>& GrTex2dGetOpTargets() {
    return s_textureOpTargets;
}

void GrTex2dSetActiveHook(GrTexActiveHook hook) {
    s_activeHook = hook;
}

// ---- Upload, read-back, cursor ------------------------------------------------------------------
void CIGrTexture2dData::Upload(u8** bits, u32 width, u32 height, u32 format, u32 srcLevels, u32 dstX, u32 dstY,
                               const GrDevRect& srcRect, bool transfer, CIGrTexture2dData* srcTex) {
    ASSERT_OR_STOP(bits, "bits");
    ASSERT(!srcTex || ((srcTex->GetBits() == bits) && !transfer));
    ASSERT(srcLevels >= m_levels);
    if (!m_deviceTexture || Device()->IsPlaceholder(m_deviceTexture)) {
        if (transfer)
            ImgMemFree(bits);
        return;
    }
    const u32 levels = std::min(std::min(srcLevels, m_levels), MAX_MIP_LEVEL_COUNT);
    u32 pitches[MAX_MIP_LEVEL_COUNT];
    LevelPitches(format, width, levels, pitches);
    if (GrDeviceGetAccess() == GR_ACCESS_PREPARE &&
        Device()->Upload2d(m_deviceTexture, levels, format, bits, pitches, dstX, dstY, width, height, srcRect)) {
        MarkReady();
        if (transfer)
            ImgMemFree(bits);
        return;
    }
    u8** opBits = bits;
    bool owns = transfer;
    if (!srcTex && !transfer) {
        // The caller keeps its bits: the queued upload needs its own copy.
        opBits = static_cast<u8**>(ImgMemAllocEx(format, ImgDims{width, height}, levels, false, false));
        for (u32 i = 0; i < levels; ++i)
            MemCopy(opBits[i], bits[i], u32(ImgCalcLevelBytes(format, ImgDims{width, height}, i)));
        owns = true;
    }
    AddOp(new CUploadOp(this, srcTex, opBits, owns, levels, format, width, height, dstX, dstY, srcRect));
}

void CIGrTexture2dData::BltCpuToDevice(CIGrTexture2dData* src) {
    ASSERT(m_deviceTexture);
    ASSERT(!(m_flags & GR_TEXTURE_CPU_ONLY));
    ASSERT(!src->m_deviceTexture && src->m_bits);
    ASSERT(src->m_flags & GR_TEXTURE_CPU_ONLY);
    ASSERT(m_dataDims.x == src->m_dataDims.x && m_dataDims.y == src->m_dataDims.y);
    ASSERT(m_levels <= src->m_levels);
    ASSERT(m_format == src->m_format);
    GrPerfTaskBegin("GrTex2dBltCpuToDevice");
    Upload(src->m_bits, m_dataDims.x, m_dataDims.y, m_format, src->m_levels, 0, 0,
           GrDevRect{0, 0, m_dataDims.x, m_dataDims.y}, false, src);
    GrPerfTaskEnd();
}

bool CIGrTexture2dData::ReadBack(CIGrTexture2dData* src, u32 levels) {
    ASSERT(!m_deviceTexture);
    ASSERT(m_flags & GR_TEXTURE_CPU_ONLY);
    ASSERT(src->m_deviceTexture && !src->m_bits);
    ASSERT(!(src->m_flags & GR_TEXTURE_CPU_ONLY));
    ASSERT(m_dataDims.x == src->m_dataDims.x && m_dataDims.y == src->m_dataDims.y);
    ASSERT(m_format == src->m_format);
    ASSERT_OR_STOP(m_bits && levels <= m_levels, "levels <= m_levels");
    for (u32 i = 0; i < levels; ++i) {
        if (!Device()->ReadLevel(src->m_deviceTexture, i, m_bits[i], u32(ImgCalcLevelPitch(m_format, m_dataDims.x, i))))
            return false;
    }
    return true;
}

void CIGrTexture2dData::ApplyCursor(u32 hotX, u32 hotY) {
    ASSERT(m_flags & GR_TEXTURE_CURSOR);
    if (!m_bits) {
        // A cursor texture of the wrong size has no pixels: clear rather than read nothing.
        if (!s_loggedEmptyCursor) {
            s_loggedEmptyCursor = true;
            LogWrite(LOG_ERROR, "Cursor texture has no pixels; cursor cleared");
        }
        ClearCursor();
        return;
    }
    Device()->SetCursor(m_bits[0], m_format, m_dataDims.x, m_dataDims.y);
    Device()->SetCursorHotSpot(hotX, hotY);
}

void GrTex2dUpload(CIGrTexture* texturePtr, u8** srcBits, u32 dstX, u32 dstY, u32 srcFormat,
                   const GrDevRect& srcRect, ImgDims dims, u32 levels) {
    ASSERT_OR_STOP(srcBits, "srcBits");
    ASSERT(levels);
    ASSERT(srcFormat != GR_FORMATS);
    if (srcRect.x1 <= srcRect.x0 || srcRect.y1 <= srcRect.y0)
        return;
    ASSERT_OR_STOP(texturePtr && IGrTextureGetType(texturePtr) == DDI_TEXTURE_2D,
                   "dstPtr && IGrTextureGetType(*dstPtr) == DDI_TEXTURE_2D");
    GrTex2dGetData(texturePtr)->Upload(srcBits, dims.x, dims.y, srcFormat, levels, dstX, dstY, srcRect, false, nullptr);
}

void GrTex2dBltCpuToDevice(CIGrTexture2dData* dst, CIGrTexture2dData* src) {
    dst->BltCpuToDevice(src);
}

void GrTex2dCopy(CIGrTexture* dst, CIGrTexture* src) {
    ASSERT_OR_STOP(dst && IGrTextureGetType(dst) == DDI_TEXTURE_2D, "dst && IGrTextureGetType(*dst) == DDI_TEXTURE_2D");
    ASSERT_OR_STOP(src && IGrTextureGetType(src) == DDI_TEXTURE_2D, "src && IGrTextureGetType(*src) == DDI_TEXTURE_2D");
    GrTex2dGetData(dst)->BltCpuToDevice(GrTex2dGetData(src));
}

bool GrTex2dReadBack(CIGrTexture* dst, CIGrTexture* src, u32 levels) {
    if (GrDeviceGetAccess() != GR_ACCESS_PREPARE)
        return false;
    ASSERT_OR_STOP(dst, "dstPtr");
    ASSERT_OR_STOP(src, "srcPtr");
    return Data2d(dst)->ReadBack(Data2d(src), levels);
}

void GrTex2dSetCursor(CIGrTexture* texturePtr, u32 hotX, u32 hotY) {
    if (!texturePtr) {
        s_pendingCursor = {nullptr, 0, 0};
        ClearCursor();
        return;
    }
    CIGrTexture2dData* data = Data2d(texturePtr);
    if (data->IsReady()) {
        s_pendingCursor = {nullptr, 0, 0};
        data->ApplyCursor(hotX, hotY);
    } else {
        s_pendingCursor = {data, hotX, hotY};
    }
}

// ---- Creators -----------------------------------------------------------------------------------
namespace {

CIGrTexture* MakeHandle(CIGrTexture2dData* data, bool shared) {
    CIGrTexture* handle = GrTexCreateHandle(data, shared);
    handle->AddRef();
    return handle;
}

}  // namespace

CIGrTexture* IGrTextureCreate(u8** bits, u32 format, ImgDims dims, u32 levels, u32 flags, u32 alloc0, u32 alloc1) {
    auto* data = new CIGrTexture2dData(flags);
    u32 count;
    if (levels && (flags & GR_TEXTURE_FORCE_MIP_LEVELS))
        count = levels;
    else if (flags & (GR_TEXTURE_AUTOGEN_MIPMAPS | GR_TEXTURE_DISABLE_MIP_MAPPING))
        count = 1;
    else
        count = ImgCalcLevelCount(format, dims);
    bool rejected = false;
    data->AddRef();
    if (!data->Init(bits, format, dims, levels, count, (flags & GR_TEXTURE_TRANSFER_OWNERSHIP) != 0, &rejected,
                    alloc0, alloc1)) {
        data->Release();
        return nullptr;
    }
    CIGrTexture* handle = MakeHandle(data, data->IsDeviceTexture());
    data->Release();
    return handle;
}

CIGrTexture* GrTex2dCreate(u32 format, ImgDims dims, u32 levels, u32 flags, u32 alloc0, u32 alloc1) {
    CheckFormat(format);
    ASSERT_TEXT(!CIGrTexture2dData::CheckDimsError(dims), "!CIGrTexture2dData::CheckDimsError(dims)");
    ASSERT_TEXT(!levels || (flags & (GR_TEXTURE_DISABLE_MIP_MAPPING | GR_TEXTURE_FORCE_MIP_LEVELS |
                                     GR_TEXTURE_AUTOGEN_MIPMAPS)),
                "!levels || (flags & (GR_TEXTURE_DISABLE_MIP_MAPPING|GR_TEXTURE_FORCE_MIP_LEVELS|GR_TEXTURE_AUTOGEN_MIPMAPS))");
    return IGrTextureCreate(nullptr, format, dims, levels, flags, alloc0, alloc1);
}

CIGrTexture* GrTex2dCreateCpu(u32 format, ImgDims dims, u32 levels, u32 flags, u32 alloc0, u32 alloc1) {
    (void)alloc0;
    (void)alloc1;
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    ASSERT_TEXT(!CIGrTexture2dData::CheckDimsError(dims), "!CIGrTexture2dData::CheckDimsError(dims)");
    ASSERT_TEXT(!levels || (flags & (GR_TEXTURE_FORCE_MIP_LEVELS | GR_TEXTURE_AUTOGEN_MIPMAPS |
                                     GR_TEXTURE_DISABLE_MIP_MAPPING)),
                "!levels || (flags & (GR_TEXTURE_FORCE_MIP_LEVELS|GR_TEXTURE_AUTOGEN_MIPMAPS|GR_TEXTURE_DISABLE_MIP_MAPPING))");
    if (flags & GR_TEXTURE_BLIT_SOURCE)
        flags |= GR_TEXTURE_CPU_ONLY;
    auto* data = new CIGrTexture2dData(flags);
    data->AddRef();
    if (!data->AllocStorage(format, dims, levels)) {
        data->Release();
        return nullptr;
    }
    if (!(flags & GR_TEXTURE_NOT_READY_ON_CREATE))
        data->MarkReady();
    CIGrTexture* handle = MakeHandle(data, false);
    data->Release();
    return handle;
}

CIGrTexture* GrTex2dCreateFromBits(u8** bits, u32 format, ImgDims dims, u32 levels, u32 flags, u32 alloc0,
                                   u32 alloc1) {
    ASSERT_OR_STOP(bits, "bits");
    ASSERT(levels);
    CheckFormat(format);
    ASSERT_TEXT(!CIGrTexture2dData::CheckDimsError(dims) || levels == 1,
                "!CIGrTexture2dData::CheckDimsError(dims) || levels == 1");
    ASSERT(!(flags & GR_TEXTURE_NOT_READY_ON_CREATE));
    if (levels == 1)
        flags |= GR_TEXTURE_DISABLE_MIP_MAPPING;
    return IGrTextureCreate(bits, format, dims, levels, flags, alloc0, alloc1);
}

CIGrTexture* GrTex2dCreateFromLevels(u8** bits, u32 format, ImgDims dims, u32 levels, u32 flags, u32 alloc0,
                                     u32 alloc1) {
    CheckFormat(format);
    ASSERT_TEXT((flags & GR_TEXTURE_DISABLE_MIP_MAPPING) || !CIGrTexture2dData::CheckDimsError(dims),
                "(flags & GR_TEXTURE_DISABLE_MIP_MAPPING) || !CIGrTexture2dData::CheckDimsError(dims)");
    ASSERT(levels);
    ASSERT(!bits || !(flags & GR_TEXTURE_NOT_READY_ON_CREATE));
    return IGrTextureCreate(bits, format, dims, levels, flags, alloc0, alloc1);
}

CIGrTexture* GrTex2dCreateRenderTarget(ImgDims dims, u32 alloc0, u32 format, u32 flags, bool multisample) {
    const u32 validFlags = 0x211;
    ASSERT(!(flags & ~validFlags));
    flags |= DDI_TEXTURE_RENDER_TARGET | GR_TEXTURE_FORCE_MIP_LEVELS | GR_TEXTURE_FULL_DETAIL;
    if (multisample)
        flags |= DDI_TEXTURE_MULTISAMPLE;
    return IGrTextureCreate(nullptr, format, dims, 1, flags, alloc0, 4);
}

CIGrTexture* GrTex2dCreateDefaultRenderTarget(ImgDims dims, u32 alpha) {
    return IGrTextureCreate(nullptr, alpha ? GR_FORMAT_ARGB_8888 : GR_FORMAT_XRGB_8888, dims, 1, 0x200050, 49, 4);
}

CIGrTexture* GrTex2dCreateDepth(u32 format, ImgDims dims, u32 alloc0) {
    return IGrTextureCreate(nullptr, format, dims, 1, 0x40030, alloc0, 4);
}

CIGrTexture* GrTex2dCreateFromDevice(GrDevTexture* deviceTexture, u32 flags) {
    auto* data = new CIGrTexture2dData(flags);
    ASSERT(!data->m_deviceTexture);
    data->m_deviceTexture = deviceTexture;
    Device()->Bind(data->GetId(), deviceTexture);
    u32 w, h, levels, format;
    Device()->GetDesc(deviceTexture, &w, &h, &levels, &format);
    data->m_dataDims = ImgDims{w, h};
    data->m_levels = levels;
    data->m_format = format;
    data->MarkReady();
    return GrTexCreateHandle(data, data->IsDeviceTexture());
}

void GrTex2dResizeRenderTarget(CIGrTexture* texture, ImgDims dims, u32 format, u32 alloc0) {
    CIGrTexture2dData* data = Data2d(texture);
    ASSERT(data->GetFlags() & DDI_TEXTURE_RENDER_TARGET);
    data->m_dataDims = dims;
    data->m_format = format;
    data->ReleaseDeviceTexture();
    ASSERT(data->m_levels == 1);
    data->CreateDeviceTexture(nullptr, 0, false, alloc0, 4);
}

// ---- Calls on 2D handles ------------------------------------------------------------------------
CIGrTexture2dData* GrTex2dGetData(CIGrTexture* texturePtr) {
    return Data2d(texturePtr);
}

bool GrTex2dIsPlaceholder(CIGrTexture* texturePtr) {
    return (Data2d(texturePtr)->GetFlags() & GR_TEXTURE_INT_PLACEHOLDER) != 0;
}

bool GrTex2dGetName(CIGrTexture* texturePtr, wchar* buffer, u32 capacity) {
    return Data2d(texturePtr)->GetName(buffer, capacity);
}

bool GrTex2dFlushLoad(CIGrTexture* texturePtr) {
    // Without files there is no pending load to force.
    Data2d(texturePtr);
    return false;
}

bool GrTex2dSameData(CIGrTexture* a, CIGrTexture* b) {
    return Data2d(a) == Data2d(b);
}

// ---- Handles ------------------------------------------------------------------------------------
CIGrTexture* GrTexCreateHandle(CIGrTextureData* data, bool shared) {
    ASSERT_OR_STOP(data, "data");
    CIGrTexture* handle = HandleSpares().New();
    if (!handle)
        return nullptr;
    handle->m_data = data;
    data->AddOwner(handle, shared);
    return handle;
}

void CIGrTexture::Release() {
    ASSERT_OR_STOP(m_refCount, "m_refCount");
    if (--m_refCount)
        return;
    if (m_releaseCallback)
        m_releaseCallback(m_releaseContext);
    m_releaseCallback = nullptr;
    CIGrTextureData* data = m_data;
    m_data = nullptr;
    data->RemoveOwner(this);
    ASSERT(!m_refCount);
    HandleSpares().Delete(this);
}

void GrTexSetReleaseCallback(CIGrTexture* handle, GrTexReleaseCallback fn, void* context) {
    ASSERT_OR_STOP(handle, "texturePtr");
    handle->m_releaseCallback = fn;
    handle->m_releaseContext = context;
}

bool GrTexIsReady(CIGrTexture* texturePtr) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    return texturePtr->m_data->IsReady();
}

bool GrTexGetDims(CIGrTexture* texturePtr, ImgDims* dims) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    if (!texturePtr->m_data->IsReady()) {
        *dims = ImgDims{0, 0};
        return false;
    }
    u32 d[3];
    texturePtr->m_data->GetDims(d);
    *dims = ImgDims{d[0], d[1]};
    return true;
}

ImgDims GrTexGetDimsOr(CIGrTexture* texturePtr, ImgDims fallback) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    if (texturePtr->m_data->GetFlags() & 0x200)
        return fallback;
    u32 d[3];
    texturePtr->m_data->GetDims(d);
    return ImgDims{d[0], d[1]};
}

u8* GrTexLock(CIGrTexture* texturePtr, u32* pitch, GrTexLockCallback callback, void* context) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    return texturePtr->m_data->Lock(pitch, callback, context);
}

void GrTexUnlock(CIGrTexture* texturePtr, const GrDevRect* dirty, u32 option) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    texturePtr->m_data->Unlock(dirty, option);
}

GrDevTexture* GrTexGetDeviceTexture(CIGrTexture* texturePtr) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    return texturePtr->m_data->m_deviceTexture;
}

u32 GrTexGetId(CIGrTexture* texturePtr) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    return texturePtr->m_data->GetId();
}

u32 IGrTextureGetType(CIGrTexture* texturePtr) {
    ASSERT_OR_STOP(texturePtr, "texturePtr");
    return texturePtr->m_data->GetKind();
}

u32 GrTexGetStamp() {
    return 0;
}

void GrTexInvokeLockCallbackById(u32 id) {
    CIGrIdObject* ptr = IGrIdGet(DDI_ID_TEXTURE, id);
    if (!ptr)
        return;
    static_cast<CIGrTextureData*>(ptr)->InvokeLockCallback();
}

// ---- Fan-out ------------------------------------------------------------------------------------
void GrTexSetKindHooks(u32 kind, const GrTexKindHooks* hooks) {
    ASSERT_OR_STOP(kind < GR_TEX_KINDS, "kind < GR_TEX_KINDS");
    s_kindHooks[kind] = hooks;
}

void GrTexInit() {
    for (const GrTexKindHooks* h : s_kindHooks)
        if (h && h->init)
            h->init();
}

void GrTexUpdateFiles() {
    for (const GrTexKindHooks* h : s_kindHooks)
        if (h && h->update)
            h->update();
}

void GrTexShutdown() {
    for (const GrTexKindHooks* h : s_kindHooks)
        if (h && h->shutdown)
            h->shutdown();
}
