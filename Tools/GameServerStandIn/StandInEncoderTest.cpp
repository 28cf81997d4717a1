// The stand-in's own encoder against the client's packer: two encoders written apart must give
// the same bytes for the same message, or the stand-in would test nothing.
#include "Tools/GameServerStandIn/StandIn.h"

#include "Services/Msg/Msg.h"
#include "Testing/Testing.h"

#include <cstring>

namespace {

#pragma pack(push, 1)
struct Sample {
    u16 msgId;
    u8 b;
    u16 w;
    u32 d;
    u64 q;
    f32 f;
    const wchar* s;
    const char* c;
    u8 count;
    const u8* bytes;
};
#pragma pack(pop)

const MsgFieldDef s_sample[] = {{MP_MSGID, "Sample", 9},          {MP_BYTE, "b"},
                                {MP_WORD, "w"},                    {MP_DWORD, "d"},
                                {MP_QWORD, "q"},                   {MP_FLOAT, "f"},
                                {MP_STRING, "s", 16},              {MP_CSTRING, "c", 8},
                                {MP_BUFFER_VAR_SMALL, "bytes", 4}, {MP_END}};

TEST(StandInEncoder, MatchesTheClientsPacker) {
    const u8 bytes[] = {1, 2, 3};
    const Sample sample{9, 7, 513, 300, 0x0102030405060708ull, 1.5f, u"h\u00e9 there", "abc", 3, bytes};
    CMsgBuffer buffer;
    u32 packedBytes = 0;
    const u8* packed = buffer.Pack(s_sample, &sample, sizeof(sample), &packedBytes);
    ASSERT_TRUE(packed);
    std::vector<u8> ours;
    ASSERT_TRUE(StandIn::EncodeMessage(9, {"b:7", "w:513", "d:300", "q:0x0102030405060708", "f:1.5",
                                           "s:h\u00e9_there", "c:abc", "b:3", "x:010203"},
                                       &ours));
    EXPECT_EQ(StandIn::ToHex(ours.data(), ours.size()), StandIn::ToHex(packed, packedBytes));
}

TEST(StandInEncoder, VarintsAtEveryLengthMatch) {
    for (u32 value : {0u, 1u, 127u, 128u, 16383u, 16384u, 2097151u, 2097152u, 268435455u,
                      268435456u, 0xFFFFFFFFu}) {
        u8 expected[MSG_VARUINT_MAX_BYTES];
        const u32 n = MsgPackVarUint(value, expected);
        std::vector<u8> ours;
        ASSERT_TRUE(StandIn::EncodeField("d:" + std::to_string(value), &ours));
        EXPECT_EQ(StandIn::ToHex(ours.data(), ours.size()), StandIn::ToHex(expected, n)) << value;
    }
}

TEST(StandInEncoder, RefusesWhatItCannotRead) {
    std::vector<u8> out;
    for (const char* field : {"b:256", "w:65536", "d:4294967296", "x:0", "x:zz", "z:1", "b", "f:x"})
        EXPECT_FALSE(StandIn::EncodeField(field, &out)) << field;
}

}  // namespace
