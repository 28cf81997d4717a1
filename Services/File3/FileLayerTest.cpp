#include "Services/File3/FileLayer.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/FileObj.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class FileLayerTest : public ::testing::Test {
protected:
    void SetUp() override { FileAsyncResetForTests(); }
    void TearDown() override { FileAsyncResetForTests(); }

    std::u16string Path(const char* name) const {
        std::u16string path = m_dir.SystemPath() + u"\\";
        for (const char* c = name; *c; ++c)
            path += char16_t(*c);
        return path;
    }
    static std::string Text(const void* data, u32 bytes) {
        return std::string(static_cast<const char*>(data), bytes);
    }

    Testing::CTempDir m_dir;
};

TEST_F(FileLayerTest, ReadHandlesLockWholeContentsFollowedByTwoZeroBytes) {
    m_dir.WriteFile("a.txt", std::string("text\0with zero", 14));
    m_dir.WriteFile("empty", "");
    struct Case {
        const char* name;
        u32 flags;
        u32 size;
    } const cases[] = {
        {"a.txt", FILE_OPEN_READ, 14},
        {"a.txt", FILE_OPEN_READ | FILE_OPEN_SHARED_READ, 14},
        {"a.txt", FILE_OPEN_SHARED_READ, 14},
        {"empty", FILE_OPEN_READ, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
        u32 error = 99;
        File::CFile* file = File::Open(Path(c.name).c_str(), c.flags, &error);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(FILE_ERROR_NONE, error);
        EXPECT_EQ(1u, file->GetRefCount());
        u32 bytes = 99;
        const u8* data = static_cast<const u8*>(File::Lock(file, &bytes));
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(c.size, bytes);
        EXPECT_EQ(m_dir.ReadFile(c.name), Text(data, bytes));
        EXPECT_EQ(0, data[bytes]);
        EXPECT_EQ(0, data[bytes + 1]);
        EXPECT_EQ(c.size, File::GetSize(file, false));  // loaded by the Lock
        EXPECT_EQ(c.size, File::GetSize(file, true));
        // A second lock on the same handle sees the same buffer.
        EXPECT_EQ(data, File::Lock(file, nullptr));
        File::Unlock(file, data);
        File::Unlock(file, data);
        EXPECT_EQ(0u, file->DecRef());
    }
}

TEST_F(FileLayerTest, WritesLandAtTheirOffsetsAndTruncateOnlyWhenAsked) {
    struct Write {
        u32 offset;
        const char* text;
    };
    struct Case {
        const char* before;  // null: no file
        u32 flags;
        Write writes[2];
        std::string after;
    } const cases[] = {
        {nullptr, FILE_OPEN_WRITE, {{0, "abc"}, {0, nullptr}}, "abc"},
        {"hello world", FILE_OPEN_WRITE, {{0, "HE"}, {0, nullptr}}, "HEllo world"},
        {"hello world", FILE_OPEN_WRITE | FILE_LAYER_TRUNCATE, {{0, "HE"}, {0, nullptr}}, "HE"},
        {"hello world", FILE_OPEN_WRITE | FILE_LAYER_TRUNCATE, {{6, "W"}, {0, nullptr}},
         "hello W"},
        {"abc", FILE_OPEN_WRITE | FILE_LAYER_TRUNCATE, {{0, ""}, {0, nullptr}}, ""},
        {"ab", FILE_OPEN_WRITE, {{4, "x"}, {0, nullptr}}, std::string("ab\0\0x", 5)},
        {nullptr, FILE_OPEN_READ | FILE_OPEN_WRITE, {{0, "abc"}, {1, "Z"}}, "aZc"},
        {"0123456789", FILE_OPEN_WRITE, {{8, "abcd"}, {2, "-"}}, "01-34567abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        m_dir.WriteFile("w", c.before ? c.before : "");
        if (!c.before)
            unlink(m_dir.File("w").c_str());
        u32 error = 99;
        File::CFile* file = File::Open(Path("w").c_str(), c.flags, &error);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(FILE_ERROR_NONE, error);
        for (const Write& w : c.writes) {
            if (w.text) {
                EXPECT_TRUE(File::Write(file, w.text, u32(strlen(w.text)), w.offset));
            }
        }
        // The handle sees its own writes before they reach the disk.
        u32 bytes = 0;
        const void* data = File::Lock(file, &bytes);
        EXPECT_EQ(c.after, Text(data, bytes));
        File::Unlock(file, data);
        EXPECT_EQ(c.after.size(), File::GetSize(file, true));
        // The last release returns with the writes on disk.
        EXPECT_EQ(0u, file->DecRef());
        EXPECT_EQ(c.after, m_dir.ReadFile("w"));
    }
}

TEST_F(FileLayerTest, HandlesOnOnePathShareTheFile) {
    const std::u16string path = Path("shared");
    File::CFile* writer = File::Open(path.c_str(), FILE_OPEN_WRITE, nullptr);
    ASSERT_NE(nullptr, writer);
    File::CFile* reader = File::Open(path.c_str(), FILE_OPEN_READ, nullptr);
    ASSERT_NE(nullptr, reader);
    EXPECT_TRUE(File::Write(writer, "line", 4, 0));
    EXPECT_EQ(0u, writer->DecRef());
    // The file stays open for the reader, which sees the write.
    u32 bytes = 0;
    const void* data = File::Lock(reader, &bytes);
    EXPECT_EQ("line", Text(data, bytes));
    File::Unlock(reader, data);
    EXPECT_EQ(0u, CRefCounted::Release(reader));
    EXPECT_EQ("line", m_dir.ReadFile("shared"));
}

TEST_F(FileLayerTest, FailedOpensReturnNullWithTheError) {
    m_dir.WriteFile("held", "x");
    mkdir(m_dir.File("dir").c_str(), 0755);
    // Held read-only with shared reading, the file cannot be opened for writing any more.
    File::CFile* held = File::Open(Path("held").c_str(), FILE_OPEN_READ | FILE_OPEN_SHARED_READ,
                                   nullptr);
    ASSERT_NE(nullptr, held);
    const std::u16string archiveName{0x100, 0x100};
    const std::u16string archiveStream{0x1234, 0x100, 0x101};
    struct Case {
        std::u16string name;
        u32 flags;
        u32 error;
    } const cases[] = {
        {Path("missing"), FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {Path("missing"), FILE_OPEN_READ | FILE_OPEN_SHARED_READ, FILE_ERROR_NOT_FOUND},
        {Path("dir"), FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {Path("no/such/dir/file"), FILE_OPEN_WRITE, FILE_ERROR_NOT_FOUND},
        {Path("held"), FILE_OPEN_WRITE, FILE_ERROR_SHARING},
        {archiveName, FILE_OPEN_READ, FILE_ERROR_NOT_FOUND},
        {archiveStream, FILE_OPEN_WRITE, FILE_ERROR_NOT_FOUND},
        {archiveName, 15, FILE_ERROR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        u32 error = 99;
        EXPECT_EQ(nullptr, File::Open(c.name.c_str(), c.flags, &error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(nullptr, File::Open(c.name.c_str(), c.flags, nullptr));
    }
    EXPECT_FALSE(File::Exists(Path("no/such/dir/file").c_str()));
    EXPECT_EQ(0u, held->DecRef());
    EXPECT_EQ("x", m_dir.ReadFile("held"));
}

TEST_F(FileLayerTest, ExistsAndDeleteAskTheDisk) {
    m_dir.WriteFile("f", "data");
    mkdir(m_dir.File("dir").c_str(), 0755);
    EXPECT_TRUE(File::Exists(Path("f").c_str()));
    EXPECT_FALSE(File::Exists(Path("dir").c_str()));
    EXPECT_FALSE(File::Exists(Path("missing").c_str()));

    EXPECT_FALSE(File::Delete(Path("dir").c_str()));
    EXPECT_EQ(0, access(m_dir.File("dir").c_str(), F_OK));
    EXPECT_FALSE(File::Delete(Path("missing").c_str()));
    EXPECT_TRUE(File::Delete(Path("f").c_str()));
    EXPECT_NE(0, access(m_dir.File("f").c_str(), F_OK));
    EXPECT_FALSE(File::Exists(Path("f").c_str()));
}

TEST_F(FileLayerTest, ArchiveNamesNeverReachTheDisk) {
    // A disk file whose relative name is also an archive name (U+0100 U+0100 U+0101).
    const std::string diskName = "\xC4\x80\xC4\x80\xC4\x81";
    m_dir.WriteFile(diskName, "on disk");
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(m_dir.Path().c_str()));
    const std::u16string name{0x100, 0x100, 0x101};
    const bool exists = File::Exists(name.c_str());
    const bool deleted = File::Delete(name.c_str());
    u32 error = 99;
    File::CFile* file = File::Open(name.c_str(), FILE_OPEN_READ, &error);
    // The same file by an ordinary relative name is found.
    const std::u16string ordinary = u".\\" + name;
    const bool ordinaryExists = File::Exists(ordinary.c_str());
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(FILE_ERROR_NOT_FOUND, error);
    EXPECT_TRUE(ordinaryExists);
    EXPECT_EQ("on disk", m_dir.ReadFile(diskName));
}

// Holds every read transfer at a gate until the test opens it.
class CHoldReadsIo final : public IFileAsyncIo {
public:
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override {
        if (!write)
            m_gate.Pass();
        return FileAsyncSystemIo()->Transfer(path, fd, write, offset, data, bytes, done);
    }
    Testing::CGate m_gate;
};

TEST_F(FileLayerTest, SizeIsZeroUntilTheBackgroundLoadEnds) {
    m_dir.WriteFile("slow", "twelve bytes");
    CHoldReadsIo hold;
    FileAsyncSetIo(&hold);
    File::CFile* file = File::Open(Path("slow").c_str(), FILE_OPEN_READ, nullptr);
    ASSERT_NE(nullptr, file);
    ASSERT_TRUE(hold.m_gate.WaitUntilHeld());  // the load is under way and held
    EXPECT_EQ(0u, File::GetSize(file, false));
    std::thread release([&] { hold.m_gate.Open(); });
    EXPECT_EQ(12u, File::GetSize(file, true));  // waits for the load
    release.join();
    EXPECT_EQ(12u, File::GetSize(file, false));
    EXPECT_EQ(0u, file->DecRef());
    FileAsyncSetIo(nullptr);
}

TEST_F(FileLayerTest, MisuseAsserts) {
    m_dir.WriteFile("r", "read only");
    File::CFile* reader = File::Open(Path("r").c_str(), FILE_OPEN_READ, nullptr);
    ASSERT_NE(nullptr, reader);
    u32 bytes = 7;
    EXPECT_ASSERT(File::Lock(nullptr, &bytes), "handle");
    EXPECT_ASSERT(File::Unlock(nullptr, "x"), "handle");
    EXPECT_ASSERT(File::Write(nullptr, "x", 1, 0), "handle");
    EXPECT_ASSERT(File::GetSize(nullptr), "handle");
    EXPECT_ASSERT(File::Write(reader, "XX", 2, 0), "m_flags & FILE_OPEN_WRITE");
    EXPECT_ASSERT(File::Unlock(reader, "x"), "m_lockCount");
    EXPECT_ASSERT(File::Open(Path("r").c_str(), FILE_OPEN_WRITE | FILE_OPEN_SHARED_READ, nullptr),
                  "!(flags & FILE_OPEN_WRITE) || !(flags & FILE_OPEN_SHARED_READ)");
    EXPECT_EQ(9u, File::GetSize(reader, true));  // the load holds the object until it ends
    EXPECT_EQ(0u, reader->DecRef());
    EXPECT_EQ("read only", m_dir.ReadFile("r"));

    // A handle whose reference is already gone: the stray release deletes nothing.
    CPlatformFile* object = nullptr;
    ASSERT_TRUE(FileOpen(Path("r").c_str(), 0, FILE_OPEN_EXISTING, &object, nullptr));
    File::CFile* orphan = new File::CFile(object, FILE_OPEN_READ);
    EXPECT_ASSERT(orphan->DecRef(), "m_refCount");
    EXPECT_EQ(1u, object->GetRefCount());
    orphan->AddRef();
    EXPECT_EQ(0u, orphan->DecRef());  // closes the object
    File::CFile* again = File::Open(Path("r").c_str(), FILE_OPEN_READ, nullptr);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(0u, again->DecRef());
}

}  // namespace
