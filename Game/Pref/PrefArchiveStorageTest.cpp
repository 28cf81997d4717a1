// Game/Pref/PrefArchiveStorageTest.cpp
#include "Game/Pref/Pref.h"
#include "Game/Pref/PrefStorageFormat.h"

#include "Services/Archive3/Archive.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Text(const TArray<u8>& a) {
    return std::string(reinterpret_cast<const char*>(a.Ptr()), a.Count());
}

class PrefArchiveStorageTest : public ::testing::Test {
protected:
    void SetUp() override { Reopen(); }
    void TearDown() override {
        FileArchiveSetShared(0);
        CRefCounted::Release(m_archive);
    }
    void Reopen() {
        CRefCounted::Release(m_archive);
        m_archive = CArchive::Open(Testing::Wide(m_dir.File("Local.dat")).c_str(), 101,
                                   ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_archive);
    }
    // What a read gives: the bytes, or "-" for nothing.
    std::string ReadBack(IPrefStorage& storage, EPrefLocation location, const char16_t* account,
                         const char16_t* character) {
        TArray<u8> out;
        if (!storage.Read(location, account, character, &out))
            return out.Count() ? "nothing, but bytes" : "-";
        return Text(out);
    }
    bool Save(IPrefStorage& storage, const char16_t* account, const char16_t* character,
              const std::string& bytes) {
        return storage.Write(PREF_LOCATION_CHARACTER, account, character, bytes.data(),
                             u32(bytes.size()));
    }

    Testing::CTempDir m_dir;
    CArchive* m_archive = nullptr;
};

TEST_F(PrefArchiveStorageTest, KeepsEachLocationAndOwnerApartInTheLocalFiles) {
    const struct {
        EPrefLocation location;
        const char16_t* account;
        const char16_t* character;
        std::string bytes;
        std::string readBack;  // the account file caches one account: the last one written
    } cases[] = {
        {PREF_LOCATION_LOCAL, nullptr, nullptr, "local", "local"},
        {PREF_LOCATION_ACCOUNT, u"a@example.org", nullptr, "account a", "-"},
        {PREF_LOCATION_ACCOUNT, u"b@example.org", nullptr, "account b", "account b"},
        {PREF_LOCATION_CHARACTER, u"a@example.org", u"Hero", "a's hero", "a's hero"},
        {PREF_LOCATION_CHARACTER, u"b@example.org", u"Hero", "b's hero", "b's hero"},
        {PREF_LOCATION_CHARACTER, u"a@example.org", u"Sidekick", "", ""},
    };
    {
        CPrefArchiveStorage storage(m_archive);
        for (const auto& c : cases)
            ASSERT_TRUE(storage.Write(c.location, c.account, c.character, c.bytes.data(),
                                      u32(c.bytes.size())));
    }
    // Committed: a fresh open reads them.
    Reopen();
    CPrefArchiveStorage storage(m_archive);
    for (const auto& c : cases)
        EXPECT_EQ(ReadBack(storage, c.location, c.account, c.character), c.readBack) << c.bytes;
    EXPECT_EQ(ReadBack(storage, PREF_LOCATION_CHARACTER, u"a@example.org", u"Other"), "-");
    EXPECT_EQ(ReadBack(storage, PREF_LOCATION_CHARACTER, u"c@example.org", u"Hero"), "-");
    for (u32 id : {PREF_LOCAL_FILE_ID, PREF_ACCOUNT_FILE_ID, PREF_DIRECTORY_FILE_ID,
                   PREF_CHARACTER_FIRST_ID, PREF_CHARACTER_FIRST_ID + 1, PREF_CHARACTER_FIRST_ID + 2})
        EXPECT_TRUE(m_archive->HasFile(id)) << id;
    EXPECT_FALSE(m_archive->HasFile(PREF_CHARACTER_FIRST_ID + 3));
    // The local location is the pack file as it is.
    TArray<u8> raw;
    ASSERT_TRUE(m_archive->ReadFile(PREF_LOCAL_FILE_ID, 0, &raw));
    EXPECT_EQ(Text(raw), "local");
    // A save again keeps the character's file.
    ASSERT_TRUE(Save(storage, u"a@example.org", u"Hero", "a's hero, later"));
    EXPECT_EQ(ReadBack(storage, PREF_LOCATION_CHARACTER, u"a@example.org", u"Hero"),
              "a's hero, later");
    EXPECT_FALSE(m_archive->HasFile(PREF_CHARACTER_FIRST_ID + 3));
    // No archive writes while they are not allowed.
    FileArchiveSetShared(1);
    EXPECT_FALSE(storage.Write(PREF_LOCATION_LOCAL, nullptr, nullptr, "x", 1));
    EXPECT_FALSE(Save(storage, u"a@example.org", u"New", "x"));
}

TEST_F(PrefArchiveStorageTest, DamagedDirectoriesNeverHandOutAnotherOwnersRecords) {
    CPrefArchiveStorage storage(m_archive);
    const char16_t* names[] = {u"Ann", u"Bob", u"Cy"};
    for (const char16_t* n : names)
        ASSERT_TRUE(Save(storage, u"acct", n, "records of " + Testing::Utf8(n)));
    TArray<u8> directory;
    ASSERT_TRUE(m_archive->ReadFile(PREF_DIRECTORY_FILE_ID, 0, &directory));
    const std::string good = Text(directory);
    // Every cut and every flipped byte: each character reads its own records or nothing.
    std::vector<std::string> damaged;
    for (size_t cut = 0; cut < good.size(); ++cut)
        damaged.push_back(good.substr(0, cut));
    for (size_t at = 0; at < good.size(); ++at) {
        damaged.push_back(good);
        damaged.back()[at] ^= (at % 2 ? 0x01 : 0x80);
    }
    Testing::CLogCapture log;
    for (const std::string& d : damaged) {
        ASSERT_TRUE(m_archive->WriteFile(PREF_DIRECTORY_FILE_ID, PREF_DIRECTORY_FILE_ID, 0,
                                         d.data(), u32(d.size())));
        for (const char16_t* n : names) {
            const std::string got = ReadBack(storage, PREF_LOCATION_CHARACTER, u"acct", n);
            EXPECT_TRUE(got == "-" || got == "records of " + Testing::Utf8(n))
                << Testing::Utf8(n) << " got '" << got << "'";
        }
    }
    EXPECT_TRUE(log.Contains(LOG_ERROR, "the character directory is damaged"));
    // A save over a damaged directory starts a new one and leaves the files it cannot reach.
    ASSERT_TRUE(m_archive->WriteFile(PREF_DIRECTORY_FILE_ID, PREF_DIRECTORY_FILE_ID, 0, "PRFD", 4));
    ASSERT_TRUE(Save(storage, u"acct", u"Dee", "records of Dee"));
    EXPECT_EQ(ReadBack(storage, PREF_LOCATION_CHARACTER, u"acct", u"Dee"), "records of Dee");
    EXPECT_TRUE(m_archive->HasFile(PREF_CHARACTER_FIRST_ID + 3));
    // An account file of another owner is not read as this one's.
    ASSERT_TRUE(storage.Write(PREF_LOCATION_ACCOUNT, u"acct", nullptr, "mine", 4));
    TArray<u8> foreign;
    ASSERT_TRUE(PrefOwnedEncode(u"other", nullptr, "theirs", 6, &foreign));
    ASSERT_TRUE(m_archive->WriteFile(PREF_ACCOUNT_FILE_ID, PREF_ACCOUNT_FILE_ID, 0, foreign.Ptr(),
                                     foreign.Count()));
    EXPECT_EQ(ReadBack(storage, PREF_LOCATION_ACCOUNT, u"acct", nullptr), "-");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "holds no records of this owner"));
}

TEST_F(PrefArchiveStorageTest, AFullRangeGivesTheLeastRecentlySavedIdAway) {
    // Three ids; the middle one holds a file no directory row reaches.
    ASSERT_TRUE(m_archive->WriteFile(0x101, 0x101, 0, "orphan", 6, ARCHIVE_WRITE_COMMIT));
    CPrefArchiveStorage storage(m_archive, 0x100, 0x102);
    ASSERT_TRUE(Save(storage, u"acct", u"Ann", "Ann"));  // 0x100
    ASSERT_TRUE(Save(storage, u"acct", u"Bob", "Bob"));  // 0x102: 0x101 is not free
    ASSERT_TRUE(Save(storage, u"acct", u"Cy", "Cy"));    // 0x101: the orphan gives way
    TArray<u8> out;
    ASSERT_TRUE(m_archive->ReadFile(0x101, 0, &out));
    EXPECT_NE(Text(out), "orphan");
    // Ann saves again, so Bob is now the one saved longest ago.
    ASSERT_TRUE(Save(storage, u"acct", u"Ann", "Ann again"));
    Testing::CLogCapture log;
    ASSERT_TRUE(Save(storage, u"acct", u"Dee", "Dee"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "local file 0x102 is reused"));
    const struct {
        const char16_t* name;
        std::string readBack;
    } cases[] = {{u"Ann", "Ann again"}, {u"Bob", "-"}, {u"Cy", "Cy"}, {u"Dee", "Dee"}};
    for (const auto& c : cases)
        EXPECT_EQ(ReadBack(storage, PREF_LOCATION_CHARACTER, u"acct", c.name), c.readBack)
            << Testing::Utf8(c.name);
    EXPECT_FALSE(m_archive->HasFile(0x103));
}

}  // namespace
