#include "Services/Log/LogQueue.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Perf.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Services/Log/Testing/LogQueueTesting.h"
#include "Testing/Testing.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

class LogQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogResetForTests();
        LogQueueResetForTests();
    }
    void TearDown() override {
        LogQueueResetForTests();
        LogResetForTests();
    }
};

struct Read {
    std::u16string text;  // empty with `none`
    int severity;
    bool none;
    bool operator==(const Read&) const = default;
};

Read ReadOne(LogQueue* q) {
    ELogSeverity severity = LOG_DEBUG;
    const wchar* text = LogQueueRead(q, &severity);
    return {text ? std::u16string(text) : std::u16string(), severity, text == nullptr};
}

void PrintTo(const Read& r, std::ostream* os) {
    *os << (r.none ? "none" : "\"" + std::string(r.text.begin(), r.text.end()) + "\"") << " severity "
        << r.severity;
}

const Read kNone = {u"", LOG_NUM_LOGTYPES, true};

TEST_F(LogQueueTest, NewReaderSeesOnlyLaterMessagesUnlessItStartsAtTheHead) {
    LogQueue* first = LogQueueCreate(0);
    LogWrite(LOG_DEBUG, "one");
    LogWrite(LOG_ERROR, u"two");
    LogWrite(LOG_REPORT, "three");
    LogQueue* tail = LogQueueCreate(0);
    LogQueue* head = LogQueueCreate(LOG_QUEUE_FLAG_FROM_HEAD);

    EXPECT_EQ(ReadOne(tail), kNone);
    EXPECT_EQ(ReadOne(head), (Read{u"one", LOG_DEBUG, false}));
    EXPECT_EQ(ReadOne(head), (Read{u"two", LOG_ERROR, false}));
    EXPECT_EQ(ReadOne(head), (Read{u"three", LOG_REPORT, false}));
    EXPECT_EQ(ReadOne(head), kNone);

    LogWrite(LOG_PERF, "four");
    EXPECT_EQ(ReadOne(tail), (Read{u"four", LOG_PERF, false}));
    EXPECT_EQ(ReadOne(head), (Read{u"four", LOG_PERF, false}));
    LogQueueDestroy(first);
    LogQueueDestroy(tail);
    LogQueueDestroy(head);
    // The Report message went to the ring as well.
    EXPECT_ASSERT(LogShutdownReportRing(), "Reporting Errors");
}

TEST_F(LogQueueTest, MessageIsFreedOnceEveryReaderHasPassedIt) {
    LogQueue* a = LogQueueCreate(0);
    LogQueue* b = LogQueueCreate(0);
    LogWrite(LOG_DEBUG, "m1");
    LogWrite(LOG_DEBUG, "m2");
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 2u);

    // A text stays valid while its reader holds it, whatever the other reader does.
    ELogSeverity severity;
    const wchar* held = LogQueueRead(a, &severity);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(std::u16string(held), u"m1");
    EXPECT_EQ(ReadOne(b).text, u"m1");
    EXPECT_EQ(ReadOne(b).text, u"m2");
    EXPECT_EQ(ReadOne(b), kNone);
    EXPECT_EQ(std::u16string(held), u"m1");
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 2u);

    EXPECT_EQ(ReadOne(a).text, u"m2");  // a passes m1
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 1u);
    EXPECT_EQ(ReadOne(a), kNone);
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 0u);

    // Destroying the slowest reader frees what only it still needed.
    LogWrite(LOG_DEBUG, "m3");
    EXPECT_EQ(ReadOne(b).text, u"m3");
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 1u);
    LogQueueDestroy(b);
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 1u);  // a has not read it
    LogQueueDestroy(a);
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 0u);
}

TEST_F(LogQueueTest, MinimumSeverityAndFilterKeepMessagesOut) {
    LogQueue* q = LogQueueCreate(0);
    LogQueueSetMinSeverity(LOG_ERROR);
    for (int severity = LOG_DEBUG; severity < LOG_NUM_LOGTYPES; ++severity)
        LogWrite(ELogSeverity(severity), "severity %d", severity);
    std::vector<int> got;
    for (Read r = ReadOne(q); !r.none; r = ReadOne(q))
        got.push_back(r.severity);
    EXPECT_EQ(got, (std::vector<int>{LOG_ERROR, LOG_FATAL, LOG_REPORT}));
    // The ring writes its Report message again, as an error, which passes.
    EXPECT_ASSERT(LogShutdownReportRing(), "Reporting Errors");
    EXPECT_EQ(ReadOne(q), (Read{u"severity 4", LOG_ERROR, false}));

    LogQueueSetMinSeverity(0);
    LogQueueSetFilter([](const wchar* text) { return text[0] != u'#'; });
    LogWrite(LOG_DEBUG, "#hidden");
    LogWrite(LOG_DEBUG, "shown");
    EXPECT_EQ(ReadOne(q).text, u"shown");
    EXPECT_EQ(ReadOne(q), kNone);
    LogQueueDestroy(q);
}

TEST_F(LogQueueTest, DestroyingNullAsserts) {
    EXPECT_ASSERT(LogQueueDestroy(nullptr), "logQ");
}

// Random interleavings of writes, reads, creations and destructions against a model in which
// every reader has its own list of pending messages. The queue must hold exactly the messages
// the slowest reader still needs: its pending ones and the one it returned last.
TEST_F(LogQueueTest, ReadersMatchAModelOfIndependentCursors) {
    struct ModelReader {
        LogQueue* q;
        std::deque<std::u16string> pending;
        bool holding = false;
    };
    std::vector<ModelReader> readers;
    std::mt19937 random(3144);
    int written = 0;
    for (int step = 0; step < 4000; ++step) {
        const u32 op = random() % 10;
        if (op < 4) {
            std::u16string text = u"m";
            for (char c : std::to_string(written++))
                text += char16_t(c);
            LogWrite(LOG_DEBUG, u"%s", text.c_str());
            if (!readers.empty())
                for (ModelReader& r : readers)
                    r.pending.push_back(text);
        } else if (op < 8 && !readers.empty()) {
            ModelReader& r = readers[random() % readers.size()];
            const Read got = ReadOne(r.q);
            if (r.pending.empty()) {
                ASSERT_EQ(got, kNone) << "step " << step;
                r.holding = false;
            } else {
                ASSERT_EQ(got, (Read{r.pending.front(), LOG_DEBUG, false})) << "step " << step;
                r.pending.pop_front();
                r.holding = true;
            }
        } else if (op == 8 && readers.size() < 4) {
            readers.push_back({LogQueueCreate(0), {}, false});
        } else if (op == 9 && !readers.empty()) {
            const size_t i = random() % readers.size();
            LogQueueDestroy(readers[i].q);
            readers.erase(readers.begin() + i);
        }
        size_t needed = 0;
        for (const ModelReader& r : readers)
            needed = std::max(needed, r.pending.size() + (r.holding ? 1 : 0));
        ASSERT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), needed) << "step " << step;
    }
    for (ModelReader& r : readers)
        LogQueueDestroy(r.q);
}

TEST_F(LogQueueTest, ConcurrentWritersAndReadersKeepEachWritersOrder) {
    constexpr int WRITERS = 4;
    constexpr int EACH = 3000;
    constexpr int READERS = 2;
    std::vector<LogQueue*> queues;
    for (int r = 0; r < READERS; ++r)
        queues.push_back(LogQueueCreate(0));
    std::vector<std::thread> threads;
    std::vector<std::vector<int>> last(READERS, std::vector<int>(WRITERS, -1));
    std::atomic<int> failures{0};
    for (int r = 0; r < READERS; ++r) {
        threads.emplace_back([&, r] {
            int received = 0;
            while (received < WRITERS * EACH) {
                ELogSeverity severity;
                const wchar* text = LogQueueRead(queues[r], &severity);
                if (!text) {
                    std::this_thread::yield();
                    continue;
                }
                // "w<writer> <index>"
                const int writer = text[1] - u'0';
                int index = 0;
                for (const wchar* p = text + 3; *p; ++p)
                    index = index * 10 + (*p - u'0');
                if (index != last[r][writer] + 1)
                    failures.fetch_add(1);
                last[r][writer] = index;
                ++received;
            }
        });
    }
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < EACH; ++i)
                LogWrite(LOG_PERF, "w%d %d", w, i);
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int r = 0; r < READERS; ++r)
        for (int w = 0; w < WRITERS; ++w)
            EXPECT_EQ(last[r][w], EACH - 1);
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 1u);  // each reader holds the last one
    for (LogQueue* q : queues)
        LogQueueDestroy(q);
    EXPECT_EQ(PerfGetValue(PERF_LOG_QUEUE_MESSAGES), 0u);
}

std::u16string SystemPath(const Testing::CTempDir& dir, const char* name) {
    return dir.SystemPath() + u"\\" + std::u16string(name, name + strlen(name));
}

TEST_F(LogQueueTest, FileLinesCarryElapsedTimeAndSeverityName) {
    Testing::CTempDir dir;
    Testing::CFakeClock clock;
    LogQueueResetForTests();  // the file time starts now
    const u32 handle = LogFileOpen(SystemPath(dir, "Ov2.log").c_str());
    ASSERT_EQ(handle, 1u);
    clock.AdvanceMs(1234);
    LogWrite(LOG_ERROR, "disk %s", "full");
    clock.AdvanceMs(98765432);
    LogWrite(LOG_DEBUG, u"caf\u00E9 \U0001F600 %d%%", 5);
    LogWrite(LOG_PERF, "p");
    LogWrite(LOG_FATAL, "f");
    LogWrite(LOG_REPORT, "r");
    // Writes "r" again as an error, then asserts.
    EXPECT_ASSERT(LogShutdownReportRing(), "Reporting Errors");
    EXPECT_EQ(dir.ReadFile("Ov2.log"),
              "00001234: Error: disk full\n"
              "98766666: Debug: caf\xC3\xA9 \xF0\x9F\x98\x80 5%\n"
              "98766666: Perf: p\n"
              "98766666: Fatal: f\n"
              "98766666: Report: r\n"
              "98766666: Error: r\n");
    LogFileClose(handle);
}

TEST_F(LogQueueTest, FileTimeIsTakenModuloTheTickWrap) {
    Testing::CTempDir dir;
    Testing::CFakeClock clock(((1ull << 32) - 1000) * 1000000ull);
    LogQueueResetForTests();
    const u32 handle = LogFileOpen(SystemPath(dir, "wrap.log").c_str());
    clock.AdvanceMs(1234);
    LogWrite(LOG_ERROR, "after the wrap");
    EXPECT_EQ(dir.ReadFile("wrap.log"), "00001234: Error: after the wrap\n");
    LogFileClose(handle);
}

void Filler(ELogSeverity, const wchar*) {}
void Filler2(ELogSeverity, const wchar*) {}
void Filler3(ELogSeverity, const wchar*) {}
void Filler4(ELogSeverity, const wchar*) {}
std::atomic<int> s_probeCalls{0};
void Probe(ELogSeverity, const wchar*) {
    s_probeCalls.fetch_add(1);
}

// Whether the log has a free callback slot, seen from outside: a probe is added and called.
bool HasFreeSlot() {
    s_probeCalls = 0;
    LogAddCallback(Probe);
    LogWrite(LOG_DEBUG, "probe");
    LogRemoveCallback(Probe);
    return s_probeCalls.load() == 1;
}

TEST_F(LogQueueTest, FileCallbackLivesWhileAFileIsOpen) {
    Testing::CTempDir dir;
    LogAddCallback(Filler);
    LogAddCallback(Filler2);
    LogAddCallback(Filler3);
    LogAddCallback(Filler4);
    ASSERT_TRUE(HasFreeSlot());

    const u32 first = LogFileOpen(SystemPath(dir, "a.log").c_str());
    ASSERT_EQ(first, 1u);
    EXPECT_FALSE(HasFreeSlot());  // the file writer took the fifth slot
    LogFileClose(first);
    EXPECT_TRUE(HasFreeSlot());

    const u32 again = LogFileOpen(SystemPath(dir, "b.log").c_str());
    EXPECT_EQ(again, 1u);
    EXPECT_FALSE(HasFreeSlot());
    LogWrite(LOG_DEBUG, "to b");
    LogFileClose(again);
    EXPECT_NE(dir.ReadFile("b.log").find("Debug: to b\n"), std::string::npos);
    EXPECT_EQ(dir.ReadFile("a.log").find("to b"), std::string::npos);

    // The queue's callback likewise lives while a reader exists.
    LogQueue* q = LogQueueCreate(0);
    EXPECT_FALSE(HasFreeSlot());
    LogQueueDestroy(q);
    EXPECT_TRUE(HasFreeSlot());
}

TEST_F(LogQueueTest, FilesThatCannotBeOpenedGiveHandleZero) {
    Testing::CTempDir dir;
    EXPECT_EQ(LogFileOpen(SystemPath(dir, "missing\\sub\\x.log").c_str()), 0u);
    EXPECT_EQ(LogFileOpen(u"C:\\Ov2.log"), 0u);
    LogAddCallback(Filler);
    LogAddCallback(Filler2);
    LogAddCallback(Filler3);
    LogAddCallback(Filler4);
    EXPECT_TRUE(HasFreeSlot());  // no file writer was registered
}

TEST_F(LogQueueTest, ClosingMovesTheLastFileIntoTheFreedHandle) {
    Testing::CTempDir dir;
    const u32 a = LogFileOpen(SystemPath(dir, "a.log").c_str());
    const u32 b = LogFileOpen(SystemPath(dir, "b.log").c_str());
    const u32 c = LogFileOpen(SystemPath(dir, "c.log").c_str());
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    LogWrite(LOG_DEBUG, "all");
    LogFileClose(0);   // out of range: nothing
    LogFileClose(4);
    LogFileClose(a);   // c moves to handle 1
    LogWrite(LOG_DEBUG, "b and c");
    LogFileClose(1);   // closes c; b moves to handle 1
    LogWrite(LOG_DEBUG, "b only");
    LogFileClose(2);   // out of range now
    LogWrite(LOG_DEBUG, "b still");
    LogFileClose(1);   // closes b
    LogWrite(LOG_DEBUG, "none");
    auto lines = [&](const char* name) {
        std::string text = dir.ReadFile(name);
        std::vector<std::string> out;
        for (size_t at = 0; (at = text.find("Debug: ", at)) != std::string::npos;) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at + 7, end - at - 7));
            at = end;
        }
        return out;
    };
    EXPECT_EQ(lines("a.log"), (std::vector<std::string>{"all"}));
    EXPECT_EQ(lines("b.log"), (std::vector<std::string>{"all", "b and c", "b only", "b still"}));
    EXPECT_EQ(lines("c.log"), (std::vector<std::string>{"all", "b and c"}));
}

// The dying statement runs in a re-executed child; both find the file by the parent's id.
std::string ExitLogPath(pid_t parent) {
    const char* base = getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/ov-log-exit-" + std::to_string(parent) +
           ".log";
}

TEST(LogQueueDeathTest, ReportsKeptAtExitAreWrittenToTheLogFileThenAssert) {
    const std::string path = ExitLogPath(getpid());
    EXPECT_EXIT(
        {
            Testing::UseReportingErrorCore();
            LogResetForTests();
            LogQueueResetForTests();
            wchar systemPath[512];
            PosixPathToSystem(ExitLogPath(getppid()).c_str(), systemPath, 512);
            LogFileOpen(systemPath);
            LogWrite(LOG_REPORT, "kept for the end");
            exit(0);
        },
        ::testing::ExitedWithCode(1),
        Testing::ReportPattern(ERROR_TYPE_ASSERTION, "Reporting Errors"));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path.c_str());
    EXPECT_NE(text.find(": Report: kept for the end\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": Error: kept for the end\n"), std::string::npos) << text;
}

}  // namespace
