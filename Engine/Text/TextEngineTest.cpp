// Engine/Text/TextEngineTest.cpp
// The text database in a real archive with a mounted manifest, loaded through the asset service.
#include "Engine/Text/TextEngine.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Thread.h"
#include "Engine/Text/Testing/TextDbTesting.h"
#include "Engine/Text/Testing/TextTesting.h"
#include "Engine/Text/TextCoded.h"
#include "Engine/Text/TextLang.h"
#include "Engine/Text/TextPack.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/Asset.h"
#include "Services/File3/FileLayer.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct SResult {
    u32 param;
    std::u16string text;
};
std::vector<SResult> g_results;

void OnText(u32 param, const wchar* text) {
    g_results.push_back({param, text});
}
void OnOther(u32 param, const wchar* text) {
    g_results.push_back({param + 1000, text});
}

constexpr u32 KEY_ID = 77;
constexpr u64 KEY = 0x0123456789ABCDEFull;

// libcrypto's RC4 with an 8-byte key over UTF-16LE bytes.
std::u16string OracleRc4(const std::u16string& text, u64 key) {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    EXPECT_TRUE(legacy && base);
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    u8 k[8];
    for (int i = 0; i < 8; ++i)
        k[i] = u8(key >> (8 * i));
    std::vector<u8> in(text.size() * 2), out(text.size() * 2 + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        in[2 * i] = u8(text[i]);
        in[2 * i + 1] = u8(text[i] >> 8);
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, rc4, nullptr, nullptr, nullptr, 1);
    EVP_CIPHER_CTX_set_key_length(ctx, 8);
    EVP_CipherInit_ex(ctx, nullptr, nullptr, k, nullptr, 1);
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(rc4);
    std::u16string result(text.size(), 0);
    for (size_t i = 0; i < text.size(); ++i)
        result[i] = wchar(out[2 * i] | out[2 * i + 1] << 8);
    return result;
}

struct TextDbFixture : ::testing::Test {
    Testing::CTempDir dir;
    CTextDbFixture db;
    std::u16string secret = u"The hidden line";

    static TextPackEntry Entry(u32 id, const std::u16string& text) {
        TextPackEntry e;
        e.textId = id;
        e.text = text;
        return e;
    }

    void SetUp() override {
        ThreadRoleSetCurrent(THREAD_ROLE_CLIENT_CONTEXT);
        LangReset();
        g_results.clear();
        CTextDbFixture::SLanguage english{LANGUAGE_ENGLISH, 0x30000, 0x30010, {}, {}};
        english.entries = {Entry(0x100001, u"Hello"),
                           Entry(0x100002, u"%num1% and %str2% with %str3%"),
                           Entry(0x100003, u"[an] %str1%"),
                           Entry(0x100004, u"Voice line"),
                           Entry(0x100009, secret),
                           Entry(0x100100, u"[M]sword"),
                           Entry(0x100101, u"[F]apple"),
                           Entry(0x100102, u"You have %num1%[PLUR] coin[s]")};
        english.entries[2].voiceId = 5551;
        english.entries[4].keyId = KEY_ID;
        TextPackCipher(&english.entries[4].text, KEY);
        EXPECT_EQ(english.entries[4].text, OracleRc4(secret, KEY));
        english.voices = {{0x100004, TEXT_VOICE_DIRECT, 61, 62},
                          {0x100005, 2, 71, 72},
                          {0x100005, 3, 81, 82}};
        CTextDbFixture::SLanguage french{LANGUAGE_FRENCH, 0x30001, 0x30020, {}, {}};
        french.entries = {Entry(0x100001, u"Bonjour"), Entry(0x100100, u"[M]épée")};
        std::string error;
        ASSERT_TRUE(db.Start(dir.Path(), {english, french}, &error)) << error;
        ASSERT_EQ(ManifestFindFileIdByName(u"Text-en"), 0x30000u);
    }
    void TearDown() override {
        db.Stop();
        LangReset();
        ThreadRoleSet(THREAD_ROLE_CLIENT_CONTEXT, 0);
    }

    bool AdvanceUntil(size_t results) {
        return Testing::WaitUntil([&] {
            TextAdvance(16);
            return g_results.size() >= results;
        });
    }
    std::string Decoded(const wchar* coded) {
        size_t before = g_results.size();
        TextDecodeCoded(coded, OnText, 1);
        EXPECT_TRUE(AdvanceUntil(before + 1));
        return g_results.size() > before ? Testing::Utf8(g_results[before].text) : "";
    }
};

TEST_F(TextDbFixture, ResultsArriveOnlyFromAdvanceInRequestOrder) {
    TextDecodeCoded(TextMakeStr(0x100001), OnText, 1);
    TextDecodeCoded(TextMakeStr(0x100100), OnText, 2);
    TextDecodeCoded(TextMakeStr(0x100004), OnText, 3);
    EXPECT_TRUE(g_results.empty());
    ASSERT_TRUE(AdvanceUntil(3));
    ASSERT_EQ(g_results.size(), 3u);
    // The blocks load on their own; a request may finish before an earlier one that waits.
    std::map<u32, std::u16string> byParam;
    for (const SResult& result : g_results)
        byParam[result.param] = result.text;
    EXPECT_EQ(byParam, (std::map<u32, std::u16string>{
                           {1, u"Hello"}, {2, u"sword"}, {3, u"Voice line"}}));
    // Cached blocks: still never inside the request, and one pass delivers in request order.
    g_results.clear();
    TextDecodeCoded(TextMakeStr(0x100004), OnText, 4);
    TextDecodeCoded(TextMakeStr(0x100001), OnText, 5);
    TextDecodeCoded(TextMakeStr(0x100100), OnText, 6);
    EXPECT_TRUE(g_results.empty());
    TextEndFrame();
    ASSERT_EQ(g_results.size(), 3u);
    EXPECT_EQ(g_results[0].param, 4u);
    EXPECT_EQ(g_results[0].text, u"Voice line");
    EXPECT_EQ(g_results[1].param, 5u);
    EXPECT_EQ(g_results[1].text, u"Hello");
    EXPECT_EQ(g_results[2].param, 6u);
    EXPECT_EQ(g_results[2].text, u"sword");
}

TEST_F(TextDbFixture, CancelRemovesEveryRequestWithThePair) {
    TextDecodeCoded(TextMakeStr(0x100001), OnText, 5);
    TextDecodeCoded(TextMakeStr(0x100100), OnText, 5);
    TextDecodeCoded(TextMakeStr(0x100001), OnText, 6);
    TextDecodeCoded(TextMakeStr(0x100001), OnOther, 5);
    TextDecodeCancel(OnText, 5);
    TextDecodeCancel(OnText, 99);  // unknown: nothing happens
    ASSERT_TRUE(AdvanceUntil(2));
    TextEndFrame();
    ASSERT_EQ(g_results.size(), 2u);
    EXPECT_EQ(g_results[0].param, 6u);
    EXPECT_EQ(g_results[1].param, 1005u);
}

TEST_F(TextDbFixture, PlaceholdersWithNestedParametersAndFixups) {
    EXPECT_EQ(Decoded(TextMakeStrParams(0x100002, TEXT_PARAM_NUM1, -42, TEXT_PARAM_STR1 + 1,
                                        u"[Bob]", TEXT_PARAM_CODED1 + 2,
                                        TextMakeStrParams(0x100003, TEXT_PARAM_CODED1,
                                                          TextMakeStr(0x100101), 0),
                                        0)),
              "-42 and [Bob] with an apple");
    EXPECT_EQ(Decoded(TextMakeStrParams(0x100102, TEXT_PARAM_NUM1, 3, 0)), "You have 3 coins");
    EXPECT_EQ(Decoded(TextConcatCoded(TextMakeStr(0x100001), TextMakeStr(0x100100))),
              "Hellosword");
    EXPECT_EQ(Decoded(TextLiteralToCoded(u"plain")), "[49787]");  // no quoted text installed
}

TEST_F(TextDbFixture, LanguageAndAlternateLanguage) {
    ASSERT_TRUE(LangSet(LANGUAGE_FRENCH, LANGUAGE_USE_TEXT));
    EXPECT_EQ(Decoded(TextMakeStr(0x100001)), "Bonjour");
    EXPECT_EQ(Decoded(TextMakeStr(0x100100)), "épée");
    LangAlternateBegin();
    EXPECT_EQ(Decoded(TextMakeStr(0x100001)), "Hello");
    LangAlternateEnd();
    EXPECT_EQ(Decoded(TextMakeStr(0x100001)), "Bonjour");
}

TEST_F(TextDbFixture, AnEncipheredEntryWaitsForItsKey) {
    TextDecodeCoded(TextMakeStr(0x100009), OnText, 1);
    TextDecodeCoded(TextMakeStr(0x100001), OnText, 2);
    ASSERT_TRUE(AdvanceUntil(1));
    for (int i = 0; i < 5; ++i)
        TextAdvance(16);
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].param, 2u);
    TextSetKey(KEY_ID, KEY);
    ASSERT_TRUE(AdvanceUntil(2));
    EXPECT_EQ(g_results[1].text, secret);
    // A cancelled waiting request is never called.
    TextEngineShutdown();
    TextDecodeCoded(TextMakeStr(0x100009), OnText, 3);
    TextDecodeCancel(OnText, 3);
    TextSetKey(KEY_ID, KEY);
    for (int i = 0; i < 5; ++i)
        TextAdvance(16);
    EXPECT_EQ(g_results.size(), 2u);
}

TEST_F(TextDbFixture, MissingIdsDebugModeAndIdDisplay) {
    Testing::CLogCapture log;
    EXPECT_EQ(Decoded(TextMakeStr(0x100077)), "[1048695]");
    EXPECT_EQ(Decoded(TextMakeStr(0x100077)), "[1048695]");
    EXPECT_EQ(Decoded(TextMakeStr(0x999999)), "[10066329]");  // no block
    size_t lines = 0;
    for (const std::string& l : log.Utf8Lines(LOG_ERROR))
        lines += l.find("1048695") != std::string::npos;
    EXPECT_EQ(lines, 1u);
    TextSetDebugMode(0);
    EXPECT_EQ(Decoded(TextMakeStr(0x100001)), "[1048577]Hello");
    TextSetDebugMode(1);
    TextToggleIdDisplay();
    EXPECT_EQ(Decoded(TextMakeStr(0x100001)), "1048577");
    TextToggleIdDisplay();
    EXPECT_EQ(Decoded(TextMakeStr(0x100001)), "Hello");
}

TEST_F(TextDbFixture, DamagedCodedStringsDecodeAsFarAsTheyGo) {
    Testing::CLogCapture log;
    // Text id 1 (two units) with a literal that is never closed: the id still decodes.
    const wchar broken[] = {0x8000 | 0x100, 0x100 + 1, 256 + 7, u'x', 0};
    EXPECT_EQ(Decoded(broken), "[1]");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "damaged coded string"));
}

TEST_F(TextDbFixture, Voices) {
    EXPECT_EQ(Decoded(TextMakeStr(0x100003)), "a(n) ");
    EXPECT_EQ(TextGetVoiceId(0x100003), 5551u);
    EXPECT_EQ(TextGetVoiceId(0x100001), 0u);
    u32 a = 9, b = 9;
    TextGetVoiceIds(0x100003, 2, 1, &a, &b);  // a fixed primary voice: no secondary
    EXPECT_EQ(a, 5551u);
    EXPECT_EQ(b, 0u);
    TextGetVoiceIds(0x100005, 2, 1, &a, &b);
    EXPECT_EQ(a, 71u);
    EXPECT_EQ(b, 72u);
    TextGetSpeechAssets(0x100004, 3, 0, &a, &b);  // the direct entry
    EXPECT_EQ(a, 61u);
    EXPECT_EQ(b, 62u);
    TextGetSpeechAssets(0x100005, 3, 1, &a, &b);
    EXPECT_EQ(a, 81u);
    EXPECT_EQ(b, 82u);
    TextGetSpeechAssets(0x100005, 3, 0, &a, &b);  // second only for gender 1
    EXPECT_EQ(a, 81u);
    EXPECT_EQ(b, 0u);
    TextGetSpeechAssets(0x100005, 4, 1, &a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
}

TEST(TextEngineContract, DecodeArgumentsAssert) {
    const wchar empty[] = {0};
    const wchar low[] = {0x20, 0};
    EXPECT_ASSERT(TextDecodeCoded(nullptr, OnText, 0), "codedString");
    EXPECT_ASSERT(TextDecodeCoded(empty, OnText, 0), "codedString[0]");
    EXPECT_ASSERT(TextDecodeCoded(TextMakeStr(1), nullptr, 0), "resultFunc");
    EXPECT_ASSERT(TextDecodeCoded(low, OnText, 0), "(codedString[0] & 0x7FFF) >= 256");
    TextEngineShutdown();
}

TEST(TextPackFormat, RoundTripAndEveryTruncationFails) {
    std::vector<TextPackEntry> entries(2);
    entries[0].textId = 5;
    entries[0].text = u"abc";
    entries[1].textId = 6;
    entries[1].keyId = 3;
    entries[1].voiceId = 8;
    entries[1].flags = 1;
    entries[1].text = u"";
    std::vector<u8> bytes;
    TextPackWriteBlock(entries, &bytes);
    std::vector<TextPackEntry> back;
    ASSERT_TRUE(TextPackReadBlock(bytes.data(), u32(bytes.size()), &back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].text, u"abc");
    EXPECT_EQ(back[1].keyId, 3u);
    EXPECT_EQ(back[1].voiceId, 8u);
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(TextPackReadBlock(bytes.data(), u32(n), &back)) << n;
    TextPackIndex index;
    index.language = 3;
    index.blocks = {{1, 2}, {3, 4}};
    index.voices = {{1, 2, 3, 4}};
    TextPackWriteIndex(index, &bytes);
    TextPackIndex readIndex;
    ASSERT_TRUE(TextPackReadIndex(bytes.data(), u32(bytes.size()), &readIndex));
    EXPECT_EQ(readIndex.language, 3u);
    EXPECT_EQ(readIndex.blocks, index.blocks);
    ASSERT_EQ(readIndex.voices.size(), 1u);
    EXPECT_EQ(readIndex.voices[0].second, 4u);
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(TextPackReadIndex(bytes.data(), u32(n), &readIndex)) << n;
}

}  // namespace
