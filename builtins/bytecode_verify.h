// The whole-module check a byte-code file passes before anything of it is installed. The
// machine trusts the block it runs: block-cell, constant, callee and row operands index
// memory without a test, labels and continuation offsets are jumped to, and a constant is
// followed wherever its cells point. So every such value the file gives is checked here
// against what the file filled.
//
// The local stack is proved too, along every path of the code from its entries: how many
// cells are pushed above the activation's base (its argument top in a clause, the local top
// at resumption in continuation code), how many argument cells lie below it, which scratch
// cells hold something, and whether the barrier cell of the clause is pushed, armed and
// untouched. A slot, an argument, a scratch operand or a pop that could reach outside them is
// refused, and so is a cut (114, cont_cut_exit) in continuation code that some caller of it
// could run without an armed barrier below the continued frame. The machine still checks
// what only the running clause can tell (environment cells, template slots, builtin rows).
//
// A pure pass over plain data: it raises nothing and runs no Prolog.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bytecode.h"
#include "modules.h"

// A predicate the file defines: its code starts at `offset` and is called with `arity`
// argument cells.
struct staged_entry {
  uword offset;
  unsigned arity;
};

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
  // The predicates, when the stager has them: each entry is then proved with its own arity.
  // Without them, the starts of the code after an instruction that never goes on (and that
  // nothing in the code jumps to) are taken for entries, with as many argument cells as an
  // entry can have.
  const staged_entry* entries = nullptr;
  uword entries_count = 0;
  // A program's own block names its callees by one word each (native entries); a file's
  // callee table holds {arity, atom} pairs, named by the index of their first word.
  bool one_word_callees = false;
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
