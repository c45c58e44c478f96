// The kernel's byte-code program, written natively: bytecall/2 to bytecall/255, b_load/1 and
// b_load_add/1, the loader entry load_bytecode_files, and their start-up registration with
// the program's atoms. Every predicate here is deterministic. The loading of one module is in
// bytecode_loader.h.
#pragma once
#include "cell.h"
#include "frame.h"

enum program_atom_id : unsigned {
#define PROGRAM_ATOM(id, text) id,
#include "bytecode_atoms.def"
#undef PROGRAM_ATOM
  PROGRAM_ATOM_COUNT
};
static_assert(PROGRAM_ATOM_COUNT == 28);

// The number of one of the program's atoms (valid once start-up registered the program).
word program_atom(program_atom_id id);

// Start-up, right after the kernel builtins: bytecall for every arity from 2 to 255, the
// program's atoms in their order, then b_load/1 and b_load_add/1. Also empties the list of
// known blocks. May collect.
void register_bytecode_predicates(frame* f);

// bytecall(Args..., Block, Offset): pops the offset and the block's array handle, both
// checked (known_blocks.h: error 9 otherwise), and runs the block from the offset with the
// cells below as the arguments.
step bytecall(frame* f);

// load_bytecode_files(Mode, Files): Mode replace or add; Files [] (succeeds), a list (each
// element loaded in turn, lists inside too), or an atom (one file: the name as it is when it
// ends in ".b" or ".B", else with ".b" appended); anything else fails.
step load_bytecode_files(frame* f);
step bi_b_load_1(frame* f);      // load_bytecode_files(replace, Files)
step bi_b_load_add_1(frame* f);  // load_bytecode_files(add, Files)
