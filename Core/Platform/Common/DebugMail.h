// Core/Platform/Common/DebugMail.h
// The pieces of the report's mail dialogue that read and write bytes: the reply reader and the
// mail's text. Private to the report module (and its tests and fuzz target).
#pragma once

#include "Core/Basics/Types.h"

// Reads a mail server's replies. A reply is found when a received line begins with the expected
// pattern ("?" matches any character); other lines are skipped. Received bytes wait in a buffer of
// 1,461 bytes; a line longer than that is dropped as it comes (it can never match), so a long
// line cannot stall the reader.
class CMailReplyReader {
public:
    static constexpr u32 BUFFER_BYTES = 1461;

    // The pattern to look for from now on (kept by pointer).
    void Expect(const char* pattern) { m_pattern = pattern; }
    // Where the next received bytes go, and how many fit (at least 1).
    char* Space() { return m_buffer + m_used; }
    u32 SpaceBytes() const { return BUFFER_BYTES - m_used; }
    // n bytes were received into Space().
    void Commit(u32 n);
    // Takes lines from the buffer until one matches the pattern: true when one did.
    bool TakeMatch();

private:
    bool Matches(const char* line, u32 length) const;

    char m_buffer[BUFFER_BYTES];
    u32 m_used = 0;
    bool m_dropping = false;  // inside a line that did not fit
    const char* m_pattern = "";
};

// The data of the mail (after "data"): headers whose values lose CR and LF, the body with CR LF
// line ends, every line beginning with "." doubled, and the closing ".". Returns the bytes
// written, or the bytes needed when dst is too small (nothing is then written).
u32 MailBuildData(char* dst, u32 bytes, const char* sender, const char* to, const char* subject,
                  const char* report, const char* notes);
