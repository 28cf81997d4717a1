// Engine/Event/Testing/EvtTestUtil.h
// Shared pieces of the event tests: a fixture with a fake clock and fresh module state, a log of
// the calls that handlers saw, and an in-memory live sink.
#pragma once

#include "Core/Platform/Log.h"
#include "Core/Platform/Prop.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Core/Platform/Time.h"
#include "Engine/Event/Event.h"
#include "Engine/Event/Testing/EvtTesting.h"
#include "Testing/Testing.h"

#include <mutex>
#include <string>
#include <vector>

namespace EvtTest {

// One handler call as a handler saw it.
struct Call {
    u32 id;
    u32 mode;
    std::vector<u8> data;
    std::string tag;  // which handler
    bool operator==(const Call& other) const {
        return id == other.id && mode == other.mode && data == other.data && tag == other.tag;
    }
};

inline std::mutex& CallsLock() {
    static std::mutex lock;
    return lock;
}
inline std::vector<Call>& Calls() {
    static std::vector<Call> calls;
    return calls;
}
inline void Log(const char* tag, const EvtHandlerInfo* info, const void* data) {
    const u8* p = static_cast<const u8*>(data);
    std::lock_guard<std::mutex> lock(CallsLock());
    Calls().push_back({info->id, info->mode, std::vector<u8>(p, p + (p ? info->bytes : 0)), tag});
}
inline std::vector<Call> TakeCalls() {
    std::lock_guard<std::mutex> lock(CallsLock());
    std::vector<Call> out;
    out.swap(Calls());
    return out;
}
inline std::vector<u32> Ids(const std::vector<Call>& calls) {
    std::vector<u32> ids;
    for (const Call& call : calls)
        ids.push_back(call.id);
    return ids;
}

// Log lines written while alive.
class CLogCapture {
public:
    CLogCapture() {
        Lines().clear();
        LogAddCallback(&Callback);
    }
    ~CLogCapture() { LogRemoveCallback(&Callback); }
    static std::vector<std::u16string>& Lines() {
        static std::vector<std::u16string> lines;
        return lines;
    }
    static bool Contains(const std::u16string& part) {
        for (const std::u16string& line : Lines())
            if (line.find(part) != std::u16string::npos)
                return true;
        return false;
    }

private:
    static void Callback(ELogSeverity, const wchar* text) { Lines().push_back(text); }
};

// Keeps the recording stream in a buffer the test owns.
class CMemorySink final : public IEvtSendStream {
public:
    explicit CMemorySink(std::vector<u8>* out) : m_out(out) {}
    void Attach(EvtContext* context) override { m_context = context; }
    void Write(u32 bytes, const void* data) override {
        const u8* p = static_cast<const u8*>(data);
        m_out->insert(m_out->end(), p, p + bytes);
        ++m_writes;
    }
    u32 m_writes = 0;
    EvtContext* m_context = nullptr;

private:
    std::vector<u8>* m_out;
};

// One fake clock for the whole test program, never torn down: the file pool's threads, once the
// file tests have started them, read the clock for the rest of the process.
inline Testing::CFakeClock& SharedClock() {
    static Testing::CFakeClock* clock = new Testing::CFakeClock();
    return *clock;
}

class CEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        PropResetForTests();
        EvtResetForTests();
        TakeCalls();
        Testing::TakeReports();
    }
    void TearDown() override {
        PropContextSet(nullptr);
        EvtResetForTests();
        PropResetForTests();
    }
    // A frame at the fake clock's tick.
    u32 Frame(EvtContext* context) { return EvtContextFrame(context, TimeGetTime()); }

    Testing::CFakeClock& m_clock = SharedClock();
};

// Runs the body with the context's property context current, as its handlers run.
class CInContext {
public:
    explicit CInContext(EvtContext* context) : m_previous(PropContextGet()) {
        PropContextSet(EvtContextGetProperty(context));
    }
    ~CInContext() { PropContextSet(m_previous); }

private:
    PropContext* m_previous;
};

inline std::vector<u8> Bytes(std::initializer_list<u32> words) {
    std::vector<u8> out(words.size() * 4);
    u32 i = 0;
    for (u32 w : words)
        EvtDataSetU32(out.data(), i++, w);
    return out;
}

}  // namespace EvtTest
