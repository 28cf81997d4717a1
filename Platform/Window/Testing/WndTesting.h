// Platform/Window/Testing/WndTesting.h
// Test support of the window system: a reset, and a recorder of what window procedures receive.
#pragma once

#include "Platform/Window/Window.h"

#include <vector>

// Destroys every window (no messages), empties the queues and the script, puts the focus,
// activation, capture, cursor, screen, key state, clipboard and presenter back to the start.
void WndResetForTests();

namespace WndTest {

struct Seen {
    WndHandle window;
    u32 message;
    u64 wParam;
    i64 lParam;
};

// Every message the recording procedure sees, in order.
inline std::vector<Seen>& SeenMessages() {
    static std::vector<Seen> seen;
    return seen;
}

inline i64 RecordingProc(WndHandle window, u32 message, u64 wParam, i64 lParam) {
    SeenMessages().push_back({window, message, wParam, lParam});
    return WndDefProc(window, message, wParam, lParam);
}

// Dispatches every message the queue hands out (without waiting) and returns them.
inline std::vector<WndMsg> Drain() {
    std::vector<WndMsg> out;
    WndMsg msg;
    while (WndPeekMessage(&msg, true)) {
        out.push_back(msg);
        WndDispatchMessage(msg);
    }
    return out;
}

inline WndHandle MakeWindow(u32 width = 200, u32 height = 100, u32 style = WND_STYLE_VISIBLE,
                            WndHandle parent = nullptr) {
    WndCreateInfo info{u"test", 100, 50, width, height, style, parent, RecordingProc, nullptr};
    return WndCreate(info);
}

}  // namespace WndTest
