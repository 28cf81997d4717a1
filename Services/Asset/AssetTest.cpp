// Services/Asset/AssetTest.cpp
#include "Services/Asset/Asset.h"

#include "Core/Platform/Thread.h"
#include "Core/Platform/ThreadPool.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Archive3/Testing/ArchiveTesting.h"
#include "Services/ArtRoot/ArtRoot.h"
#include "Services/ArtRoot/Testing/ArtRootTesting.h"
#include "Services/File3/ArchiveName.h"
#include "Services/FileNameTable/FileNameTable.h"
#include "Services/Packfile/PackFile.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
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

TEST_F(AssetFixture, RefusedChunkEndsTheLoadWithOneFailureCall) {
    // The chunk the callback refuses (-1: none) -> the flags of every call.
    const struct {
        int refuse;
        std::vector<u32> flags;
        bool failed;
    } cases[] = {
        {-1, {ASSET_CHUNK_FIRST, 0, 0, 0, ASSET_CHUNK_COMPLETE}, false},
        {0, {ASSET_CHUNK_FIRST, ASSET_CHUNK_FAILED}, true},
        {2, {ASSET_CHUNK_FIRST, 0, 0, ASSET_CHUNK_FAILED}, true},
        {4, {ASSET_CHUNK_FIRST, 0, 0, 0, ASSET_CHUNK_COMPLETE, ASSET_CHUNK_FAILED}, true},
    };
    for (const auto& c : cases) {
        struct Ctx {
            int refuse;
            std::vector<u32> flags;
        } ctx{c.refuse, {}};
        CAssetHandle* h = AssetLoadChunks(
            Name(0x5000).c_str(),
            [](const void*, u32, u32, u32, u32 flags, void* user) {
                Ctx* x = static_cast<Ctx*>(user);
                x->flags.push_back(flags);
                return int(x->flags.size()) - 1 == x->refuse ? 3u : 0u;
            },
            &ctx, 2);
        ASSERT_TRUE(h && Ready(h));
        EXPECT_EQ(ctx.flags, c.flags) << c.refuse;
        EXPECT_EQ(h->HasFailed(), c.failed) << c.refuse;
        h->Release();
    }
}

struct OrderRecord {
    std::mutex lock;
    std::vector<std::string> names;
};
struct OrderedLoad {
    std::string name;
    OrderRecord* record;
};
bool RecordOrder(void* param, void*, u32) {
    OrderedLoad* load = static_cast<OrderedLoad*>(param);
    std::lock_guard<std::mutex> g(load->record->lock);
    load->record->names.push_back(load->name);
    return true;
}

TEST_F(AssetFixture, PriorityZeroRunsFirstOnTheAssetWorkers) {
    // Every worker held by a load of its own; then one is let go, and it alone takes the queued
    // loads, most urgent first and in order within a priority.
    const u32 workers = std::clamp<u32>(ThreadPoolGetComputeThreadCount(), 1, 4);
    std::vector<std::unique_ptr<Testing::CGate>> gates;
    std::vector<CAssetHandle*> blockers;
    const std::u16string small = Name(0x5001);
    for (u32 i = 0; i < workers; ++i) {
        gates.push_back(std::make_unique<Testing::CGate>());
        AssetLoadParams p;
        p.name = small.c_str();
        p.decode = [](void* gate, void*, u32) { return static_cast<Testing::CGate*>(gate)->Pass(); };
        p.decodeParam = gates.back().get();
        blockers.push_back(AssetLoad(p));
        ASSERT_TRUE(gates.back()->WaitUntilHeld());
    }
    OrderRecord record;
    OrderedLoad loads[] = {{"normal 1", &record}, {"high", &record},  {"normal 2", &record},
                           {"forced 1", &record}, {"forced 2", &record}};
    const u32 priorities[] = {2, 1, 2, 0, 0};
    std::vector<CAssetHandle*> handles;
    for (u32 i = 0; i < 5; ++i) {
        AssetLoadParams p;
        p.name = small.c_str();
        p.decode = RecordOrder;
        p.decodeParam = &loads[i];
        p.priority = priorities[i];
        handles.push_back(AssetLoad(p));
    }
    gates[0]->Open();
    for (CAssetHandle* h : handles)
        ASSERT_TRUE(Ready(h));
    EXPECT_EQ(record.names,
              (std::vector<std::string>{"forced 1", "forced 2", "high", "normal 1", "normal 2"}));
    for (auto& g : gates)
        g->Open();
    for (CAssetHandle* h : blockers) {
        ASSERT_TRUE(Ready(h));
        h->Release();
    }
    for (CAssetHandle* h : handles)
        h->Release();
}

TEST_F(AssetFixture, ManyConcurrentLoadsCompleteOffTheCallersThreads) {
    // Raw and compressible files of many sizes, asked for from four threads at once.
    constexpr u32 FILES = 64;
    std::vector<std::string> texts(FILES);
    for (u32 i = 0; i < FILES; ++i) {
        std::string& t = texts[i];
        const u32 size = 1 + i * 4099;
        for (u32 k = 0; k < size; ++k)
            t.push_back(i % 2 ? char('a' + k % 7) : char((k * 2654435761u) >> 24));
        main->WriteFile(0x9000 + i, 0x9000 + i, 0, t.data(), u32(t.size()));
    }
    main->Commit();
    struct Load final : ILoadNotify {
        std::vector<char> buffer;
        u32 caller = 0;
        std::atomic<u32> completer{0};
        CAssetHandle* handle = nullptr;
        void OnLoadComplete(void*, u32) override { completer = ThreadGetCurrentId(); }
    };
    std::vector<Load> loads(FILES);
    std::vector<std::thread> callers;
    for (u32 t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (u32 i = t; i < FILES; i += 4) {
                Load& l = loads[i];
                l.buffer.resize(texts[i].size());
                l.caller = ThreadGetCurrentId();
                l.handle = AssetLoadNotify(Name(0x9000 + i).c_str(), u32(l.buffer.size()),
                                           l.buffer.data(), &l);
            }
        });
    }
    for (auto& c : callers)
        c.join();
    for (u32 i = 0; i < FILES; ++i) {
        Load& l = loads[i];
        ASSERT_TRUE(l.handle && Ready(l.handle)) << i;
        EXPECT_FALSE(l.handle->HasFailed()) << i;
        EXPECT_EQ(l.handle->GetLoadedBytes(), u32(texts[i].size()));
        EXPECT_TRUE(std::string(l.buffer.begin(), l.buffer.end()) == texts[i]) << i;
        EXPECT_NE(l.completer.load(), 0u);
        EXPECT_NE(l.completer.load(), l.caller) << i;
        l.handle->Release();
    }
}

TEST_F(AssetFixture, CatalogVariantsAndNamesTheFileNameTableReplaces) {
    // Variants: rows in any order; the first of two rows for one file counts.
    const ArtCatalogVariant rows[] = {{0x7000, 0x7001}, {0x5000, 0x5005}, {0x7000, 0x7777}};
    TArray<u8> image;
    ArtCatalogWriteVariants(rows, 3, &image);
    CArtCatalog* catalog = ArtCatalogGet();
    ASSERT_TRUE(catalog->LoadVariants(image.Count(), image.Ptr()));
    EXPECT_EQ(catalog->GetVariant(0x5000, 1), 0x5005u);
    EXPECT_EQ(catalog->GetVariant(0x7000, 1), 0x7001u);
    EXPECT_EQ(catalog->GetVariant(0x5001, 1), 0u);
    EXPECT_EQ(catalog->GetVariant(0, 1), 0u);

    // A loose file under the art root stands in for archive file 0x5001.
    std::optional<Testing::CEnvVar> art, table;
    const std::string root = dir.File("art");
    mkdir(root.c_str(), 0755);
    mkdir((root + "/models").c_str(), 0755);
    dir.WriteFile("art/models/loose.dat", "from the disk");
    art.emplace("ArtRoot", root.c_str());
    RootFoldersResetForTests();
    const u32 ids[] = {0x5001};
    const wchar* paths[] = {u"models\\loose.dat"};
    image.Clear();
    FileNameTableWrite(ids, paths, 1, &image);
    mkdir(dir.File("table").c_str(), 0755);
    dir.WriteFile("table/FileDb101_data.dat",
                  std::string(reinterpret_cast<const char*>(image.Ptr()), image.Count()));
    table.emplace("FILE_NAME_TABLE_PATH", dir.File("table").c_str());
    FileNameTableEnable(101, u"build");
    ASSERT_TRUE(FileNameTableIsActive());
    const wchar* loose = FileNameTableLookup(0x5001);
    ASSERT_TRUE(loose);
    EXPECT_EQ(catalog->RefFromName(loose), 0x5001u);
    EXPECT_EQ(catalog->FileIdFromName(loose), 0x5001u);
    u32 bytes = 0;
    EXPECT_TRUE(AssetGetInfo(Name(0x5001).c_str(), &bytes));
    EXPECT_EQ(bytes, 13u);
    std::vector<char> buffer(13);
    CAssetHandle* h = AssetLoadBuffer(Name(0x5001).c_str(), 13, buffer.data(), nullptr, 2);
    ASSERT_TRUE(h && Ready(h));
    EXPECT_FALSE(h->HasFailed());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "from the disk");
    h->Release();
    FileNameTableShutdown();
    RootFoldersResetForTests();
}

}  // namespace
