#include "Platform/System/System.h"

#include "Testing/Testing.h"

#include <gtest/gtest.h>

namespace {

using QueryProc = i32 (*)(u64, u64*);

TEST(SysKernelTest, TheThreadClockAdvancesWithTheThreadsWork) {
    SysKernelRegister();
    SysKernelRegister();  // once only
    SysModuleHandle kernel = SysLoadLibrary("KERNEL32.DLL");
    ASSERT_NE(nullptr, kernel);
    auto query = reinterpret_cast<QueryProc>(SysGetProcAddress(kernel, "QueryThreadCycleTime"));
    ASSERT_NE(nullptr, query);
    EXPECT_EQ(nullptr, SysGetProcAddress(kernel, "QueryProcessCycleTime"));
    u64 first = 0, now = 0;
    ASSERT_EQ(1, query(SYS_CURRENT_THREAD, &first));
    volatile u64 sink = 0;
    EXPECT_TRUE(Testing::WaitUntil([&] {
        for (int i = 0; i < 100000; ++i)
            sink = sink + u64(i);
        return query(SYS_CURRENT_THREAD, &now) == 1 && now > first;
    }));
    EXPECT_EQ(0, query(1234, &now)) << "only the calling thread's pseudo handle";
    EXPECT_TRUE(SysFreeLibrary(kernel));
}

}  // namespace
