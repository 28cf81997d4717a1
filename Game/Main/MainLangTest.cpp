// Game/Main/MainLangTest.cpp
#include "Game/Main/Main.h"

#include "Core/Collections/HashKey.h"
#include "Testing/Testing.h"

#include <sys/resource.h>

namespace {

struct LocaleCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    u32 language;
    u32 codePage;
};

// The first variable that is set wins, as the C library reads them.
const LocaleCase kLocales[] = {
    {nullptr, nullptr, "de_DE.UTF-8", 3, 1252},
    {nullptr, nullptr, "fr_CA", 2, 1252},
    {nullptr, nullptr, "es_ES.UTF-8", 4, 1252},
    {nullptr, nullptr, "ca_ES", 4, 1252},
    {nullptr, nullptr, "eu_ES", 4, 1252},
    {nullptr, nullptr, "gl_ES", 4, 1252},
    {nullptr, nullptr, "zh_TW.UTF-8", 5, 950},
    {nullptr, nullptr, "zh_CN", 5, 936},
    {nullptr, nullptr, "ko_KR", 0, 949},
    {nullptr, nullptr, "ja_JP", 0, 932},
    {nullptr, nullptr, "ru_RU", 0, 1251},
    {nullptr, nullptr, "pl_PL", 0, 1250},
    {nullptr, nullptr, "C", 0, 1252},
    {nullptr, nullptr, nullptr, 0, 1252},
    {nullptr, "fr_FR", "de_DE", 2, 1252},
    {"de_AT", "fr_FR", "es_ES", 3, 1252},
    {"", "fr_FR", "de_DE", 2, 1252},  // empty counts as unset
};

TEST(MainLanguage, FromTheLocaleVariables) {
    for (const LocaleCase& c : kLocales) {
        Testing::CEnvVar all("LC_ALL", c.lcAll), messages("LC_MESSAGES", c.lcMessages),
            lang("LANG", c.lang);
        EXPECT_EQ(LanguageFromSystem(), c.language) << (c.lang ? c.lang : "(unset)");
        EXPECT_EQ(SystemCodePage(), c.codePage) << (c.lang ? c.lang : "(unset)");
        EXPECT_EQ(LanguageFromSystemCodePage(), LanguageFromCodePage(c.codePage));
    }
}

TEST(MainLanguage, CodePageTables) {
    const std::pair<u32, u32> fromCodePage[] = {{932, 5},  {936, 4},  {949, 2}, {950, 3},
                                                {1250, 6}, {1251, 7}, {1252, 1}, {437, 0},
                                                {0, 0},    {65001, 0}};
    for (auto [codePage, cls] : fromCodePage)
        EXPECT_EQ(LanguageFromCodePage(codePage), cls) << codePage;
    const u32 toCodePage[] = {1252, 949, 1252, 1252, 1252, 936, 1252, 1252};
    for (u32 language = 0; language < 8; ++language)
        EXPECT_EQ(CodePageFromLanguage(language), toCodePage[language]) << language;
}

TEST(MainSeed, HashesTheTwoWordsOfTheSystemTime) {
    // a = low(t >> 10) ^ ~low(t); b = ~high(t) ^ low(t); each hashed as four bytes from the
    // byte hash's seed.
    const u64 t = 0x01D9A1B2C3D4E5F6ull;
    const u32 a = u32(t >> 10) ^ ~u32(t);
    const u32 b = ~u32(t >> 32) ^ u32(t);
    const u8 aBytes[4] = {u8(a), u8(a >> 8), u8(a >> 16), u8(a >> 24)};
    const u8 bBytes[4] = {u8(b), u8(b >> 8), u8(b >> 16), u8(b >> 24)};
    u32 seedA = 0, seedB = 0;
    MainSeedRandom(t, &seedA, &seedB);
    EXPECT_EQ(seedA, HashBytesContinue(0x325D1EAE, aBytes, 4));
    EXPECT_EQ(seedB, HashBytesContinue(0x325D1EAE, bBytes, 4));
    MainSeedRandom(t + 1, &seedA, &seedB);
    EXPECT_NE(seedA, HashBytesContinue(0x325D1EAE, aBytes, 4));
}

TEST(MainStartupProtection, TheStackIsNotExecutable) {
    EXPECT_TRUE(ProcessSetDep(true));
    FILE* f = fopen("/proc/self/maps", "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    bool sawStack = false;
    while (fgets(line, sizeof(line), f)) {
        if (strstr(line, "[stack]")) {
            sawStack = true;
            char perms[5] = {};
            sscanf(line, "%*s %4s", perms);
            EXPECT_EQ(perms[2], '-') << line;
        }
    }
    fclose(f);
    EXPECT_TRUE(sawStack);
}

}  // namespace
