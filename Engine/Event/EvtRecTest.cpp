#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Engine/Event/EvtPriv.h"
#include "Engine/Event/Testing/EvtTestUtil.h"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace EvtTest;

std::vector<u8> Header(u32 build = 38569) {
    std::vector<u8> out = {'r', 't', 'v', 'e'};
    for (u8 b : Bytes({build}))
        out.push_back(b);
    return out;
}

std::vector<u8> Concat(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// ---------------------------------------------------------------------------------------------
// The recorder and its stream format
// ---------------------------------------------------------------------------------------------
class EvtRecordTest : public CEventTest {};

TEST_F(EvtRecordTest, RecordsAreTheHeadByteTheCountForVariableIdsAndTheData) {
    std::vector<u8> stream;
    CMemorySink sink(&stream);
    Event::CIRecord record;
    record.FlushTo(&sink);
    ASSERT_EQ(stream, Header());

    std::vector<u8> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<u8> message = Concat({Bytes({7, 2, 20}), std::vector<u8>(20, 0xEE)});
    std::vector<u8> create(24, 0x11);
    const struct {
        u32 id;
        std::vector<u8> data;
        bool live;
        std::vector<u8> expected;
    } cases[] = {
        // EVENT_KEY_DOWN: 17 bytes, the head byte with the live bit.
        {EVENT_KEY_DOWN, key, true, Concat({{0x97}, key})},
        // EVENT_MESSAGE with a 20-byte payload: 1 + 2 + 32 = 35 bytes.
        {EVENT_MESSAGE, message, false, Concat({{0x21, 32, 0}, message})},
        {EVENT_QUIT, {}, true, {0x86}},
        {EVENT_CREATE, create, false, Concat({{0x04, 24, 0}, create})},
        {EVENT_PLAYBACK_MARKER, Bytes({9}), false, Concat({{47}, Bytes({9})})},
        {EVENT_FRAME_RESULT, Bytes({1, 2}), true, Concat({{48 | 0x80}, Bytes({1, 2})})},
        {EVENT_IME_COMPOSITION, {}, true, {21 | 0x80, 0, 0}},
    };
    for (const auto& c : cases) {
        size_t before = stream.size();
        EXPECT_TRUE(record.Record(c.id, u32(c.data.size()), c.data.data(), c.live));
        record.FlushTo(&sink);
        EXPECT_EQ(std::vector<u8>(stream.begin() + before, stream.end()), c.expected) << c.id;
    }
    EXPECT_EQ(stream.size(), 8u + 17 + 35 + 1 + 27 + 5 + 9 + 3);
    // "rtve" went out once, first.
    size_t count = 0;
    for (size_t i = 0; i + 4 <= stream.size(); ++i)
        count += stream[i] == 'r' && stream[i + 1] == 't' && stream[i + 2] == 'v' && stream[i + 3] == 'e';
    EXPECT_EQ(count, 1u);

    // The start-up gives the program's build id to the headers.
    EvtSetRecordingBuildId(0x01020304);
    std::vector<u8> other;
    CMemorySink otherSink(&other);
    Event::CIRecord otherRecord;
    otherRecord.FlushTo(&otherSink);
    EXPECT_EQ(other, Header(0x01020304));
}

TEST_F(EvtRecordTest, BadRecordsAssert) {
    Event::CIRecord record;
    u8 data[32] = {};
    EXPECT_ASSERT(record.Record(EVENT_KEY_DOWN, 15, data, true),
                  "s_sizeof[id] == (unsigned)-1 || s_sizeof[id] == bytes");
    EXPECT_ASSERT(record.Record(EVENT_QUIT, 4, data, true),
                  "s_sizeof[id] == (unsigned)-1 || s_sizeof[id] == bytes");
    EXPECT_ASSERT(record.Record(128, 0, data, true), "id < HDR_ID_FLAG_SOURCE");
    EXPECT_ASSERT(record.Record(EVENT_IDS, 0, data, true), "id < arrsize(s_sizeof)");
    EXPECT_ASSERT(record.SetMaxBuffered(Event::FILE_FLUSH_CHUNK_SIZE), "bytes > FILE_FLUSH_CHUNK_SIZE");
    EXPECT_EQ(record.GetBuffered(), 0u);
}

TEST_F(EvtRecordTest, WithoutAFileRecordsStayInMemoryUpToTheLimit) {
    CLogCapture log;
    Event::CIRecord record;
    record.SetMaxBuffered(Event::FILE_FLUSH_CHUNK_SIZE + 1);
    std::vector<u8> message = Concat({Bytes({1, 1, 65535 - 12}), std::vector<u8>(65535 - 12, 3)});
    u32 accepted = 0;
    for (u32 i = 0; i < 10; ++i)
        accepted += record.Record(EVENT_MESSAGE, 65535, message.data(), true);
    EXPECT_EQ(accepted, 7u);  // 8 x 65,538 bytes would pass 524,289
    EXPECT_EQ(record.GetBuffered(), 7u * 65538);
    EXPECT_TRUE(CLogCapture::Contains(u"Event::CIRecord::Record: EventQueue recording size of 524304 bytes exceeds maximum 524289"));
    std::vector<u8> stream;
    CMemorySink sink(&stream);
    record.FlushTo(&sink);
    EXPECT_EQ(stream.size(), 8u + 7 * 65538);
    EXPECT_EQ(record.GetBuffered(), 0u);
    EXPECT_TRUE(record.Record(EVENT_MESSAGE, 65535, message.data(), true));
}

// Bytes per event id, as recordings carry them; VAR: the count travels in the record.
TEST_F(EvtRecordTest, EveryIdRecordsTheSizeOfItsTable) {
    constexpr u32 VAR = EVT_SIZE_VAR;
    const struct {
        u32 size;
        std::vector<u32> ids;
    } table[] = {
        {4, {0, 5, 22, 47}},
        {8, {1, 2, 32, 41, 48}},
        {12, {11, 12, 17, 20, 38, 42, 43, 44, 45, 46}},
        {16, {3, 7, 16, 23, 24}},
        {24, {26, 27, 29, 30, 31}},
        {VAR, {4, 13, 15, 18, 21, 33}},
        {0, {6, 8, 9, 10, 14, 19, 25, 28, 34, 35, 36, 37, 39, 40}},
    };
    std::vector<u32> expected(EVENT_IDS, 0xDEAD);
    for (const auto& row : table)
        for (u32 id : row.ids)
            expected[id] = row.size;
    ASSERT_EQ(EVENT_IDS, 49u);
    Event::CIRecord record;
    std::vector<u8> data(40, 0x3C);
    for (u32 id = 0; id < EVENT_IDS; ++id) {
        SCOPED_TRACE(id);
        ASSERT_NE(expected[id], 0xDEADu) << "an id the table leaves out";
        EXPECT_EQ(EvtGetEventSize(id), expected[id]);
        // A record is the head byte, the count for a variable id, and the data.
        const u32 bytes = expected[id] == VAR ? 5 : expected[id];
        const u32 before = record.GetBuffered();
        EXPECT_TRUE(record.Record(id, bytes, data.data(), false));
        EXPECT_EQ(record.GetBuffered() - before, 1 + bytes + (expected[id] == VAR ? 2 : 0));
    }
    EXPECT_EQ(EvtGetEventSize(EVENT_IDS), 0u);
}

// Without a file the records stay in memory: passing 60,000,000 bytes is logged once, at the
// first record that passes it.
TEST_F(EvtRecordTest, PassingSixtyMillionBufferedBytesIsLoggedOnce) {
    constexpr u32 RECORD = 3 + 65535;
    constexpr u32 WHOLE = Event::WARN_SIZE / RECORD;  // 915 records of the largest size
    static_assert(Event::WARN_SIZE == 60000000);
    const std::u16string line = u"Event::CIRecord::Record: EventQueue recording size exceeds 60000000";
    CLogCapture log;
    Event::CIRecord record;
    std::vector<u8> data(65535, 0x11);
    for (u32 i = 0; i < WHOLE; ++i)
        ASSERT_TRUE(record.Record(EVENT_MESSAGE, 65535, data.data(), false));
    // Up to exactly 60,000,000 bytes: no line yet.
    const u32 rest = Event::WARN_SIZE - WHOLE * RECORD - 3;
    ASSERT_TRUE(record.Record(EVENT_MESSAGE, rest, data.data(), false));
    ASSERT_EQ(record.GetBuffered(), Event::WARN_SIZE);
    EXPECT_FALSE(CLogCapture::Contains(line));
    // One byte more, and then many more.
    EXPECT_TRUE(record.Record(EVENT_QUIT, 0, nullptr, false));
    EXPECT_TRUE(record.Record(EVENT_MESSAGE, 65535, data.data(), false));
    u32 lines = 0;
    for (const std::u16string& logged : CLogCapture::Lines())
        lines += logged == line;
    EXPECT_EQ(lines, 1u);
}

TEST_F(EvtRecordTest, NeverRecordIdsStayOutOfRecordingsButAreDispatched) {
    EvtSetNeverRecord(EVENT_MESSAGE, true);
    EXPECT_TRUE(EvtIsNeverRecord(EVENT_MESSAGE));
    EXPECT_FALSE(EvtIsNeverRecord(EVENT_KEY_DOWN));
    std::vector<u8> stream;
    EvtContext* context = EvtContextCreate(
        0, nullptr, 0, 0,
        [](const EvtHandlerInfo*, const void*) {
            EvtHandlerAdd(EVENT_MESSAGE, [](const EvtHandlerInfo* i, const void* d) { Log("m", i, d); }, 0);
        },
        0, nullptr, nullptr, new CMemorySink(&stream), nullptr);
    Frame(context);
    const char secret[] = "password=hunter2";
    EXPECT_EQ(EvtPostEx(context, 3, 1, secret, sizeof(secret)), 1u);
    u8 key[16] = {};
    EvtQueuePost(EvtContextGetLiveQueue(context), EVENT_KEY_DOWN, 16, key);
    Frame(context);
    std::vector<Call> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data.size(), 12 + sizeof(secret));
    std::string text(stream.begin(), stream.end());
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find(std::string(1, char(EVENT_KEY_DOWN | 0x80))), std::string::npos);
    EvtContextDestroy(context);
}

TEST_F(EvtRecordTest, NeverRecordMessageTypesStayOutButOtherTypesAreRecorded) {
    EvtSetNeverRecordMessage(11, true);
    EXPECT_TRUE(EvtIsNeverRecordMessage(11));
    EXPECT_FALSE(EvtIsNeverRecordMessage(12));
    EXPECT_FALSE(EvtIsNeverRecordMessage(64));
    std::vector<u8> stream;
    EvtContext* context = EvtContextCreate(
        0, nullptr, 0, 0,
        [](const EvtHandlerInfo*, const void*) {
            EvtHandlerAdd(EVENT_MESSAGE, [](const EvtHandlerInfo* i, const void* d) { Log("m", i, d); }, 0);
        },
        0, nullptr, nullptr, new CMemorySink(&stream), nullptr);
    Frame(context);
    const char secret[] = "token=hunter2";
    const char plain[] = "visible=yes";
    EXPECT_EQ(EvtPostEx(context, 0, 11, secret, sizeof(secret)), 1u);
    EXPECT_EQ(EvtPostEx(context, 0, 12, plain, sizeof(plain)), 1u);
    Frame(context);
    EXPECT_EQ(TakeCalls().size(), 2u);
    std::string text(stream.begin(), stream.end());
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("visible=yes"), std::string::npos);
    EvtContextDestroy(context);
}

// ---------------------------------------------------------------------------------------------
// The rolling file
// ---------------------------------------------------------------------------------------------
std::string SystemToPosix(const std::u16string& path) {
    char out[1024];
    EXPECT_TRUE(PosixPathFromSystem(path.c_str(), out, sizeof(out)));
    return out;
}

u64 FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? u64(st.st_size) : ~0ull;
}

TEST_F(EvtRecordTest, TheFileGetsTheHeaderAndRecordsAndIsDeletedAtTheEnd) {
    Testing::CTempDir dir;
    std::u16string path = dir.SystemPath() + u"\\rec.evt";
    std::string posix = SystemToPosix(path);
    std::vector<u8> expected = Header();
    {
        Event::CIRecord record;
        ASSERT_TRUE(record.Open(path.c_str()));
        EXPECT_EQ(Event::RecordGetOpenFiles(), 1u);
        record.SetMaxBuffered(0x500000);
        // Enough to pass the 512 KiB flush size once.
        std::vector<u8> data(16);
        for (u32 i = 0; i < 40000; ++i) {
            EvtDataSetU32(data.data(), 0, i);
            ASSERT_TRUE(record.Record(EVENT_KEY_DOWN, 16, data.data(), i & 1));
            expected.push_back(u8(EVENT_KEY_DOWN | ((i & 1) ? 0x80 : 0)));
            expected.insert(expected.end(), data.begin(), data.end());
        }
        EXPECT_EQ(record.GetFileOffset(), 8u + 30840 * 17);  // flushed once, at 512 KiB
        record.FlushToFile(true);
        record.WaitForWrites();
        std::string bytes = dir.ReadFile("rec.evt");
        EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.end()), expected);
    }
    EXPECT_EQ(FileSize(posix), ~0ull);  // a clean end leaves no recording
    EXPECT_EQ(Event::RecordGetOpenFiles(), 0u);
}

TEST_F(EvtRecordTest, AfterFiftyMiBTheFileStartsAgainBehindItsHeader) {
    Testing::CTempDir dir;
    std::u16string path = dir.SystemPath() + u"\\wrap.evt";
    std::string posix = SystemToPosix(path);
    Event::CIRecord record;
    ASSERT_TRUE(record.Open(path.c_str()));
    record.SetMaxBuffered(0x500000);
    std::vector<u8> message = Concat({Bytes({1, 1, 65535 - 12}), std::vector<u8>(65535 - 12, 0x5A)});
    constexpr u32 RECORD = 65538;
    constexpr u32 COUNT = 900;  // about 59 MB
    u64 maxSize = 0;
    for (u32 i = 0; i < COUNT; ++i) {
        EvtDataSetU32(message.data(), 3, i);  // first payload word: the record's number
        ASSERT_TRUE(record.Record(EVENT_MESSAGE, 65535, message.data(), false));
        if (i % 50 == 0) {
            record.WaitForWrites();
            u64 size = FileSize(posix);
            maxSize = size > maxSize ? size : maxSize;
        }
    }
    record.FlushToFile(true);
    record.WaitForWrites();
    u64 size = FileSize(posix);
    EXPECT_LT(maxSize, u64(Event::FILE_WRAP_SIZE));
    EXPECT_LT(size, u64(Event::FILE_WRAP_SIZE));
    ASSERT_EQ((size - 8) % RECORD, 0u);
    std::string bytes = dir.ReadFile("wrap.evt");
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.substr(0, 4), "rtve");
    // Right behind the header a record starts; the records that follow count up to the last one.
    u32 records = u32((size - 8) / RECORD);
    u32 first = EvtDataU32(bytes.data() + 8 + 3 + 12, 0);
    EXPECT_GT(first, 0u);  // the oldest ones were dropped
    EXPECT_EQ(first + records, COUNT);
    for (u32 r = 0; r < records; ++r) {
        const char* p = bytes.data() + 8 + u64(r) * RECORD;
        ASSERT_EQ(u8(p[0]), u8(EVENT_MESSAGE));
        ASSERT_EQ(EvtDataU32(p + 3 + 12, 0), first + r);
    }
}

// A write the disk holds back: closing waits for it only so long (measured on the clock), logs
// and goes on; the file is closed and deleted once the write is done.
// Holds the writes to one file at a gate; every other transfer goes to the system's.
class CHoldWritesIo final : public IFileAsyncIo {
public:
    CHoldWritesIo(const std::u16string& path, Testing::CGate* gate) : m_path(path), m_gate(gate) {}
    u32 Transfer(const wchar* path, int fd, bool write, u64 offset, u8* data, u32 bytes,
                 u32* done) override {
        if (write && path == m_path)
            m_gate->Pass();
        return FileAsyncSystemIo()->Transfer(path, fd, write, offset, data, bytes, done);
    }

private:
    std::u16string m_path;
    Testing::CGate* m_gate;
};

TEST_F(EvtRecordTest, ClosingWaitsForAHeldWriteOnlySoLong) {
    Testing::CTempDir dir;
    const std::u16string path = dir.SystemPath() + u"\\held.evt";
    const std::string posix = SystemToPosix(path);
    Testing::CGate gate;
    CHoldWritesIo io(path, &gate);
    struct SIoScope {
        explicit SIoScope(IFileAsyncIo* io) { FileAsyncSetIo(io); }
        ~SIoScope() { FileAsyncSetIo(nullptr); }
    } scope(&io);
    CLogCapture log;
    auto* record = new Event::CIRecord;
    ASSERT_TRUE(record->Open(path.c_str()));
    u8 key[16] = {};
    ASSERT_TRUE(record->Record(EVENT_KEY_DOWN, 16, key, true));
    record->FlushToFile(false);
    ASSERT_TRUE(gate.WaitUntilHeld());

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        delete record;
        closed = true;
    });
    u64 advanced = 0;
    const bool ended = Testing::WaitUntil([&] {
        if (closed.load())
            return true;
        m_clock.AdvanceMs(50);
        advanced += 50;
        return false;
    });
    EXPECT_TRUE(ended) << "closing waited without limit";
    if (!ended)
        gate.Open();
    closer.join();
    EXPECT_GE(advanced, Event::CLOSE_WAIT_MS);
    EXPECT_TRUE(CLogCapture::Contains(u"EvtRec: '" + path + u"' not closed after "));
    EXPECT_TRUE(CLogCapture::Contains(u"ms (1 writes pending); going on"));
    EXPECT_NE(FileSize(posix), ~0ull);  // the write still holds the file

    gate.Open();
    EXPECT_TRUE(Testing::WaitUntil([] { return Event::RecordGetOpenFiles() == 0; }));
    EXPECT_EQ(FileSize(posix), ~0ull);
}

TEST_F(EvtRecordTest, AContextRecordsIntoItsFileAndAFileThatCannotOpenIsLogged) {
    Testing::CTempDir dir;
    std::u16string path = dir.SystemPath() + u"\\ctx.evt";
    std::string posix = SystemToPosix(path);
    EvtContext* context =
        EvtContextCreate(0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, path.c_str());
    Frame(context);
    EXPECT_EQ(FileSize(posix), 0u);  // created; records wait for 512 KiB
    EvtContextDestroy(context);
    EXPECT_EQ(FileSize(posix), ~0ull);

    CLogCapture log;
    std::u16string missing = dir.SystemPath() + u"\\no\\such\\dir\\x.evt";
    Event::CIRecord record;
    EXPECT_FALSE(record.Open(missing.c_str()));
    EXPECT_TRUE(CLogCapture::Contains(u"EvtRec: unable to open '" + missing + u"' (2)"));
    EXPECT_FALSE(record.HasFile());
}

// ---------------------------------------------------------------------------------------------
// Playback
// ---------------------------------------------------------------------------------------------
// The session: a frame handler that posts channel-0 messages and sets timers and frame results,
// a timer handler, and a key handler; all log what they see.
u32 s_frame = 0;
bool s_changeResult = false;

void OnTimer(const EvtHandlerInfo* info, const void* data) {
    Log("timer", info, data);
}
void OnAny(const EvtHandlerInfo* info, const void* data) {
    Log("any", info, data);
}
void OnFrame(const EvtHandlerInfo* info, const void* data) {
    Log("frame", info, data);
    ++s_frame;
    if (s_frame % 2 == 0) {
        u32 payload[2] = {s_frame, 0xC0FFEE};
        EvtPostEx(EvtContextGet(), 0, 4, payload, sizeof(payload));
    }
    if (s_frame % 3 == 0)
        EvtTimerAdd(OnTimer, s_frame, 0.05f);
    info->result[0] = s_frame * 10 + (s_changeResult ? 1 : 0);
    info->result[1] = 7;
}
void OnSessionCreate(const EvtHandlerInfo* info, const void* data) {
    Log("create", info, data);
    EvtHandlerAdd(EVENT_FRAME, OnFrame, 0);
    for (u32 id : {EVENT_FRAME_BEGIN, EVENT_MESSAGE, EVENT_KEY_DOWN, EVENT_KEY_UP, EVENT_QUIT,
                   EVENT_FRAME_RESULT_CHANGED, EVENT_PLAYBACK_START})
        EvtHandlerAdd(id, OnAny, 0);
}

class EvtPlaybackTest : public CEventTest {
protected:
    // Runs a live session and returns its recording stream.
    std::vector<u8> RecordSession(std::vector<Call>* calls) {
        s_frame = 0;
        std::vector<u8> stream;
        EvtContext* context = EvtContextCreate(0, nullptr, 0, 0, OnSessionCreate, 4, "user",
                                               nullptr, new CMemorySink(&stream), nullptr);
        const u32 steps[] = {0, 16, 33, 16, 0, 120, 16, 700000, 16, 16, 50, 16, 16, 16, 1, 16};
        u32 n = 0;
        for (u32 ms : steps) {
            m_clock.AdvanceMs(ms);
            if (n % 3 == 1) {
                u8 key[16] = {u8(n)};
                EvtQueuePost(EvtContextGetLiveQueue(context), EVENT_KEY_DOWN, 16, key);
                EvtQueuePost(EvtContextGetLiveQueue(context), EVENT_KEY_UP, 16, key);
            }
            if (n % 4 == 2) {
                u8 net[5] = {1, 2, 3, 4, u8(n)};
                EvtPostEx(context, 5, 9, net, sizeof(net));
            }
            EXPECT_EQ(Frame(context), 1u);
            ++n;
        }
        {
            CInContext in(context);
            EvtPostQuitEvent();
        }
        m_clock.AdvanceMs(16);
        EXPECT_EQ(Frame(context), 0u);
        *calls = TakeCalls();
        return stream;
    }

    // Plays a stream into a new context until it ends; false when it did not end.
    bool Play(const std::vector<u8>& stream, u32 flags, std::vector<Call>* calls,
              const std::function<void(EvtContext*, u32)>& eachFrame = nullptr) {
        s_frame = 0;
        EvtContext* context = EvtContextCreate(EVT_CONTEXT_PLAYBACK | flags, nullptr, 0, 0,
                                               OnSessionCreate, 0, nullptr,
                                               EvtRecordingSourceCreate(stream.data(), u32(stream.size())),
                                               nullptr, nullptr);
        for (u32 frame = 0; frame < 1000; ++frame) {
            if (eachFrame)
                eachFrame(context, frame);
            if (!Frame(context)) {
                *calls = TakeCalls();
                return true;
            }
        }
        *calls = TakeCalls();
        EvtContextDestroy(context);
        return false;
    }
};

TEST_F(EvtPlaybackTest, PlaybackReproducesTheDispatchedSequence) {
    std::vector<Call> live;
    std::vector<u8> stream = RecordSession(&live);
    ASSERT_GT(live.size(), 40u);
    ASSERT_EQ(std::vector<u8>(stream.begin(), stream.begin() + 8), Header());

    std::vector<Call> replayed;
    ASSERT_TRUE(Play(stream, EVT_CONTEXT_PLAYBACK_FAST, &replayed));
    ASSERT_EQ(replayed.size(), live.size());
    u32 timers = 0, messages = 0, keys = 0;
    for (size_t i = 0; i < live.size(); ++i) {
        const Call& a = live[i];
        const Call& b = replayed[i];
        EXPECT_EQ(b.id, a.id) << i;
        EXPECT_EQ(b.tag, a.tag) << i;
        EXPECT_EQ(b.data, a.data) << i << " id " << a.id;
        timers += a.id == EVENT_TIMER;
        messages += a.id == EVENT_MESSAGE;
        keys += a.id == EVENT_KEY_DOWN;
        if (a.id == EVENT_TIMER) {
            EXPECT_EQ(b.mode, 0u) << i;
        } else if (i + 1 < live.size()) {
            // Replayed entries are forwarded and keep their live mark.
            EXPECT_EQ(a.mode, u32(EVT_MODE_LIVE)) << i;
            EXPECT_EQ(b.mode, u32(EVT_MODE_FORWARDED | EVT_MODE_LIVE)) << i;
        }
    }
    EXPECT_GE(timers, 3u);
    EXPECT_GE(messages, 10u);  // channel-0 posts came from the recording, not from the handler
    EXPECT_GE(keys, 5u);
    // The quit is replayed after the recording has run out, without the live bit.
    EXPECT_EQ(live.back().id, u32(EVENT_QUIT));
    EXPECT_EQ(replayed.back().mode, 0u);
}

TEST_F(EvtPlaybackTest, AFrameResultThatDiffersIsReported) {
    std::vector<Call> live;
    std::vector<u8> stream = RecordSession(&live);
    s_changeResult = true;
    std::vector<Call> replayed;
    ASSERT_TRUE(Play(stream, EVT_CONTEXT_PLAYBACK_FAST, &replayed));
    s_changeResult = false;
    std::vector<Call> changed;
    for (const Call& call : replayed)
        if (call.id == EVENT_FRAME_RESULT_CHANGED)
            changed.push_back(call);
    ASSERT_GE(changed.size(), 10u);
    // {recorded words, current words}, with mode 0.
    EXPECT_EQ(changed[0].data, Bytes({10, 7, 11, 7}));
    EXPECT_EQ(changed[0].mode, 0u);
}

TEST_F(EvtPlaybackTest, PlaybackWaitsForRealTimeUnlessFast) {
    // Frames of 100 ms each.
    s_frame = 0;
    std::vector<u8> stream;
    EvtContext* recorder = EvtContextCreate(0, nullptr, 0, 0, OnSessionCreate, 0, nullptr, nullptr,
                                            new CMemorySink(&stream), nullptr);
    Frame(recorder);
    for (u32 i = 0; i < 3; ++i) {
        m_clock.AdvanceMs(100);
        Frame(recorder);
    }
    EvtContextDestroy(recorder);
    TakeCalls();

    s_frame = 0;
    EvtContext* context = EvtContextCreate(EVT_CONTEXT_PLAYBACK, nullptr, 0, 0, OnSessionCreate, 0,
                                           nullptr, EvtRecordingSourceCreate(stream.data(), u32(stream.size())),
                                           nullptr, nullptr);
    auto framesSeen = [] {
        u32 n = 0;
        for (const Call& call : TakeCalls())
            n += call.id == EVENT_FRAME;
        return n;
    };
    Frame(context);  // the create; the first recorded frame is 100 ms ahead
    EXPECT_EQ(framesSeen(), 0u);
    EXPECT_TRUE(EvtContextGetFlags(context) & EVT_CONTEXT_PLAYBACK_WAIT);
    EXPECT_EQ(EvtContextGetFrameResult(context)[2], 100u);
    m_clock.AdvanceMs(60);
    Frame(context);
    EXPECT_EQ(framesSeen(), 0u);
    EXPECT_EQ(EvtContextGetFrameResult(context)[2], 40u);
    m_clock.AdvanceMs(40);
    Frame(context);
    EXPECT_EQ(framesSeen(), 1u);
    EXPECT_FALSE(EvtContextGetFlags(context) & EVT_CONTEXT_PLAYBACK_WAIT);
    m_clock.AdvanceMs(250);  // behind: the rest plays at once, one recorded frame per frame
    Frame(context);
    Frame(context);
    EXPECT_EQ(framesSeen(), 2u);
    EvtContextDestroy(context);
}

// A recording written entry by entry.
std::vector<u8> Recording(const std::function<void(Event::CIRecord&)>& write) {
    std::vector<u8> stream;
    CMemorySink sink(&stream);
    Event::CIRecord record;
    write(record);
    record.FlushTo(&sink);
    return stream;
}

std::vector<u8> CreateData(u32 override = 0) {
    EventCreate create = {0x01DA000000000000ull, override, 1000, 0, nullptr};
    std::vector<u8> data(24, 0);
    EventCreatePack(create, data.data());
    return data;
}

TEST_F(EvtPlaybackTest, AMarkerHoldsPlaybackUntilSetOrUntilTheWaitRunsOut) {
    std::vector<u8> key(16, 1);
    std::vector<u8> stream = Recording([&](Event::CIRecord& r) {
        std::vector<u8> create = CreateData();
        r.Record(EVENT_CREATE, 24, create.data(), true);
        std::vector<u8> marker = Bytes({7});
        r.Record(EVENT_PLAYBACK_MARKER, 4, marker.data(), false);
        r.Record(EVENT_KEY_DOWN, 16, key.data(), true);
    });
    for (bool setIt : {true, false}) {
        CLogCapture log;
        std::vector<Call> calls;
        u32 keyFrame = 0;
        ASSERT_TRUE(Play(stream, 0, &calls, [&](EvtContext* context, u32 frame) {
            if (frame == 5 && setIt)
                EvtPlaybackMarkerSet(context, 7);
            m_clock.AdvanceMs(setIt ? 10 : 5000);
            // The calls of the frame before this one.
            for (const Call& call : TakeCalls())
                if (call.id == EVENT_KEY_DOWN)
                    keyFrame = frame - 1;
            // Once played out, the context ends on request.
            if (frame == 20) {
                CInContext in(context);
                EvtPostQuitEvent();
            }
        }));
        if (setIt) {
            EXPECT_EQ(keyFrame, 5u);
            EXPECT_FALSE(CLogCapture::Contains(u"EvtPlayback: marker"));
        } else {
            EXPECT_EQ(keyFrame, 6u);  // 30 s after the wait began
            EXPECT_TRUE(CLogCapture::Contains(u"EvtPlayback: marker 7 not set after 30000 ms; going on"));
        }
    }
}

TEST_F(EvtPlaybackTest, MarkerBitsAreAskedUnderTheLock) {
    EvtContext* context = EvtContextCreate(EVT_CONTEXT_PLAYBACK, nullptr, 0, 0, nullptr, 0, nullptr,
                                           nullptr, nullptr, nullptr);
    EXPECT_EQ(EvtPlaybackMarkerIsSet(context), 1u);  // no marker waited for
    std::thread setter([context] {
        for (u32 m = 0; m < 3000; m += 3)
            EvtPlaybackMarkerSet(context, m);
    });
    setter.join();
    EvtContextDestroy(context);
}

TEST_F(EvtPlaybackTest, BadRecordingsEndOrSkipWithoutAssertions) {
    std::vector<u8> key(16, 2);
    std::vector<u8> good = Recording([&](Event::CIRecord& r) {
        std::vector<u8> create = CreateData();
        r.Record(EVENT_CREATE, 24, create.data(), true);
        r.Record(EVENT_KEY_DOWN, 16, key.data(), true);
    });
    const struct {
        const char* name;
        std::vector<u8> stream;
        u32 keys;          // key-down events that reach the handler
        std::u16string log;
    } cases[] = {
        {"empty", {}, 0, u"not an event recording (0 bytes)"},
        {"bad magic", Concat({{'r', 't', 'v', 'x', 0, 0, 0, 0}, std::vector<u8>(good.begin() + 8, good.end())}), 0,
         u"not an event recording"},
        {"good", good, 1, u""},
        {"unknown id", Concat({good, {49}}), 1, u"unknown event id (event 49"},
        {"truncated count", Concat({good, {EVENT_MESSAGE, 12}}), 1, u"truncated record"},
        {"truncated data", Concat({good, {EVENT_KEY_DOWN, 1, 2, 3}}), 1, u"truncated record"},
        {"second create", Concat({good, {EVENT_CREATE, 24, 0}, CreateData()}), 1,
         u"dropped event 4 of 24 bytes"},
        {"frame before create",
         Concat({Header(), {EVENT_FRAME_BEGIN}, Bytes({5, 0}), {EVENT_FRAME}, Bytes({5, 0}),
                 std::vector<u8>(good.begin() + 8, good.end())}),
         1, u"dropped event 1 of 8 bytes"},
        {"create with override", Concat({Header(), {EVENT_CREATE, 24, 0}, CreateData(1)}), 0,
         u"dropped event 4 of 24 bytes"},
        {"short message", Concat({good, {EVENT_MESSAGE, 8, 0}, Bytes({1, 2})}), 1,
         u"dropped event 33 of 8 bytes"},
        {"message length", Concat({good, {EVENT_MESSAGE, 13, 0}, Bytes({1, 2, 5}), {0}}), 1,
         u"dropped event 33 of 13 bytes"},
        {"other build", Concat({Header(4), std::vector<u8>(good.begin() + 8, good.end())}), 1,
         u"recording of build 4 played by build 38569"},
    };
    for (const auto& c : cases) {
        CLogCapture log;
        std::vector<Call> calls;
        ASSERT_TRUE(Play(c.stream, EVT_CONTEXT_PLAYBACK_FAST, &calls, [](EvtContext* context, u32 frame) {
            if (frame == 10) {
                CInContext in(context);
                EvtPostQuitEvent();
            }
        })) << c.name;
        EXPECT_TRUE(Testing::TakeReports().empty()) << c.name;
        u32 keys = 0;
        for (const Call& call : calls)
            keys += call.id == EVENT_KEY_DOWN;
        EXPECT_EQ(keys, c.keys) << c.name;
        if (!c.log.empty()) {
            EXPECT_TRUE(CLogCapture::Contains(c.log)) << c.name;
        }
    }
}

}  // namespace
