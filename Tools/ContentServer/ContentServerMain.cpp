// Services/ContentServer/ContentServerMain.cpp
// ContentServer --root DIR --digest HEX [--address 127.0.0.1] [--port N] [--port-file F]
//               [--log F] [--idle-ms N] [--requests N] [--fault PATTERN=KIND[:param][*times]]...
// Serves until idle or the request limit; then prints "requests N bytes M" and ends 0.
#include "Services/ContentServer/ContentServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    ContentServerConfig config;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            fprintf(stderr, "ContentServer: %s needs a value\n", a.c_str());
            return 2;
        }
        ++i;
        if (a == "--root") {
            config.root = v;
        } else if (a == "--digest") {
            config.digest = v;
        } else if (a == "--address") {
            config.bindAddress = v;
        } else if (a == "--port") {
            config.port = u32(strtoul(v, nullptr, 10));
        } else if (a == "--port-file") {
            portFile = v;
        } else if (a == "--log") {
            config.logPath = v;
        } else if (a == "--idle-ms") {
            config.idleLimitMs = u32(strtoul(v, nullptr, 10));
        } else if (a == "--requests") {
            config.requestLimit = u32(strtoul(v, nullptr, 10));
        } else if (a == "--fault") {
            ContentFault fault;
            if (!ContentFaultParse(v, &fault)) {
                fprintf(stderr, "ContentServer: bad fault '%s'\n", v);
                return 2;
            }
            config.faults.push_back(fault);
        } else {
            fprintf(stderr, "ContentServer: unknown switch %s\n", a.c_str());
            return 2;
        }
    }
    if (config.root.empty() || config.digest.empty()) {
        fprintf(stderr, "usage: ContentServer --root DIR --digest HEX [options]\n");
        return 2;
    }
    CContentServer server;
    if (!server.Start(config))
        return 1;
    if (!portFile.empty()) {
        // Written whole under another name first, so a reader never sees half of it.
        const std::string temp = portFile + ".tmp";
        FILE* f = fopen(temp.c_str(), "w");
        if (!f || fprintf(f, "%u\n", server.Port()) < 0 || fclose(f) != 0 ||
            rename(temp.c_str(), portFile.c_str()) != 0) {
            fprintf(stderr, "ContentServer: cannot write %s\n", portFile.c_str());
            server.Stop();
            return 1;
        }
    }
    server.Wait();
    printf("requests %u bytes %llu\n", server.Requests(),
           static_cast<unsigned long long>(server.BodyBytes()));
    return 0;
}
