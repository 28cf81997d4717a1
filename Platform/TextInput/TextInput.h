// Platform/TextInput/TextInput.h
// The text input services the client was written for: the input-method manager (a table of entry
// points read from its library, any of which may be missing), input-method files with their
// versions and optional exports, keyboard layouts as handle values, and the text-services
// framework as C++ interfaces with reference counts, interface ids and result codes. None of them
// exists on this machine: the null back end finds no input-method manager and creates no
// framework object, so text input runs without an input method; tests install a provider of their
// own (Platform/TextInput/Testing) with scriptable input contexts and a scripted text service.
// Code pages (lead bytes, narrow text to wide and back) come from iconv for every provider.
//
// Index: results and small types - window messages and input-method constants - the input-method
// manager - candidate lists - input-method modules - text services: interfaces - code pages -
// global memory and strings - providers.
//
// Threads: the provider is installed before the window thread starts text input; everything else
// belongs to that thread (the framework calls its sinks from inside its message pump). Objects:
// every interface pointer handed out carries one reference, which its receiver releases.
// Failure: HRESULT codes as the framework gives them; missing entry points are null.
#pragma once

#include "Core/Basics/Guid.h"
#include "Core/Basics/Types.h"
#include "Platform/Window/Window.h"

// ---------------------------------------------------------------------------------------------
// Results and small types
// ---------------------------------------------------------------------------------------------
using HRESULT = i32;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002);
constexpr HRESULT E_FAIL = HRESULT(0x80004005);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFF);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000E);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154);
constexpr HRESULT TS_E_INVALIDPOS = HRESULT(0x80040200);
constexpr HRESULT TS_E_NOLOCK = HRESULT(0x80040201);
constexpr HRESULT TS_E_NOLAYOUT = HRESULT(0x80040206);
constexpr HRESULT TS_E_SYNCHRONOUS = HRESULT(0x80040208);
constexpr HRESULT TS_S_ASYNC = HRESULT(0x00040300);
constexpr HRESULT CONNECT_E_NOCONNECTION = HRESULT(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = HRESULT(0x80040201);
constexpr HRESULT DV_E_TYMED = HRESULT(0x80040069);
constexpr HRESULT DV_E_FORMATETC = HRESULT(0x8004006A);
constexpr HRESULT DV_E_DVASPECT = HRESULT(0x8004006B);
constexpr HRESULT DATA_S_SAMEFORMATETC = HRESULT(0x00040130);
constexpr HRESULT STG_E_MEDIUMFULL = HRESULT(0x80030070);

inline bool Succeeded(HRESULT hr) {
    return hr >= 0;
}

// A keyboard layout handle: the low word is the language id, bits 16-31 the layout (an input
// method of the input-method manager has bits 29-31 set).
using TxtHkl = u32;
using LANGID = u16;

inline u16 TxtLangId(TxtHkl layout) {
    return u16(layout & 0xFFFF);
}
inline u32 TxtPrimaryLanguage(u16 langId) {
    return langId & 0x3FF;
}
inline u32 TxtSubLanguage(u16 langId) {
    return langId >> 10;
}

// ---------------------------------------------------------------------------------------------
// Window messages and input-method constants
// ---------------------------------------------------------------------------------------------
enum : u32 {
    WM_INPUTLANGCHANGE = 0x0051,   // lParam: the new layout
    WM_IME_STARTCOMPOSITION = 0x010D,
    WM_IME_ENDCOMPOSITION = 0x010E,
    WM_IME_COMPOSITION = 0x010F,   // lParam: GCS_* flags of what changed
    WM_IME_SETCONTEXT = 0x0281,    // wParam: 1 active
    WM_IME_NOTIFY = 0x0282,        // wParam: IMN_*; lParam: the candidate lists' bits, or data
};

// What a composition message reports, and what ImmGetCompositionString reads.
enum : u32 {
    GCS_COMPSTR = 0x0008,
    GCS_COMPATTR = 0x0010,
    GCS_COMPCLAUSE = 0x0020,
    GCS_CURSORPOS = 0x0080,
    GCS_RESULTSTR = 0x0800,
};
constexpr i32 IMM_ERROR_NODATA = -1;
constexpr i32 IMM_ERROR_GENERAL = -2;

// Notifications (wParam of WM_IME_NOTIFY).
enum : u32 {
    IMN_CLOSESTATUSWINDOW = 0x1,
    IMN_OPENSTATUSWINDOW = 0x2,
    IMN_CHANGECANDIDATE = 0x3,
    IMN_CLOSECANDIDATE = 0x4,
    IMN_OPENCANDIDATE = 0x5,
    IMN_SETCONVERSIONMODE = 0x6,
    IMN_SETOPENSTATUS = 0x8,
    IMN_PRIVATE = 0xE,
};

// Actions of ImmNotifyIME.
enum : u32 {
    NI_CLOSECANDIDATE = 0x11,
    NI_SELECTCANDIDATESTR = 0x12,
    NI_COMPOSITIONSTR = 0x15,
    NI_SETCANDIDATE_PAGESTART = 0x16,
    CPS_COMPLETE = 0x1,
    CPS_CANCEL = 0x4,
};

constexpr u32 IME_CMODE_NATIVE = 0x1;
constexpr u32 LOCALE_IDEFAULTANSICODEPAGE = 0x1004;

// ---------------------------------------------------------------------------------------------
// The input-method manager
// ---------------------------------------------------------------------------------------------
struct TxtImc;
struct TxtImcc;
using HIMC = TxtImc*;    // an input context; null is none
using HIMCC = TxtImcc*;  // a component of one (its private data)

// The part of a locked input context the client reads.
struct INPUTCONTEXT {
    WndHandle hWnd;
    bool fOpen;
    HIMCC hPrivate;
};

// The manager's entry points as its library exports them. Any of them may be null (missing
// from the library); a caller skips what is missing. Strings are bytes: UTF-16 for the W forms,
// the layout's code page for the A forms; the composition string functions return the bytes
// copied (the bytes needed for a null buffer), the cursor position for GCS_CURSORPOS, or an
// IMM_ERROR_* code.
struct ImmApi {
    HIMC (*ImmGetContext)(WndHandle window);
    INPUTCONTEXT* (*ImmLockIMC)(HIMC context);
    bool (*ImmUnlockIMC)(HIMC context);
    bool (*ImmReleaseContext)(WndHandle window, HIMC context);
    // Returns the context the window had.
    HIMC (*ImmAssociateContext)(WndHandle window, HIMC context);
    HIMC (*ImmCreateContext)();
    bool (*ImmDestroyContext)(HIMC context);
    void* (*ImmLockIMCC)(HIMCC component);
    bool (*ImmUnlockIMCC)(HIMCC component);
    u32 (*ImmGetIMCCSize)(HIMCC component);
    bool (*ImmGetConversionStatus)(HIMC context, u32* conversion, u32* sentence);
    bool (*ImmGetOpenStatus)(HIMC context);
    i32 (*ImmGetCompositionStringW)(HIMC context, u32 index, void* buffer, u32 bytes);
    // A candidate list block (below); returns its bytes (needed for a null buffer), 0 for none.
    u32 (*ImmGetCandidateListW)(HIMC context, u32 index, void* list, u32 bytes);
    i32 (*ImmGetCompositionStringA)(HIMC context, u32 index, void* buffer, u32 bytes);
    u32 (*ImmGetCandidateListA)(HIMC context, u32 index, void* list, u32 bytes);
    // The input method's file name for the layout (at most chars - 1 characters); 0 for none.
    u32 (*ImmGetIMEFileNameA)(TxtHkl layout, char* name, u32 chars);
    // The key behind the last processed key (VK_PROCESSKEY) of the window.
    u32 (*ImmGetVirtualKey)(WndHandle window);
    bool (*ImmNotifyIME)(HIMC context, u32 action, u32 index, u32 value);
    bool (*ImmDisableTextFrameService)(u32 threadId);
    void (*CtfImmRestoreToolbarWnd)(u32 flags);
    u32 (*CtfImmHideToolbarWnd)();
};

// ---------------------------------------------------------------------------------------------
// Candidate lists
// ---------------------------------------------------------------------------------------------
// A candidate list block, little-endian: u32 size, style, count, selection, page start, page
// size, then count u32 offsets (from the block's start) of zero-terminated strings (UTF-16 in the
// W form, code-page bytes in the A form).
constexpr u32 CANDIDATELIST_HEADER_BYTES = 24;

struct TxtCandidateList {
    u32 style;
    u32 count;      // the candidates whose offsets lie inside the block
    u32 selection;
    u32 pageStart;
    u32 pageSize;
};

// Writes a W-form list of the strings (UTF-16, each count characters) into out; returns the
// block's bytes, which are also returned (nothing written) when out is too small or null.
u32 TxtCandidateListWrite(const TxtCandidateList& header, const wchar* const* strings,
                          const u32* lengths, void* out, u32 outBytes);
// The same in the A form: the strings as code-page bytes.
u32 TxtCandidateListWriteNarrow(const TxtCandidateList& header, const u8* const* strings,
                                const u32* lengths, void* out, u32 outBytes);
// Reads the header of a block the manager gave. False when the header does not fit. The count is
// cut to the offsets that fit in the block.
bool TxtCandidateListRead(const void* block, u32 bytes, TxtCandidateList* out);
// Candidate index of a block: its units (UTF-16 units, or bytes when narrow) up to its terminator
// or the end of the block, at most max; the units are copied to dst when it is given. 0 for an
// offset outside the block.
u32 TxtCandidateListString(const void* block, u32 bytes, u32 index, bool narrow, void* dst,
                           u32 max);

// ---------------------------------------------------------------------------------------------
// Input-method modules
// ---------------------------------------------------------------------------------------------
// The optional exports an input method's own library may have.
struct ImeModuleApi {
    // The reading string: called with no buffer it returns the length; with a buffer of bufChars
    // it copies at most that many characters and returns the length. errorIndex: the character at
    // the cursor or in error; vertical: the reading is drawn top to bottom; maxLength: the
    // longest reading.
    u32 (*GetReadingString)(HIMC context, u32 bufChars, wchar* buffer, i32* errorIndex,
                            bool* vertical, u32* maxLength);
    bool (*ShowReadingWindow)(HIMC context, bool show);
};

// ---------------------------------------------------------------------------------------------
// Text services: interfaces
// ---------------------------------------------------------------------------------------------
// Ids of this stand-in's interfaces and classes (the framework's own ids are not needed here).
constexpr GUID TxtOwnId(u32 n) {
    return GUID{0x4F760000u + n, 0x5478, 0x4E49, {0x9D, 0x3A, 0x7E, 0x0A, 0x5C, 0x1B, 0x2D, 0x01}};
}

// Ids the text services and the client agree on.
constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID GUID_COMPARTMENT_KEYBOARD_OPENCLOSE = {
    0x58273AAD, 0x01BB, 0x4164, {0x95, 0xC6, 0x75, 0x5B, 0xA0, 0xB5, 0x16, 0x2D}};
constexpr GUID GUID_TFCAT_TIP_KEYBOARD = {
    0x34745C63, 0xB2F0, 0x4784, {0x8B, 0x67, 0x5E, 0x12, 0xC8, 0x70, 0x1A, 0x31}};
constexpr GUID GUID_PROP_ATTRIBUTE = {
    0x34B45670, 0x7526, 0x11D2, {0xA1, 0x47, 0x00, 0x10, 0x5A, 0x27, 0x99, 0xB5}};
constexpr GUID GUID_PROP_MODEBIAS = {
    0x372E0716, 0x974F, 0x40AC, {0xA0, 0x88, 0x08, 0xCD, 0xC9, 0x2E, 0xBF, 0xBC}};
constexpr GUID TSATTRID_Text_Orientation = {
    0x6BAB707F, 0x8785, 0x4C39, {0x8B, 0x52, 0x96, 0xF8, 0x78, 0x30, 0x3F, 0xFB}};
constexpr GUID TSATTRID_Text_VerticalWriting = {
    0x6BBA8195, 0x046F, 0x4EA9, {0xB3, 0x11, 0x97, 0xFD, 0x66, 0xC4, 0x27, 0x4B}};

constexpr GUID CLSID_TF_ThreadMgr = TxtOwnId(0x100);
constexpr GUID CLSID_TF_CategoryMgr = TxtOwnId(0x101);
constexpr GUID CLSID_TF_DisplayAttributeMgr = TxtOwnId(0x102);
constexpr GUID CLSID_TF_InputProcessorProfiles = TxtOwnId(0x103);

using TfClientId = u32;
using TfEditCookie = u32;
using TfGuidAtom = u32;
constexpr TfClientId TF_CLIENTID_NULL = 0;
constexpr TfGuidAtom TF_INVALID_GUIDATOM = 0;
constexpr u32 TF_INVALID_COOKIE = 0xFFFFFFFF;

enum : u32 {
    TF_TMAE_UIELEMENTENABLEDONLY = 0x4,
    TF_POPF_ALL = 0x1,
    TF_IPSINK_FLAG_ACTIVE = 0x1,
    TF_PROFILETYPE_INPUTPROCESSOR = 0x1,
    TF_PROFILETYPE_KEYBOARDLAYOUT = 0x2,
    // What changed in a candidate list element (GetUpdatedFlags).
    TF_CLUIE_DOCUMENTMGR = 0x1,
    TF_CLUIE_COUNT = 0x2,
    TF_CLUIE_SELECTION = 0x4,
    TF_CLUIE_STRING = 0x8,
    TF_CLUIE_PAGEINDEX = 0x10,
    TF_CLUIE_CURRENTPAGE = 0x20,
    // Message pump removal.
    PM_NOREMOVE = 0x0,
    PM_REMOVE = 0x1,
};

// Text store constants.
enum : u32 {
    TS_LF_SYNC = 0x1,
    TS_LF_READ = 0x2,
    TS_LF_READWRITE = 0x6,
    TS_SS_NOHIDDENTEXT = 0x2,
    TS_AE_NONE = 0,
    TS_AE_START = 1,
    TS_AE_END = 2,
    TS_IAS_NOQUERY = 0x1,
    TS_IAS_QUERYONLY = 0x2,
    TS_RT_PLAIN = 0,
    TS_LC_CHANGE = 1,
    TS_ATTR_FIND_WANT_VALUE = 0x8,
    TS_DEFAULT_SELECTION = 0xFFFFFFFF,
};

// Data objects.
enum : u32 {
    CF_UNICODETEXT = 13,
    DVASPECT_CONTENT = 1,
    TYMED_NULL = 0,
    TYMED_HGLOBAL = 1,
    TYMED_FILE = 2,
    TYMED_ISTREAM = 4,
};

// A tagged value (the kinds the client reads and writes).
enum : u16 {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BOOL = 11,
};
struct VARIANT {
    u16 vt;
    i32 lVal;      // VT_I4
    i16 boolVal;   // VT_BOOL: -1 true, 0 false
};

struct TS_STATUS {
    u32 dwDynamicFlags;
    u32 dwStaticFlags;
};
struct TS_SELECTIONSTYLE {
    u32 ase;  // TS_AE_*
    bool fInterimChar;
};
struct TS_SELECTION_ACP {
    i32 acpStart;
    i32 acpEnd;
    TS_SELECTIONSTYLE style;
};
struct TS_RUNINFO {
    u32 uCount;
    u32 type;
};
struct TS_TEXTCHANGE {
    i32 acpStart;
    i32 acpOldEnd;
    i32 acpNewEnd;
};
struct TS_ATTRVAL {
    GUID idAttr;
    u32 dwOverlapId;
    VARIANT varValue;
};
struct TF_DISPLAYATTRIBUTE {
    u32 bAttr;  // the input-method attribute code (0 input ... 5 fixed converted)
};
struct TxtPoint {
    i32 x, y;
};

// Global memory blocks (the data object's medium).
struct TxtGlobalBlock;
using HGLOBAL = TxtGlobalBlock*;

class IUnknown;
struct FORMATETC {
    u32 cfFormat;
    void* ptd;  // target device; null
    u32 dwAspect;
    i32 lindex;
    u32 tymed;
};
struct STGMEDIUM {
    u32 tymed;
    HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;
};

// Text returned by the framework: allocated with TxtStringAlloc, freed with TxtStringFree.
using BSTR = wchar*;

class IUnknown {
public:
    static constexpr GUID IID = {0x00000000, 0x0000, 0x0000,
                                 {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual u32 AddRef() = 0;
    virtual u32 Release() = 0;

protected:
    ~IUnknown() = default;
};

// QueryInterface of an object that offers one interface I besides IUnknown.
template <class I>
HRESULT TxtQueryOne(I* self, const GUID& iid, void** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (iid != IUnknown::IID && iid != I::IID)
        return E_NOINTERFACE;
    *out = self;
    self->AddRef();
    return S_OK;
}

// Asks the object for an interface: a counted pointer, or null.
template <class T>
T* TxtQuery(IUnknown* object) {
    void* out = nullptr;
    if (!object || !Succeeded(object->QueryInterface(T::IID, &out)))
        return nullptr;
    return static_cast<T*>(out);
}

// Releases and forgets a pointer.
template <class T>
void TxtRelease(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

class ITfSource : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(1);
    virtual HRESULT AdviseSink(const GUID& iid, IUnknown* sink, u32* cookie) = 0;
    virtual HRESULT UnadviseSink(u32 cookie) = 0;

protected:
    ~ITfSource() = default;
};

class ITfRange : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(2);

protected:
    ~ITfRange() = default;
};

class ITfRangeACP : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(3);
    virtual HRESULT GetExtent(i32* start, i32* length) = 0;

protected:
    ~ITfRangeACP() = default;
};

class IEnumTfRanges : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(4);
    // Up to count ranges (each counted); S_FALSE when fewer were left.
    virtual HRESULT Next(u32 count, ITfRange** ranges, u32* fetched) = 0;

protected:
    ~IEnumTfRanges() = default;
};

class ITfProperty : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(5);
    // The ranges of the property's values that meet target (all of them when target is null).
    virtual HRESULT EnumRanges(TfEditCookie cookie, IEnumTfRanges** out, ITfRange* target) = 0;
    virtual HRESULT GetValue(TfEditCookie cookie, ITfRange* range, VARIANT* value) = 0;

protected:
    ~ITfProperty() = default;
};

class ITfEditRecord : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(6);
    // The ranges whose text or whose values of the given properties changed in the edit.
    virtual HRESULT GetTextAndPropertyUpdates(u32 flags, const GUID* const* properties, u32 count,
                                              IEnumTfRanges** out) = 0;

protected:
    ~ITfEditRecord() = default;
};

class ITfContext : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(7);
    virtual HRESULT GetProperty(const GUID& property, ITfProperty** out) = 0;

protected:
    ~ITfContext() = default;
};

class ITfCompositionView : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(8);
    virtual HRESULT GetRange(ITfRange** out) = 0;

protected:
    ~ITfCompositionView() = default;
};

class ITfContextOwnerCompositionServices : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(9);
    // Ends the composition; null ends every composition of the context.
    virtual HRESULT TerminateComposition(ITfCompositionView* view) = 0;

protected:
    ~ITfContextOwnerCompositionServices() = default;
};

class ITfContextOwnerCompositionSink : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(10);
    virtual HRESULT OnStartComposition(ITfCompositionView* view, bool* ok) = 0;
    virtual HRESULT OnUpdateComposition(ITfCompositionView* view, ITfRange* newRange) = 0;
    virtual HRESULT OnEndComposition(ITfCompositionView* view) = 0;

protected:
    ~ITfContextOwnerCompositionSink() = default;
};

class ITfTextEditSink : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(11);
    virtual HRESULT OnEndEdit(ITfContext* context, TfEditCookie readOnlyCookie,
                              ITfEditRecord* record) = 0;

protected:
    ~ITfTextEditSink() = default;
};

class ITfDocumentMgr : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(12);
    // store: the text store (ITextStoreACP) the context is made over.
    virtual HRESULT CreateContext(TfClientId client, u32 flags, IUnknown* store,
                                  ITfContext** context, TfEditCookie* cookie) = 0;
    virtual HRESULT Push(ITfContext* context) = 0;
    virtual HRESULT Pop(u32 flags) = 0;
    virtual HRESULT GetTop(ITfContext** out) = 0;

protected:
    ~ITfDocumentMgr() = default;
};

class ITfThreadMgr : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(13);
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT CreateDocumentMgr(ITfDocumentMgr** out) = 0;
    virtual HRESULT SetFocus(ITfDocumentMgr* documentMgr) = 0;
    virtual HRESULT GetFocus(ITfDocumentMgr** out) = 0;

protected:
    ~ITfThreadMgr() = default;
};

class ITfThreadMgrEx : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(14);
    virtual HRESULT ActivateEx(TfClientId* client, u32 flags) = 0;

protected:
    ~ITfThreadMgrEx() = default;
};

class ITfKeystrokeMgr : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(15);
    virtual HRESULT TestKeyDown(u64 wParam, i64 lParam, bool* eaten) = 0;
    virtual HRESULT TestKeyUp(u64 wParam, i64 lParam, bool* eaten) = 0;
    virtual HRESULT KeyDown(u64 wParam, i64 lParam, bool* eaten) = 0;
    virtual HRESULT KeyUp(u64 wParam, i64 lParam, bool* eaten) = 0;

protected:
    ~ITfKeystrokeMgr() = default;
};

class ITfMessagePump : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(16);
    // *result: a message was taken (PeekMessageA) or a message other than WM_QUIT was (GetMessageA).
    virtual HRESULT PeekMessageA(WndMsg* msg, WndHandle window, u32 first, u32 last, u32 remove,
                                 bool* result) = 0;
    virtual HRESULT GetMessageA(WndMsg* msg, WndHandle window, u32 first, u32 last,
                                bool* result) = 0;

protected:
    ~ITfMessagePump() = default;
};

class ITfCategoryMgr : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(17);
    virtual HRESULT RegisterGUID(const GUID& guid, TfGuidAtom* atom) = 0;
    virtual HRESULT GetGUID(TfGuidAtom atom, GUID* guid) = 0;

protected:
    ~ITfCategoryMgr() = default;
};

class ITfDisplayAttributeInfo : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(18);
    virtual HRESULT GetAttributeInfo(TF_DISPLAYATTRIBUTE* out) = 0;

protected:
    ~ITfDisplayAttributeInfo() = default;
};

class ITfDisplayAttributeMgr : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(19);
    virtual HRESULT GetDisplayAttributeInfo(const GUID& guid, ITfDisplayAttributeInfo** out,
                                            GUID* owner) = 0;

protected:
    ~ITfDisplayAttributeMgr() = default;
};

class ITfInputProcessorProfiles : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(20);
    virtual HRESULT GetCurrentLanguage(LANGID* out) = 0;

protected:
    ~ITfInputProcessorProfiles() = default;
};

class ITfUIElement : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(21);
    virtual HRESULT GetGUID(GUID* out) = 0;

protected:
    ~ITfUIElement() = default;
};

class ITfUIElementMgr : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(22);
    virtual HRESULT GetUIElement(u32 id, ITfUIElement** out) = 0;

protected:
    ~ITfUIElementMgr() = default;
};

class ITfCandidateListUIElement : public ITfUIElement {
public:
    static constexpr GUID IID = TxtOwnId(23);
    virtual HRESULT GetUpdatedFlags(u32* flags) = 0;
    virtual HRESULT GetCount(u32* count) = 0;
    virtual HRESULT GetSelection(u32* index) = 0;
    virtual HRESULT GetString(u32 index, BSTR* out) = 0;
    // The start of each page: with index null only *pageCount is filled; else up to size starts.
    virtual HRESULT GetPageIndex(u32* index, u32 size, u32* pageCount) = 0;
    virtual HRESULT SetPageIndex(const u32* index, u32 pageCount) = 0;
    virtual HRESULT GetCurrentPage(u32* page) = 0;

protected:
    ~ITfCandidateListUIElement() = default;
};

class ITfCandidateListUIElementBehavior : public ITfCandidateListUIElement {
public:
    static constexpr GUID IID = TxtOwnId(24);
    virtual HRESULT SetSelection(u32 index) = 0;
    virtual HRESULT Finalize() = 0;
    virtual HRESULT Abort() = 0;

protected:
    ~ITfCandidateListUIElementBehavior() = default;
};

class ITfReadingInformationUIElement : public ITfUIElement {
public:
    static constexpr GUID IID = TxtOwnId(25);
    virtual HRESULT GetUpdatedFlags(u32* flags) = 0;
    virtual HRESULT GetString(BSTR* out) = 0;
    virtual HRESULT GetMaxReadingStringLength(u32* out) = 0;
    virtual HRESULT GetErrorIndex(u32* out) = 0;
    virtual HRESULT IsVerticalOrderPreferred(bool* out) = 0;

protected:
    ~ITfReadingInformationUIElement() = default;
};

class ITfUIElementSink : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(26);
    // *show: the text service is to draw the element itself.
    virtual HRESULT BeginUIElement(u32 id, bool* show) = 0;
    virtual HRESULT UpdateUIElement(u32 id) = 0;
    virtual HRESULT EndUIElement(u32 id) = 0;

protected:
    ~ITfUIElementSink() = default;
};

class ITfInputProcessorProfileActivationSink : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(27);
    virtual HRESULT OnActivated(u32 profileType, LANGID langId, const GUID& clsid,
                                const GUID& category, const GUID& profile, TxtHkl layout,
                                u32 flags) = 0;

protected:
    ~ITfInputProcessorProfileActivationSink() = default;
};

class ITfCompartment : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(28);
    virtual HRESULT SetValue(TfClientId client, const VARIANT* value) = 0;
    virtual HRESULT GetValue(VARIANT* out) = 0;

protected:
    ~ITfCompartment() = default;
};

class ITfCompartmentMgr : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(29);
    virtual HRESULT GetCompartment(const GUID& guid, ITfCompartment** out) = 0;

protected:
    ~ITfCompartmentMgr() = default;
};

class ITfCompartmentEventSink : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(30);
    virtual HRESULT OnChange(const GUID& guid) = 0;

protected:
    ~ITfCompartmentEventSink() = default;
};

class ITextStoreACPSink : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(31);
    virtual HRESULT OnTextChange(u32 flags, const TS_TEXTCHANGE* change) = 0;
    virtual HRESULT OnSelectionChange() = 0;
    virtual HRESULT OnLayoutChange(u32 code, u32 view) = 0;
    virtual HRESULT OnStatusChange(u32 flags) = 0;
    virtual HRESULT OnLockGranted(u32 flags) = 0;

protected:
    ~ITextStoreACPSink() = default;
};

// What the framework offers a store beside its sink (asked of the sink; nothing the client calls).
class ITextStoreACPServices : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(32);

protected:
    ~ITextStoreACPServices() = default;
};

class IDataObject : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(33);
    virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(const FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(const FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(const FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, bool release) = 0;
    virtual HRESULT EnumFormatEtc(u32 direction, IUnknown** out) = 0;
    virtual HRESULT DAdvise(const FORMATETC* format, u32 flags, IUnknown* sink, u32* cookie) = 0;
    virtual HRESULT DUnadvise(u32 cookie) = 0;
    virtual HRESULT EnumDAdvise(IUnknown** out) = 0;

protected:
    ~IDataObject() = default;
};

// The document a context is made over (implemented by the client).
class ITextStoreACP : public IUnknown {
public:
    static constexpr GUID IID = TxtOwnId(34);
    virtual HRESULT AdviseSink(const GUID& iid, IUnknown* sink, u32 mask) = 0;
    virtual HRESULT UnadviseSink(IUnknown* sink) = 0;
    virtual HRESULT RequestLock(u32 flags, HRESULT* session) = 0;
    virtual HRESULT GetStatus(TS_STATUS* out) = 0;
    virtual HRESULT QueryInsert(i32 start, i32 end, u32 count, i32* resultStart,
                                i32* resultEnd) = 0;
    virtual HRESULT GetSelection(u32 index, u32 count, TS_SELECTION_ACP* out, u32* fetched) = 0;
    virtual HRESULT SetSelection(u32 count, const TS_SELECTION_ACP* selection) = 0;
    virtual HRESULT GetText(i32 start, i32 end, wchar* text, u32 textSize, u32* textReturned,
                            TS_RUNINFO* runs, u32 runSize, u32* runsReturned, i32* next) = 0;
    virtual HRESULT SetText(u32 flags, i32 start, i32 end, const wchar* text, u32 count,
                            TS_TEXTCHANGE* change) = 0;
    virtual HRESULT GetFormattedText(i32 start, i32 end, IDataObject** out) = 0;
    virtual HRESULT GetEmbedded(i32 position, const GUID& service, const GUID& iid,
                                IUnknown** out) = 0;
    virtual HRESULT QueryInsertEmbedded(const GUID* service, const FORMATETC* format,
                                        bool* insertable) = 0;
    virtual HRESULT InsertEmbedded(u32 flags, i32 start, i32 end, IDataObject* object,
                                   TS_TEXTCHANGE* change) = 0;
    virtual HRESULT InsertTextAtSelection(u32 flags, const wchar* text, u32 count, i32* start,
                                          i32* end, TS_TEXTCHANGE* change) = 0;
    virtual HRESULT InsertEmbeddedAtSelection(u32 flags, IDataObject* object, i32* start,
                                              i32* end, TS_TEXTCHANGE* change) = 0;
    virtual HRESULT RequestSupportedAttrs(u32 flags, u32 count, const GUID* ids) = 0;
    virtual HRESULT RequestAttrsAtPosition(i32 position, u32 count, const GUID* ids,
                                           u32 flags) = 0;
    virtual HRESULT RequestAttrsTransitionsAtPosition(i32 position, u32 count, const GUID* ids,
                                                      u32 flags) = 0;
    virtual HRESULT FindNextAttrTransition(i32 start, i32 halt, u32 count, const GUID* ids,
                                           u32 flags, i32* next, bool* found, i32* offset) = 0;
    virtual HRESULT RetrieveRequestedAttrs(u32 count, TS_ATTRVAL* values, u32* fetched) = 0;
    virtual HRESULT GetEndACP(i32* out) = 0;
    virtual HRESULT GetActiveView(u32* out) = 0;
    virtual HRESULT GetACPFromPoint(u32 view, const TxtPoint* point, u32 flags, i32* out) = 0;
    virtual HRESULT GetTextExt(u32 view, i32 start, i32 end, WndRect* rect, bool* clipped) = 0;
    virtual HRESULT GetScreenExt(u32 view, WndRect* rect) = 0;
    virtual HRESULT GetWnd(u32 view, WndHandle* out) = 0;

protected:
    ~ITextStoreACP() = default;
};

// ---------------------------------------------------------------------------------------------
// Code pages
// ---------------------------------------------------------------------------------------------
// Code page 0 is the system's ANSI code page (1252 here). The names go to iconv as "CP<n>".

// The lead bytes of a double-byte code page: lead[b] for every byte value. False (all clear)
// when iconv does not know the code page.
bool TxtCodePageLeadBytes(u32 codePage, bool lead[256]);
// Narrow text of the code page to UTF-16 (MultiByteToWideChar): every byte sequence that is not
// a character becomes U+FFFD. Returns the units written (at most outChars), or, with no output,
// the units needed. 0 for a code page iconv does not know.
u32 TxtMultiByteToWide(u32 codePage, const u8* bytes, u32 count, wchar* out, u32 outChars);
// UTF-16 to the code page (WideCharToMultiByte): what the code page cannot hold becomes '?'.
// Returns the bytes written (or needed without output).
u32 TxtWideToMultiByte(u32 codePage, const wchar* text, u32 count, u8* out, u32 outBytes);
// The ANSI code page of a language's locale as this machine knows it (932 for Japanese, 936
// Simplified Chinese, 949 Korean, 950 Traditional Chinese, 1252 for the rest).
u32 TxtDefaultAnsiCodePage(u16 langId);

// ---------------------------------------------------------------------------------------------
// Global memory and strings
// ---------------------------------------------------------------------------------------------
enum : u32 {
    GMEM_FIXED = 0x0000,
    GMEM_MOVEABLE = 0x0002,
    GMEM_ZEROINIT = 0x0040,
    GMEM_SHARE = 0x2000,
};
// Null when the block cannot be had.
HGLOBAL TxtGlobalAlloc(u32 flags, u32 bytes);
// The block's bytes; null for a null handle.
void* TxtGlobalLock(HGLOBAL block);
bool TxtGlobalUnlock(HGLOBAL block);
u32 TxtGlobalSize(HGLOBAL block);
void TxtGlobalFree(HGLOBAL block);

// A counted string of length units and a terminator.
BSTR TxtStringAlloc(const wchar* text, u32 length);
void TxtStringFree(BSTR text);
u32 TxtStringLen(const wchar* text);

// ---------------------------------------------------------------------------------------------
// Providers
// ---------------------------------------------------------------------------------------------
// What gives the client the system's text input services.
class ITxtProvider {
public:
    // The system version word: the low byte the major version, the next the minor, bit 31 set
    // on the older consumer systems; the build in bits 16-30 otherwise.
    virtual u32 GetVersion() = 0;
    // The calling thread's keyboard layout.
    virtual TxtHkl GetKeyboardLayout() = 0;
    // Locale information as text (LOCALE_IDEFAULTANSICODEPAGE: the decimal code page); returns
    // the characters written with the terminator, 0 when there is none or it does not fit.
    virtual u32 GetLocaleInfo(u16 langId, u32 type, char* dst, u32 dstChars) = 0;
    // The input-method manager's library; null when it is not there.
    virtual const ImmApi* LoadImm() = 0;
    virtual void FreeImm(const ImmApi* imm) = 0;
    // An input method's library by its file name; null when it cannot be loaded.
    virtual const ImeModuleApi* LoadImeModule(const char* fileName) = 0;
    virtual void FreeImeModule(const ImeModuleApi* module) = 0;
    // The size of the file's version resource; 0 for none.
    virtual u32 GetFileVersionInfoSize(const char* fileName) = 0;
    // The fixed version of the file's resource (most and least significant words); false for none.
    virtual bool GetFileVersion(const char* fileName, u32* versionMs, u32* versionLs) = 0;
    virtual HRESULT CoInitialize() = 0;
    virtual void CoUninitialize() = 0;
    // One counted interface of a new framework object of the class.
    virtual HRESULT CoCreateInstance(const GUID& clsid, const GUID& iid, void** out) = 0;

protected:
    ~ITxtProvider() = default;
};

enum ETxtBackEnd : u32 {
    TXT_BACKEND_NULL,
    TXT_BACKENDS
};

// The provider in use: the null back end's unless one is installed (null puts it back).
ITxtProvider* TxtGetProvider();
void TxtSetProvider(ITxtProvider* provider);
const char* TxtBackEndName(ETxtBackEnd backEnd);
