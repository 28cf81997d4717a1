// Services/AssetPatcher/AssetPatcherTest.cpp
// The tasks against the stand-in content server in-process, over a tree Tools/Archive publishes.
#include "Services/AssetPatcher/AssetPatcher.h"
#include "Services/AssetPatcher/ApAnalyze.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Clock.h"
#include "Core/Platform/DebugHelp.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/ArchiveStream.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Archive3/Testing/ArchiveTesting.h"
#include "Services/Asset/Asset.h"
#include "Services/Asset/AssetDownload.h"
#include "Services/File3/ArchiveName.h"
#include "Services/AssetCookie/AssetCookie.h"
#include "Services/Compress/Compress.h"
#include "Services/HttpRequest/HttpRequest.h"
#include "Services/Packfile/PackFile.h"
#include "Services/Url/Testing/UrlTesting.h"
#include "Services/Url/Url.h"
#include "Testing/Testing.h"
#include "Services/ContentServer/ContentServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr u32 kBuild = 38569;
// What Tools/Archive publish writes: the root's file id and the launcher's notice.
constexpr u32 ARCHIVE_TOOL_ROOT_FILE_ID = 0x0F000002;
constexpr u32 ARCHIVE_TOOL_NOTICE_ID = 791413;

std::mutex s_exeLock;
std::string s_exeBytes;
u32 s_exeCalls = 0;
void RecordExe(const u8* data, u32 bytes) {
    std::lock_guard<std::mutex> guard(s_exeLock);
    s_exeBytes.assign(reinterpret_cast<const char*>(data), bytes);
    ++s_exeCalls;
}

// The fixture's fake clock. Platform pool threads may still read the clock hook while a fixture
// goes, so a clock is never freed: TearDown puts the system clock back and the object stays
// (reachable) for the rest of the process.
Testing::CFakeClock& FixtureClock() {
    static auto* clocks = new std::vector<std::unique_ptr<Testing::CFakeClock>>;
    clocks->push_back(std::make_unique<Testing::CFakeClock>());
    return *clocks->back();
}

struct PatcherFixture : ::testing::Test {
    Testing::CTempDir dir;
    Testing::CFakeClock& clock = FixtureClock();
    CContentServer server;
    CArchive* local = nullptr;
    CArchive* main = nullptr;
    std::string www;
    std::atomic<u32> polls{0};

    void SetUp() override {
        // The tasks' polls move the clock by what they sleep; a real millisecond each keeps a
        // poll loop from running the clock past the requests' time-outs while bytes are on the way.
        clock.OnSleep([this](u32 ms) {
            if (ms == 20)
                ++polls;  // the verify task's poll
            clock.AdvanceMs(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ErrSetProgramInfo(kBuild, 101, 0);
        s_exeCalls = 0;
        s_exeBytes.clear();
        www = dir.File("www");
        const std::string content = dir.File("content");
        std::filesystem::create_directories(content + "/Data");
        std::ofstream(content + "/791413.txt") << "third-party notice";
        std::ofstream(content + "/Data/Welcome.txt") << std::string(100000, 'w');
        std::ofstream(content + "/Data/Build.txt") << "build";
        Publish(content, kBuild);
        local = CArchive::Open(Testing::Wide(dir.File("Local.dat")).c_str(), 101,
                               ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        main = CArchive::Open(Testing::Wide(dir.File("Ov2.dat")).c_str(), 101,
                              ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(local && main);
        ASSERT_TRUE(MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, local, 0xFFF));
        MultiArchiveSetMainArchive(main);
        AssetPlatformStartup();  // the serial loader that archive reads go through
    }
    void TearDown() override {
        AssetDownloaderShutdown();
        AssetDownloaderWorkerShutdown();
        HttpShutdown();
        server.Stop();
        AssetPlatformShutdown();
        MultiManifestShutdown();
        MultiArchiveShutdown();
        CRefCounted::Release(local);
        CRefCounted::Release(main);
        ClockSetHook(nullptr);
    }
    // Tools/Archive publishes the tree as ./run.sh does.
    void Publish(const std::string& folder, u32 build, const std::string& previous = "") {
        std::vector<std::string> args = {"publish", folder, std::to_string(build), "101", www};
        if (!previous.empty())
            args.push_back(previous);
        Testing::CChildProgram tool;
        ASSERT_TRUE(tool.Start(Testing::ProgramPath("Tools/Archive"), args));
        while (tool.ReadLine()) {
        }
        ASSERT_EQ(tool.Wait(), 0);
    }
    void WriteWww(const std::string& path, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(www + path).parent_path());
        std::ofstream(www + path, std::ios::binary | std::ios::trunc) << bytes;
    }
    void Start(std::vector<ContentFault> faults = {}) {
        ContentServerConfig config;
        config.root = www;
        config.digest = AssetCookieDigest();
        config.faults = std::move(faults);
        ASSERT_TRUE(server.Start(config));
        char cookie[ASSET_COOKIE_CHARS];
        AssetCookieFormat(101, sizeof(cookie), cookie);
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        AssetDownloaderStart(host.c_str(), 101, cookie, 1);
    }
    static bool Final(IAssetPatcher* task) {
        return Testing::WaitUntil([&] { return task->GetState() >= AP_STATE_DONE; });
    }
    u32 RequestsTo(const std::string& prefix) const {
        u32 n = 0;
        for (const std::string& line : server.LogLines())
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // Runs the executable task, then the root manifest task; the root's file id.
    void RunExeAndRoot(u32* rootFileId = nullptr) {
        IExePatcher* exe = PatchExeCreate(RecordExe, 1);
        ASSERT_TRUE(Final(exe));
        ASSERT_EQ(exe->GetState(), AP_STATE_DONE);
        u32 fileId = 0, size = 0;
        exe->GetManifestFile(&fileId, &size);
        delete exe;
        IAssetPatcher* root = PatchManifestCreate(MULTI_ARCHIVE_ROOT_BASE_ID, fileId, size);
        ASSERT_TRUE(Final(root));
        EXPECT_EQ(root->GetState(), AP_STATE_DONE);
        delete root;
        if (rootFileId)
            *rootFileId = fileId;
    }
};

TEST_F(PatcherFixture, SameBuildTakesTheRootFromTheLatestInformation) {
    Start();
    IExePatcher* exe = PatchExeCreate(RecordExe, 1);
    ASSERT_TRUE(Final(exe));
    EXPECT_EQ(exe->GetState(), AP_STATE_DONE);
    u32 fileId = 0, size = 0;
    exe->GetManifestFile(&fileId, &size);
    EXPECT_EQ(fileId, ARCHIVE_TOOL_ROOT_FILE_ID);
    EXPECT_NE(size, 0u);
    EXPECT_EQ(exe->IsExitRequired(), 0u);
    ApProgress p;
    u32 generation = 99;
    exe->GetProgress(&p, &generation);
    EXPECT_EQ(generation, 0u);  // one step, no reset
    EXPECT_EQ(p.filesDone, 1u);
    EXPECT_EQ(p.filesTotal, 1u);
    ApProgress q;
    exe->GetProgress(&q, nullptr);  // no generation wanted
    EXPECT_EQ(q, p);
    delete exe;
    EXPECT_EQ(RequestsTo("/manifest/"), 0u);
    EXPECT_EQ(s_exeCalls, 0u);
}

TEST_F(PatcherFixture, NewerBuildHandsTheExecutableToTheCallback) {
    const std::string exeBytes = std::string(70000, 'e') + "end";
    std::string served(exeBytes.size(), '\0');
    u32 n = u32(served.size());
    CmpCompress(served.data(), &n, exeBytes.data(), u32(exeBytes.size()), nullptr, 0);
    served.resize(n);
    WriteWww("/program/101/0/0/" + std::to_string(0x90001), served);
    WriteWww("/latest/101", std::to_string(kBuild + 1) + " " + std::to_string(0x90001) + " " +
                                std::to_string(exeBytes.size()) + " 5 5");
    Start();
    IExePatcher* exe = PatchExeCreate(RecordExe, 1);
    ASSERT_TRUE(Final(exe));
    EXPECT_EQ(exe->GetState(), AP_STATE_DONE);
    EXPECT_EQ(exe->IsExitRequired(), 1u);
    // The download is a second step: the generation grew by one and its progress began anew.
    ApProgress p;
    u32 generation = 0;
    exe->GetProgress(&p, &generation);
    EXPECT_EQ(generation, 1u);
    EXPECT_EQ(p.filesDone, 1u);
    EXPECT_EQ(p.filesTotal, 1u);
    EXPECT_EQ(p.bytes, served.size());
    delete exe;
    EXPECT_EQ(s_exeCalls, 1u);
    EXPECT_EQ(s_exeBytes, exeBytes);
    // Already stored with the right size: nothing is downloaded again. The server logs a request
    // after answering it, so the first download's line may still be on its way.
    ASSERT_TRUE(Testing::WaitUntil([&] { return RequestsTo("/program/") >= 1; }));
    const u32 before = RequestsTo("/program/");
    exe = PatchExeCreate(RecordExe, 1);
    ASSERT_TRUE(Final(exe));
    EXPECT_EQ(exe->IsExitRequired(), 1u);
    delete exe;
    EXPECT_EQ(RequestsTo("/program/"), before);
    EXPECT_EQ(s_exeCalls, 2u);
}

TEST_F(PatcherFixture, OlderServerOrNoExePatchUsesTheBuildManifestThenItsStoredCopy) {
    WriteWww("/latest/101", std::to_string(kBuild + 5) + " 1 1 5 5");
    Start();
    IExePatcher* exe = PatchExeCreate(RecordExe, 0);  // executable patching not allowed
    ASSERT_TRUE(Final(exe));
    ASSERT_EQ(exe->GetState(), AP_STATE_DONE);
    u32 fileId = 0, size = 0;
    exe->GetManifestFile(&fileId, &size);
    EXPECT_EQ(fileId, ARCHIVE_TOOL_ROOT_FILE_ID);
    delete exe;
    EXPECT_EQ(RequestsTo("/manifest/"), 1u);
    EXPECT_TRUE(local->HasFile(MULTI_ARCHIVE_BUILD_MANIFEST_ID));  // file 13
    // The next start reads file 13 and asks for no manifest.
    exe = PatchExeCreate(RecordExe, 0);
    ASSERT_TRUE(Final(exe));
    exe->GetManifestFile(&fileId, &size);
    EXPECT_EQ(fileId, ARCHIVE_TOOL_ROOT_FILE_ID);
    delete exe;
    EXPECT_EQ(RequestsTo("/manifest/"), 1u);
    EXPECT_EQ(s_exeCalls, 0u);
}

TEST_F(PatcherFixture, InvalidLatestOrBuildManifestFailsWithTwo) {
    struct Case {
        std::string latest;
        std::string manifest;  // empty: the published one
    } cases[] = {
        {"", ""},                                                            // no data
        {std::to_string(kBuild + 5) + " 1 1 5 5", "not a pack file"},        // unparsable manifest
    };
    Start();
    for (const Case& c : cases) {
        WriteWww("/latest/101", c.latest);
        if (!c.manifest.empty())
            WriteWww("/manifest/program/101/" + std::to_string(kBuild), c.manifest);
        IExePatcher* exe = PatchExeCreate(RecordExe, 0);
        ASSERT_TRUE(Final(exe));
        EXPECT_EQ(exe->GetState(), AP_STATE_FAILED) << c.latest;
        EXPECT_EQ(exe->GetError(), 2u) << c.latest;
        delete exe;
    }
    // A manifest of the build that does not list the root.
    TArray<u8> image;
    const ManifestEntry other{4098, 7, 7, 0, 0, nullptr};
    AssetManifestWrite(kBuild, &other, 1, &image);
    WriteWww("/manifest/program/101/" + std::to_string(kBuild),
             std::string(reinterpret_cast<const char*>(image.Ptr()), image.Count()));
    IExePatcher* exe = PatchExeCreate(RecordExe, 0);
    ASSERT_TRUE(Final(exe));
    EXPECT_EQ(exe->GetState(), AP_STATE_FAILED);
    EXPECT_EQ(exe->GetError(), 2u);
    delete exe;
}

TEST_F(PatcherFixture, UnreachableServerRetriesEverySecondUntilExit) {
    Start({{"/latest/*", EContentFault::ServerError, 0, 0}});
    Testing::CLogCapture log;
    IExePatcher* exe = PatchExeCreate(RecordExe, 1);
    ASSERT_TRUE(Testing::WaitUntil([&] {
        u32 n = 0;
        for (const std::string& line : log.Utf8Lines(LOG_ERROR))
            n += line.find("Failed to retrieve latest [error: 4:") != std::string::npos;
        return n >= 3;
    }));
    EXPECT_EQ(exe->GetState(), AP_STATE_DOWNLOADING);
    exe->RequestExit();
    ASSERT_TRUE(Final(exe));
    EXPECT_EQ(exe->GetState(), AP_STATE_CANCELED);
    delete exe;
}

TEST_F(PatcherFixture, ExitWhileASubmittedRequestRunsWaitsForItsEnd) {
    Start({{"/latest/*", EContentFault::Slow, 40, 1}});
    IExePatcher* exe = PatchExeCreate(RecordExe, 1);
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.Concurrent() == 1; }));
    exe->RequestExit();  // the request's cancel returns false: it was submitted
    ASSERT_TRUE(Final(exe));
    EXPECT_EQ(exe->GetState(), AP_STATE_CANCELED);
    delete exe;
    // The request ran to its end.
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.LogLines().size() == 1; }));
    EXPECT_NE(server.LogLines()[0].find("\t200\t23"), std::string::npos) << server.LogLines()[0];
}

TEST_F(PatcherFixture, WholePatchFillsEmptyArchivesAndASecondFetchesNothing) {
    Start();
    RunExeAndRoot();
    const u32 launcher = MultiManifestGetId(u"Launcher");
    const u32 contentId = MultiManifestGetId(u"Content");
    ASSERT_NE(launcher, 0u);
    ASSERT_NE(contentId, 0u);
    for (u32 id : {launcher, contentId}) {
        IAssetPatcher* task = PatchArchiveCreate(&id, 1, true);
        ASSERT_TRUE(Final(task));
        EXPECT_EQ(task->GetState(), AP_STATE_DONE);
        delete task;
        EXPECT_TRUE(MultiManifestIsMounted(id));
    }
    TArray<u8> notice;
    ASSERT_TRUE(main->ReadFile(ARCHIVE_TOOL_NOTICE_ID, 0, &notice));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(notice.Ptr()), notice.Count()),
              "third-party notice");
    ASSERT_TRUE(Testing::WaitUntil([&] { return server.LogLines().size() == server.Requests(); }))
        << server.LogLines().size() << " " << server.Requests();
    const u32 files = RequestsTo("/program/");
    EXPECT_EQ(RequestsTo("/latest/"), 1u);
    // Everything is current now: one latest request and nothing else.
    RunExeAndRoot();
    for (u32 id : {launcher, contentId}) {
        IAssetPatcher* task = PatchArchiveCreate(&id, 1, true);
        ASSERT_TRUE(Final(task));
        EXPECT_EQ(task->GetState(), AP_STATE_DONE);
        delete task;
    }
    EXPECT_TRUE(Testing::WaitUntil([&] { return RequestsTo("/latest/") == 2; }));
    EXPECT_EQ(RequestsTo("/program/"), files);
}

TEST_F(PatcherFixture, ExitDuringPreparationStopsEveryMount) {
    Start();
    RunExeAndRoot();
    u32 id = MultiManifestGetId(u"Content");
    IAssetPatcher* task = PatchArchiveCreate(&id, 1, true);
    task->RequestExit();
    ASSERT_TRUE(Final(task));
    EXPECT_TRUE(task->GetState() == AP_STATE_CANCELED);
    delete task;
    EXPECT_FALSE(MultiManifestIsMounted(id));
}

TEST_F(PatcherFixture, RootOfTheWrongTypeIsDeletedAndFailsWithTwo) {
    Start();
    const std::string bogus = "PF not a manifest at all";
    WriteWww("/program/101/0/0/77", bogus);
    Testing::CLogCapture log;
    IAssetPatcher* root = PatchManifestCreate(MULTI_ARCHIVE_ROOT_BASE_ID, 77, u32(bogus.size()));
    ASSERT_TRUE(Final(root));
    EXPECT_EQ(root->GetState(), AP_STATE_FAILED);
    EXPECT_EQ(root->GetError(), 2u);
    delete root;
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Manifest is invalid."));
    EXPECT_FALSE(local->HasFile(77));
}

TEST_F(PatcherFixture, UnknownManifestIdFailsWithZero) {
    Start();
    RunExeAndRoot();
    Testing::CLogCapture log;
    const u32 ids[] = {0};
    IAssetPatcher* task = PatchArchiveCreate(ids, 1, true);
    ASSERT_TRUE(Final(task));
    EXPECT_EQ(task->GetState(), AP_STATE_FAILED);
    EXPECT_EQ(task->GetError(), 0u);
    delete task;
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown manifest 0x00000000 was requested."));
}

TEST_F(PatcherFixture, FailingDownloadReportsTheMountsError) {
    Start({{"/program/101/0/0/65*", EContentFault::NotFound, 0, 0}});
    RunExeAndRoot();
    u32 id = MultiManifestGetId(u"Content");
    IAssetPatcher* task = PatchArchiveCreate(&id, 1, true);
    ASSERT_TRUE(Final(task));
    EXPECT_EQ(task->GetState(), AP_STATE_FAILED);
    EXPECT_EQ(task->GetError(), 51u);
    delete task;
    EXPECT_FALSE(MultiManifestIsMounted(id));
}

TEST_F(PatcherFixture, TrimTaskSlots) {
    Start();
    RunExeAndRoot();
    IAssetPatcher* trim = PatchTrimCreate(0);
    ASSERT_TRUE(Final(trim));
    EXPECT_EQ(trim->GetState(), AP_STATE_DONE);
    EXPECT_EQ(trim->GetError(), 7u);
    ApProgress p{1, 2, 3};
    u32 generation = 5;
    trim->GetProgress(&p, &generation);
    EXPECT_EQ(p, ApProgress());
    EXPECT_EQ(generation, 0u);
    delete trim;
}

}  // namespace

// ---- Delta patches -----------------------------------------------------------------------------
namespace {

enum class EDeltaCase { Used, Disabled, NotFound, Undecodable };

struct DeltaFixture : PatcherFixture {
    // Patches build A (the fixture's tree), publishes B against it with a tenth of the welcome
    // file changed, and patches B; the welcome file's stored bytes, its B file id and A's file id.
    void Run(EDeltaCase which) {
        Start();
        RunExeAndRoot();
        PatchManifests();
        const u32 welcomeBase = WelcomeBase();
        ArchiveFileInfo before;
        ASSERT_TRUE(main->GetFileInfo(welcomeBase, 0, &before));

        const std::string a = dir.File("content"), b = dir.File("contentB");
        std::filesystem::copy(a, b, std::filesystem::copy_options::recursive);
        std::string changed(100000, 'w');
        for (u32 i = 0; i < 10000; ++i)
            changed[45000 + i] = char('a' + (i * 7) % 26);
        std::ofstream(b + "/Data/Welcome.txt", std::ios::trunc) << changed;
        Publish(b, kBuild + 1, a);
        ErrSetProgramInfo(kBuild + 1, 101, 0);

        u32 newId = 0;
        for (const std::string& line : ReadIds())
            if (std::sscanf(line.c_str(), ("%*u %u"), &newId) == 1 &&
                line.rfind(std::to_string(welcomeBase) + " ", 0) == 0)
                break;
        ASSERT_NE(newId, before.fileId);
        const std::string delta = "/program/101/1/" + std::to_string(before.fileId) + "/" +
                                  std::to_string(newId);
        ASSERT_TRUE(std::filesystem::exists(www + delta));
        // The delta is far smaller than the whole file.
        EXPECT_LT(std::filesystem::file_size(www + delta),
                  std::filesystem::file_size(www + "/program/101/0/0/" + std::to_string(newId)));
        if (which == EDeltaCase::Disabled)
            AssetDownloaderDisableDelta();
        if (which == EDeltaCase::NotFound)
            server.SetFaults({{"/program/101/1/*", EContentFault::NotFound}});
        if (which == EDeltaCase::Undecodable)
            WriteWww(delta, std::string(200, '\x11'));
        RunExeAndRoot();
        PatchManifests();

        u32 mapped = 0;
        EXPECT_TRUE(MultiArchiveGetFileId(welcomeBase, &mapped));
        EXPECT_EQ(mapped, newId);
        ArchiveFileInfo after;
        ASSERT_TRUE(main->GetFileInfo(newId, 0, &after));
        EXPECT_EQ(after.baseId, welcomeBase);
        TArray<u8> stored;
        ASSERT_TRUE(main->ReadFile(newId, 0, &stored));
        EXPECT_TRUE(std::string(stored.Ptr(), stored.Ptr() + stored.Count()) == changed);

        const std::string plain = "/program/101/0/0/" + std::to_string(newId);
        EXPECT_EQ(RequestsTo(delta), which == EDeltaCase::Disabled ? 0u : 1u);
        EXPECT_EQ(RequestsTo(plain), which == EDeltaCase::Used ? 0u : 1u);
        // Unchanged files keep their ids and are not fetched again.
        EXPECT_EQ(RequestsTo("/program/101/0/0/" + std::to_string(ARCHIVE_TOOL_NOTICE_ID)), 1u);
    }
    void PatchManifests() {
        for (u32 id : {MultiManifestGetId(u"Launcher"), MultiManifestGetId(u"Content")}) {
            IAssetPatcher* task = PatchArchiveCreate(&id, 1, true);
            ASSERT_TRUE(Final(task));
            ASSERT_EQ(task->GetState(), AP_STATE_DONE);
            delete task;
        }
    }
    u32 WelcomeBase() {
        TArray<ArchiveFileInfo> files;
        main->GetFiles(&files);
        for (u32 i = 0; i < files.Count(); ++i)
            if (files[i].size == 100000)
                return files[i].baseId;
        ADD_FAILURE() << "no welcome file";
        return 0;
    }
    std::vector<std::string> ReadIds() {
        std::ifstream in(www + "/ids/101");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

TEST_F(DeltaFixture, ChangedFileArrivesAsADelta) {
    Run(EDeltaCase::Used);
}
TEST_F(DeltaFixture, NoDeltaRequestsTheWholeFile) {
    Run(EDeltaCase::Disabled);
}
TEST_F(DeltaFixture, MissingDeltaFallsBackToTheWholeFile) {
    Run(EDeltaCase::NotFound);
}
TEST_F(DeltaFixture, UndecodableDeltaFallsBackToTheWholeFile) {
    Run(EDeltaCase::Undecodable);
}

}  // namespace

// ---- On-demand downloads ----------------------------------------------------------------------
namespace {

struct OnDemandFixture : PatcherFixture {
    u32 welcomeBase = 0, welcomeId = 0, packId = 0;
    std::string packBytes;

    // Build A with a pack file too; the content manifest is committed in state 4, so every file
    // it lists is missing.
    void CommitWithoutFiles(std::vector<ContentFault> faults = {}) {
        const std::string content = dir.File("content");
        TArray<u8> pack;
        const CrcManifestEntry entry{1, 2, 3, 4};
        CrcManifestWrite(&entry, 1, &pack);
        packBytes.assign(pack.Ptr(), pack.Ptr() + pack.Count());
        std::ofstream(content + "/Data/Pack.bin", std::ios::binary) << packBytes;
        Publish(content, kBuild);
        Start(std::move(faults));
        RunExeAndRoot();
        TArray<u32> ids;
        ids.Add(MultiManifestGetId(u"Content"));
        TArray<CManifestMount*> mounts;
        MultiManifestCreateMounts(ids, &mounts);
        ASSERT_EQ(mounts.Count(), 1u);
        CManifestMount* m = mounts[0];
        ASSERT_TRUE(Testing::WaitUntil([&] {
            m->Update();
            AssetDownloaderPump();
            return m->GetState() >= MOUNT_STATE_NEEDS_UPDATE;
        }));
        ASSERT_EQ(m->GetState(), u32(MOUNT_STATE_NEEDS_UPDATE));
        m->Commit();
        m->Release();
        for (const std::string& line : ReadIds()) {
            u32 base = 0, file = 0, crc = 0;
            std::sscanf(line.c_str(), "%u %u %u", &base, &file, &crc);
            if (base == 0x10001)  // Data/Pack.bin, the second unnamed file
                packId = file;
        }
        welcomeBase = welcomeId = 0x10002;  // Data/Welcome.txt
        ASSERT_NE(packId, 0u);
        ASSERT_FALSE(main->HasFile(welcomeId));
        ASSERT_FALSE(main->HasFile(packId));
    }
    std::vector<std::string> ReadIds() {
        std::ifstream in(www + "/ids/101");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::u16string Name(u32 id) {
        wchar name[ARCHIVE_NAME_CHARS];
        MakeArchiveFileName(id, name);
        return name;
    }
    u32 Fetches(u32 id) { return RequestsTo("/program/101/0/0/" + std::to_string(id)); }
    // The server logs a download after answering it: waits for at least that many, then counts.
    u32 FetchesLogged(u32 id, u32 atLeast) {
        Testing::WaitUntil([&] { return Fetches(id) >= atLeast; });
        return Fetches(id);
    }
    // Waits for the load; the fake clock moves meanwhile, so that a download retried after a
    // failed attempt (on a loaded machine) comes due.
    bool Ended(CAssetHandle* h) {
        return Testing::WaitUntil([&] {
            clock.AdvanceMs(10);
            AssetDownloaderPump();
            return h->IsReady() || h->HasFailed();
        });
    }
};

struct CNotify final : ILoadNotify {
    std::atomic<u32> calls{0};
    void OnLoadComplete(void*, u32) override { ++calls; }
};

std::mutex s_chunkLock;
std::string s_chunks;
u32 s_chunkEnd = 0;
u32 CollectChunk(const void* data, u32 bytes, u32, u32, u32 flags, void*) {
    std::lock_guard<std::mutex> guard(s_chunkLock);
    s_chunks.append(static_cast<const char*>(data ? data : ""), data ? bytes : 0);
    if (flags & ASSET_CHUNK_END)
        s_chunkEnd = flags;
    return 0;
}

TEST_F(OnDemandFixture, EachLoadFormWaitsForTheDownload) {
    CommitWithoutFiles();
    const std::u16string name = Name(welcomeBase);
    std::string buffer(100000, '\0');
    CAssetHandle* whole = AssetLoadBuffer(name.c_str(), 100000, buffer.data(), nullptr, 2);
    ASSERT_TRUE(Ended(whole));
    EXPECT_FALSE(whole->HasFailed());
    EXPECT_TRUE(buffer == std::string(100000, 'w'));
    whole->Release();
    EXPECT_EQ(FetchesLogged(welcomeId, 1), 1u);

    // The other forms, each on a file that is missing again.
    struct Form {
        const char* name;
        std::function<CAssetHandle*(std::string*)> load;
        u32 bytes;
    };
    CNotify notify;
    const Form forms[] = {
        {"range", [&](std::string* out) {
             out->assign(10, '\0');
             return AssetLoadRange(name.c_str(), 500, 10, out->data(), nullptr, 0, nullptr, nullptr);
         }, 10},
        {"notify", [&](std::string* out) {
             out->assign(100000, '\0');
             return AssetLoadNotify(name.c_str(), 100000, out->data(), &notify);
         }, 100000},
        {"chunks", [&](std::string*) { return AssetLoadChunks(name.c_str(), CollectChunk, nullptr, 2); },
         100000},
    };
    u32 fetches = 1;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_TRUE(main->DeleteFile(welcomeId));
        std::string out;
        CAssetHandle* h = form.load(&out);
        ASSERT_TRUE(Ended(h));
        EXPECT_FALSE(h->HasFailed());
        EXPECT_EQ(h->GetLoadedBytes(), form.bytes);
        h->Release();
        ++fetches;
        EXPECT_EQ(FetchesLogged(welcomeId, fetches), fetches);
        if (!out.empty()) {
            EXPECT_TRUE(out == std::string(out.size(), 'w'));
        }
    }
    EXPECT_EQ(notify.calls.load(), 1u);
    EXPECT_TRUE(s_chunks == std::string(100000, 'w'));
    EXPECT_EQ(s_chunkEnd & ASSET_CHUNK_FAILED, 0u);

    CAssetHandle* pack = AssetLoadPackFile(packId, 0);  // a missing file still counts as there
    ASSERT_TRUE(pack);
    ASSERT_TRUE(Ended(pack));
    ASSERT_FALSE(pack->HasFailed());
    EXPECT_TRUE(pack->GetPackFile() && CrcManifestCheck(pack->GetPackFile()));
    pack->Release();
    EXPECT_EQ(FetchesLogged(packId, 1), 1u);
}

TEST_F(OnDemandFixture, FailedDownloadFailsTheRead) {
    CommitWithoutFiles({{"/program/101/0/0/" + std::to_string(0x10002), EContentFault::NotFound}});
    Testing::CLogCapture capture;
    std::string buffer(100000, '\0');
    CAssetHandle* h = AssetLoadBuffer(Name(welcomeBase).c_str(), 100000, buffer.data(), nullptr, 2);
    // Each attempt is retried a second later by the fake clock.
    ASSERT_TRUE(Ended(h));
    EXPECT_TRUE(h->HasFailed());
    h->Release();
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "its download failed with error"));
    EXPECT_FALSE(main->HasFile(welcomeId));
}

TEST_F(OnDemandFixture, PrepareDownloadsWithoutReadingAndOnce) {
    CommitWithoutFiles();
    u32 present = 9;
    EXPECT_FALSE(FileArchivePrepare(main, 0, welcomeBase, &present));
    EXPECT_EQ(present, 0u);
    // Prepared and read at once: one download serves both.
    std::string buffer(100000, '\0');
    CAssetHandle* h = AssetLoadBuffer(Name(welcomeBase).c_str(), 100000, buffer.data(), nullptr, 2);
    ASSERT_TRUE(Ended(h));
    EXPECT_FALSE(h->HasFailed());
    h->Release();
    ASSERT_TRUE(Testing::WaitUntil([&] { return main->HasFile(welcomeId); }));
    EXPECT_EQ(FetchesLogged(welcomeId, 1), 1u);
    EXPECT_TRUE(FileArchivePrepare(main, 0, welcomeBase, &present));
    EXPECT_EQ(present, 1u);
    EXPECT_EQ(FetchesLogged(welcomeId, 1), 1u);
    // Prepared alone: stored without any read.
    EXPECT_FALSE(FileArchivePrepare(main, 0, packId, &present));
    ASSERT_TRUE(Testing::WaitUntil([&] { return main->HasFile(packId); }));
    EXPECT_EQ(FetchesLogged(packId, 1), 1u);
}

}  // namespace

// ---- Verification ------------------------------------------------------------------------------
struct VerifyFixture : PatcherFixture {
    std::vector<CrcManifestEntry> crcs;
    std::string crcServed;

    // Patches both manifests into the main archive and reads the published CRC manifest.
    void PatchAll() {
        Start();
        RunExeAndRoot();
        for (u32 id : {MultiManifestGetId(u"Launcher"), MultiManifestGetId(u"Content")}) {
            IAssetPatcher* task = PatchArchiveCreate(&id, 1, true);
            ASSERT_TRUE(Final(task));
            ASSERT_EQ(task->GetState(), AP_STATE_DONE);
            delete task;
        }
        u32 size = 0;
        const u32 crcId = MultiManifestGetCrcManifest(0, &size);
        ASSERT_NE(crcId, 0u);
        crcServed = www + "/program/101/0/0/" + std::to_string(crcId);
        std::ifstream in(crcServed, std::ios::binary);
        std::string served((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<u8> image(size);
        if (served.size() == size)
            memcpy(image.data(), served.data(), size);
        else
            ASSERT_EQ(CmpDecompress(image.data(), size, served.data(), u32(served.size())), 1u);
        CPackFile* pack = PackFileCreate(0, size, image.data());
        ASSERT_TRUE(pack && CrcManifestCheck(pack));
        const auto* crc = static_cast<const CrcManifest*>(pack->ChunkLock(PackFourCC("CRCM"), 0));
        crcs.assign(crc->entries.data, crc->entries.data + crc->entries.count);
        pack->ChunkUnlock(PackFourCC("CRCM"));
        pack->Release();
    }
    // Serves an edited CRC manifest of the same size (the root keeps naming it).
    void ServeCrcs() {
        TArray<u8> image;
        CrcManifestWrite(crcs.data(), u32(crcs.size()), &image);
        std::vector<u8> out(image.Count());
        u32 outBytes = image.Count();
        CmpCompress(out.data(), &outBytes, image.Ptr(), image.Count(), nullptr, 0);
        std::ofstream(crcServed, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(out.data()), outBytes);
    }
    CrcManifestEntry& EntryOfSize(u32 bytes) {
        for (CrcManifestEntry& e : crcs)
            if (e.bytes == bytes)
                return e;
        ADD_FAILURE() << "no entry of " << bytes << " bytes";
        return crcs[0];
    }
    IAssetPatcher* RunVerify(const std::string& log, u32 flags) {
        IAssetPatcher* task = PatchVerifyCreate(
            main, log.empty() ? nullptr : Testing::Wide(log).c_str(), flags);
        EXPECT_TRUE(Final(task));
        return task;
    }
    // The results log as UTF-8 lines; checks the CR LF ends and that no byte-order mark leads.
    static std::vector<std::string> LogLines(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.size() % 2, 0u);
        std::u16string wide(bytes.size() / 2, u'\0');
        for (size_t i = 0; i < wide.size(); ++i)
            wide[i] = char16_t(u8(bytes[2 * i]) | u8(bytes[2 * i + 1]) << 8);
        EXPECT_NE(wide.substr(0, 1), u"\xFEFF");
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = wide.find(u"\r\n", start)) != std::u16string::npos; start = end + 2)
            lines.push_back(Testing::Utf8(wide.substr(start, end - start)));
        EXPECT_EQ(start, wide.size()) << "a line without CR LF";
        return lines;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(VerifyFixture, CleanArchiveWritesTheSummaryAndFindsNothing) {
    PatchAll();
    TArray<ArchiveFileInfo> files;
    main->GetFiles(&files);
    const std::string log = dir.File("VerifyResults.log");
    IAssetPatcher* task = RunVerify(log, 0);
    EXPECT_EQ(task->GetState(), AP_STATE_DONE);
    EXPECT_FALSE(PatchVerifyHasBadFiles(task));
    delete task;
    const auto lines = LogLines(log);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[1], "Client build is " + std::to_string(kBuild) + " (101)");
    EXPECT_EQ(lines[2], "Manifest build is " + std::to_string(kBuild));
    EXPECT_EQ(lines[3], "Verifying contents of archive...");
    EXPECT_TRUE(Has(lines, "Examined " + std::to_string(files.Count()) + " of " +
                               std::to_string(files.Count()) + " files."));
    EXPECT_TRUE(Has(lines, "Found 0 bad files."));
    // python decodes the same lines from UTF-16LE with CR LF ends.
    Testing::CChildProgram python;
    ASSERT_TRUE(python.Start("/usr/bin/python3",
                             {"-c",
                              "import sys\n"
                              "t = open(sys.argv[1], 'rb').read().decode('utf-16-le')\n"
                              "assert t.endswith('\\r\\n') and not t.startswith('\\ufeff')\n"
                              "for l in t.split('\\r\\n')[:-1]: print(l)\n",
                              log}));
    std::vector<std::string> decoded;
    while (auto line = python.ReadLine())
        decoded.push_back(*line);
    EXPECT_EQ(python.Wait(), 0);
    EXPECT_EQ(decoded, lines);
    // The stored copy of the CRC manifest itself.
    EXPECT_TRUE(Has(lines, "Skipped 1 files (local files, different versions, etc)."));
    u32 reads = 9, crcs = 9;
    PatchVerifyGetFailureCounts(&reads, &crcs);
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(crcs, 0u);
}

TEST_F(VerifyFixture, EdgeCasesAndRepair) {
    PatchAll();
    const u32 welcome = EntryOfSize(100000).fileId;
    const u32 build = EntryOfSize(5).fileId;
    const u32 launcher = MultiManifestGetId(u"Launcher");
    const u32 contentManifest = MultiManifestGetId(u"Content");
    const std::string notice = "third-party notice";
    const std::string built = "build";
    // Each row edits the CRC manifest or the archive to make one case.
    for (CrcManifestEntry& e : crcs) {
        if (e.fileId == welcome)
            e.baseId = 0x0E000001;  // stored under its own id while a base is expected
        if (e.fileId == ARCHIVE_TOOL_NOTICE_ID)
            e.crc = Crc32(0, notice.data(), u32(notice.size()));  // only the CRC-32 value matches
        if (e.fileId == contentManifest)
            e.crc ^= 1;  // a checksum that matches nothing
    }
    ServeCrcs();
    TArray<u8> launcherBytes;
    ASSERT_TRUE(main->ReadFile(launcher, 0, &launcherBytes));
    ASSERT_TRUE(main->WriteFile(launcher, launcher, 0, launcherBytes.Ptr(), launcherBytes.Count()));
    ASSERT_TRUE(main->DeleteFile(launcher));
    ASSERT_TRUE(main->WriteFile(0x0E000300, launcher, 0, launcherBytes.Ptr(), launcherBytes.Count()));
    ASSERT_TRUE(main->WriteFile(build, 0x0E000100, 0, built.data(), u32(built.size())));  // another version
    ASSERT_TRUE(main->WriteFile(0x0E000200, 0x0E000200, 0, "x", 1));                      // unknown
    ASSERT_TRUE(main->Commit());
    TArray<ArchiveFileInfo> files;
    main->GetFiles(&files);

    const std::string log = dir.File("VerifyResults.log");
    IAssetPatcher* task = RunVerify(log, 0);
    EXPECT_EQ(task->GetState(), AP_STATE_DONE);
    EXPECT_TRUE(PatchVerifyHasBadFiles(task));
    delete task;
    auto hex = [](u32 v) {
        char s[16];
        std::snprintf(s, sizeof(s), "0x%08x", v);
        return std::string(s);
    };
    const auto lines = LogLines(log);
    const std::vector<std::string> expected = {
        "Verify failed: [" + hex(welcome) + ":" + hex(welcome) + "] File " + hex(welcome) +
            " was not linked to its base 0x0e000001.",
        "Verify failed: [0x0e000300:" + hex(launcher) + "] Found file " + hex(launcher) +
            " with base 0x0e000300 (expected " + hex(launcher) + ")",
        "Verify failed: [0x0e000200:0x0e000200] Unknown file",
        "Verify failed: [" + hex(contentManifest) + ":" + hex(contentManifest) + "] CRC failed",
        "Examined " + std::to_string(files.Count()) + " of " + std::to_string(files.Count()) +
            " files.",
        "Found 4 bad files.",
        // The other version and the stored CRC manifest.
        "Skipped 2 files (local files, different versions, etc).",
    };
    for (const std::string& line : expected)
        EXPECT_TRUE(Has(lines, line)) << line;
    u32 reads = 9, checksums = 9;
    PatchVerifyGetFailureCounts(&reads, &checksums);
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(checksums, 1u);

    // Repair without a log: every bad file goes, the rest stays.
    task = RunVerify("", AP_VERIFY_REPAIR);
    EXPECT_EQ(task->GetState(), AP_STATE_DONE);
    delete task;
    EXPECT_FALSE(main->HasFile(welcome));
    EXPECT_FALSE(main->HasFile(launcher));
    EXPECT_FALSE(main->HasFile(0x0E000200));
    EXPECT_FALSE(main->HasFile(contentManifest));
    EXPECT_TRUE(main->HasFile(ARCHIVE_TOOL_NOTICE_ID));
    EXPECT_TRUE(main->HasFile(0x0E000100));
    EXPECT_TRUE(main->HasFile(build));
    PatchVerifyGetFailureCounts(&reads, &checksums);
    EXPECT_EQ(checksums, 1u);
}

TEST_F(VerifyFixture, TaskFailures) {
    Start();
    // No log and no repair: error 0 before anything is fetched.
    {
        Testing::CLogCapture capture;
        IAssetPatcher* task = RunVerify("", 0);
        EXPECT_EQ(task->GetState(), AP_STATE_FAILED);
        EXPECT_EQ(task->GetError(), AP_ERROR_UNAVAILABLE);
        delete task;
        EXPECT_TRUE(capture.Contains(LOG_ERROR, "Log-file is not available! Options: choose a different file or "
                                     "skip straight to -repair."));
    }
    // No root yet, so no CRC manifest: error 0, and the summary is still written.
    {
        Testing::CLogCapture capture;
        const std::string log = dir.File("NoCrc.log");
        IAssetPatcher* task = RunVerify(log, 0);
        EXPECT_EQ(task->GetState(), AP_STATE_FAILED);
        EXPECT_EQ(task->GetError(), AP_ERROR_UNAVAILABLE);
        delete task;
        EXPECT_TRUE(capture.Contains(LOG_ERROR, "File-ID for CRC manifest not available."));
        EXPECT_TRUE(Has(LogLines(log), "Found 0 bad files."));
    }
}

TEST_F(VerifyFixture, CrcManifestOfAnotherTypeFailsWithTwo) {
    PatchAll();
    TArray<u8> image;
    CrcManifestWrite(crcs.data(), u32(crcs.size()), &image);
    std::string bytes(reinterpret_cast<const char*>(image.Ptr()), image.Count());
    const size_t type = bytes.find("CRCM");
    ASSERT_NE(type, std::string::npos);
    bytes.replace(type, 4, "MFST");
    ASSERT_NE(PackFileGetType(u32(bytes.size()), bytes.data()), PackFourCC("CRCM"));
    std::ofstream(crcServed, std::ios::binary | std::ios::trunc) << bytes;
    Testing::CLogCapture capture;
    IAssetPatcher* task = RunVerify(dir.File("VerifyResults.log"), 0);
    EXPECT_EQ(task->GetState(), AP_STATE_FAILED);
    EXPECT_EQ(task->GetError(), AP_ERROR_INVALID);
    delete task;
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "CRC manifest is invalid."));
}

// Holds the content archive's reads at a gate while asked to, counting them.
class CHeldReads final : public IFileAsyncIo {
public:
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override {
        if (!write && hold.load() && Testing::Utf8(path).ends_with("Ov2.dat")) {
            ++reads;
            gate.Pass();
        }
        return FileAsyncSystemIo()->Transfer(path, fd, write, offset, data, bytes, done);
    }
    std::atomic<bool> hold{false};
    std::atomic<u32> reads{0};
    Testing::CGate gate;
};

TEST_F(VerifyFixture, ExitInMidRunWithEightReadsInFlight) {
    // Enough files that eight reads leave many untaken.
    const std::string content = dir.File("content");
    for (u32 i = 0; i < 24; ++i)
        std::ofstream(content + "/Data/Extra" + std::to_string(i) + ".txt") << "extra file " << i;
    Publish(content, kBuild);
    CHeldReads io;
    FileAsyncSetIo(&io);
    PatchAll();
    TArray<ArchiveFileInfo> files;
    main->GetFiles(&files);
    CArchiveStream* stream = MultiArchiveGetStream(main);
    ASSERT_TRUE(stream);

    io.hold = true;
    const std::string log = dir.File("VerifyResults.log");
    IAssetPatcher* task = PatchVerifyCreate(main, Testing::Wide(log).c_str(), 0);
    ASSERT_TRUE(Testing::WaitUntil([&] { return stream->GetPending() == 8; }))
        << stream->GetPending() << " pending, " << io.reads.load() << " reads, state "
        << task->GetState() << " error " << task->GetError();
    // Several polls later still eight: each worker waits for its read.
    const u32 seen = polls.load();
    ASSERT_TRUE(Testing::WaitUntil([&] { return polls.load() >= seen + 3; }));
    EXPECT_EQ(stream->GetPending(), 8u);
    task->RequestExit();
    const u32 exitAt = polls.load();
    ASSERT_TRUE(Testing::WaitUntil([&] { return polls.load() >= exitAt + 2; }));
    io.gate.Open();
    ASSERT_TRUE(Final(task));
    EXPECT_EQ(task->GetState(), AP_STATE_CANCELED);
    delete task;
    io.hold = false;
    FileAsyncSetIo(nullptr);
    CRefCounted::Release(stream);
    // The eight reads in flight finished and were counted; nothing was read after the exit.
    EXPECT_EQ(io.reads.load(), 8u);
    const auto lines = LogLines(log);
    EXPECT_TRUE(Has(lines, "User requested to cancel verification."));
    u32 examined = 0, total = 0;
    for (const std::string& l : lines)
        if (std::sscanf(l.c_str(), "Examined %u of %u files.", &examined, &total) == 2)
            break;
    EXPECT_EQ(total, files.Count());
    EXPECT_GE(examined, 8u);
    EXPECT_LT(examined, total - 8);
    EXPECT_TRUE(Has(lines, "Found 0 bad files."));
}

TEST_F(VerifyFixture, UnreadableFileCountsAsReadFailure) {
    PatchAll();
    std::vector<ArchiveFileInfo> table;
    ASSERT_TRUE(ArchiveTesting::ReadTable(dir.File("Ov2.dat"), &table));
    const ArchiveFileInfo* notice = nullptr;
    for (const ArchiveFileInfo& e : table)
        if (e.fileId == ARCHIVE_TOOL_NOTICE_ID)
            notice = &e;
    ASSERT_TRUE(notice);
    ASSERT_TRUE(ArchiveTesting::FlipByte(dir.File("Ov2.dat"), notice->offset + 2));
    const std::string log = dir.File("VerifyResults.log");
    IAssetPatcher* task = RunVerify(log, AP_VERIFY_REPAIR);
    EXPECT_EQ(task->GetState(), AP_STATE_DONE);
    EXPECT_TRUE(PatchVerifyHasBadFiles(task));
    delete task;
    char line[128];
    std::snprintf(line, sizeof(line), "Verify failed: [0x%08x:0x%08x] Load failed", notice->baseId,
                  notice->fileId);
    const auto lines = LogLines(log);
    EXPECT_TRUE(Has(lines, line));
    EXPECT_TRUE(Has(lines, "Deleted 1 bad files."));
    u32 reads = 9, checksums = 9;
    PatchVerifyGetFailureCounts(&reads, &checksums);
    EXPECT_EQ(reads, 1u);
    EXPECT_EQ(checksums, 0u);
    EXPECT_FALSE(main->HasFile(ARCHIVE_TOOL_NOTICE_ID));
}

TEST_F(VerifyFixture, RepairedFilesComeBackWithTheNextArchivePatch) {
    PatchAll();
    std::vector<ArchiveFileInfo> table;
    ASSERT_TRUE(ArchiveTesting::ReadTable(dir.File("Ov2.dat"), &table));
    const ArchiveFileInfo* welcome = nullptr;
    for (const ArchiveFileInfo& e : table)
        if (e.size == 100000)
            welcome = &e;
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(ArchiveTesting::FlipByte(dir.File("Ov2.dat"), welcome->offset + 5));
    const u32 id = welcome->fileId;
    const u32 before = RequestsTo("/program/101/0/0/" + std::to_string(id));
    // The verify step with repair deletes the damaged file...
    IAssetPatcher* task = RunVerify(dir.File("VerifyResults.log"), AP_VERIFY_REPAIR);
    EXPECT_EQ(task->GetState(), AP_STATE_DONE);
    EXPECT_TRUE(PatchVerifyHasBadFiles(task));
    delete task;
    EXPECT_FALSE(main->HasFile(id));
    // ...and the archive patch that follows fetches it again, whole.
    u32 contentId = MultiManifestGetId(u"Content");
    task = PatchArchiveCreate(&contentId, 1, true);
    ASSERT_TRUE(Final(task));
    EXPECT_EQ(task->GetState(), AP_STATE_DONE);
    delete task;
    EXPECT_EQ(RequestsTo("/program/101/0/0/" + std::to_string(id)), before + 1);
    TArray<u8> bytes;
    ASSERT_TRUE(main->ReadFile(id, 0, &bytes));
    EXPECT_TRUE(std::string(bytes.Ptr(), bytes.Ptr() + bytes.Count()) == std::string(100000, 'w'));
    // A second verify finds nothing.
    task = RunVerify(dir.File("Again.log"), 0);
    EXPECT_FALSE(PatchVerifyHasBadFiles(task));
    delete task;
}

// ---- Corruption analysis -----------------------------------------------------------------------
namespace {

std::mutex s_openedLock;
std::vector<std::string> s_opened;
int RecordOpen(const char* target) {
    std::lock_guard<std::mutex> guard(s_openedLock);
    s_opened.push_back(target);
    return 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Hex8(u32 v) {
    char s[16];
    std::snprintf(s, sizeof(s), "0x%08x", v);
    return s;
}

}  // namespace

struct AnalyzeFixture : VerifyFixture {
    ArchiveFileInfo welcome;

    void SetUp() override {
        VerifyFixture::SetUp();
        s_opened.clear();
        UrlSetOpener(RecordOpen);
    }
    void TearDown() override {
        UrlResetSettings();
        VerifyFixture::TearDown();
    }
    // Patches everything, damages one bit of the welcome file's stored image and reads it, so
    // the archive writes its corruption record and the block beside itself.
    void DamageWelcome() {
        PatchAll();
        std::vector<ArchiveFileInfo> table;
        ASSERT_TRUE(ArchiveTesting::ReadTable(dir.File("Ov2.dat"), &table));
        bool found = false;
        for (const ArchiveFileInfo& e : table)
            if (e.size == 100000)
                welcome = e, found = true;
        ASSERT_TRUE(found);
        ASSERT_TRUE(ArchiveTesting::FlipByte(dir.File("Ov2.dat"), welcome.offset + 9, 0x04));
        TArray<u8> bytes;
        EXPECT_FALSE(main->ReadFile(welcome.fileId, 0, &bytes));
        ASSERT_TRUE(std::filesystem::exists(dir.File("CorruptArchive.log")));
    }
    IAssetPatcher* RunAnalyzer(u32 full) {
        IAssetPatcher* task = PatchAnalyzerCreate(Testing::Wide(dir.Path()).c_str(), full);
        EXPECT_TRUE(Final(task));
        return task;
    }
    std::vector<std::string> Report() {
        const std::string text = ReadAll(dir.File("CorruptAnalysis.txt"));
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        EXPECT_EQ(start, text.size()) << "a line without CR LF";
        return lines;
    }
};

TEST_F(AnalyzeFixture, FlippedBitInTheArchiveIsReportedAndTheReportOpened) {
    DamageWelcome();
    // The good copy is, byte for byte, the stored image the archive held before the damage.
    {
        const std::string served =
            ReadAll(www + "/program/101/0/0/" + std::to_string(welcome.fileId));
        std::vector<u8> good;
        ASSERT_TRUE(ApMakeGoodCopy(reinterpret_cast<const u8*>(served.data()), u32(served.size()),
                                   welcome.size, &good));
        std::string stored = ReadAll(dir.File("Ov2.dat")).substr(welcome.offset, welcome.storedSize);
        stored[9] ^= 0x04;
        EXPECT_EQ(std::string(good.begin(), good.end()), stored);
    }
    // An unknown file's record goes before the real one.
    {
        std::ofstream log(dir.File("CorruptArchive.log"), std::ios::binary | std::ios::app);
        log << "Reason: 1\r\nFileId: 0x0e0000ff (234881279)\r\nTotalBytes: 9\r\nBlockOffset: 9\r\n"
               "BlockBytes: 9\r\nDecodeOffset: 0\r\nDecodeBytes: 5\r\nReadOffset: 0\r\n"
               "ReadLength: 9\r\nXid: 2-0x00000001\r\n\r\n";
    }
    const std::string cwd = std::filesystem::current_path().string();
    std::atomic<bool> done{false};
    std::atomic<u32> cwdChanges{0};
    std::thread watcher([&] {
        while (!done.load())
            if (std::filesystem::current_path().string() != cwd)
                ++cwdChanges;
    });
    Testing::CLogCapture capture;
    IAssetPatcher* task = RunAnalyzer(0);
    done = true;
    watcher.join();
    EXPECT_EQ(cwdChanges.load(), 0u);
    EXPECT_EQ(task->GetState(), AP_STATE_DONE);
    delete task;
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "Skipping unknown file 0x0e0000ff (probably too old)"));

    const auto lines = Report();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "[spoiler]");
    EXPECT_EQ(lines.back(), "[/spoiler]");
    EXPECT_TRUE(Has(lines, "Only showing a maximum of 16 results for each of a maximum of 16 files "
                           "(out of 2 total)"));
    const std::string logText = ReadAll(dir.File("CorruptArchive.log"));
    const std::string xid = logText.substr(logText.find("Xid: 2-0x") + 9, 8);
    ASSERT_TRUE(std::filesystem::exists(dir.File("Corrupt-" + xid + ".dat")));
    const u32 dumpBytes = u32(std::filesystem::file_size(dir.File("Corrupt-" + xid + ".dat")));
    EXPECT_TRUE(Has(lines, "Analyzing corruption of " + Hex8(welcome.fileId) + ":" +
                               Hex8(welcome.fileId) + "... (Corrupt-" + xid + ".dat)"));
    EXPECT_TRUE(Has(lines, "Uncompressed length is 100000 bytes (" +
                               std::to_string(welcome.storedSize) + " compressed)"));
    EXPECT_TRUE(Has(lines, "Found corruption [0x00000000]"));
    EXPECT_TRUE(Has(lines, "Found 1 flipped bit across 1 corrupted byte (out of " +
                               std::to_string(dumpBytes) + " bytes)"));
    // The desktop's opener got the report's path as its one argument.
    ASSERT_EQ(s_opened.size(), 1u);
    EXPECT_EQ(std::filesystem::path(s_opened[0]),
              std::filesystem::absolute(dir.File("CorruptAnalysis.txt")));
}

TEST_F(AnalyzeFixture, FailedDownloadsAndMissingInputs) {
    DamageWelcome();
    // Five failed downloads of the good copy give up on that record only.
    const std::string goodPath = "/program/101/0/0/" + std::to_string(welcome.fileId);
    const u32 before = RequestsTo(goodPath);
    server.SetFaults({{goodPath, EContentFault::NotFound}});
    {
        Testing::CLogCapture capture;
        IAssetPatcher* task = RunAnalyzer(1);
        EXPECT_EQ(task->GetState(), AP_STATE_DONE);
        delete task;
        EXPECT_TRUE(capture.Contains(LOG_ERROR, "Download failed for " + Hex8(welcome.fileId) + ":" +
                                                    Hex8(welcome.fileId) + "; giving up!"));
        EXPECT_EQ(RequestsTo(goodPath) - before, 5u);
        const auto lines = Report();
        EXPECT_EQ(lines, (std::vector<std::string>{"[spoiler]", "[/spoiler]"}));
    }
    server.SetFaults({});
    // A missing dump skips its record with a line of the report.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().filename().string().rfind("Corrupt-", 0) == 0)
            std::filesystem::remove(entry.path());
    {
        IAssetPatcher* task = RunAnalyzer(0);
        EXPECT_EQ(task->GetState(), AP_STATE_DONE);
        delete task;
        const auto lines = Report();
        bool skipped = false;
        for (const std::string& l : lines)
            skipped |= l.rfind("Couldn't find 'Corrupt-", 0) == 0 && l.find("' -- skipping it") != std::string::npos;
        EXPECT_TRUE(skipped);
    }
    // No log: the task fails with error 0 and nothing is opened.
    std::filesystem::remove(dir.File("CorruptArchive.log"));
    s_opened.clear();
    {
        Testing::CLogCapture capture;
        IAssetPatcher* task = RunAnalyzer(0);
        EXPECT_EQ(task->GetState(), AP_STATE_FAILED);
        EXPECT_EQ(task->GetError(), AP_ERROR_UNAVAILABLE);
        delete task;
        EXPECT_TRUE(capture.Contains(LOG_ERROR, "Couldn't find 'CorruptArchive.log'. Perhaps you "
                                                "have no corrupted files?"));
    }
    // A folder that cannot be used.
    {
        Testing::CLogCapture capture;
        IAssetPatcher* task = PatchAnalyzerCreate(Testing::Wide(dir.File("absent")).c_str(), 0);
        ASSERT_TRUE(Final(task));
        EXPECT_EQ(task->GetState(), AP_STATE_FAILED);
        delete task;
        EXPECT_TRUE(capture.Contains(LOG_ERROR, "Couldn't set working directory to '" +
                                                    dir.File("absent") + "'"));
    }
    EXPECT_TRUE(s_opened.empty());
}
