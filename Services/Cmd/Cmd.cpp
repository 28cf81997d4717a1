// Services/Cmd/Cmd.cpp
// Sections: [records] the parser and its tables, [matching] switch names, [values] typed values,
// [parsing] tokens, switches and response files, [process] the process's command line.
#include "Services/Cmd/Cmd.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/File.h"
#include "Services/Cmd/CmdFile.h"

#include <cstring>
#include <string>

namespace {

// Values may be passwords: their copies are wiped before the memory goes back to the heap.
void WipeAndFree(wchar* owned) {
    if (owned)
        explicit_bzero(owned, StrLen(owned) * sizeof(wchar));
    MemFree(owned);
}

template <class T>
class TWipeOnExit {
public:
    explicit TWipeOnExit(TArray<T>& array) : m_array(array) {}
    ~TWipeOnExit() {
        if (m_array.Ptr())
            explicit_bzero(m_array.Ptr(), size_t(m_array.Alloc()) * sizeof(T));
    }
    TWipeOnExit(const TWipeOnExit&) = delete;
    TWipeOnExit& operator=(const TWipeOnExit&) = delete;

private:
    TArray<T>& m_array;
};

}  // namespace

namespace {

// Token delimiters, and those of the words inside a switch token; a double quote starts a quoted
// token or word in both.
constexpr wchar TOKEN_DELIMITERS[] = u"\" \t\r\n\x1A";
constexpr wchar WORD_DELIMITERS[] = u"\" \t\r\n\x1A-/=:+";
constexpr wchar EMPTY_STRING[] = u"";
constexpr u32 MESSAGE_CHARS = 256;
// The longest message handed to the error callback (the name and value also go to it whole).
constexpr u32 MESSAGE_MAX_CHARS = 4096;

bool IsBlank(wchar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x1A;
}

// [records] ----------------------------------------------------------------------------------

struct CmdArg {
    u32 flags;
    const wchar* name;
    u32 id;
    u32 value;           // a flag, an int, an unsigned or a float's bits
    const wchar* text;   // a string's value: EMPTY_STRING or owned
    wchar* owned;
    u32 nameChars;
    bool given;

    u32 Kind() const { return flags & CMD_KIND_MASK; }
    u32 Type() const { return (flags & CMD_TYPE_MASK) >> CMD_TYPE_SHIFT; }
};

// The state of one Parse, shared by the response files it reads.
struct CmdCallbacks {
    CmdRestOfLineProc restOfLine;
    CmdExtraArgumentProc extraArgument;
    CmdErrorProc error;
    void* userData;
    i32 waiting;          // the record waiting for its value, -1 when none
    u32 positionalCount;  // positional arguments consumed
    const wchar* fileChain[CMD_MAX_FILE_DEPTH];  // full paths of the files being read
    u32 fileDepth;
};

class CCmd final : public ICmd {
public:
    CCmd(u32 count, const CmdDef* definitions);

    void Release() override;
    void AddRef() override { ++m_refCount; }
    u32 GetRefCount() const override { return m_refCount; }

    bool Parse(CmdRestOfLineProc restOfLine, CmdExtraArgumentProc extraArgument,
               CmdErrorProc error, const wchar* text, void* userData) override;

    bool GetFlag(const wchar* name) const override { return ByName(name).value != 0; }
    bool GetFlag(u32 id) const override { return ById(id).value != 0; }
    f32 GetFloat(const wchar* name) const override { return AsFloat(ByName(name)); }
    f32 GetFloat(u32 id) const override { return AsFloat(ById(id)); }
    i32 GetInt(const wchar* name) const override { return i32(ByName(name).value); }
    i32 GetInt(u32 id) const override { return i32(ById(id).value); }
    const wchar* GetString(const wchar* name) const override { return ByName(name).text; }
    const wchar* GetString(u32 id) const override { return ById(id).text; }
    u32 GetUnsigned(const wchar* name) const override { return ByName(name).value; }
    u32 GetUnsigned(u32 id) const override { return ById(id).value; }
    bool IsGiven(const wchar* name) const override { return ByName(name).given; }
    bool IsGiven(u32 id) const override { return ById(id).given; }

private:
    ~CCmd() override;

    static f32 AsFloat(const CmdArg& arg) {
        f32 f;
        std::memcpy(&f, &arg.value, sizeof(f));
        return f;
    }
    const CmdArg& ByName(const wchar* name) const;
    const CmdArg& ById(u32 id) const;

    i32 MatchName(const wchar** cursor, const wchar* end, const CmdArg* previous) const;
    void SetValue(CmdArg& arg, const wchar* value, CmdCallbacks& state);
    bool TokenLoop(const wchar* text, CmdCallbacks& state);
    bool ParseSwitch(const wchar* text, CmdCallbacks& state);
    bool ParseFile(const wchar* path, CmdCallbacks& state);
    static void Report(CmdCallbacks& state, u32 code, const wchar* name, const wchar* value);

    u32 m_refCount = 0;
    TArray<CmdArg> m_args;
    TArray<u32> m_idIndex;
    u32 m_requiredCount = 0;
    TArray<u32> m_positional;
    // Answers a getter asked for an argument that has no definition, once it has asserted.
    CmdArg m_missing{};
};

CCmd::CCmd(u32 count, const CmdDef* definitions) {
    m_args.SetCount(count);
    u32 highestId = 0;
    for (u32 i = 0; i < count; ++i) {
        const CmdDef& def = definitions[i];
        CmdArg& arg = m_args[i];
        arg = CmdArg{};
        arg.flags = def.flags;
        arg.name = def.name;
        arg.id = def.id;
        arg.text = EMPTY_STRING;
        arg.nameChars = def.name ? StrLen(def.name) : 0;
        if (arg.Type() == CMD_ARG_FLAG)
            arg.value = (def.flags & CMD_FLAG_DEFAULT_ON) ? 1 : 0;
        if (def.id > highestId)
            highestId = def.id;
        if (arg.Kind() == CMD_KIND_REQUIRED)
            ++m_requiredCount;
    }
    const u64 indexCount = count ? u64(highestId) + 1 : 0;
    m_idIndex.SetCountZeroed(u32(indexCount < u64(count) * 2 ? indexCount : u64(count) * 2));
    for (u32 i = 0; i < count; ++i) {
        if (m_args[i].id < m_idIndex.Count())
            m_idIndex[m_args[i].id] = i;
    }
    for (u32 i = 0; i < count; ++i) {
        if (m_args[i].Kind() == CMD_KIND_REQUIRED)
            m_positional.Add(i);
    }
    for (u32 i = 0; i < count; ++i) {
        const u32 kind = m_args[i].Kind();
        if (kind != CMD_KIND_SWITCH && kind != CMD_KIND_REQUIRED)
            m_positional.Add(i);
    }
    m_missing.text = EMPTY_STRING;
}

CCmd::~CCmd() {
    for (CmdArg& arg : m_args)
        WipeAndFree(arg.owned);
}

void CCmd::Release() {
    ASSERT_TEXT(m_refCount, "m_refCount.count");
    if (!m_refCount)
        return;
    if (!--m_refCount)
        delete this;
}

const CmdArg& CCmd::ByName(const wchar* name) const {
    ASSERT(name);
    if (name) {
        const wchar* cursor = name;
        const i32 index = MatchName(&cursor, name + StrLen(name), nullptr);
        if (index >= 0)
            return m_args[u32(index)];
    }
    ASSERT_TEXT(false, "argument defined");
    return m_missing;
}

const CmdArg& CCmd::ById(u32 id) const {
    if (id < m_idIndex.Count() && m_args[m_idIndex[id]].id == id)
        return m_args[m_idIndex[id]];
    for (const CmdArg& arg : m_args) {
        if (arg.id == id)
            return arg;
    }
    ASSERT_TEXT(false, "argument defined");
    return m_missing;
}

// [matching] ---------------------------------------------------------------------------------

bool SameChars(const CmdArg& candidate, const wchar* a, const wchar* b, u32 count) {
    if (candidate.flags & CMD_FLAG_CASE_SENSITIVE)
        return !StrCmp(a, b, count);
    return !StrCmpI(a, b, count);
}

// The switch whose name is the longest prefix of [*cursor, end), advancing *cursor past it; -1
// when none. After a joined flag (previous), a name may leave out the leading part it shares with
// the previous one (nomusicsound: nomusic, then nosound written as "sound"); the longest shared
// part that gives any match is taken.
i32 CCmd::MatchName(const wchar** cursor, const wchar* end, const CmdArg* previous) const {
    const u32 available = u32(end - *cursor);
    for (u32 shared = (previous ? previous->nameChars : 0) + 1; shared-- > 0;) {
        i32 best = -1;
        u32 bestChars = 0;
        for (u32 i = 0; i < m_args.Count(); ++i) {
            const CmdArg& candidate = m_args[i];
            if (candidate.Kind() != CMD_KIND_SWITCH || candidate.nameChars <= shared)
                continue;
            if (shared && !SameChars(candidate, candidate.name, previous->name, shared))
                continue;
            const u32 chars = candidate.nameChars - shared;
            if (chars > available || !SameChars(candidate, candidate.name + shared, *cursor, chars))
                continue;
            if (chars == available) {
                best = i32(i);  // the whole text: the search ends here
                bestChars = chars;
                break;
            }
            if (chars >= bestChars) {  // longest wins, the later definition on equal length
                best = i32(i);
                bestChars = chars;
            }
        }
        if (best >= 0) {
            *cursor += bestChars;
            return best;
        }
    }
    return -1;
}

// [values] -----------------------------------------------------------------------------------

void CCmd::Report(CmdCallbacks& state, u32 code, const wchar* name, const wchar* value) {
    if (!state.error)
        return;
    // The name and value come from the text: the message is cut rather than sized by them.
    const u64 wanted = u64(MESSAGE_CHARS) + (name ? StrLen(name) : 0) + (value ? StrLen(value) : 0);
    const u32 chars = wanted < MESSAGE_MAX_CHARS ? u32(wanted) : MESSAGE_MAX_CHARS;
    wchar* message = static_cast<wchar*>(MemAlloc(chars * u32(sizeof(wchar))));
    switch (code) {
    case CMD_ERROR_INVALID_ARGUMENT:
        StrPrintf(message, chars, u"Invalid argument: %s", name);
        break;
    case CMD_ERROR_INVALID_FILE:
        StrPrintf(message, chars, u"Invalid file: %s", name);
        break;
    case CMD_ERROR_INVALID_VALUE:
        StrPrintf(message, chars, u"Argument %s invalid value: %s", name, value);
        break;
    case CMD_ERROR_TOO_FEW:
        StrPrintf(message, chars, u"Too few arguments");
        break;
    case CMD_ERROR_TOO_MANY:
        StrPrintf(message, chars, u"Too many arguments: %s", name);
        break;
    default:
        message[0] = 0;
        ASSERT_UNREACHABLE_SWITCH(code);
        break;
    }
    state.error(message, code, name, value, state.userData);
    MemFree(message);
}

// Marks the argument given and stores value by its type. A value that does not read wholly
// reports code 2; a number keeps what could be read.
void CCmd::SetValue(CmdArg& arg, const wchar* value, CmdCallbacks& state) {
    arg.given = true;
    wchar* end = nullptr;
    const u32 argType = arg.Type();
    switch (argType) {
    case CMD_ARG_FLAG:
        if (!value[0])
            arg.value = (arg.flags & CMD_FLAG_DEFAULT_ON) ? 0 : 1;
        else if (value[0] == u'+' && !value[1])
            arg.value = 1;
        else if (value[0] == u'-' && !value[1])
            arg.value = 0;
        else
            Report(state, CMD_ERROR_INVALID_VALUE, arg.name, value);
        return;
    case CMD_ARG_FLOAT: {
        const f32 f = StrToFloat(value, &end);
        std::memcpy(&arg.value, &f, sizeof(f));
        break;
    }
    case CMD_ARG_INT:
        arg.value = u32(StrToInt(value, &end, 0));
        break;
    case CMD_ARG_UNSIGNED:
        arg.value = StrToUnsigned(value, &end, 0);
        break;
    case CMD_ARG_STRING:
        WipeAndFree(arg.owned);
        arg.owned = StrDup(value);
        arg.text = arg.owned;
        return;
    default:
        ASSERT_UNREACHABLE_SWITCH(argType);
        return;
    }
    if (end && *end)
        Report(state, CMD_ERROR_INVALID_VALUE, arg.name, value);
}

// [parsing] ----------------------------------------------------------------------------------

bool CCmd::Parse(CmdRestOfLineProc restOfLine, CmdExtraArgumentProc extraArgument,
                 CmdErrorProc error, const wchar* text, void* userData) {
    CmdCallbacks state{};
    state.restOfLine = restOfLine;
    state.extraArgument = extraArgument;
    state.error = error;
    state.userData = userData;
    state.waiting = -1;
    state.positionalCount = 0;
    if (!text) {
        text = CmdGetProcessCommandLine();
        const wchar* program;
        u32 chars;
        StrTokenizeSpan(&text, TOKEN_DELIMITERS, &program, &chars);
        while (IsBlank(*text))
            ++text;
    }
    const bool result = TokenLoop(text, state);
    if (result && state.positionalCount < m_requiredCount) {
        Report(state, CMD_ERROR_TOO_FEW, nullptr, nullptr);
        return false;
    }
    return result;
}

// Every token is processed; the result is that of the last one that decided anything.
bool CCmd::TokenLoop(const wchar* text, CmdCallbacks& state) {
    bool result = true;
    TArray<wchar> token;
    TWipeOnExit<wchar> wipeToken(token);
    const wchar* cursor = text;
    const wchar* start;
    u32 chars;
    while (StrTokenizeSpan(&cursor, TOKEN_DELIMITERS, &start, &chars)) {
        token.SetCount(0);
        token.Add(start, chars);
        token.Add(wchar(0));
        const wchar* t = token.Ptr();
        if (state.waiting >= 0) {
            const u32 index = u32(state.waiting);
            state.waiting = -1;
            SetValue(m_args[index], t, state);
            result = true;
        } else if (t[0] == u'-' || t[0] == u'/') {
            result = ParseSwitch(t + 1, state);
        } else if (t[0] == u'@') {
            result = ParseFile(t + 1, state);
        } else if (t[0] == u'#' && !t[1]) {
            while (IsBlank(*cursor))
                ++cursor;
            if (state.restOfLine)
                state.restOfLine(cursor, state.userData);
            break;
        } else if (state.positionalCount < m_positional.Count()) {
            SetValue(m_args[m_positional[state.positionalCount++]], t, state);
            result = true;
        } else if (!state.extraArgument || !state.extraArgument(t, state.userData)) {
            Report(state, CMD_ERROR_TOO_MANY, t, nullptr);
            result = false;
        }
    }
    return result;
}

// The text of a switch token after its "-" or "/".
bool CCmd::ParseSwitch(const wchar* text, CmdCallbacks& state) {
    TArray<wchar> part;
    TWipeOnExit<wchar> wipePart(part);
    auto copy = [&part](const wchar* from, const wchar* to) {
        part.SetCount(0);
        part.Add(from, u32(to - from));
        part.Add(wchar(0));
        return part.Ptr();
    };
    const wchar* cursor = text;
    const wchar* word;
    u32 chars;
    while (StrTokenizeSpan(&cursor, WORD_DELIMITERS, &word, &chars)) {
        const wchar* wordEnd = word + chars;
        const wchar* at = word;
        i32 match = MatchName(&at, wordEnd, nullptr);
        // Joined flags: each one is set bare, the next name read from the letters left.
        while (match >= 0 && at < wordEnd && m_args[u32(match)].Type() == CMD_ARG_FLAG) {
            SetValue(m_args[u32(match)], EMPTY_STRING, state);
            match = MatchName(&at, wordEnd, &m_args[u32(match)]);
        }
        if (match < 0) {
            Report(state, CMD_ERROR_INVALID_ARGUMENT, copy(at, wordEnd), nullptr);
            return false;
        }
        CmdArg& arg = m_args[u32(match)];
        // After a quoted word this is its closing quote (or the end): an ordinary delimiter.
        const wchar delimiter = *wordEnd;
        if (delimiter == u'=' || delimiter == u':') {
            SetValue(arg, wordEnd + 1, state);
            return true;
        }
        if (arg.Type() != CMD_ARG_FLAG) {
            if (at < wordEnd)
                SetValue(arg, copy(at, wordEnd), state);  // -x5; the rest of the token is ignored
            else
                state.waiting = match;
            return true;
        }
        if (delimiter == u'+' || delimiter == u'-') {
            const wchar sign[2] = {delimiter, 0};
            SetValue(arg, sign, state);
            cursor = wordEnd + 1;
        } else {
            SetValue(arg, EMPTY_STRING, state);
        }
    }
    return true;
}

// A response file: UTF-16 after its byte-order mark, else UTF-8 with or without one. A file that
// is already being read further up the chain, or one past CMD_MAX_FILE_DEPTH, would only recurse
// and is refused like an unreadable one.
bool CCmd::ParseFile(const wchar* path, CmdCallbacks& state) {
    wchar full[FILE_MAX_PATH];
    TArray<u8> bytes;
    TWipeOnExit<u8> wipeBytes(bytes);
    bool ok = state.fileDepth < CMD_MAX_FILE_DEPTH && *path &&
              PathGetFullPath(path, FILE_MAX_PATH, full);
    for (u32 i = 0; ok && i < state.fileDepth; ++i)
        ok = StrCmp(state.fileChain[i], full) != 0;
    if (!ok || !CmdReadFile(full, &bytes)) {
        Report(state, CMD_ERROR_INVALID_FILE, path, nullptr);
        return false;
    }
    // Every read is bounded by the file's size and the text always gets its terminator.
    const u32 size = bytes.Count();
    const u8* data = bytes.Ptr();
    TArray<wchar> text;
    TWipeOnExit<wchar> wipeText(text);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        const u32 units = (size - 2) / 2;
        text.SetCount(units + 1);
        for (u32 i = 0; i < units; ++i)
            text[i] = wchar(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
        text[units] = 0;
    } else {
        const u32 skip = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
        text.SetCount(size + 1);
        text[0] = 0;
        if (size > skip)
            StrUtf8ToWide(text.Ptr(), reinterpret_cast<const char*>(data) + skip, size + 1,
                          size - skip);
    }
    if (size)
        explicit_bzero(bytes.Ptr(), size);
    bytes.Clear();
    state.fileChain[state.fileDepth++] = full;
    const bool result = TokenLoop(text.Ptr(), state);
    --state.fileDepth;
    return result;
}

// [process] ----------------------------------------------------------------------------------

std::u16string& ProcessCommandLine() {
    static std::u16string s_line = CmdReadProcessArguments();
    return s_line;
}

}  // namespace

void CmdCreate(u32 count, const CmdDef* definitions, ICmd** out) {
    ASSERT(out);
    if (!out)
        return;
    *out = nullptr;
    ASSERT(definitions || !count);
    if (!definitions && count)
        return;
    // Checked before anything is built, so that a failed assertion leaves nothing behind.
    for (u32 loop = 0; loop < count; ++loop) {
        const CmdDef* def = definitions;
        const bool flagged = (def[loop].flags & CMD_KIND_MASK) == CMD_KIND_SWITCH;
        ASSERT_TEXT(flagged || !def[loop].name, "flagged || !def[loop].name");
        if (!flagged && def[loop].name)
            return;
        const u32 argType = (def[loop].flags & CMD_TYPE_MASK) >> CMD_TYPE_SHIFT;
        if (argType > CMD_ARG_UNSIGNED) {
            ASSERT_UNREACHABLE_SWITCH(argType);
            return;
        }
    }
    CCmd* cmd = new CCmd(count, definitions);
    cmd->AddRef();
    *out = cmd;
}

wchar* CmdGetProcessCommandLine() {
    return ProcessCommandLine().data();
}

void CmdSetProcessCommandLine(const wchar* text) {
    ProcessCommandLine() = text ? std::u16string(text) : CmdReadProcessArguments();
}
