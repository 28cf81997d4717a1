// The message dialog: answered by its button, closed, or left without input.
#include "Engine/DiagLib/DiagLib.h"
#include "Engine/Dialog/Dialog.h"
#include "Engine/Input/Testing/InputTesting.h"
#include "Services/Compress/Compress.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

namespace {

class DiagLibFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
    }
    void TearDown() override {
        WndScriptClear();
        InputResetForTests();
        WndResetForTests();
    }
};

// Checks what the dialog shows while it is open, then presses its button.
void LookAndPress(void* seen) {
    WndHandle window = WndGetActive();
    WndBitmap surface;
    if (!WndGetSurface(window, &surface))
        return;
    auto* out = static_cast<std::vector<u32>*>(seen);
    auto at = [&](u32 x, u32 y) {
        const u8* p = surface.pixels + (size_t(y) * surface.width + x) * 3;
        return u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
    };
    out->push_back(surface.width);
    out->push_back(at(0, 0));       // the background image covers the pattern
    out->push_back(at(5, 0));
    out->push_back(at(33, 159));    // the 2-pixel frame
    out->push_back(at(34, 300));    // below the fill: the image again
}

TEST_F(DiagLibFixture, TheButtonClosesTheDialog) {
    std::vector<u32> seen;
    WndScriptPush(WndRecCall(LookAndPress, &seen));
    WndScriptPush(WndRecMove(400, 270));
    WndScriptPush(WndRecButton(400, 270, 0, true));
    WndScriptPush(WndRecButton(400, 270, 0, false));
    WndScriptPush(WndRecCall([](void*) { ADD_FAILURE() << "still open after the button"; }, nullptr));
    MessageDialogShow("Fatal", "Quit", "Something went wrong. It is explained here.");
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], 512u);
    // The image is 512 x 360 and opaque: centred in its rectangle and kept inside the window, it
    // starts at the window's corner.
    const DialogImageDesc* image = DialogGetBackgroundImage();
    std::vector<u8> blocks(image->blockBytes);
    ASSERT_EQ(CmpDecompress(blocks.data(), image->blockBytes, image->compressed, image->compressedBytes), 1u);
    u32 first[16], second[16], below[16];
    DialogDecodeBc1Block(blocks.data(), first);
    DialogDecodeBc1Block(blocks.data() + 8, second);
    DialogDecodeBc1Block(blocks.data() + (300 / 4 * 128 + 34 / 4) * 8, below);
    EXPECT_EQ(seen[1], first[0] & 0xFFFFFF);
    EXPECT_EQ(seen[2], second[1] & 0xFFFFFF);
    EXPECT_EQ(seen[3], 0x000000u);
    EXPECT_EQ(seen[4], below[(300 % 4) * 4 + 34 % 4] & 0xFFFFFF);
    EXPECT_EQ(WndScriptPending(), 1u);
    EXPECT_EQ(WndCountThreadWindows(), 0u);
}

TEST_F(DiagLibFixture, ClosingTheWindowEndsTheDialog) {
    WndScriptPush(WndRecClose());
    MessageDialogShow("Fatal", "Quit", "Text");
    EXPECT_EQ(WndCountThreadWindows(), 0u);
}

TEST_F(DiagLibFixture, WithNoInputTheDialogIsLoggedAndClosed) {
    Testing::CLogCapture log;
    MessageDialogShow("Nobody", "Quit", "Text");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no input can answer \"Nobody\""));
    EXPECT_EQ(WndCountThreadWindows(), 0u);
    EXPECT_STREQ(Testing::Utf8(DiagLogFileName()).c_str(), "NetworkDiag.log");
}

}  // namespace
