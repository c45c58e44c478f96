// The code blocks the machine may be sent into from a cell: a block the loader made from a
// byte-code file, or one the program itself holds. A cell can name any address, so bytecall,
// run_stacked_bytecode and callee resolution take a block and an entry offset only when the
// block is listed here and the offset is the start of one of its instructions; anything else
// is error 9. Each entry keeps a map of where the instructions of its code start, made once
// when the block is listed.
//
// A loaded block's code was proved from its predicates' entries only, each with its own
// arity, so bytecall and callee resolution enter it only there and with that many arguments:
// any other start would run code no proof has seen from there (error 9).
//
// A loaded block is a term array (one of its module's five arrays); its entry goes when the
// heap collector frees the array (release_object calls forget_code_block), so a later array
// at the same address is never taken for it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bytecode.h"
#include "bytecode_verify.h"
#include "cell.h"

struct known_block {
  const code_block* block;
  uword words;       // code words
  uint32_t* starts;  // bit i of word i / 32: an instruction starts at code word i
  bool loaded;       // made from a byte-code file (its guarded calls are checked)
  uint32_t* entries;  // loaded: offset | arity << 16 of each predicate, as proved
  size_t entry_count;
};

// Lists the block with its code of `words` words (the code is read from the block's cell 0).
// The map of instruction starts stops at the first word that is no complete instruction.
// Listing a block again replaces its entry. Error 16 when no memory is left for the entry.
// A loaded block comes with its predicates' entries (offset, arity), which are copied.
void register_code_block(const code_block* b, uword words, bool loaded,
                         const staged_entry* entries = nullptr, size_t entry_count = 0);
// Takes the block at that address off the list, if it is there.
void forget_code_block(const void* b);
// Empties the list (start-up).
void forget_code_blocks();

// The entry of the block at that address, or null.
const known_block* find_code_block(const void* b);
// Whether an instruction of the block's code starts at word `offset`.
bool instruction_starts_at(const known_block* k, uword offset);

// Whether a call with `arity` arguments may enter the block at `offset`: an instruction start,
// and for a loaded block one of its predicates' entries with that arity.
bool entry_allowed(const known_block* k, uword offset, unsigned arity);

// The block of an array handle (dereferenced) when the array is a listed block, with the low
// 16 bits of the offset cell (an integer, dereferenced) when a call with `arity` arguments may
// enter there: answers the block and sets *offset. Anything else is error 9.
code_block* checked_block(const cell* handle, const cell* offset_cell, unsigned arity, uint16_t* offset);
