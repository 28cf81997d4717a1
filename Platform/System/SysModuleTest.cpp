#include "Platform/System/System.h"
#include "Platform/System/Testing/SysTesting.h"

#include "Testing/Testing.h"

#include <cstring>
#include <thread>

namespace {

int ExportA() {
    return 41;
}

class CFakeModule final : public ISysModule {
public:
    bool present = true;
    u32 loads = 0, unloads = 0;
    bool IsPresent() override { return present; }
    void* GetExport(const char* name) override {
        return std::strcmp(name, "ExportA") == 0 ? reinterpret_cast<void*>(&ExportA) : nullptr;
    }
    void OnLoad() override { ++loads; }
    void OnUnload() override { ++unloads; }
};

// Each test registers its own name: the registry lives for the process.
struct SysModuleTestFixture : ::testing::Test {
    CFakeModule module;
    std::string name;
    void SetUp() override {
        name = std::string("fake_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dll";
        SysModuleRegister(name.c_str(), &module);
    }
    void TearDown() override {
        SysModuleUnregister(name.c_str());
        SysResetForTests();
    }
};

TEST_F(SysModuleTestFixture, LoadLookupAndFreeCountReferences) {
    // Names match regardless of ASCII case, as the loader's do.
    std::string upper = name;
    for (char& c : upper)
        c = char(toupper(c));
    SysModuleHandle a = SysLoadLibrary(upper.c_str());
    ASSERT_NE(a, nullptr);
    SysModuleHandle b = SysLoadLibrary(name.c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(SysModuleLoadCount(name.c_str()), 2u);
    EXPECT_EQ(module.loads, 1u);

    auto fn = reinterpret_cast<int (*)()>(SysGetProcAddress(a, "ExportA"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(), 41);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_SUCCESS);

    EXPECT_TRUE(SysFreeLibrary(a));
    EXPECT_EQ(module.unloads, 0u);
    EXPECT_TRUE(SysFreeLibrary(b));
    EXPECT_EQ(module.unloads, 1u);
    // The handle holds no reference any more.
    EXPECT_FALSE(SysFreeLibrary(a));
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_INVALID_HANDLE);
    EXPECT_EQ(SysGetProcAddress(a, "ExportA"), nullptr);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_INVALID_HANDLE);
}

// What a caller sees for each way a library can be missing.
TEST_F(SysModuleTestFixture, MissingModulesAndExportsFailWithTheirErrors) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool loads;
        u32 loadError;
        bool exportFound;
    };
    const Case cases[] = {
        {"present", [] {}, true, SYS_ERROR_SUCCESS, true},
        {"never registered", nullptr, false, SYS_ERROR_MOD_NOT_FOUND, false},
        {"module says not installed", [this] { module.present = false; }, false,
         SYS_ERROR_MOD_NOT_FOUND, false},
        {"marked absent", [this] { SysModuleSetAbsentForTest(name.c_str(), true); }, false,
         SYS_ERROR_MOD_NOT_FOUND, false},
        {"export marked missing",
         [this] { SysModuleSetExportMissingForTest(name.c_str(), "ExportA", true); }, true,
         SYS_ERROR_SUCCESS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        module.present = true;
        SysResetForTests();
        const std::string loadName = c.arrange ? name : "not_registered.dll";
        if (c.arrange)
            c.arrange();
        SysSetLastError(999);
        SysModuleHandle h = SysLoadLibrary(loadName.c_str());
        EXPECT_EQ(h != nullptr, c.loads);
        EXPECT_EQ(SysGetLastError(), c.loadError);
        if (!h)
            continue;
        void* proc = SysGetProcAddress(h, "ExportA");
        EXPECT_EQ(proc != nullptr, c.exportFound);
        EXPECT_EQ(SysGetLastError(), c.exportFound ? SYS_ERROR_SUCCESS : SYS_ERROR_PROC_NOT_FOUND);
        EXPECT_EQ(SysGetProcAddress(h, "NoSuchExport"), nullptr);
        EXPECT_EQ(SysGetLastError(), SYS_ERROR_PROC_NOT_FOUND);
        EXPECT_TRUE(SysFreeLibrary(h));
    }
}

TEST_F(SysModuleTestFixture, UnregisteredModuleLeavesStaleHandlesHarmless) {
    SysModuleHandle h = SysLoadLibrary(name.c_str());
    ASSERT_NE(h, nullptr);
    SysModuleUnregister(name.c_str());
    EXPECT_FALSE(SysModuleIsRegistered(name.c_str()));
    EXPECT_EQ(SysGetProcAddress(h, "ExportA"), nullptr);
    EXPECT_FALSE(SysFreeLibrary(h));
    EXPECT_EQ(SysLoadLibrary(name.c_str()), nullptr);
}

TEST_F(SysModuleTestFixture, RegisteringANameTwiceAsserts) {
    CFakeModule other;
    std::string upper = name;
    upper[0] = char(toupper(upper[0]));
    EXPECT_ASSERT(SysModuleRegister(upper.c_str(), &other), "!SysModuleFind(name)");
}

TEST_F(SysModuleTestFixture, LastErrorIsPerThread) {
    EXPECT_EQ(SysLoadLibrary("not_registered.dll"), nullptr);
    u32 other = 1;
    std::thread t([&] { other = SysGetLastError(); });
    t.join();
    EXPECT_EQ(other, SYS_ERROR_SUCCESS);
    EXPECT_EQ(SysGetLastError(), SYS_ERROR_MOD_NOT_FOUND);
}

TEST(SysVersion, DefaultsToTheSettingAndResets) {
    EXPECT_EQ(SysGetVersion(), SYS_VERSION_DEFAULT);
    EXPECT_EQ(SysGetVersion() & 0xFF, 5u);
    SysSetVersion(0x1DB10106);
    EXPECT_EQ(SysGetVersion(), 0x1DB10106u);
    SysResetForTests();
    EXPECT_EQ(SysGetVersion(), SYS_VERSION_DEFAULT);
}

}  // namespace
