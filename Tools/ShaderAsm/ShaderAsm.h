// Tools/ShaderAsm/ShaderAsm.h
// The shader assembler and disassembler: vs/ps 2_0 and 3_0 programs as text, in the usual
// assembly syntax, to and from the token stream the device reads.
//
//   vs_2_0
//   dcl_position v0                 ; declarations: dcl_<usage><n>, dcl_2d / dcl_cube / dcl_volume s#,
//   def c4, 1, 0.5, 0, -2           ;   plain dcl for ps_2_0 inputs
//   mova a0.x, r1.y
//   mad_sat oD0.xyz, -r0_abs, c[a0.x + 10].wzyx, v1
//
// Registers r v c a0 t s i b aL p0 l oPos oFog oPts oD oT o oC oDepth vPos vFace; source
// modifiers -x, x_bias, x_bx2, 1-x, x_x2, x_dz, x_dw, x_abs and their negations, !x; instruction
// suffixes _sat _pp _centroid, texldp / texldb, comparisons _gt _eq _ge _lt _ne _le. Comments
// start with ';' or '//'.
//
// Threads: any; no state. Failures: false with a reason naming the line (assembler) or the token
// (disassembler); input text and tokens are never trusted and never read past their size.
#pragma once

#include "Core/Basics/Types.h"

#include <string>
#include <string_view>
#include <vector>

// Text to tokens, end token included. Only the syntax is checked: the device's validator decides
// whether the program is acceptable.
bool ShAssemble(std::string_view text, std::vector<u32>* tokens, std::string* error);

// Tokens to text, one instruction a line, in a form ShAssemble turns back into the same tokens
// (comment tokens are dropped). Reads at most count tokens.
bool ShDisassemble(const u32* tokens, size_t count, std::string* text, std::string* error);

// The build step: each source file assembled and checked by the device's validator, written as
// one C++ source defining `const u32 g_sh<Name>[]` and `const u32 g_sh<Name>Tokens` per file
// (Name: the file name's letters and digits up to its extension). False with the reason.
bool ShWriteTokenArrays(const std::vector<std::string>& sources, const std::string& output,
                        std::string* error);
// The symbol ShWriteTokenArrays gives a source ("Shaders/depth-only.vsh" -> "g_shdepthonly").
std::string ShArrayName(const std::string& source);

// The command line of the ShaderAsm program (stdout and stderr text returned, exit code).
int ShaderAsmRun(int argc, const char* const* argv, std::string* out, std::string* errors);
