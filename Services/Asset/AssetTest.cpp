// Services/Asset/AssetTest.cpp
#include "Services/Asset/Asset.h"

#include "Core/Platform/Thread.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Archive3/Testing/ArchiveTesting.h"
#include "Services/File3/ArchiveName.h"
#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::u16string Name(u32 id) {
    wchar name[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(id, name);
    return name;
}

struct AssetFixture : ::testing::Test {
    Testing::CTempDir dir;
    CArchive* local = nullptr;
    CArchive* main = nullptr;
    std::string big;

    void SetUp() override {
        local = CArchive::Open(Testing::Wide(dir.File("Local.dat")).c_str(), 101,
                               ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        main = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101,
                              ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, 0xFFF));
        MultiArchiveSetMainArchive(main);
        for (u32 i = 0; i < 300000; ++i)
            big.push_back(char('a' + (i * 7919u >> 5) % 26));
        main->WriteFile(0x5000, 0x5000, 0, big.data(), u32(big.size()), ARCHIVE_WRITE_COMMIT);
        main->WriteFile(0x5001, 0x5001, 0, "small", 5, ARCHIVE_WRITE_COMMIT);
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
};

bool Ready(CAssetHandle* h) {
    return Testing::WaitUntil([h] { return h->IsReady(); });
}

TEST_F(AssetFixture, InfoOfFilesAndTheCorruptionMarker) {
    u32 bytes = 0;
    EXPECT_TRUE(AssetGetInfo(Name(0x5000).c_str(), &bytes));
    EXPECT_EQ(bytes, 300000u);
    EXPECT_FALSE(AssetGetInfo(Name(0x5002).c_str(), &bytes));
    const std::u16string marker = Name(MULTI_ARCHIVE_CORRUPTION_MARKER_ID);
    EXPECT_EQ(AssetGetInfo(marker.c_str(), nullptr), 0u);
    // A damaged file of the content archive leaves the marker for the next start.
    ArchiveFileInfo info;
    main->GetFileInfo(0x5000, 0, &info);
    main->DecRef();
    MultiArchiveSetMainArchive(nullptr);
    ASSERT_TRUE(ArchiveTesting::FlipByte(dir.File("Ov2.dat"), info.offset + 100));
    main = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                          nullptr, nullptr, nullptr);
    MultiArchiveSetMainArchive(main);
    std::vector<char> buffer(300000);
    CAssetHandle* h = AssetLoadBuffer(Name(0x5000).c_str(), 300000, buffer.data(), nullptr, 2);
    ASSERT_TRUE(Ready(h));
    EXPECT_TRUE(h->HasFailed());
    h->Release();
    EXPECT_NE(AssetGetInfo(marker.c_str(), nullptr), 0u);
    AssetClearInfo(marker.c_str());
    EXPECT_EQ(AssetGetInfo(marker.c_str(), nullptr), 0u);
    EXPECT_TRUE(AssetWrite(Name(0x6000).c_str(), 3, "abc"));
    EXPECT_TRUE(AssetGetInfo(Name(0x6000).c_str(), &bytes));
    EXPECT_EQ(bytes, 3u);
}

TEST_F(AssetFixture, BufferRangeAndNotifyFormsCompleteOffTheCallersThread) {
    struct Notify final : ILoadNotify {
        std::atomic<u32> calls{0};
        std::atomic<u32> thread{0};
        void OnLoadComplete(void*, u32) override {
            thread = ThreadGetCurrentId();
            ++calls;
        }
    } notify;
    std::vector<char> whole(300000), tail(32), small(5);
    CAssetHandle* a = AssetLoadBuffer(Name(0x5000).c_str(), 300000, whole.data(), nullptr, 1);
    CAssetHandle* b = AssetLoadRange(Name(0x5000).c_str(), 300000 - 32, 32, tail.data(), nullptr, 3,
                                     nullptr, nullptr);
    CAssetHandle* c = AssetLoadNotify(Name(0x5001).c_str(), 5, small.data(), &notify);
    for (CAssetHandle* h : {a, b, c}) {
        ASSERT_TRUE(h);
        ASSERT_TRUE(Ready(h));
        EXPECT_FALSE(h->HasFailed());
    }
    EXPECT_EQ(std::string(whole.begin(), whole.end()), big);
    EXPECT_EQ(std::string(tail.begin(), tail.end()), big.substr(300000 - 32));
    EXPECT_EQ(std::string(small.begin(), small.end()), "small");
    EXPECT_EQ(notify.calls.load(), 1u);
    EXPECT_NE(notify.thread.load(), ThreadGetCurrentId());
    for (CAssetHandle* h : {a, b, c})
        h->Release();
    EXPECT_ASSERT(AssetLoadRange(Name(1).c_str(), 0, 0, nullptr, nullptr, 0, nullptr, nullptr),
                  "destination || decodeFunc || chunkFunc");
}

struct Chunks {
    std::mutex lock;
    std::string data;
    std::vector<u32> flags;
    u32 total = 0;
};
u32 TakeChunk(const void* data, u32 bytes, u32 offset, u32 total, u32 flags, void* user) {
    Chunks* c = static_cast<Chunks*>(user);
    std::lock_guard<std::mutex> g(c->lock);
    if (bytes) {
        EXPECT_EQ(offset, c->data.size());
    }
    c->data.append(static_cast<const char*>(data ? data : ""), bytes);
    c->flags.push_back(flags);
    c->total = total;
    return 0;
}

TEST_F(AssetFixture, ChunkCallbacksEndWithTheEndFlags) {
    Chunks ok, missing;
    CAssetHandle* a = AssetLoadChunks(Name(0x5000).c_str(), TakeChunk, &ok, 2);
    CAssetHandle* b = AssetLoadChunks(Name(0x7777).c_str(), TakeChunk, &missing, 2);
    ASSERT_TRUE(Ready(a) && Ready(b));
    EXPECT_EQ(ok.data, big);
    EXPECT_EQ(ok.total, 300000u);
    ASSERT_EQ(ok.flags.size(), 5u);  // 300000 bytes in 64 KiB chunks
    EXPECT_EQ(ok.flags.front(), u32(ASSET_CHUNK_FIRST));
    for (size_t i = 0; i + 1 < ok.flags.size(); ++i)
        EXPECT_FALSE(ok.flags[i] & ASSET_CHUNK_END);
    EXPECT_TRUE(ok.flags.back() & ASSET_CHUNK_END);
    EXPECT_FALSE(a->HasFailed());
    EXPECT_TRUE(b->HasFailed());
    ASSERT_EQ(missing.flags.size(), 1u);
    EXPECT_EQ(missing.flags[0], u32(ASSET_CHUNK_FAILED));
    a->Release();
    b->Release();
}

TEST_F(AssetFixture, CancelThenFreeAndWait) {
    // Hold the workers so that later loads stay queued.
    Testing::CGate gate;
    static Testing::CGate* s_gate;
    s_gate = &gate;
    std::vector<CAssetHandle*> blockers;
    for (u32 i = 0; i < 4; ++i) {
        AssetLoadParams p;
        static const std::u16string n = Name(0x5001);
        p.name = n.c_str();
        p.decode = [](void*, void*, u32) { return s_gate->Pass(); };
        blockers.push_back(AssetLoad(p));
    }
    ASSERT_TRUE(Testing::WaitUntil([&] { return gate.Held() >= 1; }));
    std::vector<char>* buffer = new std::vector<char>(5);
    CAssetHandle* cancelled = AssetLoadBuffer(Name(0x5001).c_str(), 5, buffer->data(), nullptr, 2);
    EXPECT_EQ(cancelled->CancelOrWait(), 1u);
    delete buffer;  // a cancelled load never writes: the holder may free its buffer
    std::vector<char> waited(5);
    CAssetHandle* w = AssetLoadBuffer(Name(0x5001).c_str(), 5, waited.data(), nullptr, 2);
    AssetLoadWait(Name(0x5001).c_str(), 0, w);  // runs here although the workers are busy
    EXPECT_TRUE(w->IsReady());
    EXPECT_EQ(std::string(waited.begin(), waited.end()), "small");
    gate.Open();
    for (CAssetHandle* h : blockers) {
        ASSERT_TRUE(Ready(h));
        h->Release();
    }
    EXPECT_TRUE(cancelled->IsCancelled());
    cancelled->Release();
    w->Release();
}

TEST_F(AssetFixture, CatalogNamesIdsVariantsAndReads) {
    CArtCatalog* catalog = ArtCatalogGet();
    EXPECT_EQ(ArtCatalogGet(), catalog);
    EXPECT_EQ(catalog->RefFromName(Name(0x5000).c_str()), 0x5000u);
    EXPECT_EQ(catalog->RefFromName(u"loose\\file.dds"), 0u);
    EXPECT_EQ(catalog->RefFromName(nullptr), 0u);
    wchar name[ARCHIVE_NAME_CHARS];
    EXPECT_TRUE(catalog->CatalogFileName(0x5000, name));
    EXPECT_EQ(std::u16string(name), Name(0x5000));
    EXPECT_FALSE(catalog->CatalogFileName(0, name));
    EXPECT_EQ(catalog->GetVariant(0x5000, 1), 0u);
    EXPECT_FALSE(catalog->LoadVariants(3, "abc"));
    // Reads: 0 goes on to the end (options 1 first, 2 last); 1 and 2 stop the read as failed.
    for (u32 code : {0u, 1u, 2u}) {
        struct Ctx {
            u32 code;
            std::vector<u32> options;
        } ctx{code, {}};
        CAssetHandle* asset = nullptr;
        ASSERT_TRUE(catalog->Read(
            0x5000,
            [](const void*, u32, void* c, u32 options) {
                Ctx* x = static_cast<Ctx*>(c);
                x->options.push_back(options);
                return x->options.size() == 2 ? x->code : 0u;
            },
            &ctx, nullptr, &asset, 2));
        ASSERT_TRUE(asset && Ready(asset));
        EXPECT_EQ(asset->HasFailed(), code != 0) << code;
        ASSERT_GE(ctx.options.size(), 2u);
        EXPECT_EQ(ctx.options.front(), 1u);
        if (code == 0) {
            EXPECT_EQ(ctx.options.size(), 5u);
            EXPECT_EQ(ctx.options.back(), 2u);
        } else {
            EXPECT_EQ(ctx.options.size(), 2u);
        }
        asset->Release();
    }
    CAssetHandle* none = reinterpret_cast<CAssetHandle*>(1);
    EXPECT_FALSE(catalog->Read(0, [](const void*, u32, void*, u32) { return 0u; }, nullptr, nullptr,
                               &none, 2));
    EXPECT_EQ(none, nullptr);
}

TEST_F(AssetFixture, PackFilesLoadAsynchronously) {
    CPackFile* pack = PackFileCreateEmpty(PackFourCC("TEST"));
    TArray<u8> image;
    pack->Serialize(&image);
    pack->Release();
    main->WriteFile(0x8000, 0x8000, 0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT);
    CAssetHandle* h = AssetLoadPackFile(0x8000, PACKFILE_FLAG_READ_ONLY);
    ASSERT_TRUE(h && Ready(h));
    ASSERT_TRUE(h->GetPackFile());
    EXPECT_EQ(h->GetPackFile()->GetType(), PackFourCC("TEST"));
    h->Release();
    EXPECT_EQ(AssetLoadPackFile(0x8001, 0), nullptr);
    h = AssetLoadPackFile(0x5001, 0);  // not a pack file
    ASSERT_TRUE(h && Ready(h));
    EXPECT_TRUE(h->HasFailed());
    EXPECT_EQ(h->GetPackFile(), nullptr);
    h->Release();
}

}  // namespace
