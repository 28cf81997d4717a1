// Engine/Text/TextEngine.h
// Decoding coded strings into localised text through the text database.
//
// Each language's index ("TXTI") is the archive file that the mounted manifests name
// "Text-<code>" ("Text-en", "Text-fr", ...); it names the block files ("TXTB") of 256 text ids
// each, which load through the asset service and stay cached. A request is decoded in the
// language shown when it was made (LangSet, LangAlternateBegin), with the default gender of that
// moment. Results are never delivered inside TextDecodeCoded: TextAdvance and TextEndFrame
// deliver them, in request order, on the client context thread, once every text they need is
// loaded and every enciphered entry's key is known. A text id with no entry decodes to "[id]"
// (logged once per id).
//
// Requests, keys and settings may come from any thread; TextAdvance, TextEndFrame and the
// result functions run on the client context thread (asserted).
#pragma once

#include "Core/Basics/Types.h"

using TextResultFunc = void (*)(u32 param, const wchar* text);

// Asserts "codedString", "codedString[0]", "resultFunc" and the range of the first unit.
void TextDecodeCoded(const wchar* codedString, TextResultFunc resultFunc, u32 param);
// Removes every pending request with the pair; none of them is called.
void TextDecodeCancel(TextResultFunc resultFunc, u32 param);

// Per frame: delivers what is ready and starts the loads requests wait for.
void TextAdvance(u32 elapsedMs);
void TextEndFrame();

// The default gender of gender fixups for texts requested afterwards.
void TextSetPlayerFemale(bool female);
// The key of entries enciphered under keyId; requests waiting for it decode at the next advance.
void TextSetKey(u32 keyId, u64 key);
// 1 (the start value) shows texts; 0 prefixes each with "[id]".
void TextSetDebugMode(u32 mode);
u32 TextGetDebugMode();
// Shows the bare text id instead of each text, or the texts again.
void TextToggleIdDisplay();

// Voice ids of texts (0 when none). The entry's voice needs its block loaded (a decode of the
// text loads it); the race and sex rows come with the language's index.
u32 TextGetVoiceId(u32 textId);
void TextGetVoiceIds(u32 textId, u32 race, u32 sex, u32* primary, u32* secondary);
void TextGetSpeechAssets(u32 entryId, u32 raceIndex, u32 gender, u32* first, u32* second);

// Frees the caches and pending loads (shutdown); pending requests are dropped uncalled.
void TextEngineShutdown();
