// Services/HttpRequest/HttpParse.h
// The response reader of one connection: the head through the internet-message parser, then the
// body by length, by chunked coding or up to the server's close. Private to the module (the
// connections and the fuzz target use it). One thread at a time; received bytes never assert.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

class CInetMsg;

enum EHttpParseState : u32 {
    HTTP_PARSE_HEAD = 0,
    HTTP_PARSE_BODY = 1,
    HTTP_PARSE_CHUNK_SIZE = 2,
    HTTP_PARSE_CHUNK_EXT = 3,
    HTTP_PARSE_CHUNK_SIZE_LF = 4,
    HTTP_PARSE_CHUNK_DATA = 5,
    HTTP_PARSE_CHUNK_DATA_CR = 6,
    HTTP_PARSE_CHUNK_DATA_LF = 7,
    HTTP_PARSE_TRAILER_START = 8,
    HTTP_PARSE_TRAILER = 9,
    HTTP_PARSE_TRAILER_LF = 10,
    HTTP_PARSE_END_LF = 11,
    HTTP_PARSE_UNTIL_CLOSE = 12,  // a body with neither a length nor chunks: up to the close
    HTTP_PARSE_DONE = 13,
    HTTP_PARSE_FAILED = 14,
};

constexpr u32 HTTP_CHUNK_SIZE_DIGITS = 8;

class IHttpParseSink {
public:
    virtual void OnPiece(CInetMsg* response, const void* data, u32 bytes, u32 flags) = 0;

protected:
    ~IHttpParseSink() = default;
};

class CHttpResponseParser {
public:
    explicit CHttpResponseParser(CInetMsg* response) : m_response(response) {}

    // Empties the response and starts a new head.
    void Reset();
    // Consumes bytes up to the end of one response (*used tells how many). False on a malformed
    // response, with ErrorText set (the log line). The bytes may be rewritten.
    bool Feed(const u8* data, u32 bytes, u32* used, IHttpParseSink* sink);
    // The server closed the connection: true when that ends the body (a body up to the close),
    // which then gets its last piece.
    bool FeedClose(IHttpParseSink* sink);

    u32 State() const { return m_state; }
    bool IsDone() const { return m_state == HTTP_PARSE_DONE; }
    // The response asks for the connection to end after it ("Connection: close", HTTP/1.0
    // without keep-alive, or a body read up to the close).
    bool WantsClose() const { return m_close; }
    const char* ErrorText() const { return m_error; }
    CInetMsg* Response() const { return m_response; }

private:
    bool Fail(const char* text);
    bool HeadDone(IHttpParseSink* sink);

    CInetMsg* m_response;
    TArray<u8> m_scratch;  // the head's bytes while the response refers to them
    u32 m_state = HTTP_PARSE_HEAD;
    u32 m_remaining = 0;
    u32 m_digits = 0;
    bool m_close = false;
    const char* m_error = nullptr;
    char m_errorText[400] = {};
};
