#include "Core/Platform/FileObj.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Testing/AsyncFileTestUtil.h"
#include "Testing/Testing.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace AsyncFileTest;

namespace {

class FileObjTest : public CFileTestBase {
protected:
    CPlatformFile* Open(const char* name, u32 flags, u32 mode = FILE_OPEN_EXISTING) {
        CPlatformFile* file = nullptr;
        u32 error = 99;
        EXPECT_TRUE(FileOpen(Path(name).c_str(), flags, mode, &file, &error)) << name;
        EXPECT_EQ(error, 0u);
        return file;
    }

    // Whether the file can be opened for writing without any sharing right now.
    bool ExclusivelyFree(const char* name) {
        u32 error = 0;
        IFileAsync* file =
            FileAsyncOpen(Path(name).c_str(), FILE_OPEN_WRITE, FILE_OPEN_EXISTING, &error, nullptr);
        if (file)
            file->Close();
        return file != nullptr;
    }

};

TEST_F(FileObjTest, OnePathOneObjectWhateverTheRelativeForm) {
    mkdir(m_dir.File("sub").c_str(), 0777);
    m_dir.WriteFile("a.txt", "alpha");
    CPlatformFile* first = Open("a.txt", 0);
    CPlatformFile* second = Open("sub/../a.txt", 0);
    CPlatformFile* third = Open("./sub/.././a.txt", FILE_OBJ_WRITE);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(first->GetRefCount(), 3u);
    EXPECT_EQ(first->GetInitialFileSize(), 5u);
    EXPECT_EQ(first->GetWriteOpenError(), 0u);
    first->Release();
    third->Release();
    // Still open for writing: nobody else may write.
    EXPECT_FALSE(ExclusivelyFree("a.txt"));
    second->Release();
    EXPECT_TRUE(ExclusivelyFree("a.txt"));
    // A new object after the last release.
    CPlatformFile* again = Open("a.txt", 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetRefCount(), 1u);
    again->Release();
}

TEST_F(FileObjTest, BufferedContentsEndInTwoZeroBytes) {
    const std::vector<u8> big = RandomBytes(3 * 1024 * 1024 + 7, 11);
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        {"empty.txt", ""},
        {"text.txt", "hello"},
        {"wide.txt", std::string("h\0i\0", 4)},
        {"big.bin", AsString(big)},
    };
    for (const Case& c : cases) {
        m_dir.WriteFile(c.name, c.contents);
        CPlatformFile* file = Open(c.name, FILE_OBJ_BUFFER);
        ASSERT_TRUE(file);
        u32 size = 99;
        const u8* data = static_cast<const u8*>(file->LockBuffer(&size));
        ASSERT_TRUE(data) << c.name;
        EXPECT_TRUE(file->IsLoaded());
        ASSERT_EQ(size, c.contents.size()) << c.name;
        EXPECT_TRUE(memcmp(data, c.contents.data(), size) == 0) << c.name;
        EXPECT_EQ(data[size], 0) << c.name;
        EXPECT_EQ(data[size + 1], 0) << c.name;
        TArray<u8> copy;
        EXPECT_TRUE(file->ReadAll(&copy));
        EXPECT_EQ(std::string(copy.begin(), copy.end()), c.contents) << c.name;
        file->UnlockBuffer(data);
        file->Release();
    }
    // Without a buffer there is nothing to lock.
    CPlatformFile* plain = Open("text.txt", 0);
    u32 size = 99;
    EXPECT_EQ(plain->LockBuffer(&size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(plain->IsLoaded());
    TArray<u8> copy;
    EXPECT_FALSE(plain->ReadAll(&copy));
    plain->UnlockBuffer(nullptr);
    plain->Release();
}

TEST_F(FileObjTest, LockBufferRightAfterOpenWaitsForTheRead) {
    const std::vector<u8> data = RandomBytes(256 * 1024, 12);
    m_dir.WriteFile("slow.bin", AsString(data));
    Testing::CGate gate;
    SetScript([&](bool, u64, u32) -> u32 {
        EXPECT_TRUE(gate.Pass());
        return 0;
    });
    CPlatformFile* file = Open("slow.bin", FILE_OBJ_BUFFER);
    ASSERT_TRUE(file);
    ASSERT_TRUE(gate.WaitUntilHeld());
    EXPECT_FALSE(file->IsLoaded());
    // The gate opens once this thread waits in LockBuffer.
    const u32 self = Testing::SystemThreadId();
    std::thread opener([&] {
        EXPECT_TRUE(Testing::WaitUntilBlocked(self));
        gate.Open();
    });
    u32 size = 0;
    const void* locked = file->LockBuffer(&size);
    opener.join();
    ASSERT_EQ(size, data.size());
    EXPECT_TRUE(memcmp(locked, data.data(), size) == 0);
    EXPECT_TRUE(file->IsLoaded());
    file->UnlockBuffer(locked);
    file->Release();
}

// Another holder keeps the file open for reading only: the object opens read-only and remembers
// why writing failed, and asking for writing later opens nothing.
TEST_F(FileObjTest, AFileHeldElsewhereOpensReadOnlyAndKeepsTheWriteError) {
    m_dir.WriteFile("held.txt", "held");
    IFileAsync* holder = FileAsyncOpen(Path("held.txt").c_str(), FILE_OPEN_READ, FILE_OPEN_EXISTING,
                                       nullptr, nullptr);
    ASSERT_TRUE(holder);
    CPlatformFile* file = Open("held.txt", FILE_OBJ_BUFFER);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetWriteOpenError(), FILE_ERROR_SHARING);
    file->UnlockBuffer(file->LockBuffer(nullptr));  // loaded: the read's reference is gone
    CPlatformFile* writer = reinterpret_cast<CPlatformFile*>(1);
    u32 error = 0;
    EXPECT_FALSE(FileOpen(Path("held.txt").c_str(), FILE_OBJ_WRITE, FILE_OPEN_EXISTING, &writer,
                          &error));
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    EXPECT_EQ(writer, nullptr);
    EXPECT_EQ(file->GetRefCount(), 1u);
    EXPECT_FALSE(file->ReplaceContents(3, "new"));
    holder->Close();
    // The write error stays with the object until it closes.
    EXPECT_FALSE(FileOpen(Path("held.txt").c_str(), FILE_OBJ_WRITE, FILE_OPEN_EXISTING, &writer,
                          &error));
    file->Release();
    EXPECT_EQ(m_dir.ReadFile("held.txt"), "held");

    // A holder that writes shares nothing a reader could use.
    holder = FileAsyncOpen(Path("held.txt").c_str(), FILE_OPEN_WRITE | FILE_OPEN_SHARED_READ,
                           FILE_OPEN_EXISTING, nullptr, nullptr);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(FileOpen(Path("held.txt").c_str(), 0, FILE_OPEN_EXISTING, &writer, &error));
    EXPECT_EQ(error, FILE_ERROR_SHARING);
    holder->Close();

    // Read-only by request: writing is not even tried.
    CPlatformFile* reader = Open("held.txt", FILE_OBJ_READ_ONLY);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetWriteOpenError(), FILE_ERROR_SHARING);
    EXPECT_FALSE(ExclusivelyFree("held.txt"));
    reader->Release();

    EXPECT_FALSE(FileOpen(Path("missing.txt").c_str(), 0, FILE_OPEN_EXISTING, &writer, &error));
    EXPECT_EQ(error, FILE_ERROR_NOT_FOUND);
}

// A writer replaces the contents in one step: the file ends where the new contents end, readers
// that lock meanwhile wait for the whole step, and a reader of the old buffer keeps it.
TEST_F(FileObjTest, ReplaceContentsSwapsTheBufferAndTheFileInOneStep) {
    const std::string before(1000, 'o');
    m_dir.WriteFile("r.txt", before);
    CPlatformFile* file = Open("r.txt", FILE_OBJ_BUFFER | FILE_OBJ_WRITE);
    ASSERT_TRUE(file);
    u32 oldSize = 0;
    const void* old = file->LockBuffer(&oldSize);
    ASSERT_EQ(oldSize, before.size());

    Testing::CGate gate;
    SetScript([&](bool write, u64, u32) -> u32 {
        if (write) {
            EXPECT_TRUE(gate.Pass());
        }
        return 0;
    });
    EXPECT_TRUE(file->ReplaceContents(9, "new stuff"));
    ASSERT_TRUE(gate.WaitUntilHeld());
    EXPECT_FALSE(file->IsLoaded());
    // The gate opens once this thread waits in LockBuffer.
    const u32 self = Testing::SystemThreadId();
    std::thread opener([&] {
        EXPECT_TRUE(Testing::WaitUntilBlocked(self));
        gate.Open();
    });
    u32 size = 0;
    const char* now = static_cast<const char*>(file->LockBuffer(&size));
    opener.join();
    // The close step has run: written and truncated.
    EXPECT_EQ(m_dir.ReadFile("r.txt"), "new stuff");
    ASSERT_EQ(size, 9u);
    EXPECT_EQ(std::string(now, size + 2), std::string("new stuff\0\0", 11));
    EXPECT_EQ(std::string(static_cast<const char*>(old), oldSize), before);
    file->UnlockBuffer(old);
    file->UnlockBuffer(now);

    // Empty contents leave an empty file.
    EXPECT_TRUE(file->ReplaceContents(0, nullptr));
    now = static_cast<const char*>(file->LockBuffer(&size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(now[0], 0);
    file->UnlockBuffer(now);
    EXPECT_EQ(m_dir.ReadFile("r.txt"), "");
    file->Release();
}

// Buffers hold at most FILE_OBJ_MAX_BUFFER bytes: a larger file fails to buffer with an error
// instead of asserting, and still opens without a buffer.
TEST_F(FileObjTest, FilesTooLargeToBufferFailWithAnError) {
    const int fd = open(m_dir.File("huge.bin").c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(0x100000001ull)), 0);  // sparse, 4 GB + 1
    close(fd);
    CPlatformFile* file = nullptr;
    u32 error = 0;
    EXPECT_FALSE(FileOpen(Path("huge.bin").c_str(), FILE_OBJ_BUFFER, FILE_OPEN_EXISTING, &file, &error));
    EXPECT_EQ(error, FILE_ERROR_BAD_PATH);
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(ExclusivelyFree("huge.bin"));

    CPlatformFile* plain = Open("huge.bin", 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetInitialFileSize(), 0x100000001ull);
    EXPECT_FALSE(FileOpen(Path("huge.bin").c_str(), FILE_OBJ_BUFFER, FILE_OPEN_EXISTING, &file, &error));
    EXPECT_EQ(error, FILE_ERROR_BAD_PATH);
    EXPECT_EQ(plain->GetRefCount(), 1u);
    plain->Release();
}

TEST_F(FileObjTest, ContractViolationsAssert) {
    m_dir.WriteFile("c.txt", "c");
    CPlatformFile* file = nullptr;
    EXPECT_ASSERT(FileOpen(Path("c.txt").c_str(), WRITE_SHARED_FLAGS, FILE_OPEN_EXISTING, &file, nullptr),
                  "(flags & WRITE_SHARED_FLAGS) != WRITE_SHARED_FLAGS");
    EXPECT_ASSERT(FileOpen(Path("c.txt").c_str(), 0, FILE_OPEN_MODES, &file, nullptr),
                  "openMode < FILE_OPEN_MODES");
    EXPECT_ASSERT(FileOpen(nullptr, 0, FILE_OPEN_EXISTING, &file, nullptr), "path");
    file = Open("c.txt", FILE_OBJ_BUFFER);
    ASSERT_TRUE(file);
    const void* data = file->LockBuffer(nullptr);
    file->UnlockBuffer(data);
    EXPECT_ASSERT(file->UnlockBuffer(data), "m_lockCount");
    file->Release();
}

}  // namespace
