// Fuzz target: the parser on any bytes, fed whole and in random pieces (the same outcome is
// required), then every reader of the message, and the writer on what was parsed.
#include "Core/Basics/Mem.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Error.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct SMsgDelete {
    void operator()(CInetMsg* msg) const { delete msg; }
};
using MsgPtr = std::unique_ptr<CInetMsg, SMsgDelete>;

// Start lines that put the bytes after them into the interesting states.
const char* const s_prefixes[] = {"", "P /a/b STS/1.0\r\n", "STS/1.0 200 OK\r\n",
                                  "GET /x?y#z HTTP/1.1\r\n", "HTTP/1.1 200 OK\r\n"};

struct SResult {
    bool ok;
    bool complete;
    u32 used;
    std::vector<char> error;
};

// Feeds copy (which the message refers to) in pieces whose sizes come from seed.
SResult Feed(CInetMsg* msg, std::vector<u8>& copy, u32 seed) {
    SResult r{true, false, 0, {}};
    u32 at = 0;
    u32 state = seed | 1;
    const u32 size = u32(copy.size());
    while (true) {
        u32 piece = size - at;
        if (seed) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const u32 limit = (state & 1) ? 4 : 300;
            piece = piece < limit ? piece : 1 + (state >> 8) % limit;
        }
        bool complete = false;
        u32 used = 0;
        r.ok = msg->Feed(&complete, &used, copy.data() + at, piece);
        if (!r.ok) {
            const char* e = msg->GetError();
            r.error.assign(e, e + std::strlen(e));
            return r;
        }
        r.used += used;
        at += piece;
        if (complete || at >= size) {
            r.complete = complete;
            return r;
        }
    }
}

void ReadEverything(CInetMsg* msg) {
    volatile u32 sink = 0;
    for (InetHeader* h = msg->FirstHeader(); h; h = h->Next()) {
        sink = sink + u32(std::strlen(msg->JoinValues(h)));
        for (InetValue* v = h->FirstValue(); v; v = v->Next()) {
            sink = sink + u32(msg->GetParamInt(v, "q", 0));
            for (const InetParam* p = msg->GetParam(v, nullptr); p; p = p->Next())
                sink = sink + p->NameLength() + p->ValueLength();
        }
        sink = sink + (msg->FindHeader(h->Name(), h->NameLength()) ? 1 : 0);
    }
    sink = sink + u32(std::strlen(msg->GetPath())) + u32(std::strlen(msg->GetExtension("")));
    sink = sink + (IsXmlBody(msg, true) ? 1 : 0);
    TArray<char> text;
    FormatSummary(&text, msg);
    sink = sink + text.Count();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ErrorShutdown();
    std::signal(SIGABRT, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 2 || size > 200000)
        return 0;
    const char* prefix = s_prefixes[data[0] % 5];
    const u32 seed = data[1];
    std::vector<u8> bytes(prefix, prefix + std::strlen(prefix));
    bytes.insert(bytes.end(), data + 2, data + size);

    std::vector<u8> wholeCopy = bytes;
    MsgPtr whole(CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH));
    const SResult a = Feed(whole.get(), wholeCopy, 0);
    std::vector<u8> splitCopy = bytes;
    MsgPtr split(CInetMsg::Create(512, 1024));
    const SResult b = Feed(split.get(), splitCopy, seed);
    if (a.ok != b.ok || a.complete != b.complete || a.error != b.error ||
        (a.ok && a.used != b.used))
        __builtin_trap();
    if (!a.complete)
        return 0;

    ReadEverything(split.get());
    // An unchanged message goes out as it came.
    {
        CInetMsgOut out(whole.get(), whole->IsHttp() ? u32(INET_OUT_HTTP) : 0u);
        std::vector<u8> written(out.TotalBytes());
        if (out.CopyTo(written.data(), u32(written.size())) != a.used ||
            std::memcmp(written.data(), wholeCopy.data(), a.used))
            __builtin_trap();
    }
    // Read and converted, it is written afresh and parses again.
    whole->GetXml();
    ReadEverything(whole.get());
    TArray<char> log;
    FormatForLog(&log, whole.get(), "fuzz", 2);
    for (u32 flags : {0u, u32(INET_OUT_HTTP)}) {
        CInetMsgOut out(whole.get(), flags);
        if (!out.CheckSize(nullptr))
            continue;
        std::vector<u8> written(out.TotalBytes());
        out.CopyTo(written.data(), u32(written.size()));
        MsgPtr again(CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH));
        bool complete = false;
        u32 used = 0;
        if (!again->Feed(&complete, &used, written.data(), u32(written.size())) || !complete ||
            used != written.size())
            __builtin_trap();
    }
    return 0;
}
