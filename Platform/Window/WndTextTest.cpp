// Fonts, text drawing, PNG snapshots (against Pillow) and, when Xvfb is installed, the X11
// presenter.
#include "Platform/Window/Testing/WndTesting.h"
#include "Platform/Window/Window.h"
#include "Testing/Testing.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class WndText : public ::testing::Test {
protected:
    void SetUp() override { WndResetForTests(); }
    void TearDown() override { WndResetForTests(); }
};

TEST_F(WndText, FacesMapToTheirDebianFilesAndSizesFollowTheHeight) {
    WndFont* dialog = WndFontCreate(-15, 400, false, WND_FACE_DIALOG);
    WndFont* bold = WndFontCreate(-15, 700, false, WND_FACE_DIALOG);
    WndFont* system = WndFontCreate(-15, 400, false, WndGetDefaultFaceName());
    WndFont* big = WndFontCreate(-22, 400, false, WND_FACE_DIALOG);
    ASSERT_TRUE(dialog && bold && system && big);
    EXPECT_STREQ(WndFontGetFace(dialog), WND_FACE_DIALOG);
    EXPECT_NE(std::string(WndFontGetFile(dialog)).find("DejaVuSans.ttf"), std::string::npos);
    EXPECT_NE(std::string(WndFontGetFile(bold)).find("DejaVuSans-Bold.ttf"), std::string::npos);
    EXPECT_NE(std::string(WndFontGetFile(system)).find("DejaVuSerif.ttf"), std::string::npos);
    const char* text = "Hello, world";
    const u32 bytes = u32(std::strlen(text));
    EXPECT_GT(WndFontTextWidth(big, text, bytes), WndFontTextWidth(dialog, text, bytes));
    EXPECT_GT(WndFontTextWidth(bold, text, bytes), WndFontTextWidth(dialog, text, bytes));
    WndFontMetrics m;
    WndFontGetMetrics(dialog, &m);
    EXPECT_EQ(m.height, m.ascent + m.descent);
    EXPECT_GE(m.height, 15);
    EXPECT_LE(m.height, 20);
    // A positive height is the cell.
    WndFont* cell = WndFontCreate(20, 400, false, WND_FACE_DIALOG);
    WndFontGetMetrics(cell, &m);
    EXPECT_NEAR(m.height, 20, 1);
    // An unknown face takes the dialog face, once logged.
    Testing::CLogCapture log;
    WndFont* unknown = WndFontCreate(-15, 400, false, "Comic Whatever");
    EXPECT_STREQ(WndFontGetFace(unknown), WND_FACE_DIALOG);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no face \"Comic Whatever\""));
    for (WndFont* f : {dialog, bold, system, big, cell, unknown})
        WndFontDestroy(f);
}

TEST_F(WndText, DrawingStaysInsideTheClipAndTheBitmap) {
    WndFont* font = WndFontCreate(-22, 700, true, WND_FACE_DIALOG);
    ASSERT_TRUE(font);
    // A bitmap with a sentinel row above and below and spare bytes at the end of each row.
    const u32 w = 40, h = 20, stride = w * 3 + 5;
    std::vector<u8> buffer(size_t(stride) * (h + 2), 0xAB);
    WndBitmap bitmap{buffer.data() + stride, w, h, stride, 3};
    for (u32 y = 0; y < h; ++y)
        std::memset(bitmap.pixels + size_t(y) * stride, 0, w * 3);
    const WndRect clip{5, 3, 30, 15};
    // Starts left of the bitmap and runs far past its right edge.
    WndFontDrawText(font, bitmap, -7, -4, 0xFFFFFF, &clip, "MWMWMWMWMW", 10);
    bool inside = false;
    for (u32 y = 0; y < h + 2; ++y) {
        for (u32 x = 0; x < stride; ++x) {
            const u8 v = buffer[size_t(y) * stride + x];
            const bool sentinel = y == 0 || y == h + 1 || x >= w * 3;
            if (sentinel) {
                ASSERT_EQ(v, 0xAB) << x << "," << y;
                continue;
            }
            const i32 px = i32(x / 3), py = i32(y) - 1;
            if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom)
                ASSERT_EQ(v, 0) << px << "," << py;
            else
                inside = inside || v;
        }
    }
    EXPECT_TRUE(inside);
    WndFontDestroy(font);
}

TEST_F(WndText, SnapshotsReadBackThroughPillow) {
    if (std::system((std::string(Testing::Python3()) + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-pil is not installed";
    Testing::CTempDir dir;
    for (u32 bpp : {3u, 4u}) {
        SCOPED_TRACE(bpp);
        const u32 w = 5, h = 3;
        std::vector<u8> pixels(size_t(w) * h * bpp);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = u8(i * 37 + 11);
        const WndBitmap bitmap{pixels.data(), w, h, w * bpp, bpp};
        const std::string png = dir.File("shot.png");
        ASSERT_TRUE(WndSavePngBitmap(bitmap, png.c_str()));
        const std::string out = dir.File("shot.txt");
        const std::string command = std::string(Testing::Python3()) + " -c \"from PIL import Image; im=Image.open('" + png +
                                    "'); print(im.mode); print(' '.join(str(b) for b in im.tobytes()))\" > " + out;
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::string expected = bpp == 3 ? "RGB\n" : "RGBA\n";
        for (u32 p = 0; p < w * h; ++p) {
            const u8* s = pixels.data() + p * bpp;
            expected += std::to_string(s[2]) + " " + std::to_string(s[1]) + " " + std::to_string(s[0]);
            if (bpp == 4)
                expected += " " + std::to_string(s[3]);
            expected += p + 1 < w * h ? " " : "\n";
        }
        EXPECT_EQ(dir.ReadFile("shot.txt"), expected);
    }
}

// ---- The X11 presenter under Xvfb ---------------------------------------------------------------
class CXvfb {
public:
    CXvfb() {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        // The server picks a free display and writes its number to the pipe.
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24",
                  "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buffer[32] = {};
        size_t got = 0;
        while (got < sizeof(buffer) - 1) {
            const ssize_t n = read(fds[0], buffer + got, sizeof(buffer) - 1 - got);
            if (n <= 0 || std::memchr(buffer, '\n', got + size_t(n)))
                break;
            got += size_t(n);
        }
        close(fds[0]);
        if (buffer[0] < '0' || buffer[0] > '9') {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
            return;
        }
        m_name = ":" + std::to_string(std::atoi(buffer));
    }
    ~CXvfb() {
        if (m_pid) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Running() const { return m_pid != 0; }
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = 0;
    std::string m_name;
};

Window FindXWindow(Display* display, const char* title) {
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (std::strcmp(name, title) == 0)
                    found = children[i];
                XFree(name);
            }
        }
        XFree(children);
    }
    return found;
}

TEST_F(WndText, UnderXvfbAWindowShowsItsPixelsAndXKeysBecomeRecords) {
    CXvfb xvfb;
    if (!xvfb.Running())
        GTEST_SKIP() << "Xvfb is not installed";
    Testing::CEnvVar display("DISPLAY", xvfb.Name().c_str());
    ASSERT_EQ(WndPresenterStart(WND_PRESENTERS), WND_PRESENTER_X11);
    EXPECT_TRUE(WndInputIsLive());
    WndCreateInfo info{u"Shown", 10, 10, 8, 4, WND_STYLE_VISIBLE, nullptr, WndTest::RecordingProc,
                       nullptr};
    WndHandle window = WndCreate(info);
    ASSERT_TRUE(window);

    Display* x = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_TRUE(x);
    Window xwindow = 0;
    ASSERT_TRUE(Testing::WaitUntil([&] { return (xwindow = FindXWindow(x, "Shown")) != 0; }));
    XWindowAttributes attributes;
    ASSERT_TRUE(Testing::WaitUntil([&] {
        XGetWindowAttributes(x, xwindow, &attributes);
        return attributes.map_state == IsViewable;
    }));
    std::vector<u8> pixels(8 * 4 * 3);
    for (u32 i = 0; i < 32; ++i) {
        pixels[i * 3 + 0] = u8(i * 8);       // blue
        pixels[i * 3 + 1] = u8(255 - i * 8); // green
        pixels[i * 3 + 2] = u8(i * 3);       // red
    }
    ASSERT_TRUE(WndPresent(window, {pixels.data(), 8, 4, 24, 3}));
    XImage* image = XGetImage(x, xwindow, 0, 0, 8, 4, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    for (u32 i = 0; i < 32; ++i) {
        const unsigned long p = XGetPixel(image, int(i % 8), int(i / 8));
        EXPECT_EQ(p & 0xFF, pixels[i * 3 + 0]) << i;
        EXPECT_EQ((p >> 8) & 0xFF, pixels[i * 3 + 1]) << i;
        EXPECT_EQ((p >> 16) & 0xFF, pixels[i * 3 + 2]) << i;
    }
    XDestroyImage(image);

    // A key press sent to the X window arrives as the injector's key record (scan code of W).
    WndTest::Drain();
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.display = x;
    event.xkey.window = xwindow;
    event.xkey.root = DefaultRootWindow(x);
    event.xkey.keycode = 17 + 8;  // evdev W
    event.xkey.same_screen = True;
    XSendEvent(x, xwindow, True, KeyPressMask, &event);
    XFlush(x);
    WndMsg msg{};
    bool got = false;
    ASSERT_TRUE(Testing::WaitUntil([&] {
        while (WndPeekMessage(&msg, true)) {
            if (msg.message == WM_KEYDOWN)
                return got = true;
        }
        return false;
    }));
    EXPECT_EQ(WndKeyScan(msg.lParam), 0x11u);
    EXPECT_EQ(msg.window, window);

    // The clipboard goes through the CLIPBOARD selection.
    ASSERT_TRUE(WndClipboardSetText(u"h\u00e9llo", 5));
    EXPECT_EQ(XGetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False)) != None, true);
    TArray<wchar> text;
    WndClipboardGetText(&text);
    ASSERT_EQ(text.Count(), 5u);
    EXPECT_EQ(text[1], u'\u00e9');
    XCloseDisplay(x);
    WndDestroy(window);
    WndPresenterStop();
}

}  // namespace
