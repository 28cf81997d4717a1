// Core/Platform/Testing/AsyncFileTestUtil.h
// Test helpers for the asynchronous file layers: a notify that records what it hears, a scripted
// I/O hook, one event log for both (so tests can check the order of transfers and reports), and
// byte helpers. Only test programs include this.
#pragma once

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace AsyncFileTest {

// One line per transfer the hook saw and per report a recorder heard, in the order they happened.
class CEventLog {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    // Index of the first line equal to `line`, or -1.
    int Find(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i] == line)
                return int(i);
        }
        return -1;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

inline CEventLog& Log() {
    static CEventLog log;
    return log;
}

inline std::string Line(const char* kind, unsigned long long offset, unsigned bytes) {
    char text[96];
    snprintf(text, sizeof(text), "%s %llu %u", kind, offset, bytes);
    return text;
}

struct FileEvent {
    char kind;  // 'R' read, 'W' write, 'C' close step, 'S' sequence
    u32 id;
    u64 offset;
    u32 bytes;
    void* buffer;
};

// Records every notification; WaitFor blocks until enough have come.
class CRecorder final : public IFileAsyncNotify {
public:
    void OnRead(IFileAsync*, u32 id, u64 offset, u32 bytes, void* buffer) override {
        Add({'R', id, offset, bytes, buffer}, Line("OnRead", offset, bytes));
    }
    void OnWrite(IFileAsync*, u32 id, u64 offset, u32 bytes, void* buffer) override {
        Add({'W', id, offset, bytes, buffer}, Line("OnWrite", offset, bytes));
    }
    void OnCloseAsync(IFileAsync*, u32 id, u64 size) override {
        Add({'C', id, size, 0, nullptr}, Line("OnCloseAsync", size, 0));
    }
    void OnSequence(IFileAsync*, u32 id) override { Add({'S', id, 0, 0, nullptr}, "OnSequence"); }

    bool WaitFor(size_t count, u32 timeoutMs = 20000) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_events.size() >= count; });
    }
    std::vector<FileEvent> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

private:
    void Add(const FileEvent& event, const std::string& line) {
        Log().Add(line);
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<FileEvent> m_events;
};

// The scripted transfers: every transfer is logged ("read <offset> <bytes>" / "write ..."), then
// the script decides its error (0: the system's transfer runs). Install with SetScript, remove
// with ClearScript before the script's captures go away.
using Script = std::function<u32(bool write, u64 offset, u32 bytes)>;

inline Script& CurrentScript() {
    static Script script;
    return script;
}

class CScriptIo final : public IFileAsyncIo {
public:
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override {
        Log().Add(Line(write ? "write" : "read", offset, bytes));
        if (u32 error = CurrentScript() ? CurrentScript()(write, offset, bytes) : 0) {
            *done = 0;
            return error;
        }
        return FileAsyncSystemIo()->Transfer(path, fd, write, offset, data, bytes, done);
    }
};

inline CScriptIo& ScriptIo() {
    static CScriptIo io;
    return io;
}

inline void SetScript(Script script) {
    FileAsyncSetIo(nullptr);
    CurrentScript() = std::move(script);
    FileAsyncSetIo(&ScriptIo());
}

inline void ClearScript() {
    FileAsyncSetIo(nullptr);
    CurrentScript() = nullptr;
}

inline std::vector<u8> RandomBytes(size_t count, u32 seed) {
    std::mt19937 random(seed);
    std::vector<u8> bytes(count);
    for (size_t i = 0; i < count; i += 4) {
        const u32 value = random();
        for (size_t k = 0; k < 4 && i + k < count; ++k)
            bytes[i + k] = u8(value >> (8 * k));
    }
    return bytes;
}

inline std::string AsString(const std::vector<u8>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ASCII as it is, every other character as '?'.
inline std::string AsciiText(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// The fixture every file test starts from: a fresh temporary folder, no scripted failures, an
// empty event log, and the asynchronous file layer's test state reset before and after.
class CFileTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        FileAsyncResetForTests();
        ClearScript();
        Log().Clear();
    }
    void TearDown() override {
        ClearScript();
        FileAsyncResetForTests();
    }

    // A file of the folder in the system's "\" grammar; "/" in name separates folders.
    std::u16string Path(const char* name) const {
        std::u16string path = m_dir.SystemPath() + u"\\";
        for (const char* c = name; *c; ++c)
            path += char16_t(*c == '/' ? '\\' : *c);
        return path;
    }

    Testing::CTempDir m_dir;
};

}  // namespace AsyncFileTest
