// A disassembler for byte code, driven by the opcode table: one instruction a line, its
// offset, its mnemonic and its operands written by their kind, so that a test's failure
// message shows the code the machine ran.
#pragma once
#include <cstddef>
#include <string>

#include "bytecode.h"

// The n code words from `code` on, one instruction a line:
//   "   2  enter 8, 0, @9"
// General operands read a<n>, e<i>, t<t> and k<k> (argument, environment, scratch, constant);
// put slots s<n>; block cells c<n>; constant cells k<n>; environment cells e<n>; callees
// f<n>; builtin rows b<n>; labels and continuation offsets @<offset>; relative offsets
// +<words>; resume distances r<n>; counts and immediates in decimal (16-bit ones unsigned,
// longer ones signed). A word that is no opcode, or an instruction cut short by the end,
// is written ".word <w>".
std::string disassemble(const instruction_word* code, size_t n);
