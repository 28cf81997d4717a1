// Services/AssetCookie/AssetCookieTest.cpp
#include "Services/AssetCookie/AssetCookie.h"

#include "Core/Platform/DebugHelp.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct AssetCookieFixture : ::testing::Test {
    void SetUp() override { ErrSetProgramInfo(38569, 101, 0); }
};

TEST_F(AssetCookieFixture, FormatsTheGrantedPathsAndTheDigest) {
    char cookie[ASSET_COOKIE_CHARS];
    AssetCookieFormat(101, sizeof(cookie), cookie);
    EXPECT_EQ(std::string(cookie),
              std::string("authCookie=access=/latest/*!/manifest/program/*!/program/*~md5=") +
                  AssetCookieDigest());
    EXPECT_EQ(strlen(AssetCookieDigest()), 32u);
    for (const char* p = AssetCookieDigest(); *p; ++p)
        EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) << *p;
    EXPECT_EQ(AssetCookieGetOption(101), 1u);
}

TEST_F(AssetCookieFixture, ShortBufferTruncatesAndTerminates) {
    char buffer[24];
    memset(buffer, 'X', sizeof(buffer));
    AssetCookieFormat(101, 20, buffer);
    EXPECT_EQ(std::string(buffer), "authCookie=access=/");
    EXPECT_EQ(buffer[20], 'X');  // nothing past the given size
}

TEST_F(AssetCookieFixture, ForeignProgramAsserts) {
    char cookie[ASSET_COOKIE_CHARS];
    EXPECT_ASSERT_RETURNS(AssetCookieFormat(102, sizeof(cookie), cookie), "programId == ProgramId()");
    EXPECT_ASSERT_RETURNS(AssetCookieGetOption(0), "programId == ProgramId()");
}

}  // namespace
