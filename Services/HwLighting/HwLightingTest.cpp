#include "Services/HwLighting/HwLighting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Services/HwLighting/Testing/HwLightingTesting.h"
#include "Testing/Testing.h"

namespace {

ColorBgra Bgra(u8 b, u8 g, u8 r, u8 a) {
    return ColorBgra{b, g, r, a};
}

// The fake library loaded and scripted, the front pointed at it; the driver stopped at the end.
class HwLightingFake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HwlTestingLoadFake(HWL_FAKE_LIBRARY, &fake));
        fake.reset();
        HwlSetLibraryName(HWL_FAKE_LIBRARY);
        list = std::make_unique<HwlDeviceList>();
        HwlDeviceListInit(list.get());
    }
    void TearDown() override {
        HwlShutdown();
        HwlSetLibraryName(nullptr);
    }
    // Two devices, each with a light named "Logo"; the first also has "Keyboard".
    void ScriptTwoDevices() {
        const u32 a = fake.addDevice("Desktop", 2);
        fake.addLight(a, "Keyboard", 10, 20, 30, 40);
        fake.addLight(a, "Logo", 1, 2, 3, 4);
        const u32 b = fake.addDevice("Notebook", 5);
        fake.addLight(b, "Logo", 5, 6, 7, 8);
    }
    HwlFakeScript fake{};
    std::unique_ptr<HwlDeviceList> list;
};

TEST(HwLighting, WithoutDriverEverythingIsRefused) {
    HwlSetLibraryName(nullptr);
    EXPECT_FALSE(HwlIsAvailable());
    EXPECT_FALSE(HwlStartup());
    EXPECT_FALSE(HwlIsReady());
    u32 count = 77;
    EXPECT_EQ(HwlGetNumDevices(&count), HWL_RESULT_NO_DRIVER);
    EXPECT_EQ(count, 77u);
    auto list = std::make_unique<HwlDeviceList>();
    std::memset(list.get(), 0xAB, sizeof(*list));
    HwlDeviceListInit(list.get());
    const auto* bytes = reinterpret_cast<const u8*>(list.get());
    for (size_t i = 0; i < sizeof(*list); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_FALSE(HwlEnumerate(list.get()));
    HwlLight* found = nullptr;
    EXPECT_FALSE(HwlFindLight(list.get(), nullptr, "Logo", &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(HwlSetLightColor(0, 0, Bgra(1, 2, 3, 4)), HWL_RESULT_NO_DRIVER);
    HwlSetAllColor(Bgra(1, 2, 3, 4));
    HwlUpdate();
    HwlShutdown();
    EXPECT_FALSE(HwlIsReady());
}

TEST(HwLighting, MissingOrIncompleteLibraryLeavesNoDriver) {
    for (const char* name : {"/nonexistent/liblightfx.so", HWL_FAKE_INCOMPLETE_LIBRARY}) {
        SCOPED_TRACE(name);
        HwlSetLibraryName(name);
        EXPECT_FALSE(HwlStartup());
        EXPECT_FALSE(HwlIsReady());
        u32 count = 0;
        EXPECT_EQ(HwlGetNumDevices(&count), HWL_RESULT_NO_DRIVER);
    }
    HwlSetLibraryName(HWL_FAKE_INCOMPLETE_LIBRARY);
    EXPECT_TRUE(HwlIsAvailable());  // loads, even though an entry point is missing
    HwlSetLibraryName(nullptr);
}

TEST_F(HwLightingFake, FailingInitialiseLeavesNoDriver) {
    fake.setInitResult(5);
    EXPECT_FALSE(HwlStartup());
    EXPECT_FALSE(HwlIsReady());
    EXPECT_EQ(fake.calls("Initialize"), 1u);
    fake.setInitResult(0);
    EXPECT_TRUE(HwlStartup());
    EXPECT_TRUE(HwlIsReady());
    HwlShutdown();
    EXPECT_FALSE(HwlIsReady());
    EXPECT_EQ(fake.calls("Release"), 1u);
}

TEST_F(HwLightingFake, EnumeratesDevicesLightsAndColours) {
    ScriptTwoDevices();
    ASSERT_TRUE(HwlStartup());
    EXPECT_TRUE(HwlIsAvailable());
    u32 count = 0;
    EXPECT_EQ(HwlGetNumDevices(&count), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(HwlEnumerate(list.get()));
    ASSERT_EQ(list->deviceCount, 2u);
    const HwlDevice& a = list->devices[0];
    EXPECT_STREQ(a.description, "Desktop");
    EXPECT_EQ(a.type, 2u);
    ASSERT_EQ(a.lightCount, 2u);
    EXPECT_STREQ(a.lights[0].description, "Keyboard");
    EXPECT_EQ(a.lights[0].device, 0u);
    EXPECT_EQ(a.lights[0].light, 0u);
    // The library's red, green, blue, brightness land in the record's red, green, blue, alpha.
    EXPECT_EQ(a.lights[0].color.r, 10);
    EXPECT_EQ(a.lights[0].color.g, 20);
    EXPECT_EQ(a.lights[0].color.b, 30);
    EXPECT_EQ(a.lights[0].color.a, 40);
    EXPECT_EQ(a.lights[1].light, 1u);
    const HwlDevice& b = list->devices[1];
    EXPECT_STREQ(b.description, "Notebook");
    EXPECT_EQ(b.type, 5u);
    ASSERT_EQ(b.lightCount, 1u);
    EXPECT_EQ(b.lights[0].device, 1u);
    EXPECT_EQ(b.lights[0].reserved, 0u);
}

TEST_F(HwLightingFake, FindLightByDeviceName) {
    ScriptTwoDevices();
    ASSERT_TRUE(HwlStartup());
    ASSERT_TRUE(HwlEnumerate(list.get()));
    struct Case {
        const char* device;
        const char* light;
        bool found;
        u32 expectDevice, expectLight;
    };
    const Case cases[] = {
        {nullptr, "Logo", true, 0, 1},       // the lower-numbered device wins
        {"Notebook", "Logo", true, 1, 0},    // a named device is searched alone
        {"Desktop", "Keyboard", true, 0, 0},
        {"Notebook", "Keyboard", false, 0, 0},
        {"Tablet", "Logo", false, 0, 0},     // unknown device: false although "Logo" exists
        {"desktop", "Logo", false, 0, 0},    // exact case
        {nullptr, "Nothing", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device ? c.device : "(null)") + "/" + c.light);
        HwlLight* found = nullptr;
        EXPECT_EQ(HwlFindLight(list.get(), c.device, c.light, &found), c.found);
        if (c.found) {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found, &list->devices[c.expectDevice].lights[c.expectLight]);
        }
    }
}

TEST_F(HwLightingFake, ColourWordsAndOneLightsBytes) {
    ScriptTwoDevices();
    ASSERT_TRUE(HwlStartup());
    HwlSetAllColor(Bgra(0x44, 0x33, 0x22, 0x11));
    // Alpha, red, green, blue from the high byte down.
    EXPECT_EQ(fake.lastLightWord(), 0x11223344u);
    EXPECT_EQ(fake.calls("Reset"), 1u);
    EXPECT_EQ(fake.calls("Light"), 1u);
    EXPECT_EQ(fake.calls("Update"), 1u);
    HwlUpdate();
    EXPECT_EQ(fake.calls("Update"), 2u);

    EXPECT_EQ(HwlSetLightColor(1, 0, Bgra(0xB0, 0xC0, 0xD0, 0xE0)), 0u);
    u32 device = 9, light = 9;
    u8 rgba[4] = {};
    fake.lastSetColor(&device, &light, rgba);
    EXPECT_EQ(device, 1u);
    EXPECT_EQ(light, 0u);
    EXPECT_EQ(rgba[0], 0xD0);  // red
    EXPECT_EQ(rgba[1], 0xC0);  // green
    EXPECT_EQ(rgba[2], 0xB0);  // blue
    EXPECT_EQ(rgba[3], 0xE0);  // brightness
    EXPECT_EQ(HwlSetLightColor(7, 0, Bgra(1, 2, 3, 4)), 2u);  // the driver's own result

    // A colour set and read back is unchanged.
    ASSERT_TRUE(HwlEnumerate(list.get()));
    const ColorBgra back = list->devices[1].lights[0].color;
    EXPECT_EQ(back.b, 0xB0);
    EXPECT_EQ(back.g, 0xC0);
    EXPECT_EQ(back.r, 0xD0);
    EXPECT_EQ(back.a, 0xE0);
}

TEST_F(HwLightingFake, OversizedReportsAreCutAndDescriptionsTerminated) {
    const u32 d = fake.addDevice("A device name that is far longer than thirty-two bytes", 1);
    fake.addLight(d, "A light name that is also far longer than thirty-two", 1, 2, 3, 4);
    fake.setReportedLights(d, 40);
    fake.setReportedDevices(12);
    ASSERT_TRUE(HwlStartup());
    Testing::CLogCapture log;
    ASSERT_TRUE(HwlEnumerate(list.get()));
    EXPECT_EQ(list->deviceCount, HWL_MAX_DEVICES);
    EXPECT_EQ(list->devices[0].lightCount, HWL_MAX_LIGHTS);
    EXPECT_EQ(std::strlen(list->devices[0].description), HWL_DESCRIPTION_BYTES - 1);
    EXPECT_EQ(std::strlen(list->devices[0].lights[0].description), HWL_DESCRIPTION_BYTES - 1);
    EXPECT_STREQ(list->devices[0].lights[31].description, "Extra light 31");
    EXPECT_STREQ(list->devices[7].description, "Extra device 7");
    EXPECT_EQ(fake.calls("GetDeviceDescription"), HWL_MAX_DEVICES);
    ASSERT_TRUE(HwlEnumerate(list.get()));
    EXPECT_EQ(log.Lines(LOG_ERROR).size(), 2u);  // one line for devices, one for lights, once
}

TEST_F(HwLightingFake, DriverThatStopsBeingReadyEndsEnumeration) {
    ScriptTwoDevices();
    ASSERT_TRUE(HwlStartup());
    // Calls: count, description and light count of device 0, then its first light's colour.
    fake.setHook(3, [] { HwlTestingSetReady(false); });
    EXPECT_FALSE(HwlEnumerate(list.get()));
    EXPECT_EQ(list->deviceCount, 2u);
    EXPECT_STREQ(list->devices[0].description, "Desktop");
    EXPECT_EQ(fake.calls("GetLightDescription"), 0u);  // nothing asked once not ready
    EXPECT_FALSE(HwlIsReady());
    HwlTestingSetReady(true);
}

}  // namespace
