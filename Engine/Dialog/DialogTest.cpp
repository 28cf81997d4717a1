// Software-drawn dialogs: blending, BC1 against Pillow, the primitives' clipping, focus, pressing,
// firing, hover focus, progress, text changes and centring.
#include "Engine/Dialog/Dialog.h"
#include "Engine/Input/Testing/InputTesting.h"
#include "Platform/Window/Testing/WndTesting.h"
#include "Services/Compress/Compress.h"
#include "Testing/Testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WndResetForTests();
        InputResetForTests();
        WndKeyboardSetLayout("us", nullptr);
    }
    void TearDown() override {
        InputResetForTests();
        WndResetForTests();
    }
    static void Drain() {
        u32 guard = 0;
        WndMsg msg;
        while (WndPeekMessage(&msg, false) && ++guard < 200)
            WindowPumpMessages(0);
    }
    Testing::CFakeClock m_clock;
};

// A dialog that records its commands.
class CTestDialog final : public CDialogDialog {
public:
    CTestDialog(u32 w = 200, u32 h = 100) : CDialogDialog(u"Test", {w, h}, true, nullptr) {}
    void OnCommand(u32 id) override { commands.push_back(id); }
    void OnDeviceArrival() override { ++arrivals; }
    std::vector<u32> commands;
    u32 arrivals = 0;
};

// Draws one control alone into a buffer of the given size with a sentinel border around it.
class CCanvas {
public:
    CCanvas(CDialogRenderer& renderer, u32 w, u32 h, u8 fill)
        : m_renderer(renderer), m_w(w), m_h(h), m_buffer(size_t(w + 2) * (h + 2) * 3, 0xEE) {
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w * 3; ++x)
                m_buffer[Index(0, y) + x] = fill;
        renderer.m_bits = m_buffer.data() + Index(0, 0);
        renderer.m_stride = w + 2;
        renderer.m_width = w;
        renderer.m_height = h;
    }
    ~CCanvas() { m_renderer.m_bits = nullptr; }
    const u8* At(u32 x, u32 y) const { return m_buffer.data() + Index(x, y); }
    // The sentinel row above, below, and the two spare pixels of each row stay untouched.
    bool SentinelsIntact() const {
        for (size_t i = 0; i < size_t(m_w + 2) * 3; ++i) {
            if (m_buffer[i] != 0xEE || m_buffer[Index(0, m_h) + i] != 0xEE)
                return false;
        }
        for (u32 y = 0; y < m_h; ++y) {
            for (u32 x = m_w * 3; x < (m_w + 2) * 3; ++x) {
                if (m_buffer[Index(0, y) + x] != 0xEE)
                    return false;
            }
        }
        return true;
    }

private:
    size_t Index(u32 x, u32 y) const { return (size_t(y + 1) * (m_w + 2) + x) * 3; }
    CDialogRenderer& m_renderer;
    u32 m_w, m_h;
    std::vector<u8> m_buffer;
};

TEST(DialogBlend, MatchesTheFormulaForEveryAlphaSourceAndOldValue) {
    for (u32 a = 0; a < 256; ++a) {
        for (u32 s = 0; s < 256; ++s) {
            for (u32 o = 0; o < 256; ++o) {
                const u32 expected = (a * s + (255 - a) * o + 128) / 255;
                if (DialogBlend(a, s, o) != expected) {
                    FAIL() << "a=" << a << " s=" << s << " o=" << o;
                }
            }
        }
    }
}

TEST(DialogBc1, InterpolatedColoursRoundToNearest) {
    // c0 red 31, c1 red 1: two thirds of 255 and 8 is 172.67.
    const u8 four[8] = {0x00, 0xF8, 0x00, 0x08, 0xAA, 0xAA, 0xAA, 0xAA};
    u32 out[16];
    DialogDecodeBc1Block(four, out);
    EXPECT_EQ(out[0], 0xFFAD0000u);  // 173
    const u8 three[8] = {0x00, 0x08, 0x00, 0xF8, 0x1E, 0, 0, 0};  // c0 < c1: 3 colours
    DialogDecodeBc1Block(three, out);
    EXPECT_EQ(out[0], 0xFF840000u);  // (8 + 255) / 2 = 131.5: 132
    EXPECT_EQ(out[1], 0x00000000u);  // index 3: transparent
    EXPECT_EQ(out[2], 0xFFFF0000u);  // index 1: c1
}

TEST_F(DialogFixture, Bc1MatchesPillowOnRandomBlocksTiledWithTransparency) {
    if (std::system((std::string(Testing::Python3()) + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-pil is not installed";
    Testing::CTempDir dir;
    const u32 w = 16, h = 8;  // 4 × 2 blocks
    std::mt19937 random(1234);
    std::vector<u8> blocks(size_t(w / 4) * (h / 4) * 8);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = u8(random());
    blocks[8 * 3 + 1] = 0x00;  // a block in three-colour mode with transparency
    blocks[8 * 3 + 3] = 0xFF;
    dir.WriteFile("blocks.bin", std::string(blocks.begin(), blocks.end()));
    const std::string script =
        "import struct, io, sys\n"
        "from PIL import Image\n"
        "d = sys.argv[1]\n"
        "b = open(d + '/blocks.bin', 'rb').read()\n"
        "hdr = b'DDS ' + struct.pack('<7I', 124, 0x81007, 8, 16, len(b), 0, 0) + b'\\0' * 44\n"
        "pf = struct.pack('<2I4s5I', 32, 4, b'DXT1', 0, 0, 0, 0, 0)\n"
        "caps = struct.pack('<5I', 0x1000, 0, 0, 0, 0)\n"
        "im = Image.open(io.BytesIO(hdr + pf + caps + b)).convert('RGBA')\n"
        "open(d + '/rgba.bin', 'wb').write(im.tobytes())\n";
    dir.WriteFile("decode.py", script);
    ASSERT_EQ(std::system((std::string(Testing::Python3()) + " " + dir.File("decode.py") + " " + dir.Path()).c_str()), 0);
    const std::string rgba = dir.ReadFile("rgba.bin");
    ASSERT_EQ(rgba.size(), size_t(w) * h * 4);

    // Drawn twice as wide and high plus a bit, over a magenta background: tiles repeat.
    CTestDialog dialog;
    CDialogRenderer renderer;
    const u32 cw = 2 * w + 5, ch = 2 * h + 3;
    CCanvas canvas(renderer, cw, ch, 0x00);
    for (u32 y = 0; y < ch; ++y)
        for (u32 x = 0; x < cw; ++x) {
            u8* p = const_cast<u8*>(canvas.At(x, y));
            p[0] = 0xFF, p[1] = 0x00, p[2] = 0xFF;
        }
    renderer.DrawBc1(blocks.data(), u32(blocks.size()), w, h, {0, 0, i32(cw), i32(ch)});
    u32 transparent = 0;
    for (u32 y = 0; y < ch; ++y) {
        for (u32 x = 0; x < cw; ++x) {
            const u8* ref = reinterpret_cast<const u8*>(rgba.data()) + ((y % h) * w + x % w) * 4;
            const u8* got = canvas.At(x, y);
            if (ref[3] == 0) {
                ++transparent;
                ASSERT_EQ(got[0], 0xFF);
                ASSERT_EQ(got[1], 0x00);
                ASSERT_EQ(got[2], 0xFF) << x << "," << y;
                continue;
            }
            // Pillow truncates the interpolated colours; ours round to nearest: at most 1 apart.
            for (u32 c = 0; c < 3; ++c)
                ASSERT_LE(std::abs(i32(got[2 - c]) - i32(ref[c])), 1) << x << "," << y << " c" << c;
        }
    }
    EXPECT_GT(transparent, 0u);
    EXPECT_TRUE(canvas.SentinelsIntact());
}

TEST_F(DialogFixture, PrimitivesClipToTheBuffer) {
    CTestDialog dialog;
    CDialogRenderer& r = *new CDialogRenderer;
    r.m_window = &dialog;
    for (u32 i = 0; i < 9; ++i)
        r.m_fonts[i] = WindowAddFont(&dialog, -15, i % 3 == 1, i % 3 == 2);
    {
        CCanvas canvas(r, 12, 10, 0x40);
        const WndRect outside{-20, -20, 40, 40};
        r.FillRect(0x80FFFFFF, outside);
        r.DrawFrame(0xFF000000, outside, 2);
        r.DrawDottedRect(0xFF000000, {-3, -3, 30, 30});
        const u32 colours[3] = {0xFF010203, 0xFF040506, 0xFF070809};
        r.FillPattern(colours, 3, {-7, -7, 50, 50});
        const DialogImageDesc* image = DialogGetBackgroundImage();
        CDialogImage background(0, {-100, -100, 600, 400}, *image);
        background.Draw(r);
        EXPECT_TRUE(canvas.SentinelsIntact());
    }
    {
        // The pattern starts each row with its first colour, counted from the control's left edge.
        CCanvas canvas(r, 6, 2, 0);
        const u32 colours[2] = {0xFF0000FF, 0xFF00FF00};
        r.FillPattern(colours, 2, {-1, 0, 6, 2});
        EXPECT_EQ(canvas.At(0, 0)[1], 0xFF);  // x = 0 is the pattern's second column
        EXPECT_EQ(canvas.At(1, 1)[0], 0xFF);
        // A dotted rectangle: every second border pixel from one in.
        CCanvas dots(r, 8, 6, 0);
        r.DrawDottedRect(0xFFFFFFFF, {0, 0, 8, 6});
        EXPECT_EQ(dots.At(0, 0)[0], 0x00);
        EXPECT_EQ(dots.At(1, 0)[0], 0xFF);
        EXPECT_EQ(dots.At(2, 0)[0], 0x00);
        EXPECT_EQ(dots.At(0, 1)[0], 0xFF);
        EXPECT_EQ(dots.At(7, 3)[0], 0xFF);
    }
    EXPECT_ASSERT(r.PixelAddress(0, 0, nullptr), "m_bits");
    EXPECT_ASSERT(CDialogPattern(0, {0, 0, 1, 1}, 0, nullptr), "patternCount");
    delete &r;
}

// The primitives against a reference image that an independent implementation in Python draws
// from the same formulas; Pillow reads our snapshot.
TEST_F(DialogFixture, PrimitivesMatchAReferenceImage) {
    if (std::system((std::string(Testing::Python3()) + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-pil is not installed";
    Testing::CTempDir dir;
    CDialogRenderer renderer;
    const u32 w = 24, h = 16;
    CCanvas canvas(renderer, w, h, 0);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            u8* p = const_cast<u8*>(canvas.At(x, y));
            p[0] = 0x30, p[1] = 0x20, p[2] = 0x10;
        }
    renderer.FillRect(0x80FF8000, {-2, 2, 10, 20});
    renderer.DrawFrame(0xC00000FF, {4, 1, 20, 12}, 2);
    renderer.DrawDottedRect(0xFFFFFFFF, {12, 6, 23, 15});
    const u32 colours[3] = {0xFF112233, 0xFF445566, 0xFF778899};
    renderer.FillPattern(colours, 3, {15, 0, 30, 4});
    CDialogProgress(0, {0, 13, 20, 16}, 0x40FFFFFF, 2048).Draw(renderer);
    const WndBitmap bitmap{const_cast<u8*>(canvas.At(0, 0)), w, h, (w + 2) * 3, 3};
    ASSERT_TRUE(WndSavePngBitmap(bitmap, dir.File("ours.png").c_str()));
    const std::string script = R"(
import sys
from PIL import Image
W, H = 24, 16
img = [[(0x10, 0x20, 0x30) for x in range(W)] for y in range(H)]
def blend(c, x, y):
    if not (0 <= x < W and 0 <= y < H): return
    a = c >> 24
    src = ((c >> 16) & 255, (c >> 8) & 255, c & 255)
    img[y][x] = tuple((a * s + (255 - a) * o + 128) // 255 for s, o in zip(src, img[y][x]))
def fill(c, l, t, r, b):
    for y in range(t, b):
        for x in range(l, r): blend(c, x, y)
fill(0x80FF8000, -2, 2, 10, 20)
l, t, r, b, k, c = 4, 1, 20, 12, 2, 0xC00000FF
fill(c, l, t, r, t + k); fill(c, l, b - k, r, b); fill(c, l, t + k, l + k, b - k); fill(c, r - k, t + k, r, b - k)
l, t, r, b = 12, 6, 23, 15
for x in range(l + 1, r - 1, 2): blend(0xFFFFFFFF, x, t); blend(0xFFFFFFFF, x, b - 1)
for y in range(t + 1, b - 1, 2): blend(0xFFFFFFFF, l, y); blend(0xFFFFFFFF, r - 1, y)
cols = [0x112233, 0x445566, 0x778899]
for y in range(0, 4):
    for x in range(15, min(30, W)): c = cols[(x - 15) % 3]; img[y][x] = ((c >> 16) & 255, (c >> 8) & 255, c & 255)
fill(0x40FFFFFF, 0, 13, 20 * 2048 // 4096, 16)
ours = Image.open(sys.argv[1]).convert('RGB')
bad = sum(1 for y in range(H) for x in range(W) if ours.getpixel((x, y)) != img[y][x])
print(bad)
)";
    dir.WriteFile("reference.py", script);
    const std::string command = std::string(Testing::Python3()) + " " + dir.File("reference.py") + " " +
                                dir.File("ours.png") + " > " + dir.File("bad.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.ReadFile("bad.txt"), "0\n");
    EXPECT_TRUE(canvas.SentinelsIntact());
}

TEST_F(DialogFixture, ProgressIsLimitedToTheFullWidth) {
    CTestDialog dialog;
    CDialogRenderer renderer;
    for (u32 value : {0u, 1024u, 4096u, 8000u}) {
        SCOPED_TRACE(value);
        CCanvas canvas(renderer, 40, 2, 0);
        CDialogProgress progress(0, {0, 0, 32, 2}, 0xFFFFFFFF, value);
        progress.Draw(renderer);
        const u32 filled = value >= 4096 ? 32 : value * 32 / 4096;
        for (u32 x = 0; x < 40; ++x)
            EXPECT_EQ(canvas.At(x, 1)[0], x < filled ? 0xFF : 0x00) << x;
        EXPECT_TRUE(canvas.SentinelsIntact());
    }
}

TEST(DialogCenter, CentresAndKeepsInsideTheBounds) {
    struct {
        WndRect within;
        DialogSize size, bounds;
        WndRect expected;
    } const cases[] = {
        {{28, 50, 488, 186}, {100, 40}, {512, 360}, {208, 98, 308, 138}},
        {{0, 0, 100, 100}, {50, 50}, {60, 60}, {10, 10, 60, 60}},      // moved left and up
        {{0, 0, 100, 100}, {300, 20}, {200, 200}, {0, 40, 200, 60}},   // wider than the bounds
        {{0, 0, 100, 100}, {20, 300}, {200, 200}, {40, 0, 60, 200}},   // taller
        {{-50, -50, 0, 0}, {10, 10}, {200, 200}, {0, 0, 10, 10}},     // starts before 0
    };
    for (const auto& c : cases) {
        WndRect out;
        DialogCenterRect(&out, c.within, c.size, c.bounds);
        EXPECT_EQ(out.left, c.expected.left);
        EXPECT_EQ(out.top, c.expected.top);
        EXPECT_EQ(out.right, c.expected.right);
        EXPECT_EQ(out.bottom, c.expected.bottom);
    }
}

// Three tab stops: button 10, a label that is a tab stop, default button 12; a fill below.
struct FocusDialog {
    CTestDialog dialog;
    CDialogControl* first;
    CDialogControl* label;
    CDialogControl* def;
    FocusDialog() {
        dialog.AddControl(new CDialogFill(0, {0, 0, 200, 100}, 0xFF808080));
        first = dialog.AddControl(new CDialogButton(10, {10, 10, 60, 30}, 0, 0xFFC0C0C0, 0xFF000000, 0, "One"));
        label = dialog.AddControl(new CDialogLabel(11, {70, 10, 120, 30}, 0xFF000000, 0, "Label"));
        label->m_bits |= DIALOG_BIT_TAB_STOP;
        def = dialog.AddControl(new CDialogButton(12, {130, 10, 190, 30}, DIALOG_BIT_DEFAULT_BUTTON,
                                                  0xFFC0C0C0, 0xFF000000, 0, "Two"));
    }
    CDialogControl* Focused() {
        for (u32 i = 0; i < dialog.ControlCount(); ++i) {
            if (dialog.Control(i)->m_bits & DIALOG_BIT_FOCUSED)
                return dialog.Control(i);
        }
        return nullptr;
    }
    void Key(u32 key, bool down = true) {
        dialog.OnEvent({down ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP, 0, 0, key, 0, nullptr});
    }
};

TEST_F(DialogFixture, TabAndShiftTabWrapAroundTheTabStops) {
    FocusDialog d;
    d.Key(KEY_TAB);
    EXPECT_EQ(d.Focused(), d.first);
    EXPECT_TRUE(d.first->m_bits & DIALOG_BIT_DEFAULT_MARK);
    d.Key(KEY_TAB);
    EXPECT_EQ(d.Focused(), d.label);
    d.Key(KEY_TAB);
    EXPECT_EQ(d.Focused(), d.def);
    d.Key(KEY_TAB);  // from the last: the first
    EXPECT_EQ(d.Focused(), d.first);
    WndInject(WndRecKey(0x2A, true));  // Shift held: backwards
    d.Key(KEY_TAB);  // from the first: the last
    EXPECT_EQ(d.Focused(), d.def);
    WndInject(WndRecKey(0x2A, false));
    d.Key(KEY_LEFT);
    EXPECT_EQ(d.Focused(), d.label);
    d.Key(KEY_DOWN);
    EXPECT_EQ(d.Focused(), d.def);
    // Only one control is ever focused or marked.
    u32 focused = 0, marked = 0;
    for (u32 i = 0; i < d.dialog.ControlCount(); ++i) {
        focused += (d.dialog.Control(i)->m_bits & DIALOG_BIT_FOCUSED) != 0;
        marked += (d.dialog.Control(i)->m_bits & DIALOG_BIT_DEFAULT_MARK) != 0;
    }
    EXPECT_EQ(focused, 1u);
    EXPECT_EQ(marked, 1u);
}

TEST_F(DialogFixture, EnterOnANonButtonPressesTheDefaultButton) {
    FocusDialog d;
    d.Key(KEY_TAB);
    d.Key(KEY_TAB);
    ASSERT_EQ(d.Focused(), d.label);
    EXPECT_TRUE(d.def->m_bits & DIALOG_BIT_DEFAULT_MARK);
    d.Key(KEY_ENTER);
    EXPECT_TRUE(d.def->m_bits & DIALOG_BIT_PRESSED);
    // Focus does not move while something is pressed.
    d.Key(KEY_TAB);
    EXPECT_EQ(d.Focused(), d.label);
    d.Key(KEY_ENTER, false);
    EXPECT_EQ(d.dialog.commands, (std::vector<u32>{12}));
    EXPECT_FALSE(d.def->m_bits & DIALOG_BIT_PRESSED);
    // Space presses only a focused button: on the label nothing happens.
    d.Key(KEY_SPACE);
    d.Key(KEY_SPACE, false);
    EXPECT_EQ(d.dialog.commands.size(), 1u);
    d.Key(KEY_TAB);
    d.Key(KEY_SPACE);
    d.Key(KEY_SPACE, false);
    EXPECT_EQ(d.dialog.commands, (std::vector<u32>{12, 12}));
}

TEST_F(DialogFixture, AReleaseOutsideEveryControlFiresNothingAndClearsThePress) {
    FocusDialog d;
    auto mouse = [&](u32 type, i32 x, i32 y) {
        d.dialog.OnEvent({type, u32(x), u32(y), 0, 0, nullptr});
    };
    mouse(INPUT_EVENT_MOUSE_DOWN, 20, 20);
    EXPECT_TRUE(d.first->m_bits & DIALOG_BIT_PRESSED);
    mouse(INPUT_EVENT_MOUSE_UP, 250, 250);
    EXPECT_TRUE(d.dialog.commands.empty());
    EXPECT_FALSE(d.first->m_bits & DIALOG_BIT_PRESSED);
    // A release on another control that was not pressed fires nothing either.
    mouse(INPUT_EVENT_MOUSE_DOWN, 20, 20);
    mouse(INPUT_EVENT_MOUSE_UP, 150, 20);
    EXPECT_TRUE(d.dialog.commands.empty());
    // Press and release on the button fires it.
    mouse(INPUT_EVENT_MOUSE_DOWN, 20, 20);
    mouse(INPUT_EVENT_MOUSE_UP, 21, 21);
    EXPECT_EQ(d.dialog.commands, (std::vector<u32>{10}));
    // A device arrival reaches the dialog; a removal does not.
    d.dialog.OnEvent({INPUT_EVENT_DEVICE_CHANGE, 0, 0, 1, 0, nullptr});
    d.dialog.OnEvent({INPUT_EVENT_DEVICE_CHANGE, 0, 0, 0, 0, nullptr});
    EXPECT_EQ(d.dialog.arrivals, 1u);
}

TEST_F(DialogFixture, RestingOnAHoverControlFocusesItWhenTheTimerFires) {
    CTestDialog dialog;
    CDialogControl* plain = dialog.AddControl(
        new CDialogButton(1, {10, 10, 60, 30}, 0, 0xFFC0C0C0, 0xFF000000, 0, "Plain"));
    CDialogControl* hover = dialog.AddControl(
        new CDialogButton(2, {70, 10, 120, 30}, 0, 0xFFC0C0C0, 0xFF000000, 0, "Hover", true));
    Drain();
    WndInject(WndRecMove(20, 20));  // no hover focus: nothing
    Drain();
    EXPECT_FALSE(plain->m_bits & DIALOG_BIT_HOT);
    WndInject(WndRecMove(80, 20));
    Drain();
    EXPECT_TRUE(hover->m_bits & DIALOG_BIT_HOT);
    EXPECT_FALSE(hover->m_bits & DIALOG_BIT_FOCUSED);
    m_clock.AdvanceMs(499);
    Drain();
    EXPECT_FALSE(hover->m_bits & DIALOG_BIT_FOCUSED);
    m_clock.AdvanceMs(1);
    Drain();
    EXPECT_TRUE(hover->m_bits & DIALOG_BIT_FOCUSED);
    EXPECT_TRUE(hover->m_bits & DIALOG_BIT_DEFAULT_MARK);
    // Leaving it clears the mark and stops the timer.
    WndInject(WndRecMove(190, 90));
    Drain();
    EXPECT_FALSE(hover->m_bits & DIALOG_BIT_HOT);
}

TEST_F(DialogFixture, TextChangesMarkTheDialogDirtyAndAMissingIdAsserts) {
    CTestDialog dialog;
    dialog.AddControl(new CDialogLabel(5, {0, 0, 100, 20}, 0xFF000000, 0, "old"));
    dialog.Update();
    EXPECT_FALSE(dialog.IsDirty());
    dialog.SetControlText(5, "new text");
    EXPECT_TRUE(dialog.IsDirty());
    EXPECT_STREQ(reinterpret_cast<const char*>(dialog.FindControl(5)->m_data.Ptr()), "new text");
    dialog.SetControlText(5, "abc", 2);  // a count without the terminator still ends the text
    EXPECT_STREQ(reinterpret_cast<const char*>(dialog.FindControl(5)->m_data.Ptr()), "ab");
    EXPECT_ASSERT(dialog.SetControlText(6, "x"), "control");
    CDialogDialog::SetControlBits(dialog.FindControl(5), 0xF0, 0x30);
    EXPECT_EQ(dialog.FindControl(5)->m_bits, 0x30u);
}

TEST_F(DialogFixture, TheBackgroundImageIsOurOwnBc1ArtAndDecompresses) {
    const DialogImageDesc* image = DialogGetBackgroundImage();
    EXPECT_EQ(image->width, 512u);
    EXPECT_EQ(image->height, 360u);
    EXPECT_EQ(image->blockBytes, 92160u);
    EXPECT_LT(image->compressedBytes, image->blockBytes);
    std::vector<u8> blocks(image->blockBytes);
    ASSERT_EQ(CmpDecompress(blocks.data(), image->blockBytes, image->compressed, image->compressedBytes), 1u);
    CDialogImage control(0, {0, 0, 512, 360}, *image);
    EXPECT_TRUE(control.m_valid);
    // A descriptor whose bytes do not fit is refused with a log line, not an assertion.
    Testing::CLogCapture log;
    DialogImageDesc bad = *image;
    bad.compressedBytes = bad.blockBytes + 1;
    CDialogImage refused(0, {0, 0, 1, 1}, bad);
    EXPECT_FALSE(refused.m_valid);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "does not fit"));
}

}  // namespace
