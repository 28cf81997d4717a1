// Services/Clipboard/Clipboard.h
// Wide text to and from the clipboard (the window system's: the process's own headless, the
// CLIPBOARD selection with the X11 presenter), for edit controls, the world-state text and
// developer panels.
//
// Threads: any; the window system serialises access. Text from another program is bounded by the
// size it arrives with, never by a terminator it may lack.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// text must be empty (asserts "maxChars", "text" and "!text->Count()"). It gets the first
// min(maxChars - 1, length) characters of the clipboard's text and always a terminating 0.
void ClipboardGetText(u32 maxChars, TArray<wchar>* text);
// Puts the text and its terminator on the clipboard (asserts "text"); false when it refused.
bool ClipboardSetText(const wchar* text);
