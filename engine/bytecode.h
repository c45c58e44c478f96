// Byte code and code blocks: the instruction words, the opcode table generated from
// opcodes.def (names, operand spellings, lengths, which machine runs each), the code block's
// header, the callee table's words and the reading of immediates. Both cell widths share it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cell.h"
#include "frame.h"
#include "modules.h"

typedef uint16_t instruction_word;

// ---- opcodes -----------------------------------------------------------------------------------
enum opcode : unsigned {
#define OPCODE(number, name, operands, run, cont) OP_##name = number,
#include "opcodes.def"
#undef OPCODE
};
constexpr unsigned OPCODE_COUNT = 134;

struct opcode_info {
  const char* name;
  const char* operands;  // one letter per operand word, as opcodes.def spells them
  bool run;              // run_bytecode executes it
  bool cont;             // resume_bytecode executes it
};
extern const opcode_info opcode_table[OPCODE_COUNT];

// Words an operand letter takes.
constexpr unsigned operand_words(char kind) {
  return kind == 'i' ? 2 : kind == 'l' ? 4 : 1;
}

// The length in words of the instruction at ip (opcode included), reading its count operand
// when the spelling has a repeated part; 0 for a word that is no opcode.
size_t instruction_length(const instruction_word* ip);
// The same for the instruction at word `at` of code that is `words` long, reading nothing past
// its end: 0 when the word there is no opcode or the instruction does not end inside the code.
size_t instruction_length_in(const instruction_word* code, size_t words, size_t at);

// The fixed length of an opcode whose spelling has no repeated part, at compile time; for a
// spelling with a repeated part, the length with a count of 0.
constexpr unsigned fixed_length(const char* operands) {
  unsigned n = 1;
  for (const char* p = operands; *p; p++)
    if (*p == '*')
      p++;  // the repeated letter counts per repetition
    else
      n += operand_words(*p);
  return n;
}

// ---- operand encodings ---------------------------------------------------------------------------
constexpr unsigned OPERAND_ENV = 256;       // general operand 256 + i: environment cell i
constexpr unsigned OPERAND_SCRATCH = 512;   // 512 + t: scratch cell t above the local top
constexpr unsigned OPERAND_CONSTANT = 768;  // 768 + k: constant cell k
constexpr unsigned OPERAND_END = 1024;
// Scratch cells reach 256 cells above the local top: a push must leave that much room.
constexpr unsigned SCRATCH_REACH = 256;

// Immediates: a 16-bit one is zero-extended; longer ones are stored low word first. The
// 32-bit build keeps the low 32 bits of a 64-bit immediate.
inline word imm16(const instruction_word* p) { return static_cast<word>(p[0]); }
inline word imm32(const instruction_word* p) {
  return static_cast<word>(static_cast<int32_t>(static_cast<uint32_t>(p[0]) |
                                                (static_cast<uint32_t>(p[1]) << 16)));
}
inline word imm64(const instruction_word* p) {
  uint64_t v = static_cast<uint64_t>(p[0]) | (static_cast<uint64_t>(p[1]) << 16) |
               (static_cast<uint64_t>(p[2]) << 32) | (static_cast<uint64_t>(p[3]) << 48);
  return static_cast<word>(static_cast<int64_t>(v));  // the 32-bit word keeps the low bits
}

// ---- code blocks -------------------------------------------------------------------------------
// A code block is an array of cells:
//   0  value: the code (instruction words)
//   1  value: the switch rows, 0 when none
//   2  value: the constant cells, 0 when none
//   3  value: the callee table, 0 when none
//   4  0
//   5  on: atom cells, addressed by block-cell operands
// Every block's code begins with 93 and 114: label 0 is "no alternative" (fail) and the
// continuation offset 1 cuts on the first solution.
constexpr unsigned BLOCK_HEADER_CELLS = 5;
inline cell* block_cells(code_block* b) { return reinterpret_cast<cell*>(b); }
inline const cell* block_cells(const code_block* b) { return reinterpret_cast<const cell*>(b); }
inline const instruction_word* block_code(const code_block* b) {
  return reinterpret_cast<const instruction_word*>(ptr_of(block_cells(b)[0]));
}
inline const switch_entry* block_switches(const code_block* b) {
  return reinterpret_cast<const switch_entry*>(ptr_of(block_cells(b)[1]));
}
inline cell* block_constants(const code_block* b) { return ptr_of(block_cells(b)[2]); }
inline const uword* block_callees(const code_block* b) {
  return reinterpret_cast<const uword*>(ptr_of(block_cells(b)[3]));
}

// Callee table words: one of 256 or more is a native entry's address; a smaller one is an
// arity, and the next word the atom of the predicate's name.
constexpr uword CALLEE_NATIVE_MIN = 256;
inline bool callee_is_native(uword w) { return w >= CALLEE_NATIVE_MIN; }

// ---- switch searches -----------------------------------------------------------------------------
// The target of the row for a structure's functor: key = its atom, kind = its arity, both
// compared unsigned, rows sorted by (key, kind); 0 when absent.
uword find_functor_case(const switch_entry* rows, cell term, size_t n);
