// The login's shared rules and the bodies of its requests (byte for byte, xmllint on each body).
#include "Services/PortalCli/PortalCli.h"

#include "Core/Platform/DebugHelp.h"
#include "Services/Crypt/Crypt.h"
#include "Services/DnsName/DnsName.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Services/InetMsg/Testing/InetMsgTestSupport.h"
#include "Services/PortalCli/PortalCliPrivate.h"
#include "Services/TlsSrp/TlsSrpClient.h"
#include "Services/Xml/XParser.h"
#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const GUID kAuthId1 = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
const GUID kAuthId2 = {0xFEDCBA98, 0x7654, 0x3210, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};

std::string AuthSts(const std::string& service, const std::string& command,
                    const std::string& body) {
    return "P /" + service + "/" + command + " STS/1.0\r\nl:" + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

class CRecordingLoginNotify : public IPortalCliLoginNotify {
public:
    void Release() override { ++releases; }
    void OnLoginError(const StsErrorCompact& error) override { errors.push_back(error); }
    std::vector<StsErrorCompact> errors;
    int releases = 0;
};

TEST(PortalCliAuthTest, AlertCodes) {
    struct {
        u32 level, description;
        i32 code;
    } cases[] = {
        {2, 20, 11}, {2, 71, 11}, {2, 49, 3039}, {2, 115, 3002}, {2, 40, 48}, {2, 0, 48},
        {2, 255, 48}, {1, 20, 0}, {1, 49, 0}, {1, 0, 0}, {0, 20, 0}, {3, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.description));
        EXPECT_EQ(PortalCliAlertCode(c.level, c.description), c.code);
    }
}

TEST(PortalCliAuthTest, LoginArgumentLimitsRefuseRatherThanCut) {
    const std::u16string name63(63, u'n'), name64(64, u'n');
    const std::u16string pass99(99, u'p'), pass100(100, u'p');
    EXPECT_TRUE(PortalCliLoginArgsFit(name63.c_str(), pass99.c_str()));
    EXPECT_TRUE(PortalCliLoginArgsFit(u"a", u""));
    EXPECT_TRUE(PortalCliLoginArgsFit(u"a", nullptr));
    EXPECT_FALSE(PortalCliLoginArgsFit(name64.c_str(), u"x"));
    EXPECT_FALSE(PortalCliLoginArgsFit(u"a", pass100.c_str()));
    EXPECT_FALSE(PortalCliLoginArgsFit(u"", u"x"));
    EXPECT_FALSE(PortalCliLoginArgsFit(nullptr, u"x"));
}

TEST(PortalCliAuthTest, GateNamesOnlyUnderThePortalBaseDomains) {
    for (u32 set = 0; set < DNSBASE_SETS; ++set)
        for (u32 base = 0; base < DNSBASES; ++base)
            DnsNameSetBase(set, base, "");
    DnsNameSetBase(0, 1, "portal.test");
    DnsNameSetBase(2, 0, "Region.Example");
    struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"gate7.101.portal.test", true},
        {"gate7.101.portal.test.", true},
        {"GATE.PORTAL.TEST", true},
        {"portal.test", true},
        {"auth.region.example", true},
        {"evil.test", false},
        {"portal.test.evil.test", false},
        {"evilportal.test", false},
        {"gate..portal.test", false},
        {".portal.test", false},
        {"gate.portal.test/x", false},
        {"gate portal.test", false},
        {"", false},
        {".", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(PortalCliGateNameAllowed(c.host), c.allowed);
    }
    EXPECT_FALSE(PortalCliGateNameAllowed(nullptr));
    // No base configured: nothing passes.
    DnsNameSetBase(0, 1, "");
    DnsNameSetBase(2, 0, "");
    EXPECT_FALSE(PortalCliGateNameAllowed("gate.portal.test"));
}

TEST(PortalCliAuthTest, UnavailableAnswersAtOnce) {
    CRecordingLoginNotify notify;
    PortalCliLoginUnavailable(1, 2, 3, 4, 5, &notify);
    ASSERT_EQ(notify.errors.size(), 1u);
    EXPECT_EQ(notify.errors[0].code, 51);
    EXPECT_EQ(notify.releases, 1);
    PortalCliLoginUnavailable(0, 0, 0, 0, 0, nullptr);
}

TEST(PortalCliAuthTest, OnErrorReachesOnLoginErrorCompact) {
    CRecordingLoginNotify notify;
    IPortalCliLoginNotify& base = notify;
    base.OnError(StsError{3039, 1000, 77, 12, nullptr});
    base.OnError(StsError{100000, 70000, 9001, 40000, "x"});
    ASSERT_EQ(notify.errors.size(), 2u);
    EXPECT_EQ(notify.errors[0].code, 3039);
    EXPECT_EQ(notify.errors[0].server, 1000);
    EXPECT_EQ(notify.errors[0].module, 77);
    EXPECT_EQ(notify.errors[0].line, 12);
    // Out of range fields saturate rather than wrap into another code.
    EXPECT_EQ(notify.errors[1].code, 32767);
    EXPECT_EQ(notify.errors[1].server, 0xFFFF);
    EXPECT_EQ(notify.errors[1].line, 32767);
}

TEST(PortalCliAuthTest, TokenUsableOnlyWhenProtectionOpensIt) {
    Testing::CTempDir dir;
    Testing::CEnvVar data("XDG_DATA_HOME", dir.Path().c_str());
    const u8 token[] = {1, 2, 3, 4, 5, 6, 7, 8};
    CByteArray sealed;
    ASSERT_TRUE(CryptProtectBytes(token, sizeof(token), &sealed));
    EXPECT_TRUE(PortalCliTokenIsUsable(sealed.Ptr(), sealed.Count()));
    std::vector<u8> damaged(sealed.Ptr(), sealed.Ptr() + sealed.Count());
    damaged[damaged.size() / 2] ^= 0x40;
    EXPECT_FALSE(PortalCliTokenIsUsable(damaged.data(), u32(damaged.size())));
    EXPECT_FALSE(PortalCliTokenIsUsable(token, sizeof(token)));
    EXPECT_FALSE(PortalCliTokenIsUsable(nullptr, 0));
}

TEST(PortalCliAuthTest, LoginRequestsByteForByte) {
    ErrSetProgramInfo(38569, 101, 0);
    const u8 pass[] = {'p', 'w', 0xC3, 0xA9};  // "pwé" in UTF-8
    const u8 tok[] = {0, 1, 2};
    const char* values[] = {"123", "blue"};
    const GUID ids[] = {kAuthId1, kAuthId2};
    const std::string id1 = "01234567-89AB-CDEF-0123-456789ABCDEF";
    const std::string id2 = "FEDCBA98-7654-3210-FEDC-BA9876543210";
    struct SCase {
        const char* what;
        std::function<void(CInetMsgOut*)> build;
        std::string expected;
    };
    const std::vector<SCase> cases = {
        {"gate", [](CInetMsgOut* o) { PortalCliAuthWriteGetHostname(o, "ann", ""); },
         AuthSts("Auth", "GetHostname", "<Request>\n<LoginName>ann</LoginName>\n</Request>\n")},
        {"gate provider", [](CInetMsgOut* o) { PortalCliAuthWriteGetHostname(o, "a<b", "Corp"); },
         AuthSts("Auth", "GetHostname",
                 "<Request>\n<LoginName>a&lt;b</LoginName>\n<Provider>Corp</Provider>\n"
                 "</Request>\n")},
        {"starttls", [](CInetMsgOut* o) { PortalCliAuthWriteStartTls(o); },
         AuthSts("Auth", "StartTls", "<Request/>\n")},
        {"password",
         [&](CInetMsgOut* o) {
             PortalCliAuthWriteStartSsoLogin(o, "", "ann", PORTAL_CLI_SECRET_PASSWORD, pass,
                                             sizeof(pass), 3, false);
         },
         AuthSts("Auth", "StartSsoLogin",
                 "<Request>\n<Provider>Portal</Provider>\n<LoginName>ann</LoginName>\n"
                 "<Password>cHfDqQ==</Password>\n</Request>\n")},
        {"token srp2 save",
         [&](CInetMsgOut* o) {
             PortalCliAuthWriteStartSsoLogin(o, "Corp", "ann", PORTAL_CLI_SECRET_TOKEN, tok,
                                             sizeof(tok), 1, true);
         },
         AuthSts("Auth", "StartSsoLogin",
                 "<Request>\n<Provider>Corp</Provider>\n<LoginName>ann</LoginName>\n"
                 "<PasswordToken>AAEC</PasswordToken>\n<PasswordType>srp2</PasswordType>\n"
                 "<SavePassword/>\n</Request>\n")},
        {"opaque token",
         [&](CInetMsgOut* o) {
             PortalCliAuthWriteStartSsoLogin(o, "Corp", "ann", PORTAL_CLI_SECRET_TOKEN, tok,
                                             sizeof(tok), 255, false);
         },
         AuthSts("Auth", "StartSsoLogin",
                 "<Request>\n<Provider>Corp</Provider>\n<LoginName>ann</LoginName>\n"
                 "<PasswordToken>AAEC</PasswordToken>\n</Request>\n")},
        {"key data",
         [&](CInetMsgOut* o) {
             PortalCliAuthWriteStartSsoLogin(o, "Portal", "DOM\\ann", PORTAL_CLI_SECRET_KEY_DATA,
                                             tok, sizeof(tok), 3, false);
         },
         AuthSts("Auth", "StartSsoLogin",
                 "<Request>\n<Provider>Portal</Provider>\n<LoginName>DOM\\ann</LoginName>\n"
                 "<KeyData>AAEC</KeyData>\n</Request>\n")},
        {"finish none", [](CInetMsgOut* o) { PortalCliAuthWriteLoginFinish(o, 3, -1); },
         AuthSts("Auth", "LoginFinish", "<Request/>\n")},
        {"resume", [&](CInetMsgOut* o) { PortalCliAuthWriteResume(o, kAuthId1, kAuthId2); },
         AuthSts("Auth", "Resume",
                 "<Request>\n<UserId>" + id1 + "</UserId>\n<ResumeToken>" + id2 +
                     "</ResumeToken>\n</Request>\n")},
        {"logout", [](CInetMsgOut* o) { PortalCliAuthWriteLogout(o); },
         AuthSts("Auth", "LogoutMyClient", "<Request/>\n")},
        {"wait primary", [](CInetMsgOut* o) { PortalCliAuthWriteWaitForAuthz(o, false, "r-1"); },
         AuthSts("Auth2f", "WaitForAuthz", "<Request>\n<RequestId>r-1</RequestId>\n</Request>\n")},
        {"wait cliconn3", [](CInetMsgOut* o) { PortalCliAuthWriteWaitForAuthz(o, true, "r-1"); },
         AuthSts("Auth", "WaitForSsoAuthz",
                 "<Request>\n<RequestId>r-1</RequestId>\n</Request>\n")},
        {"prompts",
         [&](CInetMsgOut* o) { PortalCliAuthWritePromptAnswers(o, false, values, ids, 2, true); },
         AuthSts("Auth2f", "Upgrade",
                 "<Request>\n<AuthPromptInput>\n<InputId>" + id1 +
                     "</InputId>\n<InputValue>123</InputValue>\n</AuthPromptInput>\n"
                     "<AuthPromptInput>\n<InputId>" + id2 +
                     "</InputId>\n<InputValue>blue</InputValue>\n</AuthPromptInput>\n"
                     "<WhitelistIp/>\n</Request>\n")},
        {"otp cliconn3", [](CInetMsgOut* o) { PortalCliAuthWriteOtp(o, true, u"012345", false); },
         AuthSts("Auth", "UpgradeSsoLogin", "<Request>\n<Otp>012345</Otp>\n</Request>\n")},
    };
    Testing::CTempDir dir;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CInetMsgOut out(0);
        c.build(&out);
        const std::string bytes = InetTest::Bytes(&out);
        EXPECT_EQ(bytes, c.expected);
        EXPECT_EQ(XmlTest::XmlLintAccepts(dir, bytes.substr(bytes.find("\r\n\r\n") + 4)), 1);
    }
}

}  // namespace

namespace {

struct SReplyCase {
    const char* what;
    const char* xml;
    bool cliConn3, domainRound;
    u32 step;
    i32 code;
};

TEST(PortalCliAuthTest, LoginReplySteps) {
    const SReplyCase cases[] = {
        {"success", "<Reply><UserId>01234567-89AB-CDEF-0123-456789ABCDEF</UserId></Reply>", false,
         false, PORTAL_CLI_STEP_SUCCESS, 0},
        {"no user id", "<Reply/>", false, false, PORTAL_CLI_STEP_FAIL, 4},
        {"bad user id", "<Reply><UserId>0123</UserId></Reply>", false, false,
         PORTAL_CLI_STEP_FAIL, 4},
        {"unknown kind", "<Reply><AuthType>Carrier</AuthType></Reply>", false, false,
         PORTAL_CLI_STEP_FAIL, 4},
        {"totp", "<Reply><AuthType>Totp</AuthType></Reply>", false, false, PORTAL_CLI_STEP_TOTP,
         0},
        {"wait", "<Reply><AuthType>Email</AuthType><RequestId>r9</RequestId></Reply>", true,
         false, PORTAL_CLI_STEP_WAIT, 0},
        {"wait without id", "<Reply><AuthType>SMS</AuthType><RequestId/></Reply>", false, false,
         PORTAL_CLI_STEP_FAIL, 4},
        {"none goes on",
         "<Reply><AuthType>None</AuthType><UserId>01234567-89AB-CDEF-0123-456789ABCDEF</UserId>"
         "</Reply>",
         false, false, PORTAL_CLI_STEP_SUCCESS, 0},
        {"key data", "<Reply><KeyData>AAEC</KeyData></Reply>", true, true,
         PORTAL_CLI_STEP_KEY_DATA, 0},
        {"key data not base64", "<Reply><KeyData>!!</KeyData></Reply>", true, true,
         PORTAL_CLI_STEP_FAIL, 4},
        {"key data outside a domain round", "<Reply><KeyData>AAEC</KeyData></Reply>", true, false,
         PORTAL_CLI_STEP_FAIL, 4},
        {"prompts before all", "<Reply><AuthPromptHeader>H</AuthPromptHeader><AuthType>Totp"
         "</AuthType></Reply>", false, false, PORTAL_CLI_STEP_PROMPTS, 0},
        {"empty header is no prompt", "<Reply><AuthPromptHeader/><AuthType>Totp</AuthType>"
         "</Reply>", false, false, PORTAL_CLI_STEP_TOTP, 0},
    };
    for (const SReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.xml;
        XParser parser;
        const XNode* root = parser.Parse(text.data());
        ASSERT_NE(root, nullptr);
        SPortalCliLoginReply reply;
        PortalCliAuthReadReply(root, c.cliConn3, c.domainRound, &reply);
        EXPECT_EQ(reply.step, c.step);
        EXPECT_EQ(reply.code, c.code);
    }
    SPortalCliLoginReply none;
    PortalCliAuthReadReply(nullptr, false, false, &none);
    EXPECT_EQ(none.code, 4);
}

TEST(PortalCliAuthTest, LoginReplyValues) {
    std::string text =
        "<Reply><AuthPromptHeader>Check</AuthPromptHeader>"
        "<AuthPromptInput><Message>Code</Message><InputId>" 
        "FEDCBA98-7654-3210-FEDC-BA9876543210</InputId></AuthPromptInput>"
        "<AuthPromptInput><Message/><InputId>FEDCBA98-7654-3210-FEDC-BA9876543210</InputId>"
        "</AuthPromptInput>"
        "<AuthPromptInput><Message>Bad</Message><InputId>nope</InputId></AuthPromptInput>"
        "<AuthPromptInput><Message>Pin</Message><InputId>"
        "01234567-89AB-CDEF-0123-456789ABCDEF</InputId></AuthPromptInput></Reply>";
    XParser parser;
    SPortalCliLoginReply prompts;
    PortalCliAuthReadReply(parser.Parse(text.data()), false, false, &prompts);
    ASSERT_EQ(prompts.step, u32(PORTAL_CLI_STEP_PROMPTS));
    EXPECT_STREQ(prompts.promptHeader, "Check");
    ASSERT_EQ(prompts.prompts.Count(), 2u);
    EXPECT_STREQ(prompts.prompts[0].message, "Code");
    EXPECT_EQ(prompts.prompts[0].inputId, kAuthId2);
    EXPECT_STREQ(prompts.prompts[1].message, "Pin");
    EXPECT_EQ(prompts.prompts[1].inputId, kAuthId1);

    struct {
        const char* extra;
        bool cliConn3;
        u32 type;
        u32 tokenBytes;
        bool verified;
    } tokens[] = {
        {"<PasswordToken>AAEC</PasswordToken><PasswordTokenVersion>srp2</PasswordTokenVersion>",
         true, 1, 3, false},
        {"<PasswordToken>AAEC</PasswordToken>", true, 255, 3, false},
        {"<PasswordToken>AAEC</PasswordToken><PasswordTokenVersion/>", true, 255, 3, false},
        {"<PasswordToken>AAEC</PasswordToken><PasswordTokenVersion>md9</PasswordTokenVersion>",
         true, 3, 3, false},
        {"<PasswordToken/><EmailVerified>1</EmailVerified>", true, 3, 0, true},
        {"<PasswordToken>AAEC</PasswordToken><EmailVerified>0</EmailVerified>", false, 3, 0,
         false},
    };
    for (const auto& t : tokens) {
        SCOPED_TRACE(t.extra);
        std::string reply = std::string("<Reply><UserId>01234567-89AB-CDEF-0123-456789ABCDEF"
                                        "</UserId><ResumeToken>FEDCBA98-7654-3210-FEDC-"
                                        "BA9876543210</ResumeToken>") +
                            t.extra + "</Reply>";
        XParser p;
        SPortalCliLoginReply r;
        PortalCliAuthReadReply(p.Parse(reply.data()), t.cliConn3, false, &r);
        ASSERT_EQ(r.step, u32(PORTAL_CLI_STEP_SUCCESS));
        EXPECT_EQ(r.userId, kAuthId1);
        EXPECT_EQ(r.resumeToken, kAuthId2);
        EXPECT_EQ(r.tokenType, t.type);
        EXPECT_EQ(r.token.Count(), t.tokenBytes);
        EXPECT_EQ(r.emailVerified, t.verified);
    }
}

}  // namespace

namespace {

class CTokenObserver final : public IPortalCliEventNotify {
public:
    void OnPortalPasswordToken(u32 type, const u8* protectedBytes, u32 bytes) override {
        types.push_back(type);
        sealed.push_back(std::vector<u8>(protectedBytes, protectedBytes + bytes));
    }
    std::vector<u32> types;
    std::vector<std::vector<u8>> sealed;
};

TEST(PortalCliAuthTest, TokenSavedProtectedOrForgotten) {
    Testing::CTempDir dir;
    Testing::CEnvVar data("XDG_DATA_HOME", dir.Path().c_str());
    CTokenObserver observer;
    PortalCliNotifyAdd(&observer);
    const u8 token[] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A};
    PortalCliAuthSaveToken(1, token, sizeof(token));
    ASSERT_EQ(observer.types.size(), 1u);
    EXPECT_EQ(observer.types[0], 1u);
    const std::vector<u8>& sealed = observer.sealed[0];
    // Never the clear bytes, and they open to the token again.
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), token, token + sizeof(token)),
              sealed.end());
    CByteArray opened;
    ASSERT_TRUE(CryptUnprotectBytes(sealed.data(), u32(sealed.size()), &opened));
    EXPECT_EQ(std::vector<u8>(opened.Ptr(), opened.Ptr() + opened.Count()),
              std::vector<u8>(token, token + sizeof(token)));

    // A data folder that cannot hold the key: the saved token is forgotten.
    dir.WriteFile("file", "x");
    {
        Testing::CEnvVar broken("XDG_DATA_HOME", dir.File("file").c_str());
        Testing::CLogCapture log;
        PortalCliAuthSaveToken(2, token, sizeof(token));
    }
    PortalCliAuthSaveToken(255, nullptr, 0);
    PortalCliNotifyRemove(&observer);
    ASSERT_EQ(observer.types.size(), 3u);
    EXPECT_EQ(observer.types[1], 3u);
    EXPECT_TRUE(observer.sealed[1].empty());
    EXPECT_EQ(observer.types[2], 3u);
}

}  // namespace

namespace {

TEST(PortalCliAuthTest, UpgradeOnlyOldTokensOfThePortal) {
    struct {
        u32 type;
        bool password;
        const char* provider;
        bool upgrade;
    } cases[] = {
        {0, true, "", true},       {2, true, "Portal", true}, {0, true, nullptr, true},
        {1, true, "", false},      {3, true, "", false},      {255, true, "", false},
        {0, false, "", false},     {0, true, "Corp", false},  {2, true, "portal", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.provider ? c.provider : "(null)"));
        EXPECT_EQ(PortalCliAuthShouldUpgrade(c.type, c.password, c.provider), c.upgrade);
    }
}

TEST(PortalCliAuthTest, UpgradeBodyCarriesOldTokenNewVerifierAndLegacyHash) {
    ErrSetProgramInfo(38569, 101, 0);
    const u8 oldToken[] = {9, 8, 7, 6, 5};
    TArray<u8> newToken;
    CInetMsgOut out(0);
    PortalCliAuthWriteUpgrade(&out, "ann", "secret", 0, oldToken, sizeof(oldToken), &newToken);
    const std::string bytes = InetTest::Bytes(&out);
    EXPECT_EQ(bytes.rfind("P /Auth/ChangeMyPassword STS/1.0\r\n", 0), 0u);
    std::string body = bytes.substr(bytes.find("\r\n\r\n") + 4);
    Testing::CTempDir dir;
    EXPECT_EQ(XmlTest::XmlLintAccepts(dir, body), 1);
    XParser parser;
    const XNode* root = parser.Parse(body.data());
    ASSERT_NE(root, nullptr);
    TArray<u8> field;
    root->ChildBase64(&field, "OldPasswordHash");
    EXPECT_EQ(std::vector<u8>(field.Ptr(), field.Ptr() + field.Count()),
              std::vector<u8>(oldToken, oldToken + sizeof(oldToken)));
    EXPECT_STREQ(root->ChildText("OldPasswordType"), "srp");
    EXPECT_STREQ(root->ChildText("PasswordType"), "srp2");
    root->ChildBase64(&field, "Salt");
    EXPECT_GT(field.Count(), 0u);
    root->ChildBase64(&field, "Verifier");
    EXPECT_GT(field.Count(), 0u);
    u8 legacy[20];
    CryptPasswordHash(legacy, "ann", "secret", 0xFFFFFFFF);
    root->ChildBase64(&field, "Ov1PasswordHash");
    EXPECT_EQ(std::vector<u8>(field.Ptr(), field.Ptr() + field.Count()),
              std::vector<u8>(legacy, legacy + 20));
    // The new token is the srp2 hash of the same name and password.
    TArray<u8> expected;
    MakePasswordHash(TLS_SRP_VERSION_SRP6A, "ann", "secret", &expected);
    EXPECT_GT(newToken.Count(), 0u);
    EXPECT_EQ(std::vector<u8>(newToken.Ptr(), newToken.Ptr() + newToken.Count()),
              std::vector<u8>(expected.Ptr(), expected.Ptr() + expected.Count()));
}

}  // namespace

namespace {

TEST(PortalCliAuthTest, GateReplyTrustsOnlyPortalHosts) {
    for (u32 set = 0; set < DNSBASE_SETS; ++set)
        for (u32 base = 0; base < DNSBASES; ++base)
            DnsNameSetBase(set, base, "");
    DnsNameSetBase(0, 1, "portal.test");
    struct {
        const char* xml;
        u32 mode;
        i32 code;
        bool keep, cliConn3;
    } cases[] = {
        {"<Reply><Hostname>g1.portal.test</Hostname></Reply>", 0, 0, false, false},
        {"<Reply><Hostname>g1.portal.test</Hostname><Local/><UseCliConn3/></Reply>", 0, 0, true,
         true},
        {"<Reply><Hostname>g1.portal.test</Hostname><UseCliConn3/></Reply>", 1, 0, false, false},
        {"<Reply><Hostname>g1.portal.test</Hostname></Reply>", 2, 0, false, true},
        {"<Reply><Hostname>attacker.example</Hostname><UseCliConn3/></Reply>", 0, 4, false,
         false},
        {"<Reply><Hostname/></Reply>", 0, 4, false, false},
        {"<Reply><Local/></Reply>", 0, 4, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        std::string text = c.xml;
        XParser parser;
        SPortalCliGate gate;
        EXPECT_EQ(PortalCliAuthReadGate(parser.Parse(text.data()), c.mode, &gate), c.code);
        EXPECT_EQ(gate.keep, c.keep);
        EXPECT_EQ(gate.useCliConn3, c.cliConn3);
        if (c.code == 0) {
            EXPECT_STREQ(gate.host, "g1.portal.test");
        }
    }
    SPortalCliGate none;
    EXPECT_EQ(PortalCliAuthReadGate(nullptr, 0, &none), 4);
}

TEST(PortalCliAuthTest, DomainNamesSplit) {
    struct {
        const char* name;
        bool domainName;
        const char* domain;
        const char* user;
    } cases[] = {
        {"CORP\\ann", true, "CORP", "ann"},
        {"CORP\\ann;x;y", true, "CORP", "ann;x"},
        {"CORP\\ann\\b", true, "CORP", "ann\\b"},
        {"\\ann", true, "", "ann"},
        {"CORP\\", true, "CORP", ""},
        {"ann", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* domain = nullptr;
        const char* user = nullptr;
        u32 domainBytes = 0, userBytes = 0;
        ASSERT_EQ(PortalCliAuthSplitDomainName(c.name, &domain, &domainBytes, &user, &userBytes),
                  c.domainName);
        if (!c.domainName)
            continue;
        EXPECT_EQ(std::string(domain, domainBytes), c.domain);
        EXPECT_EQ(std::string(user, userBytes), c.user);
    }
}

}  // namespace
