// The fake input-method manager, the input methods' libraries and the provider.
#include "Platform/TextInput/Testing/TxtFake.h"

#include "Core/Basics/Str.h"

#include <cstring>

namespace TxtTest {

namespace {

CFakeProvider* s_current = nullptr;

CFakeImm& Imm() {
    return s_current->Imm();
}

std::string Hex(u32 value) {
    char text[16];
    snprintf(text, sizeof(text), "%X", value);
    return text;
}

std::vector<u8> WideBytes(const std::u16string& text) {
    std::vector<u8> out;
    for (char16_t c : text) {
        out.push_back(u8(c));
        out.push_back(u8(c >> 8));
    }
    return out;
}

std::vector<u8> NarrowBytes(const std::u16string& text, u32 codePage) {
    const u32 n = TxtWideToMultiByte(codePage, reinterpret_cast<const wchar*>(text.data()),
                                     u32(text.size()), nullptr, 0);
    std::vector<u8> out(n);
    if (n)
        TxtWideToMultiByte(codePage, reinterpret_cast<const wchar*>(text.data()),
                           u32(text.size()), out.data(), n);
    return out;
}

// Bytes of the first chars characters of text in the code page.
u32 NarrowOffset(const std::u16string& text, u32 chars, u32 codePage) {
    if (chars > text.size())
        chars = u32(text.size());
    return TxtWideToMultiByte(codePage, reinterpret_cast<const wchar*>(text.data()), chars,
                              nullptr, 0);
}

i32 CopyOut(const std::vector<u8>& data, void* buffer, u32 bytes) {
    if (!buffer || !bytes)
        return i32(data.size());
    const u32 n = bytes < data.size() ? bytes : u32(data.size());
    if (n)
        memcpy(buffer, data.data(), n);
    return i32(n);
}

std::vector<u8> U32Bytes(const std::vector<u32>& values) {
    std::vector<u8> out;
    for (u32 v : values) {
        for (u32 b = 0; b < 4; ++b)
            out.push_back(u8(v >> (b * 8)));
    }
    return out;
}

bool SameName(const std::string& a, const char* b) {
    return StrCmpI(a.c_str(), b) == 0;
}

}  // namespace

struct CFakeImm::Context {
    bool own;
};

CFakeImm::Context* CFakeImm::Find(HIMC context) const {
    for (const auto& c : m_contexts) {
        if (reinterpret_cast<HIMC>(c.get()) == context)
            return c.get();
    }
    return nullptr;
}

HIMC CFakeImm::DefaultOf(WndHandle window) {
    auto it = m_defaults.find(window);
    if (it != m_defaults.end())
        return it->second;
    m_contexts.push_back(std::make_unique<Context>(Context{false}));
    HIMC context = reinterpret_cast<HIMC>(m_contexts.back().get());
    m_defaults[window] = context;
    return context;
}

HIMC CFakeImm::ContextOf(WndHandle window) const {
    auto it = m_association.find(window);
    if (it != m_association.end())
        return it->second;
    auto def = m_defaults.find(window);
    return def != m_defaults.end() ? def->second : nullptr;
}

u32 CFakeImm::CreatedContexts() const {
    return m_created;
}

u32 CFakeImm::DetachedDefaults() const {
    u32 n = 0;
    for (const auto& [window, context] : m_defaults) {
        auto it = m_association.find(window);
        if (it != m_association.end() && it->second != context)
            ++n;
    }
    return n;
}

bool CFakeImm::IsDefault(HIMC context) const {
    const Context* c = Find(context);
    return c && !c->own;
}

void CFakeImm::Send(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    WndSendMessage(window, message, wParam, lParam);
}

void CFakeImm::SendComposition(WndHandle window, u32 flags) {
    Send(window, WM_IME_COMPOSITION, 0, i64(flags));
}

void CFakeImm::SendNotify(WndHandle window, u32 notification, i64 lParam) {
    Send(window, WM_IME_NOTIFY, notification, lParam);
}

// ---- Entry points ----------------------------------------------------------------------------------
struct ImmThunks {
    static std::string Name(HIMC context) {
        if (!context)
            return "none";
        const CFakeImm::Context* c = Imm().Find(context);
        return !c ? "unknown" : c->own ? "own" : "default";
    }
    static HIMC GetContext(WndHandle window) {
        CFakeImm& imm = Imm();
        if (!WndIsWindow(window))
            return nullptr;
        auto it = imm.m_association.find(window);
        HIMC context = it != imm.m_association.end() ? it->second : imm.DefaultOf(window);
        if (context)
            ++imm.m_gets;
        return context;
    }
    static INPUTCONTEXT* LockIMC(HIMC context) {
        CFakeImm& imm = Imm();
        if (!imm.Find(context))
            return nullptr;
        ++imm.m_locks;
        imm.m_locked.hWnd = nullptr;
        imm.m_locked.fOpen = imm.script.open;
        imm.m_locked.hPrivate = reinterpret_cast<HIMCC>(context);
        return &imm.m_locked;
    }
    static bool UnlockIMC(HIMC) {
        --Imm().m_locks;
        return true;
    }
    static bool ReleaseContext(WndHandle, HIMC context) {
        if (context)
            --Imm().m_gets;
        return true;
    }
    static HIMC AssociateContext(WndHandle window, HIMC context) {
        CFakeImm& imm = Imm();
        auto it = imm.m_association.find(window);
        HIMC previous = it != imm.m_association.end() ? it->second : imm.DefaultOf(window);
        imm.m_association[window] = context;
        imm.calls.push_back("ImmAssociateContext " + Name(context));
        return previous;
    }
    static HIMC CreateContext() {
        CFakeImm& imm = Imm();
        imm.m_contexts.push_back(std::make_unique<CFakeImm::Context>(CFakeImm::Context{true}));
        ++imm.m_created;
        imm.calls.push_back("ImmCreateContext");
        return reinterpret_cast<HIMC>(imm.m_contexts.back().get());
    }
    static bool DestroyContext(HIMC context) {
        CFakeImm& imm = Imm();
        for (auto it = imm.m_contexts.begin(); it != imm.m_contexts.end(); ++it) {
            if (reinterpret_cast<HIMC>(it->get()) == context && (*it)->own) {
                imm.m_contexts.erase(it);
                --imm.m_created;
                imm.calls.push_back("ImmDestroyContext");
                return true;
            }
        }
        return false;
    }
    static void* LockIMCC(HIMCC) {
        CFakeImm& imm = Imm();
        if (imm.script.privateData.empty())
            return nullptr;
        ++imm.m_locks;
        return imm.script.privateData.data();
    }
    static bool UnlockIMCC(HIMCC) {
        --Imm().m_locks;
        return true;
    }
    static u32 GetIMCCSize(HIMCC) { return u32(Imm().script.privateData.size()); }
    static bool GetConversionStatus(HIMC, u32* conversion, u32* sentence) {
        if (conversion)
            *conversion = Imm().script.conversion;
        if (sentence)
            *sentence = Imm().script.sentence;
        return true;
    }
    static bool GetOpenStatus(HIMC) { return Imm().script.open; }

    static i32 CompositionString(u32 index, void* buffer, u32 bytes, bool narrow) {
        const ImmScript& s = Imm().script;
        const u32 cp = Imm().codePage;
        if (s.readError)
            return s.readError;
        switch (index) {
        case GCS_COMPSTR:
            return CopyOut(narrow ? NarrowBytes(s.composition, cp) : WideBytes(s.composition),
                           buffer, bytes);
        case GCS_RESULTSTR:
            return CopyOut(narrow ? NarrowBytes(s.result, cp) : WideBytes(s.result), buffer,
                           bytes);
        case GCS_CURSORPOS:
            return narrow ? i32(NarrowOffset(s.composition, u32(s.cursor), cp)) : s.cursor;
        case GCS_COMPATTR: {
            if (!narrow)
                return CopyOut(s.attributes, buffer, bytes);
            std::vector<u8> perByte;
            for (u32 i = 0; i < s.attributes.size(); ++i) {
                const u32 width = NarrowOffset(s.composition, i + 1, cp) -
                                  NarrowOffset(s.composition, i, cp);
                for (u32 b = 0; b < (width ? width : 1); ++b)
                    perByte.push_back(s.attributes[i]);
            }
            return CopyOut(perByte, buffer, bytes);
        }
        case GCS_COMPCLAUSE: {
            if (!narrow)
                return CopyOut(U32Bytes(s.clauses), buffer, bytes);
            std::vector<u32> offsets;
            for (u32 c : s.clauses)
                offsets.push_back(NarrowOffset(s.composition, c, cp));
            return CopyOut(U32Bytes(offsets), buffer, bytes);
        }
        default:
            return IMM_ERROR_GENERAL;
        }
    }
    static i32 GetCompositionStringW(HIMC, u32 index, void* buffer, u32 bytes) {
        return CompositionString(index, buffer, bytes, false);
    }
    static i32 GetCompositionStringA(HIMC, u32 index, void* buffer, u32 bytes) {
        return CompositionString(index, buffer, bytes, true);
    }
    static u32 CandidateList(u32 index, void* list, u32 bytes, bool narrow) {
        const ImmScript& s = Imm().script;
        if (!s.hasCandidates || index != 0)
            return 0;
        const TxtCandidateList header{s.style, u32(s.candidates.size()), s.selection, s.pageStart,
                                      s.pageSize};
        std::vector<u32> lengths;
        if (!narrow) {
            std::vector<const wchar*> strings;
            for (const auto& c : s.candidates) {
                strings.push_back(reinterpret_cast<const wchar*>(c.data()));
                lengths.push_back(u32(c.size()));
            }
            return TxtCandidateListWrite(header, strings.data(), lengths.data(), list, bytes);
        }
        std::vector<std::vector<u8>> bytesOf;
        std::vector<const u8*> strings;
        for (const auto& c : s.candidates)
            bytesOf.push_back(NarrowBytes(c, Imm().codePage));
        for (const auto& b : bytesOf) {
            strings.push_back(b.data());
            lengths.push_back(u32(b.size()));
        }
        return TxtCandidateListWriteNarrow(header, strings.data(), lengths.data(), list, bytes);
    }
    static u32 GetCandidateListW(HIMC, u32 index, void* list, u32 bytes) {
        return CandidateList(index, list, bytes, false);
    }
    static u32 GetCandidateListA(HIMC, u32 index, void* list, u32 bytes) {
        return CandidateList(index, list, bytes, true);
    }
    static u32 GetIMEFileNameA(TxtHkl layout, char* name, u32 chars) {
        auto it = s_current->imeNames.find(layout);
        if (it == s_current->imeNames.end() || !name || !chars)
            return 0;
        const u32 n = u32(it->second.size()) < chars - 1 ? u32(it->second.size()) : chars - 1;
        memcpy(name, it->second.data(), n);
        name[n] = 0;
        return n;
    }
    static u32 GetVirtualKey(WndHandle) { return Imm().script.virtualKey; }
    static bool NotifyIME(HIMC context, u32 action, u32 index, u32 value) {
        Imm().calls.push_back("ImmNotifyIME " + Name(context) + " " + Hex(action) + " " +
                              Hex(index) + " " + Hex(value));
        return true;
    }
    static bool DisableTextFrameService(u32 threadId) {
        Imm().calls.push_back("ImmDisableTextFrameService " + Hex(threadId));
        return true;
    }
    static void RestoreToolbarWnd(u32 flags) {
        Imm().calls.push_back("CtfImmRestoreToolbarWnd " + Hex(flags));
    }
    static u32 HideToolbarWnd() {
        Imm().calls.push_back("CtfImmHideToolbarWnd");
        return Imm().toolbarFlags;
    }

    // The input method's exports.
    static u32 GetReadingString(HIMC, u32 bufChars, wchar* buffer, i32* errorIndex,
                                bool* vertical, u32* maxLength) {
        const ImmScript& s = Imm().script;
        if (errorIndex)
            *errorIndex = s.readingError;
        if (vertical)
            *vertical = s.readingVertical;
        if (maxLength)
            *maxLength = 64;
        if (buffer) {
            const u32 n = bufChars < s.reading.size() ? bufChars : u32(s.reading.size());
            memcpy(buffer, s.reading.data(), n * 2);
        }
        return u32(s.reading.size());
    }
    static bool ShowReadingWindow(HIMC, bool show) {
        Imm().calls.push_back(std::string("ShowReadingWindow ") + (show ? "1" : "0"));
        return true;
    }
};

// ---- The provider ----------------------------------------------------------------------------------
CFakeProvider* Current() {
    return s_current;
}

CFakeProvider::CFakeProvider(bool imm, bool tsf) : withImm(imm), withTsf(tsf) {
    m_imm.api = ImmApi{
        ImmThunks::GetContext,
        ImmThunks::LockIMC,
        ImmThunks::UnlockIMC,
        ImmThunks::ReleaseContext,
        ImmThunks::AssociateContext,
        ImmThunks::CreateContext,
        ImmThunks::DestroyContext,
        ImmThunks::LockIMCC,
        ImmThunks::UnlockIMCC,
        ImmThunks::GetIMCCSize,
        ImmThunks::GetConversionStatus,
        ImmThunks::GetOpenStatus,
        ImmThunks::GetCompositionStringW,
        ImmThunks::GetCandidateListW,
        ImmThunks::GetCompositionStringA,
        ImmThunks::GetCandidateListA,
        ImmThunks::GetIMEFileNameA,
        ImmThunks::GetVirtualKey,
        ImmThunks::NotifyIME,
        ImmThunks::DisableTextFrameService,
        ImmThunks::RestoreToolbarWnd,
        ImmThunks::HideToolbarWnd,
    };
    s_current = this;
    TxtSetProvider(this);
}

CFakeProvider::~CFakeProvider() {
    TxtSetProvider(nullptr);
    if (s_current == this)
        s_current = nullptr;
}

u32 CFakeProvider::GetLocaleInfo(u16 langId, u32 type, char* dst, u32 dstChars) {
    if (type != LOCALE_IDEFAULTANSICODEPAGE || !dst)
        return 0;
    auto it = localeText.find(langId);
    const std::string text =
        it != localeText.end() ? it->second : std::to_string(TxtDefaultAnsiCodePage(langId));
    if (text.size() + 1 > dstChars)
        return 0;
    memcpy(dst, text.c_str(), text.size() + 1);
    return u32(text.size()) + 1;
}

const ImmApi* CFakeProvider::LoadImm() {
    if (!withImm)
        return nullptr;
    ++m_loaded;
    return &m_imm.api;
}

void CFakeProvider::FreeImm(const ImmApi* imm) {
    if (imm)
        --m_loaded;
}

const ImeModuleApi* CFakeProvider::LoadImeModule(const char* fileName) {
    moduleLoads.push_back(fileName ? fileName : "");
    for (const auto& [name, file] : imeFiles) {
        if (fileName && SameName(name, fileName)) {
            ++m_loaded;
            m_modules.push_back(std::make_unique<ImeModuleApi>(
                ImeModuleApi{file.getReadingString ? ImmThunks::GetReadingString : nullptr,
                             file.showReadingWindow ? ImmThunks::ShowReadingWindow : nullptr}));
            return m_modules.back().get();
        }
    }
    return nullptr;
}

void CFakeProvider::FreeImeModule(const ImeModuleApi* module) {
    for (auto it = m_modules.begin(); it != m_modules.end(); ++it) {
        if (it->get() == module) {
            m_modules.erase(it);
            --m_loaded;
            return;
        }
    }
}

u32 CFakeProvider::GetFileVersionInfoSize(const char* fileName) {
    for (const auto& [name, file] : imeFiles) {
        if (fileName && SameName(name, fileName))
            return file.versionInfoSize;
    }
    return 0;
}

bool CFakeProvider::GetFileVersion(const char* fileName, u32* versionMs, u32* versionLs) {
    for (const auto& [name, file] : imeFiles) {
        if (fileName && SameName(name, fileName) && file.versionInfoSize && file.fixedInfo) {
            *versionMs = file.versionMs;
            *versionLs = file.versionLs;
            return true;
        }
    }
    return false;
}

HRESULT CFakeProvider::CoInitialize() {
    ++coInits;
    return S_OK;
}

void CFakeProvider::CoUninitialize() {
    --coInits;
}

}  // namespace TxtTest
