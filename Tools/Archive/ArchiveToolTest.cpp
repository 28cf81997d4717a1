// Tools/Archive/ArchiveToolTest.cpp
#include "Tools/Archive/ArchiveTool.h"

#include "Core/Platform/AsyncFile.h"
#include "Services/Archive3/Archive.h"
#include "Services/Archive3/MultiArchive.h"
#include "Services/Archive3/Testing/ArchiveTesting.h"
#include "Services/Asset/AssetDownload.h"
#include "Services/Compress/Compress.h"
#include "Services/File3/ArchiveName.h"
#include "Services/File3/FileLayer.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int result;
    std::string out;
    std::string errors;
};

ToolRun RunTool(std::vector<std::string> args) {
    args.insert(args.begin(), "Archive");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    TArray<char> out, errors;
    const int result = ArchiveToolRun(int(argv.size()), argv.data(), &out, &errors);
    return {result, std::string(out.Ptr() ? out.Ptr() : "", out.Count()),
            std::string(errors.Ptr() ? errors.Ptr() : "", errors.Count())};
}

std::string ReadArchiveName(u32 id) {
    wchar name[ARCHIVE_NAME_CHARS];
    MakeArchiveFileName(id, name);
    File::CFile* f = File::Open(name, FILE_OPEN_READ, nullptr);
    if (!f)
        return "(missing)";
    u32 bytes = 0;
    const void* data = File::Lock(f, &bytes);
    std::string text(static_cast<const char*>(data ? data : ""), bytes);
    File::Unlock(f, data);
    f->DecRef();
    return text;
}

struct ArchiveToolTest : ::testing::Test {
    Testing::CTempDir dir;
    void TearDown() override {
        MultiManifestShutdown();
        MultiArchiveShutdown();
    }
};

TEST_F(ArchiveToolTest, PackMakesAPairTheClientMounts) {
    std::string big(1 << 20, 0);
    std::mt19937 gen(5);
    for (char& c : big)
        c = char(gen());
    mkdir(dir.File("content").c_str(), 0755);
    mkdir(dir.File("content/maps").c_str(), 0755);
    mkdir(dir.File("content/ui").c_str(), 0755);
    dir.WriteFile("content/maps/first.map", "the first map");
    dir.WriteFile("content/maps/second.map", std::string(300000, 'm'));
    dir.WriteFile("content/ui/0x5000.dat", "fixed id");
    dir.WriteFile("content/0x20.bin", "a local file");
    dir.WriteFile("content/big.bin", big);
    dir.WriteFile("content/empty.txt", "");
    const std::string ov2 = dir.File("Ov2.dat"), local = dir.File("Local.dat");
    const ToolRun run = RunTool({"pack", dir.File("content"), ov2, local, "38569"});
    ASSERT_EQ(run.result, 0) << run.errors;
    EXPECT_EQ(run.out, "5 content files, 1 local files, build 38569\n");

    // Mounted as the client mounts it.
    CArchive* localArchive = CArchive::Open(Testing::Wide(local).c_str(), 101,
                                            ARCHIVE_OPEN_EXCLUSIVE, nullptr, nullptr, nullptr);
    CArchive* content = CArchive::Open(Testing::Wide(ov2).c_str(), 101, ARCHIVE_OPEN_EXCLUSIVE,
                                       nullptr, nullptr, nullptr);
    ASSERT_TRUE(localArchive && content);
    ASSERT_TRUE(MultiArchiveMount(u".", 101, MULTI_ARCHIVE_MODE_EXCLUSIVE, 1, localArchive,
                                  MULTI_ARCHIVE_LOCAL_MASK));
    MultiArchiveSetMainArchive(content);
    localArchive->DecRef();
    content->DecRef();
    EXPECT_EQ(MultiManifestGetBuild(), 38569u);
    EXPECT_EQ(MultiManifestGetId(u"Launcher"), ARCHIVE_TOOL_LAUNCHER_MANIFEST_ID);
    TArray<u32> ids;
    MultiManifestGetForLanguage(0, &ids);
    ASSERT_EQ(ids.Count(), 2u);
    TArray<CManifestMount*> mounts;
    MultiManifestOpenArchives(ids, &mounts);
    ASSERT_TRUE(MultiArchiveWaitReady(mounts.Ptr(), mounts.Count(), 20000));
    for (CManifestMount* m : mounts) {
        EXPECT_EQ(m->GetState(), u32(MOUNT_STATE_READY)) << Testing::Utf8(m->GetName());
        m->Commit();
        m->Release();
    }
    // Files sorted by path get ids in order; named ids keep theirs.
    const struct {
        const char16_t* name;
        u32 id;
        std::string data;
    } cases[] = {
        {u"big.bin", ARCHIVE_TOOL_FIRST_PACK_ID, big},
        {u"empty.txt", ARCHIVE_TOOL_FIRST_PACK_ID + 1, ""},
        {u"maps\\first.map", ARCHIVE_TOOL_FIRST_PACK_ID + 2, "the first map"},
        {u"maps\\second.map", ARCHIVE_TOOL_FIRST_PACK_ID + 3, std::string(300000, 'm')},
        {u"ui\\0x5000.dat", 0x5000, "fixed id"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ManifestFindFileIdByName(c.name), c.id) << Testing::Utf8(c.name);
        u32 resolved = 0;
        EXPECT_TRUE(MultiArchiveGetFileId(c.id, &resolved));
        EXPECT_EQ(resolved, c.id);
        EXPECT_TRUE(ReadArchiveName(c.id) == c.data) << Testing::Utf8(c.name);
    }
    EXPECT_EQ(ReadArchiveName(0x20), "a local file");
    CArchive* l = MultiArchiveGetLocal();
    EXPECT_TRUE(l->HasFile(0x20));
    l->DecRef();
}

TEST_F(ArchiveToolTest, CommandsOnOneArchive) {
    const std::string a = dir.File("One.dat");
    dir.WriteFile("in.txt", "some bytes");
    EXPECT_EQ(RunTool({"create", a}).result, 0);
    EXPECT_EQ(RunTool({"add", a, "0x1234", dir.File("in.txt")}).result, 0);
    EXPECT_EQ(RunTool({"add", a, "0x1235", dir.File("in.txt"), "0x1234"}).result, 0);
    EXPECT_EQ(RunTool({"add", a, "7", dir.File("missing.txt")}).result, 1);
    EXPECT_EQ(RunTool({"list", a}).out, "0x00001234         10\n0x00001235         10\n");
    EXPECT_EQ(RunTool({"extract", a, "0x1235", dir.File("out.txt")}).result, 0);
    EXPECT_EQ(dir.ReadFile("out.txt"), "some bytes");
    EXPECT_EQ(RunTool({"manifest", a, "0x9000", "0x1234:0x1235"}).result, 0);
    EXPECT_EQ(RunTool({"manifest", a, "0x9001", "0x4444"}).result, 1);  // not stored
    ToolRun verify = RunTool({"verify", a});
    EXPECT_EQ(verify.result, 0);
    EXPECT_EQ(verify.out, "4 files checked\n");

    // A damaged file: verify says which and fails.
    std::vector<ArchiveFileInfo> table;
    ASSERT_TRUE(ArchiveTesting::ReadTable(a, &table));
    for (const ArchiveFileInfo& e : table) {
        if (e.fileId == 0x1234) {
            ASSERT_TRUE(ArchiveTesting::FlipByte(a, e.offset + 2));
        }
    }
    verify = RunTool({"verify", a});
    EXPECT_EQ(verify.result, 1);
    EXPECT_NE(verify.out.find("damaged 0x00001234\n"), std::string::npos);

    // Unknown commands and short argument lists create nothing.
    EXPECT_EQ(RunTool({"bogus", dir.File("Never.dat")}).result, 2);
    EXPECT_EQ(RunTool({"add", dir.File("Never.dat"), "1"}).result, 2);
    EXPECT_EQ(dir.ReadFile("Never.dat"), "");
    struct stat st;
    EXPECT_NE(stat(dir.File("Never.dat").c_str(), &st), 0);
}

}  // namespace

namespace {

std::string ReadDisk(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(ArchiveToolTest, PublishWritesTheRequestPathsOfAContentServer) {
    std::string random(200000, 0);
    std::mt19937 gen(9);
    for (char& c : random)
        c = char(gen());
    mkdir(dir.File("content").c_str(), 0755);
    dir.WriteFile("content/791413.txt", "notice");
    dir.WriteFile("content/0x5000.dat", std::string(100000, 'z'));  // shrinks: compressed
    dir.WriteFile("content/0x5001.bin", random);                    // does not: raw
    const std::string out = dir.File("www");
    const ToolRun run = RunTool({"publish", dir.File("content"), "38569", "101", out});
    ASSERT_EQ(run.result, 0) << run.errors;

    const std::string root = out + "/program/101/0/0/";
    EXPECT_EQ(ReadDisk(root + std::to_string(0x5001)), random);
    const std::string packed = ReadDisk(root + std::to_string(0x5000));
    ASSERT_LT(packed.size(), 100000u);
    std::string plain(100000, '\0');
    ASSERT_TRUE(CmpDecompress(plain.data(), 100000, packed.data(), u32(packed.size())));
    EXPECT_EQ(plain, std::string(100000, 'z'));

    // latest: build, no executable, the root's file id and size.
    EXPECT_FALSE(ReadDisk(root + std::to_string(ARCHIVE_TOOL_ROOT_FILE_ID)).empty());
    const std::string latest = ReadDisk(out + "/latest/101");
    unsigned build = 0, exe = 1, exeBytes = 1, rootId = 0, rootBytes = 0;
    ASSERT_EQ(sscanf(latest.c_str(), "%u %u %u %u %u", &build, &exe, &exeBytes, &rootId, &rootBytes), 5);
    EXPECT_EQ(build, 38569u);
    EXPECT_EQ(exe, 0u);
    EXPECT_EQ(exeBytes, 0u);
    EXPECT_EQ(rootId, ARCHIVE_TOOL_ROOT_FILE_ID);
    // The build manifest lists the root under 4101.
    const std::string manifest = ReadDisk(out + "/manifest/program/101/38569");
    CAssetManifest* m = AssetManifestParse(manifest.data(), u32(manifest.size()), 38569);
    ASSERT_NE(m, nullptr);
    u32 fileId = 0, size = 0;
    EXPECT_TRUE(AssetManifestFindFile(m, MULTI_ARCHIVE_ROOT_BASE_ID, &fileId, &size));
    EXPECT_EQ(fileId, ARCHIVE_TOOL_ROOT_FILE_ID);
    EXPECT_EQ(size, rootBytes);
    AssetManifestRelease(m);
}

}  // namespace
