// Services/Xml/XBuilder.h
// The XML writer: CXBuilderBase writes XML text element by element, with escaping, indentation
// and misuse checks, through a few output operations that each writer implements. XBuilder
// writes into a chunked buffer, XArrayBuilder appends to a character array; the formatter
// functions pretty-print XML for logs and can hide the texts of chosen elements.
//
// - Misuse (text outside an element, a second top-level element, an unmatched end, a control
//   byte in text, a call after End) is logged once as "RapidXml: <message>" at severity Error;
//   the writer then ignores every call but End, which still terminates the output, so the
//   caller always gets a terminated, possibly partial, text.
// - Element names are not kept: an end tag copies the name's bytes from the output.
// - Lengths of -1 mean "up to the terminator". Null names assert.
// One thread at a time per writer; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

struct ChunkedBufferPiece;
struct GUID;
class CChunkedBuffer;
class CTokenTable;
class XNode;
class XParser;

enum : u32 {
    XBUILDER_MODE_START = 0,      // nothing but an optional declaration written
    XBUILDER_MODE_CONTENT = 1,    // an element was just closed; the output ends with a newline
    XBUILDER_MODE_TEXT = 2,       // text written inside the innermost open element
    XBUILDER_MODE_TAG = 3,        // inside a start tag; attributes may follow
    XBUILDER_MODE_ATTRIBUTE = 4,  // inside an attribute value
    XBUILDER_MODE_ERROR = 5,      // a misuse was logged; further calls are ignored
    XBUILDER_MODE_DONE = 6,       // End was called
};

class CXBuilderBase {
public:
    // Output operations.
    virtual void Reset() = 0;  // back to XBUILDER_MODE_START with no open element
    virtual void PutChar(char c) = 0;
    virtual void Write(const char* text, i32 length) = 0;
    virtual void Repeat(u32 offset, u32 length) = 0;  // appends a copy of output bytes
    // 0 only when all length bytes at offset exist and are equal.
    virtual int Compare(u32 offset, const char* text, u32 length) const = 0;
    virtual u32 Bytes() const = 0;
    virtual u32 Capacity() const = 0;
    virtual ~CXBuilderBase();

    void SetIndent(u32 spaces) { m_indent = spaces; }
    u32 GetMode() const { return m_mode; }
    u32 GetOpenElements() const { return m_elements.Count(); }

    // Only before the first element; encoding may be null or empty.
    void WriteDeclaration(const char* version, const char* encoding);
    void ElementBegin(const char* name, i32 length = -1);
    void AttributeBegin(const char* name, i32 length = -1);
    void AttributeEnd();
    // Element text, or part of an attribute value inside AttributeBegin/AttributeEnd.
    void Text(const char* text, i32 length = -1);
    void TextW(const wchar* text, i32 length = -1);
    void TextBase64(const void* data, u32 bytes);
    void ElementEnd();
    // Finishes the document and appends one zero byte.
    void End();

    void Attribute(const char* name, const char* value, i32 nameLength = -1,
                   i32 valueLength = -1);
    void AttributeInt(const char* name, i32 value, i32 nameLength = -1);
    void ElementText(const char* name, const char* text, i32 nameLength = -1,
                     i32 textLength = -1);
    void ElementTextW(const char* name, const wchar* text, i32 nameLength = -1,
                      i32 textLength = -1);
    void ElementEmpty(const char* name);
    void ElementInt(const char* name, i32 value, i32 nameLength = -1);
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case.
    void ElementGuid(const char* name, const GUID& guid, i32 nameLength = -1);
    void ElementBase64(const char* name, const void* data, u32 bytes);

    // node and its subtree (no recursion).
    void WriteNode(const XNode* node);
    // The same; elements named in maskTable (found ignoring case) show a non-empty text as
    // "********". A null table masks nothing.
    void WriteNodeMasked(const CTokenTable* maskTable, const XNode* node);

protected:
    CXBuilderBase() = default;
    CXBuilderBase(const CXBuilderBase&) = delete;
    CXBuilderBase& operator=(const CXBuilderBase&) = delete;

    // Mode and element stack back to the start.
    void ResetState();

private:
    struct SElement {
        u32 offset;  // where the name was written
        u32 length;
    };

    void Error(const char* message);
    void Indent(u32 levels);
    void EscapeText(const char* text, i32 length);
    void EscapeAttribute(const char* text, i32 length);
    void Escape(const char* text, i32 length, bool attribute);
    void InvalidByte(const char* message, const char* text, u32 length, u32 at);
    void WriteTree(const CTokenTable* maskTable, const XNode* node);

    u32 m_mode = XBUILDER_MODE_START;
    u32 m_indent = 0;
    TArray<SElement> m_elements;
};

// Appends to a caller's array. Reset leaves the array alone.
class XArrayBuilder final : public CXBuilderBase {
public:
    explicit XArrayBuilder(TArray<char>* out);

    void Reset() override;
    void PutChar(char c) override;
    void Write(const char* text, i32 length) override;
    void Repeat(u32 offset, u32 length) override;
    int Compare(u32 offset, const char* text, u32 length) const override;
    u32 Bytes() const override;
    u32 Capacity() const override;

private:
    TArray<char>* m_out;
};

// Memory the reflection writer gives XBuilder on its stack as the first chunk.
constexpr u32 XBUILDER_STACK_BYTES = 64 * 1024;

// Writes into a chunked buffer: one it builds inside caller memory and owns, or one it is given
// and does not own. The written bytes can be read back as a message body is sent: copied out,
// flattened into one block, or described as the pieces of a gathered send. Reset also empties
// the buffer. Internet messages derive from it.
class XBuilder : public CXBuilderBase {
public:
    // The buffer lives in memory (bytes of it; the caller keeps it alive and aligned for the
    // buffer's header); later chunks are chunkBytes each (0: the larger of the first chunk and
    // the buffer's minimum). Memory too small for the header asserts "m_buffer"; the builder
    // then writes into chunks from the allocator.
    XBuilder(u32 bytes, void* memory, u32 chunkBytes);
    // Writes into buffer, which must outlive the builder; the bytes stay there afterwards.
    explicit XBuilder(CChunkedBuffer* buffer);
    ~XBuilder() override;

    void Reset() override;
    void PutChar(char c) override;
    void Write(const char* text, i32 length) override;
    void Repeat(u32 offset, u32 length) override;
    int Compare(u32 offset, const char* text, u32 length) const override;
    u32 Bytes() const override;
    u32 Capacity() const override;

    // End, then the whole output as one zero-terminated text; valid until the next write.
    const char* Finish();

    // The read side of the output. CopyOut copies what exists of the range and returns its
    // bytes; Flatten joins the output into one block. The pieces are the buffer's own and last
    // until the next call or write; GetBuffers describes at most maxBytes from offset.
    u32 CopyOut(void* dst, u32 offset, u32 bytes) const;
    u32 CopyOut(void* dst, u32 bytes) const { return CopyOut(dst, 0, bytes); }
    u8* Flatten();
    const ChunkedBufferPiece* GetBuffers(u32* outCount, u32 offset, u32 maxBytes);
    const ChunkedBufferPiece* GetAllBuffers(u32* outCount) {
        return GetBuffers(outCount, 0, Bytes());
    }

    CChunkedBuffer* GetBuffer() const { return m_buffer; }

private:
    enum EOwnership : u8 { OWN_NONE, OWN_IN_PLACE, OWN_ALLOCATED };

    CChunkedBuffer* m_buffer;
    EOwnership m_ownership;
};

// The formatter: indentation 2; out gets the text appended, followed by a zero byte that its
// count excludes.
void XmlFormatNode(TArray<char>* out, const XNode* node, const CTokenTable* maskTable);
// ParseNoReset of text, then XmlFormatNode of the root; on a parse error writes
// "Error (char %u): %s" (one-based offset, at most 200 bytes) and returns false.
bool XmlFormatParsed(TArray<char>* out, XParser* parser, char* text,
                     const CTokenTable* maskTable);
// The same over a parser of its own and a copy of text.
bool XmlFormatText(TArray<char>* out, const char* text, const CTokenTable* maskTable);
