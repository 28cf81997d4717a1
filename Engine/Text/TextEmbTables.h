// Engine/Text/TextEmbTables.h
// The English tables compiled into the executable, private to the module.
#pragma once

#include "Core/Basics/Types.h"

extern const char* const* const g_textEmbEnglish;     // TEXTEMBS entries, none null
extern const wchar* const* const g_constTextEnglish;  // CONST_TEXTS entries, none null
