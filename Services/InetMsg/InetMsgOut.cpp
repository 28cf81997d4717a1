// Services/InetMsg/InetMsgOut.cpp
// The writer, and the two operations of the message that need it: ParseOut and FormatForLog.
//
// Index
//   [Quoting]    list values and the invalid-text log
//   [Make]       construction, Reset, the pending copy of a received message
//   [Start]      start lines
//   [Headers]    header lines, reopening a closed head, the transaction header
//   [Close]      EndHead and the chunk framing
//   [Output]     sizes and byte ranges
//   [Copy]       CopyHead, CopyHeadFrom
//   [Message]    CInetMsg::ParseOut, FormatForLog
//
// A closed head ends with what EndHead wrote after the last header line (m_closeStart on): the
// blank line, or on the first piece of an HTTP chunked message the blank line and the first size
// line. A header added later is written in place of those bytes, which are then written again.
#include "Services/InetMsg/InetMsgOut.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Services/InetMsg/InetUrl.h"
#include "Services/Xml/XParser.h"

namespace {

constexpr u32 LOG_EXCERPT_BYTES = 20;
constexpr u32 START_TARGET_BYTES = 200;
constexpr u32 HEAD_NEAR = INET_HEAD_LIMIT * 9 / 10;           // 29,491
constexpr u32 BODY_NEAR = INET_FEED_BODY_LIMIT * 9 / 10;      // 58,982
static_assert(HEAD_NEAR == 29491 && BODY_NEAR == 58982);

u32 Measure(const char* text, i32 length) {
    if (!text)
        return 0;
    if (length < 0)
        return StrLen(text);
    return u32(length);
}

bool AllIn(const char* text, u32 length, u8 mask) {
    for (u32 i = 0; i < length; ++i) {
        if (!(g_inetHeaderClass[u8(text[i])] & mask))
            return false;
    }
    return true;
}

void LogText(const char* reason, const char* text, u32 length) {
    u8 memory[128];
    CChunkedBuffer encoded(sizeof(memory), memory, 0);
    const u32 count = length < LOG_EXCERPT_BYTES ? length : LOG_EXCERPT_BYTES;
    for (u32 i = 0; i < count; ++i) {
        if (text[i])
            UrlFormEncode(&encoded, text + i, 1);
        else
            encoded.Write("%00", 3);
    }
    const u32 bytes = encoded.Bytes();
    LogWrite(LOG_ERROR, "InetMsgOut: %s, {%.*s}", reason, i32(bytes),
             reinterpret_cast<const char*>(encoded.Flatten()));
}

}  // namespace

// [Quoting] -------------------------------------------------------------------------------------

void InetWriteQuoted(CChunkedBuffer* out, const char* text, u32 length, const char* separators) {
    if (!out || !text || !length)
        return;
    if (!AllIn(text, length, INET_HDR_VALUE)) {
        LogText("unquotable content", text, length);
        out->Write("\"\"", 2);
        return;
    }
    bool quoted = false;
    bool needs = false;
    for (u32 i = 0; i < length; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (StrChr(separators, c)) {
            needs = true;
        }
    }
    if (!needs && !quoted) {
        out->Write(text, length);
        return;
    }
    out->PutByte('"');
    for (u32 i = 0; i < length; ++i) {
        if (text[i] == '"' || text[i] == '\\')
            out->PutByte('\\');
        out->PutByte(u8(text[i]));
    }
    out->PutByte('"');
}

void CInetMsgOut::LogInvalid(const char* reason, const char* text, u32 length) {
    LogText(reason, text, length);
}

void CInetMsgOut::PutHead(const char* text) {
    m_head.Write(text, StrLen(text));
}

// [Make] ----------------------------------------------------------------------------------------

namespace {

u32 ModeFlags(u32 flags) {
    u32 mode = 0;
    if (flags & (INET_OUT_HTTP | INET_OUT_HTTP_CHUNKED))
        mode |= HTTP_MARK;
    if (flags & (INET_OUT_HTTP_CHUNKED | INET_OUT_CHUNK))
        mode |= CHUNK_MARK;
    return mode;
}

}  // namespace

CInetMsgOut::CInetMsgOut(u32 flags)
    : XBuilder(sizeof(m_bodyMemory), m_bodyMemory, INET_OUT_BODY_CHUNK),
      m_flags(ModeFlags(flags)),
      m_head(sizeof(m_headMemory), m_headMemory, 0) {}

CInetMsgOut::CInetMsgOut(CInetMsg* msg, u32 flags) : CInetMsgOut(flags) {
    ASSERT(msg);
    if (msg)
        MakeFrom(msg, flags);
}

CInetMsgOut::CInetMsgOut(const InetQueuedMsg& received, u32 flags) : CInetMsgOut(flags) {
    CInetMsg* msg = m_owned.Get();
    if (flags & INET_OUT_CHUNK)
        msg->SetBody(received.data, received.dataLen);
    else
        msg->ParseQueued(received);
    MakeFrom(msg, flags);
}

CInetMsgOut::~CInetMsgOut() = default;

void CInetMsgOut::MakeFrom(CInetMsg* msg, u32 flags) {
    m_msg = msg;
    if (msg->m_received) {
        m_contentLength = msg->m_contentLength;
        m_flags |= BODY_FROM_MSG_MARK;
        if (flags & INET_OUT_NEW_HEAD)
            return;
        m_flags |= START_LINE_MARK | HEADER_END_MARK | COPY_PENDING_MARK;
        if (msg->GetMethod())
            m_flags |= REQUEST_MARK;
        m_headState = HEAD_HEADER;
        // The received bytes go out unchanged when they are all still there and the family fits.
        if (msg->m_rawHead && msg->IsHttp() == IsHttp())
            return;
        CarryOutCopy();
        return;
    }
    // A built message, or one whose body was read: its body is written here.
    if (XNode* root = msg->m_xmlRoot)
        WriteNode(root);
    else if (msg->m_bodyPrepared && msg->m_bodyText)
        WriteBody(msg->m_bodyText, msg->m_bodyLength);
    else if (msg->m_body)
        WriteBody(msg->m_body, msg->m_contentLength);
    if (!(flags & INET_OUT_NEW_HEAD)) {
        CopyHead(msg);
        EndHead();
    }
}

void CInetMsgOut::CarryOutCopy() {
    m_flags &= ~(START_LINE_MARK | REQUEST_MARK | HEADER_END_MARK | COPY_PENDING_MARK);
    m_headState = HEAD_STARTLINE;
    m_head.Reset();
    m_headerMask = 0;
    m_txnValuePos = m_lenPos = NO_POS;
    m_txnValueLen = m_lenLen = 0;
    m_reopened = false;
    CopyHead(m_msg);
    EndHead();
}

void CInetMsgOut::Reset() {
    m_flags &= HTTP_MARK | CHUNK_MARK;
    m_headState = HEAD_STARTLINE;
    m_headerDef = nullptr;
    m_headerMask = 0;
    m_head.Reset();
    m_headerStart = 0;
    m_txnValuePos = m_lenPos = NO_POS;
    m_txnValueLen = m_lenLen = 0;
    m_contentLength = 0;
    m_closeStart = 0;
    m_closeKind = CLOSE_BLANK;
    m_reopened = false;
    m_ranges.Shrink(0);
    XBuilder::Reset();
}

// [Start] ---------------------------------------------------------------------------------------

void CInetMsgOut::StartRequest(const char* name, const char* service) {
    char target[START_TARGET_BYTES];
    FormatTxnAddress(target, arrsize(target), name, service, 0, false, false, 0);
    StartRequestLine(IsHttp() ? "POST" : "P", target, nullptr);
}

void CInetMsgOut::StartRequestLine(const char* method, const char* target, const char* protocol) {
    ASSERT_TEXT(m_headState == HEAD_STARTLINE, "m_headState == HEAD_STARTLINE");
    if (m_headState != HEAD_STARTLINE)
        return;
    PutHead(method ? method : "");
    PutHead(" ", 1);
    PutHead(target ? target : "");
    PutHead(" ", 1);
    PutHead(protocol ? protocol : ModeProtocol());
    PutHead("\r\n", 2);
    m_flags |= START_LINE_MARK | REQUEST_MARK;
    m_headState = HEAD_HEADER;
}

void CInetMsgOut::StartReply(u32 code, const char* reason, const char* protocol) {
    ASSERT_TEXT(m_headState == HEAD_STARTLINE, "m_headState == HEAD_STARTLINE");
    if (m_headState != HEAD_STARTLINE)
        return;
    ASSERT_TEXT((100 <= code && code <= 999) || !IsHttp(), "100 <= code && code <= 999 || !IsHttp()");
    char digits[16];
    const u32 n = StrFromUnsigned(digits, arrsize(digits), code);
    PutHead(protocol ? protocol : ModeProtocol());
    PutHead(" ", 1);
    PutHead(digits, n);
    PutHead(" ", 1);
    PutHead(reason ? reason : InetStatusReason(code));
    PutHead("\r\n", 2);
    m_flags |= START_LINE_MARK;
    m_headState = HEAD_HEADER;
}

// [Headers] -------------------------------------------------------------------------------------

bool CInetMsgOut::IsHttpChunkMiddle() const {
    return IsChunk() && IsHttp() && !(m_flags & START_LINE_MARK) && m_contentLength != 0 &&
           m_contentLength != 2;
}

// Takes back what EndHead wrote after the last header line, so that a new line can go there.
void CInetMsgOut::Reopen() {
    ASSERT_TEXT(!IsHttpChunkMiddle(), "!IsHttpChunkMiddle()");
    if (m_flags & COPY_PENDING_MARK)
        CarryOutCopy();
    m_head.SetLength(m_closeStart);
    m_flags &= ~HEADER_END_MARK;
    m_reopened = true;
}

void CInetMsgOut::WriteClose() {
    m_closeStart = m_head.Bytes();
    switch (m_closeKind) {
    case CLOSE_BLANK:
        PutHead("\r\n", 2);
        break;
    case CLOSE_FIRST_PIECE:
        // With data, the blank line and the first size line; without, the body's CR LF is the
        // blank line.
        if (m_contentLength > 2) {
            char line[24];
            const int n = StrPrintf(line, arrsize(line), "\r\n%x\r\n", m_contentLength - 2);
            PutHead(line, u32(n));
        }
        break;
    case CLOSE_NONE:
        break;
    }
    m_flags |= HEADER_END_MARK;
}

void CInetMsgOut::BeginHeader(const char* name, i32 length) {
    ASSERT_TEXT(m_headState == HEAD_HEADER || (m_headState == HEAD_STARTLINE && IsChunk()),
                "m_headState == HEAD_HEADER || m_headState == HEAD_STARTLINE && IsChunk()");
    ASSERT_TEXT(m_headerDef == nullptr, "m_headerDef == 0");
    ASSERT(name);
    if (!(m_headState == HEAD_HEADER || (m_headState == HEAD_STARTLINE && IsChunk())) ||
        m_headerDef || !name)
        return;
    if (m_flags & (HEADER_END_MARK | COPY_PENDING_MARK)) {
        if (IsHttpChunkMiddle()) {
            ASSERT_TEXT(!IsHttpChunkMiddle(), "!IsHttpChunkMiddle()");
            return;
        }
        Reopen();
    }
    const u32 nameLength = Measure(name, length);
    const InetHeaderDef* def = InetHeaderDefFind(name, nameLength);
    m_headerDef = def;
    m_headerStart = m_head.Bytes();
    const char* written = name;
    u32 writtenLength = nameLength;
    if (IsHttp() && def->name) {
        written = def->name;
        writtenLength = StrLen(def->name);
    }
    if (AllIn(written, writtenLength, INET_HDR_NAME))
        PutHead(written, writtenLength);
    else
        LogInvalid("invalid header text", written, writtenLength);
    PutHead(IsHttp() ? ": " : ":", IsHttp() ? 2 : 1);
    m_headState = HEAD_FIRST_VALUE;
    if (def->code == INET_CONTENT_LENGTH) {
        ASSERT_TEXT(m_lenPos == NO_POS, "!m_lenPos");
        m_lenPos = m_headerStart;
    } else if (def->code == INET_SUBJECT) {
        ASSERT_TEXT(m_txnValuePos == NO_POS, "!m_txnValuePos");
        m_txnValuePos = m_head.Bytes();
    }
}

void CInetMsgOut::BeginHeaderCode(char letter) {
    BeginHeader(&letter, 1);
}

void CInetMsgOut::AddValue(const char* text, i32 length) {
    ASSERT_TEXT(m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE,
                "m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE");
    ASSERT_TEXT(m_headerDef != nullptr, "m_headerDef != 0");
    if (!(m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE) || !m_headerDef)
        return;
    const u32 count = Measure(text, length);
    if (m_headState == HEAD_VALUE) {
        ASSERT_TEXT(m_headerDef->type == TYP_MULTI, "m_headerDef->type == TYP_MULTI");
        if (m_headerDef->type != TYP_MULTI)
            return;
        PutHead(",", 1);
    }
    m_headState = HEAD_VALUE;
    if (m_headerDef->type == TYP_MULTI) {
        InetWriteQuoted(&m_head, text, count, ",");
    } else if (AllIn(text, count, INET_HDR_VALUE)) {
        m_head.Write(text, count);
        if (m_headerDef->code == INET_CONTENT_LENGTH) {
            // The declared length EndHead checks the body against.
            u64 value = 0;
            for (u32 i = 0; i < count && text[i] >= '0' && text[i] <= '9' && value <= 0xFFFFFFFFu; ++i)
                value = value * 10 + u32(text[i] - '0');
            m_contentLength = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(value);
        }
    } else {
        LogInvalid("invalid header text", text, count);
    }
}

void CInetMsgOut::AddListValue(const char* text, i32 length) {
    ASSERT_TEXT(m_headerDef != nullptr, "m_headerDef != 0");
    if (!m_headerDef)
        return;
    ASSERT_TEXT(m_headerDef->type == TYP_MULTI, "m_headerDef->type == TYP_MULTI");
    ASSERT_TEXT(m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE,
                "m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE");
    if (m_headerDef->type != TYP_MULTI ||
        !(m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE))
        return;
    if (m_headState == HEAD_VALUE)
        PutHead(",", 1);
    m_headState = HEAD_VALUE;
    InetWriteQuoted(&m_head, text, Measure(text, length), ",;");
}

void CInetMsgOut::AddParam(const char* name, const char* value, i32 nameLength, i32 valueLength) {
    ASSERT_TEXT(m_headerDef != nullptr, "m_headerDef != 0");
    if (!m_headerDef)
        return;
    ASSERT_TEXT(m_headerDef->type == TYP_MULTI || m_headerDef->type == TYP_SINGLE,
                "m_headerDef->type == TYP_MULTI || m_headerDef->type == TYP_SINGLE");
    ASSERT_TEXT(m_headState == HEAD_VALUE, "m_headState == HEAD_VALUE");
    if (!(m_headerDef->type == TYP_MULTI || m_headerDef->type == TYP_SINGLE) ||
        m_headState != HEAD_VALUE)
        return;
    PutHead(";", 1);
    const u32 n = Measure(name, nameLength);
    if (AllIn(name, n, INET_HDR_PARAM))
        m_head.Write(name, n);
    else
        LogInvalid("invalid header text", name, n);
    if (value) {
        PutHead("=", 1);
        InetWriteQuoted(&m_head, value, Measure(value, valueLength), ",;");
    }
}

void CInetMsgOut::EndHeader() {
    ASSERT_TEXT(m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE,
                "m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE");
    ASSERT_TEXT(m_headerDef != nullptr, "m_headerDef != 0");
    if (!(m_headState == HEAD_FIRST_VALUE || m_headState == HEAD_VALUE) || !m_headerDef)
        return;
    const char code = m_headerDef->code;
    if (m_headState == HEAD_FIRST_VALUE) {
        m_head.SetLength(m_headerStart);
        if (code == INET_CONTENT_LENGTH)
            m_lenPos = NO_POS;
        else if (code == INET_SUBJECT)
            m_txnValuePos = NO_POS;
    } else {
        if (code == INET_SUBJECT)
            m_txnValueLen = m_head.Bytes() - m_txnValuePos;
        if (code)
            m_headerMask |= 1u << (code - 'a');
        PutHead("\r\n", 2);
        if (code == INET_CONTENT_LENGTH)
            m_lenLen = m_head.Bytes() - m_lenPos;
    }
    m_headerDef = nullptr;
    m_headState = HEAD_HEADER;
    if (m_reopened) {
        m_reopened = false;
        WriteClose();
    }
}

void CInetMsgOut::HeaderInt(char letter, i32 value) {
    char digits[16];
    const u32 n = StrFromInt(digits, arrsize(digits), value);
    HeaderText(letter, digits, i32(n));
}

void CInetMsgOut::HeaderText(char letter, const char* text, i32 length) {
    BeginHeaderCode(letter);
    AddValue(text, length);
    EndHeader();
}

void CInetMsgOut::Header(const char* name, const char* value, i32 nameLength, i32 valueLength) {
    BeginHeader(name, nameLength);
    AddValue(value, valueLength);
    EndHeader();
}

void CInetMsgOut::SetContentRange(u32 first, u32 last, u32 total) {
    ASSERT_TEXT(!HasHeader(INET_CONTENT_RANGE), "!out->HasHeader(INET_CONTENT_RANGE)");
    char text[48];
    const int n = StrPrintf(text, arrsize(text), "bytes %u-%u/%u", first, last, total);
    HeaderText(INET_CONTENT_RANGE, text, n);
}

bool CInetMsgOut::HasHeader(char letter) {
    if (letter < 'a' || letter > 'z')
        return false;
    if ((m_flags & COPY_PENDING_MARK) && !m_headerMask && m_msg) {
        for (InetHeader* h = m_msg->FirstHeader(); h; h = h->Next()) {
            const char c = h->Name()[0];
            if (h->NameLength() == 1 && c >= 'a' && c <= 'z')
                m_headerMask |= 1u << (c - 'a');
        }
        m_headerMask |= 1u << 31;
    }
    return (m_headerMask >> (letter - 'a')) & 1;
}

u32 CInetMsgOut::HeaderBytes() const {
    if ((m_flags & COPY_PENDING_MARK) && m_msg)
        return m_msg->m_total - m_msg->m_contentLength;
    return m_head.Bytes();
}

void CInetMsgOut::SetHeaderValue(char letter, u32* position, u32* length, const char* text,
                                 u32 count) {
    if (m_flags & COPY_PENDING_MARK)
        CarryOutCopy();
    if (!letter)
        return;
    if (*position == NO_POS) {
        BeginHeaderCode(letter);
        AddValue(text, i32(count));
        EndHeader();
        return;
    }
    const u32 at = *position;
    const u32 old = *length;
    m_head.Replace(at, old, text, count);
    auto move = [&](u32* pos) {
        if (*pos != NO_POS && *pos > at)
            *pos = *pos + count - old;
    };
    move(&m_txnValuePos);
    move(&m_lenPos);
    if (m_flags & HEADER_END_MARK)
        move(&m_closeStart);
    *length = count;
}

void CInetMsgOut::SetTxnRequest(u32 id, u32 timeout) {
    ASSERT_TEXT(m_headState == HEAD_HEADER, "m_headState == HEAD_HEADER");
    ASSERT_TEXT(!IsChunk(), "!IsChunk()");
    if (m_headState != HEAD_HEADER || IsChunk())
        return;
    char value[INET_OUT_TXN_VALUE_BYTES];
    int n = 0;
    if (id) {
        n = timeout ? StrPrintf(value, arrsize(value), "%u;timeout=%u", id, timeout)
                    : StrPrintf(value, arrsize(value), "%u", id);
    }
    SetHeaderValue(INET_SUBJECT, &m_txnValuePos, &m_txnValueLen, value, u32(n));
}

void CInetMsgOut::SetTxnReply(u32 id, bool replyR, u32 number, u32 flags) {
    ASSERT_TEXT(m_headState == HEAD_HEADER, "m_headState == HEAD_HEADER");
    ASSERT_TEXT(!IsChunk(), "!IsChunk()");
    if (m_headState != HEAD_HEADER || IsChunk())
        return;
    char value[INET_OUT_TXN_VALUE_BYTES];
    u32 n = 0;
    if (id) {
        n = u32(StrPrintf(value, arrsize(value), "%u%c", id, replyR ? 'R' : 'r'));
        if (number)
            n += u32(StrPrintf(value + n, arrsize(value) - n, "%u", number));
        if (flags & INET_TXN_TO_PROXY)
            n += u32(StrPrintf(value + n, arrsize(value) - n, ";toProxy"));
    }
    SetHeaderValue(INET_SUBJECT, &m_txnValuePos, &m_txnValueLen, value, n);
}

// [Close] ---------------------------------------------------------------------------------------

void CInetMsgOut::EndHead() {
    ASSERT_TEXT(m_headState == HEAD_HEADER || (m_headState == HEAD_STARTLINE && IsChunk()),
                "m_headState == HEAD_HEADER || m_headState == HEAD_STARTLINE && IsChunk()");
    if (!(m_headState == HEAD_HEADER || (m_headState == HEAD_STARTLINE && IsChunk())))
        return;
    if (m_flags & COPY_PENDING_MARK)
        return;  // the received head is closed as it is
    // A chunk piece is framed once.
    if ((m_flags & HEADER_END_MARK) && IsChunk())
        return;
    bool needed;
    if (m_flags & BODY_FROM_MSG_MARK) {
        needed = m_lenPos == NO_POS;
    } else {
        const u32 count = Bytes();
        if (m_lenPos == NO_POS) {
            m_contentLength = count;
            needed = true;
        } else {
            ASSERT_TEXT(m_contentLength == count, "m_contentLength == CXBuilderBase::Bytes()");
            needed = false;
        }
    }
    EClose close = CLOSE_BLANK;
    if (needed) {
        if (!IsChunk()) {
            char digits[16];
            const u32 n = StrFromUnsigned(digits, arrsize(digits), m_contentLength);
            HeaderText(INET_CONTENT_LENGTH, digits, i32(n));
        } else if (!IsHttp()) {
            close = CLOSE_NONE;
        } else {
            if (m_flags & START_LINE_MARK) {
                HeaderText(INET_TRANSFER_ENCODING, "chunked", 7);
                close = CLOSE_FIRST_PIECE;
            } else if (!m_contentLength) {
                // The last piece: its size line comes before any trailer lines.
                m_head.Insert(0, "0\r\n", 3);
                close = CLOSE_NONE;
            } else {
                ASSERT_TEXT(!HeaderBytes(), "!HeaderBytes()");
                char line[16];
                const int n = StrPrintf(line, arrsize(line), "%x\r\n", m_contentLength);
                PutHead(line, u32(n));
                close = CLOSE_NONE;
            }
            Write("\r\n", 2);
            m_contentLength += 2;
        }
    }
    if (m_flags & HEADER_END_MARK)
        return;
    m_closeKind = close;
    WriteClose();
}

// [Output] --------------------------------------------------------------------------------------

u32 CInetMsgOut::TotalBytes() const {
    if ((m_flags & COPY_PENDING_MARK) && m_msg)
        return m_msg->m_total;
    if (m_flags & (HEADER_END_MARK | BODY_FROM_MSG_MARK))
        return m_head.Bytes() + m_contentLength;
    return m_head.Bytes() + Bytes();
}

const ChunkedBufferPiece* CInetMsgOut::GetBuffers(u32* outCount, u32 offset, u32 maxBytes) {
    ASSERT(outCount);
    ASSERT_TEXT(m_flags & HEADER_END_MARK, "m_flags & HEADER_END_MARK");
    m_ranges.Shrink(0);
    if (!outCount)
        return nullptr;
    *outCount = 0;
    const u32 total = TotalBytes();
    if (offset >= total || !maxBytes)
        return m_ranges.Ptr();
    const u32 end = maxBytes < total - offset ? offset + maxBytes : total;
    const bool pending = (m_flags & COPY_PENDING_MARK) && m_msg;
    if (pending && m_msg->m_rawMessage) {
        m_ranges.Add(ChunkedBufferPiece{end - offset, m_msg->m_rawMessage + offset});
    } else {
        const u32 headBytes = HeaderBytes();
        if (offset < headBytes) {
            const u32 headEnd = end < headBytes ? end : headBytes;
            if (pending) {
                m_ranges.Add(ChunkedBufferPiece{headEnd - offset, m_msg->m_rawHead + offset});
            } else {
                u32 count = 0;
                const ChunkedBufferPiece* pieces =
                    m_head.GetChunkRanges(&count, offset, headEnd - offset);
                m_ranges.Add(pieces, count);
            }
        }
        if (end > headBytes) {
            const u32 from = (offset > headBytes ? offset : headBytes) - headBytes;
            const u32 to = end - headBytes;
            if (m_flags & BODY_FROM_MSG_MARK) {
                m_ranges.Add(ChunkedBufferPiece{to - from, m_msg->m_body + from});
            } else {
                u32 count = 0;
                const ChunkedBufferPiece* pieces = XBuilder::GetBuffers(&count, from, to - from);
                m_ranges.Add(pieces, count);
            }
        }
    }
    *outCount = m_ranges.Count();
    return m_ranges.Ptr();
}

u32 CInetMsgOut::CopyTo(void* dst, u32 maxBytes) {
    u32 count = 0;
    const ChunkedBufferPiece* pieces = GetBuffers(&count, 0, maxBytes);
    u8* out = static_cast<u8*>(dst);
    u32 copied = 0;
    for (u32 i = 0; i < count; ++i) {
        MemCopy(out + copied, pieces[i].data, pieces[i].length);
        copied += pieces[i].length;
    }
    return copied;
}

bool CInetMsgOut::CheckSize(bool* near) const {
    const u32 head = HeaderBytes();
    const u32 body = TotalBytes() - head;
    const bool fits = head < INET_HEAD_LIMIT && body < INET_FEED_BODY_LIMIT;
    if (near)
        *near = fits && (head >= HEAD_NEAR || body >= BODY_NEAR);
    return fits;
}

// [Copy] ----------------------------------------------------------------------------------------

void CInetMsgOut::CopyHead(CInetMsg* msg) {
    ASSERT(msg);
    if (!msg)
        return;
    if (!m_head.Bytes() && m_headState == HEAD_STARTLINE) {
        if (msg->GetMethod())
            StartRequestLine(msg->GetMethod(), msg->GetPath(), msg->GetProtocol());
        else if (!IsChunk() || msg->GetStatus())
            StartReply(msg->GetStatus(), msg->GetReason(), msg->GetProtocol());
    }
    for (InetHeader* h = msg->FirstHeader(); h; h = h->Next()) {
        BeginHeader(h->Name(), i32(h->NameLength()));
        for (InetValue* v = h->FirstValue(); v; v = v->Next())
            AddValue(v->Text(), i32(v->Length()));
        EndHeader();
    }
    if (msg->GetTxnId() && !IsChunk()) {
        if (msg->GetMethod())
            SetTxnRequest(msg->GetTxnId(), msg->GetTimeout());
        else
            SetTxnReply(msg->GetTxnId(), msg->IsReplyR(), msg->GetReplyNumber(),
                        msg->GetTxnFlags());
    }
}

void CInetMsgOut::CopyHeadFrom(CInetMsgOut* other) {
    ASSERT(other);
    if (!other || other == this)
        return;
    m_msg = other->m_msg;
    m_flags = (other->m_flags & ~BODY_FROM_MSG_MARK) | (m_flags & BODY_FROM_MSG_MARK);
    m_head.Reset();
    m_txnValuePos = m_lenPos = NO_POS;
    m_txnValueLen = m_lenLen = 0;
    m_contentLength = 0;
    m_headerMask = 0;
    m_headerDef = nullptr;
    m_reopened = false;
    if (other->m_flags & COPY_PENDING_MARK) {
        m_flags &= ~(START_LINE_MARK | REQUEST_MARK | HEADER_END_MARK | COPY_PENDING_MARK);
        m_headState = HEAD_STARTLINE;
        if (m_msg)
            CopyHead(m_msg);
        return;
    }
    m_headState = other->m_headState;
    m_headerMask = other->m_headerMask & ~(1u << (INET_CONTENT_LENGTH - 'a'));
    m_headerDef = other->m_headerDef;
    m_headerStart = other->m_headerStart;
    m_txnValuePos = other->m_txnValuePos;
    m_txnValueLen = other->m_txnValueLen;
    m_closeStart = other->m_closeStart;
    m_closeKind = other->m_closeKind;
    m_reopened = other->m_reopened;
    other->m_head.AppendRangeTo(&m_head, 0, other->m_head.Bytes());
    if (other->m_lenPos != NO_POS && other->m_lenLen) {
        const u32 at = other->m_lenPos;
        const u32 cut = other->m_lenLen;
        m_head.Erase(at, cut);
        auto back = [&](u32* pos) {
            if (*pos != NO_POS && *pos > at)
                *pos -= cut;
        };
        back(&m_txnValuePos);
        back(&m_headerStart);
        back(&m_closeStart);
    }
}

// [Message] -------------------------------------------------------------------------------------

void CInetMsg::ParseOut(CInetMsgOut* out) {
    ASSERT(out);
    Reset();
    if (!out)
        return;
    // A copy of its own: the message may then be read (and its XML body parsed in place)
    // without touching the out message.
    const u32 total = out->TotalBytes();
    u8* bytes = static_cast<u8*>(m_pool.Allocate(total + 1, 0, 1));
    const u32 copied = out->CopyTo(bytes, total);
    bytes[copied] = 0;
    bool complete = false;
    u32 used = 0;
    const bool parsed = Feed(&complete, &used, bytes, copied, INET_WHOLE_BODY_LIMIT);
    if (!parsed || !complete || used != total || copied != total)
        ASSERT_TEXT(false, "false && \"unable to parse CInetMsgOut\"");
}

void FormatForLog(TArray<char>* out, CInetMsg* msg, const char* prefix, u32 indent) {
    ASSERT(out && msg);
    if (!out || !msg)
        return;
    CInetMsgOut log(msg->IsHttp() ? u32(INET_OUT_HTTP) : 0u);
    log.CopyHead(msg);
    if (msg->GetContentLength()) {
        if (!msg->FindHeader(INET_CONTENT_RANGE) && IsXmlBody(msg, true)) {
            const char* text = msg->GetBodyText();
            const u32 length = msg->GetBodyLength();
            XNode* root = nullptr;
            if (text) {
                XParser parser(length + 64, XPARSER_DEFAULT_BYTES);
                char* copy = static_cast<char*>(parser.Allocate(length + 1, 0, 1));
                MemCopy(copy, text, length);
                copy[length] = 0;
                if (XNode* parsed = parser.Parse(copy)) {
                    log.SetIndent(indent);
                    log.WriteNode(parsed);
                } else {
                    log.WriteBody(text, length);
                }
            } else if ((root = msg->GetXml()) != nullptr) {
                log.SetIndent(indent);
                log.WriteNode(root);
            } else {
                const char* error = msg->GetError();
                if (error) {
                    log.Write(error, -1);
                    log.Write("\r\n", 2);
                }
                log.WriteBody(msg->m_bodyText, msg->m_bodyLength);
            }
        } else {
            log.WriteBody(msg->m_body, msg->m_contentLength);
        }
    }
    log.EndHead();

    out->Shrink(0);
    if (prefix) {
        out->Add(prefix, StrLen(prefix));
        out->Add("\r\n", 2);
    }
    if (const char* error = msg->GetError()) {
        out->Add(error, StrLen(error));
        out->Add("\r\n", 2);
    }
    if (out->Count())
        out->Add("\r\n", 2);
    const u32 total = log.TotalBytes();
    const u32 at = out->Count();
    out->SetCount(at + total);
    log.CopyTo(out->Ptr() + at, total);
    out->Add(char(0));
}
