// The text input stand-in: the null back end, the provider in use, code pages through iconv,
// candidate list blocks, global memory and counted strings.
#include "Platform/TextInput/TextInput.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace {

// ---- The null back end ------------------------------------------------------------------------
// Windows XP SP2's version word (5.1, build 2600), a US English layout, no input-method manager,
// no input method and no framework.
class CNullProvider final : public ITxtProvider {
public:
    u32 GetVersion() override { return 0x0A280105; }
    TxtHkl GetKeyboardLayout() override { return 0x04090409; }
    u32 GetLocaleInfo(u16 langId, u32 type, char* dst, u32 dstChars) override {
        if (type != LOCALE_IDEFAULTANSICODEPAGE || !dst)
            return 0;
        char text[16];
        const int n = snprintf(text, sizeof(text), "%u", TxtDefaultAnsiCodePage(langId));
        if (n <= 0 || u32(n) + 1 > dstChars)
            return 0;
        memcpy(dst, text, size_t(n) + 1);
        return u32(n) + 1;
    }
    const ImmApi* LoadImm() override { return nullptr; }
    void FreeImm(const ImmApi*) override {}
    const ImeModuleApi* LoadImeModule(const char*) override { return nullptr; }
    void FreeImeModule(const ImeModuleApi*) override {}
    u32 GetFileVersionInfoSize(const char*) override { return 0; }
    bool GetFileVersion(const char*, u32*, u32*) override { return false; }
    HRESULT CoInitialize() override { return S_OK; }
    void CoUninitialize() override {}
    HRESULT CoCreateInstance(const GUID&, const GUID&, void** out) override {
        if (out)
            *out = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
};

CNullProvider s_null;

ITxtProvider* CreateNull() {
    return &s_null;
}

struct BackEnd {
    const char* name;
    ITxtProvider* (*create)();
};
const BackEnd s_backEnds[] = {
    {"null", CreateNull},
};
static_assert(sizeof(s_backEnds) / sizeof(s_backEnds[0]) == TXT_BACKENDS);

std::atomic<ITxtProvider*> s_provider{nullptr};

// ---- iconv ----------------------------------------------------------------------------------------
class CConverter {
public:
    CConverter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~CConverter() {
        if (Ok())
            iconv_close(m_cd);
    }
    CConverter(const CConverter&) = delete;
    CConverter& operator=(const CConverter&) = delete;

    bool Ok() const { return m_cd != iconv_t(-1); }
    // Converts as much as it can; returns iconv's result with errno as iconv left it.
    size_t Run(const u8** in, size_t* inLeft, u8** out, size_t* outLeft) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        return iconv(m_cd, reinterpret_cast<char**>(const_cast<u8**>(in)), inLeft,
                     reinterpret_cast<char**>(out), outLeft);
    }

private:
    iconv_t m_cd;
};

void CodePageName(u32 codePage, char* name, u32 chars) {
    snprintf(name, chars, "CP%u", codePage ? codePage : 1252u);
}

// Little-endian words of candidate list blocks.
u32 ReadU32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
void WriteU32(u8* p, u32 value) {
    p[0] = u8(value);
    p[1] = u8(value >> 8);
    p[2] = u8(value >> 16);
    p[3] = u8(value >> 24);
}

u32 WriteList(const TxtCandidateList& header, const void* const* strings, const u32* lengths,
              u32 unit, void* out, u32 outBytes) {
    u64 total = CANDIDATELIST_HEADER_BYTES + u64(header.count) * 4;
    for (u32 i = 0; i < header.count; ++i)
        total += (u64(lengths[i]) + 1) * unit;
    if (total > 0x7FFFFFFF)
        return 0;
    if (!out || outBytes < total)
        return u32(total);
    u8* block = static_cast<u8*>(out);
    WriteU32(block + 0, u32(total));
    WriteU32(block + 4, header.style);
    WriteU32(block + 8, header.count);
    WriteU32(block + 12, header.selection);
    WriteU32(block + 16, header.pageStart);
    WriteU32(block + 20, header.pageSize);
    u32 offset = CANDIDATELIST_HEADER_BYTES + header.count * 4;
    for (u32 i = 0; i < header.count; ++i) {
        WriteU32(block + CANDIDATELIST_HEADER_BYTES + i * 4, offset);
        const u8* src = static_cast<const u8*>(strings[i]);
        for (u32 c = 0; c < lengths[i] * unit; ++c)
            block[offset + c] = src[c];
        offset += lengths[i] * unit;
        for (u32 c = 0; c < unit; ++c)
            block[offset++] = 0;
    }
    return u32(total);
}

// ---- Global memory and strings ---------------------------------------------------------------------
constexpr u32 GLOBAL_MAGIC = 0x4C424C47;  // "GLBL"

}  // namespace

struct TxtGlobalBlock {
    u32 magic;
    u32 bytes;
    u32 locks;
    u8* data;
};

// ---- Providers -------------------------------------------------------------------------------------
ITxtProvider* TxtGetProvider() {
    ITxtProvider* provider = s_provider.load();
    return provider ? provider : s_backEnds[TXT_BACKEND_NULL].create();
}

void TxtSetProvider(ITxtProvider* provider) {
    s_provider.store(provider);
}

const char* TxtBackEndName(ETxtBackEnd backEnd) {
    return backEnd < TXT_BACKENDS ? s_backEnds[backEnd].name : "";
}

// ---- Code pages -----------------------------------------------------------------------------------
bool TxtCodePageLeadBytes(u32 codePage, bool lead[256]) {
    for (u32 b = 0; b < 256; ++b)
        lead[b] = false;
    char name[16];
    CodePageName(codePage, name, sizeof(name));
    CConverter cd("UTF-16LE", name);
    if (!cd.Ok())
        return false;
    // A lead byte alone is an incomplete sequence.
    for (u32 b = 0x80; b < 256; ++b) {
        const u8 in[1] = {u8(b)};
        const u8* src = in;
        size_t inLeft = 1;
        u8 buffer[8];
        u8* dst = buffer;
        size_t outLeft = sizeof(buffer);
        if (cd.Run(&src, &inLeft, &dst, &outLeft) == size_t(-1) && errno == EINVAL)
            lead[b] = true;
    }
    return true;
}

u32 TxtMultiByteToWide(u32 codePage, const u8* bytes, u32 count, wchar* out, u32 outChars) {
    char name[16];
    CodePageName(codePage, name, sizeof(name));
    CConverter cd("UTF-16LE", name);
    if (!cd.Ok())
        return 0;
    u32 units = 0;
    auto put = [&](wchar unit) {
        if (out && units < outChars)
            out[units] = unit;
        ++units;
    };
    const u8* src = bytes;
    size_t inLeft = count;
    while (inLeft) {
        u8 buffer[256];
        u8* dst = buffer;
        size_t outLeft = sizeof(buffer);
        const size_t r = cd.Run(&src, &inLeft, &dst, &outLeft);
        const u32 produced = u32(sizeof(buffer) - outLeft) / 2;
        for (u32 i = 0; i < produced; ++i)
            put(wchar(buffer[i * 2] | buffer[i * 2 + 1] << 8));
        if (r == size_t(-1) && errno != E2BIG) {
            // Not a character (or cut off at the end): one replacement for the byte.
            put(0xFFFD);
            ++src;
            --inLeft;
        }
        if (out && units >= outChars)
            break;
    }
    return out ? (units < outChars ? units : outChars) : units;
}

u32 TxtWideToMultiByte(u32 codePage, const wchar* text, u32 count, u8* out, u32 outBytes) {
    char name[32];
    CodePageName(codePage, name, sizeof(name));
    CConverter cd(name, "UTF-16LE");
    if (!cd.Ok())
        return 0;
    u32 written = 0;
    for (u32 i = 0; i < count; ++i) {
        // One character (a surrogate pair together) at a time, so that one that does not fit
        // the code page becomes '?'.
        const u32 units = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < count) ? 2 : 1;
        u8 in[4];
        for (u32 u = 0; u < units; ++u) {
            in[u * 2] = u8(text[i + u]);
            in[u * 2 + 1] = u8(text[i + u] >> 8);
        }
        i += units - 1;
        const u8* src = in;
        size_t inLeft = units * 2;
        u8 buffer[16];
        u8* dst = buffer;
        size_t outLeft = sizeof(buffer);
        u32 produced;
        if (cd.Run(&src, &inLeft, &dst, &outLeft) == size_t(-1)) {
            buffer[0] = '?';
            produced = 1;
        } else {
            produced = u32(sizeof(buffer) - outLeft);
        }
        for (u32 b = 0; b < produced; ++b) {
            if (out && written < outBytes)
                out[written] = buffer[b];
            ++written;
        }
    }
    return out ? (written < outBytes ? written : outBytes) : written;
}

u32 TxtDefaultAnsiCodePage(u16 langId) {
    switch (TxtPrimaryLanguage(langId)) {
    case 0x11:
        return 932;
    case 0x12:
        return 949;
    case 0x04:
        return TxtSubLanguage(langId) == 2 ? 936 : 950;
    default:
        return 1252;
    }
}

// ---- Candidate lists ---------------------------------------------------------------------------------
u32 TxtCandidateListWrite(const TxtCandidateList& header, const wchar* const* strings,
                          const u32* lengths, void* out, u32 outBytes) {
    return WriteList(header, reinterpret_cast<const void* const*>(strings), lengths, 2, out,
                     outBytes);
}

u32 TxtCandidateListWriteNarrow(const TxtCandidateList& header, const u8* const* strings,
                                const u32* lengths, void* out, u32 outBytes) {
    return WriteList(header, reinterpret_cast<const void* const*>(strings), lengths, 1, out,
                     outBytes);
}

bool TxtCandidateListRead(const void* block, u32 bytes, TxtCandidateList* out) {
    *out = {};
    if (!block || bytes < CANDIDATELIST_HEADER_BYTES)
        return false;
    const u8* p = static_cast<const u8*>(block);
    out->style = ReadU32(p + 4);
    out->count = ReadU32(p + 8);
    out->selection = ReadU32(p + 12);
    out->pageStart = ReadU32(p + 16);
    out->pageSize = ReadU32(p + 20);
    const u32 fit = (bytes - CANDIDATELIST_HEADER_BYTES) / 4;
    if (out->count > fit)
        out->count = fit;
    return true;
}

u32 TxtCandidateListString(const void* block, u32 bytes, u32 index, bool narrow, void* dst,
                           u32 max) {
    TxtCandidateList header;
    if (!TxtCandidateListRead(block, bytes, &header) || index >= header.count)
        return 0;
    const u8* p = static_cast<const u8*>(block);
    const u32 offset = ReadU32(p + CANDIDATELIST_HEADER_BYTES + index * 4);
    if (offset >= bytes)
        return 0;
    const u32 unit = narrow ? 1 : 2;
    const u32 available = (bytes - offset) / unit;
    u32 units = 0;
    while (units < available && units < max) {
        const u8* at = p + offset + units * unit;
        const u32 value = narrow ? at[0] : u32(at[0] | at[1] << 8);
        if (!value)
            break;
        if (dst) {
            if (narrow)
                static_cast<u8*>(dst)[units] = u8(value);
            else
                static_cast<wchar*>(dst)[units] = wchar(value);
        }
        ++units;
    }
    return units;
}

// ---- Global memory and strings ---------------------------------------------------------------------
HGLOBAL TxtGlobalAlloc(u32 flags, u32 bytes) {
    if (bytes >= MAX_ALLOC)
        return nullptr;
    u8* data = static_cast<u8*>(MemHeapAlloc(bytes ? bytes : 1, (flags & GMEM_ZEROINIT) != 0));
    if (!data)
        return nullptr;
    auto* block = static_cast<TxtGlobalBlock*>(MemHeapAlloc(sizeof(TxtGlobalBlock)));
    if (!block) {
        MemFree(data);
        return nullptr;
    }
    *block = {GLOBAL_MAGIC, bytes, 0, data};
    return block;
}

void* TxtGlobalLock(HGLOBAL block) {
    if (!block || block->magic != GLOBAL_MAGIC)
        return nullptr;
    ++block->locks;
    return block->data;
}

bool TxtGlobalUnlock(HGLOBAL block) {
    if (!block || block->magic != GLOBAL_MAGIC || !block->locks)
        return false;
    return --block->locks != 0;
}

u32 TxtGlobalSize(HGLOBAL block) {
    return block && block->magic == GLOBAL_MAGIC ? block->bytes : 0;
}

void TxtGlobalFree(HGLOBAL block) {
    if (!block || block->magic != GLOBAL_MAGIC)
        return;
    block->magic = 0;
    MemFree(block->data);
    MemFree(block);
}

BSTR TxtStringAlloc(const wchar* text, u32 length) {
    if (length >= (MAX_ALLOC - 8) / 2)
        return nullptr;
    u8* block = static_cast<u8*>(MemAlloc(4 + (length + 1) * 2));
    WriteU32(block, length);
    auto* chars = reinterpret_cast<wchar*>(block + 4);
    if (text)
        MemCopy(chars, text, length * 2);
    else
        MemZero(chars, length * 2);
    chars[length] = 0;
    return chars;
}

void TxtStringFree(BSTR text) {
    if (text)
        MemFree(reinterpret_cast<u8*>(text) - 4);
}

u32 TxtStringLen(const wchar* text) {
    return text ? ReadU32(reinterpret_cast<const u8*>(text) - 4) : 0;
}
