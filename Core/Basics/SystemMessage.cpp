// Core/Basics/SystemMessage.cpp
#include "Core/Basics/SystemMessage.h"

#include "Core/Basics/Str.h"
#include "Core/Basics/String.h"

#include <cstring>

void ErrorGetSystemMessage(u32 code, TString<char>& out) {
    out.Clear();
    // The untranslated description, whatever the locale; null for a code the system does not know.
    const char* text = code <= 0x7FFFFFFFu ? strerrordesc_np(int(code)) : nullptr;
    if (!text)
        return;
    char buffer[256];
    StrCopy(buffer, text, sizeof(buffer));
    u32 len = StrLen(buffer);
    while (len && (buffer[len - 1] == ' ' || buffer[len - 1] == '\t' || buffer[len - 1] == '\r' ||
                   buffer[len - 1] == '\n'))
        buffer[--len] = 0;
    if (len)
        out.Assign(buffer);
}
