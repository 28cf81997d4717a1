// Services/InetMsg/InetMsgBench.cpp
// Feed on 1 KiB and 64 KiB STS requests, in one piece and in 1-byte pieces, and the writer
// building the same messages; a plain copy of the bytes is the yardstick. Bytes per second are
// of the whole message.
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Headers as a portal request carries them, then an XML-ish body up to the total size.
struct SMessage {
    std::string bytes;
    std::string body;
};

const char* const s_headers[][2] = {
    {"t", "portal@example.net"},
    {"f", "client;game=5"},
    {"c", "text/xml"},
    {"i", "0F2C9A11-77B3-4D1E-9A0B-3C5D6E7F8091"},
};

SMessage MakeMessage(u32 total) {
    SMessage m;
    std::string head = "P /Portal/Login STS/1.0\r\ns:12345;timeout=30000\r\n";
    for (const auto& h : s_headers)
        head += std::string(h[0]) + ":" + h[1] + "\r\n";
    // The length line's digits depend on the body size: settle them first.
    u32 bodyBytes = 0;
    for (int i = 0; i < 3; ++i) {
        const u32 headBytes = u32(head.size() + 2 + std::to_string(bodyBytes).size() + 2 + 2);
        bodyBytes = total - headBytes;
    }
    std::string body = "<Request>\n";
    while (body.size() + 30 < bodyBytes)
        body += "  <Item id=\"42\">value</Item>\n";
    body.resize(bodyBytes - 11, ' ');
    body += "</Request>\n";
    m.body = body;
    m.bytes = head + "l:" + std::to_string(body.size()) + "\r\n\r\n" + body;
    return m;
}

const SMessage& Message(u32 total) {
    static const SMessage small = MakeMessage(1024);
    static const SMessage large = MakeMessage(65536);
    return total == 1024 ? small : large;
}

void FeedBench(benchmark::State& state, u32 piece) {
    const SMessage& m = Message(u32(state.range(0)));
    std::vector<u8> bytes(m.bytes.begin(), m.bytes.end());
    CInetMsg* msg = CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH);
    for (auto _ : state) {
        msg->Reset();
        bool complete = false;
        u32 at = 0;
        const u32 size = u32(bytes.size());
        while (!complete && at < size) {
            const u32 n = piece && piece < size - at ? piece : size - at;
            u32 used = 0;
            if (!msg->Feed(&complete, &used, bytes.data() + at, n)) {
                state.SkipWithError("parse failed");
                break;
            }
            at += n;
        }
        if (!complete)
            state.SkipWithError("incomplete");
        benchmark::DoNotOptimize(msg->GetBodyLength());
    }
    delete msg;
    state.SetBytesProcessed(i64(state.iterations()) * i64(bytes.size()));
}

void BM_FeedWhole(benchmark::State& state) {
    FeedBench(state, 0);
}

void BM_FeedBytewise(benchmark::State& state) {
    FeedBench(state, 1);
}

// Builds the message as a client does and takes its ranges for a gathered send.
void BM_Write(benchmark::State& state) {
    const SMessage& m = Message(u32(state.range(0)));
    u32 total = 0;
    for (auto _ : state) {
        CInetMsgOut out(0);
        out.StartRequest("Login", "Portal");
        for (const auto& h : s_headers)
            out.HeaderText(h[0][0], h[1]);
        out.WriteBody(m.body.data(), u32(m.body.size()));
        out.EndHead();
        out.SetTxnRequest(12345, 30000);
        u32 count = 0;
        benchmark::DoNotOptimize(out.GetAllBuffers(&count));
        total = out.TotalBytes();
    }
    if (total != m.bytes.size())
        state.SkipWithError("the writer made another message");
    state.SetBytesProcessed(i64(state.iterations()) * i64(m.bytes.size()));
}

void BM_Copy(benchmark::State& state) {
    const SMessage& m = Message(u32(state.range(0)));
    std::vector<char> target(m.bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), m.bytes.data(), m.bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(m.bytes.size()));
}

BENCHMARK(BM_Copy)->Arg(1024)->Arg(65536);
BENCHMARK(BM_FeedWhole)->Arg(1024)->Arg(65536);
BENCHMARK(BM_FeedBytewise)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Write)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
