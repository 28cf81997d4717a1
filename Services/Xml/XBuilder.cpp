// Services/Xml/XBuilder.cpp
#include "Services/Xml/XBuilder.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Guid.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Services/Base64/Base64.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/TokenTable/TokenTable.h"
#include "Services/Xml/XParser.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char QUOTE = '"';
constexpr u32 EXCERPT_BYTES = 20;
constexpr u32 FORMAT_ERROR_BYTES = 200;
const char s_mask[] = "********";

u32 Measure(const char* text, i32 length) {
    if (!text)
        return 0;
    if (length < 0)
        return u32(std::strlen(text));
    u32 n = 0;
    while (n < u32(length) && text[n])
        ++n;
    return n;
}

bool IsInvalidByte(u8 c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

}  // namespace

CXBuilderBase::~CXBuilderBase() = default;

void CXBuilderBase::ResetState() {
    m_mode = XBUILDER_MODE_START;
    m_elements.SetCount(0);
}

void CXBuilderBase::Error(const char* message) {
    LogWrite(LOG_ERROR, "RapidXml: %s", message);
    m_mode = XBUILDER_MODE_ERROR;
}

void CXBuilderBase::Indent(u32 levels) {
    if (!m_indent || m_mode == XBUILDER_MODE_START)
        return;
    static const char s_ten[] = "          ";
    u64 spaces = u64(m_indent) * levels;
    for (; spaces >= 10; spaces -= 10)
        Write(s_ten, 10);
    if (spaces)
        Write(s_ten, i32(spaces));
}

void CXBuilderBase::WriteDeclaration(const char* version, const char* encoding) {
    if (m_mode == XBUILDER_MODE_ERROR)
        return;
    if (m_mode != XBUILDER_MODE_START) {
        Error("Invalid XBuilder mode");
        return;
    }
    Write("<?xml version=\"", -1);
    EscapeAttribute(version ? version : "", -1);
    if (encoding && *encoding && m_mode != XBUILDER_MODE_ERROR) {
        Write("\" encoding=\"", -1);
        EscapeAttribute(encoding, -1);
    }
    if (m_mode != XBUILDER_MODE_ERROR)
        Write("\"?>\n", -1);
}

void CXBuilderBase::ElementBegin(const char* name, i32 length) {
    ASSERT(name);
    if (!name)
        return;
    const u32 open = m_elements.Count();
    switch (m_mode) {
    case XBUILDER_MODE_START:
        break;
    case XBUILDER_MODE_CONTENT:
        if (!open) {
            Error("Multiple top level elements");
            return;
        }
        Indent(open);
        break;
    case XBUILDER_MODE_TEXT:
        PutChar('\n');
        Indent(open);
        break;
    case XBUILDER_MODE_TAG:
        Write(">\n", 2);
        Indent(open);
        break;
    case XBUILDER_MODE_ATTRIBUTE:
        PutChar(QUOTE);
        Write(">\n", 2);
        Indent(open);
        break;
    case XBUILDER_MODE_ERROR:
        return;
    default:
        Error("Invalid XBuilder mode");
        return;
    }
    PutChar('<');
    const u32 offset = Bytes();
    const u32 nameLength = Measure(name, length);
    Write(name, i32(nameLength));
    m_elements.Add(SElement{offset, nameLength});
    m_mode = XBUILDER_MODE_TAG;
}

void CXBuilderBase::AttributeBegin(const char* name, i32 length) {
    ASSERT(name);
    if (!name)
        return;
    switch (m_mode) {
    case XBUILDER_MODE_TAG:
        break;
    case XBUILDER_MODE_ATTRIBUTE:
        PutChar(QUOTE);
        break;
    case XBUILDER_MODE_START:
    case XBUILDER_MODE_CONTENT:
    case XBUILDER_MODE_TEXT:
        Error("Attribute outside of element");
        return;
    case XBUILDER_MODE_ERROR:
        return;
    default:
        Error("Invalid XBuilder mode");
        return;
    }
    PutChar(' ');
    Write(name, i32(Measure(name, length)));
    PutChar('=');
    PutChar(QUOTE);
    m_mode = XBUILDER_MODE_ATTRIBUTE;
}

void CXBuilderBase::AttributeEnd() {
    switch (m_mode) {
    case XBUILDER_MODE_ATTRIBUTE:
        PutChar(QUOTE);
        m_mode = XBUILDER_MODE_TAG;
        return;
    case XBUILDER_MODE_START:
    case XBUILDER_MODE_CONTENT:
    case XBUILDER_MODE_TEXT:
    case XBUILDER_MODE_TAG:
        Error("Unmatched attribute end");
        return;
    case XBUILDER_MODE_ERROR:
        return;
    default:
        Error("Invalid XBuilder mode");
        return;
    }
}

void CXBuilderBase::Text(const char* text, i32 length) {
    if (!text)
        text = "";
    switch (m_mode) {
    case XBUILDER_MODE_START:
        Error("Unattached text");
        return;
    case XBUILDER_MODE_CONTENT:
    case XBUILDER_MODE_TEXT:
        m_mode = XBUILDER_MODE_TEXT;
        EscapeText(text, length);
        return;
    case XBUILDER_MODE_TAG:
        PutChar('>');
        m_mode = XBUILDER_MODE_TEXT;
        EscapeText(text, length);
        return;
    case XBUILDER_MODE_ATTRIBUTE:
        EscapeAttribute(text, length);
        return;
    case XBUILDER_MODE_ERROR:
        return;
    default:
        Error("Invalid XBuilder mode");
        return;
    }
}

void CXBuilderBase::TextW(const wchar* text, i32 length) {
    if (!text)
        text = u"";
    const u32 count = length < 0 ? StrLen(text) : u32(length);
    const u32 bytes = StrUtf8Bytes(text, count);
    char small[256];
    char* buffer = bytes <= sizeof(small) ? small : static_cast<char*>(MemAlloc(bytes));
    const u32 written = StrWideToUtf8(buffer, text, bytes, count);
    Text(buffer, i32(written));
    if (buffer != small)
        MemFree(buffer);
}

void CXBuilderBase::TextBase64(const void* data, u32 bytes) {
    const u32 chars = Base64EncodeSize(bytes);
    char* buffer = static_cast<char*>(MemAlloc(chars));
    const u32 written = Base64Encode(bytes, data, chars, buffer);  // terminator included
    Text(buffer, written ? i32(written - 1) : 0);
    MemFree(buffer);
}

void CXBuilderBase::ElementEnd() {
    const u32 open = m_elements.Count();
    switch (m_mode) {
    case XBUILDER_MODE_START:
        Error("Unmatched element end tag");
        return;
    case XBUILDER_MODE_CONTENT:
    case XBUILDER_MODE_TEXT:
        if (!open) {
            Error("Unmatched element end tag");
            return;
        }
        if (m_mode == XBUILDER_MODE_CONTENT)
            Indent(open - 1);
        Write("</", 2);
        Repeat(m_elements.Top().offset, m_elements.Top().length);
        Write(">\n", 2);
        break;
    case XBUILDER_MODE_TAG:
        Write("/>\n", 3);
        break;
    case XBUILDER_MODE_ATTRIBUTE:
        PutChar(QUOTE);
        Write("/>\n", 3);
        break;
    case XBUILDER_MODE_ERROR:
        return;
    default:
        Error("Invalid XBuilder mode");
        return;
    }
    m_elements.Pop();
    m_mode = XBUILDER_MODE_CONTENT;
}

void CXBuilderBase::End() {
    switch (m_mode) {
    case XBUILDER_MODE_START:
        break;
    case XBUILDER_MODE_CONTENT:
        if (m_elements.Count())
            Error("Document missing end tag");
        break;
    case XBUILDER_MODE_TEXT:
    case XBUILDER_MODE_TAG:
    case XBUILDER_MODE_ATTRIBUTE:
        Error("Invalid XBuilder mode");
        break;
    case XBUILDER_MODE_ERROR:
        break;
    default:
        return;  // already done
    }
    PutChar(0);
    if (m_mode != XBUILDER_MODE_ERROR)
        m_mode = XBUILDER_MODE_DONE;
}

void CXBuilderBase::Attribute(const char* name, const char* value, i32 nameLength,
                              i32 valueLength) {
    AttributeBegin(name, nameLength);
    Text(value, valueLength);
    AttributeEnd();
}

void CXBuilderBase::AttributeInt(const char* name, i32 value, i32 nameLength) {
    char digits[16];
    const u32 length = StrFromInt(digits, arrsize(digits), value);
    Attribute(name, digits, nameLength, i32(length));
}

void CXBuilderBase::ElementText(const char* name, const char* text, i32 nameLength,
                                i32 textLength) {
    ElementBegin(name, nameLength);
    if (textLength && text && *text)
        Text(text, textLength);
    ElementEnd();
}

void CXBuilderBase::ElementTextW(const char* name, const wchar* text, i32 nameLength,
                                 i32 textLength) {
    ElementBegin(name, nameLength);
    if (textLength && text && *text)
        TextW(text, textLength);
    ElementEnd();
}

void CXBuilderBase::ElementEmpty(const char* name) {
    ElementBegin(name, -1);
    ElementEnd();
}

void CXBuilderBase::ElementInt(const char* name, i32 value, i32 nameLength) {
    char digits[16];
    const u32 length = StrFromInt(digits, arrsize(digits), value);
    ElementBegin(name, nameLength);
    Text(digits, i32(length));
    ElementEnd();
}

void CXBuilderBase::ElementGuid(const char* name, const GUID& guid, i32 nameLength) {
    char text[GUID_STRING_CHARS];
    const int length = GuidToString(guid, text, arrsize(text));
    ElementBegin(name, nameLength);
    Text(text, length);
    ElementEnd();
}

void CXBuilderBase::ElementBase64(const char* name, const void* data, u32 bytes) {
    ElementBegin(name, -1);
    if (bytes)
        TextBase64(data, bytes);
    ElementEnd();
}

void CXBuilderBase::EscapeText(const char* text, i32 length) {
    Escape(text, length, false);
}

void CXBuilderBase::EscapeAttribute(const char* text, i32 length) {
    if (m_mode == XBUILDER_MODE_ERROR)
        return;
    Escape(text, length, true);
}

void CXBuilderBase::Escape(const char* text, i32 length, bool attribute) {
    const u32 count = Measure(text, length);
    u32 run = 0;  // start of the bytes copied as they are
    for (u32 i = 0; i < count; ++i) {
        const u8 c = u8(text[i]);
        const char* replace = nullptr;
        switch (c) {
        case '<':
            replace = "&lt;";
            break;
        case '&':
            replace = "&amp;";
            break;
        case '>':
            if (!attribute) {
                Write(text + run, i32(i - run));
                run = i;
                if (Bytes() >= 2 && !Compare(Bytes() - 2, "]]", 2))
                    replace = "&gt;";
            }
            break;
        case QUOTE:
            if (attribute)
                replace = "&quot;";
            break;
        case '\n':
            if (attribute)
                replace = "&#xA;";
            break;
        case '\r':
            if (attribute)
                replace = "&#xD;";
            break;
        default:
            if (IsInvalidByte(c)) {
                Write(text + run, i32(i - run));
                InvalidByte(attribute ? "Invalid attribute text" : "Invalid text", text, count, i);
                return;
            }
            break;
        }
        if (replace) {
            Write(text + run, i32(i - run));
            Write(replace, -1);
            run = i + 1;
        }
    }
    Write(text + run, i32(count - run));
}

// "<message>, {<excerpt>}": up to 20 input bytes around the bad one, control bytes as "&#X;".
void CXBuilderBase::InvalidByte(const char* message, const char* text, u32 length, u32 at) {
    u32 start = 0;
    if (at >= EXCERPT_BYTES / 2) {
        if (at + EXCERPT_BYTES / 2 >= length)
            start = length > EXCERPT_BYTES ? length - EXCERPT_BYTES : 0;
        else
            start = at - EXCERPT_BYTES / 2;
    }
    const u32 end = length - start > EXCERPT_BYTES ? start + EXCERPT_BYTES : length;
    char line[256];
    u32 used = u32(StrPrintf(line, arrsize(line), "%s, {", message));
    for (u32 i = start; i < end; ++i) {
        const u8 c = u8(text[i]);
        if (c >= 0x01 && c <= 0x1F)
            used += u32(StrPrintf(line + used, arrsize(line) - used, "&#%X;", u32(c)));
        else
            line[used++] = char(c);
    }
    line[used++] = '}';
    line[used] = 0;
    Error(line);
}

void CXBuilderBase::WriteNode(const XNode* node) {
    WriteTree(nullptr, node);
}

void CXBuilderBase::WriteNodeMasked(const CTokenTable* maskTable, const XNode* node) {
    WriteTree(maskTable, node);
}

void CXBuilderBase::WriteTree(const CTokenTable* maskTable, const XNode* root) {
    ASSERT(root);
    if (!root)
        return;
    TArray<char> nameCopy;
    auto masked = [&](const XNode* node) {
        if (!maskTable || !node->ValueLength())
            return false;
        nameCopy.SetCount(0);
        nameCopy.Add(node->Name(), node->NameLength());
        nameCopy.Add(char(0));
        u32 value;
        return maskTable->FindValue(nameCopy.Ptr(), &value);
    };
    const XNode* node = root;
    for (;;) {
        ElementBegin(node->Name(), i32(node->NameLength()));
        for (const XAttribute* a = node->FirstAttribute(); a; a = a->NextAttribute())
            Attribute(a->Name(), a->Value(), i32(a->NameLength()), i32(a->ValueLength()));
        if (node->ValueLength()) {
            if (masked(node))
                Text(s_mask, -1);
            else
                Text(node->Value(), i32(node->ValueLength()));
        }
        if (const XNode* child = node->FirstNode()) {
            node = child;
            continue;
        }
        for (;;) {
            ElementEnd();
            if (node == root)
                return;
            if (const XNode* next = node->NextSibling()) {
                node = next;
                break;
            }
            node = node->Parent();
        }
    }
}

XArrayBuilder::XArrayBuilder(TArray<char>* out) : m_out(out) {
    ASSERT(out);
}

void XArrayBuilder::Reset() {
    ResetState();
}

void XArrayBuilder::PutChar(char c) {
    m_out->Add(c);
}

void XArrayBuilder::Write(const char* text, i32 length) {
    m_out->Add(text, Measure(text, length));
}

void XArrayBuilder::Repeat(u32 offset, u32 length) {
    ASSERT(u64(offset) + length <= m_out->Count());
    if (u64(offset) + length > m_out->Count())
        return;
    m_out->Add(m_out->Ptr() + offset, length);
}

int XArrayBuilder::Compare(u32 offset, const char* text, u32 length) const {
    if (u64(offset) + length > m_out->Count())
        return 1;
    return std::memcmp(m_out->Ptr() + offset, text, length) ? 1 : 0;
}

u32 XArrayBuilder::Bytes() const {
    return m_out->Count();
}

u32 XArrayBuilder::Capacity() const {
    return m_out->Alloc();
}

XBuilder::XBuilder(u32 bytes, void* memory, u32 chunkBytes)
    : m_buffer(ChunkedBufferCreateInPlace(bytes, memory, chunkBytes)), m_ownership(OWN_IN_PLACE) {
    ASSERT(m_buffer);
    if (!m_buffer) {
        m_buffer = new CChunkedBuffer(0, nullptr, chunkBytes);
        m_ownership = OWN_ALLOCATED;
    }
}

XBuilder::XBuilder(CChunkedBuffer* buffer) : m_buffer(buffer), m_ownership(OWN_NONE) {
    ASSERT(buffer);
    if (!m_buffer) {
        m_buffer = new CChunkedBuffer(0, nullptr, 0);
        m_ownership = OWN_ALLOCATED;
    }
}

XBuilder::~XBuilder() {
    if (m_ownership == OWN_IN_PLACE)
        m_buffer->~CChunkedBuffer();
    else if (m_ownership == OWN_ALLOCATED)
        delete m_buffer;
}

void XBuilder::Reset() {
    ResetState();
    m_buffer->Reset();
}

void XBuilder::PutChar(char c) {
    m_buffer->PutByte(u8(c));
}

void XBuilder::Write(const char* text, i32 length) {
    if (length < 0)
        m_buffer->WriteString(text);
    else
        m_buffer->Write(text, Measure(text, length));
}

void XBuilder::Repeat(u32 offset, u32 length) {
    ASSERT(u64(offset) + length <= m_buffer->Bytes());
    m_buffer->CopyWithin(offset, length);
}

int XBuilder::Compare(u32 offset, const char* text, u32 length) const {
    return m_buffer->Compare(offset, text, length);
}

u32 XBuilder::Bytes() const {
    return m_buffer->Bytes();
}

u32 XBuilder::Capacity() const {
    return m_buffer->Capacity();
}

const char* XBuilder::Finish() {
    End();
    return reinterpret_cast<const char*>(m_buffer->Flatten());
}

u32 XBuilder::CopyOut(void* dst, u32 offset, u32 bytes) const {
    return m_buffer->CopyOut(offset, dst, bytes);
}

u8* XBuilder::Flatten() {
    return m_buffer->Flatten();
}

const ChunkedBufferPiece* XBuilder::GetBuffers(u32* outCount, u32 offset, u32 maxBytes) {
    const u32 bytes = m_buffer->Bytes();
    const u32 length = offset < bytes ? std::min(maxBytes, bytes - offset) : 0;
    return m_buffer->GetChunkRanges(outCount, offset, length);
}

namespace {

// The zero byte stays in the block, outside the count.
void DropTerminator(TArray<char>* out) {
    if (out->Count() && !out->Top())
        out->SetCount(out->Count() - 1);
}

}  // namespace

void XmlFormatNode(TArray<char>* out, const XNode* node, const CTokenTable* maskTable) {
    ASSERT(out);
    if (!out)
        return;
    XArrayBuilder builder(out);
    builder.SetIndent(2);
    builder.WriteNodeMasked(maskTable, node);
    builder.End();
    DropTerminator(out);
}

bool XmlFormatParsed(TArray<char>* out, XParser* parser, char* text,
                     const CTokenTable* maskTable) {
    ASSERT(out && parser);
    if (!out || !parser)
        return false;
    if (const XNode* root = parser->ParseNoReset(text)) {
        XmlFormatNode(out, root, maskTable);
        return true;
    }
    char line[FORMAT_ERROR_BYTES];
    const char* pos = parser->GetErrorPos();
    const u32 offset = pos && text ? u32(pos - text + 1) : 0;
    const int length = StrPrintf(line, arrsize(line), "Error (char %u): %s", offset,
                                 parser->GetErrorMessage());
    out->Add(line, u32(length));
    out->Add(char(0));
    DropTerminator(out);
    return false;
}

bool XmlFormatText(TArray<char>* out, const char* text, const CTokenTable* maskTable) {
    ASSERT(text);
    if (!text)
        text = "";
    XParser parser(XPARSER_DEFAULT_BYTES, XPARSER_DEFAULT_BYTES);
    const u32 length = u32(std::strlen(text));
    char* copy = static_cast<char*>(parser.Allocate(length + 1, 0, 1));
    MemCopy(copy, text, length + 1);
    return XmlFormatParsed(out, &parser, copy, maskTable);
}
