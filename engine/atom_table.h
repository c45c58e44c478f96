// The atom table: atom number -> name record and predicate chain.
#pragma once
#include <cstdint>

#include "config.h"

struct name_record;
struct proc_node;

struct atom_entry {
  name_record* name;   // null: the number is free
  proc_node* procs;    // first predicate node of this name; null: none
};
#if !ORVEL_WIDE_CELLS
static_assert(sizeof(atom_entry) == 8);
#endif

extern atom_entry* atom_table_base;  // entry 0 is never used
extern atom_entry* atom_table_end;
extern word atoms_in_use;            // numbers that have a name
