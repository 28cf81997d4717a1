#include "Core/Platform/Env.h"

#include "Core/Platform/Log.h"
#include "Core/Platform/Path.h"
#include "Core/Platform/Platform.h"
#include "Testing/Testing.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::u16string;
using Testing::Latin1;
namespace fs = std::filesystem;

u16string SystemPathOf(const std::string& posix) {
    std::vector<wchar> buffer(posix.size() * 2 + 2);
    EXPECT_TRUE(PosixPathToSystem(posix.c_str(), buffer.data(), u32(buffer.size())));
    return buffer.data();
}

// First line of a command's output, without the line end.
std::string CommandLine(const char* command) {
    std::string out;
    if (FILE* pipe = popen(command, "r")) {
        char buffer[512];
        if (fgets(buffer, sizeof(buffer), pipe))
            out = buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST(EnvVariable, RoundTripsUnicodeThroughUtf8) {
    Testing::CEnvVar guard("OV_TEST_VAR", nullptr);
    const u16string value = u"gr\u00fc\u00df \u20ac \U0001F600";
    ASSERT_TRUE(EnvSetVariable(u"OV_TEST_VAR", value.c_str()));
    // The process sees UTF-8.
    EXPECT_STREQ(getenv("OV_TEST_VAR"), "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80");

    wchar dst[32];
    EXPECT_TRUE(EnvGetVariable(u"OV_TEST_VAR", arrsize(dst), dst));
    EXPECT_EQ(u16string(dst), value);
    // Names as the system's: case does not matter.
    EXPECT_TRUE(EnvGetVariable(u"ov_test_var", arrsize(dst), dst));
    EXPECT_EQ(u16string(dst), value);

    // Not fitting is not a cut value.
    wchar small[4] = u"abc";
    EXPECT_FALSE(EnvGetVariable(u"OV_TEST_VAR", arrsize(small), small));
    EXPECT_EQ(small[0], 0);

    ASSERT_TRUE(EnvSetVariable(u"OV_TEST_VAR", nullptr));
    dst[0] = u'x';
    EXPECT_FALSE(EnvGetVariable(u"OV_TEST_VAR", arrsize(dst), dst));
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(getenv("OV_TEST_VAR"), nullptr);

    EXPECT_FALSE(EnvSetVariable(u"A=B", u"x"));
    EXPECT_FALSE(EnvSetVariable(u"", u"x"));
    EXPECT_FALSE(EnvSetVariable(u"OV_TEST_VAR", u"\xd800"));  // unpaired surrogate
    EXPECT_EQ(getenv("OV_TEST_VAR"), nullptr);
}

TEST(EnvVariable, InvalidUtf8ValueReadsAsAbsent) {
    Testing::CEnvVar guard("OV_TEST_BAD", "a\xff" "b");
    wchar dst[16] = u"junk";
    EXPECT_FALSE(EnvGetVariable(u"OV_TEST_BAD", arrsize(dst), dst));
    EXPECT_EQ(dst[0], 0);
}

TEST(EnvExpandStrings, ReplacesSetVariablesOnly) {
    Testing::CEnvVar a("OV_X", "ex"), b("OV_Y", "why"), c("OV_UNSET", nullptr);
    const struct {
        const char16_t* src;
        const char16_t* expected;
    } cases[] = {
        {u"%OV_X%\\y", u"ex\\y"},
        {u"a%OV_X%b%OV_Y%c", u"aexbwhyc"},
        {u"%ov_x%", u"ex"},
        {u"%OV_UNSET%", u"%OV_UNSET%"},
        {u"%OV_UNSET%OV_X%", u"%OV_UNSETex"},  // the closing '%' opens the next reference
        {u"100%", u"100%"},
        {u"%%", u"%%"},
        {u"50% of %OV_Y%", u"50% of why"},
        {u"", u""},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::PrintToString(u16string(t.src)));
        wchar dst[64];
        EXPECT_EQ(EnvExpandStrings(arrsize(dst), dst, t.src), u16string(t.expected).size() + 1);
        EXPECT_EQ(u16string(dst), t.expected);
    }
    // Too small: the count needed, and an empty destination.
    wchar small[4] = u"abc";
    EXPECT_EQ(EnvExpandStrings(arrsize(small), small, u"%OV_Y%%OV_Y%"), 7u);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(EnvExpandStrings(0, nullptr, u"%OV_Y%"), 4u);
    EXPECT_ASSERT(EnvExpandStrings(4, nullptr, u"x"), "dst");
}

TEST(EnvNames, MatchTheSystemsOwn) {
    wchar dst[256];
    ASSERT_TRUE(EnvGetComputerName(arrsize(dst), dst));
    EXPECT_EQ(u16string(dst),
              Latin1(CommandLine((std::string(Testing::Python3()) +
                                  " -c 'import socket; print(socket.gethostname())'")
                                     .c_str())));
    ASSERT_TRUE(EnvGetUserName(arrsize(dst), dst));
    EXPECT_EQ(u16string(dst), Latin1(CommandLine("id -un")));

    wchar small[1] = {u'x'};
    EXPECT_FALSE(EnvGetUserName(arrsize(small), small));
    EXPECT_EQ(small[0], 0);
}

TEST(EnvCurrentDirectory, ReadsAndChangesTheProcessDirectory) {
    Testing::CTempDir dir;
    const fs::path saved = fs::current_path();
    EXPECT_TRUE(EnvSetCurrentDirectory(dir.SystemPath().c_str()));
    EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));

    wchar dst[512];
    EXPECT_TRUE(EnvGetCurrentDirectory(arrsize(dst), dst));
    EXPECT_EQ(u16string(dst), dir.SystemPath());

    {
        Testing::CLogCapture log;
        wchar small[4] = u"abc";
        EXPECT_FALSE(EnvGetCurrentDirectory(arrsize(small), small));
        EXPECT_EQ(small[0], 0);
        ASSERT_EQ(log.Lines(LOG_ERROR).size(), 1u);
        EXPECT_EQ(log.Lines(LOG_ERROR)[0], u"GetCurrentDirectory() failed 0x22");  // ERANGE
    }

    EXPECT_FALSE(EnvSetCurrentDirectory((dir.SystemPath() + u"\\missing").c_str()));
    EXPECT_FALSE(EnvSetCurrentDirectory(u"C:\\"));
    EXPECT_EQ(fs::current_path(), fs::path(dir.Path()));
    fs::current_path(saved);
}

TEST(ExeGetModuleFileName, IsTheRunningExecutable) {
    wchar dst[1024];
    ASSERT_TRUE(ExeGetModuleFileName(arrsize(dst), dst));
    EXPECT_EQ(u16string(dst), SystemPathOf(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(fs::path(fs::read_symlink("/proc/self/exe")).filename(), "CorePlatformFilesTest");
    wchar small[8] = u"junk";
    EXPECT_FALSE(ExeGetModuleFileName(arrsize(small), small));
    EXPECT_EQ(small[0], 0);
}

TEST(EnvGetTempPath, FromTmpdirWithTrailingSeparator) {
    const struct {
        const char* tmpdir;  // null: unset
        u32 chars;
        const char16_t* expected;
    } cases[] = {
        {"/var/tmp/ov", 64, u"\\var\\tmp\\ov\\"},
        {"/var/tmp/ov/", 64, u"\\var\\tmp\\ov\\"},
        {nullptr, 64, u"\\tmp\\"},
        {"", 64, u"\\tmp\\"},
        {"relative/dir", 64, u"\\tmp\\"},
        {"/var/tmp/ov", 13, u"\\var\\tmp\\ov\\"},
        {"/var/tmp/ov", 12, u"C:\\temp\\"},  // does not fit: the fallback
        {"/var/tmp/ov", 6, u"C:\\te"},       // cut to the buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tmpdir ? c.tmpdir : "(unset)") + " " + std::to_string(c.chars));
        Testing::CEnvVar guard("TMPDIR", c.tmpdir);
        wchar dst[64];
        for (wchar& ch : dst)
            ch = u'#';
        EnvGetTempPath(c.chars, dst);
        EXPECT_EQ(u16string(dst), c.expected);
        if (c.chars < 64) {
            EXPECT_EQ(dst[c.chars], u'#');  // nothing past the buffer
        }
    }
    wchar dst[8];
    EXPECT_ASSERT(EnvGetTempPath(8, nullptr), "dest");
    EXPECT_ASSERT(EnvGetTempPath(0, dst), "chars");
}

}  // namespace
