// The whole-module check a byte-code file passes before anything of it is installed. The
// machine trusts the block it runs: block-cell, constant, callee and row operands index
// memory without a test, labels and continuation offsets are jumped to, and a constant is
// followed wherever its cells point. So every such value the file gives is checked here
// against what the file filled; the machine itself still checks what only the running clause
// can tell (argument, environment and scratch cells, slots, pushes, builtin rows).
//
// A pure pass over plain data: it raises nothing and runs no Prolog.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bytecode.h"
#include "modules.h"

// What a module file filled, as the loader staged it. Areas are given whole, with the parts
// no term filled left zero.
struct staged_code {
  uword atoms_filled;              // atom cells given: block cells 5 to 5 + atoms_filled - 1
  const instruction_word* code;    // the code area
  uword code_words;
  const packed_static_cell* heap;  // the constant area, as packed cells
  uword heap_cells;
  const switch_entry* rows;        // the switch area
  uword rows_count;
  uword callees_filled;            // callee entries given ({arity, atom} pairs)
};

// Instructions whose next word is never run: the code must end with one.
bool never_goes_on(unsigned opcode);

// Checks the module; true when the code, constants and rows are well formed. Then starts
// (code_words bits, zeroed by the caller) has bit i of word i / 32 set where an instruction
// starts.
bool verify_staged_code(const staged_code* m, uint32_t* starts);

// Whether an instruction starts at word `offset` by the map verify_staged_code made.
inline bool starts_at(const uint32_t* starts, uword words, uword offset) {
  return offset < words && (starts[offset / 32] >> (offset % 32) & 1) != 0;
}
