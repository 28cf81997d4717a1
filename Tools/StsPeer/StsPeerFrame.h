// Tools/StsPeer/StsPeerFrame.h
// A minimal STS/HTTP message reader and writer of its own for the peer program, on blocking
// sockets: independent of the client's message layer so that a misreading shared by both of the
// client's sides shows against it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace StsPeer {

struct Message {
    std::string startLine;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as received
    std::string body;
    std::string raw;

    // The first value of a header (name compared ignoring case), or null.
    const std::string* Find(const std::string& name) const;
    bool IsRequest() const { return startLine.rfind("STS/", 0) != 0 && startLine.rfind("HTTP/", 0) != 0; }
    std::string Path() const;  // the request target
    // The transaction header "s": id, reply mark and number, timeout.
    unsigned TxnId() const;
    unsigned Timeout() const;
};

// Reads one message from a blocking socket, keeping extra bytes in pending. False at the end of
// the stream or on malformed framing (the head ends at the blank line; "l" or "Content-Length"
// gives the body's length).
bool ReadMessage(int fd, std::string* pending, Message* out);
bool WriteAll(int fd, const std::string& bytes);
// "\r" and "\n" written as the escapes "\\r" and "\\n" in arguments become the bytes.
std::string Unescape(const std::string& text);
std::string Escape(const std::string& text);

}  // namespace StsPeer
