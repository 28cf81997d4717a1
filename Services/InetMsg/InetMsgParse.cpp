// Services/InetMsg/InetMsgParse.cpp
// The parser: received bytes, fed in pieces of any size, become a CInetMsg.
//
// Index
//   [Errors]     the error text and its snippet
//   [Feed]       Feed, the head stage (line framing, folding, accumulation) and the body stage
//   [Head]       the start line and the header lines of a complete head text
//   [Whole]      the whole-buffer parses
//
// The head stage runs byte by byte over the caller's bytes until the blank line. A head that
// ends within one call is parsed where it lies; otherwise its pieces are accumulated in the heap
// array, and the body follows them there when it too arrives in pieces. Every check is made at a
// fixed offset of the message, so any split of the same bytes gives the same result.
#include "Services/InetMsg/InetMsg.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Services/ChunkedBuffer/ChunkedBuffer.h"
#include "Services/InetMsg/InetUrl.h"

namespace {

constexpr u32 SNIPPET_BYTES = 50;
constexpr u32 STATUS_LINE_LIMIT = 200;
constexpr u32 TARGET_LIMIT = 2048;
constexpr u32 METHOD_LIMIT = 10;
const char s_sts[] = "STS/1.0";
const char s_empty[1] = {0};

// Check numbers: each names one condition of the parser.
enum : u32 {
    CHECK_BODY_LIMIT = 1058,
    CHECK_LINE_CONTROL = 1091,
    CHECK_CR_LF = 1099,
    CHECK_LINE_START_CONTROL = 1122,
    CHECK_BLANK_LF = 1133,
    CHECK_HEAD_DONE = 1156,
    CHECK_HEAD_LIMIT = 1161,
    CHECK_BODY_STATE = 1251,
    CHECK_NAME_CR = 1362,
    CHECK_NAME_COLON = 1366,
    CHECK_LENGTH_TWICE = 1375,
    CHECK_LENGTH_TEXT = 1379,
    CHECK_TXN_BYTE = 1392,
    CHECK_TXN_LF = 1414,
    CHECK_LIST_QUOTE = 1454,
    CHECK_LIST_QUOTE_READ = 1460,
    CHECK_LIST_INNER_QUOTE = 1475,
    CHECK_STATUS_SPACE = 1505,
    CHECK_STATUS_CODE = 1511,
    CHECK_CODE_SPACE = 1513,
    CHECK_STATUS_LINE = 1520,
    CHECK_METHOD_SPACE = 1534,
    CHECK_METHOD_LENGTH = 1537,
    CHECK_TARGET_SLASH = 1540,
    CHECK_PATH_ESCAPE = 1561,
    CHECK_PATH_BYTE = 1566,
    CHECK_QUERY_CR = 1609,
    CHECK_QUERY_LENGTH = 1613,
    CHECK_FRAGMENT_CR = 1621,
    CHECK_FRAGMENT_LENGTH = 1625,
    CHECK_VERSION = 1632,
    CHECK_REQUEST_END = 1634,
};

bool IsBlank(u8 c) {
    return c == ' ' || c == '\t';
}

bool IsDigit(u8 c) {
    return c >= '0' && c <= '9';
}

bool IsHex(u8 c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

u32 HexValue(u8 c) {
    return c <= '9' ? u32(c - '0') : u32((c | 0x20) - 'a' + 10);
}

// Decimal digits at *p; false (with *p at the digit that overflowed) when the value does not fit
// 32 bits. No digits give 0.
bool Digits(const u8* s, u32* p, u32* value) {
    u64 v = 0;
    while (IsDigit(s[*p])) {
        v = v * 10 + u32(s[*p] - '0');
        if (v > 0xFFFFFFFFull)
            return false;
        ++*p;
    }
    *value = u32(v);
    return true;
}

bool StartsWith(const u8* s, const char* literal) {
    for (; *literal; ++s, ++literal) {
        if (*s != u8(*literal))
            return false;
    }
    return true;
}

}  // namespace

// [Errors] --------------------------------------------------------------------------------------

bool CInetMsg::Fail(u32 check, u32 offset, const SSource& source) {
    m_failed = true;
    char prefix[INET_ERROR_PREFIX_BYTES];
    const int n = StrPrintf(prefix, arrsize(prefix),
                            "InetMsg {char %u}: parsing error, line %u, last char of {", offset,
                            check);
    u8 memory[256];
    CChunkedBuffer text(sizeof(memory), memory, 0);
    text.Write(prefix, u32(n));
    // The bytes before and including the offending one that the source still holds.
    const u32 available = source.firstBytes + source.secondBytes;
    u32 count = offset < SNIPPET_BYTES ? offset : SNIPPET_BYTES;
    if (offset >= available)
        count = 0;
    char snippet[SNIPPET_BYTES];
    for (u32 i = 0; i < count; ++i)
        snippet[i] = char(source.At(offset + 1 - count + i));
    // Form encoding stops at a zero byte: encode byte by byte so the rest still shows.
    for (u32 i = 0; i < count; ++i) {
        if (snippet[i])
            UrlFormEncode(&text, snippet + i, 1);
        else
            text.Write("%00", 3);
    }
    text.PutByte('}');
    m_error = PoolCopy(text.Flatten(), text.Bytes());
    return false;
}

// [Feed] ----------------------------------------------------------------------------------------

bool CInetMsg::Feed(bool* complete, u32* used, u8* data, u32 length, u32 bodyLimit) {
    ASSERT(complete && used);
    ASSERT(data || !length);
    if (!complete || !used || (!data && length))
        return false;
    *complete = false;
    *used = 0;
    if (m_failed)
        return false;
    if (bodyLimit > INET_WHOLE_BODY_LIMIT)
        bodyLimit = INET_WHOLE_BODY_LIMIT;
    u32 headUsed = 0;
    if (m_state < INET_PARSE_HEAD_DONE) {
        bool headDone = false;
        if (!HeadStage(&headDone, &headUsed, data, length))
            return false;
        if (!headDone) {
            *used = length;
            return true;
        }
    }
    if (m_contentLength > bodyLimit) {
        const SSource source{m_rawHead, m_rawHead ? m_headBytes : 0, nullptr, 0};
        return Fail(CHECK_BODY_LIMIT, m_headBytes - 1, source);
    }
    u32 bodyUsed = 0;
    if (!BodyStage(&bodyUsed, data + headUsed, length - headUsed))
        return false;
    *used = headUsed + bodyUsed;
    *complete = m_state == INET_PARSE_COMPLETE;
    return true;
}

bool CInetMsg::ParseHead(bool* complete, u32* used, u8* data, u32 length) {
    ASSERT(complete && used);
    ASSERT(data || !length);
    if (!complete || !used || (!data && length))
        return false;
    *complete = false;
    *used = 0;
    if (m_failed)
        return false;
    return HeadStage(complete, used, data, length);
}

bool CInetMsg::HeadStage(bool* complete, u32* used, u8* data, u32 length) {
    if (m_state >= INET_PARSE_HEAD_DONE)
        return Fail(CHECK_HEAD_DONE, m_headBytes, SSource{nullptr, 0, nullptr, 0});
    // Bytes of earlier calls lie in the heap array, this call's in data.
    const u32 base = m_headBytes;
    const SSource source{m_heap.Ptr(), base, data, length};
    u32 state = m_state;
    for (u32 i = 0; i < length; ++i) {
        const u8 c = data[i];
        const u32 offset = base + i;
        switch (state) {
        case INET_PARSE_LINE:
            if (c == '\r')
                state = INET_PARSE_CR;
            else if (c < 0x20 && c != '\t')
                return Fail(CHECK_LINE_CONTROL, offset, source);
            break;
        case INET_PARSE_CR:
            if (c != '\n')
                return Fail(CHECK_CR_LF, offset, source);
            state = INET_PARSE_LINE_START;
            break;
        case INET_PARSE_LINE_START:
            if (c == '\r') {
                state = INET_PARSE_BLANK_CR;
            } else if (c == ' ' || c == '\t') {
                // A folded line: its line end becomes two spaces wherever it lies.
                for (u32 at = offset - 2; at < offset; ++at) {
                    if (at < base)
                        m_heap[at] = ' ';
                    else
                        data[at - base] = ' ';
                }
                state = INET_PARSE_LINE;
            } else if (c < 0x20) {
                return Fail(CHECK_LINE_START_CONTROL, offset, source);
            } else {
                state = INET_PARSE_LINE;
            }
            break;
        case INET_PARSE_BLANK_CR: {
            if (c != '\n')
                return Fail(CHECK_BLANK_LF, offset, source);
            u8* text;
            if (!base) {
                text = data;
                m_headInPlace = true;
            } else {
                m_heap.Add(data, i + 1);
                text = m_heap.Ptr();
                m_headInPlace = false;
            }
            m_headBytes = offset + 1;
            m_state = INET_PARSE_BLANK_CR;
            if (!ParseHeadText(text, m_headBytes))
                return false;
            m_state = INET_PARSE_HEAD_DONE;
            *used = i + 1;
            *complete = true;
            return true;
        }
        default:
            break;
        }
        if (offset + 1 >= INET_HEAD_LIMIT)
            return Fail(CHECK_HEAD_LIMIT, offset, source);
    }
    m_heap.Add(data, length);
    m_headBytes = base + length;
    m_state = state;
    *used = length;
    return true;
}

bool CInetMsg::BodyStage(u32* used, u8* data, u32 length) {
    *used = 0;
    if (m_state == INET_PARSE_HEAD_DONE) {
        m_total = m_headBytes + m_contentLength;
        m_bodyReceived = 0;
        if (length < m_contentLength) {
            // The body cannot be referred to in place: it is gathered in a buffer of its own.
            const u32 bytes = m_contentLength + 1;
            if (m_headInPlace) {
                m_rawHead = nullptr;
                m_bodyBuffer = static_cast<u8*>(m_pool.Allocate(bytes, 0, 1));
            } else {
                m_heap.SetCount(m_headBytes + bytes);
                m_rawHead = m_heap.Ptr();
                m_bodyBuffer = m_heap.Ptr() + m_headBytes;
            }
            m_bodyBuffer[m_contentLength] = 0;
            m_state = INET_PARSE_BODY;
        }
    }
    if (m_state == INET_PARSE_BODY) {
        const u32 rest = m_contentLength - m_bodyReceived;
        if (length < rest) {
            MemCopy(m_bodyBuffer + m_bodyReceived, data, length);
            m_bodyReceived += length;
            *used = length;
            return true;
        }
        MemCopy(m_bodyBuffer + m_bodyReceived, data, rest);
        m_bodyReceived = m_contentLength;
        m_body = m_bodyBuffer;
        m_rawMessage = m_headInPlace ? nullptr : m_heap.Ptr();
        *used = rest;
    } else if (m_state == INET_PARSE_HEAD_DONE) {
        m_body = data ? data : reinterpret_cast<u8*>(const_cast<char*>(s_empty));
        m_bodyReceived = m_contentLength;
        if (m_headInPlace && m_rawHead && m_rawHead + m_headBytes == data)
            m_rawMessage = m_rawHead;
        else if (!m_headInPlace && !m_contentLength)
            m_rawMessage = m_heap.Ptr();
        else
            m_rawMessage = nullptr;
        *used = m_contentLength;
    } else {
        return Fail(CHECK_BODY_STATE, m_total, SSource{nullptr, 0, nullptr, 0});
    }
    m_rawBody = m_body;
    m_received = true;
    m_bodyWritable = true;
    m_bodyPrepared = false;
    m_bodyText = nullptr;
    m_bodyLength = 0;
    m_xmlRoot = nullptr;
    m_xmlParsed = false;
    m_state = INET_PARSE_COMPLETE;
    return true;
}

// [Head] ----------------------------------------------------------------------------------------

bool CInetMsg::ParseVersion(const u8* s, u32* cursor) {
    u32 p = *cursor;
    if (StartsWith(s + p, s_sts)) {
        m_protocol = s_sts;
        m_major = 1;
        m_minor = 0;
        *cursor = p + 7;
        return true;
    }
    if (!StartsWith(s + p, "HTTP/"))
        return false;
    u32 q = p + 5;
    u32 major = 0;
    u32 minor = 0;
    if (!IsDigit(s[q]) || !Digits(s, &q, &major) || major != 1 || s[q] != '.')
        return false;
    ++q;
    if (!IsDigit(s[q]) || !Digits(s, &q, &minor))
        return false;
    m_protocol = PoolCopy(s + p, q - p);
    m_major = 1;
    m_minor = minor;
    *cursor = q;
    return true;
}

bool CInetMsg::ParseStartLine(const u8* s, u32* cursor, const SSource& source) {
    u32 p = 0;
    if (ParseVersion(s, &p)) {
        // Status line.
        if (s[p] != ' ')
            return Fail(CHECK_STATUS_SPACE, p, source);
        ++p;
        u32 code = 0;
        if (!Digits(s, &p, &code))
            return Fail(CHECK_STATUS_CODE, p, source);
        if (IsHttp() && (code < 100 || code > 999))
            return Fail(CHECK_STATUS_CODE, p ? p - 1 : 0, source);
        if (s[p] != ' ')
            return Fail(CHECK_CODE_SPACE, p, source);
        ++p;
        const u32 reasonStart = p;
        while (s[p] != '\r')
            ++p;
        if (p >= STATUS_LINE_LIMIT)
            return Fail(CHECK_STATUS_LINE, p, source);
        m_status = code;
        m_reason = PoolCopy(s + reasonStart, p - reasonStart);
        *cursor = p + 2;
        return true;
    }

    // Request line.
    u32 p0 = p;
    while (s[p] >= 'A' && s[p] <= 'Z')
        ++p;
    if (s[p] != ' ')
        return Fail(CHECK_METHOD_SPACE, p, source);
    if (p - p0 > METHOD_LIMIT)
        return Fail(CHECK_METHOD_LENGTH, p0 + METHOD_LIMIT, source);
    m_method = PoolCopy(s + p0, p - p0);
    ++p;
    if (s[p] != '/')
        return Fail(CHECK_TARGET_SLASH, p, source);
    const u32 targetStart = p;

    TArray<char> segment;
    bool lastWasDot = false;
    do {
        ++p;  // the "/"
        segment.Shrink(0);
        for (;;) {
            const u8 c = s[p];
            if (g_inetUrlClass[c] & INET_URL_PCHAR) {
                segment.Add(char(c));
                ++p;
            } else if (c == '%') {
                if (!IsHex(s[p + 1]))
                    return Fail(CHECK_PATH_ESCAPE, p + 1, source);
                if (!IsHex(s[p + 2]))
                    return Fail(CHECK_PATH_ESCAPE, p + 2, source);
                segment.Add(char(HexValue(s[p + 1]) << 4 | HexValue(s[p + 2])));
                p += 3;
            } else if ((g_inetUrlClass[c] & INET_URL_GEN_DELIM) || c == ' ') {
                break;
            } else {
                return Fail(CHECK_PATH_BYTE, p, source);
            }
        }
        // Dot segments are recognised after decoding, so "%2E%2E" cannot climb either.
        const u32 n = segment.Count();
        if (n == 1 && segment[0] == '.') {
            lastWasDot = true;
        } else if (n == 2 && segment[0] == '.' && segment[1] == '.') {
            if (m_segments.Count())
                m_segments.Shrink(m_segments.Count() - 1);
            lastWasDot = true;
        } else {
            m_segments.Add(SSegment{PoolCopy(segment.Ptr(), n), n});
            lastWasDot = false;
        }
    } while (s[p] == '/');
    if (!m_segments.Count() || lastWasDot)
        m_segments.Add(SSegment{s_empty, 0});

    m_query = s_empty;
    m_fragment = s_empty;
    if (s[p] == '?') {
        const u32 start = p;
        while (s[p] != ' ' && s[p] != '#') {
            if (s[p] == '\r')
                return Fail(CHECK_QUERY_CR, p, source);
            ++p;
        }
        if (p - targetStart > TARGET_LIMIT)
            return Fail(CHECK_QUERY_LENGTH, p - 1, source);
        m_query = PoolCopy(s + start, p - start);
    }
    if (s[p] == '#') {
        const u32 start = p;
        while (s[p] != ' ') {
            if (s[p] == '\r')
                return Fail(CHECK_FRAGMENT_CR, p, source);
            ++p;
        }
        if (p - targetStart > TARGET_LIMIT)
            return Fail(CHECK_FRAGMENT_LENGTH, p - 1, source);
        m_fragment = PoolCopy(s + start, p - start);
    }
    ++p;  // the space
    if (!ParseVersion(s, &p))
        return Fail(CHECK_VERSION, p, source);
    if (s[p] != '\r')
        return Fail(CHECK_REQUEST_END, p, source);
    if (s[p + 1] != '\n')
        return Fail(CHECK_REQUEST_END, p + 1, source);
    *cursor = p + 2;
    return true;
}

bool CInetMsg::ParseHeaderLine(const u8* s, u32* cursor, const SSource& source) {
    u32 p = *cursor;
    const u32 nameStart = p;
    while (s[p] != ' ' && s[p] != '\t' && s[p] != ':') {
        if (s[p] == '\r')
            return Fail(CHECK_NAME_CR, p, source);
        ++p;
    }
    const u32 nameLength = p - nameStart;
    const char* name = reinterpret_cast<const char*>(s + nameStart);
    while (IsBlank(s[p]))
        ++p;
    if (s[p] != ':')
        return Fail(CHECK_NAME_COLON, p, source);
    const u32 colon = p;
    ++p;
    const InetHeaderDef* def = InetHeaderDefFind(name, nameLength);

    switch (def->type) {
    case TYP_LENGTH: {
        if (m_lengthSeen)
            return Fail(CHECK_LENGTH_TWICE, colon, source);
        m_lengthSeen = true;
        while (IsBlank(s[p]))
            ++p;
        u32 length = 0;
        if (!Digits(s, &p, &length))
            return Fail(CHECK_LENGTH_TEXT, p, source);
        while (IsBlank(s[p]))
            ++p;
        if (s[p] != '\r')
            return Fail(CHECK_LENGTH_TEXT, p, source);
        m_contentLength = length;
        *cursor = p + 2;
        return true;
    }
    case TYP_TXN: {
        while (IsBlank(s[p]))
            ++p;
        if (!Digits(s, &p, &m_txnId))
            return Fail(CHECK_TXN_BYTE, p, source);
        while (s[p] != '\r') {
            const u8 c = s[p];
            if (c == 'R' || c == 'r') {
                if (c == 'R')
                    m_replyR = true;
                m_reply = true;
                ++p;
                if (!Digits(s, &p, &m_replyNumber))
                    return Fail(CHECK_TXN_BYTE, p, source);
            } else if (c == ';') {
                ++p;
                if (StartsWith(s + p, "timeout=")) {
                    p += 8;
                    if (!Digits(s, &p, &m_timeout))
                        return Fail(CHECK_TXN_BYTE, p, source);
                } else if (StartsWith(s + p, "toProxy")) {
                    p += 7;
                    m_txnFlags |= INET_TXN_TO_PROXY;
                } else {
                    while (s[p] != ';' && s[p] != '\r')
                        ++p;
                }
            } else {
                return Fail(CHECK_TXN_BYTE, p, source);
            }
        }
        if (s[p + 1] != '\n')
            return Fail(CHECK_TXN_LF, p + 1, source);
        *cursor = p + 2;
        return true;
    }
    case TYP_SINGLE:
    case TYP_MULTI:
        break;
    }

    InetHeader* header = FindByDef(def, name, nameLength);
    if (header && def->type != TYP_MULTI) {
        if (def->name) {
            LogWriteThrottled(LOG_ERROR, __FILE__, __LINE__, "InetMsg: duplicate header '%.*s'",
                              i32(nameLength), name);
        }
        while (s[p] != '\r')
            ++p;
        *cursor = p + 2;
        return true;
    }
    if (!header)
        header = def->code ? NewHeader(&def->code, 1) : NewHeader(name, nameLength);

    if (def->type == TYP_SINGLE) {
        while (IsBlank(s[p]))
            ++p;
        const u32 start = p;
        while (s[p] != '\r')
            ++p;
        AppendValue(header, s + start, p - start);
        *cursor = p + 2;
        return true;
    }

    // A list: elements separated by ",".
    TArray<u8> unquoted;
    for (;;) {
        while (IsBlank(s[p]))
            ++p;
        const u32 start = p;
        bool stored = false;
        if (s[p] == '"') {
            // A lone quoted string is stored unquoted.
            u32 q = p + 1;
            unquoted.Shrink(0);
            while (s[q] != '"') {
                if (s[q] == '\r')
                    return Fail(CHECK_LIST_QUOTE, q, source);
                if (s[q] == '\\') {
                    if (s[q + 1] == '\r')
                        return Fail(CHECK_LIST_QUOTE_READ, q + 1, source);
                    unquoted.Add(s[q + 1]);
                    q += 2;
                } else {
                    unquoted.Add(s[q]);
                    ++q;
                }
            }
            u32 r = q + 1;
            while (IsBlank(s[r]))
                ++r;
            if (s[r] == ',' || s[r] == '\r') {
                AppendValue(header, unquoted.Ptr(), unquoted.Count());
                p = r;
                stored = true;
            }
        }
        if (!stored) {
            // As it stands; quoted strings inside are skipped whole.
            u32 q = start;
            while (s[q] != ',' && s[q] != '\r') {
                if (s[q] == '"') {
                    ++q;
                    while (s[q] != '"') {
                        if (s[q] == '\r' || (s[q] == '\\' && s[q + 1] == '\r'))
                            return Fail(CHECK_LIST_INNER_QUOTE, s[q] == '\r' ? q : q + 1, source);
                        q += s[q] == '\\' ? 2 : 1;
                    }
                }
                ++q;
            }
            AppendValue(header, s + start, q - start);
            p = q;
        }
        if (s[p] != ',')
            break;
        ++p;
    }
    *cursor = p + 2;
    return true;
}

bool CInetMsg::ParseHeadText(u8* text, u32 length) {
    m_rawHead = text;
    const SSource source{text, length, nullptr, 0};
    u32 p = 0;
    if (!ParseStartLine(text, &p, source))
        return false;
    while (text[p] != '\r') {
        if (!ParseHeaderLine(text, &p, source))
            return false;
    }
    if (!m_lengthSeen)
        m_contentLength = 0;
    else if (IsHttp() && FirstValue(INET_TRANSFER_ENCODING))
        m_contentLength = 0;  // bodies are never read by chunked decoding
    return true;
}

// [Whole] ---------------------------------------------------------------------------------------

void CInetMsg::ParseQueued(const InetQueuedMsg& queued) {
    const InetQueuedMsg* qm = &queued;
    Reset();
    bool complete = false;
    u32 used = 0;
    const bool parsed = Feed(&complete, &used, qm->data, qm->dataLen, INET_WHOLE_BODY_LIMIT);
    ASSERT(parsed);
    ASSERT(complete);
    ASSERT(used == qm->dataLen);
}
