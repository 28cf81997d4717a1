// Services/Script/ScriptAsm.h
// A text form of script bytecode and its assembler and disassembler: for tests, for tools that
// look inside scripts, and for hand-written host scripts. The client does not need it to run
// scripts. Any thread; no state.
//
// One instruction per line; ';' starts a comment; mnemonics and keywords ignore case.
//   label:                   names the offset of the next instruction (also "label: ADD")
//   END LOAD n STORE n POP ADD SUB MUL DIV MOD LESS EQUAL NOT_EQUAL AND OR
//   JUMP t  JUMP_IF_FALSE t  JUMP_IF_TRUE t      t: a label or an offset 0..65535
//   CALL f                   f: a native's index or one of the names given to the assembler
//   PUSH v                   PUSH32 for null, numbers and integers, PUSH64 for tokens
//   PUSH32 v  PUSH64 v       the opcode given, whatever the value
//   BYTES b ...              raw bytes 0..255, for malformed scripts
// Values: "null", "num 1.5" (or a bare number; "nan", "inf" and hex floats too), "int -3",
// "int 0xFFFFFFFF", "tok boss01" (TokenFromString) or "tok 0x..." (64 bits), and
// "raw type payload" for any type byte with an unsigned payload written as it stands.
// Integers are decimal or 0x hexadecimal, with an optional '-'.
#pragma once

#include "Core/Basics/String.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

struct ScriptAsmError {
    u32 line = 0;  // 1-based; 0 when there was no error
    char message[128] = {};
};

// Assembles text (null-terminated) into code, which is replaced. natives[i] names function i for
// CALL. False with the first error's line and message (code then holds no useful bytes).
bool ScriptAssemble(const char* text, TArray<u8>* code, ScriptAsmError* error = nullptr,
                    const char* const* natives = nullptr, u32 nativeCount = 0);

// One line per instruction, with explicit PUSH32 and PUSH64 and numeric targets, so that the
// text assembles back into the same bytes; a bad opcode or a cut instruction becomes BYTES.
// Each line ends in a comment with the instruction's offset.
void ScriptDisassemble(const u8* code, u32 length, TString<char>* text);
