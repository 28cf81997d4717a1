// Services/Config/Config.h
// Sectioned configuration text ("StServer.ini", "Network.ini" ...) parsed into a store that answers
// lookups by section, key, occurrence and value index:
//
//   ; comment
//   [Datacenters]
//   center = "us", 1      ; key center, one occurrence with the values us and 1
//   center = eu, 2        ; a second occurrence of the same key
//
// Section and key names ignore ASCII case; sections and keys are iterated in the order they first
// appear, occurrences in file order. Every name and value points into the store's one text buffer
// and lives until ConfigFree. Syntax errors are logged at Error severity with the store's display
// name and the line, and skipped; a store is always made. A store never changes after parsing;
// one thread at a time.
#pragma once

#include "Core/Basics/Types.h"

struct CConfig;
struct CConfigKey;
struct CConfigVar;

// Copies text (wide, terminated) into a new store and parses it. displayName (cut to 259
// characters) names the file in messages; a missing file is given as empty text.
CConfig* ConfigCreate(const wchar* displayName, const wchar* text);
// Null is ignored.
void ConfigFree(CConfig* config);
// "" for a null config.
const wchar* ConfigGetName(const CConfig* config);

// The first key of the section, or its next key; the name goes to outName (nameChars with the
// terminator; outName is emptied first whenever nameChars is not 0). Null when the section is
// missing or empty, or after the last key.
const CConfigKey* ConfigFirstKey(const CConfig* config, const wchar* section, u32 nameChars,
                                 wchar* outName);
const CConfigKey* ConfigNextKey(const CConfigKey* key, u32 nameChars, wchar* outName);

// Occurrences and the (1-based) line each stands on; outLine is optional and gets 0 with null.
const CConfigVar* ConfigFindVar(const CConfig* config, const wchar* section, const wchar* key,
                                u32* outLine);
const CConfigVar* ConfigKeyFirstVar(const CConfigKey* key, u32* outLine);
const CConfigVar* ConfigNextVar(const CConfigVar* var, u32* outLine);

// Value index of the key's first occurrence (or of the given occurrence), or defaultText when
// anything on the way is missing.
const wchar* ConfigGetValue(const CConfig* config, const wchar* section, const wchar* key,
                            u32 index, const wchar* defaultText);
const wchar* ConfigVarGetValue(const CConfigVar* var, u32 index, const wchar* defaultText);

// The value read as an unsigned number ("0x" hexadecimal, a leading "0" octal, else decimal), or
// defaultValue when it is missing or empty.
u32 ConfigGetNumber(const CConfig* config, const wchar* section, const wchar* key, u32 index,
                    u32 defaultValue);
u32 ConfigVarGetNumber(const CConfigVar* var, u32 index, u32 defaultValue);
