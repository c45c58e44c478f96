// A byte-code block that a program holds in its data, as orvelpc writes it (its program-block
// output): the code, the atom cells' names, the constants as static records, the switch rows
// with their sub-table bounds, the predicates' entry offsets, and a function that fills the
// callee table with native entries. Everything the init rewrites has a writable copy beside
// the data as written, so that every start-up in a process starts from the same data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bytecode.h"
#include "modules.h"

struct program_block_entry {
  const char* name;
  unsigned arity;
  uint16_t offset;  // the predicate's first code word
};

struct program_block {
  const instruction_word* code;      // begins with 93, 114
  size_t code_words;
  const char* const* atom_names;     // block cells 5 on, as name texts
  size_t atom_count;
  const cell* constants;             // static records: an atom names a block cell, a compound
  size_t constant_count;             // part another constant cell
  const switch_entry* rows;          // integer keys in full (kind 0); atom and functor keys
  size_t row_count;                  // as the address of the name, kind nonzero
  const uint32_t (*bounds)[2];       // each sub-table an instruction names: {first row, count}
  size_t bound_count;
  const program_block_entry* entries;
  size_t entry_count;
  size_t callee_count;
  void (*fill_callees)(uword* table);  // native entries; run once the rows have their bodies
  // Where the init puts the block: header and atom cells, constants, rows and callees.
  cell* block_cells;                 // BLOCK_HEADER_CELLS + atom_count
  cell* constant_cells;
  switch_entry* row_cells;
  uword* callee_words;
};

// The offset of the predicate's entry, or -1 when the block has no such predicate.
inline int program_block_offset(const program_block* b, const char* name, unsigned arity) {
  for (size_t i = 0; i < b->entry_count; i++) {
    const program_block_entry& e = b->entries[i];
    if (e.arity != arity) continue;
    const char* p = e.name;
    const char* q = name;
    while (*p && *p == *q) p++, q++;
    if (*p == *q) return e.offset;
  }
  return -1;
}
