// Services/Msg/MsgDefTest.cpp
// Field sizes and the size computations, in the protocol's 4-byte-pointer layout (the figures the
// protocol's tables were written against) and in this build's 8-byte one.
#include "Services/Msg/Msg.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace {

// Field lists with stable addresses, fresh for every case so that each measures empty caches.
class CDefLists {
public:
    const MsgFieldDef* List(std::initializer_list<MsgFieldDef> fields) {
        m_lists.push_back(std::make_unique<std::vector<MsgFieldDef>>(fields));
        return m_lists.back()->data();
    }

private:
    std::vector<std::unique_ptr<std::vector<MsgFieldDef>>> m_lists;
};

TEST(MsgDef, UnpackedBytesPerTypeAtBothPointerSizes) {
    struct Row {
        u32 type;
        u32 at4, at8;
    };
    const Row rows[] = {
        {MP_END, 0, 0},           {MP_MSGID, 2, 2},        {MP_BYTE, 1, 1},
        {MP_WORD, 2, 2},          {MP_DWORD, 4, 4},        {MP_QWORD, 8, 8},
        {MP_FLOAT, 4, 4},         {MP_FLOAT2, 8, 8},       {MP_FLOAT3, 12, 12},
        {MP_FLOAT4, 16, 16},      {MP_FLOAT3_DWORD, 16, 16}, {MP_RAW16, 16, 16},
        {MP_RAW28, 28, 28},       {MP_STRING, 4, 8},       {MP_CSTRING, 4, 8},
        {MP_OPTIONAL, 4, 8},      {MP_ARRAY_FIXED, 4, 8},  {MP_ARRAY_VAR_SMALL, 5, 9},
        {MP_ARRAY_VAR_LARGE, 6, 10}, {MP_BUFFER_FIXED, 4, 8}, {MP_BUFFER_VAR_SMALL, 5, 9},
        {MP_BUFFER_VAR_LARGE, 6, 10}, {MP_SRV_ALIGN, 0, 0}, {MP_RAW4, 4, 4},
        {MP_SRV_END, 0, 0},       {25, 0, 0},              {0xFFFFFFFF, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(MsgFieldUnpackedBytes(row.type, 4), row.at4);
        EXPECT_EQ(MsgFieldUnpackedBytes(row.type, 8), row.at8);
    }
    EXPECT_EQ(MsgFieldUnpackedBytes(MP_STRING), MSG_POINTER_BYTES);
}

// A case: a message list, the field whose caches are checked (0: none), and the expected figures
// for pointers of 4 and of 8 bytes.
struct SizeCase {
    const char* what;
    const MsgFieldDef* (*build)(CDefLists& lists);
    u32 field;
    struct Figures {
        u32 defSize, maxSize, fieldDefSize, fieldMaxSize;
    } at4, at8;
};

const SizeCase s_sizeCases[] = {
    {"only the id",
     [](CDefLists& l) { return l.List({{MP_MSGID, "id", 1}, {MP_END}}); }, 0,
     {2, 2, 0, 0}, {2, 2, 0, 0}},
    {"an empty list", [](CDefLists& l) { return l.List({{MP_END}}); }, 0, {0, 0, 0, 0},
     {0, 0, 0, 0}},
    {"one dword after the id",
     [](CDefLists& l) { return l.List({{MP_MSGID, "id", 1}, {MP_DWORD, "d"}, {MP_END}}); }, 0,
     {6, 7, 0, 0}, {6, 7, 0, 0}},
    {"ended by MP_END",
     [](CDefLists& l) {
         return l.List({{MP_MSGID, "id", 1}, {MP_DWORD}, {MP_WORD}, {MP_FLOAT3_DWORD}, {MP_END}});
     },
     0, {24, 26, 0, 0}, {24, 26, 0, 0}},
    {"ended by MP_SRV_END",
     [](CDefLists& l) {
         return l.List({{MP_MSGID, "id", 1}, {MP_DWORD}, {MP_WORD}, {MP_FLOAT3_DWORD},
                        {MP_SRV_END}, {MP_QWORD}, {MP_END}});
     },
     0, {24, 26, 0, 0}, {24, 26, 0, 0}},
    {"a small array of {word, dword}",
     [](CDefLists& l) {
         const MsgFieldDef* element = l.List({{MP_WORD}, {MP_DWORD}, {MP_END}});
         return l.List({{MP_MSGID, "id", 1}, {MP_ARRAY_VAR_SMALL, "a", 10, element}, {MP_END}});
     },
     1, {7, 77, 6, 75}, {11, 81, 6, 79}},
    {"a large buffer with the marker bit",
     [](CDefLists& l) {
         return l.List({{MP_MSGID, "id", 1}, {MP_BUFFER_VAR_LARGE, "b", 0x10000 + 300}, {MP_END}});
     },
     1, {8, 308, 0, 306}, {12, 312, 0, 310}},
    {"a string",
     [](CDefLists& l) { return l.List({{MP_MSGID, "id", 1}, {MP_STRING, "s", 20}, {MP_END}}); },
     1, {6, 26, 0, 24}, {10, 30, 0, 28}},
    {"an optional {qword, cstring}",
     [](CDefLists& l) {
         const MsgFieldDef* sub = l.List({{MP_QWORD}, {MP_CSTRING, "c", 5}, {MP_END}});
         return l.List({{MP_MSGID, "id", 1}, {MP_OPTIONAL, "o", 0, sub}, {MP_END}});
     },
     1, {6, 23, 12, 21}, {10, 31, 16, 29}},
    {"a fixed array of float3-dword",
     [](CDefLists& l) {
         const MsgFieldDef* element = l.List({{MP_FLOAT3_DWORD}, {MP_END}});
         return l.List({{MP_MSGID, "id", 1}, {MP_ARRAY_FIXED, "a", 3, element}, {MP_END}});
     },
     1, {6, 57, 16, 55}, {10, 61, 16, 59}},
    {"a large array of optionals of buffers",
     [](CDefLists& l) {
         const MsgFieldDef* inner = l.List({{MP_BUFFER_FIXED, "f", 7}, {MP_BUFFER_VAR_SMALL, "v", 9},
                                            {MP_END}});
         const MsgFieldDef* element = l.List({{MP_BYTE}, {MP_OPTIONAL, "o", 0, inner}, {MP_END}});
         return l.List({{MP_MSGID, "id", 1}, {MP_ARRAY_VAR_LARGE, "a", 2, element}, {MP_END}});
     },
     // inner: 4+7 + 5+9 = 25 (P4), 8+7 + 9+9 = 33 (P8); element: 1 + 4+25 = 30, 1 + 8+33 = 42
     1, {8, 68, 5, 66}, {12, 96, 9, 94}},
    {"raw fields and a skipped unknown type",
     [](CDefLists& l) {
         return l.List({{MP_MSGID, "id", 1}, {MP_RAW4}, {MP_RAW16}, {MP_RAW28}, {30, "?", 99},
                        {MP_FLOAT2}, {MP_END}});
     },
     0, {58, 58, 0, 0}, {58, 58, 0, 0}},
};

TEST(MsgDef, SizesOfEveryCaseAtBothPointerSizes) {
    for (const SizeCase& c : s_sizeCases) {
        for (u32 pointer : {4u, 8u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", pointers of " << pointer);
            const SizeCase::Figures& want = pointer == 4 ? c.at4 : c.at8;
            CDefLists lists;
            const MsgFieldDef* list = c.build(lists);
            EXPECT_EQ(MsgDefArrayGetDefSize(list, pointer), want.defSize);
            EXPECT_EQ(MsgDefArrayGetMaxSize(list, pointer), want.maxSize);
            if (c.field) {
                EXPECT_EQ(list[c.field].defSize, want.fieldDefSize);
                EXPECT_EQ(list[c.field].maxSize, want.fieldMaxSize);
            }
            // A second computation reads the caches and gives the same figures.
            EXPECT_EQ(MsgDefArrayGetDefSize(list, pointer), want.defSize);
            EXPECT_EQ(MsgDefArrayGetMaxSize(list, pointer), want.maxSize);
        }
    }
}

// Caches are filled only while 0: a value already there is used, not recomputed.
TEST(MsgDef, CachesAreFilledOnce) {
    CDefLists lists;
    const MsgFieldDef* element = lists.List({{MP_WORD}, {MP_DWORD}, {MP_END}});
    const MsgFieldDef* list = lists.List(
        {{MP_MSGID, "id", 1}, {MP_ARRAY_VAR_SMALL, "a", 10, element}, {MP_STRING, "s", 4}, {MP_END}});
    list[1].defSize = 99;
    list[1].maxSize = 1000;
    EXPECT_EQ(MsgDefArrayGetDefSize(list), 2u + 9 + 8);
    EXPECT_EQ(list[1].defSize, 99u);
    EXPECT_EQ(MsgDefArrayGetMaxSize(list), 2u + 1000 + 12);
    EXPECT_EQ(list[1].maxSize, 1000u);
    EXPECT_EQ(list[2].maxSize, 12u);

    // The message's own caches are written by MsgDefArrayCacheSizes.
    CDefLists fresh;
    const MsgFieldDef* sub = fresh.List({{MP_WORD}, {MP_DWORD}, {MP_END}});
    const MsgFieldDef* message = fresh.List(
        {{MP_MSGID, "id", 1}, {MP_ARRAY_VAR_SMALL, "a", 10, sub}, {MP_STRING, "s", 4}, {MP_END}});
    MsgDefArrayCacheSizes(message);
    EXPECT_EQ(message[0].defSize, 2u + 9 + 8);
    EXPECT_EQ(message[0].maxSize, 2u + 79 + 12);
    EXPECT_EQ(message[0].wireBound, 2u + 1 + 70 + 8);
    EXPECT_EQ(message[0].unpackedBound, 2u + 79 + 8 + 9);
    EXPECT_EQ(message[1].defSize, 6u);
}

// The two true bounds beside the protocol's figure: the wire form counts 2 bytes per wide
// character and the padding of MP_SRV_END; the unpacked form counts the pointers of this build
// and a realigned copy of each wide string.
TEST(MsgDef, WireAndUnpackedBounds) {
    struct Row {
        const char* what;
        const MsgFieldDef* (*build)(CDefLists& lists);
        u32 wire, unpacked;
    };
    const Row rows[] = {
        {"string of 10",
         [](CDefLists& l) { return l.List({{MP_MSGID, "id", 1}, {MP_STRING, "s", 10}, {MP_END}}); },
         2 + 20, 2 + 8 + 21},
        {"cstring of 10",
         [](CDefLists& l) { return l.List({{MP_MSGID, "id", 1}, {MP_CSTRING, "s", 10}, {MP_END}}); },
         2 + 10, 2 + 8 + 10},
        {"optional string",
         [](CDefLists& l) {
             const MsgFieldDef* sub = l.List({{MP_STRING, "s", 10}, {MP_END}});
             return l.List({{MP_MSGID, "id", 1}, {MP_OPTIONAL, "o", 0, sub}, {MP_END}});
         },
         2 + 1 + 20, 2 + 8 + 8 + 21},
        {"large array of {byte, dword}",
         [](CDefLists& l) {
             const MsgFieldDef* sub = l.List({{MP_BYTE}, {MP_DWORD}, {MP_END}});
             return l.List({{MP_MSGID, "id", 1}, {MP_ARRAY_VAR_LARGE, "a", 4, sub}, {MP_END}});
         },
         2 + 2 + 4 * 6, 2 + 10 + 4 * 6},
        {"fixed array and fixed buffer",
         [](CDefLists& l) {
             const MsgFieldDef* sub = l.List({{MP_FLOAT3_DWORD}, {MP_END}});
             return l.List({{MP_MSGID, "id", 1}, {MP_ARRAY_FIXED, "a", 2, sub},
                            {MP_BUFFER_FIXED, "b", 5}, {MP_END}});
         },
         2 + 34 + 5, 2 + 8 + 34 + 8 + 5},
        {"small buffer with the marker bit",
         [](CDefLists& l) {
             return l.List({{MP_MSGID, "id", 1}, {MP_BUFFER_VAR_SMALL, "b", 0x10007}, {MP_END}});
         },
         2 + 1 + 7, 2 + 9 + 7},
        {"padding at MP_SRV_END",
         [](CDefLists& l) { return l.List({{MP_MSGID, "id", 1}, {MP_BYTE}, {MP_SRV_END}}); },
         3 + 3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CDefLists lists;
        const MsgFieldDef* list = row.build(lists);
        EXPECT_EQ(MsgDefArrayGetWireBound(list), row.wire);
        EXPECT_EQ(MsgDefArrayGetUnpackedBound(list), row.unpacked);
        // Neither fills a cache.
        for (const MsgFieldDef* def = list; def->fieldType != MP_END && def->fieldType != MP_SRV_END;
             ++def) {
            EXPECT_EQ(def->maxSize, 0u);
        }
    }
}

TEST(MsgDef, BoundsSaturateInsteadOfWrapping) {
    CDefLists lists;
    const MsgFieldDef* element = lists.List({{MP_BUFFER_FIXED, "b", 0xFFFFFFF0}, {MP_END}});
    const MsgFieldDef* list = lists.List(
        {{MP_MSGID, "id", 1}, {MP_ARRAY_FIXED, "a", 0x100, element}, {MP_END}});
    EXPECT_EQ(MsgDefArrayGetMaxSize(list), 0xFFFFFFFFu);
    EXPECT_EQ(MsgDefArrayGetWireBound(list), 0xFFFFFFFFu);
}

TEST(MsgDef, BadListsAssert) {
    CDefLists lists;
    EXPECT_ASSERT(MsgDefArrayGetMaxSize(lists.List({{MP_MSGID, "id", 1}, {MP_STRING, "s"}, {MP_END}})),
                  "def->fieldType == MP_OPTIONAL || def->param > 0");
    EXPECT_ASSERT(
        MsgDefArrayGetMaxSize(lists.List({{MP_MSGID, "id", 1}, {MP_ARRAY_FIXED, "a", 2}, {MP_END}})),
        "def->refTypeDef");
    EXPECT_ASSERT(
        MsgDefArrayGetDefSize(lists.List({{MP_MSGID, "id", 1}, {MP_OPTIONAL, "o"}, {MP_END}})),
        "def->refTypeDef");
    // An optional needs no param.
    const MsgFieldDef* sub = lists.List({{MP_BYTE}, {MP_END}});
    EXPECT_EQ(MsgDefArrayGetMaxSize(lists.List({{MP_MSGID, "id", 1}, {MP_OPTIONAL, "o", 0, sub},
                                                {MP_END}})),
              2u + 8 + 1);
    EXPECT_ASSERT(MsgDefArrayCacheSizes(lists.List({{MP_WORD}, {MP_END}})),
                  "def[0].fieldType == MP_MSGID");
}

}  // namespace
