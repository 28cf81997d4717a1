#include "Services/InetMsg/InetMsgOut.h"

#include "Services/InetMsg/Testing/InetMsgTestSupport.h"
#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Testing/Testing.h"

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using InetTest::Bytes;
using InetTest::MsgPtr;
using InetTest::NewMsg;

std::string Body(CInetMsgOut& out) {
    std::string s(out.Bytes(), '\0');
    out.CopyOut(s.data(), 0, out.Bytes());
    return s;
}

// ---------------------------------------------------------------------------------------------
// Requests and replies byte for byte
// ---------------------------------------------------------------------------------------------

TEST(InetMsgOutTest, StsAndHttpRequests) {
    CInetMsgOut sts(0);
    sts.StartRequest("Login", "Auth");
    sts.HeaderText(INET_CONTENT_TYPE, "text/xml");
    sts.ElementEmpty("Request");
    sts.EndHead();
    EXPECT_EQ(Bytes(&sts), "P /Auth/Login STS/1.0\r\nc:text/xml\r\nl:11\r\n\r\n<Request/>\n");
    EXPECT_EQ(sts.TotalBytes(), Bytes(&sts).size());
    EXPECT_EQ(sts.HeaderBytes(), Bytes(&sts).size() - 11);
    EXPECT_TRUE(sts.HasHeader('c'));
    EXPECT_TRUE(sts.HasHeader('l'));
    EXPECT_FALSE(sts.HasHeader('a'));
    EXPECT_FALSE(sts.HasHeader('C'));
    EXPECT_EQ(sts.GetFlags() & (START_LINE_MARK | REQUEST_MARK | HEADER_END_MARK),
              u32(START_LINE_MARK | REQUEST_MARK | HEADER_END_MARK));

    CInetMsgOut http(INET_OUT_HTTP);
    http.StartRequest("Login", "Auth");
    http.HeaderText(INET_CONTENT_TYPE, "text/xml");
    http.ElementEmpty("Request");
    http.EndHead();
    EXPECT_EQ(Bytes(&http),
              "POST /Auth/Login HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 11\r\n\r\n"
              "<Request/>\n");

    CInetMsgOut reply(INET_OUT_HTTP);
    reply.StartReply(404, nullptr, nullptr);
    reply.Header("X-Own", "1");
    reply.Header("host", "h");  // known names take their canonical spelling in HTTP
    reply.EndHead();
    EXPECT_EQ(Bytes(&reply),
              "HTTP/1.1 404 Not Found\r\nX-Own: 1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");

    CInetMsgOut line(0);
    line.StartRequestLine("GET", "/x?y", "HTTP/1.0");
    line.HeaderInt('q', -12);
    line.EndHead();
    EXPECT_EQ(Bytes(&line), "GET /x?y HTTP/1.0\r\nq:-12\r\nl:0\r\n\r\n");
    EXPECT_EQ(line.GetFlags() & REQUEST_MARK, u32(REQUEST_MARK));

    CInetMsgOut stsReply(0);
    stsReply.StartReply(42, "Odd", nullptr);  // STS codes are not range-checked
    stsReply.EndHead();
    EXPECT_EQ(Bytes(&stsReply), "STS/1.0 42 Odd\r\nl:0\r\n\r\n");
    EXPECT_EQ(stsReply.GetFlags() & REQUEST_MARK, 0u);
}

TEST(InetMsgOutTest, ValuesParametersAndQuoting) {
    Testing::CLogCapture log;
    CInetMsgOut out(0);
    out.StartReply(200, "OK", nullptr);
    out.BeginHeaderCode(INET_ACCEPT);
    out.AddValue("a,b");       // a comma: quoted
    out.AddValue("\"c\"");     // already quoted, no other comma: as it is
    out.AddValue("x\"y,z\"w");  // the comma is inside a quoted section
    out.AddValue("open\"q");   // a quote left open: quoted
    out.AddValue("a\x01" "b");  // a control byte: an empty quoted string, logged
    out.AddValue("");
    out.AddValue("s;t");       // ";" is not a separator of plain list values
    out.EndHeader();
    out.BeginHeaderCode(INET_TO);
    out.AddListValue("u;v");   // list values with parameters quote ";" too
    out.AddParam("p", "1");
    out.AddParam("q", "a,b");
    out.AddParam("flag", nullptr);
    out.AddListValue("w");
    out.EndHeader();
    out.BeginHeaderCode(INET_CONTENT_TYPE);
    out.AddValue("text/xml");
    out.AddParam("charset", "utf-8");
    out.EndHeader();
    out.BeginHeaderCode(INET_VIA);
    out.AddValue("bad\ttab");  // single values are left out when invalid
    out.EndHeader();
    out.BeginHeader("Bad Name");  // so are invalid names
    out.AddValue("v");
    out.EndHeader();
    out.EndHead();
    EXPECT_EQ(Bytes(&out),
              "STS/1.0 200 OK\r\n"
              "a:\"a,b\",\"c\",x\"y,z\"w,\"open\\\"q\",\"\",,s;t\r\n"
              "t:\"u;v\";p=1;q=\"a,b\";flag,w\r\n"
              "c:text/xml;charset=utf-8\r\n"
              "v:\r\n"
              ":v\r\n"
              "l:0\r\n\r\n");
    EXPECT_EQ(log.Utf8Lines(LOG_ERROR),
              (std::vector<std::string>{"InetMsgOut: unquotable content, {a%01b}",
                                        "InetMsgOut: invalid header text, {bad%09tab}",
                                        "InetMsgOut: invalid header text, {Bad+Name}"}));
}

TEST(InetMsgOutTest, AHeaderWithoutValueLeavesNoTrace) {
    CInetMsgOut out(0);
    out.StartReply(200, "OK", nullptr);
    const u32 before = out.HeaderBytes();
    out.BeginHeader("X-Empty");
    out.EndHeader();
    EXPECT_EQ(out.HeaderBytes(), before);
    out.BeginHeaderCode(INET_CONTENT_LENGTH);
    out.EndHeader();
    out.BeginHeaderCode(INET_SUBJECT);
    out.EndHeader();
    EXPECT_FALSE(out.HasHeader('l'));
    EXPECT_FALSE(out.HasHeader('s'));
    out.Write("abc", 3);
    out.EndHead();  // still declares the length itself
    out.SetTxnRequest(4, 0);
    EXPECT_EQ(Bytes(&out), "STS/1.0 200 OK\r\nl:3\r\ns:4\r\n\r\nabc");
}

// ---------------------------------------------------------------------------------------------
// The transaction header and headers after the head was closed
// ---------------------------------------------------------------------------------------------

TEST(InetMsgOutTest, TransactionHeaderIsInsertedThenReplacedInPlace) {
    CInetMsgOut out(0);
    out.StartRequest("Login", "Auth");
    out.Write("body", 4);
    out.EndHead();
    const u32 total = out.TotalBytes();
    out.SetTxnRequest(5, 0);
    EXPECT_EQ(Bytes(&out), "P /Auth/Login STS/1.0\r\nl:4\r\ns:5\r\n\r\nbody");
    EXPECT_EQ(out.TotalBytes(), total + 5);
    out.SetTxnRequest(123, 2000);
    EXPECT_EQ(Bytes(&out), "P /Auth/Login STS/1.0\r\nl:4\r\ns:123;timeout=2000\r\n\r\nbody");
    EXPECT_EQ(out.TotalBytes(), total + 5 + 15);
    out.SetTxnRequest(0, 0);
    EXPECT_EQ(Bytes(&out), "P /Auth/Login STS/1.0\r\nl:4\r\ns:\r\n\r\nbody");
    out.SetTxnReply(9, true, 3, INET_TXN_TO_PROXY);
    EXPECT_EQ(Bytes(&out), "P /Auth/Login STS/1.0\r\nl:4\r\ns:9R3;toProxy\r\n\r\nbody");
    out.SetTxnReply(4294967295u, false, 4294967295u, INET_TXN_TO_PROXY);
    EXPECT_EQ(Bytes(&out),
              "P /Auth/Login STS/1.0\r\nl:4\r\ns:4294967295r4294967295;toProxy\r\n\r\nbody");
}

TEST(InetMsgOutTest, ReplacingTheTransactionValueMovesLaterPositions) {
    // s before the length line: the length line's position moves with the replacement, which
    // CopyHeadFrom relies on to cut exactly that line.
    CInetMsgOut out(0);
    out.StartRequest("N", "S");
    out.SetTxnRequest(1, 0);
    out.Header("X-After", "x");
    out.Write("12345", 5);
    out.EndHead();
    out.SetTxnRequest(987654, 30000);
    out.Header("X-Late", "y");
    EXPECT_EQ(Bytes(&out),
              "P /S/N STS/1.0\r\ns:987654;timeout=30000\r\nX-After:x\r\nl:5\r\nX-Late:y\r\n\r\n12345");
    out.SetTxnRequest(2, 0);
    EXPECT_EQ(Bytes(&out), "P /S/N STS/1.0\r\ns:2\r\nX-After:x\r\nl:5\r\nX-Late:y\r\n\r\n12345");

    CInetMsgOut copy(0);
    copy.CopyHeadFrom(&out);
    copy.Write("abc", 3);
    copy.EndHead();
    EXPECT_EQ(Bytes(&copy), "P /S/N STS/1.0\r\ns:2\r\nX-After:x\r\nX-Late:y\r\nl:3\r\n\r\nabc");
    copy.SetTxnRequest(33, 0);  // its own position survived the cut
    EXPECT_EQ(Bytes(&copy), "P /S/N STS/1.0\r\ns:33\r\nX-After:x\r\nX-Late:y\r\nl:3\r\n\r\nabc");
}

TEST(InetMsgOutTest, HeadersAddedAfterEndHeadLandBeforeTheBlankLine) {
    CInetMsgOut out(INET_OUT_HTTP);
    out.StartReply(200, nullptr, nullptr);
    out.Write("xy", 2);
    out.EndHead();
    out.Header("To", "a");
    out.HeaderText(INET_FROM, "b");
    out.SetContentRange(0, 1, 2);
    EXPECT_EQ(Bytes(&out),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTo: a\r\nFrom: b\r\n"
              "Content-Range: bytes 0-1/2\r\n\r\nxy");
    EXPECT_ASSERT(out.SetContentRange(0, 1, 2), "!out->HasHeader(INET_CONTENT_RANGE)");
    out.EndHead();  // again: nothing changes
    EXPECT_EQ(out.TotalBytes(), Bytes(&out).size());
}

// ---------------------------------------------------------------------------------------------
// Chunked pieces
// ---------------------------------------------------------------------------------------------

std::string Piece(bool first, const std::string& data, const std::vector<std::string>& trailers = {}) {
    CInetMsgOut piece(first ? INET_OUT_HTTP_CHUNKED : (INET_OUT_HTTP | INET_OUT_CHUNK));
    if (first) {
        piece.StartReply(200, nullptr, nullptr);
        piece.Header("X-First", "1");
    }
    piece.WriteBody(data.data(), u32(data.size()));
    piece.EndHead();
    for (const std::string& t : trailers)
        piece.Header(t.c_str(), "t");
    return Bytes(&piece);
}

TEST(InetMsgOutTest, HttpChunkedPieces) {
    EXPECT_EQ(Piece(true, "abc"),
              "HTTP/1.1 200 OK\r\nX-First: 1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    // A first piece without data: the CR LF closing its body is the blank line.
    EXPECT_EQ(Piece(true, ""),
              "HTTP/1.1 200 OK\r\nX-First: 1\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(Piece(false, std::string(26, 'z')), "1a\r\n" + std::string(26, 'z') + "\r\n");
    EXPECT_EQ(Piece(false, ""), "0\r\n\r\n");
    EXPECT_EQ(Piece(false, "", {"X-Sum", "X-Two"}), "0\r\nX-Sum: t\r\nX-Two: t\r\n\r\n");

    // A header added to a closed first piece goes before the blank line and the size line is
    // written again with the right size.
    CInetMsgOut first(INET_OUT_HTTP_CHUNKED);
    first.StartReply(200, nullptr, nullptr);
    first.WriteBody("hello", 5);
    first.EndHead();
    first.Header("X-Late", "l");
    EXPECT_EQ(Bytes(&first),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Late: l\r\n\r\n5\r\nhello\r\n");

    // A middle piece takes no headers.
    CInetMsgOut middle(INET_OUT_HTTP | INET_OUT_CHUNK);
    middle.WriteBody("d", 1);
    middle.EndHead();
    EXPECT_ASSERT(middle.Header("X", "y"), "!IsHttpChunkMiddle()");

    // STS pieces: headers without a start line, no blank line, the data as it is.
    CInetMsgOut sts(INET_OUT_CHUNK);
    sts.HeaderText(INET_STREAM, "7");
    sts.WriteBody("part", 4);
    sts.EndHead();
    EXPECT_EQ(Bytes(&sts), "m:7\r\npart");
}

TEST(InetMsgOutTest, ChunkedPiecesConcatenateToABodyThatHttpClientDecodes) {
    std::mt19937 gen(3);
    std::string stream = Piece(true, "first piece\r\n");
    std::string expected = "first piece\r\n";
    for (u32 i = 0; i < 20; ++i) {
        std::string data(gen() % 3000, '\0');
        for (char& c : data)
            c = char(gen());
        stream += Piece(false, data);
        expected += data;
    }
    stream += Piece(false, "", {"X-Trailer"});
    const std::string script = R"(
import sys, io, http.client
class Sock:
    def __init__(self, data): self.f = io.BytesIO(data)
    def makefile(self, *args, **kwargs): return self.f
r = http.client.HTTPResponse(Sock(sys.stdin.buffer.read()))
r.begin()
body = r.read()
print(r.status, r.getheader("X-First"), r.getheader("Transfer-Encoding"))
print(body.hex())
)";
    Testing::CTempDir dir;
    std::string output;
    ASSERT_TRUE(InetTest::RunPython(dir, script, stream, &output)) << output;
    const std::vector<std::string> lines = InetTest::Lines(output);
    ASSERT_EQ(lines.size(), 2u) << output;
    EXPECT_EQ(lines[0], "200 1 chunked");
    EXPECT_EQ(lines[1], InetTest::Hex(expected));
}

// ---------------------------------------------------------------------------------------------
// Output ranges
// ---------------------------------------------------------------------------------------------

TEST(InetMsgOutTest, GetBuffersAtEveryOffset) {
    CInetMsgOut out(0);
    out.StartRequest("Long", "Body");
    for (u32 i = 0; i < 40; ++i)
        out.Header(("X-H" + std::to_string(i)).c_str(), std::string(30, char('a' + i % 26)).c_str());
    std::string body(60000, '\0');  // across the inline part and a further chunk
    for (u32 i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + 3);
    out.WriteBody(body.data(), u32(body.size()));
    out.EndHead();
    const std::string all = Bytes(&out);
    ASSERT_EQ(all.size(), out.TotalBytes());
    ASSERT_EQ(all.substr(all.size() - body.size()), body);
    const u32 total = out.TotalBytes();
    // Every offset for short reads; for long ones, a stride plus both sides of every piece
    // boundary.
    std::set<u32> boundaries;
    u32 count = 0;
    const ChunkedBufferPiece* all0 = out.GetAllBuffers(&count);
    u32 edge = 0;
    for (u32 i = 0; i < count; ++i) {
        edge += all0[i].length;
        for (u32 d = 0; d < 5; ++d)
            boundaries.insert(edge + d - 2);
    }
    for (u32 offset = 0; offset <= total + 1; ++offset) {
        const bool longReads = offset % 37 == 0 || boundaries.count(offset);
        for (u32 max : {1u, 7u, 500u, 5001u, 0xFFFFFFFFu}) {
            if (max > 500 && !longReads)
                continue;
            const ChunkedBufferPiece* pieces = out.GetBuffers(&count, offset, max);
            std::string got;
            for (u32 i = 0; i < count; ++i) {
                ASSERT_GT(pieces[i].length, 0u);
                got.append(reinterpret_cast<const char*>(pieces[i].data), pieces[i].length);
            }
            const std::string want = offset < total ? all.substr(offset, max) : std::string();
            ASSERT_EQ(got, want) << offset << " " << max;
        }
    }
    std::string copy(100, '#');
    EXPECT_EQ(out.CopyTo(copy.data(), 50), 50u);
    EXPECT_EQ(copy.substr(0, 50), all.substr(0, 50));
    EXPECT_EQ(copy[50], '#');

    // Before the head is closed there is nothing to send.
    CInetMsgOut open(0);
    open.StartReply(200, nullptr, nullptr);
    EXPECT_ASSERT(open.GetBuffers(&count, 0, 10), "m_flags & HEADER_END_MARK");
}

TEST(InetMsgOutTest, SizeChecksMatchTheParserLimits) {
    struct Row {
        u32 headPad;
        u32 body;
        bool fits;
        bool near;
    };
    const Row rows[] = {
        {0, 0, true, false},
        {0, 58981, true, false},
        {0, 58982, true, true},
        {0, 65535, true, true},
        {0, 65536, false, false},
        {29490, 0, true, false},
        {29491, 0, true, true},
        {32767, 0, true, true},
        {32768, 0, false, false},
    };
    for (const Row& r : rows) {
        CInetMsgOut out(0);
        out.StartReply(200, "", nullptr);  // "STS/1.0 200 \r\n": 14 bytes
        // 14, the "X-P:" line (value + 6), the "l:" line (digits + 4) and the blank line.
        const u32 digits = u32(std::to_string(r.body).size());
        if (r.headPad) {
            const std::string value(r.headPad - 26 - digits, 'v');
            out.Header("X-P", value.c_str());
        }
        std::string body(r.body, 'b');
        out.WriteBody(body.data(), r.body);
        out.EndHead();
        bool near = !r.near;
        EXPECT_EQ(out.CheckSize(&near), r.fits) << r.headPad << " " << r.body;
        EXPECT_EQ(near, r.near) << r.headPad << " " << r.body;
        if (r.headPad) {
            EXPECT_EQ(out.HeaderBytes(), r.headPad);
        }
        // What fits is taken by the parser.
        if (r.fits) {
            std::string bytes = Bytes(&out);
            MsgPtr msg = NewMsg();
            EXPECT_TRUE(InetTest::FeedWhole(msg.get(), &bytes).complete) << r.headPad;
        }
    }
}

TEST(InetMsgOutTest, AnUnchangedReceivedMessageIsSentAsReceived) {
    const std::string received =
        "P /Auth/Login STS/1.0\r\nl:5\r\ns:7;timeout=3000\r\nTo:  a , \"b,c\"\r\n\r\nhello";
    std::string bytes = received;
    MsgPtr msg = NewMsg();
    ASSERT_TRUE(InetTest::FeedWhole(msg.get(), &bytes).complete);
    CInetMsgOut out(msg.get(), 0);
    EXPECT_EQ(out.GetFlags() & (COPY_PENDING_MARK | BODY_FROM_MSG_MARK | REQUEST_MARK),
              u32(COPY_PENDING_MARK | BODY_FROM_MSG_MARK | REQUEST_MARK));
    u32 count = 0;
    const ChunkedBufferPiece* pieces = out.GetAllBuffers(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(pieces[0].data, reinterpret_cast<const u8*>(bytes.data()));  // no copy
    EXPECT_EQ(Bytes(&out), received);
    EXPECT_EQ(out.HeaderBytes(), received.size() - 5);
    EXPECT_TRUE(out.HasHeader('t'));
    EXPECT_FALSE(out.HasHeader('c'));

    // A change carries out the copy: the head is written afresh, the body still the message's.
    out.Header("X-New", "n");
    EXPECT_EQ(out.GetFlags() & COPY_PENDING_MARK, 0u);
    EXPECT_EQ(Bytes(&out),
              "P /Auth/Login STS/1.0\r\nt:a ,\"b,c\"\r\ns:7;timeout=3000\r\nl:5\r\nX-New:n\r\n\r\nhello");
}

TEST(InetMsgOutTest, AMessageIsWrittenAfreshOnceChangedReadOrOfTheOtherFamily) {
    const std::string received =
        "STS/1.0 200 OK\r\nl:12\r\ns:8R2\r\nc: text/xml\r\nVia: x,y\r\n\r\n<A>t</A>\r\n\r\n";
    // Each variant is parsed again; the picture of the message must be the same.
    auto check = [&](const char* what, auto&& prepare, u32 flags) {
        std::string bytes = received;
        MsgPtr msg = NewMsg();
        ASSERT_TRUE(InetTest::FeedWhole(msg.get(), &bytes).complete) << what;
        prepare(msg.get());
        CInetMsgOut out(msg.get(), flags);
        const std::string before = InetTest::Picture(msg.get());
        u32 count = 0;
        const ChunkedBufferPiece* pieces = out.GetAllBuffers(&count);
        const u8* start = reinterpret_cast<const u8*>(bytes.data());
        ASSERT_GT(count, 0u);
        EXPECT_FALSE(pieces[0].data == start) << what << ": the received head was sent";
        std::string written = Bytes(&out);
        MsgPtr again = NewMsg();
        InetTest::SFeed f = InetTest::FeedWhole(again.get(), &written);
        ASSERT_TRUE(f.complete) << what << ": " << f.error << "\n" << written;
        EXPECT_EQ(f.used, written.size()) << what;
        EXPECT_EQ(InetTest::Picture(again.get()), before) << what << "\n" << written;
    };
    check("body read", [](CInetMsg* m) { m->GetBodyText(); }, 0);
    check("header added", [](CInetMsg* m) { m->AddHeader("To", "t"); }, 0);
    check("status set", [](CInetMsg* m) { m->SetStatus(201, nullptr); }, 0);
    check("as HTTP", [](CInetMsg*) {}, INET_OUT_HTTP);
}

TEST(InetMsgOutTest, ANewHeadForAReceivedBody) {
    std::string bytes = "STS/1.0 200 OK\r\nl:3\r\nTo: x\r\n\r\nabc";
    MsgPtr msg = NewMsg();
    ASSERT_TRUE(InetTest::FeedWhole(msg.get(), &bytes).complete);
    CInetMsgOut out(msg.get(), INET_OUT_NEW_HEAD | INET_OUT_HTTP);
    EXPECT_EQ(out.GetFlags() & (BODY_FROM_MSG_MARK | COPY_PENDING_MARK), u32(BODY_FROM_MSG_MARK));
    out.StartRequestLine("PUT", "/file", nullptr);
    out.EndHead();
    EXPECT_EQ(Bytes(&out), "PUT /file HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
}

TEST(InetMsgOutTest, OutMessagesFromQueuedRecordsAndParseOut) {
    std::string record = "P /Auth/Login STS/1.0\r\nl:2\r\n\r\nhi";
    CInetMsgOut out(InetQueuedMsg{reinterpret_cast<u8*>(record.data()), u32(record.size())}, 0);
    EXPECT_EQ(Bytes(&out), record);
    ASSERT_NE(out.GetMsg(), nullptr);
    EXPECT_STREQ(out.GetMsg()->GetSegment1(), "Login");

    CInetMsgOut piece(InetQueuedMsg{reinterpret_cast<u8*>(record.data()), u32(record.size())},
                      INET_OUT_CHUNK);
    EXPECT_EQ(Bytes(&piece), record);  // the whole record is the body of a piece

    CInetMsgOut built(INET_OUT_HTTP);
    built.StartRequest("Get", "Svc");
    built.Header("To", "p, q");
    built.ElementBegin("R");
    built.Attribute("a", "1");
    built.ElementEnd();
    built.EndHead();
    built.SetTxnRequest(11, 500);
    MsgPtr msg = NewMsg();
    msg->ParseOut(&built);
    EXPECT_TRUE(msg->IsComplete());
    EXPECT_STREQ(msg->GetMethod(), "POST");
    EXPECT_EQ(msg->GetTxnId(), 11u);
    EXPECT_EQ(msg->GetTimeout(), 500u);
    EXPECT_STREQ(msg->FirstValue(INET_TO)->Text(), "p, q");
    ASSERT_NE(msg->GetXml(), nullptr);
    EXPECT_EQ(msg->GetXml()->AttributeInt("a", 0), 1);
    EXPECT_EQ(Bytes(&built).back(), '\n');  // parsing a copy left the out message alone

    CInetMsgOut chunk(INET_OUT_CHUNK);
    chunk.WriteBody("x", 1);
    chunk.EndHead();
    EXPECT_ASSERT(msg->ParseOut(&chunk), "false && \"unable to parse CInetMsgOut\"");
}

TEST(InetMsgOutTest, MisuseAsserts) {
    CInetMsgOut out(INET_OUT_HTTP);
    EXPECT_ASSERT(out.Header("X", "y"), "m_headState == HEAD_HEADER || m_headState == HEAD_STARTLINE && IsChunk()");
    EXPECT_ASSERT(out.StartReply(42, nullptr, nullptr), "100 <= code && code <= 999 || !IsHttp()");
    CInetMsgOut twice(0);
    twice.StartReply(200, nullptr, nullptr);
    EXPECT_ASSERT(twice.StartRequest("a", "b"), "m_headState == HEAD_STARTLINE");
    EXPECT_ASSERT(twice.AddValue("v"), "m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE");
    twice.BeginHeaderCode(INET_CONTENT_TYPE);
    EXPECT_ASSERT(twice.BeginHeader("X"),
                  "m_headState == HEAD_HEADER || m_headState == HEAD_STARTLINE && IsChunk()");
    EXPECT_ASSERT(twice.AddParam("p", "1"), "m_headState == HEAD_VALUE");
    twice.AddValue("a");
    EXPECT_ASSERT(twice.AddValue("b"), "m_headerDef->type == TYP_MULTI");
    EXPECT_ASSERT(twice.AddListValue("b"), "m_headerDef->type == TYP_MULTI");
    twice.EndHeader();
    EXPECT_ASSERT(twice.EndHeader(), "m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE");
    twice.HeaderInt(INET_CONTENT_LENGTH, 3);
    twice.Write("ab", 2);
    EXPECT_ASSERT(twice.EndHead(), "m_contentLength == CXBuilderBase::Bytes()");
    CInetMsgOut piece(INET_OUT_CHUNK);
    EXPECT_ASSERT(piece.SetTxnRequest(1, 0), "m_headState == HEAD_HEADER");
    EXPECT_EQ(Testing::TakeReports().size(), 0u);
}

TEST(InetMsgOutTest, ResetKeepsTheMode) {
    CInetMsgOut out(INET_OUT_HTTP);
    out.StartRequest("a", "b");
    out.Write("x", 1);
    out.EndHead();
    out.Reset();
    EXPECT_EQ(out.GetFlags(), u32(HTTP_MARK));
    EXPECT_EQ(out.Bytes(), 0u);
    EXPECT_EQ(out.HeaderBytes(), 0u);
    out.StartReply(204, nullptr, nullptr);
    out.EndHead();
    EXPECT_EQ(Bytes(&out), "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
}

TEST(InetMsgOutTest, XmlBodiesAreWellFormed) {
    CInetMsgOut out(0);
    out.StartRequest("Send", "Chat");
    out.ElementBegin("Request");
    out.Attribute("to", "a&b<\"c\">");
    out.ElementText("Text", "x < y & \"z\" ]]>");
    out.ElementTextW("Wide", u"\u00e9\u20ac");
    out.ElementBase64("Bin", "\x00\x01\xff", 3);
    out.ElementEnd();
    out.EndHead();
    const std::string body = Body(out);
    Testing::CTempDir dir;
    EXPECT_EQ(XmlTest::XmlLintAccepts(dir, body), 1) << body;
    // And it reads back through the message.
    std::string bytes = Bytes(&out);
    MsgPtr msg = NewMsg();
    ASSERT_TRUE(InetTest::FeedWhole(msg.get(), &bytes).complete);
    XNode* root = msg->GetXml();
    ASSERT_NE(root, nullptr) << msg->GetError();
    EXPECT_STREQ(root->AttributeText("to"), "a&b<\"c\">");
    EXPECT_STREQ(XChildText(root, "Text"), "x < y & \"z\" ]]>");
}

// ---------------------------------------------------------------------------------------------
// parse(write(m)) == m
// ---------------------------------------------------------------------------------------------

std::string RandomText(std::mt19937& gen, const std::string& alphabet, u32 maxLength,
                       bool noLeadingBlankOrQuote) {
    std::string s;
    const u32 length = gen() % (maxLength + 1);
    for (u32 i = 0; i < length; ++i) {
        char c = alphabet[gen() % alphabet.size()];
        if (i == 0 && noLeadingBlankOrQuote && (c == ' ' || c == '"'))
            c = 'k';
        s += c;
    }
    return s;
}

TEST(InetMsgOutTest, ParsingWhatWasWrittenGivesTheMessageBack) {
    std::mt19937 gen(2024);
    std::string listChars = "abcXYZ019 ,;\"\\=/:@()<>?{}[]\x80\xff";
    std::string valueChars = listChars + "'*+-.^_`|~!#$%&";
    const char* multi[] = {"Accept", "From", "X-From-Game", "To", "Refer-To", "Allow",
                           "User-Agent", "Warning"};
    const char* single[] = {"Content-Type", "Content-Encoding", "X-Trace-ID", "Stream",
                            "Reply-To", "X-Sequence", "Via", "Server", "Timestamp", "Host",
                            "Date", "ETag", "Cookie"};
    for (u32 round = 0; round < 400; ++round) {
        const bool http = gen() % 2;
        MsgPtr msg = NewMsg();
        if (gen() % 2) {
            std::string name = RandomText(gen, valueChars + "\x01\x7f\t%", 12, false);
            std::string service = RandomText(gen, valueChars + "\x0d\x0a", 12, false);
            if (name == "." || name == "..")
                name += "x";
            if (service == "." || service == "..")
                service += "x";
            msg->SetRequest(name.c_str(), service.c_str());
        } else {
            const u32 code = http ? 100 + gen() % 900 : gen();
            msg->SetStatus(code, RandomText(gen, valueChars + "\t", 40, false).c_str());
        }
        if (gen() % 2)
            msg->SetTxnId(1 + gen());
        std::set<std::string> used;
        for (u32 h = gen() % 6; h > 0; --h) {
            if (gen() % 2) {
                const char* name = multi[gen() % std::size(multi)];
                for (u32 v = 1 + gen() % 3; v > 0; --v)
                    msg->AddHeader(name, RandomText(gen, listChars, 10, true).c_str());
            } else {
                std::string name = gen() % 4 ? single[gen() % std::size(single)]
                                             : "X-R" + std::to_string(gen() % 100);
                if (!used.insert(name).second)
                    continue;
                msg->AddHeader(name.c_str(), RandomText(gen, valueChars, 20, true).c_str());
            }
        }
        std::string body(gen() % 300, '\0');
        for (char& c : body)
            c = char(gen());
        msg->SetBody(body.data(), u32(body.size()));

        std::string before = InetTest::Picture(msg.get());
        // A reply's transaction header is always written as one: "r" comes back.
        if (!msg->GetMethod() && msg->GetTxnId()) {
            const std::string txn = "txn=" + std::to_string(msg->GetTxnId());
            before.replace(before.find(txn), txn.size(), txn + "r");
        }
        CInetMsgOut out(msg.get(), http ? u32(INET_OUT_HTTP) : 0u);
        std::string written = Bytes(&out);
        MsgPtr again = NewMsg();
        InetTest::SFeed f = InetTest::FeedWhole(again.get(), &written);
        ASSERT_TRUE(f.complete) << f.error << "\n" << InetTest::Hex(Bytes(&out));
        EXPECT_EQ(f.used, written.size());
        EXPECT_EQ(std::string(again->GetBodyText(), again->GetBodyLength()), body);
        // A built message has no protocol: the written one has the mode's.
        std::string after = InetTest::Picture(again.get());
        after.erase(after.rfind(" body="));
        const std::string protocol = http ? "protocol=HTTP/1.1 1.1" : "protocol=STS/1.0 1.0";
        ASSERT_EQ(after.compare(0, protocol.size(), protocol), 0) << after;
        after.replace(0, protocol.size(), "protocol=(null) 0.0");
        EXPECT_EQ(after, before) << "\n" << Bytes(&out);
    }
}

}  // namespace
