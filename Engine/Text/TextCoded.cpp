// Engine/Text/TextCoded.cpp
// [Parsing] the coded-string grammar; [Ring] per-thread temporary buffers; [Builders];
// [Buffers] the caller's growable texts.
#include "Engine/Text/TextCoded.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Engine/Text/TextCodedParse.h"

#include <cstring>
#include <string>
#include <vector>
#include <memory>

// ---------------------------------------------------------------------------------------------
// [Parsing]

namespace {

struct SReader {
    const wchar* p;
    const wchar* end;  // one past the last unit that may be read; null: up to the terminator

    bool AtEnd() const { return end && p >= end; }
    wchar Peek() const { return *p; }
};

bool ReadNumber(SReader& r, u32* value) {
    u64 v = 0;
    for (;;) {
        if (r.AtEnd())
            return false;
        wchar u = *r.p;
        u32 masked = u & 0x7FFF;
        if (masked < TEXT_DIGIT_OFFSET)
            return false;
        ++r.p;
        v = v * TEXT_DIGIT_BASE + (masked - TEXT_DIGIT_OFFSET);
        if (v > 0xFFFFFFFFull)
            return false;
        if (!(u & TEXT_UNIT_MORE))
            break;
    }
    *value = u32(v);
    return true;
}

bool ParseString(SReader& r, u32 depth, wchar close, std::vector<STextSegment>* out);

bool ParseParam(SReader& r, u32 depth, u32 type, STextParam* param) {
    u32 kind = (type - 1) / TEXT_PARAM_SLOTS;
    if (kind == 0) {
        u32 v;
        if (!ReadNumber(r, &v))
            return false;
        param->kind = TEXT_KIND_NUMBER;
        param->number = TextUnzigzag(v);
        param->literal.clear();
        param->coded.clear();
        return true;
    }
    if (kind == 1) {
        std::u16string lit;
        for (;;) {
            if (r.AtEnd())
                return false;
            wchar u = *r.p;
            if (u == TEXT_UNIT_CLOSE) {
                ++r.p;
                break;
            }
            if (u < TEXT_UNIT_FIRST_LITERAL)
                return false;
            lit.push_back(u);
            ++r.p;
        }
        param->kind = TEXT_KIND_LITERAL;
        param->literal = std::move(lit);
        param->coded.clear();
        return true;
    }
    if (depth + 1 >= TEXT_MAX_NESTING)
        return false;
    std::vector<STextSegment> nested;
    bool ok = ParseString(r, depth + 1, TEXT_UNIT_CLOSE, &nested);
    param->kind = TEXT_KIND_CODED;
    param->literal.clear();
    param->coded = std::move(nested);
    return ok;
}

bool ParseString(SReader& r, u32 depth, wchar close, std::vector<STextSegment>* out) {
    for (;;) {
        STextSegment seg;
        if (!ReadNumber(r, &seg.textId))
            return false;
        out->push_back(std::move(seg));
        for (;;) {
            if (r.AtEnd())
                return false;
            wchar u = r.Peek();
            if (u == close) {
                ++r.p;
                return true;
            }
            if (u == TEXT_UNIT_CONCAT) {
                ++r.p;
                break;
            }
            if (u <= TEXT_PARAM_WORD || u > TEXT_PARAM_WORD + TEXT_PARAM_CODED6)
                return false;
            ++r.p;
            u32 type = u - TEXT_PARAM_WORD;
            if (!ParseParam(r, depth, type, &out->back().params[TextParamIndex(type)]))
                return false;
        }
    }
}

}  // namespace

bool TextParseCoded(const wchar* text, u32 maxUnits, std::vector<STextSegment>* out) {
    out->clear();
    if (!text || !maxUnits || !text[0])
        return false;
    // The end is found as the parser goes: a bounded length only when the caller gives one.
    SReader r{text, maxUnits == STR_ALL ? nullptr : text + maxUnits};
    if ((text[0] & 0x7FFF) < TEXT_DIGIT_OFFSET)
        return false;
    return ParseString(r, 0, TEXT_UNIT_END, out);
}

void TextWriteNumber(std::u16string* out, u32 value) {
    // At most three digits below 0x7F00 for a u32; most significant first.
    wchar units[4];
    u32 n = 4;
    units[--n] = wchar(TEXT_DIGIT_OFFSET + value % TEXT_DIGIT_BASE);
    value /= TEXT_DIGIT_BASE;
    while (value) {
        units[--n] = wchar((TEXT_DIGIT_OFFSET + value % TEXT_DIGIT_BASE) | TEXT_UNIT_MORE);
        value /= TEXT_DIGIT_BASE;
    }
    out->append(units + n, 4 - n);
}

void TextWriteSegments(std::u16string* out, const std::vector<STextSegment>& segments,
                       bool nested) {
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i)
            out->push_back(TEXT_UNIT_CONCAT);
        const STextSegment& seg = segments[i];
        TextWriteNumber(out, seg.textId);
        for (u32 index = 0; index < 2 * TEXT_PARAM_SLOTS; ++index) {
            const STextParam& p = seg.params[index];
            u32 slot = index % TEXT_PARAM_SLOTS;
            switch (p.kind) {
            case TEXT_KIND_NONE:
                break;
            case TEXT_KIND_NUMBER:
                out->push_back(wchar(TEXT_PARAM_WORD + TEXT_PARAM_NUM1 + slot));
                TextWriteNumber(out, TextZigzag(p.number));
                break;
            case TEXT_KIND_LITERAL:
                out->push_back(wchar(TEXT_PARAM_WORD + TEXT_PARAM_STR1 + slot));
                out->append(p.literal);
                out->push_back(TEXT_UNIT_CLOSE);
                break;
            case TEXT_KIND_CODED:
                out->push_back(wchar(TEXT_PARAM_WORD + TEXT_PARAM_CODED1 + slot));
                TextWriteSegments(out, p.coded, true);
                break;
            }
        }
    }
    out->push_back(nested ? TEXT_UNIT_CLOSE : TEXT_UNIT_END);
}

namespace {

// The grammar again without building the tree: validation runs on every builder result. The
// unbounded form relies on the terminator alone (every path stops at a 0 unit).
template <bool BOUNDED>
struct SSkip {
    const wchar* p;
    const wchar* end;

    bool AtEnd() const { return BOUNDED && p >= end; }

    bool Number() {
        for (;;) {
            if (AtEnd())
                return false;
            wchar u = *p;
            if ((u & 0x7FFF) < TEXT_DIGIT_OFFSET)
                return false;
            ++p;
            if (!(u & TEXT_UNIT_MORE))
                return true;
        }
    }

    bool String(u32 depth, wchar close) {
        for (;;) {
            if (!Number())
                return false;
            for (;;) {
                if (AtEnd())
                    return false;
                wchar u = *p;
                if (u == close) {
                    ++p;
                    return true;
                }
                if (u == TEXT_UNIT_CONCAT) {
                    ++p;
                    break;
                }
                if (u <= TEXT_PARAM_WORD || u > TEXT_PARAM_WORD + TEXT_PARAM_CODED6)
                    return false;
                ++p;
                u32 type = u - TEXT_PARAM_WORD;
                if (type <= TEXT_PARAM_NUM6) {
                    if (!Number())
                        return false;
                } else if (type <= TEXT_PARAM_STR6) {
                    for (;;) {
                        if (AtEnd())
                            return false;
                        wchar c = *p++;
                        if (c == TEXT_UNIT_CLOSE)
                            break;
                        if (c < TEXT_UNIT_FIRST_LITERAL)
                            return false;
                    }
                } else if (depth + 1 >= TEXT_MAX_NESTING || !String(depth + 1, TEXT_UNIT_CLOSE)) {
                    return false;
                }
            }
        }
    }
};

// The units of a valid coded string before its terminator, or -1 when it is not valid.
i64 ValidLength(const wchar* text, u32 maxUnits) {
    if (!text || !maxUnits || !text[0] || (text[0] & 0x7FFF) < TEXT_DIGIT_OFFSET)
        return -1;
    bool ok;
    const wchar* stop;
    if (maxUnits == STR_ALL) {
        SSkip<false> skip{text, nullptr};
        ok = skip.String(0, TEXT_UNIT_END);
        stop = skip.p;
    } else {
        SSkip<true> skip{text, text + maxUnits};
        ok = skip.String(0, TEXT_UNIT_END);
        stop = skip.p;
    }
    return ok ? i64(stop - text) - 1 : -1;
}

}  // namespace

bool TextValidateCoded(const wchar* text, u32 maxUnits) {
    return ValidLength(text, maxUnits) >= 0;
}

u32 TextGetFirstId(const wchar* coded) {
    if (!coded || !coded[0])
        return 0;
    SReader r{coded, nullptr};
    u32 id = 0;
    return ReadNumber(r, &id) ? id : 0;
}

// ---------------------------------------------------------------------------------------------
// [Ring]

namespace {

// In the sanitizer build each result gets a fresh block and the slot's old block is freed, so a
// result used after its slot came round again is a use after free that the sanitizer reports;
// otherwise a slot keeps its block and grows it when needed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool RING_FRESH_BLOCKS = true;
#else
constexpr bool RING_FRESH_BLOCKS = false;
#endif

// The builders' scratch units: appends without the string's bookkeeping.
class CUnits {
public:
    void clear() { m_count = 0; }
    size_t size() const { return m_count; }
    bool empty() const { return !m_count; }
    const wchar* data() const { return m_units.get(); }
    void push_back(wchar unit) {
        if (m_count == m_capacity)
            Grow(m_count + 1);
        m_units[m_count++] = unit;
    }
    void append(const wchar* units, size_t count) {
        if (m_count + count > m_capacity)
            Grow(m_count + count);
        wchar* to = m_units.get() + m_count;
        if (count <= 8) {
            for (size_t i = 0; i < count; ++i)
                to[i] = units[i];
        } else {
            std::memcpy(to, units, count * sizeof(wchar));
        }
        m_count += count;
    }
    void append(const std::u16string& units) { append(units.data(), units.size()); }
    void pop_back() { --m_count; }

private:
    void Grow(size_t need) {
        size_t capacity = m_capacity ? m_capacity * 2 : 256;
        while (capacity < need)
            capacity *= 2;
        std::unique_ptr<wchar[]> units(new wchar[capacity]);
        if (m_count)
            std::memcpy(units.get(), m_units.get(), m_count * sizeof(wchar));
        m_units = std::move(units);
        m_capacity = capacity;
    }

    std::unique_ptr<wchar[]> m_units;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

inline void WriteNumber(CUnits* out, u32 value) {
    if (value < TEXT_DIGIT_BASE) {
        out->push_back(wchar(TEXT_DIGIT_OFFSET + value));
        return;
    }
    wchar units[4];
    u32 n = 4;
    units[--n] = wchar(TEXT_DIGIT_OFFSET + value % TEXT_DIGIT_BASE);
    value /= TEXT_DIGIT_BASE;
    while (value) {
        units[--n] = wchar((TEXT_DIGIT_OFFSET + value % TEXT_DIGIT_BASE) | TEXT_UNIT_MORE);
        value /= TEXT_DIGIT_BASE;
    }
    // Unit by unit: through append's memcpy branch, which a u32 never takes, GCC's bounds
    // check at -O1 sees a read past units and fails the sanitizer builds.
    for (; n < 4; ++n)
        out->push_back(units[n]);
}

struct SRing {
    std::unique_ptr<wchar[]> slots[TEXT_RING_BUFFERS];
    size_t capacity[TEXT_RING_BUFFERS] = {};
    u32 next = 0;
    CUnits scratch;
};

thread_local SRing t_ring;

CUnits& Scratch() {
    t_ring.scratch.clear();
    return t_ring.scratch;
}

const wchar* Commit(const wchar* data, size_t count) {
    SRing& ring = t_ring;
    const u32 index = ring.next;
    ring.next = (ring.next + 1) % TEXT_RING_BUFFERS;
    std::unique_ptr<wchar[]>& slot = ring.slots[index];
    if (RING_FRESH_BLOCKS || ring.capacity[index] < count + 1) {
        size_t capacity = count + 1;
        if (!RING_FRESH_BLOCKS && capacity < 64)
            capacity = 64;
        slot.reset(new wchar[capacity]);
        ring.capacity[index] = capacity;
    }
    std::memcpy(slot.get(), data, count * sizeof(wchar));
    slot[count] = 0;
    return slot.get();
}
const wchar* Commit(const CUnits& units) {
    return Commit(units.data(), units.size());
}
const wchar* Commit(const std::u16string& units) {
    return Commit(units.data(), units.size());
}

// ---------------------------------------------------------------------------------------------
// [Builders]

void AppendLiteral(CUnits* out, const wchar* text) {
    bool replaced = false;
    const wchar* p = text;
    while (p && *p) {
        const wchar* run = p;
        while (*p >= TEXT_UNIT_FIRST_LITERAL)
            ++p;
        out->append(run, size_t(p - run));
        if (*p) {
            out->push_back(u'\xFFFD');
            replaced = true;
            ++p;
        }
    }
    if (replaced)
        LogWrite(LOG_ERROR, "Text: a literal parameter held control characters; replaced");
    out->push_back(TEXT_UNIT_CLOSE);
}

// A coded parameter as a nested string: the units up to the terminator, closed by 0x0001.
void AppendNested(CUnits* out, const wchar* coded) {
    i64 length = ValidLength(coded, STR_ALL);
    if (length < 0) {
        LogWrite(LOG_ERROR, "Text: an invalid coded parameter was replaced by the empty text");
        WriteNumber(out, TEXT_ID_EMPTY);
        out->push_back(TEXT_UNIT_CLOSE);
        return;
    }
    out->append(coded, size_t(length));
    out->push_back(TEXT_UNIT_CLOSE);
}

// Reads pairs up to type 0 and writes them after a text id.
void AppendPairs(CUnits* out, va_list args) {
    for (;;) {
        u32 type = va_arg(args, u32);
        if (!type)
            break;
        if (type > TEXT_PARAM_CODED6) {
            ASSERT_TEXT(false, "paramType <= TEXT_PARAM_CODED6");
            break;
        }
        out->push_back(wchar(TEXT_PARAM_WORD + type));
        if (type <= TEXT_PARAM_NUM6)
            WriteNumber(out, TextZigzag(va_arg(args, i32)));
        else if (type <= TEXT_PARAM_STR6)
            AppendLiteral(out, va_arg(args, const wchar*));
        else
            AppendNested(out, va_arg(args, const wchar*));
    }
}

// Sets pairs on a parsed segment (a slot given again is replaced).
void SetPairs(STextSegment* seg, va_list args) {
    for (;;) {
        u32 type = va_arg(args, u32);
        if (!type)
            break;
        if (type > TEXT_PARAM_CODED6) {
            ASSERT_TEXT(false, "paramType <= TEXT_PARAM_CODED6");
            break;
        }
        STextParam& p = seg->params[TextParamIndex(type)];
        p = STextParam{};
        if (type <= TEXT_PARAM_NUM6) {
            p.kind = TEXT_KIND_NUMBER;
            p.number = va_arg(args, i32);
        } else if (type <= TEXT_PARAM_STR6) {
            CUnits lit;
            AppendLiteral(&lit, va_arg(args, const wchar*));
            p.kind = TEXT_KIND_LITERAL;
            p.literal.assign(lit.data(), lit.size() - 1);
        } else {
            const wchar* coded = va_arg(args, const wchar*);
            p.kind = TEXT_KIND_CODED;
            if (!coded || !TextParseCoded(coded, STR_ALL, &p.coded)) {
                LogWrite(LOG_ERROR, "Text: an invalid coded parameter was replaced by the empty text");
                p.coded.assign(1, STextSegment{});
                p.coded[0].textId = TEXT_ID_EMPTY;
            }
        }
    }
}

// A caller's coded string checked before use; false (after the assertion) when unusable.
bool CheckCoded(const wchar* coded) {
    if (!coded) {
        ASSERT_TEXT(false, "codedString");
        return false;
    }
    if (!coded[0]) {
        ASSERT_TEXT(false, "codedString[0]");
        return false;
    }
    return true;
}

template <class TUnits>
const wchar* CommitChecked(const TUnits& units) {
    const wchar* result = Commit(units);
    ASSERT_TEXT(ValidLength(result, STR_ALL) == i64(units.size()), "TextValidateCoded(result)");
    return result;
}

}  // namespace

const wchar* TextMakeStr(u32 textId) {
    CUnits& out = Scratch();
    WriteNumber(&out, textId);
    return Commit(out);
}

const wchar* TextMakeStrParamsV(u32 textId, va_list args) {
    CUnits& out = Scratch();
    WriteNumber(&out, textId);
    AppendPairs(&out, args);
    return CommitChecked(out);
}

const wchar* TextMakeStrParams(u32 textId, ...) {
    va_list args;
    va_start(args, textId);
    const wchar* result = TextMakeStrParamsV(textId, args);
    va_end(args);
    return result;
}

const wchar* TextMakeCodedParams(const wchar* coded, ...) {
    if (!CheckCoded(coded))
        return TextMakeStr(TEXT_ID_EMPTY);
    std::vector<STextSegment> segments;
    if (!TextParseCoded(coded, STR_ALL, &segments)) {
        ASSERT_TEXT(false, "TextValidateCoded(codedString)");
        return TextMakeStr(TEXT_ID_EMPTY);
    }
    va_list args;
    va_start(args, coded);
    SetPairs(&segments[0], args);
    va_end(args);
    std::u16string out;
    TextWriteSegments(&out, segments, false);
    out.pop_back();
    return CommitChecked(out);
}

const wchar* TextConcatCoded(const wchar* a, const wchar* b) {
    bool okA = CheckCoded(a);
    bool okB = CheckCoded(b);
    CUnits& out = Scratch();
    if (okA)
        out.append(a, StrLen(a));
    if (okB) {
        if (!out.empty())
            out.push_back(TEXT_UNIT_CONCAT);
        out.append(b, StrLen(b));
    }
    if (out.empty())
        WriteNumber(&out, TEXT_ID_EMPTY);
    return CommitChecked(out);
}

const wchar* TextConcatStrParams(const wchar* coded, u32 textId, ...) {
    CUnits& out = Scratch();
    if (CheckCoded(coded)) {
        out.append(coded, StrLen(coded));
        out.push_back(TEXT_UNIT_CONCAT);
    }
    WriteNumber(&out, textId);
    va_list args;
    va_start(args, textId);
    AppendPairs(&out, args);
    va_end(args);
    return CommitChecked(out);
}

const wchar* TextConcatStr(const wchar* coded, u32 textId) {
    return TextConcatStrParams(coded, textId, 0);
}

const wchar* TextConcatCodedParams(const wchar* coded, const wchar* second, ...) {
    std::vector<STextSegment> segments;
    if (!CheckCoded(second) || !TextParseCoded(second, STR_ALL, &segments)) {
        ASSERT_TEXT(second == nullptr || !second[0], "TextValidateCoded(codedString)");
        return coded && coded[0] ? Commit(std::u16string(coded)) : TextMakeStr(TEXT_ID_EMPTY);
    }
    va_list args;
    va_start(args, second);
    SetPairs(&segments[0], args);
    va_end(args);
    std::u16string out;
    if (CheckCoded(coded)) {
        out.append(coded, StrLen(coded));
        out.push_back(TEXT_UNIT_CONCAT);
    }
    TextWriteSegments(&out, segments, false);
    out.pop_back();
    return CommitChecked(out);
}

const wchar* TextLiteralToCoded(const wchar* text) {
    return TextMakeStrParams(TEXT_ID_QUOTED, TEXT_PARAM_STR1, text, 0);
}

const wchar* TextRefGetStr(const u32* textRef) {
    if (!textRef || !*textRef)
        return nullptr;
    return TextMakeStr(*textRef);
}

const wchar* TextRefGetStr(const u32* textRef, const wchar* fallback) {
    if (!textRef || !*textRef)
        return fallback;
    return TextMakeStr(*textRef);
}

// ---------------------------------------------------------------------------------------------
// [Buffers]

namespace {

void BufferAppend(CTextBuffer* buffer, const wchar* units, u32 count) {
    ASSERT(buffer);
    if (!buffer || !count)
        return;
    u32 extra = buffer->m_units ? 1 : 0;
    u32 need = buffer->m_units + extra + count + 1;
    if (need > buffer->m_capacity) {
        u32 capacity = buffer->m_capacity ? buffer->m_capacity : 32;
        while (capacity < need)
            capacity *= 2;
        wchar* grown = new wchar[capacity];
        if (buffer->m_units)
            std::memcpy(grown, buffer->m_text, buffer->m_units * sizeof(wchar));
        delete[] buffer->m_text;
        buffer->m_text = grown;
        buffer->m_capacity = capacity;
    }
    if (extra)
        buffer->m_text[buffer->m_units++] = TEXT_UNIT_CONCAT;
    std::memcpy(buffer->m_text + buffer->m_units, units, count * sizeof(wchar));
    buffer->m_units += count;
    buffer->m_text[buffer->m_units] = 0;
}

}  // namespace

CTextBuffer::~CTextBuffer() {
    delete[] m_text;
}

void CTextBuffer::Clear() {
    m_units = 0;
    if (m_text)
        m_text[0] = 0;
}

void TextBufferAppendCoded(CTextBuffer* buffer, const wchar* coded) {
    if (!CheckCoded(coded))
        return;
    if (!TextValidateCoded(coded)) {
        ASSERT_TEXT(false, "TextValidateCoded(codedString)");
        return;
    }
    BufferAppend(buffer, coded, StrLen(coded));
}

void TextBufferAppendStrParams(CTextBuffer* buffer, u32 textId, ...) {
    va_list args;
    va_start(args, textId);
    const wchar* coded = TextMakeStrParamsV(textId, args);
    va_end(args);
    BufferAppend(buffer, coded, StrLen(coded));
}

void TextBufferAppendNewLine(CTextBuffer* buffer) {
    const wchar* coded = TextMakeStr(TEXT_ID_NEW_LINE);
    BufferAppend(buffer, coded, StrLen(coded));
}

void TextBufferSetStr(CTextBuffer* buffer, u32 textId) {
    ASSERT(buffer);
    if (!buffer)
        return;
    buffer->Clear();
    const wchar* coded = TextMakeStr(textId);
    BufferAppend(buffer, coded, StrLen(coded));
}

// ---------------------------------------------------------------------------------------------
// Test support (declared in Testing/TextTesting.h)

namespace {

void ShapeOf(const std::vector<STextSegment>& segments, std::string* out) {
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i)
            *out += "+";
        *out += std::to_string(segments[i].textId);
        bool any = false;
        for (const STextParam& p : segments[i].params) {
            if (p.kind == TEXT_KIND_NONE)
                continue;
            *out += any ? "," : "(";
            any = true;
            if (p.kind == TEXT_KIND_NUMBER) {
                *out += 'n';
                *out += std::to_string(p.number);
            } else if (p.kind == TEXT_KIND_LITERAL) {
                *out += "'";
                for (wchar c : p.literal)
                    *out += c < 0x80 ? char(c) : '?';
                *out += "'";
            } else {
                ShapeOf(p.coded, out);
            }
        }
        if (any)
            *out += ")";
    }
}

}  // namespace

std::string TextCodedShape(const wchar* coded) {
    if (!coded)
        return "null";
    std::vector<STextSegment> segments;
    if (!TextParseCoded(coded, STR_ALL, &segments))
        return "invalid";
    std::string out;
    ShapeOf(segments, &out);
    return out;
}
