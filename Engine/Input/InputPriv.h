// Engine/Input/InputPriv.h
// What the input API and the controller front share. Not for other modules.
#pragma once

#include "Engine/Input/Input.h"

// Hands the window to both back ends under the controller section.
void JoyAttach(WndHandle window);
// A record from the first back end, else from the second.
bool JoyGetRecord(InputRecord* out);
// Shuts the controller back ends down and closes the tablet (part of the input API's test reset).
void JoyReset();
