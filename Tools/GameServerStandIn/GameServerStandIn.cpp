// The stand-in game server's program: see StandIn.h for the script it runs.
//   GameServerStandIn --script FILE [--report FILE] [--record FILE] [--timeout-ms N]
//                     [--g G] [--modulus HEX] [--secret HEX] [--port N]
#include "Tools/GameServerStandIn/StandIn.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    StandIn::Options options;
    std::string error;
    if (!StandIn::ParseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "GameServerStandIn: %s\n", error.c_str());
        return 2;
    }
    return StandIn::Run(options);
}
