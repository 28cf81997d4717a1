// Engine/Input/IME/Ime.h
// Text input through input methods: Chinese, Japanese and Korean typed into the game's own edit
// controls while the game draws the composition, the candidate list and the reading string
// itself. Two sides serve it: the input-method manager's (IMM) and the text-services framework's
// (TSF, started on systems of version 6 and later); whichever matches the active keyboard layout
// is in charge, and every entry point below forwards to it. What the input method reports
// becomes input records of the input API (types 6 to 14) carrying heap records laid out below.
//
// The framework's side starts on systems of version 6 and later (not the consumer line); when it
// cannot start, the manager's side serves every layout.
//
// Life: ImeInit, then ImeAttachWindow for the game window (text input starts disabled; the
// module installs itself as the input API's text input layer), the commands, ImeShutdown.
// Threads: everything belongs to the thread that owns the game window; nothing is locked.
// Ownership: a heap record (MemAlloc) passes with the record or event that carries it; the
// consumer frees it with MemFree. Failure: missing entry points and framework objects behave as
// an input method that reports nothing; contract breaches assert.
#pragma once

#include "Core/Basics/Types.h"
#include "Engine/Input/Input.h"
#include "Platform/TextInput/TextInput.h"

// ---------------------------------------------------------------------------------------------
// Languages, messages and records
// ---------------------------------------------------------------------------------------------
// The language class of the active layout.
enum EImeLang : u32 {
    IME_LANG_NONE = 0,
    IME_LANG_KOR = 1,
    IME_LANG_CHT = 2,  // Traditional Chinese
    IME_LANG_CHS = 3,  // Simplified Chinese
    IME_LANG_JPN = 4,
};

// Private messages of the module (OS records the input API stores and hands back).
enum : u32 {
    IME_MSG_IMM_READING = 0x8002,
    IME_MSG_CHAR = 0x8003,
    IME_MSG_EVENT = 0x8004,  // record: a MemAlloc'd InputRecord, copied out and freed
    IME_MSG_COMPOSITION = 0x8005,
    IME_MSG_CAND_OPEN = 0x8006,
    IME_MSG_CAND_CHANGE = 0x8007,
    IME_MSG_CAND_CLOSE = 0x8008,
    IME_MSG_TSF_READING = 0x8009,
    IME_MSG_READING_CLOSE = 0x800A,
};

// Records, little-endian 32-bit words.
// ImeCompositionInfo: {selection start, selection end, caret, composing, block caret, runs,
// text bytes, run bytes}, the text (UTF-16, zero-terminated) and the runs ({start, end,
// attribute}, absolute positions).
constexpr u32 IME_COMPOSITION_HEADER_BYTES = 32;
constexpr u32 IME_ATTR_RUN_BYTES = 12;
constexpr u32 IME_ATTR_RUNS = 256;
// ImeCandidateInfo: always 5,152 bytes: {vertical, count, second flag, selection (0xFFFFFFFF:
// none to show), page start, page size, strings, string bytes} and up to ten zero-terminated
// strings of at most 255 characters.
constexpr u32 IME_CANDIDATE_HEADER_BYTES = 32;
constexpr u32 IME_CANDIDATE_INFO_BYTES = 5152;
constexpr u32 IME_CANDIDATE_PAGE_MAX = 10;
// ImeReadingInfo: {horizontal, count, cursor (0xFFFFFFFF: none), count × 4} and count entries of
// {u16 character, u16 zero}.
constexpr u32 IME_READING_HEADER_BYTES = 16;
// The longest string read from an input method.
constexpr u32 IME_STRING_MAX = 255;
constexpr u32 IME_NO_INDEX = 0xFFFFFFFF;

// Input-method attribute codes of composition runs (6: any other).
enum : u32 {
    IME_ATTR_INPUT = 0,
    IME_ATTR_TARGET_CONVERTED = 1,
    IME_ATTR_CONVERTED = 2,
    IME_ATTR_TARGET_NOTCONVERTED = 3,
    IME_ATTR_INPUT_ERROR = 4,
    IME_ATTR_FIXEDCONVERTED = 5,
    IME_ATTR_OTHER = 6,
};

// Ids of the text services the module knows by name.
// The Korean input-mode compartment.
constexpr GUID IME_GUID_COMPARTMENT_KOREAN_MODE = {
    0x91656349, 0x4BA9, 0x4143, {0xA1, 0xAE, 0x7F, 0xBC, 0x20, 0xB6, 0x31, 0xBC}};
// The candidate list element of a Simplified Chinese text service whose lists are horizontal.
constexpr GUID IME_GUID_CHS_HORIZONTAL_CANDIDATES = {
    0x414AC301, 0x8D95, 0x43C8, {0x99, 0xD0, 0x3F, 0x25, 0xE4, 0x07, 0x69, 0x45}};
// The keyboard profile of a Traditional Chinese text service (second candidate flag 0).
constexpr GUID IME_GUID_CHT_PROFILE = {
    0x037B2C25, 0x480C, 0x4D7F, {0xB0, 0x27, 0xD6, 0xCA, 0x6B, 0x69, 0x78, 0x8A}};

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------
void ImeInit();
void ImeAttachWindow(WndHandle window);
// Gives the window its default input context back and releases everything; ImeInit may follow.
void ImeShutdown(WndHandle window);

// ---------------------------------------------------------------------------------------------
// Commands (the graphics device runs them for the frame system: numbers 0 to 6)
// ---------------------------------------------------------------------------------------------
void ImeDisable(WndHandle window);
void ImeEnable(WndHandle window);
void ImeCloseCandidates(u32 index);
void ImeSelectCandidate(u32 list, u32 candidate);
void ImeSelectCandidatePageStart(u32 list, u32 value);
void ImeCancelComposition();
void ImeCompleteComposition();

// ---------------------------------------------------------------------------------------------
// Hooks of the input API (reached through the text input layer the module installs)
// ---------------------------------------------------------------------------------------------
// The handled flag for the window procedure; may attach a heap record to osMsg and post records.
u32 ImeHandleWindowMessage(InputOsMsg* osMsg);
// Stored records of 0x0051, 0x010D to 0x010F, 0x0281, 0x0282 and 0x8002 into an input record;
// 1 when one was made. Asserts "osMsg" without a record to fill.
u32 ImeTranslateMessage(const InputOsMsg& osMsg, InputRecord* out);
// Stored records of 0x8004 to 0x800A.
u32 ImeTranslatePrivate(const InputOsMsg& osMsg, InputRecord* out);
// True when a message waits (nothing is taken).
bool ImePeekMessage(WndMsg* msg);
// Takes the next message; *eaten: the input method used it (neither translate nor dispatch it).
// False when none was waiting.
bool ImeGetMessage(WndMsg* msg, bool* eaten);
void ImeOnFocusGained();
void ImeOnFocusLost();

// ---------------------------------------------------------------------------------------------
// Services for the edit controls
// ---------------------------------------------------------------------------------------------
// The focused control's whole text: count units including the terminating zero.
void ImeSetText(const wchar* text, u32 count);
void ImeSetSelection(u32 caret, u32 start, u32 end);
// The text's rectangle in the window's client coordinates (text services only).
void ImeSetTextRect(i32 left, i32 top, i32 right, i32 bottom);
// One key-down of Page Down or Page Up (no key-up): the candidate control turns pages with it.
void ImeKeyPageDown();
void ImeKeyPageUp();
// The graphics device presents in exclusive full screen (text services then draw nothing).
void ImeSetFullScreen(bool fullScreen);

// ---------------------------------------------------------------------------------------------
// Input-method identification and reading strings
// ---------------------------------------------------------------------------------------------
struct ImeIdentity {
    u32 version;         // major << 24 | minor << 16 | language id; 0: none read
    u32 fileVersionLow;  // build and revision
    u32 id;              // the layout's input-method id, or one of the table of other methods
};

// Makes the layout current (language class, candidate flags, code page); returns the class.
EImeLang ImeUpdateLanguage(TxtHkl layout);
EImeLang ImeLanguageFromLangId(u16 langId);
// Identifies the input method of the current thread's layout (cached per layout).
bool ImeIdentify(ImeIdentity* out);
// Loads the layout's input method and finds its reading-string exports.
void ImeLoadModule(TxtHkl layout);
// The Chinese input-method index; assert "s_imeCurLang == IME_LANG_CHS" / "... CHT".
u32 ImeChsIndex();
u32 ImeChtIndex();
// Whether a WM_CHAR under a Simplified Chinese method came from the input method.
bool ImeIsChsImeChar(WndHandle window, u16 character);
// WM_IME_NOTIFY with IMN_PRIVATE: may attach a reading record; the handled flag.
u32 ImeOnPrivateNotify(InputOsMsg* osMsg);

// Reading data out of a private-data image of a known input method (pointer words are offsets
// inside the image; every read is bounded by it and the length by IME_STRING_MAX units).
struct ImePrivateReading {
    bool wide;
    u32 units;    // UTF-16 units, or bytes when narrow
    u32 cursor;   // in the same units
    const u8* data;
};
bool ImeReadPrivateReading(const u8* image, u32 size, u32 version, u32 fileVersionLow, bool nt,
                           ImePrivateReading* out);
