// Fault dumps: one per distinct key among the last four, at most one a minute by the clock hook,
// mode 0600 in the per-user log folder, secret bodies written as their length.
#include "Core/Platform/DebugHelp.h"
#include "Services/StsInetSocket/StsInetPrivate.h"
#include "Services/StsInetSocket/Testing/StsInetTesting.h"
#include "Testing/Testing.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::vector<std::string> DumpFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class StsInetDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ErrGetProgramId() % 100 == 2)
            GTEST_SKIP() << "this program id dumps every fault";
        Testing::StsInetDumpReset();
    }
    void Fault(u32 line, const char* text = "fault") {
        StsInetReport(StsError{10, 0, 9001, line, nullptr}, text,
                      reinterpret_cast<const u8*>(m_raw.data()), u32(m_raw.size()), false);
    }
    u32 Count() { return u32(DumpFiles(m_dir.Path() + "/Ov2").size()); }

    Testing::CFakeClock m_clock;
    Testing::CTempDir m_dir;
    Testing::CEnvVar m_state{"XDG_STATE_HOME", m_dir.Path().c_str()};
    const std::string m_raw = "P /Test/X STS/1.0\r\nl:3\r\n\r\nabc";
};

TEST_F(StsInetDumpTest, OnePerKeyAMinuteApartInARingOfFour) {
    Testing::CLogCapture log;
    Fault(1, "first");
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(log.Joined(LOG_ERROR), "10 (0:9001:1): first");
    // Within the minute nothing is written or logged.
    m_clock.AdvanceMs(60000);
    Fault(2);
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(log.Lines(LOG_ERROR).size(), 1u);
    // A key among the last four is skipped, and does not use up the minute.
    m_clock.AdvanceMs(1);
    Fault(1);
    EXPECT_EQ(Count(), 1u);
    for (u32 line = 2; line <= 5; ++line) {
        Fault(line);
        EXPECT_EQ(Count(), line) << line;
        m_clock.AdvanceMs(60001);
    }
    // Keys 2 to 5 fill the ring now: key 1 is new again.
    Fault(1);
    EXPECT_EQ(Count(), 6u);
    Fault(9);
    EXPECT_EQ(Count(), 6u);

    const std::vector<std::string> files = DumpFiles(m_dir.Path() + "/Ov2");
    const std::string path = m_dir.Path() + "/Ov2/" + files[0];
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(files[0].rfind("Msg_10-0-9001-1_{", 0), 0u) << files[0];
    EXPECT_EQ(ReadFile(path), "10 (0:9001:1): first\r\nP /Test/X STS/1.0\r\nl:3\r\n\r\nabc");
}

TEST_F(StsInetDumpTest, SecretBodiesAreWrittenAsTheirLength) {
    EXPECT_TRUE(StsInetSecretService("Auth", 4));
    EXPECT_TRUE(StsInetSecretService("Auth2f", 6));
    EXPECT_FALSE(StsInetSecretService("Presence", 8));
    const char raw[] = "STS/1.0 200 OK\r\ns:3R\r\nl:12\r\n\r\ntoken=secret";
    StsInetReport(StsError{10, 5, 9001, 4, nullptr}, nullptr, reinterpret_cast<const u8*>(raw),
                  sizeof(raw) - 1, true);
    const std::vector<std::string> files = DumpFiles(m_dir.Path() + "/Ov2");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFile(m_dir.Path() + "/Ov2/" + files[0]),
              "10 (5:9001:4): (null)\r\nSTS/1.0 200 OK\r\ns:3R\r\nl:12\r\n\r\n<body of 12 bytes>\r\n");
}

}  // namespace
