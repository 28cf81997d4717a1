#include "Core/Basics/SystemMessage.h"
#include "Core/Basics/String.h"
#include "Testing/Testing.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::string Str(const TString<char>& s) {
    return s.Count() ? std::string(s.Ptr()) : std::string();
}

}  // namespace

TEST(SystemMessage, KnownCodesGiveTheSystemTextUnknownOnesNothing) {
    TString<char> text;
    ErrorGetSystemMessage(ENOENT, text);
    EXPECT_EQ("No such file or directory", Str(text));
    ErrorGetSystemMessage(EACCES, text);
    EXPECT_EQ("Permission denied", Str(text));
    text.Assign("stale");
    ErrorGetSystemMessage(100000, text);
    EXPECT_EQ("", Str(text));
    text.Assign("stale");
    ErrorGetSystemMessage(0xFFFFFFFFu, text);
    EXPECT_EQ("", Str(text));
}
