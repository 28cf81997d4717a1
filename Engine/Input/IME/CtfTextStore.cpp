// The text store text services edit, its data object and its text edit sink.
#include "Engine/Input/IME/CtfTextStore.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Engine/Input/IME/ImePriv.h"

// ---- The text edit sink -----------------------------------------------------------------------------
class CCtfTextEditSink final : public ITfTextEditSink {
public:
    using Callback = void (*)(ITfEditRecord* record, void* data);
    CCtfTextEditSink(Callback callback, void* data) : m_callback(callback), m_data(data) {
        ASSERT_TEXT(callback, "callback");
    }

    HRESULT Advise(ITfContext* context) {
        ASSERT_TEXT(!m_pic, "!m_pic");
        ITfSource* source = TxtQuery<ITfSource>(context);
        if (!source)
            return E_FAIL;
        const HRESULT hr = source->AdviseSink(ITfTextEditSink::IID, this, &m_cookie);
        source->Release();
        if (!Succeeded(hr))
            return hr;
        m_pic = context;
        m_pic->AddRef();
        return S_OK;
    }
    void Unadvise() {
        if (!m_pic)
            return;
        if (ITfSource* source = TxtQuery<ITfSource>(m_pic)) {
            source->UnadviseSink(m_cookie);
            source->Release();
        }
        m_cookie = TF_INVALID_COOKIE;
        TxtRelease(m_pic);
    }

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        return TxtQueryOne<ITfTextEditSink>(this, iid, out);
    }
    u32 AddRef() override { return ++m_refs; }
    u32 Release() override {
        const u32 refs = --m_refs;
        if (!refs) {
            ASSERT_TEXT(m_pic == nullptr, "m_pic == NULL");
            delete this;
        }
        return refs;
    }
    HRESULT OnEndEdit(ITfContext*, TfEditCookie, ITfEditRecord* record) override {
        m_callback(record, m_data);
        return S_OK;
    }

private:
    ~CCtfTextEditSink() = default;

    u32 m_refs = 1;
    ITfContext* m_pic = nullptr;
    u32 m_cookie = TF_INVALID_COOKIE;
    Callback m_callback;
    void* m_data;
};

namespace {

// ---- The data object ------------------------------------------------------------------------------
class CCtfDataObject final : public IDataObject {
public:
    // units: the text without its terminator.
    CCtfDataObject(const wchar* text, u32 units) : m_bytes(units ? (units + 1) * 2 : 0) {
        m_format = {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        if (m_bytes) {
            m_block = TxtGlobalAlloc(GMEM_FIXED, m_bytes);
            if (u8* p = static_cast<u8*>(TxtGlobalLock(m_block))) {
                MemCopy(p, text, units * 2);
                p[units * 2] = p[units * 2 + 1] = 0;
                TxtGlobalUnlock(m_block);
            }
        }
    }

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        return TxtQueryOne<IDataObject>(this, iid, out);
    }
    u32 AddRef() override { return ++m_refs; }
    u32 Release() override {
        const u32 refs = --m_refs;
        if (!refs)
            delete this;
        return refs;
    }

    HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium || format->cfFormat != CF_UNICODETEXT)
            return E_INVALIDARG;
        // An empty text is handed out as its terminator.
        const u32 bytes = m_bytes ? m_bytes : 2;
        HGLOBAL block = TxtGlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE, bytes);
        if (!block)
            return E_OUTOFMEMORY;
        *medium = {TYMED_HGLOBAL, block, nullptr};
        const HRESULT hr = GetDataHere(format, medium);
        if (!Succeeded(hr)) {
            TxtGlobalFree(block);
            *medium = {TYMED_NULL, nullptr, nullptr};
        }
        return hr;
    }
    HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium)
            return E_INVALIDARG;
        if (format->cfFormat != CF_UNICODETEXT)
            return DV_E_FORMATETC;
        if (!(format->tymed & TYMED_HGLOBAL))
            return DV_E_TYMED;
        u8* p = static_cast<u8*>(TxtGlobalLock(medium->hGlobal));
        if (!p)
            return E_FAIL;
        if (TxtGlobalSize(medium->hGlobal) < m_bytes) {
            TxtGlobalUnlock(medium->hGlobal);
            return STG_E_MEDIUMFULL;
        }
        if (m_bytes) {
            const u8* src = static_cast<const u8*>(TxtGlobalLock(m_block));
            if (src)
                MemCopy(p, src, m_bytes);
            TxtGlobalUnlock(m_block);
        }
        TxtGlobalUnlock(medium->hGlobal);
        return S_OK;
    }
    HRESULT QueryGetData(const FORMATETC* format) override {
        if (!format)
            return E_INVALIDARG;
        if (!(format->dwAspect & DVASPECT_CONTENT))
            return DV_E_DVASPECT;
        if (format->cfFormat == m_format.cfFormat && (format->tymed & m_format.tymed))
            return S_OK;
        return DV_E_TYMED;
    }
    HRESULT GetCanonicalFormatEtc(const FORMATETC*, FORMATETC* out) override {
        if (!out)
            return E_INVALIDARG;
        out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT SetData(const FORMATETC*, STGMEDIUM*, bool) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(u32, IUnknown**) override { return E_NOTIMPL; }
    HRESULT DAdvise(const FORMATETC*, u32, IUnknown*, u32*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(u32) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(IUnknown**) override { return E_NOTIMPL; }

private:
    ~CCtfDataObject() {
        if (m_block)
            TxtGlobalFree(m_block);
    }

    u32 m_refs = 1;
    FORMATETC m_format;
    HGLOBAL m_block = nullptr;
    u32 m_bytes;
};

// The range's start and length; false (and -1 for both) when it has none.
bool Extent(ITfRange* range, i32* start, i32* length) {
    *start = *length = -1;
    ITfRangeACP* acp = range ? TxtQuery<ITfRangeACP>(range) : nullptr;
    if (!acp)
        return false;
    const HRESULT hr = acp->GetExtent(start, length);
    acp->Release();
    if (!Succeeded(hr) || *start < 0 || *length < 0) {
        *start = *length = -1;
        return false;
    }
    return true;
}

bool SameObject(IUnknown* a, IUnknown* b) {
    IUnknown* ia = TxtQuery<IUnknown>(a);
    IUnknown* ib = TxtQuery<IUnknown>(b);
    const bool same = ia && ia == ib;
    TxtRelease(ia);
    TxtRelease(ib);
    return same;
}

VARIANT I4(i32 value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

}  // namespace

// ---- The store ----------------------------------------------------------------------------------------
CCtfTextStore::CCtfTextStore(WndHandle window, ICtfStorePoster* poster)
    : m_window(window), m_poster(poster), m_text(256) {
    m_text.Add(0);
    VARIANT vertical{};
    vertical.vt = VT_BOOL;
    vertical.boolVal = 0;
    m_attrs[0] = {0, GUID_PROP_MODEBIAS, {}, I4(0)};
    m_attrs[1] = {0, TSATTRID_Text_Orientation, {}, I4(0)};
    m_attrs[2] = {0, TSATTRID_Text_VerticalWriting, {}, vertical};
}

CCtfTextStore::~CCtfTextStore() {
    TxtRelease(m_sinkUnknown);
    TxtRelease(m_sink);
    TxtRelease(m_services);
    TxtRelease(m_categories);
    TxtRelease(m_displayAttrs);
}

HRESULT CCtfTextStore::Attach(ITfDocumentMgr* documentMgr, TfClientId client,
                              ITfCategoryMgr* categories, ITfDisplayAttributeMgr* attributes) {
    if (!documentMgr)
        return E_INVALIDARG;
    if (categories) {
        m_categories = categories;
        m_categories->AddRef();
        TfGuidAtom atom = 0;
        if (!Succeeded(categories->RegisterGUID(GUID_NULL, &atom)))
            atom = 0;
        m_attrs[0].fallback = I4(i32(atom));
    }
    if (attributes) {
        m_displayAttrs = attributes;
        m_displayAttrs->AddRef();
    }
    HRESULT hr = documentMgr->CreateContext(client, 0, static_cast<ITextStoreACP*>(this),
                                            &m_context, &m_editCookie);
    if (!Succeeded(hr) || !m_context)
        return Succeeded(hr) ? E_FAIL : hr;
    m_client = client;
    hr = documentMgr->Push(m_context);
    if (!Succeeded(hr))
        return hr;
    m_editSink = new CCtfTextEditSink(
        [](ITfEditRecord* record, void* data) {
            static_cast<CCtfTextStore*>(data)->OnEndEdit(record);
        },
        this);
    return m_editSink->Advise(m_context);
}

void CCtfTextStore::Detach() {
    if (m_editSink) {
        m_editSink->Unadvise();
        m_editSink->Release();
        m_editSink = nullptr;
    }
    TxtRelease(m_context);
    m_client = 0;
    m_editCookie = 0;
}

// ---- The game's side ------------------------------------------------------------------------------------
void CCtfTextStore::SetText(const wchar* text, u32 count) {
    if (m_lockHeld)
        return;
    m_lockHeld = true;
    m_lockFlags = TS_LF_READWRITE;
    m_text.SetCount(0);
    if (text && count)
        m_text.Add(text, count);
    if (!m_text.Count() || m_text.Top() != 0)
        m_text.Add(0);
    // A shorter text keeps the selection inside it.
    const u32 length = TextLength();
    if (m_selEnd > length)
        m_selEnd = length;
    if (m_selStart > m_selEnd)
        m_selStart = m_selEnd;
    if (m_caret > length)
        m_caret = length;
    AfterLock();
}

void CCtfTextStore::SetSelection(u32 caret, u32 start, u32 end) {
    if (m_lockHeld)
        return;
    m_lockHeld = true;
    m_lockFlags = TS_LF_READWRITE;
    // Positions past the text would be handed to text services as they are: keep them inside.
    const u32 length = TextLength();
    m_caret = caret < length ? caret : length;
    m_selStart = start < end ? start : end;
    m_selEnd = start < end ? end : start;
    if (m_selStart > length)
        m_selStart = length;
    if (m_selEnd > length)
        m_selEnd = length;
    AfterLock();
}

void CCtfTextStore::SetTextRect(i32 left, i32 top, i32 right, i32 bottom) {
    m_rect = {left, top, right, bottom};
}

void CCtfTextStore::TerminateCompositions() {
    m_composing = false;
    if (auto* services = TxtQuery<ITfContextOwnerCompositionServices>(m_context)) {
        services->TerminateComposition(nullptr);
        services->Release();
    }
}

// ---- IUnknown -------------------------------------------------------------------------------------------
HRESULT CCtfTextStore::QueryInterface(const GUID& iid, void** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid == IUnknown::IID || iid == ITextStoreACP::IID)
        *out = static_cast<ITextStoreACP*>(this);
    else if (iid == ITfContextOwnerCompositionSink::IID)
        *out = static_cast<ITfContextOwnerCompositionSink*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

u32 CCtfTextStore::AddRef() {
    return ++m_refs;
}

u32 CCtfTextStore::Release() {
    const u32 refs = --m_refs;
    if (!refs)
        delete this;
    return refs;
}

// ---- Sinks and locks -----------------------------------------------------------------------------------
HRESULT CCtfTextStore::AdviseSink(const GUID& iid, IUnknown* sink, u32 mask) {
    if (!sink)
        return E_INVALIDARG;
    if (m_sinkUnknown) {
        if (SameObject(m_sinkUnknown, sink)) {
            m_sinkMask = mask;
            return S_OK;
        }
        return CONNECT_E_ADVISELIMIT;
    }
    if (iid != ITextStoreACPSink::IID)
        return E_INVALIDARG;
    ITextStoreACPSink* acpSink = TxtQuery<ITextStoreACPSink>(sink);
    if (!acpSink)
        return E_INVALIDARG;
    m_sinkUnknown = TxtQuery<IUnknown>(sink);
    m_sink = acpSink;
    m_sinkMask = mask;
    m_services = TxtQuery<ITextStoreACPServices>(sink);
    return S_OK;
}

HRESULT CCtfTextStore::UnadviseSink(IUnknown* sink) {
    if (!m_sinkUnknown || !SameObject(m_sinkUnknown, sink))
        return CONNECT_E_NOCONNECTION;
    TxtRelease(m_sinkUnknown);
    TxtRelease(m_sink);
    TxtRelease(m_services);
    m_sinkMask = 0;
    return S_OK;
}

HRESULT CCtfTextStore::RequestLock(u32 flags, HRESULT* session) {
    if (!m_sink)
        return E_UNEXPECTED;
    if (!session)
        return E_INVALIDARG;
    *session = E_FAIL;
    const u32 kind = flags & TS_LF_READWRITE;
    if (!m_lockHeld) {
        m_lockHeld = true;
        m_lockFlags = kind;
        AddRef();
        *session = m_sink->OnLockGranted(kind);
        AfterLock();
        Release();
        return S_OK;
    }
    if (flags & TS_LF_SYNC) {
        *session = TS_E_SYNCHRONOUS;
        return S_OK;
    }
    if (kind == TS_LF_READWRITE && m_lockFlags == TS_LF_READ) {
        m_upgradePending = true;
        *session = TS_S_ASYNC;
        return S_OK;
    }
    return E_FAIL;
}

void CCtfTextStore::AfterLock() {
    m_lockHeld = false;
    m_lockFlags = 0;
    if (m_upgradePending) {
        m_upgradePending = false;
        HRESULT session = E_FAIL;
        RequestLock(TS_LF_READWRITE, &session);
    }
    if (m_layoutChanged) {
        m_layoutChanged = false;
        if (m_sink)
            m_sink->OnLayoutChange(TS_LC_CHANGE, 0);
    }
}

HRESULT CCtfTextStore::GetStatus(TS_STATUS* out) {
    if (!out)
        return E_INVALIDARG;
    out->dwDynamicFlags = 0;
    out->dwStaticFlags = TS_SS_NOHIDDENTEXT;
    return S_OK;
}

HRESULT CCtfTextStore::QueryInsert(i32 start, i32 end, u32, i32* resultStart, i32* resultEnd) {
    if (!resultStart || !resultEnd || start < 0 || start > end || u32(end) > TextLength())
        return E_INVALIDARG;
    *resultStart = start;
    *resultEnd = end;
    return S_OK;
}

// ---- Selection and text -----------------------------------------------------------------------------------
HRESULT CCtfTextStore::GetSelection(u32 index, u32 count, TS_SELECTION_ACP* out, u32* fetched) {
    if (!out || !fetched)
        return E_INVALIDARG;
    *fetched = 0;
    if (!HasReadLock())
        return TS_E_NOLOCK;
    if (index != TS_DEFAULT_SELECTION && index > 1)
        return E_INVALIDARG;
    if (!count)
        return S_OK;
    out->acpStart = i32(m_selStart);
    out->acpEnd = i32(m_selEnd);
    out->style.fInterimChar = m_interim;
    out->style.ase = m_interim ? TS_AE_NONE : m_caret != m_selStart ? TS_AE_END : TS_AE_START;
    *fetched = 1;
    return S_OK;
}

HRESULT CCtfTextStore::SetSelection(u32 count, const TS_SELECTION_ACP* selection) {
    if (count > 1 || (count && !selection))
        return E_INVALIDARG;
    if (!HasLock())
        return TS_E_NOLOCK;
    if (!count)
        return S_OK;
    const i32 length = i32(TextLength());
    auto cut = [length](i32 v) { return u32(v < 0 ? 0 : v > length ? length : v); };
    u32 start = cut(selection->acpStart);
    u32 end = cut(selection->acpEnd);
    if (start > end)
        start = end;
    m_selStart = start;
    m_selEnd = end;
    m_interim = selection->style.fInterimChar;
    m_caret = !m_interim && selection->style.ase == TS_AE_START ? start : end;
    if (!m_composing && m_poster)
        m_poster->PostSelection(m_caret, m_selStart, m_selEnd);
    return S_OK;
}

HRESULT CCtfTextStore::GetText(i32 start, i32 end, wchar* text, u32 textSize, u32* textReturned,
                               TS_RUNINFO* runs, u32 runSize, u32* runsReturned, i32* next) {
    if (textReturned)
        *textReturned = 0;
    if (runsReturned)
        *runsReturned = 0;
    if (next)
        *next = start;
    if (!HasReadLock())
        return TS_E_NOLOCK;
    const i32 length = i32(TextLength());
    if (start < 0 || start > length)
        return TS_E_INVALIDPOS;
    if (start == length)
        return S_OK;
    if (end < start || end > length)
        end = length;
    u32 count = u32(end - start);
    if (text && count > textSize)
        count = textSize;
    if (text && count)
        MemCopy(text, m_text.Ptr() + start, count * u32(sizeof(wchar)));
    if (textReturned)
        *textReturned = count;
    if (runs && runSize) {
        runs[0] = {count, TS_RT_PLAIN};
        if (runsReturned)
            *runsReturned = 1;
    }
    if (next)
        *next = start + i32(count);
    return S_OK;
}

HRESULT CCtfTextStore::SetText(u32, i32 start, i32 end, const wchar* text, u32 count,
                               TS_TEXTCHANGE* change) {
    if (!HasLock())
        return TS_E_NOLOCK;
    const i32 length = i32(TextLength());
    auto cut = [length](i32 v) { return u32(v < 0 ? 0 : v > length ? length : v); };
    m_selStart = cut(start);
    m_selEnd = cut(end);
    if (m_selStart > m_selEnd)
        m_selStart = m_selEnd;
    m_interim = false;
    return InsertTextAtSelection(TS_IAS_NOQUERY, text, count, nullptr, nullptr, change);
}

HRESULT CCtfTextStore::InsertTextAtSelection(u32 flags, const wchar* text, u32 count, i32* start,
                                             i32* end, TS_TEXTCHANGE* change) {
    if ((flags & TS_IAS_NOQUERY) && !text && count)
        return E_INVALIDARG;
    if ((flags & TS_IAS_NOQUERY) && (flags & TS_IAS_QUERYONLY))
        return E_INVALIDARG;
    if (!HasLock())
        return TS_E_NOLOCK;
    const u32 length = TextLength();
    if (m_selEnd > length)
        m_selEnd = length;
    if (m_selStart > m_selEnd)
        m_selStart = m_selEnd;
    if (flags & TS_IAS_QUERYONLY) {
        if (start)
            *start = i32(m_selStart);
        if (end)
            *end = i32(m_selEnd);
        return S_OK;
    }
    if (!text && count)
        return E_INVALIDARG;
    const u32 oldEnd = m_selEnd;
    const u32 newEnd = m_selStart + count;
    if (newEnd != oldEnd) {
        const u32 tail = m_text.Count() - oldEnd;  // the terminator included
        const u32 newCount = newEnd + tail;
        if (newCount > m_text.Count()) {
            m_text.SetCount(newCount);
            m_text.MoveRange(newEnd, oldEnd, tail);
        } else {
            m_text.MoveRange(newEnd, oldEnd, tail);
            m_text.SetCount(newCount);
        }
    }
    if (count)
        MemCopy(m_text.Ptr() + m_selStart, text, count * u32(sizeof(wchar)));
    if (!(flags & TS_IAS_NOQUERY)) {
        if (start)
            *start = i32(m_selStart);
        if (end)
            *end = i32(newEnd);
    }
    if (change)
        *change = {i32(m_selStart), i32(oldEnd), i32(newEnd)};
    m_selEnd = newEnd;
    m_layoutChanged = true;
    return S_OK;
}

HRESULT CCtfTextStore::GetFormattedText(i32 start, i32 end, IDataObject** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!HasReadLock())
        return TS_E_NOLOCK;
    const i32 length = i32(TextLength());
    if (start < 0 || start > length)
        return TS_E_INVALIDPOS;
    if (end == -1 || end > length)
        end = length;
    if (end < start)
        return E_INVALIDARG;
    const u32 count = u32(end - start);
    wchar* text = static_cast<wchar*>(MemAlloc((count + 1) * u32(sizeof(wchar))));
    u32 got = 0;
    GetText(start, end, text, count, &got, nullptr, 0, nullptr, nullptr);
    text[got] = 0;
    auto* object = new CCtfDataObject(text, got);
    MemFree(text);
    const HRESULT hr = object->QueryInterface(IDataObject::IID, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

HRESULT CCtfTextStore::GetEmbedded(i32, const GUID&, const GUID&, IUnknown**) {
    return E_NOTIMPL;
}

HRESULT CCtfTextStore::QueryInsertEmbedded(const GUID*, const FORMATETC*, bool* insertable) {
    if (!insertable)
        return E_INVALIDARG;
    *insertable = false;
    return S_OK;
}

HRESULT CCtfTextStore::InsertEmbedded(u32, i32, i32, IDataObject*, TS_TEXTCHANGE*) {
    return E_NOTIMPL;
}

HRESULT CCtfTextStore::InsertEmbeddedAtSelection(u32, IDataObject*, i32*, i32*, TS_TEXTCHANGE*) {
    return E_NOTIMPL;
}

// ---- Attributes ---------------------------------------------------------------------------------------
HRESULT CCtfTextStore::RequestSupportedAttrs(u32 flags, u32 count, const GUID* ids) {
    return RequestAttrsAtPosition(0, count, ids, flags);
}

HRESULT CCtfTextStore::RequestAttrsAtPosition(i32 position, u32 count, const GUID* ids,
                                              u32 flags) {
    for (Attr& attr : m_attrs) {
        attr.state = 0;
        attr.current = {};
    }
    if (position < 0 || u32(position) > TextLength())
        return TS_E_INVALIDPOS;
    if (count && !ids)
        return E_INVALIDARG;
    for (u32 i = 0; i < count; ++i) {
        for (Attr& attr : m_attrs) {
            if (attr.id != ids[i])
                continue;
            if (flags & TS_ATTR_FIND_WANT_VALUE) {
                attr.state = 5;
            } else {
                attr.state = 1;
                attr.current = attr.fallback;
            }
        }
    }
    return S_OK;
}

HRESULT CCtfTextStore::RequestAttrsTransitionsAtPosition(i32, u32, const GUID*, u32) {
    return E_NOTIMPL;
}

HRESULT CCtfTextStore::FindNextAttrTransition(i32, i32, u32, const GUID*, u32, i32*, bool*,
                                              i32*) {
    return E_NOTIMPL;
}

HRESULT CCtfTextStore::RetrieveRequestedAttrs(u32 count, TS_ATTRVAL* values, u32* fetched) {
    if (!fetched || (count && !values))
        return E_INVALIDARG;
    u32 filled = 0;
    for (Attr& attr : m_attrs) {
        if (filled >= count)
            break;
        if (!(attr.state & 1))
            continue;
        values[filled++] = {attr.id, 0, (attr.state & 4) ? attr.fallback : attr.current};
        attr.state = 0;
        attr.current = {};
    }
    *fetched = filled;
    return S_OK;
}

// ---- Layout -----------------------------------------------------------------------------------------------
HRESULT CCtfTextStore::GetEndACP(i32* out) {
    if (!out)
        return E_INVALIDARG;
    if (!HasLock())
        return TS_E_NOLOCK;
    *out = i32(TextLength());
    return S_OK;
}

HRESULT CCtfTextStore::GetActiveView(u32* out) {
    if (!out)
        return E_INVALIDARG;
    *out = 0;
    return S_OK;
}

HRESULT CCtfTextStore::GetACPFromPoint(u32, const TxtPoint*, u32, i32*) {
    return E_NOTIMPL;
}

HRESULT CCtfTextStore::GetTextExt(u32 view, i32, i32, WndRect* rect, bool* clipped) {
    if (view != 0 || !rect || !clipped)
        return E_INVALIDARG;
    if (!m_window || !WndIsWindow(m_window))
        return TS_E_NOLAYOUT;
    if (!HasReadLock())
        return TS_E_NOLOCK;
    u32 width = 0, height = 0;
    WndGetClientSize(m_window, &width, &height);
    *rect = m_rect;
    *clipped = !(m_rect.left >= 0 && m_rect.top >= 0 && m_rect.right <= i32(width) &&
                 m_rect.bottom <= i32(height));
    WndClientToScreen(m_window, &rect->left, &rect->top);
    WndClientToScreen(m_window, &rect->right, &rect->bottom);
    return S_OK;
}

HRESULT CCtfTextStore::GetScreenExt(u32 view, WndRect* rect) {
    if (!rect || view != 0)
        return E_INVALIDARG;
    if (!m_window || !WndIsWindow(m_window))
        return TS_E_NOLAYOUT;
    u32 width = 0, height = 0;
    WndGetClientSize(m_window, &width, &height);
    *rect = {0, 0, i32(width), i32(height)};
    WndClientToScreen(m_window, &rect->left, &rect->top);
    WndClientToScreen(m_window, &rect->right, &rect->bottom);
    return S_OK;
}

HRESULT CCtfTextStore::GetWnd(u32 view, WndHandle* out) {
    if (view != 0 || !out)
        return E_INVALIDARG;
    *out = m_window;
    return S_OK;
}

// ---- The composition ---------------------------------------------------------------------------------------
HRESULT CCtfTextStore::OnStartComposition(ITfCompositionView*, bool* ok) {
    if (!m_composing) {
        m_composing = true;
        m_attrsValid = false;
        m_interim = false;
    }
    if (ok)
        *ok = true;
    return S_OK;
}

HRESULT CCtfTextStore::OnUpdateComposition(ITfCompositionView* view, ITfRange* newRange) {
    i32 oldStart = -1, oldLength = -1;
    if (view) {
        ITfRange* range = nullptr;
        if (Succeeded(view->GetRange(&range)) && range) {
            Extent(range, &oldStart, &oldLength);
            range->Release();
        }
    }
    i32 newStart, newLength;
    if (!Extent(newRange, &newStart, &newLength))
        return S_OK;
    // The front of the composition was committed: the caret follows to the rest.
    if (oldStart >= 0 && newStart > oldStart && newLength < oldLength && u32(newStart) > m_caret)
        m_caret = u32(newStart);
    const u32 length = TextLength();
    const u32 start = u32(newStart) < length ? u32(newStart) : length;
    u32 count = u32(newLength);
    if (count > length - start)
        count = length - start;
    if (count > IME_STRING_MAX)
        count = IME_STRING_MAX;
    bool same = u32(newLength) == m_compLength && count == m_compLength;
    for (u32 i = 0; same && i < count; ++i)
        same = m_compString[i] == m_text[start + i];
    if (!same) {
        MemCopy(m_compString, m_text.Ptr() + start, count * u32(sizeof(wchar)));
        m_compString[count] = 0;
        m_compLength = count;
        m_compStart = start;
        m_compEnd = start + count;
    }
    return S_OK;
}

HRESULT CCtfTextStore::OnEndComposition(ITfCompositionView* view) {
    i32 start = -1, length = -1;
    if (view) {
        ITfRange* range = nullptr;
        if (Succeeded(view->GetRange(&range)) && range) {
            Extent(range, &start, &length);
            range->Release();
        }
    }
    if (length > 0)
        m_caret = m_selEnd;
    if (start >= 0) {
        m_compStart = u32(start + length);
        m_compEnd = m_compStart;
    }
    m_composing = false;
    m_compLength = 0;
    m_compString[0] = 0;
    m_attrsValid = false;
    m_interim = false;
    return S_OK;
}

void CCtfTextStore::OnEndEdit(ITfEditRecord* record) {
    if (record)
        ReadAttributes(record);
    if (m_poster && !m_poster->ShuttingDown())
        m_poster->PostComposition(Snapshot());
}

void CCtfTextStore::ReadAttributes(ITfEditRecord* record) {
    if (!m_context || !m_categories || !m_displayAttrs)
        return;
    const GUID* property = &GUID_PROP_ATTRIBUTE;
    IEnumTfRanges* changed = nullptr;
    if (!Succeeded(record->GetTextAndPropertyUpdates(0, &property, 1, &changed)) || !changed)
        return;
    ITfProperty* attributes = nullptr;
    if (!Succeeded(m_context->GetProperty(GUID_PROP_ATTRIBUTE, &attributes)) || !attributes) {
        changed->Release();
        return;
    }
    ITfRange* range = nullptr;
    u32 fetched = 0;
    while (changed->Next(1, &range, &fetched) == S_OK && fetched == 1 && range) {
        IEnumTfRanges* inside = nullptr;
        if (Succeeded(attributes->EnumRanges(m_editCookie, &inside, range)) && inside) {
            ITfRange* part = nullptr;
            u32 got = 0;
            while (inside->Next(1, &part, &got) == S_OK && got == 1 && part) {
                VARIANT value{};
                attributes->GetValue(m_editCookie, part, &value);
                i32 start, length;
                // Values of other kinds are not display attributes: they are skipped.
                if (Extent(part, &start, &length) && length && value.vt == VT_I4) {
                    GUID guid{};
                    ITfDisplayAttributeInfo* info = nullptr;
                    TF_DISPLAYATTRIBUTE attribute{};
                    bool read = Succeeded(m_categories->GetGUID(TfGuidAtom(value.lVal), &guid)) &&
                                Succeeded(m_displayAttrs->GetDisplayAttributeInfo(guid, &info,
                                                                                  nullptr)) &&
                                info && Succeeded(info->GetAttributeInfo(&attribute));
                    TxtRelease(info);
                    const u64 end = u64(start) + u64(length);
                    if (read && end <= m_compEnd && u32(start) >= m_compStart) {
                        const u32 code =
                            attribute.bAttr <= IME_ATTR_FIXEDCONVERTED ? attribute.bAttr
                                                                       : IME_ATTR_OTHER;
                        for (u32 p = u32(start); p < u32(end); ++p) {
                            if (p - m_compStart < IME_ATTR_RUNS)
                                m_codes[p - m_compStart] = code;
                        }
                        m_attrsValid = true;
                    }
                }
                part->Release();
            }
            inside->Release();
        }
        range->Release();
    }
    attributes->Release();
    changed->Release();
}

void* CCtfTextStore::Snapshot() const {
    ImeAttrRun runs[IME_ATTR_RUNS];
    u32 runCount = 0;
    if (m_attrsValid) {
        for (u32 i = 0; i < m_compLength && i < IME_ATTR_RUNS; ++i) {
            const u32 p = m_compStart + i;
            if (runCount && runs[runCount - 1].end == p &&
                runs[runCount - 1].attribute == m_codes[i]) {
                runs[runCount - 1].end = p + 1;
            } else {
                runs[runCount++] = {p, p + 1, m_codes[i]};
            }
        }
    }
    const u32 textBytes = m_text.Count() * 2;
    u8* block = static_cast<u8*>(
        MemAlloc(IME_COMPOSITION_HEADER_BYTES + textBytes + runCount * IME_ATTR_RUN_BYTES));
    const u32 header[8] = {m_selStart, m_selEnd, m_caret, m_composing ? 1u : 0u,
                           m_interim ? 1u : 0u, runCount, textBytes, runCount * IME_ATTR_RUN_BYTES};
    for (u32 i = 0; i < 8; ++i)
        ImeSetWord(block, i, header[i]);
    u8* p = block + IME_COMPOSITION_HEADER_BYTES;
    for (u32 i = 0; i < m_text.Count(); ++i, p += 2) {
        p[0] = u8(m_text[i]);
        p[1] = u8(m_text[i] >> 8);
    }
    for (u32 i = 0; i < runCount; ++i, p += IME_ATTR_RUN_BYTES) {
        ImeSetWord(p, 0, runs[i].start);
        ImeSetWord(p, 1, runs[i].end);
        ImeSetWord(p, 2, runs[i].attribute);
    }
    return block;
}
