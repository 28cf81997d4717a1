// Fuzz target: the response reader (the head, then every body state) on any bytes after a few
// heads that lead into each state, fed whole and in pieces split by the input: both feeds must
// agree on the outcome and the body.
#include "Core/Platform/Error.h"
#include "Services/HttpRequest/HttpParse.h"
#include "Services/HttpRequest/HttpRequest.h"
#include "Services/InetMsg/InetMsg.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const s_heads[] = {
    "",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n",
    "HTTP/1.1 200 OK\r\n\r\n",
    "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\n\r\n",
};

class CFuzzSink final : public IHttpParseSink {
public:
    void OnPiece(CInetMsg* response, const void* data, u32 bytes, u32 flags) override {
        // Read the response as a notify would.
        (void)response->GetStatus();
        (void)response->GetReason();
        if (bytes)
            body.append(static_cast<const char*>(data), bytes);
        if (flags & HTTP_DATA_LAST)
            ++lasts;
    }
    std::string body;
    u32 lasts = 0;
};

struct SOutcome {
    bool ok = true;
    bool done = false;
    std::string body;
    u32 lasts = 0;
};

SOutcome Run(const std::string& text, u32 seed) {
    SOutcome outcome;
    CInetMsg* msg = CInetMsg::Create(4096, 16384);
    {
        CHttpResponseParser parser(msg);
        parser.Reset();
        CFuzzSink sink;
        u32 at = 0;
        u32 state = seed | 1;
        while (at < text.size() && outcome.ok && !parser.IsDone()) {
            u32 size = u32(text.size()) - at;
            if (seed) {
                state = state * 1103515245u + 12345u;
                size = 1 + (state >> 16) % size;
            }
            std::vector<u8> piece(text.begin() + at, text.begin() + at + size);
            u32 offset = 0;
            while (offset < size && outcome.ok && !parser.IsDone()) {
                u32 used = 0;
                outcome.ok = parser.Feed(piece.data() + offset, size - offset, &used, &sink);
                if (outcome.ok && !used)
                    std::abort();  // no progress on bytes left
                offset += used;
            }
            at += size;
        }
        if (outcome.ok)
            parser.FeedClose(&sink);
        outcome.done = parser.IsDone();
        outcome.body = sink.body;
        outcome.lasts = sink.lasts;
        if (outcome.lasts > 1 || (outcome.done && outcome.lasts != 1))
            std::abort();
    }
    delete msg;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (!size)
        return 0;
    const std::string text = std::string(s_heads[data[0] % (sizeof(s_heads) / sizeof(s_heads[0]))]) +
                             std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    const u32 seed = size > 1 ? data[1] : 0;
    const SOutcome whole = Run(text, 0);
    const SOutcome split = Run(text, seed | 0x100);
    if (whole.ok != split.ok || whole.done != split.done || whole.body != split.body)
        std::abort();
    return 0;
}
