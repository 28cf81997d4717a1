// The keyboard: our US table (scan positions, virtual keys, characters), the evdev key codes, and
// the user's layout through xkbcommon (characters of key presses, layout-dependent virtual keys).
// One mutex guards the layout and its translation state.
#include "Core/Basics/Str.h"
#include "Core/Platform/Log.h"
#include "Platform/Window/WndPriv.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// ---- The US table ------------------------------------------------------------------------------
struct UsKey {
    u32 scan;
    u32 vk;
    char plain;
    char shifted;
};
// clang-format off
const UsKey s_us[] = {
    {0x01, VK_ESCAPE, 0x1B, 0x1B}, {0x02, '1', '1', '!'}, {0x03, '2', '2', '@'}, {0x04, '3', '3', '#'},
    {0x05, '4', '4', '$'}, {0x06, '5', '5', '%'}, {0x07, '6', '6', '^'}, {0x08, '7', '7', '&'},
    {0x09, '8', '8', '*'}, {0x0A, '9', '9', '('}, {0x0B, '0', '0', ')'},
    {0x0C, VK_OEM_MINUS, '-', '_'}, {0x0D, VK_OEM_PLUS, '=', '+'}, {0x0E, VK_BACK, 0x08, 0x08},
    {0x0F, VK_TAB, '\t', '\t'}, {0x10, 'Q', 'q', 'Q'}, {0x11, 'W', 'w', 'W'}, {0x12, 'E', 'e', 'E'},
    {0x13, 'R', 'r', 'R'}, {0x14, 'T', 't', 'T'}, {0x15, 'Y', 'y', 'Y'}, {0x16, 'U', 'u', 'U'},
    {0x17, 'I', 'i', 'I'}, {0x18, 'O', 'o', 'O'}, {0x19, 'P', 'p', 'P'},
    {0x1A, VK_OEM_4, '[', '{'}, {0x1B, VK_OEM_6, ']', '}'}, {0x1C, VK_RETURN, '\r', '\r'},
    {0x1D, VK_CONTROL, 0, 0}, {0x1E, 'A', 'a', 'A'}, {0x1F, 'S', 's', 'S'}, {0x20, 'D', 'd', 'D'},
    {0x21, 'F', 'f', 'F'}, {0x22, 'G', 'g', 'G'}, {0x23, 'H', 'h', 'H'}, {0x24, 'J', 'j', 'J'},
    {0x25, 'K', 'k', 'K'}, {0x26, 'L', 'l', 'L'}, {0x27, VK_OEM_1, ';', ':'},
    {0x28, VK_OEM_7, '\'', '"'}, {0x29, VK_OEM_3, '`', '~'}, {0x2A, VK_SHIFT, 0, 0},
    {0x2B, VK_OEM_5, '\\', '|'}, {0x2C, 'Z', 'z', 'Z'}, {0x2D, 'X', 'x', 'X'}, {0x2E, 'C', 'c', 'C'},
    {0x2F, 'V', 'v', 'V'}, {0x30, 'B', 'b', 'B'}, {0x31, 'N', 'n', 'N'}, {0x32, 'M', 'm', 'M'},
    {0x33, VK_OEM_COMMA, ',', '<'}, {0x34, VK_OEM_PERIOD, '.', '>'}, {0x35, VK_OEM_2, '/', '?'},
    {0x36, VK_SHIFT, 0, 0}, {0x37, VK_MULTIPLY, '*', '*'}, {0x38, VK_MENU, 0, 0},
    {0x39, VK_SPACE, ' ', ' '}, {0x3A, VK_CAPITAL, 0, 0},
    {0x3B, VK_F1, 0, 0}, {0x3C, VK_F1 + 1, 0, 0}, {0x3D, VK_F1 + 2, 0, 0}, {0x3E, VK_F1 + 3, 0, 0},
    {0x3F, VK_F1 + 4, 0, 0}, {0x40, VK_F1 + 5, 0, 0}, {0x41, VK_F1 + 6, 0, 0}, {0x42, VK_F1 + 7, 0, 0},
    {0x43, VK_F1 + 8, 0, 0}, {0x44, VK_F1 + 9, 0, 0}, {0x45, VK_NUMLOCK, 0, 0}, {0x46, VK_SCROLL, 0, 0},
    {0x47, VK_HOME, 0, 0}, {0x48, VK_UP, 0, 0}, {0x49, VK_PRIOR, 0, 0}, {0x4A, VK_SUBTRACT, '-', '-'},
    {0x4B, VK_LEFT, 0, 0}, {0x4C, VK_CLEAR, 0, 0}, {0x4D, VK_RIGHT, 0, 0}, {0x4E, VK_ADD, '+', '+'},
    {0x4F, VK_END, 0, 0}, {0x50, VK_DOWN, 0, 0}, {0x51, VK_NEXT, 0, 0}, {0x52, VK_INSERT, 0, 0},
    {0x53, VK_DELETE, 0, 0}, {0x56, VK_OEM_102, '\\', '|'}, {0x57, VK_F1 + 10, 0, 0},
    {0x58, VK_F12, 0, 0}, {0x70, VK_KANA, 0, 0}, {0x71, VK_KANJI, 0, 0},
};

// Extended positions whose key differs from the plain position's.
struct ExtKey {
    u32 scan;
    u32 vk;
    u32 evdev;
};
const ExtKey s_ext[] = {
    {0x1C, VK_RETURN, 96}, {0x1D, VK_CONTROL, 97}, {0x35, VK_DIVIDE, 98}, {0x37, VK_SNAPSHOT, 99},
    {0x38, VK_MENU, 100}, {0x47, VK_HOME, 102}, {0x48, VK_UP, 103}, {0x49, VK_PRIOR, 104},
    {0x4B, VK_LEFT, 105}, {0x4D, VK_RIGHT, 106}, {0x4F, VK_END, 107}, {0x50, VK_DOWN, 108},
    {0x51, VK_NEXT, 109}, {0x52, VK_INSERT, 110}, {0x53, VK_DELETE, 111}, {0x45, VK_NUMLOCK, 69},
    {0x5B, VK_LWIN, 125}, {0x5C, VK_RWIN, 126}, {0x5D, VK_APPS, 127},
};
// clang-format on

const UsKey* FindUs(u32 scan) {
    for (const UsKey& key : s_us) {
        if (key.scan == scan)
            return &key;
    }
    return nullptr;
}

const ExtKey* FindExt(u32 scan) {
    for (const ExtKey& key : s_ext) {
        if (key.scan == scan)
            return &key;
    }
    return nullptr;
}

// ---- The user's layout ---------------------------------------------------------------------------
std::mutex s_lock;
xkb_context* s_context = nullptr;
xkb_keymap* s_keymap = nullptr;
xkb_state* s_state = nullptr;  // follows the injected keys
bool s_loaded = false;
std::string s_layoutName = "us";
// The US fallback's modifier state.
u32 s_shiftDown = 0;
bool s_caps = false;

void FreeLayout() {
    if (s_state)
        xkb_state_unref(s_state);
    if (s_keymap)
        xkb_keymap_unref(s_keymap);
    s_state = nullptr;
    s_keymap = nullptr;
}

bool LoadLocked(const char* layout, const char* variant) {
    FreeLayout();
    if (!s_context)
        s_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!s_context) {
        LogWrite(LOG_ERROR, "Window: no keyboard context; the US table serves");
        return false;
    }
    xkb_rule_names names{};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layout && *layout ? layout : nullptr;
    names.variant = variant && *variant ? variant : nullptr;
    s_keymap = xkb_keymap_new_from_names(s_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!s_keymap) {
        LogWrite(LOG_ERROR, "Window: keyboard layout \"%s\" cannot be compiled; the US table serves",
                 layout ? layout : "(default)");
        s_layoutName = "us";
        return false;
    }
    s_state = xkb_state_new(s_keymap);
    const char* env = std::getenv("XKB_DEFAULT_LAYOUT");
    s_layoutName = names.layout ? names.layout : (env && *env ? env : "us");
    return s_state != nullptr;
}

void EnsureLocked() {
    if (!s_loaded) {
        s_loaded = true;
        LoadLocked(nullptr, nullptr);
    }
}

// The keysym at a key's first level with no modifiers.
xkb_keysym_t PlainSym(u32 keycode, u32 level) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(s_keymap, keycode, 0, level, &syms);
    return count > 0 ? syms[0] : XKB_KEY_NoSymbol;
}

}  // namespace

u32 WndUsScanToVk(u32 scan) {
    const UsKey* key = FindUs(scan);
    return key ? key->vk : 0;
}

u32 WndUsVkToScan(u32 vk) {
    for (const UsKey& key : s_us) {
        if (key.vk == vk)
            return key.scan;
    }
    static const struct {
        u32 vk, scan;
    } extra[] = {
        {VK_NUMPAD0, 0x52}, {VK_NUMPAD0 + 1, 0x4F}, {VK_NUMPAD0 + 2, 0x50}, {VK_NUMPAD0 + 3, 0x51},
        {VK_NUMPAD0 + 4, 0x4B}, {VK_NUMPAD0 + 5, 0x4C}, {VK_NUMPAD0 + 6, 0x4D},
        {VK_NUMPAD0 + 7, 0x47}, {VK_NUMPAD0 + 8, 0x48}, {VK_NUMPAD0 + 9, 0x49},
        {VK_DECIMAL, 0x53}, {VK_DIVIDE, 0x35}, {VK_SNAPSHOT, 0x54}, {VK_PAUSE, 0x45},
        {VK_LWIN, 0x5B}, {VK_RWIN, 0x5C}, {VK_APPS, 0x5D},
    };
    for (const auto& e : extra) {
        if (e.vk == vk)
            return e.scan;
    }
    return 0;
}

u32 WndScanToEvdev(u32 scan, bool extended) {
    if (extended) {
        const ExtKey* key = FindExt(scan);
        return key ? key->evdev : 0;
    }
    if (scan >= 0x01 && scan <= 0x58)
        return scan;
    if (scan == 0x70)
        return 93;  // Katakana/Hiragana
    if (scan == 0x71)
        return 123;  // Hanja
    return 0;
}

bool WndEvdevToScan(u32 evdev, u32* scan, bool* extended) {
    for (const ExtKey& key : s_ext) {
        if (key.evdev == evdev && evdev != 69) {
            *scan = key.scan;
            *extended = true;
            return true;
        }
    }
    if (evdev >= 0x01 && evdev <= 0x58) {
        *scan = evdev;
        *extended = evdev == 69;  // Num Lock comes with the extended flag
        return true;
    }
    if (evdev == 93 || evdev == 123) {
        *scan = evdev == 93 ? 0x70 : 0x71;
        *extended = false;
        return true;
    }
    return false;
}

u32 WndUsScanToChar(u32 scan, bool shifted) {
    const UsKey* key = FindUs(scan);
    return key ? u32(u8(shifted ? key->shifted : key->plain)) : 0;
}

bool WndKeyboardSetLayout(const char* layout, const char* variant) {
    std::lock_guard<std::mutex> lock(s_lock);
    s_loaded = true;
    return LoadLocked(layout, variant);
}

const char* WndKeyboardGetLayout() {
    std::lock_guard<std::mutex> lock(s_lock);
    EnsureLocked();
    return s_layoutName.c_str();
}

u32 WndKeyboardScanToChar(u32 scan, bool extended) {
    std::lock_guard<std::mutex> lock(s_lock);
    EnsureLocked();
    const u32 evdev = WndScanToEvdev(scan, extended);
    if (!s_keymap || !evdev)
        return extended ? 0 : WndUsScanToChar(scan, false);
    return xkb_keysym_to_utf32(PlainSym(evdev + 8, 0));
}

u32 WndKeyboardScanToVk(u32 scan, bool extended) {
    if (extended) {
        const ExtKey* key = FindExt(scan);
        return key ? key->vk : WndUsScanToVk(scan);
    }
    if (scan == 0x45)
        return VK_PAUSE;
    std::lock_guard<std::mutex> lock(s_lock);
    EnsureLocked();
    const u32 us = WndUsScanToVk(scan);
    const u32 evdev = WndScanToEvdev(scan, false);
    // Letters and digits follow the layout; every other key keeps its US position's key.
    const bool layoutKey = (us >= '0' && us <= '9') || (us >= 'A' && us <= 'Z') ||
                           (us >= VK_OEM_1 && us <= VK_OEM_102);
    if (!s_keymap || !evdev || !layoutKey)
        return us;
    for (u32 level = 0; level < 2; ++level) {
        const u32 ch = xkb_keysym_to_utf32(PlainSym(evdev + 8, level));
        if (ch >= 'a' && ch <= 'z')
            return ch - 'a' + 'A';
        if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
            return ch;
    }
    return us;
}

void WndKeyboardNoteKey(u32 scan, bool extended, bool down) {
    std::lock_guard<std::mutex> lock(s_lock);
    EnsureLocked();
    if (!extended && (scan == 0x2A || scan == 0x36))
        s_shiftDown = down ? s_shiftDown | (1u << (scan == 0x36)) : s_shiftDown & ~(1u << (scan == 0x36));
    if (!extended && scan == 0x3A && down)
        s_caps = !s_caps;
    const u32 evdev = WndScanToEvdev(scan, extended);
    if (s_state && evdev)
        xkb_state_update_key(s_state, evdev + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
}

u32 WndKeyboardKeyChars(u32 scan, bool extended, u32* out, u32 capacity) {
    std::lock_guard<std::mutex> lock(s_lock);
    EnsureLocked();
    if (!capacity)
        return 0;
    const u32 evdev = WndScanToEvdev(scan, extended);
    u32 ch;
    if (s_state && evdev) {
        ch = xkb_state_key_get_utf32(s_state, evdev + 8);
    } else {
        if (extended)
            return 0;
        bool shifted = s_shiftDown != 0;
        const u32 plain = WndUsScanToChar(scan, false);
        if (s_caps && plain >= 'a' && plain <= 'z')
            shifted = !shifted;
        ch = WndUsScanToChar(scan, shifted);
    }
    if (!ch)
        return 0;
    out[0] = ch;
    return 1;
}
