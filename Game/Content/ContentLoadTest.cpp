// Game/Content/ContentLoadTest.cpp
// Content sets read through the asset service from the content archive.
#include "Game/Content/Content.h"
#include "Game/Content/ContentInternal.h"

#include "Core/Platform/Thread.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Asset/Asset.h"
#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Content;

namespace {

struct ArchiveLoadFixture : ::testing::Test {
    Testing::CTempDir dir;
    CArchive* local = nullptr;
    CArchive* main = nullptr;

    void SetUp() override {
        local = CArchive::Open(Testing::Wide(dir.File("Local.dat")).c_str(), 101,
                               ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        main = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101,
                              ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, 0xFFF));
        MultiArchiveSetMainArchive(main);
        AssetPlatformStartup();
    }
    void TearDown() override {
        AssetPlatformShutdown();
        ArtCatalogDestroy();
        MultiManifestShutdown();
        MultiArchiveShutdown();
        CRefCounted::Release(local);
        CRefCounted::Release(main);
    }
    void Store(u32 fileId, const CContentSetWriter& w) {
        TArray<u8> image;
        ASSERT_TRUE(w.Write(&image));
        main->WriteFile(fileId, fileId, 0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT);
    }
};

struct CountingObserver : IContentObserver {
    u32 common = 0, loaded = 0, reloaded = 0;
    void OnCommonContentLoaded() override { ++common; }
    void OnContentLoaded() override { ++loaded; }
    void OnContentReloaded() override { ++reloaded; }
};

TEST_F(ArchiveLoadFixture, SetsReadAsynchronouslyAndSwapInAtPoll) {
    NamedDef title{};
    title.obj.type = CONTENT_TYPE_TITLE;
    title.obj.dataId = 5;
    memset(title.obj.guid, 9, 16);
    CContentSetWriter w;
    w.Add(CONTENT_TYPE_TITLE, &title);
    Store(0x9000, w);
    main->WriteFile(0x9001, 0x9001, 0, "not a pack", 10, ARCHIVE_WRITE_COMMIT);

    CContext context;
    CountingObserver observer;
    context.AddObserver(&observer);
    context.LoadSet(CONTENT_SET_COMMON, 0x9000);
    // Nothing changes before Poll swaps the set in on this thread.
    EXPECT_FALSE(context.IsCommonContentLoaded());
    EXPECT_EQ(observer.common, 0u);
    ASSERT_TRUE(Testing::WaitUntil([&] { return !context.Poll(); }));
    EXPECT_TRUE(context.IsCommonContentLoaded());
    EXPECT_EQ(observer.common, 1u);
    ASSERT_TRUE(context.GetTitleDef(5));

    Testing::CLogCapture log;
    context.LoadSet(CONTENT_SET_MAP, 0x9001);  // not a pack file
    ASSERT_TRUE(Testing::WaitUntil([&] { return !context.Poll(); }));
    EXPECT_FALSE(context.IsMapContentLoaded());
    context.LoadSet(CONTENT_SET_MAP, 0x9002);  // missing
    EXPECT_FALSE(context.Poll());
    EXPECT_FALSE(context.IsMapContentLoaded());
    EXPECT_GE(log.TakeUtf8(LOG_ERROR).size(), 2u);
    EXPECT_EQ(observer.loaded, 0u);
    EXPECT_TRUE(context.GetTitleDef(5));
}

}  // namespace

namespace {

// A process that only reads content sets (the client) knows their layouts without writing one:
// the image is made here with the pack-file layer alone, which registers nothing.
TEST(ContentReadOnlyProcess, LoadsASetWrittenElsewhere) {
    NamedDef mail{};
    mail.obj.type = CONTENT_TYPE_MAIL;
    mail.obj.dataId = 3;
    memset(mail.obj.guid, 4, 16);
    CPackFile* writer = PackFileCreateEmpty(CONTENT_FILE_TYPE);
    TPackArray<u8> records{1, reinterpret_cast<u8*>(&mail)};
    ASSERT_TRUE(writer->ChunkWrite(ContentChunkFourCC(CONTENT_TYPE_MAIL), 0,
                                   ContentChunkDef(CONTENT_TYPE_MAIL), &records));
    ContentIndexEntry entry{};
    memcpy(entry.guid, mail.obj.guid, 16);
    entry.type = CONTENT_TYPE_MAIL;
    entry.dataId = 3;
    ContentIndex index{{1, &entry}};
    ASSERT_TRUE(writer->ChunkWrite(PackFourCC("CIDX"), 0, ContentIndexDefPtr, &index));
    TArray<u8> image;
    writer->Serialize(&image);
    writer->Release();
    CPackFile* pack = PackFileCreate(0, image.Count(), image.Ptr());
    ASSERT_TRUE(pack);
    CContext context;
    EXPECT_TRUE(context.LoadSetFromPack(0, pack));
    pack->Release();
    EXPECT_TRUE(context.GetMailDef(3));
    // Sets change only on the client context thread: its lookups read without a lock.
    ThreadRoleSet(THREAD_ROLE_CLIENT_CONTEXT, ThreadGetCurrentId() + 1);
    EXPECT_ASSERT(context.UnloadSet(0), "ThreadRoleCheck(THREAD_ROLE_CLIENT_CONTEXT)");
    ThreadRoleSetCurrent(THREAD_ROLE_CLIENT_CONTEXT);
    context.UnloadSet(0);
    EXPECT_FALSE(context.GetMailDef(3));
    ThreadRoleSet(THREAD_ROLE_CLIENT_CONTEXT, 0);
}

}  // namespace
