// Services/XmlDoc/XmlDoc.cpp
// [Document]  the document: node store, string buffers, temporary heap, teardown
// [Nodes]     CXmlNode
// [Text]      decoding and the text reader
// [Binary]    BXML2 reading, the reversed-order conversion and writing
// [Writing]   XML text
// [Entry]     create, load, free
#include "Services/XmlDoc/XmlDoc.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Services/SpareList/SpareList.h"
#include "Services/TempHeap/TempHeap.h"
#include "Services/XmlDoc/XmlDocFile.h"

#include <new>

// ---------------------------------------------------------------------------------------------
// [Document]
// ---------------------------------------------------------------------------------------------
struct CXmlStringBuffer {
    static constexpr u32 GROW_STEP = 128;

    TArray<wchar> chars{GROW_STEP};
    CXmlStringBuffer* next = nullptr;
};

namespace {

constexpr u32 BUFFER_RESERVE = 4096;
constexpr u32 BUFFER_FULL = 8192;
constexpr u32 TEMP_HEAP_BLOCK = 4096;
constexpr u32 NODE_STORE_TAG = 3121;

const wchar* StringPtr(const XmlStringRef& ref) {
    if (!ref.buffer || !ref.buffer->chars.Count())
        return nullptr;
    return ref.buffer->chars.Ptr() + ref.index;
}

}  // namespace

class CXmlDoc {
public:
    CXmlDoc() : m_nodes(NODE_STORE_TAG, 0), m_tempHeap(TEMP_HEAP_BLOCK) {}
    ~CXmlDoc() {
        DestroyTree(m_root);
        m_root = nullptr;
        while (m_buffers) {
            CXmlStringBuffer* next = m_buffers->next;
            m_buffers->~CXmlStringBuffer();
            MemFree(m_buffers);
            m_buffers = next;
        }
    }
    CXmlDoc(const CXmlDoc&) = delete;
    CXmlDoc& operator=(const CXmlDoc&) = delete;

    CXmlNode* Root() const { return m_root; }
    void SetRoot(CXmlNode* root) { m_root = root; }

    CXmlNode* NewNode() {
        void* memory = m_nodes.Alloc(u32(sizeof(CXmlNode)), __FILE__);
        return new (memory) CXmlNode(this);
    }

    // node and its subtree back to the store, without recursion.
    void DestroyTree(CXmlNode* node) {
        if (!node)
            return;
        TArray<CXmlNode*> pending;
        pending.Add(node);
        while (pending.Count()) {
            CXmlNode* n = pending.Pop();
            pending.Add(n->Children(), n->ChildCount());
            n->~CXmlNode();
            m_nodes.Free(n);
        }
    }

    // A new current buffer with room for reserve characters.
    CXmlStringBuffer* NewBuffer(u32 reserve) {
        auto* buffer = new (MemAlloc(u32(sizeof(CXmlStringBuffer)))) CXmlStringBuffer;
        buffer->chars.Reserve(reserve);
        buffer->next = m_buffers;
        m_buffers = buffer;
        m_current = buffer;
        return buffer;
    }

    // A copy of text with its terminator; a null text gives a null reference.
    XmlStringRef AddString(const wchar* text) {
        if (!text)
            return {};
        if (!m_current || m_current->chars.Count() >= BUFFER_FULL)
            NewBuffer(BUFFER_RESERVE);
        const u32 length = StrLen(text);
        const u32 index = m_current->chars.Count();
        m_current->chars.Add(text, length);  // text may lie in this buffer
        m_current->chars.Add(wchar(0));
        return {m_current, index};
    }

    CTempHeap& TempHeap() { return m_tempHeap; }

private:
    CXmlNode* m_root = nullptr;
    CSpareList m_nodes;
    CXmlStringBuffer* m_current = nullptr;
    CXmlStringBuffer* m_buffers = nullptr;  // every buffer, newest first
    CTempHeap m_tempHeap;
};

namespace {

void DestroyDocument(CXmlDoc* doc) {
    doc->~CXmlDoc();
    MemFree(doc);
}

CXmlDoc* NewDocument() {
    return new (MemAlloc(u32(sizeof(CXmlDoc)))) CXmlDoc;
}

bool SameName(const wchar* a, const wchar* b) {
    if (!a || !b)
        return a == b;
    return !StrCmp(a, b);
}

bool SameNameI(const wchar* a, const wchar* b) {
    if (!a || !b)
        return a == b;
    return !StrCmpI(a, b);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [Nodes]
// ---------------------------------------------------------------------------------------------
CXmlNode::CXmlNode(CXmlDoc* doc) : m_doc(doc) {}

u32 CXmlNode::AttributeCount() const {
    return (m_flags & NODE_FLAG_USING_TEMP_HEAP) ? m_tempAttributeCount : m_attributes.Count();
}

const XmlAttribute* CXmlNode::Attributes() const {
    return (m_flags & NODE_FLAG_USING_TEMP_HEAP) ? m_tempAttributes : m_attributes.Ptr();
}

u32 CXmlNode::ChildCount() const {
    return (m_flags & NODE_FLAG_USING_TEMP_HEAP) ? m_tempChildCount : m_children.Count();
}

CXmlNode* const* CXmlNode::Children() const {
    return (m_flags & NODE_FLAG_USING_TEMP_HEAP) ? m_tempChildren : m_children.Ptr();
}

void CXmlNode::MakeOwned() {
    if (!(m_flags & NODE_FLAG_USING_TEMP_HEAP))
        return;
    m_attributes.SetCount(0);
    m_attributes.Add(m_tempAttributes, m_tempAttributeCount);
    m_children.SetCount(0);
    m_children.Add(m_tempChildren, m_tempChildCount);
    m_tempAttributes = nullptr;
    m_tempChildren = nullptr;
    m_tempAttributeCount = m_tempChildCount = 0;
    m_flags &= ~NODE_FLAG_USING_TEMP_HEAP;
}

i32 CXmlNode::FindAttribute(const wchar* name) const {
    const XmlAttribute* attributes = Attributes();
    for (u32 i = 0, n = AttributeCount(); i < n; ++i) {
        if (SameName(StringPtr(attributes[i].name), name))
            return i32(i);
    }
    return -1;
}

void CXmlNode::GetAttribute(u32 index, const wchar** outName, const wchar** outValue) const {
    const bool inRange = index < AttributeCount();
    ASSERT_TEXT(inRange, "index < m_count");
    const XmlAttribute* attribute = inRange ? Attributes() + index : nullptr;
    if (outName)
        *outName = attribute ? StringPtr(attribute->name) : nullptr;
    if (outValue)
        *outValue = attribute ? StringPtr(attribute->value) : nullptr;
}

void CXmlNode::RemoveAttribute(const wchar* name) {
    const i32 index = FindAttribute(name);
    if (index < 0)
        return;
    MakeOwned();
    m_attributes.DeleteOrdered(u32(index));
}

u32 CXmlNode::GetAttributeCount() const {
    return AttributeCount();
}

const wchar* CXmlNode::GetAttributeValue(const wchar* name, const wchar* defaultValue) const {
    const i32 index = FindAttribute(name);
    return index < 0 ? defaultValue : StringPtr(Attributes()[index].value);
}

void CXmlNode::SetAttributeV(const wchar* name, const wchar* format, const FmtArgs& args) {
    ASSERT(name);
    ASSERT(format);
    if (!name || !format)
        return;
    wchar value[XMLDOC_SET_ATTRIBUTE_CHARS];
    StrPrintfV(value, arrsize(value), format, args);
    const i32 index = FindAttribute(name);
    MakeOwned();
    if (index >= 0) {
        m_attributes[u32(index)].value = m_doc->AddString(value);
        return;
    }
    XmlAttribute attribute;
    attribute.name = m_doc->AddString(name);
    attribute.value = m_doc->AddString(value);
    m_attributes.Add(attribute);
}

CXmlNode* CXmlNode::FindChild(const wchar* name, i32* outIndex) const {
    CXmlNode* const* children = Children();
    for (u32 i = 0, n = ChildCount(); i < n; ++i) {
        if (SameName(children[i]->GetName(), name)) {
            if (outIndex)
                *outIndex = i32(i);
            return children[i];
        }
    }
    if (outIndex)
        *outIndex = -1;
    return nullptr;
}

CXmlNode* CXmlNode::FindChild(const wchar* name) const {
    CXmlNode* const* children = Children();
    for (u32 i = 0, n = ChildCount(); i < n; ++i) {
        if (SameNameI(children[i]->GetName(), name))
            return children[i];
    }
    return nullptr;
}

CXmlNode* CXmlNode::GetChild(u32 index) const {
    const bool inRange = index < ChildCount();
    ASSERT_TEXT(inRange, "index < m_count");
    return inRange ? Children()[index] : nullptr;
}

u32 CXmlNode::CountChildren(const wchar* name) const {
    u32 count = 0;
    CXmlNode* const* children = Children();
    for (u32 i = 0, n = ChildCount(); i < n; ++i) {
        if (SameNameI(children[i]->GetName(), name))
            ++count;
    }
    return count;
}

u32 CXmlNode::GetChildCount() const {
    return ChildCount();
}

CXmlNode* CXmlNode::InsertChild(const wchar* name, u32 index) {
    ASSERT(name);
    MakeOwned();
    CXmlNode* child = m_doc->NewNode();
    child->m_name = m_doc->AddString(name ? name : u"");
    m_children.Insert(index < m_children.Count() ? index : m_children.Count(), child);
    return child;
}

void CXmlNode::RemoveChild(const wchar* name) {
    i32 index;
    if (FindChild(name, &index))
        RemoveChildAt(u32(index));
}

void CXmlNode::RemoveChildAt(u32 index) {
    const bool inRange = index < ChildCount();
    ASSERT_TEXT(inRange, "index < m_count");
    if (!inRange)
        return;
    MakeOwned();
    CXmlNode* child = m_children[index];
    m_children.DeleteOrdered(index);
    m_doc->DestroyTree(child);
}

CXmlNode* CXmlNode::FindNextChild(const wchar* name, u32* inOutIndex) const {
    ASSERT(inOutIndex);
    if (!inOutIndex)
        return nullptr;
    CXmlNode* const* children = Children();
    for (u32 i = *inOutIndex, n = ChildCount(); i < n; ++i) {
        if (SameName(children[i]->GetName(), name)) {
            *inOutIndex = i + 1;
            return children[i];
        }
    }
    return nullptr;
}

void CXmlNode::MoveChild(u32 index, CXmlNode* newParent, u32 newIndex) {
    const bool inRange = index < ChildCount();
    ASSERT_TEXT(inRange, "index < m_count");
    ASSERT(newParent);
    if (!inRange || !newParent)
        return;
    ASSERT_TEXT(newParent->m_doc == m_doc, "newParent->m_doc == m_doc");
    if (newParent->m_doc != m_doc)
        return;
    CXmlNode* child = Children()[index];
    // A node moved under itself or a descendant would leave the tree.
    bool inside = false;
    TArray<const CXmlNode*> pending;
    pending.Add(child);
    while (pending.Count() && !inside) {
        const CXmlNode* n = pending.Pop();
        inside = n == newParent;
        for (u32 i = 0; i < n->ChildCount(); ++i)
            pending.Add(n->Children()[i]);
    }
    ASSERT_TEXT(!inside, "!IsInSubtree(child, newParent)");
    if (inside)
        return;
    MakeOwned();
    newParent->MakeOwned();
    m_children.DeleteOrdered(index);
    TArray<CXmlNode*>& target = newParent->m_children;
    target.Insert(newIndex < target.Count() ? newIndex : target.Count(), child);
}

const wchar* CXmlNode::GetName() const {
    return StringPtr(m_name);
}

void CXmlNode::SetName(const wchar* name) {
    ASSERT(name);
    m_name = m_doc->AddString(name ? name : u"");
}

const wchar* CXmlNode::GetText() const {
    return StringPtr(m_text);
}

void CXmlNode::SetText(const wchar* text) {
    m_text = m_doc->AddString(text);
}

// ---------------------------------------------------------------------------------------------
// [Text]
// ---------------------------------------------------------------------------------------------
namespace {

// The bytes as characters in a new current buffer of the document, with a terminator: UTF-16
// after a byte-order mark in either order, UTF-8 after its mark, else 7-bit text (other bytes
// dropped). The byte conversions stop at a zero byte. Null when the characters would pass what
// the allocator gives.
CXmlStringBuffer* DecodeText(CXmlDoc* doc, u32 bytes, const u8* data) {
    const u32 first = bytes >= 2 ? u32(data[0]) | (u32(data[1]) << 8) : 0;
    const bool utf16 = first == 0xFEFF || first == 0xFFFE;
    u32 bufferBytes;
    if (!MemArrayBytes(utf16 ? u64(bytes / 2) : u64(bytes) + 1, sizeof(wchar), &bufferBytes))
        return nullptr;
    if (utf16) {
        const bool bigEndian = first == 0xFFFE;
        const u32 units = bytes / 2 - 1;
        CXmlStringBuffer* buffer = doc->NewBuffer(units + 1);
        buffer->chars.SetCount(units + 1);
        wchar* out = buffer->chars.Ptr();
        const u8* in = data + 2;
        for (u32 i = 0; i < units; ++i, in += 2)
            out[i] = bigEndian ? wchar((in[0] << 8) | in[1]) : wchar(in[0] | (in[1] << 8));
        out[units] = 0;
        return buffer;
    }
    if (bytes >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        CXmlStringBuffer* buffer = doc->NewBuffer(bytes - 2);
        buffer->chars.SetCount(bytes - 2);
        const u32 chars = StrUtf8ToWide(buffer->chars.Ptr(), reinterpret_cast<const char*>(data + 3),
                                        bytes - 2, bytes - 3);
        buffer->chars.SetCount(chars + 1);
        buffer->chars[chars] = 0;
        return buffer;
    }
    CXmlStringBuffer* buffer = doc->NewBuffer(bytes + 1);
    for (u32 i = 0; i < bytes && data[i]; ++i) {
        if (data[i] < 0x80)
            buffer->chars.Add(wchar(data[i]));
    }
    buffer->chars.Add(wchar(0));
    return buffer;
}

bool IsWhite(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The references the reader knows, matched ignoring ASCII case.
struct SEntity {
    const char* text;
    wchar value;
};
const SEntity s_entities[] = {
    {"&amp;", u'&'}, {"&apos;", u'\''}, {"&quot;", u'"'}, {"&lt;", u'<'},
    {"&gt;", u'>'},  {"&#xd;", u'\r'},  {"&#xa;", u'\n'},
};
constexpr u32 ENTITY_MAX_CHARS = 7;

}  // namespace

// Reads XML text in place: names, values and texts are terminated inside the decoded buffer and
// referenced there. Elements are read with an explicit stack.
class CXmlReader {
public:
    CXmlReader(CXmlDoc* doc, CXmlStringBuffer* buffer)
        : m_doc(doc),
          m_buffer(buffer),
          m_data(buffer->chars.Ptr()),
          m_length(buffer->chars.Count() - 1) {}

    // The root element into root. False on failure, with *silent set when the text holds no
    // element at all.
    bool Read(CXmlNode* root, bool* silent) {
        *silent = false;
        if (!ReadProlog(silent))
            return false;
        return ReadElements(root);
    }

    u32 Line() const { return m_line; }

private:
    static constexpr int END = -1;

    int Peek() const {
        if (m_hasLook)
            return m_look;
        return m_pos < m_length && m_data[m_pos] ? int(m_data[m_pos]) : END;
    }

    int Get() {
        const int c = Peek();
        if (c == END)
            return END;
        m_hasLook = false;
        ++m_pos;
        if (c == '\r')
            ++m_line;
        return c;
    }

    void SkipWhite() {
        while (IsWhite(Peek()))
            Get();
    }

    // Moves to `to` (no lookahead pending), counting the carriage returns passed.
    void Advance(u32 to) {
        for (; m_pos < to; ++m_pos) {
            if (m_data[m_pos] == '\r')
                ++m_line;
        }
    }

    u32 NameEnd(u32 from) const {
        u32 end = from;
        while (end < m_length && m_data[end] && !IsWhite(m_data[end]) && m_data[end] != '>' &&
               m_data[end] != '/' && m_data[end] != '=')
            ++end;
        return end;
    }

    // A name up to white space, ">", "/", "=" or the end, terminated in place; the delimiter
    // stays readable as the lookahead. Returns the name's index.
    u32 ReadName() {
        const u32 start = m_pos;
        if (m_hasLook)
            return start;  // a delimiter: an empty name, already terminated
        const u32 end = NameEnd(start);
        m_pos = end;
        if (end < m_length && m_data[end]) {
            m_look = m_data[end];
            m_hasLook = true;
            m_data[end] = 0;
        }
        return start;
    }

    XmlStringRef Ref(u32 index) const { return {m_buffer, index}; }

    // The reference at *read, expanded to *write. stop ends the value or text.
    bool ReadEntity(u32* read, u32* write, wchar stop) {
        char gathered[ENTITY_MAX_CHARS + 1];
        u32 n = 0;
        bool closed = false;
        while (n < ENTITY_MAX_CHARS) {
            const u32 at = *read + n;
            if (at >= m_length || !m_data[at] || m_data[at] == stop || m_data[at] > 0x7F)
                break;
            const wchar c = m_data[at];
            gathered[n++] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            if (c == ';') {
                closed = true;
                break;
            }
        }
        if (!closed)
            return false;
        gathered[n] = 0;
        for (const SEntity& entity : s_entities) {
            if (!StrCmp(gathered, entity.text)) {
                m_data[(*write)++] = entity.value;
                *read += n;
                return true;
            }
        }
        return false;
    }

    // A quoted value after the white space that follows "=".
    bool ReadQuoted(u32* index) {
        const int quote = Get();
        if (quote != '"' && quote != '\'')
            return false;
        u32 read = m_pos;
        u32 write = m_pos;
        *index = m_pos;
        for (;;) {
            if (read >= m_length || !m_data[read])
                return false;
            const wchar c = m_data[read];
            if (c == wchar(quote))
                break;
            if (c == '&') {
                if (!ReadEntity(&read, &write, wchar(quote)))
                    return false;
                continue;
            }
            if (c == '\r')
                ++m_line;
            m_data[write++] = c;
            ++read;
        }
        m_data[write] = 0;
        m_pos = read + 1;
        return true;
    }

    // Text from m_pos up to a "<" followed by "/", which is consumed.
    bool ReadText(u32* index) {
        u32 read = m_pos;
        u32 write = m_pos;
        *index = m_pos;
        for (;;) {
            if (read >= m_length || !m_data[read])
                return false;
            const wchar c = m_data[read];
            if (c == '<' && read + 1 < m_length && m_data[read + 1] == '/')
                break;
            if (c == '&') {
                if (!ReadEntity(&read, &write, u'<'))
                    return false;
                continue;
            }
            if (c == '\r')
                ++m_line;
            m_data[write++] = c;
            ++read;
        }
        m_data[write] = 0;
        m_pos = read + 2;
        return true;
    }

    // After "</": the element's own name, then ">".
    bool ReadEndTag(const CXmlNode* node) {
        const u32 name = ReadName();
        if (!SameName(m_data + name, node->GetName()))
            return false;
        SkipWhite();
        return Get() == '>';
    }

    // Everything before the root: skipped up to each "<"; processing instructions, the first
    // of which must be "<?xml" or "<?xml-stylesheet", are skipped up to "?>".
    bool ReadProlog(bool* silent) {
        bool first = true;
        for (;;) {
            int c;
            while ((c = Peek()) != '<') {
                if (c == END) {
                    *silent = true;
                    return false;
                }
                Get();
            }
            if (m_pos + 1 >= m_length || m_data[m_pos + 1] != '?')
                return true;
            const u32 name = m_pos + 1;
            const u32 nameEnd = NameEnd(name);
            if (first) {
                const u32 length = nameEnd - name;
                auto is = [&](const char* text) {
                    if (StrLen(text) != length)
                        return false;
                    for (u32 i = 0; i < length; ++i) {
                        wchar ch = m_data[name + i];
                        if (ch >= 'A' && ch <= 'Z')
                            ch = wchar(ch + ('a' - 'A'));
                        if (ch != wchar(text[i]))
                            return false;
                    }
                    return true;
                };
                if (!is("?xml") && !is("?xml-stylesheet"))
                    return false;
                first = false;
            }
            u32 end = name + 1;
            while (end + 1 < m_length && m_data[end] && !(m_data[end] == '?' && m_data[end + 1] == '>'))
                ++end;
            if (end + 1 >= m_length || !m_data[end]) {
                Advance(end);
                *silent = true;
                return false;
            }
            Advance(end + 2);
        }
    }

    bool ReadElements(CXmlNode* root) {
        enum EStep { OPEN, CONTENT, CHILDREN, CLOSED };
        TArray<CXmlNode*> open;  // the ancestors of node
        CXmlNode* node = root;
        bool afterLt = false;  // the "<" of node's start tag was read
        EStep step = OPEN;
        for (;;) {
            switch (step) {
            case OPEN: {
                node->m_flags = (node->m_flags & ~NODE_LINE_MASK) |
                                (m_line < NODE_LINE_MASK ? m_line : NODE_LINE_MASK);
                if (!afterLt) {
                    SkipWhite();
                    if (Get() != '<')
                        return false;
                }
                SkipWhite();
                node->m_name = Ref(ReadName());
                for (;;) {
                    SkipWhite();
                    const int c = Peek();
                    if (c == '/' || c == '>' || c == END)
                        break;
                    XmlAttribute attribute;
                    attribute.name = Ref(ReadName());
                    SkipWhite();
                    if (Get() != '=')
                        return false;
                    SkipWhite();
                    u32 value;
                    if (!ReadQuoted(&value))
                        return false;
                    attribute.value = Ref(value);
                    node->m_attributes.Add(attribute);
                }
                const int c = Get();
                if (c == '/') {
                    if (Get() != '>')
                        return false;
                    step = CLOSED;
                } else if (c == '>') {
                    step = CONTENT;
                } else {
                    return false;
                }
                break;
            }
            case CONTENT: {
                const u32 white = m_pos;
                const u32 line = m_line;
                SkipWhite();
                if (Peek() == '<') {
                    step = CHILDREN;
                    break;
                }
                // A text: the white space belongs to it.
                m_pos = white;
                m_line = line;
                u32 text;
                if (!ReadText(&text))
                    return false;
                node->m_text = Ref(text);
                if (!ReadEndTag(node))
                    return false;
                step = CLOSED;
                break;
            }
            case CHILDREN: {
                if (Get() != '<')
                    return false;
                SkipWhite();
                const int c = Peek();
                if (c == '/') {
                    Get();
                    if (!ReadEndTag(node))
                        return false;
                    step = CLOSED;
                } else if (c == '!') {
                    Get();
                    if (Get() != '-' || Get() != '-')
                        return false;
                    for (;;) {
                        const int d = Get();
                        if (d == END)
                            return false;
                        if (d == '-' && Peek() == '-' && m_pos + 1 < m_length &&
                            m_data[m_pos + 1] == '>') {
                            Get();
                            Get();
                            break;
                        }
                    }
                    SkipWhite();
                } else {
                    if (open.Count() + 2 > XMLDOC_MAX_DEPTH)
                        return false;
                    CXmlNode* child = m_doc->NewNode();
                    node->m_children.Add(child);
                    open.Add(node);
                    node = child;
                    afterLt = true;
                    step = OPEN;
                }
                break;
            }
            case CLOSED:
                SkipWhite();
                if (!open.Count())
                    return true;
                node = open.Pop();
                step = CHILDREN;
                break;
            }
        }
    }

    CXmlDoc* m_doc;
    CXmlStringBuffer* m_buffer;
    wchar* m_data;
    u32 m_length;
    u32 m_pos = 0;
    u32 m_line = 0;
    bool m_hasLook = false;
    int m_look = 0;
};

namespace {

bool LoadText(CXmlDoc* doc, u32 bytes, const u8* data) {
    CXmlStringBuffer* buffer = DecodeText(doc, bytes, data);
    if (!buffer) {
        LogWrite(LOG_ERROR, "Xml: text of %u bytes is too large", bytes);
        return false;
    }
    CXmlNode* root = doc->NewNode();
    doc->SetRoot(root);
    CXmlReader reader(doc, buffer);
    bool silent;
    if (reader.Read(root, &silent))
        return true;
    if (!silent)
        LogWrite(LOG_ERROR, "Xml: parse error line %u", reader.Line());
    return false;
}

// ---------------------------------------------------------------------------------------------
// [Binary]
// ---------------------------------------------------------------------------------------------
constexpr u32 BXML2_HEADER_BYTES = 10;
constexpr u8 BXML2_SIGNATURE[4] = {'b', 'x', 'm', '2'};
constexpr u8 BXML2_SIGNATURE_REVERSED[4] = {'2', 'm', 'x', 'b'};
constexpr u8 DESC_LONG = 0x80;
constexpr u8 DESC_TEXT = 0x40;
constexpr u8 DESC_ATTRIBUTE_MASK = 0x3F;
constexpr u32 SHORT_MAX_ATTRIBUTES = 64;
constexpr u32 SHORT_MAX_CHILDREN = 256;
constexpr u32 SHORT_DESC_BYTES = 2;
constexpr u32 LONG_DESC_BYTES = 9;
// The least a node takes: a short descriptor and its name.
constexpr u32 MIN_NODE_BYTES = SHORT_DESC_BYTES + 4;
static_assert(BXML2_HEADER_BYTES == 4 + 2 + 4);

u32 ReadLe32(const u8* p) {
    return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

u16 ReadLe16(const u8* p) {
    return u16(p[0] | (p[1] << 8));
}

void Swap32(u8* p) {
    u8 t = p[0];
    p[0] = p[3];
    p[3] = t;
    t = p[1];
    p[1] = p[2];
    p[2] = t;
}

void Swap16(u8* p) {
    const u8 t = p[0];
    p[0] = p[1];
    p[1] = t;
}

bool IsSignature(const u8* data, const u8 (&signature)[4]) {
    return data[0] == signature[0] && data[1] == signature[1] && data[2] == signature[2] &&
           data[3] == signature[3];
}

// A file written in the other byte order: header fields, long counts and string references are
// turned in place. The walk stays inside the descriptors and the image.
void ReverseBinary(u32 bytes, u8* data) {
    Swap32(data);
    Swap16(data + 4);
    Swap32(data + 6);
    u32 table = ReadLe32(data + 6);
    if (table > bytes)
        table = bytes;
    u32 pos = BXML2_HEADER_BYTES;
    while (pos < table) {
        const u8 head = data[pos];
        u64 attributes;
        if (head & DESC_LONG) {
            if (pos + LONG_DESC_BYTES > table)
                return;
            Swap32(data + pos + 1);
            Swap32(data + pos + 5);
            attributes = ReadLe32(data + pos + 1);
            pos += LONG_DESC_BYTES;
        } else {
            if (pos + SHORT_DESC_BYTES > table)
                return;
            attributes = head & DESC_ATTRIBUTE_MASK;
            pos += SHORT_DESC_BYTES;
        }
        const u64 refs = 1 + ((head & DESC_TEXT) ? 1 : 0) + 2 * attributes;
        if (pos + 4 * refs > table)
            return;
        for (u64 i = 0; i < refs; ++i, pos += 4)
            Swap32(data + pos);
    }
}

}  // namespace

// Reads the node descriptors breadth first, as they were written. Arrays are made for what the
// file holds, not for what it declares: a node when its own descriptor is read, an attribute array
// once every reference of it has been checked, a child array growing with the children read.
class CXmlBinaryReader {
public:
    CXmlBinaryReader(CXmlDoc* doc, u32 bytes, const u8* data, u32 table, CXmlStringBuffer* strings)
        : m_doc(doc), m_bytes(bytes), m_data(data), m_table(table), m_strings(strings) {}

    bool Read(CXmlNode* root) {
        // Nodes whose children are still to read, in the order their descriptors come.
        struct SParent {
            CXmlNode* node;
            u32 children;
            u32 depth;
        };
        TArray<SParent> parents;
        u64 pending = 0;  // nodes declared by the descriptors read and not read themselves
        u32 pos = BXML2_HEADER_BYTES;
        u32 children;
        if (!ReadNode(root, 1, pending, &pos, &children))
            return false;
        if (children) {
            parents.Add({root, children, 1});
            pending += children;
        }
        CTempHeap& heap = m_doc->TempHeap();
        for (u32 head = 0; head < parents.Count(); ++head) {
            const SParent parent = parents[head];
            CXmlNode* node = parent.node;
            u32 capacity = 0;
            for (u32 i = 0; i < parent.children; ++i) {
                if (i == capacity) {
                    // Doubled as children come (the count itself was checked against the
                    // allocator's limit when it was read).
                    capacity = i ? (parent.children - i > i ? 2 * i : parent.children)
                                 : (parent.children < FIRST_CHILDREN ? parent.children
                                                                     : FIRST_CHILDREN);
                    auto** grown = static_cast<CXmlNode**>(
                        heap.AllocAligned(capacity * u32(sizeof(CXmlNode*)), alignof(CXmlNode*)));
                    MemCopy(grown, node->m_tempChildren, i * u32(sizeof(CXmlNode*)));
                    node->m_tempChildren = grown;
                }
                // The counts follow what exists, so that a failure leaves a tree that can be
                // torn down.
                CXmlNode* child = m_doc->NewNode();
                node->m_tempChildren[i] = child;
                node->m_tempChildCount = i + 1;
                --pending;
                if (!ReadNode(child, parent.depth + 1, pending, &pos, &children))
                    return false;
                if (children) {
                    parents.Add({child, children, parent.depth + 1});
                    pending += children;
                }
            }
        }
        return true;
    }

private:
    static constexpr u32 FIRST_CHILDREN = 64;

    // The descriptor at *pos into node, its attributes with it; *children gets its child count.
    // pending: the nodes still to read after this one.
    bool ReadNode(CXmlNode* node, u32 depth, u64 pending, u32* pos, u32* children) {
        if (u64(*pos) + 1 > m_table)
            return false;
        const u8 flags = m_data[*pos];
        u32 attributes;
        if (flags & DESC_LONG) {
            if (u64(*pos) + LONG_DESC_BYTES > m_table)
                return false;
            attributes = ReadLe32(m_data + *pos + 1);
            *children = ReadLe32(m_data + *pos + 5);
            *pos += LONG_DESC_BYTES;
        } else {
            if (u64(*pos) + SHORT_DESC_BYTES > m_table)
                return false;
            attributes = flags & DESC_ATTRIBUTE_MASK;
            *children = m_data[*pos + 1];
            *pos += SHORT_DESC_BYTES;
        }
        const bool hasText = flags & DESC_TEXT;
        const u64 refs = 1 + (hasText ? 1 : 0) + 2 * u64(attributes);
        // Counts must fit in what is left: the references here, then at least a short
        // descriptor and a name for every node still to come.
        if (u64(*pos) + 4 * refs + MIN_NODE_BYTES * (pending + *children) > m_table)
            return false;
        if (*children && depth >= XMLDOC_MAX_DEPTH)
            return false;
        // The arrays' sizes come from the file: they are refused, never wrapped.
        u32 attributeBytes;
        u32 childBytes;
        if (!MemArrayBytes(attributes, sizeof(XmlAttribute), &attributeBytes) ||
            !MemArrayBytes(*children, sizeof(CXmlNode*), &childBytes))
            return false;
        if (!String(pos, &node->m_name))
            return false;
        if (hasText && !String(pos, &node->m_text))
            return false;
        node->m_flags |= NODE_FLAG_USING_TEMP_HEAP;
        node->m_tempChildren = nullptr;
        node->m_tempChildCount = 0;
        if (attributes) {
            XmlStringRef check;
            for (u32 i = 0, at = *pos; i < 2 * u64(attributes); ++i) {
                if (!String(&at, &check))
                    return false;
            }
            node->m_tempAttributes = static_cast<XmlAttribute*>(
                m_doc->TempHeap().AllocAligned(attributeBytes, alignof(XmlAttribute)));
            for (u32 i = 0; i < attributes; ++i) {
                XmlAttribute& attribute = node->m_tempAttributes[i];
                String(pos, &attribute.name);
                String(pos, &attribute.value);
            }
            node->m_tempAttributeCount = attributes;
        }
        return true;
    }

    bool String(u32* pos, XmlStringRef* out) {
        if (u64(*pos) + 4 > m_table)
            return false;
        const u32 offset = ReadLe32(m_data + *pos) >> 1;
        *pos += 4;
        if (u64(m_table) + offset >= m_bytes)
            return false;
        *out = {m_strings, offset};
        return true;
    }

    CXmlDoc* m_doc;
    u32 m_bytes;
    const u8* m_data;
    u32 m_table;
    CXmlStringBuffer* m_strings;
};

namespace {

bool LoadBinary(CXmlDoc* doc, u32 bytes, const u8* data) {
    if (bytes < BXML2_HEADER_BYTES)
        return false;
    const u16 reserved = ReadLe16(data + 4);
    const u32 table = ReadLe32(data + 6);
    if (table > bytes || reserved || data[bytes - 1])
        return false;
    u32 stringBytes;
    if (!MemArrayBytes(bytes - table, sizeof(wchar), &stringBytes)) {
        LogWrite(LOG_ERROR, "Xml: binary parse error");
        return false;
    }
    // The string table, each byte a character, in one buffer: a reference is an index into it.
    CXmlStringBuffer* strings = doc->NewBuffer(bytes - table);
    strings->chars.SetCount(bytes - table);
    for (u32 i = table; i < bytes; ++i)
        strings->chars[i - table] = wchar(data[i]);
    CXmlNode* root = doc->NewNode();
    doc->SetRoot(root);
    CXmlBinaryReader reader(doc, bytes, data, table, strings);
    if (reader.Read(root))
        return true;
    LogWrite(LOG_ERROR, "Xml: binary parse error");
    return false;
}

// The strings of a BXML2 file, each once: narrowed to their low bytes, with terminators.
class CXmlStringTable {
public:
    static constexpr u32 BYTES_STEP = 4096;
    static constexpr u32 FIRST_CAPACITY = 8;
    static constexpr u32 ZERO_HASH = 987654321;

    CXmlStringTable() : m_bytes(BYTES_STEP) { m_bytes.Reserve(BYTES_STEP); }

    // Twice the string's offset in the table.
    u32 Reference(const wchar* text) {
        m_narrow.SetCount(0);
        for (const wchar* c = text ? text : u""; *c; ++c) {
            const char low = char(*c & 0xFF);
            if (!low)
                break;  // the narrowed string ends here
            m_narrow.Add(low);
        }
        m_narrow.Add(char(0));
        u32 hash = StrHash(m_narrow.Ptr());
        if (!hash)
            hash = ZERO_HASH;
        if ((m_used + 1) * 3 >= 2 * m_slots.Count())
            Grow();
        const u32 mask = m_slots.Count() - 1;
        for (u32 i = hash & mask;; i = (i + 1) & mask) {
            SSlot& slot = m_slots[i];
            if (!slot.hash) {
                slot.hash = hash;
                slot.offset = m_bytes.Count();
                m_bytes.Add(reinterpret_cast<const u8*>(m_narrow.Ptr()), m_narrow.Count());
                ++m_used;
                return slot.offset * 2;
            }
            if (slot.hash == hash &&
                !StrCmp(reinterpret_cast<const char*>(m_bytes.Ptr() + slot.offset), m_narrow.Ptr()))
                return slot.offset * 2;
        }
    }

    const TArray<u8>& Bytes() const { return m_bytes; }

private:
    struct SSlot {
        u32 hash;
        u32 offset;
    };

    void Grow() {
        TArray<SSlot> old;
        old.Swap(m_slots);
        const u32 capacity = old.Count() ? old.Count() * 2 : FIRST_CAPACITY;
        m_slots.SetCountZeroed(capacity);
        const u32 mask = capacity - 1;
        for (const SSlot& slot : old) {
            if (!slot.hash)
                continue;
            u32 i = slot.hash & mask;
            while (m_slots[i].hash)
                i = (i + 1) & mask;
            m_slots[i] = slot;
        }
    }

    TArray<u8> m_bytes;
    TArray<SSlot> m_slots;
    TArray<char> m_narrow;
    u32 m_used = 0;
};

void AppendLe32(TArray<u8>* out, u32 value) {
    const u8 bytes[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    out->Add(bytes, 4);
}

void WriteBinaryTree(const CXmlNode* root, TArray<u8>* out) {
    const u32 start = out->Count();
    out->SetCountZeroed(start + BXML2_HEADER_BYTES);
    CXmlStringTable strings;
    TArray<const CXmlNode*> queue;
    queue.Add(root);
    for (u32 head = 0; head < queue.Count(); ++head) {
        const CXmlNode* node = queue[head];
        const u32 attributes = node->GetAttributeCount();
        const u32 children = node->GetChildCount();
        const wchar* text = node->GetText();
        const u8 textFlag = text ? DESC_TEXT : 0;
        if (attributes < SHORT_MAX_ATTRIBUTES && children < SHORT_MAX_CHILDREN) {
            out->Add(u8(attributes | textFlag));
            out->Add(u8(children));
        } else {
            out->Add(u8(DESC_LONG | textFlag));
            AppendLe32(out, attributes);
            AppendLe32(out, children);
        }
        AppendLe32(out, strings.Reference(node->GetName()));
        if (text)
            AppendLe32(out, strings.Reference(text));
        for (u32 i = 0; i < attributes; ++i) {
            const wchar* name;
            const wchar* value;
            node->GetAttribute(i, &name, &value);
            AppendLe32(out, strings.Reference(name));
            AppendLe32(out, strings.Reference(value));
        }
        for (u32 i = 0; i < children; ++i)
            queue.Add(node->GetChild(i));
    }
    u8* header = out->Ptr() + start;
    for (u32 i = 0; i < 4; ++i)
        header[i] = BXML2_SIGNATURE[i];
    header[4] = header[5] = 0;
    const u32 table = out->Count() - start;
    header[6] = u8(table);
    header[7] = u8(table >> 8);
    header[8] = u8(table >> 16);
    header[9] = u8(table >> 24);
    out->Add(strings.Bytes().Ptr(), strings.Bytes().Count());
}

// ---------------------------------------------------------------------------------------------
// [Writing]
// ---------------------------------------------------------------------------------------------
class CTextWriter {
public:
    CTextWriter(TArray<u8>* out, u32 indentStep, u32 attributesPerLine, bool spaceBeforeSlash)
        : m_out(out),
          m_indentStep(indentStep),
          m_attributesPerLine(attributesPerLine),
          m_spaceBeforeSlash(spaceBeforeSlash) {}

    void Write(const CXmlNode* root) {
        const u32 start = m_out->Count();
        struct SFrame {
            const CXmlNode* node;
            u32 next;  // the next child to write
            u32 indent;
        };
        TArray<SFrame> open;
        if (Open(root, 0))
            open.Add({root, 0, 0});
        while (open.Count()) {
            SFrame& top = open.Top();
            if (top.next < top.node->GetChildCount()) {
                const CXmlNode* child = top.node->GetChild(top.next++);
                const u32 indent = top.indent + m_indentStep;
                if (Open(child, indent))
                    open.Add({child, 0, indent});  // top is stale from here
                continue;
            }
            Spaces(top.indent);
            Put("</");
            Utf8(top.node->GetName());
            Put(">\n");
            open.Pop();
        }
        m_out->Add(u8(0));
        // UTF-8 text reads back only after its byte-order mark.
        if (m_high) {
            const u8 mark[3] = {0xEF, 0xBB, 0xBF};
            u8* at = m_out->InsertNew(start, 3);
            at[0] = mark[0];
            at[1] = mark[1];
            at[2] = mark[2];
        }
    }

private:
    // The start tag, and all of an element without children; true when children follow.
    bool Open(const CXmlNode* node, u32 indent) {
        const wchar* name = node->GetName();
        Spaces(indent);
        Put("<");
        Utf8(name);
        u32 onLine = 0;
        for (u32 i = 0; i < node->GetAttributeCount(); ++i) {
            const wchar* attributeName;
            const wchar* value;
            node->GetAttribute(i, &attributeName, &value);
            if (++onLine > m_attributesPerLine) {
                Put("\r\n");
                Spaces(indent + 1 + (name ? StrLen(name) : 0));
                onLine = 1;
            } else {
                Put(" ");
            }
            Utf8(attributeName);
            Put("=\"");
            Escaped(value);
            Put("\"");
        }
        if (node->GetChildCount()) {
            Put(">\n");
            return true;
        }
        if (const wchar* text = node->GetText()) {
            Put(">");
            Escaped(text);
            Put("</");
            Utf8(name);
            Put(">\n");
        } else {
            Put(m_spaceBeforeSlash ? " />\n" : "/>\n");
        }
        return false;
    }

    void Put(const char* text) {
        m_out->Add(reinterpret_cast<const u8*>(text), StrLen(text));
    }

    void Spaces(u32 count) {
        const u32 at = m_out->Count();
        m_out->SetCount(at + count);
        MemSet(m_out->Ptr() + at, ' ', count);
    }

    // The whole encoding: a long text is never cut.
    const char* ToUtf8(const wchar* text, u32* bytes) {
        if (!text)
            text = u"";
        const u32 size = StrUtf8Bytes(text);
        m_utf8.SetCount(size);
        *bytes = StrWideToUtf8(m_utf8.Ptr(), text, size);
        for (u32 i = 0; i < *bytes; ++i) {
            if (u8(m_utf8[i]) >= 0x80)
                m_high = true;
        }
        return m_utf8.Ptr();
    }

    void Utf8(const wchar* text) {
        u32 bytes;
        const char* utf8 = ToUtf8(text, &bytes);
        m_out->Add(reinterpret_cast<const u8*>(utf8), bytes);
    }

    void Escaped(const wchar* text) {
        u32 bytes;
        const char* utf8 = ToUtf8(text, &bytes);
        u32 run = 0;
        for (u32 i = 0; i < bytes; ++i) {
            const char* replace;
            switch (utf8[i]) {
            case '\n': replace = "&#xA;"; break;
            case '\r': replace = "&#xD;"; break;
            case '"': replace = "&quot;"; break;
            case '&': replace = "&amp;"; break;
            case '\'': replace = "&apos;"; break;
            case '<': replace = "&lt;"; break;
            case '>': replace = "&gt;"; break;
            default: continue;
            }
            m_out->Add(reinterpret_cast<const u8*>(utf8 + run), i - run);
            Put(replace);
            run = i + 1;
        }
        m_out->Add(reinterpret_cast<const u8*>(utf8 + run), bytes - run);
    }

    TArray<u8>* m_out;
    u32 m_indentStep;
    u32 m_attributesPerLine;
    bool m_spaceBeforeSlash;
    bool m_high = false;
    TArray<char> m_utf8;
};

}  // namespace

void CXmlNode::WriteText(TArray<u8>* out, u32 indentStep, u32 attributesPerLine,
                         bool spaceBeforeSlash) const {
    ASSERT(out);
    if (!out)
        return;
    CTextWriter writer(out, indentStep, attributesPerLine, spaceBeforeSlash);
    writer.Write(m_doc->Root());
}

bool CXmlNode::WriteTextFile(const wchar* path, u32 indentStep, u32 attributesPerLine,
                             bool spaceBeforeSlash) const {
    TArray<u8> out;
    WriteText(&out, indentStep, attributesPerLine, spaceBeforeSlash);
    return XmlFileWrite(path, out.Ptr(), out.Count() - 1);
}

void CXmlNode::WriteBinary(TArray<u8>* out) const {
    ASSERT(out);
    if (!out)
        return;
    WriteBinaryTree(m_doc->Root(), out);
}

bool CXmlNode::WriteBinaryFile(const wchar* path) const {
    TArray<u8> out;
    WriteBinary(&out);
    return XmlFileWrite(path, out.Ptr(), out.Count());
}

// ---------------------------------------------------------------------------------------------
// [Entry]
// ---------------------------------------------------------------------------------------------
CXmlNode* XmlDocumentCreate() {
    CXmlDoc* doc = NewDocument();
    CXmlNode* root = doc->NewNode();
    root->SetName(u"nil");
    doc->SetRoot(root);
    return root;
}

CXmlNode* XmlDocumentLoad(u32 bytes, void* data) {
    ASSERT(data || !bytes);
    if (!data && bytes)
        return nullptr;
    u8* image = static_cast<u8*>(data);
    CXmlDoc* doc = NewDocument();
    ASSERT_TEXT(!doc->Root(), "!m_doc->Root()");
    if (bytes >= BXML2_HEADER_BYTES && IsSignature(image, BXML2_SIGNATURE_REVERSED))
        ReverseBinary(bytes, image);
    const bool loaded = bytes >= 4 && IsSignature(image, BXML2_SIGNATURE)
                            ? LoadBinary(doc, bytes, image)
                            : LoadText(doc, bytes, image);
    if (!loaded) {
        DestroyDocument(doc);
        return nullptr;
    }
    return doc->Root();
}

CXmlNode* XmlDocumentLoadFile(const wchar* path) {
    TArray<u8> contents;
    if (!XmlFileRead(path, &contents))
        return nullptr;
    return XmlDocumentLoad(contents.Count(), contents.Ptr());
}

void XmlDocumentFree(CXmlNode* node) {
    if (!node)
        return;
    DestroyDocument(node->GetDocument());
}
