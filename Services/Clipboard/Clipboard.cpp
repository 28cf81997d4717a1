// The clipboard's text functions over the window system's clipboard.
#include "Services/Clipboard/Clipboard.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Platform/Window/Window.h"

void ClipboardGetText(u32 maxChars, TArray<wchar>* text) {
    ASSERT(maxChars);
    ASSERT(text);
    if (!text)
        return;
    ASSERT(!text->Count());
    text->SetCount(0);
    TArray<wchar> data;
    WndClipboardGetText(&data);
    u32 length = 0;
    while (length < data.Count() && data[length])
        ++length;
    const u32 take = maxChars ? (length < maxChars - 1 ? length : maxChars - 1) : 0;
    text->Add(data.Ptr(), take);
    text->Add(wchar(0));
}

bool ClipboardSetText(const wchar* text) {
    ASSERT(text);
    if (!text)
        return false;
    return WndClipboardSetText(text, StrLen(text) + 1);
}
