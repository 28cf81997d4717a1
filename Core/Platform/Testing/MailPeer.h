// Core/Platform/Testing/MailPeer.h
// A mail server on loopback for tests of the crash report's mail: python3-aiosmtpd behind a small
// front that takes the selector byte first (mode "selector"), takes nothing first ("plain"), or
// accepts and never answers ("silent"). What arrives is kept in files of a temporary folder. The
// server stops by itself after one connection or two minutes.
#pragma once

#include "Testing/Testing.h"

#include <string>
#include <sys/types.h>

class CMailPeer {
public:
    // port 0 picks a free port.
    explicit CMailPeer(const char* mode, u32 port = 0);
    ~CMailPeer();
    CMailPeer(const CMailPeer&) = delete;
    CMailPeer& operator=(const CMailPeer&) = delete;

    // False when python3-aiosmtpd cannot run here.
    static bool Available();
    bool Started() const { return m_port != 0; }
    u32 Port() const { return m_port; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Waits until a mail has arrived; false when none came in time.
    bool WaitForMail();
    std::string From() const { return m_dir.ReadFile("from"); }
    std::string Recipients() const { return m_dir.ReadFile("rcpt"); }  // one a line
    std::string Helo() const { return m_dir.ReadFile("helo"); }
    std::string Data() const { return m_dir.ReadFile("data"); }
    // The first byte the front took, in hexadecimal ("" in plain mode).
    std::string FirstByte() const { return m_dir.ReadFile("first"); }

private:
    Testing::CTempDir m_dir;
    pid_t m_pid = -1;
    u32 m_port = 0;
};
