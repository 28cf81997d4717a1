// Services/Asset/AssetDownloadTest.cpp
// The downloader against the stand-in content server running in-process on loopback.
#include "Services/Asset/AssetDownload.h"

#include "Core/Platform/AddrLookup.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/NetAddr.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/AssetCookie/AssetCookie.h"
#include "Services/Compress/Compress.h"
#include "Services/HttpRequest/HttpRequest.h"
#include "Services/Packfile/PackFile.h"
#include "Services/Timer/Testing/TimerTesting.h"
#include "Testing/Testing.h"
#include "Services/ContentServer/ContentServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// ---- Latest ------------------------------------------------------------------------------------
TEST(AssetLatest, ParsesFiveNumbersAsTheServerWritesThem) {
    struct Case {
        std::string body;
        AssetLatestInfo want;
    } cases[] = {
        {"38569 0 0 77 1234", {38569, 0, 0, 77, 1234}},
        {"1\t2\n3   4\r\n5\n", {1, 2, 3, 4, 5}},
        {"4294967295 0 4294967295 9 9", {0, 0, 0, 9, 9}},        // 0xFFFFFFFF reads 0
        {"7 8", {7, 8, 0, 0, 0}},                                 // missing numbers read 0
        {"4294967296 99999999999999999999 1 2 3", {0, 0, 1, 2, 3}},  // over 32 bits reads 0
        {"5 6x 7 8 9", {5, 6, 0, 0, 0}},                          // anything else ends them
        {std::string(123, ' ') + "12345 6", {1234, 0, 0, 0, 0}},  // read up to 127 characters
        {std::string(200, '1'), {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AssetLatestInfo info;
        ASSERT_TRUE(AssetParseLatestText(reinterpret_cast<const u8*>(c.body.data()),
                                         u32(c.body.size()), &info))
            << c.body;
        EXPECT_EQ(info.build, c.want.build) << c.body;
        EXPECT_EQ(info.exeFileId, c.want.exeFileId) << c.body;
        EXPECT_EQ(info.exeBytes, c.want.exeBytes) << c.body;
        EXPECT_EQ(info.manifestFileId, c.want.manifestFileId) << c.body;
        EXPECT_EQ(info.manifestBytes, c.want.manifestBytes) << c.body;
    }
    Testing::CLogCapture log;
    AssetLatestInfo info;
    EXPECT_FALSE(AssetParseLatestText(nullptr, 0, &info));
    EXPECT_TRUE(log.Contains(LOG_NUM_LOGTYPES, "Exe-request returned no data."));
}

// ---- Manifests -----------------------------------------------------------------------------------
TEST(AssetManifest, ParseFindAndSerialise) {
    const ManifestEntry entries[] = {{4101, 0x20001, 512, 0, 0, nullptr},
                                     {0x30000, 0x30001, 77, 0, 0, u"Launcher"}};
    TArray<u8> image;
    AssetManifestWrite(38569, entries, 2, &image);

    CAssetManifest* m = AssetManifestParse(image.Ptr(), image.Count(), 38569);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(AssetManifestGetBuild(m), 38569u);
    u32 fileId = 0, size = 0;
    EXPECT_TRUE(AssetManifestFindFile(m, 4101, &fileId, &size));
    EXPECT_EQ(fileId, 0x20001u);
    EXPECT_EQ(size, 512u);
    EXPECT_FALSE(AssetManifestFindFile(m, 4098, &fileId, &size));
    // Serialised, it parses to the same entries.
    TArray<u8> again;
    AssetManifestSerialize(m, &again);
    AssetManifestRelease(m);
    m = AssetManifestParse(again.Ptr(), again.Count(), 38569);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(AssetManifestFindFile(m, 0x30000, &fileId, &size));
    EXPECT_EQ(fileId, 0x30001u);
    EXPECT_EQ(size, 77u);
    AssetManifestRelease(m);

    Testing::CLogCapture log;
    EXPECT_EQ(AssetManifestParse(image.Ptr(), image.Count(), 38570), nullptr);  // another build
    for (u32 cut = 0; cut < image.Count(); cut += 7)  // truncated anywhere
        EXPECT_EQ(AssetManifestParse(image.Ptr(), cut, 38569), nullptr) << cut;
    TArray<u8> root;
    const ManifestRootEntry rootEntries[] = {{1, 2, 3, MANIFEST_ALL_LANGUAGES, 0, u"Launcher"}};
    ManifestWriteRoot(38569, rootEntries, 1, &root);  // an "ARMF" without a build
    EXPECT_EQ(AssetManifestParse(root.Ptr(), root.Count(), 38569), nullptr);
    TArray<u8> crc;
    const CrcManifestEntry crcEntries[] = {{1, 2, 3, 4}};
    CrcManifestWrite(crcEntries, 1, &crc);  // another file type
    EXPECT_EQ(AssetManifestParse(crc.Ptr(), crc.Count(), 38569), nullptr);
}

TEST(AssetManifest, FindWithoutTheEntriesChunkLogs) {
    // A build chunk but no "MFST".
    CPackFile* pack = PackFileCreateEmpty(PackFourCC("ARMF"));
    TArray<u8> full;
    AssetManifestWrite(5, nullptr, 0, &full);
    CPackFile* withBuild = PackFileCreate(0, full.Count(), full.Ptr());
    ASSERT_NE(withBuild, nullptr);
    ASSERT_TRUE(withBuild->ChunkDelete(PackFourCC("MFST")));
    CAssetManifest* m = AssetManifestMount(withBuild);
    ASSERT_NE(m, nullptr);
    Testing::CLogCapture log;
    u32 fileId = 0, size = 0;
    EXPECT_FALSE(AssetManifestFindFile(m, 4101, &fileId, &size));
    EXPECT_TRUE(log.Contains(LOG_NUM_LOGTYPES, "Manifest chunk not found."));
    AssetManifestRelease(m);
    withBuild->Release();
    EXPECT_EQ(AssetManifestMount(pack), nullptr);  // no build chunk
    pack->Release();
}

// ---- The downloader ------------------------------------------------------------------------------
std::string Bytes(u32 n, bool random, u32 seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (u32 i = 0; i < n; ++i)
        s[i] = random ? char(rng()) : char('a' + (i / 7 + seed) % 13);
    return s;
}

// The fixture's fake clock. Platform pool threads may still read the clock hook while a fixture
// goes, so a clock is never freed: TearDown puts the system clock back and the object stays
// (reachable) for the rest of the process.
Testing::CFakeClock& FixtureClock() {
    static auto* clocks = new std::vector<std::unique_ptr<Testing::CFakeClock>>;
    clocks->push_back(std::make_unique<Testing::CFakeClock>());
    return *clocks->back();
}

struct DownloadFixture : ::testing::Test {
    Testing::CTempDir dir;
    Testing::CFakeClock& clock = FixtureClock();
    CContentServer server;
    CArchive* local = nullptr;
    CArchive* main = nullptr;
    std::string root;
    std::string cookie;

    void SetUp() override {
        ErrSetProgramInfo(38569, 101, 0);
        root = dir.File("www");
        for (const char* sub : {"", "/latest", "/manifest", "/manifest/program",
                                "/manifest/program/101", "/program", "/program/101",
                                "/program/101/0", "/program/101/0/0"})
            mkdir((root + sub).c_str(), 0755);
        local = CArchive::Open(Testing::Wide(dir.File("Local.dat")).c_str(), 101,
                               ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        main = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101,
                              ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(local && main);
        ASSERT_TRUE(MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, 0xFFF));
        MultiArchiveSetMainArchive(main);
        char text[ASSET_COOKIE_CHARS];
        AssetCookieFormat(101, sizeof(text), text);
        cookie = text;
    }
    void TearDown() override {
        AssetDownloaderShutdown();
        AssetDownloaderWorkerShutdown();
        HttpShutdown();
        server.Stop();
        MultiManifestShutdown();
        MultiArchiveShutdown();
        CRefCounted::Release(local);
        CRefCounted::Release(main);
        ClockSetHook(nullptr);
    }
    void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(root + path, std::ios::binary) << bytes;
    }
    // Publishes a file as the server serves it: compressed when that shrinks it.
    std::string Publish(u32 fileId, const std::string& content) {
        std::string out(content.size(), '\0');
        u32 bytes = u32(out.size());
        if (!content.empty())
            CmpCompress(out.data(), &bytes, content.data(), u32(content.size()), nullptr, 0);
        out.resize(bytes);
        WriteFile("/program/101/0/0/" + std::to_string(fileId), out);
        return out;
    }
    void Start(std::vector<ContentFault> faults = {}, const char* digest = nullptr) {
        ContentServerConfig config;
        config.root = root;
        config.digest = digest ? digest : AssetCookieDigest();
        config.faults = std::move(faults);
        ASSERT_TRUE(server.Start(config));
        AssetDownloaderStart(Host().c_str(), 101, cookie.c_str(), AssetCookieGetOption(101));
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }
    // Steps the downloader, moving the clock, until pred holds.
    bool Drive(const std::function<bool()>& pred) {
        return Testing::WaitUntil([&] {
            clock.AdvanceMs(10);
            AssetDownloaderPump();
            return pred();
        });
    }
    std::string Read(CArchive* archive, u32 id) {
        TArray<u8> data;
        if (!archive->ReadFile(id, 0, &data))
            return "<missing>";
        return std::string(reinterpret_cast<const char*>(data.Ptr()), data.Count());
    }
};

TEST_F(DownloadFixture, LatestCarriesTheCookieAndTheHostUnchanged) {
    WriteFile("/latest/101", "38569 0 0 77 1234");
    Start();
    AssetHttpRequest* r = nullptr;
    ASSERT_TRUE(AssetHttpRequestLatest(&r));
    ASSERT_TRUE(Drive([&] { return r->IsDone() || r->IsFailed(); }));
    ASSERT_TRUE(r->IsDone());
    AssetLatestInfo info;
    ASSERT_TRUE(AssetHttpParseLatest(r, &info));
    EXPECT_EQ(info.build, 38569u);
    EXPECT_EQ(info.manifestFileId, 77u);
    EXPECT_EQ(info.manifestBytes, 1234u);
    EXPECT_EQ(r->GetReceivedBytes(), 17u);
    r->Release();
    // The server logs a request after its reply has gone out.
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.Requests() == 1u; }));
    const auto log = server.LogLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "/latest/101\t" + cookie + "\t" + Host() + "\t200\t17");
}

TEST_F(DownloadFixture, WrongDigestGivesStatusErrorWithTheStatusWord) {
    WriteFile("/latest/101", "1 2 3 4 5");
    Start({}, "ffffffffffffffffffffffffffffffff");
    AssetHttpRequest* r = nullptr;
    AssetHttpRequestLatest(&r);
    ASSERT_TRUE(Drive([&] { return r->IsDone() || r->IsFailed(); }));
    EXPECT_TRUE(r->IsFailed());
    u32 words[ASSET_ERROR_WORDS];
    r->GetError(words);
    EXPECT_EQ(words[0], 4u);
    EXPECT_EQ(words[2], ASSET_MODULE_DOWNLOADER);
    EXPECT_EQ(words[4], 403u);
    u32 size = 1;
    EXPECT_EQ(r->GetBody(&size), nullptr);
    EXPECT_EQ(size, 0u);
    r->Release();
}

TEST_F(DownloadFixture, FileRequestsDecompressOrGiveTheBytesAsServed) {
    const std::string content = Bytes(200000, false, 3);
    const std::string served = Publish(0x40001, content);
    ASSERT_LT(served.size(), content.size());
    Start();
    std::vector<char> buffer(content.size());
    AssetHttpRequest* a = nullptr;
    AssetHttpRequest* b = nullptr;
    AssetHttpRequest* c = nullptr;
    std::vector<char> wrong(content.size() + 1);
    AssetHttpRequestFile(0x40001, buffer.data(), u32(buffer.size()), 0, &a);
    AssetHttpRequestFileById(0x40001, 0, &b);
    AssetHttpRequestFile(0x40001, wrong.data(), u32(wrong.size()), 0, &c);
    ASSERT_TRUE(Drive([&] {
        return (a->IsDone() || a->IsFailed()) && (b->IsDone() || b->IsFailed()) &&
               (c->IsDone() || c->IsFailed());
    }));
    ASSERT_TRUE(a->IsDone());
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), content);
    ASSERT_TRUE(b->IsDone());
    u32 size = 0;
    const u8* body = b->GetBody(&size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), size), served);
    EXPECT_TRUE(c->IsFailed());  // the size its caller gave does not match
    u32 words[ASSET_ERROR_WORDS];
    c->GetError(words);
    EXPECT_EQ(words[0], 2u);
    a->Release();
    b->Release();
    c->Release();
}

TEST_F(DownloadFixture, BatchLandsEveryFileByteEqual) {
    const u32 sizes[] = {0, 1, 65531, 65532, 65533, 3u << 20, 3u << 20};
    std::vector<std::string> contents;
    std::vector<DownloadFile> files;
    for (u32 i = 0; i < std::size(sizes); ++i) {
        contents.push_back(Bytes(sizes[i], i % 2 == 1, i));
        Publish(0x50000 + i, contents.back());
        files.push_back({0x60000 + i, 0x50000 + i, sizes[i], main});
    }
    files.push_back({0x700, 0x700, 5, local});  // a local file goes to the local archive
    contents.push_back("local");
    Publish(0x700, "local");
    Start();
    AssetDownloadBatch* batch = AssetDownloadFiles(files.data(), u32(files.size()));
    MountProgress last;
    bool grows = true;
    ASSERT_TRUE(Drive([&] {
        const MountProgress p = batch->GetProgress();
        grows = grows && p.bytes >= last.bytes && p.filesDone >= last.filesDone;
        last = p;
        return batch->IsDone() || batch->IsFailed();
    }));
    EXPECT_TRUE(grows);
    ASSERT_TRUE(batch->IsDone());
    EXPECT_FALSE(batch->IsFailed());
    EXPECT_EQ(batch->GetProgress().filesDone, files.size());
    EXPECT_EQ(batch->GetProgress().filesTotal, files.size());
    batch->Release();
    for (u32 i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(Read(main, 0x50000 + i), contents[i]) << i;
        ArchiveFileInfo info;
        ASSERT_TRUE(main->GetFileInfo(0x60000 + i, 0, &info));  // under its base id
        EXPECT_EQ(info.fileId, 0x50000u + i);
    }
    EXPECT_EQ(Read(local, 0x700), "local");
    EXPECT_FALSE(main->HasFile(0x700));
    u64 files0 = 0;
    AssetDownloaderGetStat(ASSET_STAT_FILES_DONE, &files0);
    EXPECT_EQ(files0, files.size());
}

TEST_F(DownloadFixture, InFlightLimitFollowsTheMode) {
    std::vector<DownloadFile> files;
    for (u32 i = 0; i < 40; ++i) {
        Publish(0x50000 + i, Bytes(30000, true, i));
        files.push_back({0x50000 + i, 0x50000 + i, 30000, main});
    }
    Start({{"/program/*", EContentFault::Slow, 0, 0}});  // no delay: one send per byte
    AssetDownloaderSetMode(1);
    AssetDownloadBatch* batch = AssetDownloadFiles(files.data(), 4);
    ASSERT_TRUE(Drive([&] { return batch->IsDone() || batch->IsFailed(); }));
    EXPECT_TRUE(batch->IsDone());
    EXPECT_EQ(server.MaxConcurrent(), 1u);
    batch->Release();
    u64 done = 0;
    AssetDownloaderGetStat(ASSET_STAT_FILES_DONE, &done);
    EXPECT_EQ(done, 4u);
    AssetDownloaderSetMode(0);  // clears the counters
    AssetDownloaderGetStat(ASSET_STAT_FILES_DONE, &done);
    EXPECT_EQ(done, 0u);
    batch = AssetDownloadFiles(files.data(), 40);
    u64 most = 0;
    ASSERT_TRUE(Drive([&] {
        u64 inFlight = 0;
        AssetDownloaderGetStat(ASSET_STAT_IN_FLIGHT, &inFlight);
        most = std::max(most, inFlight);
        return batch->IsDone() || batch->IsFailed();
    }));
    EXPECT_TRUE(batch->IsDone());
    EXPECT_LE(server.MaxConcurrent(), 32u);
    EXPECT_LE(most, 32u);
    EXPECT_GT(server.MaxConcurrent(), 1u);
    batch->Release();
}

TEST_F(DownloadFixture, ReleaseBatchDropsWhatIsPending) {
    std::vector<DownloadFile> files;
    for (u32 i = 0; i < 5; ++i) {
        Publish(0x50000 + i, Bytes(20, true, i));
        files.push_back({0x50000 + i, 0x50000 + i, 20, main});
    }
    Start({{"/program/*", EContentFault::Slow, 20, 0}});
    AssetDownloaderSetMode(1);  // one at a time: the others wait in the downloader's queue
    AssetDownloadBatch* batch = AssetDownloadFiles(files.data(), u32(files.size()));
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.Concurrent() == 1; }));
    AssetDownloaderReleaseBatch(batch);
    u64 queued = 9;
    AssetDownloaderGetStat(ASSET_STAT_QUEUED, &queued);
    EXPECT_EQ(queued, 0u);
    ASSERT_TRUE(Drive([&] { return batch->IsSettled(); }));
    EXPECT_FALSE(batch->IsDone());
    // One request was served or is still being served (the log line comes before the count drops).
    EXPECT_TRUE(Testing::WaitUntil([&] { return server.LogLines().size() + server.Concurrent() == 1u; }));
    EXPECT_FALSE(main->HasFile(0x50000));  // what came after the release is dropped
    batch->Release();
}

TEST_F(DownloadFixture, BadChecksumIsRetriedAndNothingUnverifiedIsStored) {
    const std::string content = Bytes(100000, true, 9);
    Publish(0x50000, content);
    Start({{"/program/*", EContentFault::BadChecksum, 0, 2}});
    const DownloadFile file{0x50000, 0x50000, 100000, main};
    AssetDownloadBatch* batch = AssetDownloadFiles(&file, 1);
    ASSERT_TRUE(Drive([&] { return batch->IsDone() || batch->IsFailed(); }));
    EXPECT_TRUE(batch->IsDone());
    EXPECT_EQ(Read(main, 0x50000), content);
    u64 failed = 0;
    AssetDownloaderGetStat(ASSET_STAT_FAILED_TRIES, &failed);
    EXPECT_EQ(failed, 2u);
    EXPECT_TRUE(Testing::WaitUntil([&] { return server.Requests() == 3; }));
    batch->Release();
}

TEST_F(DownloadFixture, FifthFailureFailsTheBatchWithTheFilesCode) {
    struct Case {
        EContentFault fault;
        u32 code;
        u32 status;
    } cases[] = {{EContentFault::NotFound, 51, 404},
                 {EContentFault::ServerError, 4, 500},
                 {EContentFault::BadChecksum, 2, 200},
                 {EContentFault::CloseMidBody, 7, 200}};
    Publish(0x50000, Bytes(50000, true, 1));
    Start();
    for (const Case& c : cases) {
        server.SetFaults({{"/program/*", c.fault, 0, 0}});
        const u32 before = server.Requests();
        const DownloadFile file{0x50000, 0x50000, 50000, main};
        AssetDownloadBatch* batch = AssetDownloadFiles(&file, 1);
        ASSERT_TRUE(Drive([&] { return batch->IsFailed() && batch->IsSettled(); }));
        EXPECT_FALSE(batch->IsDone());
        u32 words[ASSET_ERROR_WORDS];
        batch->GetErrorRecord(words);
        EXPECT_EQ(words[0], c.code);
        EXPECT_EQ(batch->GetError(), c.code);
        EXPECT_EQ(words[2], ASSET_MODULE_DOWNLOADER);
        EXPECT_NE(words[3], 0u);
        EXPECT_EQ(words[4], c.status);
        EXPECT_TRUE(Testing::WaitUntil([&] { return server.Requests() - before == ASSET_DOWNLOAD_ATTEMPTS; }));
        EXPECT_FALSE(main->HasFile(0x50000));
        batch->Release();
    }
}

TEST_F(DownloadFixture, ThreeTransportFailuresRaiseConnectionIssuesUntilASuccess) {
    WriteFile("/latest/101", "1 2 3 4 5");
    Start({{"/latest/*", EContentFault::CloseMidBody, 0, 3}});
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(AssetDownloaderHasConnectionIssues(), i == 3 ? 1u : 0u) << i;
        AssetHttpRequest* r = nullptr;
        AssetHttpRequestLatest(&r);
        ASSERT_TRUE(Drive([&] { return r->IsDone() || r->IsFailed(); }));
        EXPECT_EQ(r->IsDone(), i == 3);
        r->Release();
    }
    EXPECT_EQ(AssetDownloaderHasConnectionIssues(), 0u);
}

TEST_F(DownloadFixture, CancelTakesQueuedRequestsOnlyAndDropsLateData) {
    WriteFile("/latest/101", "1 2 3 4 5");
    Start({{"/latest/*", EContentFault::Slow, 20, 1}});
    AssetDownloaderSetMode(1);
    AssetHttpRequest* running = nullptr;
    AssetHttpRequest* waiting = nullptr;
    AssetHttpRequestLatest(&running);
    AssetHttpRequestLatest(&waiting);
    ASSERT_TRUE(Testing::WaitUntil([&] {
        AssetDownloaderPump();
        return server.Concurrent() == 1;
    }));
    EXPECT_TRUE(waiting->Cancel());
    EXPECT_TRUE(waiting->IsFailed());
    EXPECT_FALSE(running->Cancel());
    ASSERT_TRUE(Drive([&] { return running->IsDone() || running->IsFailed(); }));
    u32 size = 0;
    EXPECT_EQ(running->GetBody(&size), nullptr);
    waiting->Release();
    running->Release();
    EXPECT_TRUE(Testing::WaitUntil([&] { return server.Requests() == 1; }));
    EXPECT_EQ(server.LogLines().size(), 1u);
}

TEST_F(DownloadFixture, ExecutableDownload) {
    const std::string exe = Bytes(70000, true, 4);
    Publish(0x90001, exe);
    Start();
    AssetDownloadBatch* batch = nullptr;
    EXPECT_TRUE(AssetDownloadExe(4098, 0x90001, 70000, &batch));
    ASSERT_NE(batch, nullptr);
    ASSERT_TRUE(Drive([&] { return batch->IsDone() || batch->IsFailed(); }));
    EXPECT_TRUE(batch->IsDone());
    batch->Release();
    EXPECT_EQ(Read(local, 0x90001), exe);
    // The right size: no batch.
    batch = nullptr;
    EXPECT_FALSE(AssetDownloadExe(4098, 0x90001, 70000, &batch));
    EXPECT_EQ(batch, nullptr);
    // Another size: both ids go and it is fetched again.
    Testing::CLogCapture log;
    EXPECT_TRUE(AssetDownloadExe(4098, 0x90001, 70001, &batch));
    EXPECT_TRUE(log.Contains(LOG_NUM_LOGTYPES, "[0x00090001] Existing exe in archive has size 70000 (expected 70001)."));
    EXPECT_FALSE(local->HasFile(0x90001));
    ASSERT_TRUE(Drive([&] { return batch->IsDone() || batch->IsFailed(); }));
    EXPECT_TRUE(batch->IsFailed());  // the served body is smaller than it claims: not stored
    batch->Release();
}

TEST_F(DownloadFixture, ShutdownFailsWhatIsOnItsWay) {
    Publish(0x50000, Bytes(1000, true, 2));
    Start({{"/program/*", EContentFault::Silent, 0, 0}});
    const DownloadFile file{0x50000, 0x50000, 1000, main};
    AssetDownloadBatch* batch = AssetDownloadFiles(&file, 1);
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.Concurrent() == 1; }));
    AssetDownloaderShutdown();
    EXPECT_TRUE(batch->IsFailed());
    EXPECT_EQ(batch->GetError(), 7u);
    AssetDownloaderWorkerShutdown();
    EXPECT_TRUE(batch->IsSettled());
    batch->Release();
}

TEST_F(DownloadFixture, SilenceTimesOutWithFortyTwo) {
    WriteFile("/latest/101", "1 2 3 4 5");
    Start({{"/latest/*", EContentFault::Silent, 0, 1}});
    AssetHttpRequest* r = nullptr;
    AssetHttpRequestLatest(&r);
    ASSERT_TRUE(Testing::WaitUntil([&] {
        AssetDownloaderPump();
        return server.Concurrent() == 1;
    }));
    clock.AdvanceMs(29999);
    TimerSyncForTests();
    AssetDownloaderPump();
    EXPECT_FALSE(r->IsFailed());
    clock.AdvanceMs(1);
    TimerSyncForTests();
    ASSERT_TRUE(Testing::WaitUntil([&] {
        AssetDownloaderPump();
        return r->IsDone() || r->IsFailed();
    }));
    u32 words[ASSET_ERROR_WORDS];
    r->GetError(words);
    EXPECT_EQ(words[0], 42u);
    EXPECT_EQ(words[4], 0u);
    r->Release();
}

// Two addresses for one name, for the server switch.
class CTwoAddressResolver final : public IAddressResolver {
public:
    u32 Resolve(const char* name, TArray<NetAddress>* out) override {
        if (std::string(name) != "assetsrv.test")
            return 11001;
        NetAddress a;
        AddressSetIpv4(0x7F000001, 0, &a);
        out->Add(a);
        AddressSetIpv4(0x7F000002, 0, &a);
        out->Add(a);
        return 0;
    }
};

TEST_F(DownloadFixture, SwitchMovesToTheNextAddressKeepingTheHost) {
    CTwoAddressResolver resolver;
    AddressLookupSetResolver(&resolver);
    WriteFile("/latest/101", "1 2 3 4 5");
    const std::string content = Bytes(5000, true, 5);
    Publish(0x50000, content);
    // Only the second address answers.
    ContentServerConfig config;
    config.root = root;
    config.digest = AssetCookieDigest();
    config.bindAddress = "127.0.0.2";
    ASSERT_TRUE(server.Start(config));
    const std::string host = "assetsrv.test:" + std::to_string(server.Port());
    AssetDownloaderStart(host.c_str(), 101, cookie.c_str(), 1);
    ASSERT_TRUE(Testing::WaitUntil([] { return AssetHttpCanSwitchServer(); }));
    char current[64];
    AssetHttpCurrentServer(sizeof(current), current);
    EXPECT_EQ(std::string(current), "127.0.0.1:" + std::to_string(server.Port()));
    AssetHttpRequest* r = nullptr;
    AssetHttpRequestLatest(&r);
    ASSERT_TRUE(Drive([&] { return r->IsDone() || r->IsFailed(); }));
    EXPECT_TRUE(r->IsFailed());
    r->Release();
    AssetHttpSwitchServer();
    AssetHttpCurrentServer(sizeof(current), current);
    EXPECT_EQ(std::string(current), "127.0.0.2:" + std::to_string(server.Port()));
    AssetHttpRequestLatest(&r);
    ASSERT_TRUE(Drive([&] { return r->IsDone() || r->IsFailed(); }));
    EXPECT_TRUE(r->IsDone());
    r->Release();
    // A batch retries on the other server by itself.
    AssetHttpSwitchServer();  // back to the silent first address
    const DownloadFile file{0x50000, 0x50000, 5000, main};
    AssetDownloadBatch* batch = AssetDownloadFiles(&file, 1);
    ASSERT_TRUE(Drive([&] { return batch->IsDone() || batch->IsFailed(); }));
    EXPECT_TRUE(batch->IsDone());
    batch->Release();
    EXPECT_EQ(Read(main, 0x50000), content);
    for (const std::string& line : server.LogLines())
        EXPECT_NE(line.find("\t" + host + "\t"), std::string::npos) << line;
    AssetDownloaderShutdown();
    AssetDownloaderWorkerShutdown();
    AddressLookupSetResolver(nullptr);
}

TEST_F(DownloadFixture, OneAddressCannotSwitch) {
    Start();
    EXPECT_FALSE(AssetHttpCanSwitchServer());
}

// ---- Against an independent server ----------------------------------------------------------------
// Python's http.server with crcmod's CRC-32C, serving the same tree.
const char* const kPythonPeer = R"PY(#!/usr/bin/env python3
"""An independent content server for the downloader's tests: Python's http.server over a publish
tree, HTTP/1.1 with keep-alive, 403 unless the Cookie carries "md5=<digest>", and the body's
CRC-32C (crcmod) in "Content-Crc32c". Prints "PORT <n>" once it listens on loopback.

Usage: content_peer.py <root> <digest>
"""
import http.server
import os
import sys

import crcmod.predefined

CRC32C = crcmod.predefined.mkCrcFun("crc-32c")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        root, digest = self.server.root, self.server.digest
        if ("md5=" + digest) not in self.headers.get("Cookie", ""):
            return self.reply(403, b"")
        path = os.path.normpath(self.path)
        full = os.path.join(root, path.lstrip("/"))
        if ".." in self.path or not os.path.isfile(full):
            return self.reply(404, b"")
        with open(full, "rb") as f:
            self.reply(200, f.read())

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Crc32c", "%08x" % CRC32C(body))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root, server.digest = sys.argv[1], sys.argv[2]
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
)PY";

struct PythonPeerFixture : DownloadFixture {
    Testing::CChildProgram peer;
    u32 port = 0;
    void StartPeer() {
        const std::string script = dir.File("content_peer.py");
        std::ofstream(script) << kPythonPeer;
        ASSERT_TRUE(peer.Start(Testing::Python3(), {script, root, AssetCookieDigest()}));
        const auto line = peer.ReadLine();
        ASSERT_TRUE(line && line->rfind("PORT ", 0) == 0) << (line ? *line : "no line");
        port = u32(std::stoul(line->substr(5)));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        AssetDownloaderStart(host.c_str(), 101, cookie.c_str(), 1);
    }
};

TEST_F(PythonPeerFixture, LatestAndABatchFromAnotherServer) {
    WriteFile("/latest/101", "38569\t0 0\n77 1234");
    const u32 sizes[] = {0, 1, 65532, 65533, 1u << 20};
    std::vector<std::string> contents;
    std::vector<DownloadFile> files;
    for (u32 i = 0; i < std::size(sizes); ++i) {
        contents.push_back(Bytes(sizes[i], i % 2 == 0, 40 + i));
        Publish(0x51000 + i, contents.back());
        files.push_back({0x51000 + i, 0x51000 + i, sizes[i], main});
    }
    StartPeer();
    AssetHttpRequest* r = nullptr;
    AssetHttpRequestLatest(&r);
    ASSERT_TRUE(Drive([&] { return r->IsDone() || r->IsFailed(); }));
    AssetLatestInfo info;
    ASSERT_TRUE(AssetHttpParseLatest(r, &info));
    EXPECT_EQ(info.build, 38569u);
    EXPECT_EQ(info.manifestBytes, 1234u);
    r->Release();
    AssetDownloadBatch* batch = AssetDownloadFiles(files.data(), u32(files.size()));
    ASSERT_TRUE(Drive([&] { return batch->IsDone() || batch->IsFailed(); }));
    EXPECT_TRUE(batch->IsDone());
    batch->Release();
    for (u32 i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(Read(main, 0x51000 + i), contents[i]) << i;
    // A wrong cookie: the peer refuses with 403.
    AssetDownloaderShutdown();
    AssetDownloaderWorkerShutdown();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    AssetDownloaderStart(host.c_str(), 101, "authCookie=access=/latest/*~md5=0", 1);
    AssetHttpRequestLatest(&r);
    ASSERT_TRUE(Drive([&] { return r->IsDone() || r->IsFailed(); }));
    u32 words[ASSET_ERROR_WORDS];
    r->GetError(words);
    EXPECT_EQ(words[0], 4u);
    EXPECT_EQ(words[4], 403u);
    r->Release();
}

}  // namespace

// The background throttle and the mode write one limit: the last call wins.
TEST_F(DownloadFixture, BackgroundThrottleAndModeShareTheLimit) {
    struct Row {
        const char* name;
        std::vector<std::pair<char, u32>> calls;  // 't': throttle, 'm': mode
        bool one;                                 // one request in flight, else several
    };
    const Row rows[] = {
        {"throttle", {{'t', 1}}, true},
        {"release", {{'t', 0}}, false},
        {"mode then throttle", {{'m', 0}, {'t', 1}}, true},
        {"throttle then mode", {{'t', 1}, {'m', 0}}, false},
        {"slow mode then release", {{'m', 1}, {'t', 0}}, false},
        {"release then slow mode", {{'t', 0}, {'m', 1}}, true},
    };
    constexpr u32 kFiles = 6;
    u32 next = 0x60000;
    std::vector<std::vector<DownloadFile>> sets;
    for (size_t r = 0; r < std::size(rows); ++r) {
        sets.emplace_back();
        for (u32 i = 0; i < kFiles; ++i, ++next) {
            Publish(next, Bytes(30000, true, next));
            sets.back().push_back({next, next, 30000, main});
        }
    }
    Start({{"/program/*", EContentFault::Slow, 0, 0}});  // one send per byte
    for (size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].name);
        for (auto [kind, value] : rows[r].calls) {
            if (kind == 't')
                AssetDownloaderSetBackgroundThrottle(value != 0);
            else
                AssetDownloaderSetMode(value);
        }
        AssetDownloadBatch* batch = AssetDownloadFiles(sets[r].data(), kFiles);
        u64 most = 0;
        ASSERT_TRUE(Drive([&] {
            u64 inFlight = 0;
            AssetDownloaderGetStat(ASSET_STAT_IN_FLIGHT, &inFlight);
            most = std::max(most, inFlight);
            return batch->IsDone() || batch->IsFailed();
        }));
        EXPECT_TRUE(batch->IsDone());
        batch->Release();
        if (rows[r].one)
            EXPECT_EQ(most, 1u);
        else
            EXPECT_GT(most, 1u);
        EXPECT_LE(most, 32u);
    }
}
