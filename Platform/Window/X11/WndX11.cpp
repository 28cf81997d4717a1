// The X11 presenter: one X window per window of the table, showing its pixels; X input turned into
// injector records; the CLIPBOARD selection as UTF-8. Windows created before the presenter started
// are not shown. One mutex guards the display; injection happens after it is released, because
// injected input reaches window procedures that present again.
#include "Core/Platform/Log.h"
#include "Core/Platform/Time.h"
#include "Platform/Window/WndPriv.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

class CX11Presenter final : public IWndPresenter {
public:
    explicit CX11Presenter(Display* display) : m_display(display) {
        m_screen = DefaultScreen(display);
        m_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
        m_clipboard = XInternAtom(display, "CLIPBOARD", False);
        m_utf8 = XInternAtom(display, "UTF8_STRING", False);
        m_targets = XInternAtom(display, "TARGETS", False);
        m_property = XInternAtom(display, "OV_CLIPBOARD", False);
        m_helper = XCreateSimpleWindow(display, RootWindow(display, m_screen), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display, m_helper, PropertyChangeMask);
    }
    ~CX11Presenter() override {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& [handle, win] : m_windows)
            XDestroyWindow(m_display, win.xwindow);
        XDestroyWindow(m_display, m_helper);
        XCloseDisplay(m_display);
    }

    bool IsLive() override { return true; }

    void OnCreate(WndHandle window, const wchar* title, i32 x, i32 y, u32 width, u32 height,
                  bool) override {
        std::lock_guard<std::mutex> lock(m_lock);
        Win& win = m_windows[window];
        win.xwindow = XCreateSimpleWindow(m_display, RootWindow(m_display, m_screen), x, y,
                                          width ? width : 1, height ? height : 1, 0, 0, 0);
        win.width = width;
        win.height = height;
        XSelectInput(m_display, win.xwindow,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                         PointerMotionMask | StructureNotifyMask | ExposureMask | FocusChangeMask);
        XSetWMProtocols(m_display, win.xwindow, &m_delete, 1);
        SetTitleLocked(win.xwindow, title);
        XMapWindow(m_display, win.xwindow);
        XFlush(m_display);
    }

    void OnDestroy(WndHandle window) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_windows.find(window);
        if (found == m_windows.end())
            return;
        XDestroyWindow(m_display, found->second.xwindow);
        m_windows.erase(found);
        XFlush(m_display);
    }

    void OnGeometry(WndHandle window, i32 x, i32 y, u32 width, u32 height) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_windows.find(window);
        if (found == m_windows.end())
            return;
        found->second.width = width;
        found->second.height = height;
        found->second.pixels.clear();
        XMoveResizeWindow(m_display, found->second.xwindow, x, y, width ? width : 1,
                          height ? height : 1);
        XFlush(m_display);
    }

    void OnTitle(WndHandle window, const wchar* title) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_windows.find(window);
        if (found != m_windows.end())
            SetTitleLocked(found->second.xwindow, title);
    }

    void Present(WndHandle window, const WndBitmap& pixels) override {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_windows.find(window);
        if (found == m_windows.end())
            return;
        Win& win = found->second;
        win.pixels.assign(size_t(pixels.width) * pixels.height * 4, 0);
        for (u32 y = 0; y < pixels.height; ++y) {
            for (u32 x = 0; x < pixels.width; ++x) {
                const u8* src = pixels.pixels + size_t(y) * pixels.strideBytes + x * pixels.bytesPerPixel;
                u8* dst = win.pixels.data() + (size_t(y) * pixels.width + x) * 4;
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                dst[3] = 0xFF;
            }
        }
        win.width = pixels.width;
        win.height = pixels.height;
        DrawLocked(win);
        XSync(m_display, False);
    }

    void Poll(u32 waitMs) override {
        std::vector<WndInputRecord> records;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!XPending(m_display) && waitMs) {
                pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
                ::poll(&fd, 1, int(waitMs));
            }
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                HandleLocked(event, &records);
            }
        }
        for (const WndInputRecord& record : records)
            WndInject(record);
    }

    bool ClipboardSet(const wchar* text, u32 chars) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // The selection carries no terminator.
        if (text && chars && !text[chars - 1])
            --chars;
        m_clipText = WndWideToUtf8(text ? text : u"", chars);
        XSetSelectionOwner(m_display, m_clipboard, m_helper, CurrentTime);
        const bool owned = XGetSelectionOwner(m_display, m_clipboard) == m_helper;
        XFlush(m_display);
        return owned;
    }

    bool ClipboardGet(TArray<wchar>* out) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (XGetSelectionOwner(m_display, m_clipboard) == m_helper) {
            WndUtf8ToWide(reinterpret_cast<const u8*>(m_clipText.data()), m_clipText.size(), out);
            return true;
        }
        XDeleteProperty(m_display, m_helper, m_property);
        XConvertSelection(m_display, m_clipboard, m_utf8, m_property, m_helper, CurrentTime);
        XFlush(m_display);
        // Another program answers; bounded real-time wait for its reply.
        const u32 start = TimeGetTime();
        XEvent event;
        bool answered = false;
        while (!answered && TimeTickDiff(TimeGetTime(), start) < 1000) {
            if (XCheckTypedWindowEvent(m_display, m_helper, SelectionNotify, &event)) {
                answered = true;
                break;
            }
            pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&fd, 1, 10);
        }
        if (!answered || event.xselection.property == None)
            return true;
        Atom type;
        int format;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_helper, m_property, 0, 1 << 24, True, AnyPropertyType,
                               &type, &format, &items, &after, &data) == Success &&
            data && format == 8)
            WndUtf8ToWide(data, items, out);
        if (data)
            XFree(data);
        return true;
    }

private:
    struct Win {
        Window xwindow = 0;
        u32 width = 0, height = 0;
        std::vector<u8> pixels;
    };

    void SetTitleLocked(Window xwindow, const wchar* title) {
        std::u16string text(title ? title : u"");
        const std::string utf8 = WndWideToUtf8(text.data(), u32(text.size()));
        XChangeProperty(m_display, xwindow, XInternAtom(m_display, "_NET_WM_NAME", False), m_utf8,
                        8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                        int(utf8.size()));
        XStoreName(m_display, xwindow, utf8.c_str());
    }

    void DrawLocked(Win& win) {
        if (win.pixels.empty() || !win.width || !win.height)
            return;
        XImage* image = XCreateImage(m_display, DefaultVisual(m_display, m_screen),
                                     DefaultDepth(m_display, m_screen), ZPixmap, 0,
                                     reinterpret_cast<char*>(win.pixels.data()), win.width,
                                     win.height, 32, int(win.width * 4));
        if (!image)
            return;
        GC gc = DefaultGC(m_display, m_screen);
        XPutImage(m_display, win.xwindow, gc, image, 0, 0, 0, 0, win.width, win.height);
        image->data = nullptr;  // the pixels stay ours
        XDestroyImage(image);
    }

    WndHandle HandleOf(Window xwindow) {
        for (auto& [handle, win] : m_windows) {
            if (win.xwindow == xwindow)
                return handle;
        }
        return nullptr;
    }

    void HandleLocked(XEvent& event, std::vector<WndInputRecord>* records) {
        if (event.type == SelectionRequest) {
            AnswerLocked(event.xselectionrequest);
            return;
        }
        WndHandle window = HandleOf(event.xany.window);
        if (!window)
            return;
        WndInputRecord record{};
        record.window = window;
        switch (event.type) {
        case Expose:
            DrawLocked(m_windows[window]);
            return;
        case KeyPress:
        case KeyRelease: {
            u32 scan;
            bool extended;
            if (!WndEvdevToScan(event.xkey.keycode - 8, &scan, &extended))
                return;
            record = WndRecKey(scan, event.type == KeyPress, extended);
            record.window = window;
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            const u32 b = event.xbutton.button;
            const bool down = event.type == ButtonPress;
            if (b == 4 || b == 5) {
                if (!down)
                    return;
                record = WndRecWheel(event.xbutton.x, event.xbutton.y, b == 4 ? 120 : -120);
            } else {
                const u32 button = b == 1 ? 0 : b == 2 ? 1 : b == 3 ? 2 : b == 8 ? 3 : b == 9 ? 4 : 5;
                if (button > 4)
                    return;
                record = WndRecButton(event.xbutton.x, event.xbutton.y, button, down);
            }
            record.window = window;
            break;
        }
        case MotionNotify:
            record = WndRecMove(event.xmotion.x, event.xmotion.y);
            record.window = window;
            break;
        case FocusIn:
        case FocusOut:
            record.kind = WND_INPUT_FOCUS;
            record.flags = event.type == FocusIn ? u32(WND_INPUT_DOWN) : 0u;
            break;
        case ClientMessage:
            if (Atom(event.xclient.data.l[0]) != m_delete)
                return;
            record.kind = WND_INPUT_CLOSE;
            break;
        case ConfigureNotify: {
            Win& win = m_windows[window];
            if (u32(event.xconfigure.width) == win.width && u32(event.xconfigure.height) == win.height)
                return;
            record.kind = WND_INPUT_RESIZE;
            record.x = event.xconfigure.width;
            record.y = event.xconfigure.height;
            break;
        }
        default:
            return;
        }
        records->push_back(record);
    }

    void AnswerLocked(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        if (request.target == m_targets) {
            const Atom targets[] = {m_targets, m_utf8, XA_STRING};
            XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(targets), 3);
            reply.property = request.property;
        } else if (request.target == m_utf8 || request.target == XA_STRING) {
            XChangeProperty(m_display, request.requestor, request.property, request.target, 8,
                            PropModeReplace,
                            reinterpret_cast<const unsigned char*>(m_clipText.data()),
                            int(m_clipText.size()));
            reply.property = request.property;
        }
        XSendEvent(m_display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(m_display);
    }

    std::mutex m_lock;
    Display* m_display;
    int m_screen = 0;
    Atom m_delete, m_clipboard, m_utf8, m_targets, m_property;
    Window m_helper;
    std::string m_clipText;
    std::unordered_map<WndHandle, Win> m_windows;
};

}  // namespace

IWndPresenter* WndCreateX11Presenter() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return new CX11Presenter(display);
}
