// Game/AssetEncryption/AssetEncryptionTest.cpp
#include "Game/AssetEncryption/AssetEncryption.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Thread.h"
#include "Engine/Text/Testing/TextTesting.h"
#include "Services/Msg/Msg.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>
#include <vector>

using namespace AssetEncryptionClient;

namespace {

// A property context current for the test.
class CGaeProps {
public:
    explicit CGaeProps(u32 flags = 0) : m_context(PropContextCreate(flags)) {
        PropContextSet(m_context);
    }
    ~CGaeProps() { PropContextDestroy(m_context); }
    CGaeProps(const CGaeProps&) = delete;
    CGaeProps& operator=(const CGaeProps&) = delete;

private:
    PropContext* m_context;
};

struct SNotice {
    u32 channel, style;
    std::string shape;
};
struct CFakeNotices : IGaeChatNoticePort {
    std::vector<SNotice> notices;
    void AddNotice(u32 channel, u32 styleFlags, const wchar* codedText) override {
        notices.push_back({channel, styleFlags, TextCodedShape(codedText)});
    }
};
struct CFakeConn : IGaeGameConnPort {
    bool connected = true;
    std::vector<std::vector<u8>> sent;  // wire form of each message
    bool Send(u32 bytes, const void* unpacked) override {
        if (!connected)
            return false;
        CMsgBuffer buffer;
        u32 wire = 0;
        const u8* packed = buffer.Pack(s_gaeCliKeyRequest, unpacked, bytes, &wire);
        EXPECT_NE(packed, nullptr);
        sent.emplace_back(packed, packed + wire);
        return true;
    }
};
struct CDecryptResult : IDecryptNotify {
    u32 calls = 0;
    bool success = false;
    u32 userValue = 0;
    void OnDecrypted(u32, u32, u8*, u32, u32 value, bool ok) override {
        ++calls;
        success = ok;
        userValue = value;
    }
};

struct GaeFixture : ::testing::Test {
    CFakeNotices notices;
    CFakeConn conn;
    void SetUp() override {
        GaeSetChatNoticePort(&notices);
        GaeSetGameConnPort(&conn);
    }
    void TearDown() override {
        GaeSetChatNoticePort(nullptr);
        GaeSetGameConnPort(nullptr);
    }
};

std::vector<u8> Rc4Oracle(const std::vector<u8>& in, u64 key) {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_TRUE(legacy && base);
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    u8 k[8];
    for (int i = 0; i < 8; ++i)
        k[i] = u8(key >> (8 * i));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, rc4, nullptr, nullptr, nullptr, 1);
    EVP_CIPHER_CTX_set_key_length(ctx, 8);
    EVP_CipherInit_ex(ctx, nullptr, nullptr, k, nullptr, 1);
    std::vector<u8> out(in.size() + 16);
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    out.resize(size_t(n));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(rc4);
    return out;
}

TEST_F(GaeFixture, AFreshContextAndItsSlot) {
    CGaeProps props;
    CContext* context = AssetEncryptionClientContext();
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->GetDebugLogging());
    EXPECT_EQ(context->GetKeyTable().Count(), 0u);
    GaeContextDestroy(nullptr);  // does nothing
    {
        CGaeProps skipped(PROP_CREATE_NO_SLOTS);
        EXPECT_EQ(AssetEncryptionClientContext(), nullptr);
    }
    EXPECT_ASSERT(context->Unsupported(1, 2, 3, 4), "false");
    context->Start();
    context->Stop();
}

TEST(GaeContext, NoPropertyContextGivesNull) {
    PropContextSet(nullptr);
    EXPECT_EQ(AssetEncryptionClientContext(), nullptr);
}

TEST_F(GaeFixture, DecryptCases) {
    CGaeProps props;
    CContext* context = AssetEncryptionClientContext();
    const std::vector<u8> plain = {'v', 'o', 'i', 'c', 'e', ' ', 'd', 'a', 't', 'a', 0, 255};
    const u64 key = 0x8877665544332211ull;
    context->SetKey(1, 500, key);
    context->SetKey(1, 600, 0);
    const struct {
        u32 type, id;
        bool success;
        bool changed;
    } cases[] = {
        {1, 0, true, false},    // needs no key
        {1, 600, true, false},  // stored in the clear
        {1, 500, true, true},
        {1, 501, false, false},  // missing
        {2, 500, false, false},
    };
    for (const auto& c : cases) {
        std::vector<u8> data = plain;
        CDecryptResult result;
        context->Decrypt(c.type, c.id, data.data(), u32(data.size()), 77, &result);
        EXPECT_EQ(result.calls, 1u);
        EXPECT_EQ(result.success, c.success) << c.id;
        EXPECT_EQ(result.userValue, 77u);
        if (c.changed)
            EXPECT_EQ(data, Rc4Oracle(plain, key));
        else
            EXPECT_EQ(data, plain);
    }
    // Each missing pair sent a key request: 235 with the pair.
    ASSERT_EQ(conn.sent.size(), 2u);
    CMsgBuffer buffer;
    const auto* request = static_cast<const GAE_CLI_KEY_REQUEST*>(
        buffer.Unpack(s_gaeCliKeyRequest, conn.sent[0].data(), u32(conn.sent[0].size())));
    ASSERT_NE(request, nullptr);
    // Packed fields are copied out before comparing (no references to unaligned fields).
    const u32 requestId = request->msgId, requestType = request->assetType,
              requestAsset = request->assetId;
    EXPECT_EQ(requestId, 235u);
    EXPECT_EQ(requestType, 1u);
    EXPECT_EQ(requestAsset, 501u);
    // Debug logging off: no notice.
    EXPECT_TRUE(notices.notices.empty());
}

TEST_F(GaeFixture, DebugLoggingNoticesAndMissingKeyWarning) {
    CGaeProps props;
    CContext* context = AssetEncryptionClientContext();
    context->ToggleDebugLogging();
    EXPECT_TRUE(context->GetDebugLogging());
    CDecryptResult result;
    u8 byte = 0;
    context->Decrypt(1, 42, &byte, 1, 0, &result);
    EXPECT_FALSE(result.success);
    context->ToggleDebugLogging();
    EXPECT_FALSE(context->GetDebugLogging());
    ASSERT_EQ(notices.notices.size(), 3u);
    for (const SNotice& n : notices.notices) {
        EXPECT_EQ(n.channel, 14u);
        EXPECT_EQ(n.style, 6u);
    }
    EXPECT_EQ(notices.notices[0].shape, "49787('Asset encryption debug logging enabled.')");
    EXPECT_EQ(notices.notices[1].shape,
              "49787('Asset encryption warning: Missing decryption key for content id 42 of "
              "asset type 1')");
    EXPECT_EQ(notices.notices[2].shape, "49787('Asset encryption debug logging disabled.')");
}

TEST_F(GaeFixture, WithoutAConnectionTheRequestIsDroppedOncePerPairAndTheWarningStillShows) {
    CGaeProps props;
    CContext* context = AssetEncryptionClientContext();
    GaeSetGameConnPort(nullptr);  // the default: no game connection yet
    Testing::CLogCapture log;
    context->ToggleDebugLogging();
    for (int i = 0; i < 3; ++i)
        context->ReportMissingKey(1, 7);
    context->ReportMissingKey(1, 8);
    size_t dropped = 0;
    for (const std::string& l : log.Utf8Lines(LOG_ERROR))
        dropped += l.find("dropped") != std::string::npos;
    EXPECT_EQ(dropped, 2u);
    EXPECT_EQ(notices.notices.size(), 5u);  // enabled + four warnings
}

std::vector<u8> PackVoKeys(const std::vector<GAE_SRV_VO_KEY>& keys, u32* wireBytes) {
    GAE_SRV_VO_KEYS msg;
    msg.msgId = GAE_SRV_VO_KEYS_ID;
    msg.count = u8(keys.size());
    msg.keys = keys.data();
    CMsgBuffer buffer;
    const u8* packed = buffer.Pack(s_gaeSrvVoKeys, &msg, sizeof msg, wireBytes);
    return packed ? std::vector<u8>(packed, packed + *wireBytes) : std::vector<u8>();
}

TEST_F(GaeFixture, VoKeysThroughTheMessageLayer) {
    CGaeProps props;
    CContext* context = AssetEncryptionClientContext();
    const u64 secret = 0xDEADBEEFCAFEF00Dull;
    struct SCase {
        std::vector<GAE_SRV_VO_KEY> keys;
        u32 stored;
    };
    std::vector<GAE_SRV_VO_KEY> many;
    for (u32 i = 0; i < 64; ++i)
        many.push_back({1000 + i, secret + i});
    Testing::CLogCapture log;
    SCase cases[] = {
        {{}, 0},
        {{{5, secret}, {5, secret + 1}}, 1},  // the later element wins
        {many, 65},
    };
    for (const SCase& c : cases) {
        u32 wire = 0;
        std::vector<u8> bytes = PackVoKeys(c.keys, &wire);
        ASSERT_FALSE(bytes.empty());
        CMsgBuffer buffer;
        const auto* msg = static_cast<const GAE_SRV_VO_KEYS*>(
            buffer.Unpack(s_gaeSrvVoKeys, bytes.data(), u32(bytes.size())));
        ASSERT_NE(msg, nullptr);
        const size_t count = msg->count;
        EXPECT_EQ(count, c.keys.size());
        EXPECT_TRUE(RecvVoKeys(nullptr, msg));
        EXPECT_EQ(context->GetKeyTable().Count(), c.stored);
    }
    ASSERT_NE(context->GetKeyTable().Find(1, 5), nullptr);
    EXPECT_EQ(*context->GetKeyTable().Find(1, 5), secret + 1);
    EXPECT_EQ(*context->GetKeyTable().Find(1, 1063), secret + 63);
    // One Debug line per element, naming the voice id only; no key in any line.
    std::vector<std::string> lines = log.Utf8Lines(LOG_DEBUG);
    EXPECT_EQ(lines.size(), 66u);
    EXPECT_NE(lines[0].find("[VOKeyMsg] received the key for voiceId 5"), std::string::npos);
    char hex[32], dec[32], hexLow[32];
    for (const auto& k : many) {
        std::snprintf(hex, sizeof hex, "%llx", (unsigned long long)k.key);
        std::snprintf(hexLow, sizeof hexLow, "%x", unsigned(k.key));
        std::snprintf(dec, sizeof dec, "%llu", (unsigned long long)k.key);
        for (const std::string& l : log.Utf8Lines()) {
            std::string lower = l;
            for (char& ch : lower)
                ch = char(std::tolower(ch));
            EXPECT_EQ(lower.find(hex), std::string::npos) << l;
            EXPECT_EQ(lower.find(hexLow), std::string::npos) << l;
            EXPECT_EQ(l.find(dec), std::string::npos) << l;
        }
    }
}

TEST(GaeMessages, LayoutsAndLimits) {
    // 235 unpacked is 10 bytes and round-trips.
    GAE_CLI_KEY_REQUEST request{GAE_CLI_KEY_REQUEST_ID, 1, 0xABCDEF};
    EXPECT_EQ(MsgDefArrayGetDefSize(s_gaeCliKeyRequest), 10u);
    CMsgBuffer pack;
    u32 wire = 0;
    const u8* packed = pack.Pack(s_gaeCliKeyRequest, &request, sizeof request, &wire);
    ASSERT_NE(packed, nullptr);
    std::vector<u8> bytes(packed, packed + wire);
    CMsgBuffer unpack;
    const auto* back = static_cast<const GAE_CLI_KEY_REQUEST*>(
        unpack.Unpack(s_gaeCliKeyRequest, bytes.data(), u32(bytes.size())));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, &request, sizeof request), 0);
    // 749 elements are 12 bytes.
    std::vector<GAE_SRV_VO_KEY> keys = {{1, 2}, {3, 4}};
    u32 voWire = 0;
    std::vector<u8> vo = PackVoKeys(keys, &voWire);
    CMsgBuffer voBuffer;
    const auto* msg = static_cast<const GAE_SRV_VO_KEYS*>(
        voBuffer.Unpack(s_gaeSrvVoKeys, vo.data(), u32(vo.size())));
    ASSERT_NE(msg, nullptr);
    const GAE_SRV_VO_KEY* elements = msg->keys;
    const u8* second = reinterpret_cast<const u8*>(elements) + 12;
    u32 voiceId;
    u64 key;
    std::memcpy(&voiceId, second, 4);
    std::memcpy(&key, second + 4, 8);
    EXPECT_EQ(voiceId, 3u);
    EXPECT_EQ(key, 4u);
    // 65 elements: refused by the message layer both ways.
    std::vector<GAE_SRV_VO_KEY> tooMany(65, GAE_SRV_VO_KEY{1, 1});
    u32 tooManyWire = 0;
    EXPECT_TRUE(PackVoKeys(tooMany, &tooManyWire).empty());
    std::vector<u8> forged = vo;
    forged[2] = 65;  // the count byte after the 16-bit id
    CMsgBuffer forgedBuffer;
    EXPECT_EQ(forgedBuffer.Unpack(s_gaeSrvVoKeys, forged.data(), u32(forged.size())), nullptr);
}

}  // namespace
