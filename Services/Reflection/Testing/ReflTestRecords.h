// Services/Reflection/Testing/ReflTestRecords.h
// Test records that hold every field type code, a sample filled from a seed, and a writer of
// hand-made file-form bytes. Test programs only.
#pragma once

#include "Services/Reflection/Reflection.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace ReflTest {

// Flat, and its memory form is its file form.
struct Leaf {
    u16 x;
    u16 y;
    u32 z;
};
PACK_DEF(Leaf, 8, PACK_FIELD(PACK_TYPE_WORD, x), PACK_FIELD(PACK_TYPE_WORD, y),
         PACK_FIELD(PACK_TYPE_DWORD, z));

// Texts between scalars: memory and file offsets differ.
struct Item {
    u8 kind;
    const wchar* label;
    const char* tag;
    u32 weight;
};
PACK_DEF(Item, 13, PACK_FIELD(PACK_TYPE_BYTE, kind), PACK_FIELD(PACK_TYPE_WSTRING, label),
         PACK_FIELD(PACK_TYPE_STRING, tag), PACK_FIELD(PACK_TYPE_DWORD, weight));

// Refers to itself: chains and trees, and in file form, cycles.
struct Node {
    u32 id;
    const Node* next;
    TPackArray<Node*> children;
};
PACK_DEF_RECURSIVE(Node, 3, 16, PACK_FIELD(PACK_TYPE_DWORD, id),
                   PACK_FIELD_SUB(PACK_TYPE_PTR, next, NodeDef.fields),
                   PACK_FIELD_SUB(PACK_TYPE_PTR_ARRAY, children, NodeDef.fields));

// Every type code.
struct All {
    u8 byte;
    u8 byte3[3];
    u8 byte4[4];
    u16 word;
    u16 word3[3];
    u32 dword;
    u32 dword2[2];
    u32 dword4[4];
    u64 qword;
    f32 float1;
    f32 float2[2];
    f32 float3[3];
    f32 float4[4];
    f64 double1;
    u8 byte16[16];
    const wchar* wide;
    const char* narrow;
    const wchar* fileName;
    const wchar* fileRef;
    Leaf inlined;
    Leaf fixed[2];
    TPackArray<Item> items;
    TPackArray<Item*> itemRefs;
    const Item* item;
    const Node* node;
    u32 flags;
    u64 token;
};
PACK_DEF(All, 192,
         PACK_FIELD(PACK_TYPE_BYTE, byte),
         PACK_FIELD(PACK_TYPE_BYTE3, byte3),
         PACK_FIELD(PACK_TYPE_BYTE4, byte4),
         PACK_FIELD(PACK_TYPE_WORD, word),
         PACK_FIELD(PACK_TYPE_WORD3, word3),
         PACK_FIELD(PACK_TYPE_DWORD, dword),
         PACK_FIELD(PACK_TYPE_DWORD2, dword2),
         PACK_FIELD(PACK_TYPE_DWORD4, dword4),
         PACK_FIELD(PACK_TYPE_QWORD, qword),
         PACK_FIELD(PACK_TYPE_FLOAT, float1),
         PACK_FIELD(PACK_TYPE_FLOAT2, float2),
         PACK_FIELD(PACK_TYPE_FLOAT3, float3),
         PACK_FIELD(PACK_TYPE_FLOAT4, float4),
         PACK_FIELD(PACK_TYPE_DOUBLE, double1),
         PACK_FIELD(PACK_TYPE_BYTE16, byte16),
         PACK_FIELD(PACK_TYPE_WSTRING, wide),
         PACK_FIELD(PACK_TYPE_STRING, narrow),
         PACK_FIELD(PACK_TYPE_FILENAME, fileName),
         PACK_FIELD(PACK_TYPE_FILEREF, fileRef),
         PACK_FIELD_SUB(PACK_TYPE_INLINE, inlined, LeafDef),
         PACK_FIELD_FIXED(fixed, LeafDef, 2),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, items, ItemDef),
         PACK_FIELD_SUB(PACK_TYPE_PTR_ARRAY, itemRefs, ItemDef),
         PACK_FIELD_SUB(PACK_TYPE_PTR, item, ItemDef),
         PACK_FIELD_SUB(PACK_TYPE_PTR, node, NodeDef),
         PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, flags),
         PACK_FIELD(PACK_TYPE_QWORD | PACK_ATTR_TOKEN, token));

// A filled All whose every field depends on the seed; the storage lives with the object.
class CSample {
public:
    explicit CSample(u32 seed = 1) {
        m_state = seed * 2654435761u + 1;
        All& r = m_root;
        std::memset(&r, 0, sizeof(r));
        r.byte = u8(Next());
        for (u8& b : r.byte3)
            b = u8(Next());
        for (u8& b : r.byte4)
            b = u8(Next());
        r.word = u16(Next());
        for (u16& w : r.word3)
            w = u16(Next());
        r.dword = Next();
        for (u32& d : r.dword2)
            d = Next();
        for (u32& d : r.dword4)
            d = Next();
        r.qword = u64(Next()) << 32 | Next();
        r.float1 = f32(Next() % 1000) / 8.0f;
        for (f32& f : r.float2)
            f = -f32(Next() % 1000) / 4.0f;
        for (f32& f : r.float3)
            f = f32(Next() % 100000) * 1.5f;
        for (f32& f : r.float4)
            f = f32(i32(Next() % 2000) - 1000) / 16.0f;
        r.double1 = f64(Next()) / 3.0;
        for (u8& b : r.byte16)
            b = u8(Next());
        r.wide = Wide(u"wide \u00e9\u4e2d " + Number());
        const std::u16string number = Number();
        r.narrow = Narrow("narrow <&> \xc3\xa9 " + std::string(number.begin(), number.end()));
        const char16_t name[] = {char16_t(0x100 + seed % 200), 0x101, 0};
        r.fileName = Wide(name);
        r.fileRef = Wide(u"Content\\Ref" + Number());
        r.inlined = {u16(Next()), u16(Next()), Next()};
        for (Leaf& l : r.fixed)
            l = {u16(Next()), u16(Next()), Next()};
        const u32 itemCount = 1 + seed % 4;
        m_items.resize(itemCount);
        for (Item& item : m_items)
            item = MakeItem();
        r.items = {itemCount, m_items.data()};
        m_refItems.push_back(MakeItem());
        m_refItems.push_back(MakeItem());
        m_itemRefs = {&m_refItems[0], nullptr, &m_refItems[1]};
        r.itemRefs = {u32(m_itemRefs.size()), m_itemRefs.data()};
        m_refItems.push_back(MakeItem());
        r.item = &m_refItems.back();
        // A chain of two with a child each.
        m_nodes.resize(4);
        m_children.resize(2);
        m_nodes[2] = {Next(), nullptr, {0, nullptr}};
        m_nodes[3] = {Next(), nullptr, {0, nullptr}};
        m_children[0] = &m_nodes[2];
        m_children[1] = &m_nodes[3];
        m_nodes[1] = {Next(), nullptr, {1, &m_children[1]}};
        m_nodes[0] = {Next(), &m_nodes[1], {1, &m_children[0]}};
        r.node = &m_nodes[0];
        r.flags = Next() | 0x80000000u;
        r.token = u64(Next()) << 20 | 7;
    }
    CSample(const CSample&) = delete;
    CSample& operator=(const CSample&) = delete;

    const All& Root() const { return m_root; }
    All& Root() { return m_root; }

    // Storage for texts the test makes up.
    const wchar* Wide(const std::u16string& text) {
        m_wide.push_back(text);
        return m_wide.back().c_str();
    }
    const char* Narrow(const std::string& text) {
        m_narrow.push_back(text);
        return m_narrow.back().c_str();
    }

private:
    u32 Next() {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8 ^ m_state << 13;
    }
    std::u16string Number() {
        const std::string digits = std::to_string(Next() % 100000);
        return std::u16string(digits.begin(), digits.end());
    }
    Item MakeItem() {
        Item item;
        item.kind = u8(Next());
        item.label = (Next() & 3) ? Wide(u"label " + Number()) : nullptr;
        item.tag = (Next() & 3) ? Narrow("tag") : Narrow("");
        item.weight = Next();
        return item;
    }

    u32 m_state;
    All m_root;
    std::deque<std::u16string> m_wide;
    std::deque<std::string> m_narrow;
    std::vector<Item> m_items;
    std::deque<Item> m_refItems;
    std::vector<Item*> m_itemRefs;
    std::vector<Node> m_nodes;
    std::vector<Node*> m_children;
};

// File-form bytes by hand: values little-endian, references patched by position.
class CBytes {
public:
    u32 Size() const { return u32(m_bytes.size()); }
    const u8* Data() const { return m_bytes.data(); }
    std::vector<u8>& Bytes() { return m_bytes; }

    u32 U8(u8 v) { return Put(v, 1); }
    u32 U16(u16 v) { return Put(v, 2); }
    u32 U32(u32 v) { return Put(v, 4); }
    u32 Zero(u32 count) {
        const u32 at = Size();
        m_bytes.resize(m_bytes.size() + count);
        return at;
    }
    u32 Narrow(const char* text) {
        const u32 at = Size();
        m_bytes.insert(m_bytes.end(), text, text + std::strlen(text) + 1);
        return at;
    }
    u32 Wide(const std::u16string& text) {
        const u32 at = Size();
        for (char16_t c : text)
            U16(c);
        U16(0);
        return at;
    }
    // The reference at `at` points to `target`.
    void Ref(u32 at, u32 target) { Set32(at, u32(i32(target) - i32(at))); }
    void Set32(u32 at, u32 v) {
        for (u32 i = 0; i < 4; ++i)
            m_bytes[at + i] = u8(v >> (8 * i));
    }

private:
    u32 Put(u64 v, u32 bytes) {
        const u32 at = Size();
        for (u32 i = 0; i < bytes; ++i)
            m_bytes.push_back(u8(v >> (8 * i)));
        return at;
    }

    std::vector<u8> m_bytes;
};

}  // namespace ReflTest
