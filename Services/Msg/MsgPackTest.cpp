// Services/Msg/MsgPackTest.cpp
// The wire form: variable-length integers, every field type against bytes written out by hand,
// the limits, truncation and corruption of packed messages, a hand-written decoder against
// MsgUnpack on random messages, and the unpack heap.
#include "Services/Msg/Msg.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// ---- Byte helpers ----------------------------------------------------------------------------
// The expected wire bytes, written field by field.
class CWire {
public:
    CWire& U8(u32 v) { return Put(v, 1); }
    CWire& U16(u32 v) { return Put(v, 2); }
    CWire& U32(u32 v) { return Put(v, 4); }
    CWire& U64(u64 v) { return Put(v, 8); }
    CWire& F32(f32 v) {
        u32 bits;
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    CWire& Raw(const void* p, size_t n) {
        const u8* b = static_cast<const u8*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
        return *this;
    }
    CWire& List(std::initializer_list<u8> bytes) {
        m_bytes.insert(m_bytes.end(), bytes);
        return *this;
    }
    CWire& Wide(std::u16string_view text) {
        for (char16_t c : text)
            U16(c);
        return U16(0);
    }
    CWire& Narrow(std::string_view text) {
        Raw(text.data(), text.size());
        return U8(0);
    }
    const Bytes& Get() const { return m_bytes; }

private:
    CWire& Put(u64 v, u32 n) {
        for (u32 i = 0; i < n; ++i)
            m_bytes.push_back(u8(v >> (8 * i)));
        return *this;
    }
    Bytes m_bytes;
};

// Floats of packed structs live in byte arrays (a packed float array would hand out unaligned
// float pointers).
void PutF32(u8* dst, std::initializer_list<f32> values) {
    for (f32 v : values) {
        std::memcpy(dst, &v, 4);
        dst += 4;
    }
}

f32 GetF32(const u8* src, u32 index) {
    f32 v;
    std::memcpy(&v, src + 4 * index, 4);
    return v;
}

// The bytes of a packed list in an array, or the failure.
struct PackResult {
    MsgError err;
    Bytes bytes;
    u32 packed;
    const u8* cursor;
};

PackResult PackToArray(const MsgFieldDef* list, const void* data, size_t bytes, bool checkEnd = true) {
    TArray<u8> out;
    const u8* cursor = static_cast<const u8*>(data);
    u32 packed = 0;
    const MsgError err = Msg::MsgPack(list, nullptr, &out, &cursor,
                                      checkEnd ? static_cast<const u8*>(data) + bytes : nullptr,
                                      &packed);
    return {err, Bytes(out.begin(), out.end()), packed, cursor};
}

// Unpacks from a heap copy of exactly the given bytes, so a read past them is a fault under ASan.
struct UnpackResult {
    bool complete;
    bool invalid;
    size_t consumed;
};

class CUnpacker {
public:
    CUnpacker() { MsgHeapInit(&m_heap, 256); }
    ~CUnpacker() { MsgHeapDestroy(&m_heap); }

    UnpackResult Run(const MsgFieldDef* list, const Bytes& bytes, void* target, size_t targetBytes) {
        m_source.reset(new u8[bytes.size() ? bytes.size() : 1]);
        if (!bytes.empty())
            std::memcpy(m_source.get(), bytes.data(), bytes.size());
        const u8* cursor = m_source.get();
        bool invalid = false;
        u8* t = static_cast<u8*>(target);
        const bool complete = MsgUnpack(list, &cursor, m_source.get() + bytes.size(), t,
                                        t + targetBytes, &m_heap, &invalid);
        return {complete, invalid, size_t(cursor - m_source.get())};
    }
    MsgHeap* Heap() { return &m_heap; }
    const u8* Source() const { return m_source.get(); }

private:
    MsgHeap m_heap;
    std::unique_ptr<u8[]> m_source;
};

// ---- Variable-length integers ----------------------------------------------------------------
TEST(MsgPack, VarUintTable) {
    struct Row {
        u32 value;
        Bytes bytes;
    };
    const Row rows[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x80, 0x80, 0x01}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x10000000, {0x80, 0x80, 0x80, 0x80, 0x01}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        u8 out[MSG_VARUINT_MAX_BYTES];
        const u32 n = MsgPackVarUint(row.value, out);
        EXPECT_EQ(Bytes(out, out + n), row.bytes);
        const u8* cursor = row.bytes.data();
        u32 value = 0;
        EXPECT_EQ(MsgUnpackVarUint(&cursor, cursor + row.bytes.size(), &value), MSG_READ_COMPLETE);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(cursor, row.bytes.data() + row.bytes.size());
    }
}

TEST(MsgPack, VarUintReadsOfOddInput) {
    struct Row {
        const char* what;
        Bytes bytes;
        EMsgRead read;
        u32 value;
        u32 consumed;
    };
    const Row rows[] = {
        {"nothing", {}, MSG_READ_INCOMPLETE, 0, 0},
        {"a lone continuation", {0x80}, MSG_READ_INCOMPLETE, 0, 0},
        {"four continuations", {0x80, 0x80, 0x80, 0x80}, MSG_READ_INCOMPLETE, 0, 0},
        {"five continuations", {0x80, 0x80, 0x80, 0x80, 0x80}, MSG_READ_INVALID, 0, 0},
        {"five continuations and more", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, MSG_READ_INVALID, 0, 0},
        {"high bits of a fifth byte drop", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, MSG_READ_COMPLETE,
         0xFFFFFFFF, 5},
        {"an overlong zero", {0x80, 0x00}, MSG_READ_COMPLETE, 0, 2},
        {"bytes after the end stay", {0x05, 0x06}, MSG_READ_COMPLETE, 5, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<u8[]> copy(new u8[row.bytes.size() + 1]);
        if (!row.bytes.empty())
            std::memcpy(copy.get(), row.bytes.data(), row.bytes.size());
        const u8* cursor = copy.get();
        u32 value = 0;
        EXPECT_EQ(MsgUnpackVarUint(&cursor, copy.get() + row.bytes.size(), &value), row.read);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(u32(cursor - copy.get()), row.consumed);
    }
}

// ---- Every field type ------------------------------------------------------------------------
#pragma pack(push, 1)
struct PkElem {
    u16 w;
    u32 d;
};
struct PkSub {
    u64 q;
    const wchar* name;
};
struct PkAll {
    u16 id;
    u8 b;
    u16 w;
    u32 d;
    u64 q;
    f32 f;
    u8 f2[8];
    u8 f3[12];
    u8 f4[16];
    u8 f3d[12];
    u32 f3dWord;
    u8 raw16[16];
    u8 raw28[28];
    u8 raw4[4];
    const wchar* str;
    const char* cstr;
    const PkSub* opt;
    const PkElem* fixed;  // 3
    u8 smallCount;
    const PkElem* small;
    u16 largeCount;
    const PkElem* large;
    const u8* buf;  // 5
    u8 bufSmallCount;
    const u8* bufSmall;
    u16 bufLargeCount;
    const u8* bufLarge;
};
#pragma pack(pop)

const MsgFieldDef s_pkElem[] = {{MP_WORD, "w"}, {MP_DWORD, "d"}, {MP_END}};
const MsgFieldDef s_pkSub[] = {{MP_QWORD, "q"}, {MP_STRING, "name", 8}, {MP_END}};
const MsgFieldDef s_pkAll[] = {
    {MP_MSGID, "id", 77},
    {MP_BYTE, "b"},
    {MP_WORD, "w"},
    {MP_DWORD, "d"},
    {MP_QWORD, "q"},
    {MP_FLOAT, "f"},
    {MP_FLOAT2, "f2"},
    {MP_FLOAT3, "f3"},
    {MP_FLOAT4, "f4"},
    {MP_FLOAT3_DWORD, "f3d"},
    {MP_RAW16, "raw16"},
    {MP_RAW28, "raw28"},
    {MP_RAW4, "raw4"},
    {MP_STRING, "str", 6},
    {MP_CSTRING, "cstr", 6},
    {MP_OPTIONAL, "opt", 0, s_pkSub},
    {MP_ARRAY_FIXED, "fixed", 3, s_pkElem},
    {MP_ARRAY_VAR_SMALL, "small", 4, s_pkElem},
    {MP_ARRAY_VAR_LARGE, "large", 300, s_pkElem},
    {MP_BUFFER_FIXED, "buf", 5},
    {MP_BUFFER_VAR_SMALL, "bufSmall", 0x10000 | 4},
    {MP_BUFFER_VAR_LARGE, "bufLarge", 600},
    {MP_END},
};

// Values for every field, the pointed-to data kept alive with them.
struct PkAllValues {
    PkSub sub{0x1122334455667788ull, u"nested"};
    PkElem fixed[3] = {{1, 2}, {3, 300}, {0xFFFF, 0xFFFFFFFF}};
    PkElem small[2] = {{7, 0x80}, {8, 0}};
    std::vector<PkElem> large;
    u8 buf[5] = {9, 8, 7, 6, 5};
    u8 bufSmall[4] = {1, 2, 3, 4};
    Bytes bufLarge;
    PkAll msg{};

    PkAllValues() {
        for (u32 i = 0; i < 260; ++i)
            large.push_back(PkElem{u16(i), i * 1000});
        for (u32 i = 0; i < 600; ++i)
            bufLarge.push_back(u8(i * 7));
        msg.id = 77;
        msg.b = 0xAB;
        msg.w = 0xBEEF;
        msg.d = 300;
        msg.q = 0x0102030405060708ull;
        msg.f = 1.5f;
        PutF32(msg.f2, {-2.0f, 0.25f});
        PutF32(msg.f3, {0.5f, 1.5f, 2.5f});
        PutF32(msg.f4, {0.0f, -1.0f, -2.0f, -3.0f});
        PutF32(msg.f3d, {10.0f, 20.0f, 30.0f});
        msg.f3dWord = 0x40001234;
        for (u32 i = 0; i < 16; ++i)
            msg.raw16[i] = u8(0xC0 + i);
        for (u32 i = 0; i < 28; ++i)
            msg.raw28[i] = u8(0x30 + i);
        for (u32 i = 0; i < 4; ++i)
            msg.raw4[i] = u8(0xF0 + i);
        msg.str = u"h\u00e9llo";
        msg.cstr = "abc";
        msg.opt = &sub;
        msg.fixed = fixed;
        msg.smallCount = 2;
        msg.small = small;
        msg.largeCount = u16(large.size());
        msg.large = large.data();
        msg.buf = buf;
        msg.bufSmallCount = 4;
        msg.bufSmall = bufSmall;
        msg.bufLargeCount = u16(bufLarge.size());
        msg.bufLarge = bufLarge.data();
    }

    // The wire form, written out by hand from the table of wire forms.
    Bytes Wire() const {
        CWire w;
        w.U16(77).U8(0xAB).U16(0xBEEF).List({0xAC, 0x02}).U64(msg.q);
        w.F32(1.5f).F32(-2.0f).F32(0.25f).F32(0.5f).F32(1.5f).F32(2.5f);
        w.F32(0.0f).F32(-1.0f).F32(-2.0f).F32(-3.0f).F32(10.0f).F32(20.0f).F32(30.0f);
        w.List({0xB4, 0xA4, 0x80, 0x80, 0x04});  // 0x40001234: bit 30 set, so sent
        w.Raw(msg.raw16, 16).Raw(msg.raw28, 28).Raw(msg.raw4, 4);
        w.Wide(u"h\u00e9llo").Narrow("abc");
        w.U8(1).U64(sub.q).Wide(u"nested");
        w.U16(1).U8(2).U16(3).List({0xAC, 0x02}).U16(0xFFFF).List({0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
        w.U8(2).U16(7).List({0x80, 0x01}).U16(8).U8(0);
        w.U16(260);
        for (const PkElem& e : large) {
            u8 var[MSG_VARUINT_MAX_BYTES];
            w.U16(e.w).Raw(var, MsgPackVarUint(e.d, var));
        }
        w.Raw(buf, 5).U8(4).Raw(bufSmall, 4).U16(600).Raw(bufLarge.data(), 600);
        return w.Get();
    }
};

TEST(MsgPack, LayoutOfTheUnpackedStructMatchesTheSchema) {
    EXPECT_EQ(MsgDefArrayGetDefSize(s_pkAll), sizeof(PkAll));
    EXPECT_EQ(MsgDefArrayGetDefSize(s_pkSub), sizeof(PkSub));
    EXPECT_EQ(s_pkAll[15].defSize, sizeof(PkSub));
    EXPECT_EQ(s_pkAll[16].defSize, sizeof(PkElem));
}

TEST(MsgPack, EveryFieldTypeRoundTripsThroughBytesWrittenByHand) {
    MsgDefArrayGetDefSize(s_pkAll);
    const PkAllValues values;
    const Bytes wire = values.Wire();
    const PackResult packed = PackToArray(s_pkAll, &values.msg, sizeof(PkAll));
    ASSERT_TRUE(packed.err.IsSuccess()) << packed.err.text;
    EXPECT_EQ(packed.bytes, wire);
    EXPECT_EQ(packed.packed, wire.size());
    EXPECT_EQ(packed.cursor, reinterpret_cast<const u8*>(&values.msg) + sizeof(PkAll));

    CUnpacker unpacker;
    PkAll out{};
    const UnpackResult r = unpacker.Run(s_pkAll, wire, &out, sizeof(out));
    ASSERT_TRUE(r.complete);
    EXPECT_FALSE(r.invalid);
    EXPECT_EQ(r.consumed, wire.size());
    // Everything but the pointers is the same bytes.
    EXPECT_EQ(0, std::memcmp(&out, &values.msg, offsetof(PkAll, str)));
    EXPECT_EQ(std::u16string(out.str), u"h\u00e9llo");
    EXPECT_EQ(std::string(out.cstr), "abc");
    const PkSub* opt = out.opt;
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(u64(opt->q), u64(values.sub.q));
    EXPECT_EQ(std::u16string(out.opt->name), u"nested");
    EXPECT_EQ(0, std::memcmp(out.fixed, values.fixed, sizeof(values.fixed)));
    EXPECT_EQ(out.smallCount, 2);
    EXPECT_EQ(0, std::memcmp(out.small, values.small, sizeof(values.small)));
    EXPECT_EQ(u32(out.largeCount), 260u);
    EXPECT_EQ(0, std::memcmp(out.large, values.large.data(), 260 * sizeof(PkElem)));
    EXPECT_EQ(0, std::memcmp(out.buf, values.buf, 5));
    EXPECT_EQ(out.bufSmallCount, 4);
    EXPECT_EQ(0, std::memcmp(out.bufSmall, values.bufSmall, 4));
    EXPECT_EQ(u32(out.bufLargeCount), 600u);
    EXPECT_EQ(0, std::memcmp(out.bufLarge, values.bufLarge.data(), 600));

    // And back to the same bytes.
    EXPECT_EQ(PackToArray(s_pkAll, &out, sizeof(out)).bytes, wire);
}

// Packing into a connection's sink gives the bytes of the array form.
TEST(MsgPack, SinkReceivesTheSameBytes) {
    class CSink : public IMsgPackSink {
    public:
        void MsgSinkWrite(const u8* bytes, u32 count) override {
            data.insert(data.end(), bytes, bytes + count);
            ++writes;
        }
        Bytes data;
        u32 writes = 0;
    } sink;
    MsgDefArrayGetDefSize(s_pkAll);
    const PkAllValues values;
    const u8* cursor = reinterpret_cast<const u8*>(&values.msg);
    u32 packed = 10;
    const MsgError err = Msg::MsgPack(s_pkAll, &sink, nullptr, &cursor, nullptr, &packed);
    EXPECT_TRUE(err.IsSuccess());
    EXPECT_EQ(sink.data, values.Wire());
    EXPECT_EQ(packed, 10 + sink.data.size());  // added to what was there
    EXPECT_GT(sink.writes, 1u);
}

#pragma pack(push, 1)
struct PkFloatWord {
    u16 id;
    u8 v[12];
    u32 word;
};
#pragma pack(pop)
const MsgFieldDef s_pkFloatWord[] = {{MP_MSGID, "id", 5}, {MP_FLOAT3_DWORD, "v"}, {MP_END}};

// The integer of MP_FLOAT3_DWORD travels only when its bit 30 is set.
TEST(MsgPack, Float3DwordSendsItsWordOnlyWithBit30) {
    struct Row {
        u32 word;
        Bytes tail;
        u32 readBack;
    };
    const Row rows[] = {
        {0x00001234, {0x00}, 0},
        {0x40001234, {0xB4, 0xA4, 0x80, 0x80, 0x04}, 0x40001234},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF},
        {0x80000000, {0x00}, 0},
        {0x40000000, {0x80, 0x80, 0x80, 0x80, 0x04}, 0x40000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        PkFloatWord msg{5, {}, row.word};
        PutF32(msg.v, {1.0f, 2.0f, 3.0f});
        const PackResult packed = PackToArray(s_pkFloatWord, &msg, sizeof(msg));
        ASSERT_TRUE(packed.err.IsSuccess());
        CWire want;
        want.U16(5).F32(1.0f).F32(2.0f).F32(3.0f).Raw(row.tail.data(), row.tail.size());
        EXPECT_EQ(packed.bytes, want.Get());

        CUnpacker unpacker;
        PkFloatWord out{};
        ASSERT_TRUE(unpacker.Run(s_pkFloatWord, packed.bytes, &out, sizeof(out)).complete);
        EXPECT_EQ(u32(out.word), row.readBack);
        EXPECT_EQ(GetF32(out.v, 2), 3.0f);
    }
}

#pragma pack(push, 1)
struct PkStrings {
    u16 id;
    const wchar* wide;
    const char* narrow;
};
#pragma pack(pop)
const MsgFieldDef s_pkStrings[] = {
    {MP_MSGID, "id", 9}, {MP_STRING, "wide", 4}, {MP_CSTRING, "narrow", 4}, {MP_END}};

// param counts the terminator: param - 1 characters fit, param do not; null is empty.
TEST(MsgPack, StringLimitsAndNullStrings) {
    struct Row {
        const wchar* wide;
        const char* narrow;
        const char* failure;
        Bytes bytes;
    };
    const Row rows[] = {
        {u"abc", "xyz", nullptr, {9, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0, 'x', 'y', 'z', 0}},
        {nullptr, nullptr, nullptr, {9, 0, 0, 0, 0}},
        {u"", "", nullptr, {9, 0, 0, 0, 0}},
        {u"abcd", "x", "MP_STRING too long", {}},
        {u"a", "wxyz", "MP_CSTRING too long", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failure ? row.failure : "fits");
        const PkStrings msg{9, row.wide, row.narrow};
        const PackResult packed = PackToArray(s_pkStrings, &msg, sizeof(msg));
        if (row.failure) {
            EXPECT_FALSE(packed.err.IsSuccess());
            EXPECT_STREQ(packed.err.text, row.failure);
            EXPECT_STREQ(packed.err.function, "Msg::MsgPack");
            EXPECT_EQ(packed.err.msgId, 0u);
            continue;
        }
        ASSERT_TRUE(packed.err.IsSuccess());
        EXPECT_EQ(packed.bytes, row.bytes);
        // A null string reads back as an empty one.
        CUnpacker unpacker;
        PkStrings out{};
        ASSERT_TRUE(unpacker.Run(s_pkStrings, packed.bytes, &out, sizeof(out)).complete);
        EXPECT_EQ(std::u16string(out.wide), row.wide ? row.wide : u"");
        EXPECT_EQ(std::string(out.narrow), row.narrow ? row.narrow : "");
    }
}

// Wide strings at odd offsets are handed out as aligned copies; aligned ones point into the
// source.
TEST(MsgPack, WideStringsAreAlignedForTheirReaders) {
    const MsgFieldDef list[] = {{MP_MSGID, "id", 3}, {MP_BYTE, "b"}, {MP_STRING, "s", 8},
                                {MP_STRING, "t", 8}, {MP_END}};
#pragma pack(push, 1)
    struct Msg2 {
        u16 id;
        u8 b;
        const wchar* s;
        const wchar* t;
    };
#pragma pack(pop)
    CWire wire;
    wire.U16(3).U8(1).Wide(u"odd").Wide(u"also");
    for (u32 shift : {0u, 1u}) {
        SCOPED_TRACE(shift);
        Bytes bytes(shift, 0xEE);
        bytes.insert(bytes.end(), wire.Get().begin(), wire.Get().end());
        CUnpacker unpacker;
        Msg2 out{};
        std::unique_ptr<u8[]> source(new u8[bytes.size()]);
        std::memcpy(source.get(), bytes.data(), bytes.size());
        const u8* cursor = source.get() + shift;
        bool invalid = false;
        ASSERT_TRUE(MsgUnpack(list, &cursor, source.get() + bytes.size(), reinterpret_cast<u8*>(&out),
                              reinterpret_cast<u8*>(&out + 1), unpacker.Heap(), &invalid));
        const wchar* s = out.s;
        const wchar* t = out.t;
        EXPECT_EQ(reinterpret_cast<unsigned_ptr>(s) % 2, 0u);
        EXPECT_EQ(reinterpret_cast<unsigned_ptr>(t) % 2, 0u);
        EXPECT_EQ(std::u16string(s), u"odd");
        EXPECT_EQ(std::u16string(t), u"also");
        // The source block is 16-byte aligned: the strings start at offsets 3 and 11 plus shift.
        const bool inSource = reinterpret_cast<const u8*>(s) == source.get() + shift + 3;
        EXPECT_EQ(inSource, shift == 1);
    }
}

#pragma pack(push, 1)
struct PkOptional {
    u16 id;
    const PkElem* opt;
    u8 count;
    const PkElem* elems;
    u8 bufCount;
    const u8* buf;
};
#pragma pack(pop)
const MsgFieldDef s_pkOptional[] = {{MP_MSGID, "id", 4},
                                    {MP_OPTIONAL, "opt", 0, s_pkElem},
                                    {MP_ARRAY_VAR_SMALL, "elems", 3, s_pkElem},
                                    {MP_BUFFER_VAR_SMALL, "buf", 3},
                                    {MP_END}};

TEST(MsgPack, PresenceBytesAndEmptyArrays) {
    MsgDefArrayGetDefSize(s_pkOptional);
    // Absent optional and empty array and buffer: one byte each.
    const PkOptional empty{4, nullptr, 0, nullptr, 0, nullptr};
    const PackResult packed = PackToArray(s_pkOptional, &empty, sizeof(empty));
    ASSERT_TRUE(packed.err.IsSuccess());
    EXPECT_EQ(packed.bytes, (Bytes{4, 0, 0, 0, 0}));

    CUnpacker unpacker;
    PkOptional out{};
    out.opt = reinterpret_cast<const PkElem*>(&out);  // must be overwritten with null
    ASSERT_TRUE(unpacker.Run(s_pkOptional, packed.bytes, &out, sizeof(out)).complete);
    const PkElem* opt = out.opt;
    const PkElem* elems = out.elems;
    const u8* buf = out.buf;
    EXPECT_EQ(opt, nullptr);
    EXPECT_EQ(out.count, 0);
    EXPECT_NE(elems, nullptr);  // a zero-byte allocation, not null
    EXPECT_EQ(out.bufCount, 0);
    EXPECT_NE(buf, nullptr);

    // Any non-zero presence byte means present.
    for (u8 presence : {1, 2, 0xFF}) {
        SCOPED_TRACE(presence);
        const Bytes bytes{4, 0, presence, 0x34, 0x12, 0x05, 0, 0};
        PkOptional present{};
        ASSERT_TRUE(unpacker.Run(s_pkOptional, bytes, &present, sizeof(present)).complete);
        const PkElem* got = present.opt;
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(u32(got->w), 0x1234u);
        EXPECT_EQ(u32(got->d), 5u);
        // Packed again it carries presence 1.
        EXPECT_EQ(PackToArray(s_pkOptional, &present, sizeof(present)).bytes,
                  (Bytes{4, 0, 1, 0x34, 0x12, 0x05, 0, 0}));
    }
}

// A byte-array pack pads at MP_SRV_END to a multiple of 4; a connection refuses it.
TEST(MsgPack, ServerEndPadsArraysAndFailsIntoAConnection) {
    const MsgFieldDef list[] = {{MP_MSGID, "id", 2}, {MP_BYTE}, {MP_WORD}, {MP_SRV_END}, {MP_DWORD}};
    const u8 msg[5] = {2, 0, 0x11, 0x22, 0x33};
    const PackResult packed = PackToArray(list, msg, sizeof(msg));
    ASSERT_TRUE(packed.err.IsSuccess());
    EXPECT_EQ(packed.bytes, (Bytes{2, 0, 0x11, 0x22, 0x33, 0, 0, 0}));
    EXPECT_EQ(packed.packed, 8u);

    class CSink : public IMsgPackSink {
    public:
        void MsgSinkWrite(const u8*, u32 count) override { written += count; }
        u32 written = 0;
    } sink;
    const u8* cursor = msg;
    u32 count = 0;
    const MsgError err = Msg::MsgPack(list, &sink, nullptr, &cursor, msg + 5, &count);
    EXPECT_STREQ(err.text, "MP_SRV_END");
    EXPECT_EQ(sink.written, 5u);  // what came before stays written
    EXPECT_EQ(count, 5u);

    // Unpacking ends there, like MP_END.
    CUnpacker unpacker;
    u8 out[5] = {};
    const UnpackResult r = unpacker.Run(list, packed.bytes, out, sizeof(out));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.consumed, 5u);
}

// The client refuses the server's alignment marker: packing fails, unpacking never completes
// (without calling the data bad).
TEST(MsgPack, ServerAlignIsRefused) {
    const MsgFieldDef list[] = {{MP_MSGID, "id", 2}, {MP_BYTE}, {MP_SRV_ALIGN, "align", 4}, {MP_END}};
    const u8 msg[3] = {2, 0, 7};
    EXPECT_STREQ(PackToArray(list, msg, sizeof(msg)).err.text, "MP_SRV_ALIGN");
    CUnpacker unpacker;
    u8 out[3] = {};
    const UnpackResult r = unpacker.Run(list, Bytes{2, 0, 7, 0, 0, 0}, out, sizeof(out));
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.invalid);
}

// Every way a pack can fail, with the text it reports.
TEST(MsgPack, PackFailuresNameTheTopLevelField) {
    static const MsgFieldDef inner[] = {{MP_STRING, "s", 3}, {MP_END}};
    static const MsgFieldDef middle[] = {{MP_OPTIONAL, "o", 0, inner}, {MP_END}};
    const MsgFieldDef list[] = {{MP_MSGID, "id", 6},
                                {MP_ARRAY_VAR_SMALL, "smalls", 2, middle},
                                {MP_ARRAY_VAR_LARGE, "larges", 2, s_pkElem},
                                {MP_ARRAY_FIXED, "fixed", 1, s_pkElem},
                                {MP_BUFFER_VAR_SMALL, "bs", 0x10002},
                                {MP_BUFFER_VAR_LARGE, "bl", 2},
                                {MP_BUFFER_FIXED, "bf", 2},
                                {MP_END}};
#pragma pack(push, 1)
    struct Msg6 {
        u16 id;
        u8 smallCount;
        const u8* smalls;  // elements of middle: one pointer each
        u16 largeCount;
        const PkElem* larges;
        const PkElem* fixed;
        u8 bsCount;
        const u8* bs;
        u16 blCount;
        const u8* bl;
        const u8* bf;
    };
#pragma pack(pop)
    const wchar* tooLong = u"long";
    const wchar* fits = u"ok";
    const PkElem inners[1] = {{1, 1}};
    // Two middle elements: optionals pointing at one-string structs.
    const wchar* const* good[2] = {&fits, &fits};
    const wchar* const* bad[2] = {&fits, &tooLong};
    const u8 bytes[2] = {1, 2};
    auto base = [&]() {
        Msg6 m{};
        m.id = 6;
        m.smallCount = 2;
        m.smalls = reinterpret_cast<const u8*>(good);
        m.largeCount = 1;
        m.larges = inners;
        m.fixed = inners;
        m.bsCount = 2;
        m.bs = bytes;
        m.blCount = 2;
        m.bl = bytes;
        m.bf = bytes;
        return m;
    };
    struct Row {
        const char* failure;
        void (*change)(Msg6& m, const void* extra);
    };
    const Row rows[] = {
        {nullptr, [](Msg6&, const void*) {}},
        {"MP_ARRAY_VAR_SMALL", [](Msg6& m, const void*) { m.smallCount = 3; }},
        {"MP_ARRAY_VAR_SMALL",  // a string too long two levels down
         [](Msg6& m, const void* extra) { m.smalls = static_cast<const u8*>(extra); }},
        {"MP_ARRAY_VAR_SMALL", [](Msg6& m, const void*) { m.smalls = nullptr; }},
        {"MP_ARRAY_VAR_LARGE", [](Msg6& m, const void*) { m.largeCount = 3; }},
        {"MP_ARRAY_VAR_LARGE", [](Msg6& m, const void*) { m.larges = nullptr; }},
        {"MP_ARRAY_FIXED", [](Msg6& m, const void*) { m.fixed = nullptr; }},
        {"MP_BUFFER_VAR_SMALL", [](Msg6& m, const void*) { m.bsCount = 3; }},
        {"MP_BUFFER_VAR_SMALL", [](Msg6& m, const void*) { m.bs = nullptr; }},
        {"MP_BUFFER_VAR_LARGE", [](Msg6& m, const void*) { m.blCount = 3; }},
        {"MP_BUFFER_FIXED", [](Msg6& m, const void*) { m.bf = nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failure ? row.failure : "none");
        Msg6 m = base();
        row.change(m, bad);
        const PackResult packed = PackToArray(list, &m, sizeof(m));
        if (!row.failure) {
            EXPECT_TRUE(packed.err.IsSuccess());
            continue;
        }
        EXPECT_FALSE(packed.err.IsSuccess());
        EXPECT_STREQ(packed.err.text, row.failure);
        EXPECT_STREQ(packed.err.function, "Msg::MsgPack");
        EXPECT_NE(packed.err.line, 0u);
    }
    // A count of zero needs no pointer.
    Msg6 m = base();
    m.smallCount = 0;
    m.smalls = nullptr;
    m.bsCount = 0;
    m.bs = nullptr;
    EXPECT_TRUE(PackToArray(list, &m, sizeof(m)).err.IsSuccess());
}

// With an end, every top-level field must lie inside the source.
TEST(MsgPack, PackChecksTheSourceSize) {
    const PkStrings msg{9, u"a", "b"};
    for (size_t bytes = 0; bytes < sizeof(msg); ++bytes) {
        SCOPED_TRACE(bytes);
        EXPECT_STREQ(PackToArray(s_pkStrings, &msg, bytes).err.text, "Bad size");
    }
    EXPECT_TRUE(PackToArray(s_pkStrings, &msg, sizeof(msg)).err.IsSuccess());
    EXPECT_TRUE(PackToArray(s_pkStrings, &msg, 0, false).err.IsSuccess());
}

// ---- Truncated and corrupted input -----------------------------------------------------------
// Every cut of a packed message is incomplete, never invalid, and reads nothing past the cut.
TEST(MsgPack, EveryTruncationIsIncomplete) {
    MsgDefArrayGetDefSize(s_pkAll);
    const PkAllValues values;
    const Bytes wire = values.Wire();
    CUnpacker unpacker;
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        PkAll out{};
        const UnpackResult r = unpacker.Run(s_pkAll, Bytes(wire.begin(), wire.begin() + cut), &out,
                                            sizeof(out));
        ASSERT_FALSE(r.complete);
        ASSERT_FALSE(r.invalid);
        EXPECT_EQ(r.consumed, 0u);
        MsgHeapRecycle(unpacker.Heap());
    }
    PkAll out{};
    EXPECT_TRUE(unpacker.Run(s_pkAll, wire, &out, sizeof(out)).complete);
}

// Counts above their limits and strings without a terminator within theirs are invalid.
TEST(MsgPack, CorruptedCountsAreInvalid) {
    MsgDefArrayGetDefSize(s_pkOptional);
    const MsgFieldDef large[] = {{MP_MSGID, "id", 1}, {MP_ARRAY_VAR_LARGE, "a", 2, s_pkElem},
                                 {MP_BUFFER_VAR_LARGE, "b", 0x10003}, {MP_END}};
    MsgDefArrayGetDefSize(large);
    struct Row {
        const char* what;
        const MsgFieldDef* list;
        Bytes bytes;
        bool invalid;
    };
    const Row rows[] = {
        {"small array count 4 of 3", s_pkOptional, {4, 0, 0, 4}, true},
        {"small array count 3 of 3, cut", s_pkOptional, {4, 0, 0, 3}, false},
        {"small buffer count 4 of 3", s_pkOptional, {4, 0, 0, 0, 4}, true},
        {"large array count 3 of 2", large, {1, 0, 3, 0}, true},
        {"large array count 0x0100 of 2", large, {1, 0, 0, 1}, true},
        {"large buffer count 4 of 3 (marker bit ignored)", large, {1, 0, 0, 0, 4, 0, 1, 2, 3, 4}, true},
        {"large buffer count 3 of 3, cut", large, {1, 0, 0, 0, 3, 0, 1, 2}, false},
        {"wide string of 4 units without end, limit 4", s_pkStrings, {9, 0, 1, 0, 2, 0, 3, 0, 4, 0},
         true},
        {"wide string of 3 units so far, limit 4", s_pkStrings, {9, 0, 1, 0, 2, 0, 3, 0}, false},
        {"narrow string of 4 bytes without end, limit 4", s_pkStrings, {9, 0, 0, 0, 1, 2, 3, 4}, true},
    };
    CUnpacker unpacker;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        u8 out[64] = {};
        const UnpackResult r = unpacker.Run(row.list, row.bytes, out, sizeof(out));
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.invalid, row.invalid);
    }
}

TEST(MsgPack, TargetOverflowAndMissingTargetEndAreInvalidAndLogged) {
    Testing::CLogCapture log;
    CUnpacker unpacker;
    PkStrings out{};
    const Bytes bytes{9, 0, 0, 0, 0};
    const UnpackResult small = unpacker.Run(s_pkStrings, bytes, &out, sizeof(out) - 1);
    EXPECT_FALSE(small.complete);
    EXPECT_TRUE(small.invalid);
    EXPECT_TRUE(log.Has(LOG_ERROR, u"MsgUnpack: target buffer overflow"));

    const u8* cursor = bytes.data();
    bool invalid = false;
    EXPECT_FALSE(MsgUnpack(s_pkStrings, &cursor, bytes.data() + bytes.size(),
                           reinterpret_cast<u8*>(&out), nullptr, unpacker.Heap(), &invalid));
    EXPECT_TRUE(invalid);
    EXPECT_TRUE(log.Has(LOG_ERROR, u"MsgUnpack: targetTerm cannot be NULL"));

    // A zero element size (sizes never computed) is invalid too.
    static const MsgFieldDef fresh[] = {{MP_MSGID, "id", 1}, {MP_OPTIONAL, "o", 0, s_pkElem}, {MP_END}};
    u8 target[16] = {};
    EXPECT_TRUE(unpacker.Run(fresh, Bytes{1, 0, 1, 0, 0, 0}, target, sizeof(target)).invalid);
}

// ---- A decoder written by hand against MsgUnpack -----------------------------------------------
// Two schemas, random messages packed by MsgPack, read back by a decoder that follows the wire
// table directly and by MsgUnpack: all three must agree, so that a misreading shared by the
// packer and the unpacker shows.
#pragma pack(push, 1)
struct RfItem {
    u32 id;
    const char* tag;
    u8 blobCount;
    const u8* blob;
};
struct RfMsg {
    u16 id;
    u32 a;
    u8 pos[12];
    u32 flags;
    const wchar* name;
    const RfItem* best;
    u16 itemCount;
    const RfItem* items;
    u64 stamp;
};
#pragma pack(pop)
const MsgFieldDef s_rfItem[] = {
    {MP_DWORD, "id"}, {MP_CSTRING, "tag", 12}, {MP_BUFFER_VAR_SMALL, "blob", 20}, {MP_END}};
const MsgFieldDef s_rfMsg[] = {{MP_MSGID, "id", 300},
                               {MP_DWORD, "a"},
                               {MP_FLOAT3_DWORD, "pos"},
                               {MP_STRING, "name", 16},
                               {MP_OPTIONAL, "best", 0, s_rfItem},
                               {MP_ARRAY_VAR_LARGE, "items", 40, s_rfItem},
                               {MP_QWORD, "stamp"},
                               {MP_END}};

struct RfItemValue {
    u32 id;
    std::string tag;
    Bytes blob;
    bool operator==(const RfItemValue&) const = default;
};
struct RfValue {
    u32 a = 0;
    f32 pos[3] = {};
    u32 flags = 0;
    std::u16string name;
    bool hasBest = false;
    RfItemValue best;
    std::vector<RfItemValue> items;
    u64 stamp = 0;
    bool operator==(const RfValue& o) const {
        return a == o.a && std::memcmp(pos, o.pos, sizeof(pos)) == 0 && flags == o.flags &&
               name == o.name && hasBest == o.hasBest && (!hasBest || best == o.best) &&
               items == o.items && stamp == o.stamp;
    }
};

// The decoder by hand: reads the wire table literally. False on anything short or malformed.
class CHandReader {
public:
    explicit CHandReader(const Bytes& b) : m_b(b) {}
    bool Byte(u8* v) {
        if (m_at >= m_b.size())
            return false;
        *v = m_b[m_at++];
        return true;
    }
    bool Fixed(u64* v, u32 n) {
        *v = 0;
        for (u32 i = 0; i < n; ++i) {
            u8 b;
            if (!Byte(&b))
                return false;
            *v |= u64(b) << (8 * i);
        }
        return true;
    }
    bool Var(u32* v) {
        u64 value = 0;
        for (u32 shift = 0; shift < 35; shift += 7) {
            u8 b;
            if (!Byte(&b))
                return false;
            value |= u64(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                *v = u32(value);
                return true;
            }
        }
        return false;
    }
    bool Item(RfItemValue* item) {
        u8 count, c;
        if (!Var(&item->id))
            return false;
        item->tag.clear();
        while (Byte(&c) && c)
            item->tag.push_back(char(c));
        if (!Byte(&count))
            return false;
        item->blob.assign(count, 0);
        for (u8& b : item->blob)
            if (!Byte(&b))
                return false;
        return true;
    }
    bool Message(RfValue* v) {
        u64 id, word, stamp, count;
        if (!Fixed(&id, 2) || id != 300 || !Var(&v->a))
            return false;
        for (f32& p : v->pos) {
            if (!Fixed(&word, 4))
                return false;
            u32 bits = u32(word);
            std::memcpy(&p, &bits, 4);
        }
        if (!Var(&v->flags))
            return false;
        v->name.clear();
        for (;;) {
            if (!Fixed(&word, 2))
                return false;
            if (!word)
                break;
            v->name.push_back(char16_t(word));
        }
        u8 present;
        if (!Byte(&present))
            return false;
        v->hasBest = present != 0;
        if (v->hasBest && !Item(&v->best))
            return false;
        if (!Fixed(&count, 2))
            return false;
        v->items.resize(count);
        for (RfItemValue& item : v->items)
            if (!Item(&item))
                return false;
        if (!Fixed(&stamp, 8))
            return false;
        v->stamp = stamp;
        return m_at == m_b.size();
    }

private:
    const Bytes& m_b;
    size_t m_at = 0;
};

RfItemValue ItemValueOf(const RfItem& item) {
    return RfItemValue{item.id, item.tag, Bytes(item.blob, item.blob + item.blobCount)};
}

RfValue ValueOf(const RfMsg& m) {
    RfValue v;
    v.a = m.a;
    std::memcpy(v.pos, m.pos, sizeof(v.pos));
    v.flags = m.flags;
    v.name = m.name;
    v.hasBest = m.best != nullptr;
    if (v.hasBest)
        v.best = ItemValueOf(*m.best);
    for (u32 i = 0; i < m.itemCount; ++i)
        v.items.push_back(ItemValueOf(m.items[i]));
    v.stamp = m.stamp;
    return v;
}

TEST(MsgPack, HandDecoderAgreesWithMsgUnpackOnRandomMessages) {
    MsgDefArrayGetDefSize(s_rfMsg);
    std::mt19937 rng(11);
    auto pick = [&](u32 n) { return u32(rng() % n); };
    auto anyU32 = [&]() {
        // Small, mid-sized and full-width values, so every varint length occurs.
        const u32 bits = 1 + pick(32);
        return u32(rng()) >> (32 - bits);
    };
    CUnpacker unpacker;
    for (u32 round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        // Random values, kept alive for the struct's pointers.
        std::u16string name;
        for (u32 i = pick(16); i; --i)
            name.push_back(char16_t(1 + pick(0xD7FF)));
        std::vector<std::string> tags;
        std::vector<Bytes> blobs;
        std::vector<RfItem> items(pick(41) + 1);
        tags.reserve(items.size());
        blobs.reserve(items.size());
        for (RfItem& item : items) {
            tags.emplace_back(pick(12), 'a' + char(pick(26)));
            blobs.emplace_back(pick(21));
            for (u8& b : blobs.back())
                b = u8(rng());
            item = RfItem{anyU32(), tags.back().c_str(), u8(blobs.back().size()), blobs.back().data()};
        }
        RfMsg msg{};
        msg.id = 300;
        msg.a = anyU32();
        PutF32(msg.pos, {f32(i32(rng())) / 1024.0f, f32(i32(rng())) / 1024.0f,
                         f32(i32(rng())) / 1024.0f});
        msg.flags = pick(2) ? anyU32() | MSG_FLOAT3_DWORD_SENT_BIT : anyU32() & ~MSG_FLOAT3_DWORD_SENT_BIT;
        msg.name = name.c_str();
        msg.best = pick(2) ? &items.back() : nullptr;
        msg.itemCount = u16(items.size() - 1);
        msg.items = items.data();
        msg.stamp = (u64(rng()) << 32) | rng();

        RfValue want = ValueOf(msg);
        if (!(want.flags & MSG_FLOAT3_DWORD_SENT_BIT))
            want.flags = 0;

        const PackResult packed = PackToArray(s_rfMsg, &msg, sizeof(msg));
        ASSERT_TRUE(packed.err.IsSuccess()) << packed.err.text;
        RfValue byHand;
        ASSERT_TRUE(CHandReader(packed.bytes).Message(&byHand));
        EXPECT_EQ(byHand, want);

        RfMsg out{};
        const UnpackResult r = unpacker.Run(s_rfMsg, packed.bytes, &out, sizeof(out));
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.consumed, packed.bytes.size());
        EXPECT_EQ(ValueOf(out), want);
        MsgHeapRecycle(unpacker.Heap());
    }
}

// ---- The unpack heap -------------------------------------------------------------------------
TEST(MsgPack, HeapBlocksAreBumpedRecycledAndReused) {
    MsgHeap heap;
    MsgHeapInit(&heap, 64);
    u8* a = MsgHeapAlloc(&heap, 10);
    u8* b = MsgHeapAlloc(&heap, 20);
    EXPECT_EQ(b, a + 10);  // bumped in one block
    u8* c = MsgHeapAlloc(&heap, 3, 2);
    EXPECT_EQ(c, a + 30);
    u8* d = MsgHeapAlloc(&heap, 1, 16);
    EXPECT_EQ(reinterpret_cast<unsigned_ptr>(d) % 16, 0u);
    EXPECT_EQ(d, a + 48);
    u8* e = MsgHeapAlloc(&heap, 30);  // no room left: a new block
    EXPECT_TRUE(e < a || e >= a + 64);
    u8* big = MsgHeapAlloc(&heap, 1000);  // larger than a block: a block of its own
    std::memset(big, 1, 1000);
    EXPECT_NE(MsgHeapAlloc(&heap, 0), nullptr);

    // Recycled blocks come back in the order they were first used, before new ones are made.
    MsgHeapRecycle(&heap);
    EXPECT_EQ(MsgHeapAlloc(&heap, 10), a);
    EXPECT_EQ(MsgHeapAlloc(&heap, 60), e);    // the first block has no room for it
    u8* again = MsgHeapAlloc(&heap, 500);     // nor the second
    EXPECT_EQ(again, big);
    std::memset(again, 2, 500);
    u8* fresh = MsgHeapAlloc(&heap, 600);     // no free block left
    std::memset(fresh, 3, 600);
    MsgHeapDestroy(&heap);
}

TEST(MsgPack, HeapOverAnArrayNeverGrowsIt) {
    TArray<u8> array;
    array.Reserve(40);
    const u8* start = array.Ptr();
    MsgHeap heap;
    MsgHeapInitOverArray(&heap, &array);
    u8* a = MsgHeapAlloc(&heap, 5);
    EXPECT_EQ(a, start);
    u8* b = MsgHeapAlloc(&heap, 4, 2);
    EXPECT_EQ(b, start + 6);
    EXPECT_EQ(array.Count(), 10u);
    EXPECT_EQ(MsgHeapAlloc(&heap, 31), nullptr);  // beyond the reserve
    EXPECT_EQ(MsgHeapAlloc(&heap, 30), start + 10);
    EXPECT_EQ(array.Ptr(), start);
    MsgHeapDestroy(&heap);
    EXPECT_EQ(array.Count(), 40u);  // the array is the owner's
}

}  // namespace
