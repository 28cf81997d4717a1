// Engine/Gr/Dx9/Dx9Window.cpp
// Sections: the built-in desktop; creation; style, client rectangle and placement; the desktop
// mode; the window procedure (metrics, close, activation, mode switches); sticky keys.
//
// The window system keeps client areas only: a framed window's frame is the desktop's margins
// around it, and MoveWindow's rectangle is turned into the client area inside that frame.
#include "Core/Basics/Assert.h"
#include "Core/Platform/Log.h"
#include "Engine/Gr/Dx9/Dx9Bind.h"
#include "Engine/Gr/Dx9/Dx9DevPriv.h"
#include "Engine/Gr/Dx9/Dx9Device.h"
#include "Engine/Gr/Dx9/Dx9Frame.h"
#include "Engine/Gr/GrMetric.h"
#include "Platform/Direct3D9/D3d9.h"
#include "Platform/System/System.h"
#include "Platform/Window/Window.h"

namespace {

constexpr u32 SKF_HOTKEYACTIVE = 0x4;
constexpr u32 WM_ERASEBKGND = 0x0014;
constexpr u32 WM_GETOBJECT = 0x003D;
constexpr u32 WM_NCHITTEST = 0x0084;
constexpr i64 KEYMENU_ENTER = 13;

class CBuiltInDesktop final : public IDxDesktop {
public:
    void GetWorkArea(i32 rect[4]) override {
        u32 width = 0, height = 0;
        WndGetScreenSize(&width, &height);
        rect[0] = rect[1] = 0;
        rect[2] = i32(width);
        rect[3] = i32(height);
    }
    void GetFrameMargins(i32 margins[4]) override {
        margins[0] = 8;
        margins[1] = 31;
        margins[2] = 8;
        margins[3] = 8;
    }
    bool GetStickyKeys(u32* flags) override {
        *flags = m_stickyKeys;
        return true;
    }
    bool SetStickyKeys(u32 flags) override {
        m_stickyKeys = flags;
        return true;
    }
    void SetPriorityNormal() override {}

private:
    u32 m_stickyKeys = 0x1FE;
};

CBuiltInDesktop s_builtInDesktop;
IDxDesktop* s_desktop = &s_builtInDesktop;
u32 s_windowsVersion = 0;
u32 s_closeRequested = 0;

bool Framed(const DxContext* context) {
    return (context->windowStyle & DX_WS_OVERLAPPEDWINDOW) == DX_WS_OVERLAPPEDWINDOW &&
           !(context->windowStyle & DX_WS_CHILD);
}

void ClipToClient(DxContext* context) {
    u32 width = 0, height = 0;
    WndGetClientSize(context->devWindow, &width, &height);
    const WndRect rect{0, 0, i32(width), i32(height)};
    WndClipCursor(&rect);
}

// Makes the mode pending in the front end and updates; true on success.
bool SwitchMode(u32 mode) {
    DxDev::FrontEnd()->SetMode(mode);
    return IDxDeviceUpdate(DX_UPDATE_RESET) != 0;
}

void OnKeyMenuEnter(DxContext* context) {
    const u32 old = context->devMode;
    if (old != GR_MODE_FULLSCREEN && old != GR_MODE_WINDOWED)
        return;
    const u32 next = old == GR_MODE_WINDOWED ? GR_MODE_FULLSCREEN : GR_MODE_WINDOWED;
    if (SwitchMode(next))
        return;
    if (next == GR_MODE_WINDOWED) {
        SwitchMode(old);
        return;
    }
    // Full screen at the chosen refresh rate failed: try the default rate before going back.
    IDxFrontEnd* fe = DxDev::FrontEnd();
    u32 refresh = 0;
    fe->GetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, &refresh);
    fe->SetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, 0, false);
    fe->SetMode(GR_MODE_FULLSCREEN);
    if (IDxDeviceUpdate(DX_UPDATE_RESET))
        return;
    fe->SetModeMetric(GR_MODE_FULLSCREEN, GR_METRIC_REFRESH_RATE, refresh, false);
    SwitchMode(old);
}

void OnMaximize(DxContext* context) {
    if (IDxWindowIsMinimized(context))
        context->windowMinimized = 0;
    const u32 old = context->devMode;
    if (!SwitchMode(GR_MODE_FULLSCREEN))
        SwitchMode(old);
}

void OnDestroy(DxContext* context, WndObject* window) {
    if (context->devMode != GR_MODE_HIDDEN) {
        u32& count = DxDev::WindowCount();
        if (count)
            --count;
        if (!(context->initFlags & DDI_INIT_KEEP_WINDOW) || s_closeRequested) {
            context->devMode = GR_MODE_HIDDEN;
            if (!count) {
                s_desktop->SetPriorityNormal();
                WndPostQuitMessage(0);
            }
        }
    }
    s_closeRequested = 0;
    if (IDxInputLayer* input = DxDev::Input())
        input->DetachWindow(window);
    context->devWindow = nullptr;
    WndClipCursor(nullptr);
}

}  // namespace

void IDxSetDesktop(IDxDesktop* desktop) {
    s_desktop = desktop ? desktop : &s_builtInDesktop;
}

IDxDesktop* IDxGetDesktop() {
    return s_desktop;
}

namespace DxDev {

u32 WindowsVersion() {
    return s_windowsVersion;
}

void MoveWindow(DxContext* context, i32 x, i32 y, i32 width, i32 height) {
    if (Framed(context) && !Borderless()) {
        const i32* m = context->frameMargins;
        x += m[0];
        y += m[1];
        width -= m[0] + m[2];
        height -= m[1] + m[3];
    }
    WndMove(context->devWindow, x, y);
    WndSetClientSize(context->devWindow, width > 0 ? u32(width) : 0, height > 0 ? u32(height) : 0);
}

}  // namespace DxDev

bool IDxWindowCloseRequested() {
    return s_closeRequested != 0;
}

void IDxWindowShow(DxContext* context, bool show) {
    context->windowShown = show;
    if (show)
        context->windowStyle |= DX_WS_VISIBLE;
    else
        context->windowStyle &= ~DX_WS_VISIBLE;
}

bool IDxWindowIsMinimized(DxContext* context) {
    return context->windowMinimized != 0;
}

// ---------------------------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------------------------
bool IDxWindowCreate(DxContext* context) {
    s_desktop->GetWorkArea(context->workArea);
    if (IDxInputLayer* input = DxDev::Input())
        input->ImePrepare();
    s_windowsVersion = SysGetVersion();
    const i32* work = context->workArea;
    WndCreateInfo info{};
    info.title = DxDev::FrontEnd()->GetTitle();
    info.x = work[0];
    info.y = work[1];
    info.width = u32(work[2] - work[0] > 0 ? work[2] - work[0] : 1);
    info.height = u32(work[3] - work[1] > 0 ? work[3] - work[1] : 1);
    info.style = 0;
    info.proc = IDxWindowProc;
    info.createParam = context;
    context->windowStyle = DX_WS_OVERLAPPEDWINDOW;
    WndHandle window = WndCreate(info);
    context->devWindow = window;
    if (!window)
        return false;
    if (IDxInputLayer* input = DxDev::Input())
        input->AttachWindow(window);
    s_desktop->GetFrameMargins(context->frameMargins);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Style, client rectangle, placement
// ---------------------------------------------------------------------------------------------
void IDxWindowSetStyle(DxContext* context) {
    ASSERT_TEXT(context->devWindow, "context->devWindow");
    ASSERT_TEXT(WndIsWindow(context->devWindow), "IsWindow(context->devWindow)");
    const u32 visible = context->windowShown ? DX_WS_VISIBLE : 0;
    if (DxDev::FrontEnd()->GetParentWindow()) {
        context->windowStyle = DX_WS_CHILD | visible;
        context->windowTopmost = 0;
        return;
    }
    switch (context->devMode) {
    case GR_MODE_FULLSCREEN:
        context->windowStyle = DX_WS_POPUP | DX_WS_SYSMENU | visible;
        context->windowTopmost = 1;
        break;
    case GR_MODE_WINDOWED:
        context->windowStyle = (DxDev::Borderless() ? 0 : DX_WS_OVERLAPPEDWINDOW) | visible;
        context->windowTopmost = 0;
        break;
    default:
        break;
    }
}

void IDxWindowUpdateRect(DxContext* context) {
    IDxFrontEnd* fe = DxDev::FrontEnd();
    const u32 mode = context->devMode;
    i32 left = 0, top = 0, width = 256, height = 256;
    if (mode == GR_MODE_FULLSCREEN) {
        width = i32(context->desktopMode[0]);
        height = i32(context->desktopMode[1]);
    } else if (mode == GR_MODE_WINDOWED) {
        u32 w = 0, h = 0;
        WndGetPosition(context->devWindow, &left, &top);
        WndGetClientSize(context->devWindow, &w, &h);
        width = i32(w);
        height = i32(h);
        u32 value = 0;
        if (fe->GetMetric(GR_METRIC_WINDOW_X, &value))
            left = i32(value);
        if (fe->GetMetric(GR_METRIC_WINDOW_Y, &value))
            top = i32(value);
    }
    u32 value = 0;
    if (fe->GetMetric(GR_METRIC_WIDTH, &value))
        width = i32(value);
    if (fe->GetMetric(GR_METRIC_HEIGHT, &value))
        height = i32(value);
    const bool borderless = DxDev::Borderless();
    if (mode != GR_MODE_FULLSCREEN && !borderless) {
        i32 margins[4] = {0, 0, 0, 0};
        if (!fe->GetParentWindow())
            for (u32 i = 0; i < 4; ++i)
                margins[i] = context->frameMargins[i];
        const i32* work = context->workArea;
        const i32 maxWidth = work[2] - work[0] - margins[0] - margins[2];
        const i32 maxHeight = work[3] - work[1] - margins[1] - margins[3];
        width = width < maxWidth ? width : maxWidth;
        height = height < maxHeight ? height : maxHeight;
    } else if (mode == GR_MODE_WINDOWED && borderless) {
        left = top = 0;
        width = i32(context->desktopMode[0]);
        height = i32(context->desktopMode[1]);
    }
    context->clientRect[0] = left;
    context->clientRect[1] = top;
    context->clientRect[2] = left + width;
    context->clientRect[3] = top + height;
    fe->SetModeMetric(mode, GR_METRIC_WINDOW_X, u32(left), false);
    fe->SetModeMetric(mode, GR_METRIC_WINDOW_Y, u32(top), false);
    fe->SetModeMetric(mode, GR_METRIC_WIDTH, u32(width), false);
    fe->SetModeMetric(mode, GR_METRIC_HEIGHT, u32(height), false);
    // Stereo and spanned displays would narrow the display viewport; one display shows it all.
    i32 viewport[4] = {0, 0, 0, 0};
    if (mode == GR_MODE_FULLSCREEN || (mode == GR_MODE_WINDOWED && borderless)) {
        viewport[2] = width;
        viewport[3] = height;
    }
    fe->SetWindowRect(viewport);
}

void IDxWindowPlace(DxContext* context) {
    const u32 mode = context->devMode;
    if (mode == GR_MODE_HIDDEN)
        return;
    IDxFrontEnd* fe = DxDev::FrontEnd();
    u32 x = 0, y = 0, width = 0, height = 0;
    fe->GetMetric(GR_METRIC_WINDOW_X, &x);
    fe->GetMetric(GR_METRIC_WINDOW_Y, &y);
    fe->GetMetric(GR_METRIC_WIDTH, &width);
    fe->GetMetric(GR_METRIC_HEIGHT, &height);
    if (mode == GR_MODE_FULLSCREEN) {
        const u32 windowX = x, windowY = y;
        ASSERT_TEXT(!windowX, "!windowX");
        ASSERT_TEXT(!windowY, "!windowY");
        // The popup covers the screen at the back buffer's size.
        WndMove(context->devWindow, 0, 0);
        WndSetClientSize(context->devWindow, width, height);
        WndSendMessage(context->devWindow, WM_SIZE, DX_SIZE_MAXIMIZED,
                       WndMakeLParam(i32(width), i32(height)));
        return;
    }
    i32 left = i32(x), top = i32(y), w = i32(width), h = i32(height);
    if (mode == GR_MODE_WINDOWED && !fe->GetParentWindow() && !DxDev::Borderless()) {
        const i32* m = context->frameMargins;
        left -= m[0];
        top -= m[1];
        w += m[0] + m[2];
        h += m[1] + m[3];
    }
    DxDev::MoveWindow(context, left, top, w, h);
}

// ---------------------------------------------------------------------------------------------
// Desktop mode
// ---------------------------------------------------------------------------------------------
void IDxReadDesktopMode(DxContext* context, bool seed) {
    D3DDISPLAYMODE mode{};
    IDirect3D9* d3d = IDxBindGet();
    HRESULT hr = d3d ? d3d->GetAdapterDisplayMode(context->desc.adapter, &mode) : D3DERR_DEVICELOST;
    if (hr == D3DERR_DEVICELOST) {
        mode = {1024, 768, 0, D3DFMT_X8R8G8B8};
    } else {
        DX_CHECK(hr);
    }
    context->desktopMode[0] = mode.Width;
    context->desktopMode[1] = mode.Height;
    context->desktopMode[2] = mode.RefreshRate;
    context->desktopMode[3] = mode.Format;
    if (seed) {
        IDxFrontEnd* fe = DxDev::FrontEnd();
        const bool desktopSize = !context->initialWidth && !context->initialHeight;
        fe->SetMetricAll(GR_METRIC_WIDTH, desktopSize ? mode.Width : context->initialWidth);
        fe->SetMetricAll(GR_METRIC_HEIGHT, desktopSize ? mode.Height : context->initialHeight);
        fe->SetMetricAll(GR_METRIC_REFRESH_RATE, mode.RefreshRate);
    }
    s_desktop->GetWorkArea(context->workArea);
}

// ---------------------------------------------------------------------------------------------
// Window procedure
// ---------------------------------------------------------------------------------------------
i64 IDxWindowProc(WndObject* window, u32 message, u64 wParam, i64 lParam) {
    if (message == WM_CREATE)
        WndSetUserData(window, reinterpret_cast<void*>(lParam));
    auto* context = static_cast<DxContext*>(WndGetUserData(window));
    // The x87 precision step of the original procedure has no counterpart on x86-64.
    IDxAssertMainThread();
    if (!context)
        return WndDefProc(window, message, wParam, lParam);
    IDxFrontEnd* fe = DxDev::FrontEnd();
    bool consumed = false;
    i64 result = 0;
    const u32 mode = context->devMode;
    switch (message) {
    case WM_CREATE:
        IDxReadDesktopMode(context, true);
        break;
    case WM_DESTROY:
        OnDestroy(context, window);
        break;
    case WM_MOVE:
        if (!DxDev::Updating() && !IDxWindowIsMinimized(context)) {
            fe->SetModeMetric(mode, GR_METRIC_WINDOW_X, u32(WndLowWordSigned(lParam)), true);
            fe->SetModeMetric(mode, GR_METRIC_WINDOW_Y, u32(WndHighWordSigned(lParam)), true);
        }
        break;
    case WM_SIZE:
        // The window system keeps no minimized state of its own.
        context->windowMinimized = wParam == SIZE_MINIMIZED;
        if (wParam != SIZE_MINIMIZED && wParam != DX_SIZE_MAXIMIZED && !DxDev::Updating()) {
            fe->SetModeMetric(mode, GR_METRIC_WIDTH, u32(WndLowWordSigned(lParam)), true);
            fe->SetModeMetric(mode, GR_METRIC_HEIGHT, u32(WndHighWordSigned(lParam)), true);
        }
        break;
    case WM_SETTEXT:
        result = WndDefProc(window, message, wParam, lParam);
        consumed = true;
        break;
    case WM_CLOSE:
        s_closeRequested = 1;
        consumed = true;
        break;
    case WM_ERASEBKGND:
    case WM_GETOBJECT:
        result = 1;
        consumed = true;
        break;
    case WM_ACTIVATEAPP:
        if (wParam) {
            IDxStickyKeysDisable(context);
            if (mode == GR_MODE_FULLSCREEN)
                ClipToClient(context);
            else
                WndClipCursor(nullptr);
        } else {
            if (context->stickyKeys & SKF_HOTKEYACTIVE) {
                s_desktop->SetStickyKeys(context->stickyKeys);
                context->stickyKeys = 0;
            }
            WndClipCursor(nullptr);
        }
        break;
    case WM_SETCURSOR:
        if (context->desc.compatFlags & 0x2)
            consumed = true;
        if (mode == GR_MODE_FULLSCREEN)
            ClipToClient(context);
        break;
    case WM_MOUSEMOVE:
        if (WndCursor* cursor = IDxCursorGetHandle())
            WndSetCursor(cursor);
        break;
    case WM_DISPLAYCHANGE:
        if (!DxDev::Updating() && mode == GR_MODE_WINDOWED) {
            IDxReadDesktopMode(context, false);
            IDxDeviceUpdate(0x2005);
        }
        break;
    case WM_NCHITTEST:
        if (mode == GR_MODE_FULLSCREEN) {
            result = 1;
            consumed = true;
        }
        break;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == DX_SC_MAXIMIZE) {
            OnMaximize(context);
            consumed = true;
        } else if ((wParam & 0xFFF0) == SC_KEYMENU) {
            if (lParam == KEYMENU_ENTER)
                OnKeyMenuEnter(context);
            consumed = true;
        }
        break;
    default:
        break;
    }
    if (context->devMode != GR_MODE_HIDDEN && mode != GR_MODE_HIDDEN &&
        DxDev::SendClient(window, message, wParam, lParam))
        consumed = true;
    if (consumed)
        return result;
    return WndDefProc(window, message, wParam, lParam);
}

void IDxStickyKeysDisable(DxContext* context) {
    u32 flags = 0;
    if (!s_desktop->GetStickyKeys(&flags))
        return;
    context->stickyKeys = flags;
    if (flags & SKF_HOTKEYACTIVE)
        s_desktop->SetStickyKeys(flags & ~SKF_HOTKEYACTIVE);
}
