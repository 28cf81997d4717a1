// Fuzz target: the external-address reply as a server sends it.
#include "Engine/DiagLib/DiagTests.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const std::string line = DiagReadReply(reply);
    // Either the fixed failure line or a part of the reply and the blank line.
    if (line == "Invalid http response\n")
        return 0;
    if (line.size() < 2 || line.size() - 2 > reply.size() || line.compare(line.size() - 2, 2, "\n\n") != 0)
        std::abort();
    if (reply.find(line.substr(0, line.size() - 2)) == std::string::npos)
        std::abort();
    return 0;
}
