// Platform/Window/WndPriv.h
// What the window system's sources share: the presenter in use and the keyboard's hooks for the
// injector. Not for other modules.
#pragma once

#include "Platform/Window/Window.h"

// The presenter in use (never null); calls go out with no module lock held.
IWndPresenter* WndPresenterGet();

// The keyboard's state machine for WM_CHAR: notes a key going down or up, and gives the
// characters (UTF-32, up to 4) a key-down produces with the modifiers as they now are.
void WndKeyboardNoteKey(u32 scan, bool extended, bool down);
u32 WndKeyboardKeyChars(u32 scan, bool extended, u32* out, u32 capacity);
// The US table's characters for a scan position: unshifted, or shifted.
u32 WndUsScanToChar(u32 scan, bool shifted);

// A presenter of each kind.
IWndPresenter* WndCreateNullPresenter();
IWndPresenter* WndCreateX11Presenter();  // null when no display can be opened
