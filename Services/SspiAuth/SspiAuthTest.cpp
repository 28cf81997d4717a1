#include "Services/SspiAuth/SspiAuth.h"

#include "Services/SspiAuth/Testing/SspiAuthTesting.h"
#include "Testing/Testing.h"

namespace {

TEST(SspiAuth, NoProviderOnThisSystem) {
    EXPECT_EQ(SspiAuthCreate("NTLM", SSPI_ROLE_CLIENT), nullptr);
    EXPECT_EQ(SspiAuthCreate("Negotiate", SSPI_ROLE_SERVER), nullptr);
}

TEST(SspiAuth, ScriptedProviderStepsAndRefuses) {
    SspiTesting::Script script;
    script.steps = {{{}, {1, 2}, SSPI_OK, false}, {{9, 9}, {3}, SSPI_OK, true}};
    script.sessionKey = {7, 7, 7};
    {
        SspiTesting::CFakeProvider provider(script);
        EXPECT_EQ(SspiAuthCreate("Kerberos", SSPI_ROLE_CLIENT), nullptr);
        CSspiAuth* auth = SspiAuthCreate("NTLM", SSPI_ROLE_CLIENT);
        ASSERT_NE(auth, nullptr);
        EXPECT_EQ(auth->AcquireDefaultCredentials(), u32(SSPI_OK));
        TArray<u8> out;
        bool done = true;
        EXPECT_EQ(auth->GetSessionKey(&out), u32(SSPI_NO_SESSION_KEY));
        EXPECT_EQ(auth->Step(nullptr, 0, &out, &done), u32(SSPI_OK));
        EXPECT_FALSE(done);
        EXPECT_EQ(out.Count(), 2u);
        const u8 reply[2] = {9, 9};
        EXPECT_EQ(auth->Step(reply, 2, &out, &done), u32(SSPI_OK));
        EXPECT_TRUE(done);
        EXPECT_EQ(auth->GetSessionKey(&out), u32(SSPI_OK));
        EXPECT_EQ(out.Count(), 3u);
        EXPECT_EQ(auth->GetUserName(&out), u32(SSPI_OK));
        EXPECT_EQ(out[out.Count() - 1], 0);
        delete auth;
    }
    EXPECT_EQ(SspiAuthCreate("NTLM", SSPI_ROLE_CLIENT), nullptr);
}

}  // namespace
