// Engine/Text/TextEmb.h
// Texts built into the executable: the launcher's embedded texts (narrow UTF-8, shown before
// the text database is available), the installer's constant texts (wide), and the check that a
// plain (uncoded) text is a valid literal.
//
// English tables are compiled in. Other languages, and the regional edition, come as tables a
// caller installs; a text missing from them falls back to the regional English one, then to
// English. Tables are installed during start-up, before other threads read texts; reading is
// then safe from any thread.
#pragma once

#include "Core/Basics/String.h"
#include "Core/Basics/Types.h"

constexpr u32 TEXTEMBS = 265;
constexpr u32 CONST_TEXTS = 58;  // ids 0-57; the installer uses 12, 28 and 30-57

// Some embedded launcher texts.
enum : u32 {
    TEXTEMB_REPAIRING_ARCHIVE = 7,
    TEXTEMB_ARCHIVE_CORRUPT = 8,
    TEXTEMB_ARCHIVE_OPEN_FAILED = 11,  // one %s: the archive's path
    TEXTEMB_ALREADY_RUNNING = 12,
    TEXTEMB_FILE_READ_FAILED = 13,     // one %u: the file id
    TEXTEMB_FILE_WRITE_FAILED = 14,
    TEXTEMB_OK = 16,
    TEXTEMB_ERROR_DIALOG_FIRST = 58,   // twelve texts, 58-69
    TEXTEMB_PRODUCT_NAME = 70,
    TEXTEMB_YES = 71,
    TEXTEMB_NO = 72,
    TEXTEMB_BUTTON_OK = 73,
    TEXTEMB_UNSUPPORTED_VIDEO_CARD = 75,
    TEXTEMB_GRAPHICS_DRIVER_ERROR = 76,
    TEXTEMB_NO_3D_OUTPUT = 78,
    TEXTEMB_VIDEO_REVERT_FAILED = 82,
    TEXTEMB_FIX_NOT_APPLIED = 87,
};

// The launcher text in the current text language and region; asserts "textEmb < TEXTEMBS".
// Never null (an unused id gives "").
const char* TextEmbGet(u32 textEmb);
// The same for a given language and region.
const char* TextEmbGetFor(u32 textEmb, u32 language, bool regional);

// Copies the constant text of that language (English when the language has none) into out;
// an id of CONST_TEXTS or more asserts "textId < CONST_TEXTS" and gives "".
void ConstTextGet(u32 textId, u32 language, TString<wchar>* out);

// Installs a language's table of TEXTEMBS texts (null entries fall back), or removes it (null).
// The table must outlive its use. regional selects the regional edition's table of the language.
void TextEmbSetTable(u32 language, bool regional, const char* const* texts);
// The same for the CONST_TEXTS constant texts.
void ConstTextSetTable(u32 language, const wchar* const* texts);

// 1 when no character of the text is below 10 (those are the coded-string marks); an empty
// text is valid. Asserts "literalString" on null (and gives 0).
u32 TextValidateLiteral(const wchar* literalString);

