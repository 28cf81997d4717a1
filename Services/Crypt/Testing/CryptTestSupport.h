// Services/Crypt/Testing/CryptTestSupport.h
// Shared by the module's tests: hex text, random bytes from a seeded generator, and python3 as
// an oracle (a script's standard output).
#pragma once

#include "Core/Basics/Types.h"

#include <random>
#include <string>
#include <vector>

namespace CryptTesting {

std::string Hex(const u8* data, size_t bytes);
inline std::string Hex(const std::vector<u8>& v) {
    return Hex(v.data(), v.size());
}
std::vector<u8> FromHex(const std::string& hex);
std::vector<u8> Bytes(const std::string& text);
std::vector<u8> RandomVector(std::mt19937& rng, size_t bytes);
// Runs `python3 -c script` and returns what it printed, without the final newline.
std::string Python(const std::string& script);
// Runs a shell command (test fixtures: the openssl tool), failing the test on a non-zero exit;
// returns its standard output.
std::string Shell(const std::string& command);

}  // namespace CryptTesting
