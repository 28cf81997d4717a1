// The fake text-services framework: counted objects, the thread manager with its sinks,
// document managers, contexts over the client's store, ranges and properties, compartments,
// profiles, UI elements, categories and display attributes, and the scripted text service.
#include "Platform/TextInput/Testing/TxtFake.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace TxtTest {

struct CFakeTsf::Element {
    bool candidate = false;
    bool ended = false;
    CandidateElement candidates;
    ReadingElement reading;
};

// What the objects below reach of the framework's state.
struct TsfAccess {
    static void Count(CFakeTsf* tsf, i32 delta) { tsf->m_live += delta; }
    static void Hold(CFakeTsf* tsf, i32 delta) { tsf->m_held += delta; }
    static void*& ThreadMgr(CFakeTsf* tsf) { return tsf->m_threadMgr; }
    static CFakeTsf::Element* FindElement(CFakeTsf* tsf, u32 id) {
        auto it = tsf->m_elements.find(id);
        return it != tsf->m_elements.end() && !it->second->ended ? it->second.get() : nullptr;
    }
    static std::map<TfGuidAtom, GUID>& Atoms(CFakeTsf* tsf) { return tsf->m_atoms; }
    static std::map<u32, GUID>& AttributeGuids(CFakeTsf* tsf) { return tsf->m_attributeGuids; }
    static u32& DocumentMgrs(CFakeTsf* tsf) { return tsf->m_documentMgrs; }
    static void Activate(CFakeTsf* tsf, u32 flags) {
        tsf->m_activated = true;
        tsf->m_activationFlags = flags;
    }
    static void Deactivate(CFakeTsf* tsf) { tsf->m_activated = false; }
    static void LayoutChanged(CFakeTsf* tsf) { ++tsf->m_layoutChanges; }
    static CFakeTextService& Service(CFakeTsf* tsf) { return tsf->m_service; }
};

namespace {

// ---- Counted objects -------------------------------------------------------------------------------
template <class First, class... Rest>
class TObject : public First, public Rest... {
public:
    explicit TObject(CFakeTsf* tsf) : m_tsf(tsf) { TsfAccess::Count(tsf, 1); }
    virtual ~TObject() { TsfAccess::Count(m_tsf, -1); }
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    u32 AddRef() override { return ++m_refs; }
    u32 Release() override {
        const u32 refs = --m_refs;
        if (!refs)
            delete this;
        return refs;
    }
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (iid == IUnknown::IID)
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        else
            *out = Find(iid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

protected:
    // The interface of the id, or null.
    virtual void* Find(const GUID& iid) = 0;

    CFakeTsf* m_tsf;

private:
    u32 m_refs = 1;
};

// Sinks advised on a source: cookie -> interface (each holding one reference).
class CSinkList {
public:
    explicit CSinkList(CFakeTsf* tsf) : m_tsf(tsf) {}
    ~CSinkList() { Clear(); }

    HRESULT Advise(const GUID& iid, IUnknown* sink, u32* cookie, bool accepted) {
        if (!sink || !cookie)
            return E_INVALIDARG;
        if (!accepted)
            return E_INVALIDARG;
        void* typed = nullptr;
        if (!Succeeded(sink->QueryInterface(iid, &typed)))
            return E_NOINTERFACE;
        TsfAccess::Hold(m_tsf, 1);
        *cookie = m_next++;
        m_sinks.push_back({*cookie, iid, static_cast<IUnknown*>(typed)});
        return S_OK;
    }
    HRESULT Unadvise(u32 cookie) {
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (it->cookie == cookie) {
                IUnknown* sink = it->sink;
                m_sinks.erase(it);
                sink->Release();
                TsfAccess::Hold(m_tsf, -1);
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }
    void Clear() {
        while (!m_sinks.empty())
            Unadvise(m_sinks.front().cookie);
    }
    // The sinks of the interface, each counted for the caller.
    template <class T>
    std::vector<T*> Of() {
        std::vector<T*> out;
        for (const Entry& e : m_sinks) {
            if (e.iid == T::IID) {
                e.sink->AddRef();
                out.push_back(static_cast<T*>(e.sink));
            }
        }
        return out;
    }
    u32 Count(const GUID& iid) const {
        u32 n = 0;
        for (const Entry& e : m_sinks)
            n += e.iid == iid;
        return n;
    }

private:
    struct Entry {
        u32 cookie;
        GUID iid;
        IUnknown* sink;
    };
    CFakeTsf* m_tsf;
    std::vector<Entry> m_sinks;
    u32 m_next = 0x100;
};

template <class T>
void ReleaseAll(std::vector<T*>& objects) {
    for (T* o : objects)
        o->Release();
    objects.clear();
}

// ---- Ranges -----------------------------------------------------------------------------------------
class CRange final : public TObject<ITfRange, ITfRangeACP> {
public:
    CRange(CFakeTsf* tsf, i32 start, i32 length)
        : TObject(tsf), m_start(start), m_length(length) {}
    HRESULT GetExtent(i32* start, i32* length) override {
        *start = m_start;
        *length = m_length;
        return S_OK;
    }
    void Set(i32 start, i32 length) {
        m_start = start;
        m_length = length;
    }

protected:
    void* Find(const GUID& iid) override {
        if (iid == ITfRange::IID)
            return static_cast<ITfRange*>(this);
        if (iid == ITfRangeACP::IID)
            return static_cast<ITfRangeACP*>(this);
        return nullptr;
    }

private:
    i32 m_start;
    i32 m_length;
};

bool ExtentOf(ITfRange* range, i32* start, i32* length) {
    ITfRangeACP* acp = TxtQuery<ITfRangeACP>(range);
    if (!acp)
        return false;
    const bool ok = Succeeded(acp->GetExtent(start, length));
    acp->Release();
    return ok;
}

class CEnumRanges final : public TObject<IEnumTfRanges> {
public:
    CEnumRanges(CFakeTsf* tsf, std::vector<std::pair<i32, i32>> ranges)
        : TObject(tsf), m_ranges(std::move(ranges)) {}
    HRESULT Next(u32 count, ITfRange** ranges, u32* fetched) override {
        u32 n = 0;
        while (n < count && m_next < m_ranges.size()) {
            ranges[n++] = new CRange(m_tsf, m_ranges[m_next].first, m_ranges[m_next].second);
            ++m_next;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }

protected:
    void* Find(const GUID& iid) override {
        return iid == IEnumTfRanges::IID ? static_cast<IEnumTfRanges*>(this) : nullptr;
    }

private:
    std::vector<std::pair<i32, i32>> m_ranges;
    size_t m_next = 0;
};

class CCompositionView final : public TObject<ITfCompositionView> {
public:
    CCompositionView(CFakeTsf* tsf, i32 start, i32 length)
        : TObject(tsf), m_start(start), m_length(length) {}
    HRESULT GetRange(ITfRange** out) override {
        *out = new CRange(m_tsf, m_start, m_length);
        return S_OK;
    }
    void Set(i32 start, i32 length) {
        m_start = start;
        m_length = length;
    }

protected:
    void* Find(const GUID& iid) override {
        return iid == ITfCompositionView::IID ? static_cast<ITfCompositionView*>(this) : nullptr;
    }

private:
    i32 m_start;
    i32 m_length;
};

// ---- Contexts ----------------------------------------------------------------------------------------
struct Span {
    i32 start;
    i32 length;
    VARIANT value;
};

class CContext;

class CEditRecord final : public TObject<ITfEditRecord> {
public:
    CEditRecord(CFakeTsf* tsf, std::vector<std::pair<i32, i32>> changed)
        : TObject(tsf), m_changed(std::move(changed)) {}
    HRESULT GetTextAndPropertyUpdates(u32, const GUID* const* properties, u32 count,
                                      IEnumTfRanges** out) override {
        bool attributes = false;
        for (u32 i = 0; i < count; ++i)
            attributes = attributes || (properties[i] && *properties[i] == GUID_PROP_ATTRIBUTE);
        *out = new CEnumRanges(m_tsf, attributes ? m_changed
                                                 : std::vector<std::pair<i32, i32>>{});
        return S_OK;
    }

protected:
    void* Find(const GUID& iid) override {
        return iid == ITfEditRecord::IID ? static_cast<ITfEditRecord*>(this) : nullptr;
    }

private:
    std::vector<std::pair<i32, i32>> m_changed;
};

class CContext final : public TObject<ITfContext, ITfSource, ITfContextOwnerCompositionServices,
                                      ITextStoreACPSink, ITextStoreACPServices> {
public:
    CContext(CFakeTsf* tsf, ITextStoreACP* store, ITfContextOwnerCompositionSink* owner)
        : TObject(tsf), m_store(store), m_owner(owner), m_editSinks(tsf) {
        TsfAccess::Hold(tsf, 2);
    }
    ~CContext() override { Disconnect(); }

    // Drops the store: the framework's sink leaves it.
    void Disconnect() {
        CFakeTextService& service = TsfAccess::Service(m_tsf);
        if (service.InContext(this))
            service.Drop();
        if (m_store) {
            m_store->UnadviseSink(static_cast<ITextStoreACPSink*>(this));
            TxtRelease(m_owner);
            TxtRelease(m_store);
            TsfAccess::Hold(m_tsf, -2);
        }
        m_editSinks.Clear();
        m_pending.clear();
    }

    ITextStoreACP* Store() const { return m_store; }
    ITfContextOwnerCompositionSink* Owner() const { return m_owner; }

    // Queues an edit and asks for the lock; true when it ran at once.
    bool Request(std::function<void()> edit) {
        if (!m_store)
            return false;
        m_pending.push_back(std::move(edit));
        const size_t before = m_pending.size();
        HRESULT session = E_FAIL;
        const HRESULT hr = m_store->RequestLock(TS_LF_READWRITE, &session);
        if (!Succeeded(hr) || (session != S_OK && session != TS_S_ASYNC)) {
            if (m_pending.size() == before)
                m_pending.pop_back();
            return false;
        }
        return session == S_OK;
    }
    void Changed(i32 start, i32 length) { m_changed.push_back({start, length}); }
    // Replaces the attribute values in [start, start + length) with one span per run of codes.
    void SetAttributes(i32 start, i32 length, const std::vector<u32>& codes, bool empty) {
        ClearSpans(start, length);
        for (i32 i = 0; i < i32(codes.size()) && i < length;) {
            i32 j = i;
            while (j < i32(codes.size()) && j < length && codes[size_t(j)] == codes[size_t(i)])
                ++j;
            VARIANT value{};
            if (!empty) {
                value.vt = VT_I4;
                value.lVal = i32(m_tsf->AttributeAtom(codes[size_t(i)]));
            }
            m_spans.push_back({start + i, j - i, value});
            i = j;
        }
    }
    void ClearSpans(i32 start, i32 length) {
        std::vector<Span> kept;
        for (const Span& s : m_spans) {
            if (s.start + s.length <= start || s.start >= start + length) {
                kept.push_back(s);
                continue;
            }
            if (s.start < start)
                kept.push_back({s.start, start - s.start, s.value});
            if (s.start + s.length > start + length)
                kept.push_back({start + length, s.start + s.length - start - length, s.value});
        }
        m_spans = kept;
    }
    const std::vector<Span>& Spans() const { return m_spans; }

    // ITfContext
    HRESULT GetProperty(const GUID& property, ITfProperty** out) override;

    // ITfSource: text edit sinks.
    HRESULT AdviseSink(const GUID& iid, IUnknown* sink, u32* cookie) override {
        return m_editSinks.Advise(iid, sink, cookie, iid == ITfTextEditSink::IID);
    }
    HRESULT UnadviseSink(u32 cookie) override { return m_editSinks.Unadvise(cookie); }

    // ITfContextOwnerCompositionServices
    HRESULT TerminateComposition(ITfCompositionView*) override {
        CFakeTextService& service = TsfAccess::Service(m_tsf);
        if (service.InContext(this) && service.Composing())
            service.Commit();
        return S_OK;
    }

    // ITextStoreACPSink
    HRESULT OnTextChange(u32, const TS_TEXTCHANGE*) override { return S_OK; }
    HRESULT OnSelectionChange() override { return S_OK; }
    HRESULT OnLayoutChange(u32, u32) override {
        TsfAccess::LayoutChanged(m_tsf);
        return S_OK;
    }
    HRESULT OnStatusChange(u32) override { return S_OK; }
    HRESULT OnLockGranted(u32 flags) override {
        if (m_pending.empty() || (flags & TS_LF_READWRITE) != TS_LF_READWRITE)
            return S_OK;
        std::function<void()> edit = std::move(m_pending.front());
        m_pending.pop_front();
        AddRef();
        m_changed.clear();
        edit();
        if (!m_changed.empty()) {
            // The end of the edit session, still under the lock.
            CEditRecord* record = new CEditRecord(m_tsf, m_changed);
            std::vector<ITfTextEditSink*> sinks = m_editSinks.Of<ITfTextEditSink>();
            for (ITfTextEditSink* sink : sinks)
                sink->OnEndEdit(this, 0x77, record);
            ReleaseAll(sinks);
            record->Release();
            m_changed.clear();
        }
        Release();
        return S_OK;
    }

protected:
    void* Find(const GUID& iid) override {
        if (iid == ITfContext::IID)
            return static_cast<ITfContext*>(this);
        if (iid == ITfSource::IID)
            return static_cast<ITfSource*>(this);
        if (iid == ITfContextOwnerCompositionServices::IID)
            return static_cast<ITfContextOwnerCompositionServices*>(this);
        if (iid == ITextStoreACPSink::IID)
            return static_cast<ITextStoreACPSink*>(this);
        if (iid == ITextStoreACPServices::IID)
            return static_cast<ITextStoreACPServices*>(this);
        return nullptr;
    }

private:
    ITextStoreACP* m_store;
    ITfContextOwnerCompositionSink* m_owner;
    CSinkList m_editSinks;
    std::deque<std::function<void()>> m_pending;
    std::vector<std::pair<i32, i32>> m_changed;
    std::vector<Span> m_spans;
};

class CProperty final : public TObject<ITfProperty> {
public:
    CProperty(CFakeTsf* tsf, CContext* context) : TObject(tsf), m_context(context) {
        m_context->AddRef();
    }
    ~CProperty() override { m_context->Release(); }
    HRESULT EnumRanges(TfEditCookie, IEnumTfRanges** out, ITfRange* target) override {
        i32 start = 0, length = 0x7FFFFFFF;
        if (target && !ExtentOf(target, &start, &length))
            return E_INVALIDARG;
        std::vector<std::pair<i32, i32>> ranges;
        for (const Span& s : m_context->Spans()) {
            const i32 a = std::max(s.start, start);
            const i32 b = std::min(s.start + s.length, start + length);
            if (a < b)
                ranges.push_back({a, b - a});
        }
        std::sort(ranges.begin(), ranges.end());
        *out = new CEnumRanges(m_tsf, ranges);
        return S_OK;
    }
    HRESULT GetValue(TfEditCookie, ITfRange* range, VARIANT* value) override {
        *value = VARIANT{};
        i32 start, length;
        if (!ExtentOf(range, &start, &length))
            return E_INVALIDARG;
        for (const Span& s : m_context->Spans()) {
            if (start >= s.start && start < s.start + s.length) {
                *value = s.value;
                return S_OK;
            }
        }
        return S_FALSE;
    }

protected:
    void* Find(const GUID& iid) override {
        return iid == ITfProperty::IID ? static_cast<ITfProperty*>(this) : nullptr;
    }

private:
    CContext* m_context;
};

HRESULT CContext::GetProperty(const GUID& property, ITfProperty** out) {
    *out = nullptr;
    if (!(property == GUID_PROP_ATTRIBUTE))
        return E_INVALIDARG;
    *out = new CProperty(m_tsf, this);
    return S_OK;
}

// ---- Document managers -----------------------------------------------------------------------------
class CDocumentMgr final : public TObject<ITfDocumentMgr> {
public:
    explicit CDocumentMgr(CFakeTsf* tsf) : TObject(tsf) {}
    ~CDocumentMgr() override { Pop(TF_POPF_ALL); }

    HRESULT CreateContext(TfClientId, u32, IUnknown* store, ITfContext** context,
                          TfEditCookie* cookie) override {
        if (!context || !cookie)
            return E_INVALIDARG;
        *context = nullptr;
        ITextStoreACP* acp = TxtQuery<ITextStoreACP>(store);
        if (!acp)
            return E_NOINTERFACE;
        ITfContextOwnerCompositionSink* owner = TxtQuery<ITfContextOwnerCompositionSink>(store);
        CContext* created = new CContext(m_tsf, acp, owner);
        if (!Succeeded(acp->AdviseSink(ITextStoreACPSink::IID,
                                       static_cast<ITextStoreACPSink*>(created), 0x1F))) {
            created->Disconnect();
            created->Release();
            return E_FAIL;
        }
        *context = created;
        *cookie = 0x5151;
        return S_OK;
    }
    HRESULT Push(ITfContext* context) override {
        if (!context || m_stack.size() >= 2)
            return E_FAIL;
        context->AddRef();
        m_stack.push_back(static_cast<CContext*>(context));
        return S_OK;
    }
    HRESULT Pop(u32 flags) override {
        if (m_stack.empty())
            return E_FAIL;
        do {
            CContext* top = m_stack.back();
            m_stack.pop_back();
            top->Disconnect();
            top->Release();
        } while ((flags & TF_POPF_ALL) && !m_stack.empty());
        return S_OK;
    }
    HRESULT GetTop(ITfContext** out) override {
        *out = m_stack.empty() ? nullptr : m_stack.back();
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }
    CContext* Top() const { return m_stack.empty() ? nullptr : m_stack.back(); }

protected:
    void* Find(const GUID& iid) override {
        return iid == ITfDocumentMgr::IID ? static_cast<ITfDocumentMgr*>(this) : nullptr;
    }

private:
    std::vector<CContext*> m_stack;
};

// ---- Compartments ------------------------------------------------------------------------------------
class CCompartment final : public TObject<ITfCompartment, ITfSource> {
public:
    CCompartment(CFakeTsf* tsf, const GUID& guid) : TObject(tsf), m_guid(guid), m_sinks(tsf) {}
    HRESULT SetValue(TfClientId, const VARIANT* value) override {
        m_value = *value;
        std::vector<ITfCompartmentEventSink*> sinks = m_sinks.Of<ITfCompartmentEventSink>();
        for (ITfCompartmentEventSink* sink : sinks)
            sink->OnChange(m_guid);
        ReleaseAll(sinks);
        return S_OK;
    }
    HRESULT GetValue(VARIANT* out) override {
        *out = m_value;
        return m_value.vt == VT_EMPTY ? S_FALSE : S_OK;
    }
    HRESULT AdviseSink(const GUID& iid, IUnknown* sink, u32* cookie) override {
        return m_sinks.Advise(iid, sink, cookie, iid == ITfCompartmentEventSink::IID);
    }
    HRESULT UnadviseSink(u32 cookie) override { return m_sinks.Unadvise(cookie); }
    u32 Sinks() const { return m_sinks.Count(ITfCompartmentEventSink::IID); }

protected:
    void* Find(const GUID& iid) override {
        if (iid == ITfCompartment::IID)
            return static_cast<ITfCompartment*>(this);
        if (iid == ITfSource::IID)
            return static_cast<ITfSource*>(this);
        return nullptr;
    }

private:
    GUID m_guid;
    VARIANT m_value{};
    CSinkList m_sinks;
};

// ---- UI elements --------------------------------------------------------------------------------------
class CCandidateObject final : public TObject<ITfCandidateListUIElementBehavior> {
public:
    CCandidateObject(CFakeTsf* tsf, CandidateElement* data) : TObject(tsf), m_data(data) {}
    HRESULT GetGUID(GUID* out) override {
        *out = m_data->guid;
        return S_OK;
    }
    HRESULT GetUpdatedFlags(u32* flags) override {
        *flags = m_data->updatedFlags;
        return S_OK;
    }
    HRESULT GetCount(u32* count) override {
        *count = u32(m_data->strings.size());
        return S_OK;
    }
    HRESULT GetSelection(u32* index) override {
        if (m_data->selectionFails)
            return E_FAIL;
        *index = m_data->selection;
        return S_OK;
    }
    HRESULT GetString(u32 index, BSTR* out) override {
        if (index >= m_data->strings.size())
            return E_INVALIDARG;
        const std::u16string& s = m_data->strings[index];
        *out = TxtStringAlloc(reinterpret_cast<const wchar*>(s.data()), u32(s.size()));
        return S_OK;
    }
    HRESULT GetPageIndex(u32* index, u32 size, u32* pageCount) override {
        *pageCount = u32(m_data->pageStarts.size());
        if (index) {
            for (u32 i = 0; i < size && i < m_data->pageStarts.size(); ++i)
                index[i] = m_data->pageStarts[i];
        }
        return S_OK;
    }
    HRESULT SetPageIndex(const u32* index, u32 pageCount) override {
        m_data->pageStarts.assign(index, index + pageCount);
        m_data->pagings.push_back(m_data->pageStarts);
        return S_OK;
    }
    HRESULT GetCurrentPage(u32* page) override {
        *page = 0;
        for (u32 i = 0; i < m_data->pageStarts.size(); ++i) {
            if (m_data->pageStarts[i] <= m_data->selection)
                *page = i;
        }
        return S_OK;
    }
    HRESULT SetSelection(u32 index) override {
        m_data->selected.push_back(index);
        m_data->selection = index;
        return S_OK;
    }
    HRESULT Finalize() override { return S_OK; }
    HRESULT Abort() override {
        ++m_data->aborts;
        return S_OK;
    }

protected:
    void* Find(const GUID& iid) override {
        if (iid == ITfUIElement::IID || iid == ITfCandidateListUIElement::IID ||
            iid == ITfCandidateListUIElementBehavior::IID)
            return static_cast<ITfCandidateListUIElementBehavior*>(this);
        return nullptr;
    }

private:
    CandidateElement* m_data;
};

class CReadingObject final : public TObject<ITfReadingInformationUIElement> {
public:
    CReadingObject(CFakeTsf* tsf, ReadingElement* data) : TObject(tsf), m_data(data) {}
    HRESULT GetGUID(GUID* out) override {
        *out = GUID_NULL;
        return S_OK;
    }
    HRESULT GetUpdatedFlags(u32* flags) override {
        *flags = 0xF;
        return S_OK;
    }
    HRESULT GetString(BSTR* out) override {
        *out = TxtStringAlloc(reinterpret_cast<const wchar*>(m_data->text.data()),
                              u32(m_data->text.size()));
        return S_OK;
    }
    HRESULT GetMaxReadingStringLength(u32* out) override {
        *out = 32;
        return S_OK;
    }
    HRESULT GetErrorIndex(u32* out) override {
        if (m_data->errorFails)
            return E_FAIL;
        *out = m_data->errorIndex;
        return S_OK;
    }
    HRESULT IsVerticalOrderPreferred(bool* out) override {
        *out = m_data->vertical;
        return S_OK;
    }

protected:
    void* Find(const GUID& iid) override {
        if (iid == ITfUIElement::IID || iid == ITfReadingInformationUIElement::IID)
            return static_cast<ITfReadingInformationUIElement*>(this);
        return nullptr;
    }

private:
    ReadingElement* m_data;
};

// ---- The thread manager ------------------------------------------------------------------------------
class CThreadMgr final : public TObject<ITfThreadMgr, ITfThreadMgrEx, ITfSource, ITfKeystrokeMgr,
                                        ITfMessagePump, ITfUIElementMgr, ITfCompartmentMgr> {
public:
    explicit CThreadMgr(CFakeTsf* tsf) : TObject(tsf), m_sinks(tsf) {
        TsfAccess::ThreadMgr(tsf) = this;
    }
    ~CThreadMgr() override {
        TxtRelease(m_focus);
        DropCompartments();
        m_sinks.Clear();
        TsfAccess::ThreadMgr(m_tsf) = nullptr;
    }

    CDocumentMgr* Focus() const { return m_focus; }
    CSinkList& Sinks() { return m_sinks; }
    CCompartment* Compartment(const GUID& guid) {
        for (auto& [g, c] : m_compartments) {
            if (g == guid)
                return c;
        }
        m_compartments.push_back({guid, new CCompartment(m_tsf, guid)});
        return m_compartments.back().second;
    }
    void DropCompartments() {
        for (auto& entry : m_compartments)
            entry.second->Release();
        m_compartments.clear();
    }

    // ITfThreadMgr
    HRESULT Deactivate() override {
        TsfAccess::Deactivate(m_tsf);
        return S_OK;
    }
    HRESULT CreateDocumentMgr(ITfDocumentMgr** out) override {
        *out = nullptr;
        u32& made = TsfAccess::DocumentMgrs(m_tsf);
        if (made >= m_tsf->failDocumentMgrAfter)
            return E_FAIL;
        ++made;
        *out = new CDocumentMgr(m_tsf);
        return S_OK;
    }
    HRESULT SetFocus(ITfDocumentMgr* documentMgr) override {
        if (documentMgr)
            documentMgr->AddRef();
        TxtRelease(m_focus);
        m_focus = static_cast<CDocumentMgr*>(documentMgr);
        return S_OK;
    }
    HRESULT GetFocus(ITfDocumentMgr** out) override {
        *out = m_focus;
        if (m_focus)
            m_focus->AddRef();
        return S_OK;
    }

    // ITfThreadMgrEx
    HRESULT ActivateEx(TfClientId* client, u32 flags) override {
        TsfAccess::Activate(m_tsf, flags);
        *client = m_tsf->clientId;
        return S_OK;
    }

    // ITfSource
    HRESULT AdviseSink(const GUID& iid, IUnknown* sink, u32* cookie) override {
        return m_sinks.Advise(iid, sink, cookie,
                              iid == ITfUIElementSink::IID ||
                                  iid == ITfInputProcessorProfileActivationSink::IID);
    }
    HRESULT UnadviseSink(u32 cookie) override { return m_sinks.Unadvise(cookie); }

    // ITfKeystrokeMgr
    HRESULT Key(const char* name, u64 wParam, bool* eaten, bool act) {
        m_tsf->keyCalls.push_back(std::string(name) + " " + std::to_string(wParam));
        *eaten = m_tsf->eatenKeys.count(u32(wParam)) != 0;
        if (act && *eaten && m_tsf->onKeyDown)
            m_tsf->onKeyDown(u32(wParam));
        return S_OK;
    }
    HRESULT TestKeyDown(u64 wParam, i64, bool* eaten) override {
        return Key("TestKeyDown", wParam, eaten, false);
    }
    HRESULT TestKeyUp(u64 wParam, i64, bool* eaten) override {
        return Key("TestKeyUp", wParam, eaten, false);
    }
    HRESULT KeyDown(u64 wParam, i64, bool* eaten) override {
        return Key("KeyDown", wParam, eaten, true);
    }
    HRESULT KeyUp(u64 wParam, i64, bool* eaten) override {
        return Key("KeyUp", wParam, eaten, false);
    }

    // ITfMessagePump
    HRESULT PeekMessageA(WndMsg* msg, WndHandle, u32, u32, u32 remove, bool* result) override {
        *result = WndPeekMessage(msg, (remove & PM_REMOVE) != 0);
        return S_OK;
    }
    HRESULT GetMessageA(WndMsg* msg, WndHandle, u32, u32, bool* result) override {
        *result = WndGetMessage(msg);
        return S_OK;
    }

    // ITfUIElementMgr
    HRESULT GetUIElement(u32 id, ITfUIElement** out) override {
        *out = nullptr;
        CFakeTsf::Element* element = TsfAccess::FindElement(m_tsf, id);
        if (!element)
            return E_INVALIDARG;
        if (element->candidate)
            *out = new CCandidateObject(m_tsf, &element->candidates);
        else
            *out = new CReadingObject(m_tsf, &element->reading);
        return S_OK;
    }

    // ITfCompartmentMgr
    HRESULT GetCompartment(const GUID& guid, ITfCompartment** out) override {
        CCompartment* compartment = Compartment(guid);
        compartment->AddRef();
        *out = compartment;
        return S_OK;
    }

protected:
    void* Find(const GUID& iid) override {
        if (iid == ITfThreadMgr::IID)
            return static_cast<ITfThreadMgr*>(this);
        if (iid == ITfThreadMgrEx::IID)
            return m_tsf->noThreadMgrEx ? nullptr : static_cast<ITfThreadMgrEx*>(this);
        if (iid == ITfSource::IID)
            return static_cast<ITfSource*>(this);
        if (iid == ITfKeystrokeMgr::IID)
            return m_tsf->noKeystrokeMgr ? nullptr : static_cast<ITfKeystrokeMgr*>(this);
        if (iid == ITfMessagePump::IID)
            return static_cast<ITfMessagePump*>(this);
        if (iid == ITfUIElementMgr::IID)
            return static_cast<ITfUIElementMgr*>(this);
        if (iid == ITfCompartmentMgr::IID)
            return static_cast<ITfCompartmentMgr*>(this);
        return nullptr;
    }

private:
    CSinkList m_sinks;
    CDocumentMgr* m_focus = nullptr;
    std::vector<std::pair<GUID, CCompartment*>> m_compartments;
};

CThreadMgr* ThreadMgrOf(CFakeTsf* tsf) {
    return static_cast<CThreadMgr*>(TsfAccess::ThreadMgr(tsf));
}

// ---- The other classes ------------------------------------------------------------------------------
class CCategoryMgr final : public TObject<ITfCategoryMgr> {
public:
    explicit CCategoryMgr(CFakeTsf* tsf) : TObject(tsf) {}
    HRESULT RegisterGUID(const GUID& guid, TfGuidAtom* atom) override {
        std::map<TfGuidAtom, GUID>& atoms = TsfAccess::Atoms(m_tsf);
        for (const auto& [a, g] : atoms) {
            if (g == guid) {
                *atom = a;
                return S_OK;
            }
        }
        *atom = TfGuidAtom(atoms.size() + 1);
        atoms[*atom] = guid;
        return S_OK;
    }
    HRESULT GetGUID(TfGuidAtom atom, GUID* guid) override {
        std::map<TfGuidAtom, GUID>& atoms = TsfAccess::Atoms(m_tsf);
        auto it = atoms.find(atom);
        if (it == atoms.end())
            return E_INVALIDARG;
        *guid = it->second;
        return S_OK;
    }

protected:
    void* Find(const GUID& iid) override {
        return iid == ITfCategoryMgr::IID ? static_cast<ITfCategoryMgr*>(this) : nullptr;
    }
};

class CDisplayAttributeInfo final : public TObject<ITfDisplayAttributeInfo> {
public:
    CDisplayAttributeInfo(CFakeTsf* tsf, u32 code) : TObject(tsf), m_code(code) {}
    HRESULT GetAttributeInfo(TF_DISPLAYATTRIBUTE* out) override {
        out->bAttr = m_code;
        return S_OK;
    }

protected:
    void* Find(const GUID& iid) override {
        return iid == ITfDisplayAttributeInfo::IID ? static_cast<ITfDisplayAttributeInfo*>(this)
                                                   : nullptr;
    }

private:
    u32 m_code;
};

class CDisplayAttributeMgr final : public TObject<ITfDisplayAttributeMgr> {
public:
    explicit CDisplayAttributeMgr(CFakeTsf* tsf) : TObject(tsf) {}
    HRESULT GetDisplayAttributeInfo(const GUID& guid, ITfDisplayAttributeInfo** out,
                                    GUID* owner) override {
        *out = nullptr;
        for (const auto& [code, g] : TsfAccess::AttributeGuids(m_tsf)) {
            if (g == guid) {
                *out = new CDisplayAttributeInfo(m_tsf, code);
                if (owner)
                    *owner = GUID_NULL;
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }

protected:
    void* Find(const GUID& iid) override {
        return iid == ITfDisplayAttributeMgr::IID ? static_cast<ITfDisplayAttributeMgr*>(this)
                                                  : nullptr;
    }
};

class CProfiles final : public TObject<ITfInputProcessorProfiles> {
public:
    explicit CProfiles(CFakeTsf* tsf) : TObject(tsf) {}
    HRESULT GetCurrentLanguage(LANGID* out) override {
        if (m_tsf->languageFails)
            return E_FAIL;
        *out = m_tsf->language;
        return S_OK;
    }

protected:
    void* Find(const GUID& iid) override {
        return iid == ITfInputProcessorProfiles::IID
                   ? static_cast<ITfInputProcessorProfiles*>(this)
                   : nullptr;
    }
};

// Hands out one interface of a new object (its first reference goes to the caller's interface).
HRESULT Hand(IUnknown* object, const GUID& iid, void** out) {
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

}  // namespace

// ---- CFakeTsf ------------------------------------------------------------------------------------
CFakeTsf::CFakeTsf() = default;

CFakeTsf::~CFakeTsf() = default;

bool CFakeTsf::FocusIsSet() const {
    CThreadMgr* tm = ThreadMgrOf(const_cast<CFakeTsf*>(this));
    return tm && tm->Focus();
}

bool CFakeTsf::FocusHasContext() const {
    CThreadMgr* tm = ThreadMgrOf(const_cast<CFakeTsf*>(this));
    return tm && tm->Focus() && tm->Focus()->Top();
}

ITextStoreACP* CFakeTsf::FocusStore() const {
    CThreadMgr* tm = ThreadMgrOf(const_cast<CFakeTsf*>(this));
    if (!tm || !tm->Focus() || !tm->Focus()->Top())
        return nullptr;
    return tm->Focus()->Top()->Store();
}

void CFakeTsf::SetCompartment(const GUID& guid, const VARIANT& value) {
    CThreadMgr* tm = ThreadMgrOf(this);
    if (tm)
        tm->Compartment(guid)->SetValue(clientId, &value);
}

void CFakeTsf::SetCompartmentI4(const GUID& guid, i32 value) {
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    SetCompartment(guid, v);
}

u32 CFakeTsf::CompartmentSinks(const GUID& guid) const {
    CThreadMgr* tm = ThreadMgrOf(const_cast<CFakeTsf*>(this));
    return tm ? tm->Compartment(guid)->Sinks() : 0;
}

void CFakeTsf::ActivateProfile(const GUID& category, const GUID& profile, LANGID langId,
                               u32 flags, bool newCompartments) {
    language = langId;
    CThreadMgr* tm = ThreadMgrOf(this);
    if (!tm)
        return;
    if (newCompartments)
        tm->DropCompartments();
    auto sinks = tm->Sinks().Of<ITfInputProcessorProfileActivationSink>();
    for (ITfInputProcessorProfileActivationSink* sink : sinks)
        sink->OnActivated(TF_PROFILETYPE_INPUTPROCESSOR, langId, GUID_NULL, category, profile, 0,
                          flags);
    ReleaseAll(sinks);
}

u32 CFakeTsf::BeginCandidates(const CandidateElement& element, bool* show) {
    const u32 id = m_nextElement++;
    auto entry = std::make_unique<Element>();
    entry->candidate = true;
    entry->candidates = element;
    m_elements[id] = std::move(entry);
    bool shown = true;
    if (CThreadMgr* tm = ThreadMgrOf(this)) {
        auto sinks = tm->Sinks().Of<ITfUIElementSink>();
        for (ITfUIElementSink* sink : sinks)
            sink->BeginUIElement(id, &shown);
        ReleaseAll(sinks);
    }
    if (show)
        *show = shown;
    return id;
}

u32 CFakeTsf::BeginReading(const ReadingElement& element, bool* show) {
    const u32 id = m_nextElement++;
    auto entry = std::make_unique<Element>();
    entry->reading = element;
    m_elements[id] = std::move(entry);
    bool shown = true;
    if (CThreadMgr* tm = ThreadMgrOf(this)) {
        auto sinks = tm->Sinks().Of<ITfUIElementSink>();
        for (ITfUIElementSink* sink : sinks)
            sink->BeginUIElement(id, &shown);
        ReleaseAll(sinks);
    }
    if (show)
        *show = shown;
    return id;
}

void CFakeTsf::Update(u32 id) {
    if (CThreadMgr* tm = ThreadMgrOf(this)) {
        auto sinks = tm->Sinks().Of<ITfUIElementSink>();
        for (ITfUIElementSink* sink : sinks)
            sink->UpdateUIElement(id);
        ReleaseAll(sinks);
    }
}

void CFakeTsf::End(u32 id) {
    if (CThreadMgr* tm = ThreadMgrOf(this)) {
        auto sinks = tm->Sinks().Of<ITfUIElementSink>();
        for (ITfUIElementSink* sink : sinks)
            sink->EndUIElement(id);
        ReleaseAll(sinks);
    }
    auto it = m_elements.find(id);
    if (it != m_elements.end())
        it->second->ended = true;
}

CandidateElement* CFakeTsf::Candidates(u32 id) {
    auto it = m_elements.find(id);
    return it != m_elements.end() && it->second->candidate ? &it->second->candidates : nullptr;
}

ReadingElement* CFakeTsf::Reading(u32 id) {
    auto it = m_elements.find(id);
    return it != m_elements.end() && !it->second->candidate ? &it->second->reading : nullptr;
}

u32 CFakeTsf::UiSinks() const {
    CThreadMgr* tm = ThreadMgrOf(const_cast<CFakeTsf*>(this));
    return tm ? tm->Sinks().Count(ITfUIElementSink::IID) : 0;
}

TfGuidAtom CFakeTsf::AttributeAtom(u32 code) {
    const GUID guid = TxtOwnId(0x200 + code);
    m_attributeGuids[code] = guid;
    for (const auto& [atom, g] : m_atoms) {
        if (g == guid)
            return atom;
    }
    const TfGuidAtom atom = TfGuidAtom(m_atoms.size() + 1);
    m_atoms[atom] = guid;
    return atom;
}

// ---- The text service ----------------------------------------------------------------------------
namespace {

CContext* FocusContext(CFakeTsf* tsf) {
    CThreadMgr* tm = ThreadMgrOf(tsf);
    return tm && tm->Focus() ? tm->Focus()->Top() : nullptr;
}

}  // namespace

bool CFakeTextService::InContext(const void* context) const {
    return m_context == context;
}

void CFakeTextService::Drop() {
    if (m_view)
        static_cast<CCompositionView*>(m_view)->Release();
    m_view = nullptr;
    m_context = nullptr;
    m_composing = false;
    m_start = m_length = 0;
}

bool CFakeTextService::Session(std::function<void()> edit) {
    CContext* context = FocusContext(m_tsf);
    if (!context || (m_context && m_context != context))
        return false;
    return context->Request(std::move(edit));
}

bool CFakeTextService::Compose(const std::u16string& text, u32 cursor,
                               const std::vector<u32>& codes) {
    CContext* context = FocusContext(m_tsf);
    return Session([this, context, text, cursor, codes]() {
        ITextStoreACP* store = context->Store();
        if (!m_composing) {
            TS_SELECTION_ACP selection{};
            u32 fetched = 0;
            store->GetSelection(TS_DEFAULT_SELECTION, 1, &selection, &fetched);
            m_start = selection.acpStart;
            m_length = selection.acpEnd - selection.acpStart;
            m_view = new CCompositionView(m_tsf, m_start, m_length);
            m_context = context;
            bool ok = false;
            context->Owner()->OnStartComposition(static_cast<CCompositionView*>(m_view), &ok);
            m_composing = true;
        }
        const i32 length = i32(text.size());
        TS_SELECTION_ACP range{m_start, m_start + m_length, {TS_AE_END, false}};
        store->SetSelection(1, &range);
        TS_TEXTCHANGE change{};
        store->InsertTextAtSelection(TS_IAS_NOQUERY, reinterpret_cast<const wchar*>(text.data()),
                                     u32(length), nullptr, nullptr, &change);
        auto* view = static_cast<CCompositionView*>(m_view);
        CRange* newRange = new CRange(m_tsf, m_start, length);
        context->Owner()->OnUpdateComposition(view, newRange);
        newRange->Release();
        view->Set(m_start, length);
        const i32 oldLength = m_length;
        m_length = length;
        const i32 caret = m_start + i32(std::min<u32>(cursor, u32(length)));
        TS_SELECTION_ACP at{caret, caret, {TS_AE_END, false}};
        store->SetSelection(1, &at);
        context->ClearSpans(m_start, std::max(oldLength, length));
        context->SetAttributes(m_start, length, codes, emptyValues);
        context->Changed(m_start, std::max(oldLength, length));
    });
}

bool CFakeTextService::CommitFront(u32 count) {
    CContext* context = FocusContext(m_tsf);
    return Session([this, context, count]() {
        if (!m_composing)
            return;
        const i32 n = std::min(i32(count), m_length);
        auto* view = static_cast<CCompositionView*>(m_view);
        CRange* newRange = new CRange(m_tsf, m_start + n, m_length - n);
        context->Owner()->OnUpdateComposition(view, newRange);
        newRange->Release();
        context->ClearSpans(m_start, n);
        context->Changed(m_start, m_length);
        m_start += n;
        m_length -= n;
        view->Set(m_start, m_length);
    });
}

bool CFakeTextService::Commit() {
    CContext* context = FocusContext(m_tsf);
    return Session([this, context]() {
        if (!m_composing)
            return;
        ITextStoreACP* store = context->Store();
        const i32 end = m_start + m_length;
        TS_SELECTION_ACP at{end, end, {TS_AE_END, false}};
        store->SetSelection(1, &at);
        context->Owner()->OnEndComposition(static_cast<CCompositionView*>(m_view));
        context->ClearSpans(m_start, m_length);
        context->Changed(m_start, m_length);
        Drop();
    });
}

// ---- Creation ---------------------------------------------------------------------------------------
HRESULT CFakeProvider::CoCreateInstance(const GUID& clsid, const GUID& iid, void** out) {
    *out = nullptr;
    if (!withTsf)
        return REGDB_E_CLASSNOTREG;
    CFakeTsf* tsf = &m_tsf;
    auto fails = [&](const char* name) { return tsf->failClasses.count(name) != 0; };
    if (clsid == CLSID_TF_ThreadMgr) {
        if (fails("ThreadMgr"))
            return E_FAIL;
        if (CThreadMgr* live = ThreadMgrOf(tsf))
            return live->QueryInterface(iid, out);
        return Hand(static_cast<ITfThreadMgr*>(new CThreadMgr(tsf)), iid, out);
    }
    if (clsid == CLSID_TF_CategoryMgr)
        return fails("CategoryMgr") ? E_FAIL : Hand(new CCategoryMgr(tsf), iid, out);
    if (clsid == CLSID_TF_DisplayAttributeMgr)
        return fails("DisplayAttributeMgr") ? E_FAIL
                                            : Hand(new CDisplayAttributeMgr(tsf), iid, out);
    if (clsid == CLSID_TF_InputProcessorProfiles)
        return fails("Profiles") ? E_FAIL : Hand(new CProfiles(tsf), iid, out);
    return REGDB_E_CLASSNOTREG;
}

}  // namespace TxtTest
