// Services/XmlDoc/XmlDoc.h
// The document-object XML store for data files and tools: a tree of CXmlNode elements with wide
// (UTF-16) names, attribute values and texts, read from XML text (UTF-16 with a byte-order mark,
// UTF-8 with one, or 7-bit text) or from the compact binary form BXML2, edited, and written back
// as indented text or as BXML2, to memory or to a file.
//
// - An element has child elements or a text, never both.
// - Callers hold the root; every node belongs to one document, which owns all nodes and strings.
//   XmlDocumentFree(root) destroys the whole document.
// - Raw name, value and text pointers stay valid only until the next string is added to the
//   document (SetName, SetText, SetAttribute, InsertChild).
// - Bad input never asserts: loads return null (text: "Xml: parse error line %u", BXML2: "Xml:
//   binary parse error" in the log). Elements nest at most XMLDOC_MAX_DEPTH deep. Counts and
//   sizes read from the input are taken in 64 bits: an array or a decoded text that would pass
//   what the allocator gives is refused like any other bad input. Out-of-range indices are
//   programming errors and assert.
// - The text reader takes white space between an end tag's name and its ">" ("</a >"), as XML
//   allows and as other writers may produce; its own writer never writes it.
// - Trees are walked, written and destroyed without recursion.
// One thread at a time per document; nothing is locked.
#pragma once

#include "Core/Basics/Format.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

class CXmlDoc;
struct CXmlStringBuffer;

constexpr u32 NODE_FLAG_USING_TEMP_HEAP = 0x80000000;
constexpr u32 NODE_LINE_MASK = 0x00FFFFFF;
constexpr u32 XMLDOC_MAX_DEPTH = 256;
constexpr u32 XMLDOC_SET_ATTRIBUTE_CHARS = 1025;

// A string of a document: it starts at index of buffer and ends at its terminator. Stays valid
// when the buffer grows. Reads as null with no buffer or an empty one.
struct XmlStringRef {
    CXmlStringBuffer* buffer;
    u32 index;
};

struct XmlAttribute {
    XmlStringRef name;
    XmlStringRef value;
};

class CXmlNode {
public:
    // Name and value of attribute index (asserts "index < m_count"); null for a null reference.
    void GetAttribute(u32 index, const wchar** outName, const wchar** outValue) const;
    void RemoveAttribute(const wchar* name);
    u32 GetAttributeCount() const;
    // The first attribute with that name (its value may be null), else defaultValue.
    const wchar* GetAttributeValue(const wchar* name, const wchar* defaultValue) const;
    // Formats into XMLDOC_SET_ATTRIBUTE_CHARS characters (longer text is cut) and sets the first
    // attribute of that name, or appends one.
    void SetAttributeV(const wchar* name, const wchar* format, const FmtArgs& args);
    template <typename... Args>
    void SetAttribute(const wchar* name, const wchar* format, const Args&... args) {
        SetAttributeV(name, format, FmtCaptureAll(args...));
    }

    // The first child with that name and its index (-1 and null when none).
    CXmlNode* FindChild(const wchar* name, i32* outIndex) const;
    // The first child with that name, ignoring case.
    CXmlNode* FindChild(const wchar* name) const;
    CXmlNode* GetChild(u32 index) const;  // asserts "index < m_count"
    u32 CountChildren(const wchar* name) const;  // ignoring case
    u32 GetChildCount() const;
    // A new element before child index (appended at or past the end).
    CXmlNode* InsertChild(const wchar* name, u32 index);
    void RemoveChild(const wchar* name);  // the first of that name, with its subtree
    void RemoveChildAt(u32 index);        // asserts "index < m_count"
    // From *inOutIndex on; on a match *inOutIndex becomes the match's index + 1.
    CXmlNode* FindNextChild(const wchar* name, u32* inOutIndex) const;
    // Child index moves under newParent, before newIndex (appended at or past the end). Both
    // belong to one document; newParent may not lie inside the moved node.
    void MoveChild(u32 index, CXmlNode* newParent, u32 newIndex);

    u32 GetLine() const { return m_flags & NODE_LINE_MASK; }
    const wchar* GetName() const;
    void SetName(const wchar* name);  // a copy
    const wchar* GetText() const;     // null when none
    void SetText(const wchar* text);  // a copy; null removes the text

    // These write the whole document, from its root, whichever node they are called on.
    // Text: UTF-8 (with a byte-order mark when any byte is 0x80 or above), indentStep spaces
    // per level, at most attributesPerLine attributes on a line; out gets a zero byte after it.
    void WriteText(TArray<u8>* out, u32 indentStep, u32 attributesPerLine,
                   bool spaceBeforeSlash) const;
    // The same without the zero byte, as a new file; false when it cannot be written. A file
    // already at path is replaced in one step once the new one is complete, so a write that fails
    // leaves it whole; a read-only file is not replaced.
    bool WriteTextFile(const wchar* path, u32 indentStep, u32 attributesPerLine,
                       bool spaceBeforeSlash) const;
    // BXML2; characters keep only their low byte.
    void WriteBinary(TArray<u8>* out) const;
    bool WriteBinaryFile(const wchar* path) const;

    CXmlDoc* GetDocument() const { return m_doc; }
    u32 GetFlags() const { return m_flags; }

private:
    friend class CXmlDoc;
    friend class CXmlReader;
    friend class CXmlBinaryReader;

    explicit CXmlNode(CXmlDoc* doc);
    ~CXmlNode() = default;
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;

    u32 AttributeCount() const;
    const XmlAttribute* Attributes() const;
    u32 ChildCount() const;
    CXmlNode* const* Children() const;
    // Before any change: arrays read from BXML2 become owned arrays.
    void MakeOwned();
    i32 FindAttribute(const wchar* name) const;

    CXmlDoc* m_doc;
    u32 m_flags = 0;
    XmlStringRef m_name = {};
    XmlStringRef m_text = {};
    TArray<XmlAttribute> m_attributes{16};
    TArray<CXmlNode*> m_children{64};
    // With NODE_FLAG_USING_TEMP_HEAP: the arrays in the document's temporary heap.
    XmlAttribute* m_tempAttributes = nullptr;
    CXmlNode** m_tempChildren = nullptr;
    u32 m_tempAttributeCount = 0;
    u32 m_tempChildCount = 0;
};

// A new document whose root element is named "nil"; returns the root.
CXmlNode* XmlDocumentCreate();
// A new document read from memory (text or BXML2), or null. A BXML2 image written in reversed
// byte order ("2mxb") is converted in place, so data must be writable.
CXmlNode* XmlDocumentLoad(u32 bytes, void* data);
CXmlNode* XmlDocumentLoadFile(const wchar* path);
// Destroys the whole document of node; null is ignored.
void XmlDocumentFree(CXmlNode* node);
