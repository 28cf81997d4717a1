// Engine/Input/IME/CtfTextStore.h
// The document text services edit: the focused edit control's text, selection and rectangle,
// the locks of the store protocol, the composition as the text service moves it, and the display
// attributes of the composition. Not for other modules.
//
// Threads: the window thread only (the framework calls in from its message pump).
// Ownership: counted; the creator holds the first reference. Failure: result codes; nothing that
// comes from a text service asserts.
#pragma once

#include "Core/Collections/Array.h"
#include "Engine/Input/IME/Ime.h"

class CCtfTextEditSink;

// Where the store's records go (the engine's queue, unless shutdown has begun).
class ICtfStorePoster {
public:
    virtual void PostSelection(u32 caret, u32 start, u32 end) = 0;
    // The record (MemAlloc) passes to the poster.
    virtual void PostComposition(void* record) = 0;
    virtual bool ShuttingDown() = 0;

protected:
    ~ICtfStorePoster() = default;
};

class CCtfTextStore final : public ITextStoreACP, public ITfContextOwnerCompositionSink {
public:
    CCtfTextStore(WndHandle window, ICtfStorePoster* poster);

    // Makes the context over the store, pushes it and follows its edits. The managers serve the
    // display attributes (either may be null: no attributes are read).
    HRESULT Attach(ITfDocumentMgr* documentMgr, TfClientId client, ITfCategoryMgr* categories,
                   ITfDisplayAttributeMgr* attributes);
    void Detach();

    // The game's side.
    void SetText(const wchar* text, u32 count);
    void SetSelection(u32 caret, u32 start, u32 end);
    void SetTextRect(i32 left, i32 top, i32 right, i32 bottom);
    void TerminateCompositions();
    void ClearComposing() { m_composing = false; }

    // IUnknown
    HRESULT QueryInterface(const GUID& iid, void** out) override;
    u32 AddRef() override;
    u32 Release() override;

    // ITextStoreACP
    HRESULT AdviseSink(const GUID& iid, IUnknown* sink, u32 mask) override;
    HRESULT UnadviseSink(IUnknown* sink) override;
    HRESULT RequestLock(u32 flags, HRESULT* session) override;
    HRESULT GetStatus(TS_STATUS* out) override;
    HRESULT QueryInsert(i32 start, i32 end, u32 count, i32* resultStart, i32* resultEnd) override;
    HRESULT GetSelection(u32 index, u32 count, TS_SELECTION_ACP* out, u32* fetched) override;
    HRESULT SetSelection(u32 count, const TS_SELECTION_ACP* selection) override;
    HRESULT GetText(i32 start, i32 end, wchar* text, u32 textSize, u32* textReturned,
                    TS_RUNINFO* runs, u32 runSize, u32* runsReturned, i32* next) override;
    HRESULT SetText(u32 flags, i32 start, i32 end, const wchar* text, u32 count,
                    TS_TEXTCHANGE* change) override;
    HRESULT GetFormattedText(i32 start, i32 end, IDataObject** out) override;
    HRESULT GetEmbedded(i32 position, const GUID& service, const GUID& iid,
                        IUnknown** out) override;
    HRESULT QueryInsertEmbedded(const GUID* service, const FORMATETC* format,
                                bool* insertable) override;
    HRESULT InsertEmbedded(u32 flags, i32 start, i32 end, IDataObject* object,
                           TS_TEXTCHANGE* change) override;
    HRESULT InsertTextAtSelection(u32 flags, const wchar* text, u32 count, i32* start, i32* end,
                                  TS_TEXTCHANGE* change) override;
    HRESULT InsertEmbeddedAtSelection(u32 flags, IDataObject* object, i32* start, i32* end,
                                      TS_TEXTCHANGE* change) override;
    HRESULT RequestSupportedAttrs(u32 flags, u32 count, const GUID* ids) override;
    HRESULT RequestAttrsAtPosition(i32 position, u32 count, const GUID* ids, u32 flags) override;
    HRESULT RequestAttrsTransitionsAtPosition(i32 position, u32 count, const GUID* ids,
                                              u32 flags) override;
    HRESULT FindNextAttrTransition(i32 start, i32 halt, u32 count, const GUID* ids, u32 flags,
                                   i32* next, bool* found, i32* offset) override;
    HRESULT RetrieveRequestedAttrs(u32 count, TS_ATTRVAL* values, u32* fetched) override;
    HRESULT GetEndACP(i32* out) override;
    HRESULT GetActiveView(u32* out) override;
    HRESULT GetACPFromPoint(u32 view, const TxtPoint* point, u32 flags, i32* out) override;
    HRESULT GetTextExt(u32 view, i32 start, i32 end, WndRect* rect, bool* clipped) override;
    HRESULT GetScreenExt(u32 view, WndRect* rect) override;
    HRESULT GetWnd(u32 view, WndHandle* out) override;

    // ITfContextOwnerCompositionSink
    HRESULT OnStartComposition(ITfCompositionView* view, bool* ok) override;
    HRESULT OnUpdateComposition(ITfCompositionView* view, ITfRange* newRange) override;
    HRESULT OnEndComposition(ITfCompositionView* view) override;

    // The end of every edit session (the text edit sink's callback).
    void OnEndEdit(ITfEditRecord* record);

    // For tests and the manager: the mirrored state.
    u32 TextLength() const { return m_text.Count() - 1; }
    const wchar* Text() const { return m_text.Ptr(); }
    bool Composing() const { return m_composing; }
    u32 Caret() const { return m_caret; }
    u32 SelectionStart() const { return m_selStart; }
    u32 SelectionEnd() const { return m_selEnd; }
    // An ImeCompositionInfo of the current state (MemAlloc).
    void* Snapshot() const;

private:
    struct Attr {
        u32 state;  // bit 0 requested, bit 2 the default is wanted
        GUID id;
        VARIANT current;
        VARIANT fallback;
    };

    ~CCtfTextStore();
    void AfterLock();
    bool HasLock() const { return m_lockHeld; }
    bool HasReadLock() const { return m_lockHeld && (m_lockFlags & TS_LF_READ); }
    void ReadAttributes(ITfEditRecord* record);

    u32 m_refs = 1;
    WndHandle m_window;
    ICtfStorePoster* m_poster;
    IUnknown* m_sinkUnknown = nullptr;
    ITextStoreACPSink* m_sink = nullptr;
    u32 m_sinkMask = 0;
    ITextStoreACPServices* m_services = nullptr;
    bool m_lockHeld = false;
    u32 m_lockFlags = 0;
    bool m_upgradePending = false;
    bool m_layoutChanged = false;
    Attr m_attrs[3];
    ITfContext* m_context = nullptr;
    TfClientId m_client = 0;
    TfEditCookie m_editCookie = 0;
    CCtfTextEditSink* m_editSink = nullptr;
    ITfCategoryMgr* m_categories = nullptr;
    ITfDisplayAttributeMgr* m_displayAttrs = nullptr;
    bool m_composing = false;
    wchar m_compString[IME_STRING_MAX + 1] = {};
    u32 m_compLength = 0;
    u32 m_compStart = 0;
    u32 m_compEnd = 0;
    bool m_attrsValid = false;
    // Codes by position from the composition start (the composition is at most 255 units).
    u32 m_codes[IME_ATTR_RUNS] = {};
    TArray<wchar> m_text;
    u32 m_selStart = 0;
    u32 m_selEnd = 0;
    u32 m_caret = 0;
    bool m_interim = false;
    WndRect m_rect{};
};
