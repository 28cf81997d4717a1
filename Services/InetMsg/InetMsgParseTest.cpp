#include "Services/InetMsg/InetMsg.h"

#include "Services/InetMsg/Testing/InetMsgTestSupport.h"
#include "Testing/Testing.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using InetTest::MsgPtr;
using InetTest::NewMsg;
using InetTest::SFeed;

const std::string kStsRequest =
    "P /Auth/Login STS/1.0\r\n"
    "l:5\r\n"
    "s:7;timeout=3000\r\n"
    "\r\n"
    "hello";

// The outcome of one way of feeding: what Feed said and what the message holds.
struct SOutcome {
    SFeed feed;
    std::string picture;
    bool operator==(const SOutcome& o) const {
        // After a failure the bytes taken by earlier pieces mean nothing.
        return feed.ok == o.feed.ok && feed.complete == o.feed.complete &&
               (!feed.ok || feed.used == o.feed.used) && feed.error == o.feed.error &&
               picture == o.picture;
    }
};

SOutcome Outcome(const std::string& bytes, const std::vector<u32>& cuts,
                 u32 limit = INET_FEED_BODY_LIMIT) {
    std::string copy = bytes;
    MsgPtr msg = NewMsg();
    SOutcome o;
    o.feed = InetTest::FeedPieces(msg.get(), &copy, cuts, limit);
    o.picture = o.feed.ok ? InetTest::Picture(msg.get()) : std::string();
    return o;
}

std::string Describe(const SOutcome& o) {
    return "ok=" + std::to_string(o.feed.ok) + " complete=" + std::to_string(o.feed.complete) +
           " used=" + std::to_string(o.feed.used) + " error=" + o.feed.error + " " + o.picture;
}

// Fed whole, byte by byte and in two pieces split at every position (every stride-th for long
// inputs), the bytes must give one outcome.
void ExpectSplitInvariant(const std::string& bytes, u32 stride = 1) {
    const SOutcome whole = Outcome(bytes, {});
    std::vector<u32> bytewise;
    for (u32 i = 1; i < bytes.size(); ++i)
        bytewise.push_back(i);
    EXPECT_EQ(Outcome(bytes, bytewise), whole) << Describe(whole);
    for (u32 cut = 1; cut < bytes.size(); cut += stride) {
        const SOutcome split = Outcome(bytes, {cut});
        EXPECT_EQ(split, whole) << "cut " << cut << "\n  " << Describe(split) << "\n  "
                                << Describe(whole);
        if (!(split == whole))
            return;
    }
}

// Form encoding as the error snippets use it, written out independently.
std::string Encoded(const std::string& bytes) {
    static const std::string keep =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*,;=:@/?";
    std::string s;
    for (unsigned char c : bytes) {
        if (c && keep.find(char(c)) != std::string::npos) {
            s += char(c);
        } else if (c == ' ') {
            s += '+';
        } else {
            char esc[4];
            std::snprintf(esc, sizeof(esc), "%%%02X", c);
            s += esc;
        }
    }
    return s;
}

std::string ExpectedError(const std::string& bytes, u32 check, u32 offset) {
    const u32 n = offset < 50 ? offset : 50;
    return "InetMsg {char " + std::to_string(offset) + "}: parsing error, line " +
           std::to_string(check) + ", last char of {" +
           Encoded(bytes.substr(offset + 1 - n, n)) + "}";
}

// ---------------------------------------------------------------------------------------------
// Messages that parse
// ---------------------------------------------------------------------------------------------

TEST(InetMsgParseTest, StsRequestFedByteByByteCompletesOnItsLastByte) {
    std::string bytes = kStsRequest;
    MsgPtr msg = NewMsg();
    u8* data = reinterpret_cast<u8*>(bytes.data());
    for (u32 i = 0; i < bytes.size(); ++i) {
        bool complete = true;
        u32 used = 0;
        ASSERT_TRUE(msg->Feed(&complete, &used, data + i, 1)) << msg->GetError();
        EXPECT_EQ(used, 1u);
        EXPECT_EQ(complete, i + 1 == bytes.size()) << i;
        EXPECT_EQ(msg->IsComplete(), i + 1 == bytes.size());
    }
    EXPECT_STREQ(msg->GetMethod(), "P");
    EXPECT_STREQ(msg->GetProtocol(), "STS/1.0");
    EXPECT_EQ(msg->GetMajor(), 1u);
    EXPECT_EQ(msg->GetMinor(), 0u);
    EXPECT_FALSE(msg->IsHttp());
    ASSERT_EQ(msg->GetSegmentCount(), 2u);
    EXPECT_STREQ(msg->GetSegment0(), "Auth");
    EXPECT_STREQ(msg->GetSegment1(), "Login");
    EXPECT_EQ(msg->GetContentLength(), 5u);
    EXPECT_EQ(msg->GetTxnId(), 7u);
    EXPECT_EQ(msg->GetTimeout(), 3000u);
    EXPECT_FALSE(msg->IsReply());
    EXPECT_EQ(msg->FirstHeader(), nullptr);  // length and transaction are fields, not headers
    EXPECT_EQ(std::string(msg->GetBodyText(), msg->GetBodyLength()), "hello");
    ExpectSplitInvariant(kStsRequest);
}

TEST(InetMsgParseTest, UsedCountEndsWithTheFirstOfTwoMessages) {
    const std::string next = "P /Next/One STS/1.0\r\nl:0";
    std::string bytes = kStsRequest + next;
    MsgPtr msg = NewMsg();
    SFeed r = InetTest::FeedWhole(msg.get(), &bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.used, kStsRequest.size());

    // In pieces too: the piece that completes it reports only its own share.
    for (u32 cut = 1; cut < bytes.size(); ++cut) {
        std::string copy = bytes;
        MsgPtr m = NewMsg();
        SFeed s = InetTest::FeedPieces(m.get(), &copy, {cut});
        ASSERT_TRUE(s.ok) << cut;
        EXPECT_TRUE(s.complete) << cut;
        EXPECT_EQ(s.used, kStsRequest.size()) << cut;
        EXPECT_EQ(std::string(m->GetBodyText(), m->GetBodyLength()), "hello") << cut;
    }
}

TEST(InetMsgParseTest, StatusLineWithReplyTransaction) {
    std::string bytes = "STS/1.0 400 Error\r\ns:12R3;toProxy\r\n\r\n";
    MsgPtr msg = NewMsg();
    SFeed r = InetTest::FeedWhole(msg.get(), &bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(msg->GetStatus(), 400u);
    EXPECT_STREQ(msg->GetReason(), "Error");
    EXPECT_EQ(msg->GetMethod(), nullptr);
    EXPECT_EQ(msg->GetTxnId(), 12u);
    EXPECT_TRUE(msg->IsReply());
    EXPECT_TRUE(msg->IsReplyR());
    EXPECT_EQ(msg->GetReplyNumber(), 3u);
    EXPECT_EQ(msg->GetTxnFlags(), INET_TXN_TO_PROXY);
    EXPECT_EQ(msg->GetContentLength(), 0u);
}

TEST(InetMsgParseTest, TransactionHeaderForms) {
    struct Row {
        const char* value;
        u32 id, number, timeout, flags;
        bool reply, replyR;
    };
    const Row rows[] = {
        {"", 0, 0, 0, 0, false, false},
        {"9", 9, 0, 0, 0, false, false},
        {"  9r", 9, 0, 0, 0, true, false},
        {"9r0", 9, 0, 0, 0, true, false},
        {"9R", 9, 0, 0, 0, true, true},
        {"9;timeout=5;toProxy", 9, 0, 5, 1, false, false},
        {"9;toProxy;timeout=5r2", 9, 2, 5, 1, true, false},
        {"9;other=x;timeout=7", 9, 0, 7, 0, false, false},
        {"9;timeout=", 9, 0, 0, 0, false, false},
        {"4294967295R4294967295;timeout=4294967295", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0,
         true, true},
    };
    for (const Row& r : rows) {
        std::string bytes = std::string("STS/1.0 200 OK\r\ns:") + r.value + "\r\n\r\n";
        MsgPtr msg = NewMsg();
        SFeed f = InetTest::FeedWhole(msg.get(), &bytes);
        ASSERT_TRUE(f.ok) << r.value << ": " << f.error;
        EXPECT_EQ(msg->GetTxnId(), r.id) << r.value;
        EXPECT_EQ(msg->GetReplyNumber(), r.number) << r.value;
        EXPECT_EQ(msg->GetTimeout(), r.timeout) << r.value;
        EXPECT_EQ(msg->GetTxnFlags(), r.flags) << r.value;
        EXPECT_EQ(msg->IsReply(), r.reply) << r.value;
        EXPECT_EQ(msg->IsReplyR(), r.replyR) << r.value;
    }
}

TEST(InetMsgParseTest, HttpReplyWithTransferEncodingHasNoBody) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string bytes = head + "5\r\nhello\r\n0\r\n\r\n";
    MsgPtr msg = NewMsg();
    SFeed r = InetTest::FeedWhole(msg.get(), &bytes);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.used, head.size());
    EXPECT_EQ(msg->GetContentLength(), 0u);
    EXPECT_EQ(msg->GetBodyLength(), 0u);
    EXPECT_STREQ(msg->GetProtocol(), "HTTP/1.1");
    EXPECT_TRUE(msg->IsHttp());
    EXPECT_EQ(msg->GetStatus(), 200u);

    // STS keeps its length whatever a Transfer-Encoding says.
    std::string sts = "STS/1.0 200 OK\r\nl:2\r\nx:chunked\r\n\r\nab";
    MsgPtr stsMsg = NewMsg();
    EXPECT_EQ(InetTest::FeedWhole(stsMsg.get(), &sts).used, sts.size());
    EXPECT_EQ(stsMsg->GetContentLength(), 2u);
}

TEST(InetMsgParseTest, ListValuesAndQuotedStrings) {
    struct Row {
        const char* line;
        std::vector<std::string> values;
    };
    const Row rows[] = {
        {"Accept: a, \"b,c\", d", {"a", "b,c", "d"}},
        {"Accept: x\"y,z\"w", {"x\"y,z\"w"}},
        {"Accept: \"a\\\"b\\\\c\"  ,e", {"a\"b\\c", "e"}},
        {"Accept: \"a\"b", {"\"a\"b"}},  // more after the quote: kept as it stands
        {"Accept: a ,b", {"a ", "b"}},    // trailing blanks stay
        {"Accept: a,", {"a", ""}},
        {"Accept:", {""}},
        {"Accept: ,,", {"", "", ""}},
        {"Accept:\t\"\"", {""}},
    };
    for (const Row& r : rows) {
        std::string bytes = std::string("P /x STS/1.0\r\n") + r.line + "\r\n\r\n";
        MsgPtr msg = NewMsg();
        SFeed f = InetTest::FeedWhole(msg.get(), &bytes);
        ASSERT_TRUE(f.ok) << r.line << ": " << f.error;
        std::vector<std::string> values;
        for (InetValue* v = msg->FirstValue(INET_ACCEPT); v; v = v->Next())
            values.emplace_back(v->Text(), v->Length());
        EXPECT_EQ(values, r.values) << r.line;
        ExpectSplitInvariant(bytes);
    }
}

TEST(InetMsgParseTest, SingleValuesKeepTheRestOfTheLine) {
    std::string bytes =
        "P /x STS/1.0\r\nc:  text/xml; a=\"b,c\"  \r\nX-Custom:\tv,w\r\nHost:\r\n\r\n";
    MsgPtr msg = NewMsg();
    ASSERT_TRUE(InetTest::FeedWhole(msg.get(), &bytes).ok);
    EXPECT_STREQ(msg->FirstValue("Content-Type")->Text(), "text/xml; a=\"b,c\"  ");
    EXPECT_STREQ(msg->FirstValue("x-custom")->Text(), "v,w");
    EXPECT_STREQ(msg->FirstValue("Host")->Text(), "");
    // Coded headers are stored under the code; others under the name they came with.
    std::vector<std::string> names;
    for (InetHeader* h = msg->FirstHeader(); h; h = h->Next())
        names.emplace_back(h->Name(), h->NameLength());
    EXPECT_EQ(names, (std::vector<std::string>{"c", "X-Custom", "Host"}));
}

TEST(InetMsgParseTest, DuplicatesOfSingleHeadersAreIgnoredAndLogged) {
    std::string bytes =
        "P /x STS/1.0\r\n"
        "Content-Type: a\r\n"
        "content-type: b\r\n"
        "c: c\r\n"
        "Accept: x\r\n"
        "a: y, z\r\n"
        "X-U: 1\r\n"
        "x-u: 2\r\n"
        "\r\n";
    Testing::CLogCapture log;
    MsgPtr msg = NewMsg();
    ASSERT_TRUE(InetTest::FeedWhole(msg.get(), &bytes).ok);
    EXPECT_EQ(InetTest::Picture(msg.get()).substr(InetTest::Picture(msg.get()).find('{')),
              "{c:<a>} {a:<x><y><z>} {X-U:<1>} body=");
    const std::vector<std::string> lines = log.Utf8Lines(LOG_ERROR);
    // Named headers are logged with the name as it arrived (once per place and text within the
    // throttle window); unknown ones are dropped silently.
    EXPECT_EQ(lines, (std::vector<std::string>{"InetMsg: duplicate header 'content-type'",
                                               "InetMsg: duplicate header 'c'"}));
}

TEST(InetMsgParseTest, FoldedLinesBecomeSpacesInCallerBytesAndInAccumulatedData) {
    const std::string bytes =
        "P /x STS/1.0\r\nVia: a\r\n  b\r\n\tc\r\nl:0\r\n\r\n";
    const std::string folded = "a    b  \tc";
    {
        std::string copy = bytes;
        MsgPtr msg = NewMsg();
        ASSERT_TRUE(InetTest::FeedWhole(msg.get(), &copy).ok);
        EXPECT_EQ(std::string(msg->FirstValue(INET_VIA)->Text()), folded);
        // The caller's bytes were rewritten.
        EXPECT_EQ(copy.substr(14, 20), "Via: a    b  \tc\r\nl:0");
    }
    // Split so that the CR LF before a fold lies in earlier pieces (accumulated), between CR
    // and LF, and just before the folding space.
    const u32 foldAt = u32(bytes.find("\r\n  b"));
    for (u32 cut : {foldAt, foldAt + 1, foldAt + 2, foldAt + 3}) {
        std::string copy = bytes;
        MsgPtr msg = NewMsg();
        SFeed f = InetTest::FeedPieces(msg.get(), &copy, {cut});
        ASSERT_TRUE(f.ok) << cut;
        EXPECT_EQ(std::string(msg->FirstValue(INET_VIA)->Text()), folded) << cut;
    }
    ExpectSplitInvariant(bytes);
}

TEST(InetMsgParseTest, RequestTargets) {
    struct Row {
        const char* target;
        std::vector<std::string> segments;
        const char* query;
        const char* fragment;
        const char* path;  // GetPath: the segments escaped again
    };
    const Row rows[] = {
        {"/a/./b/../c?x=1#f", {"a", "c"}, "?x=1", "#f", "/a/c?x=1#f"},
        {"/", {""}, "", "", "/"},
        {"/a/..", {""}, "", "", "/"},
        {"/a/b/..", {"a", ""}, "", "", "/a/"},
        {"/..", {""}, "", "", "/"},
        {"/a//b/", {"a", "", "b", ""}, "", "", "/a//b/"},
        {"/a/.", {"a", ""}, "", "", "/a/"},
        {"/%2E%2e/x", {"x"}, "", "", "/x"},  // escaped dots are dot segments too
        {"/a%2Fb/c%20d", {"a/b", "c d"}, "", "", "/a%2Fb/c%20d"},
        {"/~user:@!$&'()*+,;=", {"~user:@!$&'()*+,;="}, "", "", "/~user:@!$&'()*+,;="},
        {"/x?", {"x"}, "?", "", "/x?"},
        {"/x#", {"x"}, "", "#", "/x#"},
        {"/x?a#b?c", {"x"}, "?a", "#b?c", "/x?a#b?c"},
        {"/%00", {std::string("\0", 1)}, "", "", "/%00"},
    };
    for (const Row& r : rows) {
        std::string bytes = std::string("GET ") + r.target + " HTTP/1.1\r\n\r\n";
        MsgPtr msg = NewMsg();
        SFeed f = InetTest::FeedWhole(msg.get(), &bytes);
        ASSERT_TRUE(f.ok) << r.target << ": " << f.error;
        std::vector<std::string> segments;
        for (u32 i = 0; i < msg->GetSegmentCount(); ++i)
            segments.emplace_back(msg->GetSegment(i), msg->GetSegmentLength(i));
        EXPECT_EQ(segments, r.segments) << r.target;
        EXPECT_STREQ(msg->GetQuery(), r.query) << r.target;
        EXPECT_STREQ(msg->GetFragment(), r.fragment) << r.target;
        EXPECT_STREQ(msg->GetPath(), r.path) << r.target;
        EXPECT_STREQ(msg->GetMethod(), "GET");
        EXPECT_EQ(msg->GetMinor(), 1u);
    }
}

TEST(InetMsgParseTest, VersionsAndStatusLines) {
    struct Row {
        const char* line;
        const char* protocol;
        u32 minor;
        u32 status;
        const char* reason;
    };
    const Row rows[] = {
        {"HTTP/1.0 204 No Content", "HTTP/1.0", 0, 204, "No Content"},
        {"HTTP/01.12 100 ", "HTTP/01.12", 12, 100, ""},
        {"STS/1.0 0 ", "STS/1.0", 0, 0, ""},
        {"STS/1.0  x y", "STS/1.0", 0, 0, "x y"},  // no digits give 0
        {"STS/1.0 99999 Z", "STS/1.0", 0, 99999, "Z"},  // STS codes are not range-checked
    };
    for (const Row& r : rows) {
        std::string bytes = std::string(r.line) + "\r\n\r\n";
        MsgPtr msg = NewMsg();
        SFeed f = InetTest::FeedWhole(msg.get(), &bytes);
        ASSERT_TRUE(f.ok) << r.line << ": " << f.error;
        EXPECT_STREQ(msg->GetProtocol(), r.protocol) << r.line;
        EXPECT_EQ(msg->GetMinor(), r.minor) << r.line;
        EXPECT_EQ(msg->GetStatus(), r.status) << r.line;
        EXPECT_STREQ(msg->GetReason(), r.reason) << r.line;
    }
}

// ---------------------------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------------------------

TEST(InetMsgParseTest, BodyLimitOfFeedIs65536Bytes) {
    const std::string head = "P /x STS/1.0\r\nl:65537\r\n\r\n";
    std::string bytes = head + std::string(65537, 'b');
    const SOutcome over = Outcome(bytes, {});
    EXPECT_FALSE(over.feed.ok);
    EXPECT_EQ(over.feed.error, ExpectedError(bytes, 1058, u32(head.size() - 1)));

    std::string fits = "P /x STS/1.0\r\nl:65536\r\n\r\n" + std::string(65536, 'b');
    const SOutcome ok = Outcome(fits, {});
    EXPECT_TRUE(ok.feed.complete) << ok.feed.error;
    EXPECT_EQ(ok.feed.used, fits.size());
    EXPECT_EQ(Outcome(fits, {100}), ok);
    EXPECT_EQ(Outcome(fits, {30, 40000, 40001}), ok);

    // The whole-buffer parse takes up to 64 MiB.
    MsgPtr msg = NewMsg();
    std::string big = "P /x STS/1.0\r\nl:100000\r\n\r\n" + std::string(100000, 'q');
    msg->ParseQueued(InetQueuedMsg{reinterpret_cast<u8*>(big.data()), u32(big.size())});
    EXPECT_EQ(msg->GetBodyLength(), 100000u);
}

TEST(InetMsgParseTest, HeadLimitIs32768Bytes) {
    // A head of exactly 32,768 bytes (its last LF at offset 32,767) is taken; one byte more is
    // not, however the bytes are split.
    const std::string start = "P /x STS/1.0\r\nVia: ";
    const std::string end = "\r\n\r\n";
    const std::string fits = start + std::string(INET_HEAD_LIMIT - start.size() - end.size(), 'v') + end;
    ASSERT_EQ(fits.size(), INET_HEAD_LIMIT);
    const std::string over = start + std::string(INET_HEAD_LIMIT + 1 - start.size() - end.size(), 'v') + end;
    for (const std::vector<u32>& cuts : std::vector<std::vector<u32>>{
             {}, {1}, {16384}, {32767}, {20000, 32766}}) {
        const SOutcome a = Outcome(fits, cuts);
        EXPECT_TRUE(a.feed.complete) << a.feed.error;
        EXPECT_EQ(a.feed.used, fits.size());
        const SOutcome b = Outcome(over, cuts);
        EXPECT_FALSE(b.feed.ok);
        EXPECT_EQ(b.feed.error, ExpectedError(over, 1161, 32767));
    }
}

// ---------------------------------------------------------------------------------------------
// Every check, with its offset and snippet, under every split
// ---------------------------------------------------------------------------------------------

TEST(InetMsgParseTest, EveryCheckFailsWithItsOffsetAndSnippet) {
    const std::string req = "P /a STS/1.0\r\n";
    struct Row {
        std::string bytes;
        u32 check;
        u32 offset;
    };
    const std::string longReason(188, 'r');
    const std::string longPath(2040, 'p');
    const std::vector<Row> rows = {
        {req + "l:65537\r\n\r\n", 1058, 24},
        {"P /a\x01 STS/1.0\r\n\r\n", 1091, 4},
        {"P /a STS/1.0\rX\r\n\r\n", 1099, 13},
        {req + "\x01x:1\r\n\r\n", 1122, 14},
        {req + "\rX", 1133, 15},
        {req + "x:" + std::string(40000, 'a'), 1161, 32767},
        {req + "abc\r\n\r\n", 1362, 17},
        {req + "abc x\r\n\r\n", 1366, 18},
        {req + "l:1\r\nL:1\r\n\r\n", 1375, 20},
        {req + "l:5x\r\n\r\n", 1379, 17},
        {req + "l: 5 \t x\r\n\r\n", 1379, 21},
        {req + "l:4294967296\r\n\r\n", 1379, 25},  // would wrap to 0
        {req + "s:7 \r\n\r\n", 1392, 17},
        {req + "s:7x\r\n\r\n", 1392, 17},
        {req + "s:4294967296\r\n\r\n", 1392, 25},
        {req + "s:1r4294967296\r\n\r\n", 1392, 27},
        {req + "s:1;timeout=99999999999\r\n\r\n", 1392, 35},
        {req + "a:\"abc\r\n\r\n", 1454, 20},
        {req + "a:x, \"ab\\\r\n\r\n", 1460, 23},
        {req + "a:x\"abc\r\n\r\n", 1475, 21},
        {req + "a:x\"ab\\\r\n\r\n", 1475, 21},
        {"STS/1.0x 200 OK\r\n\r\n", 1505, 7},
        {"HTTP/1.1 99 OK\r\n\r\n", 1511, 10},
        {"HTTP/1.1 1000 OK\r\n\r\n", 1511, 12},
        {"STS/1.0 4294967296 OK\r\n\r\n", 1511, 17},
        {"STS/1.0 200x\r\n\r\n", 1513, 11},
        {"STS/1.0 200 " + longReason + "\r\n\r\n", 1520, 200},
        {"get / HTTP/1.1\r\n\r\n", 1534, 0},
        {"GET\t/ HTTP/1.1\r\n\r\n", 1534, 3},
        {"ABCDEFGHIJK / STS/1.0\r\n\r\n", 1537, 10},
        {"P a STS/1.0\r\n\r\n", 1540, 2},
        {"P /a%4g STS/1.0\r\n\r\n", 1561, 6},
        {"P /a%g4 STS/1.0\r\n\r\n", 1561, 5},
        {"P /a\"b STS/1.0\r\n\r\n", 1566, 4},
        {"P /a\r\n\r\n", 1566, 4},
        {"P /a?x\r\n\r\n", 1609, 6},
        {"P /" + longPath + "?" + std::string(8, 'q') + " STS/1.0\r\n\r\n", 1613, 2051},
        {"P /a#f\r\n\r\n", 1621, 6},
        {"P /" + longPath + "#" + std::string(8, 'f') + " STS/1.0\r\n\r\n", 1625, 2051},
        {"P /a HTTP/2.0\r\n\r\n", 1632, 5},
        {"P /a[ STS/1.0\r\n\r\n", 1632, 5},
        {"P /a STS/1.0 x\r\n\r\n", 1634, 12},
    };
    for (const Row& r : rows) {
        const SOutcome whole = Outcome(r.bytes, {});
        EXPECT_FALSE(whole.feed.ok) << r.check;
        EXPECT_EQ(whole.feed.error, ExpectedError(r.bytes, r.check, r.offset)) << r.check;
        ExpectSplitInvariant(r.bytes, r.bytes.size() > 1000 ? 997 : 1);
    }
    // Just inside the limits.
    EXPECT_TRUE(Outcome("STS/1.0 200 " + std::string(187, 'r') + "\r\n\r\n", {}).feed.complete);
    EXPECT_TRUE(Outcome("P /" + std::string(2038, 'p') + "?" + std::string(8, 'q') +
                            " STS/1.0\r\n\r\n", {})
                    .feed.complete);
    EXPECT_TRUE(Outcome("ABCDEFGHIJ / STS/1.0\r\n\r\n", {}).feed.complete);
    // A caller's limit never goes past the whole-buffer limit.
    EXPECT_EQ(Outcome(req + "l:4294967295\r\n\r\n", {}, 0xFFFFFFFF).feed.error,
              ExpectedError(req + "l:4294967295\r\n\r\n", 1058, 29));
}

TEST(InetMsgParseTest, AFailedMessageStaysFailedAndACompleteOneTakesNoMore) {
    std::string bad = "P a STS/1.0\r\n\r\n";
    MsgPtr msg = NewMsg();
    EXPECT_FALSE(InetTest::FeedWhole(msg.get(), &bad).ok);
    const std::string error = msg->GetError();
    std::string good = kStsRequest;
    bool complete = true;
    u32 used = 9;
    EXPECT_FALSE(msg->Feed(&complete, &used, reinterpret_cast<u8*>(good.data()), u32(good.size())));
    EXPECT_FALSE(complete);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(msg->GetError(), error);
    msg->Reset();
    EXPECT_EQ(msg->GetError(), nullptr);
    EXPECT_TRUE(InetTest::FeedWhole(msg.get(), &good).complete);

    // Feeding a complete message again: the body stage is in the wrong state.
    std::string more = "x";
    EXPECT_FALSE(msg->Feed(&complete, &used, reinterpret_cast<u8*>(more.data()), 1));
    EXPECT_EQ(std::string(msg->GetError()),
              "InetMsg {char " + std::to_string(kStsRequest.size()) +
                  "}: parsing error, line 1251, last char of {}");

    // The head stage alone after the head is done.
    MsgPtr head = NewMsg();
    std::string bytes = kStsRequest;
    EXPECT_TRUE(head->ParseHead(&complete, &used, reinterpret_cast<u8*>(bytes.data()),
                                u32(bytes.size())));
    EXPECT_TRUE(complete);
    EXPECT_EQ(used, kStsRequest.size() - 5);
    EXPECT_FALSE(head->ParseHead(&complete, &used, reinterpret_cast<u8*>(bytes.data()) + used, 5));
    EXPECT_EQ(std::string(head->GetError()),
              "InetMsg {char " + std::to_string(kStsRequest.size() - 5) +
                  "}: parsing error, line 1156, last char of {}");
}

TEST(InetMsgParseTest, WholeBufferParseAssertsOnBadData) {
    std::string two = kStsRequest + kStsRequest;
    MsgPtr msg = NewMsg();
    EXPECT_ASSERT(msg->ParseQueued(InetQueuedMsg{reinterpret_cast<u8*>(two.data()),
                                                 u32(two.size())}),
                  "used == qm->dataLen");
    std::string part = kStsRequest.substr(0, 10);
    EXPECT_ASSERT(msg->ParseQueued(InetQueuedMsg{reinterpret_cast<u8*>(part.data()),
                                                 u32(part.size())}),
                  "complete");
    std::string bad = "P a STS/1.0\r\n\r\n";
    EXPECT_ASSERT(msg->ParseQueued(InetQueuedMsg{reinterpret_cast<u8*>(bad.data()),
                                                 u32(bad.size())}),
                  "parsed");
}

}  // namespace
