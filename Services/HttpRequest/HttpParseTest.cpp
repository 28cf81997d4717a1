// The response reader alone: every response whole, byte by byte and in random splits gives the
// same pieces; each malformed state fails with its text.
#include "Services/HttpRequest/HttpParse.h"

#include "Services/HttpRequest/HttpRequest.h"
#include "Services/InetMsg/InetMsg.h"
#include "Testing/Testing.h"

#include <random>
#include <string>
#include <vector>

namespace {

struct SParseRun {
    std::string body;
    std::vector<u32> flags;  // of every piece, in order
    bool ok = true;
    bool done = false;
    std::string error;
    u32 status = 0;
    bool close = false;
    u32 state = 0;
};

class CPieceSink final : public IHttpParseSink {
public:
    explicit CPieceSink(SParseRun* run) : m_run(run) {}
    void OnPiece(CInetMsg* response, const void* data, u32 bytes, u32 flags) override {
        m_run->status = response->GetStatus();
        if (bytes)
            m_run->body.append(static_cast<const char*>(data), bytes);
        // Empty middle pieces say nothing; keep the ones that carry flags.
        if (flags || !bytes)
            m_run->flags.push_back(flags);
    }

private:
    SParseRun* m_run;
};

// Feeds the response in pieces of the given sizes (the last takes the rest), then the close
// when closeAtEnd.
SParseRun Parse(const std::string& text, const std::vector<u32>& splits, bool closeAtEnd) {
    SParseRun run;
    CInetMsg* msg = CInetMsg::Create(4096, 16384);
    {
        CHttpResponseParser parser(msg);
        parser.Reset();
        CPieceSink sink(&run);
        std::string copy = text;
        u32 at = 0;
        u32 split = 0;
        while (at < copy.size() && run.ok && !parser.IsDone()) {
            u32 size = split < splits.size() ? splits[split++] : u32(copy.size() - at);
            if (size > copy.size() - at)
                size = u32(copy.size() - at);
            // Each piece lives in its own buffer that goes after the call, as a socket's does.
            std::vector<u8> piece(copy.begin() + at, copy.begin() + at + size);
            u32 offset = 0;
            while (offset < size && run.ok && !parser.IsDone()) {
                u32 used = 0;
                run.ok = parser.Feed(piece.data() + offset, size - offset, &used, &sink);
                offset += used;
                if (run.ok && !used)
                    break;
            }
            std::fill(piece.begin(), piece.end(), 0xEE);
            at += size;
        }
        if (run.ok && closeAtEnd)
            parser.FeedClose(&sink);
        run.done = parser.IsDone();
        run.close = parser.WantsClose();
        run.state = parser.State();
        if (!run.ok)
            run.error = parser.ErrorText();
        // The response must still read right after its received bytes are gone.
        if (run.ok && run.status) {
            EXPECT_EQ(msg->GetStatus(), run.status);
        }
    }
    delete msg;
    return run;
}

const char kChunkHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct SGoodCase {
    const char* name;
    std::string response;
    std::string body;
    bool close;
};

TEST(HttpParse, ResponsesGiveTheirBodiesWholeBytewiseAndInRandomSplits) {
    const SGoodCase cases[] = {
        {"wiki example", std::string(kChunkHead) + "4\r\nWiki\r\n0\r\n\r\n", "Wiki", false},
        {"extension skipped", std::string(kChunkHead) + "4;x=y\r\nWiki\r\n0\r\n\r\n", "Wiki", false},
        {"space before extension", std::string(kChunkHead) + "4 ;x\r\nWiki\r\n0\r\n\r\n", "Wiki",
         false},
        {"several chunks, upper-case hex",
         std::string(kChunkHead) + "5\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n",
         "hello0123456789", false},
        {"trailers", std::string(kChunkHead) + "3\r\nabc\r\n0\r\nX-One: 1\r\nX-Two: 2\r\n\r\n",
         "abc", false},
        {"eight digits", std::string(kChunkHead) + "00000002\r\nab\r\n0\r\n\r\n", "ab", false},
        {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", false},
        {"empty by length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", false},
        {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
         "ok", true},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", true},
        {"HTTP/1.0 keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", "ok", false},
        {"no length: up to the close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", "until the end",
         true},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", "", false},
        {"interim reply skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz", "z", false},
    };
    std::mt19937 random(1234);
    for (const SGoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool untilClose = c.response.find("until the end") != std::string::npos;
        std::vector<std::vector<u32>> splitSets;
        splitSets.push_back({});
        splitSets.push_back(std::vector<u32>(c.response.size(), 1));
        for (int round = 0; round < 20; ++round) {
            std::vector<u32> splits;
            for (u32 left = u32(c.response.size()); left;) {
                const u32 size = 1 + random() % (left < 12 ? left : 12);
                splits.push_back(size);
                left -= size;
            }
            splitSets.push_back(splits);
        }
        for (const auto& splits : splitSets) {
            const SParseRun run = Parse(c.response, splits, untilClose);
            ASSERT_TRUE(run.ok) << run.error;
            EXPECT_TRUE(run.done);
            EXPECT_EQ(run.body, c.body);
            EXPECT_EQ(run.close, c.close);
            ASSERT_FALSE(run.flags.empty());
            EXPECT_TRUE(run.flags.front() & HTTP_DATA_FIRST);
            EXPECT_TRUE(run.flags.back() & HTTP_DATA_LAST);
            u32 lasts = 0;
            for (u32 f : run.flags)
                lasts += (f & HTTP_DATA_LAST) ? 1 : 0;
            EXPECT_EQ(lasts, 1u);
        }
    }
}

TEST(HttpParse, EachMalformedStateFailsWithItsText) {
    struct SBadCase {
        const char* name;
        std::string response;
        const char* error;
    };
    const SBadCase cases[] = {
        {"letter beyond f", std::string(kChunkHead) + "4g\r\nWiki\r\n0\r\n\r\n",
         "HTTP - invalid chunk size"},
        {"nine digits overflow", std::string(kChunkHead) + "100000000\r\n",
         "HTTP - invalid chunk size"},
        {"empty size line", std::string(kChunkHead) + "\r\n", "HTTP - invalid chunk size"},
        {"size line CR without LF", std::string(kChunkHead) + "4\rXWiki\r\n",
         "HTTP - invalid chunk size line ending"},
        {"extension CR without LF", std::string(kChunkHead) + "4;a\rX", 
         "HTTP - invalid chunk size line ending"},
        {"data longer than size", std::string(kChunkHead) + "4\r\nWikiX\r\n",
         "HTTP - invalid chunk data"},
        {"data CR without LF", std::string(kChunkHead) + "4\r\nWiki\rX",
         "HTTP - invalid chunk data"},
        {"end CR without LF", std::string(kChunkHead) + "0\r\n\rX", "HTTP - invalid chunk trailer"},
        {"trailer CR without LF", std::string(kChunkHead) + "0\r\nA: b\rX",
         "HTTP - invalid chunk trailer"},
    };
    for (const SBadCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& splits : {std::vector<u32>{}, std::vector<u32>(c.response.size(), 1)}) {
            const SParseRun run = Parse(c.response, splits, false);
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.error, c.error);
        }
    }
}

TEST(HttpParse, HeadsTheMessageParserRejectsFailWithItsText) {
    const SParseRun run = Parse("HTTP/1.1 200 OK\r\nBad header line\r\n\r\n", {}, false);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error.rfind("Invalid HTTP response from server [", 0), 0u) << run.error;
    const SParseRun request = Parse("GET / HTTP/1.1\r\n\r\n", {}, false);
    EXPECT_FALSE(request.ok);
}

TEST(HttpParse, ABodyUpToTheCloseEndsOnlyWithTheClose) {
    const SParseRun open = Parse("HTTP/1.1 200 OK\r\n\r\nabc", {}, false);
    EXPECT_TRUE(open.ok);
    EXPECT_FALSE(open.done);
    EXPECT_EQ(open.state, u32(HTTP_PARSE_UNTIL_CLOSE));
    // A body by length cut short is not completed by the close.
    const SParseRun cut = Parse("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", {}, true);
    EXPECT_TRUE(cut.ok);
    EXPECT_FALSE(cut.done);
}

}  // namespace
