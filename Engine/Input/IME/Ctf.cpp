// The text-services framework's side: its managers and document managers, the thread manager in
// UI-less mode, the sinks of UI elements, profiles and compartments, the keystroke manager and the
// records posted from what they report.
//
// Index: state - posting - sinks (common part, UI elements, profiles) - compartments - life cycle -
// focus and keys - candidate commands - text store services.
// Everything runs on the window thread; the framework calls the sinks from inside its message pump.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Engine/Input/IME/CtfTextStore.h"
#include "Engine/Input/IME/ImePriv.h"

namespace {

class CCtfUiElementSink;
class CCtfProfileSink;

// ---- State ----------------------------------------------------------------------------------------
class CCtfPoster final : public ICtfStorePoster {
public:
    void PostSelection(u32 caret, u32 start, u32 end) override;
    void PostComposition(void* record) override;
    bool ShuttingDown() override;
};

struct CtfState {
    ITfThreadMgr* threadMgr = nullptr;
    ITfCategoryMgr* categories = nullptr;
    ITfKeystrokeMgr* keystrokes = nullptr;
    ITfMessagePump* pump = nullptr;
    ITfDisplayAttributeMgr* displayAttrs = nullptr;
    ITfInputProcessorProfiles* profiles = nullptr;
    ITfDocumentMgr* gameDoc = nullptr;
    ITfDocumentMgr* emptyDoc = nullptr;
    CCtfTextStore* store = nullptr;
    CCtfUiElementSink* uiSink = nullptr;
    CCtfProfileSink* profileSink = nullptr;
    CCtfCompartmentSink* compartmentSink = nullptr;
    WndHandle window = nullptr;
    bool coInitialized = false;
    bool enabled = false;
    bool ownUi = false;
    bool shuttingDown = false;
    u32 secondFlag = 1;
};
CtfState s_tsf;
CCtfPoster s_poster;

// ---- Posting --------------------------------------------------------------------------------------
void PostEvent(const InputRecord& record) {
    InputPostMessage(s_tsf.window, IME_MSG_EVENT, 0, 0, ImeEventRecord(record));
}

void PostState(bool open, u16 langId) {
    if (s_tsf.shuttingDown || !s_tsf.enabled)
        return;
    PostEvent(InputRecord{INPUT_EVENT_IME_STATE, 1, 0, open ? 1u : 0u,
                          u32(ImeLanguageFromLangId(langId)), nullptr});
}

void CCtfPoster::PostSelection(u32 caret, u32 start, u32 end) {
    if (s_tsf.shuttingDown || !s_tsf.enabled)
        return;
    PostEvent(InputRecord{INPUT_EVENT_IME_SELECTION, caret, 0, start, end, nullptr});
}

void CCtfPoster::PostComposition(void* record) {
    if (s_tsf.shuttingDown) {
        MemFree(record);
        return;
    }
    InputPostMessage(s_tsf.window, IME_MSG_COMPOSITION, 0, 0, record);
}

bool CCtfPoster::ShuttingDown() {
    return s_tsf.shuttingDown;
}

bool CurrentLanguage(LANGID* out) {
    return s_tsf.profiles && Succeeded(s_tsf.profiles->GetCurrentLanguage(out));
}

// ---- Sinks: the common part -------------------------------------------------------------------------
// A reference count from 1, the thread manager it is advised on and the cookie.
template <class I>
class TCtfSink : public I {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        return TxtQueryOne<I>(this, iid, out);
    }
    u32 AddRef() override { return ++m_refs; }
    u32 Release() override {
        const u32 refs = --m_refs;
        if (!refs) {
            ASSERT_TEXT(!m_ptm, "m_ptm == NULL");
            delete this;
        }
        return refs;
    }
    HRESULT Advise(IUnknown* object) {
        ASSERT_TEXT(!m_ptm, "!m_ptm");
        if (m_ptm)
            return E_FAIL;
        ITfSource* source = TxtQuery<ITfSource>(object);
        if (!source)
            return E_FAIL;
        const HRESULT hr = source->AdviseSink(I::IID, static_cast<I*>(this), &m_cookie);
        if (!Succeeded(hr)) {
            source->Release();
            m_cookie = TF_INVALID_COOKIE;
            return hr;
        }
        m_ptm = source;
        return S_OK;
    }
    HRESULT Unadvise() {
        if (!m_ptm)
            return E_FAIL;
        m_ptm->UnadviseSink(m_cookie);
        TxtRelease(m_ptm);
        m_cookie = TF_INVALID_COOKIE;
        return S_OK;
    }

protected:
    virtual ~TCtfSink() = default;

private:
    u32 m_refs = 1;
    ITfSource* m_ptm = nullptr;
    u32 m_cookie = TF_INVALID_COOKIE;
};

// ---- UI elements ----------------------------------------------------------------------------------
constexpr u32 PAGE_SHORT = 9;

class CCtfUiElementSink final : public TCtfSink<ITfUIElementSink> {
public:
    HRESULT BeginUIElement(u32 id, bool* show) override {
        if (show)
            *show = true;
        if (s_tsf.ownUi)
            return S_OK;
        ITfUIElement* element = Lookup(id);
        if (!element)
            return S_OK;
        if (auto* candidates = TxtQuery<ITfCandidateListUIElement>(element)) {
            if (show)
                *show = false;
            m_current = id;
            GUID guid = GUID_NULL;
            candidates->GetGUID(&guid);
            LANGID langId = 0;
            const EImeLang lang =
                CurrentLanguage(&langId) ? ImeLanguageFromLangId(langId) : IME_LANG_NONE;
            m_vertical = lang == IME_LANG_CHT || lang == IME_LANG_JPN ||
                                 (lang == IME_LANG_CHS && guid != IME_GUID_CHS_HORIZONTAL_CANDIDATES)
                             ? 1
                             : 0;
            ++m_begun;
            candidates->Release();
        } else if (auto* reading = TxtQuery<ITfReadingInformationUIElement>(element)) {
            if (show)
                *show = false;
            reading->Release();
        }
        element->Release();
        return S_OK;
    }

    HRESULT UpdateUIElement(u32 id) override {
        if (s_tsf.ownUi)
            return S_OK;
        ITfUIElement* element = Lookup(id);
        if (!element)
            return S_OK;
        if (auto* candidates = TxtQuery<ITfCandidateListUIElement>(element)) {
            m_current = id;
            UpdateCandidates(candidates);
            candidates->Release();
        } else if (auto* reading = TxtQuery<ITfReadingInformationUIElement>(element)) {
            UpdateReading(reading);
            reading->Release();
        }
        element->Release();
        return S_OK;
    }

    HRESULT EndUIElement(u32 id) override {
        if (s_tsf.ownUi)
            return S_OK;
        ITfUIElement* element = Lookup(id);
        if (!element)
            return S_OK;
        if (auto* candidates = TxtQuery<ITfCandidateListUIElement>(element)) {
            // Nested lists: the close goes out when the last one ends.
            if (m_begun > 0 && --m_begun == 0) {
                m_shown = false;
                if (!s_tsf.shuttingDown)
                    InputPostMessage(s_tsf.window, IME_MSG_CAND_CLOSE, 0, 0, nullptr);
            }
            candidates->Release();
        } else if (auto* reading = TxtQuery<ITfReadingInformationUIElement>(element)) {
            if (!s_tsf.shuttingDown)
                InputPostMessage(s_tsf.window, IME_MSG_READING_CLOSE, 0, 0, nullptr);
            reading->Release();
        }
        element->Release();
        return S_OK;
    }

    bool Shown() const { return m_shown; }
    u32 Current() const { return m_current; }

private:
    static ITfUIElement* Lookup(u32 id) {
        ITfUIElementMgr* manager = TxtQuery<ITfUIElementMgr>(s_tsf.threadMgr);
        ITfUIElement* element = nullptr;
        if (manager && !Succeeded(manager->GetUIElement(id, &element)))
            element = nullptr;
        TxtRelease(manager);
        return element;
    }

    static void Repage(ITfCandidateListUIElement* candidates, u32 count) {
        u32 pages = 0;
        if (!Succeeded(candidates->GetPageIndex(nullptr, 0, &pages)))
            return;
        TArray<u32> starts;
        starts.SetCount(pages);
        if (pages && !Succeeded(candidates->GetPageIndex(starts.Ptr(), pages, &pages)))
            return;
        u32 size = PAGE_SHORT;
        for (u32 i = 0; i < starts.Count() && i < pages; ++i) {
            if (starts[i] >= count)
                break;
            const u32 next = i + 1 < pages && i + 1 < starts.Count() ? starts[i + 1] : count;
            const u32 end = next < count ? next : count;
            if (end > starts[i] && end - starts[i] > PAGE_SHORT) {
                size = IME_CANDIDATE_PAGE_MAX;
                break;
            }
            if (end >= count)
                break;
        }
        TArray<u32> index;
        for (u32 start = 0; start < count; start += size)
            index.Add(start);
        if (index.Count() == 0)
            index.Add(0u);
        candidates->SetPageIndex(index.Ptr(), index.Count());
    }

    void UpdateCandidates(ITfCandidateListUIElement* candidates) {
        u32 flags = 0;
        candidates->GetUpdatedFlags(&flags);
        u32 count = 0;
        candidates->GetCount(&count);
        if (flags & TF_CLUIE_STRING)
            Repage(candidates, count);
        u32 selection = IME_NO_INDEX;
        if (!Succeeded(candidates->GetSelection(&selection)))
            selection = IME_NO_INDEX;
        u32 page = 0;
        candidates->GetCurrentPage(&page);
        u32 pages = 0;
        candidates->GetPageIndex(nullptr, 0, &pages);
        TArray<u32> starts;
        starts.SetCount(pages ? pages : 1);
        starts[0] = 0;
        if (pages)
            candidates->GetPageIndex(starts.Ptr(), pages, &pages);
        const u32 first = page < pages ? starts[page] : 0;
        u32 end = page + 1 < pages ? starts[page + 1] : count;
        if (end > count)
            end = count;
        if (end > first + IME_CANDIDATE_PAGE_MAX)
            end = first + IME_CANDIDATE_PAGE_MAX;
        PostCandidates(candidates, first, end < first ? first : end, selection, count);
        m_shown = true;
    }

    void PostCandidates(ITfCandidateListUIElement* candidates, u32 first, u32 end, u32 selection,
                        u32 count) {
        if (s_tsf.shuttingDown)
            return;
        CImeCandidateRecord record;
        for (u32 i = first; i < end; ++i) {
            BSTR text = nullptr;
            if (!Succeeded(candidates->GetString(i, &text)) || !text) {
                record.Add(u"", 0);
                continue;
            }
            const u32 length = TxtStringLen(text);
            const bool added = record.Add(text, length < IME_STRING_MAX ? length : IME_STRING_MAX);
            TxtStringFree(text);
            if (!added)
                break;
        }
        const u32 pageSize = record.Copied() > PAGE_SHORT ? record.Copied() : PAGE_SHORT;
        void* block = record.Finish(m_vertical, count, s_tsf.secondFlag, selection, first, pageSize);
        InputPostMessage(s_tsf.window, m_shown ? IME_MSG_CAND_CHANGE : IME_MSG_CAND_OPEN, 0, 0,
                         block);
    }

    static void UpdateReading(ITfReadingInformationUIElement* reading) {
        BSTR text = nullptr;
        if (!Succeeded(reading->GetString(&text)))
            text = nullptr;
        bool vertical = false;
        reading->IsVerticalOrderPreferred(&vertical);
        u32 cursor = IME_NO_INDEX;
        if (!Succeeded(reading->GetErrorIndex(&cursor)))
            cursor = IME_NO_INDEX;
        if (!s_tsf.shuttingDown) {
            u32 length = text ? TxtStringLen(text) : 0;
            if (length > IME_STRING_MAX)
                length = IME_STRING_MAX;
            InputPostMessage(s_tsf.window, IME_MSG_TSF_READING, 0, 0,
                             ImeReadingRecord(vertical ? 0 : 1, text ? text : u"", length, cursor));
        }
        if (text)
            TxtStringFree(text);
    }

    u32 m_current = 0;
    bool m_shown = false;
    u32 m_begun = 0;
    u32 m_vertical = 0;
};

// ---- Profiles -------------------------------------------------------------------------------------
void WatchCompartments();

class CCtfProfileSink final : public TCtfSink<ITfInputProcessorProfileActivationSink> {
public:
    HRESULT OnActivated(u32, LANGID, const GUID&, const GUID& category, const GUID& profile,
                        TxtHkl, u32 flags) override {
        if (!(flags & TF_IPSINK_FLAG_ACTIVE) || category != GUID_TFCAT_TIP_KEYBOARD)
            return S_OK;
        s_tsf.secondFlag = profile == IME_GUID_CHT_PROFILE ? 0 : 1;
        // A new text service brings compartments of its own.
        WatchCompartments();
        return S_OK;
    }
};

// ---- Compartments ---------------------------------------------------------------------------------
bool ReadOpen(LANGID langId) {
    if (TxtPrimaryLanguage(langId) == 0x12)
        return CtfReadCompartment(s_tsf.threadMgr, IME_GUID_COMPARTMENT_KOREAN_MODE) == 1;
    return CtfReadCompartment(s_tsf.threadMgr, GUID_COMPARTMENT_KEYBOARD_OPENCLOSE) != 0;
}

void OnCompartmentChange(const GUID& guid, void*) {
    LANGID langId = 0;
    if (!CurrentLanguage(&langId))
        return;
    // A Korean text service tells its mode only through its own compartment.
    if (TxtPrimaryLanguage(langId) == 0x12 && guid != IME_GUID_COMPARTMENT_KOREAN_MODE)
        return;
    PostState(ReadOpen(langId), langId);
}

void WatchCompartments() {
    if (!s_tsf.compartmentSink || !s_tsf.threadMgr)
        return;
    s_tsf.compartmentSink->Watch(s_tsf.threadMgr, GUID_COMPARTMENT_KEYBOARD_OPENCLOSE);
    s_tsf.compartmentSink->Watch(s_tsf.threadMgr, IME_GUID_COMPARTMENT_KOREAN_MODE);
}

template <class T>
bool Create(const GUID& clsid, T** out) {
    return Succeeded(TxtGetProvider()->CoCreateInstance(clsid, T::IID, reinterpret_cast<void**>(out))) &&
           *out;
}

}  // namespace

// ---- Life cycle -------------------------------------------------------------------------------------
namespace {
bool Start() {
    ITxtProvider* provider = TxtGetProvider();
    s_tsf.coInitialized = Succeeded(provider->CoInitialize());
    if (!Create(CLSID_TF_ThreadMgr, &s_tsf.threadMgr))
        return false;
    if (!Create(CLSID_TF_CategoryMgr, &s_tsf.categories))
        return false;
    s_tsf.keystrokes = TxtQuery<ITfKeystrokeMgr>(s_tsf.threadMgr);
    s_tsf.pump = TxtQuery<ITfMessagePump>(s_tsf.threadMgr);
    if (!s_tsf.pump)
        return false;
    if (!Create(CLSID_TF_DisplayAttributeMgr, &s_tsf.displayAttrs))
        return false;
    if (!Succeeded(s_tsf.threadMgr->CreateDocumentMgr(&s_tsf.emptyDoc)) || !s_tsf.emptyDoc)
        return false;
    if (!Succeeded(s_tsf.threadMgr->CreateDocumentMgr(&s_tsf.gameDoc)))
        s_tsf.gameDoc = nullptr;
    s_tsf.uiSink = new CCtfUiElementSink;
    if (!Succeeded(s_tsf.uiSink->Advise(s_tsf.threadMgr)))
        return false;
    if (!Create(CLSID_TF_InputProcessorProfiles, &s_tsf.profiles))
        return false;
    s_tsf.profileSink = new CCtfProfileSink;
    return Succeeded(s_tsf.profileSink->Advise(s_tsf.threadMgr));
}
}  // namespace

bool CtfInit() {
    s_tsf.shuttingDown = false;
    s_tsf.secondFlag = 1;
    if (Start())
        return true;
    // The manager's side runs alone: what was made goes now, not at a shutdown that will not
    // come for this side.
    CtfShutdown();
    s_tsf.shuttingDown = false;
    return false;
}

void CtfAttachWindow(WndHandle window) {
    s_tsf.window = window;
    ITfThreadMgrEx* ex = TxtQuery<ITfThreadMgrEx>(s_tsf.threadMgr);
    if (!ex)
        return;
    TfClientId client = TF_CLIENTID_NULL;
    ex->ActivateEx(&client, TF_TMAE_UIELEMENTENABLEDONLY);
    ex->Release();
    if (!s_tsf.store) {
        s_tsf.store = new CCtfTextStore(window, &s_poster);
        if (s_tsf.gameDoc)
            s_tsf.store->Attach(s_tsf.gameDoc, client, s_tsf.categories, s_tsf.displayAttrs);
    }
    if (!s_tsf.compartmentSink)
        s_tsf.compartmentSink = new CCtfCompartmentSink(OnCompartmentChange, nullptr);
    WatchCompartments();
}

void CtfShutdown() {
    s_tsf.shuttingDown = true;
    if (s_tsf.store) {
        s_tsf.store->Detach();
        s_tsf.store->Release();
        s_tsf.store = nullptr;
    }
    TxtRelease(s_tsf.displayAttrs);
    if (s_tsf.threadMgr)
        s_tsf.threadMgr->SetFocus(nullptr);
    TxtRelease(s_tsf.emptyDoc);
    if (s_tsf.gameDoc)
        s_tsf.gameDoc->Pop(TF_POPF_ALL);
    TxtRelease(s_tsf.gameDoc);
    TxtRelease(s_tsf.pump);
    TxtRelease(s_tsf.keystrokes);
    TxtRelease(s_tsf.categories);
    if (s_tsf.uiSink) {
        s_tsf.uiSink->Unadvise();
        s_tsf.uiSink->Release();
        s_tsf.uiSink = nullptr;
    }
    if (s_tsf.profileSink) {
        s_tsf.profileSink->Unadvise();
        s_tsf.profileSink->Release();
        s_tsf.profileSink = nullptr;
    }
    if (s_tsf.compartmentSink) {
        s_tsf.compartmentSink->UnwatchAll();
        s_tsf.compartmentSink->Release();
        s_tsf.compartmentSink = nullptr;
    }
    TxtRelease(s_tsf.profiles);
    if (s_tsf.threadMgr)
        s_tsf.threadMgr->Deactivate();
    TxtRelease(s_tsf.threadMgr);
    if (s_tsf.coInitialized)
        TxtGetProvider()->CoUninitialize();
    s_tsf.coInitialized = false;
    s_tsf.enabled = false;
    s_tsf.ownUi = false;
    s_tsf.window = nullptr;
}

// ---- Focus and keys ---------------------------------------------------------------------------------
void CtfEnable() {
    if (!s_tsf.threadMgr)
        return;
    s_tsf.threadMgr->SetFocus(s_tsf.gameDoc);
    s_tsf.enabled = true;
    LANGID langId = 0;
    if (CurrentLanguage(&langId))
        PostState(ReadOpen(langId), langId);
}

void CtfDisable() {
    if (!s_tsf.threadMgr)
        return;
    s_tsf.threadMgr->SetFocus(s_tsf.emptyDoc);
    s_tsf.enabled = false;
}

void CtfSetFocus() {
    if (s_tsf.threadMgr)
        s_tsf.threadMgr->SetFocus(s_tsf.enabled ? s_tsf.gameDoc : s_tsf.emptyDoc);
}

void CtfSetFullScreen(bool fullScreen) {
    const bool ownUi = !fullScreen;
    if (ownUi == s_tsf.ownUi)
        return;
    s_tsf.ownUi = ownUi;
    if (s_tsf.store) {
        s_tsf.store->ClearComposing();
        s_tsf.store->TerminateCompositions();
    }
}

bool CtfPeekMessage(WndMsg* msg) {
    bool result = false;
    return s_tsf.pump &&
           s_tsf.pump->PeekMessageA(msg, nullptr, 0, 0, PM_NOREMOVE, &result) == S_OK && result;
}

bool CtfGetMessage(WndMsg* msg, bool* eaten) {
    *eaten = false;
    bool result = false;
    // The frame takes what is there and never waits in the pump.
    if (!s_tsf.pump || s_tsf.pump->PeekMessageA(msg, nullptr, 0, 0, PM_REMOVE, &result) != S_OK)
        return false;
    if (!result || !s_tsf.keystrokes)
        return result;
    bool eat = false;
    if (msg->message == WM_KEYDOWN) {
        if (s_tsf.keystrokes->TestKeyDown(msg->wParam, msg->lParam, &eat) == S_OK && eat) {
            eat = false;
            *eaten = s_tsf.keystrokes->KeyDown(msg->wParam, msg->lParam, &eat) == S_OK && eat;
        }
    } else if (msg->message == WM_KEYUP) {
        if (s_tsf.keystrokes->TestKeyUp(msg->wParam, msg->lParam, &eat) == S_OK && eat) {
            eat = false;
            *eaten = s_tsf.keystrokes->KeyUp(msg->wParam, msg->lParam, &eat) == S_OK && eat;
        }
    }
    return result;
}

// ---- Candidate commands -----------------------------------------------------------------------------
namespace {
// The shown candidate list's behaviour; E_FAIL when there is none.
HRESULT WithShownCandidates(HRESULT (*act)(ITfCandidateListUIElementBehavior*, u32), u32 value) {
    if (!s_tsf.uiSink || !s_tsf.uiSink->Shown())
        return S_OK;
    ITfUIElementMgr* manager = TxtQuery<ITfUIElementMgr>(s_tsf.threadMgr);
    ITfUIElement* element = nullptr;
    if (!manager || !Succeeded(manager->GetUIElement(s_tsf.uiSink->Current(), &element)) ||
        !element) {
        TxtRelease(manager);
        return E_FAIL;
    }
    manager->Release();
    auto* behavior = TxtQuery<ITfCandidateListUIElementBehavior>(element);
    element->Release();
    if (!behavior)
        return E_FAIL;
    const HRESULT hr = act(behavior, value);
    behavior->Release();
    return hr;
}
}  // namespace

HRESULT CtfAbortCandidates() {
    return WithShownCandidates([](ITfCandidateListUIElementBehavior* b, u32) { return b->Abort(); },
                               0);
}

HRESULT CtfSelectCandidate(u32 index) {
    return WithShownCandidates(
        [](ITfCandidateListUIElementBehavior* b, u32 i) { return b->SetSelection(i); }, index);
}

// ---- Text store services ------------------------------------------------------------------------------
void CtfSetText(const wchar* text, u32 count) {
    if (s_tsf.store)
        s_tsf.store->SetText(text, count);
}

void CtfSetSelection(u32 caret, u32 start, u32 end) {
    if (s_tsf.store)
        s_tsf.store->SetSelection(caret, start, end);
}

void CtfSetTextRect(i32 left, i32 top, i32 right, i32 bottom) {
    if (s_tsf.store)
        s_tsf.store->SetTextRect(left, top, right, bottom);
}

void CtfTerminateCompositions() {
    if (s_tsf.store)
        s_tsf.store->TerminateCompositions();
}
