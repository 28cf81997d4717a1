// Core/Basics/SystemMessage.h
// The system's English text for an error code of this platform (an errno value), for log lines
// and fatal messages that quote a failed system call. Reentrant; any thread.
#pragma once

#include "Core/Basics/Types.h"

template <class C>
class TString;

// Sets out to the text without trailing white space (at most 255 characters), or empties it when
// the system has no text for the code.
void ErrorGetSystemMessage(u32 code, TString<char>& out);
