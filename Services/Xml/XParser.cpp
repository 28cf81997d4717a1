// Services/Xml/XParser.cpp
// [Engine]    RapidXml, configured and guarded (depth, character references, exceptions)
// [Records]   node and attribute records, the pool, the document
// [Wrappers]  XNode and XAttribute over the records; the text merge
// [Parser]    XParser and the null-safe free functions
#include "Services/Xml/XParser.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Services/Base64/Base64.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------
// [Engine]
// ---------------------------------------------------------------------------------------------
namespace {

// In place, without element values (the merge makes them), with closing tags checked. The
// declaration, processing instructions, comments and DOCTYPE are skipped.
constexpr int PARSE_FLAGS =
    rapidxml::parse_no_element_values | rapidxml::parse_validate_closing_tags;
// Flag bits RapidXml does not know: the same parse under other template arguments, so that the
// specialisations below can wrap the library's own code. Every specialised set carries one, so
// that other users of the library in the program keep its own code for the plain flags.
constexpr int PARSE_FLAGS_OUTER = PARSE_FLAGS | 0x100000;
constexpr int PARSE_FLAGS_INNER = PARSE_FLAGS | 0x10000;
constexpr int PARSE_FLAGS_RAW = PARSE_FLAGS | 0x20000;
constexpr int PARSE_FLAGS_ATTRS = PARSE_FLAGS | 0x40000;
constexpr int PARSE_FLAGS_DATA = PARSE_FLAGS | 0x80000;

thread_local u32 t_depth;

// Counts open elements on this thread; the library itself recurses without a limit.
struct SDepthGuard {
    explicit SDepthGuard(char* where) {
        if (++t_depth > XPARSER_MAX_DEPTH) {
            --t_depth;
            throw rapidxml::parse_error("nesting too deep", where);
        }
    }
    ~SDepthGuard() { --t_depth; }
    SDepthGuard(const SDepthGuard&) = delete;
    SDepthGuard& operator=(const SDepthGuard&) = delete;
};

// Character references: 0 and surrogates would give bytes that are not UTF-8 text.
void CheckCodedCharacter(char* where, unsigned long code) {
    if (!code || (code >= 0xD800 && code <= 0xDFFF) || code >= 0x110000)
        throw rapidxml::parse_error("invalid numeric character entity", where);
}

// Our records are made while the library parses, in document order, while its nodes are still
// in cache: a second walk over its tree cost a third of the read.
void BuildElement(const rapidxml::xml_node<char>* element);
void BuildElementEnd();
void BuildCharacterData(const rapidxml::xml_node<char>* data);

}  // namespace

namespace rapidxml {

// The caller skips the byte-order mark (once); offsets count from the byte after it.
template <>
template <>
void xml_document<char>::parse_bom<PARSE_FLAGS_OUTER>(char*&) {}

// Every element passes here: the depth check, then the library's element parse, whose nested
// nodes come back through parse_node<PARSE_FLAGS_INNER>.
template <>
template <>
xml_node<char>* xml_document<char>::parse_element<PARSE_FLAGS_OUTER>(char*& text) {
    SDepthGuard guard(text);
    xml_node<char>* element = parse_element<PARSE_FLAGS_INNER>(text);
    BuildElementEnd();
    return element;
}

// Name and attributes are read: the element's record goes in before its contents.
template <>
template <>
void xml_document<char>::parse_node_attributes<PARSE_FLAGS_INNER>(char*& text,
                                                                  xml_node<char>* node) {
    parse_node_attributes<PARSE_FLAGS_ATTRS>(text, node);
    BuildElement(node);
}

template <>
template <>
char xml_document<char>::parse_and_append_data<PARSE_FLAGS_INNER>(xml_node<char>* node,
                                                                  char*& text,
                                                                  char* contentsStart) {
    const char next = parse_and_append_data<PARSE_FLAGS_DATA>(node, text, contentsStart);
    BuildCharacterData(node->last_node());
    return next;
}

template <>
template <>
xml_node<char>* xml_document<char>::parse_cdata<PARSE_FLAGS_OUTER>(char*& text) {
    xml_node<char>* cdata = parse_cdata<PARSE_FLAGS_DATA>(text);
    BuildCharacterData(cdata);
    return cdata;
}

template <>
template <>
xml_node<char>* xml_document<char>::parse_node<PARSE_FLAGS_INNER>(char*& text) {
    return parse_node<PARSE_FLAGS_OUTER>(text);
}

template <>
template <>
void xml_document<char>::insert_coded_character<PARSE_FLAGS_OUTER>(char*& text,
                                                                   unsigned long code) {
    CheckCodedCharacter(text, code);
    insert_coded_character<PARSE_FLAGS_RAW>(text, code);
}

template <>
template <>
void xml_document<char>::insert_coded_character<PARSE_FLAGS_INNER>(char*& text,
                                                                   unsigned long code) {
    CheckCodedCharacter(text, code);
    insert_coded_character<PARSE_FLAGS_RAW>(text, code);
}

template <>
template <>
void xml_document<char>::insert_coded_character<PARSE_FLAGS_ATTRS>(char*& text,
                                                                   unsigned long code) {
    CheckCodedCharacter(text, code);
    insert_coded_character<PARSE_FLAGS_RAW>(text, code);
}

template <>
template <>
void xml_document<char>::insert_coded_character<PARSE_FLAGS_DATA>(char*& text,
                                                                  unsigned long code) {
    CheckCodedCharacter(text, code);
    insert_coded_character<PARSE_FLAGS_RAW>(text, code);
}

}  // namespace rapidxml

namespace {

using CEngine = rapidxml::xml_document<char>;
using CEngineNode = rapidxml::xml_node<char>;

void* EngineAlloc(std::size_t bytes) {
    return MemAlloc(bytes >= MAX_ALLOC ? MAX_ALLOC : u32(bytes));
}

void EngineFree(void* p) {
    MemFree(p);
}

// ---------------------------------------------------------------------------------------------
// [Records]
// ---------------------------------------------------------------------------------------------
enum : u32 {
    KIND_DOCUMENT = 0,
    KIND_ELEMENT = 1,
    KIND_TEXT = 2,
    KIND_CDATA = 3,
};

class CXDocument;
struct SNodeRec;

struct SRec {
    const char* name;
    u32 nameLength;
    u32 valueLength;
    const char* value;
    SNodeRec* parent;
    void* wrapper;       // CXNode or CXAttribute, made on first request
    const char* source;  // first byte in the parsed text; null for records made by program
    CXDocument* pool;    // whose pool holds the record and its wrapper
};

struct SAttrRec : SRec {
    SAttrRec* prev;
    SAttrRec* next;
};

struct SNodeRec : SRec {
    u32 kind;
    SNodeRec* firstChild;
    SNodeRec* lastChild;
    SAttrRec* firstAttr;
    SAttrRec* lastAttr;
    SNodeRec* prev;
    SNodeRec* next;
};

struct SDocRec : SNodeRec {
    CXDocument* doc;
};

struct SPoolBlock {
    SPoolBlock* prev;
    u32 capacity;
    u32 used;
};
static_assert(sizeof(SPoolBlock) == 16);

constexpr u32 ALIGN = 16;

u8* BlockData(SPoolBlock* block) {
    return reinterpret_cast<u8*>(block + 1);
}

const char s_empty[1] = {0};

class CXDocument final : public XDocument {
public:
    CXDocument(SPoolBlock* first, u32 chunkBytes, bool owned)
        : m_first(first), m_current(first), m_chunkBytes(chunkBytes), m_owned(owned) {
        MemZero(&m_root, sizeof(m_root));
        m_root.kind = KIND_DOCUMENT;
        m_root.pool = this;
        m_root.doc = this;
    }

    ~CXDocument() override {
        ReleaseBlocks();
        if (m_engine) {
            m_engine->~CEngine();
            MemFree(m_engine);
        }
    }

    void* Allocate(u32 bytes, u32 zero, u32 alignment) override {
        ASSERT(bytes);
        if (!bytes)
            bytes = 1;
        if (!alignment)
            alignment = 1;
        u8* p = Take(m_current, bytes, alignment);
        if (!p) {
            // A block of its own for large requests; the slack covers the padding.
            u64 data = u64(bytes) + alignment - 1;
            if (data < m_chunkBytes)
                data = m_chunkBytes;
            if (data > MAX_ALLOC - sizeof(SPoolBlock))
                data = MAX_ALLOC - sizeof(SPoolBlock);
            auto* block = static_cast<SPoolBlock*>(MemAlloc(u32(sizeof(SPoolBlock) + data)));
            block->prev = m_current;
            block->capacity = u32(data);
            block->used = 0;
            m_current = block;
            p = Take(block, bytes, alignment);
            ASSERT(p);
        }
        if (zero)
            MemZero(p, bytes);
        return p;
    }

    // Room for a record (not zeroed), by the short path when the current block has it.
    template <typename T>
    T* TakeRecord() {
        static_assert(alignof(T) <= 8 && sizeof(T) % 8 == 0);
        SPoolBlock* block = m_current;
        const u32 at = (block->used + 7) & ~7u;
        T* rec;
        if (u64(at) + sizeof(T) <= block->capacity) {
            block->used = at + u32(sizeof(T));
            rec = reinterpret_cast<T*>(BlockData(block) + at);
        } else {
            rec = static_cast<T*>(Allocate(sizeof(T), 0, alignof(T)));
        }
        return rec;
    }

    // Every block after the first goes; the first starts over.
    void ReleaseBlocks() {
        while (m_current != m_first) {
            SPoolBlock* prev = m_current->prev;
            MemFree(m_current);
            m_current = prev;
        }
        m_first->used = 0;
    }

    // Empties the tree. With keepPool the old records stay readable, so they are unlinked too.
    void ResetTree(bool keepPool) {
        if (keepPool) {
            for (SNodeRec* n = m_root.firstChild; n;) {
                SNodeRec* next = n->next;
                n->parent = nullptr;
                n->prev = n->next = nullptr;
                n = next;
            }
            for (SAttrRec* a = m_root.firstAttr; a;) {
                SAttrRec* next = a->next;
                a->parent = nullptr;
                a->prev = a->next = nullptr;
                a = next;
            }
        }
        m_root.firstChild = m_root.lastChild = nullptr;
        m_root.firstAttr = m_root.lastAttr = nullptr;
        m_root.value = nullptr;
        m_root.valueLength = 0;
        m_root.wrapper = nullptr;
    }

    CEngine* Engine() {
        if (!m_engine) {
            m_engine = new (MemAlloc(u32(sizeof(CEngine)))) CEngine();
            m_engine->set_allocator(EngineAlloc, EngineFree);
        }
        return m_engine;
    }

    SDocRec m_root;
    SPoolBlock* m_first;
    SPoolBlock* m_current;
    u32 m_chunkBytes;
    bool m_owned;
    const char* m_errorMessage = s_empty;
    const char* m_errorPos = nullptr;
    const char* m_textBase = nullptr;
    CEngine* m_engine = nullptr;

private:
    static u8* Take(SPoolBlock* block, u32 bytes, u32 alignment) {
        u8* data = BlockData(block);
        const unsigned_ptr at = unsigned_ptr(data + block->used);
        const u64 pad = alignment > 1 ? (alignment - at % alignment) % alignment : 0;
        if (u64(block->used) + pad + bytes > block->capacity)
            return nullptr;
        u8* p = data + block->used + pad;
        block->used = u32(block->used + pad + bytes);
        return p;
    }
};

SNodeRec* NewNodeRec(CXDocument* pool, u32 kind) {
    auto* rec = static_cast<SNodeRec*>(pool->Allocate(sizeof(SNodeRec), 1, alignof(SNodeRec)));
    rec->kind = kind;
    rec->pool = pool;
    return rec;
}

SAttrRec* NewAttrRec(CXDocument* pool) {
    auto* rec = static_cast<SAttrRec*>(pool->Allocate(sizeof(SAttrRec), 1, alignof(SAttrRec)));
    rec->pool = pool;
    return rec;
}

u32 Measure(const char* text, i32 length) {
    if (!text)
        return 0;
    return length < 0 ? u32(std::strlen(text)) : u32(length);
}

void AppendChild(SNodeRec* parent, SNodeRec* child) {
    child->parent = parent;
    child->prev = parent->lastChild;
    child->next = nullptr;
    if (parent->lastChild)
        parent->lastChild->next = child;
    else
        parent->firstChild = child;
    parent->lastChild = child;
}

void UnlinkChild(SNodeRec* child) {
    SNodeRec* parent = child->parent;
    if (!parent)
        return;
    if (child->prev)
        child->prev->next = child->next;
    else
        parent->firstChild = child->next;
    if (child->next)
        child->next->prev = child->prev;
    else
        parent->lastChild = child->prev;
    child->parent = nullptr;
    child->prev = child->next = nullptr;
}

void AppendAttr(SNodeRec* parent, SAttrRec* attr) {
    attr->parent = parent;
    attr->prev = parent->lastAttr;
    attr->next = nullptr;
    if (parent->lastAttr)
        parent->lastAttr->next = attr;
    else
        parent->firstAttr = attr;
    parent->lastAttr = attr;
}

void UnlinkAttr(SAttrRec* attr) {
    SNodeRec* parent = attr->parent;
    if (!parent)
        return;
    if (attr->prev)
        attr->prev->next = attr->next;
    else
        parent->firstAttr = attr->next;
    if (attr->next)
        attr->next->prev = attr->prev;
    else
        parent->lastAttr = attr->prev;
    attr->parent = nullptr;
    attr->prev = attr->next = nullptr;
}

bool NameMatches(const SRec* rec, const char* name, u32 length) {
    return rec->nameLength == length && !std::memcmp(rec->name ? rec->name : s_empty, name, length);
}

// The nearest element of the chain from `from` in one direction whose name matches.
SNodeRec* FindNode(SNodeRec* from, bool forward, const char* name, i32 nameLength) {
    const u32 length = Measure(name, nameLength);
    for (SNodeRec* n = from; n; n = forward ? n->next : n->prev) {
        if (n->kind != KIND_ELEMENT)
            continue;
        if (!name || NameMatches(n, name, length))
            return n;
    }
    return nullptr;
}

SAttrRec* FindAttr(const SNodeRec* node, const char* name, i32 nameLength) {
    const u32 length = Measure(name, nameLength);
    for (SAttrRec* a = node->firstAttr; a; a = a->next) {
        if (!name || NameMatches(a, name, length))
            return a;
    }
    return nullptr;
}

CXDocument* ChainDocument(const SRec* rec, bool isAttr) {
    const SNodeRec* n = isAttr ? rec->parent : static_cast<const SNodeRec*>(rec);
    if (!n)
        return nullptr;
    while (n->parent)
        n = n->parent;
    return n->kind == KIND_DOCUMENT ? static_cast<const SDocRec*>(n)->doc : nullptr;
}

bool IsDecimalSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Leading white space, an optional sign and decimal digits, clamped to [low, high].
i64 ReadDecimal(const char* text, u32 length, i64 low, i64 high) {
    if (!text)
        return 0;
    u32 i = 0;
    while (i < length && IsDecimalSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const u64 limit = negative ? u64(-(low + 1)) + 1 : u64(high);
    u64 magnitude = 0;
    bool any = false;
    bool over = false;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        const u64 digit = u64(text[i] - '0');
        if (over || magnitude > (limit - digit) / 10)
            over = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (!any)
        return 0;
    if (over)
        return negative ? low : high;
    return negative ? i64(0 - magnitude) : i64(magnitude);
}

const char* FormatInt(CXDocument* pool, i32 value, u32* length) {
    char digits[16];
    *length = StrFromInt(digits, arrsize(digits), value);
    char* copy = static_cast<char*>(pool->Allocate(*length + 1, 0, 1));
    MemCopy(copy, digits, *length + 1);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// [Wrappers]
// ---------------------------------------------------------------------------------------------
class CXNode;
class CXAttribute;

CXNode* NodeWrapper(SNodeRec* rec);
CXAttribute* AttrWrapper(SAttrRec* rec);

// The operations both wrappers share, over their record.
template <class TBase, class TRec, bool IS_ATTR>
class TXRecord : public TBase {
public:
    explicit TXRecord(TRec* rec) : m_rec(rec) {}

    const char* Name() const override { return m_rec->name ? m_rec->name : s_empty; }
    u32 NameLength() const override { return m_rec->nameLength; }
    const char* Value() const override { return m_rec->value ? m_rec->value : s_empty; }
    i32 ValueInt() const override {
        return i32(ReadDecimal(m_rec->value, m_rec->valueLength, INT32_MIN, INT32_MAX));
    }
    i64 ValueInt64() const override {
        return ReadDecimal(m_rec->value, m_rec->valueLength, INT64_MIN, INT64_MAX);
    }
    u32 ValueLength() const override { return m_rec->valueLength; }
    const XNode* Parent() const override;
    XNode* Parent() override;
    i32 Offset() const override {
        if (!m_rec->source)
            return -1;
        const CXDocument* doc = ChainDocument(m_rec, IS_ATTR);
        if (!doc || !doc->m_textBase)
            return -1;
        return i32(m_rec->source - doc->m_textBase);
    }
    void SetName(const char* name, i32 length) override {
        m_rec->name = name;
        m_rec->nameLength = Measure(name, length);
    }
    void SetValueInt(i32 value) override {
        m_rec->value = FormatInt(m_rec->pool, value, &m_rec->valueLength);
    }
    void SetValue(const char* value, i32 length) override {
        m_rec->value = value;
        m_rec->valueLength = Measure(value, length);
    }
    XDocument* Document() const override { return ChainDocument(m_rec, IS_ATTR); }

    TRec* m_rec;
};

class CXAttribute final : public TXRecord<XAttribute, SAttrRec, true> {
public:
    using TXRecord::TXRecord;

    void Remove() override { UnlinkAttr(m_rec); }
    const XAttribute* PreviousAttribute() const override {
        return m_rec->parent ? AttrWrapper(m_rec->prev) : nullptr;
    }
    XAttribute* PreviousAttribute() override {
        return m_rec->parent ? AttrWrapper(m_rec->prev) : nullptr;
    }
    const XAttribute* NextAttribute() const override {
        return m_rec->parent ? AttrWrapper(m_rec->next) : nullptr;
    }
    XAttribute* NextAttribute() override {
        return m_rec->parent ? AttrWrapper(m_rec->next) : nullptr;
    }
};

class CXNode final : public TXRecord<XNode, SNodeRec, false> {
public:
    using TXRecord::TXRecord;

    void Remove() override { UnlinkChild(m_rec); }

    const char* AttributeText(const char* name, u32* outLength) const override {
        return AttributeText(name, -1, outLength);
    }
    const char* AttributeText(const char* name, i32 nameLength, u32* outLength) const override {
        const SAttrRec* attr = FindAttr(m_rec, name, nameLength);
        if (outLength)
            *outLength = attr ? attr->valueLength : 0;
        if (!attr)
            return nullptr;
        return attr->value ? attr->value : s_empty;
    }
    i32 AttributeInt(const char* name, i32 defaultValue) const override {
        return AttributeInt(name, -1, defaultValue);
    }
    i32 AttributeInt(const char* name, i32 nameLength, i32 defaultValue) const override {
        const SAttrRec* attr = FindAttr(m_rec, name, nameLength);
        return attr ? i32(ReadDecimal(attr->value, attr->valueLength, INT32_MIN, INT32_MAX))
                    : defaultValue;
    }
    const XAttribute* FirstAttribute() const override { return Attr(m_rec->firstAttr); }
    XAttribute* FirstAttribute() override { return Attr(m_rec->firstAttr); }
    const XAttribute* LastAttribute() const override { return Attr(m_rec->lastAttr); }
    XAttribute* LastAttribute() override { return Attr(m_rec->lastAttr); }
    const XNode* FirstNode(const char* name, i32 nameLength) const override {
        return Node(FindNode(m_rec->firstChild, true, name, nameLength));
    }
    XNode* FirstNode(const char* name, i32 nameLength) override {
        return Node(FindNode(m_rec->firstChild, true, name, nameLength));
    }
    const XNode* LastNode(const char* name, i32 nameLength) const override {
        return Node(FindNode(m_rec->lastChild, false, name, nameLength));
    }
    XNode* LastNode(const char* name, i32 nameLength) override {
        return Node(FindNode(m_rec->lastChild, false, name, nameLength));
    }
    const char* ChildText(const char* name, u32* outLength) const override {
        return ChildText(name, -1, outLength);
    }
    const char* ChildText(const char* name, i32 nameLength, u32* outLength) const override {
        const XNode* child = FirstNode(name, nameLength);
        if (outLength)
            *outLength = child ? child->ValueLength() : 0;
        return child ? child->Value() : nullptr;
    }
    i32 ChildInt(const char* name, i32 defaultValue) const override {
        return ChildInt(name, -1, defaultValue);
    }
    i32 ChildInt(const char* name, i32 nameLength, i32 defaultValue) const override {
        const XNode* child = FirstNode(name, nameLength);
        return child ? child->ValueInt() : defaultValue;
    }
    i64 ChildInt64(const char* name, i64 defaultValue) const override {
        return ChildInt64(name, -1, defaultValue);
    }
    i64 ChildInt64(const char* name, i32 nameLength, i64 defaultValue) const override {
        const XNode* child = FirstNode(name, nameLength);
        return child ? child->ValueInt64() : defaultValue;
    }
    void ChildBase64(TArray<u8>* outBytes, const char* name, i32 nameLength) const override {
        ASSERT(outBytes);
        if (!outBytes)
            return;
        outBytes->SetCount(0);
        const XNode* child = FirstNode(name, nameLength);
        if (child && child->ValueLength())
            Base64DecodeToArray(outBytes, child->Value(), child->ValueLength());
    }
    const XNode* PreviousSibling(const char* name, i32 nameLength) const override {
        return Node(FindNode(m_rec->prev, false, name, nameLength));
    }
    XNode* PreviousSibling(const char* name, i32 nameLength) override {
        return Node(FindNode(m_rec->prev, false, name, nameLength));
    }
    const XNode* NextSibling(const char* name, i32 nameLength) const override {
        return Node(FindNode(m_rec->next, true, name, nameLength));
    }
    XNode* NextSibling(const char* name, i32 nameLength) override {
        return Node(FindNode(m_rec->next, true, name, nameLength));
    }
    XAttribute* AppendAttributeInt(const char* name, i32 value, i32 nameLength) override {
        u32 length;
        const char* text = FormatInt(m_rec->pool, value, &length);
        return AppendAttribute(name, text, nameLength, i32(length));
    }
    XAttribute* AppendAttribute(const char* name, const char* value, i32 nameLength,
                                i32 valueLength) override {
        ASSERT(name);
        if (!name)
            return nullptr;
        return Attr(AppendAttrRec(m_rec, name, Measure(name, nameLength), value,
                                  Measure(value, valueLength)));
    }
    XNode* AppendCopy(const XNode* source) override;
    XNode* AppendNodeInt(const char* name, i32 value, i32 nameLength) override {
        u32 length;
        const char* text = FormatInt(m_rec->pool, value, &length);
        return AppendNode(name, text, nameLength, i32(length));
    }
    XNode* AppendNode(const char* name, const char* value, i32 nameLength,
                      i32 valueLength) override {
        ASSERT(name);
        if (!name)
            return nullptr;
        SNodeRec* rec = NewElement(m_rec, name, Measure(name, nameLength), value,
                                   Measure(value, valueLength));
        return Node(rec);
    }

    // Sets the value of the attribute of that name, or appends a new one.
    static SAttrRec* AppendAttrRec(SNodeRec* node, const char* name, u32 nameLength,
                                   const char* value, u32 valueLength) {
        SAttrRec* attr = FindAttr(node, name, i32(nameLength));
        if (!attr) {
            attr = NewAttrRec(node->pool);
            attr->name = name;
            attr->nameLength = nameLength;
            AppendAttr(node, attr);
        }
        attr->value = value;
        attr->valueLength = valueLength;
        return attr;
    }

    static SNodeRec* NewElement(SNodeRec* parent, const char* name, u32 nameLength,
                                const char* value, u32 valueLength) {
        SNodeRec* rec = NewNodeRec(parent->pool, KIND_ELEMENT);
        rec->name = name;
        rec->nameLength = nameLength;
        rec->value = value;
        rec->valueLength = valueLength;
        AppendChild(parent, rec);
        return rec;
    }

private:
    static CXNode* Node(SNodeRec* rec) { return NodeWrapper(rec); }
    static XAttribute* Attr(SAttrRec* rec);
};

template <class TBase, class TRec, bool IS_ATTR>
const XNode* TXRecord<TBase, TRec, IS_ATTR>::Parent() const {
    return NodeWrapper(m_rec->parent);
}

template <class TBase, class TRec, bool IS_ATTR>
XNode* TXRecord<TBase, TRec, IS_ATTR>::Parent() {
    return NodeWrapper(m_rec->parent);
}

XAttribute* CXNode::Attr(SAttrRec* rec) {
    return AttrWrapper(rec);
}

// The node's character data and CDATA become its value; the text records leave the tree.
void MergeText(SNodeRec* rec) {
    u64 sum = 0;
    u32 count = 0;
    SNodeRec* first = nullptr;
    for (SNodeRec* c = rec->firstChild; c; c = c->next) {
        if (c->kind == KIND_TEXT || c->kind == KIND_CDATA) {
            sum += c->valueLength;
            ++count;
            if (!first)
                first = c;
        }
    }
    if (!count)
        return;
    if (sum == first->valueLength) {
        rec->value = first->value;
        rec->valueLength = first->valueLength;
    } else {
        const u32 total = sum >= MAX_ALLOC ? MAX_ALLOC - 1 : u32(sum);
        char* joined = static_cast<char*>(rec->pool->Allocate(total + 1, 0, 1));
        u32 at = 0;
        for (SNodeRec* c = rec->firstChild; c; c = c->next) {
            if (c->kind != KIND_TEXT && c->kind != KIND_CDATA)
                continue;
            const u32 n = c->valueLength <= total - at ? c->valueLength : total - at;
            MemCopy(joined + at, c->value, n);
            at += n;
        }
        joined[at] = 0;
        rec->value = joined;
        rec->valueLength = at;
    }
    for (SNodeRec* c = rec->firstChild; c;) {
        SNodeRec* next = c->next;
        if (c->kind == KIND_TEXT || c->kind == KIND_CDATA)
            UnlinkChild(c);
        c = next;
    }
}

CXNode* NodeWrapper(SNodeRec* rec) {
    if (!rec)
        return nullptr;
    if (!rec->wrapper) {
        void* memory = rec->pool->Allocate(sizeof(CXNode), 0, alignof(CXNode));
        rec->wrapper = new (memory) CXNode(rec);
        if (!rec->valueLength)
            MergeText(rec);
    }
    return static_cast<CXNode*>(rec->wrapper);
}

CXAttribute* AttrWrapper(SAttrRec* rec) {
    if (!rec)
        return nullptr;
    if (!rec->wrapper) {
        void* memory = rec->pool->Allocate(sizeof(CXAttribute), 0, alignof(CXAttribute));
        rec->wrapper = new (memory) CXAttribute(rec);
    }
    return static_cast<CXAttribute*>(rec->wrapper);
}

SNodeRec* RecordOf(const XNode* node) {
    return static_cast<const CXNode*>(node)->m_rec;
}

XNode* CXNode::AppendCopy(const XNode* source) {
    ASSERT(source);
    if (!source)
        return nullptr;
    SNodeRec* srcRoot = RecordOf(source);
    auto copyOne = [](SNodeRec* dstParent, const SNodeRec* src) {
        SNodeRec* copy = NewElement(dstParent, src->name, src->nameLength, src->value,
                                    src->valueLength);
        for (const SAttrRec* a = src->firstAttr; a; a = a->next)
            AppendAttrRec(copy, a->name, a->nameLength, a->value, a->valueLength);
        return copy;
    };
    SNodeRec* dstRoot = copyOne(m_rec, srcRoot);
    // Depth first without recursion. The copy may land inside the source (a node copied into
    // itself or a descendant): its root is never visited.
    auto nextChild = [dstRoot](SNodeRec* from) {
        while (from && (from == dstRoot || from->kind != KIND_ELEMENT))
            from = from->next;
        return from;
    };
    SNodeRec* src = srcRoot;
    SNodeRec* dst = dstRoot;
    SNodeRec* child = nextChild(src->firstChild);
    for (;;) {
        if (child) {
            NodeWrapper(child);  // its texts merged before they are shared
            dst = copyOne(dst, child);
            src = child;
            child = nextChild(src->firstChild);
            continue;
        }
        if (src == srcRoot)
            break;
        child = nextChild(src->next);
        src = src->parent;
        dst = dst->parent;
    }
    return Node(dstRoot);
}

// Where the records of the running parse go (set for the parse on this thread).
struct SBuildState {
    CXDocument* doc;
    SNodeRec* parent;
};
thread_local SBuildState t_build;

// Every field is written here (the pool block is not zeroed).
SNodeRec* BuildNodeRec(u32 kind) {
    CXDocument* doc = t_build.doc;
    SNodeRec* rec = doc->TakeRecord<SNodeRec>();
    rec->name = nullptr;
    rec->nameLength = 0;
    rec->valueLength = 0;
    rec->value = nullptr;
    rec->wrapper = nullptr;
    rec->pool = doc;
    rec->kind = kind;
    rec->firstChild = rec->lastChild = nullptr;
    rec->firstAttr = rec->lastAttr = nullptr;
    AppendChild(t_build.parent, rec);
    return rec;
}

void BuildElement(const CEngineNode* element) {
    CXDocument* doc = t_build.doc;
    SNodeRec* rec = BuildNodeRec(KIND_ELEMENT);
    rec->name = element->name();
    rec->nameLength = u32(element->name_size());
    rec->source = element->name();
    SAttrRec* last = nullptr;
    for (const rapidxml::xml_attribute<char>* a = element->first_attribute(); a;
         a = a->next_attribute()) {
        SAttrRec* attr = doc->TakeRecord<SAttrRec>();
        attr->name = a->name();
        attr->nameLength = u32(a->name_size());
        attr->valueLength = u32(a->value_size());
        attr->value = a->value();
        attr->parent = rec;
        attr->wrapper = nullptr;
        attr->source = a->name() + a->name_size();
        attr->pool = doc;
        attr->prev = last;
        attr->next = nullptr;
        if (last)
            last->next = attr;
        else
            rec->firstAttr = attr;
        last = attr;
    }
    rec->lastAttr = last;
    t_build.parent = rec;
}

void BuildElementEnd() {
    t_build.parent = t_build.parent->parent;
}

void BuildCharacterData(const CEngineNode* data) {
    SNodeRec* rec =
        BuildNodeRec(data->type() == rapidxml::node_data ? KIND_TEXT : KIND_CDATA);
    rec->value = data->value();
    rec->valueLength = u32(data->value_size());
    rec->source = data->value();
}

XNode* ParseText(CXDocument* doc, char* text, bool releasePool) {
    if (releasePool)
        doc->ReleaseBlocks();
    doc->ResetTree(!releasePool);
    doc->m_errorMessage = s_empty;
    doc->m_errorPos = nullptr;
    ASSERT(text);
    if (!text) {
        doc->m_textBase = nullptr;
        doc->m_errorMessage = "no data";
        return nullptr;
    }
    char* base = text;
    if (u8(base[0]) == 0xEF && u8(base[1]) == 0xBB && u8(base[2]) == 0xBF)
        base += 3;
    doc->m_textBase = base;
    char* end = base + std::strlen(base);
    // Offsets are 32-bit and a joined value may be as long as the text: a text that could ask
    // the pool for more than the allocator gives is refused before anything is read.
    if (u64(end - base) >= MAX_ALLOC_FROM_DATA) {
        doc->m_errorMessage = "text too large";
        doc->m_errorPos = base;
        return nullptr;
    }

    CEngine* engine = doc->Engine();
    t_depth = 0;
    bool failed = false;
    t_build = {doc, &doc->m_root};
    try {
        engine->parse<PARSE_FLAGS_OUTER>(base);
    } catch (const rapidxml::parse_error& error) {
        failed = true;
        doc->m_errorMessage = error.what();
        doc->m_errorPos = error.where<char>();
    }
    t_build = {};
    engine->clear();

    SNodeRec* first = FindNode(doc->m_root.firstChild, true, nullptr, -1);
    if (failed)
        return nullptr;
    if (!first) {
        // Only markup that makes no element (or top-level CDATA): nothing to hand back.
        doc->m_errorMessage = "no data";
        doc->m_errorPos = end;
        return nullptr;
    }
    return NodeWrapper(first);
}

CXDocument* Doc(XDocument* doc) {
    return static_cast<CXDocument*>(doc);
}

constexpr u32 DOC_BYTES = (u32(sizeof(CXDocument)) + ALIGN - 1) & ~(ALIGN - 1);

}  // namespace

// ---------------------------------------------------------------------------------------------
// [Parser]
// ---------------------------------------------------------------------------------------------
namespace {

XDocument* CreateOwnedDocument(u32 initialBytes, u32 chunkBytes) {
    u64 total = u64(DOC_BYTES) + sizeof(SPoolBlock) + initialBytes;
    if (total > MAX_ALLOC - 1)
        total = MAX_ALLOC - 1;
    u8* memory = static_cast<u8*>(MemAlloc(u32(total)));
    auto* first = reinterpret_cast<SPoolBlock*>(memory + DOC_BYTES);
    first->prev = nullptr;
    first->capacity = u32(total - DOC_BYTES - sizeof(SPoolBlock));
    first->used = 0;
    return new (memory) CXDocument(first, chunkBytes, true);
}

}  // namespace

XParser::XParser(u32 initialBytes, u32 chunkBytes)
    : m_doc(CreateOwnedDocument(initialBytes, chunkBytes)) {}

XParser::XParser(void* memory, u32 bytes, u32 chunkBytes) {
    const u32 need = DocumentBytes();
    ASSERT_TEXT(memory && bytes > need, "initChunk > sizeof(*m_doc)");
    if (!memory || bytes <= need) {
        m_doc = CreateOwnedDocument(0, chunkBytes);
        return;
    }
    u8* start = static_cast<u8*>(memory);
    const u32 lost = u32((ALIGN - unsigned_ptr(start) % ALIGN) % ALIGN);
    auto* first = reinterpret_cast<SPoolBlock*>(start + lost + DOC_BYTES);
    first->prev = nullptr;
    first->capacity = bytes - lost - DOC_BYTES - u32(sizeof(SPoolBlock));
    first->used = 0;
    m_doc = new (start + lost) CXDocument(first, chunkBytes, false);
}

XParser::~XParser() {
    CXDocument* doc = Doc(m_doc);
    const bool owned = doc->m_owned;
    doc->~CXDocument();
    if (owned)
        MemFree(doc);
}

void* XParser::Allocate(u32 bytes, u32 zero, u32 alignment) {
    return m_doc->Allocate(bytes, zero, alignment);
}

u32 XParser::DocumentBytes() {
    // The record, the first block's header and the room to align caller memory.
    return DOC_BYTES + u32(sizeof(SPoolBlock)) + ALIGN - 1;
}

void XParser::Clear() {
    CXDocument* doc = Doc(m_doc);
    doc->ReleaseBlocks();
    doc->ResetTree(false);
}

XNode* XParser::Parse(char* text) {
    return ParseText(Doc(m_doc), text, true);
}

XNode* XParser::ParseNoReset(char* text) {
    return ParseText(Doc(m_doc), text, false);
}

XNode* XParser::CreateRoot(const char* name, i32 nameLength) {
    ASSERT(name);
    CXDocument* doc = Doc(m_doc);
    doc->ResetTree(true);
    if (!name)
        return nullptr;
    SNodeRec* rec = CXNode::NewElement(&doc->m_root, name, Measure(name, nameLength), nullptr, 0);
    return NodeWrapper(rec);
}

const char* XParser::GetErrorMessage() const {
    return Doc(m_doc)->m_errorMessage;
}

const char* XParser::GetErrorPos() const {
    return Doc(m_doc)->m_errorPos;
}

XDocument* XParser::Document() const {
    return m_doc;
}

const XNode* XFirstNode(const XNode* node, const char* name, i32 nameLength) {
    return node ? node->FirstNode(name, nameLength) : nullptr;
}

XNode* XFirstNode(XNode* node, const char* name, i32 nameLength) {
    return node ? node->FirstNode(name, nameLength) : nullptr;
}

const XNode* XNextSibling(const XNode* node, const char* name, i32 nameLength) {
    return node ? node->NextSibling(name, nameLength) : nullptr;
}

const char* XAttrText(const XNode* node, const char* name, const char* defaultText,
                      u32* outLength) {
    if (!node)
        return defaultText;
    const char* text = node->AttributeText(name, -1, outLength);
    return text ? text : defaultText;
}

i32 XAttrInt(const XNode* node, const char* name, i32 nameLength, i32 defaultValue) {
    return node ? node->AttributeInt(name, nameLength, defaultValue) : defaultValue;
}

const char* XChildText(const XNode* node, const char* name, const char* defaultText,
                       u32* outLength) {
    if (!node)
        return defaultText;
    u32 length = 0;
    const char* text = node->ChildText(name, -1, &length);
    if (!text)
        return defaultText;
    if (outLength)
        *outLength = length;
    return text;
}

i32 XChildInt(const XNode* node, const char* name, i32 defaultValue) {
    return node ? node->ChildInt(name, -1, defaultValue) : defaultValue;
}

void XChildBase64(const XNode* node, TArray<u8>* outBytes, const char* name, i32 nameLength) {
    ASSERT(outBytes);
    if (!outBytes)
        return;
    if (!node) {
        outBytes->SetCount(0);
        return;
    }
    node->ChildBase64(outBytes, name, nameLength);
}
