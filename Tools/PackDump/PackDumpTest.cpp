#include "Tools/PackDump/PackDump.h"

#include "Core/Platform/AsyncFile.h"
#include "Core/Platform/Testing/PlatformTesting.h"
#include "Game/Pref/PrefRecords.h"
#include "Services/Packfile/Testing/PackFileTesting.h"
#include "Services/Xml/Testing/XmlTestSupport.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace PackTest;

class PackDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileAsyncResetForTests();
        // A local preference file: a record with a known layout at an old version, one at the
        // current version, a chunk nobody knows and a known one whose data is broken.
        const PackPrefCoreV0 core = {38569};
        PrefPackGraphicsV0 graphics = {};
        graphics.flags = 0x08;
        graphics.windowSize = {800, 600};
        PackElemByte hash[2] = {{1}, {2}};
        const PrefPackUxLocalV4 local = {1, "gate <&>", 2, 3, {2, hash}, u"me@example.org",
                                         nullptr, 4, 5, 6, 7, 8, 9};
        Chunk unknown;
        unknown.fourCC = PackFourCC("XTRA");
        unknown.version = 7;
        unknown.data = {1, 2, 3};
        Chunk broken;
        broken.fourCC = PREF_TAG_AUDIO;
        broken.data = {1, 2, 3};
        const std::vector<u8> image = CImageWriter(PackFourCC("locl"))
                                          .Add(PREF_TAG_CORE, 0, PackPrefCoreV0Def, &core)
                                          .Add(PREF_TAG_GRAPHICS, 0, PrefPackGraphicsV0Def, &graphics)
                                          .Add(PREF_TAG_UX_LOCAL, 4, PrefPackUxLocalV4Def, &local)
                                          .Add(unknown)
                                          .Add(broken)
                                          .Bytes();
        m_dir.WriteFile("Local.pf", std::string(image.begin(), image.end()));
        m_dir.WriteFile("text.txt", "hello");
    }
    void TearDown() override { FileAsyncResetForTests(); }

    struct Result {
        int code;
        std::string out;
        std::string errors;
    };
    static Result Run(std::vector<std::string> args) {
        args.insert(args.begin(), "PackDump");
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        TArray<char> out;
        TArray<char> errors;
        const int code = PackDumpRun(int(argv.size()), argv.data(), &out, &errors);
        return {code, std::string(out.Ptr(), out.Count()), std::string(errors.Ptr(), errors.Count())};
    }

    Testing::CTempDir m_dir;
};

TEST_F(PackDumpTest, ListsChunksAndShowsRecordsWhoseLayoutIsKnown) {
    const Result r = Run({m_dir.File("Local.pf")});
    ASSERT_EQ(r.code, PACKDUMP_OK) << r.errors;
    const std::string head = "File: " + m_dir.File("Local.pf") + " (";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    for (const char* line : {"Type: 'locl'\n", "Chunks: 5\n",
                             "  'core' version 0, 4 data bytes, 0 references: PackPrefCoreV0\n",
                             "  'grfx' version 0, 28 data bytes, 0 references: PrefPackGraphicsV0\n",
                             "  'uxlc' version 4, 70 data bytes, 3 references: PrefPackUxLocalV4\n",
                             "  'XTRA' version 7, 3 data bytes, 0 references: no layout known\n",
                             "  'audo' version 0, 3 data bytes, 0 references: data shorter than its "
                             "root record\n",
                             "<buildId>38569</buildId>", "<flags>8</flags>",
                             "<cligateName>gate &lt;&amp;></cligateName>",
                             "<provider null=\"1\"/>"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(PackDumpTest, WritesOneXmlDocumentThatXmllintAccepts) {
    const Result r = Run({"--xml", m_dir.File("Local.pf")});
    ASSERT_EQ(r.code, PACKDUMP_OK) << r.errors;
    EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << r.out;
    const int lint = XmlTest::XmlLintAccepts(m_dir, r.out);
    ASSERT_NE(lint, -1) << "xmllint (Debian package libxml2-utils) is needed";
    EXPECT_EQ(lint, 1) << r.out;
    for (const char* part : {"<PackFile type=\"locl\">",
                             "<Chunk id=\"grfx\" version=\"0\" bytes=\"28\" references=\"0\">",
                             "<windowSize>", "<x>800</x>",
                             "<Chunk id=\"XTRA\" version=\"7\" bytes=\"3\" references=\"0\" "
                             "unread=\"no layout known\"/>"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST_F(PackDumpTest, RefusesWhatItCannotReadWithItsExitCode) {
    const struct {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{}, PACKDUMP_USAGE, "usage: PackDump [--xml] FILE\n"},
        {{"--json", "x"}, PACKDUMP_USAGE, "usage: PackDump [--xml] FILE\n"},
        {{"a", "b"}, PACKDUMP_USAGE, "usage: PackDump [--xml] FILE\n"},
        {{m_dir.File("missing.pf")}, PACKDUMP_UNREADABLE,
         "PackDump: cannot read " + m_dir.File("missing.pf") + "\n"},
        {{m_dir.Path()}, PACKDUMP_UNREADABLE, "PackDump: cannot read " + m_dir.Path() + "\n"},
        {{m_dir.File("text.txt")}, PACKDUMP_NOT_A_PACK_FILE,
         "PackDump: " + m_dir.File("text.txt") + " is not a valid pack file\n"},
    };
    for (const auto& c : cases) {
        const Result r = Run(c.args);
        EXPECT_EQ(r.code, c.code) << c.message;
        EXPECT_EQ(r.errors, c.message);
        EXPECT_EQ(r.out, "");
    }
}

// The program built beside this test, run as a user runs it.
TEST_F(PackDumpTest, TheProgramPrintsWhatTheToolMakes) {
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(n, 0);
    std::string program(self.data(), size_t(n));
    program = program.substr(0, program.rfind('/')) + "/PackDump";
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;

    const std::string command = "'" + program + "' '" + m_dir.File("Local.pf") + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), PACKDUMP_OK) << output;
    EXPECT_EQ(output, Run({m_dir.File("Local.pf")}).out);

    const std::string missing = "'" + program + "' '" + m_dir.File("missing.pf") + "' 2>/dev/null";
    const int code = std::system(missing.c_str());
    ASSERT_TRUE(WIFEXITED(code));
    EXPECT_EQ(WEXITSTATUS(code), PACKDUMP_UNREADABLE);
}

}  // namespace
