// Services/Cmd/Cmd.h
// The command-line argument parser: turns a command line (or any text in that form) into typed
// values described by the caller's table of definitions.
//
// Grammar: tokens are split at space, tab, CR, LF and 0x1A; a double quote starts a quoted token
// that runs to the next double quote (no escapes; "" is an empty token). "-" or "/" starts switch
// words (-nosound, -nosound-, -lang=2, -lang:2, -lang 2, -x5, joined flags -nomusicsound), "@path"
// reads a response file (UTF-16 with its byte-order mark, else UTF-8 with or without one), a lone
// "#" hands the rest of the text to a callback, anything else is a positional argument.
//
// Problems never stop a parse: each goes to the error callback and the next token is read; the
// result is that of the last token. Asking a getter for an argument that has no definition is a
// programming error and asserts. One thread per parser; the reference count is not atomic.
#pragma once

#include "Core/Basics/Types.h"

// Kinds (bits 0-7 of CmdDef::flags).
enum : u32 {
    CMD_KIND_SWITCH = 0,
    CMD_KIND_OPTIONAL = 1,  // any value other than 0 and 2
    CMD_KIND_REQUIRED = 2,
    CMD_KIND_MASK = 0xFF,
};

// Argument types (bits 8-15 of CmdDef::flags).
enum : u32 {
    CMD_ARG_FLAG = 0,      // 0 or 1
    CMD_ARG_FLOAT = 1,     // f32
    CMD_ARG_INT = 2,       // i32
    CMD_ARG_STRING = 3,    // wide string owned by the parser
    CMD_ARG_UNSIGNED = 4,  // u32
};
constexpr u32 CMD_TYPE_SHIFT = 8;
constexpr u32 CMD_TYPE_MASK = 0xFF00;
constexpr u32 CmdType(u32 argType) {
    return argType << CMD_TYPE_SHIFT;
}

// Other flag bits.
enum : u32 {
    CMD_FLAG_DEFAULT_ON = 1u << 17,      // a flag starts at 1; the bare switch turns it off
    CMD_FLAG_CASE_SENSITIVE = 1u << 24,  // the name is compared with its case
};

// Error codes passed to the error callback.
enum : u32 {
    CMD_ERROR_INVALID_ARGUMENT = 0,  // "Invalid argument: %s"
    CMD_ERROR_INVALID_FILE = 1,      // "Invalid file: %s"
    CMD_ERROR_INVALID_VALUE = 2,     // "Argument %s invalid value: %s"
    CMD_ERROR_TOO_FEW = 3,           // "Too few arguments"
    CMD_ERROR_TOO_MANY = 4,          // "Too many arguments: %s"
};

// Response files may name response files down to this depth; one more, or a file that is already
// being read further up the chain, is reported as an invalid file.
constexpr u32 CMD_MAX_FILE_DEPTH = 16;

// One definition. name is a switch name without its "-" or "/" (null for a positional argument)
// and must outlive the parser, which points at it.
struct CmdDef {
    u32 flags;
    const wchar* name;
    u32 id;
};

// Callbacks; each receives the userData given to Parse.
// The text after a lone "#" (leading white space removed); parsing stops there.
using CmdRestOfLineProc = void (*)(const wchar* text, void* userData);
// A positional token with no positional definition left: true accepts it.
using CmdExtraArgumentProc = bool (*)(const wchar* token, void* userData);
// A problem: the formatted message (freed after the call), its code and the name and value the
// table of codes gives (either may be null).
using CmdErrorProc = void (*)(const wchar* message, u32 code, const wchar* name,
                              const wchar* value, void* userData);

class ICmd {
public:
    // Drops a reference (asserts "m_refCount.count"); the last one destroys the parser.
    virtual void Release() = 0;
    virtual void AddRef() = 0;
    virtual u32 GetRefCount() const = 0;

protected:
    virtual ~ICmd() = default;

public:
    // Parses text (null: the process command line without its program path). Values and given
    // marks accumulate across parses. False when the last token failed or required positional
    // arguments are missing.
    virtual bool Parse(CmdRestOfLineProc restOfLine, CmdExtraArgumentProc extraArgument,
                       CmdErrorProc error, const wchar* text, void* userData) = 0;

    // Stored values, read without regard to the argument's type. By name the longest defined
    // name that begins the text is taken, as on the command line.
    virtual bool GetFlag(const wchar* name) const = 0;
    virtual bool GetFlag(u32 id) const = 0;
    virtual f32 GetFloat(const wchar* name) const = 0;
    virtual f32 GetFloat(u32 id) const = 0;
    virtual i32 GetInt(const wchar* name) const = 0;
    virtual i32 GetInt(u32 id) const = 0;
    // The parser's copy (valid until the value changes or the parser dies); "" when never given.
    virtual const wchar* GetString(const wchar* name) const = 0;
    virtual const wchar* GetString(u32 id) const = 0;
    virtual u32 GetUnsigned(const wchar* name) const = 0;
    virtual u32 GetUnsigned(u32 id) const = 0;
    virtual bool IsGiven(const wchar* name) const = 0;
    virtual bool IsGiven(u32 id) const = 0;
};

// A parser over count definitions, holding one reference for the caller. A positional definition
// with a name asserts "flagged || !def[loop].name"; a type outside 0-4 asserts "No valid case for
// switch variable 'argType'". Nothing is created then (*out is null).
void CmdCreate(u32 count, const CmdDef* definitions, ICmd** out);

// The process's command line as one text: the program path, then the arguments, separated by
// single spaces, each one that is empty or holds a delimiter in double quotes (an argument that
// holds a double quote itself cannot be written back faithfully; there is no escape). The text
// is the process's own: callers may overwrite characters in place (to hide a password), never
// its length. Built on first use; not to be called while another thread sets it.
wchar* CmdGetProcessCommandLine();
// For tests: copies text in place of the process's command line (null: the real one again).
void CmdSetProcessCommandLine(const wchar* text);
