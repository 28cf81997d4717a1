// Services/Archive3/MultiArchiveTest.cpp
#include "Services/Archive3/MultiArchive.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Thread.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/ArchiveStream.h"
#include "Services/Archive3/Testing/ArchiveTesting.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"
#include "Services/LoadHandle/LoadHandle.h"
#include "Services/SerialLoader/SerialWorker.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

namespace {

// CLoadHandle keeps the buffer it was made with; this one owns its buffer.
class COwnedHandle final : public CSoftFailLoadHandle {
public:
    static COwnedHandle* Make(u32 bytes) {
        u8* data = new u8[bytes ? bytes : 1];
        COwnedHandle* h = new COwnedHandle(data, bytes);
        h->AddRef();
        return h;
    }
    std::atomic<u32> m_thread{0};
    void OnComplete() override { m_thread = ThreadGetCurrentId(); }
    std::string Text() const { return std::string(reinterpret_cast<char*>(m_data), GetBytes()); }

private:
    COwnedHandle(u8* data, u32 bytes) : CSoftFailLoadHandle(data, 0, bytes, nullptr), m_data(data) {}
    ~COwnedHandle() override { delete[] m_data; }
    u8* m_data;
};

bool WaitReady(COwnedHandle* h) {
    return Testing::WaitUntil([h] { return h->IsReady(); });
}

struct MultiFixture : ::testing::Test {
    Testing::CTempDir dir;
    CArchive* local = nullptr;
    CArchive* main = nullptr;

    void SetUp() override {
        SerialLoaderStart();
        local = CArchive::Open(Testing::Wide(dir.File("Local.dat")).c_str(), 101,
                               ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        main = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101,
                              ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(local && main);
    }
    void TearDown() override {
        MultiManifestShutdown();
        MultiArchiveShutdown();
        FileArchiveClearMain();
        FileArchiveSetShared(0);
        SerialLoaderStop();
        CRefCounted::Release(local);
        CRefCounted::Release(main);
    }
    void Mount() {
        ASSERT_TRUE(MultiArchiveMount(Testing::Wide(dir.Path()).c_str(), 101,
                                      MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local,
                                      MULTI_ARCHIVE_LOCAL_MASK));
        MultiArchiveSetMainArchive(main);
    }
    void Put(CArchive* a, u32 base, u32 id, const std::string& text) {
        ASSERT_TRUE(a->WriteFile(base, id, 0, text.data(), u32(text.size()), ARCHIVE_WRITE_COMMIT));
    }
    // Root: Launcher (all languages), English, French, CRC; manifests in the main archive.
    void InstallManifests(const std::vector<ManifestEntry>& english,
                          const std::vector<ManifestEntry>& french) {
        TArray<u8> image;
        ManifestWriteFile(english.data(), u32(english.size()), &image);
        main->WriteFile(9001, 90010, 0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT);
        const u32 englishSize = image.Count();
        image.Clear();
        ManifestWriteFile(french.data(), u32(french.size()), &image);
        main->WriteFile(9002, 90020, 0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT);
        image.Clear();
        ManifestWriteFile(nullptr, 0, &image);
        main->WriteFile(9000, 90000, 0, image.Ptr(), image.Count(), ARCHIVE_WRITE_COMMIT);
        const ManifestRootEntry roots[] = {
            {9000, 90000, image.Count(), MANIFEST_ALL_LANGUAGES, MANIFEST_FLAG_LAUNCHER, u"Launcher"},
            {9001, 90010, englishSize, 1u << 0, 0, u"English"},
            {9002, 90020, 0, 1u << 2, 0, u"French"},
            {9003, 90030, 640, MANIFEST_ALL_LANGUAGES, MANIFEST_FLAG_CRC, u"Crc"},
        };
        image.Clear();
        ManifestWriteRoot(38569, roots, 4, &image);
        local->WriteFile(MULTI_ARCHIVE_ROOT_BASE_ID, 4200, 0, image.Ptr(), image.Count(),
                         ARCHIVE_WRITE_COMMIT);
    }
};

TEST_F(MultiFixture, LocalIdsGoToTheLocalArchive) {
    Mount();
    const struct {
        u32 id;
        bool local;
    } cases[] = {{1, true}, {5, true}, {0xFFF, true}, {0x1000, false}, {0x123456, false}};
    for (const auto& c : cases) {
        wchar name[ARCHIVE_NAME_CHARS];
        MakeArchiveFileName(c.id, name);
        File::CFile* f = File::Open(name, FILE_OPEN_WRITE, nullptr);
        ASSERT_TRUE(f) << c.id;
        EXPECT_TRUE(File::Write(f, "x", 1, 0));
        f->DecRef();
        EXPECT_EQ(local->HasFile(c.id), c.local) << c.id;
        EXPECT_EQ(main->HasFile(c.id), !c.local) << c.id;
        EXPECT_EQ(MultiArchiveIsLocalFile(c.id), c.local);
        EXPECT_TRUE(File::Exists(name));
    }
}

TEST_F(MultiFixture, FileIdsResolveThroughMountedManifestsInOrderThenTheLocalTable) {
    Put(main, 5000, 50001, "english");
    Put(main, 5000, 50002, "french");
    Put(main, 5001, 50011, "only english");
    InstallManifests({{5000, 50001, 7, 0, 0, u"Shared.txt"}, {5001, 50011, 12, 0, 0, u"Own.txt"}},
                     {{5000, 50002, 6, 0, 0, u"Shared.txt"}});
    Mount();
    MultiArchiveLocalSetVersion(6000, 7000, 3);
    TArray<u32> ids;
    ids.Add(9002);
    ids.Add(9001);
    TArray<CManifestMount*> mounts;
    MultiManifestCreateMounts(ids, &mounts);
    ASSERT_EQ(mounts.Count(), 2u);
    ASSERT_TRUE(MultiArchiveWaitReady(mounts.Ptr(), mounts.Count(), 20000));
    for (CManifestMount* m : mounts) {
        EXPECT_EQ(m->GetState(), u32(MOUNT_STATE_READY));
        m->Commit();
        EXPECT_EQ(m->GetState(), u32(MOUNT_STATE_MOUNTED));
        m->Release();
    }
    u32 id = 0;
    EXPECT_TRUE(MultiArchiveGetFileId(5000, &id));
    EXPECT_EQ(id, 50002u);  // French was mounted first
    EXPECT_TRUE(MultiArchiveGetFileId(5001, &id));
    EXPECT_EQ(id, 50011u);
    EXPECT_TRUE(MultiArchiveGetFileId(6000, &id));
    EXPECT_EQ(id, 7000u);
    EXPECT_FALSE(MultiArchiveGetFileId(6001, &id));
    EXPECT_EQ(id, 0u);
    // A base id name opens the file its manifest names.
    wchar name[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(5000, name);
    File::CFile* f = File::Open(name, FILE_OPEN_READ, nullptr);
    ASSERT_TRUE(f);
    u32 bytes = 0;
    const void* data = File::Lock(f, &bytes);
    EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "french");
    File::Unlock(f, data);
    f->DecRef();
    EXPECT_EQ(ManifestFindFileIdByName(u"own.TXT"), 50011u);
    EXPECT_EQ(ManifestFindFileIdByName(u"none"), 0u);
    EXPECT_TRUE(MultiManifestIsMounted(9001));
    MultiManifestRemove(9002);
    EXPECT_FALSE(MultiManifestIsMounted(9002));
    EXPECT_TRUE(MultiArchiveGetFileId(5000, &id));
    EXPECT_EQ(id, 50001u);
}

TEST_F(MultiFixture, ManifestsPerLanguageLauncherAndCrc) {
    InstallManifests({}, {});
    Mount();
    EXPECT_EQ(MultiManifestGetBuild(), 38569u);
    const struct {
        u32 language;
        std::vector<u32> ids;
    } cases[] = {{0, {9000, 9001}}, {2, {9000, 9002}}, {3, {9000}}};
    for (const auto& c : cases) {
        TArray<u32> ids;
        MultiManifestGetForLanguage(c.language, &ids);
        EXPECT_EQ(std::vector<u32>(ids.begin(), ids.end()), c.ids) << c.language;
    }
    EXPECT_EQ(MultiManifestGetId(u"Launcher"), 9000u);
    EXPECT_EQ(MultiManifestGetId(u"LAUNCHER"), 9000u);
    EXPECT_EQ(MultiManifestGetId(u"Nothing"), 0u);
    u32 size = 0;
    EXPECT_EQ(MultiManifestGetCrcManifest(0, &size), 90030u);
    EXPECT_EQ(size, 640u);
    TArray<u32> unknown;
    unknown.Add(1234);
    TArray<CManifestMount*> mounts;
    Testing::CLogCapture log;
    EXPECT_ASSERT(MultiManifestCreateMounts(unknown, &mounts), "Unknown manifest-ID.");
    EXPECT_TRUE(log.Has(LOG_ERROR, u"Unknown manifest 0x000004d2 was requested."));
}

TEST_F(MultiFixture, MountStatesAndWaitReady) {
    Put(main, 5000, 50001, "abc");
    // English: complete. French: one file missing. Launcher: its manifest is damaged.
    InstallManifests({{5000, 50001, 3, 0, 0, nullptr}}, {{5002, 50021, 3, 0, 0, nullptr}});
    main->WriteFile(9000, 90000, 0, "not a pack", 10, ARCHIVE_WRITE_COMMIT);
    Mount();
    const struct {
        u32 id;
        u32 state;
        bool waitOk;
    } cases[] = {
        {9001, MOUNT_STATE_READY, true},
        {9002, MOUNT_STATE_NEEDS_UPDATE, true},
        {9000, MOUNT_STATE_FAILED, false},
    };
    for (const auto& c : cases) {
        TArray<u32> ids;
        ids.Add(c.id);
        TArray<CManifestMount*> mounts;
        MultiManifestOpenArchives(ids, &mounts);
        ASSERT_EQ(mounts.Count(), 1u);
        EXPECT_EQ(MultiArchiveWaitReady(mounts.Ptr(), 1, 20000), c.waitOk) << c.id;
        EXPECT_EQ(mounts[0]->GetState(), c.state) << c.id;
        if (c.state == MOUNT_STATE_NEEDS_UPDATE) {
            EXPECT_EQ(mounts[0]->GetProgress().filesTotal, 1u);
            EXPECT_EQ(mounts[0]->GetProgress().filesDone, 0u);
        }
        if (c.state == MOUNT_STATE_FAILED) {
            EXPECT_ASSERT(mounts[0]->Commit(),
                          "(m_state == MOUNT_STATE_READY) || (m_state == MOUNT_STATE_NEEDS_UPDATE)");
        }
        mounts[0]->Release();
    }
    // Without a content archive a mount never settles: the wait ends at its time limit.
    MultiArchiveShutdown();
    ASSERT_TRUE(MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, 0xFFF));
    TArray<u32> ids;
    ids.Add(9001);
    TArray<CManifestMount*> mounts;
    MultiManifestOpenArchives(ids, &mounts);
    EXPECT_FALSE(MultiArchiveWaitReady(mounts.Ptr(), 1, 30));
    EXPECT_LT(mounts[0]->GetState(), u32(MOUNT_STATE_NEEDS_UPDATE));
    mounts[0]->Release();
}

TEST_F(MultiFixture, VersionTableSurvivesAndWarnsOnSizeChanges) {
    Mount();
    Put(local, 4098, 4300, "exe");
    MultiArchiveLocalSetVersion(4098, 4300, 3);
    Testing::CLogCapture log;
    MultiArchiveLocalSetVersion(4098, 4300, 4);
    EXPECT_TRUE(log.Has(LOG_ERROR,
                        u"Warning: changing size of versioned file 0x00001002:0x000010cc from 3 to 4"));
    MultiArchiveUnmount();
    ASSERT_TRUE(MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, 0xFFF));
    u32 size = 0, stored = 0;
    ASSERT_TRUE(MultiArchiveLocalGetFileSize(4098, &size, &stored));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(stored, 1u);
    EXPECT_FALSE(MultiArchiveLocalGetFileSize(4099, &size, &stored));
    COwnedHandle* h = COwnedHandle::Make(3);
    ASSERT_TRUE(MultiArchiveLocalRead(4098, 0, h, 2));
    ASSERT_TRUE(WaitReady(h));
    EXPECT_EQ(h->Text(), "exe");
    h->Release();
    EXPECT_TRUE(MultiArchiveDeleteFile(4300));
    Testing::CLogCapture log2;
    EXPECT_FALSE(MultiArchiveDeleteFile(0x777777));
    EXPECT_TRUE(log2.Has(LOG_ERROR, u"Attempted deletion of unknown file 0x00777777"));
}

TEST_F(MultiFixture, CorruptionWritesTheLocalMarker) {
    std::vector<u8> data(100000, 7);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = u8(i * 2654435761u >> 13);
    main->WriteFile(0x5555, 0x5555, 0, data.data(), u32(data.size()), ARCHIVE_WRITE_COMMIT);
    ArchiveFileInfo info;
    main->GetFileInfo(0x5555, 0, &info);
    main->DecRef();
    ASSERT_TRUE(ArchiveTesting::FlipByte(dir.File("Ov2.dat"), info.offset + 3));
    main = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                          nullptr, nullptr, nullptr);
    Mount();
    EXPECT_FALSE(local->HasFile(MULTI_ARCHIVE_CORRUPTION_MARKER_ID));
    TArray<u8> out;
    EXPECT_FALSE(main->ReadFile(0x5555, 0, &out));
    EXPECT_TRUE(local->HasFile(MULTI_ARCHIVE_CORRUPTION_MARKER_ID));
}

TEST_F(MultiFixture, FilesARepairDroppedAreMarkedForRepair) {
    for (u32 id : {0x5000u, 0x5001u, 0x5002u})
        Put(main, id, id, std::string(3000, 'm'));
    Put(local, 20, 20, "local");
    main->DecRef();
    local->DecRef();
    auto wreck = [](u32 victim) {
        return [victim](std::vector<ArchiveFileInfo>& t) {
            for (auto& e : t)
                if (e.fileId == victim)
                    e.storedSize = 5;  // no image has that size
        };
    };
    ASSERT_TRUE(ArchiveTesting::RewriteTable(dir.File("Ov2.dat"), wreck(0x5001)));
    ASSERT_TRUE(ArchiveTesting::RewriteTable(dir.File("Local.dat"), wreck(20)));
    u32 flag = 0;
    main = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                          nullptr, nullptr, &flag);
    EXPECT_EQ(flag, 1u);
    local = CArchive::Open(Testing::Wide(dir.File("Local.dat")).c_str(), 101,
                           ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, &flag);
    EXPECT_EQ(flag, 1u);
    ASSERT_TRUE(main && local);
    Testing::CLogCapture log;
    Mount();
    TArray<u32> marked;
    MultiArchiveGetRepairList(&marked);
    std::vector<u32> ids(marked.begin(), marked.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<u32>{20, 0x5001}));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "file 0x00005001 marked for repair (reason 4"));
}

TEST_F(MultiFixture, TrimDropsWhatNothingReferences) {
    Put(main, 5000, 50001, std::string(200000, 'a'));
    Put(main, 5001, 50011, std::string(200000, 'b'));
    InstallManifests({{5000, 50001, 200000, 0, 0, nullptr}}, {});
    Mount();
    TArray<u32> ids;
    ids.Add(9001);
    TArray<CManifestMount*> mounts;
    MultiManifestCreateMounts(ids, &mounts);
    ASSERT_TRUE(MultiArchiveWaitReady(mounts.Ptr(), 1, 20000));
    mounts[0]->Commit();
    mounts[0]->Release();
    CArchiveTrimmer* trimmer = MultiArchiveTrim(0);
    ASSERT_TRUE(trimmer);
    ASSERT_TRUE(Testing::WaitUntil([&] { return trimmer->Done(); }));
    trimmer->Release();
    EXPECT_TRUE(main->HasFile(50001));
    EXPECT_TRUE(main->HasFile(90010));  // the mounted manifest itself
    EXPECT_FALSE(main->HasFile(50011));
    FileArchiveSetShared(1);
    EXPECT_ASSERT(MultiArchiveTrim(0), "!FileWritesDisallowed()");
}

// ---- Streaming --------------------------------------------------------------------------------

TEST_F(MultiFixture, ManyConcurrentReadsCompleteOffTheCallersThread) {
    CArchiveStream* stream = ArchiveAsyncStreamingCreate(main);
    std::vector<std::string> texts;
    for (u32 i = 0; i < 64; ++i) {
        texts.push_back(std::string(1000 + i * 997, char('a' + i % 26)));
        main->WriteFile(0x2000 + i, 0x2000 + i, 0, texts[i].data(), u32(texts[i].size()));
    }
    std::vector<COwnedHandle*> handles;
    std::vector<std::thread> callers;
    std::mutex lock;
    for (u32 t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (u32 i = t; i < 64; i += 4) {
                COwnedHandle* h = COwnedHandle::Make(u32(texts[i].size()));
                EXPECT_TRUE(stream->ReadAsync(0x2000 + i, 0, 0, 0, h, i % 4));
                std::lock_guard<std::mutex> g(lock);
                handles.push_back(h);
            }
        });
    }
    for (auto& c : callers)
        c.join();
    const u32 self = ThreadGetCurrentId();
    for (COwnedHandle* h : handles) {
        ASSERT_TRUE(WaitReady(h));
        EXPECT_EQ(h->CancelOrWait(), 0u);
        EXPECT_FALSE(h->HasFailed());
        EXPECT_NE(h->m_thread.load(), self);
    }
    for (u32 i = 0; i < 64; ++i) {
        // Handles were pushed in some order; find by size.
        bool found = false;
        for (COwnedHandle* h : handles)
            found = found || h->Text() == texts[i];
        EXPECT_TRUE(found) << i;
    }
    for (COwnedHandle* h : handles)
        h->Release();
    EXPECT_TRUE(Testing::WaitUntil([&] { return stream->GetPending() == 0; }));
    stream->DecRef();
}

TEST_F(MultiFixture, ThrottlePassesOnlyForcedReadsAndCancelledReadsAreDropped) {
    CArchiveStream* stream = ArchiveAsyncStreamingCreate(main);
    main->WriteFile(0x3000, 0x3000, 0, "forced", 6);
    main->WriteFile(0x3001, 0x3001, 0, "normal", 6);
    stream->SetThrottle(true);
    EXPECT_TRUE(stream->IsThrottled());
    COwnedHandle* normal = COwnedHandle::Make(6);
    COwnedHandle* cancelled = COwnedHandle::Make(6);
    COwnedHandle* forced = COwnedHandle::Make(6);
    ASSERT_TRUE(stream->ReadAsync(0x3001, 0, 0, 0, normal, 2));
    ASSERT_TRUE(stream->ReadAsync(0x3001, 0, 0, 0, cancelled, 1));
    ASSERT_TRUE(stream->ReadAsync(0x3000, 0, 0, 0, forced, 0));
    ASSERT_TRUE(WaitReady(forced));
    EXPECT_EQ(forced->Text(), "forced");
    EXPECT_FALSE(normal->IsReady());  // held while throttled
    EXPECT_TRUE(cancelled->Cancel());
    stream->SetThrottle(false);
    ASSERT_TRUE(WaitReady(normal));
    EXPECT_EQ(normal->Text(), "normal");
    EXPECT_TRUE(Testing::WaitUntil([&] { return stream->GetPending() == 0; }));
    EXPECT_TRUE(cancelled->IsCancelled());
    // A missing file starts nothing; a damaged read fails softly and completes.
    COwnedHandle* missing = COwnedHandle::Make(4);
    EXPECT_FALSE(stream->ReadAsync(0x9999, 0, 0, 0, missing, 2));
    for (COwnedHandle* h : {normal, cancelled, forced, missing})
        h->Release();
    stream->DecRef();
}

}  // namespace

// ---- Downloads --------------------------------------------------------------------------------
namespace {

// A downloader that lands files when the test says so: each file's bytes are its id's text,
// padded to its size.
class CFakeDownloader final : public IArchiveDownloader {
public:
    struct Batch final : IDownloadBatch {
        std::vector<DownloadFile> files;
        std::atomic<u32> done{0};
        std::atomic<u32> error{0};
        std::atomic<bool> stopped{false};
        std::atomic<u32> inFlight{0};  // files "on their way" that have not settled
        bool IsDone() const override { return done.load() == files.size(); }
        bool IsFailed() const override { return error.load() != 0; }
        u32 GetError() const override { return error.load(); }
        MountProgress GetProgress() const override {
            return {u64(done.load()) * 10, done.load(), u32(files.size())};
        }
        void Stop() override { stopped = true; }
        bool IsSettled() const override { return inFlight.load() == 0; }
        void Release() override { released = true; }
        std::atomic<bool> released{false};
    };
    IDownloadBatch* StartBatch(const DownloadFile* files, u32 count) override {
        auto b = std::make_unique<Batch>();
        b->files.assign(files, files + count);
        batches.push_back(std::move(b));
        return batches.back().get();
    }
    // Writes the next file of the batch into its archive.
    static void Land(Batch* b) {
        const DownloadFile& f = b->files[b->done.load()];
        std::string text = std::to_string(f.fileId);
        text.resize(f.size, '.');
        ASSERT_TRUE(f.archive->WriteFile(f.baseId, f.fileId, 0, text.data(), f.size));
        ++b->done;
    }
    std::vector<std::unique_ptr<Batch>> batches;
};

struct DownloadSideFixture : MultiFixture {
    CFakeDownloader downloader;
    void SetUp() override {
        MultiFixture::SetUp();
        MultiArchiveSetDownloader(&downloader);
    }
    void TearDown() override {
        MultiArchiveSetDownloader(nullptr);
        MultiFixture::TearDown();
    }
    CManifestMount* Prepared(u32 id) {
        TArray<u32> ids;
        ids.Add(id);
        TArray<CManifestMount*> mounts;
        MultiManifestCreateMounts(ids, &mounts);
        EXPECT_TRUE(MultiArchiveWaitReady(mounts.Ptr(), 1, 20000));
        return mounts[0];
    }
};

}  // namespace

TEST_F(DownloadSideFixture, RequestFileOnlyWhenTheStoredCopyDiffers) {
    Mount();
    MultiArchiveLocalSetVersion(4101, 4300, 5);
    IDownloadBatch* batch = nullptr;
    ASSERT_TRUE(MultiManifestRequestFile(4101, 4300, 5, &batch));
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(downloader.batches.size(), 1u);
    EXPECT_EQ(downloader.batches[0]->files[0].archive, local);
    CFakeDownloader::Land(downloader.batches[0].get());
    EXPECT_TRUE(batch->IsDone());
    batch = nullptr;
    EXPECT_FALSE(MultiManifestRequestFile(4101, 4300, 5, &batch));  // stored with that size
    EXPECT_EQ(batch, nullptr);
    EXPECT_TRUE(MultiManifestRequestFile(4101, 4300, 6, &batch));   // another size
    EXPECT_ASSERT(MultiManifestRequestFile(4999, 1, 1, &batch), "rootManifestExists");
    EXPECT_ASSERT(MultiManifestRequestFile(4101, 4300, 5, nullptr), "outBatch");
}

TEST_F(DownloadSideFixture, UpdateManifestsBatchesTheStaleOnes) {
    InstallManifests({{5000, 50001, 3, 0, 0, nullptr}}, {});
    Mount();
    IDownloadBatch* batch = nullptr;
    // French (size 0 in the root, another stored) and the CRC manifest (not stored) are stale.
    ASSERT_TRUE(MultiManifestUpdateManifests(&batch));
    ASSERT_EQ(downloader.batches.size(), 1u);
    std::set<u32> ids;
    for (const DownloadFile& f : downloader.batches[0]->files) {
        ids.insert(f.fileId);
        EXPECT_EQ(f.archive, main);
    }
    EXPECT_EQ(ids, (std::set<u32>{90020, 90030}));
    while (!batch->IsDone())
        CFakeDownloader::Land(downloader.batches[0].get());
    // French's root size is 0: a 0-byte copy now matches; nothing is stale any more.
    batch = nullptr;
    EXPECT_FALSE(MultiManifestUpdateManifests(&batch));
}

TEST_F(DownloadSideFixture, MountUpdatesThenCommits) {
    InstallManifests({{5000, 50001, 3, 0, 0, nullptr}, {5001, 50011, 4, 0, 0, nullptr}}, {});
    Put(main, 5000, 50001, "abc");
    Mount();
    CManifestMount* mount = Prepared(9001);
    ASSERT_EQ(mount->GetState(), MOUNT_STATE_NEEDS_UPDATE);
    mount->StartUpdate();
    EXPECT_EQ(mount->GetState(), MOUNT_STATE_UPDATING);
    ASSERT_EQ(downloader.batches.size(), 1u);
    auto* b = downloader.batches[0].get();
    ASSERT_EQ(b->files.size(), 1u);
    EXPECT_EQ(b->files[0].fileId, 50011u);
    EXPECT_EQ(mount->GetProgress().filesDone, 1u);
    EXPECT_EQ(mount->GetProgress().filesTotal, 2u);
    mount->Update();
    EXPECT_EQ(mount->GetState(), MOUNT_STATE_UPDATING);
    CFakeDownloader::Land(b);
    mount->Update();
    EXPECT_EQ(mount->GetState(), MOUNT_STATE_READY);
    EXPECT_EQ(mount->GetProgress().filesDone, 2u);
    mount->Commit();
    EXPECT_EQ(mount->GetState(), MOUNT_STATE_MOUNTED);
    EXPECT_TRUE(MultiManifestIsMounted(9001));
    mount->Stop();  // leaves 8 alone
    EXPECT_EQ(mount->GetState(), MOUNT_STATE_MOUNTED);
    mount->Release();
    EXPECT_TRUE(b->released);
}

TEST_F(DownloadSideFixture, FailedDownloadGivesSixAndStopEndsInSeven) {
    InstallManifests({{5000, 50001, 3, 0, 0, nullptr}}, {});
    Mount();
    CManifestMount* failing = Prepared(9001);
    failing->StartUpdate();
    auto* b = downloader.batches[0].get();
    b->inFlight = 1;
    b->error = 51;
    failing->Update();
    EXPECT_EQ(failing->GetState(), MOUNT_STATE_UPDATING);  // waits for what is on its way
    b->inFlight = 0;
    failing->Update();
    EXPECT_EQ(failing->GetState(), MOUNT_STATE_FAILED);
    EXPECT_TRUE(failing->IsFailed());
    EXPECT_EQ(failing->GetError(), 51u);
    failing->Release();

    CManifestMount* stopped = Prepared(9001);
    stopped->StartUpdate();
    auto* c = downloader.batches[1].get();
    c->inFlight = 1;
    stopped->Stop();
    EXPECT_TRUE(c->stopped);
    stopped->Update();
    EXPECT_EQ(stopped->GetState(), MOUNT_STATE_UPDATING);
    c->inFlight = 0;
    stopped->Update();
    EXPECT_EQ(stopped->GetState(), MOUNT_STATE_STOPPED);
    EXPECT_TRUE(stopped->IsDone());
    EXPECT_FALSE(main->HasFile(50001));
    stopped->Release();
}

TEST_F(DownloadSideFixture, WithoutADownloaderAMissingFileFailsTheMount) {
    InstallManifests({{5000, 50001, 3, 0, 0, nullptr}}, {});
    Mount();
    MultiArchiveSetDownloader(nullptr);
    CManifestMount* mount = Prepared(9001);
    mount->StartUpdate();
    EXPECT_EQ(mount->GetState(), MOUNT_STATE_FAILED);
    EXPECT_EQ(mount->GetError(), 1u);
    mount->Release();
}
