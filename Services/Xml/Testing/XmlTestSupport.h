// Services/Xml/Testing/XmlTestSupport.h
// Helpers for the XML tests: catching the log's error lines and asking xmllint (libxml2) whether
// it takes a document. Test programs only.
#pragma once

#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Testing/Testing.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace XmlTest {

// Error lines written while the catcher lives, as UTF-8.
class CLogCatcher {
public:
    CLogCatcher() {
        Lines().clear();
        LogAddCallback(Callback);
    }
    ~CLogCatcher() { LogRemoveCallback(Callback); }
    CLogCatcher(const CLogCatcher&) = delete;
    CLogCatcher& operator=(const CLogCatcher&) = delete;

    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<std::string> lines;
        lines.swap(Lines());
        return lines;
    }

private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> s_lines;
        return s_lines;
    }
    static std::mutex& Mutex() {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static void Callback(ELogSeverity severity, const wchar* text) {
        if (severity != LOG_ERROR)
            return;
        char utf8[LOG_MAX_CHARS * 3];
        StrWideToUtf8(utf8, text, sizeof(utf8));
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(utf8);
    }
};

// 1 when xmllint parses the document without error, 0 when it refuses it, -1 when xmllint
// cannot be run.
inline int XmlLintAccepts(const Testing::CTempDir& dir, const std::string& document) {
    static int s_counter;
    const std::string name = "lint" + std::to_string(++s_counter) + ".xml";
    dir.WriteFile(name, document);
    const std::string command = "xmllint --noout --nonet '" + dir.File(name) + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    const int code = WEXITSTATUS(status);
    if (code == 127)
        return -1;
    return code == 0 ? 1 : 0;
}

}  // namespace XmlTest
