// Engine/Input/IME/ImePriv.h
// What the files of the text input module share: the module state, the composition model, the
// record builders and the framework side's entry points. Not for other modules.
#pragma once

#include "Core/Collections/Array.h"
#include "Engine/Input/IME/Ime.h"

// ---- The composition model (the focused edit control's text with the composition in place) ----
struct ImeAttrRun {
    u32 start, end, attribute;
};

class CImeComposition {
public:
    CImeComposition();

    void SetText(const wchar* text, u32 count);
    void SetComposition(const wchar* text, u32 length, u32 cursor, u32 blockCaret);
    void Commit(const wchar* text, u32 length);
    // The clause runs of a Japanese composition of compLength characters.
    void SetClauses(const u8* attributes, u32 attributeCount, const u32* bounds, u32 boundCount,
                    u32 compLength);
    // WM_IME_ENDCOMPOSITION: the range collapses, runs and caret are cleared.
    void End();
    // An ImeCompositionInfo of the whole state (MemAlloc).
    void* Snapshot() const;

    u32 m_acpStart = 0;
    u32 m_acpEnd = 0;
    u32 m_caret = 0;
    u32 m_composing = 0;
    u32 m_blockCaret = 0;
    u32 m_attrCount = 0;
    TArray<wchar> m_textBuffer;
    ImeAttrRun m_attrs[IME_ATTR_RUNS];

private:
    bool Replace(const wchar* text, u32 length);
};

// ---- Module state ---------------------------------------------------------------------------
struct ImeState {
    EImeLang curLang = IME_LANG_NONE;
    TxtHkl curLayout = 0;
    u32 codePage = 0;
    bool leadBytes[256] = {};

    const ImmApi* imm = nullptr;
    bool narrowForms = false;
    const ImeModuleApi* imeModule = nullptr;
    u32 (*getReadingString)(HIMC, u32, wchar*, i32*, bool*, u32*) = nullptr;
    bool (*showReadingWindow)(HIMC, bool) = nullptr;

    bool tsfAvailable = false;
    bool tsfActive = false;
    bool inputEnabled = false;

    WndHandle window = nullptr;
    HIMC savedContext = nullptr;
    HIMC ownContext = nullptr;
    u32 toolbarFlags = 0;
    bool keepToolbarHidden = false;

    bool candidateOpen = false;
    u32 candVertical = 0;
    u32 candSecondFlag = 0;

    CImeComposition* composition = nullptr;

    // The identification cache.
    bool identityCached = false;
    TxtHkl identityLayout = 0;
    ImeIdentity identity{};
    bool identified = false;
};
extern ImeState s_ime;

// The entry point when the manager's library is loaded and has it, else null.
#define IMM_FN(name) (s_ime.imm ? s_ime.imm->name : nullptr)

// Loads the manager's library (once) and its forms (Algorithms of start-up).
void ImeLoadImm();
void ImeFreeImm();
// Whether a private-data reading of the version is drawn left to right (1) or top to bottom.
u32 ImeIsReadingHorizontal(u32 version);
// Forgets the identification cache, the layout facts and the input method's library.
void ImeResetIdentification();

// ---- Records ---------------------------------------------------------------------------------
// Copies a candidate string without its characters up to U+0020 (at most IME_STRING_MAX read)
// into a zero-filled ImeCandidateInfo; false when the block is full.
class CImeCandidateRecord {
public:
    CImeCandidateRecord();
    ~CImeCandidateRecord();
    bool Add(const wchar* text, u32 length);
    u32 Copied() const { return m_copied; }
    // Fills the header and hands the block over.
    void* Finish(u32 vertical, u32 count, u32 secondFlag, u32 selection, u32 pageStart,
                 u32 pageSize);

private:
    u8* m_block;
    u32 m_copied = 0;
    u32 m_bytes = 0;
};

void* ImeReadingRecord(u32 horizontal, const wchar* chars, u32 count, u32 cursor);
void ImeSetWord(void* block, u32 index, u32 value);
u32 ImeGetWord(const void* block, u32 index);
// An IME_MSG_EVENT record: a MemAlloc'd input record.
void* ImeEventRecord(const InputRecord& record);

// ---- The text-services framework's side --------------------------------------------------------
// Starts the framework's objects and sinks (not activated yet); false when a step failed (what was
// made stays until CtfShutdown).
bool CtfInit();
// Activates the thread in UI-less mode, makes the text store's context and watches compartments.
void CtfAttachWindow(WndHandle window);
void CtfShutdown();
// Focus the game's document manager (and report the open state) or the empty one.
void CtfEnable();
void CtfDisable();
// WM_SETFOCUS: the game's document manager while enabled, else the empty one.
void CtfSetFocus();
void CtfSetFullScreen(bool fullScreen);
// The framework's message pump: peek without removal; take the next message (never waits) and
// let the keystroke manager eat keys.
bool CtfPeekMessage(WndMsg* msg);
bool CtfGetMessage(WndMsg* msg, bool* eaten);
HRESULT CtfAbortCandidates();
HRESULT CtfSelectCandidate(u32 index);
// The text store's services (nothing without a store).
void CtfSetText(const wchar* text, u32 count);
void CtfSetSelection(u32 caret, u32 start, u32 end);
void CtfSetTextRect(i32 left, i32 top, i32 right, i32 bottom);
void CtfTerminateCompositions();

// Compartments watched on the thread manager with one event sink; OnChange calls the callback.
class CCtfCompartmentSink final : public ITfCompartmentEventSink {
public:
    using Callback = void (*)(const GUID& guid, void* data);
    CCtfCompartmentSink(Callback callback, void* data);

    // Watches the compartment (again: its old object is let go and the new one advised). False
    // when the compartment or its source cannot be had (nothing is kept then).
    bool Watch(ITfThreadMgr* threadMgr, const GUID& guid);
    void UnwatchAll();
    u32 Watched() const { return m_entries.Count(); }

    HRESULT QueryInterface(const GUID& iid, void** out) override;
    u32 AddRef() override;
    u32 Release() override;
    HRESULT OnChange(const GUID& guid) override;

private:
    struct Entry {
        GUID guid;
        ITfCompartment* compartment;
        u32 cookie;
    };
    ~CCtfCompartmentSink();
    void Unadvise(Entry& entry);

    u32 m_refs = 1;
    Callback m_callback;
    void* m_data;
    TArray<Entry> m_entries{10};
};

// A compartment's value as a number: anything but VT_I4 (or a failed read) counts as 0.
i32 CtfReadCompartment(ITfThreadMgr* threadMgr, const GUID& guid);
