#include "Engine/Error/Err.h"

#include "Core/Platform/Clock.h"
#include "Core/Platform/DebugHelp.h"
#include "Core/Platform/Testing/DebugHelpTesting.h"
#include "Core/Platform/Testing/MailPeer.h"
#include "Testing/Testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using ::testing::HasSubstr;

namespace {

class CDialogRecord final : public IErrorInfo {
public:
    ErrorExceptionRecord exception = {};
    ErrorCpuContext context = {};
    ErrorExceptionPointers pointers = {&exception, &context};
    EErrorType GetType() const override { return ERROR_TYPE_ASSERTION; }
    const char* GetMessage() const override { return "y > 4"; }
    const char* GetFile() const override { return "Engine\\Map\\Grid.cpp"; }
    u32 GetLine() const override { return 12; }
    const char* GetDescription() const override { return nullptr; }
    const ErrorExceptionPointers* GetExceptionPointers() const override { return &pointers; }
    const ErrorCallerContext* GetCallerContext() const override { return nullptr; }
    u32 GetThreadCount() const override { return 1; }
    const wchar* GetThreadName(u32) const override { return u""; }
    bool IsThreadDeadlocked(u32) const override { return false; }
    u32 GetThreadId(u32) const override { return 1; }
    const ErrorCpuContext* GetThreadContext(u32) const override { return &context; }
    ErrorContextProc GetContextProc() const override { return nullptr; }
};

class ErrDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!CMailPeer::Available())
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        ErrSettingsReset();
        m_report = DebugReportAllocate(8192);
        m_report->Printf("*--> Crash <--*\r\nthe report\r\n");
    }
    void TearDown() override {
        if (m_report)
            DebugReportRelease(m_report);
        ErrSetReportServer("errors.zantrel.com:6112");
        ErrSettingsReset();
    }
    CDialogRecord m_record;
    CDebugReport* m_report = nullptr;
};

}  // namespace

TEST_F(ErrDialog, SilentFlagsSendTheReportWithoutADialog) {
    for (u32 flag : {u32(ERR_FLAG_SILENT_SEND), u32(ERR_FLAG_COMPAT_LAYER)}) {
        SCOPED_TRACE(flag);
        CMailPeer peer("selector");
        ASSERT_TRUE(peer.Started());
        ErrSetReportServer(peer.Server().c_str());
        ErrSetFlags(flag);
        ErrShowDialog("Client", &m_record, m_report);
        ASSERT_TRUE(peer.WaitForMail());
        EXPECT_EQ(peer.FirstByte(), "08");
        EXPECT_THAT(peer.Data(), HasSubstr("*--> Crash <--*\r\nthe report\r\n"));
    }
}

TEST_F(ErrDialog, NoReportFlagAndNoConsentSendNothing) {
    // 0x20 wins over the silent send; without a flag nothing leaves without the player's consent.
    for (u32 flags : {u32(ERR_FLAG_NO_REPORT | ERR_FLAG_SILENT_SEND), 0u}) {
        SCOPED_TRACE(flags);
        CMailPeer peer("selector");
        ASSERT_TRUE(peer.Started());
        ErrSetReportServer(peer.Server().c_str());
        ErrSetFlags(flags);
        // Synchronous: a send would have reached the peer before this returns.
        ErrShowDialog("Client", &m_record, m_report);
        EXPECT_EQ(peer.FirstByte(), "");
        EXPECT_EQ(peer.Data(), "");
    }
}

TEST_F(ErrDialog, SilentServerIsGivenUpAfterSixtySecondsOnTheClock) {
    CMailPeer peer("silent");
    ASSERT_TRUE(peer.Started());
    ErrSetReportServer(peer.Server().c_str());
    ErrSetFlags(ERR_FLAG_SILENT_SEND);
    Testing::CFakeClock clock;
    std::atomic<bool> done{false};
    std::thread shower([&] {
        ErrShowDialog("Client", &m_record, m_report);
        done.store(true);
    });
    // The clock moves a second at a time until the send is given up: never before the limit.
    const u64 start = clock.MonotonicNs();
    EXPECT_TRUE(Testing::WaitUntil([&] {
        if (done.load())
            return true;
        clock.AdvanceMs(1000);
        return false;
    }));
    EXPECT_GE(clock.MonotonicNs() - start, u64(ERR_SEND_TIME_LIMIT_MS) * 1000000ull);
    shower.join();
}
