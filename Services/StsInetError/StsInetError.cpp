// Services/StsInetError/StsInetError.cpp
#include "Services/StsInetError/StsInetError.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Collections/HashKey.h"
#include "Core/Platform/Sync.h"
#include "Core/Platform/Thread.h"
#include "Core/Platform/Time.h"
#include "Services/Xml/XBuilder.h"
#include "Services/Xml/XParser.h"

#include <new>

namespace {

constexpr u32 TEXT_GROW_STEP = 256;

// A thread's last error and the bytes of its text.
struct SLastEntry {
    THashLink<SLastEntry> link;
    u32 threadId = 0;
    StsError record{};
    TArray<char> text{TEXT_GROW_STEP};

    bool operator==(u32 id) const { return threadId == id; }
};

struct SState {
    // Per-thread last errors.
    CCritSect lastLock;
    THash<SLastEntry, u32> last{LIST_LINK_OFFSET(SLastEntry, link), 0};
    TArray<char> scratch{TEXT_GROW_STEP};

    // The logger's ring of recent keys.
    CCritSect logLock;
    u32 ring[STS_ERROR_LOG_RING] = {};
    u32 count = 0;
    u32 stamp = 0;

    ~SState() { FreeEntries(); }

    void FreeEntries() {
        while (SLastEntry* entry = last.Head()) {
            last.Remove(entry);
            entry->~SLastEntry();
            MemFree(entry);
        }
    }
};

SState& State() {
    static SState s_state;
    return s_state;
}

void PutLe32(u8* out, u32 value) {
    out[0] = u8(value);
    out[1] = u8(value >> 8);
    out[2] = u8(value >> 16);
    out[3] = u8(value >> 24);
}

// The key of a report: the text without its "{...}" parts, then code, server, module and line.
u32 LogKey(const char* text, const StsError& record) {
    u32 h = HASH_BYTES_SEED;
    for (const char* p = text; *p; ++p) {
        if (*p == '{') {
            while (*p && *p != '}')
                ++p;
            if (!*p)
                break;
            continue;
        }
        h = HashBytesContinue(h, p, 1);
    }
    u8 fields[16];
    PutLe32(fields, u32(record.code));
    PutLe32(fields + 4, record.server);
    PutLe32(fields + 8, record.module);
    PutLe32(fields + 12, record.line);
    return HashBytesContinue(h, fields, sizeof(fields));
}

}  // namespace

StsError StsErrorMake(i32 code, u32 module, u32 line, const char* text) {
    return StsError{code, 0, module, line, text};
}

StsError StsErrorFromCode(i32 code) {
    return StsError{code, 0, 0, 0, nullptr};
}

StsError StsErrorFromCompact(const StsErrorCompact& compact) {
    return StsError{i32(compact.code), compact.server, compact.module, u32(i32(compact.line)),
                    nullptr};
}

StsErrorCompact StsErrorCompactFromBytes(const u8 bytes[8]) {
    auto u16At = [&](u32 at) { return u16(bytes[at] | bytes[at + 1] << 8); };
    return StsErrorCompact{i16(u16At(0)), u16At(2), u16At(4), i16(u16At(6))};
}

StsError StsErrorWithText(const StsError& record, const char* text) {
    StsError copy = record;
    copy.text = text;
    return copy;
}

const StsError* StsErrorSetLastV(const StsError& record, const char* format,
                                 const FmtArgs& args) {
    SState& s = State();
    const u32 id = ThreadGetCurrentId();
    s.lastLock.Enter();
    SLastEntry* entry = s.last.Find(HashBytes(&id, sizeof(id)), id);
    if (!entry) {
        entry = new (MemAlloc(sizeof(SLastEntry))) SLastEntry();
        entry->threadId = id;
        s.last.Add(entry, HashBytes(&id, sizeof(id)));
    }
    // The text is built aside, so that it may come from the thread's current text.
    s.scratch.Shrink(0);
    if (format)
        StrPrintfArrayV(&s.scratch, format, args);
    else if (record.text)
        s.scratch.Add(record.text, StrLen(record.text) + 1);
    s.scratch.Swap(entry->text);
    s.scratch.Shrink(0);
    entry->record = record;
    const bool empty = entry->text.Count() < 2;
    entry->record.text = empty ? nullptr : entry->text.Ptr();
    s.lastLock.Leave();
    return &entry->record;
}

const StsError* StsErrorGetLast() {
    SState& s = State();
    const u32 id = ThreadGetCurrentId();
    s.lastLock.Enter();
    SLastEntry* entry = s.last.Find(HashBytes(&id, sizeof(id)), id);
    s.lastLock.Leave();
    return entry ? &entry->record : nullptr;
}

void StsErrorLogV(ELogSeverity severity, const StsError& record, const char* format,
                  const FmtArgs& args) {
    char formatted[STS_ERROR_TEXT_BYTES];
    const char* text = record.text ? record.text : "";
    if (format) {
        StrPrintfV(formatted, arrsize(formatted), format, args);
        text = formatted;
    }
    const u32 key = LogKey(text, record);

    SState& s = State();
    s.logLock.Enter();
    const u32 now = TimeGetTime();
    const u32 filled = s.count < STS_ERROR_LOG_RING ? s.count : STS_ERROR_LOG_RING;
    bool seen = false;
    for (u32 i = 0; i < filled && !seen; ++i)
        seen = s.ring[i] == key;
    // One decision per report: a key in several slots is not silenced by its own later slots.
    if (seen && now - s.stamp < STS_ERROR_LOG_WINDOW_MS) {
        s.logLock.Leave();
        return;
    }
    s.ring[s.count % STS_ERROR_LOG_RING] = key;
    ++s.count;
    // Every logged report starts the window, so a repeat within 60 s stays quiet.
    s.stamp = now;
    s.logLock.Leave();
    LogWrite(severity, "%u (%u:%u:%u): %s", u32(record.code), record.server, record.module,
             record.line, text);
}

bool StsErrorRead(const XNode* node, u32 flags, StsError* out) {
    ASSERT(out);
    if (!out)
        return false;
    *out = StsError{};
    const XNode* element = (flags & STS_ERROR_SELF) ? node : XFirstNode(node, "Error");
    if (!element)
        return false;
    auto number = [&](const char* name) {
        const char* text = element->AttributeText(name);
        return text ? StrToUnsigned(text, nullptr, 10) : 0u;
    };
    out->code = i32(number("code"));
    out->server = number("server");
    out->module = number("module");
    out->line = number("line");
    out->text = element->AttributeText("text");
    return true;
}

void StsErrorWrite(CXBuilderBase* builder, const StsError& record, u32 flags) {
    ASSERT(builder);
    if (!builder)
        return;
    if (!(flags & STS_ERROR_SELF))
        builder->ElementBegin("Error");
    auto number = [&](const char* name, u32 value) {
        if (!value)
            return;
        char digits[16];
        StrFromUnsigned(digits, arrsize(digits), value);
        builder->Attribute(name, digits);
    };
    number("code", u32(record.code));
    number("server", record.server);
    number("module", record.module);
    number("line", record.line);
    if (record.text) {
        // XML cannot carry control bytes, and the builder would give up the whole document on
        // one: they become spaces.
        const char* text = record.text;
        TArray<char> clean;
        for (const char* p = text; *p; ++p) {
            const u8 c = u8(*p);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                clean.Add(text, StrLen(text) + 1);
                for (char& ch : clean) {
                    const u8 b = u8(ch);
                    if (b && b < 0x20 && b != '\t' && b != '\n' && b != '\r')
                        ch = ' ';
                }
                text = clean.Ptr();
                break;
            }
        }
        builder->Attribute("text", text);
    }
    if (!(flags & STS_ERROR_SELF))
        builder->ElementEnd();
}

// Declared in Testing/StsInetErrorTesting.h.
void StsErrorResetForTests() {
    SState& s = State();
    s.logLock.Enter();
    MemZero(s.ring, sizeof(s.ring));
    s.count = 0;
    s.stamp = 0;
    s.logLock.Leave();
    s.lastLock.Enter();
    s.FreeEntries();
    s.lastLock.Leave();
}
