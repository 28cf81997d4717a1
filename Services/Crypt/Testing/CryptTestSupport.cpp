#include "Services/Crypt/Testing/CryptTestSupport.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace CryptTesting {

std::string Hex(const u8* data, size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t k = 0; k < bytes; ++k) {
        s += digits[data[k] >> 4];
        s += digits[data[k] & 15];
    }
    return s;
}

std::vector<u8> FromHex(const std::string& hex) {
    std::vector<u8> out;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        out.push_back(u8(std::stoul(hex.substr(k, 2), nullptr, 16)));
    return out;
}

std::vector<u8> Bytes(const std::string& text) {
    return std::vector<u8>(text.begin(), text.end());
}

std::vector<u8> RandomVector(std::mt19937& rng, size_t bytes) {
    std::vector<u8> v(bytes);
    for (u8& b : v)
        b = u8(rng());
    return v;
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) {
        ADD_FAILURE() << "cannot run: " << command;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        out.append(buffer, n);
    int status = pclose(f);
    EXPECT_EQ(status, 0) << "failed: " << command;
    return out;
}

std::string Python(const std::string& script) {
    std::string quoted = "'";
    for (char c : script)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::string out = Shell(std::string(Testing::Python3()) + " -c " + quoted);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace CryptTesting
