// Tools/StsPeer/StsPeerFrame.cpp
#include "Tools/StsPeer/StsPeerFrame.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

namespace StsPeer {

const std::string* Message::Find(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return &h.second;
    }
    return nullptr;
}

std::string Message::Path() const {
    const size_t a = startLine.find(' ');
    const size_t b = startLine.find(' ', a + 1);
    return a == std::string::npos ? "" : startLine.substr(a + 1, b - a - 1);
}

unsigned Message::TxnId() const {
    const std::string* s = Find("s");
    return s ? unsigned(strtoul(s->c_str(), nullptr, 10)) : 0;
}

unsigned Message::Timeout() const {
    const std::string* s = Find("s");
    if (!s)
        return 0;
    const size_t at = s->find("timeout=");
    return at == std::string::npos ? 0 : unsigned(strtoul(s->c_str() + at + 8, nullptr, 10));
}

static bool Fill(int fd, std::string* pending) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending->append(buf, size_t(n));
        return true;
    }
}

bool ReadMessage(int fd, std::string* pending, Message* out) {
    size_t end;
    while ((end = pending->find("\r\n\r\n")) == std::string::npos) {
        if (pending->size() > 65536 || !Fill(fd, pending))
            return false;
    }
    *out = Message{};
    const std::string head = pending->substr(0, end + 2);
    size_t pos = head.find("\r\n");
    out->startLine = head.substr(0, pos);
    pos += 2;
    size_t length = 0;
    while (pos < head.size()) {
        const size_t eol = head.find("\r\n", pos);
        const std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || !colon)
            return false;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        const std::string name = line.substr(0, colon);
        if (name == "l" || strcasecmp(name.c_str(), "Content-Length") == 0)
            length = size_t(strtoul(value.c_str(), nullptr, 10));
        else
            out->headers.push_back({name, value});
    }
    const size_t total = end + 4 + length;
    while (pending->size() < total) {
        if (!Fill(fd, pending))
            return false;
    }
    out->body = pending->substr(end + 4, length);
    out->raw = pending->substr(0, total);
    pending->erase(0, total);
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

}  // namespace StsPeer
