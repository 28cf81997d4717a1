// Services/InetMsg/Testing/InetMsgTestSupport.h
// Helpers for the internet-message tests: feeding bytes whole or split, a text picture of a
// parsed message for comparisons, the serialised bytes of an out message, and running python3
// as an oracle. Test and benchmark programs only.
#pragma once

#include "Core/Basics/Str.h"
#include "Services/InetMsg/InetMsg.h"
#include "Services/InetMsg/InetMsgOut.h"
#include "Testing/Testing.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace InetTest {

// Standalone messages that go with their owner.
struct SMsgDelete {
    void operator()(CInetMsg* msg) const { delete msg; }
};
using MsgPtr = std::unique_ptr<CInetMsg, SMsgDelete>;
inline MsgPtr NewMsg() {
    return MsgPtr(CInetMsg::Create(INET_MSG_ROOM, INET_MSG_GROWTH));
}

struct SFeed {
    bool ok = false;
    bool complete = false;
    u32 used = 0;  // bytes of the input the message took (over every piece)
    std::string error;
};

// Feeds bytes in pieces that end at the given cut offsets (ascending), stopping at the first
// failure or at completion. The bytes are the caller's: they must outlive the message.
inline SFeed FeedPieces(CInetMsg* msg, std::string* bytes, const std::vector<u32>& cuts,
                        u32 limit = INET_FEED_BODY_LIMIT) {
    SFeed r;
    u8* data = reinterpret_cast<u8*>(bytes->data());
    const u32 size = u32(bytes->size());
    u32 at = 0;
    std::vector<u32> ends = cuts;
    ends.push_back(size);
    for (u32 end : ends) {
        if (end < at || end > size)
            continue;
        bool complete = false;
        u32 used = 0;
        r.ok = msg->Feed(&complete, &used, data + at, end - at, limit);
        if (!r.ok) {
            r.error = msg->GetError() ? msg->GetError() : "";
            return r;
        }
        r.used += used;
        if (complete) {
            r.complete = true;
            return r;
        }
        at = end;
    }
    return r;
}

inline SFeed FeedWhole(CInetMsg* msg, std::string* bytes, u32 limit = INET_FEED_BODY_LIMIT) {
    return FeedPieces(msg, bytes, {}, limit);
}

inline SFeed FeedBytewise(CInetMsg* msg, std::string* bytes) {
    std::vector<u32> cuts;
    for (u32 i = 1; i < bytes->size(); ++i)
        cuts.push_back(i);
    return FeedPieces(msg, bytes, cuts);
}

inline std::string Text(const char* text) {
    return text ? std::string(text) : std::string("(null)");
}

// Everything a parse gives, as one text: equal pictures mean equal messages.
inline std::string Picture(CInetMsg* msg) {
    std::string s;
    s += "protocol=" + Text(msg->GetProtocol()) + " " + std::to_string(msg->GetMajor()) + "." +
         std::to_string(msg->GetMinor());
    s += " method=" + Text(msg->GetMethod());
    s += " segments=";
    for (u32 i = 0; i < msg->GetSegmentCount(); ++i)
        s += "[" + std::string(msg->GetSegment(i), msg->GetSegmentLength(i)) + "]";
    s += " query=" + Text(msg->GetQuery()) + " fragment=" + Text(msg->GetFragment());
    s += " status=" + std::to_string(msg->GetStatus()) + " reason=" + Text(msg->GetReason());
    s += " txn=" + std::to_string(msg->GetTxnId()) + (msg->IsReply() ? "r" : "") +
         (msg->IsReplyR() ? "R" : "") + std::to_string(msg->GetReplyNumber()) +
         " timeout=" + std::to_string(msg->GetTimeout()) +
         " flags=" + std::to_string(msg->GetTxnFlags());
    s += " length=" + std::to_string(msg->GetContentLength());
    for (InetHeader* h = msg->FirstHeader(); h; h = h->Next()) {
        s += " {" + std::string(h->Name(), h->NameLength()) + ":";
        for (InetValue* v = h->FirstValue(); v; v = v->Next())
            s += "<" + std::string(v->Text(), v->Length()) + ">";
        s += "}";
    }
    if (msg->IsComplete()) {
        const char* body = msg->GetBodyText();
        s += " body=" + (body ? std::string(body, msg->GetBodyLength()) : std::string("(null)"));
    }
    return s;
}

// The serialised bytes of a closed out message, through its ranges.
inline std::string Bytes(CInetMsgOut* out) {
    u32 count = 0;
    const ChunkedBufferPiece* pieces = out->GetAllBuffers(&count);
    std::string s;
    for (u32 i = 0; i < count; ++i)
        s.append(reinterpret_cast<const char*>(pieces[i].data), pieces[i].length);
    return s;
}

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

inline std::string Unhex(const std::string& hex) {
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

// Runs python3 on script with input on standard input; false when it cannot run or fails.
inline bool RunPython(const Testing::CTempDir& dir, const std::string& script,
                      const std::string& input, std::string* output) {
    static int s_counter;
    const std::string base = "py" + std::to_string(++s_counter);
    dir.WriteFile(base + ".py", script);
    dir.WriteFile(base + ".in", input);
    const std::string command = std::string(Testing::Python3()) + " '" + dir.File(base + ".py") + "' < '" +
                                dir.File(base + ".in") + "' > '" + dir.File(base + ".out") +
                                "' 2> '" + dir.File(base + ".err") + "'";
    const int status = std::system(command.c_str());
    *output = dir.ReadFile(base + ".out");
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *output += dir.ReadFile(base + ".err");
        return false;
    }
    return true;
}

// The lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace InetTest
