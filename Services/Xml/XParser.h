// Services/Xml/XParser.h
// The general XML reader: XParser reads modifiable, terminated XML text in place into a tree that
// callers walk and extend through XNode and XAttribute.
//
// - Names and values point into the parsed text (or into memory the caller gave, or into the
//   parser's pool); nothing is copied. The text and every string handed to SetName, SetValue,
//   AppendNode, AppendAttribute and AppendCopy must outlive their use.
// - Wrappers, merged texts and formatted numbers live in the parser's pool; nothing is freed
//   singly. Parse and Clear invalidate every earlier node, attribute and pool byte; ParseNoReset
//   invalidates the nodes but keeps the pool (so text copied in with Allocate survives).
// - An element's Value() is all its character data and CDATA, joined in document order; its
//   children are elements only.
// - Bad text never asserts: Parse returns null and GetErrorMessage/GetErrorPos tell why and
//   where. Elements nest at most XPARSER_MAX_DEPTH deep ("nesting too deep"); character
//   references must name a Unicode scalar value other than 0; a text of 2 GiB or more is
//   refused ("text too large").
// - Not checked, so a caller that needs strict XML checks it itself: the contents of comments
//   ("--" inside one); a bare "&" or an unknown entity reference, both kept as text; several
//   top-level elements and CDATA outside the root; repeated attribute names; "<" in attribute
//   values and "]]>" in text; names against the XML name rules; control characters (also as
//   references) and bytes that are not UTF-8.
// - Lengths passed as -1 are measured. A null name matches every element.
// One thread at a time per parser; nothing is locked.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

constexpr u32 XPARSER_DEFAULT_BYTES = 50000;
constexpr u32 XPARSER_MAX_DEPTH = 256;

class XNode;
class XAttribute;

// The record that owns a tree: its pool, its document node and the last error.
class XDocument {
public:
    // Pads the pool to a multiple of alignment (when above 1), takes bytes (> 0) and zero-fills
    // them when zero is non-zero. The memory lives as long as the pool.
    virtual void* Allocate(u32 bytes, u32 zero, u32 alignment) = 0;
    virtual ~XDocument() = default;
};

// What elements, the document node and attributes share.
class XBase {
public:
    virtual const char* Name() const = 0;  // "" when none
    virtual u32 NameLength() const = 0;
    virtual const char* Value() const = 0;  // "" when none; terminated unless set with a length
    // Leading white space, an optional sign and decimal digits; 0 without digits; clamped.
    virtual i32 ValueInt() const = 0;
    virtual i64 ValueInt64() const = 0;
    virtual u32 ValueLength() const = 0;
    // The owning element (for a top-level element: the document node); null when detached.
    virtual const XNode* Parent() const = 0;
    virtual XNode* Parent() = 0;
    // Byte offset of the record in the parsed text (after a byte-order mark): elements at their
    // name's first byte, attributes just after their name, character data at its first byte.
    // -1 for records made by program or not under a document.
    virtual i32 Offset() const = 0;
    virtual void SetName(const char* name, i32 length = -1) = 0;  // the pointer is kept
    virtual void SetValueInt(i32 value) = 0;                        // a pool copy
    virtual void SetValue(const char* value, i32 length = -1) = 0;  // the pointer is kept
    // Unlinks from the parent; nothing when detached.
    virtual void Remove() = 0;
    // Null when the root of the record's chain is not a document node.
    virtual XDocument* Document() const = 0;
    virtual ~XBase() = default;
};

class XAttribute : public XBase {
public:
    virtual const XAttribute* PreviousAttribute() const = 0;
    virtual XAttribute* PreviousAttribute() = 0;
    virtual const XAttribute* NextAttribute() const = 0;
    virtual XAttribute* NextAttribute() = 0;
};

class XNode : public XBase {
public:
    // The value of the first attribute with that name ("" when it has none), or null; outLength
    // (optional) gets the value's length, 0 when absent.
    virtual const char* AttributeText(const char* name, u32* outLength = nullptr) const = 0;
    virtual const char* AttributeText(const char* name, i32 nameLength, u32* outLength) const = 0;
    virtual i32 AttributeInt(const char* name, i32 defaultValue) const = 0;
    virtual i32 AttributeInt(const char* name, i32 nameLength, i32 defaultValue) const = 0;
    virtual const XAttribute* FirstAttribute() const = 0;
    virtual XAttribute* FirstAttribute() = 0;
    virtual const XAttribute* LastAttribute() const = 0;
    virtual XAttribute* LastAttribute() = 0;
    virtual const XNode* FirstNode(const char* name = nullptr, i32 nameLength = -1) const = 0;
    virtual XNode* FirstNode(const char* name = nullptr, i32 nameLength = -1) = 0;
    virtual const XNode* LastNode(const char* name = nullptr, i32 nameLength = -1) const = 0;
    virtual XNode* LastNode(const char* name = nullptr, i32 nameLength = -1) = 0;
    // The value of the first child with that name, or null (outLength 0).
    virtual const char* ChildText(const char* name, u32* outLength = nullptr) const = 0;
    virtual const char* ChildText(const char* name, i32 nameLength, u32* outLength) const = 0;
    virtual i32 ChildInt(const char* name, i32 defaultValue) const = 0;
    virtual i32 ChildInt(const char* name, i32 nameLength, i32 defaultValue) const = 0;
    virtual i64 ChildInt64(const char* name, i64 defaultValue) const = 0;
    virtual i64 ChildInt64(const char* name, i32 nameLength, i64 defaultValue) const = 0;
    // The first such child's value decoded from Base64; emptied when the child is absent or empty,
    // or when its text is not Base64.
    virtual void ChildBase64(TArray<u8>* outBytes, const char* name,
                             i32 nameLength = -1) const = 0;
    virtual const XNode* PreviousSibling(const char* name = nullptr,
                                         i32 nameLength = -1) const = 0;
    virtual XNode* PreviousSibling(const char* name = nullptr, i32 nameLength = -1) = 0;
    virtual const XNode* NextSibling(const char* name = nullptr, i32 nameLength = -1) const = 0;
    virtual XNode* NextSibling(const char* name = nullptr, i32 nameLength = -1) = 0;
    virtual XAttribute* AppendAttributeInt(const char* name, i32 value, i32 nameLength = -1) = 0;
    // Sets the value of an attribute of that name when there is one, else appends a new one.
    virtual XAttribute* AppendAttribute(const char* name, const char* value, i32 nameLength = -1,
                                        i32 valueLength = -1) = 0;
    // A deep copy of source as the last child; names and values are shared with source.
    virtual XNode* AppendCopy(const XNode* source) = 0;
    virtual XNode* AppendNodeInt(const char* name, i32 value, i32 nameLength = -1) = 0;
    virtual XNode* AppendNode(const char* name, const char* value = nullptr, i32 nameLength = -1,
                              i32 valueLength = -1) = 0;
};

class XParser {
public:
    // The document and a first pool block of initialBytes in one allocation; later blocks hold
    // at least chunkBytes.
    explicit XParser(u32 initialBytes = XPARSER_DEFAULT_BYTES,
                     u32 chunkBytes = XPARSER_DEFAULT_BYTES);
    // The document at the start of caller memory, the rest as the first block; asserts
    // "initChunk > sizeof(*m_doc)" when bytes does not exceed DocumentBytes().
    XParser(void* memory, u32 bytes, u32 chunkBytes);
    XParser(const XParser&) = delete;
    XParser& operator=(const XParser&) = delete;

    virtual void* Allocate(u32 bytes, u32 zero, u32 alignment);
    virtual ~XParser();

    // What the document takes of caller memory (record, first block header, alignment): caller
    // memory must be larger.
    static u32 DocumentBytes();

    // Detaches the tree and releases every pool block but the first.
    void Clear();
    // Parses text in place; the first top-level element, or null on error.
    XNode* Parse(char* text);
    XNode* ParseNoReset(char* text);
    // Empties the tree (keeping the pool) and appends one element.
    XNode* CreateRoot(const char* name, i32 nameLength = -1);

    // The last parse error: "" and null when there was none.
    const char* GetErrorMessage() const;
    const char* GetErrorPos() const;

    XDocument* Document() const;

private:
    XDocument* m_doc;
};

// Null-safe forms: the default when the node, or what it looks up, is absent.
const XNode* XFirstNode(const XNode* node, const char* name = nullptr, i32 nameLength = -1);
XNode* XFirstNode(XNode* node, const char* name = nullptr, i32 nameLength = -1);
const XNode* XNextSibling(const XNode* node, const char* name = nullptr, i32 nameLength = -1);
const char* XAttrText(const XNode* node, const char* name, const char* defaultText = nullptr,
                      u32* outLength = nullptr);
i32 XAttrInt(const XNode* node, const char* name, i32 nameLength, i32 defaultValue);
// outLength is written only when the child is found.
const char* XChildText(const XNode* node, const char* name, const char* defaultText = nullptr,
                       u32* outLength = nullptr);
i32 XChildInt(const XNode* node, const char* name, i32 defaultValue);
void XChildBase64(const XNode* node, TArray<u8>* outBytes,
                  const char* name, i32 nameLength = -1);
