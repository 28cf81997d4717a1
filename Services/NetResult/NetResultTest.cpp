// Services/NetResult/NetResultTest.cpp
#include "Services/NetResult/NetResult.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NetResult, MsgErrorSuccessAndFailure) {
    const MsgError ok;
    EXPECT_TRUE(ok.IsSuccess());
    EXPECT_EQ(ok.text, nullptr);
    EXPECT_EQ(ok.msgId, 0u);
    const MsgError bad = MsgErrorMake("ERR_NO_HANDLER", "Msg::DispatchStream", "f", 12, 7, 6);
    EXPECT_FALSE(bad.IsSuccess());
    EXPECT_STREQ(bad.text, "ERR_NO_HANDLER");
    EXPECT_EQ(bad.msgId, 7u);
    EXPECT_EQ(bad.prevMsgId, 6u);
}

// The record crosses threads and the network as four little-endian words.
TEST(NetResult, ErrInfoBytesWordsAndText) {
    const ErrInfo info{NET_PENDING, NET_PRODUCT_CLIENT, 0x0102, 860};
    u8 bytes[ERRINFO_BYTES];
    ErrInfoWrite(info, bytes);
    const u8 expected[ERRINFO_BYTES] = {0xFF, 0xFF, 11, 0, 0x02, 0x01, 0x5C, 0x03};
    EXPECT_EQ(std::string(bytes, bytes + 8), std::string(expected, expected + 8));
    EXPECT_EQ(ErrInfoRead(bytes), info);
    EXPECT_TRUE(info.IsPending());
    EXPECT_FALSE(info.IsSuccess());

    EXPECT_EQ(ErrInfoFromWords(0x10026, 0xFFFF000B, 3, 0x12345), (ErrInfo{0x26, 11, 3, 0x2345}));
    EXPECT_TRUE(ErrInfoFromWords(0x10000, 0, 0, 0).IsSuccess());

    char text[ERRINFO_TEXT_CHARS];
    EXPECT_EQ(ErrInfoFormat(info, text, ERRINFO_TEXT_CHARS), 16);
    EXPECT_STREQ(text, "65535:11:258:860");
    ErrInfoFormat(ErrInfo{65535, 65535, 65535, 65535}, text, ERRINFO_TEXT_CHARS);
    EXPECT_STREQ(text, "65535:65535:65535:65535");
}

}  // namespace
