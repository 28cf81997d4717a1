// The reply reader and the mail text of the report's mail dialogue.
#include "Core/Platform/Common/DebugMail.h"

#include "Core/Basics/Mem.h"
#include "Core/Basics/Str.h"

void CMailReplyReader::Commit(u32 n) {
    m_used += n < SpaceBytes() ? n : SpaceBytes();
}

bool CMailReplyReader::Matches(const char* line, u32 length) const {
    u32 i = 0;
    for (; m_pattern[i]; ++i) {
        if (i >= length)
            return false;
        if (m_pattern[i] != '?' && m_pattern[i] != line[i])
            return false;
    }
    return true;
}

bool CMailReplyReader::TakeMatch() {
    for (;;) {
        u32 end = 0;
        while (end < m_used && m_buffer[end] != '\n')
            ++end;
        if (end == m_used) {
            // No whole line yet. A full buffer holds a line that can never fit: drop it up to its
            // end, which may come later.
            if (m_used == BUFFER_BYTES) {
                m_used = 0;
                m_dropping = true;
            }
            return false;
        }
        bool dropped = m_dropping;
        m_dropping = false;
        bool match = !dropped && Matches(m_buffer, end);
        u32 taken = end + 1;
        MemMove(m_buffer, m_buffer + taken, m_used - taken);
        m_used -= taken;
        if (match)
            return true;
    }
}

namespace {

struct Writer {
    char* dst;
    u32 bytes;
    u32 length = 0;
    void Put(char c) {
        if (length < bytes)
            dst[length] = c;
        ++length;
    }
    void Text(const char* s) {
        for (; s && *s; ++s)
            Put(*s);
    }
    // A header value on one line.
    void Header(const char* s) {
        for (; s && *s; ++s)
            if (*s != '\r' && *s != '\n')
                Put(*s);
    }
    // Body text: CR LF line ends, lines beginning with "." doubled.
    void Body(const char* s, bool* lineStart) {
        for (; s && *s; ++s) {
            if (*s == '\r')
                continue;
            if (*s == '\n') {
                Put('\r');
                Put('\n');
                *lineStart = true;
                continue;
            }
            if (*lineStart && *s == '.')
                Put('.');
            Put(*s);
            *lineStart = false;
        }
    }
};

}  // namespace

u32 MailBuildData(char* dst, u32 bytes, const char* sender, const char* to, const char* subject,
                  const char* report, const char* notes) {
    Writer w{dst, bytes};
    w.Text("From: ");
    w.Header(sender);
    w.Text("\r\nTo: ");
    w.Header(to);
    w.Text("\r\nSubject: ");
    w.Header(subject);
    w.Text("\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n");
    bool lineStart = true;
    w.Body(report, &lineStart);
    w.Body("\r\n*--> Email from <--*\r\n", &lineStart);
    w.Body(sender, &lineStart);
    w.Body("\r\n\r\n", &lineStart);
    w.Body(notes, &lineStart);
    w.Text("\r\n.\r\n");
    return w.length;
}
