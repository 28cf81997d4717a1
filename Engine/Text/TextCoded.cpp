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
    wchar digits[4];
    u32 n = 0;
    do {
        digits[n++] = wchar(TEXT_DIGIT_OFFSET + value % TEXT_DIGIT_BASE);
        value /= TEXT_DIGIT_BASE;
    } while (value);
    while (n > 1)
        out->push_back(wchar(digits[--n] | TEXT_UNIT_MORE));
    out->push_back(digits[0]);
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

bool TextValidateCoded(const wchar* text, u32 maxUnits) {
    std::vector<STextSegment> segments;
    return TextParseCoded(text, maxUnits, &segments);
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

// Each result gets a fresh block and the slot's old block is freed, so a result used after its
// slot came round again is a use after free that the sanitizer build reports.
struct SRing {
    std::unique_ptr<wchar[]> slots[TEXT_RING_BUFFERS];
    u32 next = 0;
    std::u16string scratch;
};

thread_local SRing t_ring;

std::u16string& Scratch() {
    t_ring.scratch.clear();
    return t_ring.scratch;
}

const wchar* Commit(const std::u16string& units) {
    std::unique_ptr<wchar[]> block(new wchar[units.size() + 1]);
    std::memcpy(block.get(), units.data(), units.size() * sizeof(wchar));
    block[units.size()] = 0;
    SRing& ring = t_ring;
    std::unique_ptr<wchar[]>& slot = ring.slots[ring.next];
    ring.next = (ring.next + 1) % TEXT_RING_BUFFERS;
    slot = std::move(block);
    return slot.get();
}

// ---------------------------------------------------------------------------------------------
// [Builders]

void AppendLiteral(std::u16string* out, const wchar* text) {
    bool replaced = false;
    for (const wchar* p = text; p && *p; ++p) {
        if (*p < TEXT_UNIT_FIRST_LITERAL) {
            out->push_back(u'\xFFFD');
            replaced = true;
        } else {
            out->push_back(*p);
        }
    }
    if (replaced)
        LogWrite(LOG_ERROR, "Text: a literal parameter held control characters; replaced");
    out->push_back(TEXT_UNIT_CLOSE);
}

// A coded parameter as a nested string: the units up to the terminator, closed by 0x0001.
void AppendNested(std::u16string* out, const wchar* coded) {
    if (!coded || !TextValidateCoded(coded)) {
        LogWrite(LOG_ERROR, "Text: an invalid coded parameter was replaced by the empty text");
        TextWriteNumber(out, TEXT_ID_EMPTY);
        out->push_back(TEXT_UNIT_CLOSE);
        return;
    }
    out->append(coded, StrLen(coded));
    out->push_back(TEXT_UNIT_CLOSE);
}

// Reads pairs up to type 0 and writes them after a text id.
void AppendPairs(std::u16string* out, va_list args) {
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
            TextWriteNumber(out, TextZigzag(va_arg(args, i32)));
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
            std::u16string lit;
            AppendLiteral(&lit, va_arg(args, const wchar*));
            lit.pop_back();
            p.kind = TEXT_KIND_LITERAL;
            p.literal = std::move(lit);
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

const wchar* CommitChecked(const std::u16string& units) {
    const wchar* result = Commit(units);
    ASSERT_TEXT(TextValidateCoded(result), "TextValidateCoded(result)");
    return result;
}

}  // namespace

const wchar* TextMakeStr(u32 textId) {
    std::u16string& out = Scratch();
    TextWriteNumber(&out, textId);
    return Commit(out);
}

const wchar* TextMakeStrParamsV(u32 textId, va_list args) {
    std::u16string& out = Scratch();
    TextWriteNumber(&out, textId);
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
    std::u16string& out = Scratch();
    TextWriteSegments(&out, segments, false);
    out.pop_back();
    return CommitChecked(out);
}

const wchar* TextConcatCoded(const wchar* a, const wchar* b) {
    bool okA = CheckCoded(a);
    bool okB = CheckCoded(b);
    std::u16string& out = Scratch();
    if (okA)
        out.append(a, StrLen(a));
    if (okB) {
        if (!out.empty())
            out.push_back(TEXT_UNIT_CONCAT);
        out.append(b, StrLen(b));
    }
    if (out.empty())
        TextWriteNumber(&out, TEXT_ID_EMPTY);
    return CommitChecked(out);
}

const wchar* TextConcatStrParams(const wchar* coded, u32 textId, ...) {
    std::u16string& out = Scratch();
    if (CheckCoded(coded)) {
        out.append(coded, StrLen(coded));
        out.push_back(TEXT_UNIT_CONCAT);
    }
    TextWriteNumber(&out, textId);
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
    std::u16string& out = Scratch();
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
                *out += "n" + std::to_string(p.number);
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
