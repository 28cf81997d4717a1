#include "Core/Platform/Log.h"

#include "Core/Platform/Error.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Testing/Testing.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Everything the log hands out, in the order it happened: who got it, the severity, the text.
struct Delivery {
    std::string who;
    int severity;
    std::u16string text;
    bool operator==(const Delivery&) const = default;
};

std::mutex s_lock;
std::vector<Delivery> s_deliveries;

void Record(const std::string& who, int severity, const wchar* text) {
    std::lock_guard<std::mutex> lock(s_lock);
    s_deliveries.push_back({who, severity, text});
}

std::vector<Delivery> Take() {
    std::lock_guard<std::mutex> lock(s_lock);
    std::vector<Delivery> out;
    out.swap(s_deliveries);
    return out;
}

template <int N>
void Slot(ELogSeverity severity, const wchar* text) {
    Record("cb" + std::to_string(N), severity, text);
}

void ReportHandler(ELogSeverity severity, const wchar* text) {
    Record("report", severity, text);
}

void OtherReportHandler(ELogSeverity severity, const wchar* text) {
    Record("other", severity, text);
}

void ErrorHook(const wchar* text) {
    Record("error", LOG_ERROR, text);
}

u32 KeepGoing(IErrorInfo*) {
    return 1;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogResetForTests();
        Take();
    }
    void TearDown() override {
        LogResetForTests();
        Testing::ResetErrorCore();
        Take();
    }
    // The error core's log hook receives Error messages; assertions keep raising.
    static void HookErrorCore() {
        ErrorResetForTests();
        ErrorSetHandlers(KeepGoing, ErrorHook, ERROR_ASSERT_EXCEPTION, ERROR_EXCEPT_DEFAULT);
    }
};

TEST_F(LogTest, EverySeverityReachesItsHandlerThenEveryCallbackInSlotOrder) {
    HookErrorCore();
    LogSetReportHandler(ReportHandler);
    LogAddCallback(Slot<0>);
    LogAddCallback(Slot<1>);
    for (int severity = LOG_DEBUG; severity < LOG_NUM_LOGTYPES; ++severity) {
        LogWrite(ELogSeverity(severity), "value %d of %s", 7, "seven");
        std::vector<Delivery> expected;
        if (severity == LOG_ERROR)
            expected.push_back({"error", severity, u"value 7 of seven"});
        if (severity == LOG_REPORT)
            expected.push_back({"report", severity, u"value 7 of seven"});
        expected.push_back({"cb0", severity, u"value 7 of seven"});
        expected.push_back({"cb1", severity, u"value 7 of seven"});
        EXPECT_EQ(Take(), expected) << "severity " << severity;
    }
}

TEST_F(LogTest, NarrowTextIsDecodedAsUtf8AndLongTextIsCut) {
    LogAddCallback(Slot<0>);
    LogWrite(LOG_DEBUG, "caf\xC3\xA9 %s %S", "\xE2\x82\xAC", u"\u00FC");
    LogWrite(LOG_DEBUG, u"%s/%S %d%%", u"wide\u4E2D", "narrow", 100);
    LogWrite(LOG_DEBUG, "%s", std::string(3000, 'x').c_str());
    LogWrite(LOG_DEBUG, u"%s", std::u16string(3000, u'y').c_str());
    std::vector<Delivery> got = Take();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, u"caf\u00E9 \u20AC \u00FC");
    EXPECT_EQ(got[1].text, u"wide\u4E2D/narrow 100%");
    EXPECT_EQ(got[2].text, std::u16string(LOG_MAX_CHARS - 1, u'x'));
    EXPECT_EQ(got[3].text, std::u16string(LOG_MAX_CHARS - 1, u'y'));
}

TEST_F(LogTest, BadArgumentsAssertAndWriteNothing) {
    LogAddCallback(Slot<0>);
    EXPECT_ASSERT(LogWrite(ELogSeverity(5), "x"), "severity >= 0 && severity < LOG_NUM_LOGTYPES");
    EXPECT_ASSERT(LogWrite(ELogSeverity(-1), u"x"), "severity >= 0 && severity < LOG_NUM_LOGTYPES");
    EXPECT_ASSERT(LogWrite(LOG_DEBUG, static_cast<const char*>(nullptr)), "format");
    EXPECT_ASSERT(LogWriteThrottled(LOG_NUM_LOGTYPES, __FILE__, __LINE__, "x"),
                  "severity >= 0 && severity < LOG_NUM_LOGTYPES");
    EXPECT_ASSERT(LogSeverityName(LOG_NUM_LOGTYPES), "severity < static_cast<int>(arrsize(s_types))");
    EXPECT_ASSERT(LogAddCallback(nullptr), "callback");
    // Asserting calls that return write nothing.
    EXPECT_ASSERT_RETURNS(LogWrite(ELogSeverity(7), "x"),
                          "severity >= 0 && severity < LOG_NUM_LOGTYPES");
    EXPECT_ASSERT_RETURNS(EXPECT_STREQ(LogSeverityName(ELogSeverity(9)), ""),
                          "severity < static_cast<int>(arrsize(s_types))");
    EXPECT_TRUE(Take().empty());

    const char* names[] = {"Debug", "Perf", "Error", "Fatal", "Report"};
    for (int severity = 0; severity < LOG_NUM_LOGTYPES; ++severity)
        EXPECT_STREQ(LogSeverityName(ELogSeverity(severity)), names[severity]);
}

TEST_F(LogTest, SixthCallbackIsIgnoredAndAFreedSlotIsReused) {
    LogAddCallback(Slot<1>);
    LogAddCallback(Slot<2>);
    LogAddCallback(Slot<3>);
    LogAddCallback(Slot<4>);
    LogAddCallback(Slot<5>);
    LogAddCallback(Slot<6>);  // no slot left
    LogRemoveCallback(Slot<9>);  // absent: ignored
    LogWrite(LOG_PERF, "a");
    std::vector<std::string> order;
    for (const Delivery& d : Take())
        order.push_back(d.who);
    EXPECT_EQ(order, (std::vector<std::string>{"cb1", "cb2", "cb3", "cb4", "cb5"}));

    LogRemoveCallback(Slot<3>);
    LogAddCallback(Slot<6>);  // takes the third slot
    LogWrite(LOG_PERF, "b");
    order.clear();
    for (const Delivery& d : Take())
        order.push_back(d.who);
    EXPECT_EQ(order, (std::vector<std::string>{"cb1", "cb2", "cb6", "cb4", "cb5"}));
}

TEST_F(LogTest, ClearingAHandlerThatIsNotInstalledChangesNothing) {
    LogSetReportHandler(ReportHandler);
    LogClearReportHandler(OtherReportHandler);
    LogWrite(LOG_REPORT, "kept");
    EXPECT_EQ(Take(), (std::vector<Delivery>{{"report", LOG_REPORT, u"kept"}}));

    // Back to the ring: the message is kept there and comes out at shutdown.
    LogClearReportHandler(ReportHandler);
    LogWrite(LOG_REPORT, "ringed");
    EXPECT_TRUE(Take().empty());
    LogAddCallback(Slot<0>);
    EXPECT_ASSERT(LogShutdownReportRing(), "Reporting Errors");
    EXPECT_EQ(Take(), (std::vector<Delivery>{{"cb0", LOG_ERROR, u"ringed"}}));
}

TEST_F(LogTest, ReportRingKeepsTheLastTenAndRewritesThemAsErrorsOldestFirst) {
    struct Case {
        int written;
        int firstKept;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {3, 0}, {10, 0}, {11, 1}, {25, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        LogResetForTests();
        Testing::ResetErrorCore();
        for (int i = 0; i < c.written; ++i)
            LogWrite(LOG_REPORT, "report %d", i);
        LogAddCallback(Slot<0>);
        if (c.written) {
            EXPECT_ASSERT(LogShutdownReportRing(), "Reporting Errors");
        } else {
            LogShutdownReportRing();
            EXPECT_TRUE(Testing::TakeReports().empty());
        }
        std::vector<Delivery> expected;
        for (int i = c.firstKept; i < c.written; ++i) {
            std::u16string text = u"report ";
            for (char ch : std::to_string(i))
                text += char16_t(ch);
            expected.push_back({"cb0", LOG_ERROR, text});
        }
        EXPECT_EQ(Take(), expected);
        // The ring is empty afterwards: a second shutdown writes and asserts nothing.
        LogShutdownReportRing();
        EXPECT_TRUE(Take().empty());
        EXPECT_TRUE(Testing::TakeReports().empty());
    }
}

TEST_F(LogTest, RingRewriteReachesTheErrorCoreHook) {
    LogWrite(LOG_REPORT, "first");
    LogWrite(LOG_REPORT, "second");
    HookErrorCore();
    bool raised = false;
    try {
        LogShutdownReportRing();
    } catch (const ErrorRaised& e) {
        raised = true;
        Testing::HandleRaised(e);
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(Take(), (std::vector<Delivery>{{"error", LOG_ERROR, u"first"},
                                             {"error", LOG_ERROR, u"second"}}));
}

TEST_F(LogTest, ThrottleDropsTheSameTextFromTheSamePlaceForTenSeconds) {
    static const char* const s_fileA = "A.cpp";
    static const char* const s_fileB = "B.cpp";
    struct Case {
        const char* name;
        u64 startMs;          // the tick of the first write
        u64 gapMs;            // before the second write
        const char* source2;  // source, line and text of the second write
        u32 line2;
        const char* text2;
        int written;
    };
    const u64 wrap = 1ull << 32;
    const Case cases[] = {
        {"9,999 ms apart: once", 5000, 9999, s_fileA, 10, "same", 1},
        {"10,000 ms apart: twice", 5000, 10000, s_fileA, 10, "same", 2},
        {"across the tick wrap, 9,999 ms", wrap - 4000, 9999, s_fileA, 10, "same", 1},
        {"across the tick wrap, 10,000 ms", wrap - 4000, 10000, s_fileA, 10, "same", 2},
        {"another line", 5000, 0, s_fileA, 11, "same", 2},
        {"another source", 5000, 0, s_fileB, 10, "same", 2},
        {"another text", 5000, 0, s_fileA, 10, "other", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogResetForTests();
        Testing::CFakeClock clock(c.startMs * 1000000ull);
        LogAddCallback(Slot<0>);
        LogWriteThrottled(LOG_ERROR, s_fileA, 10, "%s", "same");
        clock.AdvanceMs(c.gapMs);
        LogWriteThrottled(LOG_ERROR, c.source2, c.line2, "%s", c.text2);
        EXPECT_EQ(int(Take().size()), c.written);
    }
}

TEST_F(LogTest, ThrottleExpiresOnlyRecordsOfTheirAge) {
    Testing::CFakeClock clock;
    LogAddCallback(Slot<0>);
    LogWriteThrottled(LOG_DEBUG, __FILE__, 1, "first");
    clock.AdvanceMs(5000);
    LogWriteThrottled(LOG_DEBUG, __FILE__, 2, u"second");
    clock.AdvanceMs(5000);
    // The first is 10,000 ms old and written again; the second, 5,000 ms old, is dropped.
    LogWriteThrottled(LOG_DEBUG, __FILE__, 1, "first");
    LogWriteThrottled(LOG_DEBUG, __FILE__, 2, u"second");
    clock.AdvanceMs(5000);
    // The second is now 10,000 ms old, the new record of the first 5,000.
    LogWriteThrottled(LOG_DEBUG, __FILE__, 1, "first");
    LogWriteThrottled(LOG_DEBUG, __FILE__, 2, u"second");
    std::vector<std::u16string> texts;
    for (const Delivery& d : Take())
        texts.push_back(d.text);
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"first", u"second", u"first", u"second"}));
}

TEST_F(LogTest, ThrottledTextIsWrittenAsFormattedOnce) {
    LogAddCallback(Slot<0>);
    LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__, "%s", "100% of %d and %s");
    LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__, u"%s", u"50% of %S");
    LogWrite(LOG_ERROR, "%s", "25% of %p");
    // UTF-8 of a throttled narrow message is decoded like any other.
    LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__, "M\xC3\xBCller %u", 3u);
    std::vector<std::u16string> texts;
    for (const Delivery& d : Take())
        texts.push_back(d.text);
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"100% of %d and %s", u"50% of %S", u"25% of %p",
                                                  u"M\u00FCller 3"}));
}

// A callback that logs again from inside the log.
std::atomic<int> s_nested{0};
void Relogging(ELogSeverity severity, const wchar* text) {
    Record("relog", severity, text);
    if (s_nested.fetch_add(1) == 0) {
        LogWriteThrottled(LOG_PERF, __FILE__, __LINE__, "nested");
        LogAddCallback(Slot<1>);
    }
}

TEST_F(LogTest, CallbackMayLogAndRegister) {
    s_nested = 0;
    LogAddCallback(Relogging);
    LogWriteThrottled(LOG_DEBUG, __FILE__, __LINE__, "outer");
    EXPECT_EQ(Take(), (std::vector<Delivery>{{"relog", LOG_DEBUG, u"outer"},
                                             {"relog", LOG_PERF, u"nested"},
                                             {"cb1", LOG_DEBUG, u"outer"}}));
}

std::atomic<u32> s_counted{0};
void Count(ELogSeverity, const wchar*) {
    s_counted.fetch_add(1, std::memory_order_relaxed);
}

TEST_F(LogTest, ConcurrentWritersAndRegistrationsLoseNothing) {
    s_counted = 0;
    LogAddCallback(Count);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            LogAddCallback(Slot<7>);
            LogRemoveCallback(Slot<7>);
        }
    });
    constexpr int THREADS = 4;
    constexpr int EACH = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) {
                LogWrite(LOG_DEBUG, "t%d %d", t, i);
                // The same text from the same place on every thread: one gets through.
                LogWriteThrottled(LOG_DEBUG, "shared", 1, "throttled");
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    stop = true;
    churn.join();
    EXPECT_EQ(s_counted.load(), u32(THREADS * EACH + 1));
}

}  // namespace
