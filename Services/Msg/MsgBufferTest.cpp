// Services/Msg/MsgBufferTest.cpp
// CMsgBuffer: packing to a bounded buffer, unpacking into one that never moves, and what it
// answers for short, bad and oversized input.
#include "Services/Msg/Msg.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using BfBytes = std::vector<u8>;

#pragma pack(push, 1)
struct BfTwoBuffers {
    u16 id;
    u16 firstCount;
    const u8* first;
    u16 secondCount;
    const u8* second;
};
#pragma pack(pop)
const MsgFieldDef s_bfTwoBuffers[] = {{MP_MSGID, "id", 40},
                                      {MP_BUFFER_VAR_LARGE, "first", 65535},
                                      {MP_BUFFER_VAR_LARGE, "second", 65535},
                                      {MP_END}};

// A pack of 65,536 bytes or more gives null; one byte less is a message.
TEST(MsgBuffer, PackOfSixtyFourKibibytesOrMoreGivesNull) {
    const BfBytes data(65535, 0x5A);
    struct Row {
        u16 first, second;
        bool fits;
    };
    // Packed size: 2 + 2 + first + 2 + second.
    const Row rows[] = {{65529, 0, true}, {65530, 0, false}, {65535, 65535, false}, {100, 65429, true}};
    CMsgBuffer buffer;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first + row.second);
        const BfTwoBuffers msg{40, row.first, data.data(), row.second, data.data()};
        u32 outBytes = 77;
        const u8* packed = buffer.Pack(s_bfTwoBuffers, &msg, sizeof(msg), &outBytes);
        if (row.fits) {
            ASSERT_NE(packed, nullptr);
            EXPECT_EQ(outBytes, 6u + row.first + row.second);
            EXPECT_EQ(packed[0], 40);
            EXPECT_EQ(packed[2] | packed[3] << 8, row.first);
            EXPECT_EQ(packed[4 + row.first] | packed[5 + row.first] << 8, row.second);
            EXPECT_EQ(packed[outBytes - 1], row.second ? 0x5A : 0);
        } else {
            EXPECT_EQ(packed, nullptr);
            EXPECT_EQ(outBytes, 0u);
        }
    }
}

#pragma pack(push, 1)
struct BfSmall {
    u16 id;
    u32 value;
    const wchar* name;
};
#pragma pack(pop)

TEST(MsgBuffer, PackRefusals) {
    static const MsgFieldDef list[] = {{MP_MSGID, "id", 3}, {MP_DWORD, "v"}, {MP_STRING, "n", 4},
                                       {MP_END}};
    static const MsgFieldDef noId[] = {{MP_WORD, "w"}, {MP_END}};
    CMsgBuffer buffer;
    const BfSmall msg{3, 300, u"abc"};
    EXPECT_EQ(buffer.Pack(list, &msg, sizeof(msg), nullptr), nullptr);

    u32 outBytes = 9;
    EXPECT_EQ(buffer.Pack(nullptr, &msg, sizeof(msg), &outBytes), nullptr);
    EXPECT_EQ(outBytes, 0u);
    outBytes = 9;
    EXPECT_EQ(buffer.Pack(noId, &msg, sizeof(msg), &outBytes), nullptr);
    EXPECT_EQ(outBytes, 0u);

    // Sizes are computed on first use.
    EXPECT_EQ(list[0].defSize, 0u);
    const u8* packed = buffer.Pack(list, &msg, sizeof(msg), &outBytes);
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(BfBytes(packed, packed + outBytes), (BfBytes{3, 0, 0xAC, 0x02, 'a', 0, 'b', 0, 'c', 0, 0, 0}));
    EXPECT_EQ(list[0].defSize, sizeof(BfSmall));

    // A failed pack, and a source shorter than the struct.
    const BfSmall tooLong{3, 1, u"abcd"};
    outBytes = 9;
    EXPECT_EQ(buffer.Pack(list, &tooLong, sizeof(tooLong), &outBytes), nullptr);
    EXPECT_EQ(outBytes, 0u);
    outBytes = 9;
    EXPECT_EQ(buffer.Pack(list, &msg, sizeof(msg) - 1, &outBytes), nullptr);
    EXPECT_EQ(outBytes, 0u);
}

// A message that is cut short is of no use: null, like bad data.
TEST(MsgBuffer, UnpackGivesNullForShortOrBadInput) {
    static const MsgFieldDef list[] = {{MP_MSGID, "id", 3}, {MP_DWORD, "v"}, {MP_STRING, "n", 4},
                                       {MP_END}};
    const BfBytes wire{3, 0, 0xAC, 0x02, 'a', 0, 'b', 0, 'c', 0, 0, 0};
    CMsgBuffer buffer;
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::unique_ptr<u8[]> copy(new u8[cut + 1]);
        std::memcpy(copy.get(), wire.data(), cut);
        EXPECT_EQ(buffer.Unpack(list, copy.get(), u32(cut)), nullptr);
    }
    const BfSmall* msg = static_cast<const BfSmall*>(buffer.Unpack(list, wire.data(), u32(wire.size())));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(u32(msg->value), 300u);
    EXPECT_EQ(std::u16string(msg->name), u"abc");

    // Trailing bytes are left alone; a string without its end within the limit is bad.
    BfBytes longer = wire;
    longer.push_back(0xEE);
    EXPECT_NE(buffer.Unpack(list, longer.data(), u32(longer.size())), nullptr);
    const BfBytes bad{3, 0, 1, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0};
    EXPECT_EQ(buffer.Unpack(list, bad.data(), u32(bad.size())), nullptr);

    static const MsgFieldDef noId[] = {{MP_WORD, "w"}, {MP_END}};
    EXPECT_ASSERT(buffer.Unpack(noId, wire.data(), u32(wire.size())), "def[0].fieldType == MP_MSGID");
}

// ---- A pointer-heavy schema: nothing moves while it is unpacked --------------------------------
#pragma pack(push, 1)
struct BfInner {
    const wchar* s;
    u8 n;
    const u8* bytes;
};
struct BfPair {
    u8 b;
    const wchar* t;
};
struct BfElem {
    const BfInner* inner;
    const char* c;
    const BfPair* pairs;  // 2
};
struct BfMsg {
    u16 id;
    u8 count;
    const BfElem* elems;
    const wchar* title;
    u16 dataCount;
    const u8* data;
};
#pragma pack(pop)
const MsgFieldDef s_bfInner[] = {{MP_STRING, "s", 9}, {MP_BUFFER_VAR_SMALL, "bytes", 7}, {MP_END}};
const MsgFieldDef s_bfPair[] = {{MP_BYTE, "b"}, {MP_STRING, "t", 3}, {MP_END}};
const MsgFieldDef s_bfElem[] = {{MP_OPTIONAL, "inner", 0, s_bfInner},
                                {MP_CSTRING, "c", 5},
                                {MP_ARRAY_FIXED, "pairs", 2, s_bfPair},
                                {MP_END}};
const MsgFieldDef s_bfMsg[] = {{MP_MSGID, "id", 41},
                               {MP_ARRAY_VAR_SMALL, "elems", 12, s_bfElem},
                               {MP_STRING, "title", 30},
                               {MP_BUFFER_VAR_LARGE, "data", 100},
                               {MP_END}};

// Random values for s_bfMsg, with storage that outlives the struct.
class CBfRandom {
public:
    explicit CBfRandom(u32 seed) : m_rng(seed) {}

    BfMsg Make(bool full) {
        BfMsg msg{};
        msg.id = 41;
        const u32 count = full ? 12 : Pick(13);
        std::vector<BfElem>& elems = m_elemArrays.emplace_back(count);
        for (u32 i = 0; i < count; ++i) {
            BfElem& e = elems[i];
            if (full || Pick(2)) {
                BfInner& inner = m_inners.emplace_back();
                inner.s = Wide(full ? 8 : Pick(9));
                inner.n = u8(full ? 7 : Pick(8));
                inner.bytes = Blob(inner.n);
                e.inner = &inner;
            } else {
                e.inner = nullptr;
            }
            e.c = Narrow(full ? 4 : Pick(5));
            BfPair* pairs = m_pairArrays.emplace_back(2).data();
            for (u32 k = 0; k < 2; ++k) {
                pairs[k].b = u8(m_rng());
                pairs[k].t = Wide(full ? 2 : Pick(3));
            }
            e.pairs = pairs;
        }
        msg.count = u8(count);
        msg.elems = count ? elems.data() : nullptr;
        msg.title = Wide(full ? 29 : Pick(30));
        msg.dataCount = u16(full ? 100 : Pick(101));
        msg.data = Blob(msg.dataCount);
        return msg;
    }

private:
    u32 Pick(u32 n) { return u32(m_rng() % n); }
    const wchar* Wide(u32 n) {
        std::u16string& s = m_wides.emplace_back();
        for (u32 i = 0; i < n; ++i)
            s.push_back(char16_t(1 + Pick(0xD7FF)));
        return s.c_str();
    }
    const char* Narrow(u32 n) {
        std::string& s = m_narrows.emplace_back();
        for (u32 i = 0; i < n; ++i)
            s.push_back(char('!' + Pick(90)));
        return s.c_str();
    }
    const u8* Blob(u32 n) {
        BfBytes& b = m_blobs.emplace_back(n);
        for (u8& x : b)
            x = u8(m_rng());
        return b.data();
    }

    std::mt19937 m_rng;
    // Deques: elements never move as more are added.
    std::deque<std::vector<BfElem>> m_elemArrays;
    std::deque<BfInner> m_inners;
    std::deque<std::vector<BfPair>> m_pairArrays;
    std::deque<std::u16string> m_wides;
    std::deque<std::string> m_narrows;
    std::deque<BfBytes> m_blobs;
};

// Compares two messages field by field, and checks that every pointer of the unpacked one lies in
// its buffer or (strings only) in the source.
class CBfCompare {
public:
    CBfCompare(const u8* base, u32 bound, const u8* src, u32 srcBytes)
        : m_base(base), m_bound(bound), m_src(src), m_srcBytes(srcBytes) {}

    void Message(const BfMsg& got, const BfMsg& want) {
        ASSERT_EQ(got.count, want.count);
        InBuffer(got.elems, got.count * sizeof(BfElem));
        for (u32 i = 0; i < got.count; ++i)
            Elem(got.elems[i], want.elems[i]);
        Text(got.title, want.title);
        ASSERT_EQ(u32(got.dataCount), u32(want.dataCount));
        InBuffer(got.data, got.dataCount);
        EXPECT_TRUE(Same(got.data, want.data, got.dataCount));
    }

private:
    void Elem(const BfElem& got, const BfElem& want) {
        const BfInner* gotInner = got.inner;
        const BfInner* wantInner = want.inner;
        ASSERT_EQ(gotInner != nullptr, wantInner != nullptr);
        if (gotInner) {
            InBuffer(gotInner, sizeof(BfInner));
            Text(gotInner->s, wantInner->s);
            ASSERT_EQ(gotInner->n, wantInner->n);
            InBuffer(gotInner->bytes, gotInner->n);
            EXPECT_TRUE(Same(gotInner->bytes, wantInner->bytes, gotInner->n));
        }
        const char* c = got.c;
        EXPECT_TRUE(InSource(c));
        EXPECT_EQ(std::string(c), std::string(want.c));
        InBuffer(got.pairs, 2 * sizeof(BfPair));
        for (u32 k = 0; k < 2; ++k) {
            EXPECT_EQ(got.pairs[k].b, want.pairs[k].b);
            Text(got.pairs[k].t, want.pairs[k].t);
        }
    }
    static bool Same(const u8* a, const u8* b, u32 bytes) {
        return !bytes || std::memcmp(a, b, bytes) == 0;
    }
    void Text(const wchar* got, const wchar* want) {
        EXPECT_EQ(reinterpret_cast<unsigned_ptr>(got) % 2, 0u);
        EXPECT_TRUE(InSource(got) || InBuffer(got, 2));
        EXPECT_EQ(std::u16string(got), std::u16string(want));
    }
    bool InBuffer(const void* p, size_t bytes) {
        const u8* b = static_cast<const u8*>(p);
        const bool inside = b >= m_base && b + bytes <= m_base + m_bound;
        EXPECT_TRUE(inside) << "a pointer outside the buffer";
        return inside;
    }
    bool InSource(const void* p) const {
        const u8* b = static_cast<const u8*>(p);
        return b >= m_src && b < m_src + m_srcBytes;
    }

    const u8* m_base;
    u32 m_bound;
    const u8* m_src;
    u32 m_srcBytes;
};

// Full and random messages, from aligned and odd sources: every pointer stays inside the buffer's
// first reserve (a move would leave earlier pointers dangling, which ASan reports when they are
// read) and the data is the data packed.
TEST(MsgBuffer, UnpackedDataNeverMoves) {
    CBfRandom random(5);
    CMsgBuffer packer, unpacker;
    for (u32 round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const BfMsg msg = random.Make(round < 2);
        u32 bytes = 0;
        const u8* packed = packer.Pack(s_bfMsg, &msg, sizeof(msg), &bytes);
        ASSERT_NE(packed, nullptr);
        EXPECT_LE(bytes, s_bfMsg[0].wireBound);
        const u32 shift = round % 2;
        std::unique_ptr<u8[]> source(new u8[bytes + shift]);
        std::memcpy(source.get() + shift, packed, bytes);
        const u8* src = source.get() + shift;

        const BfMsg* out = static_cast<const BfMsg*>(unpacker.Unpack(s_bfMsg, src, bytes));
        ASSERT_NE(out, nullptr);
        CBfCompare(reinterpret_cast<const u8*>(out), s_bfMsg[0].unpackedBound, src, bytes)
            .Message(*out, msg);

        // Packed again, the same bytes.
        u32 again = 0;
        const u8* repacked = packer.Pack(s_bfMsg, out, sizeof(BfMsg), &again);
        ASSERT_NE(repacked, nullptr);
        EXPECT_EQ(BfBytes(repacked, repacked + again), BfBytes(src, src + bytes));
    }
}

}  // namespace
