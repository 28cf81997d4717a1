// Services/Config/Config.cpp
// One pass over the text in place: terminators are written over the characters that end names
// and values, and the records point into the buffer.
#include "Services/Config/Config.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/Hash.h"
#include "Core/Platform/Log.h"

namespace {

constexpr wchar UNICODE_BOM = 0xFEFF;
constexpr u32 NAME_CHARS = 260;
constexpr u32 BUFFER_GROW_STEP = 128;
constexpr u32 LIST_GROW_STEP = 64;
constexpr u32 INITIAL_SLOTS = 8;

bool IsTrimmed(wchar c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

struct CConfigSection;

struct CConfigVar {
    TArray<const wchar*> values{LIST_GROW_STEP};
    const CConfigKey* key = nullptr;
    u32 index = 0;
    u32 line = 0;
};

struct CConfigKey {
    THashLink<CConfigKey> hashLink;
    const wchar* name = nullptr;
    const CConfig* config = nullptr;
    const CConfigSection* section = nullptr;
    TArray<CConfigVar*> vars{LIST_GROW_STEP};

    ~CConfigKey() {
        for (CConfigVar* var : vars)
            delete var;
    }
    bool operator==(const wchar* other) const { return !StrCmpI(name, other); }
};

struct CConfigSection {
    THashLink<CConfigSection> hashLink;
    const wchar* name = nullptr;
    THash<CConfigKey, const wchar*> keys{LIST_LINK_OFFSET(CConfigKey, hashLink), INITIAL_SLOTS};

    ~CConfigSection() {
        while (CConfigKey* key = keys.Head()) {
            keys.Remove(key);
            delete key;
        }
    }
    bool operator==(const wchar* other) const { return !StrCmpI(name, other); }
};

struct CConfig {
    THash<CConfigSection, const wchar*> sections{LIST_LINK_OFFSET(CConfigSection, hashLink),
                                                 INITIAL_SLOTS};
    TArray<wchar> buffer{BUFFER_GROW_STEP};
    wchar displayName[NAME_CHARS] = {};

    ~CConfig() {
        while (CConfigSection* section = sections.Head()) {
            sections.Remove(section);
            delete section;
        }
    }
};

namespace {

CConfigSection* FindSection(const CConfig* config, const wchar* name) {
    if (!config || !name)
        return nullptr;
    return config->sections.Find(StrHashI(name), name);
}

CConfigKey* FindKey(const CConfig* config, const wchar* section, const wchar* name) {
    const CConfigSection* found = FindSection(config, section);
    if (!found || !name)
        return nullptr;
    return found->keys.Find(StrHashI(name), name);
}

// Skips leading blanks and writes terminators over trailing ones.
wchar* Trim(wchar* text) {
    while (IsTrimmed(*text))
        ++text;
    u32 chars = StrLen(text);
    while (chars && IsTrimmed(text[chars - 1]))
        text[--chars] = 0;
    return text;
}

// A value that begins with a quotation mark: a doubled mark inside stands for one, and a closing
// mark is dropped with the opening one. Without a closing mark the text keeps its opening mark.
wchar* Unquote(wchar* text) {
    if (text[0] != u'"')
        return text;
    wchar* dst = text + 1;
    bool pending = false;
    for (const wchar* src = text + 1; *src; ++src) {
        if (*src == u'"') {
            if (pending) {
                pending = false;
                continue;
            }
            pending = true;
        } else {
            pending = false;
        }
        *dst++ = *src;
    }
    *dst = 0;
    if (!pending)
        return text;
    dst[-1] = 0;
    return text + 1;
}

class CParser {
public:
    explicit CParser(CConfig* config) : m_config(config) {}
    void Run();

private:
    enum EState { LINE_START, SECTION, COMMENT, KEY, VALUE };

    void AddSection(wchar* name);
    void AddOccurrence(wchar* name);
    void EndValue(wchar* value) { m_var->values.Add(Unquote(Trim(value))); }

    CConfig* m_config;
    CConfigSection* m_section = nullptr;
    CConfigVar* m_var = nullptr;
    u32 m_line = 1;
};

void CParser::AddSection(wchar* name) {
    const u32 hash = StrHashI(name);
    m_section = m_config->sections.Find(hash, name);
    if (m_section)
        return;
    m_section = new CConfigSection;
    m_section->name = name;
    m_config->sections.Add(m_section, hash);
}

void CParser::AddOccurrence(wchar* name) {
    name = Trim(name);
    const u32 hash = StrHashI(name);
    CConfigKey* key = m_section->keys.Find(hash, name);
    if (!key) {
        key = new CConfigKey;
        key->name = name;
        key->config = m_config;
        key->section = m_section;
        m_section->keys.Add(key, hash);
    }
    m_var = new CConfigVar;
    m_var->key = key;
    m_var->index = key->vars.Count();
    m_var->line = m_line;
    key->vars.Add(m_var);
}

void CParser::Run() {
    wchar* buffer = m_config->buffer.Ptr();
    ASSERT_TEXT(buffer[0] == UNICODE_BOM, "buffer[0] == UNICODE_BOM");
    const wchar* name = m_config->displayName;
    const u32 count = m_config->buffer.Count() - 1;  // without the terminator
    EState state = LINE_START;
    wchar* start = nullptr;  // the section name, key name or value being read
    bool quoted = false;
    for (u32 i = 1; i < count; ++i) {
        wchar c = buffer[i];
        if (c == u'\r') {
            buffer[i] = 0;
            continue;
        }
        if (c == u'\t')
            buffer[i] = c = u' ';
        const bool lineEnd = c == u'\n';
        if (lineEnd)
            buffer[i] = 0;
        switch (state) {
        case LINE_START:
            if (lineEnd || c == u' ')
                break;
            if (c == u'[') {
                start = buffer + i + 1;
                state = SECTION;
            } else if (c == u';') {
                state = COMMENT;
            } else {
                start = buffer + i;
                state = KEY;
            }
            break;
        case SECTION:
            if (c == u']') {
                buffer[i] = 0;
                AddSection(start);
                state = COMMENT;
            } else if (lineEnd) {
                LogWrite(LOG_ERROR, "Config: bad section at %S:%d", name, i32(m_line));
                // The keys that follow belong to no section, not to the one before.
                m_section = nullptr;
                state = LINE_START;
            }
            break;
        case COMMENT:
            if (lineEnd)
                state = LINE_START;
            break;
        case KEY:
            if (c == u'=') {
                buffer[i] = 0;
                if (!m_section) {
                    LogWrite(LOG_ERROR, "Config: no section for key at %S:%d", name, i32(m_line));
                    state = COMMENT;
                    break;
                }
                AddOccurrence(start);
                start = buffer + i + 1;
                quoted = false;
                state = VALUE;
            } else if (lineEnd) {
                LogWrite(LOG_ERROR, "Config: bad key at %S:%d", name, i32(m_line));
                state = LINE_START;
            }
            break;
        case VALUE:
            if (c == u'"') {
                quoted = !quoted;
            } else if (lineEnd) {
                if (quoted)
                    LogWrite(LOG_ERROR, "Config: unterminated quote at %S:%d", name, i32(m_line));
                else
                    EndValue(start);
                state = LINE_START;
            } else if (!quoted && c == u',') {
                buffer[i] = 0;
                EndValue(start);
                start = buffer + i + 1;
            } else if (!quoted && c == u';') {
                buffer[i] = 0;
                EndValue(start);
                state = COMMENT;
            }
            break;
        }
        if (lineEnd)
            ++m_line;
    }
    if (state == VALUE)
        EndValue(start);
}

}  // namespace

CConfig* ConfigCreate(const wchar* displayName, const wchar* text) {
    ASSERT(text);
    if (!text)
        text = u"";
    CConfig* config = new CConfig;
    StrCopy(config->displayName, displayName ? displayName : u"", NAME_CHARS);
    const u32 chars = StrLen(text);
    TArray<wchar>& buffer = config->buffer;
    if (text[0] != UNICODE_BOM)
        buffer.Add(UNICODE_BOM);
    buffer.Add(text, chars);
    buffer.Add(wchar(0));
    CParser(config).Run();
    return config;
}

void ConfigFree(CConfig* config) {
    delete config;
}

const wchar* ConfigGetName(const CConfig* config) {
    return config ? config->displayName : u"";
}

namespace {

const CConfigKey* ReturnKey(const CConfigKey* key, u32 nameChars, wchar* outName) {
    if (key && nameChars)
        StrCopy(outName, key->name, nameChars);
    return key;
}

const CConfigVar* ReturnVar(const CConfigVar* var, u32* outLine) {
    if (outLine)
        *outLine = var ? var->line : 0;
    return var;
}

}  // namespace

const CConfigKey* ConfigFirstKey(const CConfig* config, const wchar* section, u32 nameChars,
                                 wchar* outName) {
    if (nameChars)
        outName[0] = 0;
    const CConfigSection* found = FindSection(config, section);
    return ReturnKey(found ? found->keys.Head() : nullptr, nameChars, outName);
}

const CConfigKey* ConfigNextKey(const CConfigKey* key, u32 nameChars, wchar* outName) {
    if (nameChars)
        outName[0] = 0;
    return ReturnKey(key ? key->section->keys.Next(key) : nullptr, nameChars, outName);
}

const CConfigVar* ConfigFindVar(const CConfig* config, const wchar* section, const wchar* key,
                                u32* outLine) {
    return ConfigKeyFirstVar(FindKey(config, section, key), outLine);
}

const CConfigVar* ConfigKeyFirstVar(const CConfigKey* key, u32* outLine) {
    return ReturnVar(key && key->vars.Count() ? key->vars[0] : nullptr, outLine);
}

const CConfigVar* ConfigNextVar(const CConfigVar* var, u32* outLine) {
    const CConfigVar* next = nullptr;
    if (var && var->index + 1 < var->key->vars.Count())
        next = var->key->vars[var->index + 1];
    return ReturnVar(next, outLine);
}

const wchar* ConfigGetValue(const CConfig* config, const wchar* section, const wchar* key,
                            u32 index, const wchar* defaultText) {
    return ConfigVarGetValue(ConfigFindVar(config, section, key, nullptr), index, defaultText);
}

const wchar* ConfigVarGetValue(const CConfigVar* var, u32 index, const wchar* defaultText) {
    if (!var || index >= var->values.Count())
        return defaultText;
    return var->values[index];
}

u32 ConfigGetNumber(const CConfig* config, const wchar* section, const wchar* key, u32 index,
                    u32 defaultValue) {
    return ConfigVarGetNumber(ConfigFindVar(config, section, key, nullptr), index, defaultValue);
}

u32 ConfigVarGetNumber(const CConfigVar* var, u32 index, u32 defaultValue) {
    const wchar* value = ConfigVarGetValue(var, index, nullptr);
    if (!value || !*value)
        return defaultValue;
    return StrToUnsigned(value, nullptr, 0);
}
