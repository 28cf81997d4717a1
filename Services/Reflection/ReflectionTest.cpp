#include "Services/Reflection/Reflection.h"

#include "Services/Reflection/Testing/ReflTestRecords.h"
#include "Services/TempHeap/TempHeap.h"
#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Services/Xml/XParser.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ReflTest;

struct CFreeImage {
    void operator()(void* p) const { MemFree(p); }
};
using Image = std::unique_ptr<void, CFreeImage>;

struct Packed {
    TArray<u8> data;
    TArray<u32> refs;
};

Packed Pack(const PackFieldDef* def, const void* root) {
    Packed p;
    const char* reason = nullptr;
    EXPECT_TRUE(PackRecordPack(def, root, &p.data, &p.refs, &reason)) << (reason ? reason : "");
    return p;
}

template <class T>
const T* As(const Image& image) {
    return static_cast<const T*>(image.get());
}

std::string Bytes(const u8* data, u32 bytes) {
    std::string out;
    char hex[4];
    for (u32 i = 0; i < bytes; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x ", data[i]);
        out += hex;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------------------------
TEST(ReflDefTest, GeneratedOffsetsFollowThePackedAndTheNaturalLayouts) {
    // Item: u8, wide text, narrow text, u32. Packed without gaps; in memory the texts are pointers.
    const struct {
        u32 field;
        u32 packOffset;
        u32 packSize;
        u32 memOffset;
        u32 memSize;
    } cases[] = {
        {0, 0, 1, 0, 1},
        {1, 1, 4, 8, 8},
        {2, 5, 4, 16, 8},
        {3, 9, 4, 24, 4},
    };
    for (const auto& c : cases) {
        const PackFieldDef& f = ItemDef.fields[c.field];
        EXPECT_EQ(f.packOffset, c.packOffset) << f.name;
        EXPECT_EQ(f.packSize, c.packSize) << f.name;
        EXPECT_EQ(f.memOffset, c.memOffset) << f.name;
        EXPECT_EQ(f.memSize, c.memSize) << f.name;
    }
    EXPECT_STREQ(PackDefName(ItemDef), "Item");
    EXPECT_EQ(PackDefPackedSize(ItemDef), 13u);
    EXPECT_EQ(PackDefMemSize(ItemDef), sizeof(Item));
    EXPECT_EQ(PackDefEnd(ItemDef)->param, 13u);
    EXPECT_EQ(PackDefEnd(ItemDef)->type, u32(PACK_TYPE_END));

    EXPECT_EQ(PackDefEnd(LeafDef)->defFlags, u32(PACK_DEF_FLAT | PACK_DEF_SAME_LAYOUT));
    EXPECT_EQ(PackDefEnd(ItemDef)->defFlags, 0u);
    EXPECT_EQ(PackDefEnd(NodeDef)->defFlags, 0u);
    // Attributes travel with the field and leave its size alone.
    const PackFieldDef* end = PackDefEnd(AllDef);
    EXPECT_EQ(end[-2].type, PACK_TYPE_DWORD | PACK_ATTR_FLAGS);
    EXPECT_EQ(end[-2].packSize, 4u);
    EXPECT_EQ(end[-1].packOffset, 184u);
}

// ---------------------------------------------------------------------------------------------
// File form: exact bytes
// ---------------------------------------------------------------------------------------------
TEST(ReflPackTest, PacksTheRootFirstThenTargetsWithSelfRelativeReferences) {
    const Item item = {7, u"ab", "x", 0x01020304};
    Packed p = Pack(ItemDef, &item);

    CBytes expected;
    expected.U8(7);
    const u32 labelRef = expected.U32(0);
    const u32 tagRef = expected.U32(0);
    expected.U32(0x01020304);
    expected.Ref(labelRef, expected.Wide(u"ab"));
    expected.Ref(tagRef, expected.Narrow("x"));
    EXPECT_EQ(Bytes(p.data.Ptr(), p.data.Count()), Bytes(expected.Data(), expected.Size()));
    ASSERT_EQ(p.refs.Count(), 2u);
    EXPECT_EQ(p.refs[0], 1u);
    EXPECT_EQ(p.refs[1], 5u);

    // Null texts are 0 and not listed; an empty text is a reference to a terminator.
    const Item bare = {1, nullptr, "", 0};
    Packed q = Pack(ItemDef, &bare);
    ASSERT_EQ(q.data.Count(), 14u);
    EXPECT_EQ(Bytes(q.data.Ptr() + 1, 4), "00 00 00 00 ");
    EXPECT_EQ(Bytes(q.data.Ptr() + 5, 4), "08 00 00 00 ");
    EXPECT_EQ(q.data[13], 0);
    EXPECT_EQ(q.refs.Count(), 1u);
}

TEST(ReflPackTest, UnpacksHandMadeBytes) {
    // A node with a next node and a child table holding none and one more node.
    CBytes b;
    b.U32(11);
    const u32 next = b.U32(0);
    b.U32(2);
    const u32 table = b.U32(0);
    const u32 second = b.U32(22);
    b.Zero(12);
    const u32 entries = b.Zero(8);
    const u32 third = b.U32(33);
    b.Zero(12);
    b.Ref(next, second);
    b.Ref(table, entries);
    b.Ref(entries + 4, third);

    u32 bytes = 0;
    Image image(PackRecordUnpack(NodeDef, b.Data(), b.Size(), &bytes));
    ASSERT_TRUE(image);
    const Node* root = As<Node>(image);
    EXPECT_EQ(root->id, 11u);
    ASSERT_TRUE(root->next);
    EXPECT_EQ(root->next->id, 22u);
    EXPECT_EQ(root->next->next, nullptr);
    ASSERT_EQ(root->children.count, 2u);
    EXPECT_EQ(root->children.data[0], nullptr);
    ASSERT_TRUE(root->children.data[1]);
    EXPECT_EQ(root->children.data[1]->id, 33u);
    // Everything lies in the one block, aligned for its type.
    const u8* lo = static_cast<const u8*>(image.get());
    for (const void* p : {static_cast<const void*>(root->next),
                          static_cast<const void*>(root->children.data),
                          static_cast<const void*>(root->children.data[1])}) {
        EXPECT_GE(static_cast<const u8*>(p), lo);
        EXPECT_LT(static_cast<const u8*>(p), lo + bytes);
        EXPECT_EQ(reinterpret_cast<unsigned_ptr>(p) % alignof(Node), 0u);
    }
}

TEST(ReflPackTest, EveryFieldTypeRoundTrips) {
    for (u32 seed = 1; seed <= 8; ++seed) {
        CSample sample(seed);
        Packed p = Pack(AllDef, &sample.Root());
        const char* reason = nullptr;
        Image image(PackRecordUnpack(AllDef, p.data.Ptr(), p.data.Count(), nullptr, &reason));
        ASSERT_TRUE(image) << reason;
        char where[128] = "";
        EXPECT_TRUE(PackRecordCompare(AllDef, &sample.Root(), image.get(), where, 128))
            << "seed " << seed << ": " << where;
        // Packing the unpacked record gives the same bytes again.
        Packed again = Pack(AllDef, image.get());
        EXPECT_EQ(Bytes(again.data.Ptr(), again.data.Count()), Bytes(p.data.Ptr(), p.data.Count()));
    }
}

TEST(ReflPackTest, ARootAfterOtherDataGetsItsOwnOffsets) {
    const Item item = {3, u"z", "y", 9};
    TArray<u8> data;
    TArray<u32> refs;
    data.Add(reinterpret_cast<const u8*>("prefix"), 6);
    ASSERT_TRUE(PackRecordPack(ItemDef, &item, &data, &refs));
    EXPECT_EQ(refs[0], 7u);
    Image image(PackRecordUnpack(ItemDef, data.Ptr() + 6, data.Count() - 6));
    ASSERT_TRUE(image);
    EXPECT_TRUE(PackRecordCompare(ItemDef, &item, image.get()));
}

// ---------------------------------------------------------------------------------------------
// File form: bad bytes
// ---------------------------------------------------------------------------------------------
TEST(ReflPackTest, EveryTruncationFailsWithAReason) {
    CSample sample(5);
    Packed p = Pack(AllDef, &sample.Root());
    // Copied so that ASan sees a read past the end of each truncated buffer.
    for (u32 n = 0; n < p.data.Count(); ++n) {
        std::vector<u8> cut(p.data.Ptr(), p.data.Ptr() + n);
        const char* reason = nullptr;
        Image image(PackRecordUnpack(AllDef, cut.data(), n, nullptr, &reason));
        EXPECT_FALSE(image) << n;
        EXPECT_NE(reason, nullptr) << n;
    }
}

struct Empty {
    u8 unused;
};
PACK_DEF(Empty, 0);
struct Holder {
    TPackArray<Empty> empties;
    TPackArray<Leaf> leaves;
    const Leaf* leaf;
    TPackArray<Leaf*> leafRefs;
    const char* text;
    const wchar* wide;
};
PACK_DEF(Holder, 36, PACK_FIELD_SUB(PACK_TYPE_ARRAY, empties, EmptyDef),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, leaves, LeafDef),
         PACK_FIELD_SUB(PACK_TYPE_PTR, leaf, LeafDef),
         PACK_FIELD_SUB(PACK_TYPE_PTR_ARRAY, leafRefs, LeafDef),
         PACK_FIELD(PACK_TYPE_STRING, text), PACK_FIELD(PACK_TYPE_WSTRING, wide));

TEST(ReflPackTest, BadBytesFailWithTheirReason) {
    // Each case edits a valid Holder: 36 bytes of record, then 64 bytes of room.
    const struct {
        const char* name;
        void (*edit)(CBytes& b);
        const char* reason;
    } cases[] = {
        {"reference before the data", [](CBytes& b) { b.Set32(28, u32(-29)); },
         "reference outside the data"},
        {"reference past the data", [](CBytes& b) { b.Set32(28, 100 - 28); },
         "reference outside the data"},
        {"narrow text without terminator",
         [](CBytes& b) {
             std::memset(b.Bytes().data() + 36, 'a', 64);
             b.Ref(28, 40);
         },
         "text without terminator"},
        {"wide text without terminator",
         [](CBytes& b) {
             std::memset(b.Bytes().data() + 36, 'a', 64);
             b.Ref(32, 37);
         },
         "text without terminator"},
        {"wide terminator split by the end",
         [](CBytes& b) {
             std::memset(b.Bytes().data() + 36, 'a', 64);
             b.Bytes()[99] = 0;
             b.Ref(32, 99);
         },
         "text without terminator"},
        {"array past the data",
         [](CBytes& b) {
             b.Set32(8, 9);
             b.Ref(12, 36);
         },
         "array outside the data"},
        {"array count times size past 32 bits",
         [](CBytes& b) {
             b.Set32(8, 0x20000001);
             b.Ref(12, 36);
         },
         "array outside the data"},
        {"array with a count and no data", [](CBytes& b) { b.Set32(8, 1); },
         "array without data"},
        {"record past the data", [](CBytes& b) { b.Ref(16, 93); }, "record outside the data"},
        {"reference table past the data",
         [](CBytes& b) {
             b.Set32(20, 17);
             b.Ref(24, 36);
         },
         "array outside the data"},
        {"reference in the table past the data",
         [](CBytes& b) {
             b.Set32(20, 1);
             b.Ref(24, 36);
             b.Set32(36, 1000);
         },
         "reference outside the data"},
        {"empty records by the billion",
         [](CBytes& b) {
             b.Set32(0, 0xFFFFFFFF);
             b.Ref(4, 36);
         },
         "data unpacks to too much memory"},
        {"root longer than the data", [](CBytes& b) { b.Bytes().resize(35); },
         "data shorter than its root record"},
    };
    for (const auto& c : cases) {
        CBytes b;
        b.Zero(100);
        c.edit(b);
        const char* reason = nullptr;
        Image image(PackRecordUnpack(HolderDef, b.Data(), b.Size(), nullptr, &reason));
        EXPECT_FALSE(image) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
    }
    // The untouched room unpacks: every count is 0 and every reference none.
    CBytes b;
    b.Zero(100);
    Image image(PackRecordUnpack(HolderDef, b.Data(), b.Size()));
    ASSERT_TRUE(image);
    EXPECT_EQ(As<Holder>(image)->leaf, nullptr);
    EXPECT_EQ(As<Holder>(image)->leaves.data, nullptr);
}

TEST(ReflPackTest, CyclesDeepChainsAndSharedTargetsAreRefused) {
    // A node whose next is itself.
    CBytes self;
    self.U32(1);
    const u32 ref = self.U32(0);
    self.Zero(8);
    self.Ref(ref, 0);
    const char* reason = nullptr;
    EXPECT_FALSE(Image(PackRecordUnpack(NodeDef, self.Data(), self.Size(), nullptr, &reason)));
    EXPECT_STREQ(reason, "references form a cycle");

    // Two nodes pointing at each other.
    CBytes pair;
    pair.Zero(32);
    pair.Ref(4, 16);
    pair.Ref(20, 0);
    reason = nullptr;
    EXPECT_FALSE(Image(PackRecordUnpack(NodeDef, pair.Data(), pair.Size(), nullptr, &reason)));
    EXPECT_STREQ(reason, "references form a cycle");

    // A chain one longer than allowed, and one at the limit.
    for (u32 length : {PACK_MAX_DEPTH + 1, PACK_MAX_DEPTH}) {
        CBytes chain;
        chain.Zero(16 * (length + 1));
        for (u32 i = 0; i < length; ++i)
            chain.Ref(16 * i + 4, 16 * (i + 1));
        reason = nullptr;
        Image image(PackRecordUnpack(NodeDef, chain.Data(), chain.Size(), nullptr, &reason));
        EXPECT_EQ(bool(image), length == PACK_MAX_DEPTH) << length;
        if (!image) {
            EXPECT_STREQ(reason, "references nest too deep");
        }
    }

    // Every node lists the next one twice: 2^40 copies from 40 nodes.
    CBytes shared;
    const u32 nodes = 40;
    for (u32 i = 0; i < nodes; ++i) {
        const u32 at = shared.Zero(24);
        shared.Set32(at + 8, i + 1 < nodes ? 2 : 0);
        shared.Ref(at + 12, at + 16);
        if (i + 1 < nodes) {
            shared.Ref(at + 16, at + 24);
            shared.Ref(at + 20, at + 24);
        }
    }
    reason = nullptr;
    EXPECT_FALSE(Image(PackRecordUnpack(NodeDef, shared.Data(), shared.Size(), nullptr, &reason)));
    EXPECT_STREQ(reason, "data unpacks to too much memory");
}

// ---------------------------------------------------------------------------------------------
// Memory records that break the contract
// ---------------------------------------------------------------------------------------------
TEST(ReflPackTest, AnArrayWithACountAndNoDataAssertsAndLeavesTheOutputAlone) {
    Holder holder = {};
    holder.leaves.count = 3;
    TArray<u8> data;
    TArray<u32> refs;
    data.Add(u8(0xAA));
    EXPECT_ASSERT(PackRecordPack(HolderDef, &holder, &data, &refs), "array.data || !array.count");
    EXPECT_EQ(data.Count(), 1u);
    EXPECT_EQ(refs.Count(), 0u);
}

TEST(ReflPackTest, ACycleInMemoryFailsInsteadOfRecursingForever) {
    Node node = {1, nullptr, {0, nullptr}};
    node.next = &node;
    TArray<u8> data;
    TArray<u32> refs;
    const char* reason = nullptr;
    EXPECT_FALSE(PackRecordPack(NodeDef, &node, &data, &refs, &reason));
    EXPECT_STREQ(reason, "records nest too deep");
    EXPECT_EQ(data.Count(), 0u);
    EXPECT_EQ(refs.Count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Conversion by field name
// ---------------------------------------------------------------------------------------------
struct TabV0 {
    u8 target;
    const wchar* name;
};
PACK_DEF(TabV0, 5, PACK_FIELD(PACK_TYPE_BYTE, target), PACK_FIELD(PACK_TYPE_WSTRING, name));
struct TabV1 {
    const wchar* name;
    u8 target;
    u8 flags;
};
PACK_DEF(TabV1, 6, PACK_FIELD(PACK_TYPE_WSTRING, name), PACK_FIELD(PACK_TYPE_BYTE, target),
         PACK_FIELD(PACK_TYPE_BYTE, flags));

struct RecV0 {
    u8 same;
    u8 widened;       // u16 in V1
    u32 renamedOld;   // "renamedNew" in V1
    TPackArray<TabV0> tabs;
    Leaf fixed[3];    // 2 in V1
    const TabV0* one;
    TPackArray<TabV0*> some;
    TPackArray<PackElemDword> plain;  // a record reference in V1
    Leaf inl;
};
PACK_DEF(RecV0, 1 + 1 + 4 + 8 + 24 + 4 + 8 + 8 + 8, PACK_FIELD(PACK_TYPE_BYTE, same),
         PACK_FIELD(PACK_TYPE_BYTE, widened), PACK_FIELD(PACK_TYPE_DWORD, renamedOld),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, tabs, TabV0Def), PACK_FIELD_FIXED(fixed, LeafDef, 3),
         PACK_FIELD_SUB(PACK_TYPE_PTR, one, TabV0Def),
         PACK_FIELD_SUB(PACK_TYPE_PTR_ARRAY, some, TabV0Def),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, plain, PackElemDwordDef),
         PACK_FIELD_SUB(PACK_TYPE_INLINE, inl, LeafDef));

struct RecV1 {
    Leaf inl;
    u16 widened;
    u32 renamedNew;
    TPackArray<TabV1> tabs;
    Leaf fixed[2];
    const TabV1* one;
    TPackArray<TabV1*> some;
    const PackElemDword* plain;
    u8 same;
    u32 added;
};
PACK_DEF(RecV1, 8 + 2 + 4 + 8 + 16 + 4 + 8 + 4 + 1 + 4, PACK_FIELD_SUB(PACK_TYPE_INLINE, inl, LeafDef),
         PACK_FIELD(PACK_TYPE_WORD, widened), PACK_FIELD(PACK_TYPE_DWORD, renamedNew),
         PACK_FIELD_SUB(PACK_TYPE_ARRAY, tabs, TabV1Def), PACK_FIELD_FIXED(fixed, LeafDef, 2),
         PACK_FIELD_SUB(PACK_TYPE_PTR, one, TabV1Def),
         PACK_FIELD_SUB(PACK_TYPE_PTR_ARRAY, some, TabV1Def),
         PACK_FIELD_SUB(PACK_TYPE_PTR, plain, PackElemDwordDef), PACK_FIELD(PACK_TYPE_BYTE, same),
         PACK_FIELD(PACK_TYPE_DWORD, added));

TEST(ReflConvertTest, FieldsTakeTheirPartnerByNameTypeAndKindElseStartAtZero) {
    TabV0 tabs[2] = {{1, u"one"}, {2, nullptr}};
    TabV0 lone = {9, u"lone"};
    TabV0* some[2] = {nullptr, &tabs[1]};
    PackElemDword plain[1] = {{77}};
    RecV0 old = {};
    old.same = 5;
    old.widened = 200;
    old.renamedOld = 1234;
    old.tabs = {2, tabs};
    old.fixed[0] = {1, 2, 3};
    old.fixed[1] = {4, 5, 6};
    old.fixed[2] = {7, 8, 9};
    old.one = &lone;
    old.some = {2, some};
    old.plain = {1, plain};
    old.inl = {10, 11, 12};

    CTempHeap heap(4096u);
    RecV1 fresh;
    std::memset(&fresh, 0xCD, sizeof(fresh));
    ASSERT_TRUE(PackRecordConvert(RecV1Def, &fresh, RecV0Def, &old, &heap));

    EXPECT_EQ(fresh.same, 5);
    EXPECT_EQ(fresh.inl.x, 10);
    EXPECT_EQ(fresh.inl.z, 12u);
    EXPECT_EQ(fresh.widened, 0) << "a widened field starts at zero";
    EXPECT_EQ(fresh.renamedNew, 0u) << "a renamed field starts at zero";
    EXPECT_EQ(fresh.plain, nullptr) << "an array became a reference: no partner";
    EXPECT_EQ(fresh.added, 0u);
    // Arrays of records element by element, into memory of their own.
    ASSERT_EQ(fresh.tabs.count, 2u);
    EXPECT_NE(static_cast<const void*>(fresh.tabs.data), static_cast<const void*>(tabs));
    EXPECT_EQ(fresh.tabs.data[0].target, 1);
    EXPECT_EQ(Testing::Utf8(fresh.tabs.data[0].name), "one");
    EXPECT_EQ(fresh.tabs.data[0].flags, 0);
    EXPECT_EQ(fresh.tabs.data[1].name, nullptr);
    // Fixed arrays keep the elements both versions have.
    EXPECT_EQ(fresh.fixed[1].z, 6u);
    // References to records and tables of them.
    ASSERT_TRUE(fresh.one);
    EXPECT_EQ(fresh.one->target, 9);
    ASSERT_EQ(fresh.some.count, 2u);
    EXPECT_EQ(fresh.some.data[0], nullptr);
    ASSERT_TRUE(fresh.some.data[1]);
    EXPECT_EQ(fresh.some.data[1]->target, 2);

    // Back again: what V1 added is lost, what both have returns.
    RecV0 back;
    ASSERT_TRUE(PackRecordConvert(RecV0Def, &back, RecV1Def, &fresh, &heap));
    EXPECT_EQ(back.same, 5);
    EXPECT_EQ(back.widened, 0);
    EXPECT_EQ(back.tabs.count, 2u);
    EXPECT_EQ(back.fixed[2].x, 0);
    EXPECT_EQ(back.plain.count, 0u);
}

TEST(ReflConvertTest, ConvertingARecordToItsOwnDefinitionCopiesIt) {
    CSample sample(3);
    CTempHeap heap(4096u);
    All copy;
    ASSERT_TRUE(PackRecordConvert(AllDef, &copy, AllDef, &sample.Root(), &heap));
    char where[128] = "";
    EXPECT_TRUE(PackRecordCompare(AllDef, &copy, &sample.Root(), where, 128)) << where;
    EXPECT_NE(copy.items.data, sample.Root().items.data);
    EXPECT_NE(copy.node, sample.Root().node);
}

// ---------------------------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------------------------
TEST(ReflCompareTest, FindsTheFirstDifferingField) {
    const struct {
        const char* where;
        void (*edit)(CSample& s);
    } cases[] = {
        {"byte", [](CSample& s) { s.Root().byte ^= 1; }},
        {"byte16", [](CSample& s) { s.Root().byte16[15] ^= 1; }},
        {"float3", [](CSample& s) { s.Root().float3[2] += 1.0f; }},
        {"wide", [](CSample& s) { s.Root().wide = s.Wide(u"other"); }},
        {"narrow", [](CSample& s) { s.Root().narrow = nullptr; }},
        {"inlined.y", [](CSample& s) { s.Root().inlined.y ^= 1; }},
        {"fixed[1].z", [](CSample& s) { s.Root().fixed[1].z ^= 1; }},
        {"items.count", [](CSample& s) { s.Root().items.count -= 1; }},
        {"items[0].label", [](CSample& s) {
             const_cast<Item*>(s.Root().items.data)[0].label = s.Wide(u"changed");
         }},
        {"itemRefs[1]", [](CSample& s) {
             const_cast<Item**>(s.Root().itemRefs.data)[1] = s.Root().items.data;
         }},
        {"node.next.id", [](CSample& s) { const_cast<Node*>(s.Root().node->next)->id ^= 1; }},
        {"node.children[0].id",
         [](CSample& s) { s.Root().node->children.data[0]->id ^= 1; }},
        {"token", [](CSample& s) { s.Root().token ^= 1; }},
        // Two differences: the earlier field is the one named.
        {"word", [](CSample& s) {
             s.Root().word ^= 1;
             s.Root().token ^= 1;
         }},
    };
    for (const auto& c : cases) {
        CSample a(9);
        CSample b(9);
        char where[128] = "";
        ASSERT_TRUE(PackRecordCompare(AllDef, &a.Root(), &b.Root(), where, 128)) << where;
        c.edit(b);
        EXPECT_FALSE(PackRecordCompare(AllDef, &a.Root(), &b.Root(), where, 128)) << c.where;
        EXPECT_STREQ(where, c.where);
    }
}

// ---------------------------------------------------------------------------------------------
// XML
// ---------------------------------------------------------------------------------------------
TEST(ReflXmlTest, NestedRecordsAreXmlThatXmllintAccepts) {
    Testing::CTempDir dir;
    for (u32 seed = 1; seed <= 3; ++seed) {
        CSample sample(seed);
        TArray<char> xml;
        ASSERT_TRUE(PackRecordToXml(AllDef, &sample.Root(), &xml));
        const std::string text(xml.Ptr(), xml.Count());
        const int lint = XmlTest::XmlLintAccepts(dir, text);
        ASSERT_NE(lint, -1) << "xmllint (Debian package libxml2-utils) is needed";
        EXPECT_EQ(lint, 1) << text;
        EXPECT_EQ(text.rfind("<All>", 0), 0u) << text;
        EXPECT_NE(text.find("<itemRefs count=\"3\">"), std::string::npos) << text;
        EXPECT_NE(text.find("<Item null=\"1\"/>"), std::string::npos) << text;
        EXPECT_NE(text.find("<next>"), std::string::npos) << text;
        EXPECT_NE(text.find("narrow &lt;&amp;> \xc3\xa9"), std::string::npos) << text;
    }
}

TEST(ReflXmlTest, ValuesAreWrittenInTheirOwnNotation) {
    struct Values {
        u8 small;
        u32 mask;
        u8 id[16];
        f32 half;
        u16 three[3];
        u64 big;
        TPackArray<PackElemDword> list;
    };
    static constexpr auto def = [] {
        using PackRecord_ = Values;
        return PackDefMake<Values>(
            "Values", 1 + 4 + 16 + 4 + 6 + 8 + 8, PACK_FIELD(PACK_TYPE_BYTE, small),
            PACK_FIELD(PACK_TYPE_DWORD | PACK_ATTR_FLAGS, mask),
            PACK_FIELD(PACK_TYPE_BYTE16, id), PACK_FIELD(PACK_TYPE_FLOAT, half),
            PACK_FIELD(PACK_TYPE_WORD3, three), PACK_FIELD(PACK_TYPE_QWORD, big),
            PACK_FIELD_SUB(PACK_TYPE_ARRAY, list, PackElemDwordDef));
    }();
    PackElemDword list[2] = {{5}, {6}};
    Values v = {200, 0x8000001F, {}, 0.5f, {1, 2, 3}, 18446744073709551615ull, {2, list}};
    for (u32 i = 0; i < 16; ++i)
        v.id[i] = u8(i * 17);
    TArray<char> xml;
    ASSERT_TRUE(PackRecordToXml(def, &v, &xml));
    const std::string text(xml.Ptr(), xml.Count());
    for (const char* part : {"<small>200</small>", "<mask>0x8000001F</mask>",
                             "<id>00112233445566778899AABBCCDDEEFF</id>", "<half>0.5</half>",
                             "<three>1 2 3</three>", "<big>18446744073709551615</big>",
                             "<list count=\"2\">", "<value>5</value>"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
}

TEST(ReflXmlTest, TextsXmlCannotHoldBecomeReplacementCharacters) {
    Testing::CTempDir dir;
    const struct {
        const char16_t* wide;
        const char* narrow;
        const char* expectWide;
        const char* expectNarrow;
    } cases[] = {
        {u"a\u0001b", "a\x01" "b", "a\xef\xbf\xbd" "b", "a\xef\xbf\xbd" "b"},
        {u"\xD800x", "\xC3(", "\xef\xbf\xbdx", "\xef\xbf\xbd("},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {u"x\xDC00", "\xE0\x80\x80", "x\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {u"\xFFFE", "\xED\xA0\x80", "\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        const Item item = {0, c.wide, c.narrow, 0};
        TArray<char> xml;
        ASSERT_TRUE(PackRecordToXml(ItemDef, &item, &xml));
        const std::string text(xml.Ptr(), xml.Count());
        EXPECT_EQ(XmlTest::XmlLintAccepts(dir, text), 1) << text;
        EXPECT_NE(text.find(std::string("<label>") + c.expectWide + "</label>"), std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("<tag>") + c.expectNarrow + "</tag>"), std::string::npos)
            << text;
    }
}

TEST(ReflXmlTest, OurReaderReadsTheWrittenValuesBack) {
    CSample sample(4);
    TArray<char> xml;
    ASSERT_TRUE(PackRecordToXml(AllDef, &sample.Root(), &xml));
    std::string text(xml.Ptr(), xml.Count());
    XParser parser;
    const XNode* root = parser.Parse(text.data());
    ASSERT_TRUE(root) << parser.GetErrorMessage();
    EXPECT_EQ(std::string(XChildText(root, "dword", "")), std::to_string(sample.Root().dword));
    EXPECT_EQ(std::string(XChildText(XFirstNode(root, "inlined"), "z", "")),
              std::to_string(sample.Root().inlined.z));
    EXPECT_EQ(std::string(XAttrText(XFirstNode(root, "items"), "count", "")),
              std::to_string(sample.Root().items.count));
}

}  // namespace
