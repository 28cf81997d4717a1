// The module's entry points on the input-method manager's side: life cycle, commands, the window
// procedure hook, translation into input records, candidate pages, message retrieval, and the
// text input layer the input API calls.
#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Engine/Input/IME/ImePriv.h"

namespace {

// Keys an input method must not see with these modifiers (its own shortcuts would fire).
struct BlockedKey {
    bool control, shift;
    u32 vk;
};
const BlockedKey s_blockedKeys[] = {
    {true, false, 0x08},  {true, false, 0x38},  {true, false, 0x59},  {true, false, 0x20},
    {true, false, 0x2E},  {false, false, 0x5D}, {false, false, 0x71}, {false, false, 0x72},
    {false, false, 0x73}, {false, false, 0x74}, {false, true, 0x75},  {true, false, 0x76},
    {false, true, 0x76},  {false, true, 0x77},  {true, false, 0x78},  {true, false, 0x79},
    {true, true, 0x79},   {true, false, 0x7A},  {true, false, 0x7B},
};

// Attribute bytes and clause offsets read at most.
constexpr u32 CLAUSE_MAX = 256;
// A candidate page of a Simplified Chinese method holds at most this many characters.
constexpr u32 CHS_PAGE_CHARS = 9;

bool IsPopup(WndHandle window) {
    return (WndGetStyle(window) & WND_STYLE_POPUP) != 0;
}

HIMC GetContext(WndHandle window) {
    auto get = IMM_FN(ImmGetContext);
    return get ? get(window) : nullptr;
}

void ReleaseContext(WndHandle window, HIMC context) {
    if (!context)
        return;
    if (auto release = IMM_FN(ImmReleaseContext))
        release(window, context);
}

HIMC Associate(WndHandle window, HIMC context) {
    auto associate = IMM_FN(ImmAssociateContext);
    return associate ? associate(window, context) : nullptr;
}

void Notify(u32 action, u32 index, u32 value) {
    if (auto notify = IMM_FN(ImmNotifyIME))
        notify(s_ime.ownContext, action, index, value);
}

void SetRecord(InputRecord* out, u32 type, u32 p1, u32 p3, u32 p4, void* record) {
    *out = InputRecord{type, p1, 0, p3, p4, record};
}

// The composition string's raw bytes (UTF-16 or the code page's); negative results read as none.
u32 ReadRaw(HIMC context, u32 index, u8* buffer, u32 bytes) {
    auto read = s_ime.narrowForms ? IMM_FN(ImmGetCompositionStringA)
                                  : IMM_FN(ImmGetCompositionStringW);
    if (!read)
        return 0;
    const i32 n = read(context, index, buffer, bytes);
    if (n <= 0)
        return 0;
    return u32(n) < bytes ? u32(n) : bytes;
}

// A composition or result string: at most max characters.
u32 ReadString(HIMC context, u32 index, wchar* out, u32 max) {
    u8 bytes[IME_STRING_MAX * 2];
    const u32 capacity = (max < IME_STRING_MAX ? max : IME_STRING_MAX) * 2;
    const u32 n = ReadRaw(context, index, bytes, capacity);
    if (s_ime.narrowForms)
        return n ? TxtMultiByteToWide(s_ime.codePage, bytes, n, out, max) : 0;
    const u32 units = n / 2;
    for (u32 i = 0; i < units; ++i)
        out[i] = wchar(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return units;
}

// The whole composition of an unidentified Traditional Chinese method, posted as a reading.
void PostWholeReading(WndHandle window, HIMC context) {
    auto read = s_ime.narrowForms ? IMM_FN(ImmGetCompositionStringA)
                                  : IMM_FN(ImmGetCompositionStringW);
    const i32 size = read ? read(context, GCS_COMPSTR, nullptr, 0) : 0;
    u32 count = 0;
    wchar* chars = nullptr;
    if (size > 0) {
        u8* bytes = static_cast<u8*>(MemAlloc(u32(size)));
        const u32 n = ReadRaw(context, GCS_COMPSTR, bytes, u32(size));
        if (s_ime.narrowForms) {
            count = TxtMultiByteToWide(s_ime.codePage, bytes, n, nullptr, 0);
            chars = static_cast<wchar*>(MemAlloc((count ? count : 1) * u32(sizeof(wchar))));
            count = TxtMultiByteToWide(s_ime.codePage, bytes, n, chars, count);
        } else {
            count = n / 2;
            chars = static_cast<wchar*>(MemAlloc((count ? count : 1) * u32(sizeof(wchar))));
            for (u32 i = 0; i < count; ++i)
                chars[i] = wchar(bytes[2 * i] | bytes[2 * i + 1] << 8);
        }
        MemFree(bytes);
    }
    InputPostMessage(window, IME_MSG_IMM_READING, 0, 0,
                     ImeReadingRecord(1, chars, count, IME_NO_INDEX));
    if (chars)
        MemFree(chars);
}

// The clause runs of a Japanese composition.
void ReadClauses(HIMC context, u32 compLength) {
    u8 attributes[CLAUSE_MAX];
    u32 attributeCount = ReadRaw(context, GCS_COMPATTR, attributes, CLAUSE_MAX);
    u8 raw[CLAUSE_MAX * 4];
    const u32 boundCount = ReadRaw(context, GCS_COMPCLAUSE, raw, sizeof(raw)) / 4;
    u32 bounds[CLAUSE_MAX];
    for (u32 i = 0; i < boundCount; ++i)
        bounds[i] = ImeGetWord(raw, i);
    if (s_ime.narrowForms) {
        // The narrow form counts bytes: one attribute per character is the first of its bytes,
        // and a boundary becomes the characters before it.
        u8 bytes[IME_STRING_MAX * 2];
        const u32 n = ReadRaw(context, GCS_COMPSTR, bytes, sizeof(bytes));
        u32 kept = 0;
        for (u32 i = 0; i < attributeCount; ++i) {
            attributes[kept++] = attributes[i];
            if (i < n && s_ime.leadBytes[bytes[i]])
                ++i;
        }
        attributeCount = kept;
        for (u32 i = 0; i < boundCount; ++i) {
            const u32 b = bounds[i] < n ? bounds[i] : n;
            bounds[i] = b ? TxtMultiByteToWide(s_ime.codePage, bytes, b, nullptr, 0) : 0;
        }
    }
    s_ime.composition->SetClauses(attributes, attributeCount, bounds, boundCount, compLength);
}

void UpdateComposition(WndHandle window, i64 flags) {
    if (!(flags & (GCS_RESULTSTR | GCS_COMPSTR)))
        return;
    HIMC context = GetContext(window);
    if (!context)
        return;
    wchar text[IME_STRING_MAX];
    if (flags & GCS_RESULTSTR) {
        const u32 n = ReadString(context, GCS_RESULTSTR, text, IME_STRING_MAX);
        s_ime.composition->Commit(text, n);
    }
    if (flags & GCS_COMPSTR) {
        ImeIdentity identity;
        if (s_ime.curLang == IME_LANG_CHT && !ImeIdentify(&identity)) {
            PostWholeReading(window, context);
        } else {
            const u32 n = ReadString(context, GCS_COMPSTR, text, IME_STRING_MAX);
            auto read = s_ime.narrowForms ? IMM_FN(ImmGetCompositionStringA)
                                          : IMM_FN(ImmGetCompositionStringW);
            i32 cursor = read ? read(context, GCS_CURSORPOS, nullptr, 0) : 0;
            if (cursor < 0)
                cursor = 0;
            if (s_ime.narrowForms && cursor > 0) {
                // A byte offset: the characters of the bytes before it.
                u8 bytes[IME_STRING_MAX * 2];
                const u32 b = ReadRaw(context, GCS_COMPSTR, bytes, sizeof(bytes));
                cursor = i32(TxtMultiByteToWide(s_ime.codePage, bytes,
                                                u32(cursor) < b ? u32(cursor) : b, nullptr, 0));
            }
            s_ime.composition->SetComposition(text, n, u32(cursor),
                                              s_ime.curLang == IME_LANG_KOR ? 1 : 0);
            if (s_ime.curLang == IME_LANG_JPN)
                ReadClauses(context, n);
        }
    }
    ReleaseContext(window, context);
}

// Candidate list 0 as a page record attached to the OS record; false when there is none.
bool ReadCandidates(InputOsMsg* osMsg) {
    auto getList = s_ime.narrowForms ? IMM_FN(ImmGetCandidateListA) : IMM_FN(ImmGetCandidateListW);
    HIMC context = GetContext(osMsg->window);
    const u32 bytes = context && getList ? getList(context, 0, nullptr, 0) : 0;
    if (!bytes) {
        ReleaseContext(osMsg->window, context);
        return false;
    }
    void* block = MemAlloc(bytes, true);
    const u32 got = getList(context, 0, block, bytes);
    TxtCandidateList list{};
    if (got > bytes || !TxtCandidateListRead(block, bytes, &list))
        list = {};
    const bool narrow = s_ime.narrowForms;
    // One candidate's text, at most IME_STRING_MAX characters.
    auto text = [&](u32 index, wchar* out) -> u32 {
        if (!narrow)
            return TxtCandidateListString(block, bytes, index, false, out, IME_STRING_MAX);
        u8 raw[IME_STRING_MAX * 2];
        const u32 n = TxtCandidateListString(block, bytes, index, true, raw, sizeof(raw));
        return n ? TxtMultiByteToWide(s_ime.codePage, raw, n, out, IME_STRING_MAX) : 0;
    };

    ImeIdentity identity;
    const bool identified = ImeIdentify(&identity);
    const u32 count = list.count;
    const u32 selection = list.selection;
    u32 pageStart;
    u32 pageSize;
    wchar buffer[IME_STRING_MAX];
    if (s_ime.curLang == IME_LANG_CHS && (identified || identity.id == 4)) {
        // Pages of at most nine characters; a longer candidate gets a page of its own.
        u32 sum = 0;
        u32 start = 0;
        u32 stop = count;
        for (u32 i = 0; i < count; ++i) {
            const u32 length = text(i, buffer);
            sum += length;
            if (sum > CHS_PAGE_CHARS) {
                if (i > selection) {
                    stop = i;
                    break;
                }
                start = i;
                sum = length;
            }
        }
        pageStart = start;
        pageSize = stop - start;
    } else {
        pageSize = list.pageSize < IME_CANDIDATE_PAGE_MAX ? list.pageSize : IME_CANDIDATE_PAGE_MAX;
        if (s_ime.curLang == IME_LANG_JPN && selection != list.pageStart && pageSize)
            pageStart = selection / pageSize * pageSize;
        else
            pageStart = list.pageStart;
    }
    // The record and the candidate control hold ten at most.
    if (pageSize > IME_CANDIDATE_PAGE_MAX)
        pageSize = IME_CANDIDATE_PAGE_MAX;

    CImeCandidateRecord record;
    for (u32 i = pageStart; record.Copied() < pageSize && i < count; ++i) {
        const u32 length = text(i, buffer);
        if (!record.Add(buffer, length))
            break;
    }
    const bool noSelection =
        s_ime.curLang == IME_LANG_KOR ||
        ((s_ime.curLang == IME_LANG_CHT || s_ime.curLang == IME_LANG_CHS) && !identified);
    osMsg->record = record.Finish(s_ime.candVertical, count, s_ime.candSecondFlag,
                                  noSelection ? IME_NO_INDEX : selection, pageStart, pageSize);
    MemFree(block);
    ReleaseContext(osMsg->window, context);
    return true;
}

u32 OnNotify(InputOsMsg* osMsg) {
    switch (osMsg->wParam) {
    case IMN_CLOSESTATUSWINDOW:
    case IMN_OPENSTATUSWINDOW:
    case IMN_SETCONVERSIONMODE:
    case IMN_SETOPENSTATUS:
        // A windowed client keeps the input method's status window.
        return IsPopup(osMsg->window) ? 1 : 0;
    case IMN_CHANGECANDIDATE:
    case IMN_OPENCANDIDATE:
        if (osMsg->lParam != 1)
            return 0;
        s_ime.candidateOpen = true;
        return ReadCandidates(osMsg) ? 1 : 0;
    case IMN_CLOSECANDIDATE: {
        if (osMsg->lParam != 1)
            return 0;
        s_ime.candidateOpen = false;
        if (s_ime.curLang == IME_LANG_CHS) {
            ImeIdentity identity;
            ImeIdentify(&identity);
            if (identity.id == 0x10)
                return 0;
        }
        return 1;
    }
    case IMN_PRIVATE:
        return ImeOnPrivateNotify(osMsg);
    default:
        return 1;
    }
}

// INPUT_EVENT_IME_STATE for the layout (or the current language class).
void StateRecord(WndHandle window, TxtHkl layout, bool currentLang, InputRecord* out) {
    bool open = false;
    EImeLang lang = IME_LANG_NONE;
    u32 index = 0;
    HIMC context = GetContext(window);
    if (context) {
        auto openStatus = IMM_FN(ImmGetOpenStatus);
        auto conversionStatus = IMM_FN(ImmGetConversionStatus);
        open = openStatus && openStatus(context);
        u32 conversion = 0, sentence = 0;
        if (conversionStatus)
            conversionStatus(context, &conversion, &sentence);
        lang = currentLang ? s_ime.curLang : ImeUpdateLanguage(layout);
        const bool chinese = lang == IME_LANG_CHT || lang == IME_LANG_CHS;
        if (open && !(conversion & IME_CMODE_NATIVE) && (chinese || lang == IME_LANG_KOR))
            open = false;
        if (open && chinese)
            index = lang == IME_LANG_CHT ? ImeChtIndex() : ImeChsIndex();
        ReleaseContext(window, context);
    }
    SetRecord(out, INPUT_EVENT_IME_STATE, 0, open ? index << 16 | 1 : 0, lang, nullptr);
}

// ---- The text input layer ---------------------------------------------------------------------------
class CImeTextLayer final : public IInputTextLayer {
public:
    u32 OnMessage(InputOsMsg* msg) override { return ImeHandleWindowMessage(msg); }
    bool TakeMessage(WndMsg* out, bool* consumed) override { return ImeGetMessage(out, consumed); }
    void OnFocusGained() override { ImeOnFocusGained(); }
    void OnFocusLost() override { ImeOnFocusLost(); }
    bool Translate(const InputOsMsg& msg, InputRecord* out) override {
        const bool own = msg.message >= IME_MSG_EVENT && msg.message <= IME_MSG_READING_CLOSE;
        const u32 made = own ? ImeTranslatePrivate(msg, out) : ImeTranslateMessage(msg, out);
        if (!made && msg.record && msg.message != IME_MSG_EVENT)
            MemFree(msg.record);
        return made != 0;
    }
    void OnPageKey(bool down) override {
        if (down)
            ImeKeyPageDown();
        else
            ImeKeyPageUp();
    }
    void SetText(const wchar* text, u32 chars) override { ImeSetText(text, chars); }
    void SetTextRect(const WndRect& r) override { ImeSetTextRect(r.left, r.top, r.right, r.bottom); }
    void SetSelection(u32 caret, u32 start, u32 end) override {
        ImeSetSelection(caret, start, end);
    }
};
CImeTextLayer s_layer;

// A layout change while text services are available: the side that serves the new layout takes
// over. False when the framework's side is now in charge (nothing more to translate).
bool SwitchSides(WndHandle window, TxtHkl layout) {
    if ((layout & 0xE0000000) == 0xE0000000) {
        const bool wasTsf = s_ime.tsfActive;
        s_ime.tsfActive = false;
        if (wasTsf)
            CtfDisable();  // the framework keeps its objects; only its focus goes
        ImeLoadImm();
        HIMC previous = Associate(window, nullptr);
        if (!s_ime.savedContext)
            s_ime.savedContext = previous;
        if (!s_ime.ownContext) {
            if (auto create = IMM_FN(ImmCreateContext))
                s_ime.ownContext = create();
        }
        Associate(window, s_ime.inputEnabled ? s_ime.ownContext : nullptr);
        return true;
    }
    s_ime.tsfActive = true;
    if (s_ime.savedContext)
        Associate(window, s_ime.savedContext);
    s_ime.savedContext = nullptr;
    if (s_ime.ownContext) {
        if (auto destroy = IMM_FN(ImmDestroyContext))
            destroy(s_ime.ownContext);
    }
    s_ime.ownContext = nullptr;
    ImeFreeImm();
    if (s_ime.inputEnabled)
        CtfEnable();
    else
        CtfDisable();
    return false;
}

void PressKey(u32 vk) {
    // Page keys are the extended ones, not the keypad's.
    WndInject(WndRecKey(WndUsVkToScan(vk), true, true));
}

}  // namespace

// ---- Life cycle ------------------------------------------------------------------------------------
void ImeInit() {
    ITxtProvider* provider = TxtGetProvider();
    const u32 version = provider->GetVersion();
    const TxtHkl layout = provider->GetKeyboardLayout();
    // Systems of version 6 and later (not the consumer line) have text services.
    if (!(version & 0x80000000) && (version & 0xFF) > 5) {
        s_ime.tsfAvailable = CtfInit();
        // At start-up any of the three top bits marks a layout of the manager's side.
        s_ime.tsfActive = s_ime.tsfAvailable && (layout & 0xE0000000) == 0;
    }
    if (!s_ime.tsfActive) {
        ImeLoadImm();
        ImeLoadModule(layout);
    }
    if (!s_ime.composition)
        s_ime.composition = new CImeComposition();
}

void ImeAttachWindow(WndHandle window) {
    s_ime.window = window;
    s_ime.inputEnabled = false;
    if (s_ime.tsfAvailable) {
        CtfAttachWindow(window);
        if (s_ime.tsfActive)
            CtfDisable();
    }
    if (!s_ime.tsfActive) {
        // The window's own context is kept to be given back at shutdown.
        HIMC previous = Associate(window, nullptr);
        if (!s_ime.savedContext)
            s_ime.savedContext = previous;
        if (auto create = IMM_FN(ImmCreateContext))
            s_ime.ownContext = create();
    }
    InputSetTextLayer(&s_layer);
}

void ImeShutdown(WndHandle window) {
    InputSetTextLayer(nullptr);
    if (s_ime.savedContext)
        Associate(window, s_ime.savedContext);
    s_ime.savedContext = nullptr;
    if (s_ime.tsfAvailable)
        CtfShutdown();
    s_ime.tsfAvailable = false;
    s_ime.tsfActive = false;
    if (s_ime.ownContext) {
        if (auto destroy = IMM_FN(ImmDestroyContext))
            destroy(s_ime.ownContext);
    }
    s_ime.ownContext = nullptr;
    delete s_ime.composition;
    s_ime.composition = nullptr;
    ImeResetIdentification();
    ImeFreeImm();
    s_ime.window = nullptr;
    s_ime.inputEnabled = false;
    s_ime.candidateOpen = false;
}

// ---- Commands --------------------------------------------------------------------------------------
void ImeDisable(WndHandle window) {
    if (s_ime.tsfActive)
        CtfDisable();
    else
        Associate(window, nullptr);
    s_ime.inputEnabled = false;
}

void ImeEnable(WndHandle window) {
    if (s_ime.tsfActive)
        CtfEnable();
    else
        Associate(window, s_ime.ownContext);
    s_ime.inputEnabled = true;
}

void ImeCloseCandidates(u32 index) {
    if (s_ime.tsfActive)
        CtfAbortCandidates();
    else
        Notify(NI_CLOSECANDIDATE, index, 0);
}

void ImeSelectCandidate(u32 list, u32 candidate) {
    if (s_ime.tsfActive)
        CtfSelectCandidate(candidate);
    else
        Notify(NI_SELECTCANDIDATESTR, list, candidate);
}

void ImeSelectCandidatePageStart(u32 list, u32 value) {
    if (s_ime.tsfActive)
        return;
    Notify(NI_SELECTCANDIDATESTR, list, value);
    Notify(NI_SETCANDIDATE_PAGESTART, list, value);
}

void ImeCancelComposition() {
    if (s_ime.tsfActive)
        CtfTerminateCompositions();
    else
        Notify(NI_COMPOSITIONSTR, CPS_CANCEL, 0);
}

void ImeCompleteComposition() {
    if (s_ime.tsfActive)
        CtfTerminateCompositions();
    else
        Notify(NI_COMPOSITIONSTR, CPS_COMPLETE, 0);
}

// ---- Hooks of the input API ------------------------------------------------------------------------
u32 ImeHandleWindowMessage(InputOsMsg* osMsg) {
    if (s_ime.tsfActive)
        return 0;
    switch (osMsg->message) {
    case WM_INPUTLANGCHANGE:
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
        return 1;
    case WM_CHAR:
        if (s_ime.curLang == IME_LANG_CHS && ImeIsChsImeChar(osMsg->window, u16(osMsg->wParam)))
            InputPostMessage(osMsg->window, IME_MSG_CHAR, osMsg->wParam, osMsg->lParam, nullptr);
        return 0;
    case WM_IME_COMPOSITION:
        if (s_ime.composition)
            UpdateComposition(osMsg->window, osMsg->lParam);
        return 1;
    case WM_IME_SETCONTEXT:
        return IsPopup(osMsg->window) ? 1 : 0;
    case WM_IME_NOTIFY:
        return OnNotify(osMsg);
    default:
        return 0;
    }
}

u32 ImeTranslateMessage(const InputOsMsg& osMsg, InputRecord* out) {
    ASSERT_TEXT(out, "osMsg");
    if (!out)
        return 0;
    if (osMsg.message == WM_INPUTLANGCHANGE && s_ime.tsfAvailable &&
        !SwitchSides(osMsg.window, TxtHkl(osMsg.lParam)))
        return 0;
    if (s_ime.tsfActive || !s_ime.composition)
        return 0;
    switch (osMsg.message) {
    case WM_IME_ENDCOMPOSITION:
        s_ime.composition->End();
        [[fallthrough]];
    case WM_IME_COMPOSITION:
        SetRecord(out, INPUT_EVENT_IME_COMPOSITION, 0, 0, 0, s_ime.composition->Snapshot());
        return 1;
    case WM_INPUTLANGCHANGE: {
        const TxtHkl layout = TxtHkl(osMsg.lParam);
        ImeLoadModule(layout);
        HIMC context = GetContext(osMsg.window);
        if (context && s_ime.showReadingWindow)
            s_ime.showReadingWindow(context, false);
        ReleaseContext(osMsg.window, context);
        StateRecord(osMsg.window, layout, false, out);
        return 1;
    }
    case WM_IME_SETCONTEXT:
        if (!osMsg.wParam)
            return 0;
        StateRecord(osMsg.window, TxtGetProvider()->GetKeyboardLayout(), false, out);
        return 1;
    case WM_IME_NOTIFY:
        switch (osMsg.wParam) {
        case IMN_CHANGECANDIDATE:
        case IMN_OPENCANDIDATE:
            if (!osMsg.record)
                return 0;
            SetRecord(out,
                      osMsg.wParam == IMN_OPENCANDIDATE ? INPUT_EVENT_IME_CAND_OPEN
                                                        : INPUT_EVENT_IME_CAND_CHANGE,
                      0, 0, 0, osMsg.record);
            return 1;
        case IMN_CLOSECANDIDATE:
            SetRecord(out, INPUT_EVENT_IME_CAND_CLOSE, 0, 0, 0, nullptr);
            return 1;
        case IMN_SETCONVERSIONMODE:
        case IMN_SETOPENSTATUS:
            StateRecord(osMsg.window, s_ime.curLayout, true, out);
            return 1;
        case IMN_PRIVATE:
            if (!osMsg.record)
                return 0;
            SetRecord(out, INPUT_EVENT_IME_READING, 0, 0, 0, osMsg.record);
            return 1;
        default:
            return 0;
        }
    case IME_MSG_IMM_READING:
        if (!osMsg.record)
            return 0;
        SetRecord(out, INPUT_EVENT_IME_READING, 0, 0, 0, osMsg.record);
        return 1;
    default:
        return 0;
    }
}

u32 ImeTranslatePrivate(const InputOsMsg& osMsg, InputRecord* out) {
    ASSERT_TEXT(out, "osMsg");
    if (!out)
        return 0;
    switch (osMsg.message) {
    case IME_MSG_EVENT:
        if (!osMsg.record)
            return 0;
        *out = *static_cast<const InputRecord*>(osMsg.record);
        MemFree(osMsg.record);
        return 1;
    case IME_MSG_COMPOSITION:
        SetRecord(out, INPUT_EVENT_IME_COMPOSITION, 0, 0, 0, osMsg.record);
        return 1;
    case IME_MSG_CAND_OPEN:
        SetRecord(out, INPUT_EVENT_IME_CAND_OPEN, 0, 0, 0, osMsg.record);
        return 1;
    case IME_MSG_CAND_CHANGE:
        SetRecord(out, INPUT_EVENT_IME_CAND_CHANGE, 0, 0, 0, osMsg.record);
        return 1;
    case IME_MSG_TSF_READING:
        SetRecord(out, INPUT_EVENT_IME_READING, 0, 0, 0, osMsg.record);
        return 1;
    case IME_MSG_CAND_CLOSE:
        SetRecord(out, INPUT_EVENT_IME_CAND_CLOSE, 0, 0, 0, nullptr);
        return 1;
    case IME_MSG_READING_CLOSE:
        SetRecord(out, INPUT_EVENT_IME_READING_CLOSE, 0, 0, 0, nullptr);
        return 1;
    default:
        return 0;
    }
}

bool ImePeekMessage(WndMsg* msg) {
    if (s_ime.tsfActive)
        return CtfPeekMessage(msg);
    return WndPeekMessage(msg, false);
}

bool ImeGetMessage(WndMsg* msg, bool* eaten) {
    if (s_ime.tsfActive)
        return CtfGetMessage(msg, eaten);
    *eaten = false;
    if (!WndPeekMessage(msg, true))
        return false;
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) &&
        msg->wParam == VK_PROCESSKEY) {
        auto virtualKey = IMM_FN(ImmGetVirtualKey);
        const u32 vk = virtualKey ? virtualKey(msg->window) : 0;
        const bool control = (WndGetKeyState(VK_CONTROL) & 0x8000) != 0;
        const bool shift = (WndGetKeyState(VK_SHIFT) & 0x8000) != 0;
        for (const BlockedKey& key : s_blockedKeys) {
            if (key.vk == vk && key.control == control && key.shift == shift) {
                *eaten = true;
                break;
            }
        }
    }
    return true;
}

void ImeOnFocusGained() {
    if (s_ime.tsfActive) {
        CtfSetFocus();
        return;
    }
    if (!s_ime.keepToolbarHidden)
        return;
    if (auto hide = IMM_FN(CtfImmHideToolbarWnd))
        hide();
}

void ImeOnFocusLost() {
    if (s_ime.tsfActive || !s_ime.keepToolbarHidden)
        return;
    if (auto restore = IMM_FN(CtfImmRestoreToolbarWnd))
        restore(s_ime.toolbarFlags);
}

// ---- Services for the edit controls ----------------------------------------------------------------
void ImeSetText(const wchar* text, u32 count) {
    if (s_ime.tsfActive)
        CtfSetText(text, count);
    else if (s_ime.composition)
        s_ime.composition->SetText(text, count);
}

void ImeSetSelection(u32 caret, u32 start, u32 end) {
    if (s_ime.tsfActive) {
        CtfSetSelection(caret, start, end);
        return;
    }
    if (!s_ime.composition)
        return;
    s_ime.composition->m_caret = caret;
    s_ime.composition->m_acpStart = start;
    s_ime.composition->m_acpEnd = end;
}

void ImeSetTextRect(i32 left, i32 top, i32 right, i32 bottom) {
    // Only text services ask for the text's rectangle.
    if (s_ime.tsfActive)
        CtfSetTextRect(left, top, right, bottom);
}

void ImeKeyPageDown() {
    PressKey(VK_NEXT);
}

void ImeKeyPageUp() {
    PressKey(VK_PRIOR);
}

void ImeSetFullScreen(bool fullScreen) {
    // Only text services draw differently in full screen.
    if (s_ime.tsfAvailable)
        CtfSetFullScreen(fullScreen);
}
