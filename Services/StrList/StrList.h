// Services/StrList/StrList.h
// Reading strings packed one after another (each closed by a 0 unit) out of a byte range whose
// end is known, as binary payloads hold them. Outside bytes: a missing terminator is a null
// result, never an assertion. Reentrant; touches only the caller's data.
#pragma once

#include "Core/Basics/Types.h"

// The string at *cursor when a 0 unit closes it before end (the first byte after the range);
// *cursor then moves past that unit. Null, with the cursor left alone, when no complete unit is
// left or no terminator lies in the range. An odd last byte is never read.
const wchar* StrListNext(const wchar** cursor, const void* end);
