#include "Services/InetMsg/InetMsg.h"

#include "Services/InetMsg/Testing/InetMsgTestSupport.h"
#include "Testing/Testing.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using InetTest::MsgPtr;
using InetTest::NewMsg;

struct SParam {
    std::string name;  // "(none)" for the bare value
    std::string value;  // "(none)" when there is no "="
    bool operator==(const SParam& o) const { return name == o.name && value == o.value; }
};

std::vector<SParam> Params(CInetMsg* msg, InetValue* value) {
    std::vector<SParam> params;
    for (const InetParam* p = msg->GetParam(value, nullptr); p; p = p->Next()) {
        params.push_back(SParam{
            p->Name() ? std::string(p->Name(), p->NameLength()) : std::string("(none)"),
            p->Value() ? std::string(p->Value(), p->ValueLength()) : std::string("(none)")});
    }
    return params;
}

// A message parsed from text that stays alive with it.
struct SParsed {
    explicit SParsed(std::string text) : bytes(std::move(text)), msg(NewMsg()) {
        feed = InetTest::FeedWhole(msg.get(), &bytes);
    }
    std::string bytes;
    MsgPtr msg;
    InetTest::SFeed feed;
};

// ---------------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------------

TEST(InetMsgTest, ParametersOfValues) {
    struct Row {
        const char* value;
        std::vector<SParam> params;
    };
    const Row rows[] = {
        {"a; q=0.5 ;level=1", {{"(none)", "a"}, {"q", "0.5"}, {"level", "1"}}},
        {"\"x;y\";p=1", {{"(none)", "x;y"}, {"p", "1"}}},
        {"\"x;y\" ;p=1", {{"(none)", "x;y"}}},  // a blank after the quote: no parameters
        {"  \"a\\\"b\"", {{"(none)", "a\"b"}}},
        {"a\"b;c\";d=1", {{"(none)", "a\"b;c\""}, {"d", "1"}}},
        {"a;flag;  x =  y  ", {{"(none)", "a"}, {"flag", "(none)"}, {"x", "y"}}},
        {"a; n = \"q;r\"  ;m=2", {{"(none)", "a"}, {"n", "q;r"}, {"m", "2"}}},
        {"a;bad=\"open;m=2", {{"(none)", "a"}}},  // an unterminated quote ends the parameters
        {"a;ok=1;bad=\"open", {{"(none)", "a"}, {"ok", "1"}}},
        {"a;;;b=", {{"(none)", "a"}, {"b", ""}}},
        {"a;=v", {{"(none)", "a"}, {"", "v"}}},
        {"\"open", {{"(none)", "\"open"}}},
        {"", {{"(none)", ""}}},
        {"text/xml  ", {{"(none)", "text/xml"}}},
    };
    for (const Row& r : rows) {
        MsgPtr msg = NewMsg();
        InetValue* v = msg->AddHeader("X-P", r.value);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(Params(msg.get(), v), r.params) << r.value;
    }
}

TEST(InetMsgTest, ParameterLookupsAndIntegers) {
    MsgPtr msg = NewMsg();
    InetValue* v = msg->AddHeader("X-P", "a; level=1; hex=0x1F; oct=017; neg=-5; flag; empty=");
    EXPECT_EQ(msg->GetParamInt(v, "level", 9), 1);
    EXPECT_EQ(msg->GetParamInt(v, "LEVEL", 9), 1);  // names ignore case
    EXPECT_EQ(msg->GetParamInt(v, "hex", 9), 31);
    EXPECT_EQ(msg->GetParamInt(v, "oct", 9), 15);
    EXPECT_EQ(msg->GetParamInt(v, "neg", 9), -5);
    EXPECT_EQ(msg->GetParamInt(v, "flag", 9), 9);   // no value
    EXPECT_EQ(msg->GetParamInt(v, "empty", 9), 9);
    EXPECT_EQ(msg->GetParamInt(v, "missing", 9), 9);
    EXPECT_STREQ(msg->GetParamValue(v, nullptr), "a");
    EXPECT_EQ(msg->GetParamValue(v, "flag"), nullptr);
    EXPECT_NE(msg->GetParam(v, "flag"), nullptr);
    EXPECT_EQ(msg->GetParam(v, "lev"), nullptr);
    EXPECT_EQ(msg->GetParam(nullptr, "x"), nullptr);
    // Parsed once: the same nodes come back.
    EXPECT_EQ(msg->GetParam(v, "hex"), msg->GetParam(v, "hex"));
}

// ---------------------------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------------------------

TEST(InetMsgTest, HeadersAreFoundByAnySpellingOrCode) {
    SParsed p("STS/1.0 200 OK\r\nCONTENT-type: text/xml\r\nX-Own: 1\r\n\r\n");
    ASSERT_TRUE(p.feed.complete) << p.feed.error;
    CInetMsg* msg = p.msg.get();
    InetHeader* h = msg->FindHeader('c');
    ASSERT_NE(h, nullptr);
    for (const char* name : {"Content-Type", "content-type", "CONTENT-TYPE", "c", "C"})
        EXPECT_EQ(msg->FindHeader(name), h) << name;
    EXPECT_EQ(msg->FindHeader('C'), h);
    EXPECT_STREQ(msg->FirstValue("content-TYPE")->Text(), "text/xml");
    EXPECT_STREQ(msg->FirstValue('c')->Text(), "text/xml");
    EXPECT_NE(msg->FindHeader("x-own"), nullptr);
    EXPECT_EQ(msg->FindHeader("X-Own2"), nullptr);
    EXPECT_EQ(msg->FindHeader('a'), nullptr);
    EXPECT_EQ(msg->FindHeader("Content-Type", 7), nullptr);  // "Content" only
}

TEST(InetMsgTest, AddingAndRemovingHeadersAndValues) {
    MsgPtr msg = NewMsg();
    InetValue* a1 = msg->AddHeader("Accept", "x");
    InetValue* a2 = msg->AddHeader(INET_ACCEPT, "y,z");
    InetValue* a3 = msg->AddHeader("a", "\"q\"");
    ASSERT_TRUE(a1 && a2 && a3);
    EXPECT_STREQ(msg->FirstHeader()->Name(), "a");  // stored under the code
    EXPECT_STREQ(msg->JoinValues(msg->FindHeader('a')), "x,\"y,z\",\"q\"");
    msg->AddHeader("Content-Type", "text/plain");
    // A second value on a single-valued header is a program error and adds nothing.
    EXPECT_ASSERT(msg->AddHeader(INET_CONTENT_TYPE, "text/xml"), "def.type == TYP_MULTI");
    EXPECT_EQ(msg->FindHeader('c')->FirstValue(), msg->FindHeader('c')->LastValue());
    msg->AddHeader("X-Mine", "1");
    EXPECT_ASSERT(msg->AddHeader("x-mine", "2"), "def.type == TYP_MULTI");  // unknown: single

    // Values go one by one; the header goes with its last; the join follows.
    EXPECT_TRUE(msg->RemoveValue(INET_ACCEPT, a2));
    EXPECT_STREQ(msg->JoinValues(msg->FindHeader('a')), "x,\"q\"");
    EXPECT_FALSE(msg->RemoveValue(INET_ACCEPT, a2));  // no longer there
    EXPECT_FALSE(msg->RemoveValue("Content-Type", a1));  // not a value of that header
    EXPECT_TRUE(msg->RemoveValue("Accept", a1));
    EXPECT_TRUE(msg->RemoveValue("accept", a3));
    EXPECT_EQ(msg->FindHeader('a'), nullptr);
    EXPECT_STREQ(msg->FirstHeader()->Name(), "c");

    EXPECT_TRUE(msg->RemoveHeader("content-type"));
    EXPECT_FALSE(msg->RemoveHeader('c'));
    EXPECT_TRUE(msg->RemoveHeader("X-MINE"));
    EXPECT_EQ(msg->FirstHeader(), nullptr);
    msg->AddHeader("To", "a");
    msg->AddHeader("From", "b");
    msg->RemoveAllHeaders();
    EXPECT_EQ(msg->FirstHeader(), nullptr);
    // A header added after removals is the only one, first and last.
    msg->AddHeader("Via", "v");
    EXPECT_EQ(msg->FirstHeader()->Next(), nullptr);
    EXPECT_STREQ(msg->FirstValue(INET_VIA)->Text(), "v");
}

TEST(InetMsgTest, JoinedValuesAreQuotedForLists) {
    MsgPtr msg = NewMsg();
    const char* values[] = {"plain", "a,b", "x\"y,z\"w", "\"open", "", "back\\slash,"};
    for (const char* v : values)
        msg->AddHeader(INET_ACCEPT, v);
    InetHeader* h = msg->FindHeader(INET_ACCEPT);
    const char* joined = msg->JoinValues(h);
    EXPECT_STREQ(joined, "plain,\"a,b\",x\"y,z\"w,\"\\\"open\",,\"back\\\\slash,\"");
    EXPECT_EQ(msg->JoinValues(h), joined);  // cached
    msg->AddHeader(INET_ACCEPT, "more");
    EXPECT_NE(msg->JoinValues(h), joined);
}

// ---------------------------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------------------------

TEST(InetMsgTest, SetRequestAndSetStatus) {
    MsgPtr msg = NewMsg();
    msg->SetRequest("Login", "Auth");
    EXPECT_STREQ(msg->GetMethod(), "P");
    EXPECT_EQ(msg->GetSegmentCount(), 2u);
    EXPECT_STREQ(msg->GetSegment0(), "Auth");
    EXPECT_STREQ(msg->GetSegment1(), "Login");
    EXPECT_STREQ(msg->GetPath(), "/Auth/Login");
    EXPECT_STREQ(msg->GetQuery(), "");
    EXPECT_STREQ(msg->GetFragment(), "");

    // A parsed request keeps its method, its later segments, query and fragment.
    SParsed p("GET /a/b/c/d?x#y HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(p.feed.complete);
    EXPECT_STREQ(p.msg->GetPath(), "/a/b/c/d?x#y");
    p.msg->SetRequest("N m", "S");
    EXPECT_STREQ(p.msg->GetMethod(), "GET");
    EXPECT_STREQ(p.msg->GetPath(), "/S/N%20m/c/d?x#y");

    p.msg->SetStatus(404, nullptr);
    EXPECT_EQ(p.msg->GetMethod(), nullptr);
    EXPECT_EQ(p.msg->GetSegmentCount(), 0u);
    EXPECT_EQ(p.msg->GetQuery(), nullptr);
    EXPECT_EQ(p.msg->GetStatus(), 404u);
    EXPECT_STREQ(p.msg->GetReason(), "Not Found");
    EXPECT_STREQ(p.msg->GetSegment0(), "");
    EXPECT_STREQ(p.msg->GetPath(), "/");
    msg->SetStatus(299, nullptr);
    EXPECT_STREQ(msg->GetReason(), "Successful");
    msg->SetStatus(200, "Fine");
    EXPECT_STREQ(msg->GetReason(), "Fine");
    msg->SetRequest("x", "y");
    EXPECT_EQ(msg->GetStatus(), 0u);
    EXPECT_EQ(msg->GetReason(), nullptr);
    msg->SetTxnId(77);
    EXPECT_EQ(msg->GetTxnId(), 77u);
}

TEST(InetMsgTest, ExtensionsAndXmlBodies) {
    struct Row {
        const char* head;
        const char* extension;
        bool xml;
    };
    const Row rows[] = {
        {"GET /a/b.XML HTTP/1.1\r\n", ".XML", true},
        {"GET /a.b/c.tar.gz HTTP/1.1\r\n", ".tar.gz", false},
        {"GET /a.xml/b HTTP/1.1\r\n", "(default)", true},  // no extension: the default
        {"GET /x.json HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\n", ".json", true},
        {"GET /x.xml HTTP/1.1\r\nContent-Type: \"application/atom+xml\"\r\n", ".xml", true},
        {"GET /x.xml HTTP/1.1\r\nContent-Type: text/plain\r\n", ".xml", false},
    };
    for (const Row& r : rows) {
        SParsed p(std::string(r.head) + "\r\n");
        ASSERT_TRUE(p.feed.complete) << r.head;
        EXPECT_STREQ(p.msg->GetExtension("(default)"), r.extension) << r.head;
        EXPECT_EQ(IsXmlBody(p.msg.get(), true), r.xml) << r.head;
    }
    MsgPtr reply = NewMsg();
    reply->SetStatus(200, nullptr);
    EXPECT_TRUE(IsXmlBody(reply.get(), true));
    EXPECT_FALSE(IsXmlBody(reply.get(), false));
}

// ---------------------------------------------------------------------------------------------
// Bodies
// ---------------------------------------------------------------------------------------------

TEST(InetMsgTest, XmlBodyIsParsedOnceAndOnlyWhenItEndsWithLf) {
    SParsed p("STS/1.0 200 OK\r\nl:20\r\n\r\n<Reply><A>1</A></Reply>\n");
    // (the body is 20 bytes of a longer tail and does not end with LF)
    ASSERT_TRUE(p.feed.complete);
    EXPECT_EQ(p.msg->GetXml(), nullptr);
    EXPECT_EQ(p.msg->GetError(), nullptr);
    EXPECT_EQ(std::string(p.msg->GetBodyText(), p.msg->GetBodyLength()), "<Reply><A>1</A></Rep");

    const std::string body = "<Reply><A>1</A></Reply>\n";
    SParsed q("STS/1.0 200 OK\r\nl:" + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(q.feed.complete);
    XNode* root = q.msg->GetXml();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->Name(), "Reply");
    EXPECT_STREQ(XChildText(root, "A"), "1");
    EXPECT_EQ(q.msg->GetXml(), root);
    EXPECT_EQ(q.msg->GetBodyText(), nullptr);  // the root stands for the body now
    EXPECT_EQ(q.msg->GetBodyLength(), body.size());
    // The LF became the terminator, in the caller's bytes.
    EXPECT_EQ(q.bytes.back(), '\0');

    SParsed empty("STS/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(empty.msg->GetXml(), nullptr);
    EXPECT_EQ(empty.msg->GetError(), nullptr);
    EXPECT_STREQ(empty.msg->GetBodyText(), "");
}

TEST(InetMsgTest, BadXmlSetsTheErrorWithItsCharacterPosition) {
    const std::string body = "<a>\n<b></a>\n";
    SParsed p("STS/1.0 200 OK\r\nl:" + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(p.feed.complete);
    EXPECT_EQ(p.msg->GetXml(), nullptr);
    ASSERT_NE(p.msg->GetError(), nullptr);
    // The reader's own position and message, through its interface.
    std::vector<char> copy(body.begin(), body.end());
    copy.back() = 0;
    XParser reader;
    ASSERT_EQ(reader.Parse(copy.data()), nullptr);
    const std::string expected = "Error (char " +
                                 std::to_string(reader.GetErrorPos() - copy.data() + 1) +
                                 "): " + reader.GetErrorMessage();
    EXPECT_EQ(std::string(p.msg->GetError()), expected);
    EXPECT_EQ(p.msg->GetBodyText(), nullptr);
    EXPECT_EQ(p.msg->GetXml(), nullptr);  // not parsed again
}

TEST(InetMsgTest, SetBodyAndNewXmlRoot) {
    MsgPtr msg = NewMsg();
    static const char kBody[] = "<R x=\"1\"/>\n";  // read-only: GetXml parses a copy
    msg->SetBody(kBody, sizeof(kBody) - 1);
    EXPECT_EQ(msg->GetContentLength(), sizeof(kBody) - 1);
    EXPECT_EQ(msg->GetBodyText(), kBody);
    XNode* root = msg->GetXml();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->AttributeInt("x", 0), 1);
    EXPECT_STREQ(kBody, "<R x=\"1\"/>\n");

    MsgPtr built = NewMsg();
    XNode* made = built->NewXmlRoot("Request");
    ASSERT_NE(made, nullptr);
    made->AppendNode("Name", "n");
    EXPECT_EQ(built->GetXml(), made);
    EXPECT_EQ(built->GetBodyText(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The pool
// ---------------------------------------------------------------------------------------------

TEST(InetMsgTest, APooledMessageComesBackEmpty) {
    CInetMsg* msg = InetMsgAcquire();
    std::string bytes = "STS/1.0 400 Bad\r\ns:9r2\r\nl:2\r\nTo: a, b\r\nc: t\r\n\r\nhi";
    ASSERT_TRUE(InetTest::FeedWhole(msg, &bytes).complete);
    msg->AddHeader("Via", "v");
    msg->NewXmlRoot("X");
    InetMsgRelease(msg);

    CInetMsg* again = InetMsgAcquire();
    EXPECT_EQ(again, msg);  // the idle message is reused
    EXPECT_EQ(InetTest::Picture(again),
              "protocol=(null) 0.0 method=(null) segments= query=(null) fragment=(null) "
              "status=0 reason=(null) txn=00 timeout=0 flags=0 length=0");
    EXPECT_EQ(again->FirstHeader(), nullptr);
    EXPECT_EQ(again->GetError(), nullptr);
    EXPECT_FALSE(again->IsComplete());
    EXPECT_EQ(again->GetXml(), nullptr);
    // And it parses as new.
    std::string next = "P /a/b STS/1.0\r\n\r\n";
    EXPECT_TRUE(InetTest::FeedWhole(again, &next).complete);
    EXPECT_STREQ(again->GetSegment1(), "b");
    InetMsgRelease(again);

    {
        CInetMsgHolder holder;
        EXPECT_FALSE(holder.Has());
        CInetMsg* held = holder.Get();
        EXPECT_EQ(holder.Get(), held);
        EXPECT_TRUE(holder.Has());
    }
}

TEST(InetMsgTest, ThePoolServesManyThreads) {
    constexpr u32 kThreads = 6;
    constexpr u32 kRounds = 300;
    std::vector<std::thread> threads;
    std::atomic<u32> failures{0};
    for (u32 t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (u32 i = 0; i < kRounds; ++i) {
                CInetMsg* msg = InetMsgAcquire();
                if (msg->FirstHeader() || msg->GetMethod())
                    ++failures;
                std::string bytes = "P /t" + std::to_string(t) + "/" + std::to_string(i) +
                                    " STS/1.0\r\nTo: x\r\n\r\n";
                if (!InetTest::FeedWhole(msg, &bytes).complete ||
                    std::string(msg->GetSegment1()) != std::to_string(i))
                    ++failures;
                InetMsgRelease(msg);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Texts for logs
// ---------------------------------------------------------------------------------------------

TEST(InetMsgTest, SummaryNamesTheTransactionAndEveryHeader) {
    SParsed p("P /Auth/Login STS/1.0\r\ns:5\r\nTo: a, b\r\nc: text/xml\r\nX-E:\r\n\r\n");
    ASSERT_TRUE(p.feed.complete);
    TArray<char> out;
    FormatSummary(&out, p.msg.get());
    EXPECT_STREQ(out.Ptr(), "/Auth/Login#5 - [t a b] [c text/xml] [X-E ]");
    SParsed r("STS/1.0 200 OK\r\ns:5R2\r\n\r\n");
    FormatSummary(&out, r.msg.get());
    EXPECT_STREQ(out.Ptr(), "//#5R2 -");
}

TEST(InetMsgTest, LogTextReformatsXmlBodies) {
    const std::string body = "<R><A>1</A></R>\n";
    SParsed p("STS/1.0 200 OK\r\ns:3r\r\nc: text/xml\r\nl:" + std::to_string(body.size()) +
              "\r\n\r\n" + body);
    ASSERT_TRUE(p.feed.complete);
    TArray<char> out;
    FormatForLog(&out, p.msg.get(), "Received", 2);
    const std::string formatted = "<R>\n  <A>1</A>\n</R>\n";
    EXPECT_EQ(std::string(out.Ptr()),
              "Received\r\n\r\nSTS/1.0 200 OK\r\nc:text/xml\r\ns:3r\r\nl:" +
                  std::to_string(formatted.size()) + "\r\n\r\n" + formatted);

    // Not XML: as received. A body that fails to parse shows its error first.
    SParsed plain("STS/1.0 200 OK\r\nc: text/plain\r\nl:3\r\n\r\nabc");
    FormatForLog(&out, plain.msg.get(), nullptr, 2);
    EXPECT_EQ(std::string(out.Ptr()), "STS/1.0 200 OK\r\nc:text/plain\r\nl:3\r\n\r\nabc");

    const std::string bad = "<R>\n";
    SParsed broken("STS/1.0 200 OK\r\nl:4\r\n\r\n" + bad);
    ASSERT_EQ(broken.msg->GetXml(), nullptr);
    const std::string error = broken.msg->GetError();
    FormatForLog(&out, broken.msg.get(), nullptr, 2);
    const std::string text = out.Ptr();
    EXPECT_EQ(text.substr(0, error.size() + 4), error + "\r\n\r\n") << text;
    EXPECT_NE(text.find("\r\n\r\n" + error + "\r\n<R>"), std::string::npos) << text;
}

}  // namespace
