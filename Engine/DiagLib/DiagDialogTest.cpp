// The diagnostic dialog: its button through the run's states, cancel and the results.
#include "Engine/DiagLib/DiagLib.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <fstream>

#include <string>

#include "Engine/Input/Testing/InputTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Services/Url/Url.h"
#include "Testing/Testing.h"

namespace {

std::string s_opened;
int RecordOpen(const char* url) {
    s_opened = url;
    return 1;
}

class DiagDialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
        s_opened.clear();
        m_opener = UrlSetOpener(RecordOpen);
    }
    void TearDown() override {
        UrlSetOpener(m_opener);
        WndScriptClear();
        InputResetForTests();
        WndResetForTests();
    }
    UrlOpener m_opener = nullptr;
};

struct Seen {
    std::string logPath;
    std::vector<std::string> texts;
    std::vector<bool> enabled;
};

std::string ItemText(u32 id) {
    char text[64] = {};
    WndGetItemText(WndGetActive(), id, text, sizeof(text));
    return text;
}

void Look(void* param) {
    auto* seen = static_cast<Seen*>(param);
    seen->texts.push_back(ItemText(IDCANCEL));
    seen->enabled.push_back(WndIsItemEnabled(WndGetActive(), IDCANCEL));
}

// Whether a thread of this process is named "Diag".
bool DiagThreadRuns() {
    DIR* tasks = opendir("/proc/self/task");
    bool found = false;
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        found = found || name == "Diag";
    }
    if (tasks)
        closedir(tasks);
    return found;
}

// Holds the dialog's thread until the run has written its log and its thread has ended: its
// last post is then queued.
void WaitForLog(void* param) {
    auto* seen = static_cast<Seen*>(param);
    EXPECT_TRUE(Testing::WaitUntil(
        [&] { return access(seen->logPath.c_str(), F_OK) == 0 && !DiagThreadRuns(); }));
}

std::u16string SystemPath(const std::string& posix) {
    std::u16string out;
    for (char c : posix)
        out += c == '/' ? u'\\' : char16_t(c);
    return out;
}

TEST_F(DiagDialogFixture, CompleteRunOffersTheResults) {
    Testing::CTempDir dir;
    Seen seen;
    seen.logPath = dir.Path() + "/NetworkDiag.log";
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeHeaderTest(1));
    tests.push_back(DiagMakeDirectXTest("Stand-in device"));
    WndScriptPush(WndRecCall(WaitForLog, &seen));
    WndScriptPush(WndRecCall(Look, &seen));
    WndScriptPush(WndRecCall(
        [](void* p) { static_cast<Seen*>(p)->texts.push_back(ItemText(3000 + DIAG_GROUP_DIRECTX)); },
        &seen));
    WndScriptPush(WndRecKey(0x1C, true));
    WndScriptPush(WndRecKey(0x1C, false));
    const std::u16string path = SystemPath(seen.logPath);
    EXPECT_EQ(DiagRunTestsInDialog(u"Zantrel", reinterpret_cast<const wchar*>(path.c_str()),
                                   std::move(tests)),
              1);
    ASSERT_EQ(seen.texts.size(), 2u);
    EXPECT_EQ(seen.texts[0], "&View results");
    EXPECT_EQ(seen.texts[1], "Complete");
    EXPECT_TRUE(seen.enabled[0]);
    EXPECT_NE(s_opened.find("NetworkDiag.log"), std::string::npos) << s_opened;
}

TEST_F(DiagDialogFixture, CancelShowsCancelingAndEndsTheDialog) {
    Testing::CTempDir dir;
    Seen seen;
    seen.logPath = dir.Path() + "/NetworkDiag.log";
    std::vector<std::unique_ptr<CDiagTest>> tests;
    tests.push_back(DiagMakeExecTest(DIAG_GROUP_ADAPTERS, {{"sleep", "30"}}));
    // Once the command runs, the group's status is queued before the next record comes.
    WndScriptPush(WndRecCall(
        [](void*) {
            const std::string probe = "pgrep -x -P " + std::to_string(getpid()) + " sleep >/dev/null";
            EXPECT_TRUE(Testing::WaitUntil([&] { return system(probe.c_str()) == 0; }));
        },
        nullptr));
    WndScriptPush(WndRecCall(Look, &seen));
    WndScriptPush(WndRecCall(
        [](void* p) { static_cast<Seen*>(p)->texts.push_back(ItemText(3000 + DIAG_GROUP_ADAPTERS)); },
        &seen));
    // The cancel command and a look at once: the run's end may come right after.
    WndScriptPush(WndRecCall(
        [](void* p) {
            WndSendMessage(WndGetActive(), WM_COMMAND, IDCANCEL, 0);
            Look(p);
        },
        &seen));
    WndScriptPush(WndRecCall(WaitForLog, &seen));
    const std::u16string path = SystemPath(seen.logPath);
    EXPECT_EQ(DiagRunTestsInDialog(u"Zantrel", reinterpret_cast<const wchar*>(path.c_str()),
                                   std::move(tests)),
              0);
    ASSERT_EQ(seen.texts.size(), 3u);
    EXPECT_EQ(seen.texts[0], "&Cancel");
    EXPECT_TRUE(seen.enabled[0]);
    EXPECT_EQ(seen.texts[1], "Testing...");
    EXPECT_EQ(seen.texts[2], "Canceling");
    EXPECT_FALSE(seen.enabled[1]);
    EXPECT_TRUE(s_opened.empty());
}

}  // namespace
