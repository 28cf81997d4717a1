// Platform/TextInput/Testing/TxtFake.h
// A provider of scriptable text input services for tests: a fake input-method manager (its entry
// point table, any entry of which a test may remove; input contexts associated with windows; one
// script of what the input method reports: composition and result strings, cursor, clause
// attributes and boundaries, candidate lists, open and conversion status, private data, the key
// behind a processed key), keyboard layouts with their input-method files (version records,
// optional exports), and a fake text-services framework (thread manager in UI-less mode, document
// managers and contexts over the client's text store, UI elements, compartments, profiles,
// keystroke manager, message pump, categories and display attributes) with a scripted text
// service that locks the store and edits it as a real one would.
//
// One provider at a time: the constructor installs it (TxtSetProvider) and the destructor puts the
// null back end back. Every framework object counts its references; Live() tells how many of them
// still exist, Held() how many references the framework holds on the client's objects.
#pragma once

#include "Platform/TextInput/TextInput.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace TxtTest {

// ---- The input-method manager -----------------------------------------------------------------
// What the input method reports, shared by every input context.
struct ImmScript {
    std::u16string composition;
    i32 cursor = 0;
    std::vector<u8> attributes;  // one per character
    std::vector<u32> clauses;    // character offsets
    std::u16string result;
    i32 readError = 0;           // non-zero: every composition read gives this result
    bool open = true;
    u32 conversion = IME_CMODE_NATIVE;
    u32 sentence = 0;
    bool hasCandidates = false;
    std::vector<std::u16string> candidates;
    u32 selection = 0;
    u32 pageStart = 0;
    u32 pageSize = 9;
    u32 style = 1;
    std::vector<u8> privateData;  // the private block; its pointer words are offsets in it
    u32 virtualKey = 0;
    // The input method's own reading (GetReadingString).
    std::u16string reading;
    i32 readingError = -1;
    bool readingVertical = false;
};

struct ImeFile {
    u32 versionMs = 0;
    u32 versionLs = 0;
    u32 versionInfoSize = 1024;  // 0: no version resource
    bool fixedInfo = true;       // the resource holds the fixed version
    bool getReadingString = false;
    bool showReadingWindow = false;
};

class CFakeImm {
public:
    // The entry points; a test sets one to null to remove it.
    ImmApi api;
    ImmScript script;
    // The code page of the A forms.
    u32 codePage = 0;
    // What CtfImmHideToolbarWnd answers (bit 0: the language bar was shown and is now hidden).
    u32 toolbarFlags = 1;
    // Calls in order: "ImmNotifyIME 21 4 0", "ImmAssociateContext own", "ShowReadingWindow 0" ...
    std::vector<std::string> calls;

    // The window's context now (null when none is associated).
    HIMC ContextOf(WndHandle window) const;
    // Contexts made by ImmCreateContext and not destroyed.
    u32 CreatedContexts() const;
    // Window default contexts handed out by ImmAssociateContext and not given back.
    u32 DetachedDefaults() const;
    bool IsDefault(HIMC context) const;
    // Contexts fetched by ImmGetContext and not released; locks not undone.
    i32 OutstandingContexts() const { return m_gets; }
    i32 OutstandingLocks() const { return m_locks; }

    // Sends the window WM_IME_COMPOSITION with the flags (its procedure runs now).
    void SendComposition(WndHandle window, u32 flags);
    void SendNotify(WndHandle window, u32 notification, i64 lParam);
    void Send(WndHandle window, u32 message, u64 wParam, i64 lParam);

private:
    friend struct ImmThunks;
    struct Context;
    Context* Find(HIMC context) const;
    HIMC DefaultOf(WndHandle window);

    std::vector<std::unique_ptr<Context>> m_contexts;
    std::map<WndHandle, HIMC> m_association;
    std::map<WndHandle, HIMC> m_defaults;
    INPUTCONTEXT m_locked{};
    i32 m_gets = 0;
    i32 m_locks = 0;
    u32 m_created = 0;
};

// ---- The framework ------------------------------------------------------------------------------
// A candidate list element as the text service shows it.
struct CandidateElement {
    GUID guid = GUID_NULL;
    std::vector<std::u16string> strings;
    u32 selection = 0;
    bool selectionFails = false;
    std::vector<u32> pageStarts = {0};
    u32 updatedFlags = TF_CLUIE_STRING | TF_CLUIE_SELECTION;
    // What the client asked of it.
    std::vector<u32> selected;
    u32 aborts = 0;
    std::vector<std::vector<u32>> pagings;  // each SetPageIndex
};

struct ReadingElement {
    std::u16string text;
    bool vertical = false;
    u32 errorIndex = 0;
    bool errorFails = false;
};

class CFakeTsf;

// The scripted text service: it works on the top context of the focused document manager, asks
// the store for a read-write lock and edits inside it, then tells the context's text edit sinks.
class CFakeTextService {
public:
    // Replaces the composition (starting one over the selection when none is open) by text with
    // the caret at cursor and one display attribute code per character (none: no attributes).
    // False when the store did not grant the lock at once.
    bool Compose(const std::u16string& text, u32 cursor, const std::vector<u32>& codes = {});
    // Commits the composition's first count characters; the rest stays composing.
    bool CommitFront(u32 count);
    // Ends the composition, keeping its text.
    bool Commit();
    bool Composing() const { return m_composing; }
    i32 CompositionStart() const { return m_start; }
    i32 CompositionLength() const { return m_length; }
    // Gives the next display attribute values: VT_EMPTY instead of VT_I4.
    bool emptyValues = false;

    // For the framework: whether the composition lives in the context, and forgetting it when
    // the context goes.
    bool InContext(const void* context) const;
    void Drop();

private:
    friend class CFakeTsf;
    explicit CFakeTextService(CFakeTsf* tsf) : m_tsf(tsf) {}
    bool Session(std::function<void()> edit);

    CFakeTsf* m_tsf;
    bool m_composing = false;
    i32 m_start = 0;
    i32 m_length = 0;
    void* m_view = nullptr;           // the composition's view
    const void* m_context = nullptr;  // the context it lives in
};

class CFakeTsf {
public:
    CFakeTsf();
    ~CFakeTsf();
    CFakeTsf(const CFakeTsf&) = delete;
    CFakeTsf& operator=(const CFakeTsf&) = delete;

    // ---- What fails ----
    std::set<std::string> failClasses;  // "ThreadMgr", "CategoryMgr", "DisplayAttributeMgr", "Profiles"
    bool noThreadMgrEx = false;
    bool noKeystrokeMgr = false;
    u32 failDocumentMgrAfter = 0xFFFFFFFF;  // CreateDocumentMgr fails once this many were made
    bool languageFails = false;

    // ---- State ----
    LANGID language = 0x0804;
    TfClientId clientId = 0x1234;
    bool Activated() const { return m_activated; }
    u32 ActivationFlags() const { return m_activationFlags; }
    // The focused document manager's top context (null when none).
    bool FocusHasContext() const;
    bool FocusIsSet() const;
    // The client's store as the top context of the focused document manager holds it.
    ITextStoreACP* FocusStore() const;
    u32 LayoutChanges() const { return m_layoutChanges; }

    // Every framework object that exists; references held on client objects (stores and sinks).
    i32 Live() const { return m_live; }
    i32 Held() const { return m_held; }

    // ---- Compartments ----
    // Sets a compartment of the thread manager and tells its sinks.
    void SetCompartment(const GUID& guid, const VARIANT& value);
    void SetCompartmentI4(const GUID& guid, i32 value);
    u32 CompartmentSinks(const GUID& guid) const;

    // ---- Profiles ----
    // Tells the activation sinks; a new text service brings new compartment objects.
    void ActivateProfile(const GUID& category, const GUID& profile, LANGID langId, u32 flags,
                         bool newCompartments = true);

    // ---- UI elements ----
    u32 BeginCandidates(const CandidateElement& element, bool* show = nullptr);
    u32 BeginReading(const ReadingElement& element, bool* show = nullptr);
    void Update(u32 id);
    void End(u32 id);
    CandidateElement* Candidates(u32 id);
    ReadingElement* Reading(u32 id);
    u32 UiSinks() const;

    // ---- Keys ----
    std::set<u32> eatenKeys;
    std::function<void(u32 key)> onKeyDown;
    std::vector<std::string> keyCalls;  // "TestKeyDown 65", "KeyDown 65" ...

    // ---- Display attributes ----
    // The display attribute of a code: its GUID registered with the category manager.
    TfGuidAtom AttributeAtom(u32 code);

    CFakeTextService& Service() { return m_service; }

    struct Element;  // a UI element as the framework keeps it

private:
    friend class CFakeTextService;
    friend struct TsfAccess;

    void Count(i32 delta) { m_live += delta; }

    CFakeTextService m_service{this};
    i32 m_live = 0;
    i32 m_held = 0;
    bool m_activated = false;
    u32 m_activationFlags = 0;
    u32 m_layoutChanges = 0;
    u32 m_documentMgrs = 0;
    u32 m_nextElement = 1;
    std::map<u32, std::unique_ptr<Element>> m_elements;
    std::map<u32, GUID> m_attributeGuids;  // code -> GUID
    std::map<TfGuidAtom, GUID> m_atoms;
    void* m_threadMgr = nullptr;  // the live thread manager object
};

// ---- The provider -------------------------------------------------------------------------------
class CFakeProvider final : public ITxtProvider {
public:
    // withImm: the manager's library is there; withTsf: the framework's classes are.
    explicit CFakeProvider(bool withImm = true, bool withTsf = true);
    ~CFakeProvider();
    CFakeProvider(const CFakeProvider&) = delete;
    CFakeProvider& operator=(const CFakeProvider&) = delete;

    CFakeImm& Imm() { return m_imm; }
    CFakeTsf& Tsf() { return m_tsf; }

    u32 version = 0x1DB10106;  // 6.1
    TxtHkl layout = 0x04090409;
    bool withImm;
    bool withTsf;
    // Layout -> input-method file name; file name (as given) -> file.
    std::map<TxtHkl, std::string> imeNames;
    std::map<std::string, ImeFile> imeFiles;
    // Locale answers: language id -> text; languages not listed answer by TxtDefaultAnsiCodePage.
    std::map<u16, std::string> localeText;

    // Loaded libraries (manager and input methods) not yet freed; input-method loads by name.
    i32 LoadedLibraries() const { return m_loaded; }
    std::vector<std::string> moduleLoads;
    i32 coInits = 0;

    u32 GetVersion() override { return version; }
    TxtHkl GetKeyboardLayout() override { return layout; }
    u32 GetLocaleInfo(u16 langId, u32 type, char* dst, u32 dstChars) override;
    const ImmApi* LoadImm() override;
    void FreeImm(const ImmApi* imm) override;
    const ImeModuleApi* LoadImeModule(const char* fileName) override;
    void FreeImeModule(const ImeModuleApi* module) override;
    u32 GetFileVersionInfoSize(const char* fileName) override;
    bool GetFileVersion(const char* fileName, u32* versionMs, u32* versionLs) override;
    HRESULT CoInitialize() override;
    void CoUninitialize() override;
    HRESULT CoCreateInstance(const GUID& clsid, const GUID& iid, void** out) override;

private:
    CFakeImm m_imm;
    CFakeTsf m_tsf;
    i32 m_loaded = 0;
    std::vector<std::unique_ptr<ImeModuleApi>> m_modules;
};

// The provider installed now (for the thunks of the entry points).
CFakeProvider* Current();

}  // namespace TxtTest
