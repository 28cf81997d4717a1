// Services/HttpRequest/HttpParse.cpp
#include "Services/HttpRequest/HttpParse.h"

#include "Core/Basics/Str.h"
#include "Services/HttpRequest/HttpRequest.h"
#include "Services/InetMsg/InetMsg.h"

#include <cstring>

namespace {

int HexValue(u8 c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether a list header holds the token (case ignored); values may carry blanks around commas.
bool HeaderHasToken(CInetMsg* msg, const char* name, const char* token) {
    for (InetValue* value = msg->FirstValue(name); value; value = value->Next()) {
        const char* text = value->Text();
        u32 length = value->Length();
        u32 start = 0;
        while (start <= length) {
            u32 end = start;
            while (end < length && text[end] != ',')
                ++end;
            u32 a = start;
            u32 b = end;
            while (a < b && (text[a] == ' ' || text[a] == '\t'))
                ++a;
            while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t'))
                --b;
            const u32 tokenLength = StrLen(token);
            if (b - a == tokenLength && !StrCmpI(text + a, token, tokenLength))
                return true;
            start = end + 1;
        }
    }
    return false;
}

}  // namespace

void CHttpResponseParser::Reset() {
    m_response->Reset();
    m_state = HTTP_PARSE_HEAD;
    m_remaining = 0;
    m_digits = 0;
    m_close = false;
    m_error = nullptr;
}

bool CHttpResponseParser::Fail(const char* text) {
    m_state = HTTP_PARSE_FAILED;
    m_error = text;
    return false;
}

bool CHttpResponseParser::HeadDone(IHttpParseSink* sink) {
    CInetMsg* msg = m_response;
    const u32 status = msg->GetStatus();
    if (!status || !msg->IsHttp())
        return Fail("Invalid HTTP response from server [not a response]");
    if (status < 200) {
        // An interim reply: the real one follows on the same connection.
        msg->Reset();
        m_state = HTTP_PARSE_HEAD;
        return true;
    }

    const bool http10 = msg->GetMajor() == 1 && msg->GetMinor() == 0;
    m_close = HeaderHasToken(msg, "Connection", "close") ||
              (http10 && !HeaderHasToken(msg, "Connection", "keep-alive"));

    const bool chunked = HeaderHasToken(msg, "Transfer-Encoding", "chunked");

    const bool noBody = status == 204 || status == 304;
    if (noBody) {
        m_state = HTTP_PARSE_DONE;
        m_remaining = 0;
    } else if (chunked) {
        m_state = HTTP_PARSE_CHUNK_SIZE;
        m_remaining = 0;
        m_digits = 0;
    } else if (msg->HasContentLength()) {
        m_remaining = msg->GetContentLength();
        m_state = m_remaining ? HTTP_PARSE_BODY : HTTP_PARSE_DONE;
    } else {
        // Neither a length nor chunks: the body ends when the server closes, and the
        // connection cannot carry another response.
        m_state = HTTP_PARSE_UNTIL_CLOSE;
        m_close = true;
    }
    sink->OnPiece(msg, nullptr, 0,
                  u32(HTTP_DATA_FIRST) | (m_state == HTTP_PARSE_DONE ? u32(HTTP_DATA_LAST) : 0u));
    return true;
}

bool CHttpResponseParser::Feed(const u8* data, u32 bytes, u32* used, IHttpParseSink* sink) {
    *used = 0;
    if (m_state == HTTP_PARSE_FAILED)
        return false;
    u32 at = 0;
    while (at < bytes && m_state != HTTP_PARSE_DONE) {
        const u8* p = data + at;
        const u32 left = bytes - at;
        switch (m_state) {
        case HTTP_PARSE_HEAD: {
            // The response keeps pointers into a head that arrives whole, so it is parsed from
            // a copy that stays put until the next response.
            m_scratch.SetCount(left);
            std::memcpy(m_scratch.Ptr(), p, left);
            bool complete = false;
            u32 taken = 0;
            if (!m_response->ParseHead(&complete, &taken, m_scratch.Ptr(), left)) {
                const char* reason = m_response->GetError();
                StrPrintf(m_errorText, sizeof(m_errorText),
                          "Invalid HTTP response from server [%s]", reason ? reason : "");
                return Fail(m_errorText);
            }
            if (!complete) {
                at = bytes;
                break;
            }
            at += taken;
            if (!HeadDone(sink))
                return false;
            if (m_state == HTTP_PARSE_HEAD && at < bytes) {
                // After an interim reply: the rest is parsed from the caller's bytes again.
                continue;
            }
            break;
        }
        case HTTP_PARSE_BODY: {
            const u32 take = left < m_remaining ? left : m_remaining;
            m_remaining -= take;
            at += take;
            if (!m_remaining)
                m_state = HTTP_PARSE_DONE;
            sink->OnPiece(m_response, p, take, m_remaining ? 0u : u32(HTTP_DATA_LAST));
            break;
        }
        case HTTP_PARSE_UNTIL_CLOSE:
            at = bytes;
            sink->OnPiece(m_response, p, left, 0);
            break;
        case HTTP_PARSE_CHUNK_SIZE: {
            const u8 c = *p;
            ++at;
            const int digit = HexValue(c);
            if (digit >= 0) {
                if (++m_digits > HTTP_CHUNK_SIZE_DIGITS)
                    return Fail("HTTP - invalid chunk size");
                m_remaining = (m_remaining << 4) | u32(digit);
            } else if (m_digits && (c == ';' || c == ' ')) {
                m_state = HTTP_PARSE_CHUNK_EXT;
            } else if (m_digits && c == '\r') {
                m_state = HTTP_PARSE_CHUNK_SIZE_LF;
            } else {
                return Fail("HTTP - invalid chunk size");
            }
            break;
        }
        case HTTP_PARSE_CHUNK_EXT:
            if (*p == '\r')
                m_state = HTTP_PARSE_CHUNK_SIZE_LF;
            ++at;
            break;
        case HTTP_PARSE_CHUNK_SIZE_LF:
            if (*p != '\n')
                return Fail("HTTP - invalid chunk size line ending");
            ++at;
            m_digits = 0;
            m_state = m_remaining ? HTTP_PARSE_CHUNK_DATA : HTTP_PARSE_TRAILER_START;
            break;
        case HTTP_PARSE_CHUNK_DATA: {
            const u32 take = left < m_remaining ? left : m_remaining;
            m_remaining -= take;
            at += take;
            if (!m_remaining)
                m_state = HTTP_PARSE_CHUNK_DATA_CR;
            sink->OnPiece(m_response, p, take, 0);
            break;
        }
        case HTTP_PARSE_CHUNK_DATA_CR:
        case HTTP_PARSE_CHUNK_DATA_LF:
            if (*p != (m_state == HTTP_PARSE_CHUNK_DATA_CR ? '\r' : '\n'))
                return Fail("HTTP - invalid chunk data");
            ++at;
            m_state = m_state == HTTP_PARSE_CHUNK_DATA_CR ? HTTP_PARSE_CHUNK_DATA_LF
                                                          : HTTP_PARSE_CHUNK_SIZE;
            break;
        case HTTP_PARSE_TRAILER_START:
            m_state = *p == '\r' ? HTTP_PARSE_END_LF : HTTP_PARSE_TRAILER;
            ++at;
            break;
        case HTTP_PARSE_TRAILER:
            if (*p == '\r')
                m_state = HTTP_PARSE_TRAILER_LF;
            ++at;
            break;
        case HTTP_PARSE_TRAILER_LF:
            if (*p != '\n')
                return Fail("HTTP - invalid chunk trailer");
            ++at;
            m_state = HTTP_PARSE_TRAILER_START;
            break;
        case HTTP_PARSE_END_LF:
            if (*p != '\n')
                return Fail("HTTP - invalid chunk trailer");
            ++at;
            m_state = HTTP_PARSE_DONE;
            sink->OnPiece(m_response, nullptr, 0, HTTP_DATA_LAST);
            break;
        default:
            return Fail("HTTP - invalid parse state");
        }
    }
    *used = at;
    return true;
}

bool CHttpResponseParser::FeedClose(IHttpParseSink* sink) {
    if (m_state != HTTP_PARSE_UNTIL_CLOSE)
        return false;
    m_state = HTTP_PARSE_DONE;
    sink->OnPiece(m_response, nullptr, 0, HTTP_DATA_LAST);
    return true;
}
