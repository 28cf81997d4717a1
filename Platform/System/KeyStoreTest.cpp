// The file-backed key store: values by name and type, names without regard to case, refused
// names and sizes, and the files it leaves in the user's data folder.
#include "Platform/System/KeyStore.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

class KeyStoreFixture : public ::testing::Test {
protected:
    Testing::CTempDir m_dir;
    Testing::CEnvVar m_xdg{"XDG_DATA_HOME", m_dir.Path().c_str()};

    std::string UserFolder() const { return m_dir.Path() + "/Ov2/Registry/CurrentUser"; }
};

TEST_F(KeyStoreFixture, ADwordGoesToItsKeysFolderAsFourLittleEndianBytes) {
    ASSERT_TRUE(SysValueSetDword(SYS_KEY_CURRENT_USER, "Software\\Microsoft\\Windows",
                                 "Keyboard Mapping", 0x11223344));
    EXPECT_EQ(m_dir.ReadFile("Ov2/Registry/CurrentUser/k_software/k_microsoft/k_windows/"
                             "v_keyboard mapping.dword"),
              std::string("\x44\x33\x22\x11", 4));
    u32 value = 0;
    // Key parts and value names compare without regard to ASCII case.
    EXPECT_TRUE(SysValueGetDword(SYS_KEY_CURRENT_USER, "SOFTWARE\\microsoft\\WINDOWS",
                                 "keyboard mapping", &value));
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_TRUE(SysKeyExists(SYS_KEY_CURRENT_USER, "software\\microsoft"));
    EXPECT_TRUE(SysKeyExists(SYS_KEY_CURRENT_USER, ""));
    // The other root is another folder.
    EXPECT_FALSE(SysValueGetDword(SYS_KEY_LOCAL_MACHINE, "software\\microsoft\\windows",
                                  "keyboard mapping", &value));
}

TEST_F(KeyStoreFixture, ReadsAnswerOnlyForTheValueAsItIs) {
    const char* key = "software\\ov";
    ASSERT_TRUE(SysValueSet(SYS_KEY_CURRENT_USER, key, "text", SYS_VALUE_SZ, "abc", 3));
    ASSERT_TRUE(SysValueSet(SYS_KEY_CURRENT_USER, key, "short", SYS_VALUE_DWORD, "\1\2", 2));
    ASSERT_TRUE(SysValueSet(SYS_KEY_CURRENT_USER, key, "", SYS_VALUE_BINARY, "\xFF", 1));
    u32 value = 7;
    struct {
        const char* key;
        const char* name;
    } const missing[] = {
        {key, "text"},                // another type
        {key, "short"},               // a DWORD of the wrong size
        {key, "absent"},              // no such value
        {"software\\other", "text"},  // no such key
        {key, ""},                    // the default value is binary
    };
    for (const auto& row : missing) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(SysValueGetDword(SYS_KEY_CURRENT_USER, row.key, row.name, &value));
        EXPECT_EQ(value, 7u);
    }

    ESysValueType type = SYS_VALUE_NONE;
    char buffer[8] = {};
    u32 bytes = 2;
    EXPECT_FALSE(SysValueGet(SYS_KEY_CURRENT_USER, key, "TEXT", &type, buffer, &bytes));
    EXPECT_EQ(bytes, 3u);  // the size it needs
    EXPECT_EQ(buffer[0], 0);
    bytes = sizeof(buffer);
    EXPECT_TRUE(SysValueGet(SYS_KEY_CURRENT_USER, key, "TEXT", &type, buffer, &bytes));
    EXPECT_EQ(type, SYS_VALUE_SZ);
    EXPECT_EQ(std::string(buffer, bytes), "abc");
    bytes = 0;
    EXPECT_TRUE(SysValueGet(SYS_KEY_CURRENT_USER, key, "", &type, nullptr, &bytes));
    EXPECT_EQ(type, SYS_VALUE_BINARY);
    EXPECT_EQ(bytes, 1u);

    // Setting another type replaces the value.
    ASSERT_TRUE(SysValueSetDword(SYS_KEY_CURRENT_USER, key, "Text", 5));
    EXPECT_TRUE(SysValueGetDword(SYS_KEY_CURRENT_USER, key, "text", &value));
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(m_dir.ReadFile("Ov2/Registry/CurrentUser/k_software/k_ov/v_text.sz"), "");
    EXPECT_TRUE(SysValueDelete(SYS_KEY_CURRENT_USER, key, "text"));
    EXPECT_FALSE(SysValueGetDword(SYS_KEY_CURRENT_USER, key, "text", &value));
    EXPECT_FALSE(SysValueDelete(SYS_KEY_CURRENT_USER, key, "text"));
}

TEST_F(KeyStoreFixture, NamesThatCannotBeNamesAreRefusedAndMakeNothing) {
    struct {
        const char* key;
        const char* name;
    } const refused[] = {
        {"..", "v"},
        {"software\\..\\..", "v"},
        {"a\\.", "v"},
        {"a/b", "v"},
        {"\\a", "v"},
        {"a\\", "v"},
        {"a\\\\b", "v"},
        {"a\x01", "v"},
        {"a", "x/y"},
        {"a", ".."},
        {"a", "\x7F"},
        {nullptr, "v"},
        {"a", nullptr},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.key ? row.key : "(null)");
        EXPECT_FALSE(SysValueSetDword(SYS_KEY_CURRENT_USER, row.key, row.name, 1));
    }
    EXPECT_FALSE(SysValueSetDword(SYS_KEY_ROOTS, "a", "v", 1));
    EXPECT_FALSE(SysValueSet(SYS_KEY_CURRENT_USER, "a", "v", SYS_VALUE_NONE, "x", 1));
    EXPECT_FALSE(SysKeyDelete(SYS_KEY_CURRENT_USER, ""));
    // Nothing was made, not even the root folder.
    struct stat st;
    EXPECT_NE(stat((m_dir.Path() + "/Ov2").c_str(), &st), 0);
}

TEST_F(KeyStoreFixture, AKeyGoesWithItsSubKeysAndValues) {
    ASSERT_TRUE(SysValueSetDword(SYS_KEY_CURRENT_USER, "a\\b\\c", "v", 1));
    ASSERT_TRUE(SysValueSetDword(SYS_KEY_CURRENT_USER, "a", "w", 2));
    ASSERT_TRUE(SysKeyCreate(SYS_KEY_CURRENT_USER, "a\\empty"));
    EXPECT_TRUE(SysKeyExists(SYS_KEY_CURRENT_USER, "a\\EMPTY"));
    EXPECT_TRUE(SysKeyDelete(SYS_KEY_CURRENT_USER, "A"));
    EXPECT_FALSE(SysKeyExists(SYS_KEY_CURRENT_USER, "a"));
    EXPECT_FALSE(SysKeyDelete(SYS_KEY_CURRENT_USER, "a"));
    u32 value;
    EXPECT_FALSE(SysValueGetDword(SYS_KEY_CURRENT_USER, "a\\b\\c", "v", &value));
}

TEST_F(KeyStoreFixture, FilesThatAreNotValuesAreNotRead) {
    ASSERT_TRUE(SysKeyCreate(SYS_KEY_CURRENT_USER, "k"));
    const std::string folder = "Ov2/Registry/CurrentUser/k_k/";
    // Too large for a value, and a folder under a value's name.
    m_dir.WriteFile(folder + "v_big.bin", std::string(SYS_VALUE_MAX_BYTES + 1, 'x'));
    ASSERT_EQ(mkdir((UserFolder() + "/k_k/v_dir.dword").c_str(), 0700), 0);
    Testing::CLogCapture log;
    u32 bytes = 0;
    EXPECT_FALSE(SysValueGet(SYS_KEY_CURRENT_USER, "k", "big", nullptr, nullptr, &bytes));
    u32 value;
    EXPECT_FALSE(SysValueGetDword(SYS_KEY_CURRENT_USER, "k", "dir", &value));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "v_big.bin"));
    // A value of the largest size is kept.
    m_dir.WriteFile(folder + "v_big.bin", std::string(SYS_VALUE_MAX_BYTES, 'x'));
    EXPECT_TRUE(SysValueGet(SYS_KEY_CURRENT_USER, "k", "big", nullptr, nullptr, &bytes));
    EXPECT_EQ(bytes, SYS_VALUE_MAX_BYTES);
}

}  // namespace
