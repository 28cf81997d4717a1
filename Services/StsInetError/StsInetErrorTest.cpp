#include "Services/StsInetError/StsInetError.h"

#include "Core/Collections/Array.h"
#include "Services/StsInetError/Testing/StsInetErrorTesting.h"
#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Services/Xml/XBuilder.h"
#include "Services/Xml/XParser.h"
#include "Testing/Testing.h"

#include <string>
#include <thread>
#include <vector>

namespace {

class StsInetErrorTest : public ::testing::Test {
protected:
    void SetUp() override { StsErrorResetForTests(); }
    void TearDown() override { StsErrorResetForTests(); }
};

bool Same(const StsError& a, const StsError& b) {
    const bool textsEqual = (!a.text && !b.text) ||
                            (a.text && b.text && std::string(a.text) == b.text);
    return a.code == b.code && a.server == b.server && a.module == b.module &&
           a.line == b.line && textsEqual;
}

std::string Written(const StsError& record, u32 flags = 0) {
    TArray<char> out;
    XArrayBuilder builder(&out);
    if (flags & STS_ERROR_SELF)
        builder.ElementBegin("Status");
    StsErrorWrite(&builder, record, flags);
    if (flags & STS_ERROR_SELF)
        builder.ElementEnd();
    builder.End();
    return std::string(out.Ptr());
}

TEST_F(StsInetErrorTest, RecordsAndTheCompactForm) {
    const StsError made = StsErrorMake(42, 9001, 7, "x");
    EXPECT_TRUE(Same(made, StsError{42, 0, 9001, 7, "x"}));
    EXPECT_TRUE(Same(StsErrorFromCode(-1), StsError{-1, 0, 0, 0, nullptr}));
    EXPECT_TRUE(Same(StsErrorWithText(made, "y"), StsError{42, 0, 9001, 7, "y"}));

    struct Row {
        u8 bytes[8];
        StsError widened;
    };
    const Row rows[] = {
        {{0xFF, 0xFF, 0x02, 0x00, 0x29, 0x23, 0x05, 0x00}, {-1, 2, 9001, 5, nullptr}},
        {{0x04, 0x00, 0xFF, 0xFF, 0x29, 0x23, 0x00, 0x80}, {4, 0xFFFF, 9001, 0xFFFF8000u, nullptr}},
        {{0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}, {32767, 0, 0xFFFF, 32767, nullptr}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, nullptr}},
    };
    for (const Row& r : rows) {
        const StsErrorCompact compact = StsErrorCompactFromBytes(r.bytes);
        const StsError widened = StsErrorFromCompact(compact);
        EXPECT_TRUE(Same(widened, r.widened)) << widened.code << " " << widened.line;
    }
}

TEST_F(StsInetErrorTest, XmlBothWays) {
    // Numbers are written only when non-zero, the text only when present.
    EXPECT_EQ(Written(StsError{0, 0, 0, 0, nullptr}), "<Error/>\n");
    EXPECT_EQ(Written(StsError{10, 0, 9001, 0, nullptr}), "<Error code=\"10\" module=\"9001\"/>\n");
    EXPECT_EQ(Written(StsError{-1, 3, 9001, 48, "a<b & \"c\""}),
              "<Error code=\"4294967295\" server=\"3\" module=\"9001\" line=\"48\" "
              "text=\"a&lt;b &amp; &quot;c&quot;\"/>\n");
    EXPECT_EQ(Written(StsError{4, 0, 0, 0, ""}, STS_ERROR_SELF),
              "<Status code=\"4\" text=\"\"/>\n");
    // Control bytes cannot be written as XML: they become spaces rather than spoil the document.
    EXPECT_EQ(Written(StsError{1, 0, 0, 0, "a\x01" "b\x1f"}), "<Error code=\"1\" text=\"a b \"/>\n");

    const StsError records[] = {
        {0, 0, 0, 0, nullptr},
        {-1, 0xFFFF, 9001, 42, "more replies"},
        {i32(0x80000000), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "\xE2\x82\xAC {#12} <x>"},
        {4, 0, 9001, 10, ""},
    };
    Testing::CTempDir dir;
    for (const StsError& r : records) {
        for (u32 flags : {0u, u32(STS_ERROR_SELF)}) {
            const std::string text = "<Reply>" + Written(r, flags) + "</Reply>\n";
            EXPECT_EQ(XmlTest::XmlLintAccepts(dir, text), 1) << text;
            std::vector<char> copy(text.begin(), text.end());
            copy.push_back(0);
            XParser parser;
            XNode* root = parser.Parse(copy.data());
            ASSERT_NE(root, nullptr) << text;
            const XNode* node = (flags & STS_ERROR_SELF) ? root->FirstNode() : root;
            StsError read{7, 7, 7, 7, "junk"};
            EXPECT_TRUE(StsErrorRead(node, flags, &read)) << text;
            EXPECT_TRUE(Same(read, r)) << text;
        }
    }

    // No element: failure and a cleared record.
    char text[] = "<Reply><Other code=\"1\"/></Reply>";
    XParser parser;
    XNode* root = parser.Parse(text);
    StsError read{7, 7, 7, 7, "junk"};
    EXPECT_FALSE(StsErrorRead(root, 0, &read));
    EXPECT_TRUE(Same(read, StsError{0, 0, 0, 0, nullptr}));
    EXPECT_FALSE(StsErrorRead(nullptr, STS_ERROR_SELF, &read));
    // Numbers that are not numbers read as 0; missing ones too.
    char odd[] = "<Error code=\"x\" line=\"12abc\"/>";
    XParser oddParser;
    EXPECT_TRUE(StsErrorRead(oddParser.Parse(odd), STS_ERROR_SELF, &read));
    EXPECT_TRUE(Same(read, StsError{0, 0, 0, 12, nullptr}));
}

TEST_F(StsInetErrorTest, LoggerDropsRepeatsWithin60SecondsIgnoringBraces) {
    Testing::CFakeClock clock;
    Testing::CLogCapture log;
    const StsError e = StsErrorMake(10, 9001, 3, nullptr);
    StsErrorLog(LOG_ERROR, e, "timeout {#%u} on %s", 12u, "Auth");
    StsErrorLog(LOG_ERROR, e, "timeout {#%u} on %s", 13u, "Auth");  // same key
    clock.AdvanceMs(59999);
    StsErrorLog(LOG_ERROR, e, "timeout {#%u} on %s", 14u, "Auth");
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR),
              std::vector<std::string>{"10 (0:9001:3): timeout {#12} on Auth"});

    // Another text outside braces, or another field, is another key.
    StsErrorLog(LOG_ERROR, e, "timeout {#%u} on %s", 15u, "Portal");
    StsErrorLog(LOG_ERROR, StsErrorMake(10, 9001, 4, nullptr), "timeout {#1} on Auth");
    StsError server = e;
    server.server = 2;
    StsErrorLog(LOG_ERROR, server, "timeout {#1} on Auth");
    // A record's own text when no format is given; an unclosed brace hides the rest.
    StsErrorLog(LOG_ERROR, StsErrorMake(-1, 1, 1, "open {brace"));
    StsErrorLog(LOG_ERROR, StsErrorMake(-1, 1, 1, "open {other"));
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR),
              (std::vector<std::string>{"10 (0:9001:3): timeout {#15} on Portal",
                                        "10 (0:9001:4): timeout {#1} on Auth",
                                        "10 (2:9001:3): timeout {#1} on Auth",
                                        "4294967295 (0:1:1): open {brace"}));
}

TEST_F(StsInetErrorTest, LoggerWindowIsSharedAndARepeatAfterItTakesASecondSlot) {
    Testing::CFakeClock clock;
    Testing::CLogCapture log;
    const StsError a = StsErrorMake(1, 1, 1, "a");
    const StsError b = StsErrorMake(2, 2, 2, "b");
    StsErrorLog(LOG_ERROR, a);
    clock.AdvanceMs(60000);
    StsErrorLog(LOG_ERROR, a);  // 60 s on: logged again, now in two slots
    clock.AdvanceMs(30000);
    StsErrorLog(LOG_ERROR, b);  // a new key: logged, and it restarts the shared window
    clock.AdvanceMs(40000);
    StsErrorLog(LOG_ERROR, a);  // 70 s after its last line but 40 s after b's: dropped
    clock.AdvanceMs(20000);
    StsErrorLog(LOG_ERROR, a);
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR).size(), 4u);

    // After 100 other keys the oldest slots are gone, so a logs at once on its next report.
    for (u32 i = 0; i < STS_ERROR_LOG_RING; ++i)
        StsErrorLog(LOG_ERROR, StsErrorMake(100 + i32(i), 0, 0, "k"));
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR).size(), STS_ERROR_LOG_RING);
    StsErrorLog(LOG_ERROR, a);
    EXPECT_EQ(log.TakeUtf8(LOG_ERROR), std::vector<std::string>{"1 (0:1:1): a"});
    // While a key still in the ring is dropped: 100 + i was logged a moment ago.
    StsErrorLog(LOG_ERROR, StsErrorMake(150, 0, 0, "k"));
    EXPECT_TRUE(log.TakeUtf8(LOG_ERROR).empty());
}

TEST_F(StsInetErrorTest, ConcurrentReportsAreAllLogged) {
    Testing::CFakeClock clock;
    Testing::CLogCapture log;
    constexpr u32 kThreads = 8;
    constexpr u32 kEach = 10;
    Testing::CGate gate;
    std::vector<std::thread> threads;
    for (u32 t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            gate.Pass();
            for (u32 i = 0; i < kEach; ++i)
                StsErrorLog(LOG_ERROR, StsErrorMake(i32(t), i, 0, "distinct"));
        });
    }
    ASSERT_TRUE(Testing::WaitUntil([&] { return gate.Held() == kThreads; }));
    gate.Open();
    for (std::thread& t : threads)
        t.join();
    // Keys are all different and fit the ring: none may be lost to another thread's report.
    EXPECT_EQ(log.Lines(LOG_ERROR).size(), kThreads * kEach);
}

TEST_F(StsInetErrorTest, LastErrorOfAThreadLivesUntilThatThreadSetsAnother) {
    EXPECT_EQ(StsErrorGetLast(), nullptr);
    const StsError* mine = StsErrorSetLast(StsErrorMake(5, 9001, 1, "first"));
    EXPECT_TRUE(Same(*mine, StsError{5, 0, 9001, 1, "first"}));
    EXPECT_EQ(StsErrorGetLast(), mine);

    // Other threads set theirs, many times: this thread's record and text stay.
    const char* myText = mine->text;
    std::thread other([] {
        for (u32 i = 0; i < 50; ++i) {
            const StsError* r = StsErrorSetLast(StsErrorMake(i32(i), 1, 2, nullptr),
                                                "other %u with a longer text to grow %s", i,
                                                std::string(i * 10, 'x').c_str());
            ASSERT_EQ(r->code, i32(i));
        }
        EXPECT_EQ(StsErrorGetLast()->code, 49);
    });
    other.join();
    EXPECT_EQ(mine->text, myText);
    EXPECT_STREQ(mine->text, "first");
    EXPECT_EQ(mine->code, 5);

    // The new text may come from the thread's own current one.
    const StsError* again = StsErrorSetLast(*mine, "%s and %s", mine->text, "second");
    EXPECT_EQ(again, mine);  // one record per thread
    EXPECT_STREQ(again->text, "first and second");
    // An empty text is none.
    EXPECT_EQ(StsErrorSetLast(StsErrorMake(1, 1, 1, ""))->text, nullptr);
    EXPECT_EQ(StsErrorSetLast(StsErrorMake(1, 1, 1, nullptr))->text, nullptr);
}

}  // namespace
